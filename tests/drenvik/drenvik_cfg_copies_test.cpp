// A station's configuration round trip as the operator program makes it: the
// shipped tree (packed files, no copies) unpacked at start, a production run
// through libDrenvik.so on the copies, settings changed by the operator's
// pages, everything packed back at exit and found again at the next start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "platform/path.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "ui/config/CfgCheck.h"
#include "ui/config/PackedCfgFile.h"
#include "ui/config/TempCfgCopies.h"

namespace {

namespace fs = std::filesystem;

class DrenvikCfgCopiesTest : public drenviktest::DrenvikRunTest {
protected:
    std::string Station(const std::string& rel) const { return root.Host() + "\\" + rel; }
    std::string Unpacked(const std::string& rel) const {
        EXPECT_TRUE(UnpackCfgFile(Station(rel), root.Host() + "\\check\\out.txt")) << rel;
        return root.ReadFile("check/out.txt");
    }
    // What the program does at start before anything reads the settings.
    void Start() {
        CSettingConf::ReleaseInstance();
        ReleaseFlashObjects();
        ASSERT_TRUE(UnpackCfgFilesToTemp());
    }
};

}  // namespace

TEST_F(DrenvikCfgCopiesTest, UnpackRunChangePackBackAndFindItAgain) {
    // As shipped: packed files only, the scan scripts among them.
    testsupport::PackScanScripts(root);
    testsupport::RemoveTempToolFolder();
    Start();
    // The production tests' own settings go into the copies, as before.
    testsupport::OverlayFlashSections(root, "example-production");
    SetPrivate("DEBUG", "MP_TYPE", "0");
    ReleaseFlashObjects();

    const testsupport::ExampleDrive d = testsupport::SupportedExampleDrives().front();
    d.SelectParamFile(root);
    auto p = MakePort(d, 0);
    {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&p->rec));
        EXPECT_TRUE(mp.Production());
    }
    ASSERT_FALSE(window->Steps().empty());
    EXPECT_EQ(window->Steps().back().Text(2, 6), "PASS !");
    ExpectPassedRunLog(0);

    // The operator's pages change a packed private setting, a parameter-file
    // setting and a file that has a plain .ini beside its .dat.
    CSettingConf::ReleaseInstance();
    CSettingConf* c = CSettingConf::GetInstance();
    ASSERT_FALSE(c->GetIsEraseAllBlk());
    ASSERT_TRUE(c->SetIsEraseAllBlk(1));
    ASSERT_TRUE(c->SetTestDescribe("round trip"));
    std::string obbCopy;
    ASSERT_TRUE(GetDatTempTxtPath(Station("ssd\\conf\\map\\ObbParam.dat"), obbCopy));
    ASSERT_TRUE(PublicW32::IIniFile(obbCopy).WriteString("OBB", "OBB_LEVEL", "7"));
    ASSERT_TRUE(SetCfgFileMd5());

    std::string tempRoot = plat::ToHostPath(GetTempCfgRoot());
    CSettingConf::ReleaseInstance();
    ASSERT_TRUE(PackTempCfgFiles());
    EXPECT_FALSE(fs::exists(tempRoot));
    EXPECT_TRUE(IsPackedCfgFile(Station("ssd\\conf\\Setting\\PrivateCfg.dat")));
    EXPECT_NE(Unpacked("ssd\\conf\\Setting\\PrivateCfg.dat").find("IS_ERASE_ALL_BLK=True"), std::string::npos);
    EXPECT_NE(root.ReadFile("ssd/conf/map/ObbParam.ini").find("OBB_LEVEL=7"), std::string::npos);
    EXPECT_EQ(Unpacked("ssd\\conf\\map\\ObbParam.dat"), root.ReadFile("ssd/conf/map/ObbParam.ini"));

    // The next start sees both changes, and its copies pass the list written
    // in the run before.
    Start();
    c = CSettingConf::GetInstance();
    EXPECT_TRUE(c->GetIsEraseAllBlk());
    EXPECT_EQ(c->GetTestDescribe(), "round trip");
    EXPECT_TRUE(CheckCfgFileMd5());
    tempRoot = plat::ToHostPath(GetTempCfgRoot());
    CSettingConf::ReleaseInstance();
    ASSERT_TRUE(PackTempCfgFiles());
    EXPECT_FALSE(fs::exists(tempRoot));
}
