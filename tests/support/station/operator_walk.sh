#!/usr/bin/env bash
# The operator's walk through every tab and window of the wx program, on a
# copy of the laid-out station, with real X input (xdotool) under a window
# manager (openbox), each step judged by its effect:
#   scripts/own-display.sh operator_walk.sh <station> <ports: 8|24> <screenshot folder>
# WALK_STEPS="barcode,main,..." runs some steps only (in the walk's order);
# the default is all of them. A step that misses its effect says which step
# and what was missing; the walk goes on with the next one (the windows a
# failed step left open are closed first) and fails at the end. A toolkit
# assertion window fails the step it appeared in.
set -u
station=$1
ports=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$shots" && rm -f "$shots"/*.png
all_steps=barcode,main,keys,param,listno,listsets,unsaved,saveas,rdtset,badblk,other,fae,usb,password,bincfg,rdtresult,rdtdetail,rdtnone,rerun,help,restart,capacity
steps=${WALK_STEPS:-$all_steps}
. "$here/wx_lib.sh"
command -v xdotool >/dev/null || { echo "walk: xdotool is not installed, skipped"; exit 77; }

# ---- the station copy: the ports' drives, clean; the switches that show
# every window of the Parameter page; serial numbers from bar codes. With the
# USB Setting window shown the station prepares bridge chips, and drops a
# drive that stands behind none: the drives stand behind bridges.
station_copy operator-walk
start_wm openbox
tree=bench-4hubs; portnum=0
[ "$ports" -gt 8 ] && portnum=1
[ "$ports" -gt 16 ] && { tree=bench-16hubs; portnum=2; }
drive_set "$copy/sim/drives.set" "$ports" 24301 "$tree" bridge
# The first port's drive takes its NAND's time: a step that looks at a run
# under way finds one even when a loaded machine is slow to open a window.
drive_timed "$copy/sim/drives.set" sdb
conf=$copy/UI_3/Parameter/MP_B17A-1x1x1x2.conf
ui=$copy/UI_3/UI.conf
station_defaults
sed -i -e 's/^IS_USB_CFG_DEL=.*/IS_USB_CFG_DEL=True/' -e 's/^IS_SHOW_BIN_CFG_DLG=.*/IS_SHOW_BIN_CFG_DLG=True/' \
  -e '/^IS_FAE_CFG_DEL=/d' -e 's/^\[UI\]/[UI]\nIS_FAE_CFG_DEL=True/' -e "s/^PORT_NUM=.*/PORT_NUM=$portnum/" "$ui"
sed -i 's/^SN_TYPE=.*/SN_TYPE=3/' "$conf"

# The settings files of the tree (not its logs), copied aside: a step that
# must not write leaves them as they were.
settings_kept() {
  rm -rf "$work/settings" && mkdir -p "$work/settings"
  (cd "$copy" && find UI_3 ssd/conf UserCfg UpDateCfg public/Conf -type f ! -path 'UI_3/log/*' -print0 2>/dev/null |
    xargs -0 cp --parents -t "$work/settings")
}
# What the step wrote to them since, as changed lines (empty: nothing). With
# "kept", only the lines it changed or dropped: a key added with the value it
# is read as when missing changes nothing.
settings_written() {
  local f d
  (cd "$copy" && find UI_3 ssd/conf UserCfg UpDateCfg public/Conf -type f ! -path 'UI_3/log/*' 2>/dev/null) |
    while read -r f; do
      [ -f "$work/settings/$f" ] || { [ "${1:-}" = kept ] || echo "$f (new)"; continue; }
      cmp -s "$work/settings/$f" "$copy/$f" && continue
      d=$(diff <(tr -d '\r' < "$work/settings/$f") <(tr -d '\r' < "$copy/$f"))
      echo "$f:"$'\n'"$d" >> "$shots/$current-written.txt"
      if [ "${1:-}" = kept ]; then
        # With System Time ticked (as the example set has it) a save dates
        # the set today.
        d=$(diff <(tr -d '\r' < "$work/settings/$f" | grep -v '^PRODUCTION_DATE=') \
                 <(tr -d '\r' < "$copy/$f" | grep -v '^PRODUCTION_DATE='))
        grep -q '^<' <<< "$d" && echo "$f: $(grep '^[<>]' <<< "$d" | grep -A1 '^<' | head -8 | tr '\n' ' ')"
      else
        echo "$f: $(grep '^[<>]' <<< "$d" | head -8 | tr '\n' ' ')"
      fi
    done
}

# The active parameter set, as the settings name it, from the tree's top.
active_set() { tr -d '\r' < "$ui" | sed -n 's/^CFG_PATH=//p' | tr '\\' / | sed 's|^/||'; }

# ---- the program
start_program() {
  local i
  STATION_SIM_DRIVES="$copy/sim/drives.set" STATION_TEMP_DIR="$work/temp" \
    "$copy/Pelmora" >> "$work/out.txt" 2>&1 &
  pid=$!
  wid=
  on_tab=$TAB_MAIN
  for i in $(seq 1 120); do
    wid=$(xdotool search --onlyvisible --name 'VaqTarqXT' 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    # A message box instead of the main window: the start was refused.
    xdotool search --onlyvisible --name '^Pelmora$' >/dev/null 2>&1 && break
    sleep 0.25
  done
  [ -n "$wid" ]
}

# Ends the program from its Quit button (the message box that asks, titled
# Quit, answered with OK); false, and SIGTERM ends it, when that did not.
stop_program() {
  local i b rc=0
  tab $TAB_MAIN
  click "$wid" "${quit[@]}"
  for i in $(seq 1 40); do
    kill -0 "$pid" 2>/dev/null || break
    b=$(xdotool search --onlyvisible --name '^Quit$' 2>/dev/null | head -1)
    [ -n "$b" ] && answer "$b"
    sleep 0.25
  done
  if kill -0 "$pid" 2>/dev/null; then
    rc=1
    echo "walk: Quit did not end the program; SIGTERM"
    kill -TERM "$pid"
    for i in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  pid=
  return $rc
}

# Presses Enter in the window (a message box's default button).
# (Keys go to the focused window: the toolkit drops keys sent to a window.)
answer() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  xdotool key Return
  wait_for 2 gone "$1" && return 0
  geometry "$1"
  click "$1" $((WIDTH / 2)) $((HEIGHT - 18))
}
# True once the window is off the screen.
gone() { ! xdotool search --onlyvisible --name '.' 2>/dev/null | grep -qx "$1"; }
# Presses a key in the window.
key_in() { xdotool windowactivate --sync "$1" >/dev/null 2>&1; xdotool key "$2"; }

# The program's message box (titled with the program's name), answered;
# false when none came within about the given seconds.
message_box() {
  local b
  b=$(dialog '^Pelmora$' "${1:-5}") || return 1
  sleep 0.3
  answer "$b"
  closed '^Pelmora$'
}

# ---- the walk's bookkeeping
failed=()
current=
bad() {
  echo "FAIL [$current]: $*"
  failed+=("$current: $*")
  shot "fail-$current"
  return 1
}
shot() { python3 "$here/xshot.py" "$shots/$1.png" 1280 1024; }
# A toolkit assertion's window on the screen.
assertion() { xdotool search --onlyvisible --name 'Debug Alert|assertion failed|An assertion' 2>/dev/null | head -1; }
# Every window but the main one closed: Escape, then the title bar's close
# button.
tidy() {
  local w n
  for n in 1 2 3; do
    for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      [ "$w" = "$wid" ] && continue
      key_in "$w" Escape
      wait_for 2 gone "$w" || title_close "$w"
    done
    sleep 0.3
  done
}
# The window manager's close button at the right end of the window's title bar.
title_close() {
  geometry "$1"
  xdotool mousemove --window "$1" $((WIDTH - 9)) -10 click 1 2>/dev/null
}
run_step() {
  local a
  current=$1
  case ",$steps," in *",$1,"*) ;; *) return 0 ;; esac
  [ -n "$wid" ] && kill -0 "$pid" 2>/dev/null || { bad "the program is not running"; return; }
  echo "walk: step $1 (at $((SECONDS - walk_t0)) s)"
  "step_$1"
  a=$(assertion)
  if [ -n "$a" ]; then
    bad "a toolkit assertion window ('$(xdotool getwindowname "$a")') appeared"
  fi
  tidy
  shot "$1"
}

# ---- where the controls stand, from the program's templates
# A rectangle of a dialog template in dialog units (x, y, w, h): its middle
# in pixels, as the window layer maps them (x 3/2, y 13/8).
dlu() {
  local l=$(( ($1 * 3 + 1) / 2 )) r=$(( (($1 + $3) * 3 + 1) / 2 ))
  local t=$(( ($2 * 13 + 4) / 8 )) b=$(( (($2 + $4) * 13 + 4) / 8 ))
  echo $(( (l + r) / 2 )) $(( (t + b) / 2 ))
}
# The same on the Parameter page, whose form is scaled to fit the frame,
# below the 21 pixels of tabs: on the 1280x1024 screen 1.448 pixels a unit
# across, and down 1.713 at 8 ports, 1.409 at 24 (a taller form), as
# measured.
page_dlu() {
  local ys=1713
  [ "$ports" -gt 8 ] && ys=1409
  echo $(( ($1 * 2 + $3) * 1448 / 2000 )) $(( ($2 * 2 + $4) * ys / 2000 + 21 ))
}
# A tab other than the one shown changes the page below the strip.
tab() {
  local was=
  [ "$1" = "$on_tab" ] || was=$(looks "$wid" 0,30,1000,620)
  click "$wid" $((65 + 130 * $1)) 10
  [ -z "$was" ] || wait_for 5 differs "$was" looks "$wid" 0,30,1000,620
  on_tab=$1
}
TAB_MAIN=0 TAB_PARAM=1 TAB_DETAIL=2 TAB_RESULT=3 TAB_BIN=4 on_tab=0
# Main page: the right-hand column is the same at every port count.
start=(821 631) stop=(937 631) refresh=(821 659) quit=(937 659) barcode=(879 687)
cols=4; [ "$ports" -eq 24 ] && cols=6
rows=$((ports / cols))
cellw=$(( 752 / cols )) cellh=$(( 676 / rows ))
# Spot of a tile (0-based) away from its text: near its left edge, a little
# below its middle, where a passed tile shows its colour.
tile_spot() {
  local c=$(( $1 % cols )) r=$(( $1 / cols ))
  echo $(( 4 + c * cellw + 12 )) $(( 4 + r * cellh + 21 + 26 + (cellh - 29) * 55 / 100 ))
}
tile_mid() {
  local c=$(( $1 % cols )) r=$(( $1 / cols ))
  echo $(( 4 + c * cellw + cellw / 2 )) $(( 4 + r * cellh + 21 + 26 + (cellh - 29) / 2 ))
}
points=
for i in $(seq 0 $((ports - 1))); do points="$points $(tile_spot "$i" | tr ' ' ,)"; done
green_tiles() { tile_states "$work/tiles.png" $points | cut -d' ' -f1; }
# Prints how many tiles are green once they are the number given, or when
# the seconds given have passed (a look at 24 tiles takes a second or two on
# a loaded machine: the deadline is in seconds, not looks).
wait_green() {  # <tiles> <seconds>
  local g t0=$SECONDS
  until g=$(green_tiles); [ "$g" -eq "$1" ] || [ $((SECONDS - t0)) -ge "$2" ]; do sleep 0.5; done
  echo "$g"
}
# Start (start_runs); prints how many tiles turned green. A message box on
# the way is answered.
start_hook() {
  xdotool search --onlyvisible --name '^Pelmora$' >/dev/null 2>&1 || return 0
  echo "walk: Start answered with a message box" >&2
  message_box 1
}
start_all() { start_runs "$work/tiles.png" "$ports" $points | cut -d' ' -f1; }
# Parameter page controls.
edit_cfg=($(page_dlu 545 235 65 14)) save_cfg=($(page_dlu 615 235 65 14)) save_as=($(page_dlu 475 235 65 14))
list_no=($(page_dlu 50 7 110 12)) begin_serial=($(page_dlu 80 161 115 13))
rdt_test=($(page_dlu 245 206 10 10)) rdt_set=($(page_dlu 300 204 50 14))
bad_blk=($(page_dlu 245 240 70 14)) other=($(page_dlu 320 240 70 14))
fae=($(page_dlu 245 258 70 14)) usb=($(page_dlu 320 258 70 14)) capacity=($(page_dlu 158 287 70 14))

# Opens the drop-down list of the box at the spot of the main window and
# chooses its n-th entry (from 1) by keys once the list shows below the box.
drop_choose() {  # <x> <y> <n> <shot name>
  local i closed under="$(($1 - 80)),$(($2 + 12)),200,60"
  closed=$(colours_in "$wid" "$4-closed.png" "$under")
  click "$wid" "$1" "$2"
  wait_for 5 differs "$closed" colours_in "$wid" "$4-open.png" "$under"
  xdotool key --delay 100 $(for i in $(seq 1 "$3"); do printf 'Down '; done) Return
}
# Opens a dialog of the name with a click on the spot of the main window and
# checks it drew its controls; sets dlg, WIDTH and HEIGHT.
opens() {
  local colours
  dlg=$(click_for "$1" "$3" "$4") || { bad "a click on $2 opened no window '$1'"; return 1; }
  wait_for 10 drawn "$dlg" "$current-dialog.png"
  echo "walk: '$1' ${WIDTH}x$HEIGHT, $colours colours"
  [ "$colours" -ge 20 ] || { bad "the window '$1' drew no controls ($colours colours)"; return 1; }
}
# A click on the dialog's spot closes it.
closes() {
  click "$dlg" "$2" "$3"
  closed "$1" || { bad "$4 did not close the window '$1'"; return 1; }
}
# The Parameter page with its settings unlocked (Edit settings, the empty
# default password).
unlocked=0
unlock() {
  tab $TAB_PARAM
  [ "$unlocked" = 1 ] && return 0
  opens '^Password$' "Edit settings" "${edit_cfg[@]}" || return 1
  closes '^Password$' $(dlu 40 42 60 16) "OK" || return 1
  unlocked=1
}

# ---- the steps

# Bar code: the scanner's dialog takes a code for each port (Tab to the next
# box, whose code a scan replaces) and Enter finishes it; the run that
# follows gives each port its code, which is then spent.
codes=()
batch=0
scan_codes() {  # <screenshot name>
  local n bc
  batch=$((batch + 1))
  codes=()
  tab $TAB_MAIN
  bc=$(click_for '^BarCodeScanning$' "${barcode[@]}") || { bad "Bar code opened no scanner dialog"; return; }
  focused "$bc"
  for n in $(seq 1 "$ports"); do
    codes+=("WALK$batch$(printf %04d "$n")")
    xdotool type --delay 15 "${codes[-1]}"
    [ "$n" -lt "$ports" ] && xdotool key Tab
  done
  shot "$1"
  xdotool key Return
  closed '^BarCodeScanning$' || bad "Enter did not finish the bar-code dialog"
}
step_barcode() { scan_codes barcode-typed; }

# Start turns every tile green; a right-click on a finished tile opens its
# port's MP detail window, a double click its disk detail window; Refresh
# greys the tiles; Start then Stop leaves the station able to start again.
step_main() {
  local g spot d n csv
  tab $TAB_MAIN
  g=$(start_all)
  shot main-started
  echo "walk: $g of $ports tiles green after Start"
  [ "$g" -eq "$ports" ] || bad "Start: $g of $ports tiles green"
  if [ ${#codes[@]} -gt 0 ]; then
    # Each port's run gave its drive its code (its serial number, on its
    # tile in the screenshot): the set keeps none of them for another drive.
    for n in $(seq 1 "$ports"); do
      grep -qx "BAR_CODE_PORT$((n - 1))=" <(tr -d '\r' < "$conf") ||
        { bad "the parameter set keeps the spent bar code of port $n: $(grep -a "^BAR_CODE_PORT$((n - 1))=" "$conf")"; break; }
    done
  fi
  spot=($(tile_spot 0))
  rclick "$wid" "${spot[@]}"
  if d=$(dialog '^MP Info\[Port-1\]$'); then
    dlg=$d; sleep 0.5
    # The title bar's close, as the window manager sends it (Escape is the
    # click test's).
    key_in "$d" alt+F4
    closed '^MP Info\[' || bad "the title bar's close did not close the MP detail window"
  else
    bad "a right-click on the finished first tile opened no 'MP Info[Port-1]'"
  fi
  spot=($(tile_mid 0))
  dclick "$wid" "${spot[@]}"
  if dlg=$(dialog '^Disk Detail Info\[Port - 1\]$'); then
    wait_for 10 drawn "$dlg" "$current-dialog.png"
    closes '^Disk Detail Info' $(dlu 515 389 62 22) "OK"
  else
    bad "a double click on the first tile opened no 'Disk Detail Info[Port - 1]'"
  fi
  click "$wid" "${refresh[@]}"
  g=$(wait_green 0 10)
  [ "$g" -eq 0 ] || bad "Refresh left $g tiles green"
  # Stop while the ports run: the runs end, and Start runs them all again,
  # each batch with new codes.
  [ ${#codes[@]} -gt 0 ] && scan_codes barcode-again
  click "$wid" "${start[@]}"
  sleep 0.3
  click "$wid" "${stop[@]}"
  message_box 3
  sleep 2
  click "$wid" "${refresh[@]}"
  sleep 1
  [ ${#codes[@]} -gt 0 ] && scan_codes barcode-after-stop
  g=$(start_all)
  [ "$g" -eq "$ports" ] || bad "after Stop, Start turned $g of $ports tiles green"
}

# The keys of text boxes and dialogs. In the bar-code dialog Home goes to
# the start of the box: ABC, Home, X hands XABC back for the first port (the
# other ports get their codes of the barcode step again). Return in the
# password box presses OK, which unlocks the page; Escape closes RDT Test
# Setting and Other Parament, and writes nothing. The page is saved and
# locked again at the end.
step_keys() {
  local bc n i got name written
  tab $TAB_MAIN
  bc=$(click_for '^BarCodeScanning$' "${barcode[@]}") || { bad "Bar code opened no scanner dialog"; return; }
  sleep 0.5
  focused "$bc" || bad "the bar-code dialog never had the keyboard"
  xdotool type --delay 15 ABC
  xdotool key Home
  xdotool type X
  for n in $(seq 2 "$ports"); do
    [ ${#codes[@]} -ge "$n" ] || break
    xdotool key Tab
    xdotool type --delay 15 "${codes[$((n - 1))]}"
  done
  shot keys-barcode-typed
  xdotool key Return
  closed '^BarCodeScanning$' || bad "Enter did not finish the bar-code dialog"
  for i in $(seq 1 20); do
    got=$(tr -d '\r' < "$conf" | grep '^BAR_CODE_PORT0=')
    [ "$got" = BAR_CODE_PORT0=XABC ] && break
    sleep 0.25
  done
  echo "walk: ABC, Home, X in the first bar-code box: ${got#*=}"
  [ "$got" = BAR_CODE_PORT0=XABC ] || bad "ABC, Home, X in the first bar-code box handed back '${got#*=}', not XABC"
  [ ${#codes[@]} -gt 0 ] && codes[0]=XABC

  tab $TAB_PARAM
  if [ "$unlocked" = 1 ]; then
    echo "walk: the settings are unlocked already; Enter in the password box not tried"
  else
    opens '^Password$' "Edit settings" "${edit_cfg[@]}" || return
    click "$dlg" $(dlu 14 14 203 14)
    key_in "$dlg" Return
    if ! closed '^Password$'; then
      bad "Enter in the password box did not press OK"
      closes '^Password$' $(dlu 40 42 60 16) "OK" || return
    fi
    unlocked=1
    # Unlocked, the set counts as not saved: written once the password is
    # checked, after the dialog closed.
    for i in $(seq 1 40); do grep -q '^IS_PARAMETER_SAVE=False' "$conf" && break; sleep 0.25; done
    grep -q '^IS_PARAMETER_SAVE=False' "$conf" || bad "OK in the password dialog did not unlock the settings"
  fi
  settings_kept
  click "$wid" "${rdt_test[@]}"
  sleep 0.3
  for name in 'RDT Test Setting' 'Other Parament'; do
    if [ "$name" = 'RDT Test Setting' ]; then
      opens "^$name\$" "RDT settings" "${rdt_set[@]}" || continue
    else
      opens "^$name\$" "Other settings" "${other[@]}" || continue
    fi
    key_in "$dlg" Escape
    closed "^$name\$" || { bad "Escape did not close '$name'"; title_close "$dlg"; closed "^$name\$"; }
  done
  click "$wid" "${rdt_test[@]}"
  written=$(settings_written)
  [ -z "$written" ] || bad "Escape in the setting dialogs wrote: $written"
  # Locked and saved again, as the program started: a Save with no change.
  click "$wid" "${save_cfg[@]}"
  message_box 2
  unlocked=0
}

# A port that runs again: a right-click on its running tile opens its MP
# detail window, which shows the run under way (nothing yet), not the last
# run's PASS. The side panel's first serial is the set's as the run's end
# moves it on. The serial kind is set to sequential (INCREMENT) on the
# Parameter page and saved, as an operator does, and put back to bar codes
# the same way at the end: the program alone writes its set.
sn_type=($(page_dlu 80 145 60 12))
# Chooses the serial kind (the n-th entry from 1: RANDOM, FIXED, INCREMENT,
# BAR_CODE) and saves the set; true once the file holds it.
rerun_sn_type() {
  unlock || return 1
  drop_choose "${sn_type[@]}" "$1" rerun-sntype
  sleep 0.3
  click "$wid" "${save_cfg[@]}"
  message_box 2
  unlocked=0
  wait_for 10 grep -qaE "^SN_TYPE=$(($1 - 1))"$'\r?$' "$2" && wait_for 10 grep -qa '^IS_PARAMETER_SAVE=True' "$2"
}
step_rerun() {
  local set tries running status end_mark detail_log label label_rect shot0 before after again t g
  set=$copy/$(active_set)
  [ -f "$set" ] || { bad "no active set ($set)"; return; }
  # Sequential serials, saved on the page (which also locks a page a step
  # before left unlocked: Start refuses a set that is not saved).
  rerun_sn_type 3 "$set" || { bad "INCREMENT chosen and saved on the Parameter page did not reach the set: $(grep -a '^SN_TYPE=\|^IS_PARAMETER_SAVE=' "$set" | tr -d '\r' | tr '\n' ' ')"; return; }
  tab $TAB_MAIN
  shot0=$(tile_spot 0 | tr ' ' ,)
  # The first serial's box on the side panel, sampled every other pixel.
  rerun_panel() {
    local x y pts=
    for y in $(seq 345 2 365); do for x in $(seq 852 2 988); do pts="$pts $x,$y"; done; done
    python3 "$here/xshot.py" "$work/panel.png" 1280 1024 --in "$wid" $pts | md5sum | cut -d' ' -f1
  }
  # The first port's detail log, which each end of its runs writes anew.
  detail_log=UI_3/log/k2/Port1.txt
  detail_log_stamp() { stat -c %y "$copy/$detail_log" 2>/dev/null || echo none; }
  # The window's labels as the finished first port's window shows them
  # drawn: what a window that drew itself is known by.
  label_rect=0,0,300,18
  [ "$(tile_states "$work/rerun.png" "$shot0" | cut -d' ' -f1)" = 1 ] || start_all >/dev/null
  label=
  rclick "$wid" $(tile_spot 0)
  if dlg=$(dialog '^MP Info\[Port-1\]$'); then
    wait_for 10 drawn "$dlg" rerun-finished.png && label=$(looks "$dlg" "$label_rect")
    key_in "$dlg" alt+F4
    closed '^MP Info\[' || bad "the MP detail window did not close"
  fi
  [ -n "$label" ] || { bad "the finished first port's MP detail window was not drawn"; return; }
  [ -f "$copy/$detail_log" ] || bad "the first port's runs wrote no detail log $detail_log"
  cp "$set" "$work/rerun-set"
  before=$(rerun_panel)
  status=
  for tries in 1 2 3; do
    # Finished ports start again after a Refresh.
    click "$wid" "${refresh[@]}"
    wait_green 0 10 >/dev/null
    sleep 1
    # Start and the right-click in one go. The window shows a run's result
    # once the run's end has reached it, and the end writes the port's
    # detail log just before. A run takes a second or two, a look at the
    # screen as long on a loaded machine: the program is held (SIGSTOP)
    # while the window is looked at, and let go a moment at a time until the
    # window has drawn its labels; what it shows is judged only while the
    # log is still the last run's.
    end_mark=$(detail_log_stamp)
    xdotool mousemove --window "$wid" "${start[@]}" click 1 mousemove --window "$wid" $(tile_spot 0) click 3
    running=0
    dlg=
    for t in $(seq 1 200); do
      dlg=$(xdotool search --onlyvisible --name '^MP Info\[Port-1\]$' 2>/dev/null | head -1)
      [ -n "$dlg" ] && break
      sleep 0.02
    done
    if [ -n "$dlg" ]; then
      t=$SECONDS
      while kill -STOP "$pid"; do
        if [ "$(looks "$dlg" "$label_rect")" = "$label" ]; then
          [ "$(detail_log_stamp)" = "$end_mark" ] && running=1
          status=$(colours_in "$dlg" "rerun-detail.png" "9,20,440,10")
          break
        fi
        kill -CONT "$pid"
        [ $((SECONDS - t)) -ge 30 ] && { echo "walk: the MP detail window drew no labels in 30 s"; break; }
        sleep 0.02
      done
      kill -CONT "$pid"
      key_in "$dlg" alt+F4
      closed '^MP Info\[' || bad "the MP detail window did not close"
    fi
    start_hook
    g=$(wait_green "$ports" 120)
    [ "$g" -eq "$ports" ] || break
    [ "$running" = 1 ] && break
    echo "walk: the run ended before its detail window was seen drawn; again"
  done
  echo "walk: a running port's MP detail window: status box $status colours (running: $running)"
  if [ "$running" != 1 ]; then
    bad "no run was seen under way in its MP detail window"
  elif [ "$status" -gt 2 ]; then
    bad "the MP detail window of a running port shows a status (the last run's PASS?)"
  fi
  [ "$g" -eq "$ports" ] || bad "the runs again: $g of $ports tiles green"
  for t in $(seq 1 40); do
    [ "$(grep -i '^BEGIN_SERIAL=' "$set")" != "$(grep -i '^BEGIN_SERIAL=' "$work/rerun-set")" ] && break
    sleep 0.25
  done
  wait_for 10 differs "$before" rerun_panel
  after=$latest
  # Another tab and back reads the set afresh: the panel showed it already.
  tab $TAB_PARAM
  tab $TAB_MAIN
  wait_for 5 differs "$before" rerun_panel
  again=$latest
  echo "walk: the set's first serial $(grep -i '^BEGIN_SERIAL=' "$work/rerun-set" | tr -d '\r') -> $(grep -i '^BEGIN_SERIAL=' "$set" | tr -d '\r')"
  [ "$after" = "$again" ] || bad "the side panel's first serial is not the set's after the runs moved it on"
  [ "$after" != "$before" ] || bad "the side panel's first serial did not change with the set's"
  rerun_sn_type 4 "$set" || bad "BAR_CODE chosen and saved on the Parameter page did not reach the set"
}

# Edit settings takes the default (empty) password; a Save without an edit
# leaves every key of the settings files as it was; a serial number changed and saved
# reaches the parameter file, and no other key of it changes.
step_param() {
  local written i old new
  settings_kept
  unlock || return
  click "$wid" "${save_cfg[@]}"
  message_box 2
  unlocked=0
  sleep 0.5
  written=$(settings_written kept)
  [ -z "$written" ] || bad "Save with no change changed: $written"
  echo "walk: Save with no change added: $(settings_written)"
  old=$(grep -i '^BEGIN_SERIAL=' "$conf" | tr -d '\r')
  cp "$conf" "$work/conf.before"
  unlock || return
  click "$wid" "${begin_serial[@]}"
  for i in $(seq 1 16); do xdotool key Right; done
  for i in $(seq 1 16); do xdotool key BackSpace; done
  xdotool type --delay 20 "AA0000000101"
  click "$wid" "${save_cfg[@]}"
  message_box 2
  wait_for 5 grep -qiE $'^BEGIN_SERIAL=AA0000000101\r?$' "$conf"
  new=$(grep -i '^BEGIN_SERIAL=' "$conf" | tr -d '\r')
  echo "walk: $old, after the edit and Save $new"
  [ "$new" = "BEGIN_SERIAL=AA0000000101" ] || bad "Save after a serial change left '$new' (was '$old')"
  # Only the serial's line changed (and the save's own marks: saved, and
  # the serial range accepted).
  i=$(diff "$work/conf.before" "$conf" | grep '^[<>]' | grep -viE 'BEGIN_SERIAL|IS_PARAMETER_SAVE|SAME_SN_IS_ENABLE_MP' | head -5)
  [ -z "$i" ] || bad "Save after a serial change changed other keys: $(echo "$i" | tr '\n' ' ')"
  unlocked=0
}

# List No. offers the parameter sets of the tree: its drop-down list opens.
step_listno() {
  local under before after
  unlock || return
  under="$((list_no[0] - 80)),$((list_no[1] + 12)),200,60"
  before=$(colours_in "$wid" listno-before.png "$under")
  click "$wid" "${list_no[@]}"
  wait_for 5 differs "$before" colours_in "$wid" listno-open.png "$under"
  after=$latest
  echo "walk: under List No. $before colours, $after with its list open"
  xdotool key Escape
  [ "$after" != "$before" ] || bad "List No. opened no list of parameter sets"
}

# List No. holds the parameter sets alone, and no choice makes a set that
# does not exist active: the station's lock file beside its set (left by
# the first advance of the serial numbers) is not offered. With Load
# settings ticked and cleared the list is filled from the folder; the entry
# at the lock file's place in the order of the names is chosen (the popup's
# entries by key): the active set is then a set on disk and no file was
# made. The station's own set is chosen again at the end.
listsets_load=($(page_dlu 165 9 10 10))
# The Parameter folder's files in List No.'s order: by name without its
# extension, letters folded to capitals, then the whole name (a NAME.conf
# before its NAME.dat); with "sets" its parameter sets alone, a NAME.dat
# behind a NAME.conf left out as the list leaves it. The order does not
# depend on which set was written last.
listsets_files() {
  find "$copy/UI_3/Parameter" -maxdepth 1 -type f -printf '%f\n' |
    if [ "${1:-}" = sets ]; then grep -iE '\.(conf|dat)$'; else cat; fi |
    awk '{ s = $0; sub(/\.[^.]*$/, "", s); print s "\t" $0 }' |
    LC_ALL=C sort -t "$(printf '\t')" -f -k1,1 -k2,2 |
    if [ "${1:-}" = sets ]; then
      awk -F '\t' '{ k = toupper($1) } k == last && tolower($2) ~ /\.dat$/ { next } { last = k; print $2 }'
    else cut -f2; fi
}
# Chooses the entry of List No.'s popup at the place of the file named in
# that order (of the folder's files, or with "sets" of its sets alone; sets
# k to the place), Load settings ticked and cleared first to fill the list
# from the folder; the keys go once the popup shows, and the active set is
# waited for (10 s at most) to change.
listsets_choose() {
  local was
  was=$(grep -a '^CFG_PATH=' "$ui")
  k=$(listsets_files "${2:-}" | grep -nxF "$1" | cut -d: -f1)
  click "$wid" "${listsets_load[@]}"; sleep 0.4
  click "$wid" "${listsets_load[@]}"; sleep 0.4
  drop_choose "${list_no[@]}" "$k" listsets
  wait_for 10 differs "$was" grep -a '^CFG_PATH=' "$ui"
}
station_set_active() { [ "$copy/$(active_set)" -ef "$conf" ]; }
step_listsets() {
  local dir=$copy/UI_3/Parameter lock=$conf.lock k before active tries
  [ -e "$lock" ] || : > "$lock"
  unlock || return
  before=$(ls "$dir")
  listsets_choose "$(basename "$lock")"
  unlocked=0
  active=$(active_set)
  echo "walk: the entry at the lock file's place ($k) made $active active"
  [ -f "$copy/$active" ] || bad "List No. made '$active' active, which does not exist (the lock file offered as a set?)"
  [ "$(ls "$dir")" = "$before" ] || bad "a choice in List No. made files: $(comm -13 <(echo "$before") <(ls "$dir") | tr '\n' ' ')"
  # The station's set again; a choice whose keys a loaded machine lost is
  # made again.
  for tries in 1 2 3; do
    unlock || return
    listsets_choose "$(basename "$conf")" sets
    unlocked=0
    station_set_active && break
    echo "walk: the station's set at place $k of List No. is not active: $(grep -a '^CFG_PATH=' "$ui" | tr -d '\r'); again"
  done
  station_set_active || bad "List No. did not make the station's set active again: $(grep -a CFG_PATH "$ui")"
}

# Start while the set is unlocked and not saved is refused, and its box
# says why (the program's log keeps what each box said); the set is saved
# again for the steps after.
step_unsaved() {
  local log=$copy/UI_3/log/DebugMsg/Pelmora.log n box said
  unlock || return
  tab $TAB_MAIN
  n=$(grep -ac '^\[box\]' "$log" 2>/dev/null)
  if box=$(click_for '^Pelmora$' "${start[@]}"); then
    sleep 0.3
    answer "$box"
    closed '^Pelmora$' || bad "the refusal's box did not close"
    said=$(grep -a '^\[box\]' "$log" | tail -n +$((n + 1)) | head -1 | tr -d '\r')
    echo "walk: Start with the set not saved: $said"
    case "$said" in
    *"not saved"*) ;;
    *) bad "Start with the set not saved said '${said#*: }', not why nothing started" ;;
    esac
  else
    bad "Start with the set not saved showed no box"
  fi
  tab $TAB_PARAM
  click "$wid" "${save_cfg[@]}"
  unlocked=0
  for n in $(seq 1 40); do grep -aq '^IS_PARAMETER_SAVE=True' "$conf" && return; sleep 0.25; done
  bad "the set was not saved again: $(grep -a IS_PARAMETER_SAVE "$conf")"
}

# Save Config As writes the settings to the file named in the file dialog.
step_saveas() {
  local d target=$copy/UI_3/Parameter/MP_walk.conf from
  unlock || return
  from=$copy/$(active_set)
  d=$(click_for '^Save As$' "${save_as[@]}") || { bad "Save Config As opened no file dialog"; return; }
  sleep 0.5
  # The name box opens on the active set's name, its stem selected: all of
  # it is replaced by the new file's path.
  key_in "$d" ctrl+a
  xdotool type --delay 10 "$target"
  shot saveas-typed
  xdotool key Return
  closed '^Save As$' || { bad "the file dialog did not close on Enter"; return; }
  message_box 2
  for i in $(seq 1 20); do [ -s "$target" ] && break; sleep 0.25; done
  [ -s "$target" ] || { bad "Save Config As wrote no $target"; return; }
  # The new set is the active one, and holds the old one's keys.
  grep -q '^CFG_PATH=.*[\\/]MP_walk\.conf' "$ui" || bad "the active set is not the one saved: $(grep CFG_PATH "$ui")"
  [ "$(grep -c '=' "$target")" -ge "$(grep -c '=' "$from")" ] || bad "$target holds fewer keys than the set it was saved from, $from"
  unlocked=0
}

# A sub-dialog of the Parameter page opens from its button, draws its
# controls and closes; Cancel (or OK where it has no Cancel) writes nothing.
sub_dialog() {
  local name=$1 what=$2 bx=$3 by=$4 cx=$5 cy=$6 how=$7 written
  unlock || return
  settings_kept
  opens "$name" "$what" "$bx" "$by" || return
  closes "$name" "$cx" "$cy" "$how" || return
  written=$(settings_written)
  if [ "$how" = Cancel ] && [ -n "$written" ]; then
    bad "Cancel in '$name' wrote: $written"
  fi
}
step_rdtset() {
  # RDT settings answers once RDT test is ticked.
  unlock || return
  click "$wid" "${rdt_test[@]}"
  sleep 0.3
  sub_dialog '^RDT Test Setting$' "RDT settings" "${rdt_set[@]}" $(dlu 372 256 55 16) Cancel
  click "$wid" "${rdt_test[@]}"
}
step_badblk() { sub_dialog '^Bad Blk Level Setting$' "RDTBadBlkLevel" "${bad_blk[@]}" $(dlu 168 114 50 14) OK; }
step_other() { sub_dialog '^Other Parament$' "Other settings" "${other[@]}" $(dlu 355 287 52 21) Cancel; }
# FAE CFG: Cancel writes nothing; opened again, ShowManuallyCap ticked on its
# first page and OK store the switch in FASet (the capacity-level button
# shows from the next start on, the capacity step).
step_fae() {
  local xy i
  sub_dialog '^FAE CFG$' "FAE_CFG_DLG" "${fae[@]}" $(dlu 288 276 57 20) Cancel || return
  opens '^FAE CFG$' "FAE_CFG_DLG" "${fae[@]}" || return
  # The page stands in the tab control (7, 40 units) below its tabs.
  xy=($(dlu 80 42 10 10))
  click "$dlg" $((xy[0] + 10)) $((xy[1] + 86))
  shot fae-ticked
  sleep 0.3
  closes '^FAE CFG$' $(dlu 215 276 57 20) "OK" || return
  # FASet ships packed: the program reads and writes its text copy in its
  # temporary folder and packs it back at Quit (the restart step).
  for i in $(seq 1 60); do grep -rlq '^SHOW_MANUALLY_CAP=1' "$work/temp" 2>/dev/null && break; sleep 0.25; done
  grep -rlq '^SHOW_MANUALLY_CAP=1' "$work/temp" 2>/dev/null ||
    bad "ShowManuallyCap ticked and OK stored no SHOW_MANUALLY_CAP=1 in the program's copy of FASet"
}
step_usb() { sub_dialog '^USB Setting$' "USB Setting" "${usb[@]}" $(dlu 263 199 50 14) Cancel; }
# The capacity-level button shows once FAE CFG's ShowManuallyCap is stored
# (the fae step) and the station has started again (the restart step).
step_capacity() {
  sub_dialog '^CapacityLevelSetting$' "Capacity level setting" "${capacity[@]}" $(dlu 95 350 50 16) OK
}

# The password change: the old (empty) password and a new one, OK; the
# dialog closes (a wrong old password keeps it open with a mark).
step_password() {
  local pw
  tab $TAB_PARAM
  opens '^Password$' "Edit settings" "${edit_cfg[@]}" || return
  pw=$dlg
  CLICK_IN=$pw opens '^Dialog$' "the Password dialog's change button" $(dlu 130 42 60 16) || return
  click "$dlg" $(dlu 72 14 100 14)
  click "$dlg" $(dlu 72 38 100 14)
  # OK with the right old password tells that the password was changed.
  click "$dlg" $(dlu 40 68 50 16)
  message_box 5 || { bad "a changed password was not told"; return; }
  closed '^Dialog$' || { bad "OK with the right old password did not close the window 'Dialog'"; return; }
  dlg=$pw
  closes '^Password$' $(dlu 40 42 60 16) "OK" || return
  unlocked=1
}

# The BIN Cfg tab shows its page; its Save keeps the station startable (the
# restart step).
step_bincfg() {
  local c
  tab $TAB_BIN
  wait_for 10 more_colours "$wid" bincfg-page.png "0,30,1000,620" 19
  c=$colours
  echo "walk: BIN Cfg page $c colours"
  [ "$c" -ge 20 ] || { bad "the BIN Cfg tab shows no page"; return; }
  click "$wid" $(page_dlu 315 386 50 14)
  message_box 3 || true
}

# RDT Result lists every port's drive; Save All writes a row for each into
# RdtDetailInfo.csv and a portN.txt for each.
step_rdtresult() {
  local dir csv rows files
  tab $TAB_RESULT
  sleep 0.5
  click "$wid" 630 683
  message_box 5 || bad "Save All Result answered with no message"
  dir=$copy/UI_3/log/RDT_${ports}P
  csv=$(find "$dir" -name RdtDetailInfo.csv 2>/dev/null | head -1)
  rows=0; [ -n "$csv" ] && rows=$(grep -c . "$csv")
  files=$(find "$dir" -name 'port*.txt' 2>/dev/null | wc -l)
  echo "walk: Save All Result: $rows lines in RdtDetailInfo.csv, $files port files"
  [ "$files" -ge "$ports" ] || bad "Save All Result wrote $files port files for $ports drives (empty list?)"
  [ "$rows" -ge "$ports" ] || bad "RdtDetailInfo.csv holds $rows lines for $ports drives"
}

# RDT Detail: a port chosen from its list, Show result, Save File writes
# RdtLog.txt with the port's result.
step_rdtdetail() {
  local under before after log
  tab $TAB_DETAIL
  under="100,45,200,60"
  before=$(colours_in "$wid" rdtdetail-before.png "$under")
  click "$wid" 157 40
  wait_for 5 differs "$before" colours_in "$wid" rdtdetail-list.png "$under"
  after=$latest
  if [ "$after" = "$before" ]; then
    bad "the port list of RDT Detail opened no list (no drives listed)"
  else
    xdotool key Down Return
    sleep 0.5
  fi
  click "$wid" 780 683
  message_box 2 || true
  click "$wid" 630 683
  message_box 3 || true
  log=$(find "$copy/UI_3/log/RDT" -name RdtLog.txt 2>/dev/null | head -1)
  [ -n "$log" ] && [ -s "$log" ] || { bad "Save File wrote no RdtLog.txt"; return; }
  echo "walk: $log, $(wc -l < "$log") lines"
}

# The RDT tabs on the drives the walk produced (scan kind 2: none went
# through an RDT scan, none carries an RDT result). RDT Result reads every
# port's drive: each port file of Save All says the drive carries none, and
# the save claims no success (the station's log keeps what it told). RDT
# Detail reads its port's drive: Save File's report says the same, with no
# claim of a complete report.
step_rdtnone() {
  local dir folder i n f log logfile=$copy/UI_3/log/DebugMsg/Pelmora.log
  tab $TAB_RESULT
  sleep 0.5
  click "$wid" 780 683
  # Save All answers only once the read is over (its button is grey meanwhile).
  for i in $(seq 1 60); do
    click "$wid" 630 683
    message_box 2 && break
  done
  dir=$copy/UI_3/log/RDT_${ports}P
  folder=$(ls -d "$dir"/[0-9]* 2>/dev/null | grep -E '/[0-9]{14}$' | sort | tail -1)
  n=0
  for f in "$folder"/port*.txt; do
    [ "$(tr -d '\r' < "$f")" = "No RDT result on this drive" ] && n=$((n + 1))
  done
  echo "walk: Save All after a read: $n of $ports port files say the drive carries no RDT result"
  [ "$n" -eq "$ports" ] || bad "Save All after a read: $n of $ports port files say the drive carries no RDT result ($(head -c 60 "$folder/port1.txt" 2>/dev/null))"
  log=$(grep -a 'RDT Result page: saved' "$logfile" 2>/dev/null | tail -1)
  echo "walk: $log"
  case "$log" in
    *"$ports with no RDT result on the drive"*) ;;
    *) bad "Save All of drives without a result said: '${log:-nothing}'" ;;
  esac
  tab $TAB_DETAIL
  sleep 0.5
  click "$wid" 780 683
  message_box 5 || bad "Show MP Result on RDT Detail answered with no message"
  click "$wid" 630 683
  message_box 3 || bad "Save File answered with no message"
  f=$(ls -t $(find "$copy/UI_3/log/RDT" -name RdtLog.txt 2>/dev/null) 2>/dev/null | head -1)
  log=$(grep -a 'RDT Detail page:' "$logfile" 2>/dev/null | tail -1)
  echo "walk: $log"
  [ "$(tr -d '\r' < "$f" 2>/dev/null)" = "RDT result ==> No RDT result on this drive" ] ||
    bad "RDT Detail's report of a drive without a result: $(head -c 80 "$f" 2>/dev/null)"
  case "$log" in
    *"the drive carries no RDT result"*) ;;
    *) bad "Save File of a drive without a result said: '${log:-nothing}'" ;;
  esac
}

# The help menu (a right-click on the tab strip): its error-code list opens
# and closes from its own button.
step_help() {
  local d name
  # Captioned in the station's language (English here).
  name='^Error codes$'
  local before after
  tab $TAB_MAIN
  # On the Main tab itself: the strip right of the tabs is the page's.
  before=$(colours_in "$wid" help-before.png "60,14,220,60")
  rclick "$wid" 65 10
  wait_for 5 differs "$before" colours_in "$wid" help-menu.png "60,14,220,60"
  after=$latest
  [ "$after" != "$before" ] || { bad "a right-click on the tab strip showed no help menu"; return; }
  # Its first item, just below and right of the spot clicked.
  click "$wid" 150 26
  dlg=$(dialog "$name") || { bad "the help menu's ErrorCode Description opened no error-code list"; return; }
  wait_for 10 drawn "$dlg" "$current-dialog.png"
  closes "$name" $(dlu 249 289 50 14) "its exit button"
}

# Quit ends the program; the next start on the same tree comes up with its
# main window (no 'Check CFG File fail!' box) and the drives on their tiles.
step_restart() {
  stop_program || bad "Quit, answered with OK, did not end the program"
  if ! start_program; then
    bad "the next start showed no main window$(xdotool search --onlyvisible --name '^Pelmora$' >/dev/null 2>&1 && echo ' but a message box (Check CFG File fail!?)')"
    return
  fi
  grep -q 'Check CFG File fail' "$work/out.txt" && bad "the next start said Check CFG File fail!"
  # A new program starts with its settings locked.
  unlocked=0
  sleep 2
}

walk_t0=$SECONDS
start_program || fail "the program showed no main window: $(tail -5 "$work/out.txt")"
sleep 1
for s in ${all_steps//,/ }; do
  run_step "$s"
done
[ -n "${pid:-}" ] && stop_program
cp "$work/out.txt" "$shots/out.txt" 2>/dev/null
if [ ${#failed[@]} -gt 0 ]; then
  echo "walk: ${#failed[@]} steps missed their effect:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "walk: ok ($steps) in $((SECONDS - walk_t0)) s"
