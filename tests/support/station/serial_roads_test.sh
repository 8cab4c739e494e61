#!/usr/bin/env bash
# No road between two batches gives a serial twice, on a copy of the built
# station:
#   serial_roads_test.sh <built station folder> <lay-out script>
# Batches of the example drive's set, one after another, each ending its own
# way: to its end, in a program started again, stopped (SIGINT), killed
# (SIGKILL) once every port's run has its serial, one port alone, and the
# active set switched to another drive's and back. Every serial a run was
# given (its end line names it; a killed run's is the number its start had
# from the set, BEGIN_SERIAL + its port) is new on the station. Another
# part's set, which ships the same range, and the station laid out
# --shipped (every counter as shipped) are refused at their start by the
# station's record of the serials given, naming the serial and its set.
set -u
station=$1 layout=$2
. "$(dirname "$0")/station_lib.sh"
station_copy serial-roads
rm -rf "$copy/moved" "$copy/UI_3/log"
station_defaults
main=B17A-1x1x1x2
given=$work/given  # lines "<set> <serial> <road>"
: > "$given"

begin_of() { tr -d '\r' < "$copy/UI_3/Parameter/MP_$1.conf" | sed -n 's/^BEGIN_SERIAL=//p'; }

# The serials the end lines of the output name, noted for the set.
note_ends() {  # <output file> <set> <road>
  grep -oE '^port [0-9]+ end: .*Serial no\.:[A-Z0-9]+' "$1" | sed 's/.*://' | sed "s/^/$2 /; s/\$/ $3/" >> "$given"
}

# The program on the station until its job ends, or until the signal named
# once every port has shown a step of its run (each run takes its serial as
# it begins).
batch() {  # <road> <set> <ports> [signal]
  local road=$1 set=$2 n=$3 sig=${4:-} out=$work/out-$1 i
  STATION_TEMP_DIR="$work/temp" "$copy/Pelmora" --headless --run-all --ports "$n" --drive "$set" > "$out" 2>&1 &
  pid=$!
  if [ -n "$sig" ]; then
    for i in $(seq 1 600); do
      [ "$(grep -oE '^port [0-9]+ step:' "$out" | sort -u | wc -l)" -ge "$n" ] && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    kill -0 $pid 2>/dev/null || { cat "$out"; fail "$road: the job ended before the signal"; }
    kill -"$sig" $pid
  fi
  for i in $(seq 1 3000); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  pid=
  grep -E '^port [0-9]+ end:|^main job:' "$out" | sed "s/^/$road: /"
  note_ends "$out" "$set" "$road"
}

batch first $main 4
batch restarted $main 4
batch sigint $main 4 INT
[ "$(grep -c " sigint\$" "$given")" -eq 4 ] || fail "the stopped batch's end lines name no four serials"
b=$(begin_of $main)
batch killed $main 4 KILL
# The drives of the killed batch carry the numbers their runs took as they
# began: BEGIN_SERIAL as the batch found it, plus the port.
prefix=${b%%[0-9]*} digits=${b#"$prefix"}
for p in 0 1 2 3; do
  printf '%s %s%0*d killed\n' $main "$prefix" ${#digits} $((10#$digits + p)) >> "$given"
done
batch alone $main 1

# A start the record refuses: its box names the serial, its set and the
# switch that gives it again; no drive is started.
refused() {  # <road> <set> <ports> <serial>
  local road=$1 set=$2 n=$3 sn=$4 out=$work/out-$1 i
  STATION_TEMP_DIR="$work/temp" "$copy/Pelmora" --headless --run-all --ports "$n" --drive "$set" > "$out" 2>&1 &
  pid=$!
  for i in $(seq 1 600); do
    grep -q "Serial $sn of port 1 was given on .* by MP_$main.conf" "$out" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  pid=
  grep -E "Serial $sn|^port [0-9]+ end:" "$out" | sed "s/^/$road: /"
  grep -q "Serial $sn of port 1 was given on .* by MP_$main.conf.*SAME_SN_IS_ENABLE_MP" "$out" ||
    { cat "$out"; fail "$road: no refusal naming $sn, its set and SAME_SN_IS_ENABLE_MP"; }
  grep -qE "^port [0-9]+ step:" "$out" && fail "$road: a drive was started"
  note_ends "$out" "$set" "$road"
}
# Another part's set starts at the same shipped serial.
refused other N18A-2x2x2x4 2 AA0000000001
batch back $main 4
# Laid out as shipped: the counters are back at the first serial, the record stays.
sh "$layout" "$copy" --shipped > "$work/shipped.out" 2>&1 || { cat "$work/shipped.out"; fail "lay-out --shipped failed"; }
grep -q "kept: .*the record of the serials given" "$work/shipped.out" || fail "--shipped does not say what it keeps"
[ "$(begin_of $main)" = AA0000000001 ] || fail "--shipped left the counter at $(begin_of $main)"
station_defaults
refused shipped $main 4 AA0000000001

echo "serials given, by set:"
sort "$given" | awk '{print "  " $0}'
[ "$(grep -c "^$main " "$given")" -ge $((4 * 5 + 1)) ] || fail "fewer serials noted than the batches gave"
dups=$(awk '{print $2}' "$given" | sort | uniq -d)
[ -z "$dups" ] || fail "given twice: $(for n in $dups; do grep " $n " "$given" | awk '{print $2 " (" $1 ", " $3 ")"}' | tr '\n' ' '; done)"
echo "serial roads: ok"
