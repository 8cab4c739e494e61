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
# RDT result, a produced one too. A refusal writes nothing to the drive. A
# damaged kept state is refused at once, the other drives produced.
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

# What each kept drive holds: its controller's state and its NAND's pages.
kept_sums() {
  local p
  for p in $(seq 1 $ports); do
    (cd "$tree/sim/kept/$drive-port$p" && find . -path ./disk.img -prune -o -type f -print0 | sort -z |
      xargs -0 md5sum | md5sum)
  done
}

refusals() {
  local row flow code says kept before=
  for row in "upgrade 5031" "qc 5031 --kept" "update 5031 --kept" "scan-rdt-bad 5032 --kept" \
             "replace-fly-code 5031 --kept" "scan-runtime-bad 5031 --kept"; do
    read -r flow code kept <<< "$row"
    main_job $kept --flow "$flow"
    # A refusal writes nothing to the drive: the kept drives, once they
    # have a state (the QC test's refusal only asks what code they run),
    # keep it as it was through every later refusal.
    if [ -n "$kept" ]; then
      [ -z "$before" ] || [ "$(kept_sums)" = "$before" ] || fail "$flow: the refusal wrote to the drives"
      before=$(kept_sums)
    fi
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
  # Produced, but never RDT-tested: the scan on the RDT test's bad blocks
  # refuses them at its start; they stay produced.
  main_job --kept --flow scan-rdt-bad
  for p in $(seq 1 $ports); do
    echo "$out" | grep -E "^port $p end:" | grep -qE 'Status:\[5032\]' ||
      fail "scan-rdt-bad on a produced drive without an RDT result: port $p did not end with [5032]"
  done
  main_job --kept --flow scan-runtime-bad
  echo "$out" | grep -qE '^port [0-9]+ end: Status:\[5031\]' && fail "produced kept drives were refused"
  [ $rc -eq 0 ] || fail "scan-runtime-bad on produced kept drives: exit $rc"
  damaged
}

# A kept state that cannot be taken (its controller's state cut short, its
# NAND's pages short) is refused at once with its reason, on the console and
# on its port's end line, and left as it is; the other port is produced.
damaged() {
  local state="$tree/sim/kept/$drive-port1" what file size keep
  for what in "drive.bin cut short" "Pages.bin short"; do
    file=$(find "$state" -name "${what%% *}" | head -1)
    [ -f "$file" ] || fail "no $what in $state"
    keep="$TMPDIR/kept-file.$$"
    cp "$file" "$keep"
    size=$(stat -c %s "$file")
    truncate -s $((size / 2)) "$file"
    main_job --kept --flow qc
    [ $rc -eq 1 ] || fail "$what: exit $rc, not 1"
    echo "$out" | grep -q "no drive arrived" && fail "$what: the job waited for the refused drive"
    echo "$out" | grep -qE "^main job: port 1 not started, kept drive $drive-port1: .+" ||
      fail "$what: no reason on the console at the start"
    echo "$out" | grep -qE "^port 1 end: Not started: kept drive $drive-port1: .+" || fail "$what: no reason on port 1's end line"
    echo "$out" | grep -qE '^port 2 end: Status:PASS' || fail "$what: port 2 was not produced"
    [ "$(stat -c %s "$file")" -eq $((size / 2)) ] || fail "$what: the refused state was written over"
    mv "$keep" "$file"
  done
}

"$what"
echo "kept drives $what on $drive: done and checked"
