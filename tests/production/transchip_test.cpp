// The bridge-chip step: its plug-in loaded from the tool root by the
// station's library rule, called with the disk, port and bridge library.
#include "production/TransChipStep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynlib.h"
#include "tests/support/TempToolRoot.h"

namespace {

namespace fs = std::filesystem;

// Installs small test libraries under the name the bridge-chip step loads and checks what
// RunTransChipMp returns and passes on. Install has to come before the call that should find the
// plug-in, and it overwrites an earlier one, so a test can swap libraries.
class TransChipTest : public testsupport::ToolRootTest {
protected:
    std::string Install(const char* lib) {
        const std::string dst = root.HostPath("vezi/Dll/libBravik.so");
        fs::create_directories(fs::path(dst).parent_path());
        fs::copy_file(std::string(STATION_TRANSCHIP_DIR) + "/" + lib, dst, fs::copy_options::overwrite_existing);
        return dst;
    }
};

TEST_F(TransChipTest, MissingPluginOrExportFails) {
    EXPECT_FALSE(RunTransChipMp(1, 2));
    Install("libTestTransChipNoExport.so");
    EXPECT_FALSE(RunTransChipMp(1, 2));
}

TEST_F(TransChipTest, ResultAndArgumentsOfTheExportLoadedOnceByEightThreads) {
    const std::string path = Install("libTestTransChip.so");
    // Opened from the same path as the step's plug-in, so both share one copy and its call
    // counter. The handle is held to the end, which keeps that copy loaded between calls.
    HMODULE control = plat::LoadLibrary(path);
    ASSERT_NE(control, nullptr);
    auto setResult = reinterpret_cast<void (*)(int)>(plat::GetProcAddress(control, "TestTransChipSetResult"));
    auto calls = reinterpret_cast<int (*)(char*, int)>(plat::GetProcAddress(control, "TestTransChipCalls"));
    ASSERT_TRUE(setResult != nullptr && calls != nullptr);

    setResult(0);
    EXPECT_FALSE(RunTransChipMp(7, 3));
    char last[512] = {};
    EXPECT_EQ(calls(last, sizeof last), 1);
    EXPECT_EQ(std::string(last), "7,3," + root.Host() + "/vezi/Dll/libJMFWUpdateDll.so");

    setResult(1);
    std::vector<std::thread> ports;
    // Each thread writes only its own element, and -1 would show one that never did.
    std::vector<int> results(8, -1);
    for (int i = 0; i < 8; ++i) ports.emplace_back([&, i] { results[i] = RunTransChipMp(i, static_cast<BYTE>(i)) ? 1 : 0; });
    for (auto& t : ports) t.join();
    EXPECT_EQ(results, std::vector<int>(8, 1));
    // One call from the failing run above plus eight from the threads.
    EXPECT_EQ(calls(nullptr, 0), 9);  // one copy served every call
    plat::FreeLibrary(control);
}

}  // namespace
