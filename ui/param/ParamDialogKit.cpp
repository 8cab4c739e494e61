#include "ui/param/ParamDialogKit.h"

#include <cstdlib>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "ui/main/Language.h"

namespace uiparam {

ui::CRect Dlu(int x, int y, int w, int h) {
    auto across = [](int v) { return (v * 3 + 1) / 2; };
    auto down = [](int v) { return (v * 13 + 4) / 8; };
    return {across(x), down(y), across(x + w), down(y + h)};
}

ui::ControlTemplate Ctl(UINT id, const char* kind, int x, int y, int w, int h, std::string caption, DWORD style) {
    return {id, kind, Dlu(x, y, w, h), std::move(caption), style};
}

std::int64_t LeadingNumber(const std::string& text) {
    return static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

std::string LanguageText(const std::string& key) {
    CLanguage language(PublicW32::GetModulePath() + UI_LANGUAGE_DIR, CSettingConf::GetInstance()->GetLaguageType());
    return language.GetText(key);
}

}  // namespace uiparam
