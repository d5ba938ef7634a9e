#!/usr/bin/env bash
# Builds everything with ThreadSanitizer, or with AddressSanitizer (leak checks included) and
# UndefinedBehaviorSanitizer, in a build directory of its own, and runs every test there with the
# suppressions of tests/sanitizers. Fails when a test fails or any process, the tests' children
# included, reported an error.
# Usage: tools/run-sanitized-tests.sh thread|address [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in
  thread) sanitize=thread; build=${VORPA_BUILD_DIR:-$root/build-tsan} ;;
  address) sanitize=address,undefined; build=${VORPA_BUILD_DIR:-$root/build-asan} ;;
  *) echo "usage: $0 thread|address [ctest arguments...]" >&2; exit 2 ;;
esac
shift
jobs=${VORPA_JOBS:-$(nproc)}
bash "$root/.ci/install-deps"

supp=$root/tests/sanitizers
logs=$build/sanitizer-reports
# Every report goes to a file of its own in $logs (the tests' child processes report there too);
# a process that reported exits with a failure code.
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:log_path=$logs/tsan:exitcode=66:second_deadlock_stack=1"
export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:log_path=$logs/lsan"
export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1"

cmake -S "$root" -B "$build" -G Ninja -DVORPA_SANITIZE=$sanitize
rm -rf "$logs"
mkdir -p "$logs"
# Test discovery runs the test programs while building.
cmake --build "$build" -j"$jobs"
rm -rf "$logs"
mkdir -p "$logs"
cd "$build"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
status=0
ctest --output-on-failure -j"$jobs" --timeout 1200 "$@" || status=$?
reports=$(find "$logs" -type f | sort)
if [ -n "$reports" ]; then
  for report in $reports; do
    echo "=== $report"
    cat "$report"
  done
  echo "$(echo "$reports" | wc -l) sanitizer report file(s) in $logs" >&2
  status=1
fi
exit $status
