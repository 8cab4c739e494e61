#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds (default 60), several
# at once, each from the seeds its CMake entry names plus what earlier runs
# found. Builds the clang AddressSanitizer + UndefinedBehaviorSanitizer tree
# with the fuzz targets first when it is not there yet.
#
#   bash scripts/fuzz.sh [seconds]
#
# FUZZ_BUILD_DIR  the build tree (default: ${BUILD_DIR:-build}-asan)
# FUZZ_JOBS       targets run at once (default: the number of cores)
# FUZZ_TARGETS    names to run instead of all (for example "fuzz_profile fuzz_base64")
# FUZZ_TMPDIR     where the targets keep their tool roots (default /dev/shm)
#
# Each target's corpus grows in <build>/fuzz-run/corpus/<target>/; a fault
# leaves its input in <build>/fuzz-run/artifacts/ and the log in
# <build>/fuzz-run/logs/. Save such an input under fuzz/regress/<target>/ to
# make it a test.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-60}
BUILD=${FUZZ_BUILD_DIR:-${BUILD_DIR:-build}-asan}
JOBS=${FUZZ_JOBS:-$(nproc)}

if ! grep -q "^STATION_FUZZ:BOOL=ON" "$BUILD/CMakeCache.txt" 2>/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATION_WERROR=ON \
        -DSTATION_SANITIZE=address,undefined -DSTATION_FUZZ=ON -DSTATION_BENCH=OFF
fi
mapfile -t ALL < "$BUILD/fuzz/targets.txt"
read -r -a TARGETS <<< "${FUZZ_TARGETS:-${ALL[*]}}"
cmake --build "$BUILD" -j "$JOBS" --target "${TARGETS[@]}"

RUN="$BUILD/fuzz-run"
mkdir -p "$RUN/logs" "$RUN/artifacts"
# The targets write (and sync) their files in a tool root of their own; memory
# is much faster than a disk for that.
FUZZ_TMPDIR=${FUZZ_TMPDIR:-/dev/shm}
if [ -d "$FUZZ_TMPDIR" ] && [ -w "$FUZZ_TMPDIR" ]; then export TMPDIR="$FUZZ_TMPDIR"; fi
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

run_one() {
  local t=$1 corpus="$RUN/corpus/$1" i=0
  mkdir -p "$corpus"
  while IFS= read -r seed; do
    [ -n "$seed" ] || continue
    i=$((i + 1))
    cp -f "$seed" "$corpus/seed-$i-$(basename "$seed" | tr ' ' '_')"
  done < "$BUILD/fuzz/$t.seeds"
  local rc=0
  "$BUILD/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$RUN/artifacts/$t-" "$corpus" > "$RUN/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" > "$RUN/logs/$t.rc"
}

for t in "${TARGETS[@]}"; do
  rm -f "$RUN/logs/$t.rc"
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  run_one "$t" &
done
wait
failed=()
for t in "${TARGETS[@]}"; do
  [ "$(cat "$RUN/logs/$t.rc" 2>/dev/null)" = "0" ] || failed+=("$t")
done

printf '%-28s %12s %8s\n' target executions corpus
for t in "${TARGETS[@]}"; do
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$RUN/logs/$t.log" | tail -1)
  printf '%-28s %12s %8s\n' "$t" "${execs:-?}" "$(find "$RUN/corpus/$t" -type f | wc -l)"
done
if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "=== $t found a fault (log $RUN/logs/$t.log):"
    grep -E "ERROR: |runtime error|SUMMARY|Test unit written" "$RUN/logs/$t.log" | head -20 || tail -30 "$RUN/logs/$t.log"
  done
  exit 1
fi
