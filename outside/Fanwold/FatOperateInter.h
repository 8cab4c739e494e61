// The FAT formatter the production flow links: one MBR partition holding a
// FAT32 file system, written on the disk registered under a physical disk
// number (its block node, platform/driveregistry.h).
//
// The partition starts at sector 2048 and runs to the end of the device or of
// what the MBR can address. The file system is made by mkfs.fat, started
// without a shell and within a time limit; its exit code and error output are
// kept for GetSysFmtExitCode.
//
// The caller checks that the disk number still names the port's drive before
// it formats (platform/diskguard.h): a formatter cannot know which drive the
// caller means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#define FANWOLD_API __attribute__((visibility("default")))

namespace FORMAT_FILE_SYS {

enum ERROR_TYPE : int {
    FMT_SUCCESS = 0,
    FMT_NOT_READY = 1,      // FormatDisk before a successful Init
    FMT_BUSY = 2,           // the disk is busy now: worth another attempt
    FMT_NO_DISK = 3,        // nothing registered under the number, or it cannot be opened
    FMT_BAD_PARAM = 4,      // the parameter record asks for something not done here
    FMT_SYS_FORMAT = 5,     // mkfs.fat failed (exit code and text in GetSysFmtExitCode)
    FMT_TIMEOUT = 6,        // mkfs.fat ran past the time limit and was stopped
    FMT_IO = 7,             // writing the partition table failed
    FMT_TOO_LARGE = 8,      // beyond what one MBR partition can address
    FMT_TOO_SMALL = 9,      // no room for a partition behind sector 2048
};

// The parameter record, 68 bytes passed by value, as a byte image. The caller
// sets the fields by offset; every other byte is reserved.
struct FANWOLD_API _FAT_PARAM {
    static constexpr std::size_t kSize = 68;
    static constexpr std::size_t kOffVersion = 0;        // u32: 1
    static constexpr std::size_t kOffSectorsLow = 40;    // u32: the caller's sector count, low half
    static constexpr std::size_t kOffSectorsHigh = 44;   // u32: its high half (0 below 2^32 sectors)
    static constexpr std::size_t kOffLayout = 56;        // u32: 6 = one MBR partition with FAT32
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kLayoutMbrFat32 = 6;

    unsigned char raw[kSize];

    _FAT_PARAM();
    std::uint32_t U32(std::size_t offset) const;
    void SetU32(std::size_t offset, std::uint32_t value);
    // Low and high halves together; 0 means "the whole device".
    std::uint64_t Sectors() const;
};
static_assert(sizeof(_FAT_PARAM) == 68);

// Where the partition starts, in 512-byte sectors.
constexpr std::uint32_t kPartitionStart = 2048;

class FANWOLD_API CFatOperateInter {
  public:
    CFatOperateInter();
    ~CFatOperateInter();
    CFatOperateInter(const CFatOperateInter&) = delete;
    CFatOperateInter& operator=(const CFatOperateInter&) = delete;

    // Non-zero when the record is one this formatter takes.
    int Init(_FAT_PARAM param);
    // Non-zero when the disk was partitioned and formatted. firstSector and
    // sectorCount receive the partition's place; the two texts are reserved
    // (empty).
    int FormatDisk(unsigned char diskNumber, unsigned int& firstSector, const char* reserved1,
                   const char* reserved2, unsigned int& sectorCount);
    // mkfs.fat's exit code of the last attempt (-1 when it did not run), its
    // error output (or why it did not run) into text, at most 2000 bytes with
    // the terminating zero.
    int GetSysFmtExitCode(char* text);
    ERROR_TYPE GetLastError() const;

    // Seams: how long mkfs.fat may run (default 10 minutes) and which program
    // stands for it.
    void SetTimeLimitMs(unsigned ms);
    void SetProgram(const std::string& path);

  private:
    struct State;
    State* st_;
};

}  // namespace FORMAT_FILE_SYS
