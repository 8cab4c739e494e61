/*
 * Runs one port's boot test as a single straight sequence: it opens the run's frame, log and error
 * store, builds the flash configuration and two device records, switches the drive to its
 * table-writing code, then hands all of it to the boot controller. Each stage uses what earlier
 * ones made ready, so the order matters. Once the frame is open, every exit goes through one
 * closing step that works from the error store, so a failing stage records its error and leaves.
 */
#include "production/BootTestFlow.h"

#include <memory>
#include <string>

#include "WrAlgTabManage/BootFlowCtrl.h"
#include "boot/TabDump.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "drivemodel/FlowFlashConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FDLFactory.h"
#include "flashconf/FlashSelect.h"
#include "production/FlowSteps.h"
#include "production/MultiProduction.h"
#include "production/ProgressReport.h"
#include "production/TableBuildSteps.h"

namespace {

constexpr const char* kTag = "!BootTest";
constexpr short kErrExtendFlash = 2;
constexpr short kErrDeviceInfo = 3;
constexpr short kErrCodeInit = 17;
constexpr short kErrSwitchTab = 18;
constexpr short kErrBootTest = 21;

}  // namespace

bool CBootTestFlowRun::DoBootTest(CBootFlowCtrl& ctrl, std::vector<TAB_MAP>& maps, CFDL** fdl) {
    return ctrl.DoBootTest(maps, fdl);
}

e_Bool CBootTestFlowRun::Run() {
    _STR_DISK_PARAM* disk = m_mp->GetDiskParam();
    if (disk == nullptr) return false;
    CSettingConf* conf = CSettingConf::GetInstance();

    // 1. The frame.
    _STR_FLOW_STATUS st;
    // The null check above returns before this call, so a port without a disk record opens no
    // frame; every return below has to go through finish.
    m_mp->OpenFrame(CMultiProduction::FrameKind::Mp, &st);
    const std::string logName = m_mp->MakeLogName(CMultiProduction::LogKind::Boot);
    CLogManage log(logName);
    // The detail file's path comes from the log, so the log is made first; declared later, the
    // error store is also destroyed first.
    CSSDErrorCode err(disk->byPortNo, log.GetLogPath() + "\\ExceptionDetailInfo.bin");
    flowsteps::CStepLog steps(&log, &err, kTag);

    const auto finish = [&] { return flowsteps::FinishRun(&err, &st, m_mp); };

    // 2-3. The flash configuration and its parameter block.
    const std::string firstId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
    std::unique_ptr<CBaseFlashConf> flash = MakeFlowFlashConf(firstId);
    _STR_FLASH_PARAM flashParam = flash->m_tFlashParam;
    m_mp->SetFlashParam(&flashParam);
    // 4. The extended flash record.
    _STR_EXTEND_FLASH_INFO ext{};
    if (!GetExtendFlashInfo(conf->GetFlashSelect(), firstId, &ext)) {
        steps.Fail(kErrExtendFlash, "GetExtendFlashInfo fail!", __LINE__);
        return finish();
    }
    m_mp->SetExtendFlashConf(CExtendFlashConf::GetInstance());
    // 5-6. The SLC and normal records (their threshold and option blocks
    // come from the extended record as the build writes them).
    auto slc = std::make_unique<_STR_DEVICE_INFO>();
    auto normal = std::make_unique<_STR_DEVICE_INFO>();
    std::string why;
    // Both records are filled from the same disk record and flash configuration. The third
    // argument, 0 here and 1 below, separates SLC from normal, and only the SLC record takes the
    // IsED3OrOBP flag and the group information.
    if (!InitDeviceInfo(slc.get(), disk, 0, flash->IsED3OrOBP() ? 1 : 0, flash.get(), &ext, &why)) {
        steps.Fail(kErrDeviceInfo, "init slc device info fail! " + why, __LINE__);
        return finish();
    }
    InitGroupInfo(slc.get(), flash.get());
    if (!InitDeviceInfo(normal.get(), disk, 1, 0, flash.get(), &ext, &why)) {
        steps.Fail(kErrDeviceInfo, "init device info fail! " + why, __LINE__);
        return finish();
    }
    // 7. Fresh block flags for the test.
    if (!ResetBootTestBlkFlags(normal.get()) || !ResetBootTestBlkFlags(slc.get())) {
        steps.Fail(kErrDeviceInfo, "ResetBootTestBlkFlags fail!", __LINE__);
        return finish();
    }
    // 8-9. The table-writing code.
    CCodeManage code("", 1);
    if (!code.Init(&ext, disk->pCmd, flowsteps::SingleCeFlag(*disk), 0, 0)) {
        // The code manager's own error is forwarded ahead of the flow's index, so the detailed
        // cause is recorded first.
        steps.Forward(code.GetPartNameOfFirstErr(), code.GetFirstErrorCode());
        steps.Fail(kErrCodeInit, "init code manage fail!", __LINE__);
        return finish();
    }
    if (!code.SwitchCode(E_WRITE_TAB_CODE)) {
        steps.Forward(code.GetPartNameOfFirstErr(), code.GetFirstErrorCode());
        steps.Fail(kErrSwitchTab, "switch write table code fail!", __LINE__);
        return finish();
    }
    // 10-12. The controller and the descriptor of the flash.
    const std::string logFolder = PublicW32::GetModulePath() + "\\UI_3\\log\\" + logName + "\\";
    CBootFlowCtrl ctrl;
    ctrl.Init(normal.get(), slc.get(), logFolder, flash.get(), &ext, disk->pCmd);
    CFDLFactory fdl;  // registers every descriptor as it is made
    {
        std::string cq, wordLine, type, ini;
        // All four are plain strings and the two calls take them in different orders (type and ini
        // come last here, but first after the flash id in GetFDL), so a swap would still compile.
        GetFlashCfgPaths(GetFlashSelect(firstId, conf->GetFlashSelect()), cq, wordLine, type, ini);
        fdl.GetFDL(FieldText(flashParam.szFlashId, sizeof flashParam.szFlashId), type, ini, cq, wordLine);
    }
    // 13. The test. A controller that failed without saying why failed its test.
    std::vector<TAB_MAP> maps;
    // The controller receives the address of the factory's current-descriptor pointer, so it can
    // change which descriptor is current; the factory has to outlive the test.
    const bool passed = DoBootTest(ctrl, maps, &fdl.m_pCurFdl);
    WORD firstCode = ctrl.GetFirstResultCode();
    if (!passed && firstCode == 0) firstCode = bootflow::RESULT_TEST_FAILED;
    // 14-15. What was built, dumped whether or not the test passed.
    std::vector<TAB_MAP> merged;
    // An overlap is only traced, because it affects the dump and not the verdict of the test.
    if (!MergeAllMap(flash->m_tFlashParam.wRealPageOfBlock, merged, {&maps}))
        steps.Trace("the boot maps overlap; the dump shows the first of each place.");
    if (conf->GetLogOutputMode() == 0) {
        OutputTabInfoCsv(logName, merged, {});
        OutputAlgTabBin(logName, merged);
    }
    // 16. A failed test.
    if (!passed) {
        // firstCode cannot be 0 here, since a failure without a code was replaced above.
        steps.Forward(GetBootFlowPartName(), firstCode);
        steps.Fail(kErrBootTest, "DoBootTest fail!", __LINE__);
    }
    // 17. The result.
    return finish();
}
