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

# Before the fly-code replacement, the produced drives do not yet name the
# version it puts on.
before_replace_fly_code() {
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
  main_job --kept --flow replace-fly-code
  all_passed
  echo "replace-fly-code on $drive: both drives name firmware $(echo "$fw" | sed 's/\(.\)\(.\)/\2\1/g')"
}

check=check_${flow//-/_}
declare -F "$check" > /dev/null || fail "no check of the flow $flow"
# Flows that act on a produced drive take kept drives that a job of the normal
# flow produced first.
kept=()
case $flow in
  replace-fly-code)
    kept=(--kept)
    main_job --kept --flow normal
    all_passed
    ;;
esac
declare -F "before_${flow//-/_}" > /dev/null && "before_${flow//-/_}"
if [ "$flow" = choice-stays ]; then main_job --flow scan-no-original-bad; else main_job "${kept[@]}" --flow "$flow"; fi
"$check"
echo "$flow on $drive: done and checked"
