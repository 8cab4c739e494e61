// The parameter sections the scan and table firmware take behind WriteEx
// (group 0x53, header {type (16 bits), 0, 0}): their types and byte sizes, in
// the order the station keeps them. The station's environments and the
// simulated drive both read them from here.
#pragma once

#include <array>

#include "common/LeBytes.h"
#include "platform/wintypes.h"

namespace TarqEnvir {

struct SectionShape {
    WORD type;
    DWORD size;
};

constexpr std::array<SectionShape, 14> kSections = {{
    {0x100, 144}, {0x101, 7}, {0x102, 40}, {0x103, 328}, {0x205, 632}, {0x106, 8}, {0x107, 8},
    {0x108, 2},   {0x109, 3}, {0x10A, 9},  {0x104, 8},   {0x10B, 16},  {0x10D, 84}, {0x10E, 40},
}};

// The flash-parameter section, by which the scan code addresses its scan blocks.
constexpr WORD kFlashParamSection = 0x102;

// The table environment: one block with header {0x01, 0x0C, 1, 0} (the third
// byte selects the plain transfer, group 0x60).
constexpr WORD kTableEnvirType = 0x0C01;
constexpr DWORD kTableEnvirSize = 6072;

// The size of a section type; 0 for a type that is not a section.
constexpr DWORD SectionSize(WORD type) {
    for (const SectionShape& s : kSections)
        if (s.type == type) return s.size;
    return 0;
}

}  // namespace TarqEnvir

namespace TarqEnvir {

// The command set drops a block's kind byte, so on groups 0x50 and 0x52 the
// scan firmware tells a scan block (437 bytes: row, block, page, channel, CE,
// LUN, plane, data length, sectors, seed) from the older page forms by its
// data-length field (block bytes 13 to 16, parameter bytes 12 to 15): a scan
// block's length is the transfer's.
constexpr DWORD kScanParamDataLen = 12;
inline bool IsScanBlock(const BYTE* params, DWORD transfer) {
    const DWORD n = LeLoad32(params, kScanParamDataLen);
    return transfer != 0 && n == transfer;
}

// The multi-address read (group 0x5B, sub-code 0) carries a multi-address
// scan block: parameter byte 0 the address count (1 to 36), then from byte 4
// twelve bytes per address: a 32-bit word (channel bits 0-2, CE bits 3-4, LUN
// bit 5, plane bits 6-7, page address from bit 8), four sector offsets and
// four sector counts (0xFF: range not used). The reply is every address's
// ranges in order, so its length is the sum of the counts in sectors: the
// rule that tells it from the CE-ID read of the same group
// (sim/fw/ScanBlockHandler.h).
constexpr DWORD kMultiMaxAddr = 36;
constexpr DWORD kMultiEntries = 4;
constexpr DWORD kMultiEntrySize = 12;
constexpr DWORD kMultiSlots = 4;

}  // namespace TarqEnvir
