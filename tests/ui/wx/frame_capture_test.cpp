// The operator program's frame at 8, 16 and 24 ports, shown by the wx
// backend on a (virtual) screen, captured to PNG and probed: every tile of
// the port count shows on the Main page, in port order, and a tile's text in
// code page 936 shows as its characters.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/SettingConf.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/ToolTree.h"
#include "ui/core/controls/ProgressEdit.h"
#include "ui/main/MainFramDlg.h"
#include "tests/ui/wx/WxStart.h"
#include "ui/wx/WxBackend.h"

namespace {

using namespace mainres;

// "测试：通过" (test: passed) in code page 936, as the Chinese texts of the
// station are kept, and the characters it stands for.
const char kCp936Step[] = "\xB2\xE2\xCA\xD4\xA3\xBA\xCD\xA8\xB9\xFD";
const wchar_t kStepChars[] = L"\u6D4B\u8BD5\uFF1A\u901A\u8FC7";

// The pixels of an image's area that stand out from a background colour.
struct Ink {
    int width = 0, height = 0;
    std::vector<bool> px;
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && px[y * width + x]; }
};

Ink InkOf(const wxImage& image, const wxRect& area, COLORREF background) {
    Ink ink;
    ink.width = area.width;
    ink.height = area.height;
    ink.px.assign(static_cast<std::size_t>(area.width * area.height), false);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            int const ix = area.x + x, iy = area.y + y;
            if (ix < 0 || iy < 0 || ix >= image.GetWidth() || iy >= image.GetHeight()) continue;
            int const d = std::abs(image.GetRed(ix, iy) - GetRValue(background)) +
                          std::abs(image.GetGreen(ix, iy) - GetGValue(background)) +
                          std::abs(image.GetBlue(ix, iy) - GetBValue(background));
            ink.px[static_cast<std::size_t>(y * area.width + x)] = d > 150;
        }
    }
    return ink;
}

// The text as the toolkit draws it in the font and colour, on the background.
Ink InkOfText(const wxString& text, const ui::FontSpec& font, COLORREF color, COLORREF background) {
    wxMemoryDC measure;
    measure.SetFont(uiwx::FontOf(font));
    wxSize const size = measure.GetTextExtent(text) + wxSize(4, 4);
    wxBitmap bitmap(size.x, size.y, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(GetRValue(background), GetGValue(background), GetBValue(background))));
        dc.Clear();
        dc.SetFont(uiwx::FontOf(font));
        dc.SetTextForeground(wxColour(GetRValue(color), GetGValue(color), GetBValue(color)));
        dc.DrawText(text, 2, 2);
    }
    return InkOf(bitmap.ConvertToImage(), wxRect(0, 0, size.x, size.y), background);
}

// How far two inks differ, their boxes laid on each other: the pixels inked
// in one alone over those of the larger; 1 when either holds none.
double Mismatch(const Ink& a, const Ink& b) {
    auto box = [](const Ink& ink, int& left, int& top, int& count) {
        left = ink.width;
        top = ink.height;
        count = 0;
        for (int y = 0; y < ink.height; ++y)
            for (int x = 0; x < ink.width; ++x)
                if (ink.at(x, y)) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                    ++count;
                }
    };
    int al = 0, at = 0, an = 0, bl = 0, bt = 0, bn = 0;
    box(a, al, at, an);
    box(b, bl, bt, bn);
    if (an == 0 || bn == 0) return 1.0;
    int only = 0;
    int const w = std::max(a.width - al, b.width - bl), h = std::max(a.height - at, b.height - bt);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a.at(al + x, at + y) != b.at(bl + x, bt + y)) ++only;
    return static_cast<double>(only) / std::max(an, bn);
}

class FrameCaptureTest : public testsupport::ToolTreeTest {
protected:
    // Shows the frame at the port count, captures it to frame-<ports>.png
    // and probes its tiles. One port count per process: wx starts once.
    void CaptureAndProbe(int portNum, int ports) {
        ASSERT_TRUE(testwx::StartWx("frame-capture"));
        // The page's thread manager, so that it starts without its warning box.
        testsupport::CStationLibraries libs(root);
        ASSERT_TRUE(libs.Error().empty()) << libs.Error();
        {
            uiwx::CWxBackend backend;
            Conf()->SetPortNum(static_cast<unsigned>(portNum));
            CMainFramDlg frame;
            ASSERT_TRUE(frame.Create(nullptr));  // modeless here, so the test can look at it
            // A loaded machine paints late: the capture is taken again until
            // every tile shows.
            int shown = 0;
            std::string wrong;
            testwx::RunUntil([&] {
                Probe(backend, frame, ports, shown, wrong);
                return shown == ports && wrong.empty();
            }, testwx::kPaintedWithinMs, testwx::kCaptureEveryMs);
            EXPECT_EQ(shown, ports);
            EXPECT_EQ(wrong, "");
            ShowFinishedTiles(backend, frame, ports);
            frame.DestroyWindow();
            uiwx::RunFor(100);
        }
        wxEntryCleanup();
    }

    // Every tile as a finished run leaves it (one failed), captured to
    // frame-<ports>-texts.png: in the fonts the screen draws, each text of
    // every tile fits its rectangle and none overlaps another.
    static void ShowFinishedTiles(uiwx::CWxBackend& backend, CMainFramDlg& frame, int ports) {
        CPelmoraDlg* page = frame.MainPage();
        std::vector<ui::CProgressEdit*> tiles;
        for (int port = 0; port < ports; ++port) {
            auto* tile = dynamic_cast<ui::CProgressEdit*>(page->GetDlgItem(static_cast<int>(IDC_TILE_FIRST) + port));
            ASSERT_NE(tile, nullptr) << port;
            const std::string n = std::to_string(port + 1);
            tile->m_nColorIndex = 11;
            tile->m_crCustom = port == 1 ? RGB(255, 0, 0) : RGB(47, 217, 132);
            tile->m_strStatus = port == 1 ? "Status:[5175]" : "Status:[0]";
            tile->m_strStep = port == 1 ? "FAIL:Read/write check failed" : port == 2 ? kCp936Step : "";
            tile->m_strResult = port == 1 ? "" : "PASS";
            tile->m_strCapacity = port == 1 ? "" : "Capacity:52GB";
            tile->m_strSerialNo = "Serial no.:AA00000000" + std::string(n.size() < 2 ? "0" : "") + n;
            tile->m_strMpTime = "Time:00:02";
            tile->m_strTotalBad = port == 1 ? "" : "TB:19(LB:0)(DB:0)";
            tile->Invalidate();
            tiles.push_back(tile);
        }
        // A loaded machine paints late: captured again until every tile was
        // painted with its texts and the third tile's step shows as its
        // characters.
        wxImage image;
        double asChars = 1, asBytes = 1;
        bool stepDrawn = false;
        testwx::RunUntil([&] {
            for (ui::CProgressEdit* tile : tiles)
                if (TextsOf(*tile).size() < 4) return false;
            if (!uiwx::GrabFromScreen(backend, frame, image)) return false;
            stepDrawn = DecodedMismatch(frame, image, *tiles[2], asChars, asBytes);
            return stepDrawn && asChars < 0.3;
        }, testwx::kPaintedWithinMs, testwx::kCaptureEveryMs);
        ASSERT_TRUE(image.IsOk());
        EXPECT_TRUE(stepDrawn) << "the tile drew its step";
        const char* dir = std::getenv("STATION_CAPTURE_DIR");
        EXPECT_TRUE(image.SaveFile(std::string(dir ? dir : ".") + "/frame-" + std::to_string(ports) + "-texts.png",
                                   wxBITMAP_TYPE_PNG));
        // The code page 936 step shows the ink of its characters, not that of
        // its bytes read one by one (nor none at all).
        EXPECT_LT(asChars, 0.3) << "mismatch with the characters; with the bytes " << asBytes;
        EXPECT_GT(asBytes, 0.6) << "mismatch with the bytes; with the characters " << asChars;
        for (ui::CProgressEdit* tile : tiles) {
            std::vector<ui::DrawOp> const texts = TextsOf(*tile);
            ASSERT_GE(texts.size(), 4u) << "the tile was painted with its texts";
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const ui::DrawOp& a = texts[i];
                EXPECT_LE(backend.TextExtent(a.font, a.text).cx, a.rect.Width()) << a.text << " cut";
                for (std::size_t j = i + 1; j < texts.size(); ++j) {
                    const ui::DrawOp& b = texts[j];
                    EXPECT_TRUE(a.rect.right <= b.rect.left || b.rect.right <= a.rect.left ||
                                a.rect.bottom <= b.rect.top || b.rect.bottom <= a.rect.top)
                        << a.text << " and " << b.text;
                }
            }
        }
    }

    // The texts of the tile's last paint.
    static std::vector<ui::DrawOp> TextsOf(ui::CProgressEdit& tile) {
        std::vector<ui::DrawOp> texts;
        for (const ui::DrawOp& op : ui::Flatten(tile.LastPaint()))
            if (op.kind == ui::DrawKind::Text) texts.push_back(op);
        return texts;
    }

    // How the ink of the third tile's code page 936 step differs from that of
    // its characters and from that of its bytes read one by one; false while
    // the tile has not drawn its step.
    static bool DecodedMismatch(CMainFramDlg& frame, const wxImage& image, ui::CProgressEdit& tile, double& asChars,
                                double& asBytes) {
        const ui::DrawOp* step = nullptr;
        std::vector<ui::DrawOp> const ops = ui::Flatten(tile.LastPaint());
        for (const ui::DrawOp& op : ops)
            if (op.kind == ui::DrawKind::Text && op.text == kCp936Step) step = &op;
        if (step == nullptr) return false;
        ui::CRect f, r = ScreenRect(tile);
        frame.GetWindowRect(&f);
        r.OffsetRect(-f.left, -f.top);
        wxRect const area(r.left + step->rect.left, r.top + step->rect.top, step->rect.Width(), step->rect.Height());
        Ink const shown = InkOf(image, area, tile.m_crCustom);
        asChars = Mismatch(shown, InkOfText(wxString(kStepChars), step->font, step->color, tile.m_crCustom));
        asBytes =
            Mismatch(shown, InkOfText(wxString(kCp936Step, wxConvISO8859_1), step->font, step->color, tile.m_crCustom));
        return true;
    }

    // How many tiles the screen shows; what is wrong with their places
    // (empty: nothing).
    static void Probe(uiwx::CWxBackend& backend, CMainFramDlg& frame, int ports, int& shown, std::string& wrong) {
        shown = 0;
        wxImage image;
        if (!uiwx::GrabFromScreen(backend, frame, image)) {
            wrong = "no capture of the frame";
            return;
        }
        wrong.clear();
        ui::CRect f;
        frame.GetWindowRect(&f);
        const char* dir = std::getenv("STATION_CAPTURE_DIR");
        std::string const file = std::string(dir ? dir : ".") + "/frame-" + std::to_string(ports) + ".png";
        EXPECT_TRUE(image.SaveFile(file, wxBITMAP_TYPE_PNG));
        auto at = [&](int px, int py) {
            return RGB(image.GetRed(px, py), image.GetGreen(px, py), image.GetBlue(px, py));
        };

        // A tile shows the idle colour (grey: no drive) near its left edge,
        // half way down, and the page's background just beyond its right
        // edge and above its top.
        COLORREF const idle = RGB(220, 220, 220);
        CPelmoraDlg* page = frame.MainPage();
        int lastTop = -1, lastLeft = -1;
        for (int port = 0; port < 32; ++port) {
            ui::CWnd* tile = page->GetDlgItem(static_cast<int>(IDC_TILE_FIRST) + port);
            if (!tile || tile->Kind() != "Static") continue;
            ui::CRect r = ScreenRect(*tile);
            r.OffsetRect(-f.left, -f.top);
            int const x = r.left + 5, y = (r.top + r.bottom) / 2;
            if (!(x >= 0 && r.top >= 2 && r.right + 2 < image.GetWidth() && y < image.GetHeight())) {
                wrong = "tile " + std::to_string(port) + " outside the capture";
                return;
            }
            if (at(x, y) == idle && at(r.right + 2, y) != idle && at(x, r.top - 2) != idle) ++shown;
            // Port order: row by row, left to right.
            if (!(r.top > lastTop || (r.top == lastTop && r.left > lastLeft)))
                wrong = "tile " + std::to_string(port) + " out of port order";
            lastTop = r.top;
            lastLeft = r.left;
        }
    }
};

TEST_F(FrameCaptureTest, Ports8) { CaptureAndProbe(0, 8); }
TEST_F(FrameCaptureTest, Ports16) { CaptureAndProbe(1, 16); }
TEST_F(FrameCaptureTest, Ports24) { CaptureAndProbe(2, 24); }

}  // namespace
