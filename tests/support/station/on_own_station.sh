#!/usr/bin/env bash
# Runs a command on a station laid out afresh for it alone, with a temporary
# folder of its own, so that jobs which write into the station (logs,
# reports, bridge chips) run side by side, whatever earlier runs left in the
# built one, which stays as it is:
#   on_own_station.sh <lay_out_station.sh of the build> <command> [argument]...
# The command finds the station in STATION_TREE (scripts/main-job.sh runs it).
set -u
layout=$1
shift
. "$(dirname "$0")/station_lib.sh"
station_scratch own-station
sh "$layout" "$work/station" > /dev/null || { echo "the station could not be laid out in $work"; exit 1; }
export STATION_TREE=$work/station STATION_TEMP_DIR=$work/temp
"$@"
