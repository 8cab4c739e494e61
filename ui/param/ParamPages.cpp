/*
 * Builds the parameter page as a grid of buttons, each bound in the constructor to a modal
 * sub-dialog or to the password check. The sub-dialogs are made once with the page and reused at
 * every click, and the two RDT dialogs work on the page's own record. The password check unlocks
 * the page, while saving depends on the in-production flags alone. The fixed-flash check stands
 * apart and reads the settings anew at each call.
 */
#include "ui/param/ParamPages.h"

#include <algorithm>

#include "common/SettingConf.h"
#include "platform/message.h"
#include "ui/core/App.h"

UINT ParameterTemplateId(int portCount) { return portCount == 8 ? 152 : 178; }

namespace {

// The page's form comes later; for now it offers the buttons of its
// sub-dialogs where the page will have them.
ui::DialogTemplate ParameterPageTemplate(int portCount) {
    ui::DialogTemplate t = EmptyPageTemplate(ParameterTemplateId(portCount), "Parameter");
    const std::pair<UINT, const char*> buttons[] = {{CParameterDlg::IDC_EDIT_CFG, "Edit Config"},
                                                    {CParameterDlg::IDC_OTHER_SETTING, "Other Setting"},
                                                    {CParameterDlg::IDC_RDT_SET, "RDT SET"},
                                                    {CParameterDlg::IDC_RDT_BAD_BLK_LEVEL, "RDTBadBlkLevel"},
                                                    {CParameterDlg::IDC_CAPACITY_LEVEL, "Capacity Level Setting"},
                                                    {CParameterDlg::IDC_USB_SETTING, "USB Setting"},
                                                    {CParameterDlg::IDC_FAE_CFG, "FAE_CFG_DLG"}};
    int n = 0;
    for (const auto& [id, caption] : buttons) {
        // Five to a row.
        int const x = 20 + (n % 5) * 180;
        // The sixth button (n = 5) starts the second row: x = 20, y = 60, so its rectangle is {20,
        // 60, 190, 88}, with 10 units left between neighbours in a row.
        int const y = 20 + (n / 5) * 40;
        t.controls.push_back({id, "Button", {x, y, x + 170, y + 28}, caption});
        ++n;
    }
    return t;
}

}  // namespace

// The record is filled before the RDT dialogs receive its address. It is also declared ahead of
// them in the class, so it outlives them on destruction; keep both orders.
CParameterDlg::CParameterDlg(int portCount) : ui::CDialog(ParameterPageTemplate(portCount)) {
    CSettingConf::GetInstance()->GetRdtParam(&m_rdtParam);
    m_pOtherParamFrameDlg = std::make_unique<COtherParamFrameDlg>();
    m_pRdtTestCfgDlg = std::make_unique<CRDTTestCfgDlg>(&m_rdtParam);
    m_pRdtBadBlkLevelCfgDlg = std::make_unique<CRDTBadBlkLevleCfgDlg>(&m_rdtParam);
    m_pCapacityLevelSettingDlg = std::make_unique<CCapacityLevelSettingDlg>();
    m_pUsbSettingFramDlg = std::make_unique<CDlgUSBSettingFram>();
    m_pFaeCfgFramDlg = std::make_unique<CDlgFaeCfgFram>();
    OnCommandId(IDC_EDIT_CFG, [this] { OnEditConfig(); });
    OnCommandId(IDC_OTHER_SETTING, [this] { m_pOtherParamFrameDlg->DoModal(); });
    OnCommandId(IDC_RDT_SET, [this] { m_pRdtTestCfgDlg->DoModal(); });
    OnCommandId(IDC_RDT_BAD_BLK_LEVEL, [this] { m_pRdtBadBlkLevelCfgDlg->DoModal(); });
    OnCommandId(IDC_CAPACITY_LEVEL, [this] { m_pCapacityLevelSettingDlg->DoModal(); });
    OnCommandId(IDC_USB_SETTING, [this] { m_pUsbSettingFramDlg->DoModal(); });
    OnCommandId(IDC_FAE_CFG, [this] { m_pFaeCfgFramDlg->DoModal(); });
}

// The window is destroyed in this body, while the sub-dialogs its button handlers refer to still
// exist.
CParameterDlg::~CParameterDlg() {
    if (m_hWnd) DestroyWindow();
}

// Cancelling or a wrong password changes nothing: a page unlocked earlier stays unlocked, and the
// saved mark is left alone.
bool CParameterDlg::OnEditConfig() {
    CPasswordDlg dlg;
    if (dlg.DoModal() != IDOK) return false;
    CSettingConf* conf = CSettingConf::GetInstance();
    if (!conf->CheckPassWord(dlg.GetPassword())) return false;
    m_bUnlocked = true;
    conf->SetIsParameterSave(FALSE);
    return true;
}

void CParameterDlg::UpdateFlashByDisk(std::vector<_STR_DISK_PARAM> disks) {
    m_disks = std::move(disks);
    // Counts every call, including one that brings an empty or unchanged list.
    ++m_nFlashUpdates;
}

bool CParameterDlg::SaveParamFile() {
    if (m_inProduction.Any()) {
        ui::AfxMessageBox(kInProductionText, MB_OK);
        return false;
    }
    // Without a main window the notice is skipped and the call still answers true.
    if (HWND const main = ui::FindProcessMainWindow(0)) plat::SendMessageA(main, WM_PARAM_FILE_CHANGE, 0, 0);
    return true;
}

bool IsFlashIdAllowed(const std::string& flashId) {
    // An enabled but empty list admits no ID.
    _STR_FAE_SET const fae = CSettingConf::GetInstance()->GetFaeSet();
    if (!fae.FIX_FLASH_EN) return true;
    return std::find(fae.FIX_ID.begin(), fae.FIX_ID.end(), flashId) != fae.FIX_ID.end();
}
