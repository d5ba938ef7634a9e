#!/usr/bin/env bash
# Runs the Chinese user's road (a Windows test program) as that user meets Windows:
#   road-run.sh PREFIX WORK_DIR SERVER PRODUCT NEWER_PRODUCT UPDATER PROGRAM [ARGUMENTS...]
# - a fresh Wine prefix whose user is 张伟 (Wine names the profile after the Unix user), with a Unix
#   home of the run's own, so that the profile's Desktop and Downloads are the prefix's own
#   folders and never the machine user's;
# - a drive D: of its own (WORK_DIR/drive-d);
# - the Linux build's demo release service twice, with the release of PRODUCT and with the newer
#   release of NEWER_PRODUCT; their information files in VORPA_DEMO_SERVICE_INFO and
#   VORPA_DEMO_NEWER_SERVICE_INFO;
# - an X display of its own; no WINEPATH.
# The prefix's Wine stops when the program ends (the product it leaves running included).
set -uo pipefail
if [ $# -lt 7 ]; then
  echo "usage: road-run.sh PREFIX WORK_DIR SERVER PRODUCT NEWER_PRODUCT UPDATER PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
cmake_dir=$(cd "$(dirname "$0")/../../cmake" && pwd)
source "$cmake_dir/background-service.sh"
prefix=$1 work=$2 server=$3 product=$4 newer=$5 updater=$6
shift 6
if [ ! -x "$server" ]; then
  echo "road-run.sh: $server is missing: build vorpa_demo_release_server in the Linux build first" >&2
  exit 1
fi

export USER=张伟 LOGNAME=张伟 HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
unset WINEPATH XDG_DESKTOP_DIR XDG_DOWNLOAD_DIR XDG_DOCUMENTS_DIR XDG_DATA_HOME
rm -rf "$work"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$work/drive-d" "$work/services"
"$cmake_dir/wine-run.sh" "$prefix" --fresh || exit 1
ln -s "$work/drive-d" "$prefix/dosdevices/d:" || exit 1

pids=()
finish() {
  "$cmake_dir/wine-run.sh" "$prefix" --stop
  service_stop "${pids[@]}"
}
trap finish EXIT
kinds=(release newer)
programs=("$product" "$newer")
for i in 0 1; do
  dir=$work/services/${kinds[$i]}
  mkdir -p "$dir"
  # 127.0.0.1 named localhost: Wine's WinHTTP refuses an address as the host.
  service_start /dev/null "$dir/log" "$server" --product "${programs[$i]}" --updater "$updater" --host localhost \
    --work-dir "$dir" --info-file "$dir/info"
  pids+=("$service_pid")
done
for i in 0 1; do
  dir=$work/services/${kinds[$i]}
  service_wait_ready "${pids[$i]}" "$dir/info" "$dir/log" "road-run.sh: the demo release service" || exit 1
done
export VORPA_DEMO_SERVICE_INFO=$work/services/release/info VORPA_DEMO_NEWER_SERVICE_INFO=$work/services/newer/info
"$cmake_dir/with-display.sh" "$cmake_dir/wine-run.sh" "$prefix" "$@"
