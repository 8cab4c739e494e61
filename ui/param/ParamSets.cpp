// Saving and loading parameter sets from the parameter page.
#include "common/SettingConf.h"
#include "platform/message.h"
#include "ui/core/App.h"
#include "ui/param/ParameterDlg.h"

bool CParameterDlg::SaveParamFile() {
    if (m_portInProduction.Any()) {
        ui::AfxMessageBox(kInProductionText, MB_OK);
        return false;
    }
    if (HWND const main = ui::FindProcessMainWindow(0)) plat::SendMessageA(main, WM_PARAM_FILE_CHANGE, 0, 0);
    return true;
}

void CParameterDlg::OnSaveConfig() {}
void CParameterDlg::OnSaveConfigAs() {}
void CParameterDlg::OnBrowseConfig() {}
void CParameterDlg::OnLoadConfigFrom() {}
void CParameterDlg::OnSelChangeListNo() {}

void CParameterDlg::WireParamSetHandlers() {}
