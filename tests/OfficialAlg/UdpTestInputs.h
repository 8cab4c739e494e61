// What the UDP builder's tests give it besides the drive: a flash descriptor
// without a part behind it, and a code set for the code manager.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "flashconf/FDL.h"
#include "flashconf/FDLTable.h"

#include "tests/codemanage/CodeTreeTest.h"
#include "tests/support/TempToolRoot.h"

namespace testsupport {

// A descriptor with a table of its own, without a part behind it.
struct BareFdl : CFDL {
    BareFdl() {
        m_pFdlTable = std::make_unique<BYTE[]>(FDL_TABLE_SIZE);
        std::fill_n(m_pFdlTable.get(), FDL_TABLE_SIZE, BYTE{0});
        fdltable::PutU16(m_pFdlTable.get(), 420, 1000);
    }
};

// A gocache code set of its own for the B27A code tree: a G3 segment, the
// UDP segment and an identify segment of identifyBytes whose IDENTIFY
// template starts at 512.
inline void WriteGocacheCodeSet(const TempToolRoot& root, DWORD identifyBytes) {
    char size[16];
    std::snprintf(size, sizeof size, "%X", identifyBytes);
    const std::string dir = std::string(codetest::kB27ADir);
    root.WriteFile(dir + "/mpCfg/gocache.ini",
                   "[G3_SEG0]\r\nFile Name=a.bin\r\nFile SegAddr=0x0\r\nFile Size=1000\r\nRam Base=0x1000\r\n"
                   "Ram Offs=0x0\r\nRam Size=0x1000\r\nUDP Flag=0\r\nIdentify Flag=0\r\n"
                   "[G0_SEG0]\r\nFile Name=b.bin\r\nFile SegAddr=0x0\r\nFile Size=1000\r\nRam Base=0x3000\r\n"
                   "Ram Offs=0x10\r\nRam Size=0x1000\r\nUDP Flag=1\r\nIdentify Flag=0\r\n"
                   "[G0_SEG1]\r\nFile Name=c.bin\r\nFile SegAddr=0x0\r\nFile Size=" +
                       std::string(size) + "\r\nRam Base=0x5000\r\nRam Offs=0x0\r\nRam Size=0x" + size +
                       "\r\nUDP Flag=0\r\nIdentify Flag=1\r\n");
    root.WriteFile(dir + "/mp/gocache/a.bin", std::string(0x1000, 'a'));
    root.WriteFile(dir + "/mp/gocache/b.bin", std::string(0x1000, 'b'));
    root.WriteFile(dir + "/mp/gocache/c.bin", std::string(identifyBytes, '\0'));
}

// The dual code set as the NAND flows write it, for the B27A code tree: each
// core a main segment and a segment for its UDP, the G3 one of 0x2800 bytes
// at 0x45A800, the G0 one of 1024 bytes at 0x45D200 carrying the identify
// data (its IDENTIFY template from byte 512), so that BuildFlycode puts the
// UDP and the G0 UDP each into a segment of its own core.
inline void WriteDualFlyCodeSet(const TempToolRoot& root) {
    const std::string dir = std::string(codetest::kB27ADir);
    auto seg = [](const char* name, const char* file, DWORD size, DWORD ram, bool main, bool udp, bool identify) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "[%s]\r\nFile Name=%s\r\nFile SegAddr=0x0\r\nFile Size=0x%X\r\nRam Base=0x%X\r\n"
                      "Ram Offs=0x0\r\nRam Size=0x%X\r\nUDP Flag=%d\r\nIdentify Flag=%d\r\nmain code=%d\r\n",
                      name, file, size, ram, size, udp ? 1 : 0, identify ? 1 : 0, main ? 1 : 0);
        return std::string(text);
    };
    root.WriteFile(dir + "/mpCfg/dual.ini", seg("G3_SEG0", "g3_main.bin", 0x1000, 0x440000, true, false, false) +
                                                seg("G3_SEG1", "g3_udp.bin", 0x2800, 0x45A800, false, true, false) +
                                                seg("G0_SEG0", "g0_main.bin", 0x800, 0x460000, true, false, false) +
                                                seg("G0_SEG1", "g0_udp.bin", 0x400, 0x45D200, false, true, true));
    auto pattern = [](std::size_t n, int seed) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed) & 0xFF);
        return s;
    };
    root.WriteFile(dir + "/mp/dual/g3_main.bin", pattern(0x1000, 1));
    root.WriteFile(dir + "/mp/dual/g3_udp.bin", pattern(0x2800, 2));
    root.WriteFile(dir + "/mp/dual/g0_main.bin", pattern(0x800, 3));
    root.WriteFile(dir + "/mp/dual/g0_udp.bin", pattern(0x400, 4));
}

}  // namespace testsupport
