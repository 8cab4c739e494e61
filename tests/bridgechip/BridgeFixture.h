// A tool root with the bridge library installed and simulated bridge chips on
// disk numbers: what the wrapper and plug-in tests stand on. Waits run on a
// fake clock that moves by itself, so the 500 ms retries cost nothing.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "outside/JMFWUpdateDll/BridgeChipState.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"

namespace bridgetest {

// Open descriptors of the process.
inline std::size_t OpenFds() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// True while the library at path is loaded in the process.
inline bool IsLoaded(const std::string& path) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    ::dlclose(h);
    return true;
}

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() : clock(0, true), scoped(clock) {}
    ~BridgeTest() override {
        for (int d : disks) plat::Drives().RemovePhysical(d);
    }

    // The bridge library into the folder the plug-ins load it from; its host path.
    std::string InstallLibrary(const char* file = "libJMFWUpdateDll.so") {
        return Install(std::string(STATION_BRIDGE_DIR) + "/" + file, "vezi/Dll/libJMFWUpdateDll.so");
    }
    std::string Install(const std::string& from, const std::string& rel) {
        const std::string to = root.HostPath(rel);
        std::filesystem::create_directories(std::filesystem::path(to).parent_path());
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }
    // A simulated drive under the disk number with a chip of its own.
    void AddChip(int disk, const bridgesim::CBridgeChipState& chip) {
        const std::string node = "simdisk" + std::to_string(disk);
        plat::Drives().SetPhysical(disk, node);
        disks.push_back(disk);
        Write(disk, chip);
    }
    std::string ChipFile(int disk) const {
        return bridgesim::ChipFilePath(root.Host(), "simdisk" + std::to_string(disk));
    }
    void Write(int disk, const bridgesim::CBridgeChipState& chip) const {
        root.WriteFile(ChipFile(disk).substr(root.Host().size() + 1), bridgesim::FormatChipState(chip));
    }
    bridgesim::CBridgeChipState Chip(int disk) const {
        bridgesim::CBridgeChipState s;
        std::string why;
        EXPECT_TRUE(bridgesim::ParseChipState(testsupport::ReadHostFile(ChipFile(disk)), s, why)) << why;
        return s;
    }
    // Calls the chip has seen of a library function.
    std::uint64_t Calls(int disk, const std::string& function) const {
        const auto s = Chip(disk);
        const auto it = s.calls.find(function);
        return it == s.calls.end() ? 0 : it->second;
    }
    // The next count calls of function on the chip fail with result.
    void Arm(int disk, const std::string& function, long long count = 1, int result = 0) {
        auto s = Chip(disk);
        s.faults[function] = {count, result};
        Write(disk, s);
    }
    // Boot images of ours under the tool root, as the station ships them.
    void InstallBootImages() {
        for (const char* name : {"USB578_BOOT.bin", "USB580_BOOT.bin"})
            Install(std::string(STATION_TEST_DATA) + "/tool/vezi/USB/" + name, std::string("vezi/USB/") + name);
    }

    testsupport::TempToolRoot root;
    plat::FakeClock clock;
    plat::ScopedClock scoped;
    std::vector<int> disks;
};

}  // namespace bridgetest
