/*
 * Takes a simulated drive from the watcher's description to a disk handed to the thread manager.
 * The watcher's block fills the drive's record, the configuration supplies the simulator path and
 * scan type, and the flash selection is rewritten from the part's own configuration before the
 * manager is called. The caller's VirtualDrive owns the command object, while the record and the
 * disk info hold plain pointers to it.
 */
#include "tests/support/VirtualDrive.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/SettingConf.h"
#include "drivewatch/VDiskInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "threadmanage/IThreadManage.h"

namespace testsupport {

namespace {

constexpr BYTE kScanTypeRdt = 7;

void SetText(char* field, std::size_t size, const std::string& text) {
    // Clearing first and copying at most size - 1 bytes keeps the field terminated: a field of 16
    // takes 15 characters. The size must be at least 1, because 0 - 1 would wrap.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

_STR_DISK_INFO BuildDiskInfoFromRecord(const _STR_DISK_PARAM& rec, HWND frame) {
    _STR_DISK_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.diskPortNo = rec.byPortNo;
    info.diskPhyNo = rec.byPhyDiskNo;
    info.pCmd = rec.pCmd;
    info.hWnd = frame;
    std::memcpy(info.chMap, rec.tChannelModel.abyChannel, sizeof(info.chMap));
    for (std::size_t ch = 0; ch < DISK_INFO_CHANNELS; ++ch) {
        std::memcpy(info.ceMap[ch], rec.tCeModel.abyCe[ch], sizeof(info.ceMap[ch]));
        // The length is the smaller of the two fields, so neither side is overrun if their sizes
        // differ.
        for (std::size_t ce = 0; ce < DISK_INFO_CES; ++ce)
            std::memcpy(info.flashId[ch][ce], rec.aszFlashId[ch][ce],
                        std::min(sizeof(info.flashId[ch][ce]), sizeof(rec.aszFlashId[ch][ce])));
    }
    return info;
}

bool AttachVirtualDrive(ITessoly& watcher, IThreadManage& manager, BYTE port, HWND frame, VirtualDrive& drive,
                        std::string& why) {
    // The watcher's block, prepared as the main page prepares it.
    _STR_VDISK_INFO block;
    // In the channel and CE maps 0 marks an entry in use, as the loops below test, so the 0xFF
    // fill starts every entry as absent. The ID text and the two counts need real zeros instead.
    std::memset(&block, 0xFF, sizeof(block));
    std::memset(block.szFlashId, 0, sizeof(block.szFlashId));
    block.tChannelModel.byChannelNum = 0;
    block.tCeModel.byCeNum = 0;
    if (watcher.LoadVirtualDisks(&block) != 1) {
        why = "the watcher could not describe the simulated drive";
        return false;
    }

    _STR_DISK_PARAM& rec = drive.rec;
    InitDiskParam(&rec);
    rec.byPortNo = port;
    rec.byPhyDiskNo = 0;
    std::memset(rec.szDevName, 0, sizeof(rec.szDevName));
    SetText(rec.szFlashId, sizeof(rec.szFlashId), block.szFlashId);
    rec.tChannelModel = block.tChannelModel;
    rec.tCeModel = block.tCeModel;

    CSettingConf* conf = CSettingConf::GetInstance();
    drive.cmd = std::make_unique<CSimCMD>(std::string());
    // The RAM model is 0 for the RDT scan type and 1 for every other.
    drive.cmd->SetRamModel(conf->GetScanType() != kScanTypeRdt ? 1 : 0);
    drive.pindrelPath = conf->GetPindrelPath();
    if (drive.cmd->OpenDevice(0, drive.pindrelPath, 0) != 1) {
        drive.cmd.reset();
        why = "the simulator did not open on \"" + drive.pindrelPath + "\"";
        return false;
    }
    drive.cmd->CloseDevice();
    // The record only borrows the pointer, so drive must outlive any use of the command object
    // through it.
    rec.pCmd = drive.cmd.get();
    rec.hMainWnd = frame;

    for (std::size_t ch = 0; ch < 8; ++ch) {
        // A flash ID is written only where both the channel and the CE are mapped; other positions
        // keep what InitDiskParam left.
        if (rec.tChannelModel.abyChannel[ch] != 0) continue;
        for (std::size_t ce = 0; ce < 16; ++ce)
            if (rec.tCeModel.abyCe[ch][ce] == 0)
                SetText(rec.aszFlashId[ch][ce], sizeof(rec.aszFlashId[ch][ce]), block.szFlashId);
    }

    // The drive's flash configuration and, from it, the new flash selection.
    const std::string flashId = block.szFlashId;
    std::string cqPath, wlPath, typePath, iniPath;
    GetFlashCfgPaths(GetFlashSelect(flashId, conf->GetFlashSelect()), cqPath, wlPath, typePath, iniPath);
    CBaseFlashConf flash(flashId, typePath, iniPath, cqPath, wlPath);
    std::vector<WORD> caps;
    std::vector<std::string> names;
    CBaseFlashConf::GetCapacityList(flashId, caps);
    CBaseFlashConf::GetFlashNameList(flashId, names);
    char select[256];
    // With a first capacity of 512 the text has the form
    // "<field4>,512Gbit,<name>(<field5>_28)(<mcu>)". An empty capacity list gives 0 and an empty
    // name list gives no name.
    std::snprintf(select, sizeof select, "%s,%dGbit,%s(%s_28)(%s)", flash.GetFlashTypeField4().c_str(),
                  caps.empty() ? 0 : int{caps.front()}, names.empty() ? "" : names.front().c_str(),
                  flash.GetFlashTypeField5().c_str(), conf->GetMcuTypeName().c_str());
    drive.flashSelect = select;
    if (!conf->SetFlashSelect(drive.flashSelect)) {
        drive.cmd.reset();
        why = "the flash selection \"" + drive.flashSelect + "\" was not stored";
        return false;
    }

    const _STR_DISK_INFO info = BuildDiskInfoFromRecord(rec, frame);
    if (!manager.AddDisk(&info, drive.pindrelPath)) {
        drive.cmd.reset();
        why = "the thread manager did not take the drive";
        return false;
    }
    return true;
}

}  // namespace testsupport
