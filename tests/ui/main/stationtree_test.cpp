// The station the main job runs: station_tree lays out the configuration as
// shipped (packed) and set for the job, with a drive set the drive watcher
// accepts; the built station's Parameter page finds the sets it ships.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/CodeCheck.h"
#include "common/CompressBlock.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/Md5.h"
#include "common/SettingConf.h"
#include "drivewatch/ExampleDrives.h"
#include "drivewatch/SimSource.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"
#include "ui/config/CfgCheck.h"
#include "ui/config/TempCfgCopies.h"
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

// Lays the station out (over what is there: an upgrade); its output, both
// streams, in out. False when it failed.
bool LayOutStation(const std::string& station, std::string& out) {
    const std::string outFile = station + ".lay-out.txt";
    const std::string cmd = std::string(STATION_TREE_TOOL) + " '" + station + "' >'" + outFile + "' 2>&1";
    const bool ok = std::system(cmd.c_str()) == 0;
    out = testsupport::ReadHostFile(outFile);
    std::filesystem::remove(outFile);
    return ok;
}

std::string Digest(const std::string& bytes) {
    std::string digest;
    GetMd5String(bytes.size(), digest, bytes.data());
    return digest;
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

// The digests of the last lay-out name each shipped file by its path below
// the station; a line a hand or a tool rewrote may name it by another
// spelling. It is still that file: an upgrade neither removes it as no longer
// shipped (the active parameter set gone) nor, the time after, takes it as
// removed by the station, and a set the station changed is its own, with
// nothing laid beside. A line that leads out of the station (up past its
// root, absolute, through a link) is named and never acted on.
TEST(StationTree, AnUpgradeTakesTheDigestsPathsInAnySpelling) {
    namespace fs = std::filesystem;
    testsupport::TempToolRoot root;
    const std::string station = root.Host() + "/station";
    std::string out;
    ASSERT_TRUE(LayOutStation(station, out)) << out;
    const std::string active = "UI_3/Parameter/MP_B17A-1x1x1x2.conf";
    const std::string changed = "UI_3/Parameter/MP_N18A-2x2x2x4.conf";
    const std::string shippedActive = testsupport::ReadHostFile(station + "/" + active);
    ASSERT_TRUE(PublicW32::IIniFile(station + "/" + changed).WriteString("SERIAL_NO", "BEGIN_SERIAL", "AA0000000042"));
    const std::string stationsSet = testsupport::ReadHostFile(station + "/" + changed);

    const std::string outside = root.WriteFile("away/outside.txt", "not the station's");
    const std::string outsideDigest = Digest("not the station's");
    fs::create_directory_symlink(root.HostPath("away"), station + "/UI_3/elsewhere");
    const std::vector<std::string> escaping = {"../away/outside.txt", "UI_3/../../away/outside.txt", outside,
                                               "UI_3/elsewhere/outside.txt"};
    std::string manifest = testsupport::ReadHostFile(station + "/.shipped-digests");
    for (const auto& [path, spelt] : {std::pair<std::string, std::string>{active, "./" + active},
                                      {changed, "UI_3//Parameter/./MP_N18A-2x2x2x4.conf"}}) {
        const std::size_t at = manifest.find(" " + path + "\n");
        ASSERT_NE(at, std::string::npos) << path;
        manifest.replace(at + 1, path.size(), spelt);
    }
    for (const std::string& line : escaping) manifest += outsideDigest + " " + line + "\n";
    {
        std::ofstream(station + "/.shipped-digests", std::ios::binary | std::ios::trunc) << manifest;
    }

    for (const char* upgrade : {"first", "second"}) {
        SCOPED_TRACE(std::string(upgrade) + " upgrade");
        ASSERT_TRUE(LayOutStation(station, out)) << out;
        EXPECT_TRUE(testsupport::ReadHostFile(station + "/" + active) == shippedActive) << "the active set is gone";
        EXPECT_EQ(out.find("not laid out again"), std::string::npos) << out;
        EXPECT_TRUE(testsupport::ReadHostFile(station + "/" + changed) == stationsSet) << "the station's set was not kept";
        EXPECT_FALSE(fs::exists(station + "/" + changed + ".shipped-new")) << "the same shipped set laid beside";
        EXPECT_EQ(testsupport::ReadHostFile(outside), "not the station's");
        // Named by the upgrade that read them; it wrote the digests anew.
        if (std::string(upgrade) == "first") {
            for (const std::string& line : escaping) EXPECT_NE(out.find("ignored: " + line), std::string::npos) << out;
        }
    }
}

// An upgrade's integrity lists are its merged lists and nothing else: one
// whose tree no longer ships a packed configuration file leaves no entry for
// it behind, and a list a power cut left as NUL bytes gives way to the
// shipped one, named on the output. Either way the first start after the
// upgrade passes its check, and each code file is listed.
TEST(StationTree, AnUpgradeWritesTheIntegrityListsAnew) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const testsupport::TempToolRoot&)> before;
        bool named;  // the damaged lists, on the upgrade's output
    };
    const Case cases[] = {
        {"a packed file the last lay-out shipped is shipped no more",
         [](const testsupport::TempToolRoot& root) {
             const std::string retired = "public/Conf/FlashCQ_Retired.dat";
             const std::string bytes = root.ReadFile("public/Conf/FlashCQ_TwoPlane.dat");
             root.WriteFile(retired, bytes);
             root.WriteFile(".shipped-digests", root.ReadFile(".shipped-digests") + Digest(bytes) + " " + retired + "\n");
             // Listed, as a field engineer's lists on the station held it.
             ASSERT_TRUE(UnpackCfgFilesToTemp() && SetCfgFileMd5() && PackTempCfgFiles());
         },
         false},
        {"the lists are NUL bytes",
         [](const testsupport::TempToolRoot& root) {
             root.WriteFile("public/Conf/CfgCheck.dat", std::string(4096, '\0'));
             root.WriteFile("public/Conf/CodeCheck.dat", std::string(512, '\0'));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempToolRoot root;
        std::string out;
        ASSERT_TRUE(LayOutStation(root.Host(), out)) << out;
        EXPECT_EQ(out.find("damaged"), std::string::npos) << "a new station has no list to damage: " << out;
        c.before(root);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LayOutStation(root.Host(), out)) << out;
        if (c.named) {
            EXPECT_NE(out.find("CfgCheck.dat is damaged"), std::string::npos) << out;
            EXPECT_NE(out.find("CodeCheck.dat is damaged"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
        }
        EXPECT_FALSE(root.Exists("public/Conf/FlashCQ_Retired.dat"));

        ASSERT_TRUE(UnpackCfgFilesToTemp());
        std::vector<std::string> failed;
        EXPECT_TRUE(CheckCfgFileMd5(&failed)) << [&] {
            std::string names;
            for (const std::string& f : failed) names += " " + f;
            return names;
        }();
        int codeFiles = 0;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root.HostPath("ssd/Code"))) {
            if (!e.is_regular_file()) continue;
            ++codeFiles;
            EXPECT_EQ(CheckCodeFileMd5(e.path().string(), CodeCheckListPath()), 1) << e.path();
        }
        EXPECT_GT(codeFiles, 0);
        EXPECT_TRUE(PackTempCfgFiles());
        testsupport::RemoveTempToolFolder();
    }
}
