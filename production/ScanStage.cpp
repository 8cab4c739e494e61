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

using namespace scanstage;

namespace {

constexpr const char* kDrenvik = "drenvik";
constexpr short kErrUnbuilt = 160;
constexpr short kErrSwitchScan = 4;
constexpr short kErrSwitchTab = 18;
constexpr short kErrDontOffline = 24;
constexpr short kErrScript = 44;
constexpr short kErrRandomBad = 53;
constexpr short kErrCacheScan = 55;
constexpr short kErrShallow = 63;
constexpr BYTE kMpKindSimulated = 6;
constexpr BYTE kCoreTypeCacheScan = 3;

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

void CopyText(char* field, const std::string& text) {
    std::memset(field, 0, SCAN_PATH_LEN);
    std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), SCAN_PATH_LEN - 1));
}

// A path that fits the runner's field whole: a cut one would name another file.
bool FitsPathField(const std::string& text) { return text.size() < SCAN_PATH_LEN; }

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "public\Script\<name>" with name one path component: no separator, no
// "." or "..", nothing that leads elsewhere once resolved or cut.
bool IsScriptFolderEntry(const std::string& rel) {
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
    parts.push_back(cur);
    if (parts.size() != 3 || !EqualNoCase(parts[0], "public") || !EqualNoCase(parts[1], "Script")) return false;
    const std::string& name = parts[2];
    return !name.empty() && name != "." && name != ".." && name.find(':') == std::string::npos;
}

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

bool GetScanScriptPath(const std::string& key, std::string& path) {
    path.clear();
    const std::string value = PublicW32::IIniFile(IniPath()).GetString(SECTION, key, "");
    if (value.size() <= 3) return false;
    const std::string rel = value.substr(3);
    if (!IsScriptFolderEntry(rel)) {
        plat::WriteLogLine("scan script of " + key + " refused: \"" + rel + "\" is not one file of public\\Script");
        return false;
    }
    const std::string full = PublicW32::GetModulePath() + "\\" + rel;
    if (!InsideScriptFolder(full)) return false;
    std::string copy;
    const std::string chosen = GetDatTempTxtPath(full, copy) ? copy : full;
    if (!FitsPathField(chosen)) {
        plat::WriteLogLine("scan script of " + key + " refused: its path is " + std::to_string(chosen.size()) +
                           " characters, the runner takes " + std::to_string(SCAN_PATH_LEN - 1));
        return false;
    }
    path = chosen;
    return true;
}

std::string GetScanPortLogDir(const std::string& logName) {
    if (CSettingConf::GetInstance()->GetLogOutputMode() != 0) return std::string();
    return PublicW32::GetModulePath() + "\\UI_3\\log\\" + logName;
}

void CScanStage::Record(const std::string& key, short code) {
    if (m_in.err != nullptr) m_in.err->SetErrorCode(key, code);
}

void CScanStage::RecordIndex(short index) { Record(kDrenvik, index); }

void CScanStage::RecordCodeError() {
    if (m_in.code != nullptr)
        Record(m_in.code->GetPartNameOfFirstErr(), static_cast<short>(m_in.code->GetFirstErrorCode()));
}

int CScanStage::Unbuilt(const char* step) {
    if (m_in.log != nullptr)
        m_in.log->WriteDebugLog(LOG_ERROR, kDrenvik, "!RunScanScripts",
                                std::string(step) + ": not available in this station", kErrUnbuilt, __LINE__);
    RecordIndex(kErrUnbuilt);
    return 0;
}

BYTE CScanStage::ScanType() const { return CSettingConf::GetInstance()->GetScanType(); }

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
int CScanStage::TableListStage() { return Unbuilt("table block lists"); }
bool CScanStage::RestoreTableLists() { return Unbuilt("RestoreAdvanceDeviceInfo") != 0; }
int CScanStage::RdtResultStage() { return Unbuilt("RDT result stage"); }
int CScanStage::InheritStage() { return Unbuilt("bad-block inheritance"); }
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
    const std::uint32_t seed = m_in.randomSeed != 0 ? m_in.randomSeed : RandomBadBlkSeed();
    return CreateRandomBadBlocks(n, m_in.devB, m_in.flash, m_in.devA, seed) != 0;
}

int CScanStage::RunScanScripts() {
    CSettingConf* conf = CSettingConf::GetInstance();
    const _STR_DISK_PARAM* disk = m_in.mp != nullptr ? m_in.mp->GetDiskParam() : nullptr;
    if (disk == nullptr || m_in.code == nullptr) return 0;
    CBasicCMD* cmd = disk->pCmd;
    // An unbuilt step has recorded 160 already; the step's own index must
    // not follow it.
    const auto stepFailed = [this](short index) {
        if (m_in.err == nullptr || m_in.err->GetLastErrorCode() !=
                                       static_cast<short>(LookupErrNo(kDrenvik, kErrUnbuilt)))
            RecordIndex(index);
        return 0;
    };
    const BYTE type = ScanType();
    if (type != kErase) {
        if (!ShallowGrimpell()) return stepFailed(kErrShallow);
        if (conf->GetCsBtCoreType() == kCoreTypeCacheScan && !GoCacheScan()) return stepFailed(kErrCacheScan);
    }

    CSSDErrorCode scanErr(disk->byPortNo,
                          (m_in.log != nullptr ? m_in.log->GetLogPath() : std::string()) + "\\ExceptionDetailInfo.bin");
    _STR_SCAN_PARAM param{};
    param.dwThreadId = CurrentScanThreadId();
    param.pFlashConf = m_in.flash;
    param.pErrorCode = &scanErr;
    param.pDevInfoA = m_in.devA;
    param.pDevInfoB = m_in.devB;
    _STR_PRESCAN_OBJ pre{};
    _STR_NORSCAN_OBJ nor{};
    _STR_SCAN_CTX ctx{&param, &pre, &nor};

    const auto switchToScan = [&]() {
        if (!m_in.code->SwitchCode(E_SCAN_CODE)) {
            RecordCodeError();
            RecordIndex(kErrSwitchScan);
            return false;
        }
        if (!SetDontOfflineScan(cmd)) {
            RecordIndex(kErrDontOffline);
            return false;
        }
        return true;
    };

    std::string key;
    std::string script;
    std::string dataDir = GetScanPortLogDir(m_in.logName);
    switch (type) {
        case kLoadDevInfo:
            GetTestScanDirOfPort(dataDir, disk->byPhyDiskNo, cmd == nullptr || !cmd->IsRealDevice());
            key = "LOAD_DEVINFO_SCAN";
            break;
        case kTableLists: return TableListStage();
        case kEraseHighScan:
            if (!m_in.code->SwitchCode(E_WRITE_TAB_CODE)) {
                RecordCodeError();
                RecordIndex(kErrSwitchTab);
                return 0;
            }
            if (RestoreTableLists()) return 1;
            if (m_in.err != nullptr &&
                m_in.err->GetLastErrorCode() == static_cast<short>(LookupErrNo(kDrenvik, kErrUnbuilt)))
                return 0;
            if (!switchToScan()) return 0;
            key = "ERASE_S_HIGH_SCAN";
            break;
        case kLowScan: {
            const std::string own =
                m_in.ext != nullptr ? FieldText(m_in.ext->szLowScan1ScriptPath, sizeof m_in.ext->szLowScan1ScriptPath)
                                    : std::string();
            if (!own.empty() && PublicW32::IsFileExist(own)) {
                if (!InsideScriptFolder(own) || !FitsPathField(own)) {
                    RecordIndex(kErrScript);
                    return 0;
                }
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
    if (!key.empty() && !GetScanScriptPath(key, script)) {
        if (m_in.log != nullptr)
            m_in.log->WriteDebugLog(LOG_ERROR, kDrenvik, "!RunScanScripts",
                                    "script of " + key + " missing or outside public\\Script", kErrScript, __LINE__);
        RecordIndex(kErrScript);
        return 0;
    }
    CopyText(param.szScriptPath, script);
    CopyText(param.szDataDir, dataDir + "\\");

    scan::CTarqNorScanDev norDev(cmd, m_in.flash);
    scan::CSimScanEnvir simEnvir;
    simEnvir.InitEnvir(m_in.flash, m_in.ext, m_in.devA, m_in.devB);
    scan::CTarqNorScanEnvir norEnvir(cmd, m_in.logName);
    norEnvir.InitEnvir(m_in.flash, m_in.ext, m_in.devA, m_in.devB);
    scan::CTarqPreScanEnvir preEnvir(cmd, m_in.logName);
    preEnvir.InitEnvir(m_in.flash, m_in.ext, m_in.devA, m_in.devB);
    scan::CTarqPreScanDev preDev(cmd, m_in.flash);
    const bool simulated = conf->GetMpType() == kMpKindSimulated;
    _STR_PRESCAN_WORK work;
    InitPreScanWork(work);
    nor.pDev = ForRunner(&norDev);
    nor.pEnvir = simulated ? ForRunner(static_cast<scan::CNorScanEnvir*>(&simEnvir)) : ForRunner(&norEnvir);
    pre.pDev = ForRunner(&preDev);
    pre.pEnvir = simulated ? ForRunner(static_cast<scan::CPreScanEnvir*>(&simEnvir)) : ForRunner(&preEnvir);
    pre.pWork = &work;

    if (type != kEraseHighScan && !switchToScan()) return 0;

    CSSMachanism runner;
    if (!runner.RunScanScript(&ctx, PluginDir())) {
        const auto copy = [&](const std::string& k, short c) {
            if (c != 0) Record(k, c);
        };
        copy(norEnvir.GetFirstErrorKey(), static_cast<short>(norEnvir.GetFirstErrorCode()));
        copy(preEnvir.GetFirstErrorKey(), static_cast<short>(preEnvir.GetFirstErrorCode()));
        copy(norDev.GetFirstErrorKey(), norDev.GetFirstErrorCode());
        copy(preDev.GetFirstErrorKey(), preDev.GetFirstErrorCode());
        if (cmd != nullptr && cmd->GetFirstErrorCode() != 0)
            Record(cmd->GetPartNameOfFirstErr(), static_cast<short>(cmd->GetFirstErrorCode()));
        else
            RecordIndex(kErrScript);
        return 0;
    }

    if (type == kErase) {
        std::vector<BYTE> zeros(BUFFER_CLEAR_LEN, 0);
        BYTE head[8] = {};
        CdbFields::PutLe32(head, BUFFER_CLEAR_ADDR);
        CdbFields::PutLe16(head + 4, BUFFER_CLEAR_SECTORS);
        if (cmd == nullptr || !cmd->WriteBuffer(head, zeros.data(), BUFFER_CLEAR_LEN)) return 0;
        return 1;
    }
    if (type == kLoadDevInfo && !DevInfoRecordSteps()) return 0;
    if (RandomBadBlocksEnabled() && !RandomBadBlocks()) return stepFailed(kErrRandomBad);
    return 1;
}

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
    _STR_NORSCAN_OBJ nor{nullptr, nullptr};
    _STR_SCAN_CTX ctx{&param, nullptr, &nor};
    std::string script;
    if (!GetScanScriptPath("SAVE_DEVINFO_SCAN", script)) return;
    CopyText(param.szScriptPath, script);
    CopyText(param.szDataDir, GetScanPortLogDir(m_in.logName));
    CSSMachanism runner;
    runner.RunScanScript(&ctx, PluginDir());
}
