#!/usr/bin/env bash
# Runs VorpaSetup against the local demo release: installs the Debian packages that are missing
# (through sudo when not root), builds, starts the demo release service on 127.0.0.1 in the
# background, registers a WebView2 runtime in the registry stand-in, and starts the installer
# with its settings pointing at the service. The service stops when the installer exits.
#
#   bash tools/run-demo.sh [--windows] [--home DIR] [--corrupt-package] [-- installer arguments]
#
# --windows          the Windows demo: builds both builds, serves the Windows demo product from
#                    the Linux build's service on localhost, and runs the deployed
#                    VorpaSetup.exe under Wine in a Wine prefix of the demo home's own, on the
#                    display given (DISPLAY) or else on an Xvfb display of its own.
# --home DIR         keep LOCALAPPDATA, the XDG directories, the registry stand-in and the
#                    temporary directory in DIR (created when missing; run again with the same
#                    DIR to see the installed product, repair or uninstall it). Without it a new
#                    directory under /tmp is used, and its path is printed at the end.
# --corrupt-package  the service serves a package whose SHA-256 differs from the manifest's
#                    (the installer must refuse it and install nothing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORPA_BUILD_DIR:-$root/build}

original_args=$(printf ' %q' "$@")
all_args=("$@")
home=""
windows=""
corrupt=()
installer_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --home) [ $# -ge 2 ] || { echo "--home needs a directory" >&2; exit 2; }; home=$2; shift 2 ;;
    --corrupt-package) corrupt=(--corrupt-package); shift ;;
    --windows) windows=1; shift ;;
    --) shift; installer_args=("$@"); break ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
done

bash "$root/.ci/install-deps"
source "$root/cmake/background-service.sh"

# require_built TEST FILE...: each file passes `test TEST FILE` after the build.
require_built() {
  local check=$1 program
  shift
  for program in "$@"; do
    [ "$check" "$program" ] || { echo "missing after the build: $program" >&2; exit 1; }
  done
}

# make_home PATTERN: the demo home, as an absolute path in $home: --home's directory (created when
# missing), or else a new one made from the mktemp pattern.
make_home() {
  if [ -z "$home" ]; then
    home=$(mktemp -d "$1")
  fi
  mkdir -p "$home"
  home=$(cd "$home" && pwd)
}

# start_service SECONDS SERVER [ARGUMENTS...]: the demo release service in the background,
# working in the demo home's release-service/, with --corrupt-package when asked for; once it
# listens (within SECONDS), its origin, CA file and release version in origin, ca_file and
# version, and its process id in service_pid.
start_service() {
  local seconds=$1
  shift
  service_dir=$home/release-service
  mkdir -p "$service_dir"
  local info=$service_dir/info
  rm -f "$info"
  service_start "$service_dir/service.out" "$service_dir/requests.log" \
    "$@" --work-dir "$service_dir" --info-file "$info" "${corrupt[@]}"
  service_wait_ready "$service_pid" "$info" "$service_dir/requests.log" "the demo release service" "$seconds" || exit 1
  origin=$(sed -n 's/^origin //p' "$info")
  ca_file=$(sed -n 's/^ca_file //p' "$info")
  version=$(sed -n 's/^version //p' "$info")
}

if [ -n "$windows" ] && [ -z "${DISPLAY:-}" ]; then
  # The whole run on an Xvfb display of its own: a Wine desktop stays bound to the display that
  # its first program drew on, so every Wine program of the demo must see the same one.
  echo "No DISPLAY is set: the demo runs on an Xvfb display of its own (an X viewer such as x11vnc can show it)."
  exec "$root/cmake/with-display.sh" env VORPA_DEMO_OWN_DISPLAY=1 bash "$0" "${all_args[@]}"
fi

if [ -n "$windows" ]; then
  export VORPA_WINE_DISPLAY=$DISPLAY   # cmake/wine-run.sh hands only this one on to Wine
  # The Linux build makes the release service, the Windows build the programs it serves and the
  # installer: one self-contained VorpaSetup.exe, the release build a user downloads.
  windows_build=${VORPA_WINDOWS_BUILD_DIR:-$root/build-windows}
  cmake -S "$root" -B "$build" -G Ninja
  cmake --build "$build" -j"$(nproc)" --target vorpa_demo_release_server vorpa_test_server_host
  cmake -S "$root" -B "$windows_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DVORPA_TEST_SERVER_HOST="$build/tests/vorpa_test_server_host" \
    -DVORPA_DEMO_RELEASE_SERVER="$build/tools/demo-release/vorpa_demo_release_server"
  cmake --build "$windows_build" -j"$(nproc)" --target VorpaSetup vorpa_demo_product \
    vorpa_demo_updater vorpa_demo_seed_runtime
  server=$build/tools/demo-release/vorpa_demo_release_server
  demo_win=$windows_build/tools/demo-release
  built_setup=$windows_build/VorpaSetup.exe
  require_built -f "$server" "$built_setup" "$demo_win/vorpa_demo_product.exe" "$demo_win/vorpa_demo_updater.exe" \
    "$demo_win/vorpa_demo_seed_runtime.exe"

  make_home /tmp/vorpa-demo-windows.XXXXXX
  # The demo's Windows user lives in a Wine prefix of the demo home's own: its LOCALAPPDATA,
  # registry, Start menu and desktop. Wine links the prefix's desktop and documents to the Unix
  # home's folders, which are the demo home's here too, never the user's own.
  prefix=$home/wine-prefix
  mkdir -p "$home/home" "$home/config"
  # The program alone in a folder of its own, as a browser's download folder holds it.
  mkdir -p "$home/download"
  setup=$home/download/VorpaSetup.exe
  cp "$built_setup" "$setup"
  wine_env=(env -u LOCALAPPDATA -u XDG_DATA_HOME -u XDG_DESKTOP_DIR HOME="$home/home"
            XDG_CONFIG_HOME="$home/config")
  # A Wine left running on another display by an earlier run would keep its desktop there.
  "${wine_env[@]}" "$root/cmake/wine-run.sh" "$prefix" --stop

  service_pid=""
  stop_windows_demo() {
    [ -z "$service_pid" ] || service_stop "$service_pid"
    # On a display of the user's the product the installer started stays open until it is closed;
    # an Xvfb display of our own ends with this run, and Wine with it.
    if [ -n "${VORPA_DEMO_OWN_DISPLAY:-}" ]; then
      "${wine_env[@]}" "$root/cmake/wine-run.sh" "$prefix" --stop
    fi
  }
  trap stop_windows_demo EXIT
  # 127.0.0.1 named localhost in the origin: Wine's WinHTTP refuses an address as the host.
  start_service 60 "$server" --product "$demo_win/vorpa_demo_product.exe" \
    --updater "$demo_win/vorpa_demo_updater.exe" --host localhost
  # The CA file as the Windows program reaches it: Wine's drive Z: is the Unix root.
  ca_file_wine="Z:${ca_file//\//\\}"

  echo "Preparing the Wine prefix $prefix (the first time takes a minute)"
  "${wine_env[@]}" "$root/cmake/wine-run.sh" "$prefix" "$demo_win/vorpa_demo_seed_runtime.exe" >/dev/null

  cat <<MSG
Demo release service: $origin (release $version${corrupt:+, corrupted package}), CA $ca_file
Demo home: $home (Wine prefix $prefix)
Starting VorpaSetup.exe under Wine; the service stops when it exits.
MSG
  run_setup=("${wine_env[@]}" VORPA_SETUP_PRIMARY_ORIGIN="$origin" VORPA_SETUP_MIRROR_ORIGIN="$origin"
             VORPA_SETUP_WEB_ORIGIN="$origin"
             VORPA_SETUP_WEBVIEW2_URL="$origin/webview2/MicrosoftEdgeWebview2Setup.exe"
             VORPA_SETUP_EXTRA_CA_FILE="$ca_file_wine" WINEQT_QUICK_BACKEND=software
             "$root/cmake/wine-run.sh" "$prefix" "$setup" "${installer_args[@]}")
  status=0
  "${run_setup[@]}" || status=$?
  stop_windows_demo
  trap - EXIT
  cat <<MSG
VorpaSetup.exe exited with status $status. The install log:
  $prefix/drive_c/users/$(id -un)/AppData/Local/VorpaInstaller/install.log
Run again with the same demo home to open, repair or uninstall the product:
  bash tools/run-demo.sh --windows --home $home
Wine of the demo keeps running while the product does; to stop it and every program in it:
  HOME=$home/home cmake/wine-run.sh $prefix --stop
MSG
  exit "$status"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MSG
There is no display to show the installer's window on. On a machine without a desktop, run the
demo inside a virtual X server (xvfb-run comes with the packages just installed):

  xvfb-run -a -s "-screen 0 1280x800x24" bash tools/run-demo.sh${original_args}

(or set QT_QPA_PLATFORM=offscreen to run it without showing anything).
MSG
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" -j"$(nproc)"
demo_bin=$build/tools/demo-release
require_built -x "$build/VorpaSetup" "$demo_bin/vorpa_demo_release_server" "$demo_bin/vorpa_demo_product" \
  "$demo_bin/vorpa_demo_updater" "$demo_bin/vorpa_demo_seed_runtime"

make_home /tmp/vorpa-demo.XXXXXX
export LOCALAPPDATA=$home/LocalAppData
export XDG_CONFIG_HOME=$home/config      # the registry stand-in lives in vorpa-setup/registry/
export XDG_DATA_HOME=$home/data          # the Start menu: applications/
export XDG_CACHE_HOME=$home/cache
export XDG_STATE_HOME=$home/state
export XDG_DESKTOP_DIR=$home/Desktop
export TMPDIR=$home/tmp                  # the transaction directories (vorpa-updater/)
mkdir -p "$LOCALAPPDATA" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
         "$XDG_DESKTOP_DIR" "$TMPDIR"

service_pid=""
stop_service() {
  [ -z "$service_pid" ] || service_stop "$service_pid"
}
trap stop_service EXIT
start_service 30 "$demo_bin/vorpa_demo_release_server" --product "$demo_bin/vorpa_demo_product" \
  --updater "$demo_bin/vorpa_demo_updater"

"$demo_bin/vorpa_demo_seed_runtime" >/dev/null

export VORPA_SETUP_PRIMARY_ORIGIN=$origin
export VORPA_SETUP_MIRROR_ORIGIN=$origin
export VORPA_SETUP_WEB_ORIGIN=$origin
export VORPA_SETUP_WEBVIEW2_URL=$origin/webview2/MicrosoftEdgeWebview2Setup.exe
export VORPA_SETUP_EXTRA_CA_FILE=$ca_file

cat <<MSG
Demo release service: $origin (release $version${corrupt:+, corrupted package}), CA $ca_file
Demo home: $home
Starting VorpaSetup; the service stops when it exits.
MSG
status=0
"$build/VorpaSetup" "${installer_args[@]}" || status=$?
stop_service
cat <<MSG
VorpaSetup exited with status $status. The install log: $LOCALAPPDATA/VorpaInstaller/install.log
Run again with the same demo home to open, repair or uninstall the product:
  bash tools/run-demo.sh --home $home
MSG
exit "$status"
