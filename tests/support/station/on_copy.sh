#!/usr/bin/env bash
# Runs a command on a station laid out afresh for it alone, with a temporary
# folder of its own, so that jobs which write into the station (logs,
# reports, bridge chips) run side by side, whatever earlier runs left in the
# built one, which stays as it is:
#   on_copy.sh <lay_out_station.sh of the build> <command> [argument]...
# The command finds the station in STATION_TREE (scripts/main-job.sh runs it).
set -u
layout=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/on-copy.XXXXXX") || exit 1
trap '[ -n "${KEEP_WORK:-}" ] && echo "scratch folder kept: $work" || rm -rf "$work"' EXIT
work=$(realpath "$work") || exit 1
sh "$layout" "$work/station" > /dev/null || { echo "the station could not be laid out in $work"; exit 1; }
export STATION_TREE=$work/station STATION_TEMP_DIR=$work/temp
"$@"
