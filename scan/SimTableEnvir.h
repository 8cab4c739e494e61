// The table environments of simulated drives (MP kind 6): instead of command
// blocks they build the 120-byte records of deviceio/SimCmdRecord.h that the
// simulated command set (CSimCMD) runs on the flash simulator, and they send
// nothing.
#pragma once

#include "scan/TableEnvir.h"

namespace scan {

// Addresses a table page by its request alone.
class CSimEnvir : public ITableEnvir {
  public:
    // Stores the flash configuration; 1.
    int Init(CBasicCMD* cmd, _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second, CBaseFlashConf* flashConf,
             const _STR_EXTEND_FLASH_INFO* ext) override;
    // The simulated record into out (at least 120 bytes).
    int BuildTabCmdParam(_STR_TAB_REQ* req, BYTE* out) override { return BuildSimCmd(req, out); }
    int IsEnvirReady() override { return 1; }
    void ClearEnvirCache() override {}
    // Channel, CE, LUN, block, row, user-data length and the ED3/OBP flag.
    virtual int BuildSimCmd(_STR_TAB_REQ* req, BYTE* out);

  protected:
    CBaseFlashConf* m_pSimFlashConf = nullptr;
};

// The simulated table environment of the flows: a full page address with
// geometry, and the sector layout of the request's cluster unit. Its folder
// is \UI_3\log.
class CSimTableEnvir : public CSimEnvir, public CBaseEnvir {
  public:
    CSimTableEnvir();

    // Stores the flash configuration and the extended record; 1.
    int Init(CBasicCMD* cmd, _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second, CBaseFlashConf* flashConf,
             const _STR_EXTEND_FLASH_INFO* ext) override;
    // 0 when a geometry value or the cluster unit it divides by is 0.
    int BuildSimCmd(_STR_TAB_REQ* req, BYTE* out) override;
};

}  // namespace scan
