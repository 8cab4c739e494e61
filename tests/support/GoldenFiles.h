// Files a test's build must match, under tests/data/<sub>/; with
// STATION_WRITE_GOLDEN=1 in the environment they are written instead (run it
// after a change the test's own field checks accept).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "tests/support/TempToolRoot.h"

namespace testsupport {

inline void CheckGoldenFiles(const std::string& sub, const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string dir = std::string(STATION_TEST_DATA) + "/" + sub;
    const char* write = std::getenv("STATION_WRITE_GOLDEN");
    for (const auto& [name, got] : files) {
        const std::string path = dir + "/" + name;
        if (write != nullptr && std::string(write) == "1") {
            ASSERT_TRUE(PublicW32::CreateMultiDir(dir));
            ASSERT_TRUE(PublicW32::SaveBuffToFile(path.c_str(), got.data(), got.size(), true));
            continue;
        }
        const std::string want = ReadHostFile(path);
        ASSERT_FALSE(want.empty()) << path;
        EXPECT_TRUE(want == got) << path << " differs";
    }
}

}  // namespace testsupport
