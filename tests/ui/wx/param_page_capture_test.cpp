// The Parameter page in the program's frame on a (virtual) screen, run as an
// operator runs it: locked at first, a wrong password keeps it locked, the
// right one unlocks it, Save Config locks it again, another set from "List
// No." becomes active and the frame's label names it, and a drive event
// followed by "Auto" lists that drive's flash entries, and Model name takes
// the keyboard's keys, a double-byte character and a paste. The locked and the
// unlocked page are captured to param-page-locked.png and
// param-page-unlocked.png.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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
    // The page's pixels as the screen shows them once two captures in a row
    // agree and shown() holds for them, saved.
    wxImage Grab(uiwx::CWxBackend& backend, ui::CWnd& frame, const char* name,
                 const std::function<bool(const wxImage&)>& shown) {
        wxImage image, last;
        testwx::RunUntil([&] {
            last = image;
            if (!uiwx::GrabFromScreen(backend, frame, image)) return false;
            return Differing(last, image) == 0 && shown(image);
        }, testwx::kPaintedWithinMs, testwx::kCaptureEveryMs);
        EXPECT_TRUE(image.IsOk());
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
            frame.SelectTab(TAB_PARAMETER);
            P* page = frame.ParameterPage();
            ASSERT_NE(page, nullptr);
            // A click, then the wait for its effect.
            auto click = [&](UINT id, const std::function<bool()>& done) {
                page->GetDlgItem(static_cast<int>(id))->SendMessage(WM_LBUTTONDOWN, 0, 0);
                testwx::RunUntil(done);
            };
            auto enabled = [&](UINT id) { return page->GetDlgItem(static_cast<int>(id))->IsWindowEnabled(); };

            EXPECT_FALSE(enabled(P::IDC_SAVE_CFG));
            // Drawn: more than a fiftieth of the frame is not its background.
            locked = Grab(backend, frame, "locked", [](const wxImage& image) {
                long drawn = 0;
                for (int y = 0; y < image.GetHeight(); ++y)
                    for (int x = 0; x < image.GetWidth(); ++x)
                        drawn += RGB(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)) != RGB(240, 240, 240);
                return drawn * 50 > static_cast<long>(image.GetWidth()) * image.GetHeight();
            });
            password = "field1";
            click(P::IDC_EDIT_CFG, [&] { return !boxes.empty(); });
            EXPECT_FALSE(page->IsUnlocked());
            EXPECT_EQ(boxes, std::vector<std::string>{uiparam::LanguageText(CPasswordDlg::kWrongPasswordKey)});
            password = "Field1";
            click(P::IDC_EDIT_CFG, [&] { return page->IsUnlocked(); });
            EXPECT_TRUE(page->IsUnlocked());
            unlocked = Grab(backend, frame, "unlocked",
                            [&](const wxImage& image) { return Differing(locked, image) > 1000; });

            click(P::IDC_SAVE_CFG, [&] { return !page->IsUnlocked(); });
            EXPECT_FALSE(page->IsUnlocked());
            EXPECT_TRUE(Conf()->GetIsParameterSave());

            ui::CButton& from = *dynamic_cast<ui::CButton*>(page->GetDlgItem(P::IDC_LOAD_CFG_FROM));
            from.SetCheck(ui::BST_UNCHECKED);
            page->OnLoadConfigFrom();
            ui::CComboBox& list = *dynamic_cast<ui::CComboBox*>(page->GetDlgItem(P::IDC_LIST_NO));
            list.Choose(list.FindStringExact(-1, "B"));
            testwx::RunUntil([&] {
                return frame.GetDlgItem(mainres::IDC_PARAM_FILE_LABEL)->GetWindowText() == "B" &&
                       PublicW32::GetFileNameFromPath(Conf()->GetCfgPath()) == "B.conf";
            });
            EXPECT_EQ(PublicW32::GetFileNameFromPath(Conf()->GetCfgPath()), "B.conf");
            EXPECT_EQ(frame.GetDlgItem(mainres::IDC_PARAM_FILE_LABEL)->GetWindowText(), "B");

            _STR_DISK_PARAM drive{};
            drive.byPortNo = 0;
            std::snprintf(drive.szFlashId, sizeof(drive.szFlashId), "%s", "2CC40832A600");
            frame.SendMessage(WM_VDEVICE_UP, reinterpret_cast<WPARAM>(&drive), 0);
            password = "Field1";
            click(P::IDC_EDIT_CFG, [&] { return page->IsUnlocked(); });
            ui::CComboBox& flash = *dynamic_cast<ui::CComboBox*>(page->GetDlgItem(P::IDC_FLASH_SELECT));
            click(P::IDC_AUTO_SELECT, [&] { return flash.GetCount() > 0; });
            ASSERT_GT(flash.GetCount(), 0);
            EXPECT_NE(flash.GetLBText(0).find("B17A"), std::string::npos) << flash.GetLBText(0);

            // Typing into Model name with the keyboard of the screen: a click
            // into the box, ctrl+A, "SSD", then a character of two bytes as
            // the toolkit hands it over (a key's Unicode character, as an
            // input method's committed text comes too): it goes in at the
            // caret, or is refused there. ctrl+V pastes the clipboard's first line.
            ui::CWnd* model = page->GetDlgItem(P::IDC_MODEL_NAME);
            wxWindow* const panel = backend.FrameOf(frame)->GetChildren().front();
            ui::CRect box;
            model->GetWindowRect(&box);
            wxPoint at(box.left + 5, (box.top + box.bottom) / 2);
            for (ui::CWnd* w = model->GetParent(); w && w != &frame; w = w->GetParent()) {
                ui::CRect r;
                w->GetWindowRect(&r);
                at += wxPoint(r.left, r.top);
            }
            wxUIActionSimulator keys;
            keys.MouseMove(panel->ClientToScreen(at));
            keys.MouseClick();
            testwx::RunUntil([&] { return ui::CWnd::GetFocus() == model; });
            ASSERT_EQ(ui::CWnd::GetFocus(), model);
            keys.Char('A', wxMOD_CONTROL);
            keys.Text("SSD");
            testwx::RunUntil([&] { return model->GetWindowText() == "SSD"; });
            wxKeyEvent wide(wxEVT_CHAR);
            wide.m_uniChar = 0x4E2D;  // U+4E2D, "\xD6\xD0" in the station's code page
            wide.SetEventObject(panel);
            panel->GetEventHandler()->ProcessEvent(wide);
            // The drive answers its model name in ASCII: the character is
            // refused whole and what was typed stays.
            keys.Text("x");
            testwx::RunUntil([&] { return model->GetWindowText() == "SSDx"; });
            EXPECT_EQ(model->GetWindowText(), "SSDx");
            ASSERT_TRUE(wxTheClipboard->Open());
            wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8("Z\xE4\xB8\xAD\xE6\x96\x87 1\nsecond")));
            wxTheClipboard->Close();
            keys.Char('A', wxMOD_CONTROL);
            keys.Char('V', wxMOD_CONTROL);
            testwx::RunUntil([&] { return model->GetWindowText() == "Z 1"; });
            EXPECT_EQ(model->GetWindowText(), "Z 1");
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
