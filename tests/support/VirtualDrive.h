// The simulated drive attached on a port the way the operator program's main
// page does it in MP type 6: the watcher of simulated drives describes the
// drive, a record is built from its block, a simulated command set is opened
// once on the flash-model path and closed again (the production thread opens
// it for the run), the flash selection is rewritten for the drive's part, and
// the thread manager gets the drive.
#pragma once

#include <memory>
#include <string>

#include "deviceio/SimCMD.h"
#include "drivemodel/DiskParam.h"
#include "drivewatch/DiskInfo.h"
#include "drivewatch/ITessoly.h"
#include "platform/wintypes.h"

class IThreadManage;

namespace testsupport {

struct VirtualDrive {
    _STR_DISK_PARAM rec{};
    std::unique_ptr<CSimCMD> cmd;
    std::string pindrelPath;  // the flash-model path the command set was opened on
    std::string flashSelect;  // the selection written for the drive
};

// The watcher-style record the thread manager takes for the drive: port and
// disk number, command object, window, channel and CE maps and flash IDs of
// the record; everything else zero.
_STR_DISK_INFO BuildDiskInfoFromRecord(const _STR_DISK_PARAM& rec, HWND frame);

// Attaches the drive on port (disk number 0). False, with why, when the
// watcher cannot describe it, the simulator does not open or the thread
// manager refuses it; drive.cmd is released then.
bool AttachVirtualDrive(ITessoly& watcher, IThreadManage& manager, BYTE port, HWND frame, VirtualDrive& drive,
                        std::string& why);

}  // namespace testsupport
