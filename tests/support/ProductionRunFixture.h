// A whole production run's surroundings for tests: the scan fixture's tool
// tree and simulated-drive opener, the production flash sections, MP type 0,
// the GUID library and the erase plug-in installed where the run loads them.
// The test program defines STATION_VAQGUID_DIR (the GUID library's build
// folder).
#pragma once

#include <filesystem>
#include <string>

#include "tests/scan/ScanFixture.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/ToolTree.h"

namespace testsupport {

class ProductionRunTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        OverlayFlashSections(root, "example-production");
        ReleaseFlashObjects();
        SetPrivate("DEBUG", "MP_TYPE", "0");
        const std::filesystem::path guid = std::filesystem::path(root.Host()) / "public" / "DLL" / "Release" / "VaqGUID";
        std::filesystem::create_directories(guid);
        std::filesystem::create_symlink(std::string(STATION_VAQGUID_DIR) + "/libVaqGUID.so", guid / "libVaqGUID.so");
        InstallScanPlugin(root, "Grimpell");
    }
};

}  // namespace testsupport
