#!/usr/bin/env python3
"""Writes the LDPC matrix files of the test tool tree.

Under tests/data/tool/ssd/conf/mcu: mtx_<n>.dat for every matrix number that
an LDPC mode of McuCfg.ini names (1, 2, 3, 5, 7), 5208 bytes each. The bind
record and the table environments copy these files whole without reading
them, so their bytes are a fixed pseudo-random stream per file name; a drive
needs the matrix files its controller's maker ships.

  gen_matrix_fixtures.py [root]           write the files
  gen_matrix_fixtures.py --check [root]   fail when a file differs
"""
import hashlib
import os
import sys

MATRIX_NUMBERS = (1, 2, 3, 5, 7)
MATRIX_LEN = 5208


def stream(name, length):
    out = bytearray()
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(f"{name}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:length])


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    folder = os.path.join(root, "tests", "data", "tool", "ssd", "conf", "mcu")
    os.makedirs(folder, exist_ok=True)
    stale = []
    for n in MATRIX_NUMBERS:
        name = f"mtx_{n}.dat"
        data = stream(name, MATRIX_LEN)
        path = os.path.join(folder, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(name)
            except OSError:
                stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("out of date: " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
