#!/usr/bin/env python3
"""What a kept simulated drive's NAND holds, from its files under
<kept drive>/data/LastData/Pindrel/CHANNEL_<c>/CE_<e>/ (Pages.bin: a 16-byte
head "PDPG", version, page bytes, spare bytes, then per programmed page u8
LUN, 3 zero bytes, u32 block, u32 page and the raw page; Wear.bin: a 16-byte
head "PDWR", version, LUNs, blocks per LUN, then per LUN and block a u32
erase count whose top bit marks a block failed for good):
  kept_nand.py pages <kept drive>
    -> the number of programmed pages over every CE
  kept_nand.py unerased <kept drive before> <kept drive after>
    -> the number of blocks whose erase count did not rise between the two
"""
import glob
import os
import struct
import sys

CE_GLOB = os.path.join("data", "LastData", "Pindrel", "CHANNEL_*", "CE_*")


def ces(drive):
    found = sorted(os.path.relpath(p, drive) for p in glob.glob(os.path.join(drive, CE_GLOB)))
    if not found:
        sys.exit(f"{drive}: no CE folder")
    return found


def pages(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, _, page_bytes, spare_bytes = struct.unpack_from("<4sIII", data, 0)
    if magic != b"PDPG":
        sys.exit(f"{path}: not a page file")
    record = 12 + page_bytes + spare_bytes
    if (len(data) - 16) % record:
        sys.exit(f"{path}: cut short")
    return (len(data) - 16) // record


def erase_counts(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, _, luns, blocks = struct.unpack_from("<4sIII", data, 0)
    if magic != b"PDWR" or len(data) != 16 + 4 * luns * blocks:
        sys.exit(f"{path}: not a wear file of its geometry")
    return [v & 0x7FFFFFFF for v in struct.unpack_from(f"<{luns * blocks}I", data, 16)]


def main():
    what = sys.argv[1]
    if what == "pages":
        drive = sys.argv[2]
        print(sum(pages(os.path.join(drive, ce, "Pages.bin")) for ce in ces(drive)))
    elif what == "unerased":
        before, after = sys.argv[2], sys.argv[3]
        if ces(before) != ces(after):
            sys.exit("the drives hold other CEs")
        n = 0
        for ce in ces(after):
            old = erase_counts(os.path.join(before, ce, "Wear.bin"))
            new = erase_counts(os.path.join(after, ce, "Wear.bin"))
            if len(old) != len(new):
                sys.exit(f"{ce}: another geometry")
            n += sum(1 for o, c in zip(old, new) if c <= o)
        print(n)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
