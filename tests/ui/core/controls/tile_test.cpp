#include <gtest/gtest.h>

#include <algorithm>

#include "ui/core/Headless.h"
#include "ui/core/controls/ProgressEdit.h"

namespace {

using namespace ui;

constexpr COLORREF kGrey = RGB(220, 220, 220);
constexpr COLORREF kCyan = RGB(102, 255, 255);
constexpr COLORREF kState = RGB(76, 237, 71);

// A tile bound to its template control as the main page binds it.
class TileTest : public ::testing::Test {
protected:
    void SetUp() override {
        page.Create("Dialog", "", WS_VISIBLE, {0, 0, 400, 200}, nullptr, 0);
        plain.Create("Static", "", WS_CHILD | WS_VISIBLE, {0, 0, 200, 90}, &page, 1547);
        ASSERT_TRUE(tile.SubclassDlgItem(1547, &page));
    }
    void Paint() {
        tile.Invalidate();
        tile.UpdateWindow();
        ops = Flatten(tile.LastPaint());
    }
    COLORREF At(int x, int y) const { return tile.Surface().GetPixel(x, y); }
    const DrawOp* Text(const std::string& text) const {
        auto it = std::find_if(ops.begin(), ops.end(),
                               [&](const DrawOp& op) { return op.kind == DrawKind::Text && op.text == text; });
        return it == ops.end() ? nullptr : &*it;
    }

    CHeadlessBackend backend;
    CWnd page;
    CStatic plain;
    CProgressEdit tile;
    DisplayList ops;
};

TEST_F(TileTest, AttachmentTakesMouseInputAndDoubleClicks) {
    EXPECT_TRUE(tile.GetStyle() & SS_NOTIFY);
    EXPECT_TRUE(tile.GetClassStyle() & CS_DBLCLKS);
    EXPECT_EQ(page.GetDlgItem(1547), &tile);
}

TEST_F(TileTest, ProgressIsReducedIntoRangeAndDrawnAsBarOrStateColour) {
    struct Case {
        std::uint32_t progress, max, stored;
        COLORREF left, right;
    } const cases[] = {
        {0, 100, 0, kState, kState},   // nothing shown: the state colour
        {0, 0, 0, kState, kState},
        {250, 100, 50, kCyan, kGrey},  // a half bar over grey
        {200, 100, 100, kState, kState},  // finished
        {100, 100, 100, kState, kState},
        {7, 0, 0, kGrey, kGrey},       // the fill was decided before the reduction
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.progress << "/" << c.max);
        tile.m_nProgress = c.progress;
        tile.m_nProgressMax = c.max;
        Paint();
        EXPECT_EQ(tile.m_nProgress, c.stored);
        EXPECT_EQ(At(3, 45), c.left);
        EXPECT_EQ(At(196, 45), c.right);
        EXPECT_EQ(At(0, 0), RGB(64, 64, 64));
        EXPECT_EQ(At(199, 89), RGB(192, 192, 192));
        if (c.right == kState) {
            EXPECT_EQ(std::count(tile.Surface().Pixels().begin(), tile.Surface().Pixels().end(), kCyan), 0);
        }
    }
    // The half bar ends at L + W * 50 / 100 less 2 pixels.
    tile.m_nProgress = 50;
    tile.m_nProgressMax = 100;
    Paint();
    EXPECT_EQ(At(97, 45), kCyan);
    EXPECT_EQ(At(98, 45), kGrey);
    EXPECT_EQ(At(3, 1), kGrey);  // the bar keeps 2 pixels off the frame
    // 7 of 0 showed grey once; the next paint shows the state colour.
    tile.m_nProgress = 7;
    tile.m_nProgressMax = 0;
    Paint();
    Paint();
    EXPECT_EQ(At(3, 45), kState);
}

TEST_F(TileTest, ColourIndexPicksThePaletteOrTheCustomColour) {
    struct Case {
        std::int32_t index;
        COLORREF colour;
    } const cases[] = {{0, kState}, {2, RGB(250, 85, 155)}, {10, RGB(50, 180, 130)}, {11, RGB(1, 2, 3)},
                       {12, RGB(47, 217, 132)}, {-1, RGB(47, 217, 132)}};
    tile.m_crCustom = RGB(1, 2, 3);
    for (const Case& c : cases) {
        tile.m_nColorIndex = c.index;
        Paint();
        EXPECT_EQ(At(100, 45), c.colour) << c.index;
    }
}

TEST_F(TileTest, TextsSitOnTheGridWithTheirFonts) {
    // 200 x 90: a = 27, b = 12, c = 97.
    tile.m_strStatus = "Status:Idle";
    tile.m_strResult = "PASS[0003]";
    tile.m_strStep = "Scan 30%";
    tile.m_strFooter = "extra";
    tile.m_strFlash = "Flash:TLC";
    tile.m_strFlashId = "ID 2CE";
    tile.m_strSerialNo = "SN123";
    tile.m_strTotalBad = "Total:9";
    tile.m_strMpTime = "";
    Paint();
    ASSERT_TRUE(Text("PASS[0003]"));
    EXPECT_EQ(Text("PASS[0003]")->rect, (CRect{32, 2, 198, 29}));
    EXPECT_EQ(Text("Status:Idle")->rect, (CRect{2, 2, 99, 29}));
    EXPECT_EQ(Text("Scan 30%")->rect, (CRect{2, 31, 198, 58}));
    EXPECT_EQ(Text("extra")->color, RGB(0, 0, 255));
    EXPECT_EQ(Text("extra")->flags & (DT_BOTTOM | DT_CENTER), DT_BOTTOM | DT_CENTER);
    EXPECT_EQ(Text("Scan 30%")->color, RGB(0, 0, 0));  // the footer's colour was put back
    EXPECT_EQ(Text("Flash:TLC")->rect, (CRect{2, 60, 99, 72}));
    EXPECT_EQ(Text("SN123")->rect, Text("ID 2CE")->rect);  // no time: lower half
    EXPECT_EQ(Text("Total:9")->rect, (CRect{101, 60, 198, 87}));
    EXPECT_EQ(Text("Total:9")->flags & DT_RIGHT, DT_RIGHT);
    EXPECT_EQ(Text("Status:Idle")->flags & (DT_SINGLELINE | DT_NOPREFIX | DT_WORD_ELLIPSIS),
              DT_SINGLELINE | DT_NOPREFIX | DT_WORD_ELLIPSIS);
    EXPECT_EQ(Text("Status:Idle")->font, (FontSpec{"Arial", 16, 0, 560, ANSI_CHARSET, FF_SWISS, DEFAULT_QUALITY}));
    EXPECT_EQ(Text("Scan 30%")->font.height, 26);
    EXPECT_EQ(Text("Flash:TLC")->font.height, 13);
    EXPECT_EQ(Text("Flash:TLC")->font.width, 4);

    tile.m_strMpTime = "00:01:02";
    tile.m_strResult = "BIN3";
    tile.m_portNum = [] { return 2; };
    Paint();
    EXPECT_EQ(Text("SN123")->rect, Text("Flash:TLC")->rect);  // the time takes the lower half
    EXPECT_EQ(Text("00:01:02")->rect, Text("ID 2CE")->rect);
    EXPECT_EQ(Text("BIN3")->rect.left, 2);
    EXPECT_EQ(Text("Status:Idle")->font.height, 15);
    EXPECT_EQ(Text("Scan 30%")->font.height, 17);
    EXPECT_EQ(Text("Flash:TLC")->font.height, 8);
    EXPECT_EQ(Text("extra")->font.height, 20);
    EXPECT_EQ(Text("Total:9")->font.height, 17);
}

TEST_F(TileTest, BadBlockLineJoinsTheCountAndMayBeHighlighted) {
    tile.m_strTCount = "T:3";
    Paint();
    ASSERT_TRUE(Text("T:3"));
    EXPECT_EQ(Text("T:3")->rect, (CRect{2, 31, 99, 58}));

    tile.m_strBadBlock = "12/34";
    tile.m_bHighlight = 1;
    tile.m_crHighlight = RGB(255, 0, 0);
    tile.m_nProgress = 30;
    tile.m_nProgressMax = 100;
    Paint();
    ASSERT_TRUE(Text("T:3 12/34"));
    EXPECT_EQ(Text("T:3 12/34")->rect, (CRect{2, 31, 198, 58}));
    EXPECT_EQ(Text("T:3 12/34")->font.height, 20);
    EXPECT_EQ(At(150, 40), RGB(255, 0, 0));
    EXPECT_EQ(At(150, 20), kGrey);
}

TEST_F(TileTest, TimerRepaintsOnlyAFlaggedTileWithoutErasing) {
    Paint();
    int const paints = tile.PaintCount();
    tile.SendMessage(WM_TIMER, CProgressEdit::REPAINT_TIMER);
    EXPECT_FALSE(tile.IsInvalid());
    tile.m_bRepaint = 1;
    tile.SendMessage(WM_TIMER, 99);  // another timer: no repaint
    EXPECT_FALSE(tile.IsInvalid());
    tile.SendMessage(WM_TIMER, CProgressEdit::REPAINT_TIMER);
    EXPECT_TRUE(tile.IsInvalid());
    EXPECT_FALSE(tile.LastInvalidateErased());
    EXPECT_EQ(tile.m_bRepaint, 0);
    tile.UpdateWindow();
    EXPECT_EQ(tile.PaintCount(), paints + 1);
}

}  // namespace
