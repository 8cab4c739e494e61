// What the wx backend adds to the window layer on a (virtual) screen: menu
// commands above the toolkit's id range, multi-line edits as the toolkit's
// scrolling text boxes shown from their first line, the operator's window
// size reaching the layer, the title bar's close ending a dialog as its
// Cancel does, and the keys of the keyboard (real key events of the X
// server) reaching a text box and a dialog.
#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "tests/ui/wx/WxStart.h"
#include "ui/core/Controls.h"
#include "ui/core/Dialog.h"
#include "ui/core/EditStyles.h"
#include "ui/wx/WxBackend.h"

namespace {

using namespace ui;

// The toolkit's text box over a top-level window's edit; nullptr when none.
wxTextCtrl* TextBoxOf(uiwx::CWxBackend& backend, CWnd& top) {
    wxFrame* frame = backend.FrameOf(top);
    if (!frame || frame->GetChildren().empty()) return nullptr;
    for (wxWindow* w : frame->GetChildren().front()->GetChildren()) {
        if (auto* box = dynamic_cast<wxTextCtrl*>(w)) return box;
    }
    return nullptr;
}

// The line of the box's text at its top left corner.
long TopLine(wxTextCtrl& box) {
    long pos = 0, col = 0, line = -1;
    box.HitTest(wxPoint(4, 4), &pos);
    box.PositionToXY(pos, &col, &line);
    return line;
}

class SizedDialog : public CDialog {
public:
    SizedDialog() : CDialog(DialogTemplate{"Sized", {0, 0, 400, 300}, {{7, "Edit", {10, 10, 390, 290}, "",
                                                                       WS_CHILD | WS_VISIBLE | ES_READONLY | ES_MULTILINE}}}) {
        OnMessage(WM_SIZE, [this](WPARAM, LPARAM l) -> LRESULT {
            sizes.push_back({static_cast<int>(l & 0xFFFF), static_cast<int>((l >> 16) & 0xFFFF)});
            return 0;
        });
    }
    std::vector<CSize> sizes;
};

TEST(WxWindowLayerTest, MenuIdsTextBoxesSizeAndTitleBarClose) {
    ASSERT_TRUE(testwx::StartWx("window-layer"));
    {
        uiwx::CWxBackend backend;
        // The help menu's commands lie above 0x7FFF: the toolkit gets ids of
        // its own and the choice comes back as the command.
        PopupRequest menu;
        menu.items = {{32811, "ErrorCode Description"}, {32814, "Help Manual"}};
        for (std::size_t place = 0; place < menu.items.size(); ++place) {
            int const id = uiwx::CWxBackend::ToolkitMenuId(place);
            EXPECT_GT(id, 0);
            EXPECT_LE(id, 0x7FFF);
            EXPECT_EQ(uiwx::CWxBackend::StationMenuId(menu, id), menu.items[place].id);
        }
        EXPECT_EQ(uiwx::CWxBackend::StationMenuId(menu, wxID_NONE), 0u);
        EXPECT_EQ(uiwx::CWxBackend::StationMenuId(menu, uiwx::CWxBackend::ToolkitMenuId(2)), 0u);

        SizedDialog dlg;
        int result = 0;
        backend.SetModalHook([&](CWnd& wnd) {
            CWnd* edit = wnd.GetDlgItem(7);
            ASSERT_NE(edit, nullptr);
            std::string text;
            for (int i = 0; i < 80; ++i) text += "line " + std::to_string(i) + "\r\n";
            edit->SetWindowText(text);
            // The toolkit lays a text out in steps after it is set: the box
            // shows it once its scroll range stops growing.
            wxTextCtrl* box = nullptr;
            int range = -1;
            testwx::RunUntil([&] {
                box = TextBoxOf(backend, wnd);
                if (!box) return false;
                int const was = std::exchange(range, box->GetScrollRange(wxVERTICAL));
                return box->GetValue().StartsWith("line 0\nline 1\n") && box->GetRect() == wxRect(10, 10, 380, 280) &&
                       range == was && range > box->GetScrollThumb(wxVERTICAL) && TopLine(*box) == 0;
            });
            ASSERT_NE(box, nullptr) << "a multi-line edit is the toolkit's text box";
            EXPECT_TRUE(box->IsMultiLine());
            EXPECT_FALSE(box->IsEditable());
            EXPECT_EQ(box->GetValue().ToStdString().substr(0, 14), "line 0\nline 1\n");
            EXPECT_EQ(box->GetRect(), wxRect(10, 10, 380, 280));
            EXPECT_EQ(TopLine(*box), 0) << "shown from its first line";
            // Scrolled again while a part of the text is still being laid out.
            testwx::RunUntil([&] {
                if (TopLine(*box) > 0) return true;
                box->ScrollLines(20);
                return false;
            });
            EXPECT_GT(TopLine(*box), 0) << "it scrolls";
            edit->SetWindowText("fresh\r\n" + text);
            testwx::RunUntil([&] { return box->GetValue().StartsWith("fresh\n") && TopLine(*box) == 0; });
            EXPECT_TRUE(box->GetValue().StartsWith("fresh\n"));
            EXPECT_EQ(TopLine(*box), 0) << "a new text shows from its first line";

            // The operator makes the window larger: the layer's window follows
            // and lays itself out.
            backend.FrameOf(wnd)->SetClientSize(600, 450);
            CRect r;
            testwx::RunUntil([&] {
                wnd.GetWindowRect(&r);
                return r.Width() == 600 && r.Height() == 450 && !dlg.sizes.empty() &&
                       dlg.sizes.back().cx == 600 && dlg.sizes.back().cy == 450;
            });
            EXPECT_EQ(r.Width(), 600);
            EXPECT_EQ(r.Height(), 450);
            ASSERT_FALSE(dlg.sizes.empty());
            EXPECT_EQ(dlg.sizes.back().cx, 600);
            EXPECT_EQ(dlg.sizes.back().cy, 450);

            // The title bar's close.
            backend.FrameOf(wnd)->Close();
        });
        result = static_cast<int>(dlg.DoModal());
        EXPECT_EQ(result, IDCANCEL);
    }
    wxEntryCleanup();
}

// Runs the loop until cond holds, for at most ten seconds (a loaded machine
// hands the X server's events on late); cond() at the end.
bool RunUntil(const std::function<bool()>& cond) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond() && std::chrono::steady_clock::now() < end) uiwx::RunFor(20);
    return cond();
}

// Two text boxes (the second a password box), OK as the default button and
// Cancel; the default button ends the dialog with its own id.
class KeysDialog : public CDialog {
public:
    static constexpr int kGo = 1176;
    KeysDialog()
        : CDialog(DialogTemplate{"Keys",
                                 {0, 0, 320, 140},
                                 {{5, "Edit", {10, 10, 300, 34}, ""},
                                  {6, "Edit", {10, 44, 300, 68}, "", WS_CHILD | WS_VISIBLE | ES_PASSWORD},
                                  {kGo, "Button", {10, 90, 90, 114}, "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON},
                                  {IDCANCEL_COMMAND, "Button", {100, 90, 180, 114}, "Cancel"}}}) {
        OnCommandId(kGo, [this] { EndDialog(kGo); });
    }
};

TEST(WxWindowLayerTest, TextBoxesTakeTheEditingKeysReturnPressesTheDefaultButtonEscapeCancels) {
    ASSERT_TRUE(testwx::StartWx("window-layer-keys"));
    {
        uiwx::CWxBackend backend;
        wxUIActionSimulator keys;
        // The keys go to the window under the pointer (no window manager
        // gives the keyboard): a click into the box, as the operator's.
        auto clickInto = [&](CWnd& dlg, int id) {
            CRect r;
            dlg.GetDlgItem(id)->GetWindowRect(&r);
            wxWindow* const panel = backend.FrameOf(dlg)->GetChildren().front();
            keys.MouseMove(panel->ClientToScreen(wxPoint(r.left + 5, (r.top + r.bottom) / 2)));
            keys.MouseClick();
            ASSERT_TRUE(RunUntil([&] { return CWnd::GetFocus() == dlg.GetDlgItem(id); }));
        };
        auto sel = [](CWnd* box) {
            int start = 0, end = 0;
            static_cast<CEdit*>(box)->GetSel(start, end);
            return std::make_pair(start, end);
        };

        KeysDialog dlg;
        backend.SetModalHook([&](CWnd& d) {
            ASSERT_TRUE(RunUntil([&] { return backend.FrameOf(d) && backend.FrameOf(d)->IsShown(); }));
            uiwx::RunFor(200);
            CWnd* box = d.GetDlgItem(5);
            clickInto(d, 5);
            keys.Text("abc");
            keys.Char(WXK_HOME);
            keys.Text("x");
            EXPECT_TRUE(RunUntil([&] { return box->GetWindowText() == "xabc"; })) << box->GetWindowText();
            // End, Left, Delete: the last character goes.
            keys.Char(WXK_END);
            keys.Char(WXK_LEFT);
            keys.Char(WXK_DELETE);
            EXPECT_TRUE(RunUntil([&] { return box->GetWindowText() == "xab"; })) << box->GetWindowText();
            // Right at the end stays there; shift+Home selects back to the
            // start, shift+End from there the rest.
            keys.Char(WXK_RIGHT);
            keys.Char(WXK_LEFT);
            keys.Char(WXK_HOME, wxMOD_SHIFT);
            EXPECT_TRUE(RunUntil([&] { return sel(box) == std::make_pair(0, 2); }))
                << sel(box).first << "," << sel(box).second;
            keys.Char(WXK_RIGHT);
            keys.Char(WXK_END, wxMOD_SHIFT);
            EXPECT_TRUE(RunUntil([&] { return sel(box) == std::make_pair(2, 3); }))
                << sel(box).first << "," << sel(box).second;
            keys.Text("q");
            EXPECT_TRUE(RunUntil([&] { return box->GetWindowText() == "xaq"; })) << box->GetWindowText();

            // ctrl+A selects the whole password, which the next key replaces.
            CWnd* password = d.GetDlgItem(6);
            clickInto(d, 6);
            keys.Text("secret");
            EXPECT_TRUE(RunUntil([&] { return password->GetWindowText() == "secret"; }));
            keys.Char('A', wxMOD_CONTROL);
            EXPECT_TRUE(RunUntil([&] { return sel(password) == std::make_pair(0, 6); }))
                << sel(password).first << "," << sel(password).second;
            keys.Text("k");
            EXPECT_TRUE(RunUntil([&] { return password->GetWindowText() == "k"; })) << password->GetWindowText();
            // Return in the box presses the default button.
            keys.Char(WXK_RETURN);
            RunUntil([&] { return dlg.IsEnded(); });
        });
        EXPECT_EQ(dlg.DoModal(), KeysDialog::kGo);

        // Escape in a box cancels the dialog, and types nothing on the way.
        KeysDialog again;
        std::string typed;
        backend.SetModalHook([&](CWnd& d) {
            ASSERT_TRUE(RunUntil([&] { return backend.FrameOf(d) && backend.FrameOf(d)->IsShown(); }));
            uiwx::RunFor(200);
            clickInto(d, 5);
            keys.Text("ab");
            RunUntil([&] { return d.GetDlgItem(5)->GetWindowText() == "ab"; });
            keys.Char(WXK_ESCAPE);
            RunUntil([&] { return again.IsEnded(); });
            if (!again.IsEnded()) {
                typed = d.GetDlgItem(5)->GetWindowText();
                backend.FrameOf(d)->Close();
            }
        });
        EXPECT_EQ(again.DoModal(), IDCANCEL);
        EXPECT_EQ(typed, "");
    }
    wxEntryCleanup();
}

}  // namespace
