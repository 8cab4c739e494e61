#!/usr/bin/env bash
# The main job as an operator meets it, on a copy of the built station in a
# folder of its own (the tree must work wherever it is copied):
#   accounted_job_test.sh <built station folder>
# 1. A drive set mixing drives that pass, one that fails its erase, one whose
#    flash the parameter set does not describe and one beyond the page's
#    tiles: every drive ends as passed, failed with its code and operator
#    text, or not produced with why, on the console, in the production
#    summary and in the report; the job ends with 1.
# 2. A drive set with a bad line ends the job at once with that line.
# 3. A log folder the station cannot write refuses the start, naming it.
# 4. SIGTERM while ports run stops them and quits; a second one ends at once.
set -u
station=$1
. "$(dirname "$0")/station_lib.sh"
# The copy gets eight clean drives of the station's example drive.
station_copy accounted-job
drive_set "$copy/sim/drives.set" 8
rm -rf "$copy/moved" "$copy/UI_3/log"
station_defaults
run() {
  STATION_TEMP_DIR="$work/temp" timeout 300 "$copy/Pelmora" --headless --run-all "$@"
}

cat > "$copy/sim/mixed.set" <<SET
tree bench-4hubs
drive tarq example:B17A-1x1x1x2 24301 sdb clean
drive tarq example:B17A-1x1x1x2 24302 sdc clean failing
drive tarq example:B27A-4x2x2x2 24303 sdd clean
drive tarq example:B17A-1x1x1x2 24304 sde clean
drive tarq example:B17A-1x1x1x2 24305 sdj clean
SET
out=$(STATION_SIM_DRIVES="$copy/sim/mixed.set" run --ports 8); rc=$?
echo "$out"
[ $rc -eq 1 ] || fail "exit $rc, not 1"
for want in 'port 1: PASS' 'port 4: PASS' \
            'port 2: FAIL .*\[5088\] FAIL:Drive command failed' \
            'port 3: not produced, Flash ID mismatching' \
            'main job: 1 of the 5 drives have no tile' \
            'main job: 2 passed, 1 failed, 2 not produced'; do
  echo "$out" | grep -q -- "$want" || fail "no console line $want"
done
echo "$out" | grep -q 'eUPDATE_DISK_OVER' && fail "debugging lines on the console"
summary=$(cat "$copy"/UI_3/log/Brellum/Production_*.txt)
echo "$summary" | grep -q 'Not produced:1' || fail "summary: $summary"
echo "$summary" | grep -q 'port 3 (disk [0-9]*): Flash ID mismatching' || fail "summary: $summary"
echo "$summary" | grep -q 'Pass:2 Fail:1 Yield:66.67%' || fail "summary: $summary"
report=$(cat "$copy"/moved/log/*/*_K2.csv) || fail "no K2 report below the copy"
echo "$report" | grep -q ',FAIL,5088:Drive command failed' || fail "report: $report"
[ "$(echo "$report" | grep -c ',PASS,')" -eq 2 ] || fail "report: $report"

# A bad drive-set line: at once, naming the file and line.
printf 'tree bench-4hubs\ndrive tarq example:B17A-1x1x1x2 1 sdb clean\ndrive tarq example:B17A-1x1x1x2 x sdc\n' \
  > "$copy/sim/bad.set"
start=$(date +%s)
out=$(STATION_SIM_DRIVES="$copy/sim/bad.set" run 2>&1); rc=$?
echo "$out"
[ $rc -eq 2 ] || fail "bad set: exit $rc"
echo "$out" | grep -q 'bad.set:3: seed is not a number' || fail "bad set: $out"
[ $(( $(date +%s) - start )) -lt 20 ] || fail "bad set: not at once"

# The log folder is a file: the start is refused naming the folder, no drive is charged.
rm -rf "$copy/UI_3/log" && echo x > "$copy/UI_3/log"
out=$(STATION_SIM_DRIVES="$copy/sim/drives.set" run --ports 2 2>&1); rc=$?
echo "$out"
[ $rc -eq 2 ] || fail "unwritable log: exit $rc"
echo "$out" | grep -q "Cannot write the folder $copy/UI_3/log: nothing is started" || fail "unwritable log: no message"
echo "$out" | grep -q 'FAIL' && fail "unwritable log: a drive charged"
rm -f "$copy/UI_3/log" && mkdir -p "$copy/UI_3/log"

# SIGTERM while ports run: Stop, then Quit; the program ends by itself and
# writes its summary. A second signal within 5 s ends it at once.
signalled() {  # <signals: 1 or 2>
  rm -rf "$copy/UI_3/log/Brellum"
  # Without timeout(1): it would hand its own SIGTERM on to the program a
  # second time, through the process group.
  STATION_SIM_DRIVES="$copy/sim/drives.set" STATION_TEMP_DIR="$work/temp" \
    "$copy/Pelmora" --headless --run-all > "$work/signal.out" 2>&1 &
  local pid=$! i
  for i in $(seq 1 300); do grep -q 'step:' "$work/signal.out" && break; sleep 0.1; done
  if [ "$1" = 2 ]; then
    # Held still, so both are pending together and the program cannot end
    # by the first before it takes the second.
    kill -STOP $pid; kill -TERM $pid; kill -INT $pid; kill -CONT $pid
  else
    kill -TERM $pid
  fi
  for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -KILL $pid 2>/dev/null
  wait $pid
}
signalled 1; rc=$?
cat "$work/signal.out"
[ $rc -eq 1 ] || [ $rc -eq 2 ] || fail "SIGTERM: exit $rc, not the job's own end"
grep -q 'signal: Stop' "$copy/UI_3/log/DebugMsg/Pelmora.log" || fail "SIGTERM: no Stop"
ls "$copy"/UI_3/log/Brellum/Production_*.txt >/dev/null || fail "SIGTERM: no summary"
signalled 2; rc=$?
[ $rc -eq 143 ] || [ $rc -eq 130 ] || fail "a second signal: exit $rc, not at once"
echo "accounted job: ok"
