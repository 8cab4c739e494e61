// The Parameter page on the headless backend, over the fixture tool tree with
// two parameter sets A and B in \UI_3\Parameter: the edit lock and its
// password, the rules between controls, saving the page, making another set
// active (and what the main window is told), and following the drives' flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/message.h"
#include "tests/support/ToolTree.h"
#include "ui/config/PackedCfgFile.h"
#include "ui/core/CommonDialogs.h"
#include "ui/core/Headless.h"
#include "ui/param/ParamDialogKit.h"
#include "ui/param/ParamSetFiles.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/PasswordDlg.h"

namespace {

using namespace ui;
using P = CParameterDlg;

// The main window as the page sees it: the parent of the tab control the page
// sits on, told of every change of the active set.
class CMainStandIn : public CWnd {
public:
    CMainStandIn() {
        OnMessage(WM_PARAM_FILE_CHANGE, [this](WPARAM, LPARAM) -> LRESULT {
            ++changes;
            return 1;
        });
    }
    int changes = 0;
};

class ParamPageTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        std::string const text = root.ReadFile("ssd/conf/MP_B47R_1TB.conf");
        root.WriteFile("UI_3/Parameter/A.conf", text);
        root.WriteFile("UI_3/Parameter/B.conf", text);
        // B differs from A in each record the page keeps for a set.
        PublicW32::IIniFile b(root.HostPath("UI_3/Parameter/B.conf"));
        b.WriteString("RDT", "TEMP_TH", "70");
        b.WriteString("OTHER_CID", "MAX_TEMPERATURE", "60");
        b.WriteString("PROTOCOL", "PIO_MODE", "2");
        PublicW32::IIniFile fae(root.HostPath("UI_3/Conf/FAE/FASet.ini"));
        fae.WriteString("APP", "PASS_WORD", "Field1");
        fae.WriteString("OTHER", "SHOW_MANUALLY_CAP", "1");  // the "Manual" capacity type offered
        Conf()->SetCfgPath(uiparam::ParamSetFolder() + "A.conf");
        Conf()->SetIsExternalCfgPath(FALSE);
        MakePage();
    }
    void TearDown() override {
        backend.SetModalHook({});
        page.reset();
        tab.DestroyWindow();
        main.DestroyWindow();
        ToolTreeTest::TearDown();
    }
    void MakePage() {
        if (!main.m_hWnd) {
            ASSERT_TRUE(main.Create("Static", "", WS_VISIBLE, {0, 0, 1400, 1000}, nullptr, 0));
            ASSERT_TRUE(tab.Create("Static", "", WS_CHILD | WS_VISIBLE, {0, 0, 1400, 1000}, &main, 1));
        }
        page = std::make_unique<P>(8);
        ASSERT_TRUE(page->Create(&tab));
    }

    CWnd* Item(UINT id) {
        CWnd* item = page->GetDlgItem(static_cast<int>(id));
        EXPECT_NE(item, nullptr) << id;
        return item;
    }
    bool Enabled(UINT id) { return Item(id)->IsWindowEnabled(); }
    bool Visible(UINT id) { return Item(id)->IsWindowVisible(); }
    void Click(UINT id) { Item(id)->SendMessage(WM_LBUTTONDOWN, 0, 0); }
    void Type(UINT id, const std::string& text) { Item(id)->SetWindowText(text); }
    std::string Text(UINT id) { return Item(id)->GetWindowText(); }
    CComboBox& Combo(UINT id) { return *dynamic_cast<CComboBox*>(Item(id)); }
    CButton& Box(UINT id) { return *dynamic_cast<CButton*>(Item(id)); }

    // "Edit Config" with the password typed into the dialog.
    void EditConfig(const std::string& password) {
        backend.SetModalHook([password](CWnd& d) {
            d.GetDlgItem(CPasswordDlg::IDC_PASSWORD)->SetWindowText(password);
            d.PostMessage(WM_COMMAND, IDOK_COMMAND);
        });
        Click(P::IDC_EDIT_CFG);
        backend.SetModalHook({});
    }
    PublicW32::IIniFile Set(const char* file) {
        return PublicW32::IIniFile(root.HostPath(std::string("UI_3/Parameter/") + file));
    }
    // The B17A part's extended record given the keys, a drive of that part
    // attached, and "Auto" pressed on the unlocked page.
    void AutoWithB17aDrive(std::initializer_list<std::pair<const char*, const char*>> keys) {
        PublicW32::IIniFile ext(testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat"));
        for (const auto& [key, value] : keys) ext.WriteString("2CC40832A600", key, value);
        CExtendFlashConf::ReleaseInstance();
        _STR_DISK_PARAM drive{};
        drive.byPortNo = 0;
        std::snprintf(drive.szFlashId, sizeof(drive.szFlashId), "%s", "2CC40832A600");
        page->UpdateFlashByDisk({drive});
        EditConfig("Field1");
        Click(P::IDC_AUTO_SELECT);
    }
    std::string ActiveFile() { return PublicW32::GetFileNameFromPath(Conf()->GetCfgPath()); }
    int ListIndexOf(const std::string& name) { return Combo(P::IDC_LIST_NO).FindStringExact(-1, name); }

    CHeadlessBackend backend;
    CMainStandIn main;
    CWnd tab;
    std::unique_ptr<P> page;
};

// ---- the edit lock ----

TEST_F(ParamPageTest, PageStartsLockedAndOnlyTheRightPasswordUnlocksIt) {
    const UINT edits[] = {P::IDC_SAVE_CFG, P::IDC_SAVE_CFG_AS, P::IDC_MODEL_NAME, P::IDC_AUTO_SELECT,
                          P::IDC_LOAD_CFG_FROM, P::IDC_SN_TYPE, P::IDC_FORM_FACTOR};
    for (UINT id : edits) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(P::IDC_EDIT_CFG));
    Conf()->SetIsParameterSave(TRUE);

    for (const char* wrong : {"field1", "Field", ""}) {
        EditConfig(wrong);
        EXPECT_FALSE(page->IsUnlocked()) << wrong;
        EXPECT_FALSE(Enabled(P::IDC_SAVE_CFG)) << wrong;
    }
    EXPECT_TRUE(Conf()->GetIsParameterSave());

    EditConfig("Field1");
    EXPECT_TRUE(page->IsUnlocked());
    for (UINT id : edits) EXPECT_TRUE(Enabled(id)) << id;
    // Never editable on this page, locked or not.
    for (UINT id : {P::IDC_DISK_TYPE, P::IDC_SPARE_RATIO, P::IDC_DM_03H, P::IDC_FLASH_CTL_DRIVING})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_FALSE(Conf()->GetIsParameterSave());
}

TEST_F(ParamPageTest, UnlockedStateFollowsTheSettings) {
    PublicW32::IIniFile ui(root.HostPath("UI_3/UI.conf"));
    PublicW32::IIniFile a = Set("A.conf");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"field-engineer frame removed: clock locked, its button shown",
         [&] { ui.WriteString("UI", "IS_FAE_CFG_DEL", "True"); },
         [&] {
             EXPECT_FALSE(Enabled(P::IDC_FLASH_CLOCK));
             EXPECT_TRUE(Visible(P::IDC_FAE_CFG));
         }},
        {"field-engineer frame kept: clock editable, its button hidden",
         [&] { ui.WriteString("UI", "IS_FAE_CFG_DEL", "False"); },
         [&] {
             EXPECT_TRUE(Enabled(P::IDC_FLASH_CLOCK));
             EXPECT_FALSE(Visible(P::IDC_FAE_CFG));
         }},
        {"manual capacity", [&] { Combo(P::IDC_CAP_TYPE).SetCurSel(2); },
         [&] {
             EXPECT_FALSE(Enabled(P::IDC_DISK_SIZE));
             EXPECT_TRUE(Enabled(P::IDC_MANUAL_CAP));
         }},
        {"default capacity", [&] { Combo(P::IDC_CAP_TYPE).SetCurSel(0); },
         [&] {
             EXPECT_TRUE(Enabled(P::IDC_DISK_SIZE));
             EXPECT_FALSE(Enabled(P::IDC_MANUAL_CAP));
         }},
        {"RDT test without LLF: plane mode fixed",
         [&] {
             a.WriteString("TEST_PROCEDURE", "IS_RDT_TEST", "True");
             a.WriteString("TEST_PROCEDURE", "IS_LLF", "False");
         },
         [&] { EXPECT_FALSE(Enabled(P::IDC_PLANE_MODE)); }},
        {"RDT test with LLF: plane mode free", [&] { a.WriteString("TEST_PROCEDURE", "IS_LLF", "True"); },
         [&] { EXPECT_TRUE(Enabled(P::IDC_PLANE_MODE)); }},
        {"no move-log folder: its row hidden and emptied",
         [&] {
             Type(P::IDC_MOVE_LOG_PATH, "left over");
             PublicW32::IIniFile(root.HostPath("UserCfg/Setting.ini")).WriteString("OPTION", "MOVE_LOG_TO", "False");
         },
         [&] {
             EXPECT_FALSE(Visible(P::IDC_MOVE_LOG_PATH));
             EXPECT_FALSE(Visible(P::IDC_BROWSE_MOVE_LOG));
             EXPECT_EQ(Text(P::IDC_MOVE_LOG_PATH), "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        page->EnableEditCtrls(true);
        c.check();
    }
    page->EnableEditCtrls(false);
    EXPECT_FALSE(Enabled(P::IDC_PLANE_MODE));
    EXPECT_FALSE(Enabled(P::IDC_FLASH_CLOCK));
    EXPECT_FALSE(Visible(P::IDC_LOG_TYPE));
}

TEST_F(ParamPageTest, ControlsThatDependOnOthers) {
    EditConfig("Field1");
    PublicW32::IIniFile(root.HostPath("UI_3/Conf/FAE/FASet.ini")).WriteString("OTHER", "K1_SUPPORT_SELECT_PLAN", "0");
    Set("A.conf").WriteString("TEST_PROCEDURE", "IS_LLF", "False");
    CComboBox& mode = Combo(P::IDC_PRETEST_MODE);

    // Reference mode kept across "RDT Test" only where both lists have it.
    struct Rdt {
        bool checkedBefore;
        int before;
        int after;
    };
    for (const Rdt& r : {Rdt{false, 1, 1}, Rdt{false, 4, 0}, Rdt{true, 2, 0}}) {
        Box(P::IDC_RDT_TEST).SetCheck(r.checkedBefore ? BST_CHECKED : BST_UNCHECKED);
        page->OnRdtTest();
        ASSERT_GT(mode.GetCount(), r.before);
        mode.SetCurSel(r.before);
        Click(P::IDC_RDT_TEST);
        EXPECT_EQ(mode.GetCurSel(), r.after) << r.before;
        bool const rdt = !r.checkedBefore;
        EXPECT_EQ(mode.GetCount(), rdt ? 3 : 5);  // "2.RDT Sorting" with the BIN page shown
        EXPECT_EQ(Enabled(P::IDC_RDT_SET), rdt);
        EXPECT_EQ(Enabled(P::IDC_LLF), rdt);
        if (rdt) {
            EXPECT_EQ(Combo(P::IDC_PLANE_MODE).GetCurSel(), 2);
            EXPECT_FALSE(Enabled(P::IDC_PLANE_MODE));
            EXPECT_FALSE(Enabled(P::IDC_CHECK_RDT_RESULT));
        }
    }

    // "Check RDT Result" only with reference mode 3, then from the page value.
    Box(P::IDC_RDT_TEST).SetCheck(BST_CHECKED);
    Click(P::IDC_RDT_TEST);  // now cleared: the five-entry list
    page->m_bCheckRdtResult = TRUE;
    mode.Choose(3);
    EXPECT_TRUE(Enabled(P::IDC_CHECK_RDT_RESULT));
    EXPECT_EQ(Box(P::IDC_CHECK_RDT_RESULT).GetCheck(), BST_CHECKED);
    mode.Choose(2);
    EXPECT_FALSE(Enabled(P::IDC_CHECK_RDT_RESULT));
    EXPECT_EQ(Box(P::IDC_CHECK_RDT_RESULT).GetCheck(), BST_UNCHECKED);

    // Clearing "LLF" (offered with "RDT Test") forces "Multi Plane".
    Click(P::IDC_RDT_TEST);
    ASSERT_TRUE(Enabled(P::IDC_LLF));
    Box(P::IDC_LLF).SetCheck(BST_CHECKED);
    Click(P::IDC_LLF);
    EXPECT_EQ(Combo(P::IDC_PLANE_MODE).GetCurSel(), 2);
    EXPECT_FALSE(Enabled(P::IDC_PLANE_MODE));

    // Capacity type: "Auto" and the capacities for Default, the capacities
    // for Select, "Auto" alone (disabled) for Manual.
    page->m_capList = {128, 256};
    Combo(P::IDC_CAP_TYPE).Choose(0);
    EXPECT_EQ(Combo(P::IDC_DISK_SIZE).GetCount(), 3);
    EXPECT_EQ(Combo(P::IDC_DISK_SIZE).GetLBText(1), "128GB");
    Combo(P::IDC_CAP_TYPE).Choose(1);
    EXPECT_EQ(Combo(P::IDC_DISK_SIZE).GetLBText(0), "128GB");
    EXPECT_FALSE(Enabled(P::IDC_MANUAL_CAP));
    Combo(P::IDC_CAP_TYPE).Choose(2);
    EXPECT_EQ(Combo(P::IDC_DISK_SIZE).GetCount(), 1);
    EXPECT_FALSE(Enabled(P::IDC_DISK_SIZE));
    EXPECT_TRUE(Enabled(P::IDC_MANUAL_CAP));
}

TEST_F(ParamPageTest, FormFactorAndLogFoldersAreWrittenAtOnce) {
    EditConfig("Field1");
    PublicW32::IIniFile a = Set("A.conf");
    for (const char* status : {"0", "1"}) {
        a.WriteString("DRIVER_PARAM", "PHY_XCFG_STATUS", status);
        a.WriteString("DRIVER_PARAM", "PHY_XCFGA0", "0x1f");
        a.WriteString("CID", "FORM_FACTOR", "0");
        Combo(P::IDC_FORM_FACTOR).Choose(1);
        EXPECT_EQ(a.GetString("CID", "FORM_FACTOR", ""), "1") << status;
        EXPECT_EQ(a.GetString("DRIVER_PARAM", "PHY_XCFGA0", ""), *status == '0' ? "0xe0720703" : "0x1f") << status;
    }

    Box(P::IDC_MP_LOG_PATH_SWITCH).SetCheck(BST_UNCHECKED);
    Click(P::IDC_MP_LOG_PATH_SWITCH);
    ASSERT_TRUE(Enabled(P::IDC_BROWSE_MP_LOG));
    backend.ScriptFolder(std::string("/data/logs"));
    Click(P::IDC_BROWSE_MP_LOG);
    EXPECT_EQ(Text(P::IDC_MP_LOG_PATH), "/data/logs\\");
    EXPECT_EQ(a.GetString("DEBUG", "SAVE_MPDETAIL_LOG_PATH", ""), "/data/logs\\");
    backend.ScriptFolder(std::nullopt);
    Click(P::IDC_BROWSE_MP_LOG);
    EXPECT_EQ(Text(P::IDC_MP_LOG_PATH), "/data/logs\\");
}

TEST_F(ParamPageTest, ResizeKeepsProportionsAndTheEndMarksTheSetSaved) {
    CWnd* save = Item(P::IDC_SAVE_CFG);
    CRect page0, save0;
    page->GetWindowRect(&page0);
    save->GetWindowRect(&save0);
    page->SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
    CRect same;
    save->GetWindowRect(&same);
    EXPECT_EQ(same.left, save0.left);

    page->MoveWindow({page0.left, page0.top, page0.left + 2 * page0.Width(), page0.bottom});
    page->SendMessage(WM_SIZE, 0, 0);
    CRect wide;
    save->GetWindowRect(&wide);
    EXPECT_NEAR(wide.left - page0.left, 2 * (save0.left - page0.left), 1);
    EXPECT_NEAR(wide.top, save0.top, 1);

    EditConfig("Field1");
    ASSERT_FALSE(Conf()->GetIsParameterSave());
    page->DestroyWindow();
    EXPECT_TRUE(Conf()->GetIsParameterSave());
}

// ---- parameter sets ----

TEST_F(ParamPageTest, SaveConfigFitsTheSerialsWritesAndLocks) {
    EditConfig("Field1");
    Combo(P::IDC_SN_TYPE).SetCurSel(1);  // FIXED: no range check
    Combo(P::IDC_SN_LEN).SetCurSel(1);   // 12
    Type(P::IDC_SERIAL_MASK, "#");
    Type(P::IDC_BEGIN_SERIAL, "12345");
    Type(P::IDC_END_SERIAL, "999999999999999");
    Click(P::IDC_SAVE_CFG);
    EXPECT_EQ(Text(P::IDC_BEGIN_SERIAL), "123450000000");
    EXPECT_EQ(Text(P::IDC_END_SERIAL), "999999999999");
    EXPECT_EQ(Text(P::IDC_SERIAL_MASK), "############");
    PublicW32::IIniFile a = Set("A.conf");
    EXPECT_EQ(a.GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "123450000000");
    EXPECT_TRUE(Conf()->GetIsParameterSave());
    EXPECT_FALSE(page->IsUnlocked());
    EXPECT_FALSE(Enabled(P::IDC_SAVE_CFG));

    // Twenty "#" at twenty characters: said so, the first becomes "0".
    EditConfig("Field1");
    Combo(P::IDC_SN_LEN).SetCurSel(9);  // 20
    Type(P::IDC_SERIAL_MASK, std::string(20, '#'));
    Click(P::IDC_SAVE_CFG);
    EXPECT_EQ(Text(P::IDC_SERIAL_MASK), "0" + std::string(19, '#'));
    EXPECT_EQ(a.GetString("SERIAL_NO", "SERIAL_MASK", ""), "0" + std::string(19, '#'));
    ASSERT_FALSE(backend.Boxes().empty());
    EXPECT_EQ(backend.Boxes().back().text, uiparam::LanguageText("LOG_CHAR_LIMIT_LEN"));

    // While a port produces nothing is saved.
    EditConfig("Field1");
    page->m_portInProduction.Set(3, true);
    Type(P::IDC_MODEL_NAME, "Other");
    Click(P::IDC_SAVE_CFG);
    EXPECT_EQ(a.GetString("SERIAL_NO", "MODEL_NAME", ""), "SSD 1TB");
    EXPECT_TRUE(page->IsUnlocked());
    ASSERT_FALSE(backend.Boxes().empty());
    EXPECT_EQ(backend.Boxes().back().text, P::kInProductionText);
}

TEST_F(ParamPageTest, SaveConfigAsMakesTheNewSetActiveAndListsIt) {
    EditConfig("Field1");
    Type(P::IDC_MODEL_NAME, "Saved As");
    backend.ScriptFile(uiparam::ParamSetFolder() + "C");
    Click(P::IDC_SAVE_CFG_AS);
    ASSERT_EQ(backend.FileRequests().size(), 1u);
    EXPECT_EQ(backend.FileRequests()[0].filter, "CFG File(*.conf)|*.conf|All Files(*.*)|*.*||");
    EXPECT_EQ(ActiveFile(), "C.conf");
    EXPECT_EQ(Set("C.conf").GetString("SERIAL_NO", "MODEL_NAME", ""), "Saved As");
    EXPECT_EQ(Set("C.conf").GetString("RDT", "TEMP_TH", ""), "85") << "a copy of A";
    EXPECT_EQ(Set("A.conf").GetString("SERIAL_NO", "MODEL_NAME", ""), "SSD 1TB");
    int const c = ListIndexOf("C");
    ASSERT_GE(c, 0);
    EXPECT_EQ(Combo(P::IDC_LIST_NO).GetCurSel(), c);
    EXPECT_FALSE(page->IsUnlocked());

    // From a packed set (active as a station may have it from its start):
    // the new text is packed beside it; nothing is written before the copy.
    std::string const text = root.ReadFile("UI_3/Parameter/A.conf");
    testsupport::WritePacked(root, "UI_3/Parameter/P.dat", text);
    std::string const packed = root.ReadFile("UI_3/Parameter/P.dat");
    Conf()->SetCfgPath(uiparam::ParamSetFolder() + "P.dat");
    backend.ScriptFile(uiparam::ParamSetFolder() + "Q");
    page->OnSaveConfigAs();
    EXPECT_EQ(backend.FileRequests().back().filter, "CFG File(*.dat)|*.dat|All Files(*.*)|*.*||");
    EXPECT_EQ(ActiveFile(), "Q.conf");
    EXPECT_TRUE(IsPackedCfgFile(uiparam::ParamSetFolder() + "Q.dat"));
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/P.dat"), packed);
    EXPECT_EQ(Set("Q.conf").GetString("SERIAL_NO", "MODEL_NAME", ""), "Saved As");
    EXPECT_EQ(Combo(P::IDC_LIST_NO).GetLBText(Combo(P::IDC_LIST_NO).GetCurSel()), "Q");

    // A damaged packed set: said so, nothing made, the set stays active.
    std::string damaged = root.ReadFile("UI_3/Parameter/Q.dat");
    damaged[damaged.size() - 3] ^= 0x5A;
    root.WriteFile("UI_3/Parameter/D.dat", damaged);
    Conf()->SetCfgPath(uiparam::ParamSetFolder() + "D.dat");
    std::size_t const boxes = backend.Boxes().size();
    backend.ScriptFile(uiparam::ParamSetFolder() + "E");
    page->OnSaveConfigAs();
    EXPECT_EQ(backend.Boxes().size(), boxes + 1);
    EXPECT_EQ(ActiveFile(), "D.dat");
    EXPECT_FALSE(root.Exists("UI_3/Parameter/E.conf"));
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/D.dat"), damaged);
}

TEST_F(ParamPageTest, SaveConfigAsNeverOverwritesASetNotChosenNorActivatesAPackedOne) {
    std::string const text = root.ReadFile("UI_3/Parameter/A.conf");
    testsupport::WritePacked(root, "UI_3/Parameter/P.dat", text);
    EditConfig("Field1");
    Type(P::IDC_MODEL_NAME, "Saved As");

    // B.dat chosen from the packed P: its text would go into B.conf, B's own set.
    std::string const b = root.ReadFile("UI_3/Parameter/B.conf");
    Conf()->SetCfgPath(uiparam::ParamSetFolder() + "P.dat");
    std::size_t const boxes = backend.Boxes().size();
    backend.ScriptFile(uiparam::ParamSetFolder() + "B.dat");
    page->OnSaveConfigAs();
    ASSERT_EQ(backend.Boxes().size(), boxes + 1);
    EXPECT_NE(backend.Boxes().back().text.find("B.conf"), std::string::npos);
    EXPECT_EQ(ActiveFile(), "P.dat");
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/B.conf"), b);
    EXPECT_FALSE(root.Exists("UI_3/Parameter/B.dat"));

    // The same in capitals: the text set is C.conf and C.DAT the packed block;
    // the next save writes the text, and the block stays packed.
    backend.ScriptFile(uiparam::ParamSetFolder() + "C.DAT");
    page->OnSaveConfigAs();
    EXPECT_EQ(ActiveFile(), "C.conf");
    EXPECT_FALSE(IsPackedCfgFile(Conf()->GetCfgPath()));
    EXPECT_TRUE(IsPackedCfgFile(uiparam::ParamSetFolder() + "C.DAT"));
    std::string const packed = root.ReadFile("UI_3/Parameter/C.DAT");
    EditConfig("Field1");
    Type(P::IDC_MODEL_NAME, "Next");
    Click(P::IDC_SAVE_CFG);
    EXPECT_EQ(Set("C.conf").GetString("SERIAL_NO", "MODEL_NAME", ""), "Next");
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/C.DAT"), packed);
}

// Save Config As onto a set of the name chosen asks first; No writes nothing.
TEST_F(ParamPageTest, SaveConfigAsAsksBeforeReplacingTheSetChosen) {
    std::string const b = root.ReadFile("UI_3/Parameter/B.conf");
    EditConfig("Field1");
    Type(P::IDC_MODEL_NAME, "Saved As");
    std::size_t const boxes = backend.Boxes().size();
    backend.ScriptFile(uiparam::ParamSetFolder() + "B.conf");
    backend.ScriptBoxAnswer(IDNO);
    Click(P::IDC_SAVE_CFG_AS);
    ASSERT_EQ(backend.Boxes().size(), boxes + 1);
    EXPECT_EQ(backend.Boxes().back().type, MB_YESNO);
    EXPECT_EQ(backend.Boxes().back().text,
              uiparam::ParamSetFolder() + "B.conf\n" + uiparam::LanguageText("LOG_REPLACE_SET"));
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/B.conf"), b);
    EXPECT_EQ(ActiveFile(), "A.conf");
    EXPECT_TRUE(page->IsUnlocked());

    backend.ScriptFile(uiparam::ParamSetFolder() + "B.conf");
    backend.ScriptBoxAnswer(IDYES);
    Click(P::IDC_SAVE_CFG_AS);
    EXPECT_EQ(ActiveFile(), "B.conf");
    EXPECT_EQ(Set("B.conf").GetString("SERIAL_NO", "MODEL_NAME", ""), "Saved As");

    // A new name asks nothing.
    EditConfig("Field1");
    std::size_t const before = backend.Boxes().size();
    backend.ScriptFile(uiparam::ParamSetFolder() + "C.conf");
    Click(P::IDC_SAVE_CFG_AS);
    EXPECT_EQ(backend.Boxes().size(), before);
    EXPECT_EQ(ActiveFile(), "C.conf");
}

// "List No." offers the sets alone (the station's lock files lie beside
// them), and a set gone since it was listed is not made active: no stub of
// it is written, the active set stays.
TEST_F(ParamPageTest, ListNoOffersOnlySetsThatExist) {
    root.WriteFile("UI_3/Parameter/A.conf.lock", "");
    root.WriteFile("UI_3/Parameter/notes.txt", "x");
    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_CHECKED);
    page->OnLoadConfigFrom();
    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_UNCHECKED);
    page->OnLoadConfigFrom();
    CComboBox& list = Combo(P::IDC_LIST_NO);
    std::vector<std::string> items;
    for (int i = 0; i < list.GetCount(); ++i) items.push_back(list.GetLBText(i));
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(list.GetLBText(list.GetCurSel()), "A");

    int const changes = main.changes;
    std::size_t const boxes = backend.Boxes().size();
    ASSERT_TRUE(std::filesystem::remove(root.HostPath("UI_3/Parameter/B.conf")));
    list.Choose(ListIndexOf("B"));
    EXPECT_EQ(ActiveFile(), "A.conf");
    EXPECT_EQ(list.GetLBText(list.GetCurSel()), "A");
    EXPECT_FALSE(root.Exists("UI_3/Parameter/B.conf"));
    EXPECT_FALSE(root.Exists("UI_3/Parameter/B.dat"));
    EXPECT_EQ(main.changes, changes);
    ASSERT_EQ(backend.Boxes().size(), boxes + 1);
    EXPECT_NE(backend.Boxes().back().text.find("B.dat does not exist"), std::string::npos) << backend.Boxes().back().text;
    EXPECT_EQ(root.ReadFile("UI_3/UI.conf").find("B.dat"), std::string::npos);
}

TEST_F(ParamPageTest, RefusedSerialRangeKeepsTheOldSetActive) {
    EditConfig("Field1");
    Combo(P::IDC_SN_TYPE).SetCurSel(2);  // INCREMENT
    Type(P::IDC_END_SERIAL, Text(P::IDC_BEGIN_SERIAL));
    backend.ScriptFile(uiparam::ParamSetFolder() + "C");
    Click(P::IDC_SAVE_CFG_AS);
    EXPECT_EQ(ActiveFile(), "A.conf");
    EXPECT_FALSE(root.Exists("UI_3/Parameter/C.conf"));

    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_UNCHECKED);
    page->OnLoadConfigFrom();
    int const a = ListIndexOf("A");
    ASSERT_EQ(Combo(P::IDC_LIST_NO).GetCurSel(), a);
    int const changes = main.changes;
    Combo(P::IDC_LIST_NO).Choose(ListIndexOf("B"));
    EXPECT_EQ(ActiveFile(), "A.conf");
    EXPECT_EQ(Combo(P::IDC_LIST_NO).GetCurSel(), a);
    EXPECT_EQ(main.changes, changes);
}

TEST_F(ParamPageTest, AnotherSetBringsItsOwnRecordsAndTellsTheMainWindow) {
    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_UNCHECKED);
    page->OnLoadConfigFrom();
    EXPECT_TRUE(Enabled(P::IDC_LIST_NO));
    EXPECT_FALSE(Enabled(P::IDC_BROWSE_CFG));
    int const changes = main.changes;
    Combo(P::IDC_LIST_NO).Choose(ListIndexOf("B"));
    EXPECT_EQ(ActiveFile(), "B.conf");
    EXPECT_EQ(main.changes, changes + 1);
    EXPECT_FALSE(page->IsUnlocked());

    // Applied to B, the page writes B's records, not those it held for A.
    EditConfig("Field1");
    Click(P::IDC_SAVE_CFG);
    PublicW32::IIniFile b = Set("B.conf");
    EXPECT_EQ(b.GetString("RDT", "TEMP_TH", ""), "70");
    EXPECT_EQ(b.GetString("OTHER_CID", "MAX_TEMPERATURE", ""), "60");
    EXPECT_EQ(b.GetString("PROTOCOL", "PIO_MODE", ""), "2");

    // "Load Config from" lists the active file alone; "..." makes any file active.
    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_CHECKED);
    page->OnLoadConfigFrom();
    EXPECT_EQ(Combo(P::IDC_LIST_NO).GetCount(), 1);
    EXPECT_EQ(Combo(P::IDC_LIST_NO).GetLBText(0), "B");
    EXPECT_FALSE(Enabled(P::IDC_LIST_NO));
    std::string const outside = root.WriteFile("elsewhere/X.conf", root.ReadFile("UI_3/Parameter/A.conf"));
    page->m_portInProduction.Set(3, true);  // allowed while a port produces
    backend.ScriptFile(outside);
    Click(P::IDC_BROWSE_CFG);
    EXPECT_EQ(ActiveFile(), "X.conf");
    EXPECT_TRUE(Conf()->GetIsExternalCfgPath());
    EXPECT_EQ(main.changes, changes + 3);  // B, the save, X
}

TEST_F(ParamPageTest, APackedSetIsUsedThroughItsTextSet) {
    std::string const text = root.ReadFile("UI_3/Parameter/B.conf");
    testsupport::WritePacked(root, "UI_3/Parameter/C.dat", text);
    std::string const packed = root.ReadFile("UI_3/Parameter/C.dat");
    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_UNCHECKED);
    page->OnLoadConfigFrom();
    Combo(P::IDC_LIST_NO).Choose(ListIndexOf("C"));
    EXPECT_EQ(ActiveFile(), "C.conf");
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/C.conf"), text);
    EditConfig("Field1");
    Click(P::IDC_SAVE_CFG);
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/C.dat"), packed) << "never written through the settings";

    // Picked with "..." while its text set exists: refused, nothing changes.
    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_CHECKED);
    page->OnLoadConfigFrom();
    Conf()->SetCfgPath(uiparam::ParamSetFolder() + "A.conf");
    backend.ScriptFile(uiparam::ParamSetFolder() + "C.dat");
    Click(P::IDC_BROWSE_CFG);
    EXPECT_EQ(ActiveFile(), "A.conf");
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/C.dat"), packed);
}

// Save as (and "...") from a set the operator unlocked leaves that set as
// it was: saved, it is taken by Start when chosen again.
TEST_F(ParamPageTest, SaveAsAndBrowseLeaveTheSetTheyCameFromAsItWas) {
    auto saved = [&](const char* file) { return Set(file).GetString("GENERAL", "IS_PARAMETER_SAVE", ""); };
    Conf()->SetIsParameterSave(TRUE);
    EditConfig("Field1");
    ASSERT_EQ(saved("A.conf"), "False");
    EditConfig("Field1");  // unlocked again: A's state before the first unlock stays the one to restore
    backend.ScriptFile(uiparam::ParamSetFolder() + "C");
    Click(P::IDC_SAVE_CFG_AS);
    ASSERT_EQ(ActiveFile(), "C.conf");
    EXPECT_EQ(saved("C.conf"), "True");
    EXPECT_EQ(saved("A.conf"), "True");
    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_UNCHECKED);
    page->OnLoadConfigFrom();
    Combo(P::IDC_LIST_NO).Choose(ListIndexOf("A"));
    ASSERT_EQ(ActiveFile(), "A.conf");
    EXPECT_TRUE(Conf()->GetIsParameterSave()) << "Start would say the set is not saved";

    // A set that was not saved stays not saved; "..." leaves a set alike.
    Set("B.conf").WriteString("GENERAL", "IS_PARAMETER_SAVE", "False");
    Combo(P::IDC_LIST_NO).Choose(ListIndexOf("B"));
    ASSERT_EQ(ActiveFile(), "B.conf");
    Set("B.conf").WriteString("GENERAL", "IS_PARAMETER_SAVE", "False");
    EditConfig("Field1");
    backend.ScriptFile(uiparam::ParamSetFolder() + "D");
    Click(P::IDC_SAVE_CFG_AS);
    ASSERT_EQ(ActiveFile(), "D.conf");
    EXPECT_EQ(saved("B.conf"), "False");
    EditConfig("Field1");
    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_CHECKED);
    page->OnLoadConfigFrom();
    backend.ScriptFile(uiparam::ParamSetFolder() + "A.conf");
    Click(P::IDC_BROWSE_CFG);
    ASSERT_EQ(ActiveFile(), "A.conf");
    EXPECT_EQ(saved("D.conf"), "True");
}

// After every change of the active set the boxes show that set's values, and
// a save writes what the page read from the set it writes or what was typed:
// a range saved and moved on by a run, then Save as, a Save as answered No,
// Load settings ticked and cleared, List No. back to the set ("..." and a
// run's end beside it).
TEST_F(ParamPageTest, EverySetChangeShowsTheSetsValuesAndASaveKeepsThem) {
    PublicW32::IIniFile a = Set("A.conf");
    auto shows = [&](const std::string& begin, const std::string& end, const char* when) {
        EXPECT_EQ(Text(P::IDC_BEGIN_SERIAL), begin) << when;
        EXPECT_EQ(Text(P::IDC_END_SERIAL), end) << when;
    };
    EditConfig("Field1");
    Type(P::IDC_BEGIN_SERIAL, "AA0000000100");
    Type(P::IDC_END_SERIAL, "AA0000000199");
    Click(P::IDC_SAVE_CFG);
    ASSERT_EQ(a.GetString("SERIAL_NO", "END_SERIAL", ""), "AA0000000199");
    a.WriteString("SERIAL_NO", "BEGIN_SERIAL", "AA0000000108");  // a batch gave 100 to 107

    EditConfig("Field1");
    backend.ScriptFile(uiparam::ParamSetFolder() + "line2");
    Click(P::IDC_SAVE_CFG_AS);
    ASSERT_EQ(ActiveFile(), "line2.conf");
    EXPECT_EQ(Set("line2.conf").GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "AA0000000108");
    EditConfig("Field1");
    backend.ScriptFile(uiparam::ParamSetFolder() + "B.conf");
    backend.ScriptBoxAnswer(IDNO);
    Click(P::IDC_SAVE_CFG_AS);
    ASSERT_EQ(ActiveFile(), "line2.conf");
    for (int tick : {BST_CHECKED, BST_UNCHECKED}) {
        Box(P::IDC_LOAD_CFG_FROM).SetCheck(tick);
        page->OnLoadConfigFrom();
    }
    Combo(P::IDC_LIST_NO).Choose(ListIndexOf("A"));
    ASSERT_EQ(ActiveFile(), "A.conf");
    shows("AA0000000108", "AA0000000199", "List No. back to A");
    EditConfig("Field1");
    shows("AA0000000108", "AA0000000199", "unlocked");
    Click(P::IDC_SAVE_CFG);
    EXPECT_EQ(a.GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "AA0000000108");
    EXPECT_EQ(a.GetString("SERIAL_NO", "END_SERIAL", ""), "AA0000000199");

    // To B and back: each shows its own.
    Set("B.conf").WriteString("SERIAL_NO", "END_SERIAL", "AA0000000500");
    Combo(P::IDC_LIST_NO).Choose(ListIndexOf("B"));
    shows("AA0000000001", "AA0000000500", "B");
    Combo(P::IDC_LIST_NO).Choose(ListIndexOf("A"));
    shows("AA0000000108", "AA0000000199", "A again");
    // "..." onto the set shown, changed meanwhile.
    a.WriteString("SERIAL_NO", "END_SERIAL", "AA0000000299");
    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_CHECKED);
    page->OnLoadConfigFrom();
    backend.ScriptFile(uiparam::ParamSetFolder() + "A.conf");
    Click(P::IDC_BROWSE_CFG);
    shows("AA0000000108", "AA0000000299", "\"...\" onto A");

    // A run ends while the page is unlocked: a save of another edit keeps
    // the serial the run moved on, the first serial not having been typed.
    EditConfig("Field1");
    a.WriteString("SERIAL_NO", "BEGIN_SERIAL", "AA0000000120");
    Type(P::IDC_MODEL_NAME, "Line A");
    Click(P::IDC_SAVE_CFG);
    EXPECT_EQ(a.GetString("SERIAL_NO", "MODEL_NAME", ""), "Line A");
    EXPECT_EQ(a.GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "AA0000000120");
}

// A choice in List No. with nothing edited writes no set, and the list is
// in the order of the names, whichever set was written last.
TEST_F(ParamPageTest, ListNoChoiceWritesNoSetAndListsByName) {
    for (const char* name : {"zeta", "Mid", "alpha", "B2"}) {
        root.WriteFile(std::string("UI_3/Parameter/") + name + ".conf", root.ReadFile("UI_3/Parameter/B.conf"));
    }
    auto items = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < Combo(P::IDC_LIST_NO).GetCount(); ++i) names.push_back(Combo(P::IDC_LIST_NO).GetLBText(i));
        return names;
    };
    std::vector<std::string> const byName{"A", "alpha", "B", "B2", "Mid", "zeta"};
    Box(P::IDC_LOAD_CFG_FROM).SetCheck(BST_UNCHECKED);
    page->OnLoadConfigFrom();
    EXPECT_EQ(items(), byName);

    auto stamp = [&](const char* file) {
        std::string const host = root.HostPath(std::string("UI_3/Parameter/") + file);
        return std::to_string(std::filesystem::last_write_time(host).time_since_epoch().count()) + " " +
               std::to_string(std::hash<std::string>{}(root.ReadFile(std::string("UI_3/Parameter/") + file)));
    };
    std::string const a = stamp("A.conf"), mid = stamp("Mid.conf");
    Combo(P::IDC_LIST_NO).Choose(ListIndexOf("Mid"));
    ASSERT_EQ(ActiveFile(), "Mid.conf");
    Combo(P::IDC_LIST_NO).Choose(ListIndexOf("A"));
    ASSERT_EQ(ActiveFile(), "A.conf");
    EXPECT_EQ(stamp("A.conf"), a) << "the set left was written";
    EXPECT_EQ(stamp("Mid.conf"), mid) << "the set chosen was written";

    // Saved last, a set keeps its place.
    EditConfig("Field1");
    Type(P::IDC_MODEL_NAME, "Moved");
    Click(P::IDC_SAVE_CFG);
    for (int tick : {BST_CHECKED, BST_UNCHECKED}) {
        Box(P::IDC_LOAD_CFG_FROM).SetCheck(tick);
        page->OnLoadConfigFrom();
    }
    EXPECT_EQ(items(), byName);
    page->FillParamFileList();
    EXPECT_EQ(items(), byName);
}

// ---- following the drives' flash ----

TEST_F(ParamPageTest, DriveEventsGiveTheFlashThatAutoLists) {
    _STR_DISK_PARAM unlocated{}, located{};
    unlocated.byPortNo = 0xFF;
    std::snprintf(unlocated.szFlashId, sizeof(unlocated.szFlashId), "%s", "98DE94937650");
    located.byPortNo = 2;
    std::snprintf(located.szFlashId, sizeof(located.szFlashId), "%s", "2CC40832A600");
    page->UpdateFlashByDisk({unlocated, located});
    EXPECT_EQ(page->m_strDiskFlashId, "2CC40832A600");

    EditConfig("Field1");
    PublicW32::IIniFile a = Set("A.conf");
    Click(P::IDC_AUTO_SELECT);
    CComboBox& list = Combo(P::IDC_FLASH_SELECT);
    ASSERT_GT(list.GetCount(), 0);
    for (int i = 0; i < list.GetCount(); ++i) EXPECT_NE(list.GetLBText(i).find("B17A"), std::string::npos) << i;
    EXPECT_TRUE(list.GetDroppedState());
    EXPECT_EQ(a.GetString("GENERAL", "IS_AUTO_SELECT", ""), "True");
    // The chosen entry goes to the field-engineer frame.
    EXPECT_EQ(page->m_pFaeCfgFramDlg->GetFlashName(), list.GetLBText(list.GetCurSel()));

    // A single flash ID of the station wins over the drive's.
    PublicW32::IIniFile privateCfg(Conf()->GetPrivateCfgFilePath());
    privateCfg.WriteString("DEBUG", "SINGLE_SUPPORT_FLASH_ID", "2CC41832A200");
    for (UINT button : {P::IDC_AUTO_SELECT, P::IDC_MANUAL_SELECT}) {
        Click(button);
        ASSERT_GT(list.GetCount(), 0) << button;
        for (int i = 0; i < list.GetCount(); ++i)
            EXPECT_NE(list.GetLBText(i).find("B27A"), std::string::npos) << button << " " << i;
    }
    privateCfg.WriteString("DEBUG", "SINGLE_SUPPORT_FLASH_ID", "");

    Click(P::IDC_MANUAL_SELECT);
    EXPECT_EQ(a.GetString("GENERAL", "IS_AUTO_SELECT", ""), "False");

    // Only unlocated drives: no flash, an empty list, the mode written all the same.
    page->UpdateFlashByDisk({unlocated});
    EXPECT_EQ(page->m_strDiskFlashId, "");
    Click(P::IDC_AUTO_SELECT);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(a.GetString("GENERAL", "IS_AUTO_SELECT", ""), "True");
}

TEST_F(ParamPageTest, AutoAddsTheAlternateIdsEntries) {
    // B17A's parts may also be programmed as 89B47832AA01: one more entry,
    // last, with the selection left where the drive's entries put it.
    AutoWithB17aDrive({{"CHANGE_ID_TO", "89B47832AA01"}});
    CComboBox& list = Combo(P::IDC_FLASH_SELECT);
    ASSERT_GE(list.GetCount(), 2);
    std::string const extra = list.GetLBText(list.GetCount() - 1);
    EXPECT_NE(extra.find(",256Gbit,"), std::string::npos) << extra;
    EXPECT_NE(extra.find("(L06B_B0KB)(ZelVoskXT)"), std::string::npos) << extra;
    EXPECT_LT(list.GetCurSel(), list.GetCount() - 1);

    // Fixed flashes on, the alternate not among them: no extra entry.
    PublicW32::IIniFile fae(root.HostPath("UI_3/Conf/FAE/FASet.ini"));
    fae.WriteString("FIX_FLASH", "FIX_FLASH_EN", "1");
    fae.WriteString("FIX_FLASH", "FIX_ID_0", "2CC40832A600");
    Click(P::IDC_AUTO_SELECT);
    ASSERT_GT(list.GetCount(), 0);
    EXPECT_EQ(list.GetLBText(list.GetCount() - 1).find("ZelVoskXT"), std::string::npos);
}

TEST_F(ParamPageTest, ChoosingAnEntryLoadsItsClockWords) {
    AutoWithB17aDrive({{"CPM_TRX_CLK_SOUR_SEL", "0x02020202"}, {"CPM_TRX_CLK_PERIOD", "0x01010101"}});
    CComboBox& list = Combo(P::IDC_FLASH_SELECT);
    ASSERT_GT(list.GetCount(), 0);
    Combo(P::IDC_FLASH_CLOCK).SetCurSel(0);
    list.Choose(0);
    EXPECT_EQ(page->m_flashClockA, 0x02020202u);
    EXPECT_EQ(page->m_flashClockB, 0x01010101u);
    EXPECT_EQ(Combo(P::IDC_FLASH_CLOCK).GetCurSel(), 2) << "166 MHz";
    EXPECT_EQ(page->m_pFaeCfgFramDlg->GetFlashName(), list.GetLBText(0));
}

}  // namespace
