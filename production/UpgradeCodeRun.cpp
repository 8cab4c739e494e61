// The code upgrade's steps: what the drive's first production stored is read
// back, the boot, the tables and the fly code are built anew, and only the
// boot and the table block's per-plane entries are written.
#include "production/UpgradeCodeFlow.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OfficialAlg/OfficialAlg.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "boot/AddrManagerBasic.h"
#include "boot/AlgBlkManage.h"
#include "boot/TabDump.h"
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
#include "production/AdvanceRdtStep.h"
#include "production/DiskParamCheck.h"
#include "production/FlowInput.h"
#include "production/FlowSteps.h"
#include "production/FlyCodeBuild.h"
#include "production/MultiProduction.h"
#include "production/OutlierMark.h"
#include "production/ProgressReport.h"
#include "production/ReplaceFlyCodeFlow.h"
#include "production/ScanRecordOps.h"
#include "production/ScanStage.h"
#include "production/SlcBlkTable.h"
#include "production/StepErrorSince.h"
#include "production/TableBuildSteps.h"
#include "production/TableWriteStep.h"
#include "scan/AdvanceDataManager.h"
#include "scan/LdpcCoder.h"
#include "scan/TableEnvir.h"

static_assert(DRIVE_UDP_SIZE == sizeof(UNIVERSAL_DISK_PARAM_T));

namespace {

constexpr const char* kDrenvik = "drenvik";
constexpr const char* kTag = "!UpgradeCode";

constexpr short kErrDiskParam = 1;
constexpr short kErrExtendFlash = 2;
constexpr short kErrDeviceInfo = 3;
constexpr short kErrAdvanceAddr = 8;
constexpr short kErrBuild = 9;
constexpr short kErrWriteTab = 10;
constexpr short kErrRecords = 12;
constexpr short kErrCodeInit = 17;
constexpr short kErrFlycode = 29;
constexpr short kErrSaveInput = 47;
constexpr short kErrBackUpCfg = 48;
constexpr short kErrUdp = 51;
constexpr short kErrNotNormalCode = 52;

// Whether every plane's block from at on lies on a present die of the drive.
bool TabBlkOnDrive(CBaseFlashConf* flash, const _STR_DEVICE_INFO* normal, const ALG_BLK_ADDR& at) {
    if (at.byCh >= DEV_MAX_CHANNEL || at.byCe >= DEV_MAX_CE || at.byLun >= DEV_MAX_LUN) return false;
    if (!IsValidLun(normal, at.byCh, at.byCe, at.byLun)) return false;
    const DWORD blocks = DWORD(flash->m_tFlashParam.wBlockOfLun) + flash->m_tFlashParam.wExtendBlockOfLun;
    const DWORD planes = flash->GetPlaneNum(0);
    return at.dwBlock < blocks && planes <= blocks - at.dwBlock;
}

class CUpgradeRun {
public:
    CUpgradeRun(CMultiProduction* mp, _STR_FLOW_STATUS* st, CSSDErrorCode* err, CLogManage* log, std::string logName)
        : m_mp(mp), m_st(st), m_err(err), m_log(log), m_logName(std::move(logName)) {}
    ~CUpgradeRun() {
        m_mp->SetFlashParam(nullptr);
        m_mp->SetExtendFlashConf(nullptr);
    }

    void Run();

private:
    void Fail(short index, const std::string& text, int line) {
        m_log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, text, WORD(index), line);
        m_err->SetErrorCode(kDrenvik, index);
    }
    void Forward(const std::string& part, WORD code) {
        if (code != 0) m_err->SetErrorCode(part, short(code));
    }
    void Trace(const std::string& text) { m_log->WriteDebugLog(LOG_TRACE, "", kTag, text, 0, 0); }
    // A failure of the advance-data manager: its debug line, its first
    // error, then the flow's index.
    void AdvanceFail(const CTarqAdvanceDataManager& adv, int level, WORD logCode, short index, const std::string& text,
                     int line) {
        m_log->WriteDebugLog(level, kDrenvik, kTag, text, logCode, line);
        Forward(ADVANCE_ERROR_KEY, adv.FirstError());
        m_err->SetErrorCode(kDrenvik, index);
    }
    void TableFailed() { ReportTableStep(m_st, m_mp, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

    CMultiProduction* m_mp;
    _STR_FLOW_STATUS* m_st;
    CSSDErrorCode* m_err;
    CLogManage* m_log;
    std::string m_logName;
};

void CUpgradeRun::Run() {
    // From the backup on, this run reads the drive's own parameter file.
    std::optional<CSettingConf::RunParamFile> drivesSettings;
    _STR_DISK_PARAM* disk = m_mp->GetDiskParam();
    CSettingConf* conf = CSettingConf::GetInstance();
    CBasicCMD* cmd = disk->pCmd;

    // 2-3. The record against the drive, then the flash configuration of it.
    Trace("ModifyDiskParam.");
    BYTE out16[16] = {};
    if (!ModifyDiskParam(conf, out16, m_log->GetLogPath(), disk, m_err))
        return Fail(kErrDiskParam, "ModifyDiskParam fail!", __LINE__);
    const std::string firstId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
    std::unique_ptr<CBaseFlashConf> flash = MakeFlowFlashConf(firstId);
    CBaseFlashConf* fc = flash.get();

    // 5. The extended flash record.
    _STR_EXTEND_FLASH_INFO ext{};
    if (!GetExtendFlashInfo(conf->GetFlashSelect(), firstId, &ext))
        return Fail(kErrExtendFlash, "GetExtendFlashInfo fail!", __LINE__);
    m_mp->SetExtendFlashConf(CExtendFlashConf::GetInstance());

    // 6-7. The code manager; the drive must run its normal firmware.
    Trace("devCodeManage.Init.");
    CCodeManage code(m_log->GetLogPath() + "\\debuglog.txt", 1);
    if (!code.Init(&ext, cmd, flowsteps::SingleCeFlag(*disk), 0, 0)) {
        Forward(code.GetPartNameOfFirstErr(), code.GetFirstErrorCode());
        return Fail(kErrCodeInit, "devCodeManage.Init fail!", __LINE__);
    }
    if (!code.IsFWProType("CODE")) return Fail(kErrNotNormalCode, "the drive does not run its normal code", __LINE__);

    // 8. The device records.
    Trace("InitDeviceInfo.");
    auto slc = std::make_unique<_STR_DEVICE_INFO>();
    auto normal = std::make_unique<_STR_DEVICE_INFO>();
    std::string why;
    if (!InitDeviceInfo(slc.get(), disk, 0, fc->m_tFlashParam.dwIsSupportSlcMode != 0 ? 1 : 0, fc, &ext, &why))
        return Fail(kErrDeviceInfo, "InitDeviceInfo slc fail! " + why, __LINE__);
    InitGroupInfo(slc.get(), fc);
    if (!InitDeviceInfo(normal.get(), disk, 1, 0, fc, &ext, &why))
        return Fail(kErrDeviceInfo, "InitDeviceInfo fail! " + why, __LINE__);

    // 9-12. The flash descriptor, the table environment, the coder and the
    // table writer (the environment records its own error and 46).
    CFDLFactory fdl;
    {
        std::string cq, wordLine, type, ini;
        GetFlashCfgPaths(GetFlashSelect(firstId, conf->GetFlashSelect()), cq, wordLine, type, ini);
        fdl.GetFDL(firstId, type, ini, cq, wordLine);
    }
    Trace("environment init.");
    std::unique_ptr<scan::ITableEnvir> envir;
    CWrAlgTabManage writer(m_err);
    LdpcHolder ldpc;
    _STR_FLASH_PARAM flashParam{};
    if (!InitTableWriteEnvir(m_mp, slc.get(), fc, envir, &writer, &fdl, normal.get(), &ext, m_err, &ldpc.coder,
                             m_logName, &flashParam))
        return;

    // 13-14. The advance-data manager and what it reads into.
    // The manager searches the reserved rows, most of them never written:
    // its reads go through a reader of their own, so that the rows it passes
    // over leave no error in the run's store.
    CErrorCode searchErr;
    CWrAlgTabManage searchReader(&searchErr);
    (void)searchReader.Init(cmd, envir.get(), normal.get(), fc, &ldpc.coder, m_logName,
                            PublicW32::GetModulePath() + "\\UI_3\\log");
    CTarqAdvanceDataManager adv(0, m_err);
    (void)adv.Init([&searchReader](const _STR_TAB_ADDR_INFO& piece, BYTE* out) { return searchReader.ReadPiece(piece, out); },
                   slc.get(), fc, &ldpc.coder, static_cast<DWORD>(conf->GetAdvancePointMaxBlkNo()),
                   static_cast<DWORD>(conf->GetAdvancePointMaxPageNo()));
    CSlcBlkTable slcBlkNo;
    adv::BlockTableList tables;
    adv::RdtInfoList rdt;
    _STR_DISK_PARAM copy = *disk;
    std::vector<BYTE> paramLog;

    // 15. What the first production stored: its record and parameter log.
    Trace("ReadAdvanceData.");
    if (adv.ReadAdvanceData(&code, envir.get(), tables, rdt, &copy, paramLog) != 1) {
        AdvanceFail(adv, LOG_ERROR, WORD(kErrRecords), kErrRecords, "ReadAdvanceData fail", __LINE__);
        return;
    }
    // 16. The station's parameter file backed up, the drive's made this
    // run's own: everything the run reads from here on (capacity, RDT and
    // table settings) is what the drive was produced with, whatever the
    // station holds now and whatever other ports run. The live record takes
    // the drive's fields, keeping this run's identity.
    Trace("BackUpMpCfg.");
    DiskParamImage image{};
    if (!BackUpMpCfg(paramLog.data(), DWORD(paramLog.size()), &copy, image.data(), m_log))
        return Fail(kErrBackUpCfg, "BackUpMpCfg fail!", __LINE__);
    drivesSettings.emplace(RunMpCfgPath(m_log));
    {
        const BYTE port = disk->byPortNo, phy = disk->byPhyDiskNo;
        char name[DISK_DEV_NAME_LEN];
        std::memcpy(name, disk->szDevName, sizeof name);
        DecodeDiskParam(image.data(), *disk);
        disk->byPortNo = port;
        disk->byPhyDiskNo = phy;
        std::memcpy(disk->szDevName, name, sizeof name);
    }
    // 17. Both beside the run's log.
    if (!SaveMpFlowInputBuffers(image.data(), m_log, paramLog.data(), DWORD(paramLog.size())))
        return Fail(kErrSaveInput, "SaveMpFlowInputBuffers fail!", __LINE__);

    // 18. The UDP the drive runs with.
    Trace("ReadDriveUdp.");
    auto udp = std::make_unique<UNIVERSAL_DISK_PARAM_T>();
    const CStepErrorSince beforeRead(cmd);
    const UdpRead udpRead = ReadDriveUdpResult(&code, reinterpret_cast<BYTE*>(udp.get()), disk);
    if (udpRead != UdpRead::Ok) {
        // The command set's error names the failure only when the read itself
        // failed, and that error arose during it.
        std::string key;
        short cause = 0;
        if (udpRead == UdpRead::Failed && beforeRead.CmdErrorArose() && beforeRead.Arisen(key, cause)) {
            m_log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "ReadDriveUdp fail!", WORD(cause), __LINE__);
            Forward(key, WORD(cause));
            return;
        }
        return Fail(kErrUdp, "ReadDriveUdp fail!", __LINE__);
    }

    // 19-21. The records as the drive keeps them: bad blocks, SLC numbers, wear.
    Trace("RestoreAdvanceDeviceInfo.");
    if (adv.RestoreAdvanceDeviceInfo(envir.get(), slc.get(), udp.get(), &code) != 1)
        return AdvanceFail(adv, LOG_TRACE, WORD(kErrRecords), kErrRecords, "Load Slc AdvanceDeviceInfo fail", __LINE__);
    if (adv.RestoreAdvanceDeviceInfo(envir.get(), normal.get(), udp.get(), &code) != 1)
        return AdvanceFail(adv, LOG_TRACE, WORD(kErrRecords), kErrRecords, "Load Tlc AdvanceDeviceInfo fail", __LINE__);
    if (!SetDeviceSlcBlkNo(slc.get(), slcBlkNo)) return Fail(kErrRecords, "SetDeviceSlcBlkNo fail!", __LINE__);
    const WORD blocksPerLun = WORD(fc->m_tFlashParam.wBlockOfLun + fc->m_tFlashParam.wExtendBlockOfLun);
    // The wear counts stay as the restore left them: the stored per-block
    // tables go back to the drive through the advance data.
    const BufferTable wear;
    if (!SetDeviceWearTab(blocksPerLun, slc.get(), wear) || !SetDeviceWearTab(blocksPerLun, normal.get(), wear))
        return Fail(kErrRecords, "SetDeviceWearTab fail!", __LINE__);

    // 22-24. The scan report, the records stored, the last bad-block tables.
    std::vector<_STR_BAD_BLK_ITEM> slcBadList;
    GetBadBlkListByPlane(slc.get(), fc->GetPlaneNum(0), slcBadList);
    // The report counts the bad blocks the drive holds, one each, as its
    // production's scan did; the list above holds whole plane groups for the
    // table build, good blocks beside a bad one among them.
    std::vector<_STR_BAD_BLK_ITEM> heldBad;
    GetBadBlkList(slc.get(), heldBad);
    _STR_RDT_STATISTIC statistic{};
    statistic.originalBad = std::int32_t(heldBad.size());
    MpScanSlots scanSlots{};
    scanSlots[0] = &statistic;
    ReportScanComplete(m_st, m_mp, scanSlots, 1);
    ScanStageInputs scanIn;
    scanIn.code = &code;
    scanIn.flash = fc;
    scanIn.err = m_err;
    scanIn.devA = normal.get();
    scanIn.devB = slc.get();
    scanIn.mp = m_mp;
    scanIn.logName = m_logName;
    scanIn.log = m_log;
    scanIn.ext = &ext;
    scanIn.tabEnvir = envir.get();
    scanIn.slcTable = &slcBlkNo;
    scanIn.adv = &adv;
    CScanStage(scanIn).SaveDevInfo();
    SaveLastBadBlkTab(fc, &ext, normal.get());

    // 25-26. The new NAND boot (BuildAABoot records 7 itself).
    Trace("BuildAABoot.");
    CAddrManagerBasic addr;
    (void)addr.Init(slc.get(), fc, ext.wEccMode, "");
    NAND_BOOT_BUILD boot;
    if (!BuildAABoot(slc.get(), &addr, fc, conf->GetPrivateCfgFilePath(), &code, m_err, boot)) {
        ReportBootStep(m_st, m_mp, nullptr, 0);
        m_log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "BuildAABoot fail!", 7, __LINE__);
        return;
    }
    ReportBootStep(m_st, m_mp, nullptr, 1);
    // The advance rows must not land on the boot's blocks.
    (void)addr.GetAlgBlkManage().AddTabMapBlk(boot.maps);

    // 27-28. Where the advance data goes.
    std::string diskInfoPath, paramLogPath;
    GetMpFlowInputPaths(m_log, diskInfoPath, paramLogPath);
    adv::AllocMap slcRows, tlcRows;
    if (adv.GetAdvanceAddr(&addr, paramLogPath, slc.get(), &rdt, &tables, diskInfoPath, slcRows) != 1)
        return AdvanceFail(adv, LOG_ERROR, WORD(kErrAdvanceAddr), kErrAdvanceAddr, "Get Slc AdvanceAddr fail", __LINE__);
    if (adv.GetAdvanceAddr(&addr, paramLogPath, normal.get(), &rdt, &tables, diskInfoPath, tlcRows) != 1)
        return AdvanceFail(adv, LOG_ERROR, WORD(kErrAdvanceAddr), kErrAdvanceAddr, "Get Tlc AdvanceAddr fail", __LINE__);

    // 29-30. The tables, kept off the boot's and the advance data's blocks.
    CAlgBlkManage blkMap;
    (void)blkMap.AddTabMapBlk(boot.maps);
    AddAdvanceMapBlks(slcRows, blkMap);
    AddAdvanceMapBlks(tlcRows, blkMap);
    TABLE_BUILD_INPUT in;
    in.mcu = CMcuConf::GetInstance();
    in.flash = fc;
    in.slc = slc.get();
    in.normal = normal.get();
    in.disk = disk;
    in.ext = &ext;
    in.extFlash = CExtendFlashConf::GetInstance();
    in.settings = conf;
    in.fdl = &fdl;
    in.code = &code;
    in.blkMap = &blkMap;
    in.log = m_log;
    in.err = m_err;
    std::array<BYTE, 17> th{};
    CopyEccThresholdBlock(normal.get(), th.data());
    const WORD blockTh = WORD(th[7] | (th[8] << 8));
    COfficialAlg alg;
    std::vector<TAB_MAP> algMaps;
    UDP_TAB_LIST udpList, g0List;
    UDP_BUILD_OUT udpOut;
    TABLE_BUILD_ARGS args;
    args.tabMaps = &algMaps;
    args.udpList = &udpList;
    args.g0List = &g0List;
    args.udpOut = &udpOut;
    args.bootMaps = &boot.maps;
    CAP_CHECK_OUT cap;
    std::int32_t sortedOut = 0;
    Trace("BuildOfficialAlg.");
    if (!BuildOfficialAlg(in, alg, slcBadList, blockTh, args, cap, sortedOut)) {
        Forward(GetOfficialAlgPartName(), WORD(alg.GetFirstErrorCode()));
        TableFailed();
        return Fail(kErrBuild, "BuildOfficialAlg fail!", __LINE__);
    }
    // 31. The new UDP images into the fly code.
    if (!BuildFlycode(&code, boot.maps, udpList, g0List, 1)) {
        TableFailed();
        return Fail(kErrFlycode, "BuildFlycode fail!", __LINE__);
    }
    // 32. The table block the build reports, one entry per plane.
    ALG_BLK_ADDR tabBlk{};
    DWORD zoneTab = 0;
    alg.GetZoneAddrInfo(tabBlk.byCh, tabBlk.byCe, tabBlk.byLun, tabBlk.dwBlock, zoneTab);
    std::vector<TAB_MAP> perPlane;
    if (!ExpandTabBlkToPlanes(fc, algMaps, perPlane, tabBlk)) {
        TableFailed();
        return Fail(kErrBuild, "ExpandTabBlkToPlanes fail!", __LINE__);
    }
    // The zone build may report no table block (all ones): entries on a die
    // the drive does not have would only make the write fail, so then the
    // boot is written alone.
    if (!TabBlkOnDrive(fc, normal.get(), tabBlk)) {
        Trace("no table block reported: only the boot is written.");
        perPlane.clear();
    }
    // 33-34. The SLC block numbers of the new zones.
    std::array<WORD, SLC_MAX_BLK_NO_NUM> slcMax16{};
    if (alg.Zone() == nullptr || !alg.Zone()->GetNewSlcMaxBlkNo(slc.get(), slcMax16.data())) {
        TableFailed();
        return Fail(kErrBuild, "GetNewSlcMaxBlkNo fail!", __LINE__);
    }
    adv::SlcMaxTable slcMax{};
    for (std::size_t i = 0; i < slcMax16.size(); ++i) {
        slcMax[i / 4][i % 4] = slcMax16[i];
        slcBlkNo.Set(i / 64, (i / 4) % 16, i % 4, slcMax16[i]);
    }
    (void)adv.SetNewSlcMaxBlkNo(slcMax);
    // 35. The advance data, for the dumps.
    std::vector<TAB_MAP> advMaps;
    if (adv.SaveAdvanceData(advMaps, slc.get(), slcRows) != 1)
        return AdvanceFail(adv, LOG_ERROR, WORD(kErrAdvanceAddr), kErrAdvanceAddr, "Save Slc AdvanceData fail", __LINE__);
    if (adv.SaveAdvanceData(advMaps, normal.get(), tlcRows) != 1)
        return AdvanceFail(adv, LOG_ERROR, adv.FirstError(), kErrAdvanceAddr, "Save Tlc AdvanceData fail", __LINE__);
    // 36. The table report.
    ReportTableStep(m_st, m_mp, udpOut.dwUserSecCnt, 0, tabBlk.byCh, tabBlk.byCe, tabBlk.byLun,
                    std::int32_t(tabBlk.dwBlock), std::int32_t(zoneTab), TableStepSetAside(sortedOut), 0, 1);

    // 37. Everything built goes to the dumps.
    const DWORD realPages = fc->m_tFlashParam.wRealPageOfBlock;
    if (conf->GetLogOutputMode() == 0) {
        std::vector<TAB_MAP> dump;
        (void)MergeAllMap(realPages, dump, {&boot.maps, &algMaps, &advMaps});
        OutputTabInfoCsv(m_logName, dump, {});
        OutputAlgTabBin(m_logName, dump);
    }
    // 38. Only the boot and the table block's entries reach the drive: its
    // tables and advance data stay as the first production left them.
    Trace("WriteTab.");
    std::vector<TAB_MAP> written;
    if (!MergeAllMap(realPages, written, {&boot.maps, &perPlane})) return Fail(kErrWriteTab, "MergeAllMap fail!", __LINE__);
    WRITE_TAB_INPUT w;
    w.flash = fc;
    w.err = m_err;
    w.udpList = &udpList;
    w.cmd = cmd;
    w.logName = m_logName;
    w.envir = envir.get();
    w.log = m_log;
    w.code = &code;
    w.writer = &writer;
    std::array<BYTE, 16> perCe{};
    if (!WriteTab(w, written, perCe.data(), DWORD(perCe.size()))) return Fail(kErrWriteTab, "WriteTab fail!", __LINE__);
}

}  // namespace

void RunUpgradeCode(CMultiProduction* mp, _STR_FLOW_STATUS* st, CSSDErrorCode* err, CLogManage* log,
                    const std::string& logName) {
    CUpgradeRun(mp, st, err, log, logName).Run();
}
