#!/usr/bin/env bash
# The main job's --no-build runs a laid-out tree as it stands, and a new
# lay-out keeps the production records a run left:
#   no_build_test.sh <built station folder> <lay_out_station.sh of the build> <source folder>
# 1. A build folder holding nothing but a copy of the station (no CMake cache):
#    --no-build runs the job there, and a setting the operator added, a report
#    and a log left by an earlier run are as they were; without the tree it
#    ends with 2 and names what is missing.
# 2. The station laid out again over that tree keeps the operator's file and
#    the records of both runs; laid out --shipped, the configuration as shipped
#    is back (the operator's file gone) and the records are still kept.
set -u
station=$1 layout=$2 src=$3
. "$(dirname "$0")/station_lib.sh"
station_scratch no-build
tree=$work/build/station
mkdir -p "$work/build"
cp -a "$station" "$tree" || exit 1
mkdir -p "$tree/moved/log/earlier" "$tree/UI_3/log/Brellum" "$tree/log"
echo "operator's own" > "$tree/UserCfg/operator-marker.txt"
echo "earlier,report,PASS" > "$tree/moved/log/earlier/earlier_K2.csv"
echo "earlier summary" > "$tree/UI_3/log/Brellum/Production_earlier.txt"
echo "earlier watcher line" > "$tree/log/19990101.log"
records="moved/log/earlier/earlier_K2.csv UI_3/log/Brellum/Production_earlier.txt log/19990101.log"
(cd "$tree" && md5sum $records) > "$work/records.md5" || exit 1
(cd "$tree" && md5sum UserCfg/operator-marker.txt) > "$work/marker.md5" || exit 1

unchanged() {  # <checksum list>
  (cd "$tree" && md5sum -c --quiet "$1") || fail "a file of $1 changed or is gone"
}

# 1. The tree as it stands.
out=$(env -u STATION_TREE BUILD_DIR="$work/build" STATION_TEMP_DIR="$work/temp" \
  timeout 300 bash "$src/scripts/main-job.sh" --no-build --ports 1 2>&1)
rc=$?
echo "$out" | grep -E 'main job:|end:|no-build|main-job'
[ $rc -eq 0 ] || { echo "$out"; fail "--no-build on a tree without a build ended with $rc"; }
unchanged "$work/records.md5"
unchanged "$work/marker.md5"
ls "$tree"/moved/log/*/*_K2.csv | grep -qv earlier || fail "the job wrote no report of its own"

out=$(env -u STATION_TREE BUILD_DIR="$work/none" STATION_TEMP_DIR="$work/temp" \
  timeout 60 bash "$src/scripts/main-job.sh" --no-build --ports 1 2>&1)
rc=$?
echo "$out"
[ $rc -eq 2 ] || fail "--no-build without a tree ended with $rc, not 2"
grep -q "$work/none/station" <<< "$out" || fail "the refusal does not name the missing tree"
[ ! -e "$work/none" ] || fail "--no-build made $work/none"

# 2. Laid out again.
reports=$(cd "$tree" && ls moved/log/*/*_K2.csv UI_3/log/Brellum/Production_*.txt)
sh "$layout" "$tree" > /dev/null || fail "the station could not be laid out again"
[ -x "$tree/Pelmora" ] || fail "no program in the tree laid out again"
unchanged "$work/marker.md5"
unchanged "$work/records.md5"
for f in $reports; do [ -s "$tree/$f" ] || fail "the lay-out lost $f"; done
sh "$layout" "$tree" --shipped > /dev/null || fail "the station could not be laid out as shipped"
[ -x "$tree/Pelmora" ] || fail "no program in the tree laid out as shipped"
[ ! -e "$tree/UserCfg/operator-marker.txt" ] || fail "--shipped kept a file the station does not ship"
unchanged "$work/records.md5"
for f in $reports; do [ -s "$tree/$f" ] || fail "--shipped lost $f"; done
echo "no build: ok"
