/*
 * Chooses between the real and the simulated I/O driver and hands one out only when its
 * environment finished building. The driver's constructor builds that environment, so the
 * usability test can only follow construction, and the caller must be ready for null.
 */
#include "mirrordata/DriverFactor/DriverFactor.h"

#include "deviceio/BasicCMD.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/IODriver/RealIODriver/RealIODriver.h"
#include "mirrordata/IODriver/SimIODriver/SimIODriver.h"

namespace osmerel {

std::unique_ptr<CIODriver> CDriverFactor::CreateDriver(CBasicCMD* cmd, const _STR_CHANNEL_MODEL& ch,
                                                       const _STR_CE_MODEL& ce, CBaseFlashConf* conf) {
    if (cmd == nullptr || conf == nullptr) {
        LogError("%s", "No command object or flash configuration when creates the I/O driver!");
        return nullptr;
    }
    // A driver over an environment without descriptor or ECC mode would read
    // with undefined geometry: none is built.
    if (cmd->IsRealDevice() == 1) {
        auto driver = std::make_unique<CRealIODriver>(cmd, ch, ce, conf);
        if (driver->Envir().IsUsable()) return driver;
    } else {
        auto driver = std::make_unique<CSimIODriver>(cmd, ch, ce, conf);
        if (driver->Envir().IsUsable()) return driver;
    }
    // Both branches end here on refusal; the unique_ptr has by then destroyed the driver with its
    // block.
    LogError("%s", "The driver environment is not usable: no I/O driver!");
    return nullptr;
}

}  // namespace osmerel
