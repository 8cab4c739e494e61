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

void RecordProportionalLayout(const ui::CWnd& page, std::vector<ui::CRect>& rects) {
    rects.clear();
    ui::CRect r;
    page.GetWindowRect(&r);
    rects.push_back(r);
    for (const ui::CWnd* child : page.Children()) {
        child->GetWindowRect(&r);
        rects.push_back(r);
    }
}

void ResizeProportionalLayout(ui::CWnd& page, const std::vector<ui::CRect>& rects) {
    if (rects.empty()) return;
    ui::CRect cur;
    page.GetWindowRect(&cur);
    ui::CRect const orig = rects.front();
    if (orig.Width() == 0 || orig.Height() == 0) return;
    float const sx = static_cast<float>(cur.Width()) / static_cast<float>(orig.Width());
    float const sy = static_cast<float>(cur.Height()) / static_cast<float>(orig.Height());
    auto scaled = [](float s, int v) { return static_cast<int>(s * static_cast<float>(v)); };
    // Children lie in the page's client coordinates, whose origin is the
    // page's own corner: left and top scale from it, right and bottom from
    // the page's far edges.
    std::size_t index = 1;
    for (ui::CWnd* child : std::vector<ui::CWnd*>(page.Children())) {
        if (index >= rects.size()) break;
        ui::CRect const r = rects[index++];
        child->MoveWindow({scaled(sx, r.left), scaled(sy, r.top), cur.Width() + scaled(sx, r.right - orig.Width()),
                           cur.Height() + scaled(sy, r.bottom - orig.Height())},
                          true);
    }
}

ui::CRect TabPageRect(const ui::CTabCtrl& tab) {
    ui::CRect page;
    tab.GetClientRect(&page);
    page.top += 21;
    page.bottom -= 2;
    page.left += 1;
    page.right -= 3;
    return page;
}

std::string LanguageText(const std::string& key) {
    CLanguage language(PublicW32::GetModulePath() + UI_LANGUAGE_DIR, CSettingConf::GetInstance()->GetLaguageType());
    return language.GetText(key);
}

void ApplyLanguageText(ui::CWnd& dlg, UINT id, const std::string& key) {
    ui::CWnd* control = dlg.GetDlgItem(static_cast<int>(id));
    if (!control) return;
    if (std::string const text = LanguageText(key); !text.empty()) control->SetWindowText(text);
}

}  // namespace uiparam
