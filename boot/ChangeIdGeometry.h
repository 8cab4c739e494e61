// The geometry a drive's boot ROM reads its rows in when the drive's flash is
// declared a changed ID of another flash (CHANGE_ID_FROM of its extended
// record): that flash's pages per block and plane count, from its own
// configuration files.
#pragma once

#include <optional>
#include <string>

#include "platform/wintypes.h"

struct CHANGE_ID_GEOMETRY {
    std::string flashId;  // the flash the drive's flash is a changed ID of
    DWORD realPages = 0;  // its REAL_PAGE_OF_BLOCK
    DWORD planes = 0;     // its PLANE_NUM
    // A flash without a configuration of its own gives no geometry to convert to.
    bool Usable() const { return realPages != 0 && planes != 0; }
};

// nullopt when the drive's flash (by flash ID) is not declared a changed ID.
std::optional<CHANGE_ID_GEOMETRY> GetChangeIdGeometry(const std::string& flashId);
