#include "production/UpdateProductFlow.h"

#include <array>
#include <cstring>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/LogManage.h"
#include "common/ProtocolAnalyze.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/clock.h"
#include "platform/diskguard.h"
#include "platform/notify.h"
#include "production/MultiProduction.h"
#include "production/ProgressReport.h"
#include "production/SataLog.h"

namespace {

constexpr std::size_t kModelMax = 40, kVendorMax = 32, kSerialMax = 20;
// The messages end in the full-width exclamation mark of code page 936.
constexpr char kNoProductName[] = "Please input product name\xA3\xA1";
constexpr char kNoVendorInfo[] = "Please input vendor info\xA3\xA1";

void Debug(CLogManage* log, BYTE level, const std::string& text, short index, int line) {
    if (log != nullptr) log->WriteDebugLog(level, level == LOG_ERROR ? "drenvik" : "", "!UpDateProduct", text, index, line);
}

bool Fail(CSSDErrorCode* err, CLogManage* log, short index, const std::string& why, int line) {
    Debug(log, LOG_ERROR, why, index, line);
    if (err != nullptr) err->SetErrorCode("drenvik", index);
    return false;
}

// A message for the operator; the box goes to the program's notifier, the
// line to the run's log.
void Tell(CLogManage* log, const char* text) {
    Debug(log, LOG_TRACE, text, 0, 0);
    plat::MessageBoxA(nullptr, text, "", MB_OK | MB_ICONWARNING);
}

std::string SerialOf(const BYTE* page) { return plat::IdentifySerial(page); }

}  // namespace

ULONGLONG IdentifyCapacity(const BYTE* page) {
    ULONGLONG n = 0;
    for (int w = 103; w >= 100; --w) n = (n << 16) | WORD(page[2 * w] | (page[2 * w + 1] << 8));
    return n;
}

bool CheckProductInput(BYTE* page, const _STR_UPDATE_TOOL_CFG& cfg, BYTE port, CSSDErrorCode* err, CLogManage* log) {
    std::array<BYTE, IDENTIFY_PAGE_SIZE> work{};
    std::memcpy(work.data(), page, work.size());
    if (cfg.IS_PRODUCT_MODIFY) {
        if (cfg.PRODUCT_NAME.empty()) {
            Tell(log, kNoProductName);
            return Fail(err, log, UPD_ERR_PRODUCT_TEXT, "no product name", __LINE__);
        }
        if (cfg.VENDOR_INFO.empty()) {
            Tell(log, kNoVendorInfo);
            return Fail(err, log, UPD_ERR_PRODUCT_TEXT, "no vendor info", __LINE__);
        }
        if (cfg.PRODUCT_NAME.size() > kModelMax)
            return Fail(err, log, UPD_ERR_PRODUCT_TEXT, "product name longer than 40 characters", __LINE__);
        if (cfg.VENDOR_INFO.size() > kVendorMax)
            return Fail(err, log, UPD_ERR_PRODUCT_TEXT, "vendor info longer than 32 characters", __LINE__);
        SetIdentifyModelName(work.data(), cfg.PRODUCT_NAME.c_str());
        SetIdentifyVendorSpecific(work.data(), cfg.VENDOR_INFO.c_str());
    }
    if (cfg.IS_SN_MODIFY) {
        std::string sn;
        if (!CSettingConf::GetInstance()->GetNextUpdateSn(port, &sn))
            return Fail(err, log, UPD_ERR_NO_SERIAL, "no next update serial number", __LINE__);
        if (sn.empty() || sn.size() > kSerialMax)
            return Fail(err, log, UPD_ERR_PRODUCT_TEXT, "serial number empty or longer than 20 characters", __LINE__);
        SetIdentifySerialNo(work.data(), sn.c_str());
    }
    SetIdentifyChecksum(work.data());
    std::memcpy(page, work.data(), work.size());
    return true;
}

bool SwitchUpdateCode(CCodeManage* code, CBasicCMD* cmd, ULONGLONG capacity, CSSDErrorCode* err) {
    if (code == nullptr || cmd == nullptr) return Fail(err, nullptr, UPD_ERR_SMART_WRITE, "no drive", __LINE__);
    if (!code->IsFWProType("CODE")) {
        code->WriteLog(0, "CCodeManage:!SwitchCode:first switch code.\r\n");
        if (!code->SwitchToCodeEx()) {
            if (err != nullptr) err->SetErrorCode(code->GetPartNameOfFirstErr(), short(code->GetFirstErrorCode()));
            return false;
        }
    }
    const ULONGLONG lba = capacity + UPD_SMART_SECTOR_OFFSET;
    if (lba > 0xFFFFFFFFull) return Fail(err, nullptr, UPD_ERR_SMART_WRITE, "SMART sector beyond 32 bits", __LINE__);
    BYTE raw[14] = {};  // {u32 mode 1, u32 0, u32 LBA, u16 sector count 1}
    raw[0] = 1;
    for (int i = 0; i < 4; ++i) raw[8 + i] = BYTE(lba >> (8 * i));
    raw[12] = 1;
    std::array<BYTE, 512> zeros{};
    if (!cmd->WriteRawCmd(raw, zeros.data(), DWORD(zeros.size())))
        return Fail(err, nullptr, UPD_ERR_SMART_WRITE, "SMART sector write failed", __LINE__);
    return true;
}

int OpenProductionDisk(_STR_DISK_PARAM* rec) {
    if (rec == nullptr || rec->pCmd == nullptr) return 0;
    const BYTE first = BYTE(rec->szDevName[0]);
    return rec->pCmd->OpenDevice(rec->byPhyDiskNo, CSettingConf::GetInstance()->GetPindrelPath(),
                                 first == 0 || first == 0xFF ? 1 : 0);
}

bool OfflineAndReopenDisk(CMultiProduction* mp, ULONGLONG capacity, const std::string& serialBefore,
                          const std::string& serialWritten, CSSDErrorCode* err, CLogManage* log) {
    _STR_DISK_PARAM* rec = mp != nullptr ? mp->GetDiskParam() : nullptr;
    if (rec == nullptr || rec->pCmd == nullptr) return Fail(err, log, UPD_ERR_OFFLINE, "no drive", __LINE__);
    CBasicCMD* cmd = rec->pCmd;
    cmd->CloseDevice();
    const plat::OfflineResult off = plat::OfflineDisk(rec->byPhyDiskNo, serialBefore, UPD_OFFLINE_TIMEOUT_MS);
    if (off != plat::OfflineResult::Done)
        return Fail(err, log, UPD_ERR_OFFLINE,
                    off == plat::OfflineResult::Refused ? "offline refused by the disk guard" : "offline failed",
                    __LINE__);
    rec->szDevName[0] = 0;
    bool open = false;
    for (int attempt = 1; attempt <= UPD_REOPEN_ATTEMPTS && !open; ++attempt) {
        open = OpenProductionDisk(rec) != 0;
        if (open) break;
        plat::Sleep(UPD_REOPEN_WAIT_MS);
        Debug(log, LOG_TRACE, "phyNo=" + std::to_string(rec->byPortNo) + ",time=" + std::to_string(attempt), 0, 0);
    }
    if (!open) return Fail(err, log, UPD_ERR_REOPEN, "the disk did not reopen", __LINE__);

    // The number may denote another disk now: release only this drive.
    std::array<BYTE, IDENTIFY_PAGE_SIZE> page{};
    const std::string now = cmd->ReadIdentifyData(page.data(), DWORD(page.size())) ? SerialOf(page.data()) : "";
    if (now.empty() || (now != serialBefore && now != serialWritten))
        return Fail(err, log, UPD_ERR_REOPEN, "the reopened disk answers with serial \"" + now + "\"", __LINE__);
    if (plat::GuardDestructive(rec->byPhyDiskNo, now, "release") != plat::GuardVerdict::Allowed)
        return Fail(err, log, UPD_ERR_REOPEN, "release refused by the disk guard", __LINE__);
    if (!cmd->TrimSectors(0, capacity)) return Fail(err, log, UPD_ERR_RELEASE, "release of the user area failed", __LINE__);
    return true;
}

void RunUpdateProduct(CMultiProduction* mp, _STR_FLOW_STATUS* st, CSSDErrorCode* err, CLogManage* log) {
    _STR_DISK_PARAM* rec = mp->GetDiskParam();
    CSettingConf* conf = CSettingConf::GetInstance();
    const _STR_UPDATE_TOOL_CFG cfg = conf->GetUpdateToolConfig();
    CBasicCMD* cmd = rec->pCmd;

    CCodeManage code("", 1);
    _STR_EXTEND_FLASH_INFO ext;
    std::memset(&ext, 0, sizeof(ext));
    GetExtendFlashInfo(conf->GetFlashSelect(), FieldText(rec->szFlashId, DISK_FLASH_ID_LEN), &ext);
    const int dual = rec->tChannelModel.byChannelNum == 2 && rec->tCeModel.byCeNum == 1 ? 1 : 0;
    if (cmd == nullptr || !code.Init(&ext, cmd, dual, 0, 0)) {
        Debug(log, LOG_ERROR, "init code mgr fail!", short(code.GetFirstErrorCode()), __LINE__);
        err->SetErrorCode(code.GetPartNameOfFirstErr(), short(code.GetFirstErrorCode()));
        if (cmd == nullptr) err->SetErrorCode("drenvik", UPD_ERR_OPEN);
        return;
    }
    ReportUpdateSsdInfo(mp, st);
    if (cmd->GetHandle() == INVALID_HANDLE_VALUE && !OpenProductionDisk(rec)) {
        Fail(err, log, UPD_ERR_OPEN, "open disk fail!", __LINE__);
        return;
    }
    std::array<BYTE, IDENTIFY_PAGE_SIZE> page{};
    if (!cmd->ReadIdentifyData(page.data(), DWORD(page.size()))) {
        Fail(err, log, UPD_ERR_IDENTIFY_READ, "read identify fail!", __LINE__);
        return;
    }
    const ULONGLONG capacity = IdentifyCapacity(page.data());
    const bool anySwitch = cfg.IS_PRODUCT_MODIFY || cfg.IS_SN_MODIFY || cfg.IS_CLEAR_SMART;
    // Every write below is placed behind the user capacity.
    if (anySwitch && capacity == 0) {
        Fail(err, log, UPD_ERR_IDENTIFY_READ, "the drive reports no capacity", __LINE__);
        return;
    }
    const std::string serialBefore = SerialOf(page.data());
    if (cfg.IS_PRODUCT_MODIFY || cfg.IS_SN_MODIFY) {
        if (!CheckProductInput(page.data(), cfg, rec->byPortNo, err, log)) return;
        if (!UpdateSataLog(page.data(), err, cmd, &code, capacity)) {
            Debug(log, LOG_ERROR, "update SATA log fail!", err->GetLastErrorCode(), __LINE__);
            return;
        }
    }
    if (cfg.IS_CLEAR_SMART) {
        if (!SwitchUpdateCode(&code, cmd, capacity, err)) {
            Debug(log, LOG_ERROR, "clear SMART fail!", err->GetLastErrorCode(), __LINE__);
            return;
        }
        OfflineAndReopenDisk(mp, capacity, serialBefore, SerialOf(page.data()), err, log);
    }
}
