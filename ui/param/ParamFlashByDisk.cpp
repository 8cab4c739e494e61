// Following the attached drives' flash on the parameter page.
#include "ui/param/ParameterDlg.h"

void CParameterDlg::UpdateFlashByDisk(std::vector<_STR_DISK_PARAM> disks) {
    m_disks = std::move(disks);
    ++m_nFlashUpdates;
}

void CParameterDlg::OnAutoSelect() {}
void CParameterDlg::OnManualSelect() {}
void CParameterDlg::OnSelChangeFlashSelect() {}

void CParameterDlg::WireFlashByDiskHandlers() {}
