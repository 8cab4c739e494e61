#include "production/MultiProduction.h"
#include "production/NormalMpFlow.h"
#include "production/BootTestFlow.h"
#include "production/RdtDownloadFlow.h"
#include "production/SpiRdtDownloadFlow.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <ctime>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "platform/file.h"
#include "production/FlowSteps.h"
#include "production/MirrorDataHolder.h"
#include "production/ProgressReport.h"
#include "production/QcTestFlow.h"
#include "production/ReplaceFlyCodeFlow.h"
#include "production/UpdateProductFlow.h"
#include "production/UpgradeCodeFlow.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/TarqJumpBlock.h"
#include "deviceio/TarqRdtForm.h"
#include "drivemodel/FlowFlashConf.h"
#include "flashconf/BaseFlashConf.h"
#include "scan/RdtInfoManage.h"

namespace {

// The error index a flow records while its steps are not built.
constexpr short kUnbuiltFlowIndex = 160;

// MP kinds as CSettingConf::GetMpType gives them.
enum : BYTE {
    MP_KIND_NORMAL = 0,
    MP_KIND_BOOT_TEST = 4,
    MP_KIND_SIM = 6,
    MP_KIND_REPLACE_FLY_CODE = 7,
    MP_KIND_UPGRADE = 13,
    MP_KIND_QC = 14,
    MP_KIND_UPDATE = 15,
};
// The scan kind that keeps an RDT test in the normal flow.
constexpr BYTE kScanKindNormalWithRdt = 7;
// The scan kinds of the normal flow that build on an earlier run: the
// drive's RDT test's bad blocks, and the tables and run-time bad blocks a
// production left.
constexpr BYTE kScanKindRdtBad = 5;
constexpr BYTE kScanKindRunTimeBad = 7;
// The refusals of a drive that is not in the state its flow needs.
constexpr short kErrNotProduced = 31;
constexpr short kErrNoRdtResult = 32;

// What a run needs of its drive at its start. The code upgrade and the QC
// test take a produced drive as it powers on, running its normal code. The
// product update and the fly-code replacement switch a produced drive to its
// normal code themselves, and the scan on the run-time bad blocks takes a
// drive straight from an earlier run, whatever code it was left in: the code
// it runs does not tell for them, the production a drive holds on its NAND
// (its UDP, super index and index) does. The normal flow with the RDT test's
// bad blocks needs the result of that test, which the drive tells when asked
// (DriveRdtResult).
enum class DriveNeed { Any, RunsNormalCode, HoldsProduction, RdtResult };

DriveNeed NeedOfRun(BYTE mpKind, BYTE scanKind, bool rdtTest) {
    switch (mpKind) {
        case MP_KIND_UPGRADE:
        case MP_KIND_QC:
            return DriveNeed::RunsNormalCode;
        case MP_KIND_REPLACE_FLY_CODE:
        case MP_KIND_UPDATE:
            return DriveNeed::HoldsProduction;
        case MP_KIND_NORMAL:
            if (scanKind == kScanKindRunTimeBad) return DriveNeed::HoldsProduction;
            return scanKind == kScanKindRdtBad && !rdtTest ? DriveNeed::RdtResult : DriveNeed::Any;
        default:
            return DriveNeed::Any;
    }
}

enum class RdtResultHeld { Yes, No, NotTold };

// Whether the drive's RDT-scan firmware holds the result of a test on any
// present CE. A record the RDT download left before its test ran (marked
// incomplete, no loop done) is no result. NotTold when the firmware cannot be
// started or a CE's request goes unanswered: the flow then tells what fails.
RdtResultHeld DriveRdtResult(const _STR_DISK_PARAM& rec) {
    namespace Info = TarqRdtForm::Info;
    std::unique_ptr<CBaseFlashConf> flash = MakeFlowFlashConf(FieldText(rec.szFlashId, DISK_FLASH_ID_LEN));
    CSataRdtInfoManage mgr(flash.get(), rec.pCmd, std::string());
    bool asked = false;
    for (BYTE ch = 0; ch < 8; ++ch) {
        if (rec.tChannelModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (rec.tCeModel.abyCe[ch][ce] == CHCE_MODEL_ABSENT) continue;
            std::array<BYTE, Info::SIZE> info{};
            const CSataRdtInfoManage::InfoHeld held = mgr.QueryRdtInfo(ch, ce, info.data());
            if (held == CSataRdtInfoManage::InfoHeld::NoAnswer) return RdtResultHeld::NotTold;
            asked = true;
            if (held == CSataRdtInfoManage::InfoHeld::Block && Info::TestRan(info.data())) return RdtResultHeld::Yes;
        }
    }
    return asked ? RdtResultHeld::No : RdtResultHeld::NotTold;
}

// The code the drive says it runs, by the names it is looked for under (an
// empty text when it runs none of them); false when it does not answer.
bool RunningCodeOf(CBasicCMD& cmd, std::string& runs) {
    constexpr DWORD kIdentifyLen = 256;
    BYTE id[kIdentifyLen] = {};
    runs.clear();
    if (!cmd.IdentifyDevice(id, kIdentifyLen)) return false;
    for (std::string_view name : {TarqJump::kNameCode, TarqJump::kNameScan, TarqJump::kNameWriteTab, TarqJump::kNameBoot})
        if (IdentifyShowsCode(id, kIdentifyLen - 1, name)) {
            runs = std::string(name);
            break;
        }
    return true;
}

// An auto-reset event that nothing waits on yet; it only keeps its state.
class CReplaceEvent {
public:
    void Set() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
        m_cv.notify_one();
    }
    bool IsSet() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_signalled;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

std::mutex g_replaceEventLock;
CReplaceEvent* g_replaceEvents[MP_REPLACE_EVENT_NUM] = {};

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char buf[32] = {};
    if (::localtime_r(&now, &local) != nullptr) std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &local);
    return buf;
}

// The device letter of the log name: a character that could not stand in a
// folder name (or none at all) becomes '_'.
char LogLetter(const _STR_DISK_PARAM& rec) {
    const char c = rec.szDevName[0];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    return ok ? c : '_';
}

// The run's own log folder: made here, under the name's form, so that a
// second run on the port within the same second takes name_1 (then _2, ...)
// instead of writing into the first run's folder. A packed run's folder is
// gone but its "<name>.bin" / "<name>_fail.bin" stays: a name that a packed
// log already holds is taken as well, or packing would replace that log.
std::string ClaimLogFolder(const std::string& name) {
    const std::string root = PublicW32::GetModulePath() + "\\UI_3\\log";
    if (!PublicW32::CreateMultiDir(root)) return name;
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = n == 0 ? name : name + "_" + std::to_string(n);
        const std::string path = root + "\\" + candidate;
        if (PublicW32::IsFileExist(path + ".bin") || PublicW32::IsFileExist(path + "_fail.bin")) continue;
        if (plat::CreateDirectory(path)) return candidate;
        // A folder that cannot be made for another reason: its writers report it.
        if (plat::GetLastError() != ERROR_ALREADY_EXISTS) return candidate;
    }
    return name;
}

}  // namespace

// ---- CMyMutex ----

CMyMutex::CMyMutex() : m_hMutex(std::make_shared<std::mutex>()) {}
CMyMutex::~CMyMutex() = default;
CMyMutex::CMyMutex(const CMyMutex& other) = default;
CMyMutex& CMyMutex::operator=(const CMyMutex& other) = default;

// ---- statics ----

std::atomic<unsigned long> CMultiProduction::initCriticalSctionCnt{0};
CMyMutex CMultiProduction::m_mutex;

std::mutex& CMultiProduction::statisticRdtBadBlkFileOp() {
    static std::mutex lock;
    return lock;
}

void CMultiProduction::InitReplaceEvent() {
    std::lock_guard<std::mutex> lock(g_replaceEventLock);
    for (CReplaceEvent*& ev : g_replaceEvents) {
        if (ev == nullptr) ev = new CReplaceEvent();
        ev->Set();
    }
}

void CMultiProduction::ReleaseReplaceEvent() {
    std::lock_guard<std::mutex> lock(g_replaceEventLock);
    for (CReplaceEvent*& ev : g_replaceEvents) {
        delete ev;
        ev = nullptr;
    }
}

bool CMultiProduction::IsReplaceEventSet(std::size_t i) {
    std::lock_guard<std::mutex> lock(g_replaceEventLock);
    return i < MP_REPLACE_EVENT_NUM && g_replaceEvents[i] != nullptr && g_replaceEvents[i]->IsSet();
}

// ---- the object ----

CMultiProduction::CMultiProduction() {
    statisticRdtBadBlkFileOp();  // made before any flow of any port can append
    initCriticalSctionCnt.fetch_add(1);
}

CMultiProduction::~CMultiProduction() { initCriticalSctionCnt.fetch_sub(1); }

CMultiProduction& CMultiProduction::operator=(const CMultiProduction& other) {
    if (this == &other) return *this;
    m_pFlashParam = other.m_pFlashParam;
    m_pExtendFlashConf = other.m_pExtendFlashConf;
    m_pDiskParam = other.m_pDiskParam;
    m_pDiskParam2 = other.m_pDiskParam2;
    std::memcpy(&m_MpStatus, &other.m_MpStatus, sizeof(m_MpStatus));
    return *this;
}

e_Bool CMultiProduction::Init(_STR_DISK_PARAM* pDiskParam) {
    if (pDiskParam == nullptr) return false;
    m_pDiskParam = pDiskParam;
    m_pDiskParam2 = pDiskParam;
    return true;
}

void CMultiProduction::GetStatus(_MP_STATUS& status) { std::memcpy(&status, &m_MpStatus, sizeof(status)); }

e_Bool CMultiProduction::Production() {
    if (m_pDiskParam == nullptr) return false;
    CSettingConf* conf = CSettingConf::GetInstance();
    conf->PrepareRun(m_pDiskParam->byPortNo);
    // The run reads the parameter set it started with to its end, whatever
    // set a port started later switches this library to.
    const CSettingConf::RunParamFile startedWith(conf->GetCfgFilePath());
    try {
        if (RefusedUnfitDrive()) return false;
        switch (conf->GetMpType()) {
            case MP_KIND_NORMAL:
            case MP_KIND_SIM:
                if (conf->GetIsRdtTest() && conf->GetScanType() != kScanKindNormalWithRdt) return RdtMpFlow();
                return NormalMpFlow();
            case MP_KIND_BOOT_TEST:
                return BootTest();
            case MP_KIND_REPLACE_FLY_CODE:
                return ReplaceFlyCode();
            case MP_KIND_UPGRADE:
                return UpgradeCode();
            case MP_KIND_QC:
                return QcTest();
            case MP_KIND_UPDATE:
                return UpDateProduct();
            default:
                return false;
        }
    } catch (...) {
        // A flow never throws to the thread manager; a run that did fails.
        return false;
    }
}

e_Bool CMultiProduction::RdtMpFlow() {
    CSettingConf* conf = CSettingConf::GetInstance();
    if (!conf->GetIsDownloadIsp()) return true;
    return conf->GetIsSpiRdt() ? SPIDownloadRDTScanFlow() : DownloadRDTScanFlow();
}

std::string CMultiProduction::MakeLogName(LogKind kind) const {
    const _STR_DISK_PARAM& rec = *m_pDiskParam;
    const std::string time = LocalTimeText();
    if (kind == LogKind::Boot) return ClaimLogFolder(time + "_BT_" + std::to_string(rec.byPhyDiskNo));
    std::string name = time + "_MP_L" + LogLetter(rec) + "_Po" + std::to_string(rec.byPortNo) + "_" +
                       std::to_string(rec.byPhyDiskNo);
    if (kind == LogKind::MpMoveLog && CSettingConf::GetInstance()->GetMoveLogTo()) name += "_" + SerialForPath(rec);
    return ClaimLogFolder(name);
}

void CMultiProduction::OpenFrame(FrameKind kind, _STR_FLOW_STATUS* st) {
    switch (kind) {
        case FrameKind::Mp:
            InitUIProcessMSG(this, st);
            break;
        case FrameKind::Replace:
            InitReplaceUIProcessMSG(this, st);
            break;
        case FrameKind::Qc:
            InitQcUIProcessMSG(this, st);
            break;
        case FrameKind::Update:
            InitUpdateUIProcessMSG(this, st);
            break;
    }
}

void CMultiProduction::RunFrameWithIndex160(const char* name, FrameKind frame, LogKind log) {
    RunFrameWithIndex(name, frame, log, kUnbuiltFlowIndex, "the flow's steps are not built in this station");
}

void CMultiProduction::RunFrameWithIndex(const char* name, FrameKind frame, LogKind log, short index,
                                         const std::string& text) {
    _STR_FLOW_STATUS st;
    OpenFrame(frame, &st);
    CLogManage logManage(MakeLogName(log));
    CSSDErrorCode err(m_pDiskParam->byPortNo, logManage.GetLogPath() + "\\ExceptionDetailInfo.bin");
    const std::string tag = std::string("!") + name;
    logManage.WriteDebugLog(LOG_TRACE, "", tag, text, 0, 0);
    err.SetErrorCode("drenvik", index);
    logManage.WriteDebugLog(LOG_ERROR, "drenvik", tag, "error index " + std::to_string(index), WORD(index), __LINE__);
    ReportMpResult(&err, &st, this);
}

bool CMultiProduction::RefusedUnfitDrive() {
    CSettingConf* conf = CSettingConf::GetInstance();
    const BYTE mpKind = conf->GetMpType();
    const DriveNeed need = NeedOfRun(mpKind, conf->GetScanType(), conf->GetIsRdtTest() != 0);
    CBasicCMD* cmd = m_pDiskParam->pCmd;
    // The simulated flash of the station has no earlier run to ask about.
    if (need == DriveNeed::Any || cmd == nullptr || cmd->IsRealDevice() == 0) return false;
    // A drive that does not answer is not judged here: the flow opens it
    // itself and tells what fails.
    std::string runs;
    if (!RunningCodeOf(*cmd, runs)) return false;
    const FrameKind frame = mpKind == MP_KIND_QC                 ? FrameKind::Qc
                            : mpKind == MP_KIND_UPDATE           ? FrameKind::Update
                            : mpKind == MP_KIND_REPLACE_FLY_CODE ? FrameKind::Replace
                                                                 : FrameKind::Mp;
    std::string shows = runs.empty() ? "it runs no code" : "it runs its " + runs + " code";
    if (need == DriveNeed::RdtResult) {
        // Whatever code the drive runs, its RDT-scan firmware keeps the
        // result of a test that ran: a produced drive that never ran the RDT
        // test holds none either, and the flow would only fail on it later.
        const RdtResultHeld held = DriveRdtResult(*m_pDiskParam);
        // The question took a produced drive to its RDT-scan code; one that
        // goes on goes on with its normal code, as the flow found it.
        if (held != RdtResultHeld::No) {
            if (runs == TarqJump::kNameCode) BackToNormalCode();
            return false;
        }
        RunFrameWithIndex("DriveState", frame, LogKind::Mp, kErrNoRdtResult,
                          "the drive has no RDT result (" + shows + ", its RDT-scan firmware holds no test's result)" +
                              ": run the RDT test on it first");
        return true;
    }
    if (need == DriveNeed::RunsNormalCode) {
        // A produced drive powers on into its normal code from the tables a
        // production wrote; a drive from the line has none to start.
        if (runs == TarqJump::kNameCode) return false;
    } else {
        if (HoldsProduction(runs, shows)) return false;
    }
    RunFrameWithIndex("DriveState", frame, LogKind::Mp, kErrNotProduced,
                      "the drive is not produced (" + shows + "): run the normal flow on it first");
    return true;
}

bool CMultiProduction::HoldsProduction(const std::string& runs, std::string& shows) {
    bool taken = true;
    {
        // A production of any version counts (no version text to match):
        // a drive another station version produced is not a fresh one.
        AlgMirrorDataMgrGuard mirror;
        CreateAlgMirrorDataMgr(mirror.mgr, m_pDiskParam, std::string(), false);
        if (mirror.mgr != nullptr && !mirror.mgr->IsValidMpDisk()) {
            const std::string part = mirror.mgr->GetPartNameOfFirstErr();
            const WORD code = mirror.mgr->GetFirstErrorCode();
            // A drive that could not be asked (its table code did not start,
            // a command failed) is not judged here: the flow tells what fails.
            const bool notAsked = part == "CodeManage" || (part == MIRROR_DATA_MGR_PART && code == MIRROR_ERR_BASE) ||
                                  part == m_pDiskParam->pCmd->GetPartNameOfFirstErr();
            if (!notAsked) {
                taken = false;
                shows = "its NAND holds no production: " + part + " error " + std::to_string(code);
            }
        }
    }
    // The question took the drive to its table code; a drive that ran its
    // normal code goes on with it, as the flow found it.
    if (taken && runs == TarqJump::kNameCode) BackToNormalCode();
    return taken;
}

void CMultiProduction::BackToNormalCode() {
    CSettingConf* conf = CSettingConf::GetInstance();
    _STR_EXTEND_FLASH_INFO ext;
    std::memset(&ext, 0, sizeof(ext));
    GetExtendFlashInfo(conf->GetFlashSelect(), FieldText(m_pDiskParam->szFlashId, DISK_FLASH_ID_LEN), &ext);
    const int dual = flowsteps::SingleCeFlag(*m_pDiskParam);
    CCodeManage code("", 1);
    // A drive that does not come back is left to the flow, which switches
    // the code it needs itself and tells what fails.
    if (code.Init(&ext, m_pDiskParam->pCmd, dual, 0, 0) && !code.IsFWProType("CODE")) (void)code.SwitchToCodeEx();
}

e_Bool CMultiProduction::EndProduction() {
    if (m_pDiskParam == nullptr) return false;
    RunFrameWithIndex160("EndProduction", FrameKind::Mp, LogKind::MpMoveLog);
    return true;
}

// The flows. Each runs its own frame until its steps are built.
e_Bool CMultiProduction::NormalMpFlow() { return CNormalMpFlowRun(this).Run(); }
e_Bool CMultiProduction::DownloadRDTScanFlow() { return CRdtDownloadFlowRun(this).Run(); }
e_Bool CMultiProduction::SPIDownloadRDTScanFlow() { return CSpiRdtDownloadRun(this).Run(); }
e_Bool CMultiProduction::BootTest() { return CBootTestFlowRun(this).Run(); }
e_Bool CMultiProduction::ReplaceFlyCode() { return RunReplace(true); }
e_Bool CMultiProduction::ReplaceCode() { return RunReplace(false); }

e_Bool CMultiProduction::RunReplace(bool full) {
    _STR_FLOW_STATUS st;
    OpenFrame(full ? FrameKind::Replace : FrameKind::Mp, &st);
    const std::string logName = MakeLogName(LogKind::Mp);
    CLogManage logManage(logName);
    CSSDErrorCode err(m_pDiskParam->byPortNo, logManage.GetLogPath() + "\\ExceptionDetailInfo.bin");
    RunReplaceFlyCode(this, &st, &err, &logManage, logName, full);
    ReportMpResult(&err, &st, this);
    return err.GetFirstErrorCode() == 0;
}
e_Bool CMultiProduction::UpgradeCode() {
    _STR_FLOW_STATUS st;
    OpenFrame(FrameKind::Mp, &st);
    const std::string logName = MakeLogName(LogKind::Mp);
    CLogManage logManage(logName);
    CSSDErrorCode err(m_pDiskParam->byPortNo, logManage.GetLogPath() + "\\ExceptionDetailInfo.bin");
    RunUpgradeCode(this, &st, &err, &logManage, logName);
    ReportMpResult(&err, &st, this);
    return err.GetFirstErrorCode() == 0;
}
e_Bool CMultiProduction::QcTest() {
    _STR_FLOW_STATUS st;
    OpenFrame(FrameKind::Qc, &st);
    CLogManage logManage(MakeLogName(LogKind::Mp));
    CSSDErrorCode err(m_pDiskParam->byPortNo, logManage.GetLogPath() + "\\ExceptionDetailInfo.bin");
    RunQcChecks(this, &st, &err, &logManage);
    ReportMpResult(&err, &st, this);
    return err.GetFirstErrorCode() == 0;
}
e_Bool CMultiProduction::UpDateProduct() {
    _STR_FLOW_STATUS st;
    OpenFrame(FrameKind::Update, &st);
    CLogManage logManage(MakeLogName(LogKind::Mp));
    CSSDErrorCode err(m_pDiskParam->byPortNo, logManage.GetLogPath() + "\\ExceptionDetailInfo.bin");
    RunUpdateProduct(this, &st, &err, &logManage);
    if (m_pDiskParam->pCmd != nullptr) m_pDiskParam->pCmd->CloseDevice();
    ReportMpResult(&err, &st, this);
    return err.GetFirstErrorCode() == 0;
}
