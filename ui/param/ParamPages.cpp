#include "ui/param/ParamPages.h"

#include <algorithm>

#include "common/SettingConf.h"
#include "platform/message.h"
#include "ui/core/App.h"
#include "ui/main/MainFramDlg.h"

UINT ParameterTemplateId(int portCount) { return portCount == 8 ? 152 : 178; }

CParameterDlg::CParameterDlg(int portCount)
    : ui::CDialog(EmptyPageTemplate(ParameterTemplateId(portCount), "Parameter")) {}

void CParameterDlg::UpdateFlashByDisk(std::vector<_STR_DISK_PARAM> disks) {
    m_disks = std::move(disks);
    ++m_nFlashUpdates;
}

bool CParameterDlg::SaveParamFile() {
    if (m_inProduction.Any()) {
        ui::AfxMessageBox(kInProductionText, MB_OK);
        return false;
    }
    if (HWND const main = ui::FindProcessMainWindow(0)) plat::SendMessageA(main, WM_PARAM_FILE_CHANGE, 0, 0);
    return true;
}

CBinBadBlkThreshDlg::CBinBadBlkThreshDlg() : ui::CDialog(EmptyPageTemplate(188, "BIN Cfg")) {}

BOOL CBinBadBlkThreshDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    SetWindowText(BuildMainTitle());
    return TRUE;
}

CErrCodeInstructionDlg::CErrCodeInstructionDlg()
    : ui::CDialog(ui::DialogTemplate{"ErrorCode Description", {0, 0, 600, 400}, {}}) {}

CPasswordDlg::CPasswordDlg()
    : ui::CDialog(ui::DialogTemplate{"Password",
                                     {0, 0, 260, 110},
                                     {{IDC_PASSWORD, "Edit", {20, 20, 240, 44}, ""},
                                      {ui::IDOK_COMMAND, "Button", {40, 64, 120, 88}, "OK"},
                                      {ui::IDCANCEL_COMMAND, "Button", {140, 64, 220, 88}, "Cancel"}}}) {}

BOOL CPasswordDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    if (CWnd* edit = GetDlgItem(IDC_PASSWORD)) edit->SetFocus();
    return TRUE;
}

void CPasswordDlg::OnOK() {
    if (CWnd* edit = GetDlgItem(IDC_PASSWORD)) m_strPassword = edit->GetWindowText();
    ui::CDialog::OnOK();
}

bool IsFlashIdAllowed(const std::string& flashId) {
    _STR_FAE_SET const fae = CSettingConf::GetInstance()->GetFaeSet();
    if (!fae.FIX_FLASH_EN) return true;
    return std::find(fae.FIX_ID.begin(), fae.FIX_ID.end(), flashId) != fae.FIX_ID.end();
}
