/*
 * Runs a FAT formatter against a sparse image file that stands in the drive registry as a physical
 * disk, then checks the bytes it leaves and the errors it reports. Each test fills a parameter
 * record, passes it to Init, calls FormatDisk and reads the outcome through GetLastError or
 * GetSysFmtExitCode. One test has the result judged by fsck.fat and by a direct scan of the FATs;
 * the last two put a shell script in place of the system formatter to force failures, a hang and a
 * second run. The fixture's scratch folder holds the files, and one disk number ties the image to
 * the formatter.
 */
#include "outside/Fanwold/FatOperateInter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/driveregistry.h"

namespace {

namespace fs = std::filesystem;
using namespace FORMAT_FILE_SYS;

// The 64-bit sector count is stored as two 32-bit halves. A count of 0 is accepted too: Init takes
// it, and FormatDisk still goes ahead on a 40 MiB image.
_FAT_PARAM StationRecord(std::uint64_t sectors) {
    _FAT_PARAM p;
    p.SetU32(_FAT_PARAM::kOffVersion, 1);
    p.SetU32(_FAT_PARAM::kOffSectorsLow, static_cast<std::uint32_t>(sectors));
    p.SetU32(_FAT_PARAM::kOffSectorsHigh, static_cast<std::uint32_t>(sectors >> 32));
    p.SetU32(_FAT_PARAM::kOffLayout, 6);
    return p;
}

class FanwoldTest : public ::testing::Test {
  protected:
    static constexpr unsigned char kDisk = 217;
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "station-fat-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the string itself, so tmpl names the real folder only
        // after this call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The registry is not owned by the fixture, so the entry must be dropped here or it would
        // still point at the deleted image.
        plat::Drives().RemovePhysical(kDisk);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A sparse image registered as the disk's block node.
    std::string Image(std::uint64_t sectors) {
        const std::string path = dir_ + "/disk.img";
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        // resize_file needs an existing file, hence the empty one made above. For 81920 sectors it
        // sets a length of 41,943,040 bytes without writing data.
        fs::resize_file(path, sectors * 512);
        plat::Drives().SetPhysicalBlock(kDisk, path);
        return path;
    }
    std::string Script(const std::string& body) {
        const std::string path = dir_ + "/fake-mkfs";
        // The unnamed stream is destroyed at the end of this statement, so the script is flushed
        // and closed before anything tries to execute it.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string dir_;
};

TEST_F(FanwoldTest, InitTakesOnlyTheStationsRecord) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        int want;
    } cases[] = {
        {"as the station fills it", 0, 1, 1},
        {"other version", _FAT_PARAM::kOffVersion, 2, 0},
        {"other layout", _FAT_PARAM::kOffLayout, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _FAT_PARAM p = StationRecord(1000);
        // The first row (offset 0, value 1) leaves the record untouched. Testing the value as well
        // lets a row with another value be written even if its offset is 0.
        if (c.offset || c.value != 1) p.SetU32(c.offset, c.value);
        CFatOperateInter f;
        EXPECT_EQ(f.Init(p), c.want);
        EXPECT_EQ(f.GetLastError(), c.want ? FMT_SUCCESS : FMT_BAD_PARAM);
    }
    CFatOperateInter f;
    unsigned a = 0, b = 0;
    // No Init came before this call and no disk is registered either; the missing Init is the
    // error that must be reported.
    EXPECT_EQ(f.FormatDisk(kDisk, a, "", "", b), 0);
    EXPECT_EQ(f.GetLastError(), FMT_NOT_READY);
}

TEST_F(FanwoldTest, RecordIsSixtyEightLittleEndianBytes) {
    _FAT_PARAM p = StationRecord((std::uint64_t{3} << 32) | 0x11223344u);
    EXPECT_EQ(sizeof p, 68u);
    // The low half starts at byte 40 with its lowest byte, so 0x11223344 is stored as 44 33 22 11,
    // and the high half follows at byte 44.
    EXPECT_EQ(p.raw[40], 0x44);
    EXPECT_EQ(p.raw[43], 0x11);
    EXPECT_EQ(p.raw[44], 3);
    EXPECT_EQ(p.raw[56], 6);
    EXPECT_EQ(p.Sectors(), (std::uint64_t{3} << 32) | 0x11223344u);
}

TEST_F(FanwoldTest, FormatsAnImageThatTheCheckerAccepts) {
    const std::uint64_t total = 40 * 2048;  // 40 MiB
    const std::string img = Image(total);
    CFatOperateInter f;
    ASSERT_EQ(f.Init(StationRecord(total)), 1);
    unsigned first = 0, count = 0;
    ASSERT_EQ(f.FormatDisk(kDisk, first, "", "", count), 1) << f.GetLastError();
    EXPECT_EQ(first, 2048u);
    // 81920 sectors less the 2048 in front of the partition leave 79872.
    EXPECT_EQ(count, total - 2048);
    char text[2000];
    EXPECT_EQ(f.GetSysFmtExitCode(text), 0);

    std::ifstream in(img, std::ios::binary);
    std::vector<unsigned char> mbr(512);
    in.read(reinterpret_cast<char*>(mbr.data()), 512);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    EXPECT_EQ(mbr[446 + 4], 0x0C);  // FAT32 with LBA
    // Bytes promote to int, so the top one is cast to unsigned first; a value of 0x80 or more
    // would otherwise be shifted into the sign bit.
    auto le32 = [&](std::size_t o) { return mbr[o] | mbr[o + 1] << 8 | mbr[o + 2] << 16 | unsigned(mbr[o + 3]) << 24; };
    // The first partition entry begins at byte 446, with its start sector 8 bytes in (454) and its
    // sector count 12 bytes in (458).
    EXPECT_EQ(le32(454), 2048u);
    EXPECT_EQ(le32(458), count);

    // The checker reads a file system at offset 0: hand it the partition.
    const std::string part = dir_ + "/part.img";
    {
        std::ofstream out(part, std::ios::binary);
        in.seekg(2048 * 512);
        std::vector<char> buf(1 << 20);
        // A short last read sets the stream's fail state but still delivers bytes, so gcount
        // decides whether to go on and how much to write.
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
            out.write(buf.data(), in.gcount());
    }
    // With -n the checker changes nothing, so the FATs read below are still as the formatter left
    // them.
    const std::string cmd = "/usr/sbin/fsck.fat -n " + part + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;

    // Every FAT fresh: past the two reserved entries and the root folder's
    // cluster nothing is used and no cluster is marked bad.
    std::ifstream fsIn(part, std::ios::binary);
    std::vector<unsigned char> boot(512);
    fsIn.read(reinterpret_cast<char*>(boot.data()), 512);
    auto bpb16 = [&](std::size_t o) { return unsigned(boot[o] | boot[o + 1] << 8); };
    auto bpb32 = [&](std::size_t o) { return bpb16(o) | bpb16(o + 2) << 16; };
    // FAT32 boot sector fields: reserved sectors at 14, number of FATs at 16, sectors per FAT at
    // 36.
    const unsigned reserved = bpb16(14), fats = boot[16], fatSectors = bpb32(36);
    ASSERT_EQ(fats, 2u);
    for (unsigned n = 0; n < fats; ++n) {
        std::vector<unsigned char> fat(std::size_t{fatSectors} * 512);
        fsIn.seekg(static_cast<std::streamoff>((reserved + std::size_t{n} * fatSectors) * 512));
        ASSERT_TRUE(fsIn.read(reinterpret_cast<char*>(fat.data()), static_cast<std::streamsize>(fat.size())));
        // FAT32 entries take 4 bytes, so the three entries in use fill the first 12 and each byte
        // after them must be zero.
        EXPECT_EQ(std::count(fat.begin() + 12, fat.end(), 0), static_cast<std::ptrdiff_t>(fat.size() - 12))
            << "FAT " << n;
    }
}

TEST_F(FanwoldTest, RefusesWhatItCannotFormat) {
    // A record of 2^32 sectors has a low half of 0, so reading that half alone would mistake it
    // for the accepted count of 0.
    struct Case {
        const char* name;
        std::uint64_t imageSectors;  // 0: nothing registered
        std::uint64_t recordSectors;
        ERROR_TYPE want;
    } cases[] = {
        {"no disk under the number", 0, 0, FMT_NO_DISK},
        {"record beyond the device", 40 * 2048, 40 * 2048 + 1, FMT_BAD_PARAM},
        {"high half beyond the device", 40 * 2048, std::uint64_t{1} << 32, FMT_BAD_PARAM},
        {"no room behind sector 2048", 2048 + 8, 0, FMT_TOO_SMALL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so the previous row's image must be unregistered before a
        // row that expects no disk.
        plat::Drives().RemovePhysical(kDisk);
        if (c.imageSectors) Image(c.imageSectors);
        CFatOperateInter f;
        // Init accepts all these records; the refusal comes from FormatDisk, once the device can
        // be compared.
        ASSERT_EQ(f.Init(StationRecord(c.recordSectors)), 1);
        unsigned a = 0, b = 0;
        EXPECT_EQ(f.FormatDisk(kDisk, a, "", "", b), 0);
        EXPECT_EQ(f.GetLastError(), c.want);
        char text[2000];
        EXPECT_EQ(f.GetSysFmtExitCode(text), -1);  // mkfs.fat never ran
        EXPECT_GT(std::string(text).size(), 0u);
    }
}

TEST_F(FanwoldTest, KeepsTheSystemFormattersExitCodeAndText) {
    // In the hanging row, exec makes sleep replace the shell, so the process to be stopped is the
    // sleep itself and no child is left behind.
    struct Case {
        const char* name;
        std::string script;
        ERROR_TYPE want;
        int exitCode;
        const char* text;
    } cases[] = {
        {"failure", "echo 'mkfs.fat: bad geometry' >&2; exit 3", FMT_SYS_FORMAT, 3, "bad geometry"},
        {"busy: worth a retry", "echo 'unable to open x: Device or resource busy' >&2; exit 1", FMT_BUSY, 1,
         "busy"},
        {"hangs past the limit", "echo started >&2; exec sleep 20", FMT_TIMEOUT, -1, "stopped after 300 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image(40 * 2048);
        CFatOperateInter f;
        f.SetProgram(Script(c.script));
        f.SetTimeLimitMs(300);
        ASSERT_EQ(f.Init(StationRecord(0)), 1);
        unsigned a = 0, b = 0;
        EXPECT_EQ(f.FormatDisk(kDisk, a, "", "", b), 0);
        EXPECT_EQ(f.GetLastError(), c.want);
        char text[2000];
        // With no zero byte in the buffer beforehand, the terminator has to come from
        // GetSysFmtExitCode.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(f.GetSysFmtExitCode(text), c.exitCode);
        EXPECT_NE(std::string(text).find(c.text), std::string::npos) << text;
    }
}

// The formatter first hands mkfs.fat an empty bad-block list (each FAT is
// then written at once); a run that stops over that list is made again
// without it, and no other failure is.
TEST_F(FanwoldTest, ARunThatStopsOverTheEmptyBadBlockListIsMadeAgainWithoutIt) {
    struct Case {
        const char* name;
        const char* onList;  // what the fake does when given a list
        int runs;
        int result;
        ERROR_TYPE want;
    } cases[] = {
        {"list taken", "exit 0", 1, 1, FMT_SUCCESS},
        {"list refused", "echo 'getline: No such file or directory' >&2; "
                         "echo 'mkfs.fat: Error while reading bad blocks file' >&2; exit 1",
         2, 1, FMT_SUCCESS},
        {"other failure", "echo 'mkfs.fat: bad geometry' >&2; exit 3", 1, 0, FMT_SYS_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image(40 * 2048);
        const std::string runs = dir_ + "/runs";
        // The script appends a line per run, so a log kept from the previous row would inflate the
        // count.
        fs::remove(runs);
        CFatOperateInter f;
        // The script logs its arguments, then acts on onList only if they contain the list option;
        // the added spaces let it match at either end too. In the refused row the first run exits
        // 1, and the second, without the option, falls through to exit 0.
        f.SetProgram(Script("echo \"$*\" >> " + runs + "\ncase \" $* \" in *\" -l /dev/null \"*) " +
                            c.onList + " ;; esac\nexit 0"));
        ASSERT_EQ(f.Init(StationRecord(0)), 1);
        unsigned a = 0, b = 0;
        EXPECT_EQ(f.FormatDisk(kDisk, a, "", "", b), c.result);
        EXPECT_EQ(f.GetLastError(), c.want);
        std::ifstream in(runs);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // This must stop the test on a wrong count, because front() and back() below need at least
        // one line.
        ASSERT_EQ(static_cast<int>(lines.size()), c.runs);
        // The image's folder is a random name and may hold "-l" itself.
        EXPECT_NE((" " + lines.front() + " ").find(" -l /dev/null "), std::string::npos);
        if (c.runs == 2) {
            EXPECT_EQ((" " + lines.back() + " ").find(" -l "), std::string::npos) << lines.back();
        }
    }
}

}  // namespace
