#!/usr/bin/env bash
# Kept drives through the main job, on a station of its own (on_own_station.sh
# sets STATION_TREE):
#   kept_job_test.sh <lay_out_station.sh of the build> <example drive> road|refusals
# road: a job of the normal flow produces two kept drives; the station is
# laid out anew; a second job takes the same drives with a flow that needs
# produced ones: they come back produced (they run their normal code, so the
# flow takes them), their kept state still there.
# refusals: every flow that needs a produced drive refuses fresh drives at its
# start with the reason: the code upgrade and the QC test, which take a
# produced drive as it powers on, and the product update, the fly-code
# replacement and the scan on the run-time bad blocks, which ask the drive's
# NAND for a production (on kept drives that start new, which stay so); the
# normal flow with the RDT test's bad blocks refuses a drive that holds no
# RDT result.
set -u
layout=$1
drive=$2
what=$3
. "$(dirname "$0")/station_lib.sh"
tree=${STATION_TREE:?the test runs on a station of its own (on_own_station.sh)}
job="$(dirname "$0")/../../../scripts/main-job.sh"
ports=2

main_job() {
  out=$(bash "$job" --no-build --ports $ports --drive "$drive" "$@"); rc=$?
  echo "$out" | grep -E '^main job:|^port [0-9]+ end:'
}

road() {
  main_job --kept --flow normal
  [ $rc -eq 0 ] || fail "the normal flow on kept $drive drives: exit $rc"
  local p
  for p in $(seq 1 $ports); do
    [ -s "$tree/sim/kept/$drive-port$p/drive.bin" ] || fail "no kept state of port $p in $tree/sim/kept"
    [ -s "$tree/sim/kept/$drive-port$p/disk.img" ] || fail "no kept user area of port $p"
  done
  # A new lay-out keeps the kept drives as it keeps the records.
  sh "$layout" "$tree" > /dev/null || fail "the station could not be laid out again"
  [ -s "$tree/sim/kept/$drive-port1/drive.bin" ] || fail "the lay-out removed the kept drives"
  # The QC test asks each drive at its start whether it runs its normal code:
  # the kept ones do, as the first job left them.
  main_job --kept --flow qc
  echo "$out" | grep -qE '^port [0-9]+ end: Status:\[503[12]\]' && fail "the kept drives were refused as not produced"
  [ $rc -eq 0 ] || fail "qc on the kept drives: exit $rc"
  # Without --kept the same ports are fresh drives again, and refused; the
  # kept state stays for the next job that asks for it.
  main_job --flow qc
  echo "$out" | grep -qE '^port 1 end: Status:\[5031\]' || fail "a fresh drive was not refused by qc"
  main_job --kept --flow qc
  [ $rc -eq 0 ] || fail "qc on the kept drives after a job without them: exit $rc"
}

refusals() {
  local row flow code says kept
  for row in "upgrade 5031" "qc 5031" "scan-rdt-bad 5032" "update 5031 --kept" "replace-fly-code 5031 --kept" \
             "scan-runtime-bad 5031 --kept"; do
    read -r flow code kept <<< "$row"
    main_job $kept --flow "$flow"
    [ $rc -eq 1 ] || fail "$flow on fresh drives: exit $rc, not 1"
    for p in $(seq 1 $ports); do
      echo "$out" | grep -E "^port $p end:" | grep -qE "Status:\\[$code\\]" ||
        fail "$flow on fresh drives: port $p did not end with [$code]"
    done
    case $code in
      5031) says="Drive not produced (run the normal flow first)" ;;
      5032) says="Drive has no RDT result (run the RDT test first)" ;;
    esac
    echo "$out" | grep -qF "$says" || fail "$flow: the reason \"$says\" is not shown"
  done
  # The same kept drives, refused as they were, take the normal flow; produced,
  # they are not refused by a flow that asks their NAND.
  main_job --kept --flow normal
  [ $rc -eq 0 ] || fail "the normal flow on the refused kept drives: exit $rc"
  main_job --kept --flow scan-runtime-bad
  echo "$out" | grep -qE '^port [0-9]+ end: Status:\[5031\]' && fail "produced kept drives were refused"
  [ $rc -eq 0 ] || fail "scan-runtime-bad on produced kept drives: exit $rc"
}

"$what"
echo "kept drives $what on $drive: done and checked"
