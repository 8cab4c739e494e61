#include "tests/support/ScanPlugins.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace testsupport {

std::string BuiltScanPluginFolder() { return STATION_SCAN_PLUGIN_DIR; }

std::string ScanPluginFolder(const std::string& toolRootHost) { return toolRootHost + "/public/dll/release/scan"; }

void InstallScanPluginAs(const std::string& toolRootHost, const std::string& builtFile, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path folder = ScanPluginFolder(toolRootHost);
    fs::create_directories(folder);
    ASSERT_TRUE(fs::exists(builtFile)) << builtFile;
    // Copied beside and renamed into place: a library the process has loaded
    // from here keeps its own file rather than being rewritten under it.
    const fs::path temp = folder / (".lib" + name + ".so.new");
    fs::copy_file(builtFile, temp, fs::copy_options::overwrite_existing);
    fs::rename(temp, folder / ("lib" + name + ".so"));
}

void InstallScanPlugin(const TempToolRoot& root, const std::string& name) {
    InstallScanPluginAs(root.Host(), BuiltScanPluginFolder() + "/lib" + name + ".so", name);
}

}  // namespace testsupport
