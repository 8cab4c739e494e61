/*
 * Compares produced bytes with a stored file, or replaces that file when the environment asks for
 * it. In writing mode nothing is compared, so such a run passes whatever the bytes are.
 */
#include "tests/support/GoldenFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/TempToolRoot.h"

namespace testsupport {

bool WritingGolden() {
    const char* write = std::getenv("STATION_WRITE_GOLDEN");
    return write != nullptr && std::string(write) == "1";
}

void CheckGoldenFile(const std::string& rel, const std::string& got) {
    const std::filesystem::path path = std::filesystem::path(STATION_TEST_DATA) / rel;
    if (WritingGolden()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(got.data(), static_cast<std::streamsize>(got.size()));
        EXPECT_TRUE(out.good()) << path << " not written";
        return;
    }
    const std::string want = ReadHostFile(path.string());
    // An empty file counts as missing, so empty output cannot be checked this way.
    ASSERT_FALSE(want.empty()) << path << " missing";
    // Comparing inside EXPECT_TRUE keeps the file contents out of the failure message.
    EXPECT_TRUE(want == got) << path << " differs";
}

}  // namespace testsupport
