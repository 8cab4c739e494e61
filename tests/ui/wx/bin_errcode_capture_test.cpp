// The BIN Cfg page and the error-code list as an operator reaches them: the
// frame on a (virtual) screen with the BIN Cfg tab chosen, captured to
// bin-page.png; then the help menu opened with a right click on the tab
// strip and "ErrorCode Description" chosen from it with the keyboard (as
// the X server's own key presses), the list captured to errcode-list.png.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wx/wx.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/StationLibraries.h"
#include "tests/support/ToolTree.h"
#include "tests/ui/wx/WxStart.h"
#include "ui/main/MainFramDlg.h"
#include "ui/wx/WxBackend.h"

extern char** environ;

namespace {

struct Shot {
    std::string file;
    int drawn = 0;  // pixels that are not the window's background
    int area = 0;
    bool binSwatch = false;  // bin 7's face colour shows
};

// Captured again until the window shows its controls (and, with swatch, bin
// 7's colour).
Shot Capture(uiwx::CWxBackend& backend, ui::CWnd& topLevel, const char* name, bool swatch = false) {
    Shot shot;
    testwx::RunUntil([&] {
        wxImage image;
        if (!uiwx::GrabFromScreen(backend, topLevel, image)) return false;
        const char* dir = std::getenv("STATION_CAPTURE_DIR");
        shot.file = std::string(dir ? dir : ".") + "/" + name + ".png";
        if (!image.SaveFile(shot.file, wxBITMAP_TYPE_PNG)) return false;
        shot.area = image.GetWidth() * image.GetHeight();
        shot.drawn = 0;
        shot.binSwatch = false;
        for (int y = 0; y < image.GetHeight(); ++y) {
            for (int x = 0; x < image.GetWidth(); ++x) {
                COLORREF const c = RGB(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
                if (c != RGB(240, 240, 240)) ++shot.drawn;
                if (c == RGB(255, 246, 143)) shot.binSwatch = true;
            }
        }
        return shot.drawn * 50 > shot.area && (!swatch || shot.binSwatch);
    }, testwx::kPaintedWithinMs, testwx::kCaptureEveryMs);
    return shot;
}

// Presses keys on the X server after a pause, from another thread, while
// the UI thread waits in the popup menu.
std::thread PressKeysLater(std::atomic<bool>& done) {
    return std::thread([&done] {
        for (int i = 0; i < 20 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (done) break;
            char prog[] = "xdotool";
            char key[] = "key";
            char down[] = "Down";
            char ret[] = "Return";
            char* argv[] = {prog, key, down, ret, nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, environ) != 0) return;
            int status = 0;
            waitpid(pid, &status, 0);
        }
    });
}

class BinErrcodeCaptureTest : public testsupport::ToolTreeTest {};

TEST_F(BinErrcodeCaptureTest, TheBinPageAndTheErrorCodeListOpenWhereTheOperatorFindsThem) {
    ASSERT_TRUE(Conf()->GetIsShowBinCfgDlg());
    ASSERT_TRUE(Conf()->SetLaguageType(1));
    ASSERT_TRUE(testwx::StartWx("bin-errcode"));
    testsupport::CStationLibraries libs(root);
    ASSERT_TRUE(libs.Error().empty()) << libs.Error();
    Shot bin, list;
    int listRows = -1;
    {
        uiwx::CWxBackend backend;
        CMainFramDlg frame;
        std::atomic<bool> listShown{false};
        backend.SetModalHook([&](ui::CWnd& dlg) {
            if (&dlg != &frame) {
                listShown = true;
                if (auto* rows = dynamic_cast<ui::CListCtrl*>(dlg.GetDlgItem(CErrCodeInstructionDlg::IDC_LIST))) {
                    listRows = rows->GetItemCount();
                }
                list = Capture(backend, dlg, "errcode-list");
                dlg.PostMessage(WM_CLOSE);
                return;
            }
            testwx::RunUntil([&] { return backend.FrameOf(frame) && backend.FrameOf(frame)->IsShownOnScreen(); });
            ASSERT_EQ(frame.Tab().GetItemCount(), 5);
            frame.SelectTab(TAB_BIN);
            ASSERT_NE(frame.BinPage(), nullptr);
            EXPECT_TRUE(frame.BinPage()->IsWindowVisible());
            bin = Capture(backend, frame, "bin-page", true);
            // The help menu: a right click on the tab strip.
            std::thread keys = PressKeysLater(listShown);
            frame.Tab().SendMessage(WM_RBUTTONDOWN, 0, (10 << 16) | 200);
            listShown = true;
            keys.join();
            // The menu's choice opens the list once it reaches the frame.
            testwx::RunUntil([&] { return !list.file.empty(); });
            frame.EndDialog(IDCANCEL);
        });
        frame.DoModal();
        backend.SetModalHook({});
        uiwx::RunFor(100);
    }
    wxEntryCleanup();

    EXPECT_GT(bin.drawn * 50, bin.area) << bin.file;
    EXPECT_TRUE(bin.binSwatch) << bin.file;
    ASSERT_FALSE(list.file.empty()) << "the error-code list did not open from the help menu";
    EXPECT_EQ(listRows, 10);  // the tree's English table
    EXPECT_GT(list.drawn * 50, list.area) << list.file;
}

}  // namespace
