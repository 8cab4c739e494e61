#!/usr/bin/env bash
# One capacity story on the laid-out station:
#   capacity_job_test.sh <built station folder>
# The drives of the main job are built to the capacity their parameter file
# configures: each port's end line names the built user capacity, in the GB
# of the tiles, of the configured capacity, and the report's capacity cell
# is the configured one.
set -u
station=$1
. "$(dirname "$0")/station_lib.sh"
station_copy capacity-job
rm -rf "$copy/moved" "$copy/UI_3/log"
out=$(STATION_TEMP_DIR="$work/temp" timeout 300 "$copy/Pelmora" --headless --run-all --ports 2); rc=$?
echo "$out"
[ $rc -eq 0 ] || fail "exit $rc"
param=$(grep -o '^CFG_PATH=.*' "$copy/UI_3/UI.conf" | sed 's/^CFG_PATH=//; s/\r//; s/\\/\//g')
gb=$(sed -n 's/^SELECT_DISK_SIZE=\([0-9]*\).*/\1/p' "$copy$param")
[ -n "$gb" ] || fail "no SELECT_DISK_SIZE in $copy$param"
# The capacity list's sectors of gb, shown on a tile in units of 2^30 bytes.
tile=$(( ((gb - 50) * 1953504 + 97696368) / 2097152 ))
for p in 1 2; do
  echo "$out" | grep -qE "^port $p end: .*\| User capacity:${tile}GB \|" || fail "port $p: not built to the configured ${gb} GB"
done
report=$(cat "$copy"/moved/log/*/*_K2.csv) || fail "no K2 report"
[ "$(echo "$report" | grep -c ",${gb}G,")" -eq 2 ] || fail "report: $report"
echo "capacity job: ok"
