// Device-information records marked as a scan of an example drive leaves
// them: every block good (quality 10) but the drive's factory-bad blocks
// (0xFF), under a bad-block threshold of 100. Header-only, so that the support
// library needs no device model of its own.
#pragma once

#include "drivemodel/DeviceInfo.h"
#include "tests/support/ExampleDrives.h"

namespace testsupport {

inline void MarkAsScanned(_STR_DEVICE_INFO& info, const CExampleDefects& defects) {
    info.threshold[7] = 100;
    info.threshold[8] = 0;
    ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* lunRec = GetLunDevInfo(&info, ch, ce, lun);
        for (WORD b = 0; b < lunRec->blocks.size(); ++b)
            lunRec->blocks[b].byFlag = defects.IsFactoryBad(ch, ce, lun, b) ? 0xFF : 10;
        return true;
    });
}

}  // namespace testsupport
