// The fixed NAND positions at which the main controller's boot ROM looks
// for a boot index.
#pragma once

#include <array>
#include <vector>

#include "boot/BootTableManager/BootTypes.h"
#include "deviceio/TarqBootRom.h"

namespace bootpoint {
// The positions the writer lays boot indexes at and the boot analyser
// probes: the ROM's (deviceio/TarqBootRom.h).
inline constexpr std::size_t kPointCount = TarqBootRom::kPointCount;

// The 720 positions in the order the ROM probes them.
inline std::vector<_STR_BOOT_POINT> RomBootPoints() {
    std::vector<_STR_BOOT_POINT> points;
    points.reserve(kPointCount);
    for (const TarqBootRom::ProbePosition& p : TarqBootRom::RomProbePositions()) points.push_back({p.row, p.column});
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
