// The QC common configuration and the takeover of a dropped CommonConfig.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/path.h"
#include "tests/support/DropTakeoverTest.h"

namespace fs = std::filesystem;

namespace {

// Checks where the QC common configuration comes from: the tool's own files, or a CommonConfig
// dropped in the temporary folder, which the manager takes over when the record is read. A
// takeover overwrites the tool's text copy, or its .ini when there is no packed form, so the
// values outlast the dropped file. A dropped file that others can write, or that is a link, is
// refused with a log line and the tool's values stay in force. This text differs from the shipped
// values in the fields compared, so a result shows which source was used.
const char kDropped[] =
    "[BASIS_PARAM]\r\nIS_PRODUCT_NAME=True\r\nPRODUCT_NAME=SSD 2TB\r\nIS_FLASH_CE=False\r\nFLASH_CE=16\r\n"
    "[SMART_CHECK]\r\nIS_SMART=TRUE\r\nCRC_C7=0x2\r\n[CID_SETTING_CHECK]\r\nHIPM=1FF\r\n";

using testsupport::ReadHostFile;

class SettingConfQcTest : public testsupport::DropTakeoverTest {
protected:
    // The text copy of the packed QC configuration the tool ships.
    std::string ToolCopy() { return testsupport::TextCopyHostPath(root, "UI_3/QCConfig/CommonConfig.dat"); }
    // Each call asks the manager again, so a file dropped between two calls is picked up by the
    // second one.
    _STR_QC_COMMON_CFG Read() {
        _STR_QC_COMMON_CFG rec;
        Conf()->GetQcCommonConfig(&rec);
        return rec;
    }
};

TEST_F(SettingConfQcTest, WithoutADroppedFileTheToolsOwnConfigurationIsRead) {
    const _STR_QC_COMMON_CFG q = Read();
    EXPECT_EQ(q.IS_PRODUCT_NAME, 1);
    EXPECT_EQ(q.IS_VENDOR_NAME, 0);
    EXPECT_EQ(q.IS_FLASH_CE, 1);  // "TRUE"
    EXPECT_EQ(q.PRODUCT_NAME, "SSD 1TB");
    EXPECT_EQ(q.DISK_CAPACITY, "52.17");
    EXPECT_EQ(q.MP_VERSION, "TarqXTV8.00.00.00.317");
    EXPECT_EQ(q.FLASH_ID, "2CC40832A600");
    EXPECT_EQ(q.FLASH_CE, "1");
    EXPECT_EQ(q.IS_SMART, 1);
    EXPECT_EQ(q.IS_BAD_BLK_O5, 1);
    EXPECT_EQ(q.BAD_BLK_O5, 0x10u);
    EXPECT_EQ(q.CRC_C7, 0x1Fu);
    EXPECT_EQ(q.IS_RETRY_NUM, 0);
    EXPECT_EQ(q.IS_HIPM, 1);
    EXPECT_EQ(q.HIPM, 1);
    EXPECT_EQ(q.IS_SUPPORT_DEV_SLP, 0);
    EXPECT_EQ(q.SUPPORT_TRIM, 1);
    EXPECT_TRUE(log.empty());
}

// The edits go to the text copy, which is what the manager reads while the packed form is present.
// 1FF is hexadecimal and cut to a byte, 10 means 16, and true in lower case counts as off.
TEST_F(SettingConfQcTest, ValuesFollowTheGetterRules) {
    PublicW32::IIniFile copy(ToolCopy());
    copy.WriteString("CID_SETTING_CHECK", "HIPM", "1FF");
    copy.WriteString("SMART_CHECK", "IS_SMART", "true");
    copy.WriteString("SMART_CHECK", "RETRY_NUM", "10");  // hexadecimal
    const _STR_QC_COMMON_CFG q = Read();
    EXPECT_EQ(q.HIPM, 0xFF);
    EXPECT_EQ(q.IS_SMART, 0);
    EXPECT_EQ(q.RETRY_NUM, 0x10u);
}

TEST_F(SettingConfQcTest, ADroppedFileReplacesTheToolsTextCopyAndStays) {
    const std::string dropped = drop.Drop("CommonConfig.ini", kDropped);
    const _STR_QC_COMMON_CFG q = Read();
    EXPECT_EQ(q.PRODUCT_NAME, "SSD 2TB");
    EXPECT_EQ(q.FLASH_CE, "16");
    EXPECT_EQ(q.IS_FLASH_CE, 0);
    EXPECT_EQ(q.CRC_C7, 2u);
    EXPECT_EQ(q.HIPM, 0xFF);
    // The tool's own copy had 52.17 here. The empty text shows that the dropped file replaces the
    // copy as a whole and is not merged into it key by key.
    EXPECT_EQ(q.DISK_CAPACITY, "");  // the dropped file has no such key
    EXPECT_EQ(ReadHostFile(ToolCopy()), kDropped);
    EXPECT_FALSE(root.Exists("UI_3/QCConfig/CommonConfig.ini"));  // the packed form ships: its copy is replaced
    EXPECT_EQ(ReadHostFile(dropped), kDropped);

    // Taking the dropped file away does not undo the takeover, because the values now live in the
    // tool's own copy.
    fs::remove(dropped);
    EXPECT_EQ(Read().PRODUCT_NAME, "SSD 2TB");
    EXPECT_TRUE(log.empty());
}

TEST_F(SettingConfQcTest, WithoutThePackedFormTheToolsIniIsReplaced) {
    fs::remove(root.HostPath("UI_3/QCConfig/CommonConfig.dat"));
    fs::remove(ToolCopy());
    root.WriteFile("UI_3/QCConfig/CommonConfig.ini", "[BASIS_PARAM]\r\nPRODUCT_NAME=OWN\r\n");
    EXPECT_EQ(Read().PRODUCT_NAME, "OWN");

    drop.Drop("CommonConfig.ini", kDropped);
    EXPECT_EQ(Read().PRODUCT_NAME, "SSD 2TB");
    EXPECT_EQ(root.ReadFile("UI_3/QCConfig/CommonConfig.ini"), kDropped);
}

TEST_F(SettingConfQcTest, APackedDropIsTakenFromItsTextCopy) {
    const std::string dat = drop.Drop("CommonConfig.dat", "packed bytes");
    std::string copy;
    // The name of the copy is the base name written backwards: CommonConfig becomes gifnoCnommoC.
    ASSERT_EQ(CSettingConf::MapDatToTempTxt(dat, &copy), 1);
    // A packed file outside the tool folder has its copy directly in the temporary bin folder.
    EXPECT_EQ(copy, CSettingConf::GetTempBinDir() + "\\gifnoCnommoC.txt");
    std::ofstream(plat::ToHostPath(copy), std::ios::binary) << kDropped;
    // With both forms dropped the packed one wins, so this product name must not turn up.
    drop.Drop("CommonConfig.ini", "[BASIS_PARAM]\r\nPRODUCT_NAME=IGNORED\r\n");

    EXPECT_EQ(Read().PRODUCT_NAME, "SSD 2TB");
    fs::remove(plat::ToHostPath(copy));
}

TEST_F(SettingConfQcTest, ADroppedFileOthersCanWriteIsRefusedAndLogged) {
    const std::string before = ReadHostFile(ToolCopy());
    // Mode 0666 lets group and others write the file, and that alone causes the refusal; the
    // content is the one accepted in the tests above.
    drop.Drop("CommonConfig.ini", kDropped, 0666);
    EXPECT_EQ(Read().PRODUCT_NAME, "SSD 1TB");
    EXPECT_EQ(ReadHostFile(ToolCopy()), before);
    // Calling front on an empty vector is undefined, so the message falls back to an empty text.
    EXPECT_TRUE(Logged("not taken over")) << (log.empty() ? "" : log.front());
    EXPECT_TRUE(Logged("writable by group or others"));

    // A link to an acceptable file is refused as well.
    log.clear();
    const std::string target = drop.Drop("elsewhere.ini", kDropped);
    // create_symlink throws if the name is already taken, so the file from the first half has to
    // go first.
    fs::remove(drop.TempDir() + "/CommonConfig.ini");
    fs::create_symlink(target, drop.TempDir() + "/CommonConfig.ini");
    EXPECT_EQ(Read().PRODUCT_NAME, "SSD 1TB");
    EXPECT_TRUE(Logged("is a link"));
}

TEST_F(SettingConfQcTest, InitEmptiesOnlyTheTexts) {
    _STR_QC_COMMON_CFG q = Read();
    // The numbers keep what was last read, so this call alone does not bring a used record back to
    // zeros.
    CSettingConf::InitQcCommonConfig(&q);
    for (const std::string* s : {&q.PRODUCT_NAME, &q.VENDOR_NAME, &q.FW_VERSION, &q.SN_PREFIX, &q.MAKE_TIME,
                                 &q.MP_VERSION, &q.FLASH_ID, &q.FLASH_MODEL, &q.FLASH_CE, &q.DISK_CAPACITY})
        EXPECT_TRUE(s->empty());
    EXPECT_EQ(q.IS_PRODUCT_NAME, 1);
    EXPECT_EQ(q.CRC_C7, 0x1Fu);
}

}  // namespace
