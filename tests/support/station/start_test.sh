#!/usr/bin/env bash
# The operator program's start on a copy of the built station, each case a
# start that must be refused before it harms the station:
#   start_test.sh <built station folder> <case>
# second-instance  A second program started while one runs (even one that
#                  would switch the drive set, parameter set and page size)
#                  is refused and changes nothing below the tool root.
# missing-param    A parameter file UI.conf names that is missing, or not a
#                  file, refuses the start naming it; nothing is created,
#                  and the station's own Chinese text reaches the console
#                  as UTF-8.
# drive-sets       A set naming one disk twice, or copied out of the station
#                  with its tree still relative, is refused at once with its
#                  line; one outside the station naming its tree by an
#                  absolute path is read and its drives run.
set -u
station=$1
case_=$2
. "$(dirname "$0")/station_lib.sh"
first=
cleanup_hook() { [ -n "$first" ] && kill -KILL "$first" 2>/dev/null; }
station_copy start-test
station_defaults
drive_set "$copy/sim/drives.set" 2
run() {  # [VAR=value...] -- program options
  local env=()
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  env STATION_TEMP_DIR="$work/temp" "${env[@]}" timeout 120 "$copy/Pelmora" --headless "$@"
}
# Every entry below the station with its size and modification time.
snapshot() { (cd "$copy" && find . -printf '%p %y %s %T@\n' | sort); }

case $case_ in
second-instance)
  # The running one has no drives: it writes nothing while it waits.
  echo "tree $copy/sim/bench-4hubs" > "$work/none.set"
  # Without timeout(1), so that the signal below reaches the program.
  STATION_SIM_DRIVES="$work/none.set" STATION_TEMP_DIR="$work/temp" \
    "$copy/Pelmora" --headless > "$work/first.out" 2>&1 &
  first=$!
  for i in $(seq 1 300); do grep -q 'is up' "$work/first.out" && break; sleep 0.1; done
  grep -q 'is up' "$work/first.out" || fail "the first program did not come up: $(cat "$work/first.out")"
  # The crash reporter's dump folder is made at a start: one removed since
  # must not come back with a refused program.
  rm -rf "$copy/UI_3/log/dump"
  before=$(snapshot); sleep 1
  for i in $(seq 1 20); do now=$(snapshot); [ "$now" = "$before" ] && break; before=$now; sleep 1; done
  [ "$now" = "$before" ] || fail "the idle first program keeps writing"
  # Another temporary folder too: the lock of the station folder refuses it.
  out=$(run STATION_TEMP_DIR="$work/temp2" -- --run-all --ports 2 --drive N18A-2x2x2x4 2>&1); rc=$?
  echo "$out"
  [ $rc -eq 2 ] || fail "second program: exit $rc, not 2"
  echo "$out" | grep -q "The Application Already Exists" || fail "second program: no refusal"
  after=$(snapshot)
  diff <(echo "$before") <(echo "$after") && echo "nothing below the station changed" ||
    fail "the refused program changed the station"
  kill -TERM "$first"; wait "$first"; rc=$?; first=
  [ $rc -eq 0 ] || fail "the first program ended with $rc"
  ;;
missing-param)
  conf="$copy/UI_3/Parameter/MP_B17A-1x1x1x2.conf"
  rm "$conf"
  # What any start writes before it looks at the parameter set: the lock,
  # the tool type, the logs (and the folders that hold them).
  written='^(\.|\./SSDForjel\.exe\.lock|\./UI_3|\./UI_3/MainCfg\.ini|\./UI_3/log(/.*)?) '
  for what in missing directory; do
    [ $what = directory ] && mkdir "$conf"
    before=$(snapshot | grep -vE "$written")
    start=$(date +%s)
    out=$(run -- --run-all 2>&1); rc=$?
    echo "$out"
    [ $rc -eq 2 ] || fail "$what: exit $rc, not 2"
    # The system's text, its full-width exclamation mark as UTF-8.
    echo "$out" | grep -qF "MP_B17A-1x1x1x2.confFile not exist！" || fail "$what: no UTF-8 File not exist box"
    reason="does not exist"; [ $what = directory ] && reason="is not a file"
    echo "$out" | grep -qF "The parameter set cannot be used: $conf $reason." || fail "$what: the file is not named"
    echo "$out" | grep -qE 'Settings saved|step:' && fail "$what: the station went on"
    [ $(( $(date +%s) - start )) -lt 30 ] || fail "$what: not at once"
    diff <(echo "$before") <(snapshot | grep -vE "$written") || fail "$what: the station changed"
  done
  [ -d "$conf" ] && [ -z "$(ls -A "$conf")" ] || fail "something was created in place of the parameter file"
  ;;
drive-sets)
  printf 'tree bench-4hubs\ndrive tarq example:B17A-1x1x1x2 1 sdb clean\ndrive tarq example:B17A-1x1x1x2 2 sdb clean\n' \
    > "$copy/sim/twice.set"
  start=$(date +%s)
  out=$(run STATION_SIM_DRIVES="$copy/sim/twice.set" -- --run-all 2>&1); rc=$?
  echo "$out"
  [ $rc -eq 2 ] || fail "disk twice: exit $rc, not 2"
  echo "$out" | grep -qF "twice.set:3: disk sdb is named twice (line 2 names it first)" || fail "disk twice: no line"
  mkdir "$work/elsewhere"
  cp "$copy/sim/drives.set" "$work/elsewhere/relative.set"
  out=$(run STATION_SIM_DRIVES="$work/elsewhere/relative.set" -- --run-all 2>&1); rc=$?
  echo "$out"
  [ $rc -eq 2 ] || fail "relative tree outside: exit $rc, not 2"
  echo "$out" | grep -qF "relative.set:1: no tree folder $work/elsewhere/bench-4hubs" || fail "relative tree: no line"
  [ $(( $(date +%s) - start )) -lt 20 ] || fail "bad sets: not at once"
  sed "s|^tree .*|tree $copy/sim/bench-4hubs|" "$copy/sim/drives.set" > "$work/elsewhere/absolute.set"
  out=$(run STATION_SIM_DRIVES="$work/elsewhere/absolute.set" -- --run-all 2>&1); rc=$?
  echo "$out"
  [ $rc -eq 0 ] || fail "absolute tree outside: exit $rc, not 0"
  echo "$out" | grep -q 'main job: 2 passed, 0 failed, 0 not produced' || fail "absolute tree outside: not run"
  ;;
*) fail "no case $case_" ;;
esac
echo "start $case_: ok"
