/*
 * Checks how IIniFile turns the text of an INI file into typed values and back, and what its
 * readers give for missing keys, empty values and text they cannot parse. Tests rewrite \t.ini on
 * disk, mostly through WithLines, and then read it with the fixture's one ini object, so that
 * object has to see changes made after it was built. Conversion tests run through tables of text
 * and expected value, while writers are checked first by their stored text and then by reading it
 * back. The section tests at the end pin the buffer sizes that decide what is cut, dropped or
 * refused.
 */
#include "common/INI/IniFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/TempToolRoot.h"

using PublicW32::IIniFile;
using testsupport::ToolRootTest;

namespace {

// Holds the reader that the tests share. The base class is constructed before the ini member, so
// the tool root is in place by the time ini is built.
class IniTest : public ToolRootTest {
protected:
    // The file \t.ini below the tool root, holding [S] with the given lines.
    IIniFile& WithLines(const std::string& lines) {
        // Replaces the whole file, so a table loop never sees a key left over from the row before.
        root.WriteFile("t.ini", "[S]\r\n" + lines);
        return ini;
    }
    // The odd default keeps an absent key apart from one stored with an empty value.
    std::string Raw(const std::string& key) { return ini.GetString("S", key, "<missing>"); }

    IIniFile ini{"\\t.ini"};
};

}  // namespace

TEST_F(IniTest, MissingKeyGivesEveryDefault) {
    WithLines("other=1\r\n");
    EXPECT_EQ(ini.GetInt64("S", "k", 7), 7);
    EXPECT_EQ(ini.GetByte("S", "k", 9), 9);
    EXPECT_EQ(ini.GetHex("S", "k", 5), 5);
    EXPECT_EQ(ini.GetHex("S", "k", -1), -1);
    EXPECT_TRUE(ini.GetBool("S", "k", true));
    EXPECT_EQ(ini.GetString("S", "k", "x"), "x");
    EXPECT_EQ(ini.GetDouble("S", "k", 1.5), 1.5);
    // With six decimals this default would read 0.123457, so a detour through text would show
    // here.
    EXPECT_EQ(ini.GetDouble("S", "k", 0.1234567), 0.1234567);  // the default itself, not its text
    IIniFile missing("\\none\\none.ini");
    EXPECT_EQ(missing.GetInt64("S", "k", INT64_MIN), INT64_MIN);
    EXPECT_EQ(missing.GetString("S", "k", "d"), "d");
}

TEST_F(IniTest, EmptyValue) {
    // A key without a value is present, not missing: the number readers give 0 and GetString gives
    // "", whatever the default. GetBool is the exception and falls back to its default.
    WithLines("k=\r\n");
    EXPECT_EQ(ini.GetInt64("S", "k", 7), 0);
    EXPECT_EQ(ini.GetHex("S", "k", 5), 0);
    EXPECT_EQ(ini.GetString("S", "k", "x"), "");
    EXPECT_TRUE(ini.GetBool("S", "k", true));
    EXPECT_FALSE(ini.GetBool("S", "k", false));
    EXPECT_EQ(ini.GetDouble("S", "k", 1.5), 0.0);
}

TEST_F(IniTest, EmptySectionNameGivesTheDefaultUntouched) {
    WithLines("k=1\r\n");
    EXPECT_EQ(ini.GetString("", "k", "x"), "x");
    EXPECT_EQ(ini.GetInt64("", "k", 7), 7);
    EXPECT_EQ(ini.GetHex("", "k", 7), 7);
    EXPECT_TRUE(ini.GetBool("", "k", true));
    EXPECT_EQ(ini.GetDouble("", "k", 2.5), 2.5);
    // With an empty section name not even GetPath touches its default; for a missing key it would
    // put the executable folder in front.
    EXPECT_EQ(ini.GetPath("", "k", "UI_3\\a.ini"), "UI_3\\a.ini");
}

TEST_F(IniTest, DecimalIntegers) {
    struct Case {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"0x10", 0}, {"12abc", 12}, {"  -5", -5}, {"+8", 8}, {"abc", 0},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
    };
    // Parsing skips leading blanks, takes a sign and stops at the first character that is not a
    // decimal digit: "0x10" gives 0 and "12abc" gives 12. Text without digits gives 0, not the
    // default 99.
    for (const auto& c : cases) {
        WithLines(std::string("k=") + c.text + "\r\n");
        EXPECT_EQ(ini.GetInt64("S", "k", 99), c.value) << c.text;
    }
    struct ByteCase {
        const char* text;
        BYTE value;
    } bytes[] = {{"256", 0}, {"-1", 255}, {"300", 44}, {"200", 200}};
    // A byte keeps the low eight bits of the number and does not clamp: 300 - 256 = 44, and -1
    // becomes 255.
    for (const auto& c : bytes) {
        WithLines(std::string("k=") + c.text + "\r\n");
        EXPECT_EQ(ini.GetByte("S", "k", 1), c.value) << c.text;
    }
}

TEST_F(IniTest, HexComparesWithTheDefaultTextFirst) {
    struct Case {
        const char* text;
        std::int32_t def;
        std::int32_t value;
    } cases[] = {
        {"10", 10, 10},          {"10", 0, 16},         {"16", 16, 16},      {"16", 0, 22},
        {"0x10", 10, 16},        {"ZZ", 10, 0},         {"1F", 0, 31},       {"0x1F", 0, 31},
        {" 0X1f", 0, 31},        {"-1", -1, -1},        {"-10", 0, -16},     {"FFFFFFFF", 0, INT32_MAX},
        {"-FFFFFFFF", 0, INT32_MIN}, {"7fffffff", 0, INT32_MAX}, {"0x", 3, 0},
    };
    // Text equal to the default written in decimal returns the default; other text is read as hex.
    // So "10" is 10 with default 10 but 16 with default 0, while "0x10" differs from the text "10"
    // and gives 16 even then. Values outside the 32-bit range stop at its limits, and text without
    // hex digits gives 0.
    for (const auto& c : cases) {
        WithLines(std::string("k=") + c.text + "\r\n");
        EXPECT_EQ(ini.GetHex("S", "k", c.def), c.value) << c.text << " default " << c.def;
    }
}

TEST_F(IniTest, UnsignedHexKeepsTheHighBit) {
    struct Case {
        const char* text;
        std::uint32_t def;
        std::uint32_t value;
    } cases[] = {
        {"80000000", 0, 0x80000000u}, {"0xFFFFFFFF", 0, 0xFFFFFFFFu}, {"C0DE0001", 0, 0xC0DE0001u},
        {"1FFFFFFFF", 0, 0xFFFFFFFFu}, {"-1", 0, 0xFFFFFFFFu},        {"10", 10, 10},
        {"ZZ", 7, 0},                 {"", 7, 0},
    };
    // Unlike GetHex, values from 80000000 up keep their bits instead of stopping at INT32_MAX, and
    // "-1" gives all bits set. The comparison with the default's decimal text applies here too:
    // "10" with default 10 stays 10.
    for (const auto& c : cases) {
        WithLines(std::string("k=") + c.text + "\r\n");
        EXPECT_EQ(ini.GetHexU32("S", "k", c.def), c.value) << c.text << " default " << c.def;
    }
    WithLines("other=1\r\n");
    // A default with the high bit set must come back unchanged when the key is missing.
    EXPECT_EQ(ini.GetHexU32("S", "k", 0x90000000u), 0x90000000u);
}

TEST_F(IniTest, BooleansAndDoubles) {
    struct BoolCase {
        const char* text;
        bool value;
    } bools[] = {{"True", true}, {"TRUE", true}, {"true", false}, {"1", false}, {"Yes", false}, {"False", false}};
    // Each row passes the opposite of the expected value as default, so falling back to the
    // default would fail. "True" and "TRUE" are accepted, but "true" is not.
    for (const auto& c : bools) {
        WithLines(std::string("k=") + c.text + "\r\n");
        EXPECT_EQ(ini.GetBool("S", "k", !c.value), c.value) << c.text;
    }
    struct DoubleCase {
        const char* text;
        double def;
        double value;
    } doubles[] = {{"2.25", 0.0, 2.25}, {"1e3", 0.0, 1000.0}, {"abc", 4.0, 0.0}, {"-0.5x", 0.0, -0.5},
                   {"0.100000", 0.1, 0.1}};
    // The leading number counts and the rest is ignored, so "-0.5x" gives -0.5. Text with no
    // number gives 0.0, not the default 4.0.
    for (const auto& c : doubles) {
        WithLines(std::string("k=") + c.text + "\r\n");
        EXPECT_EQ(ini.GetDouble("S", "k", c.def), c.value) << c.text;
    }
}

TEST_F(IniTest, PathsBecomeAbsoluteBelowTheExecutableFolder) {
    const std::string exe = root.Host();
    struct Case {
        const char* text;
        std::string path;
    } cases[] = {
        {"D:\\data", "D:\\data"},
        {"\\UI_3\\a.ini", exe + "\\UI_3\\a.ini"},
        {"UI_3\\a.ini", exe + "\\UI_3\\a.ini"},
        {"/srv/station/a.ini", "/srv/station/a.ini"},
        {"", ""},
    };
    // A leading backslash and a plain relative path both end up below the executable folder, while
    // a drive or a leading slash leaves the text alone. An empty value stays empty and does not
    // turn into the folder itself.
    for (const auto& c : cases) {
        WithLines(std::string("p=") + c.text + "\r\n");
        EXPECT_EQ(ini.GetPath("S", "p", "unused"), c.path) << c.text;
    }
    // The default for a missing key is resolved in the same way as a stored value.
    EXPECT_EQ(ini.GetPath("S", "missing", "conf\\x.ini"), exe + "\\conf\\x.ini");
}

TEST_F(IniTest, LongValuesAreCutTo511Characters) {
    // 89 of the 600 characters are dropped, and the reader gives no sign of it.
    WithLines("k=" + std::string(600, 'v') + "\r\n");
    EXPECT_EQ(ini.GetString("S", "k", ""), std::string(511, 'v'));
}

TEST_F(IniTest, WritersFormatAsTheFilesExpect) {
    ini.WriteInt64("S", "neg", -12);
    ini.WriteInt64("S", "zero", 0);
    ini.WriteInt64("S", "min", INT64_MIN);
    ini.WriteByte("S", "byte", 255);
    // WriteBool takes a number, and being nonzero is not enough for "True": 2 is stored as
    // "False".
    EXPECT_TRUE(ini.WriteBool("S", "b1", 1));
    EXPECT_TRUE(ini.WriteBool("S", "b2", 2));
    // Negative numbers are stored as their 32-bit pattern, so -1 becomes 0xffffffff. GetHex does
    // not turn that back into -1, as the read below shows.
    EXPECT_TRUE(ini.WriteHex("S", "h1", -1));
    EXPECT_TRUE(ini.WriteHex("S", "h2", 255));
    ini.WriteDouble("S", "d", 1.5);
    EXPECT_TRUE(ini.WriteString("S", "s", "text"));

    EXPECT_EQ(Raw("neg"), "-12");
    EXPECT_EQ(Raw("zero"), "0");
    EXPECT_EQ(Raw("min"), "-9223372036854775808");
    EXPECT_EQ(Raw("byte"), "255");
    EXPECT_EQ(Raw("b1"), "True");
    EXPECT_EQ(Raw("b2"), "False");
    EXPECT_EQ(Raw("h1"), "0xffffffff");
    EXPECT_EQ(Raw("h2"), "0xff");
    EXPECT_EQ(Raw("d"), "1.500000");
    EXPECT_EQ(Raw("s"), "text");

    // What is written reads back.
    EXPECT_EQ(ini.GetInt64("S", "min", 0), INT64_MIN);
    EXPECT_EQ(ini.GetHex("S", "h1", 0), INT32_MAX);  // 0xffffffff saturates
    EXPECT_EQ(ini.GetHex("S", "h2", 0), 255);
    EXPECT_TRUE(ini.GetBool("S", "b1", false));
    // 1.5 survives because it fits in the six decimals that are stored; a finer value would come
    // back rounded.
    EXPECT_EQ(ini.GetDouble("S", "d", 0), 1.5);
}

TEST_F(IniTest, WritingCreatesTheFolderChainAndAnotherObjectSeesIt) {
    IIniFile deep("\\UI_3\\Conf\\FAE\\new.ini");
    EXPECT_TRUE(deep.WriteString("SEC", "KEY", "v1"));
    EXPECT_EQ(root.ReadFile("UI_3/Conf/FAE/new.ini"), "[SEC]\r\nKEY=v1\r\n");

    // Path, section and key differ in letter case from what was written and still have to lead to
    // the same entry.
    IIniFile other("\\ui_3\\conf\\fae\\NEW.ini");
    EXPECT_EQ(other.GetString("sec", "key", ""), "v1");
    EXPECT_TRUE(deep.WriteString("SEC", "KEY", "v2"));
    // This object has already read v1, so it must not answer from a kept copy.
    EXPECT_EQ(other.GetString("sec", "key", ""), "v2");
    // The path comes back as it was passed in, not resolved to the host.
    EXPECT_EQ(deep.GetFilePath(), "\\UI_3\\Conf\\FAE\\new.ini");
}

TEST_F(IniTest, GetSectionSplitsAtTheFirstEqualsSign) {
    // The comment line is skipped, "b=x=y" splits into b and "x=y", and "c=" gives an empty value.
    WithLines("a=1\r\nb=x=y\r\n; note\r\nc=\r\n");
    std::vector<std::string> keys = {"k0"}, values = {"v0"};
    EXPECT_TRUE(ini.GetSection("s", keys, values));
    EXPECT_EQ(keys, (std::vector<std::string>{"k0", "a", "b", "c"}));
    EXPECT_EQ(values, (std::vector<std::string>{"v0", "1", "x=y", ""}));

    WithLines("a=1\r\nb=2\r\nno equals sign\r\nd=4\r\n");
    keys.clear();
    values.clear();
    // A line without an equals sign ends the reading with false. The pairs before it stay in the
    // lists, and d=4 is never reached.
    EXPECT_FALSE(ini.GetSection("S", keys, values));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));

    keys.clear();
    values.clear();
    // A missing section or file is not an error: the result is true and nothing is added.
    EXPECT_TRUE(ini.GetSection("Missing", keys, values));
    EXPECT_TRUE(IIniFile("\\none.ini").GetSection("S", keys, values));
    EXPECT_TRUE(keys.empty());
}

// A whole section gives each value as it was written, as the key's own read
// does: the writer's quotes around a value that needs them are not part of it.
TEST_F(IniTest, GetSectionGivesValuesAsWritten) {
    const std::vector<std::string> written = {"code.bin ", " lead", "\"quoted\"", "'single'", "plain", "", "a \"b\" c"};
    WithLines("");
    // Numbered keys go into an empty section in order, so the values read back in file order line
    // up with the written list.
    for (std::size_t i = 0; i < written.size(); ++i) ASSERT_TRUE(ini.WriteString("S", "k" + std::to_string(i), written[i]));
    std::vector<std::string> keys, values;
    ASSERT_TRUE(ini.GetSection("S", keys, values));
    EXPECT_EQ(values, written);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(ini.GetString("S", keys[i], "<missing>"), values[i]) << keys[i];
}

TEST_F(IniTest, GetSectionRefusesASectionThatDoesNotFit) {
    // Lines of 1000 characters: 525 of them pass the 524288-byte buffer.
    std::string lines;
    // Counting from 1000 keeps the keys equally long: "k1000=" is 6 characters and 994 more make
    // 1000.
    for (int i = 0; i < 525; ++i) lines += "k" + std::to_string(1000 + i) + "=" + std::string(994, 'v') + "\r\n";
    WithLines(lines);
    std::vector<std::string> keys, values;
    // An oversized section is refused as a whole; no leading part of it is handed out.
    EXPECT_FALSE(ini.GetSection("S", keys, values));
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(values.empty());
}

TEST_F(IniTest, SectionNamesInFileOrderWithinTheLimits) {
    root.WriteFile("t.ini", "[B]\r\nx=1\r\n[a]\r\n[C]\r\n[b]\r\n");
    std::vector<std::string> names = {"kept"};
    ini.GetSectionNames(names);
    // [b] repeats [B] in another letter case, so it is listed once, in the first spelling.
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "B", "a", "C"}));

    std::string many;
    for (int i = 0; i < 600; ++i) many += "[S" + std::to_string(1000 + i) + "]\r\n";
    root.WriteFile("t.ini", many);
    names.clear();
    ini.GetSectionNames(names);
    // Each name takes 5 characters and a terminator, so 600 of them need about 3600 bytes. The
    // limit of 500 names ends the list here, not the buffer.
    ASSERT_EQ(names.size(), 500u);
    EXPECT_EQ(names.back(), "S1499");

    // Names of 99 characters: 127 fit in 12800 bytes, the 128th is cut.
    std::string longNames;
    for (int i = 0; i < 200; ++i) longNames += "[" + std::to_string(100 + i) + std::string(96, 'n') + "]\r\n";
    root.WriteFile("t.ini", longNames);
    names.clear();
    ini.GetSectionNames(names);
    ASSERT_EQ(names.size(), 128u);
    // A name of 99 characters and its terminator take 100 bytes, so 127 names use 12700. Of the
    // last 100 bytes, two go to the closing terminators, which leaves 98 characters for the 128th
    // name.
    EXPECT_EQ(names[126].size(), 99u);
    EXPECT_EQ(names[127].size(), 98u);

    names.clear();
    IIniFile("\\none.ini").GetSectionNames(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(IniTest, AnItemEndingJustBeforeTheBufferEndKeepsTheNextOneOut) {
    // The first name fills the 12800 bytes offered but for the list's last
    // two places; the next one, far longer than the rest of the buffer, must
    // not be copied at all.
    const std::string first(12798, 'a');
    root.WriteFile("t.ini", "[" + first + "]\r\n[" + std::string(40000, 'b') + "]\r\n");
    std::vector<std::string> names;
    ini.GetSectionNames(names);
    EXPECT_EQ(names, std::vector<std::string>{first});

    // The same for a section's lines and its 524288-byte buffer.
    WithLines("k=" + std::string(524284, 'v') + "\r\nnext=" + std::string(40000, 'w') + "\r\n");
    std::vector<std::string> keys, values;
    // "k=" and 524284 characters make 524286, which again leaves two places. The names list keeps
    // the item that fitted, but a section that does not fit completely fails and gives nothing.
    EXPECT_FALSE(ini.GetSection("S", keys, values));
    EXPECT_TRUE(keys.empty());
}
