#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ui/core/EditStyles.h"
#include "ui/core/Headless.h"
#include "ui/core/controls/ColorEdit.h"
#include "ui/core/controls/MPListCtrl.h"
#include "ui/core/controls/ZelMemDC.h"

namespace {

using namespace ui;

class Owner : public CWnd {
public:
    Owner() {
        OnMessage(WM_HIDE_EDIT_ENTER, [this](WPARAM item, LPARAM text) -> LRESULT {
            notices.push_back({static_cast<int>(item), reinterpret_cast<const char*>(text)});
            return 0;
        });
    }
    std::vector<std::pair<int, std::string>> notices;
};

class EditTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner.Create("Dialog", "", WS_VISIBLE, {0, 0, 300, 200}, nullptr, 0);
        plain.Create("Edit", "", WS_CHILD | WS_VISIBLE, {10, 10, 110, 30}, &owner, 3000);
        ASSERT_TRUE(box.SubclassDlgItem(3000, &owner));
        box.m_nMaxBytes = 8;
        box.m_nItem = 4;
        box.m_pOwner = &owner;
        CHideEdit::ResetLeadBytePending();
    }
    void Type(const std::vector<unsigned>& chars) {
        box.SetFocus();
        for (unsigned c : chars) box.SendMessage(WM_CHAR, c);
    }

    CHeadlessBackend backend;
    Owner owner;
    CEdit plain;
    CHideEdit box;
};

TEST_F(EditTest, HideEditNeverExceedsItsByteLimitNorSplitsADoubleByteCharacter) {
    struct Case {
        const char* start;
        std::vector<unsigned> typed;
        std::string expected;
    } const cases[] = {
        {"1234567", {'a'}, "1234567a"},
        {"1234567", {0xB0, 0xA2}, "1234567"},                // no room for the trail: the lead is dropped
        {"123456", {0xB0, 0xA2}, "123456\xB0\xA2"},          // lead and trail both fit
        {"12345678", {'x'}, "12345678"},
        {"12345678", {VK_BACK}, "1234567"},                  // backspace even at the limit
        {"\xB0\xA2\xB0\xA2\xB0\xA2", {0xC4, 0xE3}, "\xB0\xA2\xB0\xA2\xB0\xA2\xC4\xE3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        CHideEdit::ResetLeadBytePending();
        box.SetWindowText(c.start);
        Type(c.typed);
        EXPECT_EQ(box.GetWindowText(), c.expected);
        EXPECT_LE(box.GetWindowText().size(), 8u);
    }
    // A trail byte is always taken whole with its lead.
    CHideEdit::ResetLeadBytePending();
    box.SetWindowText("123456");
    Type({0xB0});
    EXPECT_TRUE(CHideEdit::LeadBytePending());
    EXPECT_EQ(box.GetWindowText(), "123456");
    Type({0xA2});
    EXPECT_FALSE(CHideEdit::LeadBytePending());
    EXPECT_EQ(box.m_nCurBytes, 7u);
}

TEST_F(EditTest, EnterSendsOneNoticeWithTheTextAndHidesTheBox) {
    box.SetWindowText("SN01");
    box.PostMessage(WM_KEYDOWN, VK_RETURN);
    PumpUntil([&] { return !owner.notices.empty(); }, 5000);
    ASSERT_EQ(owner.notices.size(), 1u);
    EXPECT_EQ(owner.notices[0], (std::pair<int, std::string>{4, "SN01"}));
    EXPECT_FALSE(box.IsWindowVisible());
}

TEST_F(EditTest, LeftClickOnlyTakesTheFocus) {
    owner.SetFocus();
    box.PostMessage(WM_LBUTTONDOWN);
    PumpUntil([&] { return CWnd::GetFocus() == &box; }, 5000);
    EXPECT_EQ(CWnd::GetFocus(), &box);
}

// A text box alone on a page.
class PlainEditTest : public ::testing::Test {
protected:
    PlainEditTest() {
        page.Create("Dialog", "", WS_VISIBLE, {0, 0, 300, 200}, nullptr, 0);
        edit.Create("Edit", "", WS_CHILD | WS_VISIBLE, {0, 0, 120, 20}, &page, 7);
    }
    CHeadlessBackend backend;
    CWnd page;
    CEdit edit;
};

TEST_F(PlainEditTest, TypingReplacesTheSelectionAndGoesInAtTheCaret) {
    auto type = [&](const std::string& chars) {
        for (unsigned char c : chars) edit.SendMessage(WM_CHAR, c);
    };
    struct Case {
        const char* what;
        std::function<void()> select;
        const char* typed;
        const char* expected;
    } const cases[] = {
        {"a double click selects the whole text", [&] { edit.SendMessage(WM_LBUTTONDBLCLK); }, "77", "77"},
        {"EM_SETSEL a part", [&] { edit.SendMessage(EM_SETSEL, 2, 4); }, "xy", "25xy89"},
        {"SetSel to the end", [&] { edit.SetSel(3, -1); }, "Z", "256Z"},
        {"Backspace removes the selection", [&] { edit.SetSel(1, 3); }, "\b", "2789"},
        {"a caret inside: Backspace before it", [&] { edit.SetSel(3, 3); }, "\bQ", "25Q789"},
        {"a click ends the selection", [&] {
             edit.SetSel(0, -1);
             edit.SendMessage(WM_LBUTTONDOWN);
         }, "0", "2567890"},
        {"the program's text: the caret at its end", [&] {
             edit.SetSel(0, 2);
             edit.SetWindowText("2567");
         }, "1", "25671"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        edit.SetWindowText("256789");
        c.select();
        type(c.typed);  // "\b" is Backspace
        EXPECT_EQ(edit.GetWindowText(), c.expected);
    }

    // A full box takes a character in place of a selected one.
    edit.SetLimitText(4);
    edit.SetWindowText("abcd");
    type("e");
    EXPECT_EQ(edit.GetWindowText(), "abcd");
    edit.SetSel(0, 1);
    type("e");
    EXPECT_EQ(edit.GetWindowText(), "ebcd");
    edit.SetSel(0, -1);
    type("\xB0\xA2");
    EXPECT_EQ(edit.GetWindowText(), "\xB0\xA2");

    // A double-byte character with one byte of room left is refused whole:
    // its trail byte (here an ASCII 'w') is not typed on its own.
    struct Refused {
        const char* what;
        const char* start;
        int selFrom, selTo;
        const char* expected;
    } const refused[] = {
        {"one byte of room", "ABCD", 4, 4, "ABCDx"},
        {"a one-byte selection at the limit", "ABCDE", 4, 5, "ABCDx"},
        {"a full box", "ABCDE", 5, 5, "ABCDE"},
    };
    edit.SetLimitText(5);
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        edit.SetWindowText(c.start);
        edit.SetSel(c.selFrom, c.selTo);
        type("\xF3\x77");  // 體
        EXPECT_EQ(edit.GetWindowText(), c.start);
        type("x");  // the next key is typed as ever
        EXPECT_EQ(edit.GetWindowText(), std::string(c.expected));
    }
    // A character that fits still goes in whole.
    edit.SetWindowText("ABC");
    type("\xF3\x77");
    EXPECT_EQ(edit.GetWindowText(), "ABC\xF3\x77");
}

// ctrl+V pastes the clipboard's first line at the caret, in whole
// characters, as much as the limit leaves room for.
TEST_F(PlainEditTest, PasteTakesTheFirstLineInWholeCharactersWithinTheLimit) {
    auto type = [&](const std::string& chars) {
        for (unsigned char c : chars) edit.SendMessage(WM_CHAR, c);
    };
    std::string const zhong = "\xD6\xD0";
    edit.SetLimitText(8);
    edit.SetWindowText("ab");
    edit.SetSel(1, 1);
    backend.SetClipboardText("S" + zhong + "\r\nsecond line");
    type("\x16");
    EXPECT_EQ(edit.GetWindowText(), "aS" + zhong + "b");
    type("Z");
    EXPECT_EQ(edit.GetWindowText(), "aS" + zhong + "Zb") << "the caret stands after the pasted text";
    // Two bytes of room: "S" fits, the character after it would not.
    edit.SetWindowText("abcdef");
    edit.SetSel(-1, -1);
    backend.SetClipboardText("S" + zhong);
    type("\x16");
    EXPECT_EQ(edit.GetWindowText(), "abcdefS");
}

TEST_F(PlainEditTest, EditingKeysMoveTheCaretAndTheSelectionByWholeCharacters) {
    edit.SetFocus();
    // Keys as the backend hands them on: "<" Left, ">" Right, "^" Home, "$"
    // End, "~" Delete, "\b" Backspace, "A" ctrl+A, a capital of these with
    // shift held ("{" shift+Left, "}" shift+Right, "H" shift+Home, "E"
    // shift+End); any other character is typed.
    auto press = [&](const std::string& keys) {
        for (char k : keys) {
            UINT vk = 0;
            bool shift = false;
            switch (k) {
            case '<': vk = VK_LEFT; break;
            case '>': vk = VK_RIGHT; break;
            case '^': vk = VK_HOME; break;
            case '$': vk = VK_END; break;
            case '~': vk = VK_DELETE; break;
            case '{': vk = VK_LEFT, shift = true; break;
            case '}': vk = VK_RIGHT, shift = true; break;
            case 'H': vk = VK_HOME, shift = true; break;
            case 'E': vk = VK_END, shift = true; break;
            case 'A': edit.SendMessage(WM_CHAR, 0x01); continue;
            default: edit.SendMessage(WM_CHAR, static_cast<unsigned char>(k)); continue;
            }
            SetShiftHeld(shift);
            edit.SendMessage(WM_KEYDOWN, vk);
            SetShiftHeld(false);
        }
    };
    struct Case {
        const char* start;
        const char* keys;
        const char* text;
        int selStart;
        int selEnd;
    } const cases[] = {
        {"ABC", "^X", "XABC", 1, 1},
        {"ABC", "<<X", "AXBC", 2, 2},
        {"ABC", "^>>X", "ABXC", 3, 3},
        {"ABC", "^<$X", "ABCX", 4, 4},  // Left stops at the start, End goes to the end
        {"ABC", ">>", "ABC", 3, 3},     // and Right at the end
        {"ABC", "^~", "BC", 0, 0},
        {"ABC", "~", "ABC", 3, 3},      // nothing after the caret
        {"ABC", "<\b", "AC", 1, 1},
        {"ABCD", "<H", "ABCD", 0, 3},
        {"ABCD", "^>E", "ABCD", 1, 4},
        {"ABCD", "<{{}", "ABCD", 2, 3},  // shift+Right takes back a character of it
        {"ABCD", "<H~", "D", 0, 0},
        {"ABCD", "<HX", "XD", 1, 1},
        {"ABCD", "H<", "ABCD", 0, 0},   // Left gives up a selection from its start
        {"ABCD", "^E>", "ABCD", 4, 4},  // Right from its end
        {"ABCD", "A", "ABCD", 0, 4},
        {"ABCD", "AX", "X", 1, 1},
        // A double-byte character is stepped over and deleted whole.
        {"a\xB0\xA2" "b", "<<", "a\xB0\xA2" "b", 1, 1},
        {"a\xB0\xA2" "b", "<<~", "ab", 1, 1},
        {"a\xB0\xA2" "b", "<\b", "ab", 1, 1},
        {"a\xB0\xA2" "b", "<{", "a\xB0\xA2" "b", 1, 3},
        // Escape, ctrl+C, ctrl+V and the Delete character type nothing.
        {"AB", "\x1b\x03\x16\x7f", "AB", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.keys);
        edit.SetWindowText(c.start);
        press(c.keys);
        EXPECT_EQ(edit.GetWindowText(), c.text);
        int start = -1, end = -1;
        edit.GetSel(start, end);
        EXPECT_EQ(start, c.selStart);
        EXPECT_EQ(end, c.selEnd);
    }

    // A read-only box moves its caret and selects, and keeps its text.
    edit.ModifyStyle(0, ES_READONLY);
    edit.SetWindowText("ABC");
    press("<~\bHX");
    EXPECT_EQ(edit.GetWindowText(), "ABC");
    int start = -1, end = -1;
    edit.GetSel(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 2);
}

// A locked (disabled, grey) box shows no caret and its keys move none; a
// click does not give it the keys.
TEST_F(PlainEditTest, ALockedBoxShowsNoCaretAndItsKeysMoveNone) {
    edit.SetWindowText("ABC");
    edit.SetFocus();
    edit.SetSel(1, 1);
    edit.Invalidate();
    edit.UpdateWindow();
    ASSERT_FALSE(edit.LastPaint().empty());
    EXPECT_EQ(edit.LastPaint().back().kind, DrawKind::Fill) << "the caret of a box that takes keys";

    edit.EnableWindow(FALSE);
    for (UINT key : {VK_RIGHT, VK_END, VK_HOME, VK_DELETE}) edit.SendMessage(WM_KEYDOWN, key);
    int start = -1, end = -1;
    edit.GetSel(start, end);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(edit.GetWindowText(), "ABC");
    edit.Invalidate();
    edit.UpdateWindow();
    ASSERT_FALSE(edit.LastPaint().empty());
    EXPECT_EQ(edit.LastPaint().back().kind, DrawKind::Text) << "no caret after the text";

    page.SetFocus();
    edit.SendMessage(WM_LBUTTONDOWN);
    EXPECT_NE(CWnd::GetFocus(), &edit);
}

TEST(ColorEditTest, BackgroundBrushStaysGreyWhateverTheCharacterBackground) {
    CHeadlessBackend backend;
    CWnd page;
    page.Create("Dialog", "", WS_VISIBLE, {0, 0, 300, 200}, nullptr, 0);
    CEdit plain;
    plain.Create("Edit", "42", WS_CHILD | WS_VISIBLE, {0, 0, 60, 20}, &page, 7);
    CColorEdit edit;
    ASSERT_TRUE(edit.SubclassDlgItem(7, &page));
    edit.m_crBack = RGB(255, 255, 255);
    edit.m_crText = RGB(200, 0, 0);
    edit.SetTextFont(0, 30, 700);
    edit.SetTextFont(0, 24, 700);  // the first font is replaced
    edit.UpdateWindow();
    const DisplayList& ops = edit.LastPaint();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0].kind, DrawKind::Fill);
    EXPECT_EQ(ops[0].color, RGB(240, 240, 240));
    EXPECT_EQ(edit.Surface().GetPixel(30, 10), RGB(240, 240, 240));
    EXPECT_EQ(ops.back().kind, DrawKind::Text);
    EXPECT_EQ(ops.back().color, RGB(200, 0, 0));
    EXPECT_EQ(ops.back().color2, RGB(255, 255, 255));
    EXPECT_EQ(ops.back().bkMode, OPAQUE);
    EXPECT_EQ(ops.back().font, (FontSpec{"Arial", 24, 0, 700, ANSI_CHARSET, FF_SWISS, DEFAULT_QUALITY}));
}

TEST(MPListCtrlTest, RowsAreDrawnAsTextOnlyWhetherSelectedOrNot) {
    CHeadlessBackend backend;
    CWnd page;
    page.Create("Dialog", "", WS_VISIBLE, {0, 0, 300, 200}, nullptr, 0);
    CListCtrl plain;
    plain.Create("ListCtrl", "", WS_CHILD | WS_VISIBLE, {0, 0, 200, 100}, &page, 9);
    CMPListCtrl list;
    ASSERT_TRUE(list.SubclassDlgItem(9, &page));
    EXPECT_TRUE(list.GetStyle() & LVS_OWNERDRAWFIXED);
    EXPECT_EQ(list.GetHeaderCtrl(), &list.m_header);
    list.InsertColumn(0, "Item", LVCFMT_LEFT, 60);
    list.InsertColumn(1, "Value", LVCFMT_LEFT, 80);
    list.InsertItem(0, "a");
    list.SetItemText(0, 1, "1");
    list.InsertItem(1, "b");

    auto rowOps = [&] {
        list.Invalidate();
        list.UpdateWindow();
        DisplayList texts;
        for (const DrawOp& op : list.LastPaint()) {
            if (op.kind == DrawKind::Text || op.rect.top >= 20) texts.push_back(op);
        }
        return texts;
    };
    DisplayList const before = rowOps();
    list.SetItemSelected(0, true);
    DisplayList const after = rowOps();
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].rect, after[i].rect);
        EXPECT_EQ(before[i].color, after[i].color);
    }
    // Cell "1": column 1 from x 60, row 0 below the 20-pixel header, 17 high, inset 5 and 1.
    auto cell = std::find_if(after.begin(), after.end(), [](const DrawOp& op) { return op.text == "1"; });
    ASSERT_NE(cell, after.end());
    EXPECT_EQ(cell->rect, (CRect{65, 20, 139, 37}));
    EXPECT_EQ(list.RowHeight(), 17);
}

TEST(ZelMemDCTest, DrawsOffScreenOnAScreenCanvasAndStraightOnAPrinter) {
    CBitmap screenPixels;
    screenPixels.Resize(40, 40, 0);
    CDC screen;
    screen.AttachBitmap(&screenPixels, {10, 10, 30, 30});
    {
        CZelMemDC mem(&screen);
        mem.FillSolidRect({12, 12, 14, 14}, RGB(9, 9, 9));
        EXPECT_EQ(screenPixels.GetPixel(12, 12), 0u);  // nothing on screen before the end
    }
    EXPECT_EQ(screenPixels.GetPixel(12, 12), RGB(9, 9, 9));
    ASSERT_EQ(screen.Ops().size(), 1u);
    EXPECT_EQ(screen.Ops()[0].kind, DrawKind::Blit);
    EXPECT_EQ(screen.Ops()[0].rect, (CRect{10, 10, 30, 30}));

    // A canvas whose clip box is its whole bitmap (a window's paint) ends
    // with the same pixels: what was there before is gone, as under a copy
    // of a fresh memory bitmap, and the drawing is one Blit of the list.
    CBitmap windowPixels;
    windowPixels.Resize(20, 10, RGB(1, 2, 3));
    windowPixels.SetPixel(19, 9, RGB(4, 5, 6));
    CDC window;
    window.AttachBitmap(&windowPixels, {0, 0, 20, 10});
    {
        CZelMemDC mem(&window);
        mem.FillSolidRect({2, 2, 5, 5}, RGB(9, 9, 9));
        mem.FillSolidRect({18, 0, 30, 3}, RGB(8, 8, 8));  // runs past the bitmap's edge
    }
    EXPECT_EQ(windowPixels.GetPixel(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(windowPixels.GetPixel(19, 9), RGB(0, 0, 0));
    EXPECT_EQ(windowPixels.GetPixel(2, 2), RGB(9, 9, 9));
    EXPECT_EQ(windowPixels.GetPixel(4, 4), RGB(9, 9, 9));
    EXPECT_EQ(windowPixels.GetPixel(5, 5), RGB(0, 0, 0));
    EXPECT_EQ(windowPixels.GetPixel(19, 2), RGB(8, 8, 8));
    ASSERT_EQ(window.Ops().size(), 1u);
    EXPECT_EQ(window.Ops()[0].kind, DrawKind::Blit);
    EXPECT_EQ(window.Ops()[0].rect, (CRect{0, 0, 20, 10}));
    ASSERT_TRUE(window.Ops()[0].source);
    EXPECT_EQ(window.Ops()[0].source->size(), 2u);

    CBitmap paper;
    paper.Resize(40, 40, 0);
    CDC printer;
    printer.AttachBitmap(&paper, {0, 0, 40, 40});
    printer.SetPrinting(true);
    {
        CZelMemDC mem(&printer);
        mem.FillSolidRect({1, 1, 3, 3}, RGB(7, 7, 7));
        EXPECT_EQ(paper.GetPixel(1, 1), RGB(7, 7, 7));
    }
    ASSERT_EQ(printer.Ops().size(), 1u);
    EXPECT_EQ(printer.Ops()[0].kind, DrawKind::Fill);
}

// A multi-line box shows its text from the first line, one line under the
// other, and scrolls within the text by wheel and keys; a new text starts at
// the top again. A single-line box does not scroll.
TEST(MultiLineEditTest, ShowsFromTheTopAndScrollsByWheelAndKeys) {
    CHeadlessBackend backend;
    CWnd page;
    page.Create("Dialog", "", WS_VISIBLE, {0, 0, 300, 200}, nullptr, 0);
    CEdit box;
    ASSERT_TRUE(box.Create("Edit", "", WS_CHILD | WS_VISIBLE | ES_READONLY | ES_MULTILINE, {0, 0, 200, 80}, &page, 7));
    std::string text;
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + "\r\n";
    box.SetWindowText(text);
    box.UpdateWindow();
    auto shown = [&] {
        std::vector<std::string> lines;
        for (const DrawOp& op : Flatten(box.LastPaint())) {
            if (op.kind == DrawKind::Text) lines.push_back(op.text);
        }
        return lines;
    };
    std::vector<std::string> lines = shown();
    ASSERT_EQ(lines.size(), 5u) << "80 pixels of 16-pixel lines";
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines[1], "line 1");
    EXPECT_EQ(box.GetLineCount(), 41);

    struct Step {
        UINT msg;
        WPARAM w;
        int first;
    };
    const WPARAM down = static_cast<WPARAM>(static_cast<unsigned short>(-WHEEL_DELTA)) << 16;
    const WPARAM up = static_cast<WPARAM>(WHEEL_DELTA) << 16;
    for (const Step& s : {Step{WM_MOUSEWHEEL, down, 3}, Step{WM_MOUSEWHEEL, up, 0}, Step{WM_MOUSEWHEEL, up, 0},
                          Step{WM_KEYDOWN, VK_DOWN, 1}, Step{WM_KEYDOWN, VK_NEXT, 6}, Step{WM_KEYDOWN, VK_END, 36},
                          Step{WM_KEYDOWN, VK_DOWN, 36}, Step{WM_KEYDOWN, VK_PRIOR, 31}, Step{WM_KEYDOWN, VK_UP, 30},
                          Step{WM_KEYDOWN, VK_HOME, 0}, Step{WM_KEYDOWN, VK_END, 36}}) {
        box.SendMessage(s.msg, s.w, 0);
        EXPECT_EQ(box.GetFirstVisibleLine(), s.first) << s.msg << " " << s.w;
    }
    box.UpdateWindow();
    lines = shown();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "line 36");
    EXPECT_EQ(lines.back(), "") << "the text's last line, after its closing line break";

    box.SetWindowText("fresh\r\ntext");
    EXPECT_EQ(box.GetFirstVisibleLine(), 0);
    box.UpdateWindow();
    EXPECT_EQ(shown(), (std::vector<std::string>{"fresh", "text"}));

    CEdit single;
    ASSERT_TRUE(single.Create("Edit", text, WS_CHILD | WS_VISIBLE, {0, 100, 200, 120}, &page, 8));
    single.SendMessage(WM_MOUSEWHEEL, down, 0);
    EXPECT_EQ(single.GetFirstVisibleLine(), 0);
}

}  // namespace
