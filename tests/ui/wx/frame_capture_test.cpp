// The operator program's frame at 8, 16 and 24 ports, shown by the wx
// backend on a (virtual) screen, captured to PNG and probed: every tile of
// the port count shows on the Main page, in port order.
#include <gtest/gtest.h>
#include <wx/wx.h>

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
            uiwx::RunFor(1200);
            // A loaded machine paints late: the capture is taken again
            // (for at most about ten seconds) until every tile shows.
            int shown = 0;
            for (int attempt = 0; attempt < 20 && shown != ports && !HasFatalFailure(); ++attempt) {
                if (attempt > 0) uiwx::RunFor(500);
                Probe(backend, frame, ports, shown);
            }
            EXPECT_EQ(shown, ports);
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
            tile->m_strStep = port == 1 ? "FAIL:Read/write check failed" : "";
            tile->m_strResult = port == 1 ? "" : "PASS";
            tile->m_strCapacity = port == 1 ? "" : "Capacity:52GB";
            tile->m_strSerialNo = "Serial no.:AA00000000" + std::string(n.size() < 2 ? "0" : "") + n;
            tile->m_strMpTime = "Time:00:02";
            tile->m_strTotalBad = port == 1 ? "" : "TB:19(LB:0)(DB:0)";
            tile->Invalidate();
            tiles.push_back(tile);
        }
        uiwx::RunFor(600);
        wxImage image;
        ASSERT_TRUE(uiwx::GrabFromScreen(backend, frame, image));
        const char* dir = std::getenv("STATION_CAPTURE_DIR");
        EXPECT_TRUE(image.SaveFile(std::string(dir ? dir : ".") + "/frame-" + std::to_string(ports) + "-texts.png",
                                   wxBITMAP_TYPE_PNG));
        for (ui::CProgressEdit* tile : tiles) {
            std::vector<ui::DrawOp> texts;
            for (const ui::DrawOp& op : ui::Flatten(tile->LastPaint()))
                if (op.kind == ui::DrawKind::Text) texts.push_back(op);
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

    static void Probe(uiwx::CWxBackend& backend, CMainFramDlg& frame, int ports, int& shown) {
        wxImage image;
        ASSERT_TRUE(uiwx::GrabFromScreen(backend, frame, image));
        ui::CRect f;
        frame.GetWindowRect(&f);
        const char* dir = std::getenv("STATION_CAPTURE_DIR");
        std::string const file = std::string(dir ? dir : ".") + "/frame-" + std::to_string(ports) + ".png";
        EXPECT_TRUE(image.SaveFile(file, wxBITMAP_TYPE_PNG));
        auto at = [&](int px, int py) {
            return RGB(image.GetRed(px, py), image.GetGreen(px, py), image.GetBlue(px, py));
        };

        // A tile shows the idle colour near its left edge, half way down, and
        // the page's background just beyond its right edge and above its top.
        COLORREF const idle = ui::CProgressEdit::PaletteColor(0, 0);
        CPelmoraDlg* page = frame.MainPage();
        shown = 0;
        int lastTop = -1, lastLeft = -1;
        for (int port = 0; port < 32; ++port) {
            ui::CWnd* tile = page->GetDlgItem(static_cast<int>(IDC_TILE_FIRST) + port);
            if (!tile || tile->Kind() != "Static") continue;
            ui::CRect r = ScreenRect(*tile);
            r.OffsetRect(-f.left, -f.top);
            int const x = r.left + 5, y = (r.top + r.bottom) / 2;
            ASSERT_TRUE(x >= 0 && r.top >= 2 && r.right + 2 < image.GetWidth() && y < image.GetHeight());
            if (at(x, y) == idle && at(r.right + 2, y) != idle && at(x, r.top - 2) != idle) ++shown;
            // Port order: row by row, left to right.
            EXPECT_TRUE(r.top > lastTop || (r.top == lastTop && r.left > lastLeft)) << port;
            lastTop = r.top;
            lastLeft = r.left;
        }
    }
};

TEST_F(FrameCaptureTest, Ports8) { CaptureAndProbe(0, 8); }
TEST_F(FrameCaptureTest, Ports16) { CaptureAndProbe(1, 16); }
TEST_F(FrameCaptureTest, Ports24) { CaptureAndProbe(2, 24); }

}  // namespace
