#!/usr/bin/env bash
# cmake/wine-run.sh with stand-ins for Wine: a test program that ends before printing anything is
# started once more, and each such start is recorded beside the prefix; tools/wine-restarts.sh
# lists the records and says how many there were in its last line.
#   wine_restarts_test.sh SOURCE_DIR
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

prefix=$work/build/wine-prefix
mkdir -p "$prefix"
touch "$prefix/.vorpa-ready"
restarts=$work/build/wine-restarts.txt
# Wine's stand-in runs the program it is given; its server's does nothing.
printf '#!/bin/sh\nexec "$@"\n' >"$work/wine"
chmod +x "$work/wine"
# Programs: one that ends silently at its first start only, one that always does, one that
# prints and then fails.
cat >"$work/silent-once" <<'SCRIPT'
#!/bin/sh
if [ ! -e "$0.started" ]; then : >"$0.started"; exit 3; fi
echo "ran $*"
SCRIPT
printf '#!/bin/sh\nexit 5\n' >"$work/silent-always"
printf '#!/bin/sh\necho "Note: Google Test filter = $1"\nexit 1\n' >"$work/speaks-then-fails"
chmod +x "$work/silent-once" "$work/silent-always" "$work/speaks-then-fails"

run() {
  VORPA_WINE=$work/wine VORPA_WINESERVER=/bin/true "$root/cmake/wine-run.sh" "$prefix" "$@" \
    >"$work/stdout" 2>"$work/stderr" </dev/null
}
records() { [ -e "$restarts" ] && grep -c '' "$restarts" || echo 0; }

run "$work/silent-once" --gtest_filter=A.*
status=$?
[ "$status" -eq 0 ] || fail "a program that ends silently once: status $status"
grep -qx 'ran --gtest_filter=A.\*' "$work/stdout" || fail "its second start did not run: $(cat "$work/stdout")"
grep -q 'ended with status 3 before printing anything; starting it once more' "$work/stderr" ||
  fail "the restart is not reported: $(cat "$work/stderr")"
[ "$(cat "$restarts" 2>/dev/null)" = "$work/silent-once --gtest_filter=A.*: status 3" ] ||
  fail "the restart is not recorded: $(cat "$restarts" 2>/dev/null)"

run "$work/speaks-then-fails" --gtest_filter=B.*
status=$?
[ "$status" -eq 1 ] || fail "a program that printed and failed: status $status"
[ "$(records)" -eq 1 ] || fail "a program that printed was started once more"

run "$work/silent-always" --gtest_filter=C.*
status=$?
[ "$status" -eq 5 ] || fail "a program that ends silently twice: status $status"
[ "$(sed -n 2p "$restarts")" = "$work/silent-always --gtest_filter=C.*: status 5" ] ||
  fail "the second record: $(cat "$restarts")"

# Without a test filter the program is no test program: never started once more.
rm -f "$work/silent-once.started"
run "$work/silent-once"
status=$?
[ "$status" -eq 3 ] || fail "a program without a test filter: status $status"
[ "$(records)" -eq 2 ] || fail "a program without a test filter was started once more: $(cat "$restarts")"

report=$(bash "$root/tools/wine-restarts.sh" "$restarts")
expected="Test programs that ended under Wine before printing anything and were started once more:
  $work/silent-once --gtest_filter=A.*: status 3
  $work/silent-always --gtest_filter=C.*: status 5
Wine restarts: 2 (listed above)"
[ "$report" = "$expected" ] || fail "the report reads:
$report"
report=$(bash "$root/tools/wine-restarts.sh" "$work/none.txt")
[ "$report" = "Wine restarts: none" ] || fail "the report without restarts reads: $report"

[ "$failures" -eq 0 ] && echo "passed"
exit $((failures > 0))
