// Writes a device-information record as the per-LUN file tree the loader
// plug-in reads back: "DeviceModel.dat" in the data directory and, for every
// enabled LUN, the files of its "CH<c>_CE<e>_LUN<l>\SLC" or "\NORMAL" folder.
#pragma once

#include <string>

#include "drivemodel/DeviceInfo.h"

namespace testsupport {

// dataDirHost is a host folder ending with '/'. Files for lists a LUN does
// not have (a retry table of 0 bytes, a missing plane) are not written.
void WriteDeviceInfoTree(const _STR_DEVICE_INFO& rec, const std::string& dataDirHost);

// The loader's example record: one channel, one CE, LUNs 0 and 2 of three
// on, two planes, 6 blocks of 4 pages; false when it cannot be built.
bool BuildSmallDeviceInfo(_STR_DEVICE_INFO& rec, int mode, DevOption option = {1, 1, 0});

// Writes bytes to a host file, folders created.
void WriteHostBytes(const std::string& hostPath, const void* data, std::size_t size);

}  // namespace testsupport
