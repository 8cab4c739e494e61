// The parameter and result pages as the frame and the Main page use them:
// the password dialog hands back what was typed on OK only, and the
// fixed-flash list decides which flash IDs are allowed.
#include <gtest/gtest.h>

#include "common/SettingConf.h"
#include "tests/support/ToolTree.h"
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
#include "ui/result/DetailViews.h"

namespace {

class PagesTest : public testsupport::ToolTreeTest {
protected:
    ui::CHeadlessBackend backend;
};

TEST_F(PagesTest, PasswordIsHandedBackOnOkOnly) {
    for (bool ok : {true, false}) {
        CPasswordDlg dlg;
        backend.SetModalHook([&](ui::CWnd& wnd) {
            ui::CWnd* edit = wnd.GetDlgItem(CPasswordDlg::IDC_PASSWORD);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(ui::CWnd::GetFocus(), edit);
            edit->SetWindowText("s3cret");
            wnd.SendMessage(WM_COMMAND, ok ? ui::IDOK_COMMAND : ui::IDCANCEL_COMMAND, 0);
        });
        EXPECT_EQ(dlg.DoModal(), ok ? IDOK : IDCANCEL);
        EXPECT_EQ(dlg.GetPassword(), ok ? "s3cret" : "");
    }
}

TEST_F(PagesTest, FixedFlashListDecidesAllowedIds) {
    _STR_FAE_SET fae = Conf()->GetFaeSet();
    fae.FIX_FLASH_EN = 0;
    fae.FIX_ID = {"98DE98B2"};
    ASSERT_TRUE(Conf()->SetFaeSet(fae));
    EXPECT_TRUE(IsFlashIdAllowed("2C84", *Conf()));
    fae.FIX_FLASH_EN = 1;
    ASSERT_TRUE(Conf()->SetFaeSet(fae));
    EXPECT_TRUE(IsFlashIdAllowed("98DE98B2", *Conf()));
    EXPECT_FALSE(IsFlashIdAllowed("2C84", *Conf()));
    EXPECT_FALSE(IsFlashIdAllowed("", *Conf()));
}

}  // namespace
