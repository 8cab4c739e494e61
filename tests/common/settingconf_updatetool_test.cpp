// The update-tool settings and the takeover of a dropped VIUpdateToolConfig.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/SettingConf.h"
#include "tests/support/DropTakeoverTest.h"

namespace fs = std::filesystem;

namespace {

// SN_TYPE and SN_LEN are above 255 on purpose, so the tests can see what an 8-bit field keeps of
// them. The text uses CRLF line ends because it is later compared with Setting.ini as a whole, not
// key by key.
const char kDropped[] =
    "[PRODUCT_INFO]\r\nIS_PRODUCT_MODIFY=False\r\nPRODUCT_NAME=SSD 4TB\r\nVENDOR_INFO=OTHER\r\nFW_VERSION=SN13000B\r\n"
    "[SN_INFO]\r\nIS_SN_MODIFY=TRUE\r\nSN_TYPE=259\r\nSN_LEN=300\r\nSTART_SN=Q1\r\nEND_SN=Q9\r\nSN_MASK=Q#\r\n";

using testsupport::ReadHostFile;

class SettingConfUpdateToolTest : public testsupport::DropTakeoverTest {};

// With nothing dropped, the values come from the Setting.ini of the test's tool root. The empty
// log at the end shows that a missing drop is the normal case and is not reported.
TEST_F(SettingConfUpdateToolTest, ReadsTheToolsOwnSettingsWithoutADroppedFile) {
    const _STR_UPDATE_TOOL_CFG u = Conf()->GetUpdateToolConfig();
    EXPECT_EQ(u.IS_PRODUCT_MODIFY, 1);
    EXPECT_EQ(u.PRODUCT_NAME, "SSD_1TB_NEW");
    EXPECT_EQ(u.VENDOR_INFO, "VNDR");
    EXPECT_EQ(u.FW_VERSION, "SN12046A");
    EXPECT_EQ(u.IS_SN_MODIFY, 1);
    EXPECT_EQ(u.SN_TYPE, 2);
    EXPECT_EQ(u.SN_LEN, 12);
    EXPECT_EQ(u.START_SN, "UP0000000100");
    EXPECT_EQ(u.END_SN, "UP0000000199");
    EXPECT_EQ(u.SN_MASK, "UP##########");
    EXPECT_EQ(u.IS_CLEAR_SMART, 1);
    EXPECT_TRUE(log.empty());
}

TEST_F(SettingConfUpdateToolTest, ADroppedFileBecomesTheToolsSettingsAndStays) {
    // The file has to be in place before the settings are asked for. Mode 0600 gives others no
    // write access, which the takeover requires. The returned host path is kept to check that the
    // source is still there afterwards.
    const std::string dropped = drop.Drop("VIUpdateToolConfig.ini", kDropped, 0600);
    const _STR_UPDATE_TOOL_CFG u = Conf()->GetUpdateToolConfig();
    EXPECT_EQ(root.ReadFile("UpDateCfg/Setting.ini"), kDropped);
    EXPECT_EQ(ReadHostFile(dropped), kDropped);
    EXPECT_EQ(u.IS_PRODUCT_MODIFY, 0);
    EXPECT_EQ(u.PRODUCT_NAME, "SSD 4TB");
    EXPECT_EQ(u.SN_TYPE, 3);  // low 8 bits
    // 300 does not fit in 8 bits either: 300 - 256 = 44.
    EXPECT_EQ(u.SN_LEN, 44);
    EXPECT_EQ(u.SN_MASK, "Q#");
    EXPECT_EQ(u.IS_CLEAR_SMART, 0);  // the dropped file has no [SMART_INFO]

    // The serial generator of the product-update flow reads the new settings.
    std::string sn;
    // The tool's own serials start with 'U' and the dropped range runs from Q1 to Q9, so the first
    // letter alone tells which settings the generator used.
    Conf()->GetNextUpdateSn(0, &sn);
    EXPECT_EQ(sn.front(), 'Q');
}

TEST_F(SettingConfUpdateToolTest, TheToolFolderIsCreatedWhenMissing) {
    // This removes the old Setting.ini together with its folder, so the takeover has to create the
    // folder before it can write the file.
    fs::remove_all(root.HostPath("UpDateCfg"));
    drop.Drop("VIUpdateToolConfig.ini", kDropped);
    EXPECT_EQ(Conf()->GetUpdateToolConfig().PRODUCT_NAME, "SSD 4TB");
    EXPECT_EQ(root.ReadFile("UpDateCfg/Setting.ini"), kDropped);
}

TEST_F(SettingConfUpdateToolTest, ADroppedFileOthersCanWriteIsRefusedAndLogged) {
    const std::string before = root.ReadFile("UpDateCfg/Setting.ini");
    // The last digit of 0646 gives others write access, and that alone makes the file
    // unacceptable. The old settings must then stay in force and Setting.ini must keep its bytes.
    drop.Drop("VIUpdateToolConfig.ini", kDropped, 0646);
    EXPECT_EQ(Conf()->GetUpdateToolConfig().PRODUCT_NAME, "SSD_1TB_NEW");
    EXPECT_EQ(root.ReadFile("UpDateCfg/Setting.ini"), before);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("not taken over"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("VIUpdateToolConfig.ini"), std::string::npos) << log[0];
}

TEST_F(SettingConfUpdateToolTest, WithAPackedSettingFileTheTakeoverStillWritesTheIni) {
    // The settings are read from the text copy of Setting.dat, chosen at load;
    // the takeover replaces \UpDateCfg\Setting.ini all the same.
    testsupport::WritePacked(root, "UpDateCfg/Setting.dat", "[PRODUCT_INFO]\r\nPRODUCT_NAME=PACKED\r\n");
    // Unpacking makes the text copy of Setting.dat, so it must follow the writing of that file and
    // precede the first use of the settings.
    testsupport::UnpackToolTree(root);
    drop.Drop("VIUpdateToolConfig.ini", kDropped);
    EXPECT_EQ(Conf()->GetUpdateToolConfig().PRODUCT_NAME, "PACKED");
    EXPECT_EQ(root.ReadFile("UpDateCfg/Setting.ini"), kDropped);
}

}  // namespace
