#!/usr/bin/env bash
# Runs a command (a Windows test program under cmake/wine-run.sh) with the demo release service
# beside it, twice: the Linux build's service packing the Windows demo programs, once with
# the right package and once with a copy whose SHA-256 differs from the manifest's. Both listen on
# 127.0.0.1 and name themselves localhost (Wine's WinHTTP refuses an address as the host); the
# command finds their information files (origin, CA file, version) in VORPA_DEMO_SERVICE_INFO
# and VORPA_DEMO_CORRUPT_SERVICE_INFO. The services stop when the command ends.
#   with-demo-service.sh SERVER PRODUCT UPDATER COMMAND [ARGUMENTS...]
set -uo pipefail
source "$(dirname "$0")/background-service.sh"
if [ $# -lt 4 ]; then
  echo "usage: with-demo-service.sh SERVER PRODUCT UPDATER COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
server=$1 product=$2 updater=$3
shift 3
if [ ! -x "$server" ]; then
  echo "with-demo-service.sh: $server is missing: build vorpa_demo_release_server in the Linux build first" >&2
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/vorpa-demo-service.XXXXXX")
pids=()
finish() {
  service_stop "${pids[@]}"
  rm -rf "$dir"
}
trap finish EXIT
kinds=(right corrupt)
for kind in "${kinds[@]}"; do
  extra=()
  [ "$kind" = corrupt ] && extra=(--corrupt-package)
  mkdir -p "$dir/$kind"
  service_start /dev/null "$dir/$kind/log" "$server" --product "$product" --updater "$updater" --host localhost \
    --work-dir "$dir/$kind" --info-file "$dir/$kind/info" "${extra[@]}"
  pids+=("$service_pid")
done
for i in 0 1; do
  kind=${kinds[$i]}
  service_wait_ready "${pids[$i]}" "$dir/$kind/info" "$dir/$kind/log" \
    "with-demo-service.sh: the demo release service" || exit 1
done
export VORPA_DEMO_SERVICE_INFO=$dir/right/info VORPA_DEMO_CORRUPT_SERVICE_INFO=$dir/corrupt/info
"$@"
rc=$?
exit $rc
