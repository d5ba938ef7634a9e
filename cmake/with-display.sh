#!/usr/bin/env bash
# Runs a command on an X display of its own: a new Xvfb server on the first free display number
# (so that parallel runs never share one), stopped when the command ends. The command sees the
# display as DISPLAY and as VORPA_WINE_DISPLAY, which cmake/wine-run.sh hands on to Wine.
#   with-display.sh COMMAND [ARGUMENTS...]
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: with-display.sh COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
number_file=$(mktemp)
# Xvfb writes the display number it took to the descriptor given; its own streams stay closed so
# that it never holds the caller's pipes open. The screen is large so that its pointer, which
# rests at the centre, lies outside the windows that open near the top left: a pointer over a
# window would hover its controls and change what they draw.
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$number_file" </dev/null >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$number_file"' EXIT
number=
for _ in $(seq 1 300); do
  # The number is complete with its line end.
  if [ "$(wc -l <"$number_file")" -ge 1 ]; then
    number=$(tr -dc 0-9 <"$number_file")
    break
  fi
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$number" ]; then
  echo "with-display.sh: Xvfb did not start" >&2
  exit 1
fi
DISPLAY=:$number VORPA_WINE_DISPLAY=:$number "$@"
