/*
 * Puts a single FAT32 partition on a disk or an image file. Init has to accept a parameter record
 * first; FormatDisk then finds the node, checks its size, writes the partition table, runs
 * mkfs.fat as a child process and, for a real disk, has the kernel read the new table. Each step
 * returns 1 or 0, and the first failure ends the run. State keeps the error, exit code and text of
 * the last run for GetLastError and GetSysFmtExitCode.
 */
#include "outside/Fanwold/FatOperateInter.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/driveregistry.h"

namespace FORMAT_FILE_SYS {

namespace {

constexpr std::size_t kTextMax = 2000;
constexpr std::uint32_t kSector = 512;
constexpr unsigned char kTypeFat32Lba = 0x0C;

// Stores the lowest byte first whatever the host's byte order: 2048 (0x800) becomes 00 08 00 00.
void PutLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Goes on after a short write, moving data and offset together, and repeats an interrupted one. A
// write of zero bytes counts as a failure, otherwise the loop could run forever.
bool WriteAll(int fd, const unsigned char* data, std::size_t len, off_t at) {
    while (len > 0) {
        const ssize_t n = ::pwrite(fd, data, len, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

const char* DefaultProgram() {
    for (const char* p : {"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat"})
        if (::access(p, X_OK) == 0) return p;
    // With no executable found, a path is still returned, so the failure shows up when the program
    // is started and its message names that path.
    return "/usr/sbin/mkfs.fat";
}

// These are English messages; RunMkfsOnce sets LC_ALL=C so that they are not translated.
bool LooksBusy(const std::string& text) {
    return text.find("Device or resource busy") != std::string::npos ||
           text.find("contains a mounted filesystem") != std::string::npos;
}

}  // namespace

_FAT_PARAM::_FAT_PARAM() { std::memset(raw, 0, sizeof raw); }

std::uint32_t _FAT_PARAM::U32(std::size_t offset) const {
    std::uint32_t v = 0;
    // Runs from the highest byte down, the reverse of PutLe32: 00 08 00 00 gives 0x800 again. The
    // offset is not checked, so offset + 3 must lie within raw.
    for (int i = 3; i >= 0; --i) v = (v << 8) | raw[offset + static_cast<std::size_t>(i)];
    return v;
}

void _FAT_PARAM::SetU32(std::size_t offset, std::uint32_t value) { PutLe32(raw + offset, value); }

std::uint64_t _FAT_PARAM::Sectors() const {
    return (std::uint64_t{U32(kOffSectorsHigh)} << 32) | U32(kOffSectorsLow);
}

struct CFatOperateInter::State {
    bool ready = false;
    _FAT_PARAM param;
    ERROR_TYPE last = FMT_SUCCESS;
    int exitCode = -1;
    std::string text;
    unsigned timeLimitMs = 10 * 60 * 1000;
    std::string program = DefaultProgram();

    // Records a failure and returns 0, so a caller can return its result directly. The code stays
    // -1 when the failure did not come from the formatter's own exit.
    int Fail(ERROR_TYPE e, std::string why, int code = -1) {
        last = e;
        exitCode = code;
        text = std::move(why);
        return 0;
    }
    int Format(unsigned char diskNumber, unsigned& first, unsigned& count);
    // Writes the MBR and clears the rest of the first MiB and the device's
    // last 33 sectors, so that no older partition table (a GPT and its
    // backup) is found beside the new one.
    int WritePartitionTable(int fd, std::uint64_t total, std::uint32_t partSectors);
    int RunMkfs(const std::string& node, std::uint32_t partSectors);
    int RunMkfsOnce(const std::string& node, std::uint32_t partSectors, bool emptyBadBlockList);
};

int CFatOperateInter::State::WritePartitionTable(int fd, std::uint64_t total, std::uint32_t partSectors) {
    std::vector<unsigned char> head(std::size_t{kPartitionStart} * kSector, 0);
    unsigned char* mbr = head.data();
    const auto now = static_cast<std::uint32_t>(
        std::chrono::system_clock::now().time_since_epoch().count());
    // Setting the lowest bit keeps the signature non-zero even if the clock's low 32 bits happen
    // to be 0.
    PutLe32(mbr + 440, now | 1u);  // disk signature: any non-zero value
    unsigned char* e = mbr + 446;
    e[0] = 0x00;                   // not bootable
    e[1] = 0xFE; e[2] = 0xFF; e[3] = 0xFF;  // CHS start: beyond CHS, take the LBA
    e[4] = kTypeFat32Lba;
    e[5] = 0xFE; e[6] = 0xFF; e[7] = 0xFF;
    PutLe32(e + 8, kPartitionStart);
    PutLe32(e + 12, partSectors);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::vector<unsigned char> tail(33 * kSector, 0);
    // The cleared tail lies inside the new partition, so this must be finished before mkfs.fat
    // writes there. With 1000000 sectors it starts at sector 999967. Format has already refused
    // sizes for which total - 33 would wrap.
    if (!WriteAll(fd, head.data(), head.size(), 0) ||
        !WriteAll(fd, tail.data(), tail.size(), static_cast<off_t>((total - 33) * kSector)) ||
        ::fsync(fd) != 0)
        return Fail(errno == EBUSY ? FMT_BUSY : FMT_IO,
                    std::string("writing the partition table: ") + std::strerror(errno));
    return 1;
}

// An empty bad-block list first: with a list, mkfs.fat builds each FAT in
// memory and writes it at once; without one it writes the blank part a sector
// at a time (tens of thousands of writes for a drive of some tens of
// gigabytes, most of the formatter's time). The file system is the same byte
// for byte. mkfs.fat 4.2 takes an error number left over from before (a
// system without its code-page converters leaves one) for a read error at the
// list's end and stops; that run is made again without the list.
int CFatOperateInter::State::RunMkfs(const std::string& node, std::uint32_t partSectors) {
    if (RunMkfsOnce(node, partSectors, true)) return 1;
    // Only a run that ended with an exit code of its own and complained about bad blocks is
    // repeated. A timeout or a failed start leaves -1 and is final. The second run gets a full
    // time limit of its own.
    if (exitCode <= 0 || text.find("bad blocks") == std::string::npos) return 0;
    return RunMkfsOnce(node, partSectors, false);
}

int CFatOperateInter::State::RunMkfsOnce(const std::string& node, std::uint32_t partSectors,
                                         bool emptyBadBlockList) {
    // The node is the whole disk, not a partition, which mkfs.fat accepts only with -I; --offset
    // then moves the file system to the partition's start.
    std::vector<std::string> args = {program, "-F", "32", "-I", "-S", "512"};
    if (emptyBadBlockList) args.insert(args.end(), {"-l", "/dev/null"});
    args.insert(args.end(), {"--offset", std::to_string(kPartitionStart), "-h", std::to_string(kPartitionStart),
                             node, std::to_string(partSectors / 2)});  // size in KiB
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // child has been started.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipeFd[2];
    if (::pipe2(pipeFd, O_CLOEXEC) != 0)
        return Fail(FMT_SYS_FORMAT, std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // dup2 leaves the child's descriptor 2 open across exec, while both original pipe ends close
    // there. The parent closes its own write end after the start; otherwise its read would not see
    // the end of the output.
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 2);
    pid_t pid = -1;
    char* envp[] = {const_cast<char*>("LC_ALL=C"), const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                    nullptr};
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFd[1]);
    if (rc != 0) {
        ::close(pipeFd[0]);
        return Fail(FMT_SYS_FORMAT, "cannot start " + program + ": " + std::strerror(rc));
    }

    // Collect the error output until the program closes it or the time is up.
    std::string err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFd[0], POLLIN, 0};
        // Each wait is at most a second, and the time left is worked out again every round. The
        // cap also keeps the value within an int for a very long limit.
        const int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(pipeFd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Once enough text is kept, further output is still read and dropped; a child facing a
        // full pipe would otherwise block until the timeout. The last piece is added whole, so err
        // can reach 1999 + 512 = 2511 bytes.
        if (err.size() < kTextMax) err.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipeFd[0]);
    int status = 0;
    if (timedOut) {
        ::kill(pid, SIGKILL);
        // The killed child still has to be waited for, or it would remain as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return Fail(FMT_TIMEOUT, program + " stopped after " + std::to_string(timeLimitMs) + " ms\n" + err);
    }
    // The output closed: the program ends now (or closed it early and gets
    // the rest of the time).
    for (;;) {
        // WNOHANG keeps the deadline in force for a program that closed its output but goes on
        // running.
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return Fail(FMT_SYS_FORMAT, std::string("waitpid: ") + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return Fail(FMT_TIMEOUT, program + " stopped after " + std::to_string(timeLimitMs) + " ms\n" + err);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Death by a signal is reported the way a shell does it: SIGKILL (9) gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != 0) return Fail(LooksBusy(err) ? FMT_BUSY : FMT_SYS_FORMAT, err, code);
    exitCode = 0;
    text = err;
    return 1;
}

int CFatOperateInter::State::Format(unsigned char diskNumber, unsigned& first, unsigned& count) {
    // Cleared before the first check, so that the outcome of an earlier run is not mistaken for
    // this one's.
    exitCode = -1;
    text.clear();
    if (!ready) return Fail(FMT_NOT_READY, "not initialised");
    std::string node;
    if (!plat::Drives().FindPhysicalBlock(diskNumber, node) || node.empty())
        return Fail(FMT_NO_DISK, "no block node for disk " + std::to_string(diskNumber));
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) return Fail(FMT_NO_DISK, node + ": " + std::strerror(errno));
    const bool block = S_ISBLK(st.st_mode);
    if (!block && !S_ISREG(st.st_mode)) return Fail(FMT_NO_DISK, node + " is neither a disk nor an image");
    // Exclusive on a disk: refused while anything has it mounted or open so.
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | (block ? O_EXCL : 0));
    if (fd < 0)
        return Fail(errno == EBUSY ? FMT_BUSY : FMT_NO_DISK, node + ": " + std::strerror(errno));
    // st_size is right for an image file; for a block device BLKGETSIZE64 replaces it below.
    std::uint64_t bytes = static_cast<std::uint64_t>(st.st_size);
    int sectorSize = kSector;
    if (block && (::ioctl(fd, BLKGETSIZE64, &bytes) != 0 || ::ioctl(fd, BLKSSZGET, &sectorSize) != 0)) {
        // errno is saved first because close may change it.
        const int e = errno;
        ::close(fd);
        return Fail(FMT_NO_DISK, node + ": size unknown: " + std::strerror(e));
    }
    // The partition entry and the mkfs.fat arguments both count in sectors of 512 bytes, so a disk
    // with another logical size is refused.
    if (sectorSize != static_cast<int>(kSector)) {
        ::close(fd);
        return Fail(FMT_BAD_PARAM, node + ": logical sectors of " + std::to_string(sectorSize) + " bytes");
    }
    const std::uint64_t total = bytes / kSector;
    const std::uint64_t asked = param.Sectors();
    // The record's count only guards against a device smaller than expected. The partition itself
    // is sized from total.
    if (asked > total) {
        ::close(fd);
        return Fail(FMT_BAD_PARAM, "record names " + std::to_string(asked) + " sectors, " + node + " has " +
                                       std::to_string(total));
    }
    // Sized from the device: what it has now is what the file system may use.
    if (total < kPartitionStart + 2 * 33 + 2) {
        ::close(fd);
        return Fail(FMT_TOO_SMALL, node + ": " + std::to_string(total) + " sectors");
    }
    // Rounded down to an even count, because RunMkfsOnce passes the size in KiB as partSectors /
    // 2: 997953 sectors become 997952, or 498976 KiB.
    const std::uint64_t part = (total - kPartitionStart) & ~std::uint64_t{1};
    // The partition entry holds the count in 32 bits, and this is the largest even value that
    // fits.
    if (part > 0xFFFFFFFEull) {
        ::close(fd);
        return Fail(FMT_TOO_LARGE, node + ": " + std::to_string(total) + " sectors");
    }
    const auto partSectors = static_cast<std::uint32_t>(part);
    // The descriptor is closed before RunMkfs, since holding a disk with O_EXCL would shut out
    // another exclusive open by the formatter.
    const int wrote = WritePartitionTable(fd, total, partSectors);
    ::close(fd);
    if (!wrote) return 0;
    if (!RunMkfs(node, partSectors)) return 0;
    // An image file has no partition devices in the kernel, so only a disk needs the re-read.
    if (block) {
        const int rfd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
        if (rfd < 0 || ::ioctl(rfd, BLKRRPART) != 0) {
            const int e = errno;
            if (rfd >= 0) ::close(rfd);
            return Fail(e == EBUSY ? FMT_BUSY : FMT_IO,
                        node + ": re-reading the partition table: " + std::strerror(e));
        }
        ::close(rfd);
    }
    // The caller's two values are set only here; after any failure they keep what they held.
    first = kPartitionStart;
    count = partSectors;
    last = FMT_SUCCESS;
    return 1;
}

CFatOperateInter::CFatOperateInter() : st_(new State) {}
CFatOperateInter::~CFatOperateInter() { delete st_; }

int CFatOperateInter::Init(_FAT_PARAM param) {
    // Cleared first, so that a refused record also withdraws an earlier accepted one, and
    // FormatDisk then fails with FMT_NOT_READY.
    st_->ready = false;
    if (param.U32(_FAT_PARAM::kOffVersion) != _FAT_PARAM::kVersion ||
        param.U32(_FAT_PARAM::kOffLayout) != _FAT_PARAM::kLayoutMbrFat32) {
        st_->Fail(FMT_BAD_PARAM, "unknown parameter record");
        return 0;
    }
    st_->param = param;
    st_->ready = true;
    st_->last = FMT_SUCCESS;
    return 1;
}

int CFatOperateInter::FormatDisk(unsigned char diskNumber, unsigned int& firstSector, const char*,
                                 const char*, unsigned int& sectorCount) {
    return st_->Format(diskNumber, firstSector, sectorCount);
}

// Returns 0 after a successful format, the formatter's own code if it failed, or -1 if no exit
// code was obtained. A non-null text must have room for 2000 bytes: up to 1999 characters and the
// closing zero. Longer output is cut.
int CFatOperateInter::GetSysFmtExitCode(char* text) {
    if (text) {
        const std::size_t n = std::min(st_->text.size(), kTextMax - 1);
        std::memcpy(text, st_->text.data(), n);
        text[n] = '\0';
    }
    return st_->exitCode;
}

ERROR_TYPE CFatOperateInter::GetLastError() const { return st_->last; }

// The limit applies to each start of the formatter, so a format that needs the second run in
// RunMkfs can take up to twice as long.
void CFatOperateInter::SetTimeLimitMs(unsigned ms) { st_->timeLimitMs = ms; }
void CFatOperateInter::SetProgram(const std::string& path) { st_->program = path; }

}  // namespace FORMAT_FILE_SYS
