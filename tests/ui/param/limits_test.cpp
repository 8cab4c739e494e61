// The parameter pages where a value sits at the end of what they offer: a
// set holding the last entry of a list shows that entry and keeps it through
// an apply; the RDT settings at the top of each range; and an apply that
// changes the flash selection and its clock together.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "common/INI/IniFile.h"
#include "flashconf/ExtendFlashConf.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Headless.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/RdtDialogs.h"

namespace {

// Values are stored first, then the page is opened on them and applied, so a list that is one
// entry short shows up as a wrong selection or as a changed value in the file.
class ParamLimitsTest : public testsupport::ToolTreeTest {
protected:
    void TearDown() override {
        // A test's hook can refer to locals that are gone by now, so it is cleared before the page
        // and the records are.
        backend.SetModalHook({});
        page.reset();
        CExtendFlashConf::ReleaseInstance();
        ToolTreeTest::TearDown();
    }
    // Tests call this after they have stored their values, because the page fills its controls as
    // it is created.
    CParameterDlg& OpenPage() {
        page = std::make_unique<CParameterDlg>();
        EXPECT_TRUE(page->Create(nullptr));
        return *page;
    }
    ui::CComboBox& Combo(ui::CWnd& dlg, UINT id) {
        auto* combo = dynamic_cast<ui::CComboBox*>(dlg.GetDlgItem(static_cast<int>(id)));
        // Not an ASSERT, as that needs a function returning void. The message gives the id, and
        // the control must exist for the reference below.
        EXPECT_NE(combo, nullptr) << id;
        return *combo;
    }

    ui::CHeadlessBackend backend;
    std::unique_ptr<CParameterDlg> page;
};

TEST_F(ParamLimitsTest, ASetHoldingTheLastEntryOfEachListShowsItAndAnApplyKeepsIt) {
    using D = CParameterDlg;
    // One table serves three steps: the values are written, the lists named in it are checked on
    // the page, and the file is compared after the apply.
    struct Stored {
        const char* section;
        const char* key;
        const char* value;
        UINT list;  // 0: a value the lists depend on
    } const stored[] = {
        {"SERIAL_NO", "SN_LEN", "20", D::IDC_SN_LEN},
        {"SERIAL_NO", "SN_TYPE", "3", D::IDC_SN_TYPE},
        {"DISK_CAP", "CAP_TYPE", "0", 0},
        {"DISK_CAP", "CAP_CNT", "3", 0},
        {"DISK_CAP", "CAP_0", "128", 0},
        {"DISK_CAP", "CAP_1", "256", 0},
        {"DISK_CAP", "CAP_2", "512", 0},
        {"DISK_CAP", "SELECT_DISK_SIZE", "512", D::IDC_DISK_SIZE},
        {"MP_INFO", "PRODUC_TIME", "3", D::IDC_PRODUCTION_TIMEOUT},
        {"TEST_PROCEDURE", "IS_RDT_TEST", "False", 0},
        {"TEST_PROCEDURE", "PROGRAM_MODE", "3", D::IDC_PROGRAM_MODE_LIST},
        {"CID", "FLASH_CONTROL_DRIVING", "11", D::IDC_FLASH_CTL_DRIVING},
        {"CID", "FLASH_DQS/DATA_DRIVING", "11", D::IDC_FLASH_DQS_DRIVING},
        {"CID", "FORM_FACTOR", "1", D::IDC_FORM_FACTOR},
    };
    PublicW32::IIniFile param = Param();
    // The supporting rows matter as much as the lists: three capacities of 128, 256 and 512 make
    // 512 the last disk size offered.
    for (const Stored& s : stored) ASSERT_TRUE(param.WriteString(s.section, s.key, s.value)) << s.key;
    param.WriteDouble("CID", "MAX_SATA_SPEED0", 1.5);
    param.WriteDouble("CID", "MAX_SATA_SPEED1", 3.0);
    param.WriteDouble("CID", "MAX_SATA_SPEED2", 6.0);
    param.WriteDouble("CID", "MAX_SATA_SPEED", 6.0);
    // Kept as the text the file holds, so the comparison after the apply does not depend on how a
    // double is written out.
    std::string const speedBefore = param.GetString("CID", "MAX_SATA_SPEED", "");

    D& p = OpenPage();
    for (const Stored& s : stored) {
        if (s.list == 0) continue;
        ui::CComboBox& list = Combo(p, s.list);
        // An empty list has count 0 and selection -1, which equals count - 1, so the next check
        // would pass without this one.
        ASSERT_GT(list.GetCount(), 0) << s.key;
        EXPECT_EQ(list.GetCurSel(), list.GetCount() - 1) << s.key;
    }
    ui::CComboBox& speeds = Combo(p, D::IDC_MAX_SATA_SPEED);
    ASSERT_EQ(speeds.GetCount(), 3);
    // The three speeds give entries 0 to 2, and 6.0 is the last.
    EXPECT_EQ(speeds.GetCurSel(), 2);

    ASSERT_EQ(p.SaveParamToSettings(), 1);
    // The supporting values are compared too, so an apply that kept the selection but rewrote the
    // capacities would fail.
    for (const Stored& s : stored) EXPECT_EQ(param.GetString(s.section, s.key, ""), s.value) << s.key;
    EXPECT_EQ(param.GetString("CID", "MAX_SATA_SPEED", ""), speedBefore);
}

TEST_F(ParamLimitsTest, RdtSettingsAtTheTopOfTheirRangesAreShownAndKept) {
    using R = CRDTTestCfgDlg;
    _STR_RDT_PARAM rdt{};
    // Starts from the stored settings, so the fields not raised below have ordinary values.
    Conf()->GetRdtParam(&rdt);
    rdt.REF_MODE = 1;
    rdt.SLC_LOOP = 127;
    rdt.TLC_LOOP = 127;
    rdt.SLC_ECC_TH = 60;
    rdt.TLC_ECC_TH = 60;
    rdt.TEMP_TH = 100;
    // Pointers to members let one loop set the nine byte counters to 255, the most a byte holds. A
    // list that stopped at 254 would have no entry for it.
    for (BYTE _STR_RDT_PARAM::*count :
         {&_STR_RDT_PARAM::TOTAL_FAIL_CNT_TH, &_STR_RDT_PARAM::ERASE_FAIL_CNT_TH, &_STR_RDT_PARAM::PROGRAM_FAIL_CNT_TH,
          &_STR_RDT_PARAM::READ_FAIL_CNT_TH, &_STR_RDT_PARAM::BAD_BLOCK_CNT_TH, &_STR_RDT_PARAM::VDT_CNT_TH,
          &_STR_RDT_PARAM::ERASE_FAIL_CNT_TH_LUN, &_STR_RDT_PARAM::PROGRAM_FAIL_CNT_TH_LUN,
          &_STR_RDT_PARAM::READ_FAIL_CNT_TH_LUN})
        rdt.*count = 255;
    // A copy is needed because the dialog gets a pointer to rdt and writes the result into that
    // same object.
    _STR_RDT_PARAM const before = rdt;

    CRDTTestCfgDlg dlg(&rdt);
    backend.SetModalHook([&](ui::CWnd& d) {
        for (UINT id : {R::IDC_REF_MODE, R::IDC_SLC_LOOP, R::IDC_TLC_LOOP, R::IDC_SLC_ECC_TH, R::IDC_TLC_ECC_TH,
                        R::IDC_TEMP_TH, R::IDC_TOTAL_FAIL, R::IDC_ERASE_FAIL, R::IDC_PROGRAM_FAIL, R::IDC_READ_FAIL,
                        R::IDC_BAD_BLOCK_LUN, R::IDC_ERASE_FAIL_LUN, R::IDC_PROGRAM_FAIL_LUN, R::IDC_READ_FAIL_LUN,
                        R::IDC_VDT_CNT}) {
            ui::CComboBox& list = Combo(d, id);
            // A list with a single entry would have its first entry as its last, which would prove
            // nothing about the end of the range.
            EXPECT_GT(list.GetCount(), 1) << id;
            EXPECT_EQ(list.GetCurSel(), list.GetCount() - 1) << id;
        }
        // OK turns the selections back into numbers, so an index mistaken for a value would show
        // in the checks after DoModal.
        d.GetDlgItem(static_cast<int>(R::IDC_OK))->SendMessage(WM_LBUTTONDOWN, 0, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(rdt.REF_MODE, before.REF_MODE);
    EXPECT_EQ(rdt.SLC_LOOP, 127);
    EXPECT_EQ(rdt.TLC_LOOP, 127);
    EXPECT_EQ(rdt.SLC_ECC_TH, 60);
    EXPECT_EQ(rdt.TLC_ECC_TH, 60);
    EXPECT_EQ(rdt.TEMP_TH, 100);
    EXPECT_EQ(rdt.TOTAL_FAIL_CNT_TH, 255);
    EXPECT_EQ(rdt.READ_FAIL_CNT_TH_LUN, 255);
    EXPECT_EQ(rdt.VDT_CNT_TH, 255);
}

// The flash clock belongs to the record of the flash the apply selects: with
// the selection and the clock changed together, the newly selected flash's
// record takes the clock and the one selected before keeps its own.
TEST_F(ParamLimitsTest, AnApplyChangingFlashAndClockPutsTheClockOnTheNewFlash) {
    // The overlay adds the records this test needs, and the instance is dropped so that they are
    // loaded.
    testsupport::OverlayFlashSections(root, "param-flash-list");
    CExtendFlashConf::ReleaseInstance();
    // The setting that permits a change of flash is switched on in a copy of the stored set,
    // leaving its other fields as they were.
    _STR_FAE_SET fae = Conf()->GetFaeSet();
    fae.SUPPORT_CHANGE_FLASH = 1;
    ASSERT_TRUE(Conf()->SetFaeSet(fae));
    const std::string id = "2CD40C32AA00";
    // The 96GB entry's record lies in the ssd extended file, the 128GB one's in the main file.
    const std::string mcu = "(" + Conf()->GetMcuTypeName() + ")";
    // The two selections share one flash ID and differ only in the size suffix, so the ID alone
    // cannot tell their records apart.
    const std::string was = "64L,1024Gbit,N18A_1Tb_QLC(N18A)_128GB" + mcu;
    const std::string now = "64L,1024Gbit,N18A_1Tb_QLC(N18A)_96GB" + mcu;
    Conf()->SetFlashSelect(was);
    // Drops the instance on each call, so the clock words come from the files and not from records
    // the page changed in memory.
    auto words = [&](const std::string& select) {
        CExtendFlashConf::ReleaseInstance();
        _STR_EXTEND_FLASH_INFO info{};
        EXPECT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(select, &info, id.c_str())) << select;
        return std::make_pair(info.dwCpmTrxClkSourSel, info.dwCpmTrxClkPeriod);
    };
    const auto clock166 = std::make_pair(0x02020202u, 0x01010101u);
    const auto wasBefore = words(was);
    // Neither record may start at the new clock, or the final checks could pass with nothing
    // written.
    ASSERT_NE(wasBefore, clock166);
    ASSERT_NE(words(now), clock166);
    std::string wasPath, nowPath;
    ASSERT_TRUE(GetExtendFlashCfgPath(id.c_str(), was, wasPath));
    ASSERT_TRUE(GetExtendFlashCfgPath(id.c_str(), now, nowPath));
    // The records lie in different files, so an apply that chose the path by the old selection
    // would write to the wrong one.
    ASSERT_NE(wasPath, nowPath);

    CParameterDlg& p = OpenPage();
    // The ID is set by hand in place of one read from a disk, and the flash list is then rebuilt
    // for it.
    p.m_strDiskFlashId = id;
    p.m_cbFlashSelect.ResetContent();
    p.AddFlashNames("_128GB", id);
    ASSERT_EQ(p.m_cbFlashSelect.GetCount(), 2);
    // Fixes that entry 0 is the 96GB flash before it is selected by index.
    ASSERT_EQ(p.m_cbFlashSelect.GetLBText(0), now);
    p.m_cbFlashSelect.SetCurSel(0);
    // Selection and clock are both changed before the one apply, so the order in which it stores
    // them decides which record gets the clock.
    p.m_cbFlashClock.SetCurSel(2);  // 166 MHz
    ASSERT_EQ(p.SaveParamToSettings(), 1);

    EXPECT_EQ(Conf()->GetFlashSelect(), now);
    EXPECT_EQ(words(now), clock166);
    // The old flash's words must be exactly what they were, not merely different from the new
    // clock.
    EXPECT_EQ(words(was), wasBefore);
}

}  // namespace
