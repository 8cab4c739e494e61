#!/usr/bin/env bash
# The main job on drives behind USB bridge chips (scripts/main-job.sh
# --bridge, on the station STATION_TREE names, or else on the built one laid
# out afresh): three ports, the second
# one's bridge refusing the serial number. Passes when that port alone fails,
# with the flow's bridge-chip error in the stage's report, the others pass,
# and the chips hold the identity of the station's JMCfg.ini with each port's
# serial and the boot image they took on arrival; then a batch killed after a
# bridge took its serial, and one after it, which gives none of the serials
# before again.
#   bash tests/support/station/bridge-job.sh <station folder the job runs on>
set -uo pipefail
station=$1
chips=$station/sim/bridge

out=$(bash "$(dirname "$0")/../../../scripts/main-job.sh" --no-build --ports 3 --failing 2 --bridge)
rc=$?
echo "$out"

. "$(dirname "$0")/station_lib.sh"  # drive_timed
fail() { echo "bridge job: $*"; exit 1; }
[ "$rc" -eq 1 ] || fail "exit $rc, expected 1 (one port failed)"
grep -Eq 'port 2 (step|result): .*FAIL' <<< "$out" || fail "port 2 did not fail"
grep -Eq 'port 1 result: .*PASS' <<< "$out" || fail "port 1 did not pass"
grep -Eq 'port 3 result: .*PASS' <<< "$out" || fail "port 3 did not pass"
# 5170: the normal flow's "RunTransChipMp fail!".
[ "$(cat "$station"/moved/log/*/*_K2.csv | grep -c ',FAIL,5170:')" -eq 1 ] || fail "no bridge-chip error in the report"
ls "$chips"/*.ini > /dev/null 2>&1 || fail "no bridge chip files in $chips"
for c in "$chips"/*.ini; do echo "== $c"; cat "$c"; done
count() { grep -l "$1" "$chips"/*.ini | wc -l; }
[ "$(count '^boot_image=USB578_BOOT.bin$')" -eq 3 ] || fail "not every chip took its boot image"
[ "$(count '^HDD1=PSSD$')" -eq 3 ] || fail "not every chip got its HDD texts"
[ "$(count '^SN=PS0000000100$')" -eq 1 ] || fail "port 1's serial is not PS0000000100"
[ "$(count '^SN=PS0000000102$')" -eq 1 ] || fail "port 3's serial is not PS0000000102"
[ "$(count '^SN=.')" -eq 2 ] || fail "the refusing chip holds a serial"

# A batch killed after a bridge took its serial: the counting serial moved on
# at the batch's start, so the next batch gives none of the killed batch's
# again. The third drive takes its NAND's time, so that the batch still runs
# when the first port's bridge has its serial.
serials() { grep -h '^SN=.' "$chips"/*.ini | sed 's/^SN=//'; }
given=$(serials)
first_before=$(grep '^SN=' "$chips/simdisk0.ini")
drive_timed "$station/sim/drives.set" sdd
killed_out=$(mktemp)
"$station/Pelmora" --headless --run-all > "$killed_out" 2>&1 &
pid=$!
# A chip comes back blank on arrival: the first bridge's serial is written once
# its SN is set again, to another than it had.
first_taken() {
  local now
  now=$(grep '^SN=.' "$chips/simdisk0.ini" 2>/dev/null) && [ "$now" != "$first_before" ]
}
for i in $(seq 1 1200); do
  first_taken && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.05
done
kill -KILL $pid 2>/dev/null
wait $pid 2>/dev/null
cat "$killed_out"
grep -q '^port 3 end:' "$killed_out" && fail "the batch to be killed ended first"
rm -f "$killed_out"
first_taken || fail "the killed batch's first bridge took no serial"
given=$(printf '%s\n%s\n' "$given" "$(sed -n 's/^SN=//p' "$chips/simdisk0.ini")")
out=$(bash "$(dirname "$0")/../../../scripts/main-job.sh" --no-build --ports 3 --failing 2 --bridge)
[ $? -eq 1 ] || { echo "$out"; fail "the batch after the killed one: not one port failed"; }
echo "serials of the bridges before: $(echo $given); after: $(echo $(serials))"
dups=$(printf '%s\n%s\n' "$given" "$(serials)" | sort | uniq -d)
[ -z "$dups" ] || fail "bridge serials given twice: $dups"
echo "bridge job: passed"
