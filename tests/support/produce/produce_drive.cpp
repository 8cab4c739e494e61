// Makes the produced drives a test run shares (tests/support/ProducedDriveFile.h):
//   produce_drive <folder> <job> <jobs>
// writes <folder>/<drive name>.drive for every producible drive whose place
// in the list, modulo jobs, is job, so that several of these share the list.
// An old file is removed first: a failed production leaves nothing to load.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/ProducedDriveFile.h"

namespace {

bool Produce(const std::string& folder, const std::string& name) {
    const std::string path = testsupport::ProducedDriveFile(folder, name);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::string why;
    std::unique_ptr<testsupport::ProducedDrive> d = testsupport::ProduceDrive(name, why);
    // Checks inside the build report through the test framework.
    if (testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::fprintf(stderr, "%s: a check failed while producing\n", name.c_str());
        return false;
    }
    if (!d || !testsupport::SaveProducedDrive(*d, path, why)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
        return false;
    }
    // The file must give back what was made.
    if (!testsupport::LoadProducedDrive(path, name, why)) {
        std::fprintf(stderr, "%s: written but not read back: %s\n", name.c_str(), why.c_str());
        std::filesystem::remove(path, ec);
        return false;
    }
    std::printf("%s: %s\n", name.c_str(), path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long job = argc == 4 ? std::strtol(argv[2], nullptr, 10) : -1;
    const long jobs = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    if (jobs <= 0 || job < 0 || job >= jobs) {
        std::fprintf(stderr, "usage: produce_drive <folder> <job> <jobs>\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::vector<std::string> names = testsupport::ProducibleDriveNames();
    bool ok = true;
    for (std::size_t i = static_cast<std::size_t>(job); i < names.size(); i += static_cast<std::size_t>(jobs))
        ok = Produce(folder, names[i]) && ok;
    return ok ? 0 : 1;
}
