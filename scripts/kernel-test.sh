#!/usr/bin/env bash
# The device-I/O classes against a real Linux storage stack: boots the Debian
# kernel in a small virtual machine (software emulation, no KVM needed) with
# an AHCI SATA disk, a disk on the legacy IDE controller, an NVMe drive, a
# USB mass-storage disk on a root-hub port and another on port 3 of a 4-port
# USB hub, a USB disk of 4 KiB logical blocks, each backed by an image file,
# and a scsi_debug disk that answers every read with half its data (GOOD with
# a residual), a USB disk whose medium is write-protected, and a second NVMe
# drive throttled to 32 KiB/s; runs the station's
# guest test program (tests/kernel/) on them; then checks every write in the
# image files from the host.
#
#   bash scripts/kernel-test.sh            (BUILD_DIR as scripts/test.sh)
#   KERNEL_LANE_KEEP=1 ...                 keeps the work folder for a look
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static cpio kmod python3 sg3-utils)
source scripts/packages.sh
# The lane boots the kernel with a root of its own: the initramfs the kernel
# package would make (minutes of compression, twice) is never used.
ensure_packages --no-install-recommends --env INITRD=No "${PACKAGES[@]}"

BUILD=${BUILD_DIR:-build}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATION_WERROR=ON -DSTATION_BENCH=OFF
fi
cmake --build "$BUILD" -j "$(nproc)" --target kernel_lane
LANE_BIN="$BUILD/tests/kernel_lane"

# The newest installed kernel that has its modules.
KV=""
for v in $(ls /boot | sed -n 's/^vmlinuz-//p' | sort -V); do
  [ -d "/lib/modules/$v/kernel" ] && KV=$v
done
[ -n "$KV" ] || { echo "no kernel image with modules under /boot"; exit 1; }
VMLINUZ=/boot/vmlinuz-$KV

WORK=$(mktemp -d /tmp/kernel-lane.XXXXXX)
cleanup() { [ -n "${KERNEL_LANE_KEEP:-}" ] && echo "work folder kept: $WORK" || rm -rf "$WORK"; }
trap cleanup EXIT
ROOT=$WORK/root
mkdir -p "$ROOT"/{bin,dev,proc,sys,tmp,lane,lib/modules,usr/bin}

# Busybox, the guest program and the libraries it needs.
cp /bin/busybox "$ROOT/bin/busybox"
for tool in sh mount mkdir cat ls sleep insmod poweroff readlink basename echo seq; do
  ln -sf busybox "$ROOT/bin/$tool"
done
# The formatter starts mkfs.fat from its usual place.
mkdir -p "$ROOT/usr/sbin"
cp -L "$(command -v mkfs.fat || echo /sbin/mkfs.fat)" "$ROOT/usr/sbin/mkfs.fat"
# sg_raw sends the hand-built pass-through CDBs the station's are held against.
cp -L "$(command -v sg_raw)" "$ROOT/usr/bin/sg_raw"
cp "$LANE_BIN" "$ROOT/lane/kernel_lane"
for lib in $( (ldd "$LANE_BIN"; ldd "$ROOT/usr/bin/sg_raw") | grep -o '/[^ ]*' | sort -u); do
  mkdir -p "$ROOT$(dirname "$lib")"
  cp -L "$lib" "$ROOT$lib"
done

# The storage modules in load order, with what they depend on.
: > "$ROOT/lane/modules"
for m in sd_mod sg ahci ata_piix nvme xhci_pci usb_storage vfat nls_cp437 nls_iso8859_1 nls_ascii scsi_debug; do
  modprobe -S "$KV" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | grep -v '/scsi_debug\.ko' | while read -r ko; do
  cp "$ko" "$ROOT/lib/modules/"
  echo "/lib/modules/$(basename "$ko")" >> "$ROOT/lane/modules"
done
# scsi_debug is loaded last; once its disk is there it is told to cut every
# read short (see the guest's init below).
SDEBUG_KO=$(modprobe -S "$KV" --show-depends scsi_debug | awk '$1 == "insmod" { print $2 }' | tail -n 1)
cp "$SDEBUG_KO" "$ROOT/lane/scsi_debug.ko"

cat > "$ROOT/init" <<'INIT'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for ko in $(cat /lane/modules); do insmod "$ko" 2>/dev/null; done
insmod /lane/scsi_debug.ko dev_size_mb=8 2>/dev/null
# The sg node of the first disk on a host driver ("ahci", "ata_piix",
# "usb-storage", "scsi_debug"), leaving out devices whose path matches the
# second argument, and with logical blocks of the third's bytes when given.
sg_of() {
  for sg in /sys/class/scsi_generic/sg*; do
    [ -e "$sg" ] || continue
    dev=$(readlink -f "$sg/device")
    [ -n "${2:-}" ] && echo "$dev" | grep -q -- "$2" && continue
    # The formatter's disk (64 MiB) is nobody else's.
    [ "$1" = ahci ] && [ "$(cat "$sg"/device/block/*/size 2>/dev/null | head -n 1)" = 131072 ] && continue
    # The write-protected disk is its own test's alone.
    [ "$(cat "$sg"/device/block/*/ro 2>/dev/null | head -n 1)" = 1 ] && continue
    host=$(echo "$dev" | grep -o 'host[0-9]*' | head -n 1)
    if [ "$(cat /sys/class/scsi_host/$host/proc_name 2>/dev/null)" = "$1" ]; then
      if [ -n "${3:-}" ]; then
        bs=$(cat "$sg"/device/block/*/queue/logical_block_size 2>/dev/null | head -n 1)
        [ "$bs" = "$3" ] || continue
      fi
      echo "/dev/$(basename "$sg")"
      return
    fi
  done
}
# The small AHCI disk the formatter takes (64 MiB: 131072 sectors).
fmt_disk() {
  for b in /sys/block/sd*; do
    [ -e "$b" ] || continue
    host=$(readlink -f "$b/device" | grep -o 'host[0-9]*' | head -n 1)
    [ "$(cat /sys/class/scsi_host/$host/proc_name 2>/dev/null)" = ahci ] && [ "$(cat "$b/size")" = 131072 ] &&
      echo "/dev/${b##*/}"
  done
}
# The write-protected USB disk: the kernel marks its block device read-only.
ro_disk() {
  for b in /sys/block/sd*; do
    [ -e "$b" ] || continue
    [ "$(cat "$b/ro")" = 1 ] && echo "/dev/${b##*/}"
  done
}
# The disk on port 3 of the hub on root port 2: sysfs device "<bus>-2.3".
hub_disk() {
  for b in /sys/block/sd*; do
    [ -e "$b" ] || continue
    readlink -f "$b" | grep -q -- '-2\.3/' && echo "/dev/${b##*/}"
  done
}
# The NVMe namespace whose controller has the serial given.
nvme_of() {
  for b in /sys/block/nvme*n1; do
    [ -e "$b" ] || continue
    [ "$(cat "$b/device/serial" 2>/dev/null | sed 's/ *$//')" = "$1" ] && echo "/dev/${b##*/}"
  done
}
for i in $(seq 1 150); do
  ide=$(sg_of ata_piix); ahci=$(sg_of ahci); hub=$(hub_disk); fmt=$(fmt_disk); ro=$(ro_disk)
  usb=$(sg_of usb-storage '-2\.3/' 512); usb4k=$(sg_of usb-storage '-2\.3/' 4096); short=$(sg_of scsi_debug)
  nvme=$(nvme_of LANENVME); nvt=$(nvme_of LANETHROT)
  [ -n "$ide" ] && [ -n "$ahci" ] && [ -n "$usb" ] && [ -n "$hub" ] && [ -n "$usb4k" ] && [ -n "$short" ] &&
    [ -n "$fmt" ] && [ -n "$ro" ] && [ -n "$nvme" ] && [ -n "$nvt" ] && break
  sleep 0.2
done
# The SATA disks' queues take 128 KiB per request, as many real ones do; the
# 4 KiB disk's 32 KiB, so that 16 of its blocks go in two pieces.
for q in /sys/block/sd*/queue/max_sectors_kb; do
  [ "$(cat "$q")" -gt 128 ] && echo 128 > "$q"
done
for d in /sys/block/sd*; do
  [ "$(cat "$d/queue/logical_block_size")" = 4096 ] && echo 32 > "$d/queue/max_sectors_kb"
done
# Only now, its disk found and scanned, does scsi_debug cut every command's
# data short (every_nth 1, opts 0x100): the kernel's own partition read of it
# would otherwise retry without end.
echo 1 > /sys/bus/pseudo/drivers/scsi_debug/every_nth
echo 0x100 > /sys/bus/pseudo/drivers/scsi_debug/opts
for sg in /sys/class/scsi_generic/sg*; do
  echo "lane sg $(basename "$sg"): $(cat "$sg"/device/block/*/queue/logical_block_size 2>/dev/null | head -n 1) $(ls "$sg"/device/block 2>/dev/null)"
done
echo "lane devices: ide=$ide ahci=$ahci usb=$usb usb4k=$usb4k short=$short nvme=$nvme nvme-throttled=$nvt usb-hub=$hub fmt=$fmt ro=$ro"
/lane/kernel_lane --ide "$ide" --ahci "$ahci" --usb "$usb" --usb4k "$usb4k" --short "$short" --nvme "$nvme" \
  --usb-hub "$hub" --fmt "$fmt" --ro "$ro" --ext "$ahci" --nvme-throttled "$nvt"
echo "lane exit $?"
poweroff -f
INIT
chmod +x "$ROOT/init"
(cd "$ROOT" && find . | cpio -o -H newc --quiet) | gzip -1 > "$WORK/initramfs.gz"

# Image files: the SATA disks reach past 2^28 sectors (sparse).
truncate -s 130G "$WORK/ide.img" "$WORK/ahci.img"
truncate -s 64M "$WORK/usb.img" "$WORK/usb4k.img" "$WORK/nvme.img" "$WORK/usbhub.img" "$WORK/fmt.img" "$WORK/ro.img" \
  "$WORK/nvmethrottled.img"
# The write-protected medium holds 0xA5 in sectors 0x100 to 0x107, which the
# guest reads and fails to overwrite.
python3 -c "import sys; f = open(sys.argv[1], 'r+b'); f.seek(0x100 * 512); f.write(bytes([0xA5]) * 8 * 512)" "$WORK/ro.img"

echo "booting $KV"
timeout "${KERNEL_LANE_TIMEOUT:-300}" qemu-system-x86_64 \
  -machine pc -m 512 -smp 1 -nodefaults -display none -no-reboot \
  -serial "file:$WORK/console.log" \
  -kernel "$VMLINUZ" -initrd "$WORK/initramfs.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1" \
  -drive "file=$WORK/ide.img,if=none,id=ide,format=raw" -device ide-hd,drive=ide,bus=ide.0,serial=LANEIDE \
  -device ahci,id=ahci \
  -drive "file=$WORK/ahci.img,if=none,id=sata,format=raw" -device ide-hd,drive=sata,bus=ahci.0,serial=LANEAHCI \
  -drive "file=$WORK/fmt.img,if=none,id=fmt,format=raw" -device ide-hd,drive=fmt,bus=ahci.1,serial=LANEFMT \
  -drive "file=$WORK/nvme.img,if=none,id=nvm,format=raw" -device nvme,drive=nvm,serial=LANENVME \
  -drive "file=$WORK/nvmethrottled.img,if=none,id=nvt,format=raw,throttling.bps-total=32768" \
  -device nvme,drive=nvt,serial=LANETHROT \
  -device qemu-xhci,id=xhci \
  -drive "file=$WORK/usb.img,if=none,id=usb,format=raw" -device usb-storage,bus=xhci.0,port=1,drive=usb \
  -device usb-hub,bus=xhci.0,port=2,ports=4 \
  -drive "file=$WORK/usbhub.img,if=none,id=usbhub,format=raw" -device usb-storage,bus=xhci.0,port=2.3,drive=usbhub \
  -drive "file=$WORK/usb4k.img,if=none,id=usb4k,format=raw" \
  -device usb-bot,bus=xhci.0,port=3,id=bot4k \
  -device scsi-hd,bus=bot4k.0,scsi-id=0,lun=0,drive=usb4k,logical_block_size=4096,physical_block_size=4096 \
  -drive "file=$WORK/ro.img,if=none,id=ro,format=raw,readonly=on" -device usb-storage,bus=xhci.0,port=4,drive=ro \
  || { echo "the virtual machine did not end by itself"; }
tr -d '\r' < "$WORK/console.log" > "$WORK/lane.log"
grep -E '^(PASS|FAIL|LOG|lane )' "$WORK/lane.log" || true

# The host's side: every announced write is in its image, where it was meant
# to go, and every place meant to stay empty is.
python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
ok = bad = 0
guest_line = None
for line in open(f"{work}/lane.log", errors="replace"):
    f = line.split()
    if line.startswith("kernel-lane:"):
        guest_line = line.strip()
    if not f or f[0] not in ("EXPECT", "EMPTY"):
        continue
    disk, lba, n = f[1], int(f[2]), int(f[3])
    want = bytes([int(f[4])]) * (n * 512) if f[0] == "EXPECT" else bytes(n * 512)
    with open(f"{work}/{disk}.img", "rb") as img:
        img.seek(lba * 512)
        got = img.read(n * 512)
    if got == want:
        ok += 1
    else:
        bad += 1
        print(f"IMAGE FAIL {line.strip()}")
# The formatted disk: an MBR with one FAT32 partition (type 0x0C) where the
# guest said, and a FAT32 boot sector at its start.
fat = [l.split() for l in open(f"{work}/lane.log", errors="replace") if l.startswith("FAT32 fmt ")]
if fat:
    first, count = int(fat[-1][2]), int(fat[-1][3])
    with open(f"{work}/fmt.img", "rb") as img:
        mbr = img.read(512)
        img.seek(first * 512)
        boot = img.read(512)
    entry = mbr[446:462]
    good = (mbr[510:512] == b"\x55\xaa" and entry[4] == 0x0C and
            int.from_bytes(entry[8:12], "little") == first and int.from_bytes(entry[12:16], "little") == count and
            boot[510:512] == b"\x55\xaa" and boot[82:90] == b"FAT32   ")
    if good:
        ok += 1
    else:
        bad += 1
        print(f"IMAGE FAIL fmt: MBR or FAT32 boot sector not as the guest wrote them")
if guest_line is None:
    print("the guest program did not finish")
    bad += 1
else:
    print(guest_line)
print(f"image checks: {ok} passed, {bad} failed")
sys.exit(0 if bad == 0 and ok > 0 and guest_line.split()[3] == "0" else 1)
PY
