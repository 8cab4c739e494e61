#!/usr/bin/env bash
# The main job on drives behind USB bridge chips (scripts/main-job.sh
# --bridge, on the station STATION_TREE names, or else on the built one laid
# out afresh): three ports, the second
# one's bridge refusing the serial number. Passes when that port alone fails,
# with the flow's bridge-chip error in the stage's report, the others pass,
# and the chips hold the identity of the station's JMCfg.ini with each port's
# serial and the boot image they took on arrival.
#   bash tests/support/station/bridge-job.sh <station folder the job runs on>
set -uo pipefail
station=$1
chips=$station/sim/bridge

out=$(bash "$(dirname "$0")/../../../scripts/main-job.sh" --no-build --ports 3 --failing 2 --bridge)
rc=$?
echo "$out"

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
echo "bridge job: passed"
