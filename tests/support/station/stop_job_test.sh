#!/usr/bin/env bash
# The operator's Stop on the main job, on a copy of the built station:
#   stop_job_test.sh <built station folder>
# SIGINT (Stop, then Quit) while four ports run: each port ends through its
# own end of run, its end line, the console, the report and the production
# summary say it was stopped by the operator, and the summary counts it apart
# from the failures. Each end line names the serial its run was given (the
# ports stop in their scan, before the run writes it), no two the same.
set -u
station=$1
. "$(dirname "$0")/station_lib.sh"
station_copy stop-job
drive_set "$copy/sim/drives.set" 4 24401
rm -rf "$copy/moved" "$copy/UI_3/log"
station_defaults

STATION_SIM_DRIVES="$copy/sim/drives.set" STATION_TEMP_DIR="$work/temp" \
  "$copy/Pelmora" --headless --run-all > "$work/out" 2>&1 &
pid=$!
# Every port has shown a step of its run.
for i in $(seq 1 300); do
  [ "$(grep -oE '^port [1-4] step:' "$work/out" | sort -u | wc -l)" -eq 4 ] && break
  sleep 0.1
done
kill -INT $pid
for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -KILL $pid 2>/dev/null
wait $pid; rc=$?; pid=
out=$(cat "$work/out")
echo "$out"
[ $rc -eq 1 ] || fail "exit $rc, not 1 (drives not produced)"
for p in 1 2 3 4; do
  echo "$out" | grep -qE "^port $p end: .*\| Stopped by the operator" || fail "port $p: no stopped end line"
  echo "$out" | grep -qE "^port $p end: .*\| Serial no\.:AA[0-9]+( |$)" || fail "port $p: its end line names no serial"
  echo "$out" | grep -qE "^port $p: STOPPED by the operator" || fail "port $p: not accounted as stopped"
done
[ "$(echo "$out" | grep -oE '^port [1-4] end: .*Serial no\.:AA[0-9]+' | sed 's/.*://' | sort -u | wc -l)" -eq 4 ] ||
  fail "the end lines do not name four serials"
echo "$out" | grep -q 'main job: 0 passed, 0 failed, 4 stopped by the operator, 0 not produced' ||
  fail "no summary line counting the stopped drives apart"
summary=$(cat "$copy"/UI_3/log/Brellum/Production_*.txt)
echo "$summary"
echo "$summary" | grep -q 'Stopped by the operator:4' || fail "summary: no stopped count"
echo "$summary" | grep -q 'Pass:0 Fail:0 Yield:0.00%' || fail "summary: stopped drives counted as failures"
report=$(cat "$copy"/moved/log/*/*_K2.csv) || fail "no K2 report below the copy"
[ "$(echo "$report" | grep -c ',FAIL,[0-9]*:Stopped by the operator')" -eq 4 ] || fail "report: $report"
echo "stop job: ok"
