#!/usr/bin/env bash
# Runs a command (a Windows test program under cmake/wine-run.sh) with the test server host
# beside it: the Linux program that runs the loopback HTTPS servers of the network tests, which
# the test program drives over a control port given in VORPA_TEST_SERVER_HOST_PORT.
#   with-test-server-host.sh HOST_PROGRAM COMMAND [ARGUMENTS...]
set -uo pipefail
host=$1
shift
if [ ! -x "$host" ]; then
  echo "with-test-server-host.sh: $host is missing: build vorpa_test_server_host in the Linux build first" >&2
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/vorpa-server-host.XXXXXX")
# Its streams closed, as Wine's background processes must not inherit ctest's pipes from it.
"$host" "$dir/port" </dev/null >/dev/null 2>"$dir/log" &
pid=$!
finish() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap finish EXIT
# The host writes the file whole (renamed into place) once it listens.
while [ ! -s "$dir/port" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "with-test-server-host.sh: the test server host did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.05
done
VORPA_TEST_SERVER_HOST_PORT=$(cat "$dir/port")
export VORPA_TEST_SERVER_HOST_PORT
"$@"
rc=$?
exit $rc
