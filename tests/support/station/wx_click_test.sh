#!/usr/bin/env bash
# The wx program as an operator drives it, on a virtual screen, with real X
# input events:
#   scripts/own-display.sh wx_click_test.sh <built station folder> <screenshot.png> [openbox]
# With "openbox" the window manager runs on the screen first (decorated,
# placed and focused windows); without it, none does. Exit 77 (skipped) when
# the window manager is asked for but not installed.
# The program is started plainly, its drives those of the station's
# sim/drives.set. The station takes its serial numbers from bar codes: the Main page's Bar
# code button opens the scanner's dialog over the main window, which draws its
# boxes and closes on Escape; opened again, the eight codes typed into it
# (Tab to the next box) and Enter finish it. A click on Start then runs the
# eight simulated drives and their tiles turn green (the screenshot is left
# for a look); a right-click on a tile opens its
# detail window, which closes on Escape; a click on the Parameter tab shows
# that page, the Main tab the tiles again; Refresh greys the finished tiles;
# on the Parameter page again, its Edit settings button opens the Password
# dialog, centred over the main window, which draws its controls, takes
# typed keys and closes on OK; SIGTERM
# then ends the program, the dialog open again (and kept above the main
# window).
set -u
station=$1
shot=$2
wm=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wx_lib.sh"
# Eight clean drives of the station's example drive.
station_copy wx-click
drive_set "$copy/sim/drives.set" 8
station_defaults
sed -i 's/^SN_TYPE=.*/SN_TYPE=3/' "$copy/UI_3/Parameter/MP_B17A-1x1x1x2.conf"
[ -n "$wm" ] && start_wm "$wm"
# Started as the README starts the window, with no drive set named: the
# station's own sim/drives.set brings the drives.
env -u STATION_SIM_DRIVES STATION_TEMP_DIR="$work/temp" \
  "$copy/Pelmora" > "$work/out.txt" 2>&1 &
pid=$!
# A failed step leaves the screen beside the screenshot, and says what the
# program printed.
fail_hook() {
  python3 "$here/xshot.py" "${shot%.png}-failed.png" 1280 1024 >/dev/null 2>&1
  echo "the screen: ${shot%.png}-failed.png; the program printed:"; tail -20 "$work/out.txt"
}
for i in $(seq 1 60); do
  wid=$(xdotool search --onlyvisible --name 'VaqTarqXT' 2>/dev/null | head -1)
  [ -n "$wid" ] && break; sleep 0.5
done
[ -n "$wid" ] || fail "no window"
# How many of the Main page's tiles show green.
green_tiles() { tile_states "$shot" $points | cut -d' ' -f1; }
# The Main page of 8 ports as laid out: Start, Bar code, and a blank spot of
# each tile (between its bad-block line and its serial).
start=(820 630)
barcode=(880 686)
points="28,240 215,240 403,240 591,240 28,580 215,580 403,580 591,580"
# Bar code opens the scanner's dialog, its boxes drawn; Escape closes it.
drawn_over_main '^BarCodeScanning$' "bar-code dialog" barcode.png "${barcode[@]}"
focused "$dlg" || fail "the bar-code dialog did not take the keyboard"
xdotool key Escape
closed '^BarCodeScanning$' || fail "Escape did not close the bar-code dialog"
# Again: the first box (100..445 across, 30..52 down) has the keyboard; a
# code for each port, Enter finishes.
bc=$(click_for '^BarCodeScanning$' "${barcode[@]}") || fail "Bar code did not open the dialog again"
focused "$bc" || fail "the bar-code dialog did not take the keyboard again"
wait_for 10 drawn "$bc" barcode.png
box="104,34,330,14"
before=$(colours_in "$bc" barcode.png "$box")
for n in 1 2 3 4 5 6 7 8; do xdotool type --delay 20 "BC00$n"; [ $n -lt 8 ] && xdotool key Tab; done
wait_for 10 more_colours "$bc" barcode.png "$box" "$before"
after=$colours
echo "wx click: first bar-code box $before colours, $after after typing"
[ "$after" -gt "$before" ] || fail "typed codes did not reach the bar-code dialog"
xdotool key Return
closed '^BarCodeScanning$' || fail "Enter did not finish the bar-code dialog"
# Start is usable once the drives are on their tiles and the watcher's first
# scan is over (start_runs).
read -r green secs < <(start_runs "$shot" 8 $points)
echo "wx click: $green of 8 tiles green $secs s after Start ($shot)"
[ "$green" -eq 8 ] || fail "tiles not green"
# A right-click on a finished tile opens its port's MP detail window, which
# draws its status and information and closes on Escape.
xdotool mousemove --window "$wid" 28 240 click 3
for i in $(seq 1 40); do
  det=$(xdotool search --onlyvisible --name '^MP Info\[Port-1\]$' 2>/dev/null | head -1)
  [ -n "$det" ] && break; sleep 0.25
done
[ -n "$det" ] || fail "a right-click on the first tile opened no detail window"
focused "$det" || fail "the detail window did not take the keyboard"
wait_for 10 drawn "$det" detail.png
echo "wx click: detail window ${WIDTH}x$HEIGHT, $colours colours"
[ "$colours" -ge 20 ] || fail "the detail window drew no controls ($colours colours)"
xdotool key Escape
for i in $(seq 1 40); do xdotool search --onlyvisible --name '^MP Info\[' >/dev/null 2>&1 || break; sleep 0.25; done
xdotool search --onlyvisible --name '^MP Info\[' >/dev/null 2>&1 && fail "Escape did not close the detail window"
# A click on the Parameter tab shows that page, the tiles gone.
click "$wid" 194 8
for i in $(seq 1 40); do green=$(green_tiles); [ "$green" -eq 0 ] && break; sleep 0.25; done
[ "$green" -eq 0 ] || fail "the Parameter tab left $green tiles on the screen"
# The Main tab shows the tiles again as they were.
click "$wid" 60 8
for i in $(seq 1 40); do green=$(green_tiles); [ "$green" -eq 8 ] && break; sleep 0.25; done
[ "$green" -eq 8 ] || fail "the Main tab showed $green of 8 tiles green"
# Refresh, under Start, rescans: the finished ports' tiles go back to grey.
click "$wid" 820 658
for i in $(seq 1 40); do green=$(green_tiles); [ "$green" -eq 0 ] && break; sleep 0.25; done
echo "wx click: $green tiles green after Refresh"
[ "$green" -eq 0 ] || fail "Refresh left $green tiles green"
page=$(looks "$wid" 0,30,750,600)
click "$wid" 194 8
wait_for 10 differs "$page" looks "$wid" 0,30,750,600 || fail "the Parameter tab did not show its page"
# Back on the Parameter page, its Edit settings button asks for the password
# in a modal dialog, which draws its edit and buttons, takes the keys typed
# and closes on OK.
edit=(836 435)
drawn_over_main '^Password$' "Password dialog" password.png "${edit[@]}"
# It has the keyboard: typed text shows masked in its edit (14..217 of 231
# units across, 14..28 of 70 down).
box="$((WIDTH * 16 / 231)),$((HEIGHT * 16 / 70)),$((WIDTH * 199 / 231)),$((HEIGHT * 10 / 70))"
before=$(python3 "$here/xshot.py" "$work/password.png" 1280 1024 --in "$dlg" "$box" | awk '{ print $2 }')
focused "$dlg" || fail "the Password dialog did not take the keyboard"
xdotool type --delay 30 wrong
wait_for 10 more_colours "$dlg" password.png "$box" "$before"
after=$colours
echo "wx click: password edit $before colours, $after after typing"
[ "$after" -gt "$before" ] || fail "typed text did not reach the Password dialog"
# OK sits at 40..100 of the dialog's 231 units across, 42..58 of its 70 down.
click "$dlg" $((WIDTH * 70 / 231)) $((HEIGHT * 50 / 70))
closed '^Password$' || fail "OK did not close the Password dialog"
# The password typed was wrong: a box of the program's name says so, and
# Return closes it.
box=$(dialog '^Pelmora$') || fail "a wrong password said nothing"
xdotool windowfocus "$box" 2>/dev/null; focused "$box"; xdotool key Return
closed '^Pelmora$' || fail "the wrong-password box did not close"
# Opened again, the dialog holds the program in its modal loop: SIGTERM ends
# the program all the same.
dlg=$(click_for '^Password$' "${edit[@]}") || fail "Edit settings did not open the Password dialog again"
# A click on the main window meanwhile leaves the dialog above it.
wait_for 10 drawn "$dlg" above.png
eval "$(xdotool getwindowgeometry --shell "$dlg")"
look() { python3 "$here/xshot.py" "$work/above.png" 1280 1024 --in "$dlg" "0,0,$WIDTH,$HEIGHT" | awk '{ print $2 }'; }
seen=$(look)
click "$wid" 600 600
sleep 0.5
[ "$(look)" = "$seen" ] || fail "a click on the main window hid the Password dialog"
kill -TERM "$pid"
for i in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
kill -0 "$pid" 2>/dev/null && fail "SIGTERM did not end the program"
wait "$pid"; rc=$?; pid=
# 0: the frame closed; 143: a dialog held the close and the program ended at once.
[ $rc -eq 0 ] || [ $rc -eq 143 ] || fail "exit $rc after SIGTERM"
echo "wx click: ok"
