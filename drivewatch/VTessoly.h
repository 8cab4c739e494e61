// The watcher of simulated drives: it finds no drives; its refresh only tells
// the main window that a refresh happened and ended.
#pragma once

#include <atomic>
#include <string>

#include "drivewatch/ITessoly.h"

class CVTessoly final : public ITessoly {
public:
    void Init(_STR_MONITOR_CFG cfg) override;
    int LoadVirtualDisks(_STR_VDISK_INFO* info) override;
    int StartScan() override { return 1; }
    int RescanPorts(const BYTE*) override { return 1; }
    int Rescan() override { return 1; }
    int RemoveDisk(BYTE) override { return 1; }
    int UpdateDiskStatus(BYTE, int) override { return 1; }
    int SetDiskStatus(BYTE, int) override { return 1; }
    // WM_DISK_EVENT kind 3 then kind 6, both sent, with no record.
    int RefreshDisk(const BYTE* skipPorts) override;
    void SetLocateMode(int, int, BYTE) override {}
    int GetDiskInfo(BYTE, _STR_DISK_INFO*) override { return 0; }
    int Relocate() override { return 1; }
    void SetOptionFlags(int) override {}
    void ClearPortLocation() override {}
    int UpdateDiskInfo(const _STR_DISK_INFO*) override { return 1; }
    void SetExcludedDrive(char) override {}
    std::uint64_t SetLocateParam(int, int) override { return 0; }
    int DeletePortFile() override { return 0; }

private:
    std::atomic<HWND> m_hWnd{nullptr};
    std::string m_toolDir;  // set by Init on the window thread
};
