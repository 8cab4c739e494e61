#!/usr/bin/env bash
# What a killed run leaves in the temporary folder goes with the next start of
# the same station, and only that:
#   killed_run_test.sh <built station folder>
# Two stations of different folder names share one temporary folder; each is
# killed (SIGKILL) once its simulated drive has its disk image there. The first
# started again runs its job to the end; its killed run's image is gone then,
# the other station's is still there.
set -u
station=$1
. "$(dirname "$0")/station_lib.sh"
station_copy killed-run
station_defaults
other=$work/other/station-b
mkdir -p "$work/other"
cp -a "$station" "$other" || exit 1
temp=$work/temp

images() { find "$temp" -name '*.img' 2> /dev/null | sort; }

# Starts the station's job on one port, waits (with a deadline) for an image
# that was not there before and kills the program; the new images go to the
# file named.
killed_with_image() {  # <station folder> <file>
  local before now= deadline=$((SECONDS + 120))
  before=$(images)
  STATION_TEMP_DIR="$temp" "$1/Pelmora" --headless --run-all --ports 1 > "$work/out" 2>&1 &
  pid=$!
  while [ $SECONDS -lt $deadline ]; do
    now=$(comm -13 <(echo "$before") <(images))
    [ -n "$now" ] && break
    kill -0 $pid 2> /dev/null || { cat "$work/out"; fail "$1 ended before its drive had a disk image"; }
    sleep 0.1
  done
  [ -n "$now" ] || { cat "$work/out"; fail "$1: no disk image within two minutes"; }
  kill -KILL $pid
  wait $pid 2> /dev/null
  pid=
  echo "$now" > "$2"
}

killed_with_image "$copy" "$work/left"
killed_with_image "$other" "$work/kept"
left=$(cat "$work/left") kept=$(cat "$work/kept")
echo "left by the killed run: $left"
echo "of the other station: $kept"

out=$(STATION_TEMP_DIR="$temp" timeout 300 "$copy/Pelmora" --headless --run-all --ports 1 2>&1)
rc=$?
echo "$out" | grep -E 'main job:|end:'
[ $rc -eq 0 ] || { echo "$out"; fail "the start after the killed run ended with $rc"; }
for f in $left; do [ ! -e "$f" ] || fail "the killed run's disk image $f is still there"; done
for f in $kept; do [ -e "$f" ] || fail "the other station's disk image $f is gone"; done
echo "killed run: ok"
