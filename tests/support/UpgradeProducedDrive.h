// A produced drive for the code upgrade: the upgrade puts the parameter log
// the drive stores in place of the station's parameter file and reads the
// flash settings from it, so this drive stores the station's whole parameter
// file as produced (the shared produced drives store a two-line stand-in).
//
// Made once per test process on first use, and only by the tests that ask
// for it: call it before the test makes its own tool root and configuration
// (from SetUpTestSuite), like GetProducedDrive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ProducedDrive.h"

namespace testsupport {

// The smallest example drive the table build accepts: eight copies of it
// upgrade at once in the thread tests.
inline constexpr const char* kUpgradeProducedDriveName = "B17A-1x1x1x2";

struct UpgradeProducedDrive {
    std::unique_ptr<ProducedDrive> produced;
    std::vector<BYTE> paramLog;  // the parameter log its advance record stores
};

// The drive, made on first use; a failed test (and null) when it cannot be made.
const UpgradeProducedDrive* GetUpgradeProducedDrive();

// Produces an example drive whose advance record stores the station's
// parameter file of its production as the parameter log.
std::unique_ptr<ProducedDrive> ProduceDriveStoringStationFile(const std::string& name, std::string& why);

}  // namespace testsupport
