// The controls, data exchange, dialog keys and platform dialogs that the
// setting dialogs are built from, on the headless backend.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/core/CommonDialogs.h"
#include "ui/core/Dialog.h"
#include "ui/core/EditStyles.h"
#include "ui/core/Headless.h"
#include "ui/core/controls/DateTimeCtrl.h"
#include "ui/core/controls/MFCButton.h"
#include "ui/core/controls/TabCombo.h"

namespace {

using namespace ui;

// A dialog that notes the notices of its controls.
class NoticeDlg : public CDialog {
public:
    explicit NoticeDlg(DialogTemplate t) : CDialog(std::move(t)) {}
    struct Notice {
        UINT id;
        UINT code;
    };
    // Holds only the id and code pairs given to Watch, in the order they arrived. A notice nobody
    // watches leaves no trace here, so a count of 0 means something only after the matching Watch.
    std::vector<Notice> notices;
    int commands = 0;

    // Registers one handler per id and code pair, so a control with two notices of interest needs
    // two calls. The handler takes id and code by value, since both parameters are gone when it
    // runs, and writes to this dialog through this.
    void Watch(UINT id, UINT code) {
        OnControl(id, code, [this, id, code] { notices.push_back({id, code}); });
    }
    // All ids counted this way share the one counter.
    void Count(UINT id) {
        OnCommandId(id, [this] { ++commands; });
    }
    int CountOf(UINT id, UINT code) const {
        int n = 0;
        for (const Notice& e : notices) n += e.id == id && e.code == code ? 1 : 0;
        return n;
    }
};

// Items 40 to 42 form one radio group: WS_GROUP on 40 starts it, 41 and 42 carry no such style,
// and WS_GROUP on 43 starts the next. The radio checks depend on this order. Rectangles are left,
// top, right, bottom, so item 50 is 100 by 20 pixels.
DialogTemplate Controls() {
    return {"Controls",
            {0, 0, 400, 300},
            {{10, "ComboBox", {10, 10, 150, 30}, ""},
             {11, "ComboBox", {10, 40, 150, 60}, "", WS_CHILD | WS_VISIBLE | CBS_SORT},
             {20, "Edit", {200, 10, 300, 30}, ""},
             {21, "Edit", {200, 40, 300, 60}, "", WS_CHILD | WS_VISIBLE | ES_PASSWORD},
             {30, "CheckBox", {10, 70, 150, 90}, "two"},
             {31, "Button", {10, 100, 150, 120}, "three", WS_CHILD | WS_VISIBLE | BS_AUTO3STATE},
             {40, "Radio", {10, 130, 150, 150}, "a", WS_CHILD | WS_VISIBLE | WS_GROUP},
             {41, "Radio", {10, 150, 150, 170}, "b"},
             {42, "Radio", {10, 170, 150, 190}, "c"},
             {43, "Radio", {10, 190, 150, 210}, "next group", WS_CHILD | WS_VISIBLE | WS_GROUP},
             {50, "Button", {200, 100, 300, 120}, "swatch"},
             {60, "DateTime", {200, 130, 300, 150}, ""}}};
}

class DialogControlsTest : public ::testing::Test {
protected:
    // A failed assertion in SetUp keeps the test body from running, so the tests can use the items
    // without checking that the dialog exists.
    void SetUp() override { ASSERT_TRUE(dlg.Create(nullptr)); }
    // Yields null when the id is missing or the control is of another class. The tests use the
    // result unchecked, so T has to match the class the template entry creates.
    template <typename T>
    T* Item(int id) {
        return dynamic_cast<T*>(dlg.GetDlgItem(id));
    }
    // SendMessage returns after the press has been handled, so the state and the notices can be
    // checked on the next line.
    void Click(int id) { dlg.GetDlgItem(id)->SendMessage(WM_LBUTTONDOWN, 0, 0); }

    // Declared before dlg so that it is constructed first and destroyed last; the dialog lives
    // wholly within the backend's lifetime.
    CHeadlessBackend backend;
    NoticeDlg dlg{Controls()};
};

TEST_F(DialogControlsTest, ComboSelectionSortingAndSearchFollowTheListBoxRules) {
    auto* plain = Item<CComboBox>(10);
    auto* sorted = Item<CComboBox>(11);
    for (const char* text : {"pear", "Apple", "banana", "apricot"}) {
        plain->AddString(text);
        sorted->AddString(text);
    }
    EXPECT_EQ(plain->GetLBText(1), "Apple");
    std::vector<std::string> order;
    for (int i = 0; i < sorted->GetCount(); ++i) order.push_back(sorted->GetLBText(i));
    EXPECT_EQ(order, (std::vector<std::string>{"Apple", "apricot", "banana", "pear"}));

    // Out of range: no selection at all.
    EXPECT_EQ(plain->SetCurSel(2), 2);
    // Four items have the indices 0 to 3, so 4 is one past the end. The call also drops the
    // selection of item 2 made just before.
    EXPECT_EQ(plain->SetCurSel(4), CB_ERR);
    EXPECT_EQ(plain->GetCurSel(), -1);
    // CB_ERR is the answer here too, although clearing the selection is what -1 asks for.
    EXPECT_EQ(plain->SetCurSel(-1), CB_ERR);

    // Prefix search ignores case, starts after the index and wraps.
    struct Case {
        int after;
        const char* text;
        int found;
        int exact;
    };
    // The sorted list is 0 Apple, 1 apricot, 2 banana, 3 pear. After 0, "AP" is first tried on 1
    // and finds apricot; after 1 the search passes 2 and 3 and wraps to Apple at 0. An empty text
    // is a prefix of any item, so after 2 it finds 3, yet it equals none. A start index past the
    // end, such as 9, still finds pear.
    for (const Case& c : {Case{-1, "ap", 0, CB_ERR}, Case{0, "AP", 1, CB_ERR}, Case{1, "ap", 0, CB_ERR},
                          Case{3, "BANANA", 2, 2}, Case{-1, "kiwi", CB_ERR, CB_ERR}, Case{2, "", 3, CB_ERR},
                          Case{9, "pear", 3, 3}}) {
        EXPECT_EQ(sorted->FindString(c.after, c.text), c.found) << c.after << " " << c.text;
        EXPECT_EQ(sorted->FindStringExact(c.after, c.text), c.exact) << c.after << " " << c.text;
    }

    // The selection stays on its item when another is added before it.
    sorted->SetCurSel(2);
    // The new item sorts to index 0 and pushes banana from 2 to 3, so the stored index has to move
    // with it.
    sorted->AddString("Aardvark");
    EXPECT_EQ(sorted->GetLBText(sorted->GetCurSel()), "banana");
    // Deleting the selected item leaves nothing selected; the selection does not pass to pear,
    // which takes over its index.
    sorted->DeleteString(sorted->GetCurSel());
    EXPECT_EQ(sorted->GetCurSel(), -1);
    sorted->ResetContent();
    // With no items even the empty prefix, which matched above, finds nothing.
    EXPECT_EQ(sorted->FindString(-1, ""), CB_ERR);
}

TEST_F(DialogControlsTest, ComboChoiceOpensTheListAndTellsTheParent) {
    auto* combo = Item<CComboBox>(10);
    dlg.Watch(10, CBN_SELCHANGE);
    dlg.Watch(10, CBN_DROPDOWN);
    for (const char* text : {"one", "two", "three"}) combo->AddString(text);

    // Queued before the click, because the list opens as a menu and is answered while the click is
    // being handled. Answers count from 1, so 3 becomes the selection index 2.
    backend.ScriptMenuAnswer(3);  // the third item
    Click(10);
    ASSERT_EQ(backend.Menus().size(), 1u);
    EXPECT_EQ(backend.Menus()[0].items.size(), 3u);
    EXPECT_EQ(combo->GetCurSel(), 2);
    EXPECT_FALSE(combo->GetDroppedState());
    EXPECT_EQ(dlg.CountOf(10, CBN_SELCHANGE), 1);
    EXPECT_EQ(dlg.CountOf(10, CBN_DROPDOWN), 1);

    Click(10);  // closed without a choice: nothing changes
    EXPECT_EQ(combo->GetCurSel(), 2);
    EXPECT_EQ(dlg.CountOf(10, CBN_SELCHANGE), 1);

    // Opened by the program, the list stays open, while the click above had already closed it
    // again on return.
    combo->ShowDropDown(true);
    EXPECT_TRUE(combo->GetDroppedState());
    combo->SetCurSel(0);  // the program's own choice is no notice
    EXPECT_EQ(dlg.CountOf(10, CBN_SELCHANGE), 1);
}

TEST_F(DialogControlsTest, EditTellsEveryChangeAndKeepsItsLimitAndMask) {
    auto* edit = Item<CEdit>(20);
    dlg.Watch(20, EN_CHANGE);
    dlg.Count(20);  // a command entry of the same id: no edit notice runs it
    edit->SetWindowText("12");
    EXPECT_EQ(dlg.CountOf(20, EN_CHANGE), 1);

    edit->SetLimitText(4);
    // "12" has room for two more characters under the limit of 4. The 3 and the 4 each send a
    // notice and the refused 5 sends none, which takes the count from 1 to 3.
    for (char c : std::string("345")) edit->SendMessage(WM_CHAR, static_cast<unsigned char>(c));
    EXPECT_EQ(edit->GetWindowText(), "1234");  // the 5 is refused
    EXPECT_EQ(dlg.CountOf(20, EN_CHANGE), 3);
    edit->SetWindowText("longer than four");  // the program's text is not cut
    EXPECT_EQ(edit->GetWindowText(), "longer than four");
    EXPECT_EQ(dlg.commands, 0);

    // Disabled, the box shows the dialog face, enabled again white.
    for (bool on : {false, true}) {
        edit->EnableWindow(on);
        edit->UpdateWindow();
        EXPECT_EQ(edit->Surface().GetPixel(1, 1), on ? RGB(255, 255, 255) : RGB(240, 240, 240)) << on;
    }

    // A masked box never draws its text.
    auto* secret = Item<CEdit>(21);
    secret->SetWindowText("s3cr\xC3\xDC");  // five characters, one of them double-byte
    // One star for each character, not each byte: the text is six bytes long but gives five stars.
    EXPECT_EQ(secret->DisplayText(), "*****");
    secret->UpdateWindow();
    // Keeps the loop from passing on a paint without any text: the mask itself has to be seen.
    bool drawn = false;
    for (const DrawOp& op : Flatten(secret->LastPaint())) {
        if (op.kind == DrawKind::Text) {
            EXPECT_EQ(op.text.find("s3cr"), std::string::npos);
            drawn = drawn || op.text == "*****";
        }
    }
    EXPECT_TRUE(drawn);
}

TEST_F(DialogControlsTest, CheckBoxesRadioGroupsAndTheirDataExchange) {
    dlg.Watch(30, BN_CLICKED);
    auto* two = Item<CButton>(30);
    auto* three = Item<CButton>(31);
    Click(30);
    EXPECT_EQ(two->GetCheck(), BST_CHECKED);
    EXPECT_EQ(dlg.CountOf(30, BN_CLICKED), 1);
    two->SetCheck(BST_INDETERMINATE);  // a two-state box has no third state
    EXPECT_EQ(two->GetCheck(), BST_CHECKED);
    two->EnableWindow(false);
    Click(30);
    EXPECT_EQ(two->GetCheck(), BST_CHECKED);
    EXPECT_EQ(dlg.CountOf(30, BN_CLICKED), 1);

    // The box starts unchecked, so three clicks go once round the cycle and end where they began.
    std::vector<int> states;
    for (int i = 0; i < 3; ++i) {
        Click(31);
        states.push_back(three->GetCheck());
    }
    EXPECT_EQ(states, (std::vector<int>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}));

    // The flag gives the direction: false writes the variable into the control, true reads the
    // control into the variable.
    CDataExchange load(&dlg, false), save(&dlg, true);
    // Neither an index of the group nor -1, so the -1 expected next can only come from the
    // exchange.
    int radio = 7;
    DDX_Radio(&save, 40, radio);
    EXPECT_EQ(radio, -1);  // none checked
    Click(43);             // another group: ours stays empty
    DDX_Radio(&save, 40, radio);
    EXPECT_EQ(radio, -1);
    // Checked first so that the click on 41 has something to clear. The index counts from the
    // group's first button, which makes 41 number 1; the check on 43 is in another group and
    // stays.
    Click(42);
    Click(41);
    DDX_Radio(&save, 40, radio);
    EXPECT_EQ(radio, 1);
    EXPECT_EQ(Item<CButton>(42)->GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(Item<CButton>(43)->GetCheck(), BST_CHECKED);
    radio = 2;
    DDX_Radio(&load, 40, radio);
    EXPECT_EQ(Item<CButton>(41)->GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(Item<CButton>(42)->GetCheck(), BST_CHECKED);
    // Button 42 is still checked from the load before; were that check left standing, the save
    // would read 2 instead of -1.
    radio = 5;  // no such button: the group is left without a check
    DDX_Radio(&load, 40, radio);
    DDX_Radio(&save, 40, radio);
    EXPECT_EQ(radio, -1);

    // Item 31 is used because it has a third state to hold. Both variables are overwritten between
    // load and save, so the values compared at the end have been through the controls.
    int check = BST_INDETERMINATE;
    DDX_Check(&load, 31, check);
    std::string text = "typed";
    DDX_Text(&load, 20, text);
    text.clear();
    check = 0;
    DDX_Check(&save, 31, check);
    DDX_Text(&save, 20, text);
    EXPECT_EQ(check, BST_INDETERMINATE);
    EXPECT_EQ(text, "typed");
}

TEST_F(DialogControlsTest, SwatchAndDatePickerKeepWhatTheProgramGivesThem) {
    CMFCButton swatch;
    // Attaches the swatch object to the button window that the template already created for item
    // 50.
    ASSERT_TRUE(swatch.SubclassDlgItem(50, &dlg));
    swatch.m_nFlatStyle = CMFCButton::BUTTONSTYLE_NOBORDERS;
    swatch.m_bDrawFocus = false;
    swatch.EnableWindowsTheming(false);
    swatch.SetFaceColor(RGB(47, 217, 132));
    swatch.UpdateWindow();
    // Flat without a border: the face colour reaches the edge.
    EXPECT_EQ(swatch.Surface().GetPixel(0, 0), RGB(47, 217, 132));
    EXPECT_EQ(swatch.Surface().GetPixel(50, 10), RGB(47, 217, 132));
    EXPECT_FALSE(swatch.IsWindowsThemingEnabled());

    auto* picker = Item<CDateTimeCtrl>(60);
    SYSTEMTIME t;
    t.wYear = 2024;
    t.wMonth = 2;
    t.wDay = 29;
    EXPECT_TRUE(picker->SetTime(t));
    // Month and day are still 2 and 29, so only the year makes the date invalid. The refused call
    // must leave the picker on the date it had.
    t.wYear = 2023;  // no 29 February that year
    EXPECT_FALSE(picker->SetTime(t));
    SYSTEMTIME back;
    picker->GetTime(back);
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(picker->DisplayText(), "2024/2/29");
}

TEST(DialogKeysTest, ReturnAndEscapeInABoxEndTheDialog) {
    auto make = [] {
        return DialogTemplate{"Keys",
                              {0, 0, 200, 100},
                              {{5, "Edit", {10, 10, 100, 30}, ""},
                               {IDOK_COMMAND, "Button", {10, 50, 60, 70}, "OK"},
                               {IDCANCEL_COMMAND, "Button", {70, 50, 120, 70}, "Cancel"}}};
    };
    CHeadlessBackend backend;
    // key: what the operator presses in the edit (of the dialog, or of its
    // page with page set); the test's own close comes after it.
    auto run = [&](CDialog& dlg, UINT key, CDialog* page = nullptr) {
        // Posted messages wait for the dialog's loop and are handled in this order, the key first.
        // The closing message lets DoModal return even when the key does not end the dialog. The
        // hook runs after this lambda's parameters were set up for one call, so it copies key and
        // the page pointer; the page must live until DoModal returns.
        backend.SetModalHook([key, page](CWnd& d) {
            (page ? page : &d)->GetDlgItem(5)->PostMessage(WM_KEYDOWN, key, 0);
            d.PostMessage(WM_COMMAND, 99, 0);  // no such command: the test's marker
            d.PostMessage(WM_CLOSE);
        });
        return dlg.DoModal();
    };
    // A page in the dialog (a tab's) leaves the keys to the dialog.
    class WithPage : public CDialog {
    public:
        explicit WithPage(DialogTemplate t)
            : CDialog(std::move(t)), page(DialogTemplate{"", {0, 0, 100, 40}, {{5, "Edit", {5, 5, 90, 25}, ""}}}) {}
        // The page needs the dialog's window as its parent, so it is created here and not in the
        // constructor, and only if the base initialisation succeeded.
        BOOL OnInitDialog() override { return CDialog::OnInitDialog() && page.Create(this); }
        CDialog page;
    };
    // Each key is tried twice, with the edit directly in the dialog and with the edit inside the
    // page, and has to give the same result.
    for (auto [key, result] : {std::pair<UINT, INT_PTR>{VK_RETURN, IDOK}, {VK_ESCAPE, IDCANCEL}}) {
        CDialog plain(make());
        EXPECT_EQ(run(plain, key), result) << key;
        WithPage withPage(make());
        EXPECT_EQ(run(withPage, key, &withPage.page), result) << key;
    }

    // Return presses the default push button, not IDOK.
    int pressed = 0;
    class WithDefault : public CDialog {
    public:
        // The handler keeps a reference to the caller's counter, which must outlive the dialog.
        WithDefault(DialogTemplate t, int& pressed) : CDialog(std::move(t)) {
            OnCommandId(1176, [&pressed] { ++pressed; });
        }
    };
    DialogTemplate t = make();
    t.controls.push_back({1176, "Button", {130, 50, 180, 70}, "Go", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON});
    WithDefault withDefault(t, pressed);
    // The handler of 1176 only counts and does not end the dialog, so the closing message does,
    // with IDCANCEL. IDOK here would mean that Return had reached the OK button.
    EXPECT_EQ(run(withDefault, VK_RETURN), IDCANCEL);
    EXPECT_EQ(pressed, 1);
}

TEST(CommonDialogsTest, ScriptedAnswersAndCancel) {
    CHeadlessBackend backend;
    // Answers are used up in the order they are queued; std::nullopt stands for a cancelled
    // dialog.
    backend.ScriptColor(RGB(1, 2, 3));
    backend.ScriptColor(std::nullopt);
    CColorDialog first(RGB(9, 9, 9));
    EXPECT_EQ(first.DoModal(), IDOK);
    EXPECT_EQ(first.GetColor(), RGB(1, 2, 3));
    CColorDialog second(RGB(9, 9, 9));
    EXPECT_EQ(second.DoModal(), IDCANCEL);
    // A cancelled dialog still reports the colour it was opened with.
    EXPECT_EQ(second.GetColor(), RGB(9, 9, 9));
    EXPECT_EQ(backend.ColorRequests(), (std::vector<COLORREF>{RGB(9, 9, 9), RGB(9, 9, 9)}));

    backend.ScriptFile(std::string("/tmp/set/a.conf"));
    CFileDialog save(false, "conf", "MP.conf", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "Conf|*.conf|Dat|*.dat||");
    EXPECT_EQ(save.DoModal(), IDOK);
    EXPECT_EQ(save.GetPathName(), "/tmp/set/a.conf");
    // The name is taken from the chosen path and replaces the proposed MP.conf.
    EXPECT_EQ(save.GetFileName(), "a.conf");
    ASSERT_EQ(backend.FileRequests().size(), 1u);
    EXPECT_FALSE(backend.FileRequests()[0].open);
    EXPECT_EQ(backend.FileRequests()[0].filter, "Conf|*.conf|Dat|*.dat||");
    EXPECT_EQ(CFileDialog(true).DoModal(), IDCANCEL);  // the script ran dry

    backend.ScriptFolder(std::string("/logs"));
    EXPECT_EQ(BrowseForFolder(nullptr, "Move log to", "/start"), "/logs");
    // The single queued folder is used up by the first call, and a cancelled choice comes back as
    // an empty string. The request is recorded all the same, which is why index 1 exists below.
    EXPECT_EQ(BrowseForFolder(nullptr, "Move log to", "/start"), "");
    EXPECT_EQ(backend.FolderRequests()[1].startFolder, "/start");
}

}  // namespace
