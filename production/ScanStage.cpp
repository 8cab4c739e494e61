/*
 * Carries out one scan step for a port and reports 1 or 0, with the cause of many failures put
 * into the caller's error store. RunScanScripts makes the preliminary scans and hands the
 * configured type to RunStage, which either finishes the work in code (table lists, RDT result,
 * inheritance) or fills a context and lets the script runner work on it. Inputs and results travel
 * through m_in: device records A and B, the SLC and wear tables, the drive's command set and the
 * code manager. RunStage can also serve an inheritance scan, when m_in names an owner; it then
 * reads the results from the data folder. Script paths come from an INI file and must name one
 * entry of public\Script.
 */
#include "production/ScanStage.h"

#include "production/ScanRecordOps.h"
#include "production/DriveSideScans.h"

#include <array>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/FileOp/PathScope.h"
#include "common/INI/IniFile.h"
#include "common/LogManage.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/CdbFields.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "drivemodel/DiskParam.h"
#include "production/MultiProduction.h"
#include "scan/NorScanEnvir.h"
#include "scan/PreScanEnvir.h"
#include "scan/RdtInfoManage.h"
#include "scan/SSMachanism.h"
#include "scan/TarqScanDev.h"
#include "scan/AdvanceDataManager.h"
#include "scan/TableEnvir.h"
#include "scan/RdtEvaluate.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "mirrordata/MirrorDataDef.h"
#include "production/SlcBlkTable.h"
#include "production/StepErrorSince.h"

using namespace scanstage;

namespace {

// Key for the stage's own codes. Errors of the code manager, the advance-data manager and the scan
// objects go under keys those supply.
constexpr const char* kDrenvik = "drenvik";
constexpr short kErrSwitchScan = 4;
constexpr short kErrTableLists = 12;
constexpr short kErrRdtRead = 14;
constexpr short kErrInherit = 15;
constexpr short kErrRdtList = 80;
constexpr short kErrFlashParam = 100;
constexpr short kErrRdtBadList = 101;
constexpr short kErrRdtOwner = 102;
constexpr short kErrPrevVersion = 103;
constexpr short kErrRwCheck = 132;
constexpr short kErrRdtLoop = 173;
constexpr short kErrSwitchTab = 18;
constexpr short kErrDontOffline = 24;
constexpr short kErrScript = 44;
constexpr short kErrRandomBad = 53;
constexpr short kErrCacheScan = 55;
constexpr short kErrShallow = 63;
constexpr BYTE kMpKindSimulated = 6;
constexpr BYTE kCoreTypeCacheScan = 3;

// The values are compared with the configured scan type. A value with no case in RunStage makes it
// return 0 without a code of its own.
enum ScanType : BYTE {
    kLowScan = 0,
    kFastConcurrent = 1,
    kEraseHighScan = 2,
    kTableLists = 3,
    kErase = 4,
    kRdtResult = 5,
    kLoadDevInfo = 6,
    kInherit = 7,
};

std::string IniPath() { return PublicW32::GetModulePath() + "\\public\\Script\\scanScriptPath.ini"; }
std::string PluginDir() { return PublicW32::GetModulePath() + "\\public\\dll\\release\\scan"; }

bool InsideScriptFolder(const std::string& path) { return PublicW32::IsStrictlyInside(path, "\\public\\Script"); }

// Clears the whole field first, so the text is NUL-terminated and nothing old follows it. Text of
// SCAN_PATH_LEN characters or more is cut, which is why script paths pass FitsPathField before
// they get here.
void CopyText(char* field, const std::string& text) {
    std::memset(field, 0, SCAN_PATH_LEN);
    std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), SCAN_PATH_LEN - 1));
}

// A path that fits the runner's field whole: a cut one would name another file.
bool FitsPathField(const std::string& text) { return text.size() < SCAN_PATH_LEN; }

// The cast to unsigned char is needed because std::tolower is undefined for negative char values,
// which non-ASCII path bytes can be.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "public\Script\<name>" with name one path component: no separator, no
// "." or "..", nothing that leads elsewhere once resolved or cut.
bool IsScriptFolderEntry(const std::string& rel) {
    // Both separators split. "public\Script\a.txt" gives three parts and passes;
    // "public\Script\sub\a.txt" gives four and fails; "public\Script\" gives an empty third part
    // and fails.
    std::vector<std::string> parts;
    std::string cur;
    for (char c : rel) {
        if (c == '\\' || c == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last component has no separator behind it, so it is added after the loop.
    parts.push_back(cur);
    if (parts.size() != 3 || !EqualNoCase(parts[0], "public") || !EqualNoCase(parts[1], "Script")) return false;
    const std::string& name = parts[2];
    // A colon would allow a drive letter or an NTFS stream name, so it is refused along with the
    // empty and the dot names.
    return !name.empty() && name != "." && name != ".." && name.find(':') == std::string::npos;
}

// Opens the private configuration at each call, so a changed switch takes effect at the next scan.
// A missing entry reads as off.
bool RandomBadBlocksEnabled() {
    return PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).GetBool("DEBUG", "ENABLE_RANDOM_BADBLK", false);
}

// The runner's interface types are declared apart from the scan classes:
// plug-ins receive the scan objects' interface pointers through them.
::CNorScanEnvir* ForRunner(scan::CNorScanEnvir* p) { return reinterpret_cast<::CNorScanEnvir*>(p); }
::CPreScanEnvir* ForRunner(scan::CPreScanEnvir* p) { return reinterpret_cast<::CPreScanEnvir*>(p); }
::CNorScanBaseDev* ForRunner(scan::CNorScanBaseDev* p) { return reinterpret_cast<::CNorScanBaseDev*>(p); }
::CPreScanBaseDev* ForRunner(scan::CPreScanBaseDev* p) { return reinterpret_cast<::CPreScanBaseDev*>(p); }

}  // namespace

// Looks up the script's path for a key. path is cleared first and set only on success, so after
// false it is empty. Two of the refusals leave a log line: a name that is not a direct entry of
// the script folder, and a path too long for the runner.
bool GetScanScriptPath(const std::string& key, std::string& path) {
    path.clear();
    const std::string value = PublicW32::IIniFile(IniPath()).GetString(SECTION, key, "");
    // The first three characters are dropped unread: "..\public\Script\a.txt" becomes
    // "public\Script\a.txt". A missing key gives an empty value and ends here as well.
    if (value.size() <= 3) return false;
    const std::string rel = value.substr(3);
    if (!IsScriptFolderEntry(rel)) {
        plat::WriteLogLine("scan script of " + key + " refused: \"" + rel + "\" is not one file of public\\Script");
        return false;
    }
    const std::string full = PublicW32::GetModulePath() + "\\" + rel;
    if (!InsideScriptFolder(full)) return false;
    std::string copy;
    // The length is tested after this choice, because the temporary copy, when there is one, is
    // the path the runner gets, and its length can differ from the original's.
    const std::string chosen = GetDatTempTxtPath(full, copy) ? copy : full;
    if (!FitsPathField(chosen)) {
        plat::WriteLogLine("scan script of " + key + " refused: its path is " + std::to_string(chosen.size()) +
                           " characters, the runner takes " + std::to_string(SCAN_PATH_LEN - 1));
        return false;
    }
    path = chosen;
    return true;
}

std::string GetPortLogDir(const std::string& name) { return PublicW32::GetModulePath() + "\\UI_3\\log\\" + name; }

// Empty whenever the log output mode is not 0.
std::string GetScanPortLogDir(const std::string& logName) {
    if (CSettingConf::GetInstance()->GetLogOutputMode() != 0) return std::string();
    return GetPortLogDir(logName);
}

void CScanStage::Record(const std::string& key, short code) {
    if (m_in.err != nullptr) m_in.err->SetErrorCode(key, code);
}

void CScanStage::RecordIndex(short index) { Record(kDrenvik, index); }

// Records the code manager's first error. Callers do this before Fail, so the specific cause
// reaches the store ahead of the stage's general code.
void CScanStage::RecordCodeError() {
    if (m_in.code != nullptr)
        Record(m_in.code->GetPartNameOfFirstErr(), static_cast<short>(m_in.code->GetFirstErrorCode()));
}

// Logs when there is a log, records the code and returns 0 in every case, so a stage can end with
// "return Fail(...)". line is the caller's __LINE__, as __LINE__ in here would name this function.
int CScanStage::Fail(short index, const std::string& text, int line) {
    if (m_in.log != nullptr) m_in.log->WriteDebugLog(LOG_ERROR, kDrenvik, "!RunScanScripts", text, index, line);
    RecordIndex(index);
    return 0;
}

// Null means the parameters could not be read. The callers do not stop at that: they pass the null
// pointer on to RestoreBoth.
std::unique_ptr<UNIVERSAL_DISK_PARAM_T> CScanStage::ReadUdp() {
    if (m_in.mirror == nullptr) return nullptr;
    auto udp = std::make_unique<UNIVERSAL_DISK_PARAM_T>();
    udp->bytes.fill(0);
    if (!m_in.mirror->GetUdp(*udp)) return nullptr;
    return udp;
}

// Record A comes first, and B is not attempted when A fails. True needs both.
bool CScanStage::RestoreBoth(const UNIVERSAL_DISK_PARAM_T* udp) {
    if (m_in.adv == nullptr) return false;
    return m_in.adv->RestoreAdvanceDeviceInfo(m_in.tabEnvir, m_in.devA, udp, m_in.code) != 0 &&
           m_in.adv->RestoreAdvanceDeviceInfo(m_in.tabEnvir, m_in.devB, udp, m_in.code) != 0;
}

BYTE CScanStage::ScanType() const { return CSettingConf::GetInstance()->GetScanType(); }

// The leading :: selects the free function; without it the name would resolve to this method. The
// reply buffer is needed only for the call, and its content is dropped.
bool CScanStage::ShallowGrimpell() {
    const _STR_DISK_PARAM* disk = m_in.mp != nullptr ? m_in.mp->GetDiskParam() : nullptr;
    std::array<BYTE, drivescan::kReplyLen> result{};
    return ::ShallowGrimpell(m_in.code, m_in.err, m_in.devA, m_in.devB, result.data(),
                             disk != nullptr ? disk->pCmd : nullptr, m_in.ext, m_in.tabEnvir, m_in.log,
                             m_in.flash) != 0;
}

bool CScanStage::GoCacheScan() {
    const _STR_DISK_PARAM* disk = m_in.mp != nullptr ? m_in.mp->GetDiskParam() : nullptr;
    return ::GoCacheScan(disk != nullptr ? disk->pCmd : nullptr, m_in.tabEnvir, m_in.code, m_in.err, m_in.log) != 0;
}
// Fills both records from the advance data without running a script, then puts the drive on scan
// code. The don't-offline setting comes last, after the switch has succeeded.
int CScanStage::TableListStage() {
    CBasicCMD* cmd = m_in.mp != nullptr && m_in.mp->GetDiskParam() != nullptr ? m_in.mp->GetDiskParam()->pCmd : nullptr;
    const auto udp = ReadUdp();
    if (!RestoreBoth(udp.get())) {
        // The manager's own error is recorded first, under its own key, and the stage's code
        // follows through Fail.
        if (m_in.adv != nullptr && m_in.adv->FirstError() != 0)
            Record(CTarqAdvanceDataManager::InitAdvanceErrKey(), static_cast<short>(m_in.adv->FirstError()));
        return Fail(kErrTableLists, "RestoreAdvanceDeviceInfo fail!", __LINE__);
    }
    if (!m_in.code->SwitchCode(E_SCAN_CODE)) {
        RecordCodeError();
        return Fail(kErrSwitchScan, "SwitchCode scan fail!", __LINE__);
    }
    if (!SetDontOfflineScan(cmd)) return Fail(kErrDontOffline, "SetDontOfflineScan fail!", __LINE__);
    return 1;
}

bool CScanStage::RestoreTableLists() {
    const auto udp = ReadUdp();
    return RestoreBoth(udp.get());
}

// Takes the result from RDT records already read instead of scanning. The counters are read and
// adjusted first, since the summary, the bad-block list and the verdicts are all computed from
// them; the list of RDT blocks comes last.
int CScanStage::RdtResultStage() {
    const _STR_DISK_PARAM* disk = m_in.mp->GetDiskParam();
    CSettingConf* conf = CSettingConf::GetInstance();
    if (m_in.rdtResult == nullptr || m_in.advanceRdt == nullptr || m_in.rdtList == nullptr || m_in.devA == nullptr)
        return Fail(kErrRdtRead, "RDT result stage without its records", __LINE__);
    _STR_FLASH_PARAM flashParam{};
    if (CopyFlashParamBlock(m_in.flash, &flashParam) == 0)
        return Fail(kErrFlashParam, "CopyFlashParamBlock fail!", __LINE__);
    CSataRdtInfoManage rdt(m_in.flash, disk->pCmd, m_in.log != nullptr ? m_in.log->GetLogPath() : std::string());
    BufferTable records;
    CopyBufferTable(*m_in.advanceRdt, records);
    _STR_RDT_PARAM& counters = m_in.rdtResult->counters;
    if (!GetRdtInfoCounters(*m_in.devA, records, &counters))
        return Fail(kErrRdtRead, "GetRdtInfoCounters fail!", __LINE__);
    _STR_RDT_PARAM cur{};
    conf->GetRdtParam(&cur);
    // Either loop count can fail the stage, but only with CHECK_RDT_LOOP set: a configured
    // SLC_LOOP of 3 against 2 in the record ends here, whatever TLC_LOOP says.
    if ((cur.SLC_LOOP != counters.SLC_LOOP || cur.TLC_LOOP != counters.TLC_LOOP) && conf->GetFaeSet().CHECK_RDT_LOOP)
        return Fail(kErrRdtLoop, "RDT loop count differs from the configured one", __LINE__);
    // Must come before the list, summary and verdict steps: they receive the same counters and
    // would otherwise judge by the drive's thresholds.
    if (conf->GetIsUseCurRdtThreshold() && ApplyCurRdtThreshold(&counters, m_in.devA) == 0)
        return Fail(kErrRdtRead, "ApplyCurRdtThreshold fail!", __LINE__);
    // A lambda because it is called at two places: always when the bad-block list fails, so that
    // the failure can be looked into, and otherwise only when logs are moved or detail logs are
    // saved. Its result is not checked.
    const auto summary = [&] {
        return BuildBadBlkSummaryFromRdtInfo(m_in.rdtResult->summary, records, rdt, &disk->tChannelModel,
                                                   &disk->tCeModel, &counters);
    };
    if (!BuildBadBlkListFromRdtInfo(records, &disk->tChannelModel, rdt, &disk->tCeModel, &counters,
                                          conf->GetIsCheckRdtResult() ? 0 : 1)) {
        summary();
        return Fail(kErrRdtBadList, "BuildBadBlkListFromRdtInfo fail!", __LINE__);
    }
    if (conf->GetMoveLogTo() || conf->GetSaveMpdetailLog()) summary();
    if (conf->GetIsRdtVerMatch() && !CheckRdtInfoOwner(conf->GetSubVer(), *m_in.devA, rdt, records))
        return Fail(kErrRdtOwner, "RDT information of another tool version", __LINE__);
    if (!MarkRdtVerdicts(&counters, m_in.devB, rdt, records, m_in.devA, m_in.logName))
        return Fail(kErrRdtRead, "MarkRdtVerdicts fail!", __LINE__);
    // Taken before the list is read, so that an older command error is not reported as the cause.
    const CStepErrorSince beforeList(disk->pCmd);
    if (rdt.GetAllRdtInfo(*m_in.devA, *m_in.rdtList)) return 1;
    // Second source: when the drive's list cannot be read, the rows the advance-data manager holds
    // are appended instead. Only when both fail is the stage lost.
    std::vector<adv::FoundRow> rows;
    if (m_in.adv != nullptr && m_in.adv->GetBlockLists(rows) != 0) {
        // Both are the same 12 bytes with the block at byte 4.
        static_assert(sizeof(adv::FoundRow) == sizeof(_STR_RDT_INFO_BLK));
        for (const adv::FoundRow& r : rows) {
            _STR_RDT_INFO_BLK e{};
            // Copied bytewise because the two structures are unrelated types; the assertion above
            // keeps their sizes equal.
            std::memcpy(&e, &r, sizeof e);
            m_in.rdtList->push_back(e);
        }
        return 1;
    }
    // When a command error arose during the read, it stands as the cause and code 80 is not
    // recorded.
    if (beforeList.RecordArisen(m_in.err)) return 0;
    return Fail(kErrRdtList, "no RDT block list", __LINE__);
}

// Inheritance comes first, then the size and version gates, and only then the switch to scan code.
// A failed gate therefore ends the stage before that switch, though the inheritance has already
// run.
int CScanStage::InheritStage() {
    const _STR_DISK_PARAM* disk = m_in.mp->GetDiskParam();
    CSettingConf* conf = CSettingConf::GetInstance();
    CBadBlkInherit inherit(m_in.flash, disk, m_in.log, m_in.err);
    if (inherit.InheritFromDrive(m_in) == 0) return Fail(kErrInherit, "InheritFromDrive fail!", __LINE__);
    if (GetRwCheckCfg(m_in.mirror, m_in.adv, m_in.log) == 0) return Fail(kErrRwCheck, "GetRwCheckCfg fail!", __LINE__);
    if (conf->GetFaeSet().CHECK_VERSION && CheckPrevVersion(m_in.adv) == 0)
        return Fail(kErrPrevVersion, "CheckPrevVersion fail!", __LINE__);
    if (!m_in.code->SwitchCode(E_SCAN_CODE)) {
        RecordCodeError();
        return Fail(kErrSwitchScan, "SwitchCode scan fail!", __LINE__);
    }
    CBasicCMD* cmd = disk->pCmd;
    const CStepErrorSince beforeOffline(cmd);
    // Unlike in the table-list stage, no code of the stage is recorded here; the store gets what
    // the command set reported during this call.
    if (!SetDontOfflineScan(cmd)) {
        (void)beforeOffline.RecordArisen(m_in.err);
        return 0;
    }
    return 1;
}

// Takes the SLC block numbers and wear values out of record B into the flow's tables. Blocks per
// LUN are the normal plus the extended ones, for example 1000 + 24 = 1024, and the sum must fit in
// 16 bits.
bool CScanStage::DevInfoRecordSteps() {
    if (m_in.slcTable == nullptr || m_in.wearTable == nullptr || m_in.flash == nullptr) return false;
    if (GetSlcBlkNoFromDevInfo(m_in.devB, *m_in.slcTable) == 0) return false;
    const _STR_FLASH_PARAM& p = m_in.flash->m_tFlashParam;
    return BuildWearTabFromDevInfo(static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun), p.byLunOfChip, m_in.devB,
                                   *m_in.wearTable) != 0;
}

bool CScanStage::RandomBadBlocks() {
    // Read like the switch itself: the private configuration as it is now.
    const WORD n = static_cast<WORD>(
        PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).GetInt64("DEBUG", "RANDOM_BADBLK_NUM", 0));
    // 0 stands for "draw a seed". Any other value is used as given, so a run can be repeated with
    // the same seed.
    const std::uint32_t seed = m_in.randomSeed != 0 ? m_in.randomSeed : RandomBadBlkSeed();
    return CreateRandomBadBlocks(n, m_in.devB, m_in.flash, m_in.devA, seed) != 0;
}

// Entry for the configured scan type. The shallow scan precedes every type except erase, and the
// cache scan follows it only for one core type; a failure of either ends the run before RunStage.
// Missing disk parameters or code manager give 0 without a code.
int CScanStage::RunScanScripts() {
    CSettingConf* conf = CSettingConf::GetInstance();
    if (m_in.mp == nullptr || m_in.mp->GetDiskParam() == nullptr || m_in.code == nullptr) return 0;
    const BYTE type = ScanType();
    if (type != kErase) {
        if (!ShallowGrimpell()) return Fail(kErrShallow, "ShallowGrimpell fail!", __LINE__);
        if (conf->GetCsBtCoreType() == kCoreTypeCacheScan && !GoCacheScan())
            return Fail(kErrCacheScan, "GoCacheScan fail!", __LINE__);
    }
    return RunStage(type);
}

// Runs one type without the preliminary scans. Types served in code return from the switch; the
// others choose a script there and share the path below it: environments, scan code, runner, then
// the steps that depend on type and owner.
int CScanStage::RunStage(BYTE type) {
    CSettingConf* conf = CSettingConf::GetInstance();
    const _STR_DISK_PARAM* disk = m_in.mp != nullptr ? m_in.mp->GetDiskParam() : nullptr;
    if (disk == nullptr || m_in.code == nullptr) return 0;
    CBasicCMD* cmd = disk->pCmd;
    CBadBlkInherit* const owner = m_in.inheritOwner;
    // An owner may use only the script types. The inheritance type in particular would enter
    // InheritStage again from within an inheritance.
    if (owner != nullptr && type != kLowScan && type != kFastConcurrent && type != kEraseHighScan && type != kErase &&
        type != kLoadDevInfo)
        return 0;

    // The inheritance scan's plug-ins record into a store of their own.
    CSSDErrorCode flowScanErr(disk->byPortNo,
                              (m_in.log != nullptr ? m_in.log->GetLogPath() : std::string()) + "\\ExceptionDetailInfo.bin");
    CErrorCode inheritScanErr;
    _STR_SCAN_PARAM param{};
    param.dwThreadId = CurrentScanThreadId();
    param.pFlashConf = m_in.flash;
    param.pErrorCode = owner != nullptr ? &inheritScanErr : &flowScanErr;
    param.pDevInfoA = m_in.devA;
    param.pDevInfoB = m_in.devB;
    _STR_PRESCAN_OBJ pre{};
    _STR_NORSCAN_OBJ nor{};
    // The context holds addresses of locals of this function, so they must live until the runner
    // has returned. The device and environment pointers in pre and nor are set further down, once
    // those objects exist.
    _STR_SCAN_CTX ctx{&param, &pre, &nor};

    // The inheritance scan gives its environments a fresh extended record
    // of the configured flash.
    _STR_EXTEND_FLASH_INFO freshExt{};
    // Stays the flow's record when the fresh one cannot be obtained.
    const _STR_EXTEND_FLASH_INFO* ext = m_in.ext;
    if (owner != nullptr) {
        CExtendFlashConf* extConf = CExtendFlashConf::GetInstance();
        const std::string id = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
        if (extConf != nullptr && extConf->CopyFlashInfo(conf->GetFlashSelect(), &freshExt, id.c_str())) ext = &freshExt;
    }

    // Shared by the script types. Its failures are recorded inside, so callers just return 0.
    const auto switchToScan = [&]() {
        if (!m_in.code->SwitchCode(E_SCAN_CODE)) {
            RecordCodeError();
            Fail(kErrSwitchScan, "SwitchCode scan fail!", __LINE__);
            return false;
        }
        if (!SetDontOfflineScan(cmd)) {
            Fail(kErrDontOffline, "SetDontOfflineScan fail!", __LINE__);
            return false;
        }
        return true;
    };

    std::string key;
    std::string script;
    std::string dataDir = GetScanPortLogDir(m_in.logName);
    switch (type) {
        case kLoadDevInfo:
            // The folder given to the script is the same one the SLC and wear values are loaded
            // from after the run, so the owner is told of it too. The last argument is true
            // without a command set or without a real device.
            GetTestScanDirOfPort(dataDir, disk->byPhyDiskNo, cmd == nullptr || !cmd->IsRealDevice());
            if (owner != nullptr) owner->SetDataDir(dataDir);
            key = "LOAD_DEVINFO_SCAN";
            break;
        case kTableLists: return TableListStage();
        case kEraseHighScan:
            // The flow's own scan switches to the table code and drops cached table data before
            // trying the restore. An inheritance scan goes straight to the restore.
            if (owner == nullptr) {
                if (!m_in.code->SwitchCode(E_WRITE_TAB_CODE)) {
                    RecordCodeError();
                    return Fail(kErrSwitchTab, "SwitchCode table fail!", __LINE__);
                }
                if (m_in.tabEnvir != nullptr) m_in.tabEnvir->ClearEnvirCache();
            }
            // Restored lists replace the scan: the script runs only when this fails.
            if (RestoreTableLists()) return 1;
            if (!switchToScan()) return 0;
            key = "ERASE_S_HIGH_SCAN";
            break;
        case kLowScan: {
            // A script named in the flash's extended record takes precedence over LOW_SCAN1 if the
            // file exists. One that exists but lies outside the script folder, or is too long,
            // fails the stage instead of falling back.
            const std::string own =
                ext != nullptr ? FieldText(ext->szLowScan1ScriptPath, sizeof ext->szLowScan1ScriptPath) : std::string();
            if (!own.empty() && PublicW32::IsFileExist(own)) {
                if (!InsideScriptFolder(own) || !FitsPathField(own))
                    return Fail(kErrScript, "the flash's own low-scan script lies outside public\\Script", __LINE__);
                script = own;
            } else {
                key = "LOW_SCAN1";
            }
            break;
        }
        case kFastConcurrent: key = "FAST_CONCURRENT"; break;
        case kErase: key = "ERASE"; break;
        case kRdtResult: return RdtResultStage();
        case kInherit: return InheritStage();
        default: return 0;
    }
    // key is empty only when the low scan uses the flash's own script, which was checked above.
    if (!key.empty() && !GetScanScriptPath(key, script))
        return Fail(kErrScript, "script of " + key + " missing or outside public\\Script", __LINE__);
    CopyText(param.szScriptPath, script);
    CopyText(param.szDataDir, dataDir + "\\");

    scan::CTarqNorScanDev norDev(cmd, m_in.flash);
    scan::CSimScanEnvir simEnvir;
    simEnvir.InitEnvir(m_in.flash, ext, m_in.devA, m_in.devB);
    scan::CTarqNorScanEnvir norEnvir(cmd, m_in.logName);
    norEnvir.InitEnvir(m_in.flash, ext, m_in.devA, m_in.devB);
    scan::CTarqPreScanEnvir preEnvir(cmd, m_in.logName);
    preEnvir.InitEnvir(m_in.flash, ext, m_in.devA, m_in.devB);
    scan::CTarqPreScanDev preDev(cmd, m_in.flash);
    // Simulation replaces the environments only. One simulated environment then serves both the
    // normal scan and the pre-scan side, while the device objects stay the same.
    const bool simulated = conf->GetMpType() == kMpKindSimulated;
    _STR_PRESCAN_WORK work;
    InitPreScanWork(work);
    nor.pDev = ForRunner(&norDev);
    // CSimScanEnvir is passed under two interfaces. The static_cast picks the matching base, and
    // with it the right address, before ForRunner reinterprets the pointer.
    nor.pEnvir = simulated ? ForRunner(static_cast<scan::CNorScanEnvir*>(&simEnvir)) : ForRunner(&norEnvir);
    pre.pDev = ForRunner(&preDev);
    pre.pEnvir = simulated ? ForRunner(static_cast<scan::CPreScanEnvir*>(&simEnvir)) : ForRunner(&preEnvir);
    pre.pWork = &work;

    // The erase-high type already made this switch in its case above.
    if (type != kEraseHighScan && !switchToScan()) return 0;

    // An error the command set already holds (a probe's expected failed read
    // before the scan) is no cause of the scan's failure.
    const CStepErrorSince beforeScript(cmd);
    CSSMachanism runner;
    if (!runner.RunScanScript(&ctx, PluginDir())) {
        // Copies the first error of both environments and both devices, skipping those that hold
        // none. RecordOr then settles the command set's part, with the script code as the
        // fallback.
        const auto copy = [&](const std::string& k, short c) {
            if (c != 0) Record(k, c);
        };
        copy(norEnvir.GetFirstErrorKey(), static_cast<short>(norEnvir.GetFirstErrorCode()));
        copy(preEnvir.GetFirstErrorKey(), static_cast<short>(preEnvir.GetFirstErrorCode()));
        copy(norDev.GetFirstErrorKey(), norDev.GetFirstErrorCode());
        copy(preDev.GetFirstErrorKey(), preDev.GetFirstErrorCode());
        beforeScript.RecordOr(m_in.err, kDrenvik, kErrScript);
        return 0;
    }

    // An inheritance scan ends in this block, so it never reaches the record steps or the random
    // marks below.
    if (owner != nullptr) {
        if (type != kLoadDevInfo) return 1;
        if (m_in.slcTable == nullptr) return 0;
        // Starts from the table's present content, so bytes the load leaves alone keep their
        // values. The table is written back only after a successful load and is unchanged on
        // failure.
        std::array<BYTE, CSlcBlkTable::kBytes> raw{};
        m_in.slcTable->ToBytes(raw.data());
        if (LoadMaxSlcBlk(dataDir, static_cast<DWORD>(raw.size()), raw.data()) == 0) return 0;
        m_in.slcTable->FromBytes(raw.data());
        if (m_in.wearTable != nullptr && m_in.flash != nullptr) {
            const _STR_FLASH_PARAM& p = m_in.flash->m_tFlashParam;
            // A folder without wear tables leaves the flow's empty.
            (void)LoadWearTabs(dataDir, m_in.devB, static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun),
                               p.byLunOfChip, *m_in.wearTable);
        }
        return 1;
    }
    // After an erase, a buffer area is overwritten with zeros. The 8-byte head holds the
    // little-endian address in bytes 0 to 3 and the sector count in bytes 4 and 5; the last two
    // stay 0. A failed write returns 0 without recording a code.
    if (type == kErase) {
        std::vector<BYTE> zeros(BUFFER_CLEAR_LEN, 0);
        BYTE head[8] = {};
        CdbFields::PutLe32(head, BUFFER_CLEAR_ADDR);
        CdbFields::PutLe16(head + 4, BUFFER_CLEAR_SECTORS);
        if (cmd == nullptr || !cmd->WriteBuffer(head, zeros.data(), BUFFER_CLEAR_LEN)) return 0;
        return 1;
    }
    // The record steps come before the random marks, so a record that cannot supply the tables
    // ends the stage before a debug mark is set.
    if (type == kLoadDevInfo && !DevInfoRecordSteps()) return 0;
    if (RandomBadBlocksEnabled() && !RandomBadBlocks()) return Fail(kErrRandomBad, "CreateRandomBadBlocks fail!", __LINE__);
    return 1;
}

// Runs the save script on both records as a best effort: it returns nothing, does not touch the
// caller's error store, and ends quietly without disk parameters or a usable script path.
void CScanStage::SaveDevInfo() {
    const _STR_DISK_PARAM* disk = m_in.mp != nullptr ? m_in.mp->GetDiskParam() : nullptr;
    if (disk == nullptr) return;
    CSSDErrorCode scanErr(disk->byPortNo,
                          (m_in.log != nullptr ? m_in.log->GetLogPath() : std::string()) + "\\ExceptionDetailInfo.bin");
    _STR_SCAN_PARAM param{};
    param.dwThreadId = CurrentScanThreadId();
    param.pErrorCode = &scanErr;
    param.pDevInfoA = m_in.devA;
    param.pDevInfoB = m_in.devB;
    // This script gets no device, no environment and no pre-scan object, and no flash
    // configuration in param; it has only the two records, the error store and the paths to work
    // with.
    _STR_NORSCAN_OBJ nor{nullptr, nullptr};
    _STR_SCAN_CTX ctx{&param, nullptr, &nor};
    std::string script;
    if (!GetScanScriptPath("SAVE_DEVINFO_SCAN", script)) return;
    CopyText(param.szScriptPath, script);
    CopyText(param.szDataDir, GetScanPortLogDir(m_in.logName));
    CSSMachanism runner;
    runner.RunScanScript(&ctx, PluginDir());
}
