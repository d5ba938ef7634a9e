#!/usr/bin/env bash
# Reports the test programs that cmake/wine-run.sh started once more because they ended before
# printing anything (the file it records them in, one line each: program, filter, status).
#   wine-restarts.sh FILE
# The last line always says how many there were, so a run that passed only after a restart
# says so at its end.
set -uo pipefail
file=$1
count=0
if [ -s "$file" ]; then
  count=$(grep -c '' "$file")
  echo "Test programs that ended under Wine before printing anything and were started once more:"
  sed 's/^/  /' "$file"
fi
if [ "$count" -eq 0 ]; then
  echo "Wine restarts: none"
else
  echo "Wine restarts: $count (listed above)"
fi
