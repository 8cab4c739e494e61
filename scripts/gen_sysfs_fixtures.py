#!/usr/bin/env python3
"""Writes the recorded device trees (tests/data/sysfs/<tree>/) that the USB
topology walk and port location run on in tests.

Each tree is written from one compact description: one line per device,
indented under the device it hangs on.

  pci ADDR                        a PCI function under devices/pci0000:00
  platform NAME                   a controller that is no PCI function
  root VERSION PORTS              a USB root hub of the controller above it
                                  (bus numbers count up through the tree)
  hub PORT PORTS [k=v ...]        a hub on a port of the hub above it
  disk PORT NAME [NAME ...] [k=v] a USB storage device with one disk per
                                  LUN (two names: a card reader)
  sata PORT NAME                  a SATA disk on ATA port PORT of the PCI
                                  function above it
  nvme NAME                       an NVMe namespace of the PCI function above

Keys of USB devices: vid, pid (hexadecimal), ver (bcdUSB as the kernel
writes it, "3.20"), speed (Mbit/s), bos (ss: a BOS descriptor without the
SuperSpeedPlus capability, ssp: with it; absent: the kernel gave none).

The trees hold what the station reads: devices/ with the attribute files,
block/<disk> and class/block/<disk and partition> links, class/scsi_generic,
class/nvme, bus/pci/devices and bus/usb/devices links, as the kernel lays them out.

Run without arguments to rewrite every tree.
"""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "data", "sysfs")


TREES = {
    # Two 4-port leaf hubs behind the USB 3 root hub, four disks on each; the
    # USB 2 root hub (ten ports, nothing on them) is a leaf hub listed by none.
    "two-hubs": """
pci 0000:00:14.0
  root 2.00 10
  root 3.00 4
    hub 1 4 vid=2109 pid=0817 ver=3.00 speed=5000
      disk 1 sdb
      disk 2 sdc
      disk 3 sdd
      disk 4 sde
    hub 2 4 vid=2109 pid=0817 ver=3.00 speed=5000
      disk 1 sdf
      disk 2 sdg
      disk 3 sdh
      disk 4 sdi
pci 0000:00:17.0
  sata 1 sda
""",
    # A 4-port hub whose port 1 holds a 4-port hub and port 3 a 3-port hub.
    "child-hub": """
pci 0000:00:14.0
  root 2.00 4
    hub 1 4 vid=05e3 pid=0610
      hub 1 4 vid=05e3 pid=0610
        disk 1 sdb
        disk 3 sdc
      disk 2 sdd
      hub 3 3 vid=0424 pid=2513
        disk 2 sde
""",
    # One 7-port hub: disks on ports 2 and 6.
    "seven-port": """
pci 0000:00:14.0
  root 2.00 4
    hub 2 7 vid=0424 pid=2517
      disk 2 sdb
      disk 6 sdc
""",
    # A disk on port 3 of the root hub itself, one behind a 4-port hub.
    "root-port": """
pci 0000:00:14.0
  root 2.00 6
    disk 3 sdb
    hub 1 4 vid=05e3 pid=0610
      disk 2 sdc
""",
    # Disks straight on the four ports of the USB 2 root hub, and a 4-port
    # hub with two disks behind the USB 3 root hub.
    "root-disks": """
pci 0000:00:14.0
  root 2.00 4
    disk 1 sdb
    disk 2 sdc
    disk 4 sdd
  root 3.00 4
    hub 2 4 vid=2109 pid=0817 ver=3.00 speed=5000
      disk 1 sde ver=3.00 speed=5000
      disk 3 sdf ver=3.00 speed=5000
""",
    # One 16-port hub: disks on ports 2 and 12.
    "sixteen-port": """
pci 0000:00:14.0
  root 2.00 4
    hub 1 16 vid=0424 pid=2530
      disk 2 sdb
      disk 12 sdc
""",
    # A card reader: one USB device with two disks, on port 2 of a 4-port hub.
    "card-reader": """
pci 0000:00:14.0
  root 2.00 4
    hub 1 4 vid=05e3 pid=0610
      disk 2 sdb sdc vid=0bda pid=0184
""",
    # Disks of each USB generation on one 4-port hub of a USB 3.2 controller,
    # and one on the USB 2 root hub.
    "usb-speeds": """
pci 0000:00:14.0
  root 2.00 4
    disk 1 sdb ver=2.00 speed=480
    disk 2 sdg ver=2.10 speed=480
  root 3.20 4
    hub 1 4 vid=2109 pid=0822 ver=3.20 speed=10000 bos=ssp
      disk 1 sdc ver=3.00 speed=5000 bos=ss
      disk 2 sdd ver=3.20 speed=10000 bos=ssp
      disk 3 sde ver=3.20 speed=5000 bos=ssp
      disk 4 sdf ver=3.10 speed=10000
""",
    # A SATA disk, an NVMe namespace and one USB disk.
    "sata-nvme": """
pci 0000:00:17.0
  sata 2 sda
pci 0000:01:00.0
  nvme nvme0n1
pci 0000:00:14.0
  root 3.00 4
    hub 1 4 vid=2109 pid=0817 ver=3.00 speed=5000
      disk 3 sdb ver=3.00 speed=5000
""",
}


def disk_name(i):
    """sda, ..., sdz, sdaa, ... as the kernel names disks."""
    s = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        s = chr(ord("a") + r) + s
    return "sd" + s


def bench_tree(groups):
    """groups 4-port hubs, each holding four 4-port hubs full of disks."""
    lines = ["pci 0000:00:14.0", "  root 3.00 %d" % max(4, groups)]
    n = 1
    for g in range(groups):
        lines.append("    hub %d 4 vid=2109 pid=0817 ver=3.00 speed=5000" % (g + 1))
        for h in range(4):
            lines.append("      hub %d 4 vid=2109 pid=0817 ver=3.00 speed=5000" % (h + 1))
            for p in range(4):
                lines.append("        disk %d %s ver=3.00 speed=5000" % (p + 1, disk_name(n)))
                n += 1
    return "\n".join(lines) + "\n"


# A USB controller with a long platform-device name: its devices' IDs and
# location keys outgrow the 127 characters the station keeps of them.
TREES["long-names"] = """
platform soc@3a000000:usb-host-controller-with-a-name-long-enough-to-push-keys-past-the-limit-and-more@3a800000
  root 3.00 4
    hub 1 4 vid=2109 pid=0817 ver=3.00 speed=5000
      disk 2 sdb ver=3.00 speed=5000
"""

# Seventeen 4-port leaf hubs on one root hub: the last one's positions lie
# past the 64 of the learned port table.
TREES["seventeen-hubs"] = "pci 0000:00:14.0\n  root 3.00 17\n" + "".join(
    "    hub %d 4 vid=2109 pid=0817 ver=3.00 speed=5000\n" % (h + 1)
    + ("      disk 1 %s ver=3.00 speed=5000\n" % ("sdb" if h == 0 else "sdc") if h in (0, 16) else "")
    for h in range(17))

# 16 and 64 ports for the benchmark.
TREES["bench-4hubs"] = bench_tree(1)
TREES["bench-16hubs"] = bench_tree(4)


def bos(kind):
    caps = [bytes([7, 0x10, 2, 0x1E, 0xF4, 0, 0])]  # USB 2.0 extension
    caps.append(bytes([10, 0x10, 3, 0, 0x0E, 0, 1, 0x0A, 0xFF, 0x07]))  # SuperSpeed
    if kind == "ssp":
        caps.append(bytes([12, 0x10, 0x0A, 0, 1, 0, 0, 0, 0x00, 0x00, 0x0A, 0x40]))
    body = b"".join(caps)
    return struct.pack("<BBHB", 5, 0x0F, 5 + len(body), len(caps)) + body


class Tree:
    def __init__(self, root):
        self.root = root
        self.bus = 0
        self.host = 0
        self.nvme = 0
        self.generic = 0

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(text, bytes) else "w"
        with open(path, mode) as f:
            f.write(text)

    def link(self, rel, target_rel):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(os.path.relpath(os.path.join(self.root, target_rel), os.path.dirname(path)), path)

    def usb_device(self, path, name, attrs, hub_ports):
        is_hub = hub_ports is not None
        self.write(path + "/idVendor", attrs.get("vid", "abcd") + "\n")
        self.write(path + "/idProduct", attrs.get("pid", "1234") + "\n")
        self.write(path + "/bDeviceClass", ("09" if is_hub else "00") + "\n")
        self.write(path + "/maxchild", "%d\n" % (hub_ports or 0))
        self.write(path + "/version", "%5s\n" % attrs.get("ver", "2.00"))
        self.write(path + "/speed", attrs.get("speed", "480") + "\n")
        if "bos" in attrs:
            self.write(path + "/bos_descriptors", bos(attrs["bos"]))
        self.link("bus/usb/devices/" + name, path)

    def scsi_disk(self, parent, names):
        h = self.host
        self.host += 1
        for lun, name in enumerate(names):
            dev = "%s/host%d/target%d:0:0/%d:0:0:%d" % (parent, h, h, h, lun)
            self.block(dev + "/block/" + name, name)
            sg = "sg%d" % self.generic
            self.generic += 1
            self.write(dev + "/scsi_generic/%s/dev" % sg, "21:%d\n" % lun)
            self.link(dev + "/scsi_generic/%s/device" % sg, dev)
            self.link("class/scsi_generic/" + sg, dev + "/scsi_generic/" + sg)

    def block(self, path, name):
        part = name + ("p1" if name[-1].isdigit() else "1")
        self.write(path + "/size", "2097152\n")
        self.write(path + "/%s/partition" % part, "1\n")
        self.link("block/" + name, path)
        self.link("class/block/" + name, path)
        self.link("class/block/" + part, path + "/" + part)


def parse(desc):
    items = []
    for line in desc.splitlines():
        if not line.strip():
            continue
        depth = (len(line) - len(line.lstrip(" "))) // 2
        words = line.split()
        attrs = dict(w.split("=", 1) for w in words[1:] if "=" in w)
        args = [w for w in words[1:] if "=" not in w]
        items.append((depth, words[0], args, attrs))
    return items


def build(name, desc):
    root = os.path.join(OUT, name)
    shutil.rmtree(root, ignore_errors=True)
    t = Tree(root)
    # stack of (depth, kind, sysfs path, usb name)
    stack = []
    for depth, kind, args, attrs in parse(desc):
        while stack and stack[-1][0] >= depth:
            stack.pop()
        parent = stack[-1] if stack else None
        if kind == "pci":
            path = "devices/pci0000:00/" + args[0]
            t.write(path + "/vendor", "0x8086\n")
            t.link("bus/pci/devices/" + args[0], path)
            stack.append((depth, kind, path, None))
        elif kind == "platform":
            path = "devices/platform/" + args[0]
            t.write(path + "/driver_override", "(null)\n")
            stack.append((depth, kind, path, None))
        elif kind == "root":
            t.bus += 1
            usb = "usb%d" % t.bus
            path = parent[2] + "/" + usb
            major = args[0].split(".")[0]
            t.usb_device(path, usb, {"vid": "1d6b", "pid": "000" + major, "ver": args[0],
                                     "speed": "5000" if major == "3" else "480"}, int(args[1]))
            t.write(path + "/busnum", "%d\n" % t.bus)
            stack.append((depth, kind, path, "%d-" % t.bus))
        elif kind in ("hub", "disk"):
            prefix = parent[3]
            usb = prefix + args[0]
            path = parent[2] + "/" + usb
            if kind == "hub":
                t.usb_device(path, usb, attrs, int(args[1]))
                stack.append((depth, kind, path, usb + "."))
            else:
                t.usb_device(path, usb, attrs, None)
                t.scsi_disk(path + "/" + usb + ":1.0", args[1:])
        elif kind == "sata":
            t.scsi_disk(parent[2] + "/ata" + args[0], [args[1]])
        elif kind == "nvme":
            ctrl = "nvme%d" % t.nvme
            t.nvme += 1
            path = parent[2] + "/nvme/" + ctrl
            t.write(path + "/model", "SIM NVME\n")
            t.link("class/nvme/" + ctrl, path)
            t.block(path + "/" + args[0], args[0])
        else:
            raise SystemExit("%s: unknown kind %s" % (name, kind))


def main():
    for name, desc in TREES.items():
        build(name, desc)


if __name__ == "__main__":
    sys.exit(main())
