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

# Arguments every job of the test takes (a flow on produced drives: --kept).
job_args=()

# main_job <arguments>: the job's output in out, its exit code in rc.
main_job() {
  out=$(bash "$job" --no-build --ports $ports --drive "$drive" "${job_args[@]}" "$@"); rc=$?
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
    echo "$out" | grep -qE "^port $p end: Status:(\[0\]|PASS)" || fail "$flow on $drive: port $p did not pass"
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

# ---- flows on a produced drive: the same drives, kept under the station,
# produced by a job of the normal flow before the flow's job (prepare_<flow>).

produce_kept() {
  job_args=(--kept)
  main_job --flow normal
  all_passed
}

qc_config="$tree/UI_3/QCConfig/CommonConfig.ini"
# qc_set <key> <value>: the station's QC configuration expects value.
qc_set() {
  sed -i "s/^$1=.*/$1=$2/" "$qc_config"
  grep -q "^$1=$2"$'\r'"\?$" "$qc_config" || fail "the QC configuration took no $1=$2"
}

# Every port ends with the station's error number of a QC item (5000 + its index).
all_failed_on() {  # <error number> <item>
  [ $rc -eq 1 ] || fail "qc with $2 changed: exit $rc, not 1"
  local p
  for p in $(seq 1 $ports); do
    echo "$out" | grep -qE "^port $p end: Status:\[$1\]" || fail "qc with $2 changed: port $p did not fail on [$1]"
  done
}

prepare_qc() { produce_kept; }
# The produced drives pass every QC item the station ships on (product name,
# capacity of the active set, firmware version, serial prefix, SMART, CID
# bits); a QC configuration expecting another
# serial prefix fails every drive on that item (index 112), one expecting
# another product name on that one (108).
check_qc() {
  all_passed
  qc_set SN_PREFIX ZZ
  main_job --flow qc
  all_failed_on 5112 "the serial prefix"
  qc_set SN_PREFIX AA
  qc_set PRODUCT_NAME "SSD 2TB"
  main_job --flow qc
  all_failed_on 5108 "the product name"
}

# The update gives the produced drives the product name and serials of the
# update settings (tests/data/tool/UpDateCfg/Setting.ini): before it, a QC
# expecting them fails every drive on the product name; after it, the drives,
# plugged in again in the next job, answer with them and pass that QC.
prepare_update() {
  produce_kept
  qc_set PRODUCT_NAME SSD_1TB_NEW
  qc_set SN_PREFIX UP00000001
  main_job --flow qc
  all_failed_on 5108 "the product name, before the update"
}
check_update() {
  all_passed
  main_job --flow qc
  all_passed
}

prepare_upgrade() { produce_kept; }
# The upgrade writes a new boot to the produced drives from what their
# production stored: they keep running their normal code, pass a second
# upgrade from what the first left, and still pass QC.
check_upgrade() {
  all_passed
  main_job --flow upgrade
  all_passed
  main_job --flow qc
  all_passed
}

# The K2 reports the station has written so far, one a line.
k2_reports() { ls "$tree"/moved/log/*/*_K2.csv 2> /dev/null; }
# The bad-block counts of the passed rows of K2 reports, one a line, in the
# order of their sample numbers (the serials a job gives its ports, in port
# order).
k2_bad_blocks() {  # <report>...
  cat "$@" | awk -F, '$18 == "PASS" { print $4, $17 }' | sort | cut -d' ' -f2
}
# A port's bad-block counts as the job's end line shows them: "found failed
# run-time table total" (RB(P/E/R):found+failed, TB:total(LB:run-time)(DB:table)).
end_counts() {  # <port>
  echo "$out" | sed -n "s/^port $1 end:.*RB(P\/E\/R):\([0-9]*\)+\([0-9]*\).*TB:\([0-9]*\)(LB:\([0-9]*\))(DB:\([0-9]*\)).*/\1 \2 \4 \5 \3/p"
}

# The scan on the run-time bad blocks takes drives a normal-flow job produced
# and kept; what that job found bad is kept for the check.
prepare_scan_runtime_bad() {
  produce_kept
  produced_reports=$(k2_reports)
  local p
  produced_counts=()
  for p in $(seq 1 $ports); do
    produced_counts[$p]=$(end_counts $p)
    [ -n "${produced_counts[$p]}" ] || fail "scan-runtime-bad on $drive: no bad-block counts of port $p"
  done
}
# The scan on the run-time bad blocks (no RDT test) keeps the drives' tables
# and goes through the whole flow with the bad blocks the production left:
# on each port the original bad blocks are those the normal job found, the
# blocks the production's tables used come in as run-time bad blocks (the
# normal job had none), the drive's new bad-block table holds both, and the
# port's K2 row counts the total; the drives, still produced, pass QC.
check_scan_runtime_bad() {
  all_passed
  # The Parameter page's "2.Reference RunTime Bad".
  [ "$(set_value SCAN_TYPE)" = 2 ] || fail "scan-runtime-bad: SCAN_TYPE $(set_value SCAN_TYPE), not 2"
  [ "$(set_value IS_RDT_TEST)" = False ] || fail "scan-runtime-bad: IS_RDT_TEST $(set_value IS_RDT_TEST)"
  local reports k2 p found failed runtime table total found0 failed0 runtime0 table0 total0
  reports=$(comm -13 <(echo "$produced_reports") <(k2_reports))
  [ -n "$reports" ] || fail "scan-runtime-bad on $drive: no K2 report of its own"
  k2=($(k2_bad_blocks $reports))
  [ ${#k2[@]} -eq $ports ] || fail "scan-runtime-bad on $drive: ${#k2[@]} passed K2 rows for $ports ports"
  for p in $(seq 1 $ports); do
    read -r found0 failed0 runtime0 table0 total0 <<< "${produced_counts[$p]}"
    read -r found failed runtime table total <<< "$(end_counts $p)"
    echo "port $p: normal job found $found0 bad, run-time $runtime0, total $total0;" \
         "the scan: found $found, run-time $runtime, table $table, total $total, K2 ${k2[$((p - 1))]}"
    [ "$found" = "$found0" ] || fail "scan-runtime-bad on $drive: port $p found $found original bad blocks, not $found0"
    [ "$runtime0" = 0 ] && [ "${runtime:-0}" -gt 0 ] ||
      fail "scan-runtime-bad on $drive: port $p inherited no run-time bad blocks"
    [ "$table" -eq $((found + failed + runtime)) ] ||
      fail "scan-runtime-bad on $drive: port $p: the bad-block table holds $table, not $found + $failed + $runtime"
    [ "${k2[$((p - 1))]}" = "$total" ] ||
      fail "scan-runtime-bad on $drive: port $p: K2 counts ${k2[$((p - 1))]} bad blocks, the port $total"
  done
  main_job --flow qc
  all_passed
}

# The boot test (MP kind 4) built the boot for NAND, wrote it and read it
# back: each port's log folder holds its success report with a line per
# boot point and no fail report, successBp.txt names the same points, the
# pages read back (RDir) equal the pages written (WDir), and the table
# environment lies in that folder.
check_boot_test() {
  all_passed
  local p dir points lines
  for p in $(seq 1 $ports); do
    dir=$(ls -d "$tree"/UI_3/log/*_BT_$((p - 1)) 2>/dev/null | tail -1)
    [ -n "$dir" ] || fail "boot-test on $drive: port $p left no boot-test log folder"
    ls "$dir"/WriteFailBootInfo_*.csv > /dev/null 2>&1 && fail "boot-test on $drive: port $p failed boot points"
    lines=$(cat "$dir"/WriteSuccessBootInfo_*.csv 2>/dev/null | grep -cE '^0x[0-9a-f]{2},0x[0-9a-f]{2},0x[0-9a-f]{4},0x[0-9a-f]{6}')
    [ "$lines" -ge 1 ] || fail "boot-test on $drive: port $p reported no boot point written and read back"
    points=$(grep -c '^\[' "$dir/successBp.txt" 2>/dev/null)
    [ "$points" = "$lines" ] || fail "boot-test on $drive: port $p: $lines reported boot points, $points in successBp.txt"
    [ -n "$(ls "$dir/WDir")" ] || fail "boot-test on $drive: port $p dumped no written page"
    diff -r "$dir/WDir" "$dir/RDir" > /dev/null || fail "boot-test on $drive: port $p read back other pages than it wrote"
    [ -f "$dir/TabEnvir/TabEnvir.bin" ] || fail "boot-test on $drive: port $p: no table environment in its log folder"
    echo "boot-test on $drive: port $p wrote and read back $lines boot points ($(ls "$dir/WDir" | wc -l) pages)"
  done
}

# The firmware version FWupdateTool/Param.ini names, as the drive's IDENTIFY
# text holds it (each two characters swapped).
identify_fw_text() {
  sed -n 's/^FW_VERSION=\(.*\)/\1/p' "$tree/FWupdateTool/Param.ini" | tr -d '\r' | sed 's/\(.\)\(.\)/\2\1/g'
}

# A port's kept drive holds a text in what its controller keeps.
kept_holds() {  # <port> <text>
  grep -qaF -- "$2" "$tree/sim/kept/$drive-port$1/drive.bin"
}

# The fly-code replacement acts on drives a normal-flow job produced and
# kept, which do not yet name the version it puts on.
prepare_replace_fly_code() {
  produce_kept
  local p fw
  fw=$(identify_fw_text)
  [ -n "$fw" ] || fail "replace-fly-code: FWupdateTool/Param.ini names no FW_VERSION"
  for p in $(seq 1 $ports); do
    kept_holds $p "$fw" && fail "replace-fly-code on $drive: port $p named $fw before the replacement"
  done
  return 0
}

# The fly-code replacement (MP kind 7) put the firmware version of
# FWupdateTool/Param.ini on the produced drives: their IDENTIFY, as the kept
# drives hold it for the next job, names it; a second replacement on the
# same drives passes too.
check_replace_fly_code() {
  all_passed
  local p fw
  fw=$(identify_fw_text)
  for p in $(seq 1 $ports); do
    kept_holds $p "$fw" || fail "replace-fly-code on $drive: port $p does not name the new firmware version"
  done
  main_job --flow replace-fly-code
  all_passed
  echo "replace-fly-code on $drive: both drives name firmware $(echo "$fw" | sed 's/\(.\)\(.\)/\2\1/g')"
}

check=check_${flow//-/_}
declare -F "$check" > /dev/null || fail "no check of the flow $flow"
prepare=prepare_${flow//-/_}
! declare -F "$prepare" > /dev/null || "$prepare"
if [ "$flow" = choice-stays ]; then main_job --flow scan-no-original-bad; else main_job --flow "$flow"; fi
"$check"
echo "$flow on $drive: done and checked"
