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
#include "drivemodel/BlkStatus.h"
#include "drivemodel/RdtStatistic.h"
#include "production/BadBlkInherit.h"
#include "production/DriveSideScans.h"
#include "production/OutlierMark.h"
#include "production/ScanRecordOps.h"
#include "production/SlcBlkTable.h"
#include "scan/AdvanceDataManager.h"
#include "production/AdvanceRdtStep.h"
#include "production/RdtResultCheck.h"
#include "production/RdtStatisticFile.h"
#include "production/SmartInfoFile.h"
#include "production/TransChipStep.h"

#include <algorithm>
#include <vector>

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
constexpr short kErrRecords = 3;
constexpr short kErrInheritMarks = 6;
constexpr short kErrMerge = 43;
constexpr short kErrAdj = 66;
constexpr short kErrRwCheck = 179;
constexpr short kErrAdvanceRdt = 64;
constexpr short kErrHtRdt = 178;
constexpr short kErrRdtLastLoop = 165;
constexpr short kErrRdtEraseAgain = 166;
constexpr short kErrRdtSlcRead = 167;
constexpr short kErrRdtAllLoop = 168;
constexpr short kErrCacheReadBack = 176;
constexpr BYTE kScanTypeFast = 1;
constexpr BYTE kScanTypeEraseHigh = 2;
constexpr BYTE kScanTypeTables = 3;
constexpr BYTE kScanTypeErase = 4;
constexpr BYTE kScanTypeRdt = 5;
constexpr BYTE kScanTypeLoadDevInfo = 6;
constexpr BYTE kScanTypeInherit = 7;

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
    if (scanType == kScanTypeInherit && !conf->GetIsRdtTest()) SaveSmartInfo(disk);

    // 3-4. The run's objects and their initialisation.
    std::unique_ptr<CBaseFlashConf> flash = MakeFlowFlashConf(firstId);
    _STR_FLASH_PARAM flashParam{};
    _STR_EXTEND_FLASH_INFO ext{};
    CCodeManage code(log.GetLogPath() + "\\debuglog.txt", 1);
    CFDLFactory fdl;  // registers every descriptor as it is made
    CWrAlgTabManage writer(&err);
    CTarqAdvanceDataManager adv(0, &err);
    CAddrManagerBasic addr;
    std::unique_ptr<scan::ITableEnvir> tabEnvir;
    LdpcHolder ldpc;
    BYTE layers[16] = {};
    // What the scans, the inheritance and the reports fill.
    _STR_RDT_STATISTIC statistic{};
    CSlcBlkTable slcBlkNo;
    BufferTable wearTable;
    BufferTable advanceRdt;
    // What step 7 leaves for the later steps.
    ULONGLONG lgWrCnt = advrdt::NO_LG_WR_CNT;
    std::int32_t inheritFail = 0;
    std::vector<scan::RdtBlkEntry> rdtBlocks;
    std::vector<_STR_RDT_INFO_BLK> rdtList;
    std::vector<inherit::RunTimeEntry> inheritList;
    auto scanResult = std::make_unique<RdtResultRecord>();
    std::array<BYTE, 512> scanBlock512{};
    std::array<BYTE, 128> scanBlock128{};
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
    initIn.adv = &adv;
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
    // 7. What an earlier RDT run left on the drive.
    if (scanType != kScanTypeErase && conf->GetEnableLoadweartab()) {
        AdvanceRdtInputs advIn;
        advIn.rdt = &rdt;
        advIn.adv = &adv;
        advIn.mirror = mirror.mgr;
        advIn.code = &code;
        advIn.envir = tabEnvir.get();
        advIn.devA = normal.get();
        advIn.devB = slc.get();
        advIn.flash = flash.get();
        advIn.log = &log;
        advIn.disk = disk;
        advIn.advanceRdt = &advanceRdt;
        advIn.stat = &statistic;
        advIn.lgWrCnt = &lgWrCnt;
        advIn.inheritFail = &inheritFail;
        advIn.blockList = &rdtBlocks;
        if (!GetRdtAdvanceInfo(advIn)) return end(kErrAdvanceRdt, "GetRdtAdvanceInfo fail!", __LINE__);
    }
    // 8. Records of an "HT_RDT" run are refused where the station asks.
    if (conf->GetIsSpecialRdtVer() && !IsHtRdtVer(disk, advanceRdt))
        return end(kErrHtRdt, "IsHtRdtVer: HT_RDT version!", __LINE__);
    // 9. An RDT test drive is only graded.
    if (scanType == kScanTypeInherit && conf->GetIsRdtTest()) {
        std::array<BYTE, 16> bin;
        bin.fill(0xFF);
        WORD bindingLoss = 0;
        GradeDriveBin(flashParam, bin.data(), disk, conf, ext, rdtBlocks, bindingLoss);
        MpScanSlots slots{};
        slots[0] = &statistic;
        slots[6] = bin.data();
        ReportScanComplete(&st, m_mp, slots, 0);
        ReportTableStep(&st, m_mp, 0, 0, 0, 0, 0, 0, 0, bindingLoss, 0, 0);
        ReleaseAlgMirrorDataMgr(mirror.mgr);
        RunClosingSequence(closing);
        return err.GetFirstErrorCode() == 0;
    }
    // 10. The advance RDT result checks, each where its setting asks.
    if (scanType == kScanTypeRdt) {
        _STR_RDT_PARAM p{};
        conf->GetRdtParam(&p);
        const struct {
            BOOL on;
            int kind;
            short index;
        } checks[] = {{p.ADVANCE_RDT_RESULT_CHECK, rdtcheck::KIND_LAST_LOOP, kErrRdtLastLoop},
                      {p.ADVANCE_RDT_RESULT_CHECK_ERASE_BLK, rdtcheck::KIND_ERASE_AGAIN, kErrRdtEraseAgain},
                      {p.ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK, rdtcheck::KIND_SLC_READ, kErrRdtSlcRead}};
        std::array<BYTE, 16> failed{};
        const auto fail = [&](short index) {
            MpScanSlots slots{};
            slots[0] = &statistic;
            slots[6] = failed.data();
            ReportScanComplete(&st, m_mp, slots, 0);
            return end(index, "CheckAdvanceRdtResult fail!", __LINE__);
        };
        for (const auto& c : checks) {
            if (!c.on) continue;
            BYTE ch = 0, ce = 0;
            if (CheckAdvanceRdtResult(rdtBlocks, c.kind, ch, ce, advanceRdt, disk)) continue;
            if (ch < 4 && ce < 4) failed[ch * 4u + ce] = 0xFF;
            return fail(c.index);
        }
        if (p.ADVANCE_RDT_RESULT_CHECK_ALL_LOOP && !CheckAdvanceRdtAllLoop(disk, flash.get(), advanceRdt, &rdt)) {
            // The loop check alone only marks the records; with the result check it ends the run.
            if (p.ADVANCE_RDT_RESULT_CHECK) return fail(kErrRdtAllLoop);
            log.WriteDebugLog(LOG_TRACE, "", kTag, "CheckAdvanceRdtAllLoop fail, run goes on.\r\n", 0, 0);
        }
    }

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
    scanIn.tabEnvir = tabEnvir.get();
    scanIn.slcTable = &slcBlkNo;
    scanIn.wearTable = &wearTable;
    scanIn.mirror = mirror.mgr;
    scanIn.adv = &adv;
    scanIn.advanceRdt = &advanceRdt;
    scanIn.rdtResult = scanResult.get();
    scanIn.rdtList = &rdtList;
    scanIn.blockList = &inheritList;
    std::vector<_STR_BAD_BLK_ITEM> slcBadList;
    std::array<DWORD, 16> cacheReadBack{};
    std::array<BYTE, 16> rwResult{};
    const auto scanSlots = [&](const void* perCe) {
        MpScanSlots slots{};
        slots[0] = &statistic;
        slots[1] = inheritList.empty() ? nullptr : inheritList.data();
        slots[2] = slcBadList.empty() ? nullptr : slcBadList.data();
        slots[3] = scanBlock512.data();
        slots[4] = scanBlock128.data();
        slots[5] = layers;
        slots[6] = perCe;
        slots[7] = cacheReadBack.data();
        slots[8] = scanResult.get();
        return slots;
    };
    const std::unique_ptr<CScanStage> stage = MakeScanStage(scanIn);
    if (!stage->RunScanScripts()) {
        ReportScanComplete(&st, m_mp, scanSlots(nullptr), 0);
        return end(kErrScan, "RunScanScripts fail!", __LINE__);
    }
    // 14. The erase scan ends here.
    if (scanType == kScanTypeErase) {
        if (conf->GetIsDownloadSpi()) return unbuilt("SPI read check", __LINE__);
        ReportScanOnlyComplete(&st, m_mp);
        ReleaseAlgMirrorDataMgr(mirror.mgr);
        RunClosingSequence(closing);
        return err.GetFirstErrorCode() == 0;
    }

    // 15-16. The bad-block picture.
    _STR_RDT_PARAM rdtParam{};
    conf->GetRdtParam(&rdtParam);
    const _STR_RDT_PARAM& counters = scanResult->counters;
    const bool curThresholds = conf->GetIsUseCurRdtThreshold() != 0;
    const WORD slcTh = curThresholds ? rdtParam.SLC_ECC_TH : counters.SLC_ECC_TH;
    const WORD tlcTh = curThresholds ? rdtParam.TLC_ECC_TH : counters.TLC_ECC_TH;
    if (scanType == kScanTypeRdt && conf->GetIsUseGaussianDistribution()) {
        if (counters.SLC_LOOP != 0) MarkOutlierBlocks(static_cast<BYTE>(slcTh), slc.get());
        if (counters.TLC_LOOP != 0) MarkOutlierBlocks(static_cast<BYTE>(tlcTh), normal.get());
    }
    if (scanType == kScanTypeRdt) {
        DWORD count = 0;
        if (!GetInheritBadBlk(count, disk->pCmd, disk->tChannelModel, disk->tCeModel, slc.get(), normal.get(),
                              flash.get(), counters, log.GetLogPath()))
            return end(kErrInheritMarks, "GetInheritBadBlk fail!", __LINE__);
        log.WriteDebugLog(LOG_TRACE, "", kTag, "merge bad block.\r\n", 0, 0);
        // The merge takes 8-bit thresholds: a wider value passes as 255, never wrapped.
        const auto narrow = [](WORD v) { return static_cast<BYTE>(std::min<WORD>(v, 255)); };
        if (!MergeBlkStatusInfo(flash.get(), narrow(slcTh), narrow(tlcTh), slc.get(), normal.get())) {
            log.WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "merge bad block fail!\r\n", kErrMerge, __LINE__);
            return end(kErrMerge, "merge bad block fail!", __LINE__);
        }
    } else if (scanType != kScanTypeTables && scanType != kScanTypeLoadDevInfo) {
        if (!conf->GetEnableRandomBadblk() && scanType != kScanTypeInherit) {
            log.WriteDebugLog(LOG_TRACE, "", kTag, "copy tlc block ecc 2 slc block ecc.\r\n", 0, 0);
            std::array<BYTE, 17> th{};
            CopyEccThresholdBlock(normal.get(), th.data());
            CopyEccBadMarks(slc.get(), th[7], normal.get());
        }
    }
    // 17. The SLC record's bad blocks.
    const BYTE planes = flash->GetPlaneNum(0);
    DWORD badCount = 0;
    if (conf->GetIsVirtualPlaenBindBlk()) {
        badCount = CountBadBlkByLun(slc.get());
        GetBadBlkList(slc.get(), slcBadList);
    } else {
        badCount = CountBadBlkByPlane(slc.get(), planes);
        GetBadBlkListByPlane(slc.get(), planes, slcBadList);
    }
    if (scanType == kScanTypeFast || scanType == kScanTypeEraseHigh || scanType == kScanTypeLoadDevInfo) {
        statistic.originalBad = static_cast<std::int32_t>(badCount);
    } else if (scanType == kScanTypeInherit) {
        statistic.otherBad = static_cast<std::int32_t>(inheritList.size());
        statistic.originalBad = static_cast<std::int32_t>(badCount) - statistic.eraseBad - statistic.programBad -
                                statistic.readBad - statistic.otherBad;
    }
    std::vector<_STR_FML_BAD_BLK> fmlList;
    fmlList.reserve(slcBadList.size());
    for (const _STR_BAD_BLK_ITEM& b : slcBadList) fmlList.push_back({b.byCh, b.byCe, b.byLun, 0, b.wBlk});
    fml.SetFmlBadBlocks(fmlList);
    // 18. SLC block numbers and wear values into the records.
    log.WriteDebugLog(LOG_TRACE, "", kTag, "SetDeviceSlcBlkNo.", 0, 0);
    const WORD blocksPerLun = static_cast<WORD>(flash->m_tFlashParam.wBlockOfLun + flash->m_tFlashParam.wExtendBlockOfLun);
    if (!SetDeviceSlcBlkNo(slc.get(), slcBlkNo)) return end(kErrRecords, "SetDeviceSlcBlkNo fail!", __LINE__);
    log.WriteDebugLog(LOG_TRACE, "", kTag, "SetDeviceWearTab.", 0, 0);
    if (!SetDeviceWearTab(blocksPerLun, slc.get(), wearTable) || !SetDeviceWearTab(blocksPerLun, normal.get(), wearTable))
        return end(kErrRecords, "SetDeviceWearTab fail!", __LINE__);
    // 19. The block threshold and the cache read-back check.
    std::array<BYTE, 17> normalTh{};
    CopyEccThresholdBlock(normal.get(), normalTh.data());
    const WORD blockTh = scanType == kScanTypeRdt ? counters.TLC_ECC_TH
                                                  : static_cast<WORD>(normalTh[7] | (normalTh[8] << 8));
    if (!CheckCacheReadBackSpeed(disk, cacheReadBack.data(), flash.get(), &ext, logName, normal.get(), slc.get(),
                                 blockTh, &code, &err)) {
        ReportScanComplete(&st, m_mp, scanSlots(nullptr), 0);
        return end(kErrCacheReadBack, "CheckCacheReadBackSpeed fail!", __LINE__);
    }
    // 20. The read/write check of the top blocks.
    if (ext.bySnapReadEn != 0 &&
        !ReadWriteCheck(flash.get(), rwResult.data(), &code, &err, normal.get(), slc.get(), 1, &ext, disk->pCmd,
                        blockTh, logName)) {
        ReportScanComplete(&st, m_mp, scanSlots(rwResult.data()), 0);
        return end(kErrRwCheck, "ReadWriteCheck fail!", __LINE__);
    }
    // 21. The transfer-adjust check.
    _STR_TRAN_ADJ tranAdj{};
    conf->GetTranAdj(&tranAdj);
    if (tranAdj.IS_TRAN_ADJ &&
        !AdjScan(&err, tabEnvir.get(), &code, tranAdj.TRAN_ADJ_MAX_ECC, flash.get(), normal.get(), slc.get(), 1, &ext,
                 disk->pCmd, blockTh, scanBlock128.data(), logName, &log)) {
        RecordCmdOr(&err, disk->pCmd, kErrAdj);
        ReportScanComplete(&st, m_mp, scanSlots(nullptr), 0);
        return end(0, "AdjScan fail!", __LINE__);
    }
    // 22-23. The scan's report and the device information saved.
    ReportScanComplete(&st, m_mp, scanSlots(nullptr), 1);
    stage->SaveDevInfo();
    // 24. The station's RDT statistics line.
    if (scanType == kScanTypeRdt) SaveRdtStatistic(&statistic, &guid);
    // 25 on: boot, tables and finishing belong to later parts.
    return unbuilt("boot and table steps", __LINE__);
}
