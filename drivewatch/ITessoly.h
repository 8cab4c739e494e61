// The drive watcher's interface, as the operator program binds it from
// libTessoly.so: GetTessoly gives the watcher of real drives, GetVTessoly the
// watcher of simulated ones. Both objects live as long as the library.
//
// Threads: every operation is called from the operator program's window
// thread. The watcher sends WM_DISK_EVENT kinds 0, 2, 3 and 5 with
// SendMessageA while it holds its list lock; a handler of those kinds must not
// call GetDiskInfo, SetLocateMode, ClearPortLocation or UpdateDiskInfo, which
// wait for that lock (they give up after a bounded wait and answer 0).
#pragma once

#include <cstdint>
#include <string>

#include "drivewatch/DiskInfo.h"
#include "platform/message.h"
#include "platform/wintypes.h"

struct _STR_VDISK_INFO;

// The configuration the operator program passes to Init, by value.
struct _STR_MONITOR_CFG {
    std::int32_t lowCode;     // chip-type range (ChipType.h)
    std::int32_t highCode;
    std::int32_t locateMode;  // port-location mode
    HWND hWnd;                // receiver of WM_DISK_EVENT
    BYTE protocol;            // device-I/O protocol of the SSD command class
    std::int32_t scanAll;     // non-zero: drives without a volume letter are taken too
    std::int32_t port16;      // 16-port flag of port location
    std::string toolDir;      // the operator program's folder (simulated drives only)
    BYTE portCount;           // station ports: 8, 16 or 24
};

class ITessoly {
public:
    virtual void Init(_STR_MONITOR_CFG cfg) = 0;
    virtual int LoadVirtualDisks(_STR_VDISK_INFO* info) = 0;
    virtual int StartScan() = 0;
    // keepPorts: a port list (DiskInfo.h) of ports whose drives stay.
    virtual int RescanPorts(const BYTE* keepPorts) = 0;
    virtual int Rescan() = 0;
    virtual int RemoveDisk(BYTE port) = 0;
    virtual int UpdateDiskStatus(BYTE port, int status) = 0;
    virtual int SetDiskStatus(BYTE port, int status) = 0;
    // skipPorts: a port list of ports not to refresh.
    virtual int RefreshDisk(const BYTE* skipPorts) = 0;
    virtual void SetLocateMode(int mode, int port16, BYTE portCount) = 0;
    // Copies the first record located on port into dest: 1, or 0 when none.
    virtual int GetDiskInfo(BYTE port, _STR_DISK_INFO* dest) = 0;
    virtual int Relocate() = 0;
    virtual void SetOptionFlags(int flags) = 0;
    virtual void ClearPortLocation() = 0;
    virtual int UpdateDiskInfo(const _STR_DISK_INFO* src) = 0;
    virtual void SetExcludedDrive(char letter) = 0;
    // Both flags in one value: freshHubOrder in the low 32 bits.
    virtual std::uint64_t SetLocateParam(int freshHubOrder, int ascending) = 0;
    virtual int DeletePortFile() = 0;
    virtual ~ITessoly() = default;
    // Only the watcher of real drives relocates by port; the other answers 0.
    virtual int RelocatePorts(const BYTE* /*skipPorts*/) { return 0; }
};

// Exports of libTessoly.so.
extern "C" {
ITessoly* GetTessoly();
ITessoly* GetVTessoly();
}
using GetTessolyFn = ITessoly* (*)();
