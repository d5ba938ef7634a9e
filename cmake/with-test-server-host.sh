#!/usr/bin/env bash
# Runs a command (a Windows test program under cmake/wine-run.sh) with the test server host
# beside it: the Linux program that runs the loopback HTTPS servers of the network tests, which
# the test program drives over a control port given in VORPA_TEST_SERVER_HOST_PORT.
#   with-test-server-host.sh HOST_PROGRAM COMMAND [ARGUMENTS...]
set -uo pipefail
source "$(dirname "$0")/background-service.sh"
host=$1
shift
if [ ! -x "$host" ]; then
  echo "with-test-server-host.sh: $host is missing: build vorpa_test_server_host in the Linux build first" >&2
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/vorpa-server-host.XXXXXX")
service_start /dev/null "$dir/log" "$host" "$dir/port"
pid=$service_pid
finish() {
  service_stop "$pid"
  rm -rf "$dir"
}
trap finish EXIT
service_wait_ready "$pid" "$dir/port" "$dir/log" "with-test-server-host.sh: the test server host" || exit 1
VORPA_TEST_SERVER_HOST_PORT=$(cat "$dir/port")
export VORPA_TEST_SERVER_HOST_PORT
"$@"
rc=$?
exit $rc
