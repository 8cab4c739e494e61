// What the real and the simulated I/O driver share: the borrowed command
// object and flash configuration, copies of the models, the owned
// environment of the driver's kind and the error store, and the operations
// that only hand values to the environment or the store.
#pragma once

#include <memory>
#include <string>

#include "common/ErrorCode.h"
#include "deviceio/BasicCMD.h"
#include "mirrordata/IODriver/Envir.h"
#include "mirrordata/IODriver/IODriver.h"

namespace osmerel {

template <typename EnvirT>
class CDriverBase : public CIODriver {
  public:
    // cmd and conf are borrowed and must outlive the driver.
    CDriverBase(CBasicCMD* cmd, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce, CBaseFlashConf* conf)
        : m_pCmd(cmd),
          m_chModel(ch),
          m_ceModel(ce),
          m_pFlashConf(conf),
          m_pEnvir(std::make_unique<EnvirT>(conf, ch, ce)),
          m_pError(std::make_unique<CErrorCode>()) {}

    void SetReadSetting(const READ_SETTING* setting) override {
        ++m_ullParamSets;
        if (setting != nullptr) m_pEnvir->SetReadSetting(*setting);
    }
    void SetFdlParam(const BYTE* fdl) override {
        ++m_ullParamSets;
        m_pEnvir->SetFdlParam(fdl);
    }
    void SetLdpcMatrix(const BYTE* matrix) override {
        ++m_ullParamSets;
        m_pEnvir->SetLdpcMatrix(matrix);
    }
    DWORD GetDataUnitSize() override { return m_pEnvir->GetDataUnitSize(); }
    DWORD GetUnitsPerRead() override { return m_pEnvir->GetUnitsPerRead(); }
    DWORD GetUserDataSize() override { return m_pEnvir->GetUserDataSize(); }
    DWORD GetUserDataSizeEx() override { return m_pEnvir->GetUserDataSizeEx(); }
    void SetChCeModel(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce) override {
        ++m_ullParamSets;
        m_chModel = ch;
        m_ceModel = ce;
        m_pEnvir->SetChCeModel(ch, ce);
    }
    // The command object's count plus the parameter changes of this driver:
    // a read made with other parameters may read otherwise.
    bool GetChangeCount(ULONGLONG& count) override {
        if (m_pCmd == nullptr || !m_pCmd->GetChangeCount(count)) return false;
        count += m_ullParamSets;
        return true;
    }
    void SetCmdError(WORD code) override { m_pError->SetErrorCode("TarqCMD", static_cast<short>(code)); }
    WORD GetFirstErrorCode() override { return static_cast<WORD>(m_pError->GetFirstErrorCode()); }
    std::string GetPartNameOfFirstErr() override { return m_pError->GetFirstErrorKey(); }

    EnvirT& Envir() { return *m_pEnvir; }

  protected:
    CBasicCMD* m_pCmd;
    _STR_CHANNEL_MODEL m_chModel;
    _STR_CE_MODEL m_ceModel;
    CBaseFlashConf* m_pFlashConf;
    std::unique_ptr<EnvirT> m_pEnvir;
    std::unique_ptr<CErrorCode> m_pError;
    ULONGLONG m_ullParamSets = 0;
};

}  // namespace osmerel
