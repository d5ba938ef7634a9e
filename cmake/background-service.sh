# Sourced (not run) by the scripts that keep a program of the Linux build running beside another
# one: the test server host, the demo release service. Such a program tells that it listens by
# writing a file whole (under another name, renamed into place).

# service_start OUTPUT ERRORS PROGRAM [ARGUMENTS...]: starts the program in the background with
# its input closed and its output and errors into the files (Wine's background processes must
# not inherit ctest's pipes from it); its process id in service_pid.
service_start() {
  local output=$1 errors=$2
  shift 2
  "$@" </dev/null >"$output" 2>"$errors" &
  service_pid=$!
}

# service_wait_ready PID FILE ERRORS WHAT [SECONDS]: waits until the program has written FILE.
# Fails with "WHAT did not start:" and its errors when the program ends first, and with "WHAT
# did not start in time" once SECONDS have passed (without SECONDS it waits as long as it runs).
service_wait_ready() {
  local pid=$1 file=$2 errors=$3 what=$4 seconds=${5:-}
  local polls=0
  while [ ! -s "$file" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$what did not start:" >&2
      cat "$errors" >&2
      return 1
    fi
    if [ -n "$seconds" ] && [ "$polls" -ge $((seconds * 20)) ]; then
      echo "$what did not start in time" >&2
      return 1
    fi
    polls=$((polls + 1))
    sleep 0.05
  done
}

# service_stop PID...: ends the programs that still run and waits for them.
service_stop() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}
