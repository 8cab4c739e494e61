#include "production/RdtDownloadFlow.h"

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "OfficialAlg/OfficialAlg.h"
#include "WrAlgTabManage/BootFlowCtrl.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "boot/AddrManagerBasic.h"
#include "boot/AlgBlkManage.h"
#include "boot/TabDump.h"
#include "boot/TarqAABoot.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "drivemodel/BlkStatus.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "drivemodel/FlowFlashConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FDLFactory.h"
#include "flashconf/FlashSelect.h"
#include "flashconf/McuConf.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "production/BadBlkInherit.h"
#include "production/CeStatusCheck.h"
#include "production/DiskParamCheck.h"
#include "production/DriveSideScans.h"
#include "production/FlashMpLog.h"
#include "production/FlowInput.h"
#include "production/FlowSteps.h"
#include "production/FlyCodeBuild.h"
#include "production/MirrorDataHolder.h"
#include "production/MultiProduction.h"
#include "production/NormalMpFlow.h"
#include "production/OutlierMark.h"
#include "production/ProgressReport.h"
#include "production/RdtInfoArea.h"
#include "production/RdtScanBoot.h"
#include "production/ScanRecordOps.h"
#include "production/ScanStage.h"
#include "production/SlcBlkTable.h"
#include "production/StepErrorSince.h"
#include "production/TableBlockErase.h"
#include "production/TableBuildSteps.h"
#include "production/TableWriteStep.h"
#include "scan/AdvanceDataManager.h"
#include "scan/BlankCheck.h"
#include "scan/LdpcCoder.h"
#include "scan/NorScanEnvir.h"
#include "scan/RdtInfoManage.h"
#include "scan/SimTableEnvir.h"
#include "scan/TableEnvir.h"

namespace {

using flowsteps::kDrenvik;
constexpr const char* kTag = "!DownloadRDTScanFlow";

constexpr BYTE kMpKindSimulated = 6;
// Where the flow's own indexes come from; the decisions of each step are
// next to it below.
constexpr short kErrRecurrence = 48;
constexpr short kErrSaveInput = 47;
constexpr short kErrDiskParam = 1;
constexpr short kErrExtendFlash = 2;
constexpr short kErrCapConfig = 71;
constexpr short kErrDeviceInfo = 3;
constexpr short kErrCodeInit = 17;
constexpr short kErrEnvir = 46;
constexpr short kErrOffline = 24;
constexpr short kErrScanCe = 156;
constexpr short kErrTabCe = 161;
constexpr short kErrRwCheck = 179;
constexpr short kErrAdj = 66;
constexpr short kErrRecords = 12;
constexpr short kErrSpecialBlk = 10;
constexpr short kErrBoot = 7;
constexpr short kErrBuild = 9;
constexpr short kErrFlycode = 29;
constexpr short kErrSwitchTab = 18;
constexpr short kErrWriteTab = 10;
// What the other flows record for a failed switch to the scan code and to
// the table-writing code when the code manager holds no error of its own.
constexpr short kErrSwitchScan = 4;
// Table kinds below this are boot, boot-table and code pages.
constexpr DWORD kFirstAlgTabKind = 11;

// A low-level format's table plan is laid before any scan: this many plans
// may be tried while blocks under the last one fail their erase.
constexpr int kMaxPlanTries = 16;

using DieBlk = std::tuple<BYTE, BYTE, BYTE, DWORD>;

// Erases, under the scan code, every block the algorithm tables of maps sit
// in that is not in passed yet; those whose erase status fails go to failed,
// the others to passed. False when a command does not go through.
bool EraseCheckTabBlks(CBasicCMD* cmd, CBaseFlashConf* flash, const _STR_EXTEND_FLASH_INFO* ext,
                       _STR_DEVICE_INFO* normal, _STR_DEVICE_INFO* slc, const std::string& envirName,
                       const std::vector<TAB_MAP>& maps, std::set<DieBlk>& passed, std::vector<DieBlk>& failed) {
    std::set<DieBlk> todo;
    for (const TAB_MAP& m : maps)
        for (const _STR_TAB_ADDR_INFO& r : m) {
            const DieBlk b{r.byCh, r.byCe, r.byLun, r.dwBlock};
            if (passed.count(b) == 0) todo.insert(b);
        }
    if (todo.empty()) return true;
    scan::CTarqNorScanEnvir envir(cmd, envirName);
    envir.InitEnvir(flash, ext, normal, slc);
    scan::BlankCheckContext ctx;
    scan::BlankCheckInit(ctx, &envir, cmd, flash);
    for (const DieBlk& b : todo) {
        const auto [ch, ce, lun, blk] = b;
        int erased = 0;
        if (blk > 0xFFFF || scan::EraseBlockAndCheck(ctx, ch, ce, lun, static_cast<WORD>(blk), erased) == 0)
            return false;
        if (erased != 0)
            passed.insert(b);
        else
            failed.push_back(b);
    }
    return true;
}

void MarkBlkBad(_STR_DEVICE_INFO* dev, BYTE ch, BYTE ce, BYTE lun, DWORD blk) {
    CLunDevInfo* rec = GetLunDevInfo(dev, ch, ce, lun);
    if (!SetBlkFlag(blk, rec, 0xFF)) return;
    std::fill(rec->blocks[blk].pageStatus.begin(), rec->blocks[blk].pageStatus.end(), BYTE{0xFF});
}

// The coder file, or its temporary text copy when its .dat twin has one.
std::string CoderFile(const std::string& ini, const std::string& dat) {
    const std::string base = PublicW32::GetModulePath() + "\\public\\Coder\\";
    std::string copy;
    return GetDatTempTxtPath(base + dat, copy) ? copy : base + ini;
}

}  // namespace

void MarkEraseFailedTabBlk(_STR_DEVICE_INFO* slc, _STR_DEVICE_INFO* normal, BYTE ch, BYTE ce, BYTE lun, DWORD blk) {
    MarkBlkBad(slc, ch, ce, lun, blk);
    MarkBlkBad(normal, ch, ce, lun, blk);
}

int LoadAdvanceDevInfo(scan::ITableEnvir* envir, _STR_DEVICE_INFO* firstDest, C4KAlgMirrorDataMgr* mirror,
                       CTarqAdvanceDataManager* adv, CCodeManage* code, _STR_DEVICE_INFO* secondDest,
                       _STR_DEVICE_INFO* source) {
    if (adv == nullptr || source == nullptr) return 0;
    auto udp = std::make_unique<AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T>();
    const bool haveUdp = mirror != nullptr && mirror->GetUdp(*udp);
    adv->SetReportSwitch(1);
    const int restored = adv->RestoreAdvanceDeviceInfo(envir, source, haveUdp ? udp.get() : nullptr, code);
    adv->SetReportSwitch(0);
    if (restored != 1) return 0;
    ForEachPopulated(source, [&](BYTE ch, BYTE ce, BYTE lun) {
        const CLunDevInfo* from = source->lunRecords[ch][ce][lun].get();
        for (_STR_DEVICE_INFO* dest : {firstDest, secondDest}) {
            if (dest == nullptr || ch >= dest->lunRecords.size() || ce >= dest->lunRecords[ch].size() ||
                lun >= dest->lunRecords[ch][ce].size())
                continue;
            CLunDevInfo* to = dest->lunRecords[ch][ce][lun].get();
            if (to == nullptr || from == nullptr) continue;
            to->characters = from->characters;
            to->dwCharactersHash = from->dwCharactersHash;
        }
        return true;
    });
    return 1;
}

e_Bool CRdtDownloadFlowRun::Run() {
    _STR_DISK_PARAM* disk = m_mp->GetDiskParam();
    if (disk == nullptr) return false;
    CSettingConf* conf = CSettingConf::GetInstance();
    CBasicCMD* cmd = disk->pCmd;
    const bool simulated = cmd == nullptr || cmd->IsRealDevice() == 0;

    // The frame; the step table is sent at step 3.
    _STR_FLOW_STATUS st;
    const std::string logName = m_mp->MakeLogName(CMultiProduction::LogKind::MpMoveLog);
    CLogManage log(logName);
    CFlashMpLog fml(FieldText(disk->szFlashId, DISK_FLASH_ID_LEN), cmd, disk->tChannelModel, disk->tCeModel);
    CSSDErrorCode err(disk->byPortNo, log.GetLogPath() + "\\ExceptionDetailInfo.bin");
    const flowsteps::CStepLog steps(&log, &err, kTag);
    AlgMirrorDataMgrGuard mirror;
    const ClosingInputs closing{m_mp, &st, &log, &fml, &err, nullptr};
    bool frameOpen = false;
    // Every exit after a step: the mirror-data manager released, the closing
    // sequence. A run that ends before its step table was sent sends it now,
    // so that its result reaches the main window.
    const auto close = [&]() -> e_Bool {
        if (!frameOpen) m_mp->OpenFrame(CMultiProduction::FrameKind::Mp, &st);
        ReleaseAlgMirrorDataMgr(mirror.mgr);
        RunClosingSequence(closing);
        m_mp->SetFlashParam(nullptr);
        m_mp->SetExtendFlashConf(nullptr);
        return err.GetFirstErrorCode() == 0;
    };
    const auto fail = [&](short index, const std::string& text, int line) {
        steps.Fail(index, text, line);
        return close();
    };
    // A failed code switch: the code manager's error, or the index the
    // other flows record for that switch when it holds none.
    CCodeManage code(log.GetLogPath() + "\\debuglog.txt", 1);
    const auto switchFailed = [&](const CStepErrorSince& since, short fallback, const std::string& text, int line) {
        std::string key;
        short why = 0;
        if (since.Arisen(key, why)) {
            log.WriteDebugLog(LOG_ERROR, kDrenvik, kTag, text, static_cast<WORD>(why), line);
            steps.Forward(key, static_cast<WORD>(why));
            return close();
        }
        return fail(fallback, text, line);
    };
    const auto scanCode = [&](int line) -> bool {
        const CStepErrorSince since(cmd, &code);
        if (!code.SwitchCode(E_SCAN_CODE)) {
            switchFailed(since, kErrSwitchScan, "Switch E_SCAN_CODE fail.", line);
            return false;
        }
        if (SetDontOfflineScan(cmd) == 0) {
            fail(kErrOffline, "SetDontOfflineScan fail.", line);
            return false;
        }
        return true;
    };

    // 1-2. The run's inputs.
    const bool recurrence = conf->GetIsRecurrence();
    if (recurrence) {
        steps.Trace("Recurrence RecurrenceMpFlowInput.");
        if (!RecurrenceMpFlowInput(disk->byPhyDiskNo, disk, simulated))
            return fail(kErrRecurrence, "RecurrenceMpFlowInput fail!", __LINE__);
    }
    steps.Trace("SaveMpFlowInput.");
    if (!SaveMpFlowInput(&log, recurrence ? nullptr : disk, disk->byPhyDiskNo, simulated))
        return fail(kErrSaveInput, "SaveMpFlowInput fail!", __LINE__);
    // 3. The step table.
    steps.Trace("InitUIProcessMSG.");
    m_mp->OpenFrame(CMultiProduction::FrameKind::Mp, &st);
    frameOpen = true;
    // 4. The disk record against the drive.
    steps.Trace("ModifyDiskParam.");
    BYTE out16[16] = {};
    if (!ModifyDiskParam(conf, out16, log.GetLogPath(), disk, &err)) {
        ReportScanComplete(&st, m_mp, MpScanSlots{}, 0);
        return fail(kErrDiskParam, "ModifyDiskParam fail!", __LINE__);
    }
    // 5-6. The flash configuration of the (possibly corrected) record.
    const std::string firstId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
    std::unique_ptr<CBaseFlashConf> flash = MakeFlowFlashConf(firstId);
    steps.Trace("GetBasicFlashBuffer.");
    _STR_FLASH_PARAM flashParam = flash->m_tFlashParam;
    m_mp->SetFlashParam(&flashParam);
    // 7. The extended flash record.
    steps.Trace("GetExtendFlashInfo.");
    _STR_EXTEND_FLASH_INFO ext{};
    if (!GetExtendFlashInfo(conf->GetFlashSelect(), firstId, &ext))
        return fail(kErrExtendFlash, "GetExtendFlashInfo fail!", __LINE__);
    m_mp->SetExtendFlashConf(CExtendFlashConf::GetInstance());
    // 8. The configured capacity.
    steps.Trace("JudgeCapConfig.");
    std::string why;
    if (!JudgeCapConfig(disk, ext, &why)) return fail(kErrCapConfig, "Judge Capacity config fail! " + why, __LINE__);
    // 9-10. The device-information records.
    steps.Trace("InitDeviceInfo.");
    const int ed3 = flash->IsED3OrOBP() ? 1 : 0;
    auto slc = std::make_unique<_STR_DEVICE_INFO>();
    auto normal = std::make_unique<_STR_DEVICE_INFO>();
    auto slc2 = std::make_unique<_STR_DEVICE_INFO>();
    if (!InitDeviceInfo(slc.get(), disk, 0, ed3, flash.get(), &ext, &why))
        return fail(kErrDeviceInfo, "InitDeviceInfo slc fail! " + why, __LINE__);
    InitGroupInfo(slc.get(), flash.get());
    if (!InitDeviceInfo(normal.get(), disk, 1, 0, flash.get(), &ext, &why))
        return fail(kErrDeviceInfo, "InitDeviceInfo fail! " + why, __LINE__);
    if (!InitDeviceInfo(slc2.get(), disk, 0, ed3, flash.get(), &ext, &why))
        return fail(kErrDeviceInfo, "InitDeviceInfo second slc fail! " + why, __LINE__);
    steps.Trace("SetAllGoodBlk.");
    SetAllGoodBlk(normal.get());
    SetAllGoodBlk(slc.get());
    // 11. The code manager.
    steps.Trace("devCodeManage.Init.");
    if (!code.Init(&ext, cmd, flowsteps::SingleCeFlag(*disk), 0, 0)) {
        steps.Forward(code.GetPartNameOfFirstErr(), code.GetFirstErrorCode());
        return fail(kErrCodeInit, "devCodeManage.Init fail!", __LINE__);
    }
    // 12. The flash descriptor (the factory registers every one as it is made).
    steps.Trace("fdlCfgInterFace.init.");
    CFDLFactory fdl;
    {
        std::string cq, wordLine, type, ini;
        GetFlashCfgPaths(GetFlashSelect(firstId, conf->GetFlashSelect()), cq, wordLine, type, ini);
        fdl.GetFDL(FieldText(flashParam.szFlashId, sizeof flashParam.szFlashId), type, ini, cq, wordLine);
    }
    // 13. The table-writing scan code.
    steps.Trace("Switch write table scan.");
    const CStepErrorSince beforeTabSwitch(cmd, &code);
    if (!code.SwitchCode(E_WRITE_TAB_CODE))
        return switchFailed(beforeTabSwitch, kErrSwitchTab, "Switch write table scan fail.", __LINE__);
    // 14. The table environment of the MP kind.
    steps.Trace("environment init.");
    scan::CSimTableEnvir simEnvir;
    scan::CEnvirSetTarq tarqEnvir(&fdl.m_pCurFdl, logName, 0);
    const bool simKind = conf->GetMpType() == kMpKindSimulated;
    scan::ITableEnvir* envir = simKind ? static_cast<scan::ITableEnvir*>(&simEnvir) : &tarqEnvir;
    const scan::CBaseEnvir* envirBase = simKind ? static_cast<const scan::CBaseEnvir*>(&simEnvir) : &tarqEnvir;
    if (envir->Init(cmd, normal.get(), slc.get(), flash.get(), &ext) == 0) {
        steps.Forward(envirBase->GetFirstErrorKey(), static_cast<WORD>(envirBase->GetFirstErrorCode()));
        return fail(kErrEnvir, "environment init fail!", __LINE__);
    }
    // 15. The LDPC coder; a context that fails to come up is marked unusable by the coder.
    steps.Trace("ldpcCoder init.");
    LdpcHolder ldpc;
    {
        const std::string cfg = CoderFile("config.ini", "config.dat");
        const std::string mtx = CoderFile("Brellum_8_73.ini", "Brellum_8_73.dat");
        InitLdpcCodec(cfg.c_str(), &ldpc.coder, mtx.c_str());
    }
    // 16. The scan code.
    steps.Trace("Switch E_SCAN_CODE.");
    if (!scanCode(__LINE__)) return err.GetFirstErrorCode() == 0;
    // 17-18. The table writer and the advance-data manager.
    steps.Trace("wrTabManage.Init.");
    CWrAlgTabManage writer(&err);
    const std::string logRoot = PublicW32::GetModulePath() + "\\UI_3\\log";
    (void)writer.Init(cmd, envir, normal.get(), flash.get(), &ldpc.coder, logName, logRoot);
    steps.Trace("advanceManage.Init.");
    CTarqAdvanceDataManager adv(0, &err);
    (void)adv.Init([&writer](const _STR_TAB_ADDR_INFO& piece, BYTE* out) { return writer.ReadPiece(piece, out); },
                   slc.get(), flash.get(), &ldpc.coder, static_cast<DWORD>(conf->GetAdvancePointMaxBlkNo()),
                   static_cast<DWORD>(conf->GetAdvancePointMaxPageNo()));
    // 19-20. The CEs ready in both codes.
    std::array<BYTE, cestat::RESULT_LEN> ceResult{};
    // The per-CE record of the scan code's check and of the table code's
    // check each have their slot.
    const auto ceReport = [&](std::size_t slot) {
        MpScanSlots slots{};
        slots[slot] = ceResult.data();
        ReportScanComplete(&st, m_mp, slots, 0);
    };
    if (!CheckScanCodeCeStatus(disk, &code, flash.get(), &ext, logName, normal.get(), slc.get(), ceResult.data(),
                               ceResult.size(), &err)) {
        ceReport(6);
        return fail(kErrScanCe, "CheckScanCodeCeStatus fail!", __LINE__);
    }
    TabCeEnvirPort port;
    port.clearCache = [envir] { envir->ClearEnvirCache(); };
    port.init = [&] { return envir->Init(cmd, normal.get(), slc.get(), flash.get(), &ext) != 0; };
    port.firstErrorKey = [envirBase] { return envirBase->GetFirstErrorKey(); };
    port.firstErrorCode = [envirBase] { return static_cast<short>(envirBase->GetFirstErrorCode()); };
    std::int32_t allMarked = 0;
    if (!CheckTabCodeCeStatus(port, disk, &code, &err, normal.get(), flash.get(), ceResult.data(), &allMarked)) {
        ceReport(9);
        return fail(kErrTabCe, "CheckTabCodeCeStatus fail!", __LINE__);
    }
    // 21. What the pre-scan fills, then the scan code again.
    CSlcBlkTable slcBlkNo;
    BufferTable wearTable;
    steps.Trace("Switch E_SCAN_CODE.");
    if (!scanCode(__LINE__)) return err.GetFirstErrorCode() == 0;
    // 22. The drive's stored parameters, and what an earlier advance run left.
    CreateAlgMirrorDataMgr(mirror.mgr, disk, conf->GetSubVer(), false);
    {
        auto udp = std::make_unique<AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T>();
        if (mirror.mgr != nullptr && mirror.mgr->GetUdp(*udp) && reinterpret_cast<const BYTE*>(udp.get())[41] == 0)
            (void)LoadAdvanceDevInfo(envir, slc.get(), mirror.mgr, &adv, &code, normal.get(), slc2.get());
    }
    // 23-24. The pre-scan.
    CBadBlkInherit inherit(flash.get(), disk, &log, &err);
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
    scanIn.tabEnvir = envir;
    scanIn.slcTable = &slcBlkNo;
    scanIn.wearTable = &wearTable;
    scanIn.mirror = mirror.mgr;
    scanIn.adv = &adv;
    scanIn.inheritOwner = &inherit;
    steps.Trace("RdtPreScan.");
    std::array<BYTE, 512> preScan{};
    MpScanSlots scanSlots{};
    scanSlots[3] = preScan.data();  // the shallow erase's result block
    if (RdtPreScan(&code, &err, flash.get(), normal.get(), slc.get(), preScan.data(), cmd, &ext, envir, &log, inherit,
                   scanIn) == 0) {
        ReportScanComplete(&st, m_mp, scanSlots, 0);
        return close();
    }
    // 25-26. The inherited bad blocks and the SLC record's list for the drive log.
    std::int32_t badTotal = 0;
    for (BYTE ch = 0; ch < 4; ++ch)
        for (BYTE ce = 0; ce < 4; ++ce) badTotal += static_cast<std::int32_t>(inherit.BadBlkCount(ch, ce));
    std::vector<_STR_BAD_BLK_ITEM> slcBadList;
    GetBadBlkListByPlane(slc.get(), flash->GetPlaneNum(0), slcBadList);
    std::vector<_STR_FML_BAD_BLK> fmlList;
    fmlList.reserve(slcBadList.size());
    for (const _STR_BAD_BLK_ITEM& b : slcBadList) fmlList.push_back({b.byCh, b.byCe, b.byLun, 0, b.wBlk});
    fml.SetFmlBadBlocks(fmlList, &log);
    // 27. The read/write check of the top blocks. The records hold no bad
    // marks yet (every block was set good, and only a pre-test inherits
    // any): the top blocks are searched on the drive itself, else a
    // factory-bad top block would fail the check.
    constexpr int kSearchDrive = static_cast<int>(drivescan::SearchMode::Drive);
    std::array<BYTE, 17> th{};
    CopyEccThresholdBlock(normal.get(), th.data());
    const WORD blockTh = static_cast<WORD>(th[7] | (th[8] << 8));
    std::array<BYTE, 16> rwResult{};
    if (ext.bySnapReadEn != 0 && ReadWriteCheck(flash.get(), rwResult.data(), &code, &err, normal.get(), slc.get(),
                                                kSearchDrive, &ext, cmd, blockTh, logName) == 0) {
        MpScanSlots slots = scanSlots;
        slots[6] = rwResult.data();
        ReportScanComplete(&st, m_mp, slots, 0);
        return fail(kErrRwCheck, "ReadWriteCheck fail!", __LINE__);
    }
    // 28. The transfer-adjust check.
    _STR_TRAN_ADJ tranAdj{};
    conf->GetTranAdj(&tranAdj);
    if (tranAdj.IS_TRAN_ADJ) {
        log.WriteDebugLog(LOG_TRACE, "", "!RdtPreScan", "AdjScan.\r\n", 0, 0);
        std::array<BYTE, 128> adjResult{};
        const CStepErrorSince beforeAdj(cmd);
        if (AdjScan(&err, envir, &code, tranAdj.TRAN_ADJ_MAX_ECC, flash.get(), normal.get(), slc.get(), kSearchDrive,
                    &ext, cmd, blockTh, adjResult.data(), logName, &log) == 0) {
            if (!beforeAdj.RecordArisen(&err)) steps.Fail(kErrAdj, "AdjScan fail!", __LINE__);
            ReportScanComplete(&st, m_mp, scanSlots, 0);
            return close();
        }
    }
    // 29. The scan's report.
    ReportScanComplete(&st, m_mp, scanSlots, badTotal);
    // 30-31. SLC block numbers and wear counts into the records.
    steps.Trace("SetDeviceSlcBlkNo.");
    if (!SetDeviceSlcBlkNo(slc.get(), slcBlkNo)) return fail(kErrRecords, "SetDeviceSlcBlkNo fail!", __LINE__);
    steps.Trace("SetDeviceWearTab.");
    const WORD blocksPerLun = static_cast<WORD>(flash->m_tFlashParam.wBlockOfLun + flash->m_tFlashParam.wExtendBlockOfLun);
    if (!SetDeviceWearTab(blocksPerLun, slc.get(), wearTable) || !SetDeviceWearTab(blocksPerLun, normal.get(), wearTable))
        return fail(kErrRecords, "SetDeviceWearTab fail!", __LINE__);
    // The RDT-scan image is built from the inheritance's UDP input: it must
    // carry the SLC numbers the records now hold.
    static_assert(CSlcBlkTable::kBytes == CBadBlkInherit::kScratchSize);
    slcBlkNo.ToBytes(inherit.Scratch());
    // 32. The records stored on the drive.
    steps.Trace("SaveDevInfo.");
    CScanStage(scanIn).SaveDevInfo();
    // 33. The capacity on a trial plan.
    (void)conf->GetDiskCapSectors();
    TABLE_BUILD_INPUT buildIn;
    buildIn.mcu = CMcuConf::GetInstance();
    buildIn.flash = flash.get();
    buildIn.slc = slc.get();
    buildIn.normal = normal.get();
    buildIn.disk = disk;
    buildIn.ext = &ext;
    buildIn.extFlash = CExtendFlashConf::GetInstance();
    buildIn.settings = conf;
    buildIn.fdl = &fdl;
    buildIn.code = &code;
    buildIn.log = &log;
    buildIn.err = &err;
    // No boot holds a block yet: the trial plan has every block to itself.
    CAlgBlkManage noBootBlks;
    buildIn.blkMap = &noBootBlks;
    if (conf->GetIsPretest()) {
        steps.Trace("CheckCap.");
        const WORD blockOfLun = flash->m_tFlashParam.wBlockOfLun;
        CAP_CHECK_OUT cap;
        if (!CheckCap(buildIn, cap)) {
            ReportTableStep(&st, m_mp, static_cast<DWORD>(cap.userSectors), 0, cap.zoneCh, cap.zoneCe, cap.zoneLun,
                            static_cast<std::int32_t>(cap.zoneBlk), static_cast<std::int32_t>(cap.zoneTabBlks), badTotal,
                            0, 0);
            return close();
        }
        SetBlkNumInfo(flash.get(), blockOfLun);
    }
    // 34. The address manager and the first die's low blocks erased.
    steps.Trace("addrManage.Init.");
    CAddrManagerBasic addr;
    (void)addr.Init(slc.get(), flash.get(), ext.wEccMode, "");
    if (!code.SwitchCode(E_SCAN_CODE) ||
        EraseFirstDieBlkRange(flash.get(), normal.get(), slc.get(), cmd, &ext, 0, 128, logName) == 0)
        return fail(kErrSpecialBlk, "addrManage.Init fail!", __LINE__);
    // 35. The scan code once more.
    steps.Trace("Switch E_SCAN_CODE");
    if (!scanCode(__LINE__)) return err.GetFirstErrorCode() == 0;
    // 36. The RDT-scan boot.
    CRDTScanBoot rdtBoot(conf->GetPrivateCfgFilePath(), &code);
    (void)rdtBoot.Init(&addr, flash.get(), slc.get());
    const auto bootFailed = [&] { ReportBootStep(&st, m_mp, nullptr, 0); };
    // 37. The NAND boot, the algorithm tables and the fly code of a low-level format.
    NAND_BOOT_BUILD nandBoot;
    std::vector<TAB_MAP> algMaps;
    // The UDP images of the build: the table writer's environment takes its
    // cluster layout from them, else the tables would not read back.
    UDP_TAB_LIST udpList, g0List;
    // The builder owns the pages the table maps and the UDP lists point into:
    // it lives until the tables are written.
    auto alg = std::make_unique<COfficialAlg>();
    CAlgBlkManage blkMap, tabBlks;
    UDP_BUILD_OUT udpOut;
    if (conf->GetIsLlf()) {
        if (!BuildAABoot(slc.get(), &addr, flash.get(), conf->GetPrivateCfgFilePath(), &code, &err, nandBoot)) {
            bootFailed();
            return fail(kErrBoot,
                        "BuildAABoot fail! " + nandBoot.writerErr.GetFirstErrorKey() + " " +
                            std::to_string(nandBoot.writerErr.GetFirstErrorCode()),
                        __LINE__);
        }
        (void)blkMap.AddTabMapBlk(nandBoot.maps);
        // The RDT-scan boot, built after the tables on LUN 0 of every CE,
        // wants the boot ROM's blocks there also where no NAND boot stands.
        ForEachPopulated(slc.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
            if (lun == 0)
                for (DWORD b = 0; b < rdtboot::kBootRomBlocks; ++b)
                    blkMap.AddBlk(TAB_KIND_BOOT_TAB, ALG_BLK_ADDR{ch, ce, lun, 0, b, 0});
            return true;
        });
        buildIn.blkMap = &blkMap;
        _STR_RDT_PARAM rdtParam{};
        conf->GetRdtParam(&rdtParam);
        TABLE_BUILD_ARGS args;
        args.tabMaps = &algMaps;
        args.udpList = &udpList;
        args.g0List = &g0List;
        args.udpOut = &udpOut;
        args.bootMaps = &nandBoot.maps;
        // No scan has marked a bad block yet: the plan may lay a table on a
        // factory-bad block, whose erase then fails under the table writer.
        // The blocks of each plan are erased first; one that fails is marked
        // bad in both records and the plan is laid again without it.
        std::set<DieBlk> erasedOk;
        for (int tries = 1;; ++tries) {
            CAP_CHECK_OUT cap;
            std::int32_t sortedOut = 0;
            if (!BuildOfficialAlg(buildIn, *alg, slcBadList, rdtParam.TLC_ECC_TH, args, cap, sortedOut)) {
                log.WriteDebugLog(LOG_ERROR, kDrenvik, "!CMultiProduction::NormalMpFlow",
                                  "SetBuildTableComplete fail start", 0, __LINE__);
                steps.Forward(GetOfficialAlgPartName(), alg->GetFirstErrorCode());
                bootFailed();
                return fail(kErrBuild, "BuildOfficialAlg fail!", __LINE__);
            }
            std::vector<DieBlk> failed;
            const CStepErrorSince beforeCheck(cmd);
            if (!EraseCheckTabBlks(cmd, flash.get(), &ext, normal.get(), slc.get(), logName, algMaps, erasedOk,
                                   failed)) {
                (void)beforeCheck.RecordArisen(&err);
                bootFailed();
                return fail(kErrBuild, "the erase check of the table blocks did not go through", __LINE__);
            }
            if (failed.empty()) break;
            for (const DieBlk& b : failed) {
                steps.Trace("Table block " + std::to_string(std::get<3>(b)) + " on CH" +
                            std::to_string(std::get<0>(b)) + " CE" + std::to_string(std::get<1>(b)) + " LUN" +
                            std::to_string(std::get<2>(b)) + " fails its erase: marked bad.");
                MarkEraseFailedTabBlk(slc.get(), normal.get(), std::get<0>(b), std::get<1>(b), std::get<2>(b),
                                      std::get<3>(b));
            }
            if (tries == kMaxPlanTries) {
                bootFailed();
                return fail(kErrBuild, "no table plan whose blocks all erase", __LINE__);
            }
            slcBadList.clear();
            GetBadBlkListByPlane(slc.get(), flash->GetPlaneNum(0), slcBadList);
            algMaps.clear();
            udpList.clear();
            g0List.clear();
            udpOut = UDP_BUILD_OUT{};
            alg = std::make_unique<COfficialAlg>();
        }
        if (!BuildFlycode(&code, nandBoot.maps, udpList, g0List, 0)) {
            bootFailed();
            return fail(kErrFlycode, "BuildFlycode fail!", __LINE__);
        }
        // The RDT-scan boot comes on every CE, also those without the NAND
        // boot, after the tables are laid out: it takes blocks they left free.
        (void)tabBlks.AddTabMapBlk(algMaps);
        rdtBoot.SetRunBlocks(&tabBlks, &blkMap);
    }
    // 38. The RDT-scan boot's table maps.
    steps.Trace("rdtScanBoot.MakeTableMap");
    std::vector<TAB_MAP> rdtMaps;
    if (rdtBoot.MakeTableMap(cmd, rdtMaps, inherit, logName) == 0) {
        steps.Forward(rdtBoot.GetPartNameOfFirstErr(), rdtBoot.GetFirstErrorCode());
        bootFailed();
        return fail(kErrBoot,
                    "rdtScanBoot.MakeTableMap fail! (" + rdtBoot.GetPartNameOfFirstErr() + " " +
                        std::to_string(rdtBoot.GetFirstErrorCode()) + ")",
                    __LINE__);
    }
    ReportBootStep(&st, m_mp, nullptr, 1);
    // 39. The SPI boot.
    CSpiBootFlow spi;
    std::vector<TAB_MAP> spiMaps;
    if (conf->GetIsDownloadSpi()) {
        if (!code.SwitchCode(E_WRITE_TAB_CODE)) {
            steps.Forward(code.GetPartNameOfFirstErr(), code.GetFirstErrorCode());
            return fail(kErrSwitchTab, "Switch write table scan fail.", __LINE__);
        }
        spi.Init(cmd, &ext, logName, flash.get(), &code);
        if (!spi.DownloadSpiBoot(spiMaps)) {
            bootFailed();
            return fail(kErrBoot, "DownloadSpiBoot fail!", __LINE__);
        }
    }
    // 40-41. The table step, and the maps merged per die.
    ReportTableStep(&st, m_mp, 0, 0, 0, 0, 0, 0, 0, badTotal, 0, 1);
    steps.Trace("MergeAllMap");
    const std::array<BYTE, 16> perCe0{};
    std::vector<TAB_MAP> merged;
    std::vector<_STR_TAB_ADDR_INFO> lost;
    // The RDT-scan boot and a low-level format's NAND boot claim the same
    // boot pages: the RDT-scan boot, listed first, keeps them, since the drive
    // must next start its scan firmware. Any other page named twice would
    // lose a table.
    (void)MergeAllMap(flash->m_tFlashParam.wRealPageOfBlock, merged, {&rdtMaps, &nandBoot.maps, &algMaps}, &lost);
    std::size_t bootPagesKept = 0;
    for (const _STR_TAB_ADDR_INFO& one : lost) {
        if (one.dwTabKind < kFirstAlgTabKind) {
            ++bootPagesKept;
            continue;
        }
        ReportWriteTableSuccess(&st, m_mp, std::string(), 0, 0, 0, perCe0.data(), 0, 0);
        return fail(kErrWriteTab,
                    "MergeAllMap: a table of kind " + std::to_string(one.dwTabKind) + " on CH" +
                        std::to_string(one.byCh) + " CE" + std::to_string(one.byCe) + " LUN" +
                        std::to_string(one.byLun) + " row " + std::to_string(one.dwRow) + " is named twice",
                    __LINE__);
    }
    if (bootPagesKept != 0)
        steps.Trace("MergeAllMap: the RDT-scan boot keeps " + std::to_string(bootPagesKept) +
                    " boot pages the NAND boot also named.");
    // 42. The dumps.
    steps.Trace("output tab log.");
    if (conf->GetLogOutputMode() == 0) {
        OutputTabInfoCsv(logName, merged, {});
        OutputAlgTabBin(logName, merged);
    }
    // 43. Every table written.
    steps.Trace("WriteTab.");
    std::array<BYTE, 16> perCe{};
    WRITE_TAB_INPUT w;
    w.flash = flash.get();
    w.err = &err;
    w.udpList = &udpList;
    w.cmd = cmd;
    w.logName = logName;
    w.envir = envir;
    w.log = &log;
    w.code = &code;
    w.writer = &writer;
    // The write-table report carries no serial: this run builds none.
    if (!WriteTab(w, merged, perCe.data(), static_cast<DWORD>(perCe.size()))) {
        ReportWriteTableSuccess(&st, m_mp, std::string(), 0, 0, 0, perCe.data(), 0, 0);
        return fail(kErrWriteTab, "WriteTab fail!", __LINE__);
    }
    ReportWriteTableSuccess(&st, m_mp, std::string(), 0, 0, 0, perCe.data(), 0, 1);
    // 44. Every working object goes with the stack; the mirror-data manager here.
    return close();
}
