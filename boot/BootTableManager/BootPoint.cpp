#include "boot/BootTableManager/BootPoint.h"

#include <array>

void CBootPointTarq::MakeBootPoints() {
    // The distance between two probed positions grows from group to group so
    // that the probes reach far into the LUN; the last position of a group
    // already steps by the next group's distance.
    constexpr std::array<DWORD, 12> kStep = {41, 83, 135, 257, 529, 1173, 1975, 3973, 7631, 18369, 37657, 79485};
    DWORD page = 0;
    for (std::size_t g = 0; g < kStep.size(); ++g) {
        const DWORD positions = g < 8 ? 48 : 12;
        for (DWORD j = 0; j < positions; ++j) {
            const DWORD column = ((j + j / 16) % 16) * 512;
            const DWORD copies = j < 8 ? 4 : 1;
            for (DWORD c = 0; c < copies; ++c) m_points.push_back({page + c, column});
            const bool last = j + 1 == positions;
            if (last && g + 1 == kStep.size()) break;
            page += last ? kStep[g + 1] : kStep[g];
        }
    }
}
