// The Parameter page in the program's frame on a (virtual) screen, run as an
// operator runs it: locked at first, a wrong password keeps it locked, the
// right one unlocks it, Save Config locks it again, another set from "List
// No." becomes active and the frame's label names it, and a drive event
// followed by "Auto" lists that drive's flash entries. The locked and the
// unlocked page are captured to param-page-locked.png and
// param-page-unlocked.png.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/message.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/ToolTree.h"
#include "tests/ui/wx/WxStart.h"
#include "ui/main/MainFramDlg.h"
#include "ui/main/templates/MainTemplates.h"
#include "ui/param/ParamSetFiles.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/PasswordDlg.h"
#include "ui/wx/WxBackend.h"

namespace {

using P = CParameterDlg;

class ParamPageCaptureTest : public testsupport::ToolTreeTest {
protected:
    // The page's pixels as the screen shows them, saved; gives how many
    // differ from the other capture (empty: none yet).
    wxImage Grab(uiwx::CWxBackend& backend, ui::CWnd& frame, const char* name) {
        uiwx::RunFor(600);
        wxImage image;
        EXPECT_TRUE(uiwx::GrabFromScreen(backend, frame, image));
        const char* dir = std::getenv("STATION_CAPTURE_DIR");
        std::string const file = std::string(dir ? dir : ".") + "/param-page-" + name + ".png";
        EXPECT_TRUE(image.SaveFile(file, wxBITMAP_TYPE_PNG)) << file;
        return image;
    }
    static long Differing(const wxImage& a, const wxImage& b) {
        if (!a.IsOk() || !b.IsOk() || a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return -1;
        long n = 0;
        const unsigned char* pa = a.GetData();
        const unsigned char* pb = b.GetData();
        for (long i = 0; i < 3L * a.GetWidth() * a.GetHeight(); ++i) n += pa[i] != pb[i];
        return n;
    }
};

TEST_F(ParamPageCaptureTest, LockedThenUnlockedThenSetsAndDrives) {
    std::string const text = root.ReadFile("ssd/conf/MP_B47R_1TB.conf");
    root.WriteFile("UI_3/Parameter/A.conf", text);
    root.WriteFile("UI_3/Parameter/B.conf", text);
    PublicW32::IIniFile(root.HostPath("UI_3/Conf/FAE/FASet.ini")).WriteString("APP", "PASS_WORD", "Field1");
    Conf()->SetCfgPath(uiparam::ParamSetFolder() + "A.conf");
    Conf()->SetIsExternalCfgPath(FALSE);
    PublicW32::IIniFile(Conf()->GetPrivateCfgFilePath()).WriteString("DEBUG", "IS_SHOW_FRAM_CFG", "True");
    ASSERT_TRUE(testwx::StartWx("param-page"));
    testsupport::CStationLibraries libs(root);
    ASSERT_TRUE(libs.Error().empty()) << libs.Error();
    std::string password;
    wxImage locked, unlocked;
    {
        uiwx::CWxBackend backend;
        std::vector<std::string> boxes;
        backend.SetUnattended([&](const std::string&, const std::string& boxText) { boxes.push_back(boxText); });
        CMainFramDlg frame;
        backend.SetModalHook([&](ui::CWnd& dlg) {
            if (&dlg != &frame) {
                // The password dialog: the operator types and presses OK.
                uiwx::RunFor(200);
                dlg.GetDlgItem(CPasswordDlg::IDC_PASSWORD)->SetWindowText(password);
                dlg.PostMessage(WM_COMMAND, ui::IDOK_COMMAND);
                return;
            }
            uiwx::RunFor(500);
            frame.SelectTab(TAB_PARAMETER);
            P* page = frame.ParameterPage();
            ASSERT_NE(page, nullptr);
            auto click = [&](UINT id) {
                page->GetDlgItem(static_cast<int>(id))->SendMessage(WM_LBUTTONDOWN, 0, 0);
                uiwx::RunFor(200);
            };
            auto enabled = [&](UINT id) { return page->GetDlgItem(static_cast<int>(id))->IsWindowEnabled(); };

            EXPECT_FALSE(enabled(P::IDC_SAVE_CFG));
            locked = Grab(backend, frame, "locked");
            password = "field1";
            click(P::IDC_EDIT_CFG);
            EXPECT_FALSE(page->IsUnlocked());
            EXPECT_EQ(boxes, std::vector<std::string>{uiparam::LanguageText(CPasswordDlg::kWrongPasswordKey)});
            password = "Field1";
            click(P::IDC_EDIT_CFG);
            EXPECT_TRUE(page->IsUnlocked());
            unlocked = Grab(backend, frame, "unlocked");

            click(P::IDC_SAVE_CFG);
            EXPECT_FALSE(page->IsUnlocked());
            EXPECT_TRUE(Conf()->GetIsParameterSave());

            ui::CButton& from = *dynamic_cast<ui::CButton*>(page->GetDlgItem(P::IDC_LOAD_CFG_FROM));
            from.SetCheck(ui::BST_UNCHECKED);
            page->OnLoadConfigFrom();
            ui::CComboBox& list = *dynamic_cast<ui::CComboBox*>(page->GetDlgItem(P::IDC_LIST_NO));
            list.Choose(list.FindStringExact(-1, "B"));
            uiwx::RunFor(200);
            EXPECT_EQ(PublicW32::GetFileNameFromPath(Conf()->GetCfgPath()), "B.conf");
            EXPECT_EQ(frame.GetDlgItem(mainres::IDC_PARAM_FILE_LABEL)->GetWindowText(), "B");

            _STR_DISK_PARAM drive{};
            drive.byPortNo = 0;
            std::snprintf(drive.szFlashId, sizeof(drive.szFlashId), "%s", "2CC40832A600");
            frame.SendMessage(WM_VDEVICE_UP, reinterpret_cast<WPARAM>(&drive), 0);
            password = "Field1";
            click(P::IDC_EDIT_CFG);
            click(P::IDC_AUTO_SELECT);
            ui::CComboBox& flash = *dynamic_cast<ui::CComboBox*>(page->GetDlgItem(P::IDC_FLASH_SELECT));
            ASSERT_GT(flash.GetCount(), 0);
            EXPECT_NE(flash.GetLBText(0).find("B17A"), std::string::npos) << flash.GetLBText(0);
            frame.EndDialog(IDCANCEL);
        });
        frame.DoModal();
        backend.SetModalHook({});
        uiwx::RunFor(100);
    }
    wxEntryCleanup();
    // The lock shows: enabled and disabled controls are drawn apart.
    EXPECT_GT(Differing(locked, unlocked), 1000);
}

}  // namespace
