// The bar-code dialog in the operator program on a (virtual) screen: the
// Main page's bar-code button, pressed as the operator presses it, opens the
// library's dialog at 16 ports; it is captured to barcode-16.png and probed,
// the scanner's codes are typed into it and Enter finishes it.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "barcode/KelpwayDlg.h"
#include "common/SettingConf.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/ToolTree.h"
#include "tests/ui/wx/WxStart.h"
#include "ui/main/MainFramDlg.h"
#include "ui/wx/WxBackend.h"

namespace {

namespace fs = std::filesystem;
using namespace mainres;

class BarCodeCaptureTest : public testsupport::ToolTreeTest {
protected:
    static void Probe(uiwx::CWxBackend& backend, ui::CWnd& dlg, int& whiteBoxes, int& inkInFirst) {
        wxImage image;
        ASSERT_TRUE(uiwx::GrabFromScreen(backend, dlg, image));
        const char* dir = std::getenv("STATION_CAPTURE_DIR");
        EXPECT_TRUE(image.SaveFile(std::string(dir ? dir : ".") + "/barcode-16.png", wxBITMAP_TYPE_PNG));
        auto white = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight() && image.GetRed(x, y) == 255 &&
                   image.GetGreen(x, y) == 255 && image.GetBlue(x, y) == 255;
        };
        // A shown box is white inside, with the dialog's face just left of it.
        whiteBoxes = 0;
        for (int i = 0; i < 16; ++i) {
            ui::CRect r;
            dlg.GetDlgItem(static_cast<int>(barcode::IDC_CODE_FIRST) + i)->GetWindowRect(&r);
            int const y = (r.top + r.bottom) / 2;
            if (white(r.right - 5, y) && !white(r.left - 3, y)) ++whiteBoxes;
        }
        // The first box's typed code shows as dark pixels.
        ui::CRect r;
        dlg.GetDlgItem(static_cast<int>(barcode::IDC_CODE_FIRST))->GetWindowRect(&r);
        inkInFirst = 0;
        for (int y = r.top + 2; y < r.bottom - 2; ++y)
            for (int x = r.left + 2; x < r.left + 120; ++x)
                if (x < image.GetWidth() && y < image.GetHeight() && image.GetRed(x, y) < 100) ++inkInFirst;
    }
};

TEST_F(BarCodeCaptureTest, MainPageButtonOpensTheDialogAtSixteenPorts) {
    ASSERT_TRUE(testwx::StartWx("barcode-capture"));
    testsupport::CStationLibraries libs(root);
    ASSERT_TRUE(libs.Error().empty()) << libs.Error();
    fs::path const lib = root.HostPath("public/DLL/Release/libKelpway.so");
    fs::create_directories(lib.parent_path());
    fs::copy_file(STATION_KELPWAY_LIB, lib, fs::copy_options::overwrite_existing);
    // The button is there for the bar-code serial kind.
    Param().WriteInt64("SERIAL_NO", "SN_TYPE", 3);
    {
        uiwx::CWxBackend backend;
        Conf()->SetPortNum(1);
        CMainFramDlg frame;
        ASSERT_TRUE(frame.Create(nullptr));
        int whiteBoxes = 0, inkInFirst = 0, dialogs = 0;
        ui::CRect dlgRect;
        backend.SetModalHook([&](ui::CWnd& dlg) {
            ++dialogs;
            dlg.GetWindowRect(&dlgRect);
            auto box = [&](int i) { return dlg.GetDlgItem(static_cast<int>(barcode::IDC_CODE_FIRST) + i); };
            // Each key goes to the box that has the keyboard once the one
            // before has had its effect.
            auto type = [&](int i, const std::string& code) {
                for (char c : code) ui::CWnd::GetFocus()->PostMessage(WM_CHAR, static_cast<unsigned char>(c));
                testwx::RunUntil([&] { return box(i)->GetWindowText() == code; });
            };
            type(0, "SN-0001");
            ui::CWnd::GetFocus()->PostMessage(WM_KEYDOWN, VK_TAB);
            testwx::RunUntil([&] { return ui::CWnd::GetFocus() == box(1); });
            type(1, "SN-0002");
            // A loaded machine paints late: captured again until every box
            // and the first box's code show.
            testwx::RunUntil([&] {
                Probe(backend, dlg, whiteBoxes, inkInFirst);
                return (whiteBoxes == 16 && inkInFirst > 10) || HasFatalFailure();
            }, testwx::kPaintedWithinMs, testwx::kCaptureEveryMs);
            ui::CWnd::GetFocus()->PostMessage(WM_KEYDOWN, VK_RETURN);
        });
        ui::CWnd* button = frame.MainPage()->GetDlgItem(static_cast<int>(IDC_BAR_CODE));
        ASSERT_NE(button, nullptr);
        testwx::RunUntil([&] { return button->IsWindowEnabled(); });
        ASSERT_TRUE(button->IsWindowEnabled());
        button->PostMessage(WM_LBUTTONDOWN);
        // The dialog runs modally inside the click, so its codes are kept
        // once the click is over.
        testwx::RunUntil([&] { return dialogs == 1 && Conf()->GetBarCodePort(1) == "SN-0002"; });
        EXPECT_EQ(dialogs, 1);
        EXPECT_EQ(whiteBoxes, 16);
        EXPECT_GT(inkInFirst, 10);
        // 16 of 32 rows' height: half the template's plus 50 pixels.
        EXPECT_EQ(dlgRect.Height(), static_cast<int>(16 * 0.03125 * barcode::KelpwayTemplate().rect.Height() + 50));
        EXPECT_EQ(Conf()->GetBarCodePort(0), "SN-0001");
        EXPECT_EQ(Conf()->GetBarCodePort(1), "SN-0002");
        EXPECT_EQ(Conf()->GetBarCodePort(2), "");
        frame.DestroyWindow();
        uiwx::RunFor(100);
    }
    wxEntryCleanup();
}

}  // namespace
