// Handlers of the Main page whose behaviour is still to be built: each
// records its call and does nothing else. Each stands alone so that building
// one touches one function.
#include "ui/main/PelmoraDlg.h"

#include "common/SettingConf.h"

LRESULT CPelmoraDlg::OnDiskEvent(WPARAM wParam, LPARAM lParam) {
    Record("OnDiskEvent", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnPortDone(WPARAM wParam, LPARAM lParam) {
    Record("OnPortDone", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnAllPortsDone(WPARAM wParam, LPARAM lParam) {
    Record("OnAllPortsDone", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnMpStatus(WPARAM wParam, LPARAM lParam) {
    Record("OnMpStatus", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnVDeviceUp(WPARAM wParam, LPARAM lParam) {
    Record("OnVDeviceUp", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnVDeviceDown(WPARAM wParam, LPARAM lParam) {
    Record("OnVDeviceDown", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnShowMpDetail(WPARAM wParam, LPARAM lParam) {
    Record("OnShowMpDetail", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnOutputDmp(WPARAM wParam, LPARAM lParam) {
    Record("OnOutputDmp", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnRemoteRegister(WPARAM wParam, LPARAM lParam) {
    Record("OnRemoteRegister", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnRemoteResetVDevice(WPARAM wParam, LPARAM lParam) {
    Record("OnRemoteResetVDevice", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnRemoteStart(WPARAM wParam, LPARAM lParam) {
    Record("OnRemoteStart", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnRemoteStop(WPARAM wParam, LPARAM lParam) {
    Record("OnRemoteStop", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnRemoteMode(WPARAM wParam, LPARAM lParam) {
    Record("OnRemoteMode", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnRemotePoll(WPARAM wParam, LPARAM lParam) {
    Record("OnRemotePoll", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnCopyData(WPARAM wParam, LPARAM lParam) {
    Record("OnCopyData", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnHideEditEnter(WPARAM wParam, LPARAM lParam) {
    Record("OnHideEditEnter", wParam, lParam);
    return 0;
}

LRESULT CPelmoraDlg::OnShowWindow(WPARAM wParam, LPARAM lParam) {
    Record("OnShowWindow", wParam, lParam);
    return 0;
}

void CPelmoraDlg::OnStart() { Record("OnStart"); }

void CPelmoraDlg::OnStop() { Record("OnStop"); }

void CPelmoraDlg::OnRefresh() { Record("OnRefresh"); }

void CPelmoraDlg::OnRefreshButton() { Record("OnRefreshButton"); }

void CPelmoraDlg::OnQuit() { Record("OnQuit"); }

void CPelmoraDlg::OnLanguageChange() { Record("OnLanguageChange"); }

void CPelmoraDlg::OnLocateChange() { Record("OnLocateChange"); }

void CPelmoraDlg::OnPortCountChange() { Record("OnPortCountChange"); }

void CPelmoraDlg::OnAutoMp() { Record("OnAutoMp"); }

void CPelmoraDlg::OnTestDescribeKillFocus() { Record("OnTestDescribeKillFocus"); }

void CPelmoraDlg::InitControls() { Record("InitControls"); }

void CPelmoraDlg::UpdateBasicInfo() { Record("UpdateBasicInfo"); }

void CPelmoraDlg::StartRescan() { Record("StartRescan"); }

void CPelmoraDlg::OnPortButton(BYTE port) { Record("OnPortButton", port); }

void CPelmoraDlg::OnProgressTimer(BYTE port) { Record("OnProgressTimer", port); }

void CPelmoraDlg::OnRunTimeTimer(BYTE port) { Record("OnRunTimeTimer", port); }

LRESULT CPelmoraDlg::OnSize(WPARAM wParam, LPARAM lParam) {
    Record("OnSize", wParam, lParam);
    if (wParam != SIZE_MINIMIZED) ResizeLayout();
    return 0;
}

void CPelmoraDlg::InitDriveWatchers() {
    Record("InitDriveWatchers");
    // The virtual watcher serves the simulated-drive mode, the real one
    // every other; which one is initialised, and how, comes with the
    // page's option handling.
    bool const simulated = CSettingConf::GetInstance()->GetMpType() == 6;
    if (GetTessolyFn factory = BindDriveWatcher(simulated)) {
        (simulated ? m_pVTessoly : m_pTessoly) = factory();
    }
}

std::string CPelmoraDlg::BuildPageTitle() {
    Record("BuildPageTitle");
    return "Vaq" + GetMcuModelName(CSettingConf::GetInstance()->GetMcuType());
}
