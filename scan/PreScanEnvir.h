// Pre-scan environments and the simulated scan environment, which builds
// records for the flash simulator instead of blocks and sends nothing.
#pragma once

#include <string>

#include "scan/BaseEnvir.h"
#include "scan/NorScanEnvir.h"
#include "scan/ScanRequests.h"

namespace scan {

// What the pre-scan plug-ins see.
class CPreScanEnvir {
  public:
    virtual ~CPreScanEnvir() = default;
    virtual int InitEnvir(CBaseFlashConf* flashConf, const _STR_EXTEND_FLASH_INFO* ext, _STR_DEVICE_INFO* first,
                          _STR_DEVICE_INFO* second) = 0;
    virtual int SetPreScanParam(_STR_PRESCAN_ENVIR_PARAM* param) = 0;
    virtual int Placeholder3(int) = 0;
    virtual void BuildScanCmd(_STR_PRESCAN_REQ* req, BYTE* out) = 0;
};

// The main controller's pre-scan environment; log sub-folder "\PreScanEnvir".
class CTarqPreScanEnvir : public CPreScanEnvir, public CBaseEnvir {
  public:
    CTarqPreScanEnvir(CBasicCMD* cmd, const std::string& name);

    int InitEnvir(CBaseFlashConf* flashConf, const _STR_EXTEND_FLASH_INFO* ext, _STR_DEVICE_INFO* first,
                  _STR_DEVICE_INFO* second) override;
    int SetPreScanParam(_STR_PRESCAN_ENVIR_PARAM* param) override;
    int Placeholder3(int) override { return 1; }
    void BuildScanCmd(_STR_PRESCAN_REQ* req, BYTE* out) override;

  private:
    void SendPreScanSections();

    _STR_PRESCAN_ENVIR_PARAM m_tParam{};
    bool m_bParamSet = false;
    _STR_PRESCAN_REQ m_tLastReq{};
};

// The simulated drive's environment (MP kind 6). Its folder is \UI_3\log.
class CSimScanEnvir : public CNorScanEnvir, public CPreScanEnvir, public CBaseEnvir {
  public:
    CSimScanEnvir();

    // Normal-scan interface.
    int BuildMultiScanCmd(_STR_MULTI_SCAN_REQ*, BYTE*) override { return 0; }
    // Builds the 120-byte simulator record.
    int BuildScanCmd(_STR_SCAN_REQ* req, BYTE* out) override;
    DWORD GetMaxScanAddrNum() override { return 0; }
    int SwitchLunEnvir(BYTE, BYTE, BYTE, BYTE, int, int) override { return 1; }
    int SetReadEnvir(_STR_READ_ENVIR_REQ*) override { return 1; }
    int Placeholder9() override { return 1; }
    int ResetFlashOp() override { return 1; }
    // Stores the three flags without sending.
    int SetFlashOpEnvir(_STR_FLASH_OP_REQ* req) override;
    int ReloadEnvir(int) override { return 1; }

    // Pre-scan interface.
    int InitEnvir(CBaseFlashConf* flashConf, const _STR_EXTEND_FLASH_INFO* ext, _STR_DEVICE_INFO* first,
                  _STR_DEVICE_INFO* second) override;
    int SetPreScanParam(_STR_PRESCAN_ENVIR_PARAM*) override { return 1; }
    int Placeholder3(int) override { return 1; }
    void BuildScanCmd(_STR_PRESCAN_REQ* req, BYTE* out) override;
};

}  // namespace scan
