#!/usr/bin/env python3
"""Writes the firmware-code fixtures of the test tool tree.

Under tests/data/tool (a tool root as it ships):
  ssd/Code/B27A/          the code set the B27A extended flash record names
    scan/RdtScan.bin        scan code; entry = load address 0x3E0000
    btCfg/{single,dual,spiSingle,spiDual}.ini, bt/   boot-test code
    mpCfg/{single,dual,gocache}.ini (dual: a main and a UDP segment per core),
      mpCfg_SingleCE/{single,dual}.ini
    mp/{single,dual,gocache}/  MP code segments
    mp/single/VMC/tab_Offs{3,12}.bin, tab.bin (not a VMC table: no "Offs")
    mp/WriteBootAlgTabScan.bin   table-writing code; entry = load address 0x420000
  ssd/Code/codeCfg/mp/{RDT,LLF}/RDTCode.ini, ssd/Code/flycode/mp/{RDT,LLF}/
  ssd/Code/SPISecondBoot/codeCfg/SPISecondBoot.ini, .../flycode/
  ssd/Code/SSD.xxx/V1.2_x/  a firmware-version code root (scan, table-writing
    and MP single and dual code, also in mpCfg_SingleCE, RDT fly code) for
    tool type 5
  ssd/Code/SSD.xxx/V1.3_x/  the next version: the same with the dual MP code set
                            (also in mpCfg_SingleCE)
  FWupdateTool/Param.ini    [UI] FW_VERSION_TYPE=SSD, FW_VERSION=V1.2, the other
    keys the replacement flows read, empty
  UI_3/Conf/bin/sataLog/sataDev3.bin, sataIdy16.bin, sataDir0.bin
  public/FWCode/SSD/ReadIdScan.bin  the flash-ID scan code the drive watcher
    starts on a drive in its boot loader; entry = load address 0x3E0000; it
    names itself "READID SCAN" (bytes 4-11 "CODENAME", the name from byte 12,
    the simulated drive's convention), so it is not taken for the RDT-scan
    code. The watcher never sends it to production, so the check list leaves
    it out.
Under tests/data/tool-dat (packed by the test support):
  public/Conf/CodeCheck.dat  the code-check list of every INI and code file above

Segments of every MP and boot-test code (as the boot analyser and the UDP
builder read them): G3 segment 0 the main code (room for the 40-byte record
at byte 164), G3 segment 1 the UDP at RAM 0x45A800 (8704 bytes >= 8296), G3
segment 2 the identify page at 0x45D000 (its RAM range touches the next
one), G0 segment 0 the G0 main code, G0 segment 1 the G0 UDP at 0x45D200
(1024 bytes). The RDT fly code has RDT_SEG sections only; its UDP segment
(27648 bytes) holds the 27,256-byte RDT-scan parameter image.

Bytes are a fixed pseudo-random stream per file name, so that the tree and
its digests come out the same on every run.
"""
import hashlib
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")

SCAN_LOAD = 0x3E0000
WRITE_TAB_LOAD = 0x420000

# (section, file, size, segaddr, ram base, ram size, udp, identify, main)
MP_SEGMENTS = [
    ("G3_SEG0", "g3_main.bin", 4096, 0, 0x440000, 0x10000, 0, 0, 1),
    ("G3_SEG1", "g3_udp.bin", 8704, 0, 0x45A800, 0x2800, 1, 0, 0),
    ("G3_SEG2", "g3_idfy.bin", 512, 0x100, 0x45D000, 0x200, 0, 1, 0),
    ("G0_SEG0", "g0_main.bin", 2048, 0, 0x460000, 0x8000, 0, 0, 1),
    ("G0_SEG1", "g0_udp.bin", 1024, 0, 0x45D200, 0x400, 1, 0, 0),
]
# The dual set as the NAND flows write it: each core a main segment and one for
# its UDP; the G0 UDP segment also carries the identify data, so the fly-code
# build puts the UDP and the G0 UDP each into a segment of its own core.
DUAL_SEGMENTS = [
    ("G3_SEG0", "g3_main.bin", 0x1000, 0, 0x440000, 0x1000, 0, 0, 1),
    ("G3_SEG1", "g3_udp.bin", 0x2800, 0, 0x45A800, 0x2800, 1, 0, 0),
    ("G0_SEG0", "g0_main.bin", 0x800, 0, 0x460000, 0x800, 0, 0, 1),
    ("G0_SEG1", "g0_udp.bin", 0x400, 0, 0x45D200, 0x400, 1, 1, 0),
]
RDT_SEGMENTS = [
    ("RDT_SEG0", "rdt_main.bin", 6144, 0, 0x440000, 0x10000, 0, 0, 1),
    ("RDT_SEG1", "rdt_udp.bin", 27648, 0, 0x45A800, 0x6C00, 1, 0, 0),
]
SPI_SEGMENTS = [
    ("G3_SEG0", "spi2_main.bin", 3072, 0, 0x440000, 0x10000, 0, 0, 1),
]


def stream(name, size):
    """Deterministic bytes: SHA-256 in counter mode over the name."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += hashlib.sha256(("%s:%d" % (name, n)).encode()).digest()
        n += 1
    return bytes(out[:size])


def named_image(name, size, load, own_name):
    """A code image that names itself (the simulated drive runs it under own_name)."""
    body = image(name, size, load)
    field = own_name.encode()[:20].ljust(20, b"\0")
    return body[:4] + b"CODENAME" + field + body[32:]


def image(name, size, load):
    """A downloadable code image whose entry (bytes 1-3 doubled) is its load address."""
    half = load // 2
    head = bytes([0x02, (half >> 16) & 0xFF, (half >> 8) & 0xFF, half & 0xFF])
    return head + stream(name, size - 4)


class Tree:
    def __init__(self, tool):
        self.tool = tool
        self.listed = {}  # paths below the tool root -> digest, for the check list

    def put(self, rel, data):
        path = os.path.join(self.tool, *rel.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.listed[rel] = hashlib.md5(data).hexdigest()

    def ini(self, rel, lines):
        self.put(rel, ("\r\n".join(lines) + "\r\n").encode())

    def code(self, cfg_rel, code_rel, segments, tag):
        lines = ["; code configuration: one section per segment"]
        for sec, name, size, segaddr, base, ram, udp, idfy, main in segments:
            lines += [
                "[%s]" % sec,
                "File Name=%s" % name,
                "File SegAddr=0x%X" % segaddr,
                "File Size=0x%X" % ram,
                "Ram Base=0x%X" % base,
                "Ram Offs=0x0",
                "Ram Size=0x%X" % ram,
                "UDP Flag=%d" % udp,
                "Identify Flag=%d" % idfy,
                "main code=%d" % main,
                "",
            ]
            self.put(code_rel + "\\" + name, stream(tag + name + "pre", segaddr) + stream(tag + name, size))
        self.ini(cfg_rel, lines)


def main():
    tool = os.path.join(ROOT, "tool")
    if len(sys.argv) > 1:
        tool = sys.argv[1]
    t = Tree(tool)
    b = "ssd\\Code\\B27A"
    t.put(b + "\\scan\\RdtScan.bin", image("scan", 40 * 1024 + 100, SCAN_LOAD))
    t.put(b + "\\mp\\WriteBootAlgTabScan.bin", image("writetab", 72 * 1024 + 36, WRITE_TAB_LOAD))
    for kind in ("single", "dual", "gocache"):
        t.code(b + "\\mpCfg\\%s.ini" % kind, b + "\\mp\\" + kind, DUAL_SEGMENTS if kind == "dual" else MP_SEGMENTS,
               "mp" + kind)
    # A drive of two channels with one CE each takes its MP code from here,
    # the dual set the NAND boot loads among it.
    t.code(b + "\\mpCfg_SingleCE\\single.ini", b + "\\mp\\single", MP_SEGMENTS, "mpsingle")
    t.code(b + "\\mpCfg_SingleCE\\dual.ini", b + "\\mp\\dual", DUAL_SEGMENTS, "mpdual")
    for kind in ("single", "dual", "spiSingle", "spiDual"):
        t.code(b + "\\btCfg\\%s.ini" % kind, b + "\\bt", MP_SEGMENTS, "bt")
    t.put(b + "\\mp\\single\\VMC\\tab_Offs3.bin", stream("vmc3", 1536))
    t.put(b + "\\mp\\single\\VMC\\tab_Offs12.bin", stream("vmc12", 700))
    t.put(b + "\\mp\\single\\VMC\\tab.bin", stream("vmcx", 64))
    for kind in ("RDT", "LLF"):
        t.code("ssd\\Code\\codeCfg\\mp\\%s\\RDTCode.ini" % kind, "ssd\\Code\\flycode\\mp\\" + kind, RDT_SEGMENTS,
               "fly" + kind)
    t.code("ssd\\Code\\SPISecondBoot\\codeCfg\\SPISecondBoot.ini", "ssd\\Code\\SPISecondBoot\\flycode",
           SPI_SEGMENTS, "spi2")
    for name, size in (("sataDev3.bin", 2048), ("sataIdy16.bin", 512), ("sataDir0.bin", 1024)):
        t.put("UI_3\\Conf\\bin\\sataLog\\" + name, stream(name, size))

    # The code root of firmware version V1.2 of version type SSD.
    v = "ssd\\Code\\SSD.xxx\\V1.2_x"
    t.put(v + "\\B27A\\scan\\RdtScan.bin", image("v12scan", 36 * 1024, SCAN_LOAD))
    t.put(v + "\\B27A\\mp\\WriteBootAlgTabScan.bin", image("v12writetab", 66 * 1024, WRITE_TAB_LOAD))
    t.code(v + "\\B27A\\mpCfg\\single.ini", v + "\\B27A\\mp\\single", MP_SEGMENTS, "v12mpsingle")
    # The dual set too: the station boots its drives from the dual code
    # (CS_BT_CORE_TYPE=2), and a fly-code replacement to this version takes it.
    t.code(v + "\\B27A\\mpCfg\\dual.ini", v + "\\B27A\\mp\\dual", DUAL_SEGMENTS, "v12mpdual")
    t.code(v + "\\B27A\\mpCfg_SingleCE\\single.ini", v + "\\B27A\\mp\\single", MP_SEGMENTS, "v12mpsingle")
    t.code(v + "\\B27A\\mpCfg_SingleCE\\dual.ini", v + "\\B27A\\mp\\dual", DUAL_SEGMENTS, "v12mpdual")
    t.code(v + "\\codeCfg\\mp\\RDT\\RDTCode.ini", v + "\\flycode\\mp\\RDT", RDT_SEGMENTS, "v12fly")
    # The next firmware version, V1.3, with the dual MP code set the NAND
    # flows boot from (a fly-code replacement puts it on a produced drive);
    # its segments lie where V1.2's do, so a produced UDP fits them.
    w = "ssd\\Code\\SSD.xxx\\V1.3_x"
    t.put(w + "\\B27A\\scan\\RdtScan.bin", image("v13scan", 36 * 1024 + 512, SCAN_LOAD))
    t.put(w + "\\B27A\\mp\\WriteBootAlgTabScan.bin", image("v13writetab", 66 * 1024 + 512, WRITE_TAB_LOAD))
    t.code(w + "\\B27A\\mpCfg\\single.ini", w + "\\B27A\\mp\\single", MP_SEGMENTS, "v13mpsingle")
    t.code(w + "\\B27A\\mpCfg\\dual.ini", w + "\\B27A\\mp\\dual", DUAL_SEGMENTS, "v13mpdual")
    # Drives of two channels with one CE each take their MP code, the dual
    # set among it, from the single-CE folder, as in the tool's own code root.
    t.code(w + "\\B27A\\mpCfg_SingleCE\\single.ini", w + "\\B27A\\mp\\single", MP_SEGMENTS, "v13mpsingle")
    t.code(w + "\\B27A\\mpCfg_SingleCE\\dual.ini", w + "\\B27A\\mp\\dual", DUAL_SEGMENTS, "v13mpdual")
    t.code(w + "\\codeCfg\\mp\\RDT\\RDTCode.ini", w + "\\flycode\\mp\\RDT", RDT_SEGMENTS, "v13fly")
    # The operator's choices for the firmware-replacement flows; an empty value
    # leaves the UDP's MP version and the flash selection as they are.
    t.ini("FWupdateTool\\Param.ini", ["[UI]", "FW_VERSION_TYPE=SSD", "FW_VERSION=V1.2", "MP_NEW_VERSION=", "M16_N18=",
                                      "M26A_N28A="])
    del t.listed["FWupdateTool\\Param.ini"]
    t.put("public\\FWCode\\SSD\\ReadIdScan.bin", named_image("readidscan", 6 * 1024 + 200, SCAN_LOAD, "READID SCAN"))
    del t.listed["public\\FWCode\\SSD\\ReadIdScan.bin"]

    lines = ["; MD5 of every firmware-code file and code configuration the station sends", "[CODE_CHECK]"]
    for i, path in enumerate(sorted(t.listed)):
        lines += ["FILE%d=\\%s" % (i, path), "MD5%d=%s" % (i, t.listed[path])]
    check = os.path.join(ROOT, "tool-dat", "public", "Conf", "CodeCheck.dat")
    with open(check, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


if __name__ == "__main__":
    main()
