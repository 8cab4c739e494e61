/*
 * Tells an error that came up during a step from one that was there before. The constructor notes
 * whether each source was free of errors, and a source that already held one is not asked again,
 * because it keeps its first error.
 */
#include "production/StepErrorSince.h"

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "deviceio/BasicCMD.h"

// A null source counts as not clean, which is also what keeps the other methods from dereferencing
// it.
CStepErrorSince::CStepErrorSince(CBasicCMD* cmd, const CCodeManage* code)
    : m_cmd(cmd),
      m_code(code),
      m_cmdClean(cmd != nullptr && cmd->GetFirstErrorCode() == 0),
      m_codeClean(code != nullptr && code->GetFirstErrorCode() == 0) {
    if (cmd != nullptr && !m_cmdClean) {
        m_cmdOldCode = cmd->GetFirstErrorCode();
        m_cmdOldKey = cmd->GetPartNameOfFirstErr();
    }
}

bool CStepErrorSince::CmdErrorArose() const { return m_cmdClean && m_cmd->GetFirstErrorCode() != 0; }

bool CStepErrorSince::Arisen(std::string& key, short& code) const {
    if (CmdErrorArose()) {
        key = m_cmd->GetPartNameOfFirstErr();
        code = static_cast<short>(m_cmd->GetFirstErrorCode());
        return true;
    }
    const WORD codeErr = m_codeClean ? m_code->GetFirstErrorCode() : 0;
    if (codeErr == 0) return false;
    const std::string codeKey = m_code->GetPartNameOfFirstErr();
    // Code and key must both match the older error; the same number under another key is a new
    // one.
    if (m_cmdOldCode != 0 && codeErr == m_cmdOldCode && codeKey == m_cmdOldKey) return false;
    key = codeKey;
    code = static_cast<short>(codeErr);
    return true;
}

bool CStepErrorSince::RecordArisen(CErrorCode* err) const {
    std::string key;
    short code = 0;
    if (err == nullptr || !Arisen(key, code)) return false;
    err->SetErrorCode(key, code);
    return true;
}

void CStepErrorSince::RecordOr(CErrorCode* err, const std::string& key, short index) const {
    if (err != nullptr && !RecordArisen(err)) err->SetErrorCode(key, index);
}
