// The fixed NAND positions at which the main controller's boot ROM looks
// for a boot index.
#pragma once

#include <array>
#include <vector>

#include "boot/BootTableManager/BootTypes.h"

namespace bootpoint {
// The distance between two probed positions of each group. The writer lays
// boot indexes at these positions and the boot analyser probes them, so both
// take them from here.
inline constexpr std::array<DWORD, 12> kGroupStep = {41,   83,   135,   257,   529,   1173,
                                                     1975, 3973, 7631, 18369, 37657, 79485};
inline constexpr std::size_t kWideGroups = 8;       // groups 0-7 have 48 positions, the rest 12
inline constexpr DWORD kWidePositions = 48;
inline constexpr DWORD kNarrowPositions = 12;
inline constexpr DWORD kQuadPositions = 8;          // the first 8 positions of a group probe four pages each
inline constexpr std::size_t kPointCount = 720;

// The 720 positions in the order the ROM probes them. Inline: the simulated
// controller's ROM probes them too.
inline std::vector<_STR_BOOT_POINT> RomBootPoints() {
    // The distance between two probed positions grows from group to group so
    // that the probes reach far into the LUN; the last position of a group
    // already steps by the next group's distance.
    std::vector<_STR_BOOT_POINT> points;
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

}  // namespace bootpoint

class CBootPointBasic {
public:
    virtual ~CBootPointBasic() = default;
    virtual void MakeBootPoints() = 0;
    const std::vector<_STR_BOOT_POINT>& Points() const { return m_points; }

protected:
    std::vector<_STR_BOOT_POINT> m_points;
};

class CBootPointTarq : public CBootPointBasic {
public:
    // Appends the 720 points, in the flash geometry the ROM assumes.
    void MakeBootPoints() override;
};
