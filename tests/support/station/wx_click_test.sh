#!/usr/bin/env bash
# The wx program as an operator drives it, on a virtual screen without a
# window manager, with real X input events:
#   xvfb-run -a -s "-screen 0 1280x1024x24" wx_click_test.sh <built station folder> <screenshot.png>
# A click on Start runs the eight simulated drives and their tiles turn
# green (the screenshot is left for a look); SIGTERM then ends the program,
# a message box open.
set -u
station=$1
shot=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/wx-click.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -a "$station" "$work/station" || exit 1
# Other jobs leave the shared station as they set it (drive set, bridge
# switch, page size, parameter file): the copy gets eight clean drives of the
# station's example drive on a page of eight, without bridge chips.
{ echo "tree bench-4hubs"
  seed=24301
  for d in sdb sdc sdd sde sdf sdg sdh sdi; do echo "drive tarq example:B17A-1x1x1x2 $((seed++)) $d clean"; done
} > "$work/clean.set"
copy="$work/station"
mv "$work/clean.set" "$copy/sim/drives.set"
sed -i -e 's/^IS_USB_CFG_DEL=.*/IS_USB_CFG_DEL=False/' -e 's/^PORT_NUM=.*/PORT_NUM=0/' \
  -e 's/^CFG_PATH=.*/CFG_PATH=\\ssd\\conf\\MP_B17A-1x1x1x2.conf/' "$copy/UI_3/UI.conf"
fail() { echo "FAIL: $*"; [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null; exit 1; }
STATION_SIM_DRIVES="$copy/sim/drives.set" STATION_TEMP_DIR="$work/temp" LD_LIBRARY_PATH="$copy" \
  "$copy/Pelmora" > "$work/out.txt" 2>&1 &
pid=$!
for i in $(seq 1 60); do xdotool search --name 'VaqTarqXT' >/dev/null 2>&1 && break; sleep 0.5; done
# The Main page of 8 ports as laid out: Start, and a blank spot of each tile
# (between its bad-block line and its serial).
start=(820 630)
points="28,240 215,240 403,240 591,240 28,580 215,580 403,580 591,580"
# Start is usable once the drives are on their tiles and the watcher's first
# scan is over; a click on a greyed-out Start does nothing, so the click is
# repeated until the runs begin (a click while they run does nothing either).
green=0
for i in $(seq 1 120); do
  [ $((i % 10)) -eq 1 ] && xdotool mousemove "${start[@]}" click 1
  sleep 0.5
  green=$(python3 "$here/xshot.py" "$shot" 1280 1024 $points |
          awk '{ if ($3 > $2 + 60 && $3 > $4 + 30) n++ } END { print n + 0 }')
  [ "$green" -eq 8 ] && break
done
echo "wx click: $green of 8 tiles green after Start ($shot)"
[ "$green" -eq 8 ] || fail "tiles not green"
# Start again with every port finished: nothing starts, and the page says so
# in a message box. SIGTERM ends the program with that box open.
xdotool mousemove "${start[@]}" click 1
sleep 1
python3 "$here/xshot.py" "${BOX_SHOT:-$work/box.png}" 1280 1024 >/dev/null
kill -TERM "$pid"
for i in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
kill -0 "$pid" 2>/dev/null && fail "SIGTERM did not end the program"
wait "$pid"; rc=$?
# 0: the frame closed; 143: a box held the close and the program ended at once.
[ $rc -eq 0 ] || [ $rc -eq 143 ] || fail "exit $rc after SIGTERM"
echo "wx click: ok"
