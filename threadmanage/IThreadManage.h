// The port thread manager's interface, as the operator program binds it from
// libSorveth.so through GetThreadManage. One production thread per port; the
// end of each run is reported to the port record's main window with
// WM_PORT_DONE (lParam the port) and, once no port runs any more,
// WM_ALL_PORTS_DONE (wParam the disk number of the port that ended last).
//
// Threads: every operation is called from the operator program's window
// thread. The notices are sent with no lock of the manager held, so their
// handlers may call any operation (SetPortState included).
#pragma once

#include <string>

#include "drivewatch/DiskInfo.h"
#include "drivemodel/ChCeModel.h"
#include "drivemodel/DiskParam.h"
#include "platform/wintypes.h"

// Port states.
constexpr int PORT_STATE_READY = 0;
constexpr int PORT_STATE_RUNNING = 1;
constexpr int PORT_STATE_PASSED = 2;
constexpr int PORT_STATE_FAILED = 3;
constexpr int PORT_STATE_10 = 10;  // stored and tested by callers only
constexpr int PORT_STATE_11 = 11;

class IThreadManage {
public:
    virtual e_Bool StartProduction(BYTE port) = 0;
    virtual e_Bool StopProduction(BYTE port) = 0;
    virtual e_Bool AddDisk(const _STR_DISK_INFO* info, std::string devicePath) = 0;
    virtual void RemoveDisk(BYTE port) = 0;
    // nullptr: every finished port becomes ready again; a record: every
    // entry of its disk takes the drive's fields again.
    virtual void RefreshDisk(const _STR_DISK_INFO* info) = 0;
    virtual e_Bool IsAllIdle() = 0;
    virtual e_Bool IsPortIdle(BYTE port) = 0;
    // The port's production record; stays valid until the port is removed.
    virtual _STR_DISK_PARAM* GetDiskParam(BYTE port) = 0;
    virtual void SetChCeMap(BYTE port, _STR_CHANNEL_MODEL channels, _STR_CE_MODEL ces) = 0;
    virtual e_Bool IsPortState10(BYTE port) = 0;
    virtual e_Bool IsPortState11(BYTE port) = 0;
    virtual e_Bool IsPortFinished(BYTE port) = 0;
    virtual e_Bool IsPortReady(BYTE port) = 0;
    virtual e_Bool IsPortFailed(BYTE port) = 0;
    virtual e_Bool SetPortState(BYTE port, int state) = 0;
    virtual e_Bool SendPortText(BYTE port, const std::string& text) = 0;
    virtual void SetPortPath(BYTE port, std::string path) = 0;
    virtual ~IThreadManage() = default;
};

// Export of libSorveth.so.
extern "C" IThreadManage* GetThreadManage();
using GetThreadManageFn = IThreadManage* (*)();
