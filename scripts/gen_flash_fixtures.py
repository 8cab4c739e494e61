#!/usr/bin/env python3
"""Writes the flash description fixtures of the test tool tree.

Three NAND parts of different families, with the geometry their word-line
order records, word-line map files, page-group types and descriptor tables
agree on:

  part  flash ID      cells  WL   pages  group  blocks (+ext)  real pages  planes
  B27A  2CC41832A200  QLC    792  3072   128    940 + 4 = 944  8192        2
  B17A  2CC40832A600  TLC    792  2304   29     2016           4096        2
  N18A  2CD40C32AA00  QLC    792  3072   128    2000 + 16      4096        4
  N18R  2CD40C32AA01  QLC    792  3072   128    2000 + 16      4096        4
  E3T1  98DE94937650  ED3    768  2304   29     1024           768         2

B27A's order class fills the N18A family's order record (792 word lines,
page addresses up to 3071, the layout of page-group type 128), so it shares
that page layout; blocks and real pages per block are those of its
descriptor table (944 x 0x2000). B17A has the B16A family's record (792 word
lines, 2304 pages: page-group type 29). The 96GB variant of 2CD40C32AA00
(read as M16, whose order class fills the N18A record too) lives in the ssd
sub-folder. N18A declares itself a changed ID of 2CD40C32AA01 (its extended
record's CHANGE_ID_FROM), the same die under the ID it first shipped with; a
station carries that part's record too, and a drive's boot ROM reads its rows
in that part's geometry. E3T1 is a part of the "ED3" kind (three pages per word line,
REAL_PAGE_OF_BLOCK counting word lines), whose geometry the table layouts
treat apart; it has no word-line map file. B27A, B17A and N18A (with N18R,
the same die) check whole pages in their scans (HIGH_SCAN_FLAG 9), which the
table writer's read-back needs; the fast scan refuses a part naming no check.

Files (plain texts, packed into .dat by the test support):
  public/Conf/Flash.dat, FlashType.dat, FlashCQ_{MultiPlane,TwoPlane,SignalPlane}.dat
  public/Conf/ssd/ the same for the 96GB variant

Command-queue bytes follow the public ONFI command set (80h/10h/11h/15h
program, 60h/D0h erase, 00h/30h/32h read, 70h/78h status, 06h/E0h/05h
change read column, EFh set features) and the common vendor SLC switch
(DAh/DFh). A CMDADDR_ARRAY lists the cycle kinds of one page in order:
1 command, 2 address, 3 data.
"""
import os
import sys

PARTS = {
    "B27A": dict(
        cap=512, id="2CC41832A200", name="B27A_512Gb_QLC", cells="QLC", pages_wl=4, wl=792, pages=3072,
        slc_pages=792, real_pages=8192, blocks=940, ext=4, group=128, planes=2, luns=2, pgm_mode=1,
        cell_type=4, high_scan=9),
    "B17A": dict(
        cap=256, id="2CC40832A600", name="B17A_256Gb_TLC", cells="TLC", pages_wl=3, wl=792, pages=2304,
        slc_pages=792, real_pages=4096, blocks=2016, ext=0, group=29, planes=2, luns=1, pgm_mode=0,
        cell_type=3, high_scan=9),
    "N18A": dict(
        cap=1024, id="2CD40C32AA00", name="N18A_1Tb_QLC", cells="QLC", pages_wl=4, wl=792, pages=3072,
        slc_pages=792, real_pages=4096, blocks=2000, ext=16, group=128, planes=4, luns=2, pgm_mode=1,
        cell_type=4, high_scan=9),
    "N18R": dict(
        cap=1024, id="2CD40C32AA01", name="N18R_1Tb_QLC", cells="QLC", pages_wl=4, wl=792, pages=3072,
        slc_pages=792, real_pages=4096, blocks=2000, ext=16, group=128, planes=4, luns=2, pgm_mode=1,
        cell_type=4, high_scan=9),
    "E3T1": dict(
        cap=256, id="98DE94937650", name="E3T1_256Gb_ED3", cells="ED3", pages_wl=3, wl=768, pages=2304,
        slc_pages=768, real_pages=768, blocks=1024, ext=0, group=29, planes=2, luns=1, pgm_mode=0,
        cell_type=3),
    "M16": dict(
        cap=768, id="2CD40C32AA00", name="M16_96GB_QLC", cells="QLC", pages_wl=4, wl=792, pages=3072,
        slc_pages=792, real_pages=4096, blocks=2016, ext=0, group=128, planes=2, luns=1, pgm_mode=1,
        cell_type=4),
}

MAIN = ["B27A", "B17A", "N18A", "N18R", "E3T1"]
SSD = ["M16"]


def pow2_gap(n):
    p = 2
    while p < n:
        p <<= 1
    return p - n


def flash_ini(parts):
    out = ["; Flash parameters, one section per flash ID"]
    for key in parts:
        p = PARTS[key]
        total = p["blocks"] + p["ext"]
        out += [
            "[%s]" % p["id"],
            "FLASH_NAME=%s" % p["name"],
            "FLASH_TAG=%s" % key,
            "IS_SUPPORT_SLC_MODE=True",
            "TLC_OP_ADDR_TYPE=1",
            "BLOCK_OF_LUN=%d" % p["blocks"],
            "EXTEND_BLOCK_OF_LUN=%d" % p["ext"],
            "GAPS_BETWEEN_LUN=%d" % pow2_gap(total),
            "LUN_OF_CHIP=%d" % p["luns"],
            "PAGE_OF_WL=%d" % p["pages_wl"],
            "WL_OF_BLOCK=%d" % p["wl"],
            "PAGE_OF_BLOCK=%d" % p["pages"],
            "SLC_PAGE_OF_BLOCK=%d" % p["slc_pages"],
            "REAL_PAGE_OF_BLOCK=%d" % p["real_pages"],
            "SECTOR_OF_PAGE=32",
            "PLANE_NUM=%d" % p["planes"],
            "MAX_BYTE_PERPAGE=18592",
            "HIGH_SCAN_FLAG=%d" % p.get("high_scan", 0),
            "GROUP_TYPE=%d" % p["group"],
            "ORDER_TYPE=2",
            "PGM_SUSPEND=1",
            "ERASE_SUSPEND=1",
            "PGM_MODE=%d" % p["pgm_mode"],
            "FLASH_NAME_CNT=1",
            "CAPACITY=%d" % p["cap"],
            "CELL_TYPE=%d" % p["cell_type"],
            "SECTION=0",
            "",
        ]
    return out


def flash_type(parts):
    out = ["; FLASH_TYPE: maker_kind_node_layers&partcode_package"]
    for key in parts:
        p = PARTS[key]
        out += ["[%s]" % p["id"], "FLASH_TYPE=NAND_%s_20NM_64L&%s_BGA132" % (p["cells"], key), ""]
    return out


LEVELS = ["LSB", "CSB", "MSB"]


def program_passes(p):
    """Per pass, the page levels it writes: TLC in one pass, QLC in two."""
    if p["cells"] == "QLC":
        return {1: [0, 1], 2: [0, 1, 2]}
    return {1: [0, 1, 2]}


def flash_cq(parts, planes):
    out = ["; Command-queue templates for %d plane(s), one section per flash ID" % planes]
    for key in parts:
        p = PARTS[key]
        if p["planes"] < planes:
            continue
        out += [
            "[%s]" % p["id"],
            "PROG_CQ_IS_WL_ADD=1",
            "PROG_CQ_NO_FINAL_PLANE=0x11",
            "PROG_CQ_FINAL_PLANE=0x10",
            "PROG_CQ_FIRST=0x80,0x85",
            "PROG_CQ_EXTRA_CMDADDR_MODE=0",
            "PROG_CQ_EXTRA_IS_WL_ADD=0",
            "PROG_CQ_EXTRA_PLANE0_1STPROG_CMD=0x80",
            "PROG_CQ_EXTRA_PLANE0_2NDPROG_CMD=0x11",
            "PROG_CQ_EXTRA_PLANE1_1STPROG_CMD=0x80",
            "PROG_CQ_EXTRA_PLANE1_2NDPROG_CMD=0x10",
            "PROG_CACHE_CMD=0x15",
        ]
        for prog, levels in program_passes(p).items():
            for plane in range(planes):
                final_plane = plane == planes - 1
                for level in levels:
                    last_level = level == levels[-1]
                    if not final_plane:
                        after = "0x11"  # multi-plane: the next plane follows
                    elif not last_level:
                        after = "0x1A"  # the next page of the word line follows
                    else:
                        after = "0x10"
                    base = "PROG_CQ_PROG%d_PLANE%d_%s_PAGE_" % (prog, plane, LEVELS[level])
                    out += [
                        base + "PRE_ADDR=0x80",
                        base + "AFT_DATA=" + after,
                        base + "CMDADDR_ARRAY=1,2,2,2,2,2,3,1",
                    ]
        out += [
            "ERASE_CQ_FIRST=0x60",
            "ERASE_CQ_NO_FINAL_PLANE=0xD1",
            "ERASE_CQ_FINAL_PLANE=0xD0",
            "READ_CQ_IS_WL_ADDR=0x01",
            "READ_CQ_FIRST=0x00",
            "READ_CQ_NO_FINAL_PLANE=0x32",
            "READ_CQ_FINAL_PLANE=0x30",
            "READ_STATUS_CQ=0x70",
            "READ_STATUS_CQ_ENHANCE=0x78",
            "TWO_PLANE_DATAOUT_CQ_READ=0x06",
            "TWO_PLANE_DATAOUT_CQ_READ_COMFIRM=0xE0",
            "TWO_PLANE_DATAOUT_CQ_RANDOM=0x05",
            "SET_FEATURE_CQ_CHANGE_FLASH_MODE=0xEF",
            "SET_FEATURE_CQ=0xEF",
            "SET_FEATURE_ADDR=0x01",
            "SET_FEATURE_PX_DATA=0x04,0x00,0x00,0x00",
            "SET_FEATURE_RETRY_ADDR=0x89",
            "SET_FEATURE_RETRY_MODE_NUM=0x0F",
            "MODE_SWITCH_SLC_MODE_FLAG=1",
            "MODE_SWITCH_SLC_DISABLE_FLG=1",
            "MODE_SWITCH_TO_SLC_MODE_CMD=0xDA",
            "MODE_SWITCH_SLC_DISABLE_CMD=0xDF",
            "",
        ]
    return out


def write(folder, name, lines):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w", newline="") as f:
        f.write("\r\n".join(lines).rstrip("\r\n") + "\r\n")


def main():
    root = os.path.dirname(os.path.abspath(__file__))
    conf = os.path.join(root, "..", "tests", "data", "tool-dat", "public", "Conf")
    if len(sys.argv) > 1:
        conf = sys.argv[1]
    for folder, parts in ((conf, MAIN), (os.path.join(conf, "ssd"), SSD)):
        write(folder, "Flash.dat", flash_ini(parts))
        write(folder, "FlashType.dat", flash_type(parts))
        for planes, name in ((4, "MultiPlane"), (2, "TwoPlane"), (1, "SignalPlane")):
            write(folder, "FlashCQ_%s.dat" % name, flash_cq(parts, planes))


if __name__ == "__main__":
    main()
