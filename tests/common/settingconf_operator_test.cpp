// The operator program's single-key settings and the field-engineer password.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/INI/IniFile.h"
#include "common/PasswordHash.h"
#include "common/SettingConf.h"
#include "tests/support/ToolTree.h"

namespace {

// Checks single settings of CSettingConf one key at a time: setters are judged by the text that
// lands in the file, getters by what they make of a text put there beforehand. A File value names
// the file a table row concerns, and the fixture turns it into a path and reads or writes the key
// through IIniFile, past the manager's own conversions. The later tests cover refused paths and
// the password, whose clear value turns into a hash once the right password is tried. Rows of a
// table share one tool tree, so what one row writes is still there for the next.
enum class File { Ui, MainCfg, Private, Fae, Param };

class SettingConfOperatorTest : public testsupport::ToolTreeTest {
protected:
    // Param has no return of its own in the switch: it breaks out and gets the path below. The
    // private configuration is the one path asked of the manager instead of being spelled out.
    std::string PathOf(File f) {
        switch (f) {
            case File::Ui: return root.HostPath("UI_3/UI.conf");
            case File::MainCfg: return root.HostPath("UI_3/MainCfg.ini");
            case File::Private: return Conf()->GetPrivateCfgFilePath();
            case File::Fae: return root.HostPath("UI_3/Conf/FAE/FASet.ini");
            case File::Param: break;
        }
        return root.HostPath("ssd/conf/MP_B47R_1TB.conf");
    }
    // The default is a text that no row expects, so a key that was never written cannot pass for
    // an empty one.
    std::string Stored(File f, const char* section, const char* key) {
        return PublicW32::IIniFile(PathOf(f)).GetString(section, key, "<missing>");
    }
    // ASSERT_TRUE returns only from this helper. A failed write marks the test as failed, but the
    // caller carries on.
    void Store(File f, const char* section, const char* key, const std::string& value) {
        ASSERT_TRUE(PublicW32::IIniFile(PathOf(f)).WriteString(section, key, value));
    }
};

}  // namespace

TEST_F(SettingConfOperatorTest, SettersWriteTheirKeyInTheFilesEncoding) {
    struct Case {
        const char* what;
        // std::function lets setters with different argument types share one table. It also takes
        // the row for the static SetToolType, whose lambda ignores the manager it is given.
        std::function<bool(CSettingConf*)> set;
        File file;
        const char* section;
        const char* key;
        const char* stored;
    };
    // Flags are stored as True only for the value 1, so 2 becomes False, and auto select is
    // written negated. A spare ratio is stored as an index, 3 for 1/4, and a ratio without an
    // index, such as 0.5, falls back to 0. Locate type 4000000000 is above the signed 32-bit limit
    // of 2147483647, so a signed conversion on the way would show up as a negative number.
    const Case cases[] = {
        {"flag 1", [](CSettingConf* c) { return c->SetIsRdtTest(1); }, File::Param, "TEST_PROCEDURE", "IS_RDT_TEST", "True"},
        {"flag 2 is not 1", [](CSettingConf* c) { return c->SetIsLlf(2); }, File::Param, "TEST_PROCEDURE", "IS_LLF", "False"},
        {"auto select stored negated", [](CSettingConf* c) { return c->SetIsAutoSelect(1); }, File::Param, "GENERAL",
         "IS_AUTO_SELECT", "False"},
        {"auto select 0", [](CSettingConf* c) { return c->SetIsAutoSelect(0); }, File::Param, "GENERAL",
         "IS_AUTO_SELECT", "True"},
        {"ratio without an index", [](CSettingConf* c) { return c->SetSpareRatio(0.5); }, File::Param, "DISK_STATE",
         "SPARE_RATIO", "0"},
        {"ratio 1/4", [](CSettingConf* c) { return c->SetSpareRatio(0.25); }, File::Param, "DISK_STATE",
         "SPARE_RATIO", "3"},
        {"warning as a number", [](CSettingConf* c) { return c->SetWarning(7); }, File::Fae, "OTHER", "WARNING", "1"},
        {"unsigned stays unsigned", [](CSettingConf* c) { return c->SetLocateType(4000000000u); }, File::Ui, "UI",
         "LOCATE_TYPE", "4000000000"},
        {"signed", [](CSettingConf* c) { return c->SetFormFactor(-2); }, File::Param, "CID", "FORM_FACTOR", "-2"},
        {"byte", [](CSettingConf* c) { return c->SetCsBtCoreType(3); }, File::Private, "BOOT_CFG", "CS_BT_CORE_TYPE",
         "3"},
        {"double", [](CSettingConf* c) { return c->SetMaxSataSpeed(6.0); }, File::Param, "CID", "MAX_SATA_SPEED",
         "6.000000"},
        {"language", [](CSettingConf* c) { return c->SetLaguageType(3); }, File::Ui, "LAGUAGE", "LAGUAGE_TYPE", "3"},
        {"tool kind always 0", [](CSettingConf*) { return CSettingConf::SetToolType(); }, File::MainCfg, "TYPE",
         "TOOL_TYPE", "0"},
        {"private flag", [](CSettingConf* c) { return c->SetIsEraseAllBlk(1); }, File::Private, "DEBUG",
         "IS_ERASE_ALL_BLK", "True"},
        {"path", [](CSettingConf* c) { return c->SetMoveLogPath("D:\\logs\\moved"); }, File::Param, "DEBUG",
         "MOVE_LOG_PATH", "D:\\logs\\moved"},
    };
    // A value other than 0 must be in place first; otherwise the row that expects 0 could pass
    // without SetToolType having written anything.
    Store(File::MainCfg, "TYPE", "TOOL_TYPE", "3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.set(Conf()));
        EXPECT_EQ(Stored(c.file, c.section, c.key), c.stored);
    }
    EXPECT_EQ(CSettingConf::GetToolType(), 0);
}

TEST_F(SettingConfOperatorTest, GettersConvertWhatTheFileHolds) {
    struct Case {
        File file;
        const char* section;
        const char* key;
        const char* stored;  // nullptr: the key is missing
        std::function<std::string(CSettingConf*)> get;
        const char* expected;
    };
    auto autoSelect = [](CSettingConf* c) { return std::to_string(c->GetIsAutoSelect()); };
    // std::to_string prints a double with six decimals, so 1/32 appears as 0.031250 in the table.
    auto spare = [](CSettingConf* c) { return std::to_string(c->GetSpareRatio()); };
    auto mcu = [](CSettingConf* c) { return c->GetMcuTypeName(); };
    auto ch3 = [](CSettingConf* c) { return std::to_string(c->GetCsBtCh3Flag()); };
    // Auto select is negated on reading too, and a missing key counts as 1. Spare indexes 0, 1 and
    // 2 read as 1/32, 1/16 and 1/8; 257 keeps its low byte 1 and gives 1/16, while 9 is out of
    // range and gives 1/32 like a missing key. PRODUC_TIME is cut to a byte, so 300 - 256 leaves
    // 44. INDEX_ADDR is hexadecimal with or without 0x, so both texts give 4096.
    const Case cases[] = {
        {File::Param, "GENERAL", "IS_AUTO_SELECT", nullptr, autoSelect, "1"},
        {File::Param, "GENERAL", "IS_AUTO_SELECT", "False", autoSelect, "1"},
        {File::Param, "GENERAL", "IS_AUTO_SELECT", "True", autoSelect, "0"},
        {File::Param, "DISK_STATE", "SPARE_RATIO", nullptr, spare, "0.031250"},
        {File::Param, "DISK_STATE", "SPARE_RATIO", "0", spare, "0.031250"},
        {File::Param, "DISK_STATE", "SPARE_RATIO", "9", spare, "0.031250"},
        {File::Param, "DISK_STATE", "SPARE_RATIO", "2", spare, "0.125000"},
        {File::Param, "DISK_STATE", "SPARE_RATIO", "257", spare, "0.062500"},  // low 8 bits
        {File::Private, "MCU", "MCU_TYPE", "0", mcu, ""},
        {File::Private, "MCU", "MCU_TYPE", "2", mcu, ""},
        {File::Private, "MCU", "MCU_TYPE", "6", mcu, ""},
        {File::Private, "MCU", "MCU_TYPE", "3", mcu, "VaqTarqXT"},
        {File::Private, "MCU", "MCU_TYPE", "4", mcu, "VaqVoskXT"},
        {File::Private, "MCU", "MCU_TYPE", "5", mcu, "VaqPellHC"},
        {File::Param, "MP_INFO", "PRODUC_TIME", "300", [](CSettingConf* c) { return std::to_string(c->GetProducTime()); },
         "44"},
        {File::Private, "RAM_ADDR", "INDEX_ADDR", "0x1000", [](CSettingConf* c) { return std::to_string(c->GetIndexAddr()); },
         "4096"},
        {File::Private, "RAM_ADDR", "INDEX_ADDR", "1000", [](CSettingConf* c) { return std::to_string(c->GetIndexAddr()); },
         "4096"},
        {File::Private, "DEBUG", "SINGLE_SUPPORT_FLASH_ID", "2cc3a8-x_9",
         [](CSettingConf* c) { return c->GetSingleSupportFlashId(); }, "2CC3A8-X_9"},
        {File::Private, "BOOT_CFG", "CS_BT_CH3_FLAG", "true", ch3, "0"},
        {File::Private, "BOOT_CFG", "CS_BT_CH3_FLAG", "1", ch3, "0"},
        {File::Private, "BOOT_CFG", "CS_BT_CH3_FLAG", "TRUE", ch3, "1"},
        {File::Ui, "UI", "PORT_NUM", nullptr, [](CSettingConf* c) { return std::to_string(c->GetPortNum()); }, "0"},
    };
    for (const auto& c : cases) {
        // The stored text may be nullptr, which must not be added to a std::string, hence the
        // substitute.
        SCOPED_TRACE(std::string(c.key) + "=" + (c.stored ? c.stored : "(missing)"));
        // A missing key is produced by clearing its whole section. Later rows write the key they
        // read, so they need nothing else from that section.
        if (c.stored)
            Store(c.file, c.section, c.key, c.stored);
        else
            PublicW32::IIniFile(PathOf(c.file)).ClearSection(c.section);
        EXPECT_EQ(c.get(Conf()), c.expected);
    }
}

TEST_F(SettingConfOperatorTest, PathsWithControlCharactersOrOverLongAreRefused) {
    // A known value goes in first, so the last check can show that the two refused writes left the
    // key alone.
    ASSERT_TRUE(Conf()->SetSaveMpdetailLogPath("D:\\detail"));
    EXPECT_FALSE(Conf()->SetSaveMpdetailLogPath("D:\\de\ttail"));
    // 3 + 257 = 260 characters, one more than the path accepted on the next line.
    EXPECT_FALSE(Conf()->SetSaveMpdetailLogPath("D:\\" + std::string(257, 'a')));
    EXPECT_TRUE(Conf()->SetLogPath("D:\\" + std::string(256, 'a')));  // 259 characters
    // 0x7F is a control character too, although it lies above the printable range and not below
    // the space as the tab does.
    EXPECT_FALSE(Conf()->SetLogPath("D:\\x\x7F"));
    EXPECT_EQ(Conf()->GetSaveMpdetailLogPath(), "D:\\detail");
}

TEST_F(SettingConfOperatorTest, PasswordIsStoredHashedAndAnOldClearValueIsConvertedOnUse) {
    ASSERT_TRUE(Conf()->SetPassWord("field 123"));
    const std::string stored = Conf()->GetPassWord();
    // rfind with position 0 can match only at the start, so this is a prefix test. $y$ is the
    // crypt prefix of yescrypt.
    EXPECT_EQ(stored.rfind("$y$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("field 123"), std::string::npos);
    EXPECT_TRUE(Conf()->CheckPassWord("field 123"));
    EXPECT_FALSE(Conf()->CheckPassWord("field 124"));
    EXPECT_FALSE(Conf()->CheckPassWord(""));
    // The same password set twice gives two different texts, so a stored value has to be checked
    // through CheckPassWord and not by comparing strings.
    ASSERT_TRUE(Conf()->SetPassWord("field 123"));
    EXPECT_NE(Conf()->GetPassWord(), stored) << "each hash has its own salt";

    // A station that kept the value in the clear.
    Store(File::Fae, "APP", "PASS_WORD", "1234");
    // The wrong try must come before the right one, which replaces the clear value. 123 is the
    // beginning of the stored 1234 and must not open.
    EXPECT_FALSE(Conf()->CheckPassWord("123"));
    EXPECT_EQ(Conf()->GetPassWord(), "1234") << "a wrong try converts nothing";
    EXPECT_TRUE(Conf()->CheckPassWord("1234"));
    EXPECT_EQ(Conf()->GetPassWord().rfind("$y$", 0), 0u);
    // This try runs against the hash that the previous successful try wrote.
    EXPECT_TRUE(Conf()->CheckPassWord("1234"));
    EXPECT_FALSE(Conf()->CheckPassWord("12345"));
}

// A stored value counts as a hash only if its whole shape fits, not just its prefix; otherwise it
// is compared as clear text. Deciding by the prefix alone would lock out a station whose old
// password happens to begin with $y$.
TEST_F(SettingConfOperatorTest, ClearPasswordsThatLookLikeAHashStillOpenOnceAndAreConverted) {
    ASSERT_TRUE(Conf()->SetPassWord("x"));
    const std::string hash = Conf()->GetPassWord();
    ASSERT_TRUE(pwhash::IsHashed(hash)) << hash;
    // Several cases below damage this real hash: a foreign prefix on the same body, one character
    // too many or too few, a trailing $. The last one puts * in place of the first of the 43
    // characters after the final $; the hash alphabet has no *, so the length is right and only
    // that character is wrong.
    const std::string hashBody = hash.substr(3);  // after "$y$"
    // Each kept in the clear by an older station: none is a hash the library wrote.
    for (const std::string& clear : {std::string("$ecret7"), std::string("$y$"), std::string("$y$j9T$salt$"),
                                    std::string("$1$abc$def"), "$6$" + hashBody, hash + "x", hash.substr(0, hash.size() - 1),
                                    hash + "$", "$y$" + hashBody.substr(0, hashBody.rfind('$')) + "$*" +
                                    hash.substr(hash.size() - 42)}) {
        SCOPED_TRACE(clear);
        EXPECT_FALSE(pwhash::IsHashed(clear));
        Store(File::Fae, "APP", "PASS_WORD", clear);
        // The longer text must fail while the value is still in the clear, so a match on the
        // beginning is not enough.
        EXPECT_FALSE(Conf()->CheckPassWord(clear + "!"));
        EXPECT_TRUE(Conf()->CheckPassWord(clear)) << "the old password opens";
        EXPECT_TRUE(pwhash::IsHashed(Conf()->GetPassWord())) << "and is kept as a hash from then on";
        EXPECT_TRUE(Conf()->CheckPassWord(clear));
    }
}
