#include "platform/filestamp.h"

#include <sys/statfs.h>

#include <algorithm>

namespace plat {

namespace {

long long Nanos(const std::timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// File systems that keep nanoseconds stamp with the kernel's coarse clock (a
// few milliseconds); others may keep whole seconds or two.
long long TimeStepNanos(int fd) { return LocalFileSystem(fd) ? 50'000'000LL : 2'000'000'000LL; }

}  // namespace

bool LocalFileSystem(int fd) {
    struct statfs sf;
    if (::fstatfs(fd, &sf) != 0) return false;
    switch (static_cast<unsigned long>(sf.f_type)) {
        case 0xEF53:      // ext2/3/4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0xF2F52010:  // f2fs
        case 0x794C7630:  // overlayfs
            return true;
        default:
            return false;
    }
}

std::timespec StampClockNow() {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

bool StampTrusted(const FileStamp& atStart, const FileStamp& atEnd, const std::timespec& before, int fd) {
    const long long newest = std::max(Nanos(atStart.mtim), Nanos(atStart.ctim));
    return atStart == atEnd && newest < Nanos(before) - TimeStepNanos(fd);
}

}  // namespace plat
