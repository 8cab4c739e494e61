#!/usr/bin/env bash
# The RDT test as an operator starts it from the Parameter page, on a station
# of its own (on_own_station.sh sets STATION_TREE): "RDT test" ticked and
# saved (station_rdt_tick writes the box as the page's Save does), every
# other setting as shipped, then Start (the main job, no --flow):
#   page_rdt_test.sh <station_rdt_tick> <example drive>
# Every port passes; each drive took the RDT information record on every
# present CE with the set's loops and thresholds and a boot on that CE; the
# boot-table copies stay as shipped. The drives are kept: at their next
# power-on they boot their RDT-scan firmware, and the normal flow with the RDT
# test's bad blocks finds each drive's RDT result (it refuses a drive without
# one).
set -u
tick=$1
drive=$2
. "$(dirname "$0")/station_lib.sh"
tree=${STATION_TREE:?the test runs on a station of its own (on_own_station.sh)}
job="$(dirname "$0")/../../../scripts/main-job.sh"
ports=2

main_job() {
  out=$(bash "$job" --no-build --ports $ports --drive "$drive" --kept "$@"); rc=$?
  echo "$out" | grep -E '^main job:|^port [0-9]+ (end|result):|^\['
}
all_passed() {  # <what>
  [ $rc -eq 0 ] || fail "$1 on $drive: exit $rc"
  local p
  for p in $(seq 1 $ports); do
    echo "$out" | grep -qE "^port $p end: Status:(\[0\]|PASS)" || fail "$1 on $drive: port $p did not pass"
  done
}
set_value() {  # <key>
  sed -n "s/^$1=\\(.*\\)/\\1/p" "$tree/UI_3/Parameter/MP_$drive.conf" | head -1 | tr -d '\r'
}
boot_tables() {
  "$tick" "$tree" show | sed -n 's/.* boot-tables=\([0-9]*\)$/\1/p'
}
case $drive in
  B17A-1x1x1x2) ces=1 ;;
  N18A-2x2x2x4) ces=4 ;;
  B27A-4x2x2x2) ces=8 ;;
  N18A-4x2-gap) ces=6 ;;
  *) fail "no CE count known for $drive" ;;
esac

shipped=$(boot_tables)
[ -n "$shipped" ] || fail "the station's boot-table copies could not be read"
"$tick" "$tree" on "MP_$drive.conf" || fail "RDT test could not be ticked and saved on the set of $drive"
[ "$(set_value IS_RDT_TEST)" = True ] || fail "the save left IS_RDT_TEST $(set_value IS_RDT_TEST)"
main_job
all_passed "the page's RDT test"
[ "$(boot_tables)" = "$shipped" ] || fail "the RDT test changed CS_BT_BOOT_TAB_NUM from $shipped to $(boot_tables)"
lines=$(python3 "$(dirname "$0")/rdt_run_log.py" "$tree/UI_3/log")
want="tags=ok slc_loop=$(set_value SLC_LOOP) tlc_loop=$(set_value TLC_LOOP) slc_ecc_th=$(set_value SLC_ECC_TH) tlc_ecc_th=$(set_value TLC_ECC_TH) boot=yes"
ok=$(echo "$lines" | grep -c -- " $want\$")
[ "$ok" -eq $((ports * ces)) ] || fail "$ok of $((ports * ces)) CEs of the $drive drives hold the record '$want'"
main_job --flow scan-rdt-bad
all_passed "the normal flow with the RDT test's bad blocks after the page's RDT test"
echo "page_rdt_test: $drive: the page's RDT test passed on $ports drives, each found with its RDT result"
