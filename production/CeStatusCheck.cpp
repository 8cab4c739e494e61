/*
 * Asks the drive, through one vendor command each, whether its CEs are usable under the scan code
 * and under the table-writing code. Both checks follow the same path: switch the drive to the code
 * in question, set up that code's environment, send the status question, then let a separate
 * judging function decide from the reply bytes alone. The table check first decides from the flash
 * name, the flash selection and the MP kind whether it applies at all. A rejected reply leaves its
 * status bytes in the caller's result buffer.
 */
#include "production/CeStatusCheck.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "production/StepErrorSince.h"
#include "scan/NorScanEnvir.h"

using namespace cestat;

namespace {

constexpr const char* kStateCheckFlash = "2CA36032C600";
constexpr const char* kMarkCheckFlash = "89D31C32C600";
// A FLASH_SELECT naming this capacity of the state-check flash needs no check.
constexpr const char* kStateCheckExempt = "58G";
constexpr BYTE kSimulatedMpKind = 6;
// The table reply is laid out as 4 CEs per channel, so channel 2, CE 3 is at 2 x 4 + 3 = 11.
constexpr BYTE kCheckedChannels = 4;
constexpr BYTE kCheckedCes = 4;
constexpr std::size_t kVendorRecordLen = 512;
// The flows' index for CEs the scan code cannot be asked about.
constexpr short kErrScanCe = 156;
constexpr short kErrSwitchTabCode = 18;
constexpr short kErrTabEnvir = 46;

void RecordCodeError(CSSDErrorCode* err, CCodeManage* code) {
    if (err != nullptr && code != nullptr)
        err->SetErrorCode(code->GetPartNameOfFirstErr(), static_cast<short>(code->GetFirstErrorCode()));
}

// The request is zero apart from the opcode in byte 0. A missing command set gives 0, the same as
// a refused command.
int AskCes(CBasicCMD* cmd, BYTE opcode, BYTE* reply, DWORD len) {
    std::array<BYTE, kVendorRecordLen> req{};
    req[0] = opcode;
    return cmd != nullptr ? cmd->ExecVendorCmd(req.data(), reply, len) : 0;
}

}  // namespace

// The MP kind is tested first and so overrides both flash names. Names must match exactly, while
// the exemption applies wherever its text occurs in the selection.
E_TAB_CE_CHECK GetTabCeCheck(const std::string& flashName, const std::string& flashSelect, BYTE mpKind) {
    if (mpKind == kSimulatedMpKind) return E_TAB_CE_CHECK::None;
    if (flashName == kMarkCheckFlash) return E_TAB_CE_CHECK::Mark;
    if (flashName == kStateCheckFlash && flashSelect.find(kStateCheckExempt) == std::string::npos)
        return E_TAB_CE_CHECK::State;
    return E_TAB_CE_CHECK::None;
}

// Passes only when all RESULT_LEN bytes are 0; a missing or shorter buffer fails.
bool JudgeScanCeStatus(const BYTE* result, std::size_t len) {
    if (result == nullptr || len < RESULT_LEN) return false;
    return std::all_of(result, result + RESULT_LEN, [](BYTE b) { return b == 0; });
}

// None passes before the pointers are looked at, so they may be null in that case. allMarked is
// written only when the marks are complete, so the caller has to initialise it; result is written
// only on a rejected reply.
bool JudgeTabCeStatus(E_TAB_CE_CHECK check, const BYTE* reply, const _STR_DISK_PARAM* pDisk,
                      const _STR_DEVICE_INFO* pNormal, BYTE* result, std::int32_t* allMarked) {
    if (check == E_TAB_CE_CHECK::None) return true;
    if (reply == nullptr || pDisk == nullptr || pNormal == nullptr || result == nullptr) return false;
    // The drive's count of dies to be marked, 8 bits wide as the record keeps it.
    const BYTE n = static_cast<BYTE>(pDisk->tChannelModel.byChannelNum * pDisk->tCeModel.byCeNum);
    BYTE marked = 0;
    const _STR_DEVICE_MODEL& model = pNormal->model;
    for (BYTE ch = 0; ch < kCheckedChannels; ++ch) {
        // A nonzero off flag takes the channel, or below it the CE, out of the check, so its reply
        // byte is ignored.
        if (model.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < kCheckedCes; ++ce) {
            if (model.atCe[ch].abyCeOff[ce] != 0) continue;
            const std::size_t at = ch * kCheckedCes + ce;
            if (check == E_TAB_CE_CHECK::Mark) {
                if (reply[TAB_MARKS + at] == TAB_MARKED) ++marked;
            } else if (reply[at] != TAB_STATE_READY) {
                // The first CE that is not ready ends the check, and result gets the start of the
                // reply, covering the other CEs too.
                std::memcpy(result, reply, RESULT_LEN);
                return false;
            }
        }
    }
    // Reaching this point under State means no enabled CE was found unready. Under Mark, no marks
    // at all also passes, with allMarked left alone.
    if (check == E_TAB_CE_CHECK::State || marked == 0) return true;
    // With 2 channels of 2 CEs, n is 4: four marks pass and set allMarked, while one to three fail
    // and hand back the mark bytes.
    if (marked == n) {
        if (allMarked != nullptr) *allMarked = 1;
        return true;
    }
    std::memcpy(result, reply + TAB_MARKS, RESULT_LEN);
    return false;
}

bool CheckScanCodeCeStatus(_STR_DISK_PARAM* pDisk, CCodeManage* code, CBaseFlashConf* flash,
                           const _STR_EXTEND_FLASH_INFO* ext, const std::string& runName, _STR_DEVICE_INFO* pNormal,
                           _STR_DEVICE_INFO* pSlc, BYTE* result, std::size_t len, CSSDErrorCode* err) {
    if (result == nullptr || len < RESULT_LEN || pDisk == nullptr || code == nullptr) return false;
    // Cleared bytes are also what a good reply looks like, so after an early failure below only
    // the return value tells the two apart.
    std::memset(result, 0, len);
    if (!code->SwitchCode(E_SCAN_CODE)) {
        RecordCodeError(err, code);
        return false;
    }
    {
        scan::CTarqNorScanEnvir envir(pDisk->pCmd, runName);
        envir.InitEnvir(flash, ext, pNormal, pSlc);
        if (!envir.ReloadEnvir(0)) return false;
    }
    CBasicCMD* cmd = pDisk->pCmd;
    // A refused question names the command set's error only when it arose
    // now; otherwise (none, or one the set held before) the flows' index.
    const CStepErrorSince beforeAsk(cmd);
    if (!AskCes(cmd, SCAN_STATUS_CMD, result, static_cast<DWORD>(len))) {
        beforeAsk.RecordOr(err, "drenvik", kErrScanCe);
        return false;
    }
    return JudgeScanCeStatus(result, len);
}

bool CheckTabCodeCeStatus(const TabCeEnvirPort& envir, _STR_DISK_PARAM* pDisk, CCodeManage* code,
                          CSSDErrorCode* err, const _STR_DEVICE_INFO* pNormal, CBaseFlashConf* flash, BYTE* result,
                          std::int32_t* allMarked) {
    CSettingConf* conf = CSettingConf::GetInstance();
    const std::string flashName = flash != nullptr ? flash->GetFlashId() : std::string();
    const E_TAB_CE_CHECK check = GetTabCeCheck(flashName, conf->GetFlashSelect(), conf->GetMpType());
    // Leaves before the drive is touched: no code switch takes place, and a null disk or code
    // manager does not matter. A null flash gives an empty name, which matches neither checked
    // flash and ends here as well.
    if (check == E_TAB_CE_CHECK::None) return true;
    if (pDisk == nullptr || code == nullptr) return false;
    if (!code->SwitchCode(E_WRITE_TAB_CODE)) {
        RecordCodeError(err, code);
        if (err != nullptr) err->SetErrorCode("drenvik", kErrSwitchTabCode);
        return false;
    }
    if (envir.clearCache) envir.clearCache();
    // Clearing the cache is optional, but an unset init counts as a failed one. The environment's
    // own error is recorded first when both of its getters are set, then the flow's index.
    if (!envir.init || !envir.init()) {
        if (err != nullptr) {
            if (envir.firstErrorKey && envir.firstErrorCode)
                err->SetErrorCode(envir.firstErrorKey(), envir.firstErrorCode());
            err->SetErrorCode("drenvik", kErrTabEnvir);
        }
        return false;
    }
    std::array<BYTE, TAB_REPLY_LEN> reply{};
    if (!AskCes(pDisk->pCmd, TAB_STATUS_CMD, reply.data(), static_cast<DWORD>(reply.size()))) return false;
    // The whole reply stays local and result carries no length, so the caller must provide at
    // least RESULT_LEN bytes.
    return JudgeTabCeStatus(check, reply.data(), pDisk, pNormal, result, allMarked);
}
