// Failure dumps, the result sent to the drive and the final log name,
// against the simulated drive and a temporary tool root.
#include "production/FailDump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "common/ErrorCode.h"
#include "common/LogManage.h"
#include "deviceio/TarqHeader.h"
#include "platform/path.h"
#include "production/MultiProduction.h"
#include "tests/scan/ScanFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace faildump;

// The factor 7 alone would make all 512-byte sectors alike, so i >> 9 adds the sector number: with
// seed 3, byte 0 is 3 and byte 512 is 4. A piece stored one place off therefore changes the file.
// The pattern repeats after 256 sectors.
std::vector<BYTE> Pattern(DWORD n, BYTE seed) {
    std::vector<BYTE> v(n);
    for (DWORD i = 0; i < n; ++i) v[i] = static_cast<BYTE>(seed + i * 7 + (i >> 9));
    return v;
}

class FailDumpTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        Load("B27A-4x2x2x2");
        rec.pCmd = cmd.get();
        simDrive->SetRunningCode("CODE");
        log = std::make_unique<CLogManage>("run_1");
        // Writing a first file creates the run's log folder, which the dumps need: they refuse a
        // missing one.
        ASSERT_TRUE(log->SaveFileToLog("debuglog.txt", "x", 1, true));
    }
    std::string DumpFile(const char* name) const {
        return plat::ToHostPath(log->GetLogPath() + "\\TARQ5100_SIM\\" + name);
    }
    // Sector counts of the RAM reads (group 0x11 headers without data) from address on.
    std::vector<WORD> ReadSectors(DWORD from, DWORD to) const {
        std::vector<WORD> out;
        for (const auto& h : simDrive->Headers()) {
            // The header parameters hold the RAM address in bytes 0 to 3 and the sector count in
            // bytes 4 and 5. The upper end of the address range is exclusive.
            const DWORD at = TarqHeader::Get32(h.params.data(), 0);
            if (h.group == 0x11 && h.payload == 0 && at >= from && at < to)
                out.push_back(TarqHeader::Get16(h.params.data(), 4));
        }
        return out;
    }
    static short Drenvik(short index) { return static_cast<short>(LookupErrNo("drenvik", static_cast<WORD>(index))); }

    std::unique_ptr<CLogManage> log;
};

TEST_F(FailDumpTest, BothRegionsInPiecesBesideTheLog) {
    const std::vector<BYTE> reg = Pattern(REG_LEN, 3), mem = Pattern(MEM_LEN, 9);
    simDrive->PokeMemory(REG_ADDR, reg);
    simDrive->PokeMemory(MEM_ADDR, mem);
    // Drops the headers logged so far, so that ReadSectors sees the dump's reads alone.
    simDrive->ClearLog();
    ASSERT_TRUE(SaveMpFailDeviceRam(cmd.get(), log->GetLogPath()));
    EXPECT_EQ(testsupport::ReadHostFile(DumpFile(REG_FILE)), std::string(reg.begin(), reg.end()));
    EXPECT_EQ(testsupport::ReadHostFile(DumpFile(MEM_FILE)), std::string(mem.begin(), mem.end()));
    // A piece is at most 64 sectors and the last takes the rest: 152 sectors go as 64 + 64 + 24,
    // and the 1,424 of the memory region as 22 * 64 + 16.
    EXPECT_EQ(ReadSectors(REG_ADDR, REG_ADDR + REG_LEN), (std::vector<WORD>{64, 64, 24}));
    std::vector<WORD> memPieces(22, 64);
    memPieces.push_back(16);
    EXPECT_EQ(ReadSectors(MEM_ADDR, MEM_ADDR + MEM_LEN), memPieces);
}

// Under the boot code the register region is left out, and the dump still counts as a success.
TEST_F(FailDumpTest, BootCodeGetsOnlyTheMemoryDump) {
    simDrive->SetRunningCode("BOOT");
    ASSERT_TRUE(SaveMpFailDeviceRam(cmd.get(), log->GetLogPath()));
    EXPECT_FALSE(fs::exists(DumpFile(REG_FILE)));
    EXPECT_EQ(fs::file_size(DumpFile(MEM_FILE)), MEM_LEN);
}

TEST_F(FailDumpTest, FailedRegisterPieceOrMissingFolderStops) {
    // The drive still answers here, so the missing folder alone causes the refusal.
    EXPECT_FALSE(SaveMpFailDeviceRam(cmd.get(), log->GetLogPath() + "_missing"));
    simDrive->InjectAtaError(0x04, -1, 0x11, true);
    // With the RAM reads failing, not even a partial register file is left behind.
    EXPECT_FALSE(SaveMpFailDeviceRam(cmd.get(), log->GetLogPath()));
    EXPECT_FALSE(fs::exists(DumpFile(REG_FILE)));
    EXPECT_FALSE(fs::exists(DumpFile(MEM_FILE)));
}

TEST(FailDumpFolder, FirmwareTextBecomesOneSafeName) {
    const struct {
        const char* text;
        const char* folder;
    } cases[] = {
        {"TARQ5100 SIM", "L\\TARQ5100_SIM"},
        {"", "L\\fw"},
        {"..", "L\\_"},
        {"a/b\\..\\c", "L\\a_b_.._c"},
    };
    // Spaces and both slashes become underscores, so the text stays one path component: in
    // "a_b_.._c" the dots no longer climb. Text that is only ".." turns into "_", and empty text
    // into "fw", so the dump never lands in the log folder itself or above it.
    for (const auto& c : cases) EXPECT_EQ(FailDumpFolder("L", c.text), c.folder) << c.text;
}

TEST_F(FailDumpTest, ResultCarriesThePassByteFromTheTableCode) {
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    // The failing result comes second, so its 0 must replace the 1 already recorded.
    for (bool pass : {true, false}) {
        CSSDErrorCode err;
        ASSERT_TRUE(SendMpResult(&mp, pass, &err));
        ASSERT_TRUE(simDrive->VendorRequests().passByte.has_value());
        EXPECT_EQ(*simDrive->VendorRequests().passByte, pass ? 1 : 0);
        EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN");
        EXPECT_EQ(err.GetFirstErrorCode(), 0);
    }
    // A refused result command records nothing.
    simDrive->InjectAtaError(0x04, -1, 0x80);
    CSSDErrorCode err;
    // Only the return value tells of a refused result command; the error object stays empty.
    EXPECT_FALSE(SendMpResult(&mp, true, &err));
    EXPECT_EQ(err.GetFirstErrorCode(), 0);
}

TEST_F(FailDumpTest, ResultRefusalsByIndex) {
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    // The N18A record names no code set: Init fails.
    SetFieldText(rec.szFlashId, DISK_FLASH_ID_LEN, testsupport::ExampleDriveByName("N18A-2x2x2x4").part.flashId);
    CSSDErrorCode err;
    // Init went through with the old flash ID, so SendMpResult must read the record again when
    // called. The code manager reports first and index 17 is added after it, which keeps the root
    // cause as the first error.
    EXPECT_FALSE(SendMpResult(&mp, true, &err));
    EXPECT_EQ(err.GetLastErrorCode(), Drenvik(17));
    EXPECT_NE(err.GetFirstErrorCode(), Drenvik(17)) << "the code manager's own error comes first";

    // With the drive's own ID back, the code manager initializes and the call gets as far as the
    // code switch, which fails with index 18.
    SetFieldText(rec.szFlashId, DISK_FLASH_ID_LEN, drive->part.flashId);
    simDrive->InjectFault(TarqSim::Fault::ChangeRamRead, -1);
    CSSDErrorCode err2;
    EXPECT_FALSE(SendMpResult(&mp, true, &err2));
    EXPECT_EQ(err2.GetLastErrorCode(), Drenvik(18));
    EXPECT_NE(err2.GetFirstErrorCode(), Drenvik(18)) << "the code manager's own error comes first";
    EXPECT_FALSE(simDrive->VendorRequests().passByte.has_value());
}

TEST_F(FailDumpTest, RenameKeepsThePackedLogAndDropsTheFolder) {
    const std::string folder = plat::ToHostPath(log->GetLogPath());
    for (bool fail : {true, false}) {
        // The packed file is saved in each round, because RenameFailLog removed the folder in the
        // round before.
        ASSERT_TRUE(log->SaveFileToLog("CompressDesFile.bin", "zip", 3, true));
        RenameFailLog(log->GetLogPath() + "\\CompressDesFile.bin", log.get(), fail);
        EXPECT_EQ(testsupport::ReadHostFile(folder + (fail ? "_fail.bin" : ".bin")), "zip");
        EXPECT_FALSE(fs::exists(folder));
    }
    // No packed file: nothing copied, the folder still goes.
    fs::remove(folder + ".bin");
    ASSERT_TRUE(log->SaveFileToLog("debuglog.txt", "x", 1, true));
    RenameFailLog(log->GetLogPath() + "\\CompressDesFile.bin", log.get(), false);
    EXPECT_FALSE(fs::exists(folder + ".bin"));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(FailDumpTest, RenameDeletesNothingOutsideTheLogRoot) {
    // Each name leads to the log root itself or out of it. The last starts like a normal run
    // folder and climbs only afterwards, so a look at the start of the path would not be enough.
    const struct {
        const char* name;
    } cases[] = {{""}, {".."}, {"..\\..\\ssd"}, {"run_2\\..\\.."}};
    for (const auto& c : cases) {
        CLogManage outside(c.name);
        const std::string host = plat::ToHostPath(outside.GetLogPath());
        // The folder must exist first, or its survival could not be checked.
        fs::create_directories(host);
        RenameFailLog("nothing", &outside, true);
        EXPECT_TRUE(fs::exists(host)) << c.name;
    }
    EXPECT_TRUE(fs::exists(root.HostPath("ssd/conf")));
}

}  // namespace
