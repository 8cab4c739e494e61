// An RDT information manager for drives that already run the RDT-scan code:
// the information request goes straight to the command set, with no
// firmware switch (parts whose fixture record names no code set).
#pragma once

#include "common/LeBytes.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "scan/RdtInfoManage.h"

namespace testsupport {

class CDirectRdtManage : public CRDTInfoManage {
  public:
    CDirectRdtManage(CBaseFlashConf* flash, const _STR_EXTEND_FLASH_INFO& ext, CBasicCMD* cmd) {
        m_pBasicCmd = cmd;
        m_flashParam = flash->m_tFlashParam;
        m_exFlashInfo = ext;
        // The sparse fixture record of such a part has no table-cluster DMA
        // length either, and a page read divides by it.
        if (m_exFlashInfo.tClstInfo.wTabClstDmaLen == 0) m_exFlashInfo.tClstInfo.wTabClstDmaLen = 8;
        m_bSetErr = 1;
    }
    bool GetRdtInfo(BYTE ch, BYTE ce, BYTE* out) override {
        BYTE req[512] = {TarqRdtForm::kInfoRequest, 1, 0, 0, ch, ce, 4, 0};
        if (m_pBasicCmd->ExecVendorCmd(req, out, TarqRdtForm::Info::SIZE) != 0 &&
            LeLoad32(out, 0) == TarqRdtForm::Info::TAG0)
            return true;
        RecordCmdError(RdtErr::INFO_REQUEST);
        return false;
    }
};

}  // namespace testsupport
