#!/usr/bin/env bash
# The CI round of the fuzz targets: each target runs a fixed number of inputs from a fixed random
# seed (so a round is repeatable) on seeds converted from the normal build's fixture images, two
# targets at a time; SECONDS only caps a round on a slow machine. Fails on any crash, hang, leak or
# sanitizer report (the input is kept in BUILD/ci/findings/<target>/).
#   ci_run.sh FUZZ_BUILD_DIR FIXTURE_DIR [SECONDS] [RUNS]
set -euo pipefail
build=$1 fixtures=$2 seconds=${3:-120} runs=${4:-2000}
here=$(cd "$(dirname "$0")" && pwd)
work=$build/ci
rm -rf "$work"
mkdir -p "$work"

seed() { # TARGET FIXTURE OPTIONS [DISK_BYTES]: listed here, made below in one process
  mkdir -p "$work/seeds/$1"
  printf '%s\t%s\t%s\t%s\n' "$fixtures/$2.img" "$work/seeds/$1/$2_$3" "$3" "${4:-}" >> "$work/seeds.jobs"
}
seed layout disk_ebr_cycle 0
seed layout disk_gpt 0
seed layout disk_gpt 1
seed ldm ldm_mbr 0
seed ldm ldm_gpt 2
for t in ntfs recovery; do
  for o in 0 1 2 3; do seed $t ntfs_c512 $o; done
done
for o in 0 1 2; do seed fat fat16_basic $o; done
seed fat fat32_basic 0
for o in 0 4; do seed fat_scan fat32_basic $o; done  # Fast Scan, Full Scan
for o in 2 6 7; do seed fat_scan fat16_basic $o; done
# Disks with 8 MiB free after the volume, for the grow and the move; FAT32 costs the most a run.
# (ntfs_c512 would not do: its seed lacks the $Bitmap blocks of 0xFF bytes, and the resize refuses it.)
for o in 0 0x4a; do
  seed writefree ntfs_write $o $(((8 + 8) << 20))
  seed writefree fat16_basic $o $(((16 + 8) << 20))
done
seed writefree fat32_basic 0 $(((48 + 8) << 20))
# The lost-partition search on disks with lost, realigned, copied and same-ID volumes; disk_wiped is
# cut to the fuzz image's 64 MiB, which its NTFS volume then passes. disk_realigned_ntfs is also read
# at 4096-byte sectors, and disk_fat32_sameid's Full Scan takes the range dialog's whole disk (0xe2).
for f in disk_wiped disk_lost63 disk_ntfs_tailcopy disk_fat32_sameid disk_realigned_ntfs; do seed search $f 0; done
seed search disk_realigned_ntfs 1
seed search disk_fat32_sameid 0xe2
# The two converters side by side: each is mostly Python's own start on a loaded machine.
python3 "$here/image_to_seed.py" --jobs < "$work/seeds.jobs" &
images_pid=$!
python3 "$here/carve_seeds.py" "$fixtures/carve_corpus.img" "$fixtures/carve_corpus.manifest" "$work/seeds/carve"
wait "$images_pid"

run() { # TARGET
  mkdir -p "$work/corpus/$1" "$work/findings/$1"
  # A writefree input runs whole resizes and moves (tens of milliseconds, a second for some under a
  # loaded machine's sanitizers): it gets an eighth of the runs, a quarter of the time and a longer
  # timeout, so the round neither waits on it nor calls a slow input a hang.
  local target_runs=$runs target_seconds=$seconds timeout=10
  if [[ $1 == writefree ]]; then
    target_runs=$(((runs + 7) / 8)) target_seconds=$(((seconds + 3) / 4)) timeout=60
  fi
  # A search input runs the start-up scan and both searches over a disk of up to 64 MiB (30 to 60 ms
  # under the sanitizers, a third of it the scan's own): a hundred and twenty-eighth of the runs, its
  # seeds and a few more, so that the round keeps its length.
  if [[ $1 == search ]]; then
    target_runs=$(((runs + 127) / 128)) target_seconds=$(((seconds + 7) / 8))
  fi
  if "$build/fuzz_$1" -seed=1 -runs="$target_runs" -max_total_time="$target_seconds" -timeout="$timeout" \
      -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -max_len=600000 -artifact_prefix="$work/findings/$1/" "$work/corpus/$1" "$work/seeds/$1" \
      > "$work/$1.log" 2>&1; then
    echo "fuzz $1: $(grep -E '^#[0-9]+.*DONE' "$work/$1.log" | tail -n 1)"
  else
    echo "fuzz $1 FAILED; input in $work/findings/$1/" >&2
    grep -E -A30 '^==[0-9]+==ERROR|runtime error|ALARM|Timeout|out-of-memory' "$work/$1.log" | head -n 60 >&2
    return 1
  fi
}

# Two targets at a time, the slowest first, each slot refilled as soon as its target ends: the
# round takes about half its total, not the sum of each pair's slower target.
status=0
running=0
for t in ntfs writefree search fat fat_scan layout recovery ldm carve; do
  if ((running == 2)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  run "$t" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
