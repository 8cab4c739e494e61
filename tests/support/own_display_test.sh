#!/bin/bash
# Screens started all at once each get a display of their own: sixteen
# commands under scripts/own-display.sh at the same moment each reach their
# screen, none shares its number, a client without the screen's cookie is
# refused, and the command's exit status comes back.
#   own_display_test.sh <source folder>
set -u
own="bash $1/scripts/own-display.sh"
out=$(mktemp -d "${TMPDIR:-/tmp}/own-display-test.XXXXXX") || exit 2
trap 'rm -rf "$out"' EXIT
for i in $(seq 1 16); do
  $own sh -c 'xdotool getdisplaygeometry >/dev/null 2>&1 || exit 3
              XAUTHORITY=/dev/null xdotool getdisplaygeometry >/dev/null 2>&1 && exit 4
              echo "$DISPLAY"; exit 5' >"$out/$i" 2>"$out/$i.err" &
done
fail=0
for job in $(jobs -p); do
  wait "$job"
  rc=$?
  [ "$rc" -eq 5 ] || { echo "a screen's command ended with $rc (3: no screen, 4: open to clients without the cookie)"; fail=1; }
done
cat "$out"/*.err
n=$(cat "$out"/[0-9]* | grep -c '^:[0-9]')
distinct=$(cat "$out"/[0-9]* | sort -u | grep -c '^:[0-9]')
echo "own displays: $n screens, $distinct distinct numbers"
[ "$n" -eq 16 ] && [ "$distinct" -eq 16 ] && [ "$fail" -eq 0 ]
