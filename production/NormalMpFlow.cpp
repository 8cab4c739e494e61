/*
 * Runs the normal production of one drive, from the open frame to the closing result. Run owns the
 * run's objects as locals and lends them by pointer to each step; the steps fill two device
 * records, slc and normal, which later steps read, so their order matters. After initialisation
 * come the RDT checks, the CE checks, the scan and the bad-block work; BootAndTables then lays out
 * and writes the boot, the tables and the advance data. Failures collect in one error store, whose
 * first error decides the result. Once the frame is open, each return of Run goes through
 * RunClosingSequence, which packs the log and reports.
 */
#include "production/NormalMpFlow.h"

#include <array>
#include <memory>
#include <tuple>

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
#include "production/StepErrorSince.h"
#include "scan/AdvanceDataManager.h"
#include "production/AdvanceRdtStep.h"
#include "production/RdtResultCheck.h"
#include "production/RdtStatisticFile.h"
#include "production/SmartInfoFile.h"
#include "production/TransChipStep.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "OfficialAlg/OfficialAlg.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "WrAlgTabManage/BootFlowCtrl.h"
#include "boot/AlgBlkManage.h"
#include "common/ProtocolAnalyze.h"
#include "flashconf/McuConf.h"
#include "flashconf/PindrelTag.h"
#include "platform/profile.h"
#include "production/FlowInput.h"
#include "production/FlyCodeBuild.h"
#include "production/TableBlockErase.h"
#include "production/TableBuildSteps.h"
#include "production/TableWriteStep.h"
#include "production/SataLog.h"
#include "production/FatFormatStep.h"

namespace {

constexpr const char* kDrenvik = "drenvik";
// Shared by Run, BootAndTables and RunClosingSequence, so the text of a log line, not its tag,
// tells which step wrote it.
constexpr const char* kTag = "!CMultiProduction::NormalMpFlow";
constexpr short kErrUnbuilt = 160;
// Several steps share an index, so the log text is needed to tell them apart: 3 covers both the
// SLC block numbers and the wear values, 9 the table build, the new SLC numbers and the official
// merge, and 10 both table writes and the code switch between them.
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
constexpr short kErrSwitch = 18;
constexpr short kErrSpiRead = 175;
constexpr short kErrBoot = 7;
constexpr short kErrCreateGuid = 163;
constexpr short kErrAdvanceAddr = 8;
constexpr short kErrBuild = 9;
constexpr short kErrFlycode = 29;
constexpr short kErrAdvanceSave = 30;
constexpr short kErrWriteTab = 10;
constexpr short kErrSmart = 177;
constexpr short kErrTransChip = 174;
// Has to stay equal to MP_KIND_SIM in MultiProduction.cpp, which sends kinds 0 and 6 to this flow.
// For kind 6 BootAndTables leaves out the SATA log, the SMART check and the formatting.
constexpr BYTE kMpTypeSim = 6;
// Block flags for the device records: official blocks get theirs in the SLC record only, backup
// blocks in both records.
constexpr BYTE kFlagOfficialTab = 0xF1;
constexpr BYTE kFlagBackupTab = 0xF2;
// These values steer Run's branches. 5 and 7 must match kScanKindRdtBad and kScanKindRunTimeBad in
// MultiProduction.cpp, which decide whether a drive is let into the flow at all. Type 4 ends after
// the scan, and type 7 together with the RDT test ends even before it, with a grade.
constexpr BYTE kScanTypeFast = 1;
constexpr BYTE kScanTypeEraseHigh = 2;
constexpr BYTE kScanTypeTables = 3;
constexpr BYTE kScanTypeErase = 4;
constexpr BYTE kScanTypeRdt = 5;
constexpr BYTE kScanTypeLoadDevInfo = 6;
constexpr BYTE kScanTypeInherit = 7;

// Index 160 as LookupErrNo gives it for this part. The end helper in Run compares it with the last
// code in the error store, so the looked-up number is needed there, not the plain 160.
short Unbuilt160() { return static_cast<short>(LookupErrNo(kDrenvik, kErrUnbuilt)); }

}  // namespace

// Does nothing without the production object, the log or the error store; a missing disk, GUID or
// flash log only drops or fails the steps that use it. The order counts: files for the packed log
// are written first, then the folder is packed, then a failed run's log goes to the drive, and the
// result message comes last so that it carries errors recorded on the way.
void RunClosingSequence(const ClosingInputs& in) {
    if (in.mp == nullptr || in.log == nullptr || in.err == nullptr) return;
    _STR_DISK_PARAM* disk = in.mp->GetDiskParam();
    CBasicCMD* cmd = disk != nullptr ? disk->pCmd : nullptr;
    const std::string folder = in.log->GetLogPath();
    const std::string zip = folder + "\\" + kZipFileName;
    // Written before the folder is packed, so that the pack can hold it. It takes the first error
    // as it stands now; a packing failure further down is not in it.
    if (in.guid != nullptr)
        SaveGuidLog(in.guid, folder, static_cast<DWORD>(in.err->GetFirstErrorCode()),
                    disk != nullptr ? FieldText(disk->assignedSerialNo, DISK_PATH_LEN) : std::string());
    // The RAM is dumped for failed runs only, and before packing so that the dump lies in the
    // folder when it is compressed.
    if (in.err->GetFirstErrorCode() != 0 && SaveMpFailDeviceRam(cmd, folder))
        in.log->WriteDebugLog(LOG_TRACE, "", kTag, "SaveMpFailDeviceRam success.\r\n", 0, 0);
    if (!CFlashMpLog::CompressSrcFiles(folder, zip, in.log)) {
        in.err->SetErrorCode(kDrenvik, kErrPack);
        in.log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "CompressSrcFiles fail!", kErrPack, __LINE__);
    }
    // Read after packing, because a packing failure fails a run that had passed until then: the
    // store was empty, index 49 is recorded, and the run takes the failed branch and gets its log
    // renamed as a failed one.
    const bool failed = in.err->GetFirstErrorCode() != 0;
    if (failed) {
        // Each drive step gets its own CStepErrorSince, made before the step starts, so that
        // RecordOr speaks for that step alone. A null fml takes the else branch too and counts as
        // a failed save.
        const CStepErrorSince beforeFml(cmd);
        if (in.fml != nullptr && in.fml->SaveMpLog2Flash(zip))
            in.log->WriteDebugLog(LOG_TRACE, "", kTag, "SaveMpLog2Flash success.\r\n", 0, 0);
        else
            beforeFml.RecordOr(in.err, kDrenvik, kErrPack);
        const CStepErrorSince beforeResult(cmd);
        if (SendMpResult(in.mp, false, in.err))
            in.log->WriteDebugLog(LOG_TRACE, "", kTag, "SendMpResult success.\r\n", 0, 0);
        else
            beforeResult.RecordOr(in.err, kDrenvik, kErrResult);
    }
    // Called for passed runs as well; the flag tells it which kind it has. It uses the value from
    // before the flash save, which is enough because the steps in between run only when the run
    // has already failed.
    RenameFailLog(zip, in.log, failed);
    ReportMpResult(in.err, in.st, in.mp);
}

// Run gets its initialisation object from here and owns it. The inputs hold pointers to Run's
// locals, so the object must not be used after Run returns.
std::unique_ptr<CNormalMpInit> CNormalMpFlowRun::MakeInit(const NormalMpInitInputs& in) {
    return std::make_unique<CNormalMpInit>(in);
}

// Run keeps the stage beyond the scan, since SaveDevInfo is called on the same object after the
// bad-block steps.
std::unique_ptr<CScanStage> CNormalMpFlowRun::MakeScanStage(const ScanStageInputs& in) {
    return std::make_unique<CScanStage>(in);
}

// Wraps the table environment in callbacks, so that CheckTabCodeCeStatus can clear, start and
// question it without knowing its type. The callbacks capture plain pointers, so the port is good
// only while the environment, both records, the flash and ext live; Run passes it as a temporary
// for a single call.
TabCeEnvirPort CNormalMpFlowRun::TableEnvirPort(scan::ITableEnvir* envir, _STR_DEVICE_INFO* normal,
                                                _STR_DEVICE_INFO* slc, CBaseFlashConf* flash,
                                                const _STR_EXTEND_FLASH_INFO* ext) {
    TabCeEnvirPort port;
    if (envir == nullptr) return port;  // init missing: the check fails
    CBasicCMD* cmd = m_mp->GetDiskParam()->pCmd;
    // The error getters belong to CBaseEnvir, not to the interface. An environment of another
    // class still clears and starts, but answers with an empty key and code 0.
    const auto* base = dynamic_cast<const scan::CBaseEnvir*>(envir);
    port.clearCache = [envir] { envir->ClearEnvirCache(); };
    port.init = [=] { return envir->Init(cmd, normal, slc, flash, ext) != 0; };
    port.firstErrorKey = [base] { return base != nullptr ? base->GetFirstErrorKey() : std::string(); };
    port.firstErrorCode = [base] { return base != nullptr ? static_cast<short>(base->GetFirstErrorCode()) : short{0}; };
    return port;
}

// Returns false at once without a disk record, before a log folder or window step exists. From the
// frame on, every way out closes the run first. The return value is read from the error store
// after the closing where a run may pass, so an error recorded while closing, such as a packing
// failure, still makes it false.
e_Bool CNormalMpFlowRun::Run() {
    _STR_DISK_PARAM* disk = m_mp->GetDiskParam();
    if (disk == nullptr) return false;
    CSettingConf* conf = CSettingConf::GetInstance();

    // 1. The frame.
    _STR_FLOW_STATUS st;
    m_mp->OpenFrame(CMultiProduction::FrameKind::Mp, &st);
    // MakeLogName also creates the folder, so it is called once and the name is handed on; a
    // second call would claim another folder. The log manager has to exist before the error store,
    // whose detail file lies in the log's folder.
    const std::string logName = m_mp->MakeLogName(CMultiProduction::LogKind::MpMoveLog);
    CLogManage log(logName);
    const std::string firstId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
    CFlashMpLog fml(firstId, disk->pCmd, disk->tChannelModel, disk->tCeModel);
    CSSDErrorCode err(disk->byPortNo, log.GetLogPath() + "\\ExceptionDetailInfo.bin");
    // The two device records have the same type, and callees differ in their order: the CE checks
    // take normal before slc, GetInheritBadBlk and MergeBlkStatusInfo take slc before normal, and
    // the input structs call normal devA and slc devB. The compiler does not notice a swap.
    auto slc = std::make_unique<_STR_DEVICE_INFO>();
    auto normal = std::make_unique<_STR_DEVICE_INFO>();
    _STR_DRIVE_GUID guid;
    AlgMirrorDataMgrGuard mirror;
    // Holds addresses only, so the closing sees the error store, the GUID and the window status as
    // they are when it runs, not as they are here.
    const ClosingInputs closing{m_mp, &st, &log, &fml, &err, &guid};
    // The common failing exit. Index 0 means the step has recorded its own error, and nothing is
    // added. Otherwise the step's index goes in behind what a callee recorded, so the store's
    // first error names the cause and its last one the step. Callers pass their own __LINE__,
    // since one taken in here would always name this lambda. The mirror manager is released before
    // the closing, which still sends commands to the drive.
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
    // Taken when BootAndTables returns a negative index. It records 160 in place of the step's own
    // index and closes the run the same way.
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
    // This and the objects below are declared after err and fml and so are destroyed before them.
    // As fml is later given pointers to the code manager and the table environment, the closing
    // has to run inside Run, before these locals go.
    CCodeManage code(log.GetLogPath() + "\\debuglog.txt", 1);
    CFDLFactory fdl;  // registers every descriptor as it is made
    CWrAlgTabManage writer(&err);
    // The 0 marks the manager of the official advance data; BootAndTables makes a second one with
    // 1 for the backup set.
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
    // Three lists that are easily confused: rdtBlocks comes from GetRdtAdvanceInfo and feeds the
    // grading and the RDT result checks; rdtList passes through the scan stage and ends among the
    // blocks flagged official; inheritList also passes through the scan stage and is reported and
    // counted as otherBad.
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
    // A failed run's packed log goes into the drive's flash through the run's code and table environment.
    fml.SetFmlTransfer(&code, dynamic_cast<scan::CEnvirSetTarq*>(tabEnvir.get()), &log);
    // 5. The GUID library.
    if (!LoadGuidDll(firstId, normal.get(), &guid, &err)) return end(kErrGuid, "LoadGuidDll fail!", __LINE__);
    // 6. The RDT information manager of the run.
    CSataRdtInfoManage rdt(flash.get(), disk->pCmd, std::string());
    // 7. What an earlier RDT run left on the drive.
    if (scanType != kScanTypeErase && conf->GetEnableLoadweartab()) {
        // When this step is skipped, for an erase scan or with the wear-table setting off,
        // rdtBlocks, advanceRdt and the statistic stay empty, and the version check, the grading
        // and the result checks below work on empty data.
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
        // Each byte starts at 0xFF, so an entry GradeDriveBin does not set goes out as 0xFF. This
        // path ends before the CE checks, the scan and the table steps.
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
            // The result is a 4 by 4 map, four CEs to a channel: channel 1, CE 2 marks byte 1 * 4
            // + 2 = 6. A position outside the map marks nothing, yet the run still ends with the
            // check's index.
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
        slots[6] = ceResult.data();
        ReportScanComplete(&st, m_mp, slots, 0);
        return end(kErrScanCe, "CheckScanCodeCeStatus fail!", __LINE__);
    }
    // The buffer is used again for the table-code check. Without the clearing, marks of the
    // scan-code check could be sent as results of the second one, which go out in slot 9 instead
    // of 6.
    ceResult.fill(0);
    // Set by the table-code check and still needed when that check passes: a value other than 0
    // makes BootAndTables initialise the code manager again before it switches codes.
    std::int32_t allMarked = 0;
    if (!CheckTabCodeCeStatus(TableEnvirPort(tabEnvir.get(), normal.get(), slc.get(), flash.get(), &ext), disk, &code, &err, normal.get(), flash.get(),
                              ceResult.data(), &allMarked)) {
        MpScanSlots slots{};
        slots[9] = ceResult.data();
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
    // Filled only after the scan, when the SLC record's bad blocks are counted. Reports sent
    // before that carry an empty list here.
    std::vector<_STR_BAD_BLK_ITEM> slcBadList;
    std::array<DWORD, 16> cacheReadBack{};
    std::array<BYTE, 16> rwResult{};
    // The scan stage's list and the SLC record's list, each with its count.
    const auto badLists = [&] {
        // The pointers and counts are taken afresh for each report, because the vectors still grow
        // between reports; a pointer kept from before the scan could point to storage the vector
        // has since given up.
        MpBadBlkLists lists;
        std::tie(lists.newList, lists.newCount) = MpBadBlkLists::Of(inheritList);
        std::tie(lists.allList, lists.allCount) = MpBadBlkLists::Of(slcBadList);
        return lists;
    };
    const auto scanSlots = [&](const void* perCe) {
        // Slots go by position. The buffers behind them belong to Run and are filled step by step,
        // so an early report shows zeros for a check that has not run yet, for example the cache
        // read-back values in slot 7.
        MpScanSlots slots{};
        slots[0] = &statistic;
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
        ReportScanComplete(&st, m_mp, scanSlots(nullptr), 0, badLists());
        return end(kErrScan, "RunScanScripts fail!", __LINE__);
    }
    // 14. The erase scan ends here.
    if (scanType == kScanTypeErase) {
        // An erase scan writes no boot, so with the SPI setting on it only checks that the SPI can
        // be read, which needs the table-writing code running on the drive first.
        if (conf->GetIsDownloadSpi()) {
            if (!code.SwitchCode(E_WRITE_TAB_CODE)) {
                // The code manager's own error is stored ahead of index 18, so it stays the first
                // error of the run.
                err.SetErrorCode(code.GetPartNameOfFirstErr(), static_cast<short>(code.GetFirstErrorCode()));
                return end(kErrSwitch, "SwitchCode 16 fail!", __LINE__);
            }
            CSpiBootFlow spi;
            spi.Init(disk->pCmd, &ext, logName, flash.get(), &code);
            if (!spi.CheckSpiRead()) {
                ReportScanComplete(&st, m_mp, scanSlots(nullptr), 0, badLists());
                return end(kErrSpiRead, "CheckSpiRead fail!", __LINE__);
            }
        }
        ReportScanOnlyComplete(&st, m_mp);
        ReleaseAlgMirrorDataMgr(mirror.mgr);
        RunClosingSequence(closing);
        return err.GetFirstErrorCode() == 0;
    }

    // 15-16. The bad-block picture.
    _STR_RDT_PARAM rdtParam{};
    conf->GetRdtParam(&rdtParam);
    const _STR_RDT_PARAM& counters = scanResult->counters;
    // Picks whose limits judge the blocks: with the setting on, the station's present ones,
    // otherwise those kept in the RDT result. With 40 in the settings and 60 in the result, slcTh
    // becomes 40 or 60.
    const bool curThresholds = conf->GetIsUseCurRdtThreshold() != 0;
    const WORD slcTh = curThresholds ? rdtParam.SLC_ECC_TH : counters.SLC_ECC_TH;
    const WORD tlcTh = curThresholds ? rdtParam.TLC_ECC_TH : counters.TLC_ECC_TH;
    if (scanType == kScanTypeRdt && conf->GetIsUseGaussianDistribution()) {
        // Outliers are marked before the marks are inherited and merged, so that the merge works
        // on records that already have them. A mode with a loop count of 0 ran no test loop and
        // has nothing to compare.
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
        // Reached by scan types such as 1 and 2; types 3 and 6 are kept out by the branch above, 7
        // by this condition, and 4 has already ended. The TLC record's bad marks go into the SLC
        // record, judged by byte 7 of the TLC record's threshold block, so this must come before
        // the SLC bad blocks are counted.
        if (!conf->GetEnableRandomBadblk() && scanType != kScanTypeInherit) {
            log.WriteDebugLog(LOG_TRACE, "", kTag, "copy tlc block ecc 2 slc block ecc.\r\n", 0, 0);
            std::array<BYTE, 17> th{};
            CopyEccThresholdBlock(normal.get(), th.data());
            CopyEccBadMarks(slc.get(), th[7], normal.get());
        }
    }
    // 17. The SLC record's bad blocks.
    const BYTE planes = flash->GetPlaneNum(0);
    // Count and list must use the same addressing, by LUN or by plane, because both describe the
    // same blocks to the statistic, the reports and the table build.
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
        // The original bad blocks are what is left of the total once the known causes are taken
        // off. With 100 bad blocks, of which 5 erase, 3 program, 2 read and 10 inherited, 80 are
        // original, and the five figures add up to 100 again.
        statistic.originalBad = static_cast<std::int32_t>(badCount) - statistic.eraseBad - statistic.programBad -
                                statistic.readBad - statistic.otherBad;
    }
    // Given to the flash log as soon as the list is known, because a failure in a later step makes
    // the closing save the log through fml. Runs that fail before this point close without it.
    std::vector<_STR_FML_BAD_BLK> fmlList;
    fmlList.reserve(slcBadList.size());
    for (const _STR_BAD_BLK_ITEM& b : slcBadList) fmlList.push_back({b.byCh, b.byCe, b.byLun, 0, b.wBlk});
    fml.SetFmlBadBlocks(fmlList, &log);
    // 18. SLC block numbers and wear values into the records.
    log.WriteDebugLog(LOG_TRACE, "", kTag, "SetDeviceSlcBlkNo.", 0, 0);
    // The flash's extended blocks count as part of the LUN: 1000 blocks and 60 extended ones give
    // 1060 for the wear table.
    const WORD blocksPerLun = static_cast<WORD>(flash->m_tFlashParam.wBlockOfLun + flash->m_tFlashParam.wExtendBlockOfLun);
    if (!SetDeviceSlcBlkNo(slc.get(), slcBlkNo)) return end(kErrRecords, "SetDeviceSlcBlkNo fail!", __LINE__);
    log.WriteDebugLog(LOG_TRACE, "", kTag, "SetDeviceWearTab.", 0, 0);
    if (!SetDeviceWearTab(blocksPerLun, slc.get(), wearTable) || !SetDeviceWearTab(blocksPerLun, normal.get(), wearTable))
        return end(kErrRecords, "SetDeviceWearTab fail!", __LINE__);
    // 19. The block threshold and the cache read-back check.
    std::array<BYTE, 17> normalTh{};
    CopyEccThresholdBlock(normal.get(), normalTh.data());
    // An RDT run takes the TLC limit from its result record, whatever the station's present
    // setting says. Other runs join bytes 7 and 8 of the TLC record's threshold block, low byte
    // first: 0x2C and 0x01 give 0x012C, which is 300. The checks below and the table build use the
    // same value.
    const WORD blockTh = scanType == kScanTypeRdt ? counters.TLC_ECC_TH
                                                  : static_cast<WORD>(normalTh[7] | (normalTh[8] << 8));
    if (!CheckCacheReadBackSpeed(disk, cacheReadBack.data(), flash.get(), &ext, logName, normal.get(), slc.get(),
                                 blockTh, &code, &err)) {
        ReportScanComplete(&st, m_mp, scanSlots(nullptr), 0, badLists());
        return end(kErrCacheReadBack, "CheckCacheReadBackSpeed fail!", __LINE__);
    }
    // 20. The read/write check of the top blocks.
    if (ext.bySnapReadEn != 0 &&
        !ReadWriteCheck(flash.get(), rwResult.data(), &code, &err, normal.get(), slc.get(), 1, &ext, disk->pCmd,
                        blockTh, logName)) {
        ReportScanComplete(&st, m_mp, scanSlots(rwResult.data()), 0, badLists());
        return end(kErrRwCheck, "ReadWriteCheck fail!", __LINE__);
    }
    // 21. The transfer-adjust check.
    _STR_TRAN_ADJ tranAdj{};
    conf->GetTranAdj(&tranAdj);
    const CStepErrorSince beforeAdj(disk->pCmd);
    if (tranAdj.IS_TRAN_ADJ &&
        !AdjScan(&err, tabEnvir.get(), &code, tranAdj.TRAN_ADJ_MAX_ECC, flash.get(), normal.get(), slc.get(), 1, &ext,
                 disk->pCmd, blockTh, scanBlock128.data(), logName, &log)) {
        // The error is recorded here, before the report, and end is then called with index 0;
        // passing kErrAdj there would add a second entry for the same failure.
        beforeAdj.RecordOr(&err, kDrenvik, kErrAdj);
        ReportScanComplete(&st, m_mp, scanSlots(nullptr), 0, badLists());
        return end(0, "AdjScan fail!", __LINE__);
    }
    // 22-23. The scan's report and the device information saved.
    ReportScanComplete(&st, m_mp, scanSlots(nullptr), 1, badLists());
    // Comes after the bad-block steps and the checks, so what is saved includes the marks, SLC
    // block numbers and wear values that were put into the records after the scan.
    stage->SaveDevInfo();
    // 24. The station's RDT statistics line.
    if (scanType == kScanTypeRdt) SaveRdtStatistic(&statistic, &guid);

    // Lends Run's locals to the second half. BootAndTables changes them in place, among them the
    // error store, both records and the SLC block table, and needs them alive only during the
    // call.
    BootTableState bt(st, log, err, code, fml, ext);
    bt.flash = flash.get();
    bt.slc = slc.get();
    bt.normal = normal.get();
    bt.tabEnvir = tabEnvir.get();
    bt.writer = &writer;
    bt.adv = &adv;
    bt.addr = &addr;
    bt.ldpc = &ldpc.coder;
    bt.fdl = &fdl;
    bt.guid = &guid;
    bt.logName = logName;
    bt.slcBlkNo = &slcBlkNo;
    bt.wearTable = &wearTable;
    bt.advanceRdt = &advanceRdt;
    bt.rdtList = &rdtList;
    bt.slcBadList = &slcBadList;
    bt.blockTh = blockTh;
    bt.reinitCode = allMarked != 0;
    const BootTableResult r = BootAndTables(bt);
    if (r.index < 0) return unbuilt(r.text, r.line);
    // A result of 0 is not enough to pass: a step may have recorded an error and gone on, or, like
    // the formatting, recorded its own and returned 0. The store is asked as well, and end then
    // adds no index of its own.
    if (r.index != 0 || err.GetFirstErrorCode() != 0) return end(static_cast<short>(r.index), r.text, r.line);
    ReleaseAlgMirrorDataMgr(mirror.mgr);
    RunClosingSequence(closing);
    return err.GetFirstErrorCode() == 0;
}

namespace {

adv::BlockTableList AsBlockTables(const BufferTable& t) {
    // Sized to the channels first, so list ch of the result belongs to channel ch and a channel
    // without entries stays in place as an empty list.
    adv::BlockTableList out(t.size());
    for (std::size_t ch = 0; ch < t.size(); ++ch)
        for (const auto& e : t[ch]) out[ch].push_back({e.dwLen, e.data});
    return out;
}

// Every listed block of the record gets the flag.
void FlagBlocks(_STR_DEVICE_INFO* info, const std::vector<ALG_BLK_ADDR>& blocks, BYTE flag) {
    // A block whose LUN is not found in the record is passed over without an error.
    for (const ALG_BLK_ADDR& b : blocks)
        if (CLunDevInfo* lun = GetLunDevInfo(info, b.byCh, b.byCe, b.byLun)) SetBlkFlag(b.dwBlock, lun, flag);
}

}  // namespace

// Builds first and writes late: the boot, the tables and the advance data each leave a list of
// page maps, which are merged and then written by WriteTab in two passes, the backup advance data
// before the official set. It does not close the run; it returns index, text and line, and Run
// does the rest.
CNormalMpFlowRun::BootTableResult CNormalMpFlowRun::BootAndTables(BootTableState& s) {
    // The boot, the tables and the advance data read the configuration at
    // every page they build and write: each file is checked against the disk
    // once here, not at every key. These steps reserve no serial number and
    // read no file another port writes for them; their own writes are read
    // back as written.
    const plat::ProfileReadScope oneVersion;
    CSettingConf* conf = CSettingConf::GetInstance();
    _STR_DISK_PARAM* disk = m_mp->GetDiskParam();
    CBasicCMD* cmd = disk->pCmd;
    const BYTE mpType = conf->GetMpType();
    const auto trace = [&](const char* text) { s.log.WriteDebugLog(LOG_TRACE, "", kTag, text, 0, 0); };
    // Only packs the result. It neither records an error nor tells the window, so a failing step
    // that the window should show calls bootFailed or tableFailed as well.
    const auto fail = [](short index, std::string text, int line) { return BootTableResult{index, std::move(text), line}; };
    const auto bootFailed = [&] { ReportBootStep(&s.st, m_mp, nullptr, 0); };
    const auto tableFailed = [&] { ReportTableStep(&s.st, m_mp, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); };

    // 25. The code manager again when the table-code check asked for it.
    if (s.reinitCode) {
        std::string tag;
        GetB0KBLayerTag(conf->GetFlashSelect(), tag);
        const std::string flashId = s.flash->GetFlashId();
        const int is28 = (flashId == "2CB47832AA04" || flashId == "2CB47832AA05") && tag == "28" ? 1 : 0;
        // 1 only for two channels with a single CE; two channels with two CEs give 0.
        const int dual = disk->tChannelModel.byChannelNum == 2 && disk->tCeModel.byCeNum == 1 ? 1 : 0;
        s.code.Init(&s.ext, cmd, dual, is28, 1);
    }
    // 26. The SPI boot.
    std::vector<TAB_MAP> spiMaps;
    // Stays empty without the SPI setting; the final merge takes the empty list like the others.
    std::unique_ptr<CSpiBootFlow> spi;
    if (conf->GetIsDownloadSpi()) {
        if (!s.code.SwitchCode(E_WRITE_TAB_CODE)) {
            s.err.SetErrorCode(s.code.GetPartNameOfFirstErr(), static_cast<short>(s.code.GetFirstErrorCode()));
            return fail(kErrSwitch, "SwitchCode 16 fail!", __LINE__);
        }
        spi = std::make_unique<CSpiBootFlow>();
        spi->Init(cmd, &s.ext, s.logName, s.flash, &s.code);
        if (!spi->DownloadSpiBoot(spiMaps)) {
            bootFailed();
            return fail(kErrBoot, "DownloadSpiBoot fail!", __LINE__);
        }
    }
    // 27. The NAND boot.
    NAND_BOOT_BUILD boot;
    // The boot comes first because the advance rows and the tables are placed around its blocks.
    // Its maps are used again for the block lists, the table build, the fly code and the final
    // merge.
    if (!BuildAABoot(s.slc, s.addr, s.flash, conf->GetPrivateCfgFilePath(), &s.code, &s.err, boot)) {
        bootFailed();
        return fail(kErrBoot, "BuildAABoot fail! " + boot.writerErr.GetFirstErrorKey() + " " +
                                  std::to_string(boot.writerErr.GetFirstErrorCode()),
                    __LINE__);
    }
    // The window sees the boot step passed here and again after the advance rows are found; if
    // finding them fails in between, bootFailed turns the step into a failed one.
    ReportBootStep(&s.st, m_mp, nullptr, 1);
    // The address manager keeps the boot's blocks from the advance rows.
    (void)s.addr->GetAlgBlkManage().AddTabMapBlk(boot.maps);
    // 28. The drive's GUID.
    if (!CreateDriveGuid(s.guid, s.slc, s.normal)) return fail(kErrCreateGuid, "CreateDriveGuid fail!", __LINE__);
    // 29. Where the advance data goes.
    std::string diskInfoPath, paramLogPath;
    GetMpFlowInputPaths(&s.log, diskInfoPath, paramLogPath);
    const adv::BlockTableList wearTables = AsBlockTables(*s.wearTable);
    // Serves both the official and the backup manager. Rows are taken from the shared address
    // manager, SLC before TLC, so each call changes what is free for the next. An empty result
    // means go on. On failure the manager's own error is stored first, and Run adds index 8 behind
    // it.
    const auto advanceAddr = [&](CTarqAdvanceDataManager& mgr, adv::AllocMap& slcRows,
                                 adv::AllocMap& tlcRows) -> std::optional<BootTableResult> {
        if (mgr.GetAdvanceAddr(s.addr, paramLogPath, s.slc, s.advanceRdt, &wearTables, diskInfoPath, slcRows) != 1) {
            s.log.WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "Get Slc AdvanceAddr fail", static_cast<WORD>(mgr.FirstError()),
                                __LINE__);
            s.err.SetErrorCode("TarqAdvanceDataManage", static_cast<short>(mgr.FirstError()));
            bootFailed();
            return fail(kErrAdvanceAddr, "Get Slc AdvanceAddr fail", __LINE__);
        }
        if (mgr.GetAdvanceAddr(s.addr, paramLogPath, s.normal, s.advanceRdt, &wearTables, diskInfoPath, tlcRows) != 1) {
            s.log.WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "Get Tlc AdvanceAddr fail", static_cast<WORD>(mgr.FirstError()),
                                __LINE__);
            s.err.SetErrorCode("TarqAdvanceDataManage", static_cast<short>(mgr.FirstError()));
            bootFailed();
            return fail(kErrAdvanceAddr, "Get Tlc AdvanceAddr fail", __LINE__);
        }
        return std::nullopt;
    };
    adv::AllocMap slcRows, tlcRows;
    if (auto r = advanceAddr(*s.adv, slcRows, tlcRows)) return *r;
    ReportBootStep(&s.st, m_mp, nullptr, 1);

    // 30. The blocks the table build keeps away from.
    CAlgBlkManage blkMap;
    // Not the block list inside the address manager: this one is for the table build alone and
    // holds the boot and both kinds of advance rows. The address manager got the boot's blocks
    // earlier and gets the tables' blocks later, before the backup rows are taken.
    blkMap.AddTabMapBlk(boot.maps);
    AddAdvanceMapBlks(slcRows, blkMap);
    AddAdvanceMapBlks(tlcRows, blkMap);
    // 31. The tables and the UDP images.
    COfficialAlg alg;
    TABLE_BUILD_INPUT in;
    in.mcu = CMcuConf::GetInstance();
    in.flash = s.flash;
    in.slc = s.slc;
    in.normal = s.normal;
    in.disk = disk;
    in.ext = &s.ext;
    in.extFlash = CExtendFlashConf::GetInstance();
    in.settings = conf;
    in.fdl = s.fdl;
    in.code = &s.code;
    in.blkMap = &blkMap;
    in.log = &s.log;
    in.err = &s.err;
    std::vector<TAB_MAP> algMaps;
    UDP_TAB_LIST udpList, g0List;
    UDP_BUILD_OUT udpOut;
    TABLE_BUILD_ARGS args;
    // These are outputs of the table build. The first image in g0List is needed up to the SATA
    // log, since the serial number and the IDENTIFY page are read from it.
    args.tabMaps = &algMaps;
    args.udpList = &udpList;
    args.g0List = &g0List;
    args.udpOut = &udpOut;
    args.bootMaps = &boot.maps;
    // The index's sequence: the logical writes the drive reported, none unknown.
    const auto lgWr = s.adv->LgWrCont();
    // Only both words at 0xFFFFFFFF mean unknown. A low word of 0xFFFFFFFF with a high word of 0
    // is a real count and is passed on.
    if (lgWr[0] != 0xFFFFFFFF || lgWr[1] != 0xFFFFFFFF) {
        args.seqLow = lgWr[0];
        args.seqHigh = lgWr[1];
    }
    CAP_CHECK_OUT cap;
    std::int32_t sortedOut = 0;
    // The alg object is still asked for its zones and its table builder when the erase list is
    // made, so it has to outlive the build.
    if (!BuildOfficialAlg(in, alg, *s.slcBadList, s.blockTh, args, cap, sortedOut)) {
        s.log.WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "SetBuildTableComplete fail start", kErrBuild, __LINE__);
        tableFailed();
        s.err.SetErrorCode(GetOfficialAlgPartName(), static_cast<short>(alg.GetFirstErrorCode()));
        return fail(kErrBuild, "BuildOfficialAlg fail!", __LINE__);
    }
    // The table step's count is the good blocks the table set aside: the
    // window adds it to the bad blocks of the scan's statistic, which already
    // holds every block the records count bad, so sending that count again
    // would show each bad block twice on the tile and in the reports.
    const std::int32_t setAside = TableStepSetAside(sortedOut);
    BYTE zone[3] = {};
    DWORD zoneBlk = 0, zoneTab = 0;
    alg.GetZoneAddrInfo(zone[0], zone[1], zone[2], zoneBlk, zoneTab);
    // 32. The UDP images into the fly code.
    trace("BuildFlycode start.");
    // Must follow the table build, which fills both UDP lists, and precede the official write,
    // which puts the boot's maps on the drive.
    if (!BuildFlycode(&s.code, boot.maps, udpList, g0List, 1)) {
        tableFailed();
        return fail(kErrFlycode, "BuildFlycode fail!", __LINE__);
    }
    // 33. The SLC block numbers of the new zones.
    trace("GetNewSlcMaxBlkNo start.");
    std::array<WORD, SLC_MAX_BLK_NO_NUM> slcMax16{};
    if (alg.Zone() == nullptr || !alg.Zone()->GetNewSlcMaxBlkNo(s.slc, slcMax16.data())) {
        tableFailed();
        return fail(kErrBuild, "GetNewSlcMaxBlkNo fail!", __LINE__);
    }
    adv::SlcMaxTable slcMax{};
    for (std::size_t i = 0; i < slcMax16.size(); ++i) {
        // Entry i is split as 16 by 4 below each 64: i = 73 goes to slcMax[18][1] and to Set(1, 2,
        // 1, value). This replaces the numbers the scan left in the table, which no longer fit the
        // new zones.
        slcMax[i / 4][i % 4] = slcMax16[i];
        s.slcBlkNo->Set(i / 64, (i / 4) % 16, i % 4, slcMax16[i]);
    }
    // 34. The advance data.
    trace("SaveAdvanceData start.");
    std::vector<TAB_MAP> advMaps;
    // The new SLC numbers are set before either save, so both parts are built with them. The SLC
    // and TLC parts go into the same list, and their pages reach the drive only with the later
    // WriteTab.
    const auto saveAdvance = [&](CTarqAdvanceDataManager& mgr, std::vector<TAB_MAP>& out, adv::AllocMap& slcAlloc,
                                 adv::AllocMap& tlcAlloc) -> std::optional<BootTableResult> {
        (void)mgr.SetNewSlcMaxBlkNo(slcMax);
        if (mgr.SaveAdvanceData(out, s.slc, slcAlloc) != 1) {
            tableFailed();
            return fail(kErrAdvanceSave, "Save Slc AdvanceData fail", __LINE__);
        }
        if (mgr.SaveAdvanceData(out, s.normal, tlcAlloc) != 1) {
            tableFailed();
            return fail(kErrAdvanceSave, "Save Tlc AdvanceData fail", __LINE__);
        }
        return std::nullopt;
    };
    if (auto r = saveAdvance(*s.adv, advMaps, slcRows, tlcRows)) return *r;
    // 35. The table report.
    trace("SetBuildTableComplete success start.");
    ReportTableStep(&s.st, m_mp, udpOut.dwUserSecCnt, 0, zone[0], zone[1], zone[2], static_cast<std::int32_t>(zoneBlk),
                    static_cast<std::int32_t>(zoneTab), setAside, 0, 1);
    // 36. The official map list and its blocks.
    const DWORD realPages = s.flash->m_tFlashParam.wRealPageOfBlock;
    trace("MergeAllMap start.");
    std::vector<TAB_MAP> official;
    std::vector<_STR_TAB_ADDR_INFO> lost;
    if (!MergeAllMap(realPages, official, {&spiMaps, &boot.maps, &algMaps, &advMaps}, &lost)) {
        // Two tables on one page: writing them would lose one.
        s.log.WriteDebugLog(LOG_ERROR, kDrenvik, kTag,
                            "MergeAllMap: " + std::to_string(lost.size()) + " pages named twice", kErrBuild, __LINE__);
        tableFailed();
        return fail(kErrBuild, "MergeAllMap fail!", __LINE__);
    }
    trace("CalcAlgTabBlkInfo start.");
    std::vector<ALG_BLK_ADDR> tabBlocks;
    s.writer->CalcAlgTabBlkInfo(official, tabBlocks);
    // The RDT information blocks appear in none of the maps, so they are added by hand, with LUN
    // 0, to be flagged along with the table blocks.
    for (const _STR_RDT_INFO_BLK& r : *s.rdtList) tabBlocks.push_back({r.byCh, r.byCe, 0, 0, r.dwBlock, 0});
    FlagBlocks(s.slc, tabBlocks, kFlagOfficialTab);
    // 37. The backup set of the advance data, kept from the tables' blocks.
    (void)s.addr->GetAlgBlkManage().AddTabMapBlk(algMaps);
    // A second manager for a second copy of the advance data. It reads table pieces through the
    // same writer and takes its rows only after the tables' blocks were added to the address
    // manager, so that it stays off them.
    CTarqAdvanceDataManager backup(1, &s.err);
    if (backup.Init([w = s.writer](const _STR_TAB_ADDR_INFO& piece, BYTE* out) { return w->ReadPiece(piece, out); },
                    s.slc, s.flash, s.ldpc, static_cast<DWORD>(conf->GetAdvancePointMaxBlkNo()),
                    static_cast<DWORD>(conf->GetAdvancePointMaxPageNo())) != 1) {
        bootFailed();
        return fail(kErrAdvanceAddr, "backupAdvanMgr.Init fail", __LINE__);
    }
    trace("backupAdvanMgr.GetAdvanceAddr start.");
    // The new manager has not read these from the drive; they are handed over from the official
    // one so that both copies are built from the same data.
    backup.SetBlock48(s.adv->Block48());
    backup.SetEntryList(s.adv->EntryList());
    backup.SetLgWrCont(lgWr[0], lgWr[1]);
    adv::AllocMap backupSlcRows, backupTlcRows;
    if (auto r = advanceAddr(backup, backupSlcRows, backupTlcRows)) return *r;
    trace("backupAdvanMgr.SaveAdvanceData start.");
    std::vector<TAB_MAP> backupRequests;
    if (auto r = saveAdvance(backup, backupRequests, backupSlcRows, backupTlcRows)) return *r;
    std::vector<TAB_MAP> backupMaps;
    // Merged apart from the official list because it is written in a pass of its own.
    if (!MergeAllMap(realPages, backupMaps, {&backupRequests}, &lost)) {
        tableFailed();
        return fail(kErrAdvanceSave, "MergeAllMap of the backup fail!", __LINE__);
    }
    // 38. The drive's serial number as the build wrote it.
    trace("GetSerialNumberFormIdentify start.");
    char serial[42] = {};
    // The length is checked so that the read stays inside the image; with no image or a short one
    // the serial in the reports is empty. The strnlen below keeps the text inside the buffer even
    // without a closing zero.
    if (!g0List.empty() && g0List.front().pData != nullptr &&
        g0List.front().dwLen >= UdpG0::IDENTIFY + UdpG0::IDENTIFY_SIZE)
        GetIdentifySerialNo(g0List.front().pData + UdpG0::IDENTIFY, serial);
    const std::string serialText(serial, strnlen(serial, sizeof serial));
    // 39. The backup set first.
    WRITE_TAB_INPUT w;
    w.flash = s.flash;
    w.err = &s.err;
    w.udpList = &udpList;
    w.cmd = cmd;
    w.logName = s.logName;
    w.envir = s.tabEnvir;
    w.log = &s.log;
    w.code = &s.code;
    w.writer = s.writer;
    std::array<BYTE, 16> perCe{};
    trace("Write backup Table start.");
    // Written first so that a copy of the advance data is on the drive while blocks are erased and
    // the official set is written. A failure here ends the run before that erase begins.
    if (!WriteTab(w, backupMaps, perCe.data(), static_cast<DWORD>(perCe.size()))) {
        ReportWriteTableSuccess(&s.st, m_mp, serialText, 0, 0, 0, perCe.data(), 0, 0);
        return fail(kErrWriteTab, "Write backup Table fail!", __LINE__);
    }
    std::vector<ALG_BLK_ADDR> backupBlocks;
    s.writer->CalcAlgTabBlkInfo(backupMaps, backupBlocks);
    FlagBlocks(s.slc, backupBlocks, kFlagBackupTab);
    FlagBlocks(s.normal, backupBlocks, kFlagBackupTab);
    // 40. The official set over erased blocks, then the backup set erased.
    trace("Write official Table start.");
    s.log.WriteDebugLog(LOG_TRACE, "", "!CMultiProduction::WriteTab", "EraseAllBlk.", 0, 0);
    std::vector<tableerase::EraseEntry> eraseList;
    if (alg.TableBuilder() != nullptr) eraseList = tableerase::CollectEraseList(*alg.TableBuilder());
    tableerase::ZoneEnds zoneEnds{};
    // The ends stay 0 when there are no zones; otherwise each entry is the last block of its table
    // range, given to the code switch together with the erase list.
    for (std::size_t i = 0; i < zoneEnds.size() && alg.Zone() != nullptr; ++i) zoneEnds[i] = alg.Zone()->m_tabRange[i].last;
    if (!SwitchCodeForTable(&s.code, s.flash, &s.err, s.tabEnvir, &s.ext, s.slc, cmd, 0, zoneEnds, *s.rdtList,
                            s.logName, eraseList))
        return fail(kErrWriteTab, "SwitchCodeForTable fail!", __LINE__);
    // Cleared so that results per CE from the backup pass are not reported for the official one.
    perCe.fill(0);
    if (!WriteTab(w, official, perCe.data(), static_cast<DWORD>(perCe.size()))) {
        ReportWriteTableSuccess(&s.st, m_mp, serialText, 0, 0, 0, perCe.data(), 0, 0);
        return fail(kErrWriteTab, "Write official Table fail!", __LINE__);
    }
    // The backup's advance data may share a block with the official set's
    // (both take rows from the address manager's current block): erasing
    // such a block would lose the official pages, so it keeps its copy.
    std::vector<ALG_BLK_ADDR> officialBlocks;
    s.writer->CalcAlgTabBlkInfo(official, officialBlocks);
    // With backup blocks 100 and 101, and 101 also used by the official set, only 100 is left to
    // erase.
    std::erase_if(backupBlocks, [&](const ALG_BLK_ADDR& b) {
        return std::any_of(officialBlocks.begin(), officialBlocks.end(),
                           [&](const ALG_BLK_ADDR& o) { return SameAlgBlk(o, b); });
    });
    // Only a warning: the official set is already written, so a leftover backup block does not
    // fail the run.
    if (!s.writer->EraseBlkList(backupBlocks))
        s.log.WriteDebugLog(LOG_WARNING, kDrenvik, kTag, "backup table blocks not erased", 0, __LINE__);

    // 41. The SATA log, behind the user capacity this build gave the drive:
    // its IDENTIFY page is the one the firmware will answer from the area.
    // What the drive answers now is not it (the vendor identification under
    // the vendor command set, the previous production's page otherwise), and
    // a capacity read from it could put the area over the user's data.
    trace("WriteSataLog start.");
    if (mpType != kMpTypeSim && conf->GetIsWriteSataLog()) {
        // Points into the first image of g0List and is not a copy. It stays null when the image is
        // absent or too short, and the run then ends; it does not fall back to what the drive
        // answers.
        const BYTE* identify = nullptr;
        if (!g0List.empty() && g0List.front().pData != nullptr &&
            g0List.front().dwLen >= UdpG0::IDENTIFY + UdpG0::IDENTIFY_SIZE)
            identify = g0List.front().pData + UdpG0::IDENTIFY;
        if (identify == nullptr) return fail(SATA_LOG_ERR_INDEX, "WriteSataLog: the build gave no IDENTIFY", __LINE__);
        const ULONGLONG capacity = SataLogCapacity(identify);
        if (capacity == 0) return fail(SATA_LOG_ERR_INDEX, "WriteSataLog: the build's IDENTIFY has no capacity", __LINE__);
        if (!WriteSataLog(identify, &s.err, cmd, &s.code, capacity, &s.log))
            return fail(SATA_LOG_ERR_INDEX, "WriteSataLog fail!", __LINE__);
    }
    // 42. SMART: no reallocated, pending or uncorrectable sectors.
    if (mpType != kMpTypeSim) {
        std::array<BYTE, 512> smart{};
        std::array<DWORD, 4> raw{};
        // Without a command object or an answer the check fails and the four values stay 0.
        bool ok = cmd != nullptr && cmd->VendorDataIn(smart.data(), static_cast<DWORD>(smart.size())) != 0;
        // Attributes 195 to 198 go to raw[0] to raw[3], and the loop stops at the first one that
        // is neither 0 nor 0xFFFFFFFF. A 3 in attribute 196 sends 0, 3, 0, 0; the last two were
        // not read.
        for (BYTE id = 195; ok && id <= 198; ++id) {
            const ULONGLONG v = GetSmartAttrRawValue(id, smart.data());
            raw[id - 195] = static_cast<DWORD>(v);
            ok = v == 0 || v == 0xFFFFFFFF;
        }
        if (!ok) {
            // The values travel as an address inside an integer argument, and that address is good
            // only until this block is left.
            ReportWriteTableSuccess(&s.st, m_mp, serialText, 0, 0, 0, perCe.data(),
                                    reinterpret_cast<std::intptr_t>(raw.data()), 0);
            return fail(kErrSmart, "SMART check fail!", __LINE__);
        }
    }
    // 43. The bridge chip.
    if (conf->GetIsUsbCfgDel() && !RunTransChipMp(disk->byPhyDiskNo, disk->byPortNo))
        return fail(kErrTransChip, "RunTransChipMp fail!", __LINE__);
    // 44. The write step passed.
    ReportWriteTableSuccess(&s.st, m_mp, serialText, 0, 0, 0, perCe.data(), 0, 1);
    // 45. The file system.
    if (mpType != kMpTypeSim && conf->GetEnFormat()) {
        FatFormatInput f;
        f.cmd = cmd;
        f.diskNumber = disk->byPhyDiskNo;
        // Without a usable device letter the disk is opened by its number. The cast to BYTE is
        // needed: where char is signed, a stored 0xFF reads as -1 and would not compare equal to
        // 0xFF.
        f.openByNumber = disk->szDevName[0] == '\0' || static_cast<BYTE>(disk->szDevName[0]) == 0xFF;
        f.err = &s.err;
        f.log = &s.log;
        f.formatter = FatFormatter();
        // The step records its own index (164, or 68 for a drive that did not open again).
        if (!RunFatFormatStep(f)) return fail(0, "FormatDiskFat fail!", __LINE__);
    }
    // Index 0 with no text; Run still looks into the error store before it calls the run passed.
    return {};
}
