# Helpers of the tests that run the operator program on a copy of the built
# station; sourced, not run. The caller sets station (the built station
# folder) and pid (the program started, once started; cleared once it has
# ended), and may define cleanup_hook, run when the test ends, and fail_hook,
# run by fail before it ends the test.

fail() {
  echo "FAIL: $*"
  declare -F fail_hook >/dev/null && fail_hook
  exit 1
}

station_cleanup() {
  declare -F cleanup_hook >/dev/null && cleanup_hook
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  # The window manager of a test on a virtual screen (wx_lib.sh).
  [ -n "${wmpid:-}" ] && kill "$wmpid" 2>/dev/null
  # KEEP_WORK=1 leaves it for a look at what the program wrote.
  [ -n "${KEEP_WORK:-}" ] && { echo "scratch folder kept: $work"; return; }
  rm -rf "$work"
}

# A scratch folder of the test's own (work, gone when the test ends) with a
# copy of the station in it (copy): the tree must work wherever it is copied,
# and the built one stays as it was for the other tests. Both paths are real
# (no link on the way), as the copy's own files name them.
station_copy() {  # <name of the scratch folder>
  station_scratch "$1"
  copy=$work/station
  cp -a "$station" "$copy" || exit 1
}

# The scratch folder alone (work, gone when the test ends, its path real).
station_scratch() {  # <name of the scratch folder>
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 1
  trap station_cleanup EXIT
  work=$(realpath "$work") || exit 1
}

# Other jobs leave the shared station as they set it (bridge switch, page
# size, parameter file): set back to the example drive's parameter set on a
# page of eight, without bridge chips.
station_defaults() {
  sed -i -e 's/^IS_USB_CFG_DEL=.*/IS_USB_CFG_DEL=False/' -e 's/^PORT_NUM=.*/PORT_NUM=0/' \
    -e 's/^CFG_PATH=.*/CFG_PATH=\\UI_3\\Parameter\\MP_B17A-1x1x1x2.conf/' "$copy/UI_3/UI.conf"
}

# A drive set of clean drives of the station's example drive on the tree of
# four hubs (or the one named), on the disks sdb, sdc, ..., their seeds
# counted up from the first; the flags given end each drive's line.
drive_set() {  # <file> <drives> [first seed] [tree] [flags]
  local i n name seed=${3:-24301} flags=${5:+ $5}
  { echo "tree ${4:-bench-4hubs}"
    for i in $(seq 0 $(($2 - 1))); do
      n=$((i + 2)); name=
      while [ $n -gt 0 ]; do name=$(printf "\\$(printf %o $((97 + (n - 1) % 26)))")$name; n=$(( (n - 1) / 26 )); done
      echo "drive tarq example:B17A-1x1x1x2 $((seed + i)) sd$name clean$flags"
    done
  } > "$1"
}

# Makes the drive on the disk given take its NAND's time (a run of some
# fifteen seconds where the others take one or two); fails when the set
# names no such drive.
drive_timed() {  # <file> <disk, e.g. sdb>
  sed -i "/^drive .* $2\( \|\$\)/s/\$/ timed/" "$1"
  grep -Eq "^drive .* $2( .*)? timed\$" "$1" || fail "the drive on $2 of $1 is not made timed"
}
