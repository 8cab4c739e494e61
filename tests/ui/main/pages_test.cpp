// The parameter and result pages as the frame and the Main page use them:
// the per-port result window keeps what it is handed and finds its error
// text, the password dialog hands back what was typed on OK only, and the
// fixed-flash list decides which flash IDs are allowed.
#include <gtest/gtest.h>

#include "common/SettingConf.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Headless.h"
#include "ui/param/ParamPages.h"
#include "ui/result/DetailViews.h"

namespace {

class PagesTest : public testsupport::ToolTreeTest {
protected:
    ui::CHeadlessBackend backend;
};

TEST_F(PagesTest, DetailWindowKeepsWhatItGetsAndLooksItsErrorUp) {
    root.WriteFile("UI_3/ErrcodeDescribe_en.csv", "code,text\r\n0x12,Erase fail\r\n18x,not a code\r\n19,Other\r\n");
    root.WriteFile("UI_3/ErrcodeDescribe.csv", "code,text\r\n18,\xB2\xC1\xB3\xFD\r\n");
    CMPDetailInfoDlg dlg(4);
    EXPECT_EQ(dlg.m_byPort, 4);
    _STR_DISK_PARAM disk;
    InitDiskParam(&disk);
    disk.tChannelModel.abyChannel[0] = 0;
    disk.tChannelModel.abyChannel[2] = 0;
    disk.tCeModel.abyCe[0][0] = 0;
    disk.tCeModel.abyCe[2][3] = 0;
    dlg.SetDiskParam(disk);
    EXPECT_EQ(dlg.m_byChannelMask, 0x05);
    EXPECT_EQ(dlg.m_dwCeMask, 0x09u);
    const BYTE block[3] = {1, 2, 3};
    dlg.SetMpResultData(block, 3);
    dlg.SetMpStatus(5, 1, "scan");
    dlg.SetFlashIdInfo(1, 2, 3, 4);
    EXPECT_EQ(dlg.m_resultBlocks, (std::vector<std::vector<BYTE>>{{1, 2, 3}}));
    EXPECT_EQ(dlg.m_strStatus, "scan");

    Conf()->SetLaguageType(1);
    dlg.SetErrorCode(0x12);
    EXPECT_FALSE(dlg.m_bPassed);
    EXPECT_EQ(dlg.m_strErrorText, "Erase fail");
    Conf()->SetLaguageType(3);
    dlg.LoadErrCodeDescribe();
    EXPECT_EQ(dlg.m_strErrorText, "\xB2\xC1\xB3\xFD");
    dlg.SetErrorCode(77);  // in neither file
    EXPECT_EQ(dlg.m_strErrorText, "");
    dlg.SetErrorCode(0);
    EXPECT_TRUE(dlg.m_bPassed);

    dlg.ResetMpInfo();
    EXPECT_TRUE(dlg.m_resultBlocks.empty());
    EXPECT_EQ(dlg.m_nStatusCount, 0u);
    EXPECT_EQ(dlg.m_strStatus, "");
    EXPECT_EQ(dlg.m_dwErrorCode, 0u);
}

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
    EXPECT_TRUE(IsFlashIdAllowed("2C84"));
    fae.FIX_FLASH_EN = 1;
    ASSERT_TRUE(Conf()->SetFaeSet(fae));
    EXPECT_TRUE(IsFlashIdAllowed("98DE98B2"));
    EXPECT_FALSE(IsFlashIdAllowed("2C84"));
    EXPECT_FALSE(IsFlashIdAllowed(""));
}

}  // namespace
