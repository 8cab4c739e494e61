// The largest topology the table builder takes: the N18A part on 4 channels
// x 2 CEs x 2 LUNs x 4 planes, 16 dies (the example drive of 8 channels is
// beyond the table formats' four channels).
#pragma once

#include "tests/support/ExampleDrives.h"

namespace bench {

inline testsupport::ExampleDrive LargestTableDrive() {
    testsupport::ExampleDrive d = testsupport::ExampleDriveByName("N18A-2x2x2x4");
    d.name = "N18A-4x2x2x4";
    d.channels = 4;
    return d;
}

}  // namespace bench
