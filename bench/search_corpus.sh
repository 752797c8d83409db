#!/usr/bin/env bash
# The lost-partition search of two builds side by side over a corpus of disks as users' tools leave
# them (mkntfs over mkntfs, ntfsresize, boot-sector counts edited, mkfs.fat over NTFS and back, boot
# sectors and copies zeroed), each row judged against what the generator made. Not run by CI.
# Usage: bench/search_corpus.sh [--work DIR] [--jobs N] [--verbose] [--remake] OLD_BUILD [NEW_BUILD]
# OLD_BUILD and NEW_BUILD are build trees configured with -DKORVALUNE_BENCH=ON that hold
# bench/bench_search_once. The corpus is made once into DIR (default /tmp/korvalune_corpus) with
# the fixture tool ntfs_fixture of OLD_BUILD (built there when missing), each job once (a later run
# makes only the jobs added since); --remake makes it all again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${KORVALUNE_CORPUS:-/tmp/korvalune_corpus} jobs=3 remake=0 options=()
while (($#)); do
  case $1 in
    --work) work=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --verbose) options+=(--verbose); shift ;;
    --remake) remake=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
(($# == 1 || $# == 2)) || { sed -n '2,9p' "$0" >&2; exit 2; }
for tool in mkntfs ntfsresize ntfscat mkfs.fat mmd mcopy fls icat; do
  command -v "$tool" > /dev/null || { echo "$tool is needed (ntfs-3g, dosfstools, mtools, sleuthkit)" >&2; exit 1; }
done
for build in "$@"; do
  [[ -x $build/bench/bench_search_once ]] || { echo "$build/bench/bench_search_once is not built" >&2; exit 1; }
done
if ((remake)); then rm -rf "$work"; fi
# Each job of the corpus is made once: a later run makes only the jobs added since.
tools=$1/tests/fixtures
[[ -x $tools/ntfs_fixture ]] || ninja -C "$1" ntfs_fixture > /dev/null
python3 "$here/search_corpus.py" --work "$work" --jobs "$jobs" make --tools "$tools"
python3 "$here/search_corpus.py" --work "$work" --jobs "$jobs" "${options[@]}" run "$@"
