// The fixed NAND positions at which the main controller's boot ROM looks
// for a boot index.
#pragma once

#include <vector>

#include "boot/BootTableManager/BootTypes.h"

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
