// Scan environments: turn a plug-in's request into the block the scan
// firmware understands and keep the firmware's parameter sections in step
// with what the request needs; a section is resent only when it changed.
// One production thread per environment; no lock.
#pragma once

#include <string>

#include "scan/BaseEnvir.h"
#include "scan/ScanRequests.h"

// A multi-address entry packs the channel in 3 bits, the CE in 2 and the LUN
// in 1: an address beyond them would be read from another die.
inline bool FitsMultiScanEntry(const _STR_SCAN_ADDR& a) { return a.byChannel <= 7 && a.byCe <= 3 && a.byLun <= 1; }

namespace scan {

// What the normal-scan plug-ins see.
class CNorScanEnvir {
  public:
    virtual ~CNorScanEnvir() = default;
    virtual int BuildMultiScanCmd(_STR_MULTI_SCAN_REQ*, BYTE*) { return 0; }
    // 0 when a section the block needs could not be sent.
    virtual int BuildScanCmd(_STR_SCAN_REQ* req, BYTE* out) = 0;
    virtual DWORD GetMaxScanAddrNum() { return 0; }
    virtual int SwitchLunEnvir(BYTE ch, BYTE ce, BYTE lun, BYTE plane, int selector, int ignored) = 0;
    virtual int SetReadEnvir(_STR_READ_ENVIR_REQ* req) = 0;
    virtual int Placeholder6(int, int) { return 1; }
    virtual int Placeholder7(int, int) { return 1; }
    virtual void Placeholder8(int, int) {}
    virtual int Placeholder9() = 0;
    virtual int Placeholder10(int) { return 1; }
    virtual int ResetFlashOp() { return 1; }
    virtual int SetFlashOpEnvir(_STR_FLASH_OP_REQ* req) = 0;
    virtual int ReloadEnvir(int mode) = 0;
};

// The main controller's normal-scan environment; its log sub-folder is
// "\NorScanEnvir" below the name's folder.
class CTarqNorScanEnvir : public CNorScanEnvir, public CBaseEnvir {
  public:
    CTarqNorScanEnvir(CBasicCMD* cmd, const std::string& name);

    int BuildMultiScanCmd(_STR_MULTI_SCAN_REQ* req, BYTE* out) override;
    int BuildScanCmd(_STR_SCAN_REQ* req, BYTE* out) override;
    DWORD GetMaxScanAddrNum() override { return SCAN_MAX_ADDR_NUM; }
    int SwitchLunEnvir(BYTE ch, BYTE ce, BYTE lun, BYTE plane, int selector, int ignored) override;
    int SetReadEnvir(_STR_READ_ENVIR_REQ* req) override;
    int Placeholder9() override { return 1; }
    int ResetFlashOp() override;
    int SetFlashOpEnvir(_STR_FLASH_OP_REQ* req) override;
    int ReloadEnvir(int mode) override;
    virtual int InitEnvir(CBaseFlashConf* flashConf, const _STR_EXTEND_FLASH_INFO* ext, _STR_DEVICE_INFO* first,
                          _STR_DEVICE_INFO* second);

    const _STR_SCAN_REQ& LastRequest() const { return m_tLastReq; }

  private:
    // Sends the sections in order; stopAtFailure ends at the first failed
    // send. 1 when every send succeeded.
    int SendAll(std::initializer_list<int> sections, bool stopAtFailure);
    // Mode-switch bytes 4 (selector) and 5 (the part changes its ID).
    void SetModeSwitchBytes(BYTE selector);
    BYTE PlaneCount() const;

    _STR_SCAN_REQ m_tLastReq{};
};

}  // namespace scan
