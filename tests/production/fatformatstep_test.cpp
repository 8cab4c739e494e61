// The FAT formatting step: the retries on a busy disk, the parameter record,
// and the flow side that refuses to format anything but the port's own idle
// drive, on the simulated controller with a disk image as its block node.
#include "production/FatFormatStep.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/ErrorCode.h"
#include "platform/diskguard.h"
#include "platform/driveregistry.h"
#include "tests/scan/ScanFixture.h"

namespace {

namespace fs = std::filesystem;

// A formatter that fails with the listed error types, one per attempt, then
// succeeds.
class CScriptedFormatter : public IFatFormatter {
  public:
    bool initOk = true;
    // One error type for each attempt that is to fail; the attempts after the last entry succeed.
    std::vector<int> failures;
    int inits = 0, attempts = 0;
    FORMAT_FILE_SYS::_FAT_PARAM param;

    int Init(FORMAT_FILE_SYS::_FAT_PARAM p) override {
        ++inits;
        param = p;
        return initOk ? 1 : 0;
    }
    // The old value of attempts picks the entry: with {5, 2} the first call compares 0 with 2 and
    // fails, the third compares 2 with 2 and succeeds. 0 means failure, 1 success.
    int FormatDisk(unsigned char, unsigned int&, const char*, const char*, unsigned int&) override {
        return static_cast<std::size_t>(attempts++) < failures.size() ? 0 : 1;
    }
    // Number and text both carry the attempt count, so a test can tell which attempt's result was
    // kept.
    int GetSysFmtExitCode(char* text) override {
        std::snprintf(text, FAT_SYS_TEXT_LEN, "attempt %d", attempts);
        return 100 + attempts;
    }
    // FormatDisk has already counted the attempt, hence the minus one. at() throws if the error is
    // asked for before the first attempt or after a success.
    int GetLastError() override { return failures.at(static_cast<std::size_t>(attempts - 1)); }
};

TEST(FormatDiskFat, RetriesOnlyWhileBusyAndKeepsTheLastAttempt) {
    struct Case {
        const char* name;
        bool initOk;
        std::vector<int> failures;
        int want;
        int attempts;
        const char* description;  // of the last failed attempt; "" when none
    };
    // Error type 2 is the busy one. Twelve attempts are the limit: eleven failures still leave a
    // twelfth that succeeds, while twelve failures end the loop with 2.
    const std::vector<int> busy11(11, 2), busy12(12, 2);
    const Case cases[] = {
        {"Init refused", false, {}, 1, 0, ""},
        {"first attempt", true, {}, 0, 1, ""},
        {"busy eleven times, then formatted", true, busy11, 0, 12, "attempt 11"},
        {"busy twelve times", true, busy12, 2, 12, "attempt 12"},
        {"another error ends at once", true, {5, 2}, 5, 1, "attempt 1"},
        {"busy, then another error", true, {2, 7}, 7, 2, "attempt 2"},
    };
    // The retry waits are measured on this clock; twelve failures must add up to 6000 ms on it.
    plat::FakeClock clock{0, true};
    plat::ScopedClock guard{clock};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedFormatter f;
        f.initOk = c.initOk;
        f.failures = c.failures;
        std::string description;
        int sys = -1;
        // The clock runs on from case to case, so the wait is taken as a difference.
        const std::uint64_t before = clock.NowMs();
        EXPECT_EQ(FormatDiskFat(description, 4, 0x12345678, sys, &f), c.want);
        EXPECT_EQ(f.attempts, c.attempts);
        EXPECT_EQ(description, c.description);
        // Neither number alone is the count of failures: eleven busy answers take 12 attempts with
        // 11 failures, and {5, 2} lists two failures but stops after 1.
        const int failed = std::min<int>(c.attempts, static_cast<int>(c.failures.size()));
        if (failed > 0) {
            EXPECT_EQ(sys, 100 + failed);
        }
        // 500 ms after every failed attempt.
        EXPECT_EQ(clock.NowMs() - before, 500u * static_cast<unsigned>(failed));
    }
}

TEST(FormatDiskFat, ParameterRecordCarriesBothHalvesOfTheSectorCount) {
    // The low half 0x11223344 lands at byte 40 as 44 33 22 11, the high half 3 at byte 44.
    const auto p = MakeFatParam(0x0000'0003'1122'3344ull);
    std::vector<BYTE> want(68, 0);
    want[0] = 1;
    want[40] = 0x44, want[41] = 0x33, want[42] = 0x22, want[43] = 0x11;
    want[44] = 3;
    want[56] = 6;
    // The whole record is compared, so a stray non-zero byte at another offset fails too.
    EXPECT_EQ(std::vector<BYTE>(p.raw, p.raw + 68), want);
}

class FatFormatStepTest : public scantest::ScanTest {
  protected:
    // 81920 sectors of 512 bytes.
    static constexpr ULONGLONG kSectors = 40 * 2048;  // 40 MiB

    void SetUp() override {
        ScanTest::SetUp();
        image = root.HostPath("disk.img");
        // resize_file needs an existing file; growing it fills the image with zeros, which the
        // refusal test relies on when it reads sector 0.
        std::ofstream(image, std::ios::binary | std::ios::trunc).close();
        fs::resize_file(image, kSectors * 512);
        Restore();
    }
    // The drive of kSectors, its idle image registered under its serial.
    void Restore() {
        TarqSim::DriveConfig c = simDrive->Config();
        c.sectors = kSectors;
        simDrive->SetConfig(c);
        plat::Drives().SetPhysicalBlock(kDisk, image);
        // The image must carry the drive's own serial, or the step takes it for a foreign disk and
        // refuses. An empty mount point marks it as idle.
        plat::DiskImages().Register(image, c.serial);
        plat::DiskImages().SetMountPoint(image, "");
    }
    void TearDown() override {
        plat::DiskImages().Unregister(image);
        ScanTest::TearDown();
    }
    // With a null formatter the step does the formatting itself and writes to the image; a
    // scripted one leaves the image alone and just counts the calls.
    FatFormatInput Input(IFatFormatter* f) {
        FatFormatInput in;
        in.cmd = cmd.get();
        in.diskNumber = kDisk;
        in.openByNumber = true;
        in.err = &err;
        in.formatter = f;
        return in;
    }
    // Opens the image anew on each call, so it sees what the step has written by then.
    std::vector<BYTE> Sector(ULONGLONG lba) const {
        std::ifstream in(image, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(lba * 512));
        std::vector<BYTE> s(512);
        in.read(reinterpret_cast<char*>(s.data()), 512);
        return s;
    }
    std::string image;
    CSSDErrorCode err;
};

TEST_F(FatFormatStepTest, FormatsThePortsDriveAndReopensIt) {
    ASSERT_TRUE(RunFatFormatStep(Input(nullptr))) << err.GetFirstErrorCode();
    EXPECT_EQ(err.GetFirstErrorCode(), 0);
    const std::vector<BYTE> mbr = Sector(0);
    // 55 AA is the signature that ends a master boot record. Byte 4 of the first partition entry,
    // which starts at 446, is the partition type; 0x0C is FAT32 with LBA addressing.
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    EXPECT_EQ(mbr[446 + 4], 0x0C);
    // The partition starts at sector 2048, and a FAT32 boot sector holds its file system name from
    // byte 82.
    const std::vector<BYTE> boot = Sector(2048);
    EXPECT_EQ(std::string(boot.begin() + 82, boot.begin() + 87), "FAT32");
    // The command object answers again.
    BYTE page[512] = {};
    EXPECT_EQ(cmd->ReadIdentifyData(page, sizeof page), 1);
}

// Each case breaks one condition of an otherwise acceptable drive. The refusal has to come before
// the formatter's Init, so inits stays 0 and sector 0 stays zero.
TEST_F(FatFormatStepTest, RefusalsRecord164AndFormatNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"foreign serial", [&] { plat::DiskImages().Register(image, "SOMEONE-ELSE"); }},
        {"mounted", [&] { plat::DiskImages().SetMountPoint(image, "/media/station"); }},
        {"root file system", [&] { plat::DiskImages().SetMountPoint(image, "/"); }},
        {"no block node", [&] { plat::Drives().SetPhysicalBlock(kDisk, ""); }},
        {"2^32 sectors", [&] {
             TarqSim::DriveConfig c = simDrive->Config();
             // One sector more than a 32-bit count can hold; the image itself keeps its 40 MiB.
             c.sectors = 0x100000000ull;
             simDrive->SetConfig(c);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case arranged, so that a refusal has a single cause.
        Restore();
        c.arrange();
        CScriptedFormatter f;
        // A new error object per case, since the first recorded code is what gets compared and an
        // earlier case's code would hide a missing one.
        CSSDErrorCode caseErr;
        FatFormatInput in = Input(&f);
        in.err = &caseErr;
        EXPECT_FALSE(RunFatFormatStep(in));
        EXPECT_EQ(caseErr.GetFirstErrorCode(), static_cast<short>(LookupErrNo("drenvik", 164)));
        EXPECT_EQ(f.inits, 0);
        EXPECT_EQ(Sector(0), std::vector<BYTE>(512, 0));
    }
}

TEST_F(FatFormatStepTest, AFormatterFailureRecords164) {
    CScriptedFormatter f;
    // 5 is not the busy error, so the step gives up after one attempt.
    f.failures = {5};
    EXPECT_FALSE(RunFatFormatStep(Input(&f)));
    EXPECT_EQ(err.GetFirstErrorCode(), static_cast<short>(LookupErrNo("drenvik", 164)));
    EXPECT_EQ(f.attempts, 1);
    // The step asked for the drive's whole user capacity.
    EXPECT_EQ(f.param.Sectors(), kSectors);
}

}  // namespace
