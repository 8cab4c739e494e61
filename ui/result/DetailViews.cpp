#include "ui/result/DetailViews.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/path.h"
#include "ui/core/App.h"
#include "ui/main/Language.h"

UINT RdtDetailTemplateId(int portCount) { return portCount == 8 ? 165 : 179; }

UINT RdtResultTemplateId(int portCount) {
    switch (portCount) {
    case 8: return 169;
    case 16: return 192;
    default: return 191;
    }
}

ui::DialogTemplate EmptyPageTemplate(UINT id, const char* caption) {
    ui::DialogTemplate t;
    t.caption = std::string(caption) + " (" + std::to_string(id) + ")";
    t.rect = {0, 0, 1000, 684};
    return t;
}

CRDTResultDlg::CRDTResultDlg(int portCount)
    : ui::CDialog(EmptyPageTemplate(RdtDetailTemplateId(portCount), "RDT Detail Result")) {}

void CRDTResultDlg::UpdateDiskList(IThreadManage* threadManage, std::vector<_STR_DISK_PARAM> disks) {
    m_pThreadManage = threadManage;
    m_disks = std::move(disks);
    ++m_nListUpdates;
}

bool CRDTResultDlg::ReadSelectedRdtInfo(BYTE port) {
    if (m_inProduction.Get(port)) {
        ui::AfxMessageBox(kInProductionText, MB_OK);
        return false;
    }
    return true;
}

C8PRDTResultDlg::C8PRDTResultDlg(int portCount)
    : ui::CDialog(EmptyPageTemplate(RdtResultTemplateId(portCount), "RDT Result")), m_nPortCount(portCount) {}

void C8PRDTResultDlg::UpdateDiskList(IThreadManage* threadManage, std::vector<_STR_DISK_PARAM> disks) {
    m_pThreadManage = threadManage;
    m_disks = std::move(disks);
    ++m_nListUpdates;
}
