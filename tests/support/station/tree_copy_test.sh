#!/usr/bin/env bash
# The built station copied elsewhere runs with the build out of reach:
#   tree_copy_test.sh <built station folder> <folder to hide>...
# 1. Every ELF file of the copy (programs, libraries, plug-ins, tools) finds
#    what it links through run paths relative to itself ($ORIGIN) that stay
#    inside the copy; the programs and tools are among them.
# 2. One folder for the bridge plug-ins, and no library shipped twice.
# 3. With the given folders (the build and source trees) hidden behind empty
#    ones in a mount namespace of the test's own, and without a search path
#    (LD_LIBRARY_PATH unset): ldd finds every library that each ELF file of
#    the copy links, and the main job passes on two ports. Where no such
#    namespace can be made (user namespaces turned off), the copy is checked
#    with the folders in place, which 1 already keeps honest.
set -u
. "$(dirname "$0")/station_lib.sh"

# The ELF files below a folder, one a line. The magic is read by the shell
# itself (up to 4 bytes, stopping at a NUL): a process or three for each of
# the tree's thousand files took minutes where starting a process is slow.
elf_files() {
  local f magic LC_ALL=C
  while IFS= read -r -d '' f; do
    magic=
    IFS= read -r -n 4 -d '' magic < "$f"
    [ "$magic" = $'\x7fELF' ] && printf '%s\n' "$f"
  done < <(find "$1" -type f -print0)
}

# Part 3 on the copy: run inside the namespace, or as it stands.
loads_and_runs() {
  local copy=$1 temp=$2 f out rc elves
  mapfile -t elves < <(elf_files "$copy")
  for f in "${elves[@]}"; do
    out=$(env -u LD_LIBRARY_PATH ldd "$f" 2>&1)
    if grep -q 'not found' <<< "$out"; then
      echo "$out"
      fail "${f#"$copy"/}: a library it links is not found"
    fi
  done
  echo "every ELF file of the copy finds what it links"
  out=$(env -u LD_LIBRARY_PATH STATION_TEMP_DIR="$temp" timeout 300 "$copy/Pelmora" --headless --run-all --ports 2 2>&1)
  rc=$?
  echo "$out" | grep -E 'main job:|end:'
  [ "$rc" -eq 0 ] || { echo "$out"; fail "the main job on the copy ended with $rc"; }
  [ "$(echo "$out" | grep -cE '^port [12] end: ')" -eq 2 ] || fail "not every port of the copy ended"
}

if [ "${1:-}" = --hidden ]; then
  # In the namespace: the folders hidden, then the checks.
  copy=$2 temp=$3
  shift 3
  # A folder inside one hidden before is gone already.
  for d in "$@"; do [ ! -d "$d" ] || mount -t tmpfs tmpfs "$d" || exit 3; done
  for d in "$@"; do [ ! -d "$d" ] || [ -z "$(ls -A "$d")" ] || fail "$d is not hidden"; done
  loads_and_runs "$copy" "$temp"
  exit $?
fi

station=$1
shift
station_copy tree-copy
for d in "$@"; do
  case "$work/" in "$(realpath "$d")/"*) fail "the temporary folder $work lies in $d, which is to be hidden" ;; esac
done

# 1. Run paths.
mapfile -t elves < <(elf_files "$copy")
for f in "${elves[@]}"; do
  rel=${f#"$copy"/}
  paths=$(readelf -d "$f" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]$/\1/p')
  IFS=: read -ra entries <<< "$paths"
  for e in "${entries[@]}"; do
    case "$e" in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "$rel: run path $e is not relative to the file" ;;
    esac
    to=$(realpath -m "$(dirname "$f")/${e#\$ORIGIN}")
    case "$to/" in "$copy/"*) ;; *) fail "$rel: run path $e leads out of the station" ;; esac
  done
done
for p in Pelmora tools/remote-ctl public/DLL/Release/ThreadManage/libSorveth.so; do
  [ -f "$copy/$p" ] || fail "no $p in the station"
done
echo "${#elves[@]} ELF files, every run path relative to the file and inside the station"

# 2. One folder each.
[ "$(find "$copy" -maxdepth 2 -ipath "$copy/vezi/dll" | wc -l)" -eq 1 ] || fail "the bridge plug-ins lie in more than one folder"
twice=$(find "$copy" -type f -name '*.so' -printf '%f\n' | sort | uniq -d)
[ -z "$twice" ] || fail "libraries shipped twice: $twice"

# 3. The build out of reach.
mkdir -p "$work/probe"
if unshare -rm sh -c 'mount -t tmpfs tmpfs "$1"' sh "$work/probe" 2> /dev/null; then
  echo "hidden: $*"
  unshare -rm bash "$0" --hidden "$copy" "$work/temp" "$@"
else
  echo "no mount namespace to be had here: the copy is checked with the build in place"
  loads_and_runs "$copy" "$work/temp"
fi
