#include "production/FlowSteps.h"

#include "boot/BootTableManager/BootTypes.h"
#include "common/ErrorCode.h"
#include "common/LogManage.h"
#include "drivemodel/DiskParam.h"
#include "production/MultiProduction.h"
#include "production/ProgressReport.h"

namespace flowsteps {

void CStepLog::Trace(const std::string& label) const {
    if (m_log != nullptr) m_log->WriteDebugLog(LOG_TRACE, "", m_tag, label + "\r\n", 0, 0);
}

void CStepLog::Fail(short index, const std::string& text, int line) const {
    if (m_log != nullptr) m_log->WriteDebugLog(LOG_ERROR, kDrenvik, m_tag, text, static_cast<WORD>(index), line);
    if (m_err != nullptr) m_err->SetErrorCode(kDrenvik, index);
}

void CStepLog::Forward(const std::string& part, WORD code) const {
    if (code == 0 || m_err == nullptr) return;
    // A code the error table does not name (one a boot writer's holder keeps
    // without a part name, say), recorded first, would hide the flow's own
    // index behind "not in the error table": the index that follows names
    // the failure, and the component's code with its meaning goes into the
    // flow's log and the run's result line beside it.
    if (LookupErrNo(part, code) == ERR_NO_NOT_IN_TABLE) {
        std::string words = part.empty() ? std::string() : part + " ";
        words += std::to_string(code);
        const char* meaning = part.empty() || part == "Boot" ? BootHolderErrorText(code) : nullptr;
        if (meaning != nullptr) words += std::string(" ") + meaning;
        if (m_log != nullptr) m_log->WriteDebugLog(LOG_TRACE, "", m_tag, "component error " + words + "\r\n", 0, 0);
        m_err->SetUnnamedError("component error " + words);
        return;
    }
    m_err->SetErrorCode(part, static_cast<short>(code));
}

e_Bool FinishRun(CSSDErrorCode* err, _STR_FLOW_STATUS* st, CMultiProduction* mp) {
    ReportMpResult(err, st, mp);
    mp->SetFlashParam(nullptr);
    mp->SetExtendFlashConf(nullptr);
    return err->GetFirstErrorCode() == 0;
}

int SingleCeFlag(const _STR_DISK_PARAM& disk) {
    return disk.tChannelModel.byChannelNum == 2 && disk.tCeModel.byCeNum == 1 ? 1 : 0;
}

}  // namespace flowsteps
