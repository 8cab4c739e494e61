// The Parameter page on the headless backend over the fixture tool tree:
// what it shows of the parameter set, what an apply writes or refuses, the
// serial-number rules while typing, and the flash-entry list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "flashconf/ExtendFlashConf.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Headless.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/ParamSerialText.h"
#include "ui/param/ParameterDlg.h"

namespace {

using namespace ui;
using D = CParameterDlg;

// ---- the text rules on their own ----

TEST(ParamSerialTextTest, MaskWalkRemovesWhatItMustAndNamesTheFirstFault) {
    using uiparam::MaskMessage;
    // The mask and both serial numbers go in as they are before the walk; the three "After" texts
    // are what they must be once it has edited them in place. The message is the single fault the
    // walk returns.
    struct Case {
        std::string mask, begin, end;
        MaskMessage message;
        std::string maskAfter, beginAfter, endAfter;
    };
    // In the first case the letters take their own positions in both numbers: "AB##" turns "0000"
    // into "AB00" and "9999" into "AB99". In "##A#" the last "#" would open a second digit run, so
    // the mask is cut to "##A", while the numbers keep their fourth character and become "00A0"
    // and "99A9".
    for (const Case& c : {
             // Letters and digits go to the serial numbers at their positions.
             Case{"AB##", "0000", "9999", MaskMessage::None, "AB##", "AB00", "AB99"},
             // A serial number shorter than the letter's position grows by it.
             Case{"##C", "1", "9", MaskMessage::None, "##C", "1C", "9C"},
             Case{std::string(20, '#'), "", "", MaskMessage::TooManyDigits, std::string(19, '#'), "", ""},
             Case{"##A#", "0000", "9999", MaskMessage::SecondDigitRun, "##A", "00A0", "99A9"},
             Case{"A-B", "000", "999", MaskMessage::BadCharacter, "AB", "AB0", "AB9"},
             // One message per walk: after it the "#" rules keep what follows.
             Case{"#-#A#", "00000", "99999", MaskMessage::BadCharacter, "##A#", "00A00", "99A99"},
         }) {
        // The walk edits the strings it is given, so each case works on copies; the case itself is
        // const and still supplies the text for the failure message.
        std::string mask = c.mask, begin = c.begin, end = c.end;
        EXPECT_EQ(uiparam::CheckSerialMask(mask, begin, end), c.message) << c.mask;
        EXPECT_EQ(mask, c.maskAfter) << c.mask;
        EXPECT_EQ(begin, c.beginAfter) << c.mask;
        EXPECT_EQ(end, c.endAfter) << c.mask;
    }
}

// Both helpers change their text in place and return whether they changed it. The flag is checked
// beside the text, since a correct text with a wrong flag would mislead a caller that rewrites its
// box only on a change.
TEST(ParamSerialTextTest, SerialNumbersFollowTheMaskAndIdentityTextsStayPrintable) {
    struct Case {
        const char* serial;
        char pad;
        const char* after;
        bool changed;
    };
    // With the mask "##X#", a "#" position must hold a digit and gets the pad character otherwise:
    // "1AX4" becomes "10X4" with pad '0' and "19X4" with pad '9'. The letter position takes the
    // mask's letter, so "12Y4" becomes "12X4". A number shorter than the mask is not filled up,
    // and what lies beyond the mask, the 5 in "12X45", is left alone.
    for (const Case& c : {Case{"12X4", '0', "12X4", false}, Case{"1AX4", '0', "10X4", true},
                          Case{"1AX4", '9', "19X4", true}, Case{"12Y4", '0', "12X4", true},
                          Case{"1", '0', "1", false}, Case{"12X45", '0', "12X45", false}}) {
        std::string serial = c.serial;
        EXPECT_EQ(uiparam::FitSerialToMask(serial, "##X#", c.pad), c.changed) << c.serial;
        EXPECT_EQ(serial, c.after) << c.serial;
    }
    // The last literal is split before the "1" because a hex escape takes every hex digit that
    // follows; joined, it would read as \xD01 instead of the byte D0 and a "1". The tilde, 0x7E,
    // is the last character kept, and 0x7F right after it is dropped.
    for (const auto& [text, kept] : std::vector<std::pair<std::string, std::string>>{
             {"Model 7~", "Model 7~"}, {"Model\t7", "Model7"}, {"Mod\x7f", "Mod"}, {"SSD\xD6\xD0" "1", "SSD1"}}) {
        std::string t = text;
        // The return value must be true exactly when something was removed, so the expectation is
        // worked out from the two texts of the case.
        EXPECT_EQ(uiparam::KeepPrintableAscii(t), text != kept) << text;
        EXPECT_EQ(t, kept);
    }
    // Filling happens at the end: "123" gets nine zeros to reach twelve characters. Cutting also
    // happens at the end: of fourteen characters the first twelve stay and the pad character plays
    // no part.
    EXPECT_EQ(uiparam::FitToLength("123", 12, '0'), "123000000000");
    EXPECT_EQ(uiparam::FitToLength("12345678901234", 12, '9'), "123456789012");
}

// ---- the page ----

class ParameterPageTest : public testsupport::ToolTreeTest {
protected:
    // A page made and shown as the main window makes it, over the settings
    // of the moment.
    D& Page() {
        // The new page takes the place of the former one, which is destroyed here, before Create
        // runs. References to a page or its controls from an earlier call are dead after this, so
        // a test that calls Page() twice must fetch its controls again.
        page = std::make_unique<D>();
        EXPECT_TRUE(page->Create(nullptr));
        return *page;
    }
    // Looks the control up on the current page, so Page() must have run first. T has to be the
    // control's class or a base of it; the cast gives null for any other type and the expectation
    // then reports the id.
    template <typename T>
    T& Item(UINT id) {
        auto* item = dynamic_cast<T*>(page->GetDlgItem(static_cast<int>(id)));
        EXPECT_NE(item, nullptr) << id;
        return *item;
    }
    std::string Text(UINT id) { return page->GetDlgItem(static_cast<int>(id))->GetWindowText(); }
    // Replaces the whole text in one call. The page's rules for the box have already run when it
    // returns: a mask with a bad character has raised its message and been corrected by the next
    // statement of the test.
    void Type(UINT id, const std::string& text) { page->GetDlgItem(static_cast<int>(id))->SetWindowText(text); }
    // The entries come in the order of the list, so comparing them with a vector checks the order
    // too. Tests that don't care about the order sort this copy and leave the list and its
    // selection alone.
    std::vector<std::string> Items(UINT id) {
        std::vector<std::string> items;
        auto& list = Item<CComboBox>(id);
        for (int i = 0; i < list.GetCount(); ++i) items.push_back(list.GetLBText(i));
        return items;
    }
    bool Enabled(UINT id) { return page->GetDlgItem(static_cast<int>(id))->IsWindowEnabled(); }
    // The texts of the message boxes shown after the first `from`.
    std::vector<std::string> BoxTexts(std::size_t from = 0) const {
        // The backend collects message boxes for the whole test, over every page made in it. A
        // test that wants the boxes of one step notes the count before the step and passes it as
        // the start; with nothing new the result is empty.
        std::vector<std::string> texts;
        for (std::size_t i = from; i < backend.Boxes().size(); ++i) texts.push_back(backend.Boxes()[i].text);
        return texts;
    }
    std::string ParamText() {
        std::string text;
        // Reads the file as raw text, so a comparison of two such pictures also notices a changed
        // order, a new line or different spelling that a comparison of keys would miss.
        EXPECT_TRUE(PublicW32::LoadFileToString(root.HostPath("ssd/conf/MP_B47R_1TB.conf"), text));
        return text;
    }
    // Every key of the parameter file, as "SECTION/KEY" -> value.
    static std::map<std::string, std::string> Keys(const std::string& path) {
        PublicW32::IIniFile ini(path);
        std::vector<std::string> sections;
        ini.GetSectionNames(sections);
        std::map<std::string, std::string> out;
        for (const std::string& s : sections) {
            std::vector<std::string> keys, values;
            ini.GetSection(s, keys, values);
            // Names and values are two parallel lists joined by index, and the loop stops at the
            // shorter one. If a key occurs twice in a section, the later value stands.
            for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) out[s + "/" + keys[i]] = values[i];
        }
        return out;
    }
    void TearDown() override {
        // The page goes first, while the settings and the tool tree it works over still exist; the
        // base class tears its fixture down afterwards.
        page.reset();
        ToolTreeTest::TearDown();
    }

    // The backend is declared before the page because members are destroyed in reverse order: a
    // page still held at that point is gone before the backend it draws on.
    CHeadlessBackend backend;
    std::unique_ptr<D> page;
};

TEST_F(ParameterPageTest, TemplatesFollowThePortCount) {
    for (int ports : {8, 16, 24}) {
        // The page is constructed but never created as a window; its template is settled by the
        // port count alone and can be read at once.
        D p(ports);
        EXPECT_NE(p.Template().caption.find(ports == 8 ? "(152)" : "(178)"), std::string::npos) << ports;
        bool hasSecondLabel = false;
        // The second disk type label must be absent with 8 ports and present with 16 and 24, so
        // the flag gathers a hit over all controls of the template before it is compared.
        for (const ControlTemplate& c : p.Template().controls) hasSecondLabel |= c.id == D::IDC_DISK_TYPE_LABEL_2;
        EXPECT_EQ(hasSecondLabel, ports != 8) << ports;
        EXPECT_GT(p.Template().rect.Height(), 0);
    }
}

TEST_F(ParameterPageTest, FlashRowHiddenOnlyWhenTheOptionsSayOneAndTextsFollowTheLanguage) {
    // The null entry stands for no options file at all. The list type is spelled out because the
    // compiler can't deduce one element type from string literals mixed with nullptr.
    for (const char* option : std::initializer_list<const char*>{"1", "2", nullptr}) {
        if (option) root.WriteFile("UserCfg/Setting.ini", std::string("[OPTION]\r\nFLASH_SELECT=") + option + "\r\n");
        // The earlier rounds have written the file, so the round without it has to delete it
        // again; otherwise it would still see the "2" of the round before.
        if (!option) std::remove(root.HostPath("UserCfg/Setting.ini").c_str());
        Page();
        for (UINT id : {D::IDC_FLASH_SELECT_LABEL, D::IDC_FLASH_SELECT, D::IDC_AUTO_SELECT, D::IDC_MANUAL_SELECT}) {
            // Expected visible for "2" and for the missing file, hidden for "1". The null test
            // stands first so that the first character is read only when there is a string.
            EXPECT_EQ(page->GetDlgItem(static_cast<int>(id))->IsWindowVisible(), option == nullptr || option[0] != '1')
                << (option ? option : "no file") << " " << id;
        }
    }
    // Shown or hidden, the captions come from the language file of the moment.
    EXPECT_EQ(Text(1422), "List no.");
    EXPECT_EQ(Text(D::IDC_DM_0EH_0FH), "DM 0Eh/0Fh");
    // The language file is changed under a page that already exists. The call after it only hides
    // the page, and the caption must follow all the same: each change of visibility reads the
    // texts again.
    PublicW32::IIniFile(root.HostPath("UI_3/language/language_en.ini")).WriteString("LANGUAGETEXT", "STATIC_LIST_NO", "Sets");
    page->ShowWindow(SW_HIDE);
    EXPECT_EQ(Text(1422), "Sets");
}

TEST_F(ParameterPageTest, FillShowsTheParameterSet) {
    // The page reads the set while it is created, so every value has to be in the file before
    // Page() is called further down. The serial texts are stored too short or empty on purpose, to
    // show what the fill makes of them.
    PublicW32::IIniFile param = Param();
    param.WriteInt64("SERIAL_NO", "SN_LEN", 12);
    param.WriteInt64("SERIAL_NO", "SN_TYPE", 2);
    param.WriteString("SERIAL_NO", "BEGIN_SERIAL", "123");
    param.WriteString("SERIAL_NO", "END_SERIAL", "");
    param.WriteString("SERIAL_NO", "SERIAL_MASK", "");
    param.WriteString("SERIAL_NO", "MODEL_NAME", "Model One");
    param.WriteBool("SERIAL_NO", "SYSTEM_TIME", FALSE);
    param.WriteString("SERIAL_NO", "PRODUCTION_DATE", "2026-03-07");
    param.WriteInt64("DISK_CAP", "CAP_TYPE", 0);
    param.WriteInt64("DISK_CAP", "CAP_CNT", 3);
    param.WriteInt64("DISK_CAP", "CAP_0", 128);
    param.WriteInt64("DISK_CAP", "CAP_1", 256);
    param.WriteInt64("DISK_CAP", "CAP_2", 512);
    param.WriteInt64("DISK_CAP", "SELECT_DISK_SIZE", 256);
    param.WriteInt64("TEST_PROCEDURE", "PLANE_NUM", 4);
    param.WriteBool("TEST_PROCEDURE", "IS_RDT_TEST", FALSE);
    param.WriteInt64("TEST_PROCEDURE", "SCAN_TYPE", 3);  // stored form of the scan kind 5
    param.WriteBool("TEST_PROCEDURE", "IS_CHECK_RDT_RESULT", TRUE);
    param.WriteInt64("CID", "FLASH_CONTROL_DRIVING", 12);
    param.WriteInt64("CID", "FLASH_DQS/DATA_DRIVING", 2);
    param.WriteDouble("CID", "MAX_SATA_SPEED0", 3.0);
    param.WriteDouble("CID", "MAX_SATA_SPEED1", 6.0);
    param.WriteDouble("CID", "MAX_SATA_SPEED", 6.0);
    param.WriteInt64("CID", "FORM_FACTOR", 2);
    // Unlocked, the page offers what the fill allows.
    Page().EnableEditCtrls(true);

    // With SN_LEN 12 the stored "123" is filled with zeros at its end, the empty end number
    // becomes twelve nines and the empty mask twelve "#". These are texts of the page; nothing
    // here has been written back to the set.
    EXPECT_EQ(Text(D::IDC_BEGIN_SERIAL), "123000000000");
    EXPECT_EQ(Text(D::IDC_END_SERIAL), std::string(12, '9'));
    EXPECT_EQ(Text(D::IDC_SERIAL_MASK), std::string(12, '#'));
    EXPECT_EQ(Item<CEdit>(D::IDC_BEGIN_SERIAL).GetLimitText(), 12);
    EXPECT_EQ(Text(D::IDC_SN_LEN_LABEL_MASK), "12");
    // The list of lengths starts at 11, so the index is the length minus 11: 12 is entry 1.
    EXPECT_EQ(Item<CComboBox>(D::IDC_SN_LEN).GetCurSel(), 1);
    EXPECT_EQ(Items(D::IDC_SN_TYPE), (std::vector<std::string>{"Random", "Fixed", "Increment", "Bar code"}));
    EXPECT_EQ(Item<CComboBox>(D::IDC_SN_TYPE).GetCurSel(), 2);
    EXPECT_EQ(Text(D::IDC_MODEL_NAME), "Model One");
    EXPECT_EQ(Item<CDateTimeCtrl>(D::IDC_PRODUCTION_DATE).DisplayText(), "2026/3/7");
    EXPECT_EQ(Items(D::IDC_DISK_SIZE), (std::vector<std::string>{"Auto", "128GB", "256GB", "512GB"}));
    // "Auto" takes entry 0 for capacity type 0 and moves the sizes one down, so the stored 256 is
    // entry 2. For capacity type 1, further below, there is no such entry and the same 256 is
    // entry 1.
    EXPECT_EQ(Item<CComboBox>(D::IDC_DISK_SIZE).GetCurSel(), 2);
    EXPECT_EQ(Item<CComboBox>(D::IDC_PLANE_MODE).GetCurSel(), 2);
    EXPECT_TRUE(Enabled(D::IDC_PLANE_MODE));
    // Reference RDT bad, with its result check offered.
    EXPECT_EQ(Item<CComboBox>(D::IDC_PRETEST_MODE).GetCurSel(), 3);
    EXPECT_EQ(Item<CButton>(D::IDC_CHECK_RDT_RESULT).GetCheck(), BST_CHECKED);
    EXPECT_TRUE(Enabled(D::IDC_CHECK_RDT_RESULT));
    // Driving 12 (code 0xFF) lies beyond the twelve entries; 2 is 55h.
    EXPECT_EQ(Items(D::IDC_FLASH_CTL_DRIVING).back(), "EEh");
    // A stored value outside the list must not be bent to the nearest entry: with no selection the
    // page shows that it can't display the value. The form factor below behaves the same way.
    EXPECT_EQ(Item<CComboBox>(D::IDC_FLASH_CTL_DRIVING).GetCurSel(), -1);
    EXPECT_EQ(Item<CComboBox>(D::IDC_FLASH_DQS_DRIVING).GetCurSel(), 2);
    // The offered speeds come from the numbered MAX_SATA_SPEED keys, and the key without a number
    // says which one is chosen: 6.0 matches the second, entry 1.
    EXPECT_EQ(Items(D::IDC_MAX_SATA_SPEED), (std::vector<std::string>{"3.00GB/s", "6.00GB/s"}));
    EXPECT_EQ(Item<CComboBox>(D::IDC_MAX_SATA_SPEED).GetCurSel(), 1);
    // A stored index beyond the entries leaves no selection.
    EXPECT_EQ(Item<CComboBox>(D::IDC_FORM_FACTOR).GetCurSel(), -1);
    EXPECT_FALSE(Item<CButton>(D::IDC_LOG_FILE).IsWindowVisible());

    // The RDT test without LLF runs on every plane; capacity type 1 has no "Auto".
    param.WriteBool("TEST_PROCEDURE", "IS_RDT_TEST", TRUE);
    // Together with the RDT test being on, this takes the plane choice from the operator.
    // PLANE_NUM is set to 1 so that the forced entry differs from the stored one and can be told
    // from it.
    param.WriteBool("TEST_PROCEDURE", "IS_LLF", FALSE);
    param.WriteInt64("TEST_PROCEDURE", "PLANE_NUM", 1);
    param.WriteInt64("DISK_CAP", "CAP_TYPE", 1);
    // With the system time the stored date is not shown: the picker keeps today.
    param.WriteBool("SERIAL_NO", "SYSTEM_TIME", TRUE);
    // Builds the date in the picker's form, without leading zeros, as in "2026/3/7". The C library
    // counts years from 1900 and months from 0, hence the two additions.
    auto today = [] {
        std::time_t const now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return std::to_string(local.tm_year + 1900) + "/" + std::to_string(local.tm_mon + 1) + "/" +
               std::to_string(local.tm_mday);
    };
    // The day is taken before the page is made and again after it, and either may match, so the
    // test also passes when midnight falls in between.
    std::string const before = today();
    Page();
    std::string const shown = Item<CDateTimeCtrl>(D::IDC_PRODUCTION_DATE).DisplayText();
    EXPECT_TRUE(shown == before || shown == today()) << shown;
    // Entry 2 although the file says 1 plane: the test kind overrides the stored number, and the
    // disabled list keeps the operator from changing it.
    EXPECT_EQ(Item<CComboBox>(D::IDC_PLANE_MODE).GetCurSel(), 2);
    EXPECT_FALSE(Enabled(D::IDC_PLANE_MODE));
    EXPECT_EQ(Items(D::IDC_DISK_SIZE), (std::vector<std::string>{"128GB", "256GB", "512GB"}));
    EXPECT_EQ(Item<CComboBox>(D::IDC_DISK_SIZE).GetCurSel(), 1);
    // SCAN_TYPE 5 has no entry in the RDT test's list.
    EXPECT_EQ(Item<CComboBox>(D::IDC_PRETEST_MODE).GetCurSel(), -1);
}

TEST_F(ParameterPageTest, ParameterSetListShowsEachSetOnceOrTheOutsideSetAlone) {
    // The set "b" exists both as text and packed and must give one entry; "c" lies in a subfolder
    // and is made the current set below.
    for (const char* name : {"a.conf", "b.conf", "b.dat", "sub/c.dat"}) root.WriteFile(std::string("UI_3/Parameter/") + name, "");
    D& p = Page();
    // The page has already filled the list once when it was created. Setting the two fields and
    // filling again shows that the list is rebuilt from them instead of being added to.
    p.m_strCfgPath = root.HostPath("UI_3/Parameter/sub/c.dat");
    p.m_bExternalCfgPath = 0;
    p.FillParamFileList();
    std::vector<std::string> items = Items(D::IDC_LIST_NO);
    // The order of the list is not part of what is checked here. For that reason the selection is
    // compared by its text in the next check and not by an index.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Item<CComboBox>(D::IDC_LIST_NO).GetLBText(Item<CComboBox>(D::IDC_LIST_NO).GetCurSel()), "c");
    EXPECT_TRUE(Enabled(D::IDC_LIST_NO));
    EXPECT_FALSE(Enabled(D::IDC_BROWSE_CFG));

    // A set outside the tree appears by its file name without folder and extension, as the single
    // entry. The list is locked then and the browse button is open, the reverse of the case above.
    p.m_strCfgPath = "D:\\sets\\line3.conf";
    p.m_bExternalCfgPath = 1;
    p.FillParamFileList();
    EXPECT_EQ(Items(D::IDC_LIST_NO), (std::vector<std::string>{"line3"}));
    EXPECT_EQ(Item<CComboBox>(D::IDC_LIST_NO).GetCurSel(), 0);
    EXPECT_FALSE(Enabled(D::IDC_LIST_NO));
    EXPECT_TRUE(Enabled(D::IDC_BROWSE_CFG));
    EXPECT_EQ(Text(D::IDC_CFG_PATH), "D:\\sets\\line3.conf");
}

TEST_F(ParameterPageTest, TypingKeepsTheSerialTextsValid) {
    Param().WriteInt64("SERIAL_NO", "SN_LEN", 12);
    Page();
    Type(D::IDC_SERIAL_MASK, "A-B#########");
    // One message although the text was set in one go. The dash is taken out, which moves the B
    // from the third position to the second, and the letters then go into both serial numbers at
    // their new positions.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Only letters and digits"}));
    EXPECT_EQ(Text(D::IDC_SERIAL_MASK), "AB#########");
    EXPECT_EQ(Text(D::IDC_BEGIN_SERIAL).substr(0, 2), "AB");
    EXPECT_EQ(Text(D::IDC_END_SERIAL).substr(0, 2), "AB");
    // The mask decides each position: A and B replace X and Y, 1 and 2 stay, and the Q on a "#"
    // position becomes the 0 with which the begin number is padded, giving "AB120".
    Type(D::IDC_BEGIN_SERIAL, "XY12Q");
    EXPECT_EQ(Text(D::IDC_BEGIN_SERIAL), "AB120");
    Type(D::IDC_MODEL_NAME, "Model\t1");
    EXPECT_EQ(Text(D::IDC_MODEL_NAME), "Model1");

    // A shorter length cuts the three texts, a longer one fills them up.
    Item<CComboBox>(D::IDC_SN_LEN).Choose(0);
    EXPECT_EQ(Text(D::IDC_SERIAL_MASK).size(), 11u);
    EXPECT_EQ(Text(D::IDC_SN_LEN_LABEL_BEGIN), "11");
    // Kept so that the next step can be checked as growth: going from 11 to 13 characters adds
    // "99" to the end number and "##" to the mask, and leaves what was there untouched.
    std::string const end11 = Text(D::IDC_END_SERIAL);
    Item<CComboBox>(D::IDC_SN_LEN).Choose(2);
    EXPECT_EQ(Text(D::IDC_END_SERIAL), end11 + "99");
    EXPECT_EQ(Text(D::IDC_SERIAL_MASK), "AB#########" + std::string("##"));
    EXPECT_EQ(Item<CEdit>(D::IDC_END_SERIAL).GetLimitText(), 13);
}

// The identity boxes keep what the operator typed: a character the drive
// cannot answer in its IDENTIFY data (a control or a double-byte one, typed
// or pasted) is refused whole and the rest of the text stays; a paste brings
// the clipboard's first line, as much as fits. A Save writes what the box shows.
TEST_F(ParameterPageTest, IdentityBoxesRefuseWhatTheDriveCannotAnswerAndKeepTheRest) {
    D& p = Page();
    p.EnableEditCtrls(true);
    // Sends the text one byte per message, as typed keys arrive, so a double-byte character comes
    // as two messages. The loop variable is unsigned because a byte such as 0xD6 would otherwise
    // reach the message as a negative number.
    auto keys = [&](UINT id, const std::string& chars) {
        for (unsigned char c : chars) page->GetDlgItem(static_cast<int>(id))->SendMessage(WM_CHAR, c);
    };
    std::string const zhong = "\xD6\xD0";  // a double-byte character
    for (UINT id : {D::IDC_MODEL_NAME, D::IDC_VENDOR_SPECIFIC}) {
        SCOPED_TRACE(id);
        CEdit& box = Item<CEdit>(id);
        std::size_t const limit = static_cast<std::size_t>(box.GetLimitText());
        // The leading 0x01 is Ctrl+A: it selects what the box held, so the typed letters replace
        // it. The 0x16 used further down is Ctrl+V and pastes the clipboard text set just before.
        keys(id, "\x01SSD" + zhong);
        EXPECT_EQ(Text(id), "SSD");
        keys(id, zhong + "x");
        EXPECT_EQ(Text(id), "SSDx");
        // Leaves room for exactly two bytes. The double-byte character would fit by its length but
        // is still refused whole, and the "y" typed after it must find its place.
        std::string const two(limit - 2, 'M');
        box.SetWindowText(two);
        keys(id, zhong + "y");
        EXPECT_EQ(Text(id), two + "y");

        // Two rules meet in this paste: the double-byte character is left out from the middle, and
        // everything from the line break on is dropped, which leaves "SSD1".
        backend.SetClipboardText("SSD" + zhong + "1\r\nsecond line");
        keys(id, "\x01\x16");
        EXPECT_EQ(Text(id), "SSD1");
        box.SetWindowText(std::string(limit - 3, 'M'));
        // Drops any selection, so that the paste adds to the text instead of replacing it. Three
        // places are left, so three of the four letters go in and the box ends exactly at its
        // limit.
        box.SetSel(-1, -1);
        backend.SetClipboardText("SSSS");
        keys(id, "\x16");
        EXPECT_EQ(Text(id), std::string(limit - 3, 'M') + "SSS");
    }
    keys(D::IDC_MODEL_NAME, "\x01SSD" + zhong);
    keys(D::IDC_VENDOR_SPECIFIC, "\x01" + zhong + "V");
    // The result 1 means the apply was carried out. Both boxes held other text a moment ago, so
    // the values read back below show that the apply takes what the box shows now.
    ASSERT_EQ(p.SaveParamToSettings(), 1);
    EXPECT_EQ(Param().GetString("SERIAL_NO", "MODEL_NAME", ""), "SSD");
    EXPECT_EQ(Param().GetString("SERIAL_NO", "VENDOR_SPECIFIC", ""), "V");
}

// What the apply writes of the serial numbers, or refuses.
TEST_F(ParameterPageTest, ApplyWritesOrRefusesTheSerialRange) {
    struct Case {
        const char* name;
        int type;  // rule index
        int lenIndex;
        const char* mask;
        const char* begin;
        const char* end;
        int result;
        // What the file holds afterwards ("" for the refused cases: as before).
        const char* beginAfter;
        const char* endAfter;
        const char* maskAfter;
    };
    // The bar code case fills its begin number with 0 and its end number with F: "5" becomes
    // "50000000000" and "5FFFFFFFFFF". In the short case the mask letters stand at the tenth and
    // eleventh positions, so "123" is first filled with zeros up to nine characters and then gets
    // "XY". Where the mask has letters they replace typed digits: "123456789012" turns into
    // "AB3456789012".
    const Case cases[] = {
        {"increment equal", 2, 0, "A##########", "A0000000001", "A0000000001", 0, "", "", ""},
        {"increment downwards", 2, 0, "A##########", "A0000000005", "A0000000002", 0, "", "", ""},
        {"increment upwards", 2, 0, "A##########", "A0000000001", "A0000000002", 1, "A0000000001", "A0000000002",
         "A##########"},
        {"random never compares", 0, 0, "###########", "90000000000", "10000000000", 1, "90000000000", "10000000000",
         "###########"},
        {"bar code never compares", 3, 0, "###########", "5", "5", 1, "50000000000", "5FFFFFFFFFF", "###########"},
        {"mask letters into both", 0, 1, "AB##########", "000000000000", "123456789012", 1, "AB0000000000",
         "AB3456789012", "AB##########"},
        // A begin number shorter than a mask letter's position keeps the
        // mask's layout.
        {"short begin", 2, 0, "#########XY", "123", "99999999999", 1, "123000000XY", "999999999XY", "#########XY"},
    };
    for (const Case& c : cases) {
        // The cases share one parameter file, so an accepted case leaves its length, type and mask
        // for the next. Each round therefore sets every field it depends on and doesn't count on
        // the fixture's values.
        PublicW32::IIniFile param = Param();
        param.WriteString("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", "False");
        // A word no apply would produce: if it is still there afterwards, the begin number was not
        // written.
        param.WriteString("SERIAL_NO", "BEGIN_SERIAL", "unchanged");
        D& p = Page();
        // Length and type are chosen before the texts are entered, so that nothing the page does
        // about a new length can touch the texts of the case.
        Item<CComboBox>(D::IDC_SN_LEN).SetCurSel(c.lenIndex);
        Item<CComboBox>(D::IDC_SN_TYPE).SetCurSel(c.type);
        // The texts as the file had them, without the typing rules.
        p.m_edSerialMask.SetWindowText(c.mask);
        p.m_edBeginSerial.SetWindowText(c.begin);
        p.m_edEndSerial.SetWindowText(c.end);
        // Boxes of earlier cases, and of making this page, stay in the backend. The count marks
        // where those of the apply begin.
        std::size_t const boxes = backend.Boxes().size();
        EXPECT_EQ(p.SaveParamToSettings(), c.result) << c.name;
        // A refusal has to give exactly one message and leave the file alone. The remaining checks
        // read values that were never written in this case, so the round ends here.
        if (c.result == 0) {
            EXPECT_EQ(BoxTexts(boxes), (std::vector<std::string>{"Serial number is not valid"})) << c.name;
            EXPECT_EQ(param.GetString("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", ""), "False") << c.name;
            EXPECT_EQ(param.GetString("SERIAL_NO", "BEGIN_SERIAL", ""), "unchanged") << c.name;
            continue;
        }
        EXPECT_TRUE(BoxTexts(boxes).empty()) << c.name;
        EXPECT_EQ(param.GetString("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", ""), "False") << c.name << ": a range typed gives no serial again";
        EXPECT_EQ(param.GetString("SERIAL_NO", "BEGIN_SERIAL", ""), c.beginAfter) << c.name;
        EXPECT_EQ(param.GetString("SERIAL_NO", "END_SERIAL", ""), c.endAfter) << c.name;
        EXPECT_EQ(param.GetString("SERIAL_NO", "SERIAL_MASK", ""), c.maskAfter) << c.name;
        // The file holds the length itself and not the list index: index 1 is stored as 12.
        EXPECT_EQ(param.GetInt64("SERIAL_NO", "SN_LEN", 0), c.lenIndex + 11) << c.name;
        EXPECT_EQ(param.GetInt64("SERIAL_NO", "SN_TYPE", -1), c.type) << c.name;
    }
}

TEST_F(ParameterPageTest, ARefusedApplyLeavesTheParameterFileAsItWas) {
    // Both marks are given a known value first, because an accepted apply is expected to deal with
    // them too; a refused one must leave even these as they were.
    Param().WriteString("SERIAL_NO", "SAME_SN_IS_ENABLE_MP", "False");
    Param().WriteBool("GENERAL", "IS_PARAMETER_SAVE", FALSE);
    D& p = Page();
    // Edits everywhere, and a flash entry the apply would write.
    p.m_cbFlashSelect.AddString("L95B,512Gbit,B(B27B)()");
    p.m_cbFlashSelect.SetCurSel(p.m_cbFlashSelect.GetCount() - 1);
    Item<CButton>(D::IDC_TRIM).SetCheck(BST_CHECKED);
    Item<CComboBox>(D::IDC_SN_TYPE).SetCurSel(2);
    // In the increment type the begin number must lie below the end number. "B0000000009" sorts
    // after "A0000000009", so this one fault has to stop the apply although all other edits are
    // valid.
    p.m_edBeginSerial.SetWindowText("B0000000009");
    p.m_edEndSerial.SetWindowText("A0000000009");
    // Taken after the page is made and edited, so that anything creation itself wrote is already
    // in the picture and the comparison covers the apply alone. It holds only if the serial check
    // comes before the first write to either file.
    std::string const before = ParamText();
    std::string const ui = root.ReadFile("UI_3/UI.conf");
    EXPECT_EQ(p.SaveParamToSettings(), 0);
    EXPECT_EQ(ParamText(), before);
    EXPECT_EQ(root.ReadFile("UI_3/UI.conf"), ui);
}

// The whole apply on the fixture set, compared key by key with the file it
// must give.
TEST_F(ParameterPageTest, ApplyWritesThePageKeyByKey) {
    // The flash entry belongs to the page; the RDT record as the page holds it.
    D& p = Page();
    // The list is emptied first so that entry 0 is certain to be the one added here, whatever the
    // fill offered.
    p.m_cbFlashSelect.ResetContent();
    p.m_cbFlashSelect.AddString("64L,512Gbit,B27A_512Gb_QLC(B27A)(VaqPellHC)");
    p.m_cbFlashSelect.SetCurSel(0);
    Item<CComboBox>(D::IDC_SN_TYPE).SetCurSel(2);
    Item<CComboBox>(D::IDC_SN_LEN).SetCurSel(1);
    p.m_edSerialMask.SetWindowText("ZS##########");
    p.m_edBeginSerial.SetWindowText("ZS0000000100");
    p.m_edEndSerial.SetWindowText("ZS0000000999");
    Type(D::IDC_MODEL_NAME, "Station SSD 512");
    Type(D::IDC_VENDOR_SPECIFIC, "Lot 7");
    Type(D::IDC_FIRMWARE_VERSION, "FW1.2");
    Type(D::IDC_WWN, "5000000000000001");
    // With the box ticked, the date of the day would be saved and the expected file could hold no
    // fixed date. The date set below counts because the box is off.
    Item<CButton>(D::IDC_SYSTEM_TIME).SetCheck(BST_UNCHECKED);
    SYSTEMTIME date;
    date.wYear = 2026;
    date.wMonth = 11;
    date.wDay = 2;
    ASSERT_TRUE(Item<CDateTimeCtrl>(D::IDC_PRODUCTION_DATE).SetTime(date));
    // Capacity type 2 (Manual) with 512 GB typed, offered as SHOW_MANUALLY_CAP offers it.
    page->GetDlgItem(static_cast<int>(D::IDC_MANUAL_CAP))->ShowWindow(SW_SHOW);
    Item<CComboBox>(D::IDC_CAP_TYPE).AddString("Manual");
    Item<CComboBox>(D::IDC_CAP_TYPE).SetCurSel(2);
    Type(D::IDC_MANUAL_CAP, "512");
    Item<CComboBox>(D::IDC_SPARE_RATIO).SetCurSel(2);
    Item<CComboBox>(D::IDC_PRODUCTION_TIMEOUT).SetCurSel(3);
    Item<CButton>(D::IDC_PRETEST).SetCheck(BST_CHECKED);
    Item<CComboBox>(D::IDC_PRETEST_MODE).SetCurSel(2);  // "2.Reference RunTime Bad" is SCAN_TYPE 7
    Item<CButton>(D::IDC_PROGRAM_MODE).SetCheck(BST_CHECKED);
    Item<CComboBox>(D::IDC_PROGRAM_MODE_LIST).SetCurSel(1);
    Item<CButton>(D::IDC_CH_CE_MAP).SetCheck(BST_CHECKED);
    // Channel 1 and CE 3 off, the others on.
    for (UINT i = 0; i < D::kChannelBoxes; ++i) Item<CButton>(D::IDC_CH0 + i).SetCheck(i == 1 ? BST_UNCHECKED : BST_CHECKED);
    for (UINT i = 0; i < D::kCeBoxes; ++i) Item<CButton>(D::IDC_CE0 + i).SetCheck(i == 3 ? BST_UNCHECKED : BST_CHECKED);
    Item<CButton>(D::IDC_ADJ).SetCheck(BST_CHECKED);
    // 70000 is 0x11170; without the bit above the low 16 it is 4464, which is the value the apply
    // has to store.
    Type(D::IDC_TRAN_ADJ_MAX_ECC, "70000");  // kept to its low 16 bits
    Item<CComboBox>(D::IDC_FLASH_CTL_DRIVING).SetCurSel(4);
    Item<CComboBox>(D::IDC_FLASH_DQS_DRIVING).SetCurSel(0);
    Item<CComboBox>(D::IDC_FORM_FACTOR).SetCurSel(1);
    Item<CButton>(D::IDC_DM_07H).SetCheck(BST_CHECKED);
    Item<CComboBox>(D::IDC_PLANE_MODE).SetCurSel(1);
    // Boxes that must end up off are cleared explicitly in the loop after this one, so the result
    // depends neither on the fixture nor on what the fill ticked.
    for (UINT id : {D::IDC_TRIM, D::IDC_HIPM}) Item<CButton>(id).SetCheck(BST_CHECKED);
    for (UINT id : {D::IDC_SECURITY, D::IDC_DISABLE_SSC, D::IDC_DIPM, D::IDC_DEVSLP}) {
        Item<CButton>(id).SetCheck(BST_UNCHECKED);
    }
    // Shown as with the logs moved (MOVE_LOG_TO). The speed list offers
    // nothing here and the LLF box is hidden: MAX_SATA_SPEED and IS_LLF keep
    // their stored 6.0 and True.
    page->GetDlgItem(static_cast<int>(D::IDC_MOVE_LOG_PATH))->ShowWindow(SW_SHOW);
    Type(D::IDC_MOVE_LOG_PATH, "D:\\moved\\");
    Item<CButton>(D::IDC_MP_LOG_PATH_SWITCH).SetCheck(BST_CHECKED);
    Type(D::IDC_MP_LOG_PATH, "D:\\detail\\");

    ASSERT_EQ(p.SaveParamToSettings(), 1);
    auto const got = Keys(root.HostPath("ssd/conf/MP_B47R_1TB.conf"));
    auto const want = Keys(std::string(STATION_TEST_DATA) + "/param-page/applied.conf");
    // The comparison runs both ways: this loop finds keys that are missing or have a wrong value,
    // and the second one finds keys in the set that the expected file doesn't know.
    for (const auto& [key, value] : want) {
        auto it = got.find(key);
        // A key the set lacks already reads as empty, 0 or False: not added.
        if (it == got.end() && (value.empty() || value == "0" || value == "False" || value == "0.000000")) continue;
        // Has to stop the test, since the next line reads through the iterator, which points at no
        // entry when the key is missing.
        ASSERT_NE(it, got.end()) << key;
        EXPECT_EQ(it->second, value) << key;
    }
    for (const auto& [key, value] : got) EXPECT_TRUE(want.count(key)) << "unexpected " << key << "=" << value;
    // Looks for the text of the line and not for the value of the key, because a missing key would
    // also read as False; the switch has to be written out.
    EXPECT_EQ(root.ReadFile("UI_3/UI.conf").find("IS_EXTERNAL_CFG_PATH=False") != std::string::npos, true);
}

// A list with no item selected says nothing about its setting: the apply
// keeps what is stored, for every list alike.
TEST_F(ParameterPageTest, AListWithNothingSelectedKeepsTheStoredValue) {
    struct Case {
        UINT list;
        const char* section;
        const char* key;
        const char* stored;
    };
    const Case cases[] = {
        {D::IDC_SPARE_RATIO, "DISK_STATE", "SPARE_RATIO", "2"},
        {D::IDC_DISK_TYPE, "DISK_STATE", "DISK_TYPE", "1"},
        {D::IDC_PRODUCTION_TIMEOUT, "MP_INFO", "PRODUC_TIME", "3"},
        {D::IDC_FORM_FACTOR, "CID", "FORM_FACTOR", "1"},
    };
    PublicW32::IIniFile param = Param();
    // All stored values are different from 0, so an apply that wrote a default or the index of an
    // empty selection would show. They must be in the file before the page reads it.
    for (const Case& c : cases) param.WriteString(c.section, c.key, c.stored);
    D& p = Page();
    for (const Case& c : cases) {
        // Shown as the operator sees it, with its selection taken away.
        page->GetDlgItem(static_cast<int>(c.list))->ShowWindow(SW_SHOW);
        // An index of -1 is what the list reports when nothing is selected. Written as it is, it
        // would replace the stored number with one that no entry has.
        Item<CComboBox>(c.list).SetCurSel(-1);
    }
    ASSERT_EQ(p.SaveParamToSettings(), 1);
    for (const Case& c : cases) EXPECT_EQ(param.GetString(c.section, c.key, ""), c.stored) << c.key;
}

TEST_F(ParameterPageTest, FlashClockGoesToTheRecordOfTheDrivesFlash) {
    D& p = Page();
    Item<CComboBox>(D::IDC_FLASH_CLOCK).SetCurSel(2);  // 166 MHz
    // The instance is released first so that the record is read from the files again. Without
    // that, the check might see values held in memory that never reached the disk.
    auto words = [this] {
        CExtendFlashConf::ReleaseInstance();
        _STR_EXTEND_FLASH_INFO info{};
        EXPECT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(Conf()->GetFlashSelect(), &info, "2CC41832A200"));
        return std::make_pair(info.dwCpmTrxClkSourSel, info.dwCpmTrxClkPeriod);
    };
    auto const before = words();
    // Makes sure the record doesn't already hold the words expected at the end; otherwise the last
    // check would pass without anything having been written.
    ASSERT_NE(before, std::make_pair(0x02020202u, 0x01010101u));
    // No drive seen yet: nothing is written.
    EXPECT_EQ(p.SaveFlashClock(), 1);
    // The call also returns 1 when no drive's flash is known, so the return value doesn't tell
    // whether the record was changed; only reading it again does.
    EXPECT_EQ(words(), before);

    // The same flash ID as the one words() looks up: the clock goes into the record found by this
    // ID.
    p.m_strDiskFlashId = "2CC41832A200";
    EXPECT_EQ(p.SaveFlashClock(), 1);
    EXPECT_EQ(words(), std::make_pair(0x02020202u, 0x01010101u));
}

TEST_F(ParameterPageTest, CancelCommandStoresTheOutsideSwitchAndKeepsThePageOpen) {
    D& p = Page();
    // The tick is not applied by itself; the command sent next carries it into the settings. That
    // command is the one a dialog would normally close on, hence the checks that the window still
    // exists and is visible.
    Item<CButton>(D::IDC_LOAD_CFG_FROM).SetCheck(BST_CHECKED);
    p.SendMessage(WM_COMMAND, IDCANCEL_COMMAND);
    EXPECT_TRUE(Conf()->GetIsExternalCfgPath());
    EXPECT_NE(p.m_hWnd, nullptr);
    EXPECT_TRUE(p.IsWindowVisible());
}

TEST_F(ParameterPageTest, ShowingThePageDropsUnsavedEditsWhileAPortProduces) {
    D& p = Page();
    Type(D::IDC_MODEL_NAME, "edited");
    // Marks the edits as unsaved. Together with a port in production this makes the next showing
    // read the page from the file again; hiding, tried first, must leave the typed text alone.
    Conf()->SetIsParameterSave(FALSE);
    p.m_portInProduction.Set(5, true);
    p.ShowWindow(SW_HIDE);
    EXPECT_EQ(Text(D::IDC_MODEL_NAME), "edited");  // hiding changes nothing
    p.ShowWindow(SW_SHOW);
    EXPECT_EQ(Text(D::IDC_MODEL_NAME), Param().GetString("SERIAL_NO", "MODEL_NAME", ""));
    // Dropping the edits also sets the mark back to saved, and the second half relies on this:
    // with the mark set, showing the page again keeps the typed model name.
    EXPECT_TRUE(Conf()->GetIsParameterSave());
    // With the edits saved only Begin Serial is read afresh.
    Type(D::IDC_MODEL_NAME, "edited again");
    // Written behind the page's back, as a change of the stored number would be while it is
    // hidden. The box has to show it at the next showing, without the rest of the page being
    // filled again.
    Param().WriteString("SERIAL_NO", "BEGIN_SERIAL", "AA3333333333");
    p.ShowWindow(SW_HIDE);
    p.ShowWindow(SW_SHOW);
    EXPECT_EQ(Text(D::IDC_MODEL_NAME), "edited again");
    EXPECT_EQ(Text(D::IDC_BEGIN_SERIAL), "AA3333333333");
}

// ---- flash entries ----

class ParameterFlashListTest : public ParameterPageTest {
protected:
    void SetUp() override {
        // The base class makes the tree first, then the test's own flash sections are laid over
        // it. The instance is released last, so that the next access reads the files as they are
        // now.
        ParameterPageTest::SetUp();
        testsupport::OverlayFlashSections(root, "param-flash-list");
        CExtendFlashConf::ReleaseInstance();
    }
    void SetChangeFlash(bool on) {
        // Takes the whole record, changes one switch and stores it back, so the other options keep
        // their values.
        _STR_FAE_SET fae = Conf()->GetFaeSet();
        fae.SUPPORT_CHANGE_FLASH = on ? 1 : 0;
        ASSERT_TRUE(Conf()->SetFaeSet(fae));
    }
};

TEST_F(ParameterFlashListTest, EntriesOfEachFlashId) {
    // Every entry ends with the controller type in brackets. It is taken from the settings, so the
    // expected texts follow the fixture.
    std::string const m = "(" + Conf()->GetMcuTypeName() + ")";
    struct Case {
        const char* id;
        bool changeFlash;
        std::string select;
        std::vector<std::string> entries;
        int selected;
    };
    // The wanted text is looked for as a part of the entries: "L95B_B(B0KB_28)" lies within the
    // third one, which is entry 2. "nothing" lies in none, so entry 0 is chosen, and "(B27B)" lies
    // in both, so the later one wins. Where the ID gives no entry there is no selection and the
    // index is -1.
    const Case cases[] = {
        // b0kb in the file is B0KB: the layer-marked entries, "_48" only for this ID.
        {"2CB47832AA04", false, "L95B_B(B0KB_28)",
         {"L95B,256Gbit,L95B_A(B0KB_28)" + m, "L95B,256Gbit,L95B_A(B0KB_48)" + m, "L95B,512Gbit,L95B_B(B0KB_28)" + m,
          "L95B,512Gbit,L95B_B(B0KB_48)" + m},
         2},
        // N18A: without the switch only the second-capacity entry.
        {"2CD40C32AA00", false, "nothing", {"64L,1024Gbit,N18A_1Tb_QLC(N18A)_128GB" + m}, 0},
        {"2CD40C32AA00", true, "_128GB",
         {"64L,1024Gbit,N18A_1Tb_QLC(N18A)_96GB" + m, "64L,1024Gbit,N18A_1Tb_QLC(N18A)_128GB" + m},
         1},
        {"2CA36032C600", false, "", {"96L,128Gbit,B16A_X(B16A)" + m}, 0},
        {"2CA36032C600", true, "_58GB", {"96L,128Gbit,B16A_X(B16A)" + m, "96L,128Gbit,B16A_X(B16A)_58GB" + m}, 1},
        {"2C0000000001", false, "", {}, -1},
        {"2C0000000001", true, "", {"96L,64Gbit,M16_X(M16)_96GB" + m}, 0},
        {"2C0000000002", false, "L95B,512Gbit,B(B27B)" + m,
         {"L95B,256Gbit,A(B27B)" + m, "L95B,512Gbit,B(B27B)" + m},
         1},
        // A capacity the part no longer has: entry 0. Both match: the later.
        {"2C0000000002", false, "L95B,1024Gbit,B(B27B)" + m, {"L95B,256Gbit,A(B27B)" + m, "L95B,512Gbit,B(B27B)" + m}, 0},
        {"2C0000000002", false, "(B27B)", {"L95B,256Gbit,A(B27B)" + m, "L95B,512Gbit,B(B27B)" + m}, 1},
    };
    D& p = Page();
    for (const Case& c : cases) {
        SetChangeFlash(c.changeFlash);
        // AddFlashNames doesn't clear the list. Without this, the entries of the previous case
        // would stay in front and move every expected index.
        p.m_cbFlashSelect.ResetContent();
        p.AddFlashNames(c.select, c.id);
        EXPECT_EQ(Items(D::IDC_FLASH_SELECT), c.entries) << c.id << " " << c.changeFlash;
        EXPECT_EQ(p.m_cbFlashSelect.GetCurSel(), c.selected) << c.id << " " << c.select;
    }
    // Entries are appended to what the list holds.
    p.AddFlashNames("", "2CA36032C600");
    // The last case left two entries and its switch is off, so this ID adds one more. With the
    // switch on it would add two.
    EXPECT_EQ(p.m_cbFlashSelect.GetCount(), 3);
}

TEST_F(ParameterFlashListTest, ListAtFillTimeInAutomaticAndManualMode) {
    std::string const entry = "L95B,512Gbit,B(B27B)(" + Conf()->GetMcuTypeName() + ")";
    // The stored entry and the manual mode have to be set before the page is made, since the list
    // is filled and its selection made at creation.
    Conf()->SetFlashSelect(entry);
    Conf()->SetIsAutoSelect(FALSE);
    D& p = Page();
    EXPECT_EQ(p.m_cbFlashSelect.GetCount(), 2);
    EXPECT_EQ(p.m_cbFlashSelect.GetLBText(p.m_cbFlashSelect.GetCurSel()), entry);
    // The chosen entry must reach four places alike: the list, the inner dialog, the text beside
    // the list and the flash settings. A difference would let the page show one flash and work
    // with another.
    EXPECT_EQ(p.m_pFaeCfgFramDlg->GetFlashName(), entry);
    EXPECT_EQ(Text(D::IDC_FLASH_SELECT_TEXT), entry);
    EXPECT_EQ(CExtendFlashConf::GetInstance()->GetCurFlashSelect(), entry);

    // Fixing on with an empty list offers nothing.
    _STR_FAE_SET fae = Conf()->GetFaeSet();
    fae.FIX_FLASH_EN = 1;
    fae.FIX_ID.clear();
    ASSERT_TRUE(Conf()->SetFaeSet(fae));
    // Filling again replaces the former entries: the two from creation are gone, and the name in
    // the inner dialog is cleared with them, so no choice from before remains.
    p.InitFlashNameCtrl(*Conf());
    EXPECT_EQ(p.m_cbFlashSelect.GetCount(), 0);
    EXPECT_EQ(p.m_pFaeCfgFramDlg->GetFlashName(), "");
    fae.FIX_ID = {"2C0000000002"};
    ASSERT_TRUE(Conf()->SetFaeSet(fae));
    p.InitFlashNameCtrl(*Conf());
    // The list is built from the fixed ID now, which has two entries in the sections laid over the
    // tree. Two and not more shows again that the list starts empty at each fill.
    EXPECT_EQ(p.m_cbFlashSelect.GetCount(), 2);

    // Automatic mode shows the stored entry alone, also an empty one.
    Conf()->SetIsAutoSelect(TRUE);
    Conf()->SetFlashSelect("");
    p.InitFlashNameCtrl(*Conf());
    // Fixing is still on with an ID that has two entries, yet the automatic mode goes before it.
    // An empty stored entry still makes one selected line, unlike the fixed list without IDs,
    // which has no line at all.
    EXPECT_EQ(Items(D::IDC_FLASH_SELECT), (std::vector<std::string>{""}));
    EXPECT_EQ(p.m_cbFlashSelect.GetCurSel(), 0);
}

}  // namespace
