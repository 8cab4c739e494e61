// Golden files: what a build or a run must produce, kept under tests/data.
// A test checks the fields that matter first and hands the bytes over only
// when those checks passed; with STATION_WRITE_GOLDEN=1 in the environment
// the files are written anew instead of compared (after a change the field
// checks accept).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// True when STATION_WRITE_GOLDEN is "1".
bool WritingGolden();

// Compares got with the file at tests/data/<rel> (a failure of the calling
// test names the file), or writes it there, with its folders, when
// WritingGolden().
void CheckGoldenFile(const std::string& rel, const std::string& got);

// The same for several files of one folder tests/data/<sub>: (name, bytes).
inline void CheckGoldenFiles(const std::string& sub, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, got] : files) CheckGoldenFile(sub + "/" + name, got);
}

}  // namespace testsupport
