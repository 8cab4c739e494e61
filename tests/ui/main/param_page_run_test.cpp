// The Parameter page in the program's frame, without a display, run as an
// operator runs it: locked at first, the password, Save Config, Save Config
// As, a set chosen from "List No." (the frame's label names it), and a
// simulated drive whose flash "Auto" lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/message.h"
#include "tests/support/ToolTree.h"
#include "ui/config/PackedCfgFile.h"
#include "ui/core/Headless.h"
#include "ui/main/MainFramDlg.h"
#include "ui/main/templates/MainTemplates.h"
#include "ui/param/ParamSetFiles.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/PasswordDlg.h"

namespace {

using P = CParameterDlg;

// The backend is a fixture member, so it exists before the frame a test creates and outlives it.
class ParamPageRunTest : public testsupport::ToolTreeTest {
protected:
    ui::CHeadlessBackend backend;
};

// One long run: each step starts from the page, active set and lock state the step before it left,
// so the order matters.
TEST_F(ParamPageRunTest, LockPasswordSaveSaveAsListAndDrive) {
    std::string const text = root.ReadFile("ssd/conf/MP_B47R_1TB.conf");
    // The same text goes in as a plain set A and a packed set D, so both kinds of Save As start
    // from equal values.
    root.WriteFile("UI_3/Parameter/A.conf", text);
    testsupport::WritePacked(root, "UI_3/Parameter/D.dat", text);
    PublicW32::IIniFile(root.HostPath("UI_3/Conf/FAE/FASet.ini")).WriteString("APP", "PASS_WORD", "Field1");
    Conf()->SetPortNum(0);
    Conf()->SetCfgPath(uiparam::ParamSetFolder() + "A.conf");
    Conf()->SetIsExternalCfgPath(FALSE);
    PublicW32::IIniFile(Conf()->GetPrivateCfgFilePath()).WriteString("DEBUG", "IS_SHOW_FRAM_CFG", "True");
    auto active = [&] { return PublicW32::GetFileNameFromPath(Conf()->GetCfgPath()); };

    CMainFramDlg frame;
    std::string password;
    // This hook serves two dialogs: the frame, and the password dialog that opens while the
    // frame's own call is still running. The nested call types whatever password holds at that
    // moment.
    backend.SetModalHook([&](ui::CWnd& dlg) {
        if (&dlg != &frame) {
            dlg.GetDlgItem(CPasswordDlg::IDC_PASSWORD)->SetWindowText(password);
            dlg.PostMessage(WM_COMMAND, ui::IDOK_COMMAND);
            return;
        }
        frame.SelectTab(TAB_PARAMETER);
        P* page = frame.ParameterPage();
        ASSERT_NE(page, nullptr);
        auto click = [&](UINT id) { page->GetDlgItem(static_cast<int>(id))->SendMessage(WM_LBUTTONDOWN, 0, 0); };
        // The password must be set before the click, because the dialog is opened and answered
        // inside it; the lock state is read afterwards.
        auto unlock = [&](const char* typed) {
            password = typed;
            click(P::IDC_EDIT_CFG);
            return page->IsUnlocked();
        };
        // Reads the set's file itself, so the check after Save Config sees what was written and
        // not what the page shows.
        PublicW32::IIniFile a(root.HostPath("UI_3/Parameter/A.conf"));

        EXPECT_FALSE(page->IsUnlocked());
        EXPECT_FALSE(unlock("Field2"));
        ASSERT_TRUE(unlock("Field1"));
        EXPECT_FALSE(Conf()->GetIsParameterSave());

        page->m_edModelName.SetWindowText("Run Model");
        click(P::IDC_SAVE_CFG);
        EXPECT_EQ(a.GetString("SERIAL_NO", "MODEL_NAME", ""), "Run Model");
        EXPECT_FALSE(page->IsUnlocked());

        // Save Config locked the page again, so Save Config As needs a new unlock.
        ASSERT_TRUE(unlock("Field1"));
        // The file dialog's answer has to be scripted before the click that asks for it. It
        // carries no extension: "B" becomes B.conf.
        backend.ScriptFile(uiparam::ParamSetFolder() + "B");
        click(P::IDC_SAVE_CFG_AS);
        EXPECT_EQ(active(), "B.conf");
        EXPECT_TRUE(root.Exists("UI_3/Parameter/B.conf"));
        EXPECT_GE(page->m_cbListNo.FindStringExact(-1, "B"), 0);
        EXPECT_EQ(frame.GetDlgItem(mainres::IDC_PARAM_FILE_LABEL)->GetWindowText(), "B");

        // A packed set saved as another: packed beside its text, listed.
        Conf()->SetCfgPath(uiparam::ParamSetFolder() + "D.dat");
        backend.ScriptFile(uiparam::ParamSetFolder() + "E");
        page->OnSaveConfigAs();
        // The active set is the text file, even though the source D.dat was packed.
        EXPECT_EQ(active(), "E.conf");
        EXPECT_TRUE(IsPackedCfgFile(uiparam::ParamSetFolder() + "E.dat"));
        EXPECT_GE(page->m_cbListNo.FindStringExact(-1, "E"), 0);

        // Another set from the list: active, and the frame says so.
        page->m_chkLoadCfgFrom.SetCheck(ui::BST_UNCHECKED);
        // The handler is called by hand so that the page acts on the cleared box before a set is
        // chosen from the list.
        page->OnLoadConfigFrom();
        page->m_cbListNo.Choose(page->m_cbListNo.FindStringExact(-1, "A"));
        EXPECT_EQ(active(), "A.conf");
        EXPECT_EQ(frame.GetDlgItem(mainres::IDC_PARAM_FILE_LABEL)->GetWindowText(), "A");

        // A simulated drive comes up; "Auto" lists its flash.
        _STR_DISK_PARAM drive{};
        drive.byPortNo = 0;
        std::snprintf(drive.szFlashId, sizeof(drive.szFlashId), "%s", "2CC40832A600");
        // Sent, not posted: the message carries the address of a local, which must still be alive
        // when it is handled.
        frame.SendMessage(WM_VDEVICE_UP, reinterpret_cast<WPARAM>(&drive), 0);
        ASSERT_TRUE(unlock("Field1"));
        click(P::IDC_AUTO_SELECT);
        // An empty list would let the loop below pass without checking anything.
        ASSERT_GT(page->m_cbFlashSelect.GetCount(), 0);
        for (int i = 0; i < page->m_cbFlashSelect.GetCount(); ++i)
            EXPECT_NE(page->m_cbFlashSelect.GetLBText(i).find("B17A"), std::string::npos) << i;
        // Posted, so the close is handled after this hook returns and then ends DoModal.
        frame.PostMessage(WM_CLOSE);
    });
    frame.DoModal();
    backend.SetModalHook({});
}

}  // namespace
