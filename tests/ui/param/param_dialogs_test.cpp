// The parameter page's setting dialogs on the headless backend, over the
// fixture tool tree: what each shows of the settings, what OK keeps or
// refuses, and what reaches the parameter file.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/PasswordHash.h"
#include "tests/support/ToolTree.h"
#include "ui/core/EditStyles.h"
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

// Base of the dialog tests. A test prepares the parameter file or a record, runs a dialog through
// Run with a lambda that plays the operator, then checks the record, the file or the message
// boxes. The controls exist while the dialog is up, so control checks belong inside the lambda;
// records and files can be checked after Run returns.
class ParamDialogsTest : public testsupport::ToolTreeTest {
protected:
    // Runs the dialog modally; act does what the operator does once it is
    // up. A dialog that act leaves open is closed with its close box.
    INT_PTR Run(CDialog& dlg, const std::function<void(CDialog&)>& act) {
        // DoModal blocks, so the operator's part has to run from inside it, through this hook.
        // WM_CLOSE is posted and not sent: it queues behind whatever act posted itself, so a
        // posted OK command is handled first and decides the result. A dialog ended by the close
        // box returns IDCANCEL.
        backend.SetModalHook([&](CWnd& d) {
            act(static_cast<CDialog&>(d));
            if (!static_cast<CDialog&>(d).IsEnded()) d.PostMessage(WM_CLOSE);
        });
        INT_PTR const result = dlg.DoModal();
        // The hook refers to act, which is gone once this call returns, so it must not stay
        // installed for a later modal dialog.
        backend.SetModalHook({});
        return result;
    }
    // Sent, not posted: the click has taken effect when the call returns, so the next line can
    // check what it changed.
    static void Click(CWnd& dlg, UINT id) { Item<CWnd>(dlg, id)->SendMessage(WM_LBUTTONDOWN, 0, 0); }
    static void Choose(CWnd& dlg, UINT id, int index) { Item<CComboBox>(dlg, id)->Choose(index); }
    static void Type(CWnd& dlg, UINT id, const std::string& text) { Item<CWnd>(dlg, id)->SetWindowText(text); }
    // Finds a control by id and checks its class as well. A missing control and one of another
    // class both give null, and the failure names the id.
    template <typename T>
    static T* Item(CWnd& dlg, UINT id) {
        auto* item = dynamic_cast<T*>(dlg.GetDlgItem(static_cast<int>(id)));
        EXPECT_NE(item, nullptr) << id;
        return item;
    }
    static int CheckOf(CWnd& dlg, UINT id) { return Item<CButton>(dlg, id)->GetCheck(); }
    static bool Enabled(CWnd& dlg, UINT id) { return dlg.GetDlgItem(static_cast<int>(id))->IsWindowEnabled(); }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const BoxRecord& b : backend.Boxes()) texts.push_back(b.text);
        return texts;
    }
    // Reads a whole section back from the parameter file into a map. Callers index the copy with
    // [], so a key that is absent from the file compares as an empty string.
    std::map<std::string, std::string> Section(const char* section) {
        std::vector<std::string> keys, values;
        Param().GetSection(section, keys, values);
        std::map<std::string, std::string> out;
        for (std::size_t i = 0; i < keys.size(); ++i) out[keys[i]] = values[i];
        return out;
    }

    // gtest builds a new fixture object, and with it a new backend, for each test. Within one test
    // the box records pile up over several runs, which is why the tests note the count before a
    // run and compare against it afterwards.
    CHeadlessBackend backend;
};

// ---- RDT test settings ----

TEST_F(ParamDialogsTest, RdtTestSettingsKeepTheirRulesOnOk) {
    using D = CRDTTestCfgDlg;
    // One run of the dialog: record adjusts the settings before opening, act plays the operator,
    // result is what DoModal must return, and check looks at the record afterwards. A null record
    // function keeps the settings the loop below prepares.
    struct Case {
        const char* name;
        std::function<void(_STR_RDT_PARAM&)> record;
        std::function<void(CDialog&)> act;
        INT_PTR result;
        std::function<void(const _STR_RDT_PARAM&)> check;
    };
    const Case cases[] = {
        {"both loops disabled keep the dialog open",
         [](_STR_RDT_PARAM& r) { r.TEMP_TH = 40; },
         [](CDialog& d) {
             // Entry 0 stands for no loops. With both at 0, OK shows a box and leaves the dialog
             // up, so Run has to close it and the result is IDCANCEL.
             Choose(d, D::IDC_SLC_LOOP, 0);
             Choose(d, D::IDC_TLC_LOOP, 0);
             Choose(d, D::IDC_TEMP_TH, 7);
             Click(d, D::IDC_OK);
             EXPECT_FALSE(d.IsEnded());
         },
         IDCANCEL,
         [](const _STR_RDT_PARAM& r) {
             // The two loop counts reach the record although OK was refused: they are taken before
             // they are tested, and the refusal stops the taking there. TEMP_TH shows this, still
             // 40 in spite of the new choice.
             EXPECT_EQ(r.SLC_LOOP, 0);
             EXPECT_EQ(r.TLC_LOOP, 0);
             EXPECT_EQ(r.TEMP_TH, 40);  // the rest was not taken
         }},
        {"one loop is enough",
         nullptr,
         [](CDialog& d) {
             // The entry's index is the loop count itself, so entry 3 stores 3. A zero in one of
             // the two lists is accepted as long as the other is not zero.
             Choose(d, D::IDC_SLC_LOOP, 0);
             Choose(d, D::IDC_TLC_LOOP, 3);
             Click(d, D::IDC_OK);
         },
         IDOK,
         [](const _STR_RDT_PARAM& r) {
             EXPECT_EQ(r.SLC_LOOP, 0);
             EXPECT_EQ(r.TLC_LOOP, 3);
         }},
        {"read implies program",
         [](_STR_RDT_PARAM& r) {
             // A contradictory record, read without program. Opening the dialog resolves it by
             // ticking program, and OK then stores both as 1. Erase is ticked and locked, so the
             // operator cannot turn it off.
             r.IS_READ = 1;
             r.IS_PROGRAM = 0;
         },
         [](CDialog& d) {
             EXPECT_EQ(CheckOf(d, D::IDC_PROGRAM), BST_CHECKED);
             EXPECT_EQ(CheckOf(d, D::IDC_READ), BST_CHECKED);
             EXPECT_EQ(CheckOf(d, D::IDC_ERASE), BST_CHECKED);
             EXPECT_FALSE(Enabled(d, D::IDC_ERASE));
             Click(d, D::IDC_OK);
         },
         IDOK,
         [](const _STR_RDT_PARAM& r) {
             EXPECT_EQ(r.IS_PROGRAM, 1);
             EXPECT_EQ(r.IS_READ, 1);
         }},
        {"clearing program clears and locks read",
         [](_STR_RDT_PARAM& r) { r.IS_READ = 1; },
         [](CDialog& d) {
             // The first click unticks program, which also unticks and locks read. The second
             // ticks program again and frees read, but does not bring its mark back, so the record
             // ends with program 1 and read 0.
             Click(d, D::IDC_PROGRAM);
             EXPECT_EQ(CheckOf(d, D::IDC_READ), BST_UNCHECKED);
             EXPECT_FALSE(Enabled(d, D::IDC_READ));
             Click(d, D::IDC_PROGRAM);
             EXPECT_TRUE(Enabled(d, D::IDC_READ));
             EXPECT_EQ(CheckOf(d, D::IDC_READ), BST_UNCHECKED);
             Click(d, D::IDC_OK);
         },
         IDOK,
         [](const _STR_RDT_PARAM& r) {
             EXPECT_EQ(r.IS_PROGRAM, 1);
             EXPECT_EQ(r.IS_READ, 0);
         }},
        {"a disabled Prog keeps its mark",
         [](_STR_RDT_PARAM& r) {
             r.ADVANCE_RDT_RESULT_CHECK = 1;
             r.ADVANCE_RDT_RESULT_CHECK_PROG = 1;
         },
         [](CDialog& d) {
             // This click turns the advanced check off. Its Prog box is only greyed, not cleared,
             // and OK still stores the mark of the greyed box, so the choice is there again when
             // the check is turned back on.
             Click(d, D::IDC_ADVANCE);
             EXPECT_FALSE(Enabled(d, D::IDC_ADVANCE_PROG));
             Click(d, D::IDC_OK);
         },
         IDOK,
         [](const _STR_RDT_PARAM& r) {
             EXPECT_EQ(r.ADVANCE_RDT_RESULT_CHECK, 0);
             EXPECT_EQ(r.ADVANCE_RDT_RESULT_CHECK_PROG, 1);
         }},
        {"an unknown sequence shows no radio and stores 1",
         [](_STR_RDT_PARAM& r) { r.WRITE_READ_SQ = 2; },
         [](CDialog& d) {
             // The value 2 belongs to neither radio button. With none marked, OK falls back to 1
             // instead of keeping the 2.
             EXPECT_EQ(CheckOf(d, D::IDC_ONE_BLOCK_WR), BST_UNCHECKED);
             EXPECT_EQ(CheckOf(d, D::IDC_ALL_BLOCK_WR), BST_UNCHECKED);
             Click(d, D::IDC_OK);
         },
         IDOK, [](const _STR_RDT_PARAM& r) { EXPECT_EQ(r.WRITE_READ_SQ, 1u); }},
        {"thresholds read their leading number",
         nullptr,
         [](CDialog& d) {
             // Text after the digits is ignored, so "12abc" gives 12, and an empty box gives 0.
             // Neither makes OK refuse.
             Type(d, D::IDC_TH_PROG, "12abc");
             Type(d, D::IDC_TH_READ, "");
             Click(d, D::IDC_OK);
         },
         IDOK,
         [](const _STR_RDT_PARAM& r) {
             EXPECT_EQ(r.TH_PROG_BAD_COUNT, 12u);
             EXPECT_EQ(r.TH_READ_BAD_COUNT, 0u);
         }},
        {"a value without an entry is left as it was",
         [](_STR_RDT_PARAM& r) {
             // Values for which the lists have no entry. The temperature list then has no
             // selection (-1), and OK skips a list without one, so opening and confirming the
             // dialog does not change such a setting.
             r.TEMP_TH = 150;
             r.SLC_ECC_TH = 61;
             r.LED_MODE = 3;
         },
         [](CDialog& d) {
             EXPECT_EQ(Item<CComboBox>(d, D::IDC_TEMP_TH)->GetCurSel(), -1);
             Click(d, D::IDC_OK);
         },
         IDOK,
         [](const _STR_RDT_PARAM& r) {
             EXPECT_EQ(r.TEMP_TH, 150);
             EXPECT_EQ(r.SLC_ECC_TH, 61);
             EXPECT_EQ(r.LED_MODE, 3u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog works on this record through the pointer, so what OK takes can be read here
        // after the run. SLC_LOOP is set to 2 so that the loop check passes whatever the file
        // holds; the case's own changes come after it and can override it.
        _STR_RDT_PARAM rdt{};
        Conf()->GetRdtParam(&rdt);
        rdt.SLC_LOOP = 2;
        if (c.record) c.record(rdt);
        std::size_t const boxes = backend.Boxes().size();
        CRDTTestCfgDlg dlg(&rdt);
        EXPECT_EQ(Run(dlg, c.act), c.result);
        c.check(rdt);
        // In this table IDCANCEL occurs only for the refused OK, so it also tells whether one new
        // message box is due. The other cases must not add a box.
        bool const refused = c.result == IDCANCEL;
        ASSERT_EQ(backend.Boxes().size(), boxes + (refused ? 1 : 0));
        if (refused) {
            EXPECT_EQ(backend.Boxes().back().text, "error cfg:slc Loop and tlc Loop is 0");
        }
    }
}

TEST_F(ParamDialogsTest, RdtWarningControlsShowTheFileAndHideWithoutTheWarningSwitch) {
    Param().WriteString("RDT", "TH_PROG_BAD_COUNT", "77");
    Param().WriteBool("RDT", "IS_WARNING", TRUE);
    // The FAE switch is written before the dialog is built. It decides only whether the controls
    // are visible: in both passes the box holds the file's 77, and OK takes it into the record
    // even from a hidden box.
    for (int warning : {0, 1}) {
        PublicW32::IIniFile(root.HostPath("UI_3/Conf/FAE/FASet.ini")).WriteInt64("OTHER", "WARNING", warning);
        _STR_RDT_PARAM rdt{};
        rdt.SLC_LOOP = 1;
        rdt.TH_PROG_BAD_COUNT = 5;  // the page's record differs from the file
        CRDTTestCfgDlg dlg(&rdt);
        Run(dlg, [&](CDialog& d) {
            EXPECT_EQ(d.GetDlgItem(CRDTTestCfgDlg::IDC_TH_PROG)->IsWindowVisible(), warning != 0);
            EXPECT_EQ(d.GetDlgItem(CRDTTestCfgDlg::IDC_TH_PROG)->GetWindowText(), "77");
            Click(d, CRDTTestCfgDlg::IDC_OK);
        });
        // The record came in with 5 and IS_WARNING 0. Both now hold the file's values, so the
        // dialog fills these controls from the parameter file and not from the record it was
        // given.
        EXPECT_EQ(rdt.TH_PROG_BAD_COUNT, 77u) << warning;
        EXPECT_EQ(rdt.IS_WARNING, 1) << warning;
    }
}

TEST_F(ParamDialogsTest, SaveRdtParamWritesTheSectionAsTheGoldenFileHasIt) {
    // No window is opened here: SaveRdtParam writes straight from the record, so these values and
    // the golden file have to be changed together.
    _STR_RDT_PARAM rdt{};
    rdt.REF_MODE = 1;
    rdt.SLC_LOOP = 3;
    rdt.TLC_LOOP = 127;
    rdt.SLC_ECC_TH = 60;
    rdt.TLC_ECC_TH = 45;
    rdt.IS_ERASE = 0;  // the save sets it
    rdt.IS_PROGRAM = 1;
    rdt.WRITE_READ_SQ = 1;
    rdt.TEMP_TH = 85;
    rdt.TOTAL_FAIL_CNT_TH = 255;
    rdt.VDT_CNT_TH = 9;
    rdt.SCAN_RETRY_EN = 1;
    rdt.TAB_RETRY_CNT = 4;
    rdt.VDT_LEVEL = 2;
    rdt.IS_WARNING = 1;
    // As an unsigned DWORD this is 4294967291. The golden file settles how such a value is written
    // out, as it does for the -1 limits below.
    rdt.TH_PROG_BAD_COUNT = static_cast<DWORD>(-5);
    rdt.TH_READ_BAD_COUNT = 300;
    rdt.ADVANCE_RDT_RESULT_CHECK = 1;
    rdt.ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH = 40;
    rdt.ECC_SORT_CHECK = 1;
    rdt.ECC_SORT_VALUE = 12;
    rdt.IS_CHECK_BAD_BLK_LEVEL = 1;
    rdt.BAD_BLK_LEVEL[0] = {10, 20};
    rdt.BAD_BLK_LEVEL[1] = {static_cast<DWORD>(-1), 30};
    rdt.BAD_BLK_LEVEL[2] = {40, static_cast<DWORD>(-1)};
    rdt.BAD_BLK_LEVEL[3] = {65535, 65535};
    CRDTTestCfgDlg dlg(&rdt);
    ASSERT_TRUE(dlg.SaveRdtParam());
    EXPECT_EQ(rdt.IS_ERASE, 1);

    // A fixed copy of the section, read with the same INI class that reads the parameter file, so
    // both sides go through the same parsing.
    PublicW32::IIniFile golden(std::string(STATION_TEST_DATA) + "/param/rdt-section.ini");
    std::vector<std::string> keys, values;
    ASSERT_TRUE(golden.GetSection("RDT", keys, values));
    // The loop below runs over the golden keys, so a shortened golden file would pass unnoticed
    // without this count. A key that only the save writes is not reported; a new one has to be
    // added to the golden file and counted here.
    ASSERT_EQ(keys.size(), 47u);
    std::map<std::string, std::string> written = Section("RDT");
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(written[keys[i]], values[i]) << keys[i];
}

// ---- bad-block levels ----

TEST_F(ParamDialogsTest, BadBlockLevelsShowAndStoreTheirLimits) {
    using D = CRDTBadBlkLevleCfgDlg;
    // One record and one dialog object serve all the cases below, so their order matters: the
    // first stores new limits, and the later ones must leave those as they are.
    _STR_RDT_PARAM rdt{};
    // Each pair is a program limit and a read limit, and the boxes follow in the same order: index
    // 1 has boxes 1007 and 1008, index 3 has 1011 and 1012. The 100s at index 3 are there to be
    // replaced by the fixed 65535.
    rdt.BAD_BLK_LEVEL[0] = {5, 6};
    rdt.BAD_BLK_LEVEL[1] = {7, static_cast<DWORD>(-1)};
    rdt.BAD_BLK_LEVEL[3] = {100, 100};
    D dlg(&rdt);
    struct Case {
        const char* name;
        std::function<void(CDialog&)> act;
        INT_PTR result;
    };
    const Case cases[] = {
        {"check off: all disabled, class 4 fixed; ticking frees classes 1 to 3",
         [](CDialog& d) {
             // The record's level check is 0, so the eight boxes start greyed. Ticking it frees
             // the ids below 1011, which leaves the pair of class 4 locked.
             for (UINT id = D::IDC_FIRST_EDIT; id < D::IDC_FIRST_EDIT + 8; ++id) EXPECT_FALSE(Enabled(d, id)) << id;
             EXPECT_EQ(d.GetDlgItem(1011)->GetWindowText(), "65535");
             EXPECT_EQ(d.GetDlgItem(1008)->GetWindowText(), "");  // -1 shows empty
             EXPECT_EQ(Item<CMFCButton>(d, D::IDC_CLASS1)->GetFaceColor(), 0x0084D92Fu);
             Click(d, D::IDC_CHECK_LEVEL);
             for (UINT id = D::IDC_FIRST_EDIT; id < D::IDC_FIRST_EDIT + 8; ++id)
                 EXPECT_EQ(Enabled(d, id), id < 1011) << id;
             // An emptied box is stored as -1, the value that shows as empty on opening, and "42x"
             // is stored as 42.
             Type(d, 1007, "");
             Type(d, 1008, "42x");
             Click(d, D::IDC_OK);
         },
         IDOK},
        {"Escape leaves the record", [](CDialog& d) { d.GetDlgItem(1005)->PostMessage(WM_KEYDOWN, VK_ESCAPE); },
         IDCANCEL},
        {"Return ends without its own OK",
         [](CDialog& d) {
             // Return closes this dialog with IDOK but does not take the boxes: the program limit
             // of the first class must still be 5, not 999. The dialogs in the Return and Escape
             // test further down do take them.
             Type(d, 1005, "999");
             d.GetDlgItem(1005)->PostMessage(WM_KEYDOWN, VK_RETURN);
         },
         IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(dlg, [&](CDialog& d) {
                      c.act(d);
                      // Keys wait in the queue: let them run before the close box.
                      d.PostMessage(WM_NULL);
                  }),
                  c.result);
        // The same expectations hold after each case: the first case's OK produced these values,
        // and neither Escape nor Return may alter them afterwards.
        EXPECT_EQ(rdt.IS_CHECK_BAD_BLK_LEVEL, 1);
        EXPECT_EQ(static_cast<int>(rdt.BAD_BLK_LEVEL[1].PROG_BAD_BLK_LEVEL), -1);
        EXPECT_EQ(rdt.BAD_BLK_LEVEL[1].READ_BAD_BLK_LEVEL, 42u);
        EXPECT_EQ(rdt.BAD_BLK_LEVEL[0].PROG_BAD_BLK_LEVEL, 5u);
        EXPECT_EQ(rdt.BAD_BLK_LEVEL[3].PROG_BAD_BLK_LEVEL, 65535u);
        EXPECT_EQ(rdt.BAD_BLK_LEVEL[3].READ_BAD_BLK_LEVEL, 65535u);
    }
    // The next opening shows the emptied limit empty again.
    Run(dlg, [](CDialog& d) { EXPECT_EQ(d.GetDlgItem(1007)->GetWindowText(), ""); });
}

// ---- capacity levels ----

TEST_F(ParamDialogsTest, CapacityLevelsAreCheckedInOrderAndAgainstTheLargestCapacity) {
    using D = CCapacityLevelSettingDlg;
    // Sets up two capacities, 128 and 512. The larger one, 512, is the limit that a level is held
    // against further down.
    Param().WriteInt64("DISK_CAP", "CAP_CNT", 2);
    Param().WriteInt64("DISK_CAP", "CAP_0", 128);
    Param().WriteInt64("DISK_CAP", "CAP_1", 512);
    // Writes the number of levels, opens the table and stores the given sizes. Levels not listed
    // keep what an earlier case left in the file, so a case should list the levels it depends on.
    auto levels = [&](int count, std::vector<int> gb) {
        Param().WriteInt64("BIN_LEVLE_UI", "MAX_BIN_LEVEL", count);
        Param().WriteBool("BIN_LEVLE_UI", "OPEN_BIN_LEVEL", TRUE);
        for (std::size_t i = 0; i < gb.size(); ++i)
            Param().WriteInt64("BIN_LEVLE_UI", "EDIT_LEVEL_L" + std::to_string(i + 1), gb[i]);
    };
    // Counts the visible level boxes among the sixteen by adding up the visibility results.
    auto rows = [](CDialog& d) {
        int n = 0;
        for (UINT i = 0; i < 16; ++i) n += d.GetDlgItem(static_cast<int>(D::IDC_FIRST_EDIT + i))->IsWindowVisible();
        return n;
    };
    // boxes holds the texts that this run alone adds, in order, and an empty list means that none
    // may appear. In written, only the named keys are compared; other keys of the section are not
    // looked at.
    struct Case {
        const char* name;
        std::function<void()> stored;
        std::function<void(CDialog&)> act;
        INT_PTR result;
        std::vector<std::string> boxes;
        std::map<std::string, std::string> written;  // keys of [BIN_LEVLE_UI] after the run
    };
    const Case cases[] = {
        {"no count shows one row", [&] { Param().WriteString("BIN_LEVLE_UI", "MAX_BIN_LEVEL", ""); },
         [&](CDialog& d) {
             EXPECT_EQ(rows(d), 1);
             EXPECT_EQ(Item<CComboBox>(d, D::IDC_LEVEL_COUNT)->GetCurSel(), 0);
         },
         IDCANCEL, {}, {}},
        {"twenty show sixteen", [&] { levels(20, {}); }, [&](CDialog& d) { EXPECT_EQ(rows(d), 16); }, IDCANCEL, {}, {}},
        {"falling levels pass", [&] { levels(4, {1, 1, 1, 1}); },
         [](CDialog& d) {
             // Equal neighbours are allowed, as the two 256 show; only a rise is refused. The
             // first element spells out std::pair so that the type of the list can be deduced, and
             // the others can then be plain braces.
             for (auto [id, text] : {std::pair{1701u, "512"}, {1702u, "256"}, {1703u, "256"}, {1704u, "128"}})
                 Type(d, id, text);
             Click(d, D::IDC_OK);
         },
         IDOK, {}, {{"EDIT_LEVEL_L1", "512"}, {"EDIT_LEVEL_L4", "128"}, {"OPEN_BIN_LEVEL", "True"}, {"MAX_BIN_LEVEL", "4"}}},
        {"a growing level is refused", [&] { levels(2, {1, 1}); },
         [](CDialog& d) {
             // Level 2 would be larger than level 1. OK warns, stores nothing and stays open:
             // level 1 in the file is still the 1 from the setup, not 256.
             Type(d, 1701, "256");
             Type(d, 1702, "512");
             Click(d, D::IDC_OK);
         },
         IDCANCEL, {"WARNING : Please fill in in order!!"}, {{"EDIT_LEVEL_L1", "1"}}},
        {"an empty level is stored 65535 and shown empty", [&] { levels(2, {300, 65535}); },
         [](CDialog& d) {
             // 65535 stands for an unused level and shows as an empty box. The way back is the
             // same: emptying level 1 stores 65535 in place of its 300.
             EXPECT_EQ(d.GetDlgItem(1702)->GetWindowText(), "");
             Type(d, 1701, "");
             Click(d, D::IDC_OK);
         },
         IDOK, {}, {{"EDIT_LEVEL_L1", "65535"}, {"EDIT_LEVEL_L2", "65535"}}},
        {"a level above the largest capacity is reset", [&] { levels(1, {100}); },
         [](CDialog& d) {
             // The limit is checked as soon as the text changes, without OK: 600 is more than 512,
             // so the box already reads 0 on the next line and one warning has appeared.
             Type(d, 1701, "600");
             EXPECT_EQ(d.GetDlgItem(1701)->GetWindowText(), "0");
         },
         IDCANCEL, {"WARNING : MAX CapSize 512!!"}, {}},
        {"a colour and a closed table are still stored", [&] { levels(1, {100}); },
         [&](CDialog& d) {
             // Gives the backend the answer for the colour dialog that the click opens. RGB puts
             // red in the lowest byte, so the parts 12, 34, 56 are stored as 0x563412.
             backend.ScriptColor(RGB(0x12, 0x34, 0x56));
             Click(d, D::IDC_FIRST_BUTTON);
             // Closes the level table. The boxes are greyed, but OK still writes their sizes, so
             // the 100 is kept for when the table is opened again.
             Click(d, D::IDC_OPEN_BIN);
             EXPECT_FALSE(Enabled(d, 1701));
             Click(d, D::IDC_OK);
         },
         IDOK, {}, {{"BUTTON_LEVEL_COLOC_L1", "0x563412"}, {"OPEN_BIN_LEVEL", "False"}, {"EDIT_LEVEL_L1", "100"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the dialog is built, since the dialog shows what the file holds at that
        // time.
        c.stored();
        std::size_t const before = backend.Boxes().size();
        D dlg;
        EXPECT_EQ(Run(dlg, c.act), c.result);
        std::vector<std::string> const boxes = BoxTexts();
        // Compares only the boxes added since the count was taken; earlier cases have left theirs
        // in the list.
        EXPECT_EQ(std::vector<std::string>(boxes.begin() + static_cast<long>(before), boxes.end()), c.boxes);
        std::map<std::string, std::string> section = Section("BIN_LEVLE_UI");
        for (const auto& [key, value] : c.written) EXPECT_EQ(section[key], value) << key;
    }
}

// ---- other settings: CID and protocol pages ----

TEST_F(ParamDialogsTest, CidPageKeepsTheTemperatureSwitchesExclusiveAndReadsItsBoxes) {
    using C = CCIDOtherDlg;
    // check is run twice for each case: on the page's record after OK, and on the settings read
    // back once they are saved. It may therefore only test values that survive the way through the
    // file.
    struct Case {
        const char* name;
        std::function<void()> stored;
        std::function<void(CWnd&)> act;  // on the CID page
        std::function<void(const _STR_OTHER_CID&)> check;
    };
    const Case cases[] = {
        {"fix wins over maximum",
         [&] {
             // The two switches exclude each other, but the file can hold both. On opening the
             // fixed temperature wins: the maximum is unticked and locked, and OK stores it as 0.
             Param().WriteBool("OTHER_CID", "IS_FIX_DEVICE_TEMP", TRUE);
             Param().WriteBool("OTHER_CID", "IS_MAX_TEMP_AT_54", TRUE);
         },
         [](CWnd& p) {
             EXPECT_EQ(CheckOf(p, C::IDC_FIX_TEMP), BST_CHECKED);
             EXPECT_EQ(CheckOf(p, C::IDC_MAX_TEMP_SWITCH), BST_UNCHECKED);
             EXPECT_FALSE(Enabled(p, C::IDC_MAX_TEMP_SWITCH));
             EXPECT_FALSE(Enabled(p, C::IDC_MAX_TEMP));
         },
         [](const _STR_OTHER_CID& r) { EXPECT_EQ(r.IS_MAX_TEMP_AT_54, 0); }},
        {"switching to the maximum clears the fix",
         [&] {
             Param().WriteBool("OTHER_CID", "IS_FIX_DEVICE_TEMP", FALSE);
             Param().WriteBool("OTHER_CID", "IS_MAX_TEMP_AT_54", FALSE);
         },
         [](CWnd& p) {
             // The fix is turned on and off again before the maximum is clicked, because the
             // maximum switch is locked while the fix is on. Turning the maximum on then locks the
             // fix in the same way.
             Click(p, C::IDC_FIX_TEMP);
             EXPECT_TRUE(Enabled(p, C::IDC_ADJUST_TEMP));
             Click(p, C::IDC_FIX_TEMP);
             Click(p, C::IDC_MAX_TEMP_SWITCH);
             EXPECT_FALSE(Enabled(p, C::IDC_FIX_TEMP));
             EXPECT_TRUE(Enabled(p, C::IDC_MAX_TEMP));
         },
         [](const _STR_OTHER_CID& r) {
             EXPECT_EQ(r.IS_FIX_DEVICE_TEMP, 0);
             EXPECT_EQ(r.IS_MAX_TEMP_AT_54, 1);
         }},
        {"boxes keep the low 16 bits of their leading number",
         nullptr,
         [](CWnd& p) {
             // 70000 does not fit in 16 bits, and 70000 - 65536 = 4464 is left. "12abc" gives 12,
             // and text without leading digits gives 0.
             Type(p, C::IDC_ADJUST_TEMP, "70000");
             Type(p, C::IDC_MAX_TEMP, "12abc");
             Type(p, C::IDC_CACHE_SPEED, "abc");
         },
         [](const _STR_OTHER_CID& r) {
             EXPECT_EQ(r.ADJUST_TEMP, 4464);
             EXPECT_EQ(r.MAX_TEMPERATURE, 12);
             EXPECT_EQ(r.CACHE_RB_SCAN_SPEED, 0);
         }},
        {"only switched-on attributes show; an unknown value stays",
         [&] {
             // Setting.ini decides which attributes the page shows: with A9 on and C3 off, one
             // selector is visible.
             root.WriteFile("UserCfg/Setting.ini", "[OPTION]\r\nEN_SMART_A9_UI=1\r\nEN_SMART_C3_UI=0\r\n");
             Param().WriteInt64("OTHER_CID", "SMART_A9", 7);
             Param().WriteInt64("OTHER_CID", "SMART_C3", 1);
         },
         [](CWnd& p) {
             int shown = 0;
             for (const auto& a : C::kAttributes) shown += p.GetDlgItem(static_cast<int>(a.selector))->IsWindowVisible();
             EXPECT_EQ(shown, 1);
             // The list has no entry for the stored 7, so nothing is selected and OK leaves the 7
             // alone. The hidden box 1600 is filled all the same and keeps its 1, so hiding an
             // attribute does not lose its setting.
             auto* a9 = Item<CComboBox>(p, 1616);
             EXPECT_EQ(a9->GetLBText(2), "Fix 100");
             EXPECT_EQ(a9->GetCurSel(), -1);
             EXPECT_EQ(Item<CComboBox>(p, 1600)->GetCurSel(), 1);
         },
         [](const _STR_OTHER_CID& r) {
             EXPECT_EQ(r.SMART_A9, 7);
             EXPECT_EQ(r.SMART_C3, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) c.stored();
        COtherParamFrameDlg frame;
        EXPECT_EQ(Run(frame,
                      [&](CDialog& d) {
                          // The controls belong to the page, while OK belongs to the frame around
                          // it. act therefore gets the page, and the OK command goes to the frame,
                          // which has the page take its boxes.
                          CCIDOtherDlg& page = static_cast<COtherParamFrameDlg&>(d).CidPage();
                          c.act(page);
                          d.PostMessage(WM_COMMAND, COtherParamFrameDlg::IDC_OK);
                      }),
                  IDOK);
        // OK only moves the boxes into the page's record, and SaveParam then writes that record to
        // the file. Checking before and after the save tells a value taken wrongly from one saved
        // wrongly.
        c.check(frame.CidPage().Record());
        ASSERT_TRUE(frame.CidPage().SaveParam());
        c.check(Conf()->GetOtherCid());
    }
}

TEST_F(ParamDialogsTest, ProtocolPageMapsDisableTo255AndBack) {
    using P = CProtocolDlg;
    struct Case {
        std::map<std::string, std::string> stored;
        std::vector<int> shown;  // protocol, PIO, MDMA, UDMA selections on opening
        std::vector<int> chosen;  // the same, chosen before OK (-1: left alone)
        std::map<std::string, std::string> written;
    };
    // Protocol and PIO use the stored number as the index. MDMA and UDMA have Disable at index 0,
    // so their index is the mode plus one: UDMA 5 shows as 6, and choosing MDMA index 2 stores 1.
    // An empty entry counts as 0. Numbers outside the list, such as PIO 255 or UDMA 9, show no
    // selection and are written back unchanged.
    const Case cases[] = {
        {{{"PIO_MODE", ""}, {"MDMA_MODE", ""}, {"UDMA_MODE", ""}, {"PROTOCOL_TYPE", ""}},
         {0, 0, 1, 1},
         {-1, -1, -1, -1},
         {{"PIO_MODE", "0"}, {"MDMA_MODE", "0"}, {"UDMA_MODE", "0"}, {"PROTOCOL_TYPE", "0"}}},
        {{{"MDMA_MODE", "Disable"}, {"UDMA_MODE", "5"}, {"PIO_MODE", "0"}, {"PROTOCOL_TYPE", "2"}},
         {2, 0, 0, 6},
         {-1, 1, 2, 0},
         {{"MDMA_MODE", "1"}, {"UDMA_MODE", "Disable"}, {"PIO_MODE", "1"}, {"PROTOCOL_TYPE", "2"}}},
        {{{"PIO_MODE", "255"}, {"MDMA_MODE", "0"}, {"UDMA_MODE", "9"}, {"PROTOCOL_TYPE", "0"}}, {0, -1, 1, -1}, {-1, -1, -1, -1}, {{"PIO_MODE", "255"}, {"UDMA_MODE", "9"}}},
    };
    for (const Case& c : cases) {
        for (const auto& [key, value] : c.stored) Param().WriteString("PROTOCOL", key, value);
        // Starts RZAT off for each case, so that the one click below always turns it on.
        Param().WriteBool("PROTOCOL", "IS_RZAT", FALSE);
        COtherParamFrameDlg frame;
        Run(frame, [&](CDialog& d) {
            auto& page = static_cast<COtherParamFrameDlg&>(d).ProtocolPage();
            const UINT ids[] = {P::IDC_PROTOCOL, P::IDC_PIO, P::IDC_MDMA, P::IDC_UDMA};
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(Item<CComboBox>(page, ids[i])->GetCurSel(), c.shown[i]) << ids[i];
                if (c.chosen[i] >= 0) Choose(page, ids[i], c.chosen[i]);
            }
            EXPECT_FALSE(Enabled(page, 1308));  // write cache: seen, not changed
            Click(page, 1534);                   // RZAT on
            Click(d, COtherParamFrameDlg::IDC_OK);
        });
        // The frame's OK does not write the file; the section can be compared only after this
        // save.
        ASSERT_TRUE(frame.ProtocolPage().SaveParam());
        std::map<std::string, std::string> section = Section("PROTOCOL");
        for (const auto& [key, value] : c.written) EXPECT_EQ(section[key], value) << key;
        EXPECT_EQ(section["IS_RZAT"], "True");
    }
}

TEST_F(ParamDialogsTest, FrameShowsTheCidPageFirstInTheShrunkTabAreaAndCancelKeepsTheRecords) {
    COtherParamFrameDlg frame;
    // The same frame object is opened twice. The first run ends on the protocol tab, so the second
    // proves that opening starts at the CID page again, and that the 99 typed before Cancel was
    // not kept.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(Run(frame,
                      [&](CDialog& d) {
                          auto& f = static_cast<COtherParamFrameDlg&>(d);
                          CRect tab, page;
                          f.Tab().GetClientRect(&tab);
                          f.CidPage().GetWindowRect(&page);
                          // The page sits inside the tab control's client area, 21 down from the
                          // top to clear the tabs, and 1, 3 and 2 in from the left, right and
                          // bottom. A client area of 0,0,400,300 would give a page of
                          // 1,21,397,298.
                          EXPECT_EQ(page, (CRect{tab.left + 1, tab.top + 21, tab.right - 3, tab.bottom - 2}));
                          EXPECT_EQ(f.Tab().GetItemCount(), 2);
                          EXPECT_TRUE(f.CidPage().IsWindowVisible());
                          EXPECT_FALSE(f.ProtocolPage().IsWindowVisible());
                          CRect second;
                          f.Tab().GetItemRect(1, &second);
                          // A mouse message carries y in the high word and x in the low word. The
                          // point lies two pixels inside the second tab, so the click depends on
                          // where that tab really is.
                          f.Tab().SendMessage(WM_LBUTTONDOWN, 0,
                                              static_cast<LPARAM>(((second.top + 2) << 16) | (second.left + 2)));
                          EXPECT_FALSE(f.CidPage().IsWindowVisible());
                          EXPECT_TRUE(f.ProtocolPage().IsWindowVisible());
                          Type(f.CidPage(), CCIDOtherDlg::IDC_ADJUST_TEMP, "99");
                          d.GetDlgItem(COtherParamFrameDlg::IDC_TAB)->PostMessage(WM_KEYDOWN, VK_ESCAPE);
                          d.PostMessage(WM_COMMAND, COtherParamFrameDlg::IDC_CANCEL);
                      }),
                  IDCANCEL);
        EXPECT_EQ(frame.CidPage().Record().ADJUST_TEMP, 0);
    }
}

TEST_F(ParamDialogsTest, ReturnPressesOkAndEscapeCancelsFromTheBoxesOfTheSettingDialogs) {
    // The key ends the dialog at once; OK takes what the box holds, Cancel
    // leaves the record as it was.
    for (UINT key : {VK_ESCAPE, VK_RETURN}) {
        SCOPED_TRACE(key == VK_RETURN ? "Return" : "Escape");
        bool const ok = key == VK_RETURN;
        // Lets the queued key run while the hook is still active, so the end of the dialog can be
        // checked at once. As the dialog has then ended, Run posts no close message, and the
        // result comes from the key alone.
        auto press = [&](CDialog& d, CWnd& box) {
            box.PostMessage(WM_KEYDOWN, key);
            PumpPending();
            EXPECT_TRUE(d.IsEnded());
        };
        _STR_RDT_PARAM rdt{};
        Conf()->GetRdtParam(&rdt);
        rdt.SLC_LOOP = 2;
        rdt.TH_PROG_BAD_COUNT = 5;
        CRDTTestCfgDlg rdtDlg(&rdt);
        EXPECT_EQ(Run(rdtDlg,
                      [&](CDialog& d) {
                          Type(d, CRDTTestCfgDlg::IDC_TH_PROG, "34");
                          press(d, *d.GetDlgItem(CRDTTestCfgDlg::IDC_TH_PROG));
                      }),
                  ok ? IDOK : IDCANCEL);
        // Return takes the typed 34. Escape leaves the 5 set above, which also shows that opening
        // the dialog does not write to the record.
        EXPECT_EQ(rdt.TH_PROG_BAD_COUNT, ok ? 34u : 5u);

        // From a box of the frame's page.
        COtherParamFrameDlg frame;
        EXPECT_EQ(Run(frame,
                      [&](CDialog& d) {
                          CCIDOtherDlg& page = static_cast<COtherParamFrameDlg&>(d).CidPage();
                          Type(page, CCIDOtherDlg::IDC_ADJUST_TEMP, "9");
                          // The box is a child of the page, not of the frame, so the key must be
                          // passed up for the frame to end.
                          press(d, *page.GetDlgItem(CCIDOtherDlg::IDC_ADJUST_TEMP));
                      }),
                  ok ? IDOK : IDCANCEL);
        // Nothing is saved to the file here, so the second pass starts from the same stored 0 as
        // the first.
        EXPECT_EQ(frame.CidPage().Record().ADJUST_TEMP, ok ? 9 : 0);
    }
}

TEST_F(ParamDialogsTest, CidCaptionsFollowTheLanguageEachTimeThePageShows) {
    PublicW32::IIniFile ui(root.HostPath("UI_3/UI.conf"));
    ui.WriteInt64("LAGUAGE", "LAGUAGE_TYPE", 1);
    COtherParamFrameDlg frame;
    Run(frame, [&](CDialog& d) {
        auto& f = static_cast<COtherParamFrameDlg&>(d);
        CWnd* fix = f.CidPage().GetDlgItem(CCIDOtherDlg::IDC_FIX_TEMP);
        EXPECT_EQ(fix->GetWindowText(), "Fixed device temperature");
        // The language changes while the page is on screen. The caption is read again only when
        // the page is shown, so the loop below clicks the other tab and then comes back.
        ui.WriteInt64("LAGUAGE", "LAGUAGE_TYPE", 3);
        for (int tab : {1, 0}) {
            CRect item;
            f.Tab().GetItemRect(tab, &item);
            f.Tab().SendMessage(WM_LBUTTONDOWN, 0, static_cast<LPARAM>(((item.top + 2) << 16) | (item.left + 2)));
        }
        // Only a non-empty, different caption is asked for, so rewording the translation does not
        // break the test.
        EXPECT_FALSE(fix->GetWindowText().empty());
        EXPECT_NE(fix->GetWindowText(), "Fixed device temperature");
    });
}

TEST(FlashNameTest, TheThirdFieldUpToItsParenthesis) {
    struct Case {
        const char* value;
        const char* name;
    };
    // The name ends at the first parenthesis, so B47R(AB)(CD) gives B47R. Without a third field,
    // or without a parenthesis in it, the caller's string is left untouched. A third field that
    // starts with the parenthesis is different: it does set the name, to an empty string.
    for (const Case& c : {Case{"TLC,512Gbit,B47R(AB)(CD)", "B47R"}, Case{"TLC,512Gbit,B47R", "kept"},
                          Case{"TLC,512Gbit,(AB)", ""}, Case{"", "kept"}, Case{"TLC,512Gbit", "kept"},
                          Case{"TLC", "kept"}}) {
        // Starts with a marker, so that a name left alone can be told from one set to empty.
        std::string name = "kept";
        GetFlashNameOfFlashSelect(c.value, name);
        EXPECT_EQ(name, c.name) << c.value;
    }
}

// ---- passwords ----

TEST_F(ParamDialogsTest, PasswordDialogsCompareThroughTheHashAndChangeOnlyWithTheOldPassword) {
    using E = CPasswordEditDlg;
    PublicW32::IIniFile fae(root.HostPath("UI_3/Conf/FAE/FASet.ini"));
    fae.WriteString("APP", "PASS_WORD", "");
    CParameterDlg page;
    // No password kept: Return in the password box presses OK, and the
    // empty one unlocks.
    backend.SetModalHook([](CWnd& d) {
        auto& dlg = static_cast<CDialog&>(d);
        EXPECT_TRUE(d.GetDlgItem(CPasswordDlg::IDC_PASSWORD)->GetStyle() & ES_PASSWORD);
        d.GetDlgItem(CPasswordDlg::IDC_PASSWORD)->PostMessage(WM_KEYDOWN, VK_RETURN);
        PumpPending();
        EXPECT_TRUE(dlg.IsEnded());
        // If Return did not end the dialog, this still does, so a failure is reported instead of
        // leaving the test inside the modal loop.
        if (!dlg.IsEnded()) d.PostMessage(WM_COMMAND, IDCANCEL_COMMAND);
    });
    EXPECT_TRUE(page.OnEditConfig());
    EXPECT_TRUE(page.IsUnlocked());

    struct Change {
        const char* oldText;
        const char* newText;
        INT_PTR result;
        const char* mark;
    };
    fae.WriteString("APP", "PASS_WORD", "Field1");  // kept in the clear by an older station
    // The order matters: the wrong attempt, which differs only in case, must leave the password as
    // it is for the right one to work. Refusal means an X mark, an emptied old box and a dialog
    // that stays open; success means a message box and no mark.
    for (const Change& c : {Change{"field1", "next", IDCANCEL, "X"}, Change{"Field1", "Next2", IDOK, ""}}) {
        E edit;
        std::string mark, oldBox;
        std::size_t const boxes = backend.Boxes().size();
        EXPECT_EQ(Run(edit,
                      [&](CDialog& d) {
                          EXPECT_TRUE(d.GetDlgItem(E::IDC_OLD)->GetStyle() & ES_PASSWORD);
                          EXPECT_TRUE(d.GetDlgItem(E::IDC_NEW)->GetStyle() & ES_PASSWORD);
                          // The old password's box has the keys: Return there presses OK.
                          EXPECT_EQ(CWnd::GetFocus(), d.GetDlgItem(E::IDC_OLD));
                          Type(d, E::IDC_OLD, c.oldText);
                          Type(d, E::IDC_NEW, c.newText);
                          // Return goes to whichever control has the focus, not to a box picked by
                          // id, so the test also fails if the focus is in the wrong place.
                          if (CWnd* focus = CWnd::GetFocus()) focus->PostMessage(WM_KEYDOWN, VK_RETURN);
                          PumpPending();
                          // Copied while the controls still exist; once Run has returned, only
                          // these strings are left to check.
                          mark = d.GetDlgItem(E::IDC_MARK)->GetWindowText();
                          oldBox = d.GetDlgItem(E::IDC_OLD)->GetWindowText();
                      }),
                  c.result)
            << c.oldText;
        EXPECT_EQ(mark, c.mark);
        if (c.result == IDCANCEL) {
            EXPECT_EQ(oldBox, "");
            EXPECT_EQ(backend.Boxes().size(), boxes) << "a wrong old password is told by its mark alone";
        } else {
            ASSERT_EQ(backend.Boxes().size(), boxes + 1);
            EXPECT_EQ(backend.Boxes().back().text, "The password was changed.");
        }
    }
    // The clear text from the setup must have been replaced by a hash that does not contain the
    // new password. The checks below then go through the normal comparison, which is
    // case-sensitive: next2 fails where Next2 passes.
    std::string const stored = fae.GetString("APP", "PASS_WORD", "");
    EXPECT_TRUE(pwhash::IsHashed(stored));
    EXPECT_EQ(stored.find("Next2"), std::string::npos);
    EXPECT_FALSE(Conf()->CheckPassWord("Field1"));
    EXPECT_FALSE(Conf()->CheckPassWord("next2"));
    EXPECT_TRUE(Conf()->CheckPassWord("Next2"));

    // A change made from the password dialog gives its box the keys back:
    // the password typed there and Return press OK.
    {
        CPasswordDlg ask;
        bool boxHasKeys = false;
        // Two dialogs are modal at once here, and both go through this hook. The change dialog is
        // recognised by its type and handled first; anything else is the password dialog that
        // opened it.
        backend.SetModalHook([&](CWnd& d) {
            if (dynamic_cast<E*>(&d)) {
                Type(d, E::IDC_OLD, "Next2");
                Type(d, E::IDC_NEW, "Third3");
                d.GetDlgItem(E::IDC_NEW)->SetFocus();
                d.GetDlgItem(E::IDC_NEW)->PostMessage(WM_KEYDOWN, VK_RETURN);
                PumpPending();
                if (!static_cast<CDialog&>(d).IsEnded()) d.PostMessage(WM_COMMAND, IDCANCEL_COMMAND);
                return;
            }
            CWnd* change = d.GetDlgItem(CPasswordDlg::IDC_CHANGE_PASSWORD);
            change->SetFocus();  // as the click on it leaves it
            // This call returns only after the change dialog has come and gone, with the hook
            // called again for it in between. The focus read on the next line is therefore the one
            // left behind by its closing.
            d.SendMessage(WM_COMMAND, CPasswordDlg::IDC_CHANGE_PASSWORD);
            boxHasKeys = CWnd::GetFocus() == d.GetDlgItem(CPasswordDlg::IDC_PASSWORD);
            if (CWnd* focus = CWnd::GetFocus()) {
                // The characters go to the control with the focus, as from a keyboard, so they
                // reach GetPassword only if the password box has the keys. The cast keeps a byte
                // above 127 from turning negative.
                for (char c : std::string("Third3")) focus->SendMessage(WM_CHAR, static_cast<unsigned char>(c));
                focus->PostMessage(WM_KEYDOWN, VK_RETURN);
            }
            PumpPending();
            if (!static_cast<CDialog&>(d).IsEnded()) d.PostMessage(WM_COMMAND, IDCANCEL_COMMAND);
        });
        EXPECT_EQ(ask.DoModal(), IDOK);
        EXPECT_TRUE(boxHasKeys);
        EXPECT_EQ(ask.GetPassword(), "Third3");
        EXPECT_TRUE(Conf()->CheckPassWord("Third3"));
        EXPECT_EQ(backend.Boxes().back().text, "The password was changed.");
    }

    // The page's password dialog hands over what was typed; the caller judges.
    backend.SetModalHook([](CWnd& d) {
        // Field1 was the password earlier in this test but is Third3 by now, so this is a wrong
        // one. The dialog still closes with OK, and the refusal has to come from OnEditConfig.
        d.GetDlgItem(CPasswordDlg::IDC_PASSWORD)->SetWindowText("Field1");
        d.PostMessage(WM_COMMAND, IDOK_COMMAND);
    });
    // A new page, because the first one was unlocked above, and this one has to start locked and
    // stay so.
    CParameterDlg locked;
    // A wrong password says so, in the operator's language.
    for (int language : {1, 3}) {
        ASSERT_TRUE(Conf()->SetLaguageType(language));
        std::size_t const boxes = backend.Boxes().size();
        EXPECT_FALSE(locked.OnEditConfig());
        EXPECT_FALSE(locked.IsUnlocked());
        ASSERT_EQ(backend.Boxes().size(), boxes + 1);
        // For language 3 the text is given as escaped bytes, so the comparison does not depend on
        // the encoding of this source file.
        EXPECT_EQ(backend.Boxes().back().text, language == 1 ? "Wrong password" : "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3");
    }
    backend.SetModalHook({});
}

}  // namespace
