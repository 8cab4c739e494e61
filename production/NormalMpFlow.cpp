#include "production/NormalMpFlow.h"

#include <array>
#include <memory>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FDLFactory.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "production/DriveGuid.h"
#include "production/FailDump.h"
#include "production/FlashMpLog.h"
#include "drivemodel/FlowFlashConf.h"
#include "production/MirrorDataHolder.h"
#include "production/MultiProduction.h"
#include "production/ProgressReport.h"
#include "scan/LdpcCoder.h"
#include "scan/RdtInfoManage.h"
#include "scan/TableEnvir.h"
#include "boot/AddrManagerBasic.h"
#include "WrAlgTabManage/WrAlgTabManage.h"

namespace {

constexpr const char* kDrenvik = "drenvik";
constexpr const char* kTag = "!CMultiProduction::NormalMpFlow";
constexpr short kErrUnbuilt = 160;
constexpr short kErrInit = 56;
constexpr short kErrGuid = 162;
constexpr short kErrScanCe = 156;
constexpr short kErrTabCe = 161;
constexpr short kErrScan = 5;
constexpr short kErrPack = 49;
constexpr short kErrResult = 69;
constexpr BYTE kScanTypeErase = 4;

short Unbuilt160() { return static_cast<short>(LookupErrNo(kDrenvik, kErrUnbuilt)); }

// Records the command object's first error, or index when it has none.
void RecordCmdOr(CSSDErrorCode* err, CBasicCMD* cmd, short index) {
    if (cmd != nullptr && cmd->GetFirstErrorCode() != 0)
        err->SetErrorCode(cmd->GetPartNameOfFirstErr(), static_cast<short>(cmd->GetFirstErrorCode()));
    else
        err->SetErrorCode(kDrenvik, index);
}

// The LDPC context of a run, freed on every exit path.
struct LdpcHolder {
    T_LDPC_CODER coder{};
    ~LdpcHolder() { FreeLdpcCodec(&coder); }
};

}  // namespace

void RunClosingSequence(const ClosingInputs& in) {
    if (in.mp == nullptr || in.log == nullptr || in.err == nullptr) return;
    _STR_DISK_PARAM* disk = in.mp->GetDiskParam();
    CBasicCMD* cmd = disk != nullptr ? disk->pCmd : nullptr;
    const std::string folder = in.log->GetLogPath();
    const std::string zip = folder + "\\" + kZipFileName;
    if (in.guid != nullptr)
        SaveGuidLog(in.guid, folder, static_cast<DWORD>(in.err->GetFirstErrorCode()),
                    disk != nullptr ? FieldText(disk->assignedSerialNo, DISK_PATH_LEN) : std::string());
    if (in.err->GetFirstErrorCode() != 0 && SaveMpFailDeviceRam(cmd, folder))
        in.log->WriteDebugLog(LOG_TRACE, "", kTag, "SaveMpFailDeviceRam success.\r\n", 0, 0);
    if (!CFlashMpLog::CompressSrcFiles(folder, zip, in.log)) {
        in.err->SetErrorCode(kDrenvik, kErrPack);
        in.log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "CompressSrcFiles fail!", kErrPack, __LINE__);
    }
    const bool failed = in.err->GetFirstErrorCode() != 0;
    if (failed) {
        if (in.fml != nullptr && in.fml->SaveMpLog2Flash(zip))
            in.log->WriteDebugLog(LOG_TRACE, "", kTag, "SaveMpLog2Flash success.\r\n", 0, 0);
        else
            RecordCmdOr(in.err, cmd, kErrPack);
        if (SendMpResult(in.mp, false, in.err))
            in.log->WriteDebugLog(LOG_TRACE, "", kTag, "SendMpResult success.\r\n", 0, 0);
        else
            RecordCmdOr(in.err, cmd, kErrResult);
    }
    RenameFailLog(zip, in.log, failed);
    ReportMpResult(in.err, in.st, in.mp);
}

std::unique_ptr<CNormalMpInit> CNormalMpFlowRun::MakeInit(const NormalMpInitInputs& in) {
    return std::make_unique<CNormalMpInit>(in);
}

std::unique_ptr<CScanStage> CNormalMpFlowRun::MakeScanStage(const ScanStageInputs& in) {
    return std::make_unique<CScanStage>(in);
}

TabCeEnvirPort CNormalMpFlowRun::TableEnvirPort(scan::ITableEnvir* envir, _STR_DEVICE_INFO* normal,
                                                _STR_DEVICE_INFO* slc, CBaseFlashConf* flash,
                                                const _STR_EXTEND_FLASH_INFO* ext) {
    TabCeEnvirPort port;
    if (envir == nullptr) return port;  // init missing: the check fails
    CBasicCMD* cmd = m_mp->GetDiskParam()->pCmd;
    const auto* base = dynamic_cast<const scan::CBaseEnvir*>(envir);
    port.clearCache = [envir] { envir->ClearEnvirCache(); };
    port.init = [=] { return envir->Init(cmd, normal, slc, flash, ext) != 0; };
    port.firstErrorKey = [base] { return base != nullptr ? base->GetFirstErrorKey() : std::string(); };
    port.firstErrorCode = [base] { return base != nullptr ? static_cast<short>(base->GetFirstErrorCode()) : short{0}; };
    return port;
}

e_Bool CNormalMpFlowRun::Run() {
    _STR_DISK_PARAM* disk = m_mp->GetDiskParam();
    if (disk == nullptr) return false;
    CSettingConf* conf = CSettingConf::GetInstance();

    // 1. The frame.
    _STR_FLOW_STATUS st;
    m_mp->OpenFrame(CMultiProduction::FrameKind::Mp, &st);
    const std::string logName = m_mp->MakeLogName(CMultiProduction::LogKind::MpMoveLog);
    CLogManage log(logName);
    const std::string firstId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
    CFlashMpLog fml(firstId, disk->pCmd, disk->tChannelModel, disk->tCeModel);
    CSSDErrorCode err(disk->byPortNo, log.GetLogPath() + "\\ExceptionDetailInfo.bin");
    auto slc = std::make_unique<_STR_DEVICE_INFO>();
    auto normal = std::make_unique<_STR_DEVICE_INFO>();
    _STR_DRIVE_GUID guid;
    AlgMirrorDataMgrGuard mirror;
    const ClosingInputs closing{m_mp, &st, &log, &fml, &err, &guid};
    const auto end = [&](short index, const std::string& text, int line) {
        // Behind a step of a later part, 160 stays the run's only index.
        if (index != 0 && err.GetLastErrorCode() != Unbuilt160()) {
            log.WriteDebugLog(LOG_ERROR, kDrenvik, kTag, text, static_cast<WORD>(index), line);
            err.SetErrorCode(kDrenvik, index);
        }
        ReleaseAlgMirrorDataMgr(mirror.mgr);
        RunClosingSequence(closing);
        return false;
    };
    const auto unbuilt = [&](const std::string& step, int line) {
        log.WriteDebugLog(LOG_ERROR, kDrenvik, kTag, step + ": not available in this station", kErrUnbuilt, line);
        err.SetErrorCode(kDrenvik, kErrUnbuilt);
        ReleaseAlgMirrorDataMgr(mirror.mgr);
        RunClosingSequence(closing);
        return false;
    };
    const BYTE scanType = conf->GetScanType();
    // 2. The SMART summary of an inheriting run.
    if (scanType == 7 && !conf->GetIsRdtTest()) return unbuilt("SaveSmartInfo", __LINE__);

    // 3-4. The run's objects and their initialisation.
    std::unique_ptr<CBaseFlashConf> flash = MakeFlowFlashConf(firstId);
    _STR_FLASH_PARAM flashParam{};
    _STR_EXTEND_FLASH_INFO ext{};
    CCodeManage code(log.GetLogPath() + "\\debuglog.txt", 1);
    CFDLFactory fdl;
    fdl.RegisterAllFDL();
    CWrAlgTabManage writer(&err);
    CAddrManagerBasic addr;
    std::unique_ptr<scan::ITableEnvir> tabEnvir;
    LdpcHolder ldpc;
    BYTE layers[16] = {};
    NormalMpInitInputs initIn;
    initIn.log = &log;
    initIn.flash = flash.get();
    initIn.flashParam = &flashParam;
    initIn.ext = &ext;
    initIn.code = &code;
    initIn.slc = slc.get();
    initIn.normal = normal.get();
    initIn.fdl = &fdl;
    initIn.mirror = &mirror.mgr;
    initIn.tabEnvir = &tabEnvir;
    initIn.writer = &writer;
    initIn.addr = &addr;
    initIn.ldpc = &ldpc.coder;
    initIn.err = &err;
    initIn.mp = m_mp;
    initIn.logName = logName;
    initIn.out16 = layers;
    std::unique_ptr<CNormalMpInit> init = MakeInit(initIn);
    if (!init->NormalMpInit()) {
        ReportScanComplete(&st, m_mp, MpScanSlots{}, 0);
        return end(kErrInit, "NormalMpInit fail!", __LINE__);
    }
    // 5. The GUID library.
    if (!LoadGuidDll(firstId, normal.get(), &guid, &err)) return end(kErrGuid, "LoadGuidDll fail!", __LINE__);
    // 6. The RDT information manager of the run.
    CSataRdtInfoManage rdt(flash.get(), disk->pCmd, std::string());
    // 7-10. The advance RDT information and the early ends of the other
    // scan types belong to later parts.
    if (scanType != kScanTypeErase) return unbuilt("scan type " + std::to_string(scanType) + " steps", __LINE__);
    if (conf->GetIsSpecialRdtVer()) return unbuilt("HT_RDT check", __LINE__);

    // 11-12. The CEs ready for the scan.
    std::array<BYTE, cestat::RESULT_LEN> ceResult{};
    if (!CheckScanCodeCeStatus(disk, &code, flash.get(), &ext, logName, normal.get(), slc.get(), ceResult.data(),
                               ceResult.size(), &err)) {
        MpScanSlots slots{};
        slots[1] = ceResult.data();
        ReportScanComplete(&st, m_mp, slots, 0);
        return end(kErrScanCe, "CheckScanCodeCeStatus fail!", __LINE__);
    }
    ceResult.fill(0);
    std::int32_t allMarked = 0;
    if (!CheckTabCodeCeStatus(TableEnvirPort(tabEnvir.get(), normal.get(), slc.get(), flash.get(), &ext), disk, &code, &err, normal.get(), flash.get(),
                              ceResult.data(), &allMarked)) {
        MpScanSlots slots{};
        slots[1] = ceResult.data();
        ReportScanComplete(&st, m_mp, slots, 0);
        return end(kErrTabCe, "CheckTabCodeCeStatus fail!", __LINE__);
    }
    // 13. The scan.
    ScanStageInputs scanIn;
    scanIn.code = &code;
    scanIn.flash = flash.get();
    scanIn.err = &err;
    scanIn.devA = normal.get();
    scanIn.devB = slc.get();
    scanIn.mp = m_mp;
    scanIn.logName = logName;
    scanIn.log = &log;
    scanIn.ext = &ext;
    if (!MakeScanStage(scanIn)->RunScanScripts()) {
        ReportScanComplete(&st, m_mp, MpScanSlots{}, 0);
        return end(kErrScan, "RunScanScripts fail!", __LINE__);
    }
    // 14. The erase scan ends here.
    if (conf->GetIsDownloadSpi()) return unbuilt("SPI read check", __LINE__);
    ReportScanOnlyComplete(&st, m_mp);
    ReleaseAlgMirrorDataMgr(mirror.mgr);
    RunClosingSequence(closing);
    return err.GetFirstErrorCode() == 0;
}
