// What the wx backend adds to the window layer on a (virtual) screen: menu
// commands above the toolkit's id range, multi-line edits as the toolkit's
// scrolling text boxes shown from their first line, the operator's window
// size reaching the layer, and the title bar's close ending a dialog as its
// Cancel does.
#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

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

}  // namespace
