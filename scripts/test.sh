#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (only what is missing), builds the station
# and runs every test. CI calls exactly this.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(build-essential cmake ninja-build pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev liblua5.2-dev libtinyxml2-dev libminizip-dev libudev-dev libcrypt-dev
          hdparm python3 dosfstools
          libwxgtk3.2-dev xvfb xauth fonts-wqy-microhei xdotool openbox)
# The sanitizer lanes of CI build with clang as well (and its sanitizer and
# libFuzzer runtimes).
if [ -n "${STATION_ASAN:-${CI:-}}" ] && [ "${STATION_ASAN:-1}" != "0" ]; then
  PACKAGES+=(clang libclang-rt-dev)
fi
# Each step says how long it took (and the whole run so far), so that a slow
# lane shows in CI's output.
STEP_START=$SECONDS
step_done() {
  echo "== $1: $((SECONDS - STEP_START)) s (all so far $SECONDS s)"
  STEP_START=$SECONDS
}
source scripts/packages.sh
ensure_packages "${PACKAGES[@]}"
step_done "packages"

# Every folder includes only folders below it (scripts/floors.txt): checked
# first, in well under a second, so a layering fault fails before the build.
python3 scripts/check_floors.py

BUILD=${BUILD_DIR:-build}
# Parallel build and test jobs: JOBS from the environment, else every core.
JOBS=${JOBS:-$(nproc)}
# The test trees keep line tables only: backtraces and sanitizer reports
# still name file and line, and each tree builds in about half the time of
# full debug information.
TEST_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATION_WERROR=ON
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
cmake -S . -B "$BUILD" -G Ninja "${TEST_FLAGS[@]}"
cmake --build "$BUILD" -j "$JOBS"
step_done "build"
# The tests make tool roots and simulated drives' files (hundreds of
# megabytes for the produced drives) under TMPDIR: in memory when there is
# room for that, else where the system keeps them.
SHM_FREE_KB=$(df --output=avail -k /dev/shm 2>/dev/null | tail -1 || echo 0)
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ] && [ "${SHM_FREE_KB:-0}" -ge $((6 * 1024 * 1024)) ]; then
  export TMPDIR=/dev/shm
fi
TSAN_ON=; ASAN_ON=
if [ -n "${STATION_TSAN:-${CI:-}}" ] && [ "${STATION_TSAN:-1}" != "0" ]; then TSAN_ON=1; fi
if [ -n "${STATION_ASAN:-${CI:-}}" ] && [ "${STATION_ASAN:-1}" != "0" ]; then ASAN_ON=1; fi
TSAN_BUILD="${BUILD}-tsan"
ASAN_BUILD="${BUILD}-asan"

# The sanitizer trees build one after the other in the background from the
# start of the tests on: the tests wait on timers, drives and each other and
# leave most cores idle. The builds run at the lowest priority, so the tests
# keep the cores they use; each build's output is shown once a lane needs it.
# The ThreadSanitizer tree holds only the programs with threaded tests
# (labelled threads; those on produced drives produced-threads, with the
# drives they need made first); the AddressSanitizer tree everything, with
# the fuzz targets.
BG_PID=
trap '[ -n "$BG_PID" ] && kill -- -"$BG_PID" 2>/dev/null || true' EXIT
BG_STEPS=()
if [ -n "$TSAN_ON" ]; then
  cmake -S . -B "$TSAN_BUILD" -G Ninja "${TEST_FLAGS[@]}" \
        -DSTATION_SANITIZE=thread -DSTATION_BENCH=OFF -DSTATION_WX=OFF
  rm -f "$TSAN_BUILD/build.rc"
  BG_STEPS+=("$TSAN_BUILD|threaded_tests")
fi
if [ -n "$ASAN_ON" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$ASAN_BUILD" -G Ninja "${TEST_FLAGS[@]}" \
        -DSTATION_SANITIZE=address,undefined -DSTATION_FUZZ=ON -DSTATION_BENCH=OFF -DSTATION_WX=OFF
  rm -f "$ASAN_BUILD/build.rc"
  BG_STEPS+=("$ASAN_BUILD|all")
fi
if [ ${#BG_STEPS[@]} -gt 0 ]; then
  # A process group of its own, so that an early end stops the whole chain.
  setsid bash -c '
    jobs=$1; shift
    # A new session is a scheduling group of its own where the kernel groups
    # sessions (autogroup): the group, not only its processes, takes the
    # lowest priority, or the builds would take half the machine from the tests.
    echo 19 > /proc/self/autogroup 2>/dev/null || true
    for step in "$@"; do  # tree|target
      tree=${step%|*}; rc=0
      nice -n 19 cmake --build "$tree" -j "$jobs" --target "${step##*|}" > "$tree/build.log" 2>&1 || rc=$?
      echo "$rc" > "$tree/build.rc.part" && mv "$tree/build.rc.part" "$tree/build.rc"
      [ "$rc" -eq 0 ] || exit "$rc"
    done' build-chain "$JOBS" "${BG_STEPS[@]}" &
  BG_PID=$!
fi
finish_build() {  # finish_build TREE: waits for the tree's background build
  local rc
  while [ ! -f "$1/build.rc" ]; do
    kill -0 "$BG_PID" 2>/dev/null || { echo "the background build of $1 ended without a result"; exit 1; }
    sleep 2
  done
  rc=$(cat "$1/build.rc")
  cat "$1/build.log"
  if [ "$rc" -ne 0 ]; then echo "build failed (exit $rc)"; exit "$rc"; fi
}

# (The threaded tests of the programs run in shares are there again on their
# own, for the ThreadSanitizer lane: once is enough here.)
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 300 -LE '^one-process-threads$'
step_done "tests"

# The device-I/O classes on real kernel drivers in a virtual machine: in CI,
# or when asked for (STATION_KERNEL_LANE=1; 0 turns it off).
if [ -n "${STATION_KERNEL_LANE:-${CI:-}}" ] && [ "${STATION_KERNEL_LANE:-1}" != "0" ]; then
  BUILD_DIR="$BUILD" bash scripts/kernel-test.sh
  step_done "kernel lane"
fi

# The threaded parts again under ThreadSanitizer: in CI, or when asked for.
if [ -n "$TSAN_ON" ]; then
  finish_build "$TSAN_BUILD"
  step_done "ThreadSanitizer build (rest)"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
    ctest --test-dir "$TSAN_BUILD" --output-on-failure -j "$JOBS" --timeout 600 -L '^(threads|produced-threads)$'
  step_done "ThreadSanitizer tests"
fi

# Everything again under clang's AddressSanitizer and UndefinedBehaviorSanitizer
# (any undefined behaviour fails), with the fuzz targets built in the same tree
# (their saved inputs run among the tests), then a short run of every fuzz
# target: in CI, or when asked for (STATION_ASAN=1).
if [ -n "$ASAN_ON" ]; then
  finish_build "$ASAN_BUILD"
  step_done "AddressSanitizer build (rest)"
  # Tests whose fault this lane found and whose mend has not landed yet (an
  # empty list leaves none out).
  ASAN_PENDING=$( (grep -v '^#' scripts/asan-pending.txt || true) | (grep . || true) | sed 's/.*/^&$/' | paste -sd'|')
  # clang 14's runtime takes some dynamic TLS blocks (those of the loaded scan
  # plug-ins among them) for a pre-2.25 glibc header and LeakSanitizer's tracer
  # then crashes at exit; leaks are still found without the interceptor.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
  # The full pages of the example parts (label full-page) run the whole
  # program as the plain lane did, only several times slower: left out.
  UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --test-dir "$ASAN_BUILD" --output-on-failure -j "$JOBS" --timeout 600 -LE '^(one-process-threads|full-page)$' \
      ${ASAN_PENDING:+-E "$ASAN_PENDING"}
  step_done "AddressSanitizer tests"
  FUZZ_BUILD_DIR="$ASAN_BUILD" bash scripts/fuzz.sh "${STATION_FUZZ_SECONDS:-10}"
  step_done "fuzz targets"
fi
