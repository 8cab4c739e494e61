// The field engineer's frame over the fixture tree: the flash page against
// the B27A part's extended record, the PHY page against [DRIVER_PARAM], what
// OK writes (compared with golden files), what Cancel and a frame without a
// flash leave alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/CodeCheck.h"
#include "common/INI/IniFile.h"
#include "flashconf/ConfText.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/path.h"
#include "tests/support/ToolTree.h"
#include "ui/config/CfgCheck.h"
#include "ui/config/TempCfgCopies.h"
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
using FlashPg = CDlgFaeCfgFlashSingleParam;
using PhyPg = CDlgFaePhyParam;
using FaeFrame = CDlgFaeCfgFram;

// The ID is also the section name of the part's record in the extended flash file. The selection
// texts below are what SetFlashName takes, with the part as their third field.
constexpr char kB27A[] = "2CC41832A200";
constexpr char kSelB27A[] = "MP,512Gbit,B27A_512Gb_QLC(B27A)(T7)";
constexpr char kSelUnknown[] = "MP,512Gbit,Unknown(X)(T7)";

using KeyValues = std::map<std::string, std::string>;

// Tests drive the frame through its controls inside Run, then read the written files directly with
// Read, so a value that reached just the frame's memory does not pass for a stored one.
class FaeCfgTest : public testsupport::ToolTreeTest {
protected:
    void TearDown() override {
        // The extended records live in a process-wide instance. It is dropped before the base
        // class tears down, so the next test cannot meet records loaded from this tree.
        CExtendFlashConf::ReleaseInstance();
        ToolTreeTest::TearDown();
    }
    // Shows the frame modally and lets act work on it from the modal hook. The frame can be run
    // again afterwards, which several tests use to see what a second opening shows.
    INT_PTR Run(FaeFrame& frame, const std::function<void(FaeFrame&)>& act) {
        backend.SetModalHook([&](CWnd& d) {
            act(frame);
            // An act that pressed OK or Cancel has already ended the frame. One that just looks is
            // closed here, so it needs no closing step of its own.
            if (!frame.IsEnded()) d.PostMessage(WM_CLOSE);
        });
        INT_PTR const result = frame.DoModal();
        // The hook holds references to act and frame, which belong to the caller.
        backend.SetModalHook({});
        return result;
    }
    static std::string Text(CWnd& page, UINT id) { return page.GetDlgItem(static_cast<int>(id))->GetWindowText(); }
    // Replaces the whole text at once instead of sending keys. The page still reacts to the
    // change, as the customer number test relies on.
    static void Type(CWnd& page, UINT id, const std::string& text) {
        page.GetDlgItem(static_cast<int>(id))->SetWindowText(text);
    }
    // The id must name a combo box on the page passed, since the result of the cast is
    // dereferenced at once. Box has the same condition for buttons.
    static CComboBox& Combo(CWnd& page, UINT id) { return *dynamic_cast<CComboBox*>(page.GetDlgItem(static_cast<int>(id))); }
    static CButton& Box(CWnd& page, UINT id) { return *dynamic_cast<CButton*>(page.GetDlgItem(static_cast<int>(id))); }
    static bool Enabled(CWnd& page, UINT id) { return page.GetDlgItem(static_cast<int>(id))->IsWindowEnabled(); }
    // SendMessage is synchronous: when Ok returns, the frame has handled the click, and act should
    // do nothing more with the controls.
    static void Ok(FaeFrame& f) { f.GetDlgItem(FaeFrame::IDC_OK)->SendMessage(WM_LBUTTONDOWN, 0, 0); }

    // The program's lookup decides which file holds the record, and the result is turned into a
    // host path so that standard streams can open it too.
    std::string ExtendFile() {
        std::string path;
        EXPECT_TRUE(GetExtendFlashCfgPath(kB27A, kSelB27A, path));
        return plat::ToHostPath(path);
    }
    // Opens the file anew on each call, so it sees what is on disk at that moment. GetSection
    // fills two parallel lists, and a key listed twice ends up with its last value.
    static KeyValues Read(const std::string& path, const char* section) {
        std::vector<std::string> keys, values;
        PublicW32::IIniFile(path).GetSection(section, keys, values);
        KeyValues out;
        for (std::size_t i = 0; i < keys.size(); ++i) out[keys[i]] = values[i];
        return out;
    }
    // Every key of the golden file's section has its value in the written one.
    static void ExpectGolden(const KeyValues& written, const char* golden, const char* section) {
        KeyValues const want = Read(std::string(STATION_TEST_DATA) + "/param/" + golden, section);
        // With an empty golden section the loop would compare nothing and pass, so a wrong file or
        // section name has to stop here.
        ASSERT_FALSE(want.empty()) << golden;
        for (const auto& [key, value] : want) {
            auto it = written.find(key);
            // Hexadecimal digits in either case: a key the save left alone
            // keeps the file's own spelling.
            EXPECT_TRUE(it != written.end() && ConfText::Upper(it->second) == ConfText::Upper(value))
                << key << ": " << (it == written.end() ? "missing" : it->second) << ", golden " << value;
        }
    }
    std::string ParamPath() { return root.HostPath("ssd/conf/MP_B47R_1TB.conf"); }

    CHeadlessBackend backend;
};

TEST_F(FaeCfgTest, OkWritesTheFlashSectionAndThePhyRegistersAsTheGoldenFilesHaveThem) {
    // With this switch set the flash page owns the clock and OK stores it.
    // FlashClockIsStoredOnlyWhenTheFlashPageOwnsIt covers the clear switch.
    PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteBool("UI", "IS_FAE_CFG_DEL", TRUE);
    FaeFrame frame;
    // Named before the frame opens, so the pages already hold the part's record when the hook
    // looks at them.
    frame.SetFlashName(kSelB27A);
    EXPECT_EQ(Run(frame,
                  [](FaeFrame& f) {
                      FlashPg& p = f.FlashPage();
                      EXPECT_EQ(f.GetDlgItem(FaeFrame::IDC_NAME)->GetWindowText(), kSelB27A);
                      // As stored: 200 MHz, DQS 10101010, 0x33 and 0x44 in no table.
                      EXPECT_EQ(Combo(p, FlashPg::IDC_CLOCK).GetCurSel(), 0);
                      EXPECT_EQ(Text(p, FlashPg::IDC_DQS_DELAY), "10101010");
                      // A stored value that is in no table falls back to a fixed entry, 7 here and
                      // 3 for the termination. The same two entries appear when there is no flash
                      // at all.
                      EXPECT_EQ(Combo(p, FlashPg::IDC_STRENGTH).GetCurSel(), 7);
                      EXPECT_EQ(Combo(p, FlashPg::IDC_TERMINATION).GetCurSel(), 3);
                      EXPECT_EQ(Box(p, FlashPg::IDC_ODT).GetCheck(), BST_CHECKED);
                      EXPECT_EQ(Text(p, FlashPg::IDC_RETRY_SVALUE), "1f");
                      EXPECT_EQ(Text(p, FlashPg::IDC_FORCE_MOVE), "200");
                      // Choose acts as the operator's pick and runs the page's handler, so the
                      // source and period texts change at once, before OK.
                      Combo(p, FlashPg::IDC_CLOCK).Choose(16);  // 18 MHz
                      EXPECT_EQ(Text(p, FlashPg::IDC_CLOCK_SOUR), "04040404");
                      EXPECT_EQ(Text(p, FlashPg::IDC_CLOCK_PERIOD), "0a0a0a0a");
                      Type(p, FlashPg::IDC_DQS_DELAY, "1a2b");
                      // The field is hexadecimal, so 0x12345 loses its top digit and leaves
                      // 0x2345.
                      Type(p, FlashPg::IDC_RETRY_SVALUE, "12345");  // low 16 bits
                      Type(p, FlashPg::IDC_SLC_STOP_WR, "20");
                      Combo(p, FlashPg::IDC_SNAP_READ).Choose(2);
                      Box(p, FlashPg::IDC_IGNORE_PROG_STS).SetCheck(BST_CHECKED);

                      PhyPg& phy = f.PhyPage();
                      EXPECT_EQ(Text(phy, PhyPg::IDC_A0), "0000001f");
                      EXPECT_EQ(Text(phy, PhyPg::IDC_J1900), "00000700");
                      // The register fields are locked until the edit mode is chosen, though they
                      // show their values.
                      EXPECT_FALSE(Enabled(phy, PhyPg::IDC_A0));
                      EXPECT_EQ(Box(phy, PhyPg::IDC_PULL_UP).GetCheck(), BST_UNCHECKED);
                      // Choosing a mode replaces the register texts with that mode's preset: A0
                      // goes from 0000001f to e0020706.
                      Combo(phy, PhyPg::IDC_MODE).Choose(PhyPg::MODE_OLD);
                      EXPECT_EQ(Text(phy, PhyPg::IDC_A0), "e0020706");
                      Ok(f);
                  }),
              IDOK);
    CExtendFlashConf::ReleaseInstance();
    // Both files are compared because one OK saves both pages: the flash record goes to the
    // extended file, the PHY registers to the parameter file.
    ExpectGolden(Read(ExtendFile(), kB27A), "fae-flash-section.ini", kB27A);
    ExpectGolden(Read(ParamPath(), "DRIVER_PARAM"), "fae-driver-param.ini", "DRIVER_PARAM");
}

TEST_F(FaeCfgTest, CancelAndAFrameWithoutAFlashLeaveTheFlashSectionAlone) {
    std::string const extend = ExtendFile();
    std::string const flashBefore = testsupport::ReadHostFile(extend);
    // Proves that the text was read and holds the record. Two failed reads would also compare
    // equal later on.
    ASSERT_NE(flashBefore.find("[2CC41832A200]"), std::string::npos);
    std::string const paramBefore = testsupport::ReadHostFile(ParamPath());
    FaeFrame frame;
    // No flash yet: the all-ones start, and OK writes no flash key.
    Run(frame, [](FaeFrame& f) {
        FlashPg& p = f.FlashPage();
        // The text shows the all-ones value itself, while the lists below have no entry for it and
        // fall back to one they do have.
        EXPECT_EQ(Text(p, FlashPg::IDC_DQS_DELAY), "ffffffff");
        EXPECT_EQ(Combo(p, FlashPg::IDC_STRENGTH).GetCurSel(), 7);
        EXPECT_EQ(Combo(p, FlashPg::IDC_TERMINATION).GetCurSel(), 3);
        EXPECT_EQ(Combo(p, FlashPg::IDC_CLOCK).GetCurSel(), 0);
        // The clock texts follow the entry shown, not the all-ones start: entry 0 gives 08080808.
        EXPECT_EQ(Text(p, FlashPg::IDC_CLOCK_SOUR), "08080808");
        // The PHY page shows the stored registers from the start.
        EXPECT_EQ(Text(f.PhyPage(), PhyPg::IDC_J1900), "00000700");
        Ok(f);
    });
    // Compared as whole text, so even a rewrite that changed just spacing or key order would show.
    EXPECT_EQ(testsupport::ReadHostFile(extend), flashBefore);
    // The page shows this register with eight digits, 00000700, while the file holds it without
    // leading zeros.
    EXPECT_EQ(Read(ParamPath(), "DRIVER_PARAM")["PHY_BISTCR"], "0x700");

    // Edits then Cancel: neither file changes.
    frame.SetFlashName(kSelB27A);
    // The baseline is taken again here because the first OK may have written the parameter file.
    // Against the earlier text, that write would be blamed on Cancel.
    std::string const paramAfterOk = testsupport::ReadHostFile(ParamPath());
    EXPECT_EQ(Run(frame,
                  [](FaeFrame& f) {
                      Type(f.FlashPage(), FlashPg::IDC_SLC_STOP_WR, "99");
                      // The pick fills the register fields with presets, so there are changes on
                      // both pages for Cancel to throw away.
                      Combo(f.PhyPage(), PhyPg::IDC_MODE).Choose(PhyPg::MODE_NEW);
                      f.GetDlgItem(FaeFrame::IDC_CANCEL)->SendMessage(WM_LBUTTONDOWN, 0, 0);
                  }),
              IDCANCEL);
    EXPECT_EQ(testsupport::ReadHostFile(extend), flashBefore);
    EXPECT_EQ(testsupport::ReadHostFile(ParamPath()), paramAfterOk);
    (void)paramBefore;
}

TEST_F(FaeCfgTest, FlashClockIsStoredOnlyWhenTheFlashPageOwnsIt) {
    FaeFrame frame;
    frame.SetFlashName(kSelB27A);
    Run(frame, [](FaeFrame& f) {
        Combo(f.FlashPage(), FlashPg::IDC_CLOCK).Choose(4);  // 100 MHz
        Ok(f);
    });
    CExtendFlashConf::ReleaseInstance();
    // The map is const and read through at(), so a missing key throws and fails the test, where
    // operator[] would give an empty string.
    KeyValues const s = Read(ExtendFile(), kB27A);
    // IS_FAE_CFG_DEL is clear: the stored pair stays, as the file spells it.
    EXPECT_EQ(s.at("CPM_TRX_CLK_SOUR_SEL"), "0x08080808");
    EXPECT_EQ(s.at("CPM_TRX_CLK_PERIOD"), "0x01010101");
    EXPECT_EQ(s.at("ALG_FTL_RD_BLK_CNT_THRE"), "20");
    // Entry 4 has period 0x02020202, and the page still holds it although the file kept
    // 0x01010101. The choice is held back at the save, not refused by the page.
    EXPECT_EQ(frame.FlashPage().PageValues().clockPeriod, 0x02020202u);  // the page keeps the choice
}

TEST_F(FaeCfgTest, PhyModeFillsThePresetsByFormFactorAndEditKeepsTypedValues) {
    // The presets depend on the form factor, so it is stored before the frame reads the parameter
    // file.
    Param().WriteInt64("CID", "FORM_FACTOR", 1);
    FaeFrame frame;
    Run(frame, [](FaeFrame& f) {
        f.Tab().SetCurSel(1);
        PhyPg& p = f.PhyPage();
        Combo(p, PhyPg::IDC_MODE).Choose(PhyPg::MODE_DISABLE);  // form factor 1: preset 1
        EXPECT_EQ(Text(p, PhyPg::IDC_A0), "e0720703");
        EXPECT_EQ(Text(p, PhyPg::IDC_A2), "80878f00");
        Combo(p, PhyPg::IDC_MODE).Choose(PhyPg::MODE_EDIT);
        // Edit is the mode that unlocks the fields. It starts from the preset already shown, so
        // one register can be changed and the others kept.
        EXPECT_TRUE(Enabled(p, PhyPg::IDC_D3));
        EXPECT_EQ(Text(p, PhyPg::IDC_A0), "e0720703");  // edit leaves the text
        // Typed without a prefix or padding: the file gets 0xcafe and the next opening shows
        // 0000cafe.
        Type(p, PhyPg::IDC_D3, "cafe");
        Type(p, PhyPg::IDC_J1900, "xyz");  // no hex digits: 0
        Box(p, PhyPg::IDC_PULL_UP).SetCheck(BST_CHECKED);
        Ok(f);
    });
    KeyValues s = Read(ParamPath(), "DRIVER_PARAM");
    // The mode is stored along with the registers, 3 for edit here and 2 for the new preset
    // further down.
    EXPECT_EQ(s["PHY_XCFG_STATUS"], "3");
    EXPECT_EQ(s["PHY_XCFGD3"], "0xcafe");
    EXPECT_EQ(s["PHY_XCFGA0"], "0xe0720703");
    EXPECT_EQ(s["PHY_BISTCR"], "0x0");
    // This pad register is written with the pull-up box ticked, and the next opening finds the box
    // ticked again from what was stored.
    EXPECT_EQ(s["PAD_PE_CTRL4"], "0xffefa7");

    // The next opening shows what OK read; "New Param" overwrites typed values.
    Run(frame, [](FaeFrame& f) {
        PhyPg& p = f.PhyPage();
        EXPECT_EQ(Text(p, PhyPg::IDC_D3), "0000cafe");
        // The box was clear by default in the golden file test, so a tick here comes from the
        // stored pad value.
        EXPECT_EQ(Box(p, PhyPg::IDC_PULL_UP).GetCheck(), BST_CHECKED);
        // D3 drops from cafe to 0 because the preset fills every field checked here. A0 reads
        // e0720703 afterwards too, since for this form factor both presets have that value.
        Combo(p, PhyPg::IDC_MODE).Choose(PhyPg::MODE_NEW);
        EXPECT_FALSE(Enabled(p, PhyPg::IDC_D3));
        EXPECT_EQ(Text(p, PhyPg::IDC_D3), "00000000");
        Ok(f);
    });
    // Read again into the same map, as the earlier copy does not follow the file.
    s = Read(ParamPath(), "DRIVER_PARAM");
    EXPECT_EQ(s["PHY_XCFG_STATUS"], "2");
    EXPECT_EQ(s["PHY_XCFGD3"], "0x0");
    EXPECT_EQ(s["PHY_XCFGA0"], "0xe0720703");
}

TEST_F(FaeCfgTest, PagesReloadOnlyForAnotherFlashKind) {
    FaeFrame frame;
    frame.SetFlashName(kSelB27A);
    Run(frame, [](FaeFrame& f) {
        // 77 exists just in the control. Cancel drops it, and the later run finds the stored 8.
        Type(f.FlashPage(), FlashPg::IDC_XLC_STOP_WR, "77");
        // Left on tab 1 so that the second opening has something to reset.
        f.Tab().SetCurSel(1);
        f.GetDlgItem(FaeFrame::IDC_CANCEL)->SendMessage(WM_LBUTTONDOWN, 0, 0);
    });
    // Another entry of the same part keeps the page's values; the frame
    // shows the new name all the same.
    frame.SetFlashName("MP,256Gbit,B27A_512Gb_QLC(B27A)(T5)");
    // The page compares the part, not the whole text: B27A_512Gb_QLC is the same in both names, so
    // it keeps its values and the name it was loaded under.
    EXPECT_EQ(frame.FlashPage().FlashName(), kSelB27A);
    Run(frame, [](FaeFrame& f) {
        EXPECT_EQ(f.GetDlgItem(FaeFrame::IDC_NAME)->GetWindowText(), "MP,256Gbit,B27A_512Gb_QLC(B27A)(T5)");
        EXPECT_TRUE(f.ConfigPage().IsWindowVisible());  // tab 0 first again
        EXPECT_FALSE(f.FlashPage().IsWindowVisible());
        EXPECT_EQ(Text(f.FlashPage(), FlashPg::IDC_XLC_STOP_WR), "8");
    });
    // A part without an extended record keeps the values the page had.
    frame.SetFlashName(kSelUnknown);
    // The page takes the new name but has no record to load, so the 8 from the B27A part stays in
    // its values.
    EXPECT_EQ(frame.FlashPage().FlashName(), kSelUnknown);
    EXPECT_EQ(frame.FlashPage().PageValues().xlcStopWr, 8);
    // and OK then writes no flash section at all.
    std::string const before = testsupport::ReadHostFile(ExtendFile());
    // The kept values belong to B27A. Saving them under an unknown part would put them in the
    // wrong record, so the file must stay as it was.
    Run(frame, [](FaeFrame& f) { Ok(f); });
    EXPECT_EQ(testsupport::ReadHostFile(ExtendFile()), before);
}

TEST_F(FaeCfgTest, AlgorithmPageStoresSwitchBitsPreferenceAndThresholds) {
    using A = CDlgFaeAlgParam;
    // Read before the frame opens and compared twice: with the box while it is shown, and with the
    // setting after OK, where this untouched switch must not have changed.
    bool const eraseAll = Conf()->GetIsEraseAllBlk();
    FaeFrame frame;
    // Before a flash: the switches of the flash show the all-ones start,
    // the production switches what is stored.
    Run(frame, [eraseAll](FaeFrame& f) {
        A& p = f.AlgPage();
        // The page's own table supplies ids and captions, so a switch added to it is covered here
        // without a change.
        for (const auto& [id, caption] : A::kAlgSwitches) EXPECT_EQ(Box(p, id).GetCheck(), BST_CHECKED) << caption;
        EXPECT_EQ(Box(p, 1539).GetCheck() == BST_CHECKED, eraseAll);
    });
    // B27A: plane alignment needed, capacity preference not supported.
    frame.SetFlashName(kSelB27A);
    Run(frame, [](FaeFrame& f) {
        A& p = f.AlgPage();
        // 0xA5: bits 0, 2, 5, 7.
        for (std::size_t bit = 0; bit < 8; ++bit) {
            // The table's order is the bit order. 0xA5 is 10100101 in binary: shifted right by 2
            // it is 0x29, whose low bit is 1, so entry 2 is ticked, while entry 1 is clear.
            EXPECT_EQ(Box(p, A::kAlgSwitches[bit].first).GetCheck() == BST_CHECKED, (0xA5 >> bit & 1) != 0) << bit;
        }
        // Clearing all switches first makes the stored mark depend on just the two ticked next.
        for (const auto& [id, caption] : A::kAlgSwitches) Box(p, id).SetCheck(BST_UNCHECKED);
        Box(p, 1679).SetCheck(BST_CHECKED);  // IDLELowPower
        Box(p, 1308).SetCheck(BST_CHECKED);  // Watchdog
        // A click toggles the box, so it is cleared first to make the click end in a tick.
        // SetCheck alone would not show that the click updates the two preference buttons.
        Box(p, A::IDC_VIRTUAL_PLANE).SetCheck(BST_UNCHECKED);
        p.GetDlgItem(A::IDC_VIRTUAL_PLANE)->SendMessage(WM_LBUTTONDOWN, 0, 0);  // now ticked
        EXPECT_EQ(Box(p, A::IDC_VIRTUAL_PLANE).GetCheck(), BST_CHECKED);
        // The part does not support the capacity preference, so that button stays closed even with
        // the switch ticked, and performance is chosen.
        EXPECT_FALSE(Enabled(p, A::IDC_CAPACITY_PREFERRED));
        EXPECT_TRUE(Enabled(p, A::IDC_PERFORMANCE_PREFERRED));
        EXPECT_EQ(Box(p, A::IDC_PERFORMANCE_PREFERRED).GetCheck(), BST_CHECKED);
        Type(p, 1010, "70000");  // D2H
        Type(p, 1012, "12");     // TabOpBlk
        Ok(f);
    });
    CExtendFlashConf::ReleaseInstance();
    KeyValues s = Read(ExtendFile(), kB27A);
    // 0x41 is 0x40 plus 0x01: bits 6 and 0, the two switches ticked above.
    EXPECT_EQ(s["ALG_K2_BAD_BLK_QUEUE_MARK"], "0x41");
    // The preference is stored as plane alignment: performance gives True here, and capacity gives
    // False in the second half.
    EXPECT_EQ(s["ALG_VIRTUAL_BIND_NEED_PLANE_ALIGN"], "True");
    EXPECT_EQ(s["ALG_VIRTUAL_BIND_SUPPORT_CAP_PRE"], "False");
    EXPECT_TRUE(Conf()->GetIsVirtualPlaenBindBlk());
    EXPECT_EQ(Conf()->GetIsEraseAllBlk(), eraseAll);
    ExpectGolden(Read(root.HostPath("UI_3/Conf/FAE/FASet.ini"), "ALG"), "fae-faset-alg.ini", "ALG");

    // A part that supports the capacity preference: both buttons are open
    // while the switch is ticked; cleared, they keep what they show.
    PublicW32::IIniFile ext(ExtendFile());
    // Edits the record directly to get a part with the other abilities. The instance released next
    // still had the old values, and the new frame must load these.
    ext.WriteString(kB27A, "ALG_VIRTUAL_BIND_SUPPORT_CAP_PRE", "True");
    ext.WriteString(kB27A, "ALG_VIRTUAL_BIND_NEED_PLANE_ALIGN", "False");
    CExtendFlashConf::ReleaseInstance();
    // A new frame is needed because the first one's pages already hold this part and would not
    // reload it.
    FaeFrame other;
    other.SetFlashName(kSelB27A);
    Run(other, [](FaeFrame& f) {
        A& p = f.AlgPage();
        EXPECT_TRUE(Enabled(p, A::IDC_CAPACITY_PREFERRED));
        EXPECT_EQ(Box(p, A::IDC_CAPACITY_PREFERRED).GetCheck(), BST_CHECKED);
        // The switch was stored as ticked by the first OK, so this click clears it.
        p.GetDlgItem(A::IDC_VIRTUAL_PLANE)->SendMessage(WM_LBUTTONDOWN, 0, 0);  // now clear
        EXPECT_FALSE(Enabled(p, A::IDC_CAPACITY_PREFERRED));
        EXPECT_FALSE(Enabled(p, A::IDC_PERFORMANCE_PREFERRED));
        // The button keeps its tick while disabled, and OK still stores the capacity choice, as
        // the False at the end shows.
        EXPECT_EQ(Box(p, A::IDC_CAPACITY_PREFERRED).GetCheck(), BST_CHECKED);
        Ok(f);
    });
    CExtendFlashConf::ReleaseInstance();
    EXPECT_EQ(Read(ExtendFile(), kB27A)["ALG_VIRTUAL_BIND_NEED_PLANE_ALIGN"], "False");
    EXPECT_FALSE(Conf()->GetIsVirtualPlaenBindBlk());
}

TEST_F(FaeCfgTest, ConfigPageWritesFaSetAndTheControllerValues) {
    using C = CFAECfgDlg;
    FaeFrame frame;
    frame.SetFlashName(kSelB27A);
    Run(frame, [](FaeFrame& f) {
        C& p = f.ConfigPage();
        // The list is not in the order of the type numbers: entry 1 is type 5, and entry 2, chosen
        // below, is stored as type 4.
        EXPECT_EQ(Combo(p, C::IDC_MCU).GetCurSel(), 1);  // MCU_TYPE 5
        EXPECT_EQ(Text(p, C::IDC_VDT_LEVEL), "3");
        EXPECT_EQ(Text(p, 1005), "0x1");
        EXPECT_EQ(Box(p, C::IDC_WARNING).GetCheck(), BST_CHECKED);
        EXPECT_EQ(Box(p, C::IDC_CHECK_VERSION).GetCheck(), BST_CHECKED);
        EXPECT_FALSE(Enabled(p, C::IDC_ADD));  // FIX_FLASH_EN off
        Combo(p, C::IDC_MCU).Choose(2);
        Box(p, C::IDC_PRETEST).SetCheck(BST_CHECKED);
        Box(p, C::IDC_CHECK_VERSION).SetCheck(BST_UNCHECKED);
        Box(p, C::IDC_CHECK_RDT_LOOP).SetCheck(BST_CHECKED);
        Type(p, C::IDC_VDT_LEVEL, "10");
        // 0x1ff does not fit in 8 bits; its low 8 bits are 0xff.
        Type(p, 1013, "0x1ff");  // low 8 bits
        Type(p, 1007, "ab");
        // The largest customer number the field accepts, one below the first refused.
        Type(p, C::IDC_CUSTOMER, "65535");
        // The fixed list is built from the entries even with the switch
        // off; two entries of one part store its ID once.
        auto& select = Combo(p, C::IDC_FLASH_SELECT);
        // SetCurSel only moves the selection, which is what the add command reads. The search
        // starts at -1 to cover the list from its first entry.
        select.SetCurSel(select.FindStringExact(-1, "64L,512Gbit,B27A_512Gb_QLC(B27A)(VaqPellHC)"));
        // The command goes straight to the page because its button is disabled while FIX_FLASH_EN
        // is off.
        p.SendMessage(WM_COMMAND, C::IDC_ADD, 1);
        p.SendMessage(WM_COMMAND, C::IDC_ADD, 1);
        select.SetCurSel(select.FindStringExact(-1, "64L,256Gbit,B17A_256Gb_TLC(B17A)(VaqPellHC)"));
        p.SendMessage(WM_COMMAND, C::IDC_ADD, 1);
        // The list keeps repeats: two B27A entries and one B17A entry. They are reduced to one ID
        // per part at the save.
        EXPECT_EQ(Combo(p, C::IDC_FIX_ID).GetCount(), 3);
        Ok(f);
    });
    EXPECT_TRUE(backend.Boxes().empty());
    ExpectGolden(Read(root.HostPath("UI_3/Conf/FAE/FASet.ini"), "RDT"), "fae-faset.ini", "RDT");
    ExpectGolden(Read(root.HostPath("UI_3/Conf/FAE/FASet.ini"), "OTHER"), "fae-faset.ini", "OTHER");
    KeyValues fix = Read(root.HostPath("UI_3/Conf/FAE/FASet.ini"), "FIX_FLASH");
    // The whole section is compared, so a third FIX_ID key would fail too. B17A's ID comes first
    // although it was added last, since the list is sorted and "64L,256Gbit" comes before
    // "64L,512Gbit".
    EXPECT_EQ(fix, (KeyValues{{"FIX_ID_0", "2CC40832A600"}, {"FIX_ID_1", "2CC41832A200"}, {"FIX_FLASH_EN", "0"}}));
    EXPECT_EQ(Read(root.HostPath("UI_3/Conf/FAE/FASet.ini"), "K3")["CHECK_VERSION"], "False");
    EXPECT_EQ(Read(root.HostPath("UI_3/Conf/FAE/FASet.ini"), "K2")["CHECK_RDT_LOOP"], "True");
    // Dropping the settings instance makes the checks below start from what was stored, not from
    // values still in memory.
    CSettingConf::ReleaseInstance();
    EXPECT_EQ(Conf()->GetMcuType(), 4);
    EXPECT_EQ(Conf()->GetCsBtCoreType(), 3);
    EXPECT_FALSE(Conf()->GetCsBtCh3Flag());
}

// Flash Select, filled from every part the station knows, names the part of
// the flash the page was handed (the active set's), whichever part's entries
// came last.
TEST_F(FaeCfgTest, FlashSelectNamesThePartOfTheActiveSet) {
    using C = CFAECfgDlg;
    // Two parts are tried because a page that just kept the last entry it added could be right for
    // one of them by chance.
    for (const char* part : {"B27A_512Gb_QLC", "B17A_256Gb_TLC"}) {
        SCOPED_TRACE(part);
        FaeFrame frame;
        // The first four characters give the bracketed short name, so the first pass builds
        // "MP,512Gbit,B27A_512Gb_QLC(B27A)(T7)".
        frame.SetFlashName(std::string("MP,512Gbit,") + part + "(" + std::string(part).substr(0, 4) + ")(T7)");
        std::string shown;
        int count = 0;
        Run(frame, [&](FaeFrame& f) {
            CComboBox& select = Combo(f.ConfigPage(), C::IDC_FLASH_SELECT);
            count = select.GetCount();
            // With no selection the text stays empty, and the search below then fails with that
            // empty text in its message.
            if (select.GetCurSel() >= 0) shown = select.GetLBText(select.GetCurSel());
        });
        EXPECT_GT(count, 2);
        // The comma and the bracket tie the match to the whole part field, so a longer name that
        // merely contains the part does not count.
        EXPECT_NE(shown.find(std::string(",") + part + "("), std::string::npos) << shown;
    }
}

TEST_F(FaeCfgTest, CustomerNumberRefusesLettersAndValuesPast65535) {
    using C = CFAECfgDlg;
    // A null box means the text is accepted without a message. The limit is on the value, not the
    // length: 65535 stays, 65536 is cleared.
    const struct {
        const char* typed;
        const char* kept;
        const char* box;
    } cases[] = {{"65535", "65535", nullptr}, {"65536", "", C::kTooLargeText}, {"12a", "", C::kIllegalCharText},
                 {"0000070000", "", C::kTooLargeText}, {"", "", nullptr}};
    FaeFrame frame;
    Run(frame, [&](FaeFrame& f) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            // The backend collects message boxes over the whole run, so each case counts from
            // where the last one ended.
            std::size_t const boxes = backend.Boxes().size();
            Type(f.ConfigPage(), C::IDC_CUSTOMER, c.typed);
            EXPECT_EQ(Text(f.ConfigPage(), C::IDC_CUSTOMER), c.kept);
            // Exactly one box for a refusal: clearing the field changes the text again, and that
            // must not bring up a second one. The assert also guards back() below.
            ASSERT_EQ(backend.Boxes().size(), boxes + (c.box ? 1 : 0));
            if (c.box) {
                EXPECT_EQ(backend.Boxes().back().text, c.box);
            }
        }
    });
}

TEST_F(FaeCfgTest, DeleteRemovesTheSelectedFixedEntryOnly) {
    using C = CFAECfgDlg;
    FaeFrame frame;
    Run(frame, [](FaeFrame& f) {
        C& p = f.ConfigPage();
        auto& fix = Combo(p, C::IDC_FIX_ID);
        // Added out of order because the list sorts itself: the entries stand as a, b, c, so index
        // 1 is "b".
        fix.AddString("b");
        fix.AddString("a");
        fix.AddString("c");
        fix.SetCurSel(-1);
        // Without a selection the command must leave the list alone and not fall back to an entry
        // of its own choice.
        p.SendMessage(WM_COMMAND, C::IDC_DELETE, 1);  // nothing selected
        EXPECT_EQ(fix.GetCount(), 3);
        fix.SetCurSel(1);  // "b"
        p.SendMessage(WM_COMMAND, C::IDC_DELETE, 1);
        ASSERT_EQ(fix.GetCount(), 2);
        EXPECT_EQ(fix.GetLBText(0), "a");
        EXPECT_EQ(fix.GetLBText(1), "c");
        fix.SetCurSel(0);
        p.SendMessage(WM_COMMAND, C::IDC_DELETE, 1);
        // Selected again before the second delete, so the test does not depend on where a delete
        // leaves the selection.
        fix.SetCurSel(0);
        p.SendMessage(WM_COMMAND, C::IDC_DELETE, 1);
        EXPECT_EQ(fix.GetCount(), 0);
        EXPECT_EQ(fix.GetCurSel(), -1);
    });
}

TEST_F(FaeCfgTest, UpdateCheckFileRewritesTheIntegrityLists) {
    // The shipped tree, its scan scripts packed as the list covers them.
    testsupport::PackScanScripts(root);
    // The configuration files are unpacked first, because the lists are built and checked with
    // those copies in place.
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    std::string const extend = ExtendFile();
    // A stale list fails the start-up check before the update.
    ASSERT_TRUE(SetCfgFileMd5());
    // A comment line changes no setting but does change the file's sum. The temporary stream
    // closes at the end of the statement, so the text is on disk before the check.
    std::ofstream(extend, std::ios::app) << "; edited\r\n";
    ASSERT_FALSE(CheckCfgFileMd5());
    FaeFrame frame;
    // The page's command runs inside the modal frame, and Run closes the frame afterwards without
    // OK, so the lists change through the button alone.
    Run(frame, [](FaeFrame& f) { f.ConfigPage().SendMessage(WM_COMMAND, CFAECfgDlg::IDC_UPDATE_CHECK_FILE, 1); });
    ASSERT_EQ(backend.Boxes().size(), 1u);
    EXPECT_EQ(backend.Boxes()[0].text, "Set Key File Md5 Success!");
    EXPECT_TRUE(CheckCfgFileMd5());
    // The code list now covers the code files the production checks.
    EXPECT_EQ(CheckCodeFileMd5(root.Host() + "\\ssd\\Code\\B27A\\scan\\RdtScan.bin", CodeCheckListPath()), 1);
    // A listed file edited afterwards fails the check again.
    std::ofstream(extend, std::ios::app) << "; edited again\r\n";
    // A check that had merely been switched off by the update would still pass here.
    EXPECT_FALSE(CheckCfgFileMd5());

    // A listed file without its copy: the failure is reported.
    std::filesystem::remove(extend);
    // The file is gone, so no sum can be made for it. The boxes add up over both runs, hence index
    // 1 for the second message.
    Run(frame, [](FaeFrame& f) { f.ConfigPage().SendMessage(WM_COMMAND, CFAECfgDlg::IDC_UPDATE_CHECK_FILE, 1); });
    ASSERT_EQ(backend.Boxes().size(), 2u);
    EXPECT_EQ(backend.Boxes()[1].text, "Set Key File Md5 fail!");
}

TEST_F(FaeCfgTest, TheParameterPageOpensTheFrame) {
    CParameterDlg page;
    ASSERT_TRUE(page.Create(nullptr));
    // The page is created locked, and on a locked page the click below would open nothing.
    page.EnableEditCtrls(true);  // the sub-dialog buttons work on the unlocked page
    std::string opened;
    // The page makes the frame itself, so the test has no frame object for Run and sets its own
    // hook, which knows the window just by its caption.
    backend.SetModalHook([&](CWnd& d) {
        opened = d.GetWindowText();
        // Posted, not sent, so the close is handled after the hook has returned.
        d.PostMessage(WM_CLOSE);
    });
    page.GetDlgItem(CParameterDlg::IDC_FAE_CFG)->SendMessage(WM_LBUTTONDOWN, 0, 0);
    backend.SetModalHook({});
    EXPECT_EQ(opened, "FAE CFG");
}

}  // namespace
