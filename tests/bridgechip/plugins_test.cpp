// The three bridge-chip plug-ins loaded as the station loads them, from a
// tool root of the test's own, driving simulated bridge chips.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/SettingConf.h"
#include "platform/dynlib.h"
#include "tests/bridgechip/BridgeFixture.h"

namespace {

using bridgesim::CBridgeChipState;
using bridgesim::NewChip;

using MpFunc = int (*)(int, BYTE, std::string);
using QuenridFn = int (*)(int);

class PluginTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        // The plug-ins' configuration managers open the active parameter set.
        root.WriteFile("UI_3/Parameter/p.conf", "[GENERAL]\r\n");
        root.WriteFile("UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\UI_3\\Parameter\\p.conf\r\n[UI]\r\nIS_USB_CFG_DEL=True\r\n");
        library = InstallLibrary();
    }

    // A plug-in copied into this test's tool root and loaded from there. It
    // stays loaded (as the station keeps it); each test's copy is a module
    // of its own, with a configuration manager of this root.
    void* Load(const std::string& plugin, const char* symbol) {
        const std::string path = Install(std::string(STATION_BRIDGE_DIR) + "/lib" + plugin + ".so",
                                         "vezi/Dll/lib" + plugin + ".so");
        HMODULE lib = plat::LoadLibrary(path);
        EXPECT_NE(lib, nullptr) << path;
        return lib == nullptr ? nullptr : plat::GetProcAddress(lib, symbol);
    }
    MpFunc Mp(const std::string& plugin = "Bravik") {
        return reinterpret_cast<MpFunc>(Load(plugin, "MpTransChipFunc"));
    }
    QuenridFn Quenrid() { return reinterpret_cast<QuenridFn>(Load("Quenrid", "QuenridFunc")); }

    void JmCfg(const std::string& body) { root.WriteFile("vezi/JMCfg/JMCfg.ini", "[NORMAL_CFG]\r\n" + body); }

    std::string library;
};

constexpr char kFullIdentity[] =
    "PID=0583\r\nVID=152D\r\nMANUF=Station\r\nUSB_PROD=Portable SSD\r\nHDD1=VaqKesh\r\nHDD2=578\r\n"
    "SN=SN000010\r\nSTANDARD_TIME=300\r\nIS_AUTO_INCREASE=True\r\n";

TEST_F(PluginTest, MpPluginWritesTheWholeIdentityWithThePortsSerial) {
    JmCfg(kFullIdentity);
    for (const char* plugin : {"Bravik", "Bravik_d"}) {
        SCOPED_TRACE(plugin);
        MpFunc mp = Mp(plugin);
        ASSERT_NE(mp, nullptr);
        // A plug-in's first call sets its module's path cache up (one
        // descriptor for the module's life); later calls leave none behind.
        AddChip(3, NewChip("BR577/8 SIM"));
        EXPECT_EQ(mp(3, 2, library), 1);
        AddChip(3, NewChip("BR577/8 SIM"));
        const std::size_t fds = bridgetest::OpenFds();
        EXPECT_EQ(mp(3, 2, library), 1);
        EXPECT_EQ(bridgetest::OpenFds(), fds);
        EXPECT_FALSE(bridgetest::IsLoaded(library));
        const CBridgeChipState chip = Chip(3);
        EXPECT_EQ(chip.pid, "0583");
        EXPECT_EQ(chip.vid, "152D");
        EXPECT_EQ(chip.manuf, "Station");
        EXPECT_EQ(chip.prod, "Portable SSD");
        EXPECT_EQ(chip.hdd1, "VaqKesh");
        EXPECT_EQ(chip.hdd2, "578");
        EXPECT_EQ(chip.sn, "SN000012");
        EXPECT_EQ(chip.standby, 300u);
    }
    // The file's serial stays as it was.
    EXPECT_NE(root.ReadFile("vezi/JMCfg/JMCfg.ini").find("SN=SN000010"), std::string::npos);
}

TEST_F(PluginTest, MpPluginSkipsEmptyKeysAndShortTimers) {
    const struct {
        const char* cfg;
        std::uint32_t standby;
        const char* hdd1;
        std::uint64_t writes;
    } cases[] = {
        {"STANDARD_TIME=180\r\n", 0, "", 0},
        {"STANDARD_TIME=181\r\n", 181, "", 1},
        {"STANDARD_TIME=-5\r\n", 0, "", 0},
        {"HDD1=VaqKesh\r\n", 0, "", 0},
        {"", 0, "", 0},
    };
    MpFunc mp = Mp();
    ASSERT_NE(mp, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfg);
        JmCfg(c.cfg);
        AddChip(3, NewChip("BR577/8 SIM"));
        EXPECT_EQ(mp(3, 0, library), 1);
        const CBridgeChipState chip = Chip(3);
        EXPECT_EQ(chip.standby, c.standby);
        EXPECT_EQ(chip.hdd1, c.hdd1);
        std::uint64_t writes = 0;
        for (const auto& [function, n] : chip.calls) writes += n;
        EXPECT_EQ(writes, c.writes);
    }
}

TEST_F(PluginTest, MpPluginStopsAtTheFirstRefusal) {
    JmCfg(kFullIdentity);
    MpFunc mp = Mp();
    ASSERT_NE(mp, nullptr);
    AddChip(3, NewChip("BR577/8 SIM"));
    Arm(3, "JM_SetPID");
    EXPECT_EQ(mp(3, 2, library), 0);
    EXPECT_EQ(Calls(3, "JM_SetVID"), 0u);
    EXPECT_TRUE(Chip(3).sn.empty());

    // A serial the chip refuses: what came before it stays written.
    Arm(3, "JM_SetSN", -1);
    EXPECT_EQ(mp(3, 2, library), 0);
    EXPECT_EQ(Chip(3).hdd2, "578");
    EXPECT_EQ(Calls(3, "JM_SetStdbyTimer"), 0u);

    // No drive, no library: nothing to program.
    EXPECT_EQ(mp(9, 2, library), 0);
    EXPECT_EQ(mp(3, 2, root.HostPath("vezi/Dll/libMissing.so")), 0);
}

TEST_F(PluginTest, MpPluginOnEightDrivesAtOnce) {
    JmCfg(kFullIdentity);
    MpFunc mp = Mp();
    ASSERT_NE(mp, nullptr);
    for (int d = 0; d < 8; ++d) AddChip(d, NewChip("BR580 SIM"));
    std::vector<std::thread> ports;
    std::vector<int> results(8, -1);
    for (int d = 0; d < 8; ++d) ports.emplace_back([&, d] { results[d] = mp(d, static_cast<BYTE>(d), library); });
    for (auto& t : ports) t.join();
    for (int d = 0; d < 8; ++d) {
        EXPECT_EQ(results[d], 1);
        EXPECT_EQ(Chip(d).sn, "SN0000" + std::to_string(10 + d));
    }
    EXPECT_FALSE(bridgetest::IsLoaded(library));
}

TEST(PortSerial, AddsThePortWithoutCarryingIntoTheHead) {
    const struct {
        const char* sn;
        unsigned port;
        const char* expected;
    } cases[] = {
        {"SN0009", 3, "SN00012"},
        {"SN000010", 2, "SN000012"},
        {"SN1000000005", 4, "SN1000000009"},
        {"ABC000", 3, "ABC0003"},
        {"SN1999999999", 4, "SN11000000003"},
        {"A123", 0, "A123"},
        {"", 5, "5"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(PortSerialText(c.sn, c.port, out)) << c.sn;
        EXPECT_EQ(out, c.expected) << c.sn;
    }
    std::string out = "kept";
    EXPECT_TRUE(PortSerialText(std::string(63, 'X') + "1", 1, out));
    EXPECT_FALSE(PortSerialText(std::string(64, 'X') + "1", 1, out));
}

class QuenridTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        InstallBootImages();
        quenrid = Quenrid();
        ASSERT_NE(quenrid, nullptr);
    }
    QuenridFn quenrid = nullptr;
};

TEST_F(QuenridTest, ReadiesAChipByItsModeAndVersion) {
    // Waiting for its boot image: the image of its type is programmed.
    CBridgeChipState chip = NewChip("BR577/8 SIM");
    chip.codeMode = 1;
    AddChip(3, chip);
    EXPECT_EQ(quenrid(9), 1);  // no drive there; the module's path cache is set up
    const std::size_t fds = bridgetest::OpenFds();
    EXPECT_EQ(quenrid(3), 0);
    EXPECT_EQ(bridgetest::OpenFds(), fds);
    EXPECT_FALSE(bridgetest::IsLoaded(library));
    EXPECT_EQ(Chip(3).bootImage, "USB578_BOOT.bin");
    EXPECT_EQ(Chip(3).codeMode, 2u);

    // The expected firmware, also inside a longer text: the HDD pair of the type.
    const struct {
        const char* type;
        const char* version;
        const char* hdd1;
        const char* hdd2;
    } ready[] = {{"BR577/8 SIM", "222.01.00.03", "VaqKesh", "578"},
                 {"BR580 SIM", "v222.01.00.03-b", "VaqBrun", "580"},
                 {"BR577/8 580", "222.01.00.03", "VaqKesh", "578"}};
    for (const auto& r : ready) {
        chip = NewChip(r.type);
        chip.fwVersion = r.version;
        Write(3, chip);
        EXPECT_EQ(quenrid(3), 0) << r.type;
        EXPECT_EQ(Chip(3).hdd1, r.hdd1);
        EXPECT_EQ(Chip(3).hdd2, r.hdd2);
    }

    // Other firmware: erased and reset, and the drive is dropped.
    chip = NewChip("BR580 SIM");
    chip.fwVersion = "222.01.00.02";
    Write(3, chip);
    EXPECT_EQ(quenrid(3 + 256), 2);  // only the low eight bits count
    EXPECT_TRUE(Chip(3).erased);
    EXPECT_EQ(Chip(3).fwVersion, "internal");
    // The next arrival finds it in its loader and programs it.
    EXPECT_EQ(quenrid(3), 0);
    EXPECT_EQ(Chip(3).bootImage, "USB580_BOOT.bin");
}

TEST_F(QuenridTest, FailuresAndChipsItDoesNotHandle) {
    CBridgeChipState chip = NewChip("BR590 SIM");
    AddChip(3, chip);
    EXPECT_EQ(quenrid(3), 1);
    EXPECT_EQ(Calls(3, "JM_GetRunningCodeMode"), 0u);

    // A boot image that does not fit the chip.
    chip = NewChip("BR580 SIM");
    chip.codeMode = 1;
    Write(3, chip);
    root.WriteFile("vezi/USB/USB580_BOOT.bin", bridgesim::BootImageHeader("578") + "\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(quenrid(3), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Check Load Bin File Match failed!!\n");

    // HDD texts refused, version unreadable, no drive.
    const char* refusals[] = {"JM_SetHDDString", "JM_GetFWVersion", "JM_GetChipTypeName", "JM_SerialFlashEraseHANDLE"};
    for (const char* f : refusals) {
        chip = NewChip("BR577/8 SIM");
        if (std::string(f) == "JM_SerialFlashEraseHANDLE") chip.fwVersion = "1.0";
        Write(3, chip);
        Arm(3, f);
        EXPECT_EQ(quenrid(3), 1) << f;
    }
    EXPECT_EQ(quenrid(5), 1);

    // A library lacking one name, and none at all.
    Install(std::string(STATION_BRIDGE_TEST_DIR) + "/libJMFWUpdateDllLacking.so", "vezi/Dll/libJMFWUpdateDll.so");
    Write(3, NewChip("BR577/8 SIM"));
    EXPECT_EQ(quenrid(3), 1);
    std::filesystem::remove(library);
    EXPECT_EQ(quenrid(3), 1);
    EXPECT_TRUE(Chip(3).calls.empty());
}

}  // namespace
