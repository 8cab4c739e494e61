#include "ui/param/ParamDialogKit.h"

#include <algorithm>
#include <cstdlib>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "ui/core/Backend.h"
#include "ui/core/Canvas.h"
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
    // A form larger than the page it was made in counts at its own size, with
    // the margin its top-left corner keeps, so that sizing scales it into
    // the page instead of leaving its far controls outside.
    int right = 0, bottom = 0, left = r.Width(), top = r.Height();
    for (const ui::CWnd* child : page.Children()) {
        child->GetWindowRect(&r);
        rects.push_back(r);
        right = std::max(right, static_cast<int>(r.right));
        bottom = std::max(bottom, static_cast<int>(r.bottom));
        left = std::min(left, static_cast<int>(r.left));
        top = std::min(top, static_cast<int>(r.top));
    }
    ui::CRect& form = rects.front();
    if (right > form.Width()) form.right = form.left + right + std::max(left, 0);
    if (bottom > form.Height()) form.bottom = form.top + bottom + std::max(top, 0);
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

namespace {

bool HasCaption(const ui::CWnd& w) {
    const std::string& kind = w.Kind();
    return kind == "Static" || kind == "CheckBox" || kind == "Radio" || kind == "Button";
}

bool GivesWidth(const ui::CWnd& w) {
    const std::string& kind = w.Kind();
    return kind == "Edit" || kind == "ComboBox" || kind == "DateTime";
}

// The width the control's caption needs as the control draws it: a check
// mark and its gap before the text, a push button's borders around it.
int CaptionWidth(const ui::CWnd& w, const ui::CRect& r) {
    ui::FontSpec const font = w.GetFont() ? w.GetFont()->Spec() : ui::FontSpec{};
    ui::IBackend* backend = ui::Backend();
    int const text = (backend ? backend->TextExtent(font, w.GetWindowText()) : ui::EstimateTextExtent(font, w.GetWindowText())).cx;
    if (w.Kind() == "CheckBox" || w.Kind() == "Radio") return std::min(13, r.Height()) + 4 + text;
    if (w.Kind() == "Button") return text + 6;
    return text;
}

bool SameRow(const ui::CRect& a, const ui::CRect& b) { return a.top < b.bottom && b.top < a.bottom; }

bool Inside(const ui::CRect& inner, const ui::CRect& outer) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

}  // namespace

void FitCaptionsToText(ui::CWnd& dlg) {
    constexpr int kGap = 2;         // between a caption and the next control
    constexpr int kGroupInset = 4;  // inside a group box's frame
    constexpr int kMinWidth = 24;   // what an edit or combo box keeps
    ui::CRect client;
    dlg.GetClientRect(&client);
    std::vector<ui::CWnd*> const children = dlg.Children();
    std::vector<ui::CRect> rects(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) children[i]->GetWindowRect(&rects[i]);

    for (std::size_t i = 0; i < children.size(); ++i) {
        ui::CWnd& c = *children[i];
        if (!HasCaption(c) || c.GetWindowText().empty()) continue;
        int const grow = CaptionWidth(c, rects[i]) - rects[i].Width();
        if (grow <= 0) continue;
        // The row's right end: the smallest group box holding the caption, or the window.
        int end = client.right;
        for (std::size_t g = 0; g < children.size(); ++g) {
            if (children[g]->Kind() == "GroupBox" && Inside(rects[i], rects[g]))
                end = std::min(end, static_cast<int>(rects[g].right) - kGroupInset);
        }
        // The controls to the right on the row, nearest first.
        std::vector<std::size_t> row;
        for (std::size_t j = 0; j < children.size(); ++j) {
            if (j != i && children[j]->Kind() != "GroupBox" && SameRow(rects[i], rects[j]) &&
                rects[j].left >= rects[i].right - 1 && rects[j].right <= end + kGroupInset)
                row.push_back(j);
        }
        std::sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) { return rects[a].left < rects[b].left; });
        int const room = (row.empty() ? end : static_cast<int>(rects[row.front()].left) - kGap) - rects[i].right;
        if (grow <= room) {
            rects[i].right += grow;
            continue;
        }
        // The row moves over by what the room lacks; the first control that
        // can give up width takes it back so that the row keeps its end.
        int const shift = grow - std::max(room, 0);
        int const over = row.empty() ? shift : static_cast<int>(rects[row.back()].right) + shift - end;
        int give = 0;
        for (std::size_t j : row) {
            if (give == 0 && over > 0 && GivesWidth(*children[j])) {
                give = std::min(over, std::max(0, static_cast<int>(rects[j].Width()) - kMinWidth));
                rects[j].left += shift;
                rects[j].right += shift - give;
                continue;
            }
            rects[j].left += shift - give;
            rects[j].right += shift - give;
        }
        rects[i].right += grow;
        // What the right side could not give, the nearest box on the left
        // gives: it narrows, and what lies between it and the row's end moves
        // left.
        int const lack = over - give;
        if (lack <= 0) continue;
        std::size_t giver = children.size();
        for (std::size_t j = 0; j < children.size(); ++j) {
            if (GivesWidth(*children[j]) && SameRow(rects[i], rects[j]) && rects[j].right <= rects[i].left &&
                (giver == children.size() || rects[j].left > rects[giver].left))
                giver = j;
        }
        int const take = giver == children.size() ? 0 : std::min(lack, std::max(0, static_cast<int>(rects[giver].Width()) - kMinWidth));
        if (take > 0) {
            int const from = rects[giver].right;
            rects[giver].right -= take;
            for (std::size_t j = 0; j < children.size(); ++j) {
                if (j != giver && children[j]->Kind() != "GroupBox" && SameRow(rects[i], rects[j]) && rects[j].left >= from &&
                    rects[j].right <= std::max(end + kGroupInset, static_cast<int>(rects[i].right))) {
                    rects[j].left -= take;
                    rects[j].right -= take;
                }
            }
        }
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        ui::CRect now;
        children[i]->GetWindowRect(&now);
        if (now != rects[i]) children[i]->MoveWindow(rects[i], true);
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
