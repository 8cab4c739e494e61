/*
 * Checks how a progress tile paints its fill and lays out its texts. The fixture attaches the tile
 * to a static control on a page; tests then set the tile's public fields, call Paint and inspect
 * either pixels of the surface or text operations of the flattened display list. Both views show
 * the last paint, so a changed field has no effect on them until Paint runs again. The cases go
 * from fill colours to the text grid, then to the tile sizes used at different port counts, and
 * end with the timer that requests repaints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ui/core/Backend.h"
#include "ui/core/Headless.h"
#include "ui/core/controls/ProgressEdit.h"

namespace {

using namespace ui;

// Grey is the part a bar has not reached, cyan is the bar, and the last is the full fill at colour
// index 0.
constexpr COLORREF kGrey = RGB(220, 220, 220);
constexpr COLORREF kCyan = RGB(102, 255, 255);
constexpr COLORREF kState = RGB(76, 237, 71);

// A tile bound to its template control as the main page binds it.
class TileTest : public ::testing::Test {
protected:
    void SetUp() override {
        page.Create("Dialog", "", WS_VISIBLE, {0, 0, 400, 200}, nullptr, 0);
        // The 200 x 90 size is what the pixel positions and row rectangles in most tests are
        // worked out from.
        plain.Create("Static", "", WS_CHILD | WS_VISIBLE, {0, 0, 200, 90}, &page, 1547);
        ASSERT_TRUE(tile.SubclassDlgItem(1547, &page));
    }
    // Forces a paint and replaces ops with its result, so pointers returned earlier by Text must
    // not be used after this call.
    void Paint() {
        tile.Invalidate();
        tile.UpdateWindow();
        ops = Flatten(tile.LastPaint());
    }
    COLORREF At(int x, int y) const { return tile.Surface().GetPixel(x, y); }
    // Finds the first text operation whose string matches exactly, or returns null if it was not
    // drawn. The pointer leads into ops, hence the ASSERT_TRUE checks before it is used.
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
    // A static control gets mouse messages only with SS_NOTIFY, and a window gets double clicks
    // only if its class has CS_DBLCLKS. The control was created without SS_NOTIFY, so attaching
    // the tile has to add it.
    EXPECT_TRUE(tile.GetStyle() & SS_NOTIFY);
    EXPECT_TRUE(tile.GetClassStyle() & CS_DBLCLKS);
    // Looking up the ID must now yield the attached tile and not the plain object that created the
    // window.
    EXPECT_EQ(page.GetDlgItem(1547), &tile);
}

TEST_F(TileTest, ProgressIsReducedIntoRangeAndDrawnAsBarOrStateColour) {
    // Painting writes the reduced progress back into the tile, which is what stored checks. 250 of
    // 100 leaves the remainder 50, but 200 of 100 becomes 100 and not 0, so an exact multiple
    // counts as finished.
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
        // Samples at mid-height close to the left and right edges: a partial bar differs between
        // them, a full fill does not.
        EXPECT_EQ(At(3, 45), c.left);
        EXPECT_EQ(At(196, 45), c.right);
        EXPECT_EQ(At(0, 0), RGB(64, 64, 64));
        EXPECT_EQ(At(199, 89), RGB(192, 192, 192));
        // Two samples could miss a narrow strip, so the whole surface is searched for the bar
        // colour.
        if (c.right == kState) {
            EXPECT_EQ(std::count(tile.Surface().Pixels().begin(), tile.Surface().Pixels().end(), kCyan), 0);
        }
    }
    // The half bar ends at L + W * 50 / 100 less 2 pixels.
    tile.m_nProgress = 50;
    tile.m_nProgressMax = 100;
    Paint();
    // With L 0 and W 200 the bar ends at 0 + 200 * 50 / 100 - 2 = 98, so 97 is its last column.
    EXPECT_EQ(At(97, 45), kCyan);
    EXPECT_EQ(At(98, 45), kGrey);
    EXPECT_EQ(At(3, 1), kGrey);  // the bar keeps 2 pixels off the frame
    // 7 of 0 showed grey once; the next paint shows the state colour.
    tile.m_nProgress = 7;
    tile.m_nProgressMax = 0;
    Paint();
    Paint();
    // The first paint stored 0 as the progress, so the second one starts from 0 of 0 and takes the
    // full fill.
    EXPECT_EQ(At(3, 45), kState);
}

TEST_F(TileTest, ColourIndexPicksThePaletteOrTheCustomColour) {
    // Indexes 0, 2 and 10 come from the palette and 11 selects the custom colour. Values on either
    // side of that range, 12 and -1, share one fallback colour.
    struct Case {
        std::int32_t index;
        COLORREF colour;
    } const cases[] = {{0, kState}, {2, RGB(250, 85, 155)}, {10, RGB(50, 180, 130)}, {11, RGB(1, 2, 3)},
                       {12, RGB(47, 217, 132)}, {-1, RGB(47, 217, 132)}};
    // Set once for the whole loop, which also shows that the other indexes ignore it.
    tile.m_crCustom = RGB(1, 2, 3);
    for (const Case& c : cases) {
        tile.m_nColorIndex = c.index;
        Paint();
        EXPECT_EQ(At(100, 45), c.colour) << c.index;
    }
}

// The grid of a 200 x 90 tile: rows 2..29, 31..58 and 60..87.
bool Within(const CRect& r, int top, int bottom) { return r.top >= top && r.bottom <= bottom && r.left >= 2 && r.right <= 198; }

TEST_F(TileTest, TextsKeepTheirRowsAndShareARowOnLinesOfTheirOwn) {
    // Fills texts for all three rows at once, so that they compete for space and the layout has to
    // put several of them on lines of their own.
    tile.m_strStatus = "Status:Idle";
    tile.m_strCapacity = "Capacity:52GB";
    tile.m_strResult = "PASS[0003]";
    tile.m_strStep = "Scan 30%";
    tile.m_strFooter = "extra";
    tile.m_strFlash = "Flash:TLC";
    tile.m_strFlashId = "ID 2CE";
    tile.m_strSerialNo = "SN123";
    tile.m_strTotalBad = "Total:9";
    tile.m_strMpTime = "";
    Paint();
    for (const char* t : {"Status:Idle", "Capacity:52GB", "PASS[0003]", "Scan 30%", "extra", "Flash:TLC", "ID 2CE",
                          "SN123", "Total:9"})
        ASSERT_TRUE(Text(t)) << t;
    // Row 1: the status and the capacity at its two ends, the result on the
    // line below them.
    EXPECT_TRUE(Within(Text("Status:Idle")->rect, 2, 29));
    EXPECT_TRUE(Within(Text("PASS[0003]")->rect, 2, 29));
    // Equal tops put both on one line, and the next check keeps them from meeting in the middle.
    EXPECT_EQ(Text("Status:Idle")->rect.top, Text("Capacity:52GB")->rect.top);
    EXPECT_LE(Text("Status:Idle")->rect.right, Text("Capacity:52GB")->rect.left);
    EXPECT_GE(Text("PASS[0003]")->rect.top, Text("Status:Idle")->rect.bottom);
    EXPECT_EQ(Text("Status:Idle")->flags & DT_LEFT, DT_LEFT);
    EXPECT_EQ(Text("Capacity:52GB")->flags & DT_RIGHT, DT_RIGHT);
    EXPECT_EQ(Text("PASS[0003]")->flags & DT_CENTER, DT_CENTER);
    // The step has the middle row to itself here, so its rectangle is the complete row.
    EXPECT_EQ(Text("Scan 30%")->rect, (CRect{2, 31, 198, 58}));
    // Row 3: the left texts a line each, in the tile's order; the total at the
    // right beside them; the footer across the last line, blue, at the bottom.
    EXPECT_TRUE(Within(Text("Flash:TLC")->rect, 60, 87));
    EXPECT_LE(Text("Flash:TLC")->rect.bottom, Text("ID 2CE")->rect.top);
    EXPECT_LE(Text("ID 2CE")->rect.bottom, Text("SN123")->rect.top) << "no time: the serial below the ID";
    EXPECT_LE(Text("SN123")->rect.bottom, Text("extra")->rect.top);
    // The footer rests on the lower edge of row 3, and the left texts stack up above it.
    EXPECT_EQ(Text("extra")->rect.bottom, 87);
    EXPECT_LE(Text("Flash:TLC")->rect.right, Text("Total:9")->rect.left);
    EXPECT_EQ(Text("Total:9")->flags & DT_RIGHT, DT_RIGHT);
    EXPECT_EQ(Text("extra")->color, RGB(0, 0, 255));
    EXPECT_EQ(Text("extra")->flags & (DT_BOTTOM | DT_CENTER), DT_BOTTOM | DT_CENTER);
    EXPECT_EQ(Text("Scan 30%")->color, RGB(0, 0, 0));  // the footer's colour was put back
    // Comparing the masked flags with the mask itself requires all three bits, where a plain test
    // would accept any one of them.
    EXPECT_EQ(Text("Status:Idle")->flags & (DT_SINGLELINE | DT_NOPREFIX | DT_WORD_ELLIPSIS),
              DT_SINGLELINE | DT_NOPREFIX | DT_WORD_ELLIPSIS);
    EXPECT_EQ(Text("Status:Idle")->font.face, "Arial");
    EXPECT_EQ(Text("Status:Idle")->font.weight, 560);
    // Row 2 is 27 pixels high (31 to 58), enough for a height of 26.
    EXPECT_EQ(Text("Scan 30%")->font.height, 26) << "room enough: the text keeps its size";
    EXPECT_LE(Text("Flash:TLC")->font.height, 13);

    // A time takes the lowest of the left lines, which changes the order from flash, ID, serial to
    // serial, ID, time.
    tile.m_strMpTime = "00:01:02";
    tile.m_strResult = "BIN3";
    // The tile calls this function to learn which font sizes to use. With 2 the step drops from 26
    // to 17; the checks below mostly give upper limits, because a crowded row may shrink its text
    // further.
    tile.m_portNum = [] { return 2; };
    Paint();
    EXPECT_LE(Text("SN123")->rect.bottom, Text("ID 2CE")->rect.top) << "with the time the serial moves up";
    EXPECT_LE(Text("ID 2CE")->rect.bottom, Text("00:01:02")->rect.top);
    EXPECT_EQ(Text("Scan 30%")->font.height, 17);
    EXPECT_LE(Text("Status:Idle")->font.height, 15);
    EXPECT_LE(Text("Flash:TLC")->font.height, 8);
    EXPECT_LE(Text("extra")->font.height, 20);
    EXPECT_LE(Text("Total:9")->font.height, 17);
}

// The tile sizes of the Main page at 8, 16 and 24 ports, with what a tile
// shows while running, after a pass, after a failure and with its drive's
// lines: every text is drawn whole (in the layer's measure) and none
// overprints another.
TEST_F(TileTest, EveryTextIsWholeAndApartAtEachPortCount) {
    // Pairs a pointer to a string member with the text to put there, so one loop can fill
    // whichever fields a set names and later clear the same ones.
    struct Texts {
        const char* name;
        std::vector<std::pair<std::string CProgressEdit::*, std::string>> set;
    };
    const Texts sets[] = {
        {"running", {{&CProgressEdit::m_strStatus, "Status:In production"}, {&CProgressEdit::m_strStep, "Scanning ...:64%"},
                     {&CProgressEdit::m_strMpTime, "Time:01:23"}, {&CProgressEdit::m_strCapacity, "Capacity:52GB"}}},
        {"passed", {{&CProgressEdit::m_strStatus, "Status:[0]"}, {&CProgressEdit::m_strCapacity, "Capacity:52GB"},
                    {&CProgressEdit::m_strResult, "PASS[0003]"}, {&CProgressEdit::m_strSerialNo, "Serial no.:AA0000000001"},
                    {&CProgressEdit::m_strMpTime, "Time:00:02"}, {&CProgressEdit::m_strTotalBad, "TB:19(LB:0)(DB:0)"}}},
        {"failed", {{&CProgressEdit::m_strStatus, "Status:[5175]"}, {&CProgressEdit::m_strStep, "FAIL:Read/write check failed"},
                    {&CProgressEdit::m_strMpTime, "Time:00:01"}}},
        {"drive lines", {{&CProgressEdit::m_strStatus, "Status: [V8.3.17]"}, {&CProgressEdit::m_strCapacity, "Capacity:52GB"},
                         {&CProgressEdit::m_strFlash, "Flash:B17A_256Gb_TLC(BGA132)"},
                         {&CProgressEdit::m_strFlashId, "ID:2CC40832A600 / CE:2"}, {&CProgressEdit::m_strSerialNo, "SN:AA01"},
                         {&CProgressEdit::m_strTCount, "T:0"}, {&CProgressEdit::m_strBadBlock, "RB(P/E/R):19+0(0/0/0)"},
                         {&CProgressEdit::m_strTotalBad, "TB:19(LB:0)(DB:0)"}, {&CProgressEdit::m_strMpTime, ""}}},
        {"passed, bad blocks", {{&CProgressEdit::m_strStatus, "Status:[0]"}, {&CProgressEdit::m_strCapacity, "User capacity:52GB"},
                                {&CProgressEdit::m_strResult, "PASS"}, {&CProgressEdit::m_strTCount, "T:0"},
                                {&CProgressEdit::m_strBadBlock, "RB(P/E/R):19+0(0/0/0)"},
                                {&CProgressEdit::m_strSerialNo, "Serial no.:AA0000000003"},
                                {&CProgressEdit::m_strTotalBad, "TB:38(LB:0)(DB:19)"}, {&CProgressEdit::m_strMpTime, "Time:00:01"}}},
        {"footer", {{&CProgressEdit::m_strStatus, "Status:In production"}, {&CProgressEdit::m_strStep, "Scanning ...:40%"},
                    {&CProgressEdit::m_strSerialNo, "Serial no.:AA0000000001"}, {&CProgressEdit::m_strMpTime, "Time:00:12"},
                    {&CProgressEdit::m_strFooter, "USB config deleted"}}},
    };
    // More ports mean narrower tiles, from 240 down to 117 pixels, and a higher portNum. Six sets
    // at three sizes give 18 layouts, all painted on the same tile.
    const struct {
        int ports, width, height, portNum;
    } sizes[] = {{8, 240, 280, 0}, {16, 180, 137, 1}, {24, 117, 137, 2}};
    for (const auto& size : sizes) {
        for (const Texts& t : sets) {
            SCOPED_TRACE(std::to_string(size.ports) + " ports, " + t.name);
            tile.MoveWindow({0, 0, size.width, size.height});
            // The number is captured by value, so the stored function does not depend on the loop
            // variable.
            tile.m_portNum = [n = size.portNum] { return n; };
            tile.m_strMpTime.clear();
            for (const auto& [slot, text] : t.set) tile.*slot = text;
            Paint();
            std::vector<const DrawOp*> texts;
            std::string drawn;  // without blanks: a text broken onto two lines is drawn in two pieces, in turn
            const auto solid = [](std::string v) {
                v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
                return v;
            };
            for (const DrawOp& op : ops) {
                if (op.kind != DrawKind::Text) continue;
                texts.push_back(&op);
                drawn += solid(op.text);
            }
            for (const auto& [slot, text] : t.set) {
                if (!text.empty()) {
                    // Pieces are joined in drawing order with blanks removed. "Serial no.:"
                    // followed by "AA0000000001" gives "Serialno.:AA0000000001", which matches the
                    // stripped original; a lost character or another text drawn between the pieces
                    // would break the match.
                    EXPECT_NE(drawn.find(solid(text)), std::string::npos) << text;
                }
            }
            // A text broken onto two lines is broken between its parts: a
            // label stays whole ("Serial no.:", "RB(P/E/R):") and a bracket
            // closes on the line it opens.
            for (const DrawOp* op : texts) {
                // Equal counts in a piece mean that no bracket was split. "TB:19(LB:0)(DB:0)" may
                // break before "(DB:0)" but not inside it.
                EXPECT_EQ(std::count(op->text.begin(), op->text.end(), '('), std::count(op->text.begin(), op->text.end(), ')'))
                    << op->text;
                // rfind with position 0 tests only the start of the string, so this rejects a
                // piece that begins with the second half of a label. The next check rejects the
                // first half standing alone.
                for (const char* tail : {"no.:", "capacity:"}) EXPECT_NE(op->text.rfind(tail, 0), 0u) << op->text;
                for (const char* head : {"Serial", "User"}) EXPECT_NE(op->text, head);
            }
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const DrawOp& a = *texts[i];
                // The width comes from the layer's own estimate for the font actually used, so
                // text that was shrunk to fit is measured at its reduced size.
                EXPECT_LE(EstimateTextExtent(a.font, a.text).cx, a.rect.Width()) << a.text << " cut";
                EXPECT_LE(a.font.height, a.rect.Height()) << a.text;
                EXPECT_GE(a.font.height, 8) << a.text << " too small to read";
                EXPECT_TRUE(a.rect.left >= 0 && a.rect.right <= size.width && a.rect.bottom <= size.height) << a.text;
                // Starting at i + 1 compares each pair once and never a text with itself.
                for (std::size_t j = i + 1; j < texts.size(); ++j) {
                    const DrawOp& b = *texts[j];
                    // Two rectangles are apart if one ends where the other begins, or earlier, on
                    // either axis. Touching edges pass, because right and bottom lie just outside
                    // the rectangle.
                    bool const apart = a.rect.right <= b.rect.left || b.rect.right <= a.rect.left ||
                                       a.rect.bottom <= b.rect.top || b.rect.bottom <= a.rect.top;
                    EXPECT_TRUE(apart) << a.text << " and " << b.text;
                }
            }
            // The tile is reused, so a text left behind would show up in the next set and be
            // counted among its drawings.
            for (const auto& [slot, text] : t.set) (tile.*slot).clear();
        }
    }
}

TEST_F(TileTest, BadBlockLineJoinsTheCountAndMayBeHighlighted) {
    // Without a step or a bad-block text, the count alone takes the whole middle row, left
    // aligned.
    tile.m_strTCount = "T:3";
    Paint();
    ASSERT_TRUE(Text("T:3"));
    EXPECT_EQ(Text("T:3")->rect, (CRect{2, 31, 198, 58}));
    EXPECT_EQ(Text("T:3")->flags & DT_LEFT, DT_LEFT);

    // The two texts are now drawn as one string with a blank between them, so the lookup must use
    // "T:3 12/34".
    tile.m_strBadBlock = "12/34";
    tile.m_bHighlight = 1;
    tile.m_crHighlight = RGB(255, 0, 0);
    // At 30 of 100 the bar ends at 200 * 30 / 100 - 2 = 58. x 150 therefore lies on the grey part,
    // where the highlight in row 2 can be told from the untouched row 1 at y 20.
    tile.m_nProgress = 30;
    tile.m_nProgressMax = 100;
    Paint();
    ASSERT_TRUE(Text("T:3 12/34"));
    EXPECT_EQ(Text("T:3 12/34")->rect, (CRect{2, 31, 198, 58}));
    EXPECT_EQ(Text("T:3 12/34")->font.height, 20);
    EXPECT_EQ(At(150, 40), RGB(255, 0, 0));
    EXPECT_EQ(At(150, 20), kGrey);

    // A step has to share the middle row: it takes the upper part and pushes the bad-block line
    // down. The highlight follows, so y 55 stays red while y 35 no longer is.
    tile.m_strStep = "Scan Success:72%";
    Paint();
    ASSERT_TRUE(Text("Scan Success:72%"));
    EXPECT_LE(Text("Scan Success:72%")->rect.bottom, Text("T:3 12/34")->rect.top) << "the step above the line";
    EXPECT_EQ(At(150, 55), RGB(255, 0, 0));
    EXPECT_NE(At(150, 35), RGB(255, 0, 0)) << "the highlight only under the bad-block line";
}

TEST_F(TileTest, TimerRepaintsOnlyAFlaggedTileWithoutErasing) {
    Paint();
    // The paint before this leaves the tile valid, so any later invalid state comes from the timer
    // messages.
    int const paints = tile.PaintCount();
    tile.SendMessage(WM_TIMER, CProgressEdit::REPAINT_TIMER);
    EXPECT_FALSE(tile.IsInvalid());
    tile.m_bRepaint = 1;
    tile.SendMessage(WM_TIMER, 99);  // another timer: no repaint
    EXPECT_FALSE(tile.IsInvalid());
    // The flag is still set after the foreign timer, so this message finds it and invalidates the
    // tile.
    tile.SendMessage(WM_TIMER, CProgressEdit::REPAINT_TIMER);
    EXPECT_TRUE(tile.IsInvalid());
    // Erasing the background before a repaint would show as flicker on a tile that changes often.
    EXPECT_FALSE(tile.LastInvalidateErased());
    // The flag is used up by the request, so one setting leads to one repaint.
    EXPECT_EQ(tile.m_bRepaint, 0);
    tile.UpdateWindow();
    // Invalidating only marks the tile; the single extra paint happens in UpdateWindow.
    EXPECT_EQ(tile.PaintCount(), paints + 1);
}

}  // namespace
