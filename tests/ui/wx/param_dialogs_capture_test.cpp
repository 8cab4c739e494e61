// The parameter page's setting dialogs as an operator reaches them: the
// frame on a (virtual) screen, the Parameter tab chosen, each dialog opened
// with its button there (the password-change dialog from the password
// dialog), captured to param-<name>.png and probed for drawn controls.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <cstdlib>
#include <map>
#include <string>

#include "common/SettingConf.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/ToolTree.h"
#include "ui/main/MainFramDlg.h"
#include "ui/param/FaeCfgFram.h"
#include "tests/ui/wx/WxStart.h"
#include "ui/wx/WxBackend.h"

namespace {

class ParamDialogsCaptureTest : public testsupport::ToolTreeTest {
protected:
    struct Shot {
        std::string file;
        int drawn = 0;  // pixels that are not the dialog's background
        int area = 0;
        bool swatch = false;  // the first class colour of the bad-block levels shows
    };

    // Captures the dialog as the screen shows it (the field engineer's frame
    // once per tab), then has the password dialog open its change dialog,
    // then closes it with its close box.
    void Capture(uiwx::CWxBackend& backend, ui::CWnd& dlg) {
        static const std::map<std::string, std::string> names = {
            {"RDT Test Setting", "rdt-test"},       {"Bad Blk Level Setting", "rdt-bad-blk-level"},
            {"Other Parament", "other-setting"},    {"CapacityLevelSetting", "capacity-level"},
            {"Password", "password"},               {"Dialog", "password-change"},
            {"USB Setting", "usb-setting"},         {"FAE CFG", "fae-cfg"}};
        auto it = names.find(dlg.GetWindowText());
        ASSERT_NE(it, names.end()) << dlg.GetWindowText();
        if (auto* fae = dynamic_cast<CDlgFaeCfgFram*>(&dlg)) {
            for (int tab = 0; tab < fae->Tab().GetItemCount(); ++tab) {
                ui::CRect item;
                ASSERT_TRUE(fae->Tab().GetItemRect(tab, &item));
                fae->Tab().SendMessage(WM_LBUTTONDOWN, 0, static_cast<LPARAM>(((item.top + 2) << 16) | (item.left + 2)));
                Grab(backend, dlg, it->second + "-" + std::to_string(tab));
            }
        } else {
            Grab(backend, dlg, it->second);
        }
        if (it->second == "password") {
            dlg.GetDlgItem(1016)->SendMessage(WM_LBUTTONDOWN, 0, 0);
        }
        dlg.PostMessage(WM_CLOSE);
    }

    // Captured again until the controls show (and, in the dialogs that have
    // them, the level colours).
    void Grab(uiwx::CWxBackend& backend, ui::CWnd& dlg, const std::string& name) {
        const bool swatch = name == "rdt-bad-blk-level" || name == "capacity-level";
        Shot shot;
        testwx::RunUntil([&] {
            wxImage image;
            if (!uiwx::GrabFromScreen(backend, dlg, image)) return false;
            const char* dir = std::getenv("STATION_CAPTURE_DIR");
            shot.file = std::string(dir ? dir : ".") + "/param-" + name + ".png";
            if (!image.SaveFile(shot.file, wxBITMAP_TYPE_PNG)) return false;
            shot.area = image.GetWidth() * image.GetHeight();
            shot.drawn = 0;
            shot.swatch = false;
            for (int y = 0; y < image.GetHeight(); ++y) {
                for (int x = 0; x < image.GetWidth(); ++x) {
                    COLORREF const c = RGB(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
                    if (c != RGB(240, 240, 240)) ++shot.drawn;
                    if (c == RGB(0x2F, 0xD9, 0x84)) shot.swatch = true;
                }
            }
            return shot.drawn * 50 > shot.area && (!swatch || shot.swatch);
        }, testwx::kPaintedWithinMs, testwx::kCaptureEveryMs);
        shots[name] = shot;
    }

    std::map<std::string, Shot> shots;
};

TEST_F(ParamDialogsCaptureTest, EveryDialogOpensFromTheParameterPageWithItsControlsDrawn) {
    // Level colours and a table of four levels, so the table shows rows.
    Param().WriteInt64("BIN_LEVLE_UI", "MAX_BIN_LEVEL", 4);
    Param().WriteBool("BIN_LEVLE_UI", "OPEN_BIN_LEVEL", TRUE);
    Param().WriteString("BIN_LEVLE_UI", "BUTTON_LEVEL_COLOC_L1", "0x84d92f");
    // Two SMART selectors of the CID page switched on.
    root.WriteFile("UserCfg/Setting.ini", "[OPTION]\r\nEN_SMART_C3_UI=1\r\nEN_SMART_A9_UI=1\r\n");
    // "RDT SET" is offered only with the RDT test on.
    Param().WriteBool("TEST_PROCEDURE", "IS_RDT_TEST", TRUE);
    // The capacity-level button shows only where manual capacities are offered.
    _STR_FAE_SET fae = CSettingConf::GetInstance()->GetFaeSet();
    fae.SHOW_MANUALLY_CAP = 1;
    ASSERT_TRUE(CSettingConf::GetInstance()->SetFaeSet(fae));
    // The page shows the field-engineer and USB buttons only with these set.
    PublicW32::IIniFile ui(root.HostPath("UI_3/UI.conf"));
    ui.WriteString("UI", "IS_FAE_CFG_DEL", "True");
    ui.WriteString("UI", "IS_USB_CFG_DEL", "True");
    ASSERT_TRUE(testwx::StartWx("param-dialogs"));
    testsupport::CStationLibraries libs(root);
    ASSERT_TRUE(libs.Error().empty()) << libs.Error();
    {
        uiwx::CWxBackend backend;
        CMainFramDlg frame;
        // The frame runs modally, as the program runs it; each dialog is
        // opened from within its loop.
        backend.SetModalHook([&](ui::CWnd& dlg) {
            if (&dlg != &frame) {
                Capture(backend, dlg);
                return;
            }
            frame.SelectTab(TAB_PARAMETER);
            CParameterDlg* page = frame.ParameterPage();
            ASSERT_NE(page, nullptr);
            page->m_pFaeCfgFramDlg->SetFlashName("MP,512Gbit,B27A_512Gb_QLC(B27A)(T7)");
            EXPECT_TRUE(page->IsWindowVisible());
            // The frame on the Parameter tab, filled from the fixture set.
            testwx::RunUntil([&] {
                return page->m_edModelName.GetWindowText() == "SSD 1TB" && page->m_cbDiskSize.GetCount() > 1;
            });
            EXPECT_EQ(page->m_edModelName.GetWindowText(), "SSD 1TB");
            EXPECT_EQ(page->m_edSerialMask.GetWindowText(), "AA##########");
            EXPECT_GT(page->m_cbDiskSize.GetCount(), 1);
            Grab(backend, frame, "page");
            // The buttons of the sub-dialogs work on the unlocked page only.
            page->EnableEditCtrls(true);
            for (UINT id : {CParameterDlg::IDC_RDT_SET, CParameterDlg::IDC_RDT_BAD_BLK_LEVEL,
                            CParameterDlg::IDC_OTHER_SETTING, CParameterDlg::IDC_CAPACITY_LEVEL,
                            CParameterDlg::IDC_USB_SETTING, CParameterDlg::IDC_FAE_CFG,
                            CParameterDlg::IDC_EDIT_CFG}) {
                ui::CWnd* button = page->GetDlgItem(static_cast<int>(id));
                ASSERT_NE(button, nullptr) << id;
                ASSERT_TRUE(button->IsWindowVisible()) << id;
                // The dialog runs modally inside the click.
                std::size_t const before = shots.size();
                button->SendMessage(WM_LBUTTONDOWN, 0, 0);
                testwx::RunUntil([&] { return shots.size() > before; });
            }
            frame.EndDialog(IDCANCEL);
        });
        frame.DoModal();
        backend.SetModalHook({});
        uiwx::RunFor(100);
    }
    wxEntryCleanup();

    ASSERT_EQ(shots.size(), 12u);
    for (const auto& [dialog, shot] : shots) {
        // Controls cover a part of every dialog (the other-settings frame is
        // mostly its empty tab page).
        EXPECT_GT(shot.drawn * 50, shot.area) << dialog << ": " << shot.file;
    }
    EXPECT_TRUE(shots["rdt-bad-blk-level"].swatch);
    EXPECT_TRUE(shots["capacity-level"].swatch);
}

}  // namespace
