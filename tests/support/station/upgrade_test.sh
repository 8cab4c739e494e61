#!/usr/bin/env bash
# A lay-out over a station that ran is an upgrade: the station's state stays.
#   upgrade_test.sh <lay_out_station.sh of the build> <station_password> <built station> <source folder>
# A station laid out for the test alone gets a password of its field engineer
# and runs a batch on a page of sixteen (the page size is the program's own
# write); laid out again, it keeps the parameter set's serial counter, the
# page size and the password, takes the program anew, and the next batch
# starts (not refused by the integrity check) and gives the serials that
# follow, none twice. Laid out once more from a shipped tree that changed the
# page size as well, the station's setting stays and the new shipped file
# lies beside it, named on the output; the start is still not refused. A file
# changed behind the station's back still fails the integrity check after a
# lay-out.
set -u
layout=$1 password=$2 station=$3 src=$4
. "$(dirname "$0")/station_lib.sh"
station_scratch upgrade
tree=$work/station
set_file=$tree/UI_3/Parameter/MP_B17A-1x1x1x2.conf

setting() {  # <file> <key>: the value, without the line end
  grep -i "^$2=" "$1" | head -1 | cut -d= -f2- | tr -d '\r'
}

batch() {  # <ports> <name>: runs the main job; its serials in $work/<name>.serials
  local out rc
  out=$(STATION_TREE=$tree STATION_TEMP_DIR=$work/temp timeout 300 \
    bash "$src/scripts/main-job.sh" --no-build --ports "$1" 2>&1)
  rc=$?
  echo "$out" | grep -E 'main job:|end:|refused|Check CFG'
  [ $rc -eq 0 ] || { echo "$out" | tail -20; fail "batch $2 ended with $rc"; }
  # The serials the ports' end lines give, one a line.
  echo "$out" | grep -E '^port [0-9]+ end: ' | grep -oE 'Serial no\.:[A-Z0-9]+' | cut -d: -f2 | sort > "$work/$2.serials"
  echo "batch $2: serials $(tr '\n' ' ' < "$work/$2.serials")"
}

sh "$layout" "$tree" > /dev/null || fail "the station could not be laid out"
[ "$(setting "$set_file" BEGIN_SERIAL)" = AA0000000001 ] || fail "the shipped set does not start at AA0000000001"
"$password" "$tree" set "line seven" || fail "the password could not be set"

# Batch 1: nine drives on a page of sixteen.
batch 9 one
[ "$(wc -l < "$work/one.serials")" -eq 9 ] || fail "batch one gave $(wc -l < "$work/one.serials") serials, not 9"
next=$(setting "$set_file" BEGIN_SERIAL)
page=$(setting "$tree/UI_3/UI.conf" PORT_NUM)
[ "$next" = AA0000000010 ] || fail "after batch one the set's next serial is '$next'"
[ "$page" = 1 ] || fail "batch one left the page size '$page'"
printf 'x' >> "$tree/Pelmora"
# A parameter set the station no longer keeps stays gone: brought back as
# shipped, it would give its serials again.
rm "$tree/UI_3/Parameter/MP_N18A-4x2-gap.conf"

# Laid out again over it, the build as it was.
out=$(sh "$layout" "$tree") || { echo "$out"; fail "the station could not be laid out again"; }
echo "$out"
[ "$(setting "$set_file" BEGIN_SERIAL)" = "$next" ] ||
  fail "the lay-out set the next serial back to $(setting "$set_file" BEGIN_SERIAL) from $next"
[ "$(setting "$tree/UI_3/UI.conf" PORT_NUM)" = "$page" ] || fail "the lay-out reset the page size"
"$password" "$tree" check "line seven" || fail "the password did not survive the lay-out"
! "$password" "$tree" check "line eight" || fail "the password check opens on a wrong password"
cmp -s "$tree/Pelmora" "$station/Pelmora" || fail "the lay-out kept an old program"
! grep -q shipped-new <<< "$out" || fail "nothing shipped changed, yet a file was laid beside"
[ ! -e "$tree/UI_3/Parameter/MP_N18A-4x2-gap.conf" ] || fail "the lay-out brought back a parameter set the station removed"

# Batch 2: the serials go on from where batch one ended.
batch 9 two
first=$(head -1 "$work/two.serials")
[ "$first" = "$next" ] || fail "batch two began at $first, not at $next"
again=$(comm -12 "$work/one.serials" "$work/two.serials")
[ -z "$again" ] || fail "batch two gave serials again: $again"

# A shipped tree of a page of twenty-four: the station's page size stays, the
# new UI.conf lies beside it, named.
next=$(setting "$set_file" BEGIN_SERIAL)
out=$(sh "$layout" "$tree" --ports 24) || { echo "$out"; fail "the station could not be laid out from the new tree"; }
echo "$out"
[ "$(setting "$tree/UI_3/UI.conf" PORT_NUM)" = "$page" ] || fail "the station's page size was not kept"
[ "$(setting "$tree/UI_3/UI.conf.shipped-new" PORT_NUM)" = 2 ] || fail "no new shipped UI.conf beside the station's"
grep -qF "$tree/UI_3/UI.conf.shipped-new" <<< "$out" || fail "the lay-out did not name the file it laid beside"
[ "$(setting "$set_file" BEGIN_SERIAL)" = "$next" ] || fail "the second lay-out lost the serial counter"
batch 1 three
[ "$(cat "$work/three.serials")" = "$next" ] || fail "batch three gave $(cat "$work/three.serials"), not $next"
"$password" "$tree" check "line seven" || fail "the password did not survive the second lay-out"

# A file changed behind the station's back is not vouched for by a lay-out:
# the start after it is still refused.
echo "EXTRA_KEY=1" >> "$tree/UI_3/Conf/FAE/FASet.ini"
sh "$layout" "$tree" > /dev/null || fail "the station could not be laid out over the changed file"
out=$(STATION_TREE=$tree STATION_TEMP_DIR=$work/temp timeout 120 bash "$src/scripts/main-job.sh" --no-build --ports 1 2>&1)
rc=$?
echo "$out" | grep -E 'main job:|integrity'
[ $rc -eq 2 ] && grep -q 'integrity check' <<< "$out" || fail "the start after a file changed behind the station's back was not refused"
echo "upgrade: ok"
