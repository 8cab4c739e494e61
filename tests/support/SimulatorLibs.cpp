/*
 * Puts symbolic links to the built simulator libraries into a test's tool root, one
 * InstallLibraryAs call per library.
 */
#include "tests/support/SimulatorLibs.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace testsupport {

std::string BuiltSimulatorFolder() { return STATION_PINDREL_DIR; }

void InstallLibraryAs(const TempToolRoot& root, const std::string& builtFile, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(root.Host()) / "public" / "Pindrel";
    fs::create_directories(folder);
    const fs::path link = folder / ("lib" + name + ".so");
    // create_symlink fails on an existing name; remove takes away the link itself, not its target,
    // and accepts a missing one.
    fs::remove(link);
    ASSERT_TRUE(fs::exists(builtFile)) << builtFile;
    fs::create_symlink(builtFile, link);
}

void InstallSimulator(const TempToolRoot& root) {
    for (const char* name : {"RamPindrel", "Pindrel_d"})
        InstallLibraryAs(root, BuiltSimulatorFolder() + "/lib" + name + ".so", name);
}

}  // namespace testsupport
