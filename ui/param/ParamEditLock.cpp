// The parameter page's edit lock, its dependent controls and its layout.
#include "common/SettingConf.h"
#include "ui/param/CapacityLevelDlg.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/PasswordDlg.h"
#include "ui/param/RdtDialogs.h"
#include "ui/param/UsbSettingDlg.h"

void CParameterDlg::EnableEditCtrls(bool unlock) { m_bUnlocked = unlock; }

bool CParameterDlg::OnEditConfig() {
    CPasswordDlg dlg;
    if (dlg.DoModal() != IDOK) return false;
    CSettingConf* conf = CSettingConf::GetInstance();
    if (!conf->CheckPassWord(dlg.GetPassword())) return false;
    EnableEditCtrls(true);
    conf->SetIsParameterSave(FALSE);
    return true;
}

bool CParameterDlg::IsUnlocked() const { return m_bUnlocked; }

void CParameterDlg::OnRdtTest() {}
void CParameterDlg::OnSelChangePretestMode() {}
void CParameterDlg::OnChCeMap() {}
void CParameterDlg::OnAdj() {}
void CParameterDlg::OnFlashIoDriving() {}
void CParameterDlg::OnSystemTime() {}
void CParameterDlg::OnLlf() {}
void CParameterDlg::OnMpLogPath() {}
void CParameterDlg::OnLogFile() {}
void CParameterDlg::OnBrowseMoveLogPath() {}
void CParameterDlg::OnBrowseMpLogPath() {}
void CParameterDlg::OnSelChangeCapType() {}
void CParameterDlg::OnSelChangeFormFactor() {}
void CParameterDlg::RecordCtrlRects() {}
void CParameterDlg::ResizeCtrls() {}
void CParameterDlg::OnSize(UINT, int, int) {}
void CParameterDlg::OnDestroy() { CFilteredDialog::OnDestroy(); }

void CParameterDlg::WireEditLockHandlers() {
    OnCommandId(IDC_EDIT_CFG, [this] { OnEditConfig(); });
    OnCommandId(IDC_OTHER_SETTING, [this] {
        if (m_pOtherParamFrameDlg) m_pOtherParamFrameDlg->DoModal();
    });
    OnCommandId(IDC_RDT_SET, [this] {
        if (m_pRdtTestCfgDlg) m_pRdtTestCfgDlg->DoModal();
    });
    OnCommandId(IDC_RDT_BAD_BLK_LEVEL, [this] {
        if (m_pRdtBadBlkLevelCfgDlg) m_pRdtBadBlkLevelCfgDlg->DoModal();
    });
    OnCommandId(IDC_CAPACITY_LEVEL, [this] {
        if (m_pCapacityLevelSettingDlg) m_pCapacityLevelSettingDlg->DoModal();
    });
    OnCommandId(IDC_USB_SETTING, [this] {
        if (m_pUsbSettingFramDlg) m_pUsbSettingFramDlg->DoModal();
    });
    OnCommandId(IDC_FAE_CFG, [this] {
        if (m_pFaeCfgFramDlg) m_pFaeCfgFramDlg->DoModal();
    });
}
