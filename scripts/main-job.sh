#!/usr/bin/env bash
# The station's main job, on a fresh Debian 12 machine: installs the Debian
# packages the build needs that are missing, builds the station tree
# <build>/station/ (the program, its libraries and plug-ins, the
# configuration as shipped, the simulated drives' set; over a station that
# ran, an upgrade that keeps its serial counters, settings and password), then runs every port
# of the operator program on simulated drives and prints each port's steps and
# results, the outcome and the wall time.
#   bash scripts/main-job.sh [--ports N] [--drive NAME] [--flow NAME] [--failing P] [--bridge] [--kept] [--no-build] [--wx]
# --ports: simulated drives (1 to 24, default 8); --drive: the example drive
# they are (default B17A-1x1x1x2); --flow: the production flow the station
# is set to from this job on (Pelmora --help names them; it stays the
# station's choice until another --flow); --failing: the drive on that port fails
# its erase (the job then ends with 1, that port FAIL); --bridge: the drives
# stand behind simulated USB bridge chips, which the station prepares on
# arrival and programs in the bridge step (with --failing, that drive's
# bridge refuses the serial number); --kept: the drives are kept between
# jobs under the station's sim/kept/ (a job of the normal flow produces them,
# a later job with --kept and --flow upgrade, qc, ... takes them as it left
# them); --no-build: run the laid-out tree
# <build>/station as it stands, no install, no build, no lay-out (CI, after
# scripts/test.sh has built it; STATION_TREE: run that laid-out station
# folder as it stands); --wx: the program on its display
# backend under Xvfb, as an operator sees it, ending in a screenshot of the
# frame (<build>/main-job.png) and the count of its green tiles. Exit 0: every port passed; 1: a
# port failed; 2: nothing started or the time ran out (or the build failed).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
build=1
wx=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ports|--drive|--failing|--flow)
      [ $# -ge 2 ] || { echo "main-job: $1 needs a value" >&2; exit 2; }
      args+=("$1" "$2"); shift 2 ;;
    --bridge|--kept) args+=("$1"); shift ;;
    --no-build) build=0; shift ;;
    --wx) wx=1; shift ;;
    *) echo "usage: bash scripts/main-job.sh [--ports N] [--drive NAME] [--flow NAME] [--failing P] [--bridge] [--kept] [--no-build] [--wx]" >&2; exit 2 ;;
  esac
done

if [ "$build" = 1 ]; then
  # What scripts/test.sh installs for its main tree, the display backend and
  # Xvfb among them, and its flags: the one build serves both commands, and
  # neither rebuilds the other's tree.
  source scripts/packages.sh
  ensure_packages build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
    zlib1g-dev liblua5.2-dev libtinyxml2-dev libminizip-dev libudev-dev libcrypt-dev hdparm python3 dosfstools \
    libwxgtk3.2-dev xvfb xauth fonts-wqy-microhei
  python3 scripts/check_floors.py
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATION_WERROR=ON \
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  fi
fi
# The station target lays the tree out at every build, keeping the state of
# a station that ran (tests/support/station/station_tree.cpp). STATION_TREE
# names a laid-out station to run as it stands instead (a test's own copy),
# and so does --no-build: an operator's settings and the tree's records stay
# as they are, and no build folder is needed beside it.
tree=${STATION_TREE:-$BUILD/station}
if [ "$build" = 1 ] && [ -z "${STATION_TREE:-}" ]; then
  cmake --build "$BUILD" -j "$JOBS" --target station || exit 2
fi
if [ ! -x "$tree/Pelmora" ]; then
  echo "main-job: no laid-out station in $tree (no $tree/Pelmora); build it without --no-build, or name one in STATION_TREE" >&2
  exit 2
fi

# The program's temporary folder is named after the station folder's name:
# each build tree gets one of its own, so jobs of several trees can run at once.
: "${STATION_TEMP_DIR:=$(realpath "$BUILD")/station-temp}"
export STATION_TEMP_DIR

start=$(date +%s%N)
set +e
# The station's files find the libraries they link in its root by run paths
# relative to themselves: no search path is needed.
if [ "$wx" = 1 ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$tree/Pelmora" --run-all "${args[@]}" --capture "$(realpath "$BUILD")/main-job.png"
else
  "$tree/Pelmora" --headless --run-all "${args[@]}"
fi
rc=$?
set -e
end=$(date +%s%N)
ms=$(( (end - start) / 1000000 ))
printf 'main job: exit %d, wall time %d.%03d s\n' "$rc" $((ms / 1000)) $((ms % 1000))
exit "$rc"
