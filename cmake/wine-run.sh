#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, making the prefix first when it is missing.
#   wine-run.sh PREFIX PROGRAM [ARGUMENTS...]   run the program (its exit code passes through)
#   wine-run.sh PREFIX --fresh                  stop the prefix's Wine, then make it anew
#   wine-run.sh PREFIX --stop                   stop the prefix's Wine server and its processes
# A test program started once more (below) is recorded, one line each, in wine-restarts.txt beside
# the prefix (VORPA_WINE_RESTARTS names another file); tools/run-tests.sh clears it before the
# Windows tests and lists it at the end. VORPA_WINE and VORPA_WINESERVER name other programs in
# place of Wine's own (the test of that bookkeeping runs stand-ins).
set -uo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No .NET or HTML engine installers, no debugger on a crash, no menu entries in the host.
export WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe,winemenubuilder.exe=d'
# A Chinese Windows user: ANSI code page 936, and a UTF-8 Unix side for file names.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
# No display unless one is given for Wine alone (cmake/with-display.sh gives a server of its own):
# a developer's desktop must not take part in the tests.
unset WAYLAND_DISPLAY
if [ -n "${VORPA_WINE_DISPLAY:-}" ]; then
  export DISPLAY=$VORPA_WINE_DISPLAY
else
  unset DISPLAY
fi

wine=${VORPA_WINE:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=${VORPA_WINESERVER:-/usr/lib/wine/wineserver64}
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
restarts=${VORPA_WINE_RESTARTS:-$(dirname "$prefix")/wine-restarts.txt}

stop() {
  [ -d "$prefix" ] && "$wineserver" -k </dev/null >/dev/null 2>&1 9>&-
  return 0
}

# Chinese text: Wine brings no font with Chinese characters, and what the host's font
# configuration offers differs from host to host. The Noto Sans CJK faces (fonts-noto-cjk) are
# linked into the prefix's own Fonts folder, which Wine reads at every start, and the Windows
# Chinese UI faces that programs ask for by name stand for them.
font_dir=/usr/share/fonts/opentype/noto
add_chinese_fonts() {
  local fonts="$prefix/drive_c/windows/Fonts" face name
  mkdir -p "$fonts" || return 1
  for face in NotoSansCJK-Regular.ttc NotoSansCJK-Bold.ttc; do
    if [ ! -r "$font_dir/$face" ]; then
      echo "wine-run.sh: $font_dir/$face is missing (fonts-noto-cjk, run .ci/install-deps)" >&2
      return 1
    fi
    ln -sf "$font_dir/$face" "$fonts/$face" || return 1
  done
  for name in 'Microsoft YaHei' 'Microsoft YaHei UI' SimSun NSimSun SimHei; do
    step "substituting the face $name" "$wine" reg add \
      'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
      /v "$name" /t REG_SZ /d 'Noto Sans CJK SC' /f || return 1
  done
}

# step WHAT COMMAND...: one step of making the prefix, its errors kept for the message when it
# fails. Every step runs with its standard streams and the lock closed: Wine's background
# processes (wineserver, services, explorer) outlive the step and would otherwise hold the
# caller's pipes open, so that ctest or ninja waits for them forever, and the lock held for good.
step() {
  local what=$1
  shift
  if ! "$@" </dev/null >/dev/null 2>"$prefix.step-errors" 9>&-; then
    echo "wine-run.sh: $what failed in $prefix:" >&2
    tail -n 20 "$prefix.step-errors" >&2
    return 1
  fi
}

make_prefix() {
  rm -rf "$prefix"
  mkdir -p "$prefix"
  "$wineserver" -p </dev/null >/dev/null 2>&1 9>&-
  # The first program started in the empty prefix makes it: Wine runs its own wineboot --init
  # first. No wineboot -i of ours: a second one starts a second service manager, and then no
  # service starts (RpcSs, which COM in any process asks for, fails after a 10 s time-out each
  # time).
  step "the first start" "$wine" cmd /c exit 0 || return 1
  step "setting Windows 10" "$wine" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f || return 1
  add_chinese_fonts || return 1
  # Warm-up: the first program start finishes Wine's own start-up.
  step "the warm-up start" "$wine" cmd /c exit 0 || return 1
  # RpcSs running from the start, and a prefix whose services cannot start is refused here
  # rather than costing every COM start of every test a time-out.
  "$wine" sc start RpcSs </dev/null >/dev/null 2>&1 9>&-
  if ! "$wine" sc query RpcSs </dev/null 2>/dev/null 9>&- | grep -q RUNNING; then
    echo "wine-run.sh: the RpcSs service does not start in $prefix" >&2
    return 1
  fi
  rm -f "$prefix.step-errors"
  touch "$prefix/.vorpa-ready"
}

ensure_prefix() {
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ "${1:-}" = fresh ]; then
    stop
    rm -rf "$prefix"
  fi
  if [ ! -e "$prefix/.vorpa-ready" ]; then
    # Under heavy load a Wine start now and then fails for no reason of ours: a prefix whose
    # making failed is made once more from nothing before giving up.
    local attempt
    for attempt in 1 2; do
      stop
      make_prefix && break
      if [ "$attempt" = 2 ]; then
        echo "wine-run.sh: cannot make the Wine prefix $prefix" >&2
        exit 1
      fi
      echo "wine-run.sh: making the Wine prefix $prefix once more" >&2
    done
  else
    # A server stopped since (a reboot, --stop) is started again, detached from our streams.
    "$wineserver" -p </dev/null >/dev/null 2>&1 9>&-
  fi
  exec 9>&-
}

case "${1:-}" in
  --fresh) ensure_prefix fresh; exit 0 ;;
  --stop) stop; exit 0 ;;
  "") echo "usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...] | --fresh | --stop" >&2; exit 2 ;;
esac
ensure_prefix
# The program's output is relayed from files until the program ends, never by handing it the
# caller's streams: a Wine process that the program starts and that outlives it (the desktop's
# explorer.exe, started by the first program that needs the desktop, stays while any program of
# the prefix runs) would hold the caller's pipes, and ctest would wait for every other test.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
err=$out.err
program=
stopped=
trap 'stopped=1; [ -z "$program" ] || kill "$program" 2>/dev/null' TERM INT
exec 3<&0
run_once() {
  : >"$out"
  : >"$err"
  "$wine" "$@" <&3 >"$out" 2>"$err" 3<&- &
  program=$!
  tail -s 0.2 -n +1 -f --pid="$program" "$out" &
  local tail_out=$!
  tail -s 0.2 -n +1 -f --pid="$program" "$err" >&2 &
  local tail_err=$!
  wait "$program"
  rc=$?
  wait "$tail_out" "$tail_err"
}
run_once "$@"
# A test program prints its first line (the test filter) as soon as it runs. One that ended with
# a failure before printing anything never ran a test: under a heavily loaded machine Wine now and
# then fails to start a process. Such a start is reported, recorded and made once more (a run
# that passes only so must not pass silently); a program that fails that way twice fails the test.
filter=
for argument in "$@"; do
  case $argument in --gtest_filter=*) filter=$argument ;; esac
done
if [ -n "$filter" ] && [ "$rc" -ne 0 ] && [ -z "$stopped" ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine-run.sh: $1 ended with status $rc before printing anything; starting it once more" >&2
  # One short line appended at once: tests running side by side never mix their lines.
  printf '%s %s: status %s\n' "$1" "$filter" "$rc" >>"$restarts"
  run_once "$@"
fi
exec 3<&-
rm -f "$out" "$err"
exit $rc
