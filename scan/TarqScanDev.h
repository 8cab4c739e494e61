// The main controller's scan devices. Both hold the port's command object and
// flash configuration (neither owned; the flash configuration is kept for the
// owner and read by no operation) and live as long as the scan stage or blank
// check that built them.
#pragma once

#include "deviceio/BasicCMD.h"
#include "scan/BaseDev.h"

class CBaseFlashConf;

namespace scan {

class CTarqNorScanDev : public CNorScanBaseDev, public CBaseDev {
  public:
    CTarqNorScanDev(CBasicCMD* cmd, CBaseFlashConf* flashConf) : m_pCmd(cmd), m_pFlashConf(flashConf) {}

    DWORD GetMaxDataLen() override { return 0xFE00; }
    int ScanDataOut(BYTE* block, BYTE* data, DWORD length) override;
    int ScanDataIn(BYTE* block, BYTE* buffer, DWORD length) override;
    int ScanParamOp1(BYTE* param, BYTE* buffer, DWORD length) override;
    // The fourth argument is not passed on.
    int ScanParamOp2(BYTE* param, BYTE* buffer, DWORD length, DWORD unused) override;
    int Placeholder5(BYTE*, BYTE*, DWORD) override { return 1; }
    int SendScanCmd(BYTE* block, BYTE* buffer, DWORD length) override;
    int Placeholder7(BYTE*, BYTE*, DWORD, DWORD) override { return 1; }
    int Placeholder8(BYTE*, BYTE*, DWORD) override { return 1; }
    int Placeholder9(BYTE*, BYTE*, DWORD) override { return 1; }
    int Placeholder10(BYTE*, BYTE*, DWORD) override { return 1; }
    int Placeholder11(BYTE*, DWORD) override { return 1; }
    virtual int Placeholder18(BYTE*, BYTE*, DWORD) { return 1; }

    CBaseFlashConf* FlashConf() const { return m_pFlashConf; }

  private:
    CBasicCMD* m_pCmd;
    CBaseFlashConf* m_pFlashConf;
};

class CTarqPreScanDev : public CPreScanBaseDev, public CBaseDev {
  public:
    CTarqPreScanDev(CBasicCMD* cmd, CBaseFlashConf* flashConf) : m_pCmd(cmd), m_pFlashConf(flashConf) {}

    int ScanDataIn(BYTE* block, BYTE* buffer, DWORD length) override;
    int ScanParamOp2(BYTE* param, BYTE* buffer, DWORD length) override;
    int ScanDataOut(BYTE* block, BYTE* data, DWORD length) override;
    // Sends the block without a buffer; the main controller's command set
    // refuses that, so this always fails there.
    int ScanParamOp1(BYTE* param) override;
    int SendScanCmd(BYTE* block, BYTE* buffer, DWORD length) override;
    int SendScanCmd2(BYTE* block, BYTE* buffer, DWORD length) override;

    CBaseFlashConf* FlashConf() const { return m_pFlashConf; }

  private:
    CBasicCMD* m_pCmd;
    CBaseFlashConf* m_pFlashConf;
};

}  // namespace scan
