#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test: the Linux build, then
# the Windows build (cross-built with mingw-w64) with its tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/.ci/install-deps"
build=${VORPA_BUILD_DIR:-$root/build}
windows_build=${VORPA_WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=$(nproc)
status=0

# Both compilers behind ccache, its cache outside the clone: a run on a machine that built the
# same sources before compiles only what changed. Paths are taken relative to the clone's root,
# so that another clone of the same tree hits the same cache entries.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vorpa-ccache}
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  ccache --zero-stats >/dev/null
fi

start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}"
cmake --build "$build" -j"$jobs"
(
  cd "$build"
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
  ctest --output-on-failure -j"$jobs" --timeout 600 --output-junit "$build/test-times.xml"
) || status=1
linux_seconds=$(( $(date +%s) - start ))

start=$(date +%s)
# The Windows network tests drive loopback servers run by the Linux build's test server host; the
# end-to-end tests install from the Linux build's demo release service.
cmake -S "$root" -B "$windows_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" \
  -DVORPA_TEST_SERVER_HOST="$build/tests/vorpa_test_server_host" \
  -DVORPA_DEMO_RELEASE_SERVER="$build/tools/demo-release/vorpa_demo_release_server"
# A fresh Wine prefix for every run, stopped at the end whatever happens (test discovery at
# build time runs the test programs under Wine already).
# The window's programs that draw on a display run in a prefix of their own (wine-prefix-display),
# the end-to-end road in another (wine-prefix-e2e), the tests of a user whose profile folder has
# Chinese characters in one whose user is 张伟 (wine-prefix-zh: Wine names the profile after the
# Unix user).
prefix="$windows_build/wine-prefix"
display_prefix="$windows_build/wine-prefix-display"
e2e_prefix="$windows_build/wine-prefix-e2e"
zh_prefix="$windows_build/wine-prefix-zh"
# The Chinese user's road makes its own prefix (wine-prefix-road) and stops it when it ends.
trap 'for p in "$prefix" "$display_prefix" "$e2e_prefix" "$zh_prefix" "$windows_build/wine-prefix-road"; do
  "$root/cmake/wine-run.sh" "$p" --stop; done' EXIT
for p in "$prefix" "$display_prefix" "$e2e_prefix"; do
  "$root/cmake/wine-run.sh" "$p" --fresh
done
USER=张伟 "$root/cmake/wine-run.sh" "$zh_prefix" --fresh
# Every test program that wine-run.sh starts once more is recorded here and listed at the end.
restarts="$windows_build/wine-restarts.txt"
rm -f "$restarts"
cmake --build "$windows_build" -j"$jobs"
echo "Tests skipped under Wine only, where Wine cannot show what Windows does:"
sed -n 's/^ *{"\([^"]*\)", "\(.*\)"},$/  \1: \2/p' "$root/tests/support/wine_skips.h"
(
  cd "$windows_build"
  ctest --output-on-failure -j"$jobs" --timeout 600 --output-junit "$windows_build/test-times.xml"
) || status=1
windows_seconds=$(( $(date +%s) - start ))
# Without a Qt for Windows kit the Windows build leaves the window out; say so once.
if [ -f "$windows_build/window-not-built.txt" ]; then
  cat "$windows_build/window-not-built.txt"
fi

# Where the time went: each suite's time and the slowest tests, so that a slowdown shows in every log.
python3 "$root/tools/test-times.py" "Linux=$build/test-times.xml" "Windows=$windows_build/test-times.xml" || true
if [ ${#launcher[@]} -gt 0 ]; then
  echo "ccache: $(ccache --print-stats 2>/dev/null | awk -F'\t' '$1 ~ /^(direct_cache_hit|preprocessed_cache_hit|cache_miss)$/ {n[$1]=$2} END {printf "%d hits, %d misses", n["direct_cache_hit"]+n["preprocessed_cache_hit"], n["cache_miss"]}')"
fi
echo "Linux build and tests: ${linux_seconds} s; Windows build and tests under Wine: ${windows_seconds} s"
bash "$root/tools/wine-restarts.sh" "$restarts"
exit $status
