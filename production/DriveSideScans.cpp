#include "production/DriveSideScans.h"

#include <array>
#include <string>

#include "codemanage/CodeManage.h"
#include "common/Checksum.h"
#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "deviceio/BasicCMD.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "scan/TableEnvir.h"

namespace {

constexpr const char* kDrenvik = "drenvik";
constexpr short kErrCodeSwitch = 18;
constexpr short kErrEnvirInit = 46;
constexpr short kErrNoResult = 58;
constexpr short kErrShallowRead = 61;
constexpr short kErrDieFailed = 63;

void Record(CErrorCode* err, const std::string& key, short code) {
    if (err != nullptr) err->SetErrorCode(key, code);
}

// The first error the switch left: the command set's, else the code
// manager's, else the code manager's own refusal.
void RecordSwitchFailure(CErrorCode* err, CBasicCMD* cmd, CCodeManage* code) {
    if (cmd != nullptr && cmd->GetFirstErrorCode() != 0)
        Record(err, cmd->GetPartNameOfFirstErr(), static_cast<short>(cmd->GetFirstErrorCode()));
    else if (code->GetFirstErrorCode() != 0)
        Record(err, code->GetPartNameOfFirstErr(), static_cast<short>(code->GetFirstErrorCode()));
    else
        Record(err, "CodeManage", 16);
    Record(err, kDrenvik, kErrCodeSwitch);
}

int ExecRequest(CBasicCMD* cmd, BYTE opcode, BYTE* data, DWORD len) {
    std::array<BYTE, drivescan::kReplyLen> request{};
    request[0] = opcode;
    return cmd->ExecVendorCmd(request.data(), data, len);
}

}  // namespace

int GoCacheScan(CBasicCMD* cmd, scan::ITableEnvir* envir, CCodeManage* code, CErrorCode* err, CLogManage* log) {
    if (cmd == nullptr || code == nullptr) return 0;
    code->WriteLog(0, "CCodeManage:!SwitchCode:first switch code.\r\n");
    if (!code->SwitchToWriteBootAlgTableScan()) {
        RecordSwitchFailure(err, cmd, code);
        return 0;
    }
    if (envir != nullptr) envir->ClearEnvirCache();
    std::array<BYTE, drivescan::kReplyLen> buf{};
    if (ExecRequest(cmd, drivescan::kCacheScanStart, buf.data(), drivescan::kReplyLen) == 0) return 0;
    if (ExecRequest(cmd, drivescan::kCacheScanResult, buf.data(), drivescan::kReplyLen) == 0) return 0;
    if (LeLoad32(buf.data(), drivescan::kCheckWordAt) != PublicW32::CalcXorDword(buf.data(), drivescan::kCheckWordAt))
        return 0;
    if (LeLoad32(buf.data(), 0) != 0) {
        if (log != nullptr) log->SaveFileToLog("GoCacheScan.bin", buf.data(), buf.size(), true);
        return 0;
    }
    return 1;
}

int ShallowGrimpell(CCodeManage* code, CErrorCode* err, _STR_DEVICE_INFO* devA, _STR_DEVICE_INFO* devB, BYTE* result,
                    CBasicCMD* cmd, const _STR_EXTEND_FLASH_INFO* ext, scan::ITableEnvir* envir, CLogManage* log,
                    CBaseFlashConf* flash) {
    if (result == nullptr) {
        Record(err, kDrenvik, kErrNoResult);
        return 0;
    }
    if (code == nullptr || cmd == nullptr || devA == nullptr || flash == nullptr) return 0;
    if (!code->SwitchCode(E_WRITE_TAB_CODE)) {
        Record(err, code->GetPartNameOfFirstErr(), static_cast<short>(code->GetFirstErrorCode()));
        Record(err, kDrenvik, kErrCodeSwitch);
        return 0;
    }
    const auto initEnvir = [&] {
        if (envir == nullptr) return true;
        envir->ClearEnvirCache();
        if (envir->Init(cmd, devA, devB, flash, ext) != 0) return true;
        Record(err, kDrenvik, kErrEnvirInit);
        return false;
    };
    if (!initEnvir()) return 0;
    if (ExecRequest(cmd, drivescan::kShallowErase, result, drivescan::kReplyLen) == 0) {
        if (cmd->GetFirstErrorCode() != 0)
            Record(err, cmd->GetPartNameOfFirstErr(), static_cast<short>(cmd->GetFirstErrorCode()));
        else
            Record(err, kDrenvik, kErrShallowRead);
        return 0;
    }
    if (log != nullptr) log->SaveFileToLog("ShallowErase.bin", result, drivescan::kReplyLen, true);

    const BYTE lunOfChip = flash->m_tFlashParam.byLunOfChip;
    int verdict = 1;
    const BYTE chNum = std::min<BYTE>(devA->model.byChannelNum, drivescan::kShallowChannels);
    for (BYTE ch = 0; ch < chNum && verdict != 0; ++ch) {
        if (devA->model.abyChannelOff[ch] != 0) continue;
        const BYTE ceNum = std::min(GetCeNum(ch, devA), DEV_MAX_CE);
        for (BYTE ce = 0; ce < ceNum && verdict != 0; ++ce) {
            if (devA->model.atCe[ch].abyCeOff[ce] != 0) continue;
            const BYTE lunNum = std::min(GetLunNum(ch, ce, devA), DEV_MAX_LUN);
            for (BYTE lun = 0; lun < lunNum; ++lun) {
                if (!IsValidLun(devA, ch, ce, lun)) continue;
                const unsigned die = unsigned{ce} * lunOfChip + lun;
                if (die >= drivescan::kShallowDies) {
                    if (log != nullptr)
                        log->WriteDebugLog(LOG_ERROR, kDrenvik, "ShallowGrimpell",
                                           "die " + std::to_string(die) + " of channel " + std::to_string(ch) +
                                               " is beyond the check's four dies per channel",
                                           0, __LINE__);
                    verdict = 0;
                    break;
                }
                if (result[4 * (4 * ch + die)] == 0xFF) {
                    Record(err, kDrenvik, kErrDieFailed);
                    verdict = 0;
                    break;
                }
            }
        }
    }
    if (verdict == 0) return 0;
    return initEnvir() ? 1 : 0;
}
