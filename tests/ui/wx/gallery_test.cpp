// The tiles in each of their states and a titled list, shown by the wx
// backend on a (virtual) screen, captured from the screen to PNG and probed.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "ui/core/controls/MPListCtrl.h"
#include "ui/core/controls/ProgressEdit.h"
#include "tests/ui/wx/WxStart.h"
#include "ui/wx/WxBackend.h"

namespace {

using namespace ui;

// Four tiles a row with gaps of 10 start at x = 10, 280, 550 and 820, so the last ends at 1080
// inside the 1100-wide page. The twelve cases fill three rows ending at y = 330, above the list at
// 350.
constexpr int kTileW = 260, kTileH = 100;

struct TileCase {
    const char* name;
    std::function<void(CProgressEdit&)> set;
    COLORREF left;   // at 5 pixels from the left, half height
    // Two probes tell a partly filled tile from a plain one: at 30 of 100 the left pixel has the
    // fill colour and the right one still the grey ground, while plain cases expect the same
    // colour twice.
    COLORREF right;  // at 5 pixels from the right, half height
};

TEST(GalleryTest, TilesInEveryStateAndATitledListOnScreen) {
    ASSERT_TRUE(testwx::StartWx("gallery"));
    {
        // Declared first in this block, so it is destroyed last, after the controls and the page.
        uiwx::CWxBackend backend;
        CWnd page;
        ASSERT_TRUE(page.Create("Dialog", "Gallery", WS_VISIBLE, {0, 0, 1100, 600}, nullptr, 0));
        // The colour is captured by value, so the returned setter stays valid when it runs later
        // from the table.
        auto custom = [](COLORREF c) {
            return [c](CProgressEdit& t) {
                t.m_nColorIndex = 11;
                t.m_crCustom = c;
            };
        };
        // A count past its maximum, 250 of 100, is expected to look partly filled like 30 of 100,
        // not finished like 100 of 100.
        std::vector<TileCase> const cases = {
            {"idle", custom(RGB(200, 200, 200)), RGB(200, 200, 200), RGB(200, 200, 200)},
            {"ready", custom(RGB(255, 255, 150)), RGB(255, 255, 150), RGB(255, 255, 150)},
            {"30 %", [](CProgressEdit& t) { t.m_nProgress = 30; t.m_nProgressMax = 100; t.m_strStep = "Scan 30%"; },
             RGB(102, 255, 255), RGB(220, 220, 220)},
            {"250 reduced", [](CProgressEdit& t) { t.m_nProgress = 250; t.m_nProgressMax = 100; },
             RGB(102, 255, 255), RGB(220, 220, 220)},
            {"finished", [](CProgressEdit& t) { t.m_nProgress = 100; t.m_nProgressMax = 100; },
             RGB(76, 237, 71), RGB(76, 237, 71)},
            {"red", custom(RGB(255, 0, 0)), RGB(255, 0, 0), RGB(255, 0, 0)},
            // The Main page's amber of a run the operator stopped (uimain::COLOR_STOPPED).
            {"stopped", custom(RGB(255, 144, 0)), RGB(255, 144, 0), RGB(255, 144, 0)},
            {"pink", [](CProgressEdit& t) { t.m_nColorIndex = 2; }, RGB(250, 85, 155), RGB(250, 85, 155)},
            {"PASS", [](CProgressEdit& t) { t.m_strResult = "PASS[0003]"; }, RGB(76, 237, 71), RGB(76, 237, 71)},
            {"BIN", [](CProgressEdit& t) { t.m_nColorIndex = 9; t.m_strResult = "BIN3"; },
             RGB(120, 180, 232), RGB(120, 180, 232)},
            {"bad blocks", [](CProgressEdit& t) {
                 t.m_strTCount = "T:3";
                 t.m_strBadBlock = "12/34";
                 t.m_bHighlight = 1;
                 t.m_crHighlight = RGB(255, 255, 0);
             }, RGB(255, 255, 0), RGB(255, 255, 0)},
            {"24 ports", [](CProgressEdit& t) {
                 t.m_portNum = [] { return 2; };
                 t.m_nColorIndex = 5;
                 // The space ends the last hex escape; without it the digits 24 would be read as
                 // part of that escape.
                 t.m_strStep = "\xB2\xE2\xCA\xD4 24";  // code page 936
             }, RGB(255, 217, 0), RGB(255, 217, 0)},
        };
        // Held by pointer, so a growing vector moves only the pointers and the control objects
        // keep their addresses.
        std::vector<std::unique_ptr<CStatic>> plains;
        std::vector<std::unique_ptr<CProgressEdit>> tiles;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // For i = 5 the column is 1 and the row 1, giving x = 280 and y = 120. The probe
            // lambda repeats this formula, and the two must stay alike.
            int const x = 10 + static_cast<int>(i % 4) * (kTileW + 10), y = 10 + static_cast<int>(i / 4) * (kTileH + 10);
            plains.push_back(std::make_unique<CStatic>());
            plains.back()->Create("Static", "", WS_CHILD | WS_VISIBLE, {x, y, x + kTileW, y + kTileH}, &page,
                                  1547 + static_cast<UINT>(i));
            tiles.push_back(std::make_unique<CProgressEdit>());
            // Attaches the tile to the plain control just created, found by the same id, so that
            // control has to exist first.
            ASSERT_TRUE(tiles.back()->SubclassDlgItem(1547 + static_cast<UINT>(i), &page));
            tiles.back()->m_strStatus = std::string("Status:") + cases[i].name;
            tiles.back()->m_strCapacity = "512GB";
            tiles.back()->m_strFlash = "Flash:TLC";
            tiles.back()->m_strSerialNo = "SN0001";
            // Runs after the common texts, so a case can override them.
            cases[i].set(*tiles.back());
            tiles.back()->Invalidate();
        }
        CListCtrl plainList;
        plainList.Create("ListCtrl", "", WS_CHILD | WS_VISIBLE, {10, 350, 610, 580}, &page, 1234);
        CListCtrlExClWH list;
        ASSERT_TRUE(list.SubclassDlgItem(1234, &page));
        for (const char* title : {"Item", "Value", "Note"}) {
            list.m_astrColumns.push_back(title);
            list.m_headerCtrl.m_astrTitles.push_back(title);
            // Title and alignment are appended together, keeping one alignment entry per header
            // title.
            list.m_headerCtrl.m_strAlign.push_back('0');
            // The count before the insertion is the new column's index: 0, 1, then 2.
            list.InsertColumn(list.GetColumnCount(), title, LVCFMT_LEFT, 150);
        }
        for (int row = 0; row < 5; ++row) {
            list.InsertItem(row, "Temperature");
            list.SetItemText(row, 1, std::to_string(40 + row));
        }
        list.LayoutHeader();
        list.m_headerCtrl.Invalidate();

        ASSERT_NE(backend.FrameOf(page), nullptr);
        wxImage image;
        // Reads whichever capture is latest and checks no bounds, so the image size has to be
        // tested before it is called.
        auto at = [&](int x, int y) { return RGB(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)); };
        auto tileAt = [&](std::size_t i, int dx, int dy) {
            int const x = 10 + static_cast<int>(i % 4) * (kTileW + 10), y = 10 + static_cast<int>(i / 4) * (kTileH + 10);
            return at(x + dx, y + dy);
        };
        // Captured again until every tile and the header show as painted.
        testwx::RunUntil([&] {
            // The size test comes first because the probes below would read outside a smaller
            // image.
            if (!uiwx::GrabFromScreen(backend, page, image) || image.GetWidth() < 1100 || image.GetHeight() < 600)
                return false;
            for (std::size_t i = 0; i < cases.size(); ++i) {
                // With a width of 260 the right probe is at x = 254, five pixels short of the last
                // column, 259.
                if (tileAt(i, 5, kTileH / 2) != cases[i].left || tileAt(i, kTileW - 6, kTileH / 2) != cases[i].right ||
                    tileAt(i, 0, 0) != RGB(64, 64, 64))
                    return false;
            }
            // The list starts at y = 350, so 373 is the last row of the 24-pixel header.
            return at(12, 351) == RGB(130, 209, 230) && at(12, 373) == RGB(128, 138, 135);
        }, testwx::kPaintedWithinMs, testwx::kCaptureEveryMs);
        // The wait may also end by timeout, so the image is checked again before any pixel is
        // read.
        ASSERT_TRUE(image.IsOk());
        ASSERT_GE(image.GetWidth(), 1100);
        ASSERT_GE(image.GetHeight(), 600);
        const char* out = std::getenv("STATION_GALLERY_PNG");
        // Saved ahead of the colour checks, so a mismatch still leaves a picture to look at.
        EXPECT_TRUE(image.SaveFile(out ? out : "gallery.png", wxBITMAP_TYPE_PNG));

        // Repeats the probes on the last capture, this time naming each tile that differs.
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(tileAt(i, 5, kTileH / 2), cases[i].left) << cases[i].name;
            EXPECT_EQ(tileAt(i, kTileW - 6, kTileH / 2), cases[i].right) << cases[i].name;
            EXPECT_EQ(tileAt(i, 0, 0), RGB(64, 64, 64)) << cases[i].name;
        }
        EXPECT_EQ(at(12, 351), RGB(130, 209, 230));  // the painted header, 24 pixels high
        EXPECT_EQ(at(12, 373), RGB(128, 138, 135));
    }
    // Comes after the block, once the controls, the page and the backend are gone.
    wxEntryCleanup();
}

}  // namespace
