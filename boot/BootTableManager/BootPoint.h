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

// The 720 positions in the order the ROM probes them.
std::vector<_STR_BOOT_POINT> RomBootPoints();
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
