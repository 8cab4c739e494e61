#include "drivewatch/VTessoly.h"

#include "platform/logsink.h"

void CVTessoly::Init(_STR_MONITOR_CFG cfg) {
    m_hWnd = cfg.hWnd;
    m_toolDir = cfg.toolDir;
}

int CVTessoly::LoadVirtualDisks(_STR_VDISK_INFO*) {
    plat::WriteLogLine("Tessoly: LoadVirtualDisks: the flash-structure reader is not available");
    return 0;
}

int CVTessoly::RefreshDisk(const BYTE*) {
    plat::SendMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_CHANGED);
    plat::SendMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_REFRESH_DONE);
    return 1;
}
