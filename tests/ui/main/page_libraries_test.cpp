// The Main page with the bar-code and settings-dialog libraries installed in
// the tool tree, and the material-number library answering from its file.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/SettingConf.h"
#include "outside/Miradel/Miradel.h"
#include "platform/dynlib.h"
#include "platform/logsink.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Headless.h"
#include "ui/main/MainFramDlg.h"

namespace {

namespace fs = std::filesystem;
using namespace mainres;

// The folders are made first because copy_file does not create them, and overwrite_existing lets a
// second install to the same path replace the file instead of throwing.
void Install(const testsupport::TempToolRoot& root, const char* built, const std::string& rel) {
    fs::path const to = root.HostPath(rel);
    fs::create_directories(to.parent_path());
    fs::copy_file(built, to, fs::copy_options::overwrite_existing);
}

class PageLibrariesTest : public testsupport::ToolTreeTest {
protected:
    // The base SetUp goes first, and the library is in place before a test builds a frame.
    void SetUp() override {
        ToolTreeTest::SetUp();
        Conf()->SetPortNum(0);
        Install(root, STATION_KELPWAY_LIB, "public/DLL/Release/libKelpway.so");
    }

    // Runs a frame; inFrame acts in its loop, inDialog in any dialog opened from there.
    void RunFrame(const std::function<void(CMainFramDlg&)>& inFrame,
                  const std::function<void(ui::CDialog&)>& inDialog = {}) {
        CMainFramDlg frame;
        // One hook serves the frame and the dialogs opened from it, so the address tells them
        // apart: the frame runs inFrame, another window runs inDialog if one was given. It
        // captures this call's locals by reference, so each run sets its own hook.
        backend.SetModalHook([&](ui::CWnd& wnd) {
            if (&wnd != &frame) {
                if (inDialog) inDialog(static_cast<ui::CDialog&>(wnd));
                return;
            }
            inFrame(frame);
            // Posted rather than sent, so the close waits in the queue until the hook has
            // returned.
            frame.PostMessage(WM_CLOSE);
        });
        frame.DoModal();
    }

    ui::CHeadlessBackend backend;
};

TEST_F(PageLibrariesTest, BarCodesAreCutToTwentyAndACancelChangesNothing) {
    std::string const longCode(25, 'A');
    Param().WriteString("SERIAL_NO", "BAR_CODE_PORT1", "AA7731000106");  // the sets ship none
    std::string const stored1 = Conf()->GetBarCodePort(1);
    // With an empty code here, the later check that port 1 was kept would prove nothing.
    ASSERT_NE(stored1, "");
    // Both passes type into the same fields; only the closing command and the text for port 0
    // differ, so the cancelled pass has an edit to discard.
    auto scan = [&](bool finish) {
        RunFrame(
            [](CMainFramDlg& frame) {
                // A failed ASSERT returns from this lambda only, so RunFrame still posts the
                // close.
                ASSERT_NE(frame.MainPage()->m_pKelpway, nullptr);
                // SendMessage returns after the command is handled, so the dialog opens and the
                // hook is entered again, for the dialog, inside this call.
                frame.MainPage()->SendMessage(WM_COMMAND, IDC_BAR_CODE, 0);
            },
            [&](ui::CDialog& dlg) {
                // The dialog shows the page's eight ports, each with the
                // code the set still keeps for it.
                EXPECT_EQ(dlg.GetDlgItem(1001)->GetWindowText(), stored1);
                // Control 1000 + n holds the code of port n: 1001 is port 1, and with eight ports
                // 1007 is the last one visible.
                EXPECT_EQ(dlg.GetDlgItem(1002)->GetWindowText(), "");
                EXPECT_TRUE(dlg.GetDlgItem(1007)->IsWindowVisible());
                EXPECT_FALSE(dlg.GetDlgItem(1008)->IsWindowVisible());
                dlg.GetDlgItem(1000)->SetWindowText(finish ? longCode : "CANCELLED");
                dlg.GetDlgItem(1003)->SetWindowText("P3");
                dlg.SendMessage(WM_COMMAND, finish ? ui::IDOK_COMMAND : ui::IDCANCEL_COMMAND, 0);
            });
    };
    scan(true);
    EXPECT_EQ(Conf()->GetBarCodePort(0), longCode.substr(0, BAR_CODE_MAX));
    EXPECT_EQ(Conf()->GetBarCodePort(3), "P3");
    EXPECT_EQ(Conf()->GetBarCodePort(1), stored1) << "shown, finished, kept";
    EXPECT_EQ(Conf()->GetBarCodePort(2), "");
    scan(false);
    // Port 0 still has the cut code from the first pass, not "CANCELLED".
    EXPECT_EQ(Conf()->GetBarCodePort(0), longCode.substr(0, BAR_CODE_MAX));
}

TEST_F(PageLibrariesTest, BarCodeLibraryRefusesPortCountsItCannotLayOut) {
    HMODULE const lib = plat::LoadLibrary(root.HostPath("public/DLL/Release/libKelpway.so"));
    ASSERT_NE(lib, nullptr);
    auto get = reinterpret_cast<GetKelpwayFn>(plat::GetProcAddress(lib, "GetKelpway"));
    auto release = reinterpret_cast<ReleaseKelpwayFn>(plat::GetProcAddress(lib, "ReleaseKelpway"));
    ASSERT_TRUE(get && release);
    CKelpway* k = get();
    // 12 is no multiple of eight and 40 is above 32; both must be refused.
    for (auto [count, ok] : {std::pair{0, true}, std::pair{8, true}, std::pair{32, true}, std::pair{12, false},
                             std::pair{40, false}}) {
        EXPECT_EQ(k->SetPortCount(static_cast<BYTE>(count)), ok) << count;
    }
    // 32 was the last count accepted, so 31 is the highest port and 32 is one past it; both read
    // as empty.
    EXPECT_EQ(k->GetCode(31), "");
    EXPECT_EQ(k->GetCode(32), "");
    // Release comes before FreeLibrary because its code lives in the library.
    release(k);
    release(nullptr);
    plat::FreeLibrary(lib);
}

TEST_F(PageLibrariesTest, BootSettingsCommandCallsTheLibraryOfTheControllerFolder) {
    std::vector<std::string> lines;
    std::mutex m;
    // The sink holds references to lines and m, so it must be replaced before they go out of
    // scope. Each view is copied into a string because it does not own its text.
    plat::SetLogSink([&](std::string_view line) {
        std::lock_guard<std::mutex> lk(m);
        lines.emplace_back(line);
    });
    Install(root, STATION_CESTROW_LIB, "ssd/Dll/libCestrow.so");
    // The type is set before the frame is built; type 3 leads the page to the copy in ssd/Dll.
    Conf()->SetMcuType(3);
    RunFrame([](CMainFramDlg& frame) {
        ASSERT_NE(frame.MainPage()->m_hSettingsDialog, nullptr);
        frame.MainPage()->SendMessage(WM_COMMAND, ID_MENU_BOOT_CFG, 0);
    });
    // The U2 folder has no copy: type 0 leaves the page without the library.
    Conf()->SetMcuType(0);
    RunFrame([](CMainFramDlg& frame) { EXPECT_EQ(frame.MainPage()->m_hSettingsDialog, nullptr); });
    // Detaching the sink first lets the loop below read lines without the lock.
    plat::SetLogSink({});
    int asked = 0;
    for (const std::string& l : lines) asked += l.find("Cestrow: SetBootCfg") != std::string::npos ? 1 : 0;
    // One command was sent, in the first frame, so exactly one line may match.
    EXPECT_EQ(asked, 1);
}

TEST_F(PageLibrariesTest, MaterialNumbersComeFromTheFileBesideTheLibrary) {
    Install(root, STATION_MIRADEL_LIB, "public/DLL/Release/Miradel/libMiradel.so");
    root.WriteFile("public/DLL/Release/Miradel/Miradel.ini",
                   "[COMMON]\r\nTEST_PC_NO=PC-7\r\n[PORT_2]\r\nLOG_DEST=\\\\srv\\logs\\p2\r\nMATERIAL_TYPE=" +
                       std::string(40, 'm') + "\r\nHUB_NO=H1\r\nRACK_NO=R2\r\nRELAY_NO=L3\r\nDEPENDENT=a;b\r\n"
                       "ORDER_NO=WO9\r\nMATERIAL_NO=M5\r\n");
    HMODULE const lib = plat::LoadLibrary(root.HostPath("public/DLL/Release/Miradel/libMiradel.so"));
    ASSERT_NE(lib, nullptr);
    auto get = reinterpret_cast<GetMiradelFn>(plat::GetProcAddress(lib, "GetMiradel"));
    auto release = reinterpret_cast<ReleaseMiradelFn>(plat::GetProcAddress(lib, "ReleaseMiradel"));
    ASSERT_TRUE(get && release);
    IMiradel* m = get();
    EXPECT_EQ(m->GetVersion(), 1);
    EXPECT_TRUE(m->SetPortCount(16));
    EXPECT_FALSE(m->SetPortCount(12));
    // The refused 12 leaves the count at 16, so tile 15 is the last valid one and 16 is out of
    // range.
    EXPECT_TRUE(m->OnTileClick(15));
    EXPECT_FALSE(m->OnTileClick(16));
    std::array<char, MIRADEL_DEPENDENT_LEN> buf{};
    auto text = [&](auto call) {
        // The filler holds no zero byte, so the string ends properly only if the getter wrote its
        // own terminator; text left by an earlier call cannot pass for a result.
        buf.fill('\x7f');
        call(buf.data());
        return std::string(buf.data());
    };
    EXPECT_EQ(text([&](char* b) { return m->GetLogDestination(2, b); }), "\\\\srv\\logs\\p2");
    // Of the 40 characters in the file, 31 fit and the last byte is the terminator.
    EXPECT_EQ(text([&](char* b) { return m->GetMaterialType(2, b); }), std::string(31, 'm'));  // cut to 32 bytes
    EXPECT_EQ(text([&](char* b) { return m->GetTestPcNo(b); }), "PC-7");
    EXPECT_EQ(text([&](char* b) { return m->GetHubNo(2, b); }), "H1");
    EXPECT_EQ(text([&](char* b) { return m->GetRackNo(2, b); }), "R2");
    EXPECT_EQ(text([&](char* b) { return m->GetRelayNo(2, b); }), "L3");
    EXPECT_EQ(text([&](char* b) { return m->GetDependentMaterials(2, b); }), "a;b");
    EXPECT_EQ(text([&](char* b) { return m->GetOrderNo(2, b); }), "WO9");
    EXPECT_EQ(text([&](char* b) { return m->GetMaterialNo(2, b); }), "M5");
    // A port without a section: empty, false.
    buf.fill('\x7f');
    // The file has only PORT_2, so port 1 finds nothing; the refilled buffer shows that the call
    // itself wrote the empty string.
    EXPECT_FALSE(m->GetLogDestination(1, buf.data()));
    EXPECT_EQ(buf[0], '\0');
    release(m);
    plat::FreeLibrary(lib);
}

}  // namespace
