// The debug build's configuration accessors on a small tool root: values
// written as their keys' widths say and read back, the capacity-percent
// codes, the scan RAM lists, the private configuration's name by parameter
// file, the flash-model path and the update tool's settings with their copy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "platform/path.h"
#include "tests/support/DropFolder.h"
#include "tests/support/TempToolRoot.h"

namespace {

// Runs the configuration manager against a temporary tool root, so that each test starts with
// known files and a fresh singleton. SetUp drops the old manager and writes UI.conf, which names
// Demo.conf as the parameter file. The manager is then created by the first Conf() call of a test
// and works on these files. Tests write through the setters and check both the getters and the raw
// text of the keys, which Private() reads from the file. TearDown drops the manager before the
// root is destroyed.
class MachineCfgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A manager left from an earlier test would still refer to that test's root, so it goes
        // before the new files are written.
        CSettingConf::ReleaseInstance();
        root.WriteFile("UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\ssd\\conf\\Demo.conf\r\n");
        root.WriteFile("ssd/conf/Demo.conf", "[TEST_PROCEDURE]\r\nIS_SCAN_RAM=True\r\n");
    }
    void TearDown() override { CSettingConf::ReleaseInstance(); }

    // Fetched anew on each call, because a pointer kept across ReleaseInstance() would dangle.
    CSettingConf* Conf() { return CSettingConf::GetInstance(); }
    // The private configuration as the manager has it open.
    PublicW32::IIniFile Private() { return PublicW32::IIniFile(Conf()->GetPrivateCfgFilePath()); }

    testsupport::TempToolRoot root;
};

TEST_F(MachineCfgTest, SettersWriteTheKeysWidthAndGettersReadItBack) {
    CSettingConf* c = Conf();
    // Values wider than their key: the setter's own width decides.
    int const wide = 300, wider = 70000, minusOne = -1;
    c->SetSerialPort(static_cast<DWORD>(minusOne));
    c->SetBadColType(minusOne);
    c->SetCmdProto(static_cast<BYTE>(wide));
    c->SetBlkNum(static_cast<WORD>(wider));
    // p is opened here but also finds a key that is set further down, so its reads have to reflect
    // the file as it is at the time of the call.
    PublicW32::IIniFile const p = Private();
    EXPECT_EQ(p.GetString("MACHINE_CFG", "SERIAL_PORT", ""), "4294967295");
    EXPECT_EQ(p.GetString("APP_CFG", "BAD_COL_TYPE", ""), "-1");
    EXPECT_EQ(p.GetString("MACHINE_CFG", "CMD_PROTO", ""), "44");
    EXPECT_EQ(p.GetString("DEBUG", "BLK_NUM", ""), "4464");
    EXPECT_EQ(c->GetSerialPort(), 0xFFFFFFFFu);
    EXPECT_EQ(c->GetBadColType(), -1);

    c->SetEnSerial(1);
    c->SetSocketIpaddr(0x7F000001);
    c->SetCsBtG3SegNum(7);
    // 0xBEEF has its top bit set, so it only reads back equal if the value stays unsigned.
    c->SetHighFormatTableEcc(0xBEEF);
    c->SetH2Mode(-5);
    c->SetIsUseBadCol(1);
    c->SetMaxRowAddrVal(0x80001234);
    c->SetJmCfgPath("D:\\jm\\JMCfg.ini");
    c->SetFwPath("\\vezi\\fw.bin");
    EXPECT_TRUE(c->GetEnSerial());
    // No setter touched this switch, so it shows the default for an absent key.
    EXPECT_FALSE(c->GetEnSocket());
    EXPECT_EQ(c->GetSocketIpaddr(), 0x7F000001u);
    EXPECT_EQ(c->GetCsBtG3SegNum(), 7);
    EXPECT_EQ(c->GetHighFormatTableEcc(), 0xBEEF);
    EXPECT_EQ(c->GetH2Mode(), -5);
    EXPECT_TRUE(c->GetIsUseBadCol());
    // This key is stored as hexadecimal text with its prefix, unlike the decimal numbers above,
    // and the getter has to parse that form.
    EXPECT_EQ(p.GetString("OFFICIAL_ALG_ADDR", "MAX_ROW_ADDR_VAL", ""), "0x80001234");
    EXPECT_EQ(c->GetMaxRowAddrVal(), 0x80001234u);
    std::string path;
    c->GetJmCfgPath(path);
    EXPECT_EQ(path, "D:\\jm\\JMCfg.ini");
    c->GetFwPath(path);
    EXPECT_EQ(path, "\\vezi\\fw.bin");

    // Setters whose getters the release build has: they meet in one key,
    // the page-number reader's trailing blank included.
    c->SetAlgType(-2);
    c->SetDebugMode(9);
    c->SetAdvancePointMaxPageNo(4096);
    c->SetSelectLun(3);
    c->SetEnableRandomBadblk(1);
    c->SetSubVer("D1");
    EXPECT_EQ(c->GetAlgType(), -2);
    EXPECT_EQ(c->GetDebugMode(), 9);
    EXPECT_EQ(c->GetAdvancePointMaxPageNo(), 4096);
    EXPECT_EQ(c->GetSelectLun(), 3);
    EXPECT_TRUE(c->GetEnableRandomBadblk());
    EXPECT_EQ(c->GetSubVer(), "D1");
    // Of the parameter file and UI.conf.
    EXPECT_TRUE(c->GetIsScanRam());
    EXPECT_FALSE(c->GetIsOpenAutoMp());
}

TEST_F(MachineCfgTest, CapacityPercentIsKeptAsACodeOfTenths) {
    // Each case gives the percentage to set, the text expected in the file and the percentage read
    // back.
    struct Case {
        double set;
        const char* stored;
        double read;
    };
    // Above 0.9 is stored as code 0, which reads as 0.1.
    for (const Case& k : {Case{0.05, "0", 0.1}, Case{0.1, "0", 0.1}, Case{0.25, "2", 0.3}, Case{0.3, "2", 0.3},
                          Case{0.9, "8", 0.9}, Case{0.95, "0", 0.1}}) {
        Conf()->SetAlgCapPercent(k.set);
        EXPECT_EQ(Private().GetString("APP_CFG", "ALG_CAP_PERCENT", ""), k.stored) << k.set;
        EXPECT_DOUBLE_EQ(Conf()->GetAlgCapPercent(), k.read) << k.set;
    }
    // A code outside 0 to 8 reads as 0.1; only its low byte counts.
    Private().WriteInt64("APP_CFG", "ALG_CAP_PERCENT", 9);
    EXPECT_DOUBLE_EQ(Conf()->GetAlgCapPercent(), 0.1);
    // 0x103 has the low byte 3, which reads as (3 + 1) / 10 = 0.4.
    Private().WriteInt64("APP_CFG", "ALG_CAP_PERCENT", 0x103);
    EXPECT_DOUBLE_EQ(Conf()->GetAlgCapPercent(), 0.4);
}

TEST_F(MachineCfgTest, ScanRamListsLeaveOutEmptyAndAllOnesAddresses) {
    PublicW32::IIniFile const p = Private();
    p.WriteString("RAM_ADDR", "SCAN_RAM_ADDR_MIN_0", "0x1000");
    p.WriteString("RAM_ADDR", "SCAN_RAM_ADDR_MIN_2", "0xFFFFFFFF");
    p.WriteString("RAM_ADDR", "SCAN_RAM_ADDR_MIN_4", "0x4000");
    p.WriteString("RAM_ADDR", "SCAN_RAM_ADDR_MAX_1", "0x8000FFFF");
    p.WriteString("RAM_ADDR", "SUPER_INDEX_ADDR", "0xA0000000");
    p.WriteString("RAM_ADDR", "SCAN_RAM_ADDR_MAX_5", "0x9000");  // beyond index 4
    // The list is packed, so a position in it is not the key's index: the address of key 4 is the
    // second element, because keys 1 and 3 are absent and key 2 is all ones.
    EXPECT_EQ(Conf()->GetScanRamAddrMin(), (std::vector<DWORD>{0x1000, 0x4000}));
    EXPECT_EQ(Conf()->GetScanRamAddrMax(), (std::vector<DWORD>{0x8000FFFF}));
    EXPECT_EQ(Conf()->GetSuperIndexAddr(), 0xA0000000u);
}

TEST_F(MachineCfgTest, PrivateConfigurationFollowsTheParameterFileForOtherToolTypes) {
    // Writes the two files that decide the name, then checks that the static lookup and the open
    // manager agree on the path of the text copy.
    auto expect = [&](const std::string& cfgPath, int toolType, const std::string& name) {
        // The manager may have taken its path from the previous case, so it has to be created
        // again after the files change.
        CSettingConf::ReleaseInstance();
        root.WriteFile("UI_3/UI.conf", "[CFG]\r\nCFG_PATH=" + cfgPath + "\r\n");
        root.WriteFile("UI_3/MainCfg.ini", "[TYPE]\r\nTOOL_TYPE=" + std::to_string(toolType) + "\r\n");
        std::string copy;
        GetDatTempTxtPath(PublicW32::GetModulePath() + "\\ssd\\conf\\Setting\\" + name, copy);
        EXPECT_EQ(CSettingConf::GetPrivateCfgPath(), copy) << cfgPath << " " << toolType;
        EXPECT_EQ(Conf()->GetPrivateCfgFilePath(), copy) << cfgPath << " " << toolType;
    };
    // With tool type 0, the ending of the parameter file's name chooses between the virtual and
    // the real configuration.
    expect("\\UI_3\\Parameter\\Demo_Virtual.conf", 0, "PrivateCfg_Virtual.dat");
    expect("\\UI_3\\Parameter\\Demo.conf", 0, "PrivateCfg_Real.dat");
    expect("", 2, "PrivateCfg.dat");
    // Tool type 3 has a name of its own, and the _Virtual ending makes no difference to it.
    expect("\\UI_3\\Parameter\\Demo_Virtual.conf", 3, "SAPrivateCfg.dat");
}

TEST_F(MachineCfgTest, FlashModelPathIsWrittenOnlyIntoAnExistingPublicConfiguration) {
    // The file does not exist yet, so this call must do nothing: it creates neither the file nor
    // its folder.
    Conf()->SetPublicCfgPath("\\public\\Model");
    EXPECT_FALSE(root.Exists("public/Conf/PublicConf.ini"));
    EXPECT_FALSE(root.Exists("public/Conf"));
    // The section alone is enough; the key itself may be missing and is added by the next call.
    root.WriteFile("public/Conf/PublicConf.ini", "[PUBLIC_CFG_PATH]\r\n");
    Conf()->SetPublicCfgPath("\\public\\Model");
    EXPECT_EQ(PublicW32::IIniFile(root.HostPath("public/Conf/PublicConf.ini"))
                  .GetString("PUBLIC_CFG_PATH", "FLASH_MODEL_CFG_PATH", ""),
              "\\public\\Model");
}

TEST_F(MachineCfgTest, UpdateToolSettingsRoundTripAndLeaveAPrivateCopyForTheTool) {
    // Set up before the settings are saved, because saving also places the copy in this folder.
    testsupport::DropFolder drop;
    _STR_UPDATE_TOOL_CFG rec;
    rec.IS_PRODUCT_MODIFY = 1;
    rec.PRODUCT_NAME = "Disk";
    rec.VENDOR_INFO = "Vendor";
    rec.FW_VERSION = "V1.2";
    rec.IS_SN_MODIFY = 1;
    rec.SN_TYPE = 3;
    rec.SN_LEN = 12;
    rec.START_SN = "SN0001";
    rec.END_SN = "SN9999";
    rec.SN_MASK = "SN####";
    rec.IS_CLEAR_SMART = 1;
    Conf()->SetUpdateToolConfig(rec);

    const std::string setting = root.ReadFile("UpDateCfg/Setting.ini");
    // Without this check, two missing files could both read as empty and pass the comparison
    // below.
    ASSERT_FALSE(setting.empty());
    EXPECT_EQ(testsupport::ReadHostFile(drop.TempDir() + "/VIUpdateToolConfig.ini"), setting);
    struct stat st{};
    ASSERT_EQ(::stat(drop.TempDir().c_str(), &st), 0);
    // The folder of the copy is open to its owner only, with no rights for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    _STR_UPDATE_TOOL_CFG const back = Conf()->GetUpdateToolConfig();
    EXPECT_EQ(back.IS_PRODUCT_MODIFY, 1);
    EXPECT_EQ(back.PRODUCT_NAME, "Disk");
    EXPECT_EQ(back.VENDOR_INFO, "Vendor");
    EXPECT_EQ(back.FW_VERSION, "V1.2");
    EXPECT_EQ(back.IS_SN_MODIFY, 1);
    EXPECT_EQ(back.SN_TYPE, 3);
    EXPECT_EQ(back.SN_LEN, 12);
    EXPECT_EQ(back.START_SN, "SN0001");
    EXPECT_EQ(back.END_SN, "SN9999");
    EXPECT_EQ(back.SN_MASK, "SN####");
    EXPECT_EQ(back.IS_CLEAR_SMART, 1);
}

// The counterpart of the test above: the folder already exists with write access for everyone, so
// the settings are saved but no copy stays there.
TEST_F(MachineCfgTest, UpdateToolCopyIsNotLeftInAFolderOthersCanWrite) {
    testsupport::DropFolder drop;
    ASSERT_EQ(::mkdir(drop.TempDir().c_str(), 0777), 0);
    // mkdir applies the process umask to its mode, so chmod is needed to really get 0777.
    ASSERT_EQ(::chmod(drop.TempDir().c_str(), 0777), 0);
    Conf()->SetUpdateToolConfig(_STR_UPDATE_TOOL_CFG{});
    EXPECT_TRUE(root.Exists("UpDateCfg/Setting.ini"));
    EXPECT_FALSE(PublicW32::IsFileExist(drop.TempDir() + "/VIUpdateToolConfig.ini"));
}

}  // namespace
