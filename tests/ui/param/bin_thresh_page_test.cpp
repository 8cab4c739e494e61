// The BIN threshold page on the headless backend, over the fixture tool
// tree: what it shows of BinBadBlkThreshCfg.ini, what Import takes from a
// prepared file and when it warns, what Save writes, and a write the file
// system refuses.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/GoldenFiles.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Headless.h"
#include "ui/param/BinBadBlkThreshDlg.h"

namespace {

using namespace ui;
using BinPage = CBinBadBlkThreshDlg;

// Relative to the fixture tree's root; the tests read it through root.ReadFile to compare the
// stored bytes before and after an action.
constexpr const char* kThreshFile = "UI_3/Conf/FAE/BinBadBlkThreshCfg.ini";

// A prepared table of nine bins; bin 3 has a plan mode the list lacks, bin
// 4 a threshold past 32 bits, bin 9 a capacity longer than the table holds.
std::string ImportFile(const std::string& flashSection) {
    // Every value follows from the bin number, so a misplaced bin shows up: bin 5 gets CAP 500GB,
    // thresholds 50, 51 and 52, and plan mode 5 % 4 = 1. Bin 2 breaks the pattern with a read
    // threshold that is no number.
    std::string text;
    for (int n = 1; n <= 9; ++n) {
        text += "[BIN" + std::to_string(n) + "]\r\n";
        text += n == 9 ? "CAP=" + std::string(200, 'C') + "\r\n" : "CAP=" + std::to_string(n * 100) + "GB\r\n";
        text += "TOTAL_BADBLK_THRESH=" + std::string(n == 4 ? "4294967396" : std::to_string(n * 10)) + "\r\n";
        text += "PROG_BADBLK_THRESH=" + std::to_string(n * 10 + 1) + "\r\n";
        text += n == 2 ? "READ_BADBLK_THRESH=many\r\n" : "READ_BADBLK_THRESH=" + std::to_string(n * 10 + 2) + "\r\n";
        text += "PLAN_MODE=" + std::to_string(n == 3 ? 7 : n % 4) + "\r\n";
    }
    // The flash section comes last and is the caller's choice; an empty string leaves the file
    // without one.
    return text + flashSection;
}

class BinThreshPageTest : public testsupport::ToolTreeTest {
protected:
    // Makes the page as the frame does, a child of a tab inside a titled
    // top-level window, and runs act with it while that window is up.
    void WithPage(const std::function<void(BinPage&, CWnd& frame)>& act) {
        // Control 10 stands in for the tab and sits at 0,0, which the resize test's arithmetic
        // relies on.
        CDialog frame(DialogTemplate{"frame", {0, 0, 1100, 760}, {{10, "Static", {0, 0, 1050, 720}, {}}}});
        // The hook has to be set before DoModal, which runs it while the frame is up. The page is
        // local to the hook, so it is gone before the frame is. A failed ASSERT inside act returns
        // from act only, and EndDialog still follows.
        backend.SetModalHook([&](CWnd&) {
            BinPage page([] { return std::string("Pelmora 1.2 title"); });
            ASSERT_TRUE(page.Create(frame.GetDlgItem(10)));
            act(page, frame);
            frame.EndDialog(IDOK);
        });
        frame.DoModal();
        // The hook holds references to frame and act, so it is cleared before they go out of
        // scope.
        backend.SetModalHook({});
    }
    // The id must belong to an existing child, since the pointer is used unchecked here and in the
    // helpers below.
    static std::string Text(CWnd& page, UINT id) { return page.GetDlgItem(static_cast<int>(id))->GetWindowText(); }
    static void Type(CWnd& page, UINT id, const std::string& text) {
        page.GetDlgItem(static_cast<int>(id))->SetWindowText(text);
    }
    // SendMessage returns after the handler has run, so a test can check the outcome on its next
    // line.
    static void Click(CWnd& page, UINT id) { page.GetDlgItem(static_cast<int>(id))->SendMessage(WM_LBUTTONDOWN, 0, 0); }
    // Bins count from 1 and their combo boxes have consecutive ids, so bin 3 is IDC_FIRST_PLAN +
    // 2. The result is the zero-based list position.
    static int Plan(CWnd& page, UINT bin) {
        return dynamic_cast<CComboBox*>(page.GetDlgItem(static_cast<int>(BinPage::IDC_FIRST_PLAN + bin - 1)))->GetCurSel();
    }
    // Holds every box since the test began, so comparing it with a one-element list also proves
    // that no other box appeared.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const BoxRecord& b : backend.Boxes()) texts.push_back(b.text);
        return texts;
    }
    // The file is written first and WriteFile's result goes into the path box, which has to be
    // filled before the click.
    void Import(CWnd& page, const std::string& fileText) {
        Type(page, BinPage::IDC_IMPORT_PATH, root.WriteFile("import/bins.ini", fileText));
        Click(page, BinPage::IDC_IMPORT);
    }

    // GoogleTest builds a new fixture for each test, so the record of boxes starts empty every
    // time.
    CHeadlessBackend backend;
};

TEST_F(BinThreshPageTest, ShowsTheStoredTableAndImportsWithAFlashWarningThenSaves) {
    std::string const stored = root.ReadFile(kThreshFile);
    // Without this, two failed reads that both gave an empty string would pass as an unchanged
    // file.
    ASSERT_FALSE(stored.empty());
    WithPage([&](BinPage& page, CWnd& frame) {
        // The fixture's bin 1 and its swatch, as the page is made.
        EXPECT_EQ(Text(page, BinPage::IDC_FIRST_CAP), "1TB");
        EXPECT_EQ(Text(page, BinPage::IDC_FIRST_TOTAL), "200");
        EXPECT_EQ(Text(page, BinPage::IDC_FIRST_PROG), "120");
        EXPECT_EQ(Text(page, BinPage::IDC_FIRST_READ), "80");
        EXPECT_EQ(Plan(page, 1), 1);
        EXPECT_FALSE(page.GetDlgItem(BinPage::IDC_FIRST_CAP)->IsWindowEnabled());
        auto* bin7 = dynamic_cast<CMFCButton*>(page.GetDlgItem(BinPage::IDC_FIRST_BIN_BUTTON + 6));
        ASSERT_NE(bin7, nullptr);
        EXPECT_EQ(bin7->GetFaceColor(), RGB(255, 246, 143));
        EXPECT_EQ(page.GetWindowText(), "Pelmora 1.2 title");

        // A table made for another flash: the values come in, with a warning.
        Import(page, ImportFile("[FLASH_TYPE]\r\nCUR_CFG_TYPE=B58R_512G\r\n"));
        ASSERT_EQ(backend.Boxes().size(), 1u);
        EXPECT_EQ(backend.Boxes()[0].text, BinPage::kFlashMismatchText);
        EXPECT_EQ(backend.Boxes()[0].caption, BinPage::kNoticeCaption);
        // The frame's title becomes the callback's text, a dash and the imported CUR_CFG_TYPE.
        EXPECT_EQ(frame.GetWindowText(), "Pelmora 1.2 title-B58R_512G");
        EXPECT_EQ(Text(page, BinPage::IDC_FIRST_CAP + 1), "200GB");
        EXPECT_EQ(Text(page, BinPage::IDC_FIRST_READ + 1), "0");       // not a number
        EXPECT_EQ(Text(page, BinPage::IDC_FIRST_TOTAL + 3), "100");    // low 32 bits of 2^32 + 100
        EXPECT_EQ(Plan(page, 3), 0);                             // 7 is no plan mode
        EXPECT_EQ(Plan(page, 4), 0);
        // 6 % 4 = 2, a nonzero mode, shows that plan modes are really taken from the file; the two
        // zeros above could not.
        EXPECT_EQ(Plan(page, 6), 2);
        EXPECT_EQ(root.ReadFile(kThreshFile), stored) << "Import writes nothing";

        // What the operator types goes through the C number rules.
        Type(page, BinPage::IDC_FIRST_TOTAL, "70000");
        Type(page, BinPage::IDC_FIRST_PROG, "0x20");
        Type(page, BinPage::IDC_FIRST_READ, "010");
        Type(page, BinPage::IDC_FIRST_TOTAL + 1, "12abc");
        auto* led = dynamic_cast<CButton*>(page.GetDlgItem(BinPage::IDC_LED_MODE));
        EXPECT_EQ(led->GetCheck(), BST_CHECKED);  // stored 1
        Click(page, BinPage::IDC_LED_MODE);
        Click(page, BinPage::IDC_SAVE);
        EXPECT_EQ(BoxTexts().back(), BinPage::kSaveSuccessText);
        _STR_BIN_THRESH back{};
        Conf()->GetBinThresh(&back);
        // The field keeps the low 16 bits: 70000 - 65536 = 4464.
        EXPECT_EQ(back.BADBLK_THRESH[0], 4464);
        // The prefix picks the base: 0x20 is hexadecimal 32, and the leading zero of 010 makes it
        // octal 8.
        EXPECT_EQ(back.PROG_BADBLK_THRESH[0], 32);
        EXPECT_EQ(back.READ_BADBLK_THRESH[0], 8);
        // Reading stops at the first character that is no digit, so 12abc counts as 12.
        EXPECT_EQ(back.BADBLK_THRESH[1], 12);
        EXPECT_EQ(std::string(back.CAP_LEVEL[8]), std::string(127, 'C'));
        EXPECT_EQ(back.LED_MODE, 0);
    });
    // The golden file covers the whole table, including bins never edited on the page, so a change
    // to ImportFile's values or to the typed ones needs a new golden file.
    testsupport::CheckGoldenFile("binthresh/BinBadBlkThreshCfg.ini", root.ReadFile(kThreshFile));
}

TEST_F(BinThreshPageTest, SaveSpeaksTheOperatorsLanguage) {
    struct Case {
        int language;
        const char* save;
    };
    for (const Case& c : {Case{1, "Save"}, Case{3, "\xB1\xA3\xB4\xE6"}}) {
        // The language is set before WithPage makes a new page, once per case; the label is then
        // compared byte for byte.
        ASSERT_TRUE(Conf()->SetLaguageType(c.language));
        WithPage([&](BinPage& page, CWnd&) { EXPECT_EQ(Text(page, BinPage::IDC_SAVE), c.save) << c.language; });
    }
}

TEST_F(BinThreshPageTest, ImportWarnsOnlyWhenTheFlashTypeIsNotTheSelectedOne) {
    struct Case {
        const char* name;
        std::string flashSection;
        bool warns;
        const char* title;
    };
    // The order matters, because one page serves all cases: the title falls back from T-B47R to T-
    // only if an import without a flash type clears the earlier one.
    const Case cases[] = {
        {"part of the flash selection", "[FLASH_TYPE]\r\nCUR_CFG_TYPE=B47R\r\n", false, "T-B47R"},
        {"no flash section", "", false, "T-"},
        {"empty flash type", "[FLASH_TYPE]\r\nCUR_CFG_TYPE=\r\n", false, "T-"},
        {"another flash", "[FLASH_TYPE]\r\nCUR_CFG_TYPE=X9\r\n", true, "T-X9"},
    };
    CDialog frame(DialogTemplate{"frame", {0, 0, 1100, 760}, {{10, "Static", {0, 0, 1050, 720}, {}}}});
    backend.SetModalHook([&](CWnd&) {
        BinPage page([] { return std::string("T"); });
        ASSERT_TRUE(page.Create(frame.GetDlgItem(10)));
        for (const Case& c : cases) {
            // Boxes pile up over the cases, so each case counts only what its own import added.
            std::size_t const before = backend.Boxes().size();
            Import(page, ImportFile(c.flashSection));
            EXPECT_EQ(backend.Boxes().size() - before, c.warns ? 1u : 0u) << c.name;
            // Each import replaces the last one's flash type.
            EXPECT_EQ(frame.GetWindowText(), c.title) << c.name;
            // Bin 5 is 5 * 100, and its value comes in whether or not the import warns.
            EXPECT_EQ(Text(page, BinPage::IDC_FIRST_CAP + 4), "500GB") << c.name;
        }
        frame.EndDialog(IDOK);
    });
    frame.DoModal();
}

TEST_F(BinThreshPageTest, AMissingImportFileChangesNothing) {
    WithPage([&](BinPage& page, CWnd& frame) {
        std::string const title = frame.GetWindowText();
        Type(page, BinPage::IDC_IMPORT_PATH, root.HostPath("import/none.ini"));
        Click(page, BinPage::IDC_IMPORT);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{BinPage::kNoFileText});
        EXPECT_EQ(Text(page, BinPage::IDC_FIRST_CAP), "1TB");
        EXPECT_EQ(Text(page, BinPage::IDC_FIRST_TOTAL), "200");
        EXPECT_EQ(frame.GetWindowText(), title);
    });
}

TEST_F(BinThreshPageTest, ARefusedWriteIsReportedAndKeepsTheOldFile) {
    std::string const stored = root.ReadFile(kThreshFile);
    WithPage([&](BinPage& page, CWnd&) {
        // Moves bin 1 from 200 to 7, so a save that got through would make the file differ from
        // the stored one.
        Type(page, BinPage::IDC_FIRST_TOTAL, "7");
        // A file-size limit refuses the new file's bytes (also to root, who
        // passes every permission check).
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // SIGXFSZ ends the process by default. Ignored, it lets the oversized write fail with an
        // error that the page can report, so this must come before the limit is lowered.
        auto const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit drops; the hard limit stays, which lets the process raise it again
        // afterwards.
        small.rlim_cur = 16;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit holds for the whole process, so only this click runs under it.
        Click(page, BinPage::IDC_SAVE);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{BinPage::kSaveFailText});
    });
    // A save that truncated the old file in place would fail here, as at most 16 bytes could have
    // been written.
    EXPECT_EQ(root.ReadFile(kThreshFile), stored);
}

TEST_F(BinThreshPageTest, ChildrenKeepTheirProportionToThePage) {
    WithPage([&](BinPage& page, CWnd&) {
        CRect rect;
        page.GetWindowRect(&rect);
        CWnd* save = page.GetDlgItem(BinPage::IDC_SAVE);
        CRect before;
        save->GetWindowRect(&before);
        // Doubles the width and keeps the height, so only horizontal positions should change.
        page.MoveWindow({rect.left, rect.top, rect.left + rect.Width() * 2, rect.bottom}, true);
        CRect after;
        page.SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
        save->GetWindowRect(&after);
        EXPECT_EQ(after.left, before.left) << "a minimisation moves nothing";
        // Both parameters are zero, so the new layout has to come from the page's own rectangle
        // and not from a size in the message.
        page.SendMessage(WM_SIZE, 0, 0);
        save->GetWindowRect(&after);
        // Plain doubling works because the page's left edge is at 0.
        EXPECT_EQ(after.left, before.left * 2);
        // The gap to the right edge doubles too: with a width of 1000, a right side at 900 moves
        // to 1800, and -100 becomes -200.
        EXPECT_EQ(after.right - rect.Width() * 2, (before.right - rect.Width()) * 2);
        EXPECT_EQ(after.top, before.top);
    });
}

}  // namespace
