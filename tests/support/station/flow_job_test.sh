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

# The normal flow with the scan kind stored as <SCAN_TYPE>: every port
# passed and its K2 report row counts the bad blocks its scan found.
produced_with_scan() {  # <SCAN_TYPE>
  all_passed
  [ "$(set_value SCAN_TYPE)" = "$1" ] || fail "$flow: SCAN_TYPE $(set_value SCAN_TYPE), not $1"
  local rows k2 p
  rows=$(cat "$tree"/moved/log/*/*_K2.csv | grep -cE ',[1-9][0-9]*,PASS,')
  [ "$rows" -eq $ports ] || fail "$flow on $drive: $rows of $ports passed K2 rows with their bad blocks"
  k2=($(k2_bad_blocks "$tree"/moved/log/*/*_K2.csv))
  for p in $(seq 1 $ports); do
    counted_once $p "${k2[$((p - 1))]}"
  done
}
# Each bad block is counted once: the port's total is what the scan found,
# failed and took from the run-time list, plus the good blocks the table set
# aside (none, with plane binding off as shipped), and its K2 row says the same.
counted_once() {  # <port> <K2 count>
  local found failed runtime table total
  read -r found failed runtime table total <<< "$(end_counts $1)"
  [ -n "$total" ] || fail "$flow on $drive: port $1's end names no bad-block counts"
  [ "$table" -eq 0 ] && [ "$total" -eq $((found + failed + runtime)) ] ||
    fail "$flow on $drive: port $1 totals $total bad blocks, found $found + failed $failed + run-time $runtime + set aside $table"
  [ "$2" = "$total" ] || fail "$flow on $drive: port $1: K2 counts $2 bad blocks, the port $total"
}
# The drives are kept: powered on again, they answer IDENTIFY with the
# identity the job gave them.
prepare_normal() { job_args=(--kept); }
check_normal() {
  produced_with_scan 0
  produced_identity "the job"
}
# The scan that does not take the factory's bad-block marks finds the bad
# blocks by its own reads.
prepare_scan_no_original_bad() { job_args=(--kept); }
check_scan_no_original_bad() {
  produced_with_scan 1
  produced_identity "the job"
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
# on that CE (the drive starts its scan firmware from it). The drives are
# kept: the next job powers them on, they boot their RDT-scan firmware, which
# runs its test, and that job's normal flow with the RDT test's bad blocks
# reads the result.
prepare_rdt() { job_args=(--kept); }
check_rdt() {
  all_passed
  # The RDT test leaves the drives for it, not produced: its rows go to the
  # RDT stage's report (K1), none to the production report.
  [ "$(k2_rows | wc -l)" -eq 0 ] || fail "rdt on $drive: the job wrote $(k2_rows | wc -l) rows into the K2 report"
  [ "$(for f in "$tree"/moved/log/*/*_K1.csv; do [ -f "$f" ] && tail -n +2 "$f"; done | grep -c ',PASS,')" -eq $ports ] ||
    fail "rdt on $drive: not one passed K1 row a port"
  [ "$(set_value IS_RDT_TEST)" = True ] || fail "rdt: IS_RDT_TEST $(set_value IS_RDT_TEST)"
  local lines want ok before
  lines=$(python3 "$(dirname "$0")/rdt_run_log.py" "$tree/UI_3/log")
  echo "$lines" | sed -n '1,2p'
  want="tags=ok slc_loop=$(set_value SLC_LOOP) tlc_loop=$(set_value TLC_LOOP) slc_ecc_th=$(set_value SLC_ECC_TH) tlc_ecc_th=$(set_value TLC_ECC_TH) boot=yes"
  ok=$(echo "$lines" | grep -c -- " $want\$")
  [ "$ok" -eq $((ports * $(present_ces))) ] ||
    fail "rdt on $drive: $ok of $((ports * $(present_ces))) CEs hold the record '$want'"
  before=$(k2_rdt_rows | wc -l)
  main_job --flow scan-rdt-bad
  all_passed
  rdt_result_rows "$before"
}

# The data lines of the station's K2 RDT reports, in the order written.
k2_rdt_rows() {
  local f
  for f in "$tree"/moved/log/*/*_K2_RDT.csv; do [ -f "$f" ] && tail -n +2 "$f"; done | tr -d '\r'
}

# The K2 RDT rows the last job wrote (after the first <before> rows) carry,
# for every port, the RDT result the drive's test left, as the station read
# it from the drive at stage K2: the set's loops and ECC thresholds the test
# ran by, the capacity produced, the test's counts (the example drives fail
# no block in it: every bad block is an original one) and its verdict, which
# the set's total-fail threshold decides for them (a drive of many original
# bad blocks fails it); the run passed whatever the verdict (the set does not
# check the RDT result).
rdt_result_rows() {  # <rows before the job>
  local rows n
  rows=$(k2_rdt_rows | tail -n +$(($1 + 1)))
  echo "$rows" | cut -d, -f3,14-17,24,26-30,33-34 | sed 's/^/K2_RDT: /'
  n=$(echo "$rows" | awk -F, -v slc="$(set_value SLC_LOOP)" -v tlc="$(set_value TLC_LOOP)" \
        -v sth="$(set_value SLC_ECC_TH) bit" -v tth="$(set_value TLC_ECC_TH) bit" -v total="$(set_value TOTAL_FAIL_CNT_TH)" \
        '$3 == "K2" && $14 == slc && $15 == sth && $16 == tlc && $17 == tth && $24 ~ /^[1-9][0-9]*G$/ &&
         $26 == 0 && $27 == 0 && $28 == 0 && $29 ~ /^[1-9][0-9]*$/ && $30 == $29 &&
         $33 == ($30 < total ? "PASS" : "FAIL") && $34 == "PASS"' | wc -l)
  [ "$n" -eq $ports ] || fail "$flow on $drive: $n of $ports K2 RDT rows carry the drives' RDT result"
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
  produced_identity "the normal job"
}

# ---- the drives' identity: what a kept drive answers when it is powered on
# and asked IDENTIFY through the station's command set
# (tests/support/station/kept_drive_identify.cpp).
identify_tool=${KEPT_DRIVE_IDENTIFY:-${BUILD_DIR:-build}/kept_drive_identify}
# drive_identity <port>: the answer of the port's kept drive, as lines
# model=, serial=, firmware=, sectors= and capacity= (GiB); the drive's kept
# state stays as it was. Fails (status 1, the reason on stderr) when the
# drive does not answer.
drive_identity() {  # <port>
  "$identify_tool" "$tree/sim/kept/$drive-port$1"
}
# One value of an answer of drive_identity.
identity_value() {  # <answer> <key>
  echo "$1" | sed -n "s/^$2=//p"
}
# The user capacity in sectors that the active set builds its drives to
# (SELECT_DISK_SIZE GB by the IDEMA rule).
set_sectors() {
  local gb
  gb=$(set_value SELECT_DISK_SIZE)
  echo $(( (gb - 50) * 1953504 + 97696368 ))
}

# Each port's kept drive answers the model name, a serial of the prefix, the
# firmware revision and the user capacity in sectors given, the ports each
# their own serial; the answers are left in identities[<port>].
identities=()
expect_identity() {  # <after what> <model> <serial prefix> <firmware> <sectors>
  local p id serial serials=
  for p in $(seq 1 $ports); do
    id=$(drive_identity $p) || fail "$flow on $drive after $1: port $p's kept drive does not answer IDENTIFY"
    identities[$p]=$id
    echo "$flow on $drive after $1: port $p's drive answers" $id
    [ "$(identity_value "$id" model)" = "$2" ] ||
      fail "$flow on $drive after $1: port $p's drive names the model '$(identity_value "$id" model)', not '$2'"
    serial=$(identity_value "$id" serial)
    [ "${serial#"$3"}" != "$serial" ] && [ ${#serial} -gt ${#3} ] ||
      fail "$flow on $drive after $1: port $p's drive answers the serial '$serial', not one of $3"
    [ "$(identity_value "$id" firmware)" = "$4" ] ||
      fail "$flow on $drive after $1: port $p's drive names the firmware '$(identity_value "$id" firmware)', not '$4'"
    [ "$(identity_value "$id" sectors)" = "$5" ] ||
      fail "$flow on $drive after $1: port $p's drive holds $(identity_value "$id" sectors) sectors, not $5"
    serials+="$serial"$'\n'
  done
  [ "$(echo -n "$serials" | sort -u | wc -l)" -eq $ports ] || fail "$flow on $drive after $1: ports share a serial"
}
# The identity a normal-flow job gives: the active set's model name, the
# serial of its serial mask that the port's end line names, its firmware
# version and capacity; kept as produced_ids. Asking the drive left its kept
# state as it was.
produced_identity() {  # <after what>
  local mask p before serial
  mask=$(set_value SERIAL_MASK)
  before=$(kept_digest 1)
  expect_identity "$1" "$(set_value MODEL_NAME)" "${mask%%#*}" "$(set_value FIRMWARE_VERSION)" "$(set_sectors)"
  [ "$(kept_digest 1)" = "$before" ] || fail "$flow on $drive: asking port 1's kept drive changed its kept state"
  for p in $(seq 1 $ports); do
    produced_ids[$p]=${identities[$p]}
    serial=$(echo "$out" | sed -n "s/^port $p end: .*| Serial no\.:\([^ |]*\) .*/\1/p")
    [ "$(produced_value $p serial)" = "$serial" ] ||
      fail "$flow on $drive after $1: port $p's drive answers the serial $(produced_value $p serial), its end line names '$serial'"
  done
}
# A digest of what a port's kept drive keeps (of its sparse user area, the
# size and time alone).
kept_digest() {  # <port>
  (cd "$tree/sim/kept/$drive-port$1" &&
     { find . -type f ! -name disk.img -print0 | sort -z | xargs -0 md5sum; stat -c '%n %s %Y' disk.img; } | md5sum)
}
produced_ids=()
# A value of what a port's drive answered after its production.
produced_value() {  # <port> <key>
  identity_value "${produced_ids[$1]}" "$2"
}
# Each port's drive answers with the model, serial and capacity it answered
# after its production, and the firmware revision given (as produced when none).
kept_identity() {  # <after what> [firmware]
  local p id key want
  for p in $(seq 1 $ports); do
    id=$(drive_identity $p) || fail "$flow on $drive after $1: port $p's kept drive does not answer IDENTIFY"
    echo "$flow on $drive after $1: port $p's drive answers" $id
    for key in model serial firmware sectors capacity; do
      want=$(produced_value $p $key)
      [ $key = firmware ] && want=${2:-$want}
      [ "$(identity_value "$id" $key)" = "$want" ] ||
        fail "$flow on $drive after $1: port $p's drive answers $key '$(identity_value "$id" $key)', not '$want'"
    done
  done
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

prepare_qc() { produce_kept; k2_produced=$(k2_rows | wc -l); }
# The produced drives pass every QC item the station ships on (product name,
# capacity of the active set, firmware version, serial prefix, SMART, CID
# bits); a QC configuration expecting another
# serial prefix fails every drive on that item (index 112), one expecting
# another product name on that one (108).
check_qc() {
  all_passed
  # The QC test produces nothing: the production report holds the drives'
  # production rows alone.
  [ "$(k2_rows | wc -l)" -eq "$k2_produced" ] ||
    fail "qc on $drive: $(( $(k2_rows | wc -l) - k2_produced )) rows beside the production rows in the K2 report"
  kept_identity "the QC test"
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
# powered on again, answer IDENTIFY with the update's product name and a
# serial of its range, their firmware and capacity as produced, and plugged
# in again in the next job they pass that QC.
prepare_update() {
  produce_kept
  qc_set PRODUCT_NAME SSD_1TB_NEW
  qc_set SN_PREFIX UP00000001
  main_job --flow qc
  all_failed_on 5108 "the product name, before the update"
}
# A value of the update settings (UpDateCfg/Setting.ini).
update_value() {  # <key>
  sed -n "s/^$1=\\(.*\\)/\\1/p" "$tree/UpDateCfg/Setting.ini" | head -1 | tr -d '\r'
}
check_update() {
  all_passed
  local mask
  mask=$(update_value SN_MASK)
  expect_identity "the update" "$(update_value PRODUCT_NAME)" "${mask%%#*}" "$(produced_value 1 firmware)" \
    "$(produced_value 1 sectors)"
  main_job --flow qc
  all_passed
}

# The normal flow with the RDT test's bad blocks (scan kind 5, stored 3) on
# drives an RDT job left and kept: powered on by the job, they run their RDT
# test, and the flow produces them with its result.
prepare_scan_rdt_bad() {
  job_args=(--kept)
  main_job --flow rdt
  all_passed
  k2_rdt_before=$(k2_rdt_rows | wc -l)
  k2_before=$(k2_rows | wc -l)
}
k2_rows() {
  local f
  for f in "$tree"/moved/log/*/*_K2.csv; do [ -f "$f" ] && tail -n +2 "$f"; done | tr -d '\r'
}
# The run passed with the RDT result read from the drive (K2 RDT rows): the
# RDT test's original bad blocks are the drive's seeded factory-bad ones, as
# its NAND shows them (the example drives fail no block in the test), and
# its K2 rows and ends count those, each once; the drives are produced:
# powered on, they answer IDENTIFY with the identity of a production, and
# the QC test passes them.
check_scan_rdt_bad() {
  all_passed
  [ "$(set_value SCAN_TYPE)" = 3 ] || fail "scan-rdt-bad: SCAN_TYPE $(set_value SCAN_TYPE), not 3"
  rdt_result_rows "$k2_rdt_before"
  local bad original p seeded found failed runtime table total
  for p in $(seq 1 $ports); do
    seeded=$(nand_as_seeded $p 0)
    original=$(k2_rdt_rows | tail -n +$((k2_rdt_before + 1)) | sed -n "${p}p" | cut -d, -f29)
    bad=$(k2_rows | tail -n +$((k2_before + 1)) | sed -n "${p}p" | awk -F, '{ for (i = 1; i < NF; ++i) if ($i == "PASS") { print $(i - 1); exit } }')
    read -r found failed runtime table total <<< "$(end_counts $p)"
    echo "scan-rdt-bad on $drive: row $p: $bad bad blocks, the RDT test's original bad blocks $original, seeded $seeded"
    [ "$original" = "$seeded" ] ||
      fail "scan-rdt-bad on $drive: the RDT result of port $p names ${original:-no} original bad blocks, the drive holds $seeded"
    [ "$bad" = "$seeded" ] && [ "$found" = "$seeded" ] && [ "$total" = "$seeded" ] ||
      fail "scan-rdt-bad on $drive: port $p counts ${bad:-no} bad blocks in K2 ($found found, $total in all), the drive holds $seeded"
  done
  produced_identity "the job"
  main_job --flow qc
  all_passed
}

# ---- the drives' NAND, read as the simulated drive reads it
# (tests/support/station/kept_drive_marks.cpp).
kept_marks=${KEPT_DRIVE_MARKS:?the flow tests take the kept-drive reader from KEPT_DRIVE_MARKS}
# The seed the station's drive set gives the drive kept under port p's name.
kept_seed() {  # <port>
  awk -v name="kept:$drive-port$1" '$1 == "drive" && $NF == name { print $4 }' "$tree/sim/drives.set"
}
# "seeded S marked M marked-not-seeded A seeded-not-marked B" of port p's
# kept drive: its seeded factory-bad blocks and the blocks its NAND shows bad.
nand_marks() {  # <port>
  local seed
  seed=$(kept_seed $1)
  [ -n "$seed" ] || fail "$flow on $drive: the drive set keeps no drive of port $1"
  "$kept_marks" count "$tree/sim/kept/$drive-port$1" "$drive" "$seed" || fail "$flow on $drive: port $1's NAND unreadable"
}
# One figure of nand_marks: seeded, marked, marked-not-seeded, seeded-not-marked.
nand_mark() {  # <port> <figure>
  nand_marks $1 | awk -v f="$2" '{ for (i = 1; i < NF; ++i) if ($i == f) print $(i + 1) }'
}
# The blocks the port's NAND shows bad are its seeded factory-bad ones and
# <marked> more: echoes the seeded count.
nand_as_seeded() {  # <port> <blocks marked bad on it since>
  local marks
  marks=$(nand_marks $1)
  echo "$flow on $drive: port $1's NAND: $marks" >&2
  echo "$marks" | grep -q " marked-not-seeded $2 seeded-not-marked 0\$" ||
    fail "$flow on $drive: port $1's NAND is not its seeded factory-bad blocks and $2 more: $marks"
  nand_mark $1 seeded
}

prepare_upgrade() { produce_kept; }
# The upgrade writes a new boot to the produced drives from what their
# production stored: they keep running their normal code and answer IDENTIFY
# as produced, pass a second upgrade from what the first left, and still
# pass QC. Each upgrade's end and K2 row count the bad blocks the drive
# holds, as its production did: its seeded factory-bad blocks, each once.
check_upgrade() {
  upgrade_counts
  kept_identity "the upgrade"
  main_job --flow upgrade
  upgrade_counts
  kept_identity "a second upgrade"
  main_job --flow qc
  all_passed
}
upgrade_counts() {
  all_passed
  local k2 p seeded found failed runtime table total
  k2=($(k2_bad_blocks "$(k2_reports | sort | tail -1)"))
  for p in $(seq 1 $ports); do
    seeded=$(nand_as_seeded $p 0)
    read -r found failed runtime table total <<< "$(end_counts $p)"
    echo "upgrade on $drive: port $p: $total bad blocks (found $found, set aside $table), K2 ${k2[$((p - 1))]}, seeded $seeded"
    [ "$total" = "$seeded" ] && [ "$found" = "$seeded" ] ||
      fail "upgrade on $drive: port $p counts $total bad blocks ($found found), the drive holds its $seeded factory-bad ones"
    [ "${k2[$((p - 1))]}" = "$seeded" ] || fail "upgrade on $drive: port $p's K2 row counts ${k2[$((p - 1))]}, not $seeded"
  done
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
# run-time set-aside total" (RB(P/E/R):found+failed, TB:total(LB:run-time)(DB:set aside)).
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
# drive's seeded factory-bad blocks as its NAND shows them; no block failed
# while the drives were kept, so none is run-time bad (the blocks the
# production's tables used are good and stay in use), and the port's K2 row
# counts the total. A plain normal job afterwards finds the same original
# bad blocks, no more; the drives, still produced, pass QC.
check_scan_runtime_bad() {
  all_passed
  # The Parameter page's "2.Reference RunTime Bad".
  [ "$(set_value SCAN_TYPE)" = 2 ] || fail "scan-runtime-bad: SCAN_TYPE $(set_value SCAN_TYPE), not 2"
  [ "$(set_value IS_RDT_TEST)" = False ] || fail "scan-runtime-bad: IS_RDT_TEST $(set_value IS_RDT_TEST)"
  local reports k2 p seeded found failed runtime table total found0 failed0 runtime0 table0 total0
  reports=$(comm -13 <(echo "$produced_reports") <(k2_reports))
  [ -n "$reports" ] || fail "scan-runtime-bad on $drive: no K2 report of its own"
  k2=($(k2_bad_blocks $reports))
  [ ${#k2[@]} -eq $ports ] || fail "scan-runtime-bad on $drive: ${#k2[@]} passed K2 rows for $ports ports"
  for p in $(seq 1 $ports); do
    seeded=$(nand_as_seeded $p 0)
    read -r found0 failed0 runtime0 table0 total0 <<< "${produced_counts[$p]}"
    read -r found failed runtime table total <<< "$(end_counts $p)"
    echo "port $p: normal job found $found0 bad, run-time $runtime0, total $total0;" \
         "the scan: found $found, run-time $runtime, table $table, total $total, K2 ${k2[$((p - 1))]}; seeded $seeded"
    [ "$found0" = "$seeded" ] || fail "scan-runtime-bad on $drive: the normal job found $found0 bad blocks on port $p, the drive holds $seeded"
    [ "$found" = "$seeded" ] || fail "scan-runtime-bad on $drive: port $p found $found original bad blocks, not $seeded"
    [ "$runtime" = 0 ] || fail "scan-runtime-bad on $drive: port $p counts $runtime run-time bad blocks, none failed"
    counted_once $p "${k2[$((p - 1))]}"
  done
  produced_identity "the rescan"
  main_job --flow normal
  all_passed
  for p in $(seq 1 $ports); do
    seeded=$(nand_as_seeded $p 0)
    read -r found failed runtime table total <<< "$(end_counts $p)"
    [ "$found" = "$seeded" ] && [ "$total" = "$seeded" ] ||
      fail "scan-runtime-bad on $drive: the next normal job counts $total bad blocks on port $p ($found original), the drive holds $seeded"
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

# The firmware version FWupdateTool/Param.ini names.
new_fw_version() {
  sed -n 's/^FW_VERSION=\(.*\)/\1/p' "$tree/FWupdateTool/Param.ini" | tr -d '\r'
}

# The fly-code replacement acts on drives a normal-flow job produced and
# kept, which do not yet name the version it puts on.
prepare_replace_fly_code() {
  produce_kept
  local fw p
  fw=$(new_fw_version)
  [ -n "$fw" ] || fail "replace-fly-code: FWupdateTool/Param.ini names no FW_VERSION"
  for p in $(seq 1 $ports); do
    [ "$(produced_value $p firmware)" != "$fw" ] || fail "replace-fly-code on $drive: port $p named $fw before the replacement"
  done
}

# The fly-code replacement (MP kind 7) put the firmware version of
# FWupdateTool/Param.ini on the produced drives: powered on again, they name
# it and keep the model, serial and capacity of their production; a second
# replacement on the same drives passes and leaves them so, and a QC test
# expecting the new version passes them.
check_replace_fly_code() {
  all_passed
  local fw
  fw=$(new_fw_version)
  kept_identity "the replacement" "$fw"
  main_job --flow replace-fly-code
  all_passed
  kept_identity "a second replacement" "$fw"
  # The QC test compares the firmware field's 8 characters, blanks kept.
  qc_set FW_VERSION "\"$(printf '%-8s' "$fw")\""
  main_job --flow qc
  all_passed
}

# ---- the erase scan (scan kind 4) on drives a normal-flow job produced and
# kept: before it, their NAND holds the boot and tables it wrote.
kept_nand="$(dirname "$0")/kept_nand.py"
kept_before="$(dirname "$tree")/kept-before"
# The bad blocks a job's port counted at its end: RB(P/E/R):<bad>+...
port_bad_blocks() {  # <port>
  echo "$out" | sed -n "s/^port $1 end: .*RB(P\/E\/R):\([0-9]*\)+.*/\1/p"
}
prepare_erase() {
  produce_kept
  local p
  rm -rf "$kept_before"
  mkdir -p "$kept_before"
  for p in $(seq 1 $ports); do
    port_bad_blocks $p > "$kept_before/bad$p"
    [ -s "$kept_before/bad$p" ] || fail "erase on $drive: the normal job's port $p named no bad blocks"
    [ "$(python3 "$kept_nand" pages "$tree/sim/kept/$drive-port$p")" -gt 0 ] ||
      fail "erase on $drive: port $p's produced drive holds no programmed page"
    cp -a "$tree/sim/kept/$drive-port$p" "$kept_before/port$p"
  done
}
# The erase scan ends after the scan: it leaves no programmed page on the
# drives, every block erased once more except the bad ones (as many as the
# normal job's scan found on that drive; no block of the fresh record is a
# table block the erase would spare), and the drives are no longer produced:
# the QC test refuses them at its start. The erase records no erase status,
# so its report rows count no bad block; their time is the port's run time in
# whole seconds, at most the job's.
check_erase() {
  all_passed
  [ "$(set_value SCAN_TYPE)" = 4 ] || fail "erase: SCAN_TYPE $(set_value SCAN_TYPE), not 4"
  local p pages unerased bad wall report rows seconds
  for p in $(seq 1 $ports); do
    pages=$(python3 "$kept_nand" pages "$tree/sim/kept/$drive-port$p") || fail "erase on $drive: port $p's NAND unreadable"
    [ "$pages" -eq 0 ] || fail "erase on $drive: port $p's drive still holds $pages programmed pages"
    unerased=$(python3 "$kept_nand" unerased "$kept_before/port$p" "$tree/sim/kept/$drive-port$p") ||
      fail "erase on $drive: port $p's wear unreadable"
    bad=$(cat "$kept_before/bad$p")
    [ "$unerased" -eq "$bad" ] ||
      fail "erase on $drive: port $p left $unerased blocks unerased, its scan found $bad bad blocks"
    echo "erase on $drive: port $p erased every block but its $bad bad ones"
  done
  wall=$(echo "$out" | sed -n 's/^main job: exit [0-9]*, wall time \([0-9]*\)\..*/\1/p')
  report=$(ls "$tree"/moved/log/*/*_K2.csv | sort | tail -1)
  rows=$(awk -F, -v max=$((wall + 1)) 'NR > 1 && $18 == "PASS" && $17 == "0" && $15 ~ /^[0-9]+$/ && $15 <= max' "$report" | wc -l)
  [ "$rows" -eq $ports ] || fail "erase on $drive: $rows of $ports report rows passed with no bad block and a time within the job's ${wall} s"
  seconds=$(awk -F, 'NR > 1 { printf "%s ", $15 }' "$report")
  echo "erase on $drive: report times ${seconds}s, job ${wall} s"
  erased_identity
  main_job --flow qc
  [ $rc -eq 1 ] || fail "qc after the erase: exit $rc, not 1"
  for p in $(seq 1 $ports); do
    echo "$out" | grep -qE "^port $p end: Status:\[5031\]" || fail "qc after the erase: port $p was not refused [5031]"
  done
}

# Powered on after the erase, a drive boots no code of its production: it
# answers IDENTIFY neither with the model nor with the serial it was produced with.
erased_identity() {
  local p id
  for p in $(seq 1 $ports); do
    id=$(drive_identity $p) || fail "erase on $drive: port $p's kept drive does not answer IDENTIFY"
    echo "erase on $drive: port $p's drive answers" $id
    [ "$(identity_value "$id" model)" != "$(produced_value $p model)" ] &&
      [ "$(identity_value "$id" serial)" != "$(produced_value $p serial)" ] ||
      fail "erase on $drive: port $p's erased drive still answers as produced"
  done
}

# ---- the simulated kind (MP kind 6): the normal flow on the station's one
# simulated drive, the example part's flash behind the NAND simulator
# (public/FlashStruct.xml and public/FlashModel/FlashModel.ini, which the job
# writes), whatever the job's port count: one port passes; its scan finds the
# model's factory-bad blocks, no more, no fewer; the tables it built leave
# their UDP and index images in the simulator's snapshot folder
# (FLASH_UDP_PATH), where a simulated drive reads them back, with the user
# area the port's end names.
check_simulation() {
  [ $rc -eq 0 ] || fail "simulation on $drive: exit $rc"
  echo "$out" | grep -q '^main job: 1 drives on the page' || fail "simulation on $drive: not one simulated drive on the page"
  local end want bad snap sectors gib total rows
  end=$(echo "$out" | grep -E '^port 1 end: Status:(\[0\]|PASS)') || fail "simulation on $drive: port 1 did not pass"
  echo "$out" | grep -qE '^port [2-9]' && fail "simulation on $drive: more than one port ran"
  want=$(sed -n 's/^FACTORY_BAD=//p' "$tree/public/FlashModel/FlashModel.ini" | tr -d '\r' | tr ',' '\n' | grep -c .)
  bad=$(port_bad_blocks 1)
  [ "$bad" = "$want" ] || fail "simulation on $drive: $bad bad blocks found, the model has $want factory-bad ones"
  snap="$tree/public/FlashModel/data/LastData/Pindrel"
  sectors=$(python3 - "$snap" <<'PY'
import os, struct, sys
d = sys.argv[1]
udp = open(os.path.join(d, "OriginalUDP.ram"), "rb").read()
assert len(udp) == 8296 and udp[4:12] == b"TarqUDP\0", "no G3 UDP image"
assert os.path.getsize(os.path.join(d, "G0OriginalUDP.ram")) == 1024, "no G0 UDP image"
assert os.path.getsize(os.path.join(d, "OriginalIndex.bin")) in (0x4000, 0x8000), "no index image"
assert os.path.getsize(os.path.join(d, "OriginalSuperIndex.bin")) == 80, "no super index image"
print(struct.unpack_from("<I", udp, 368)[0])
PY
) || fail "simulation on $drive: the snapshot folder lacks the tables' images"
  grep -qi "^CAPACITY=0x$(printf '%x' "$sectors")"$'\r'"\?\$" "$snap/partition.conf" ||
    fail "simulation on $drive: partition.conf does not name the UDP's $sectors user sectors"
  gib=$((sectors * 512 / 1073741824))
  echo "$end" | grep -q "User capacity:${gib}GB" || fail "simulation on $drive: the port's end does not name ${gib}GB"
  total=$(echo "$end" | sed -n 's/.*| TB:\([0-9]*\)(.*/\1/p')
  rows=$(awk -F, -v total="$total" 'NR > 1 && $18 == "PASS" && $17 == total' "$(ls "$tree"/moved/log/*/*_K2.csv | sort | tail -1)" | wc -l)
  [ -n "$total" ] && [ "$rows" -eq 1 ] || fail "simulation on $drive: $rows passed K2 rows with the port's $total bad blocks, not 1"
  echo "simulation on $drive: $bad factory-bad blocks found, $sectors user sectors (${gib} GiB) in the UDP and partition.conf"
}

check=check_${flow//-/_}
declare -F "$check" > /dev/null || fail "no check of the flow $flow"
prepare=prepare_${flow//-/_}
! declare -F "$prepare" > /dev/null || "$prepare"
if [ "$flow" = choice-stays ]; then main_job --flow scan-no-original-bad; else main_job --flow "$flow"; fi
"$check"
echo "$flow on $drive: done and checked"
