// The "USB Setting" frame over the fixture tree's JMCfg.ini: what its page
// shows, what OK writes and Cancel keeps, the ID length cut and "Load INI".
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "tests/support/ToolTree.h"
#include "ui/core/CommonDialogs.h"
#include "ui/core/Headless.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/BinBadBlkThreshDlg.h"
#include "ui/param/CapacityLevelDlg.h"
#include "ui/param/ErrCodeInstructionDlg.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/PasswordDlg.h"
#include "ui/param/RdtDialogs.h"
#include "ui/param/UsbSettingDlg.h"

namespace {

using namespace ui;
using UsbPage = CUSBSettingNormalCfgDlg;
using UsbFrame = CDlgUSBSettingFram;

// The path is relative to the fixture tree's root. Reads and writes through root use it as it is,
// while IIniFile needs it turned into a host path first.
constexpr char kJmCfg[] = "vezi/JMCfg/JMCfg.ini";

// Each test drives a frame modally through Run. The modal hook does the user's part while DoModal
// is running, and the test then compares the INI file, the recorded boxes and the file requests
// with what it expects.
class UsbSettingTest : public testsupport::ToolTreeTest {
protected:
    // Opens the frame; act works on its page. A frame act leaves open is
    // closed with its close box.
    INT_PTR Run(UsbFrame& frame, const std::function<void(UsbFrame&, CWnd&)>& act) {
        // The hook captures act and frame by reference, so it is valid only during this call. That
        // is why it is replaced by an empty one before Run returns.
        backend.SetModalHook([&](CWnd& d) {
            act(frame, frame.NormalCfgPage());
            // The close is posted, so it queues behind any key that act has posted. A posted
            // Return or Escape therefore reaches the dialog before the close box does. When act
            // has already ended the frame, no close is posted.
            if (!frame.IsEnded()) d.PostMessage(WM_CLOSE);
        });
        INT_PTR const result = frame.DoModal();
        backend.SetModalHook({});
        return result;
    }
    // The id must belong to a control on the page, because the pointer from GetDlgItem is used
    // without a check.
    static std::string Text(CWnd& page, UINT id) { return page.GetDlgItem(static_cast<int>(id))->GetWindowText(); }
    static void Type(CWnd& page, UINT id, const std::string& text) {
        page.GetDlgItem(static_cast<int>(id))->SetWindowText(text);
    }
    // The button belongs to the frame and not to the page, and the button-down message alone
    // presses it. The message is sent, so Run sees its effect as soon as act returns.
    static void Ok(UsbFrame& f) { f.GetDlgItem(UsbFrame::IDC_OK)->SendMessage(WM_LBUTTONDOWN, 0, 0); }
    static int Checked(CWnd& page) {
        return dynamic_cast<CButton*>(page.GetDlgItem(UsbPage::IDC_AUTO_INCREASE))->GetCheck();
    }
    // Parses the file anew on each call, so it shows what is on disk and not what the page holds.
    // Keys and values are paired by index, and a repeated key would keep its last value. Indexing
    // the result with an absent key gives an empty string.
    std::map<std::string, std::string> Stored(const std::string& rel = kJmCfg) {
        std::vector<std::string> keys, values;
        PublicW32::IIniFile(root.HostPath(rel)).GetSection("NORMAL_CFG", keys, values);
        std::map<std::string, std::string> out;
        for (std::size_t i = 0; i < keys.size(); ++i) out[keys[i]] = values[i];
        return out;
    }
    // Replaces the whole file, so keys not in body are absent afterwards. The body has to bring
    // its own line ends.
    void JmCfg(const std::string& body) { root.WriteFile(kJmCfg, "[NORMAL_CFG]\r\n" + body); }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const BoxRecord& b : backend.Boxes()) texts.push_back(b.text);
        return texts;
    }

    // A member, so each test starts with a fresh backend. Within one test the boxes and file
    // requests add up over several runs of the frame.
    CHeadlessBackend backend;
};

TEST_F(UsbSettingTest, OkWritesTheShownIdentityAndCancelWritesNothing) {
    UsbFrame frame;
    // The fixture's timer of 10 shows as 300; OK unchanged writes that.
    EXPECT_EQ(Run(frame,
                  [](UsbFrame& f, CWnd& p) {
                      EXPECT_EQ(Text(p, UsbPage::IDC_PID), "0583");
                      EXPECT_EQ(Text(p, UsbPage::IDC_VID), "152D");
                      EXPECT_EQ(Text(p, UsbPage::IDC_MANUF), "Station");
                      EXPECT_EQ(Text(p, UsbPage::IDC_USB_PROD), "Portable SSD");
                      EXPECT_EQ(Text(p, UsbPage::IDC_SN), "PS0000000100");
                      EXPECT_EQ(Text(p, UsbPage::IDC_HDD1), "PSSD");
                      EXPECT_EQ(Text(p, UsbPage::IDC_HDD2), "PSSD-2");
                      EXPECT_EQ(Text(p, UsbPage::IDC_STANDBY), "300");
                      EXPECT_EQ(Checked(p), BST_CHECKED);
                      EXPECT_TRUE(f.Tab().IsWindowVisible());
                      Ok(f);
                  }),
              IDOK);
    // Comparing the whole map also catches a key that is lost or added, not just a changed value.
    const std::map<std::string, std::string> unchanged = {
        {"PID", "0583"},         {"VID", "152D"},   {"MANUF", "Station"},       {"USB_PROD", "Portable SSD"},
        {"SN", "PS0000000100"},  {"HDD1", "PSSD"},  {"HDD2", "PSSD-2"},         {"STANDARD_TIME", "300"},
        {"IS_AUTO_INCREASE", "True"}};
    EXPECT_EQ(Stored(), unchanged);
    EXPECT_TRUE(backend.Boxes().empty());

    // Edits, then Cancel (and then Escape): the file keeps its bytes, and
    // the next opening shows the file again.
    std::string const before = root.ReadFile(kJmCfg);
    // Both rounds reuse the same frame object, so an edit left over from one opening could show up
    // in the next.
    for (const char* how : {"cancel", "escape"}) {
        SCOPED_TRACE(how);
        EXPECT_EQ(Run(frame,
                      [how](UsbFrame& f, CWnd& p) {
                          Type(p, UsbPage::IDC_SN, "XX1");
                          Type(p, UsbPage::IDC_STANDBY, "500");
                          if (std::string(how) == "cancel") {
                              f.GetDlgItem(UsbFrame::IDC_CANCEL)->SendMessage(WM_LBUTTONDOWN, 0, 0);
                          } else {
                              // The key goes to the edit box that would have the focus, so the
                              // test covers its way from a page control to the frame.
                              p.GetDlgItem(UsbPage::IDC_SN)->PostMessage(WM_KEYDOWN, VK_ESCAPE);
                          }
                      }),
                  IDCANCEL);
        EXPECT_EQ(root.ReadFile(kJmCfg), before);
    }
    Run(frame, [](UsbFrame&, CWnd& p) { EXPECT_EQ(Text(p, UsbPage::IDC_SN), "PS0000000100"); });

    // Return presses the frame's OK: the edits are written.
    Run(frame, [](UsbFrame&, CWnd& p) {
        Type(p, UsbPage::IDC_MANUF, "Maker");
        dynamic_cast<CButton*>(p.GetDlgItem(UsbPage::IDC_AUTO_INCREASE))->SetCheck(BST_UNCHECKED);
        // The frame is still open when act returns, so Run queues a close behind this key. Return
        // has to end the frame first for the edits to be stored.
        p.GetDlgItem(UsbPage::IDC_MANUF)->PostMessage(WM_KEYDOWN, VK_RETURN);
    });
    EXPECT_EQ(Stored()["MANUF"], "Maker");
    EXPECT_EQ(Stored()["IS_AUTO_INCREASE"], "False");
}

TEST_F(UsbSettingTest, TheStandbyTimerIsShownAndWrittenWithinItsRange) {
    // As stored -> as shown.
    const std::pair<const char*, const char*> shown[] = {
        {"100", "300"}, {"900", "600"}, {"450", "450"}, {"", "300"}, {"-7", "300"}};
    UsbFrame frame;
    // Nothing presses OK here, so the limits are seen in the shown text alone: 900 comes down to
    // 600, while an empty or negative value comes up to 300.
    for (const auto& row : shown) {
        const char* const stored = row.first;
        const char* const expected = row.second;
        SCOPED_TRACE(stored);
        JmCfg(std::string("STANDARD_TIME=") + stored + "\r\n");
        Run(frame, [&](UsbFrame&, CWnd& p) { EXPECT_EQ(Text(p, UsbPage::IDC_STANDBY), expected); });
    }
    // As typed -> as written: C notation, then kept to 300..600.
    const std::pair<const char*, const char*> typed[] = {{"0x12C", "300"}, {"0x1F4", "500"}, {"0300", "300"},
                                                         {"0700", "448"},  {"100", "300"},   {"601", "600"},
                                                         {"450s", "450"},  {"abc", "300"},   {"-5", "300"}};
    // A leading 0x means hex and a leading 0 means octal: 0x1F4 is 500, 0700 is 7 * 64 = 448, and
    // 0300 is 192, which is raised to 300. Reading stops at the first character that doesn't fit,
    // so "450s" gives 450 and "abc" gives 0, which becomes 300.
    for (const auto& row : typed) {
        const char* const text = row.first;
        const char* const written = row.second;
        SCOPED_TRACE(text);
        Run(frame, [&](UsbFrame& f, CWnd& p) {
            Type(p, UsbPage::IDC_STANDBY, text);
            Ok(f);
        });
        EXPECT_EQ(Stored()["STANDARD_TIME"], written);
    }
}

TEST_F(UsbSettingTest, IdBoxesKeepFourCharactersAndTheSwitchReadsOnlyTrueSpellings) {
    const std::pair<const char*, int> switches[] = {
        {"TRUE", BST_CHECKED}, {"True", BST_CHECKED}, {"true", BST_UNCHECKED}, {"1", BST_UNCHECKED}};
    UsbFrame frame;
    for (const auto& row : switches) {
        const char* const text = row.first;
        const int check = row.second;
        SCOPED_TRACE(text);
        JmCfg(std::string("IS_AUTO_INCREASE=") + text + "\r\n");
        Run(frame, [check](UsbFrame&, CWnd& p) { EXPECT_EQ(Checked(p), check); });
    }
    // The files above have no PID or VID, and loading them raises no box. The exact list compared
    // further down relies on starting empty.
    EXPECT_TRUE(backend.Boxes().empty());

    Run(frame, [](UsbFrame& f, CWnd& p) {
        // A fifth typed character, then six pasted at once: one box each.
        Type(p, UsbPage::IDC_PID, "ABCD");
        // Sent as a character message because Type would replace the whole text instead of adding
        // to it.
        p.GetDlgItem(UsbPage::IDC_PID)->SendMessage(WM_CHAR, 'E', 0);
        EXPECT_EQ(Text(p, UsbPage::IDC_PID), "ABCD");
        Type(p, UsbPage::IDC_VID, "123456");
        EXPECT_EQ(Text(p, UsbPage::IDC_VID), "1234");
        // A double-byte character counts once and stays whole.
        Type(p, UsbPage::IDC_PID, "AB\xB0\xA1" "CD");
        // The pair B0 A1 is one character, so A, B, the pair and C make four characters in five
        // bytes, and D is cut. The literal is split because a hex escape would otherwise take the
        // following C as another digit.
        EXPECT_EQ(Text(p, UsbPage::IDC_PID), "AB\xB0\xA1" "C");
        Ok(f);
    });
    // Three boxes in the order of the three overlong inputs. Filling PID with exactly four
    // characters raised none.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"PID MAX LEN:4", "VID MAX LEN:4", "PID MAX LEN:4"}));
    EXPECT_EQ(Stored()["PID"], "AB\xB0\xA1" "C");
    EXPECT_EQ(Stored()["VID"], "1234");
}

TEST_F(UsbSettingTest, LoadIniFillsThePageAndOnlyOkWritesIt) {
    // The timer is in hex on purpose. Typed into the box, 0x1F4 would count as 500, but a decimal
    // read stops at the x and gives 0, which is shown as 300.
    root.WriteFile("other/USBSetting.ini",
                   "[NORMAL_CFG]\r\nPID=1111\r\nVID=2222\r\nMANUF=M2\r\nUSB_PROD=P2\r\nSN=S2\r\nHDD1=H1\r\n"
                   "HDD2=H2\r\nSTANDARD_TIME=0x1F4\r\nIS_AUTO_INCREASE=False\r\n");
    // The PID sits in another section, so 9999 must not appear on the page.
    root.WriteFile("other/empty.ini", "[OTHER]\r\nPID=9999\r\n");
    std::string const before = root.ReadFile(kJmCfg);
    UsbFrame frame;
    // The file dialog's answers are queued before the frame runs and used in order: the first
    // press of the button gets a cancel, the second gets the file.
    backend.ScriptFile(std::nullopt);
    backend.ScriptFile(root.HostPath("other/USBSetting.ini"));
    Run(frame, [&](UsbFrame&, CWnd& p) {
        p.GetDlgItem(UsbPage::IDC_LOAD_INI)->SendMessage(WM_LBUTTONDOWN, 0, 0);  // cancelled
        EXPECT_EQ(Text(p, UsbPage::IDC_PID), "0583");
        p.GetDlgItem(UsbPage::IDC_LOAD_INI)->SendMessage(WM_LBUTTONDOWN, 0, 0);
        EXPECT_EQ(Text(p, UsbPage::IDC_PID), "1111");
        EXPECT_EQ(Text(p, UsbPage::IDC_HDD2), "H2");
        // Read as a decimal integer, as the file's other readers do.
        EXPECT_EQ(Text(p, UsbPage::IDC_STANDBY), "300");
        EXPECT_EQ(Checked(p), BST_UNCHECKED);
        // Checked while the frame is still open: loading has changed the page but not the stored
        // file.
        EXPECT_EQ(root.ReadFile(kJmCfg), before);
    });
    // An assertion that stops the test, since the next line takes the first request by index.
    ASSERT_EQ(backend.FileRequests().size(), 2u);
    const FileDialogRequest& r = backend.FileRequests()[0];
    EXPECT_TRUE(r.open);
    EXPECT_EQ(r.fileName, "USBSetting.ini");
    EXPECT_EQ(r.filter, "INI Files(*.ini)|*.ini|CFG File(*.conf)|*.conf|All Files(*.*)|*.*||");
    EXPECT_NE(r.flags & OFN_HIDEREADONLY, 0u);
    EXPECT_EQ(root.ReadFile(kJmCfg), before);

    // A file without the section empties the page; OK then writes that.
    backend.ScriptFile(root.HostPath("other/empty.ini"));
    Run(frame, [&](UsbFrame& f, CWnd& p) {
        p.GetDlgItem(UsbPage::IDC_LOAD_INI)->SendMessage(WM_LBUTTONDOWN, 0, 0);
        EXPECT_EQ(Text(p, UsbPage::IDC_PID), "");
        EXPECT_EQ(Text(p, UsbPage::IDC_SN), "");
        EXPECT_EQ(Text(p, UsbPage::IDC_STANDBY), "300");
        Ok(f);
    });
    EXPECT_TRUE(backend.Boxes().empty());
    // OK writes all nine keys even when their boxes are empty. The missing timer becomes 300 and
    // the missing switch is stored as False.
    const std::map<std::string, std::string> emptied = {
        {"PID", ""},  {"VID", ""},  {"MANUF", ""},  {"USB_PROD", ""},          {"SN", ""},
        {"HDD1", ""}, {"HDD2", ""}, {"STANDARD_TIME", "300"}, {"IS_AUTO_INCREASE", "False"}};
    EXPECT_EQ(Stored(), emptied);
}

TEST_F(UsbSettingTest, TheParameterPageOpensTheFrame) {
    CParameterDlg page;
    ASSERT_TRUE(page.Create(nullptr));
    page.EnableEditCtrls(true);  // the sub-dialog buttons work on the unlocked page
    bool opened = false;
    backend.SetModalHook([&](CWnd& d) {
        // The page creates the frame itself, so the test has no object to compare and knows the
        // dialog by its title. If no dialog runs, opened stays false.
        opened = d.GetWindowText() == "USB Setting";
        d.PostMessage(WM_CLOSE);
    });
    // Sending returns only after the modal dialog has closed, so opened is settled by the time it
    // is checked.
    page.GetDlgItem(CParameterDlg::IDC_USB_SETTING)->SendMessage(WM_LBUTTONDOWN, 0, 0);
    backend.SetModalHook({});
    EXPECT_TRUE(opened);
}

}  // namespace
