// The error-code list on the headless backend: which table the operator's
// language reads, the rows in the list (the table's last line first), and
// the keys that must not close it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ToolTree.h"
#include "ui/core/Headless.h"
#include "ui/param/ErrCodeInstructionDlg.h"

namespace {

using namespace ui;
using ErrDlg = CErrCodeInstructionDlg;
using ErrRows = std::vector<std::pair<std::string, std::string>>;

// Every test here starts from a fresh tree and headless backend. LANG belongs to the whole
// process, so it is pinned to English before a test and put back afterwards.
class ErrCodeDialogTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        testsupport::ToolTreeTest::SetUp();
        // In POSIX locale lookup both of these outrank LANG, so a value left in the developer's
        // shell would hide the languages the tests set.
        for (const char* name : {"LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
        const char* lang = std::getenv("LANG");
        // Copied into a string because the setenv that follows may invalidate the pointer getenv
        // returned. An unset LANG is kept as the empty string.
        m_lang = lang ? lang : "";
        ::setenv("LANG", "en_US.UTF-8", 1);
    }
    void TearDown() override {
        ::setenv("LANG", m_lang.c_str(), 1);
        testsupport::ToolTreeTest::TearDown();
    }

    // Opens the dialog, reads its caption and rows, and closes it with
    // Escape, which its exit button answers.
    ErrRows Show(std::string* caption = nullptr, std::string* exitText = nullptr) {
        ErrRows rows;
        bool escaped = false;
        ErrDlg dlg;
        // The hook runs while DoModal is under way, which is the one chance to look at the
        // controls. An ASSERT that fails inside it leaves the hook, not Show.
        backend.SetModalHook([&](CWnd& d) {
            auto* list = dynamic_cast<CListCtrl*>(d.GetDlgItem(ErrDlg::IDC_LIST));
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->GetColumnCount(), 2);
            EXPECT_TRUE(list->GetExtendedStyle() & LVS_EX_GRIDLINES);
            // Rows are taken in display order: column 0 is the code, column 1 the description.
            for (int r = 0; r < list->GetItemCount(); ++r) rows.emplace_back(list->GetItemText(r, 0), list->GetItemText(r, 1));
            if (caption) *caption = d.GetWindowText();
            if (exitText) *exitText = d.GetDlgItem(IDCANCEL_COMMAND)->GetWindowText();
            // The key is posted to the list, where the focus would be, and PumpPending delivers it
            // before IsEnded is asked.
            list->PostMessage(WM_KEYDOWN, VK_ESCAPE);
            PumpPending();
            escaped = dlg.IsEnded();
            // If Escape did not end the dialog, the button does, so the fault shows as a failed
            // expectation instead of an open dialog.
            if (!escaped) d.GetDlgItem(IDCANCEL_COMMAND)->SendMessage(WM_LBUTTONDOWN, 0, 0);
        });
        // IDCANCEL comes back from Escape and from the button alike, so the flag checked next
        // tells which of them closed the dialog.
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_TRUE(escaped);
        // The hook refers to locals of this call and must not outlive them.
        backend.SetModalHook({});
        return rows;
    }

    CHeadlessBackend backend;
    std::string m_lang;
};

TEST_F(ErrCodeDialogTest, ListsTheTableOfTheLanguageLastLineFirst) {
    const std::string twoLines = "ErrCode,Describe,Suggestion\r\n1,first text,do this\r\n2,second text,do that";
    struct Case {
        const char* name;
        int languageType;
        const char* lang;
        const char* file;  // the table written, the other one left as the tree has it
        std::string text;
        ErrRows rows;
    };
    const Case cases[] = {
        {"English by type, whatever the system", 1, "zh_CN.UTF-8", "UI_3/ErrcodeDescribe_en.csv", twoLines + "\r\n",
         {{"2", "second text"}, {"1", "first text"}}},
        {"no line end after the last line", 1, "en_US", "UI_3/ErrcodeDescribe_en.csv", twoLines,
         {{"2", "second text"}, {"1", "first text"}}},
        {"Chinese by the system's language", 0, "zh_CN.UTF-8", "UI_3/ErrcodeDescribe.csv",
         "ErrCode,Describe\r\n7,\xB3\xAC\xCA\xB1\r\n", {{"7", "\xB3\xAC\xCA\xB1"}}},
        {"English on any other system", 0, "de_DE", "UI_3/ErrcodeDescribe_en.csv", twoLines,
         {{"2", "second text"}, {"1", "first text"}}},
        {"a header alone", 3, "en_US", "UI_3/ErrcodeDescribe.csv", "ErrCode,Describe\r\n", {}},
        {"field 1 shown as written", 1, "en_US", "UI_3/ErrcodeDescribe_en.csv",
         "ErrCode,Describe\r\n0x1389,hex\r\n012,octal\r\nnote,no number\r\n",
         {{"note", "no number"}, {"012", "octal"}, {"0x1389", "hex"}}},
    };
    for (const Case& c : cases) {
        // Written before the dialog opens, and to the file the case expects to be read, so a
        // choice of the wrong table gives different rows.
        root.WriteFile(c.file, c.text);
        ASSERT_TRUE(Conf()->SetLaguageType(c.languageType));
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(Show(), c.rows) << c.name;
    }
}

TEST_F(ErrCodeDialogTest, ShowsTheShippedTablesInReverseWithTheCaptionOfTheLanguage) {
    ASSERT_TRUE(Conf()->SetLaguageType(1));
    std::string caption, exitText;
    ErrRows const english = Show(&caption, &exitText);
    EXPECT_EQ(caption, "Error codes");
    EXPECT_EQ(exitText, "Quit");
    // The size is asserted first because front() and back() need a row. With the order reversed,
    // back() is the table's first line and front() its last.
    ASSERT_EQ(english.size(), 10u);
    EXPECT_EQ(english.back(), ErrRows::value_type("5001", "Flow initialisation failed"));
    EXPECT_EQ(english.front(), ErrRows::value_type("5161", "Last line without a further comma"));
    ASSERT_TRUE(Conf()->SetLaguageType(3));
    ErrRows const chinese = Show(nullptr, &exitText);
    EXPECT_EQ(exitText, "\xCD\xCB\xB3\xF6");
    EXPECT_EQ(chinese.size(), 4u);
    // The two tables must differ, or a dialog that ignored the language type could pass.
    EXPECT_NE(chinese, english);

    // Without its file the list is empty and nothing is said.
    std::remove(root.HostPath("UI_3/ErrcodeDescribe.csv").c_str());
    // Language type 3 is still set, so the file just removed is the one this call looks for.
    EXPECT_TRUE(Show().empty());
    EXPECT_TRUE(backend.Boxes().empty());
}

}  // namespace
