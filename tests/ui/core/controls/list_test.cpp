/*
 * Drives a titled list control and its header through a headless backend and checks copying, the
 * right-click menu, key handling, header painting, hover and the column layout stored on
 * destruction. The fixture first creates a page and a plain list control, then attaches the list
 * under test to that control by its ID and fills it with six rows of three columns. Tests act
 * mostly by sending window messages. Results are read from the backend, the header's surface and
 * display list, the page's recorded notices or the profile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/TempToolRoot.h"
#include "ui/core/App.h"
#include "ui/core/Headless.h"
#include "ui/core/controls/MPListCtrl.h"

namespace {

using namespace ui;

class Page : public CWnd {
public:
    std::vector<UINT> notices;

protected:
    // Keeps just the code of a notification, so a test can tell whether the list passed a click on
    // to its parent or dealt with it itself.
    BOOL OnNotify(WPARAM, LPARAM lParam, LRESULT*) override {
        notices.push_back(reinterpret_cast<const NMHDR*>(lParam)->code);
        return TRUE;
    }
};

// A titled list with columns A, B, C as the detail pages build it.
class TitledListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before anything resolves a profile path, so that the settings read back in
        // the last test lie under the temporary root.
        std::string const cfg = root.Host() + "/cfg";
        ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
        page.Create("Dialog", "", WS_VISIBLE, {0, 0, 400, 300}, nullptr, 0);
        plain.Create("ListCtrl", "", WS_CHILD | WS_VISIBLE, {0, 0, 300, 200}, &page, 1234);
        // Takes over the existing control, so the page and a child with ID 1234 must already be
        // there. The same ID returns in the profile section name LIST1234.
        ASSERT_TRUE(list.SubclassDlgItem(1234, &page));
        for (const char* title : {"A", "B", "C"}) AddColumn(title, '0');
        for (int row = 0; row < 6; ++row) {
            list.InsertItem(row, "");
            for (const char* title : {"A", "B", "C"}) {
                list.SetItemTextByColumn(row, title, std::string(title) + std::to_string(row));
            }
        }
    }
    // The variable belongs to the whole process, so tests that run later would otherwise inherit
    // this path.
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
    // Appends one column in four places that share an index: the list's titles, the header's
    // titles, the header's alignment string (one character per column) and the control itself. At
    // 70 pixels each, A covers x 0 to 69, B 70 to 139 and C 140 to 209.
    void AddColumn(const std::string& title, char align) {
        list.m_astrColumns.push_back(title);
        list.m_headerCtrl.m_astrTitles.push_back(title);
        list.m_headerCtrl.m_strAlign.push_back(align);
        list.InsertColumn(list.GetColumnCount(), title, LVCFMT_LEFT, 70);
    }

    testsupport::TempToolRoot root;
    CWinApp app{"Pelmora"};
    CHeadlessBackend backend;
    Page page;
    CListCtrl plain;
    CListCtrlExClWH list;
};

TEST_F(TitledListTest, CopyJoinsSelectedRowsByTabsAndLineFeeds) {
    // The emptied middle cell must still take its place, which gives two tabs in a row. Row 5 is
    // selected before row 2, yet the copy follows row order.
    list.SetItemTextByColumn(5, "B", "");
    list.SetItemSelected(5, true);
    list.SetItemSelected(2, true);
    list.SendMessage(WM_COMMAND, ID_COPY_ROWS);
    EXPECT_EQ(backend.ClipboardText(), "A2\tB2\tC2\nA5\t\tC5");

    // Deselecting row 5 means a copy that got through would leave a shorter text, so the unchanged
    // clipboard proves the refusal.
    backend.SetClipboardRefused(true);
    list.SetItemSelected(5, false);
    list.SendMessage(WM_COMMAND, ID_COPY_ROWS);
    EXPECT_EQ(backend.ClipboardText(), "A2\tB2\tC2\nA5\t\tC5");
    ASSERT_EQ(backend.Boxes().size(), 1u);
    EXPECT_EQ(backend.Boxes()[0].text, "Please close another program and try once again");
}

TEST_F(TitledListTest, RightClickOffersTheCopyMenuOnlyWhenAskedAndRowsAreSelected) {
    // The low word is x and the high word is y, so this click is at (10, 40), the point where the
    // menu is later expected.
    list.SendMessage(WM_RBUTTONDOWN, 0, (40 << 16) | 10);
    EXPECT_EQ(page.notices, std::vector<UINT>{NM_RCLICK});  // no copy menu: the parent has it
    EXPECT_TRUE(backend.Menus().empty());

    list.m_bCopyMenu = 1;
    list.SendMessage(WM_RBUTTONDOWN, 0, (40 << 16) | 10);
    EXPECT_TRUE(backend.Menus().empty());  // nothing selected
    EXPECT_EQ(page.notices.size(), 1u);

    list.SetItemSelected(1, true);
    // The answer is queued before the click, because the menu is shown and its command carried out
    // within the SendMessage call.
    backend.ScriptMenuAnswer(ID_COPY_ROWS);
    list.SendMessage(WM_RBUTTONDOWN, 0, (40 << 16) | 10);
    ASSERT_EQ(backend.Menus().size(), 1u);
    ASSERT_EQ(backend.Menus()[0].items.size(), 1u);
    EXPECT_EQ(backend.Menus()[0].items[0].text, "\xB8\xB4\xD6\xC6");
    EXPECT_EQ(backend.Menus()[0].background, RGB(206, 230, 240));
    EXPECT_EQ(backend.Menus()[0].at, (CPoint{10, 40}));
    EXPECT_EQ(backend.ClipboardText(), "A1\tB1\tC1");
    EXPECT_EQ(page.notices.size(), 1u);
}

TEST_F(TitledListTest, TitlesFindTheFirstColumnAndKeysDoNotMoveTheSelection) {
    // The second "A" becomes column 3, and the lookup must still return 0.
    AddColumn("A", '0');
    EXPECT_EQ(list.FindColumnByTitle("A"), 0);
    EXPECT_EQ(list.FindColumnByTitle("Z"), -1);
    EXPECT_EQ(list.GetItemTextByColumn(3, "Z"), "");
    list.SetItemSelected(2, true);
    for (UINT key : {VK_DOWN, VK_UP, VK_LEFT, VK_RIGHT, VK_TAB}) list.SendMessage(WM_KEYDOWN, key);
    EXPECT_EQ(list.GetSelectedRows(), std::vector<int>{2});
    // A plain list does move it.
    CListCtrl other;
    other.Create("ListCtrl", "", WS_CHILD | WS_VISIBLE, {0, 0, 100, 100}, &page, 77);
    other.InsertItem(0, "x");
    other.InsertItem(1, "y");
    other.SetItemSelected(0, true);
    other.SendMessage(WM_KEYDOWN, VK_DOWN);
    EXPECT_EQ(other.GetSelectedRows(), std::vector<int>{1});
}

TEST_F(TitledListTest, HeaderIsTallerAndPaintsGradientCellsWithAlignedTitles) {
    EXPECT_EQ(list.LayoutHeader(), 24);
    CRect header;
    list.m_headerCtrl.GetWindowRect(&header);
    EXPECT_EQ(header.Height(), 24);

    // Each pixel row down loses 10 per channel. Row 22 would be 130 - 220, 209 - 220 and 230 -
    // 220, which clamps to 0, 0, 10.
    list.m_headerCtrl.m_nGradientStep = 10;
    // One digit per column: A is left aligned (0), B right (2) and C centred (1).
    list.m_headerCtrl.m_strAlign = "021";
    list.m_headerCtrl.Invalidate();
    list.m_headerCtrl.UpdateWindow();
    const CBitmap& px = list.m_headerCtrl.Surface();
    EXPECT_EQ(px.GetPixel(5, 0), RGB(130, 209, 230));
    EXPECT_EQ(px.GetPixel(5, 1), RGB(120, 199, 220));
    EXPECT_EQ(px.GetPixel(5, 22), RGB(0, 0, 10));  // never below 0
    EXPECT_EQ(px.GetPixel(5, 23), RGB(128, 138, 135));  // the bottom line
    EXPECT_EQ(px.GetPixel(70, 5), RGB(128, 138, 135));  // the right edge of column A
    EXPECT_EQ(px.GetPixel(250, 0), RGB(130, 209, 230));  // right of the last column
    const DisplayList& ops = list.m_headerCtrl.LastPaint();
    auto text = [&](const std::string& t) {
        return *std::find_if(ops.begin(), ops.end(),
                             [&](const DrawOp& op) { return op.kind == DrawKind::Text && op.text == t; });
    };
    EXPECT_EQ(text("A").rect.left, 1 + 3);
    // DT_LEFT is 0, so left alignment shows as the absence of the other two bits.
    EXPECT_EQ(text("A").flags & (DT_CENTER | DT_RIGHT), DT_LEFT);
    EXPECT_EQ(text("B").rect.right, 140 - 3);
    EXPECT_EQ(text("C").flags & DT_CENTER, DT_CENTER);
    EXPECT_EQ(text("A").rect.top, 6);  // (24 - 12) / 2
    EXPECT_EQ(text("A").font, (FontSpec{"Tahoma", -12, 0, FW_THIN, ANSI_CHARSET, FF_SWISS, DEFAULT_QUALITY}));
}

TEST_F(TitledListTest, HoverDarkensTheColumnUnderThePointer) {
    CHeaderCtrlCl& h = list.m_headerCtrl;
    // At 300 pixels the header is wider than its columns, which end at 210, so x 290 hits none of
    // them.
    h.MoveWindow({0, 0, 300, 24}, false);
    h.SendMessage(WM_MOUSEMOVE, 0, (5 << 16) | 100);
    EXPECT_EQ(h.m_nHotItem, 1);
    EXPECT_EQ(h.m_bTracking, 1);
    // Five less per channel than the normal 130, 209, 230.
    EXPECT_EQ(h.Surface().GetPixel(100, 1), RGB(125, 204, 225));
    h.SendMessage(WM_MOUSEMOVE, 0, (5 << 16) | 30);  // to column A: B back to normal
    EXPECT_EQ(h.m_nHotItem, 0);
    EXPECT_EQ(h.Surface().GetPixel(100, 1), RGB(130, 209, 230));
    EXPECT_EQ(h.Surface().GetPixel(30, 1), RGB(125, 204, 225));
    h.SendMessage(WM_MOUSEMOVE, 0, (5 << 16) | 290);
    EXPECT_EQ(h.m_nHotItem, -1);
    h.SendMessage(WM_MOUSELEAVE);
    EXPECT_EQ(h.m_bTracking, 0);
    // Three moves made one request: tracking stays on until the leave message clears it.
    EXPECT_EQ(backend.MouseLeaveRequests(), 1);

    // No leave notice to be had: the move is left to default processing.
    backend.SetMouseLeaveAvailable(false);
    int const paints = h.PaintCount();
    h.SendMessage(WM_MOUSEMOVE, 0, (5 << 16) | 100);
    EXPECT_EQ(h.m_nHotItem, -1);
    EXPECT_EQ(h.PaintCount(), paints);
}

TEST_F(TitledListTest, DestroyingWritesTheColumnLayoutToTheProfile) {
    // A title without a column in the control is saved as hidden, so the stored count is 4 rather
    // than 3.
    list.m_astrColumns.push_back("Hidden");
    list.DestroyWindow();
    CProfile const profile("Pelmora");
    EXPECT_EQ(profile.GetInt("LIST1234", "columncount", 0), 4);
    // The default is the opposite of the expected value, here and for column 3, so a missing key
    // fails the check.
    EXPECT_EQ(profile.GetInt("LIST1234\\column:0", "IsVisible", 0), 1);
    EXPECT_EQ(profile.GetString("LIST1234\\column:0", "Text", ""), "A");
    EXPECT_EQ(profile.GetString("LIST1234\\column:0", "coldata", ""),
              "07000000" "00000000" "46000000" "00000000" "04010000" + std::string(48, '0'));
    EXPECT_EQ(profile.GetInt("LIST1234\\column:3", "IsVisible", 1), 0);
    EXPECT_EQ(profile.GetString("LIST1234\\column:3", "Text", ""), "Hidden");
    EXPECT_EQ(profile.GetBinary("LIST1234\\column:3", "coldata").size(), 44u);
}

}  // namespace
