/*
 * Checks how a language type and the system locale choose a text file, how texts are looked up in
 * it, and that the shipped files agree on their keys. The selection cases steer the locale through
 * environment variables. The lookup cases write their own files into a temporary tool root, while
 * the last test reads the files under STATION_TEST_DATA. CSettingConf is a shared instance, so the
 * test that uses it releases it before and after.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/SettingConf.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"
#include "ui/main/Language.h"

namespace {

// LC_ALL and LC_MESSAGES would override LANG, so both are cleared first. The destructor unsets
// LANG and does not bring back any earlier value.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* lang) {
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", lang, 1);
    }
    ~ScopedLocale() { ::unsetenv("LANG"); }
};

TEST(LanguageTest, TypeOrSystemLanguagePicksTheFile) {
    struct Case {
        int type;
        const char* lang;
        const char* file;
    } const cases[] = {
        {2, "zh_CN.UTF-8", "language_tw.ini"},  // a type wins over the system
        {1, "zh_TW", "language_en.ini"},
        {3, "C", "language_cn.ini"},
        {0, "zh_CN.UTF-8", "language_cn.ini"},
        {0, "zh_TW.UTF-8", "language_tw.ini"},
        {0, "zh_HK.UTF-8", "language_en.ini"},  // 0x0C04 opens English
        {0, "zh_SG", "language_en.ini"},
        {7, "en_US.UTF-8", "language_en.ini"},
        {-1, "zh_TWX", "language_en.ini"},
    };
    for (const Case& c : cases) {
        ScopedLocale locale(c.lang);
        EXPECT_EQ(CLanguage::FileName(c.type, CLanguage::SystemDefaultLangID()), c.file) << c.type << " " << c.lang;
    }
    ScopedLocale locale("en_US");
    ::setenv("LC_ALL", "zh_HK.UTF-8", 1);  // LC_ALL comes first
    EXPECT_EQ(CLanguage::SystemDefaultLangID(), 0x0C04);
    ::unsetenv("LC_ALL");
}

TEST(LanguageTest, MissingKeysAndFilesGiveEmptyTexts) {
    testsupport::TempToolRoot root;
    root.WriteFile("UI_3/language/language_en.ini", "[LANGUAGETEXT]\r\nSTART=Go\r\n");
    CLanguage en(root.Host() + UI_LANGUAGE_DIR, 1);
    EXPECT_EQ(en.GetText("START"), "Go");
    EXPECT_EQ(en.GetText("STOP"), "");
    // No language_tw.ini was written, so type 2 names a file that does not exist.
    CLanguage tw(root.Host() + UI_LANGUAGE_DIR, 2);
    EXPECT_EQ(tw.GetText("START"), "");
}

TEST(LanguageTest, AChangedLanguageTypeShowsAtTheNextUse) {
    testsupport::TempToolRoot root;
    root.WriteFile("UI_3/UI.conf", "[LAGUAGE]\r\nLAGUAGE_TYPE=1\r\n");
    root.WriteFile("UI_3/language/language_en.ini", "[LANGUAGETEXT]\r\nSTOP=Stop\r\n");
    root.WriteFile("UI_3/language/language_cn.ini", "[LANGUAGETEXT]\r\nSTOP=\xCD\xA3\xD6\xB9\r\n");
    CSettingConf::ReleaseInstance();
    // Each call asks for the type again, but the settings instance is not released between the
    // calls, so the second result shows that the rewritten UI.conf is noticed.
    auto text = [&] {
        CLanguage lang(plat::ToolRoot() + UI_LANGUAGE_DIR, CSettingConf::GetInstance()->GetLaguageType());
        return lang.GetText("STOP");
    };
    EXPECT_EQ(text(), "Stop");
    root.WriteFile("UI_3/UI.conf", "[LAGUAGE]\r\nLAGUAGE_TYPE=3\r\n");
    EXPECT_EQ(text(), "\xCD\xA3\xD6\xB9");
    CSettingConf::ReleaseInstance();
}

TEST(LanguageTest, ShippedFilesHoldTheSameKeysInEveryLanguageAndFolder) {
    std::vector<std::string> reference;
    for (const char* dir : {"/tool/UI_3/language", "/tool/ssd/conf/language"}) {
        for (const char* file : {"language_en.ini", "language_tw.ini", "language_cn.ini"}) {
            PublicW32::IIniFile ini(std::string(STATION_TEST_DATA) + dir + "/" + file);
            std::vector<std::string> keys, values;
            ASSERT_TRUE(ini.GetSection("LANGUAGETEXT", keys, values)) << dir << file;
            // The first file read sets the reference. Vectors compare in order, so a key that
            // merely moved fails too.
            if (reference.empty()) reference = keys;
            EXPECT_EQ(keys, reference) << dir << file;
            for (const std::string& v : values) EXPECT_FALSE(v.empty());
        }
    }
    EXPECT_EQ(reference.size(), 125u);
    CLanguage cn(std::string(STATION_TEST_DATA) + "/tool" + DISK_DETAIL_LANGUAGE_DIR, 3);
    EXPECT_EQ(cn.GetText("STATIC_TOTAL_LBA"), "\xD7\xDC" "LBA");  // code page 936
}

}  // namespace
