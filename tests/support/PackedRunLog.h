// Reading back what a run packs: the one-entry zip of a final run log and the
// packed file of records inside it (production/FlashMpLog.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The one entry of a zip file, unpacked, and its name in name; empty when
// the file is not a readable zip.
std::string ZipEntry(const std::string& zipPath, std::string& name);

// The packed file's records as (relative path, bytes), in file order; a
// failed test when bytes trail the last whole record.
std::vector<std::pair<std::string, std::string>> UnpackRecords(const std::string& packed);

}  // namespace testsupport
