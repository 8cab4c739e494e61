// The I/O driver of a real drive (and of the station's simulated main-
// controller drive, which answers the same command blocks): each request
// becomes a 512-byte command block of CRealEnvir sent through the caller's
// CBasicCMD. A failed read or environment send keeps the command object's
// first error in the driver's store.
#pragma once

#include <memory>

#include "common/ErrorCode.h"
#include "mirrordata/IODriver/Envir.h"
#include "mirrordata/IODriver/IODriver.h"

namespace osmerel {

class CRealIODriver : public CIODriver {
  public:
    // One address entry of a multi-plane operation (20 bytes). The read form
    // uses the first 8: 0, logical channel, logical die, unit number, row.
    // The write form: logical channel, logical die, 0, 0, the word-line map
    // entry's second and first byte, the entry's number, its dword, its last
    // word, 0, LUN_OF_CHIP.
    union _MULTI_PAGE_OP_ADDR {
        BYTE bytes[20];
    };
    static_assert(sizeof(_MULTI_PAGE_OP_ADDR) == 20);
    static constexpr DWORD kReadAddrLen = 8;
    static constexpr DWORD kWriteAddrLen = 20;

    // cmd and conf are borrowed and must outlive the driver.
    CRealIODriver(CBasicCMD* cmd, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce, CBaseFlashConf* conf);
    ~CRealIODriver() override;

    e_Bool MultiPageWrite(std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs) override;
    e_Bool Write(MirrorDataMgrDef::_RWE_REQUEST& req) override;
    e_Bool MultiPageRead(std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs) override;
    e_Bool Read(MirrorDataMgrDef::_RWE_REQUEST& req) override;
    void SetReadSetting(const READ_SETTING* setting) override;
    void SetFdlParam(const BYTE* fdl) override;
    void SetLdpcMatrix(const BYTE* matrix) override;
    e_Bool SendAnalyzeEnvir() override;
    DWORD GetDataUnitSize() override { return m_pEnvir->GetDataUnitSize(); }
    DWORD GetUnitsPerRead() override { return m_pEnvir->GetUnitsPerRead(); }
    DWORD GetUserDataSize() override { return m_pEnvir->GetUserDataSize(); }
    DWORD GetUserDataSizeEx() override { return m_pEnvir->GetUserDataSizeEx(); }
    void SetChCeModel(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce) override;
    e_Bool IsRealDriver() override { return true; }
    void SetCmdError(WORD code) override;
    WORD GetFirstErrorCode() override;
    std::string GetPartNameOfFirstErr() override;

    CRealEnvir& Envir() { return *m_pEnvir; }

  private:
    e_Bool SplitRead(MirrorDataMgrDef::_RWE_REQUEST& req);
    e_Bool RawUnitRead(MirrorDataMgrDef::_RWE_REQUEST& req);
    void KeepCmdError();
    // The read-form or write-form address list of a multi-plane operation.
    std::vector<BYTE> BuildAddrList(const std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs, bool write,
                                    DWORD& entries);

    CBasicCMD* m_pCmd;
    _STR_CHANNEL_MODEL m_chModel;
    _STR_CE_MODEL m_ceModel;
    CBaseFlashConf* m_pFlashConf;
    std::unique_ptr<CRealEnvir> m_pEnvir;
    std::unique_ptr<CErrorCode> m_pError;
};

}  // namespace osmerel
