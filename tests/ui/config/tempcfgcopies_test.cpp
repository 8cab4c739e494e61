#include "ui/config/TempCfgCopies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/PublicFun.h"
#include "platform/path.h"
#include "tests/support/ToolTree.h"
#include "ui/config/PackedCfgFile.h"

namespace {

namespace fs = std::filesystem;

void WriteHost(const std::string& host, const std::string& content) {
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc) << content;
}

class TempCfgCopiesTest : public testsupport::ToolTreeTest {
protected:
    std::string Station(const std::string& rel) const { return root.Host() + "\\" + rel; }
    // The list as paths below the root, '/' separated.
    std::vector<std::string> ListRel() const {
        std::vector<std::string> list;
        CollectCfgFileList(list);
        for (auto& p : list) {
            p = p.substr(root.Host().size() + 1);
            for (char& c : p)
                if (c == '\\') c = '/';
        }
        return list;
    }
    std::string Copy(const std::string& rel) const { return testsupport::TextCopyHostPath(root, rel); }
    std::string TempRoot() const { return plat::ToHostPath(GetTempCfgRoot()); }
    std::string Unpacked(const std::string& rel) const {
        std::string text;
        EXPECT_TRUE(UnpackCfgFile(Station(rel), root.Host() + "\\check\\out.txt")) << rel;
        return root.ReadFile("check/out.txt");
    }
};

}  // namespace

TEST_F(TempCfgCopiesTest, ListFollowsPathCfgTheFoldersAndTheScriptList) {
    const std::vector<std::string> expected = {
        // named by PathCfg.ini (BOOT_CFG has no extension), then the fixed flash file
        "ssd/conf/extend flash/flash.dat", "ssd/conf/extend flash/ssd/flash.dat", "ssd/conf/map/FlashIdMap.dat",
        "ssd/conf/map/ObbParam.dat", "ssd/conf/map/BootCfg.dat", "ssd/conf/map/BadColSet.dat",
        // \public\Conf and \public\Conf\ssd, one level each
        "public/Conf/CodeCheck.dat", "public/Conf/Flash.dat", "public/Conf/FlashCQ_MultiPlane.dat",
        "public/Conf/FlashCQ_SignalPlane.dat", "public/Conf/FlashCQ_TwoPlane.dat", "public/Conf/FlashModelCfg.dat",
        "public/Conf/FlashType.dat", "public/Conf/ssd/Flash.dat", "public/Conf/ssd/FlashCQ_MultiPlane.dat",
        "public/Conf/ssd/FlashCQ_SignalPlane.dat", "public/Conf/ssd/FlashCQ_TwoPlane.dat",
        "public/Conf/ssd/FlashType.dat",
        // private configurations (no .ini there), the MCU file has no .dat
        "ssd/conf/Setting/FWupdatePrivateCfg.dat", "ssd/conf/Setting/PrivateCfg.dat",
        "ssd/conf/Setting/QCPrivateCfg.dat", "ssd/conf/Setting/SAPrivateCfg.dat", "ssd/conf/Setting/VIPrivateCfg.dat",
        // the word-line maps, the coder files
        "public/Conf/WordLineMap/2CC40832A600.dat", "public/Conf/WordLineMap/2CC41832A200.dat",
        "public/Conf/WordLineMap/2CD40C32AA00_M16.dat", "public/Conf/WordLineMap/2CD40C32AA00_N18.dat",
        "public/Coder/Brellum_8_73.dat", "public/Coder/config.dat",
        // the scripts in key order, then FASet (the .ini while it exists)
        "public/Script/LOAD_DEVINFO_SCAN.dat", "public/Script/SAVE_DEVINFO_SCAN.dat",
        "public/Script/FAST_CONCURRENT.dat", "public/Script/ERASE_S_HIGH_SCAN.dat", "public/Script/ERASE.dat",
        "UI_3/Conf/FAE/FASet.ini"};
    EXPECT_EQ(ListRel(), expected);

    // Scripts: a value with nothing after its three leading characters, or one
    // that leads out of the script folder, is left out; FASet falls back to
    // its .dat name.
    root.WriteFile("public/Script/scanScriptPath.ini",
                   "[SCAN_SCRIPT_FILE]\r\nLOAD_DEVINFO_SCAN=..\\\r\nERASE=..\\public\\Script\\..\\..\\..\\x\\ERASE.lua\r\n"
                   "FAST_CONCURRENT=..\\public\\Script\\FAST\r\n");
    fs::remove(root.HostPath("UI_3/Conf/FAE/FASet.ini"));
    std::vector<std::string> list = ListRel();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[list.size() - 2], "public/Script/FAST.dat");
    EXPECT_EQ(list.back(), "UI_3/Conf/FAE/FASet.dat");

    // Without the script list the list ends after the coder files; an .ini in
    // the Setting folder stands for the private configurations.
    fs::remove(root.HostPath("public/Script/scanScriptPath.ini"));
    root.WriteFile("ssd/conf/Setting/sub/Local.ini", "[A]\r\n");
    list = ListRel();
    EXPECT_EQ(list.back(), "public/Coder/config.dat");
    EXPECT_EQ(std::count(list.begin(), list.end(), "ssd/conf/Setting/sub/Local.ini"), 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), "ssd/conf/Setting/PrivateCfg.dat"), 0);
}

TEST_F(TempCfgCopiesTest, RunSeesTheIniBesideAndExitWritesBothBack) {
    ASSERT_TRUE(fs::is_directory(TempRoot()));
    const std::string stale = TempRoot() + "/bin/stale.txt";
    WriteHost(stale, "from a crashed run without a record");
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    EXPECT_FALSE(fs::exists(stale)) << "a start begins from an emptied folder";

    // The copy of ObbParam.dat holds the .ini beside it.
    EXPECT_NE(root.ReadFile("ssd/conf/map/ObbParam.ini").find("SOURCE=beside"), std::string::npos);
    EXPECT_EQ(testsupport::ReadHostFile(Copy("ssd/conf/map/ObbParam.dat")), root.ReadFile("ssd/conf/map/ObbParam.ini"));
    // The run edits the copy; a stray file appears among the copies.
    WriteHost(Copy("ssd/conf/map/ObbParam.dat"), "[OBB]\r\nSOURCE=run\r\n");
    WriteHost(Copy("ssd/conf/map/Planted.dat"), "[X]\r\nY=1\r\n");

    const std::string tempRoot = TempRoot();
    ASSERT_TRUE(PackTempCfgFiles());
    EXPECT_FALSE(fs::exists(tempRoot));
    EXPECT_EQ(root.ReadFile("ssd/conf/map/ObbParam.ini"), "[OBB]\r\nSOURCE=run\r\n");
    EXPECT_TRUE(IsPackedCfgFile(Station("ssd\\conf\\map\\ObbParam.dat")));
    EXPECT_EQ(Unpacked("ssd\\conf\\map\\ObbParam.dat"), "[OBB]\r\nSOURCE=run\r\n");
    EXPECT_FALSE(root.Exists("ssd/conf/map/Planted.dat")) << "only the station's own copies are packed back";
    // FASet.ini, read in place while no FASet.dat exists, keeps what it holds
    // and is packed as it is.
    EXPECT_EQ(Unpacked("UI_3\\Conf\\FAE\\FASet.dat"), root.ReadFile("UI_3/Conf/FAE/FASet.ini"));
}

// The exit empties the copies folder without following a link inside it: the
// links go, what they lead to outside stays.
TEST_F(TempCfgCopiesTest, ExitRemovesLinksInTheFolderNotWhatTheyLeadTo) {
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    const std::string outside = root.HostPath("outside");
    WriteHost(outside + "/keep.txt", "kept");
    const std::string tempRoot = TempRoot();
    fs::create_directory_symlink(outside, tempRoot + "/bin/ssd/linked");
    fs::create_symlink(outside + "/keep.txt", tempRoot + "/bin/keep-link.txt");
    ASSERT_TRUE(PackTempCfgFiles());
    EXPECT_FALSE(fs::exists(fs::symlink_status(tempRoot)));
    EXPECT_EQ(root.ReadFile("outside/keep.txt"), "kept");
}

// The program's end packs back as any exit and leaves the folder's removal
// to a process that outlives it: the folder is gone at once under its own
// name, its waiting copy goes soon after (links removed, not followed), and
// one a stopped removal left behind is removed by the next start.
TEST_F(TempCfgCopiesTest, TheProgramsEndLeavesTheRemovalToAProcessOfItsOwn) {
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    const std::string tempRoot = TempRoot();
    const std::string outside = root.HostPath("outside");
    WriteHost(outside + "/keep.txt", "kept");
    fs::create_directory_symlink(outside, tempRoot + "/bin/ssd/linked");
    WriteHost(Copy("ssd/conf/map/ObbParam.dat"), "[OBB]\r\nSOURCE=end\r\n");
    auto waiting = [&] {
        std::vector<fs::path> found;
        const std::string prefix = fs::path(tempRoot).filename().string() + ".gone.";
        for (const auto& e : fs::directory_iterator(fs::path(tempRoot).parent_path()))
            if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
        return found;
    };

    ASSERT_TRUE(PackTempCfgFilesAtExit());
    EXPECT_FALSE(fs::exists(fs::symlink_status(tempRoot)));
    EXPECT_EQ(root.ReadFile("ssd/conf/map/ObbParam.ini"), "[OBB]\r\nSOURCE=end\r\n") << "packed back first";
    for (int i = 0; i < 500 && !waiting().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(waiting().empty()) << "removed within 5 s";
    EXPECT_EQ(root.ReadFile("outside/keep.txt"), "kept");

    const std::string left = tempRoot + ".gone.1";
    WriteHost(left + "/bin/x.txt", "left by a stopped removal");
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(tempRoot + "/bin"));
}

TEST_F(TempCfgCopiesTest, ADamagedDatGetsNoCopyAndIsNeverWrittenBack) {
    std::string damaged = root.ReadFile("ssd/conf/map/BootCfg.dat");
    damaged[13] ^= 0x40;
    root.WriteFile("ssd/conf/map/BootCfg.dat", damaged);
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    EXPECT_FALSE(fs::exists(Copy("ssd/conf/map/BootCfg.dat")));
    // A writer that makes the copy afterwards makes no packed file of it.
    WriteHost(Copy("ssd/conf/map/BootCfg.dat"), "[BOOT]\r\nBOOT_COPIES=9\r\n");
    ASSERT_TRUE(PackTempCfgFiles());
    EXPECT_EQ(root.ReadFile("ssd/conf/map/BootCfg.dat"), damaged);
}

TEST_F(TempCfgCopiesTest, CopiesLeftByARunThatDidNotPackBackAreRecoveredAtTheNextStart) {
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    WriteHost(Copy("ssd/conf/Setting/PrivateCfg.dat"), "[APP]\r\nSUB_VER=changed\r\n");
    // The run ends without packing back; the next start finds its folder.
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    EXPECT_EQ(Unpacked("ssd\\conf\\Setting\\PrivateCfg.dat"), "[APP]\r\nSUB_VER=changed\r\n");
    EXPECT_EQ(testsupport::ReadHostFile(Copy("ssd/conf/Setting/PrivateCfg.dat")), "[APP]\r\nSUB_VER=changed\r\n");
}

TEST_F(TempCfgCopiesTest, AFailedPackBackKeepsTheFolderForTheNextStart) {
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    WriteHost(Copy("ssd/conf/map/FlashIdMap.dat"), "[FLASH_ID_MAP]\r\nCOUNT=2\r\n");
    // The packed file cannot be replaced: a folder took its name.
    fs::remove(root.HostPath("ssd/conf/map/FlashIdMap.dat"));
    fs::create_directories(root.HostPath("ssd/conf/map/FlashIdMap.dat/x"));
    EXPECT_FALSE(PackTempCfgFiles());
    EXPECT_TRUE(fs::exists(Copy("ssd/conf/map/FlashIdMap.dat"))) << "the change is kept";
    EXPECT_FALSE(UnpackCfgFilesToTemp()) << "a start does not discard what it could not pack back";
    fs::remove_all(root.HostPath("ssd/conf/map/FlashIdMap.dat"));
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    EXPECT_EQ(Unpacked("ssd\\conf\\map\\FlashIdMap.dat"), "[FLASH_ID_MAP]\r\nCOUNT=2\r\n");
}

TEST_F(TempCfgCopiesTest, ExitRewritesOnlyTheDatFilesWhoseContentChanged) {
    using namespace std::string_literals;
    // Plain bytes that go on past a NUL, which the copy's text stops at; and
    // a .dat shipped as plain text.
    testsupport::WritePacked(root, "public/Conf/Padded.dat", "[P]\r\nA=1\r\n\0junk"s);
    root.WriteFile("public/Conf/Plain.dat", "[Q]\r\nB=2\r\n");
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    WriteHost(Copy("public/Conf/Flash.dat"), "[FLASH]\r\nEDITED=1\r\n");

    struct Case {
        const char* rel;
        bool rewritten;
    };
    const Case cases[] = {
        {"ssd/conf/Setting/PrivateCfg.dat", false},  // unchanged
        {"public/Coder/config.dat", false},          // unchanged
        {"public/Conf/Flash.dat", true},             // edited during the run
        {"ssd/conf/map/ObbParam.dat", true},         // took the .ini beside it
        {"public/Conf/Padded.dat", true},            // same text, more plain bytes
        {"public/Conf/Plain.dat", true},             // same text, not packed
    };
    auto inode = [&](const char* rel) {
        struct stat st {};
        EXPECT_EQ(::stat(root.HostPath(rel).c_str(), &st), 0) << rel;
        return st.st_ino;
    };
    std::vector<ino_t> before;
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        before.push_back(inode(c.rel));
        texts.push_back(testsupport::ReadHostFile(Copy(c.rel)));
    }
    ASSERT_TRUE(PackTempCfgFiles());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(inode(c.rel) != before[i], c.rewritten) << c.rel;
        EXPECT_TRUE(IsPackedCfgFile(Station(c.rel))) << c.rel;
        EXPECT_EQ(Unpacked(c.rel), texts[i]) << c.rel;
    }
    EXPECT_EQ(texts[2], "[FLASH]\r\nEDITED=1\r\n");
}
