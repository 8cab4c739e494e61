// The example drives (drivewatch/ExampleDrives.h) with what tests do with
// them: write a drive's settings into a tool root, make its parameter file the
// active one, fill the disk record the drive watcher would fill.
#pragma once

#include <string>
#include <vector>

#include "drivewatch/ExampleDrives.h"
#include "platform/wintypes.h"

struct _STR_DISK_PARAM;

namespace testsupport {

class TempToolRoot;

using exampledrive::CExampleDefects;
using exampledrive::ExamplePart;
using exampledrive::ExampleSetting;

struct ExampleDrive : exampledrive::ExampleDrive {
    // Writes Settings() into the parameter file that UI.conf names in root.
    void WriteSettings(const TempToolRoot& root) const;
    // Makes ParamFile() the active parameter file of root (UI.conf CFG_PATH).
    void SelectParamFile(const TempToolRoot& root) const;

    // The record the drive watcher fills for this drive on a port:
    // InitDiskParam defaults, port and disk number, device name "<letter>:",
    // the part's flash ID on every populated CE and as the first flash ID, and
    // the channel and CE models. Command object and window stay null.
    void FillDiskParam(_STR_DISK_PARAM& rec, BYTE port, BYTE disk, char letter = 'E') const;
};

// Every example drive, in the order of drivewatch/ExampleDrives.h.
const std::vector<ExampleDrive>& ExampleDrives();
// The drive of that name; a failed test and the first drive when there is none.
const ExampleDrive& ExampleDriveByName(const std::string& name);
// The drives the station supports (all but the oversized one).
std::vector<ExampleDrive> SupportedExampleDrives();

}  // namespace testsupport
