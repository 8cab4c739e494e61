// Picks the I/O driver for a facade: the real driver when the command object
// reports a real device, else the simulated one.
#pragma once

#include <memory>

#include "mirrordata/IODriver/IODriver.h"

class CBaseFlashConf;
class CBasicCMD;

namespace osmerel {

class CDriverFactor {
  public:
    // Null when cmd or conf is null or the environment is not usable (no
    // flash descriptor, no ECC mode reaching the data cluster's, a layout
    // beyond the descriptor's maps); the reason is logged.
    static std::unique_ptr<CIODriver> CreateDriver(CBasicCMD* cmd, const _STR_CHANNEL_MODEL& ch,
                                                   const _STR_CE_MODEL& ce, CBaseFlashConf* conf);
};

}  // namespace osmerel
