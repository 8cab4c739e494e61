// The bridge-chip wrapper's sequences against the simulated chip: each
// library function failing where a sequence calls it, activation after a
// number of calls, waits on the fake clock; every case ends with the
// process's descriptors as they were and the library unloaded.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "bridgechip/TransChipInterface.h"
#include "tests/bridgechip/BridgeFixture.h"

namespace {

using bridgesim::CBridgeChipState;
using bridgesim::NewChip;
using TRANSFER_CHIP_MP_DEFINE::_DISK_PARTITION_REQUEST;
using TRANSFER_CHIP_MP_DEFINE::_EEPROM_SETTING_INFO;

constexpr int kDisk = 3;

// Starts each test with the library installed and one fresh chip on kDisk. Chip state lives in a
// file, so a test prepares it with Write or Arm, lets a wrapper work on it, and reads the outcome
// with Chip or Calls.
class WrapperTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        library = InstallLibrary();
        AddChip(kDisk, NewChip("BR577/8 SIM"));
    }

    // One wrapper's life around op: load, open, op, destroy. The result of
    // op; the test fails when a descriptor or the library outlives it.
    int Run(const std::function<int(CTransChipJMirconSDK&)>& op, int disk = kDisk) {
        const std::size_t fds = bridgetest::OpenFds();
        // A device that does not open gives -1, which cannot be mistaken for the 0 or 1 of a
        // sequence.
        int result = -1;
        {
            // The inner block destroys the wrapper before the checks below, which are about what
            // its destructor leaves behind.
            CTransChipJMirconSDK sdk(static_cast<BYTE>(disk));
            EXPECT_EQ(sdk.LoadSDK(library), 1);
            result = sdk.Open() == 1 ? op(sdk) : -1;
        }
        EXPECT_EQ(bridgetest::OpenFds(), fds);
        EXPECT_FALSE(bridgetest::IsLoaded(library));
        return result;
    }

    std::string library;
};

TEST_F(WrapperTest, LoadRefusesAMissingRelativeOrIncompleteLibrary) {
    // The same wrapper goes through all the refusals and then loads the good library, so a failed
    // load must leave it usable.
    CTransChipJMirconSDK sdk(kDisk);
    EXPECT_EQ(sdk.LoadSDK(root.HostPath("vezi/Dll/libNone.so")), 0);
    // A bare file name is refused even though a library of that name is installed under the tool
    // root.
    EXPECT_EQ(sdk.LoadSDK("libJMFWUpdateDll.so"), 0);
    const std::string partial = Install(std::string(STATION_BRIDGE_TEST_DIR) + "/libJMFWUpdateDllLacking.so",
                                        "vezi/Dll/libLacking.so");
    EXPECT_EQ(sdk.LoadSDK(partial), 0);
    EXPECT_FALSE(sdk.LibraryLoaded());
    // The incomplete library was found and opened, so it has to be unloaded again when a name is
    // missing from it.
    EXPECT_FALSE(bridgetest::IsLoaded(partial));
    EXPECT_EQ(sdk.LoadSDK(library), 1);
    EXPECT_TRUE(sdk.LibraryLoaded());
}

TEST_F(WrapperTest, OpensOnlyTheDiskItIsGivenAndRetriesForTwentySeconds) {
    {
        // No LoadSDK here: opening the device does not depend on the library.
        CTransChipJMirconSDK sdk(kDisk);
        ASSERT_EQ(sdk.Open(), 1);
        EXPECT_EQ(sdk.DevicePath(), ChipFile(kDisk));
        EXPECT_GE(sdk.Handle(), 0);
        // The descriptor is not handed on to programs the station starts.
        EXPECT_TRUE(::fcntl(sdk.Handle(), F_GETFD) & FD_CLOEXEC);
    }
    CTransChipJMirconSDK other(7);
    EXPECT_EQ(other.Open(), 0);
    // The old text must be cleared on failure, so a caller cannot go on with a path from an
    // earlier disk.
    std::string path = "stale";
    EXPECT_EQ(other.GetDevicePath(7, path), 0);
    EXPECT_TRUE(path.empty());
    // Taken after the calls above, so any waiting they did is not counted.
    const std::uint64_t start = clock.NowMs();
    EXPECT_EQ(other.OpenDeviceByNoRetry(7), bridgechip::kInvalidHandle);
    // Forty waits of 500 ms are 20000 ms of fake time.
    EXPECT_EQ(clock.NowMs() - start, 40u * 500u);
    // Only disk numbers 0 to 255 exist for the bridge, whatever else the enumerator knows.
    plat::Drives().SetPhysical(kDisk + 256, "simdisk3");
    // Registered by hand rather than through AddChip, so it is added to the list from which the
    // fixture's destructor removes drives.
    disks.push_back(kDisk + 256);
    // 259 cut to a byte would be 3, a disk that exists, so the number has to be refused before any
    // narrowing.
    EXPECT_EQ(other.OpenDeviceByNo(kDisk + 256), bridgechip::kInvalidHandle);
}

TEST_F(WrapperTest, ActivationWaitsForTheChipUpToTwentyOneCalls) {
    auto chip = Chip(kDisk);
    // The chip becomes active on the third call, and the wrapper must stop calling right there.
    chip.activateAfter = 3;
    Write(kDisk, chip);
    EXPECT_EQ(Run([](CTransChipJMirconSDK& sdk) { return sdk.ActiveFirmware(); }), 1);
    EXPECT_EQ(Calls(kDisk, "JM_ActiveFirmware"), 3u);

    chip = Chip(kDisk);
    // With 0 the chip never becomes active, so the wrapper runs to its limit. The call record is
    // cleared as well, or the three calls from above would be counted in.
    chip.activateAfter = 0;
    chip.calls.clear();
    Write(kDisk, chip);
    const std::uint64_t start = clock.NowMs();
    EXPECT_EQ(Run([](CTransChipJMirconSDK& sdk) { return sdk.ActiveFirmware(); }), 0);
    EXPECT_EQ(Calls(kDisk, "JM_ActiveFirmware"), 21u);
    // 21 * 500 ms = 10500 ms, so the last failed call is followed by a wait too.
    EXPECT_EQ(clock.NowMs() - start, 10500u);
}

TEST_F(WrapperTest, ActiveAndWaitRunningReopensUntilTheChipRuns) {
    auto chip = Chip(kDisk);
    chip.codeMode = 1;
    Write(kDisk, chip);
    EXPECT_EQ(Run([](CTransChipJMirconSDK& sdk) { return sdk.ActiveAndWaitRunning(); }), 1);
    EXPECT_EQ(Chip(kDisk).codeMode, 2u);

    // The mode is read but never reads "running": five attempts, then 0.
    Write(kDisk, NewChip("BR577/8 SIM"));
    // A count of -1 keeps the fault armed for every later call. The chip was rewritten just
    // before, so the five calls counted below belong to this run alone.
    Arm(kDisk, "JM_GetRunningCodeMode", -1, 1);
    EXPECT_EQ(Run([](CTransChipJMirconSDK& sdk) { return sdk.ActiveAndWaitRunning(); }), 0);
    EXPECT_EQ(Calls(kDisk, "JM_GetRunningCodeMode"), 5u);
}

TEST_F(WrapperTest, EraseAndResetEndsInTheInternalLoader) {
    EXPECT_EQ(Run([](CTransChipJMirconSDK& sdk) { return sdk.EraseSerialFlashAndReset(); }), 1);
    const CBridgeChipState chip = Chip(kDisk);
    EXPECT_TRUE(chip.erased);
    EXPECT_EQ(chip.fwVersion, "internal");

    // A reset that never takes: every reopening reads the old version.
    Write(kDisk, NewChip("BR577/8 SIM"));
    // Arm reads the chip's file and writes it back with the fault added, so it has to follow the
    // Write that replaces the chip.
    Arm(kDisk, "JM_ChipReset", -1, 0);
    EXPECT_EQ(Run([](CTransChipJMirconSDK& sdk) { return sdk.EraseSerialFlashAndReset(); }), 0);
    // The version is read six times in all before the sequence gives up.
    EXPECT_EQ(Calls(kDisk, "JM_GetFWVersion"), 6u);
}

// Builds a request with one partition per size, in the order given.
_DISK_PARTITION_REQUEST Request(int mode, const std::vector<int>& sizes) {
    _DISK_PARTITION_REQUEST r;
    r.mode = mode;
    for (int s : sizes) r.partitions.push_back({s});
    return r;
}

TEST_F(WrapperTest, PartitionSizesByModeAndCount) {
    // With mode 0 and two sizes the last becomes the first partition and the one before it the
    // second: {10, 20} gives 20 and 10. Mode 1 takes the leading size as the VCD size, while the
    // other rows keep the chip's 2048 * 512 bytes. Mode 2 leaves the first partition 0. Three
    // sizes in mode 0 set neither partition. A negative size is sign-extended, so -2 arrives as 2
    // to the 64th minus 2. In these rows encryption is on exactly where the second size is not 0.
    struct Case {
        int mode;
        std::vector<int> sizes;
        std::uint64_t first, second, vcd;
        std::uint8_t encryption;
    } cases[] = {
        {0, {10, 20}, 20, 10, 2048 * 512, 1},
        {0, {10}, 10, 0, 2048 * 512, 0},
        {1, {0x7FFFFFFF, 5, 6}, 6, 5, 0x7FFFFFFF, 1},
        {2, {1, 9}, 0, 9, 2048 * 512, 1},
        {0, {-1, 2, 3}, 0, 0, 2048 * 512, 0},
        {0, {1, -2}, static_cast<std::uint64_t>(-2), 1, 2048 * 512, 1},
    };
    // The chip is not renewed between rows, so each request must also overwrite what the one
    // before left, such as the encryption that row two turns off again.
    for (const Case& c : cases) {
        const auto request = Request(c.mode, c.sizes);
        EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.DiskPartition(request); }), 1);
        const CBridgeChipState chip = Chip(kDisk);
        EXPECT_EQ(chip.partFirst, c.first) << "mode " << c.mode;
        EXPECT_EQ(chip.partSecond, c.second) << "mode " << c.mode;
        EXPECT_EQ(chip.partVcd, c.vcd) << "mode " << c.mode;
        // The count is the number of sizes asked for, even in the row where three sizes set no
        // partition.
        EXPECT_EQ(chip.partCount, c.sizes.size());
        EXPECT_EQ(chip.encryption, c.encryption) << "mode " << c.mode;
    }
}

TEST_F(WrapperTest, PartitionRefusedByTheSecurityStateOrAZeroVcd) {
    const auto request = Request(0, {10, 20});
    auto chip = Chip(kDisk);
    chip.security1 = 0x55;
    chip.security2 = 1;
    Write(kDisk, chip);
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.DiskPartition(request); }), 0);
    // The refusal comes before the chip is changed: neither the encryption nor the partition call
    // was made.
    EXPECT_EQ(Calls(kDisk, "JM_SecurityEncryptionDiskControl") + Calls(kDisk, "JM_DiskPartition"), 0u);
    // Only the first security value changes; with 0xAA the same request passes although the second
    // is still 1.
    chip.security1 = 0xAA;
    Write(kDisk, chip);
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.DiskPartition(request); }), 1);
    // This copy was taken before any run, so writing it back also wipes the calls recorded by the
    // successful partition. The counts below therefore show the last run only.
    chip.vcdSectors = 0;
    Write(kDisk, chip);
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.DiskPartition(request); }), 0);
    EXPECT_EQ(Calls(kDisk, "JM_GetVCDCapacity"), 1u);
    EXPECT_EQ(Calls(kDisk, "JM_DiskPartition"), 0u);
}

TEST_F(WrapperTest, EepromFlagsFollowTheTextsAndTheTimerIsScaled) {
    _EEPROM_SETTING_INFO info;
    std::strcpy(info.text1, "152D");
    std::strcpy(info.text4, "Maker");
    std::strcpy(info.text7, "580");
    info.standbyTimer = 200;
    // Texts 1, 4 and 7 and the timer are set, which gives 101001011. Text 7 alone is enough to
    // turn on both flags of the pair 6/7.
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.UpdateEEPROM(info); }), 1);
    CBridgeChipState chip = Chip(kDisk);
    // text 1, text 2, text 4, text 3, text 5, texts 6/7, text 3, texts 6/7, timer
    EXPECT_EQ(chip.eepromFlags, "101001011");
    // The timer is multiplied by 1.6 on its way to the chip: 200 becomes 320, and 180 further down
    // becomes 288.
    EXPECT_EQ(chip.standby, 320u);
    EXPECT_EQ(chip.vid, "152D");
    EXPECT_EQ(chip.manuf, "Maker");

    // One second under the least timer: the last flag goes off and the chip keeps its 320. Text 3
    // turns on the fourth and the seventh flag, which gives 101101110.
    info.standbyTimer = 179;
    std::strcpy(info.text3, "SN1");
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.UpdateEEPROM(info); }), 1);
    chip = Chip(kDisk);
    EXPECT_EQ(chip.eepromFlags, "101101110");
    EXPECT_EQ(chip.standby, 320u);
    EXPECT_EQ(chip.sn, "SN1");

    // 180 seconds is the least timer the chip takes: its flag is on.
    info.standbyTimer = 180;
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.UpdateEEPROM(info); }), 1);
    chip = Chip(kDisk);
    EXPECT_EQ(chip.eepromFlags, "101101111");
    EXPECT_EQ(chip.standby, 288u);
}

TEST_F(WrapperTest, BootImageMustFitTheChip) {
    InstallBootImages();
    auto chip = Chip(kDisk);
    chip.codeMode = 1;
    Write(kDisk, chip);
    const std::string wrong = root.HostPath("vezi/USB/USB580_BOOT.bin");
    // Capturing has to start before the run, because the message is printed during FWUpdate.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.FWUpdate(wrong); }), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Check Load Bin File Match failed!!\n");
    // The match check ends the sequence, so nothing was programmed into the chip.
    EXPECT_EQ(Calls(kDisk, "JM_FWUpdateProgramming_Vendor"), 0u);

    const std::string right = root.HostPath("vezi/USB/USB578_BOOT.bin");
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.FWUpdate(right); }), 1);
    chip = Chip(kDisk);
    EXPECT_EQ(chip.bootImage, "USB578_BOOT.bin");
    // The right image is programmed and also started: the code mode goes from 1 to 2 within the
    // same call.
    EXPECT_EQ(chip.codeMode, 2u);
}

TEST_F(WrapperTest, ReadsAndModeNames) {
    std::string name = "old";
    // The fault makes the call return 2 once. Any text from before must be cleared then, and the
    // next run succeeds because the fault is used up.
    Arm(kDisk, "JM_GetChipTypeName", 1, 2);
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.GetChipTypeName(name); }), 0);
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.GetChipTypeName(name); }), 1);
    EXPECT_EQ(name, "BR577/8 SIM");

    std::string version = "kept";
    Arm(kDisk, "JM_GetFWVersion");
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.GetFWVersion(version); }), 0);
    // Unlike the chip type name, the version text is left as it was when the read fails.
    EXPECT_EQ(version, "kept");

    std::uint64_t bytes = 1;
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.GetVCDCapacity(bytes); }), 1);
    // The library counts sectors and the wrapper gives bytes: 2048 * 512 = 1048576.
    EXPECT_EQ(bytes, 2048u * 512u);
    auto chip = Chip(kDisk);
    chip.vcdSectors = 0;
    Write(kDisk, chip);
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.GetVCDCapacity(bytes); }), 0);
    // A capacity of 0 counts as a failure, and the 1048576 from the call before is replaced by 0.
    EXPECT_EQ(bytes, 0u);

    CTransChipJMirconSDK sdk(kDisk);
    // Names are compared exactly, so a capital letter or a trailing blank makes them unknown. The
    // text mfg is a known mode but not the internal one.
    const struct {
        const char* text;
        int internal, known;
    } modes[] = {{"internal", 1, 1}, {"Internal", 0, 0}, {"internal ", 0, 0}, {"mfg", 0, 1}, {"", 0, 0}};
    for (const auto& m : modes) {
        EXPECT_EQ(sdk.IsInternalMode(m.text), m.internal) << m.text;
        EXPECT_EQ(sdk.IsModeName(m.text), m.known) << m.text;
    }
    // No device: the running mode is not asked.
    EXPECT_EQ(sdk.IsRunningCodeMode1(), 0);
}

TEST_F(WrapperTest, TextsTooLongForTheBufferNeverReachTheLibrary) {
    const std::string longText(260, 'A');
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.SetPID(longText); }), 0);
    // One text that is too long is enough to hold back the whole call, though the other would fit.
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.SetHDDString("VaqKesh", longText); }), 0);
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.FWUpdate(longText); }), 0);
    // Each result above is 0 either way, so the call counts are what show that the library was not
    // reached.
    EXPECT_EQ(Calls(kDisk, "JM_SetPID") + Calls(kDisk, "JM_SetHDDString") + Calls(kDisk, "JM_CheckLoadBinFileMatch"),
              0u);
    // 259 characters fit the buffer; the chip itself refuses so long an identifier.
    EXPECT_EQ(Run([&](CTransChipJMirconSDK& sdk) { return sdk.SetPID(std::string(259, 'A')); }), 0);
    // The count of 1 tells this refusal by the chip from the earlier ones by the wrapper.
    EXPECT_EQ(Calls(kDisk, "JM_SetPID"), 1u);
}

TEST_F(WrapperTest, ResetLeavesNoHandleAndNothingIsClosedTwice) {
    // The lambda gives 1 only if the reset succeeded, the handle is gone, and asking for the
    // running mode afterwards gives 0 instead of using the old handle. Run then checks that no
    // descriptor was left open.
    EXPECT_EQ(Run([](CTransChipJMirconSDK& sdk) {
                  const int reset = sdk.ChipReset();
                  return reset == 1 && sdk.Handle() == bridgechip::kNoHandle && sdk.IsRunningCodeMode1() == 0 ? 1 : 0;
              }),
              1);
    // Standard input is still open: "no handle" never became close(0).
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
}

// Every library function a sequence calls, failing once there: the
// sequence gives 0 and the next call of the same sequence succeeds.
TEST_F(WrapperTest, EachLibraryFunctionFailingOnceFailsItsSequence) {
    // The FWUpdate rows need a fitting image on disk, or their second run could not succeed.
    InstallBootImages();
    const std::string image = root.HostPath("vezi/USB/USB578_BOOT.bin");
    std::string text;
    _EEPROM_SETTING_INFO info;
    std::strcpy(info.text1, "152D");
    const auto request = Request(0, {10, 20});
    using Op = std::function<int(CTransChipJMirconSDK&)>;
    // Each row pairs a library function with a sequence that calls it, so a function used by
    // several sequences has several rows. The mode is chosen so that the sequence can succeed once
    // the fault is gone.
    const struct {
        const char* function;
        Op op;
        std::uint32_t mode;  // the chip's code mode before the sequence
    } cases[] = {
        {"JM_GetFWVersion", [&](CTransChipJMirconSDK& s) { return s.GetFWVersion(text); }, 2},
        {"JM_GetChipTypeName", [&](CTransChipJMirconSDK& s) { return s.GetChipTypeName(text); }, 2},
        {"JM_GetRunningCodeMode", [](CTransChipJMirconSDK& s) { return s.IsRunningCodeMode1(); }, 1},
        {"JM_GetRunningCodeMode", [](CTransChipJMirconSDK& s) { return s.ActiveAndWaitRunning(); }, 1},
        {"JM_CheckLoadBinFileMatch", [&](CTransChipJMirconSDK& s) { return s.FWUpdate(image); }, 1},
        {"JM_FWUpdateProgramming_Vendor", [&](CTransChipJMirconSDK& s) { return s.FWUpdate(image); }, 1},
        {"JM_UpdateEEPROM_Vendor", [&](CTransChipJMirconSDK& s) { return s.UpdateEEPROM(info); }, 2},
        {"JM_SetVID", [](CTransChipJMirconSDK& s) { return s.SetVID("152D"); }, 2},
        {"JM_SetPID", [](CTransChipJMirconSDK& s) { return s.SetPID("0583"); }, 2},
        {"JM_SetManufactureString", [](CTransChipJMirconSDK& s) { return s.SetManufactureString("M"); }, 2},
        {"JM_SetProductString", [](CTransChipJMirconSDK& s) { return s.SetProductString("P"); }, 2},
        {"JM_SetSN", [](CTransChipJMirconSDK& s) { return s.SetSN("SN1"); }, 2},
        {"JM_SetHDDString", [](CTransChipJMirconSDK& s) { return s.SetHDDString("A", "B"); }, 2},
        {"JM_SetStdbyTimer", [](CTransChipJMirconSDK& s) { return s.SetStdbyTimer(300); }, 2},
        {"JM_SecurityEncryptionDiskControl", [](CTransChipJMirconSDK& s) { return s.SecurityEncryptionDiskControl(1); }, 2},
        {"JM_SecurityEncryptionDiskControl", [&](CTransChipJMirconSDK& s) { return s.DiskPartition(request); }, 2},
        {"JM_GetVCDCapacity", [&](CTransChipJMirconSDK& s) { return s.DiskPartition(request); }, 2},
        {"JM_DiskPartition", [&](CTransChipJMirconSDK& s) { return s.DiskPartition(request); }, 2},
        {"JM_SetModifyPartition", [&](CTransChipJMirconSDK& s) { return s.DiskPartition(request); }, 2},
        {"JM_ActiveFirmware", [](CTransChipJMirconSDK& s) { return s.ActiveFirmware(); }, 2},
        {"JM_ChipReset", [](CTransChipJMirconSDK& s) { return s.ChipReset(); }, 2},
        {"JM_SerialFlashEraseHANDLE", [](CTransChipJMirconSDK& s) { return s.SerialFlashErase(); }, 2},
        {"JM_SerialFlashEraseHANDLE", [](CTransChipJMirconSDK& s) { return s.EraseSerialFlashAndReset(); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        auto chip = NewChip("BR577/8 SIM");
        chip.codeMode = c.mode;
        // A fresh chip for each row drops the calls, faults and settings of the row before. Arm
        // must come after it, as it adds its fault to the file written here.
        Write(kDisk, chip);
        Arm(kDisk, c.function);
        // Activation retries a failed call, so it is its one failure that
        // shows, in the call count, rather than in the result.
        if (std::string(c.function) == "JM_ActiveFirmware") {
            EXPECT_EQ(Run(c.op), 1);
            // The first call fails and the second succeeds, both inside one run.
            EXPECT_EQ(Calls(kDisk, c.function), 2u);
            continue;
        }
        EXPECT_EQ(Run(c.op), 0);
        // The fault was spent in the run before, so this one must succeed from whatever state the
        // broken-off sequence left on the chip.
        EXPECT_EQ(Run(c.op), 1);
    }
}

using WrapperDeathTest = WrapperTest;

// Two wrappers with copies of the library from two paths: once the second
// frees its copy, the first still calls into its own. Run in a child, as a
// call into the freed copy ends the process.
TEST_F(WrapperDeathTest, EachWrapperCallsTheCopyItLoaded) {
    const std::string other =
        Install(std::string(STATION_BRIDGE_DIR) + "/libJMFWUpdateDll.so", "vezi/Dll2/libJMFWUpdateDll.so");
    // The exit code tells the outcomes apart: 0 when the first wrapper still works, 1 when its
    // call fails or gives no text, 2 when loading or opening failed, 3 when the two copies are not
    // in the state the case needs.
    auto twoCopies = [&] {
        CTransChipJMirconSDK first(kDisk);
        if (first.LoadSDK(library) != 1 || first.Open() != 1) std::exit(2);
        {
            // The block's end destroys the second wrapper, and with it the second copy of the
            // library, while the first wrapper is still in use.
            CTransChipJMirconSDK second(kDisk);
            if (second.LoadSDK(other) != 1) std::exit(2);
        }
        // Without this the case shows nothing.
        if (bridgetest::IsLoaded(other) || !bridgetest::IsLoaded(library)) std::exit(3);
        std::string version;
        std::exit(first.GetFWVersion(version) == 1 && !version.empty() ? 0 : 1);
    };
    EXPECT_EXIT(twoCopies(), ::testing::ExitedWithCode(0), "");
    // The child recorded its call in the chip's file, so the parent can see that the first
    // wrapper's call really reached the chip.
    EXPECT_EQ(Calls(kDisk, "JM_GetFWVersion"), 1u);
}

}  // namespace
