// The boot content as the main controller's boot ROM finds it in flash: the
// positions it probes for the 32-byte boot index, the index's fields, and
// the fields of the boot table the index points to. The boot writer
// (boot/BootTableFormat.h) lays them out; the simulated controller's ROM
// (sim/fw/BootRom.h) reads them. All multi-byte fields are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/wintypes.h"

namespace TarqBootRom {

// ---- Boot index -----------------------------------------------------------
constexpr DWORD BOOT_INDEX_SIGNATURE = 0x453B2AC6;
constexpr std::size_t BOOT_INDEX_LEN = 32;
constexpr std::size_t BOOT_INDEX_MAX_PAGES = 3;
constexpr std::size_t BOOT_INDEX_SLOTS = 4;  // copies on the boot-index page

namespace idx {
constexpr std::size_t SIGNATURE = 0;  // u32
constexpr std::size_t INFO_RAM = 4;   // u32
constexpr std::size_t ROWS = 8;       // u32 [3]
constexpr std::size_t COLUMN = 20;    // u16
constexpr std::size_t DMA_LEN = 22;   // u16
constexpr std::size_t UNITS = 24;     // u8 [3]
constexpr std::size_t FLAGS = 27;     // u8: 0x16, or 0x17 unless the ECC flag is 1
constexpr std::size_t ECC_MODE = 28;  // u8
constexpr std::size_t CHECK = 31;     // u8: XOR of bytes 0-30
}  // namespace idx

// ---- Boot table -----------------------------------------------------------
constexpr DWORD BOOT_TAB_MAGIC0 = 0x75D3A243;
constexpr DWORD BOOT_TAB_MAGIC1 = 0xA6EC80B1;
constexpr std::size_t BOOT_TAB_HEAD_LEN = 120;
constexpr std::size_t BOOT_TAB_SEGMENTS = 2;
constexpr std::size_t BOOT_TAB_MAX_ITEMS = 4;

namespace tab {
constexpr std::size_t CHECK = 0;          // u8: XOR of bytes 1 .. n-1, filled when programmed
constexpr std::size_t BOOT_MODE = 1;      // u8
constexpr std::size_t SEG_PRESENT = 2;    // u8 [2]
constexpr std::size_t MAGIC0 = 4;         // u32
constexpr std::size_t MAGIC1 = 8;         // u32
constexpr std::size_t UNITS = 12;         // u16 [2][4]: segment k item i at 12 + 8k + 2i
constexpr std::size_t XOR_SUM = 28;       // u32 [2]
constexpr std::size_t RAM_ADDR = 36;      // u32 [2][4]: segment k item i at 36 + 16k + 4i
constexpr std::size_t MAIN_CODE = 68;     // u32 [2]
constexpr std::size_t ECC_ON = 76;        // u8: 1 when the ECC flag is 0
constexpr std::size_t ECC_MODE = 77;      // u8
constexpr std::size_t DMA_LEN = 78;       // u16: table DMA length
constexpr std::size_t PAGE_CNT = 80;      // u8 [2]
constexpr std::size_t UNITS_PER_PAGE = 82;  // u8 [2]
constexpr std::size_t LIST_H = 84;        // u32 [2]
constexpr std::size_t LIST_L = 92;        // u32 [2]
constexpr std::size_t LIST_C = 100;       // u32 [2]
constexpr std::size_t EXTRA = 116;        // u32: offset of the extra block, 0 when none
}  // namespace tab

// ---- Probe positions ------------------------------------------------------
// The distance between two probed positions of each group.
inline constexpr std::array<DWORD, 12> kGroupStep = {41,   83,   135,   257,   529,   1173,
                                                     1975, 3973, 7631, 18369, 37657, 79485};
inline constexpr std::size_t kWideGroups = 8;       // groups 0-7 have 48 positions, the rest 12
inline constexpr DWORD kWidePositions = 48;
inline constexpr DWORD kNarrowPositions = 12;
inline constexpr DWORD kQuadPositions = 8;          // the first 8 positions of a group probe four pages each
inline constexpr std::size_t kPointCount = 720;

struct ProbePosition {
    DWORD row;     // absolute page in the LUN
    DWORD column;  // byte offset in the page
};

// The 720 positions in the order the ROM probes them.
inline std::vector<ProbePosition> RomProbePositions() {
    // The distance between two probed positions grows from group to group so
    // that the probes reach far into the LUN; the last position of a group
    // already steps by the next group's distance.
    std::vector<ProbePosition> points;
    points.reserve(kPointCount);
    DWORD page = 0;
    for (std::size_t g = 0; g < kGroupStep.size(); ++g) {
        const DWORD positions = g < kWideGroups ? kWidePositions : kNarrowPositions;
        for (DWORD j = 0; j < positions; ++j) {
            const DWORD column = ((j + j / 16) % 16) * 512;
            const DWORD copies = j < kQuadPositions ? 4 : 1;
            for (DWORD c = 0; c < copies; ++c) points.push_back({page + c, column});
            const bool last = j + 1 == positions;
            if (last && g + 1 == kGroupStep.size()) break;
            page += last ? kGroupStep[g + 1] : kGroupStep[g];
        }
    }
    return points;
}

}  // namespace TarqBootRom
