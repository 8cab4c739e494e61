// The station the main job runs: station_tree lays out the configuration as
// shipped (packed) and set for the job, with a drive set the drive watcher
// accepts; the built station's Parameter page finds the sets it ships.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/CompressBlock.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "drivewatch/ExampleDrives.h"
#include "drivewatch/SimSource.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Headless.h"
#include "ui/main/MainFramDlg.h"
#include "ui/main/SerialReserve.h"
#include "ui/param/ParameterDlg.h"

namespace {

std::string Unpacked(const std::string& datPath) {
    const std::string block = testsupport::ReadHostFile(datPath);
    std::string text;
    EXPECT_TRUE(PublicW32::UncompressBlockToText(block.data(), static_cast<DWORD>(block.size()), text)) << datPath;
    return text;
}

// Copies the built station's files below to, without its programs and
// libraries: the page under test is the one linked here, and the frame would
// otherwise load the copy's drive watcher and thread manager.
void CopyStationConfiguration(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(e.path(), from);
        if (e.is_directory()) {
            fs::create_directories(target);
        } else if (e.is_regular_file()) {
            char magic[4] = {};
            std::ifstream(e.path(), std::ios::binary).read(magic, sizeof magic);
            if (std::string(magic, sizeof magic) != "\x7f" "ELF") fs::copy_file(e.path(), target);
        }
    }
}

}  // namespace

TEST(StationTree, ConfigurationIsSetForTheJobAndTheDriveSetLoads) {
    testsupport::TempToolRoot root;
    const std::string station = root.Host() + "/station";
    const std::string cmd = std::string(STATION_TREE_TOOL) + " '" + station + "' --ports 12 --drive N18A-2x2x2x4 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    const std::string privateCfg = Unpacked(station + "/ssd/conf/Setting/PrivateCfg.dat");
    EXPECT_NE(privateCfg.find("MP_TYPE=0"), std::string::npos) << "shipped packed, with MP kind 0";
    EXPECT_NE(privateCfg.find("MCU_TYPE=3"), std::string::npos);
    // The production flash sections are laid over the shipped ones.
    const std::string ext = root.WriteFile("ext.ini", Unpacked(station + "/ssd/conf/extend flash/flash.dat"));
    EXPECT_EQ(PublicW32::IIniFile(ext).GetString("2CC41832A200", "DATA_CLST_ECC_MODE", ""), "120");

    const PublicW32::IIniFile ui(station + "/UI_3/UI.conf");
    EXPECT_EQ(ui.GetString("CFG", "CFG_PATH", ""), "\\UI_3\\Parameter\\MP_N18A-2x2x2x4.conf");
    EXPECT_EQ(ui.GetString("UI", "PORT_NUM", ""), "1") << "twelve ports need the 16-port page";
    // Every supported drive's parameter file is set for the job, not only the
    // active one: the program's --drive makes another one active (a file left
    // unsaved made it refuse Start).
    for (const char* name : {"B17A-1x1x1x2", "N18A-2x2x2x4", "B27A-4x2x2x2", "N18A-4x2-gap"}) {
        const PublicW32::IIniFile param(station + "/UI_3/Parameter/MP_" + name + ".conf");
        EXPECT_EQ(param.GetString("TEST_PROCEDURE", "SCAN_TYPE", ""), "0") << name;
        EXPECT_EQ(param.GetString("TEST_PROCEDURE", "TEST_DESCRIBE", ""), "K2") << name;
        EXPECT_EQ(param.GetString("GENERAL", "IS_PARAMETER_SAVE", ""), "True") << name;
        EXPECT_EQ(param.GetString("GENERAL", "FLASH_SELECT", ""),
                  exampledrive::FindExampleDrive(name)->FlashSelect()) << name;
    }
    EXPECT_EQ(PublicW32::IIniFile(station + "/UserCfg/Setting.ini").GetString("OPTION", "MOVE_LOG_TO", ""), "True");
    EXPECT_EQ(PublicW32::IIniFile(station + "/public/DLL/Release/Miradel/Miradel.ini").GetString("PORT_11", "LOG_DEST", ""),
              "AA1000000012");

    EXPECT_TRUE(std::filesystem::exists(station + "/public/Conf/CfgCheck.dat")) << "Start is allowed";
    EXPECT_TRUE(std::filesystem::exists(station + "/public/Conf/CodeCheck.dat"));

    SimDriveSet set;
    std::string why;
    ASSERT_TRUE(LoadSimDriveSet(station + "/sim/drives.set", set, why)) << why;
    ASSERT_EQ(set.drives.size(), 12u);
    EXPECT_EQ(set.drives[11].treeDisk, "sdm");
    EXPECT_EQ(set.drives[11].example, "N18A-2x2x2x4");
    EXPECT_FALSE(set.drives[0].clean || set.drives[11].clean) << "the job's drives come with their seeded defects";
    EXPECT_TRUE(std::filesystem::is_directory(set.tree + "/block/sdm")) << set.tree;

    // A drive the station refuses is no job.
    const std::string bad = std::string(STATION_TREE_TOOL) + " '" + station + "' --drive B27A-8x2x2x2 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

// Every set a fresh station offers in its sets folder passes the set checks
// of Start: it is saved, it is for a drive the station produces, and its
// serial range holds numbers for a full page. A set that would be refused as
// not saved is not shipped.
TEST(StationTree, EverySetItShipsPassesTheStartsSetChecks) {
    namespace fs = std::filesystem;
    testsupport::TempToolRoot root;
    const std::string cmd = std::string(STATION_TREE_TOOL) + " '" + root.Host() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CSettingConf::ReleaseInstance();
    testsupport::UnpackToolTree(root);
    int sets = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(root.HostPath("UI_3/Parameter"))) {
        if (!e.is_regular_file() || e.path().extension() != ".conf") continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        ++sets;
        CSettingConf* conf = CSettingConf::GetInstance();
        conf->SetCfgPath("\\UI_3\\Parameter\\" + name);
        ASSERT_EQ(PublicW32::GetFileNameFromPath(conf->GetCfgFilePath()), name);
        EXPECT_TRUE(conf->GetIsParameterSave()) << "Start refuses it: Settings not saved";
        const exampledrive::ExampleDrive* drive = exampledrive::FindExampleDrive(e.path().stem().string().substr(3));
        ASSERT_NE(drive, nullptr) << "a set for no drive the station produces";
        EXPECT_TRUE(drive->supported);
        EXPECT_EQ(conf->GetFlashSelect(), drive->FlashSelect());
        EXPECT_TRUE(SerialRangeCovers(conf->GetSerialNoInfo(), conf->GetSameSnIsEnableMp(), 23));
        const _STR_SERIAL_NO_INFO info = conf->GetSerialNoInfo();
        std::string why;
        EXPECT_TRUE(SerialRangeCounts(info.BEGIN_SERIAL, info.SERIAL_MASK, info.SN_LEN, why)) << why;
        // A code shipped in a set would be every station's first bar-code
        // batch's serial.
        for (BYTE port = 0; port <= 32; ++port)
            EXPECT_EQ(conf->GetBarCodePort(port), "") << "a bar code shipped for port " << int(port);
    }
    EXPECT_GE(sets, 4);
    EXPECT_FALSE(fs::exists(root.HostPath("ssd/conf/MP_B47R_1TB.conf"))) << "nor left where the fixture keeps it";
    CSettingConf::ReleaseInstance();
    testsupport::RemoveTempToolFolder();
}

// On the built station (a copy): "List No." lists every example drive's set
// with the active one chosen, and "..." opens in the sets folder.
TEST(StationTree, BuiltStationPageListsItsSetsAndBrowsesTheirFolder) {
    testsupport::TempToolRoot root;
    ASSERT_TRUE(std::filesystem::is_regular_file(STATION_LAID_OUT_DIR "/UI_3/UI.conf")) << STATION_LAID_OUT_DIR;
    CopyStationConfiguration(STATION_LAID_OUT_DIR, root.Host());
    CSettingConf::ReleaseInstance();
    testsupport::UnpackToolTree(root);
    CSettingConf* conf = CSettingConf::GetInstance();
    // Other jobs leave the built station with any example drive's set active.
    const std::string active = PublicW32::GetFileNameFromPath(conf->GetCfgPath());
    ASSERT_TRUE(std::filesystem::is_regular_file(root.HostPath("UI_3/Parameter/" + active))) << conf->GetCfgPath();

    ui::CHeadlessBackend backend;
    CMainFramDlg frame;
    backend.SetModalHook([&](ui::CWnd& dlg) {
        if (&dlg != &frame) return;
        frame.SelectTab(TAB_PARAMETER);
        CParameterDlg* page = frame.ParameterPage();
        ASSERT_NE(page, nullptr);
        ui::CComboBox& list = page->m_cbListNo;
        for (const exampledrive::ExampleDrive& d : exampledrive::ExampleDrives()) {
            if (!d.supported) continue;
            EXPECT_GE(list.FindStringExact(-1, "MP_" + d.name), 0) << d.name;
        }
        ASSERT_GE(list.GetCurSel(), 0);
        EXPECT_EQ(list.GetLBText(list.GetCurSel()) + ".conf", active);

        page->m_chkLoadCfgFrom.SetCheck(ui::BST_CHECKED);
        page->OnLoadConfigFrom();
        page->OnBrowseConfig();  // cancelled: nothing is scripted
        ASSERT_EQ(backend.FileRequests().size(), 1u);
        EXPECT_EQ(std::filesystem::path(backend.FileRequests()[0].fileName),
                  std::filesystem::path(root.HostPath("UI_3/Parameter/" + active)));
        EXPECT_EQ(PublicW32::GetFileNameFromPath(conf->GetCfgPath()), active);
        frame.PostMessage(WM_CLOSE);
    });
    frame.DoModal();
    backend.SetModalHook({});
    CSettingConf::ReleaseInstance();
    testsupport::RemoveTempToolFolder();
}
