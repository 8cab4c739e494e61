# Helpers of the tests that drive the wx program with real X input events
# (xdotool) on a virtual screen, on a copy of the station (station_lib.sh);
# sourced, not run. The caller sets:
#   here  this folder (xshot.py)
#   wid   the main window, once it is on the screen
#   pid   the program's process, once started
# and may define fail_hook, run by fail before it ends the test. Screenshots
# taken for a look go to shots, or to the scratch folder without it.

shots=${shots:-}
. "$here/station_lib.sh"

# True once the command succeeds, tried again every quarter second until
# about the seconds given have passed: a step waits for the effect it checks,
# never for a fixed time (a loaded machine draws late).
wait_for() {  # <seconds> <command...>
  local secs=$1 t0=$SECONDS
  shift
  until "$@"; do
    [ $((SECONDS - t0)) -ge "$secs" ] && return 1
    sleep 0.25
  done
}
# True when the command prints other than the text given; sets latest to
# what it printed.
differs() { local was=$1; shift; latest=$("$@"); [ "$latest" != "$was" ]; }

# Starts the window manager named on the screen and waits until it runs (it
# ends with the test); exit 77 (skipped) when it is not installed.
wmpid=
start_wm() {
  local i try
  command -v "$1" >/dev/null || { echo "$1 is not installed, skipped"; exit 77; }
  # A screen just started on a machine loaded many times over has once
  # refused the window manager's first connection: one that ends at once is
  # started again, up to three times.
  for try in 1 2 3; do
    "$1" > "$work/wm.txt" 2>&1 &
    wmpid=$!
    for i in $(seq 1 40); do
      xdotool search --class "$1" >/dev/null 2>&1 && return 0
      kill -0 "$wmpid" 2>/dev/null || break
      sleep 0.25
    done
    kill -0 "$wmpid" 2>/dev/null && break
    echo "$1 ended at start (try $try): $(cat "$work/wm.txt")"
    sleep 1
  done
  fail "$1 did not start: $(cat "$work/wm.txt")"
}

# A window manager frames and places the windows: every spot is taken in its
# window, wherever that landed.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
rclick() { xdotool mousemove --window "$1" "$2" "$3" click 3; }
dclick() { xdotool mousemove --window "$1" "$2" "$3" click --repeat 2 --delay 80 1; }

# The first visible window whose name matches, within about the given seconds
# (10 unless told).
dialog() {
  local i d n=$(( ${2:-10} * 4 ))
  for i in $(seq 1 "$n"); do
    d=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$d" ] && { echo "$d"; return 0; }
    sleep 0.25
  done
  return 1
}

# Clicks the spot of the main window until the dialog of the name is on the
# screen: on a loaded machine the first click may reach the window before its
# page takes clicks (a click behind an open modal dialog does nothing, so a
# repeat is harmless). In another window with CLICK_IN set.
click_for() {
  local n d
  for n in 1 2 3; do
    click "${CLICK_IN:-$wid}" "$2" "$3"
    d=$(dialog "$1") && { echo "$d"; return 0; }
  done
  return 1
}

# True once the window has the keyboard, within about 10 seconds: a window
# manager on a loaded machine focuses a new window late, and keys sent before
# go to the window under it. Without a window manager no window is named
# focused (the keys go where the pointer is): true at once.
focused() {
  local i f
  for i in $(seq 1 40); do
    f=$(xdotool getwindowfocus 2>/dev/null)
    { [ -z "$f" ] || [ "$f" = "$1" ]; } && return 0
    sleep 0.25
  done
  return 1
}

# True once no visible window of the name is left, within about 10 seconds.
closed() {
  local i
  for i in $(seq 1 40); do xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0; sleep 0.25; done
  return 1
}

# The screen saved as the PNG named (in shots, or work without it), and how
# many colours each rectangle X,Y,W,H of the window holds, one a line.
colours_in() {
  local win=$1 png=$2; shift 2
  python3 "$here/xshot.py" "${shots:-$work}/$png" 1280 1024 --in "$win" "$@" | awk '{ print $2 }'
}
# True when the rectangle of the window holds more colours than the count
# given (the screen saved as the PNG named); sets colours to how many.
more_colours() { colours=$(colours_in "$1" "$2" "$3"); [ "$colours" -gt "$4" ]; }
# True when the window drew its controls: a blank window holds a colour or
# two. Sets colours, and WIDTH and HEIGHT to the window's size.
drawn() { geometry "$1"; more_colours "$1" "$2" "0,0,$WIDTH,$HEIGHT" 19; }
# What the rectangle X,Y,W,H of the window shows, as a digest (the screen
# kept in the scratch folder).
looks() { python3 "$here/xshot.py" "$work/looks.png" 1280 1024 --in "$1" "$2" | awk '{ print $4 }'; }

# How many of the main window's tiles (a spot each, X,Y) show green, and how
# many show that a run began: green, or the cyan of a running port (a
# listed drive's tile is grey until then, a stopped one amber). The screen is
# saved as the PNG named.
tile_states() {  # <png> <spots...>
  local png=$1; shift
  python3 "$here/xshot.py" "$png" 1280 1024 --in "$wid" "$@" |
    awk '{ if ($3 > $2 + 60 && $3 > $4 + 30) g++; else if ($3 > $2 + 60 && $4 > $2 + 60) r++ }
         END { print g + 0, g + r + 0 }'
}

# Clicks Start (the spot in start) once the drives are on their tiles: a click
# on a greyed-out Start does nothing, so it is repeated while no tile shows a
# run, running or finished (once the runs are over, a click would start them
# all again). Prints how many of the tiles at the spots turned green and the
# seconds that took, within about two minutes (the drives take several times
# longer on a loaded machine). A function start_hook, where defined, runs
# after each wait.
start_runs() {  # <png> <tiles> <spots...>
  local png=$1 tiles=$2 i g=0 begun=0 t0=$SECONDS
  shift 2
  for i in $(seq 1 240); do
    [ $((i % 10)) -eq 1 ] && [ "$begun" -eq 0 ] && click "$wid" "${start[@]}"
    sleep 0.5
    declare -F start_hook >/dev/null && start_hook
    read -r g begun < <(tile_states "$png" "$@")
    [ "$g" -eq "$tiles" ] && break
    [ $((SECONDS - t0)) -ge 120 ] && break
  done
  echo "$g $((SECONDS - t0))"
}

# Sets WIDTH and HEIGHT (and X, Y) to the window's.
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; }

# The dialog's window stands within the main window's and about its middle
# (opened over it, not in the screen's corner); sets WIDTH and HEIGHT to the
# dialog's.
over_main() {
  local mx my mw mh dx dy
  geometry "$wid"; mx=$X; my=$Y; mw=$WIDTH; mh=$HEIGHT
  geometry "$1"
  echo "$2 at $X,$Y ${WIDTH}x$HEIGHT over the main window at $mx,$my ${mw}x$mh"
  [ "$X" -ge "$mx" ] && [ "$Y" -ge "$my" ] && [ $((X + WIDTH)) -le $((mx + mw)) ] && [ $((Y + HEIGHT)) -le $((my + mh)) ] ||
    fail "the $2 opened outside the main window"
  dx=$(( (2 * X + WIDTH) - (2 * mx + mw) )); dy=$(( (2 * Y + HEIGHT) - (2 * my + mh) ))
  [ ${dx#-} -le $((mw / 4)) ] && [ ${dy#-} -le $((mh / 4)) ] || fail "the $2 opened off the main window's middle"
}

# A click on the spot opens the dialog of the name over the main window, which
# draws its controls (a blank window holds a colour or two); sets dlg to it,
# WIDTH and HEIGHT to its size.
drawn_over_main() {
  local colours
  dlg=$(click_for "$1" "$4" "$5") || fail "no $2 opened"
  wait_for 10 drawn "$dlg" "$3"
  over_main "$dlg" "$2"
  echo "$2 ${WIDTH}x$HEIGHT, $colours colours"
  [ "$colours" -ge 20 ] || fail "the $2 drew no controls ($colours colours)"
}
