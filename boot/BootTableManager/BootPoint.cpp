#include "boot/BootTableManager/BootPoint.h"

namespace bootpoint {

std::vector<_STR_BOOT_POINT> RomBootPoints() {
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

void CBootPointTarq::MakeBootPoints() {
    const std::vector<_STR_BOOT_POINT> points = bootpoint::RomBootPoints();
    m_points.insert(m_points.end(), points.begin(), points.end());
}
