/*
 * Appends the ROM's probe positions; a second call duplicates them.
 */
#include "boot/BootTableManager/BootPoint.h"

void CBootPointTarq::MakeBootPoints() {
    const std::vector<_STR_BOOT_POINT> points = bootpoint::RomBootPoints();
    m_points.insert(m_points.end(), points.begin(), points.end());
}
