// The code upgrade on the ports rig's tool root: copies of the drive the
// upgrade tests produce (its advance record stores the station's parameter
// file), each running its normal firmware, upgraded through CMultiProduction.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "bench/MpRunRig.h"
#include "common/INI/IniFile.h"
#include "platform/appdata.h"
#include "tests/support/NormalCodeStart.h"
#include "tests/support/UpgradeProducedDrive.h"

namespace bench {

// The upgrade's settings on top of the rig's: the station's parameter file
// is the one the drive stores, the flash records and code set as the drive
// was produced with them, MP kind 4 (the upgrade). The drive must have been
// made before the rig (it makes and removes a tool root of its own).
inline bool UseUpgrade(MpRunRig& rig, const testsupport::UpgradeProducedDrive& made) {
    testsupport::OverlayFlashSections(rig.root, "produced-upgrade");
    if (!testsupport::GiveTheCodeTree(rig.root, made.produced->drive.part.flashId)) return false;
    std::error_code ec;
    std::filesystem::copy_file(std::string(STATION_TEST_DATA) + "/ldpc/ldpc_8_72.txt",
                               testsupport::TextCopyHostPath(rig.root, "public/Coder/Brellum_8_73.dat"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    PublicW32::IIniFile priv(CSettingConf::GetPrivateCfgPath());
    for (const auto& [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
             {"CS_BT_CORE_TYPE", "2"}, {"CS_BT_BOOT_POINT_NO", "1"}, {"CS_BT_BOOT_BLK_NUM", "2"},
             {"CS_BT_BOOT_TAB_NUM", "1"}, {"CS_BT_TAB_ECC", "40"}, {"CS_BT_CODE_NUM", "2"},
             {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_CODE_DMA_LEN", "1024"}, {"CS_BT_INFO_RAM_ADDR", "2000F000"},
             {"CS_BT_TABLE_ECC_THR", "6"}, {"CS_BT_CH0_FLAG", "True"}, {"CS_BT_CH0_CE0_FLAG", "True"}})
        priv.WriteString("BOOT_CFG", k, v);
    priv.WriteString("DEBUG", "TABZONE_USER_DATA_LEN", "8");
    priv.WriteString("DEBUG", "ADVANCE_POINT_MAX_BLK_NO", "65535");
    priv.WriteString("DEBUG", "ADVANCE_POINT_MAX_PAGE_NO", "65535");
    priv.WriteString("DEBUG", "MP_TYPE", "4");
    priv.WriteString("APP_CFG", "ALG_TYPE", "1");
    CExtendFlashConf::ReleaseInstance();
    CMcuConf::ReleaseInstance();
    CSettingConf::ReleaseInstance();
    const std::string& log = std::string(made.paramLog.begin(), made.paramLog.end());
    return plat::ReplaceFileContent(CSettingConf::GetInstance()->GetCfgPath(), log);
}

// A copy of the produced drive on a port, its normal firmware started.
inline std::unique_ptr<MpRunPort> MakeUpgradePort(MpRunRig& rig, const testsupport::ProducedDrive& d, BYTE port) {
    auto p = std::make_unique<MpRunPort>();
    TarqSim::DriveConfig config;
    config.serial = testsupport::SimulatedSerial(port);
    p->sim = std::make_shared<TarqSim::TarqSimDrive>(config, std::make_shared<TarqSim::ModelNandStore>(d.CopyNand()));
    const int disk = 10 + port;
    rig.opener->AttachDisk(disk, p->sim);
    p->cmd = std::make_unique<CTarqCMD>();
    _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
    if (p->cmd->Init(&b) != 1 || p->cmd->OpenDevice(disk, "", 1) != 1) return nullptr;
    std::string why;
    if (!testsupport::StartProducedNormalCode(d, *p->sim, p->cmd.get(), why)) return nullptr;
    d.drive.FillDiskParam(p->rec, port, static_cast<BYTE>(disk), static_cast<char>('E' + port));
    p->rec.pCmd = p->cmd.get();
    p->rec.hMainWnd = rig.window->Handle();
    return p;
}

}  // namespace bench
