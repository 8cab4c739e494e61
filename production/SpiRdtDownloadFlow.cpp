/*
 * Takes one port through the RDT download for SPI boot. Run makes sure the disk record names a
 * flash listed in the map, picks the flash configuration by that name, switches the drive to the
 * table-writing code and lets the SPI boot flow do the download. The order is fixed, since each
 * stage works with what the one before it set up. Once the frame is open, every exit goes through
 * the same finishing step, which derives the result from the error store.
 */
#include "production/SpiRdtDownloadFlow.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "WrAlgTabManage/BootFlowCtrl.h"
#include "WrAlgTabManage/TarqRDTSpiBoot.h"
#include "boot/TabDump.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "drivemodel/FlowFlashConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "production/FlowSteps.h"
#include "production/MultiProduction.h"
#include "production/ProgressReport.h"

namespace {

constexpr const char* kTag = "!SPIDownloadRDTScanFlow";
constexpr short kErrExtendFlash = 2;
constexpr short kErrCodeInit = 17;
constexpr short kErrSwitchTab = 18;
constexpr short kErrSpiBoot = 21;
constexpr short kErrNoSpiMap = 50;

// The section names of the map in file order; empty when there is no map.
std::vector<std::string> MapNames() {
    std::vector<std::string> names;
    const std::string path = CTarqRDTSpiBoot::FlashIdMapPath();
    // A missing map and a map without sections look the same to the callers: no names.
    if (path.empty() || !PublicW32::IsFileExist(path)) return names;
    PublicW32::IIniFile(path).GetSectionNames(names);
    return names;
}

}  // namespace

namespace spirdt {

// "98DE" passes; an empty name, "98-E" and a name of 17 digits do not.
bool IsValidMapName(const std::string& name) {
    if (name.empty() || name.size() > kMaxIdChars) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

}  // namespace spirdt

bool IsFlashIdInSpiMap(const std::string& flashId) {
    for (const std::string& name : MapNames()) {
        // Besides malformed names this drops an empty one, which as a prefix would match every
        // flash ID.
        if (!spirdt::IsValidMapName(name)) continue;
        // The comparison respects case, and a name longer than the ID cannot match: "98DE" fits
        // "98DE9493", while "98de" does not.
        if (flashId.compare(0, name.size(), name) == 0) return true;
    }
    return false;
}

bool GetSpiFlashIdMap(char* flashIdField) {
    if (flashIdField == nullptr) return false;
    const std::vector<std::string> names = MapNames();
    // Only the first section counts; when it is not valid, later ones are not tried.
    if (names.empty() || !spirdt::IsValidMapName(names.front())) return false;
    // At most 16 of the 17 bytes change, so the last byte stays as it was. With the name "98DE", a
    // field holding "ABCDEF01" becomes "98DEEF01".
    std::memcpy(flashIdField, names.front().data(), names.front().size());
    return true;
}

// Copies the record's first flash ID into the model, so a replacement from the map has to be in
// szFlashId before this is called.
void SetSingleCeModel(_STR_DISK_PARAM* disk) {
    if (disk == nullptr) return;
    std::memset(disk->aszFlashId, 0xFF, sizeof disk->aszFlashId);
    std::memcpy(disk->aszFlashId[0][0], disk->szFlashId, DISK_FLASH_ID_LEN);
    disk->tChannelModel.byChannelNum = 1;
    std::memset(disk->tChannelModel.abyChannel, 0xFF, sizeof disk->tChannelModel.abyChannel);
    disk->tChannelModel.abyChannel[0] = 0;
    disk->tCeModel.byCeNum = 1;
    std::memset(disk->tCeModel.abyCe, 0xFF, sizeof disk->tCeModel.abyCe);
    disk->tCeModel.abyCe[0][0] = 0;
}

std::string GetLogRootDir(const std::string& runName) { return "\\UI_3\\log\\" + runName; }

e_Bool CSpiRdtDownloadRun::Run() {
    _STR_DISK_PARAM* disk = m_mp->GetDiskParam();
    // Nothing has been opened yet, so this is the one return that skips the finishing step.
    if (disk == nullptr) return false;
    CSettingConf* conf = CSettingConf::GetInstance();

    // 1-2. The frame.
    _STR_FLOW_STATUS st;
    m_mp->OpenFrame(CMultiProduction::FrameKind::Mp, &st);
    const std::string logName = m_mp->MakeLogName(CMultiProduction::LogKind::Boot);
    CLogManage log(logName);
    CSSDErrorCode err(disk->byPortNo, log.GetLogPath() + "\\ExceptionDetailInfo.bin");
    const flowsteps::CStepLog steps(&log, &err, kTag);
    const auto finish = [&] { return flowsteps::FinishRun(&err, &st, m_mp); };

    // 3. A flash the SPI download knows.
    if (!IsFlashIdInSpiMap(FieldText(disk->szFlashId, DISK_FLASH_ID_LEN))) {
        // Only a drive whose ID matches no section is renamed and cut down to a single CE; a drive
        // that matches keeps its ID and its model.
        if (!GetSpiFlashIdMap(disk->szFlashId)) {
            steps.Fail(kErrNoSpiMap, "no flash of the SPI flash-ID map fits the drive!", __LINE__);
            return finish();
        }
        SetSingleCeModel(disk);
    }
    // Read after the possible replacement, so the configuration and the extended record are looked
    // up under the name from the map.
    const std::string firstId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
    // 4-5. The flash configuration and its parameter block.
    std::unique_ptr<CBaseFlashConf> flash = MakeFlowFlashConf(firstId);
    _STR_FLASH_PARAM flashParam = flash->m_tFlashParam;
    m_mp->SetFlashParam(&flashParam);
    // 6. The extended flash record.
    _STR_EXTEND_FLASH_INFO ext{};
    if (!GetExtendFlashInfo(conf->GetFlashSelect(), firstId, &ext)) {
        steps.Fail(kErrExtendFlash, "GetExtendFlashInfo fail!", __LINE__);
        return finish();
    }
    m_mp->SetExtendFlashConf(CExtendFlashConf::GetInstance());
    // 7-8. The table-writing code.
    CCodeManage code(log.GetLogPath() + "\\debuglog.txt", 1);
    if (!code.Init(&ext, disk->pCmd, flowsteps::SingleCeFlag(*disk), 0, 0)) {
        steps.Fail(kErrCodeInit, "init code manage fail!", __LINE__);
        return finish();
    }
    if (!code.SwitchCode(E_WRITE_TAB_CODE)) {
        // The code manager's own error is passed on ahead of the general one, so the cause is
        // reported before the step that failed.
        steps.Forward(code.GetPartNameOfFirstErr(), code.GetFirstErrorCode());
        steps.Fail(kErrSwitchTab, "switch write table code fail!", __LINE__);
        return finish();
    }
    // 9-12. The RDT SPI boot built, written and read back.
    const std::string bootFolder = PublicW32::GetModulePath() + GetLogRootDir(logName) + "\\";
    CSpiBootFlow spi;
    spi.Init(disk->pCmd, &ext, bootFolder, flash.get(), &code);
    std::vector<TAB_MAP> maps;
    const bool passed = spi.DownloadRdtSpiBoot(maps);
    // Written before the outcome is checked, so a failed download leaves its table list as well.
    if (conf->GetLogOutputMode() == 0) OutputTabInfoCsv(logName, maps, {});
    if (!passed) {
        const WORD first = spi.GetFirstResultCode();
        // The boot flow can fail without a result code of its own; RESULT_TEST_FAILED is then
        // reported instead of 0.
        steps.Forward(GetBootFlowPartName(), first != 0 ? first : WORD{bootflow::RESULT_TEST_FAILED});
        steps.Fail(kErrSpiBoot, "DownloadRdtSpiBoot fail!", __LINE__);
    }
    // 13. The result.
    return finish();
}
