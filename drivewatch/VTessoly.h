// The watcher of simulated drives: it finds no drives; its refresh only tells
// the main window that a refresh happened and ended. Its one service is the
// description of the simulated drive (LoadVirtualDisks), read afresh at every
// call from the flash-structure file that the flash-model configuration
// names:
//   <Device>
//     <Channel Index="0"> <CE><ID>2CC40832A600</ID></CE> ... </Channel> ...
//   </Device>
// A CE is present when its ID is contained in an upper-cased section name of
// the flash parameter file. The file is read only as a regular file of at
// most 1 MiB.
#pragma once

#include <atomic>
#include <string>

#include "drivewatch/ITessoly.h"
#include "drivewatch/VDiskInfo.h"

class CVTessoly final : public ITessoly {
public:
    void Init(_STR_MONITOR_CFG cfg) override;
    // 1 with the description in info; 0 with info as the caller gave it
    // (and a debug-log line naming the cause) when a file is missing, the
    // document is malformed or leaves the record's 8 x 16 bounds, or no CE
    // is found.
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
