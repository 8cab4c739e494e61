#!/usr/bin/env bash
# One production flow of the station on two drives of one example part, on a
# station of its own (on_own_station.sh sets STATION_TREE), as an engineer
# runs it: the main job with --flow, then what the flow is for, read back from
# what it left (reports, the drives, the station's files), not from the word
# PASS alone:
#   flow_job_test.sh <flow> <example drive>
# Each flow's check is the function check_<flow, with - as _> below; a flow
# without one fails the test.
set -u
flow=$1
drive=$2
. "$(dirname "$0")/station_lib.sh"
tree=${STATION_TREE:?the test runs on a station of its own (on_own_station.sh)}
job="$(dirname "$0")/../../../scripts/main-job.sh"
ports=2

# main_job <arguments>: the job's output in out, its exit code in rc.
main_job() {
  out=$(bash "$job" --no-build --ports $ports --drive "$drive" "$@"); rc=$?
  echo "$out" | grep -E '^main job:|^port [0-9]+ (end|result):|^\['
}

# The active set's value of a key (the first of that name).
set_value() {  # <key>
  sed -n "s/^$1=\\(.*\\)/\\1/p" "$tree/UI_3/Parameter/MP_$drive.conf" | head -1 | tr -d '\r'
}

# Every port of the job passed.
all_passed() {
  [ $rc -eq 0 ] || fail "$flow on $drive: exit $rc"
  local p
  for p in $(seq 1 $ports); do
    echo "$out" | grep -qE "^port $p end: Status:\[0\]" || fail "$flow on $drive: port $p did not pass"
  done
}

# The choice stays the station's: a plain start afterwards passes the
# station's integrity check (the choice kept the lists true) and runs the
# same flow; choosing the normal flow again sets it back. Run as the flow
# "choice-stays" with the scan that does not reference the original bad
# blocks as the flow chosen.
check_choice_stays() {
  all_passed
  [ "$(set_value SCAN_TYPE)" = 1 ] || fail "the choice wrote SCAN_TYPE $(set_value SCAN_TYPE), not 1"
  main_job
  echo "$out" | grep -q "Check CFG File fail" && fail "the next start failed the integrity check"
  all_passed
  [ "$(set_value SCAN_TYPE)" = 1 ] || fail "a plain start changed SCAN_TYPE to $(set_value SCAN_TYPE)"
  main_job --flow normal
  all_passed
  [ "$(set_value SCAN_TYPE)" = 0 ] || fail "--flow normal left SCAN_TYPE $(set_value SCAN_TYPE)"
}

check_normal() {
  all_passed
  [ "$(set_value SCAN_TYPE)" = 0 ] || fail "normal: SCAN_TYPE $(set_value SCAN_TYPE), not 0"
  local rows
  rows=$(cat "$tree"/moved/log/*/*_K2.csv | grep -cE ',[1-9][0-9]*,PASS,')
  [ "$rows" -eq $ports ] || fail "normal on $drive: $rows of $ports passed K2 rows with their bad blocks"
}

# The present CEs of the example drive: channels x CEs, less a channel the
# name's gap leaves out.
present_ces() {
  case $drive in
    B17A-1x1x1x2) echo 1 ;;
    N18A-2x2x2x4) echo 4 ;;
    B27A-4x2x2x2) echo 8 ;;
    N18A-4x2-gap) echo 6 ;;
    *) fail "no CE count known for $drive" ;;
  esac
}

# The RDT test: on every present CE of every port the drive took the
# information record (the run reads it back from the drive and compares
# before it goes on) with the set's RDT loops and ECC thresholds, which the
# RDT result pages show of the drive, and the run's boot tables put a boot
# on that CE (the drive starts its scan firmware from it).
check_rdt() {
  all_passed
  [ "$(set_value IS_RDT_TEST)" = True ] || fail "rdt: IS_RDT_TEST $(set_value IS_RDT_TEST)"
  local lines want ok
  lines=$(python3 "$(dirname "$0")/rdt_run_log.py" "$tree/UI_3/log")
  echo "$lines" | sed -n '1,2p'
  want="tags=ok slc_loop=$(set_value SLC_LOOP) tlc_loop=$(set_value TLC_LOOP) slc_ecc_th=$(set_value SLC_ECC_TH) tlc_ecc_th=$(set_value TLC_ECC_TH) boot=yes"
  ok=$(echo "$lines" | grep -c -- " $want\$")
  [ "$ok" -eq $((ports * $(present_ces))) ] ||
    fail "rdt on $drive: $ok of $((ports * $(present_ces))) CEs hold the record '$want'"
}

# The SPI RDT download: every port left its boot log, whose table log lists
# the boot index, the boot table and the code pieces written to the SPI
# flash (the flow reads the SPI boot back before it passes).
check_spi_rdt() {
  all_passed
  [ "$(set_value IS_SPI_RDT)" = True ] || fail "spi-rdt: IS_SPI_RDT $(set_value IS_SPI_RDT)"
  local logs t
  logs=$(ls -d "$tree"/UI_3/log/*_BT_* 2> /dev/null | wc -l)
  [ "$logs" -eq $ports ] || fail "spi-rdt on $drive: $logs boot logs for $ports ports"
  for t in "$tree"/UI_3/log/*_BT_*/tabInfo.csv; do
    grep -q '^bootIndex:0,' "$t" && grep -q '^bootTab:1,' "$t" && grep -qE '^[A-Z0-9_]+CODE:2,' "$t" ||
      fail "spi-rdt on $drive: $t lacks the boot index, table or code"
  done
}

check=check_${flow//-/_}
declare -F "$check" > /dev/null || fail "no check of the flow $flow"
if [ "$flow" = choice-stays ]; then main_job --flow scan-no-original-bad; else main_job --flow "$flow"; fi
"$check"
echo "$flow on $drive: done and checked"
