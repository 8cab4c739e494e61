#!/bin/bash
# Runs a command on a virtual screen (Xvfb) of its own and ends the screen
# after it, passing on the command's exit status.
#   own-display.sh [-s "<Xvfb arguments>"] <command> [arguments...]
# The X server itself takes the first free display number (-displayfd) under
# its lock file, so commands started beside each other never share a screen,
# as two "xvfb-run -a" can when both pick the same free number at once. Only
# clients holding the screen's cookie (XAUTHORITY) can connect to it.
set -u
server_args="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then
  server_args=$2
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: own-display.sh [-s \"<Xvfb arguments>\"] <command> [arguments...]" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/own-display.XXXXXX") || exit 2
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

export XAUTHORITY="$dir/Xauthority"
: >"$XAUTHORITY"
cookie=$(mcookie) || exit 2
# The server loads every cookie of its file whatever display the entry names;
# the entry for the display it takes is added once its number is known.
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" || exit 2
: >"$dir/display"
# No key repeats (-r): on a loaded machine the release of a key that a test
# types may come late enough for the server to repeat the key.
# shellcheck disable=SC2086  # the server's arguments are words
Xvfb -displayfd 3 -nolisten tcp -r -auth "$XAUTHORITY" $server_args 3>"$dir/display" 2>"$dir/server.log" &
server=$!

# The number is written once the server listens; a loaded machine may take
# a while to start it.
deadline=$(( $(date +%s) + 60 ))
number=
while :; do
  # A line is whole once its newline is there: read fails on a part.
  if IFS= read -r line <"$dir/display" && [ -n "$line" ]; then
    number=$line
    break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "own-display: Xvfb ended before it took a display:" >&2
    cat "$dir/server.log" >&2
    server=
    exit 2
  fi
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "own-display: Xvfb took no display in 60 s:" >&2
    cat "$dir/server.log" >&2
    exit 2
  fi
  sleep 0.05
done
xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie" || exit 2
export DISPLAY=":$number"

"$@" &
child=$!
# A TERM for this script (the test's time-out) ends the command as well.
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM
wait "$child"
rc=$?
exit "$rc"
