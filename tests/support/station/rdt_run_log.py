#!/usr/bin/env python3
"""What the RDT runs of a station packed into their final run logs, one line a
CE of a port: the information record the drive took and gave back (its tags
and the parameter block the scan firmware runs by) and whether the run's
table log lists a boot index on that CE:
  rdt_run_log.py <station log folder> [pattern of the logs]
  -> "<log> ch<C>_ce<E> tags=<ok|bad> slc_loop=N tlc_loop=N slc_ecc_th=N tlc_ecc_th=N boot=<yes|no>"
"""
import glob
import os
import re
import sys
import zipfile

RECORD_HEAD, PATH_AT, PATH_LEN = 136, 8, 128
INFO_SIZE, PARAM = 1688, 228
TAG0, TAG1 = 0x5A5A5A5A, 0xA5A5A5A5
BOOT_ROW = re.compile(r"\w+:(\d+)(?:,0x\w+){8},0x(\w+),0x(\w+),0x(\w+),0x\w+,0x(\w+)")


def records(path):
    with zipfile.ZipFile(path) as z:
        data = z.read(z.namelist()[0])
    out, pos = {}, 0
    while pos + RECORD_HEAD <= len(data):
        size = int.from_bytes(data[pos:pos + 8], "little")
        name = data[pos + PATH_AT:pos + PATH_AT + PATH_LEN].split(b"\0")[0].decode("latin1")
        out[name] = data[pos + RECORD_HEAD:pos + RECORD_HEAD + size]
        pos += RECORD_HEAD + size
    return out


def main():
    folder = sys.argv[1]
    pattern = sys.argv[2] if len(sys.argv) > 2 else "*_MP_*_Po*_*.bin"
    for log in sorted(glob.glob(os.path.join(folder, pattern))):
        if log.endswith("_fail.bin"):
            continue
        recs = records(log)
        boots = set()
        for m in BOOT_ROW.finditer(recs.get("\\tabInfo.csv", b"").decode("latin1")):
            if int(m.group(1)) == 0:
                boots.add((int(m.group(2), 16), int(m.group(3), 16)))
        for name, info in sorted(recs.items()):
            m = re.fullmatch(r"\\RDT_INFO\\ch(\d+)_ce(\d+)\\RdtInfo\.bin", name)
            if not m:
                continue
            ch, ce = int(m.group(1)), int(m.group(2))
            u16 = lambda at: int.from_bytes(info[PARAM + at:PARAM + at + 2], "little")
            tags = len(info) == INFO_SIZE and int.from_bytes(info[0:4], "little") == TAG0 and \
                int.from_bytes(info[4:8], "little") == TAG1
            print(f"{os.path.basename(log)} ch{ch}_ce{ce} tags={'ok' if tags else 'bad'} slc_loop={u16(16)} "
                  f"tlc_loop={u16(18)} slc_ecc_th={u16(20)} tlc_ecc_th={u16(24)} "
                  f"boot={'yes' if (ch, ce) in boots else 'no'}")


if __name__ == "__main__":
    main()
