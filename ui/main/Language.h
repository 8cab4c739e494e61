// The operator program's texts in the operator's language.
//
// A page that shows texts makes a CLanguage when it needs them, asks it for
// its keys and drops it; the language type is read from the settings at each
// use, so a change takes effect at the next one. Texts are read from the file
// at every call (no cache) and are the file's code page 936 bytes.
#pragma once

#include <memory>
#include <string>

#include "common/INI/IniFile.h"
#include "platform/wintypes.h"

// Language folders below the program folder: the pages', the disk detail window's.
constexpr const char* UI_LANGUAGE_DIR = "\\UI_3\\language";
constexpr const char* DISK_DETAIL_LANGUAGE_DIR = "\\ssd\\Conf\\language";

class CLanguage {
public:
    // Opens folder + "\" + the file of the language type (1 English, 2
    // traditional, 3 simplified Chinese, any other: the system's language).
    // A missing file only gives empty texts.
    CLanguage(std::string folder, int languageType);
    virtual ~CLanguage();
    CLanguage(const CLanguage&) = delete;
    CLanguage& operator=(const CLanguage&) = delete;

    // The key's value in [LANGUAGETEXT] ("" when missing), at most 511 characters.
    std::string GetText(std::string key);

    // "language_en.ini", "language_tw.ini" or "language_cn.ini".
    static std::string FileName(int languageType, WORD systemLangId);
    // The system's language id from the locale (LC_ALL, LC_MESSAGES, LANG,
    // the first one set): zh_TW 0x0404, zh_CN 0x0804, zh_HK 0x0C04, zh_SG
    // 0x1004, anything else 0x0409.
    static WORD SystemDefaultLangID();

private:
    std::unique_ptr<PublicW32::IIniFile> m_pIniFile;
};
