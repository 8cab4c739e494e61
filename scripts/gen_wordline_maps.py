#!/usr/bin/env python3
"""Writes the word-line map fixtures of the test tool tree.

One record per program pass, in program order: the pass's page count, the
pass number, then three 16-bit values low byte first (word line, page of the
pass's first level, position in the program sequence). Records are the
station's 26-character form: 8 bytes as two hex digits each, ',' after every
byte, CR LF. The region tables are those of the part families' order records.
"""
import os
import sys

NA = None

# (first wl, last wl, page start[3], page step[3], passes, pass start[3],
#  pass step[3], pages per pass[3], levels per pass[3][3])
N18A = [
    (0, 11, (0, 0, 0), (1, 1, 1), 1, (0, NA, NA), (1, NA, NA), (1, NA, NA), ((0,), (), ())),
    (12, 47, (12, 13, 14), (3, 3, 3), 1, (12, NA, NA), (1, NA, NA), (3, NA, NA), ((0, 1, 2), (), ())),
    (48, 779, (121, 122, 123), (4, 4, 4), 1, (48, NA, NA), (1, NA, NA), (3, NA, NA), ((0, 1, 2), (), ())),
    (780, 791, (3049, 0, 0), (2, 2, 2), 1, (780, NA, NA), (1, NA, NA), (1, NA, NA), ((0,), (), ())),
]

B16A = [
    (0, 11, (0, 0, 0), (1, 1, 1), 1, (0, NA, NA), (1, NA, NA), (1, NA, NA), ((0,), (), ())),
    (12, 23, (12, 13, 0), (2, 2, 0), 1, (12, NA, NA), (1, NA, NA), (2, NA, NA), ((0, 1), (), ())),
    (24, 47, (36, 61, 60), (1, 3, 3), 2, (24, 48, NA), (1, 2, NA), (1, 2, NA), ((0,), (2, 1), ())),
    (48, 743, (62, 133, 132), (3, 3, 3), 2, (49, 96, NA), (2, 2, NA), (1, 2, NA), ((0,), (2, 1), ())),
    (744, 755, (2150, 2221, 2220), (3, 4, 4), 2, (1441, 1488, NA), (2, 2, NA), (1, 2, NA), ((0,), (2, 1), ())),
    (756, 767, (2186, 2269, 2268), (3, 2, 2), 2, (1465, 1512, NA), (2, 1, NA), (1, 2, NA), ((0,), (2, 1), ())),
    (768, 779, (2222, 2223, 0), (4, 4, 0), 1, (1489, NA, NA), (2, NA, NA), (2, NA, NA), ((0, 1), (), ())),
    (780, 791, (2292, 0, 0), (1, 0, 0), 1, (1524, NA, NA), (1, NA, NA), (1, NA, NA), ((0,), (), ())),
]


def records(regions):
    steps = []
    for first, last, pstart, pstep, passes, sstart, sstep, npages, levels in regions:
        for i in range(last - first + 1):
            wl = first + i
            for p in range(passes):
                level = levels[p][0]
                page = pstart[level] + pstep[level] * i
                pos = sstart[p] + sstep[p] * i
                steps.append((pos, npages[p], p, wl, page))
    steps.sort()
    assert [s[0] for s in steps] == list(range(len(steps))), "program positions must be 0..n-1"
    out = []
    for pos, npages, p, wl, page in steps:
        data = [npages, p, wl & 0xFF, wl >> 8, page & 0xFF, page >> 8, pos & 0xFF, pos >> 8]
        out.append("".join("%02X," % b for b in data) + "\r\n")
    return "".join(out)


FILES = {
    # B27A
    "2CC41832A200.dat": N18A,
    # N18A, and its 96GB variant read as M16
    "2CD40C32AA00_N18.dat": N18A,
    "2CD40C32AA00_M16.dat": N18A,
    # B17A
    "2CC40832A600.dat": B16A,
}


def main():
    root = os.path.dirname(os.path.abspath(__file__))
    folder = os.path.join(root, "..", "tests", "data", "tool-dat", "public", "Conf", "WordLineMap")
    if len(sys.argv) > 1:
        folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, regions in FILES.items():
        with open(os.path.join(folder, name), "w", newline="") as f:
            f.write(records(regions))


if __name__ == "__main__":
    main()
