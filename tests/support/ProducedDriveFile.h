// Produced drives kept in files, so that the test processes of one test run
// share one build of each drive instead of making it again each: CTest runs
// produce_drive once per drive before the tests that read produced drives,
// into the folder STATION_PRODUCED_DRIVES names (tests/CMakeLists.txt), and
// GetProducedDrive loads from there when that variable is set.
#pragma once

#include <memory>
#include <string>

#include "tests/support/ProducedDrive.h"

namespace testsupport {

// The variable naming the folder of the drive files, and a drive's file in it.
inline constexpr const char* kProducedDrivesVariable = "STATION_PRODUCED_DRIVES";
inline std::string ProducedDriveFile(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".drive";
}

// Writes everything the build kept, with the NAND's stored pages and block
// states, whole or not at all (a file of another process is never half read).
bool SaveProducedDrive(const ProducedDrive& d, const std::string& path, std::string& why);
// The drive of that name as saved, its NAND as a copy of the saved one would
// be; null with why for a missing, foreign or damaged file.
std::unique_ptr<ProducedDrive> LoadProducedDrive(const std::string& path, const std::string& name, std::string& why);

// Makes the drive in this process (what GetProducedDrive does without files).
std::unique_ptr<ProducedDrive> ProduceDrive(const std::string& name, std::string& why);

}  // namespace testsupport
