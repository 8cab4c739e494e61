/*
 * Picks one ini file of texts when the object is made and then reads each text from it by key.
 * Types 1 to 3 name the file directly; with other types the locale variables of the environment
 * decide, by way of a Windows language id.
 */
#include "ui/main/Language.h"

#include <cstdlib>

CLanguage::CLanguage(std::string folder, int languageType)
    : m_pIniFile(std::make_unique<PublicW32::IIniFile>(folder + "\\" +
                                                       FileName(languageType, SystemDefaultLangID()))) {}

CLanguage::~CLanguage() = default;

std::string CLanguage::GetText(std::string key) { return m_pIniFile->GetString("LANGUAGETEXT", key, ""); }

std::string CLanguage::FileName(int languageType, WORD systemLangId) {
    switch (languageType) {
    case 1: return "language_en.ini";
    case 2: return "language_tw.ini";
    case 3: return "language_cn.ini";
    default: break;
    }
    // The ids for zh_HK and zh_SG match neither test, so those systems get the English file.
    if (systemLangId == 0x0404) return "language_tw.ini";
    if (systemLangId == 0x0804) return "language_cn.ini";
    return "language_en.ini";
}

WORD CLanguage::SystemDefaultLangID() {
    std::string locale;
    // An empty variable counts as unset: LC_ALL="" with LANG=zh_TW.UTF-8 gives 0x0404.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    struct Entry {
        const char* prefix;
        WORD id;
    } static constexpr table[] = {{"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}};
    for (const Entry& e : table) {
        std::string const p = e.prefix;
        // "zh_TW", "zh_TW.UTF-8", "zh_TW@variant"; not "zh_TWX".
        if (locale.compare(0, p.size(), p) == 0 &&
            (locale.size() == p.size() || locale[p.size()] == '.' || locale[p.size()] == '@')) {
            return e.id;
        }
    }
    return 0x0409;
}
