#!/usr/bin/env bash
# scripts/run on its own road, without building anything twice: a stand-in cmake answers the run
# command's configure and build by placing into an empty build folder only the targets it asked
# for, taken from the test build tree. In a fresh cache it then makes the demo disk with those tools
# alone and the program is still running after a few seconds; a second run reuses the cached image;
# the image equals the fixture build's byte for byte afterwards; without a desktop it refuses.
# Usage: run_script_test.sh SOURCE_DIR BUILD_DIR FIXTURE_DIR
set -euo pipefail
src=$1 real_build=$2 fixtures=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/run-script.XXXXXX")
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -f $work/log ]] && tail -20 "$work/log" >&2; exit 1; }

build=$work/build
mkdir -p "$work/bin"
cat > "$work/bin/cmake" <<STANDIN
#!/usr/bin/env bash
# Stands in for cmake: a configure leaves a cache file; a build links each target it names from the
# test build tree into the build folder, at the place the real build would put it.
set -euo pipefail
echo "cmake \$*" >> "$work/cmake-calls"
if [[ \$1 == -S ]]; then
  while ((\$#)); do [[ \$1 == -B ]] && { mkdir -p "\$2"; touch "\$2/CMakeCache.txt"; }; shift; done
  exit 0
fi
[[ \$1 == --build ]] || { echo "stand-in cmake: unexpected call" >&2; exit 1; }
into=\$2
targets=()
while ((\$#)); do
  if [[ \$1 == --target ]]; then shift; while ((\$#)) && [[ \$1 != -* ]]; do targets+=("\$1"); shift; done; else shift; fi
done
for target in "\${targets[@]}"; do
  case \$target in
    korvalune) place=src/korvalune ;;
    *) place=tests/fixtures/\$target ;;
  esac
  [[ -x $real_build/\$place ]] || { echo "stand-in cmake: no target \$target" >&2; exit 1; }
  mkdir -p "\$into/\$(dirname "\$place")"
  ln -sf "$real_build/\$place" "\$into/\$place"
done
STANDIN
chmod +x "$work/bin/cmake"
export PATH=$work/bin:$PATH

export XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config HOME=$work
export KORVALUNE_RUN_BUILD_DIR=$build
unset KORVALUNE_DISKS KORVALUNE_REGISTRY DISPLAY WAYLAND_DISPLAY KORVALUNE_RUN_NO_BUILD
image=$XDG_CACHE_HOME/korvalune/demo_disk.img
program=$(readlink -f "$real_build/src/korvalune")

# Runs scripts/run in the background, waits until it has become the program (making the demo disk
# first takes a while on a loaded machine) and checks that the program still runs a few seconds on.
run_for_a_while() { # LOG
  QT_QPA_PLATFORM=offscreen "$src/scripts/run" > "$1" 2>&1 &
  pid=$!
  for ((waited = 0; waited < 600; ++waited)); do
    kill -0 "$pid" 2>/dev/null || { tail -20 "$1" >&2; fail "the program ended early"; }
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$program" ]] && break
    sleep 0.1
  done
  [[ $(readlink "/proc/$pid/exe") == "$program" ]] || fail "scripts/run did not start korvalune"
  sleep 4
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

run_for_a_while "$work/log"
[[ -f $image ]] || fail "no demo disk in the cache"
grep -q "fixture: demo_disk" "$work/log" || fail "the first run did not build the demo disk"
cmp -s "$image" "$fixtures/demo_disk.img" || fail "the cached demo disk differs from the fixture build"
before=$(stat -c %Y "$image")
grep -q -- '-DCMAKE_BUILD_TYPE=Release' "$work/cmake-calls" || fail "the run command did not configure a release tree"
[[ $(grep -c -- '--build' "$work/cmake-calls") == 1 ]] || fail "the run command did not build once"

run_for_a_while "$work/log2"
grep -q "fixture: demo_disk" "$work/log2" && fail "the second run rebuilt the demo disk"
[[ $(stat -c %Y "$image") == "$before" ]] || fail "the second run touched the image"
cmp -s "$image" "$fixtures/demo_disk.img" || fail "the demo disk changed while the program ran"

set +e
env -u QT_QPA_PLATFORM "$src/scripts/run" > "$work/log3" 2>&1
status=$?
set -e
((status != 0)) || fail "scripts/run without a desktop succeeded"
grep -q "graphical desktop (X11 or Wayland)" "$work/log3" || fail "no word of the missing desktop"
echo "scripts/run: ok"
