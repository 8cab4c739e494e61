#!/usr/bin/env python3
"""Writes the SATA-log template of the test tool tree (ssd/Code/SataLog.bin).

The drive's firmware reads the template; the station only merges the
IDENTIFY page into it and writes it behind the user capacity. The fixture is
synthetic: 12000 bytes (23 whole sectors and a partial one, so the loader's
zero padding shows), every sector starting with "SLOG", its number and a
byte pattern of its own, so that a piece written to the wrong sector or cut
short is seen. The merge overwrites sector 17 and parts of 19 to 22.
"""
import pathlib
import struct

LENGTH = 12000


def build() -> bytes:
    out = bytearray()
    sector = 0
    while len(out) < LENGTH:
        body = bytearray(b"SLOG" + struct.pack("<I", sector))
        body += bytes(((sector * 37 + i * 11) & 0xFF) for i in range(504))
        out += body
        sector += 1
    return bytes(out[:LENGTH])


if __name__ == "__main__":
    root = pathlib.Path(__file__).resolve().parent.parent
    path = root / "tests/data/tool/ssd/Code/SataLog.bin"
    path.write_bytes(build())
    print(path, LENGTH)
