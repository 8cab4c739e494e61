#!/usr/bin/env bash
# A full page of one example part on a station of its own (on_own_station.sh
# sets STATION_TREE):
#   full_page_job_test.sh <example drive>
# Twenty-four drives of the part, each with the factory-bad blocks of its own
# seed, all pass and are built to the capacity the part's parameter set
# configures: each port's end line counts its factory-bad blocks and names
# that capacity in the GB of the tiles, and the stage's report holds a passed
# row of it for every port. A capacity that some drive of the part cannot
# hold fails that drive's table build.
set -u
drive=$1
. "$(dirname "$0")/station_lib.sh"
tree=${STATION_TREE:?the test runs on a station of its own (on_own_station.sh)}
ports=24
out=$(bash "$(dirname "$0")/../../../scripts/main-job.sh" --no-build --ports $ports --drive "$drive"); rc=$?
echo "$out" | grep -E '^main job:|^port [0-9]+ (end|result):'
[ $rc -eq 0 ] || fail "$drive: exit $rc"
set_file=$tree/UI_3/Parameter/MP_$drive.conf
gb=$(sed -n 's/^SELECT_DISK_SIZE=\([0-9]*\).*/\1/p' "$set_file")
[ -n "$gb" ] || fail "no SELECT_DISK_SIZE in $set_file"
# The capacity list's sectors of gb, shown on a tile in units of 2^30 bytes.
tile=$(( ((gb - 50) * 1953504 + 97696368) / 2097152 ))
for p in $(seq 1 $ports); do
  echo "$out" | grep -qE "^port $p end: Status:\[0\] \| User capacity:${tile}GB \|.*RB\(P/E/R\):[1-9][0-9]*\+" ||
    fail "$drive port $p: not passed with its factory-bad blocks at the configured ${gb} GB (${tile} GB on a tile)"
done
rows=$(cat "$tree"/moved/log/*/*_K2.csv | grep -cE ",${gb}G,[0-9]+,PASS,")
[ "$rows" -eq $ports ] || fail "$drive: $rows of $ports passed report rows at ${gb}G"
echo "$drive: $ports of $ports passed at the configured ${gb} GB"
