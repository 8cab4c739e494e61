// What a cache of something read from a file or a folder compares at every
// use to know that it is still what is there: device, inode, size and both
// times. A change can only be told from the stamp once the clock has moved
// past it by more than the file system's time step, so a stamp is trusted
// only when the newest of its times lies that far before the read began.
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace plat {

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::timespec mtim{};
    std::timespec ctim{};

    FileStamp() = default;
    explicit FileStamp(const struct stat& st)
        : dev(st.st_dev), ino(st.st_ino), size(st.st_size), mtim(st.st_mtim), ctim(st.st_ctim) {}
    bool operator==(const FileStamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtim.tv_sec == o.mtim.tv_sec &&
               mtim.tv_nsec == o.mtim.tv_nsec && ctim.tv_sec == o.ctim.tv_sec && ctim.tv_nsec == o.ctim.tv_nsec;
    }
};

// The coarse wall clock, read before a file is read.
// Whether the file system of fd is a local one whose every change is made
// through this kernel (so a change notice sees it) and whose stamps keep
// nanoseconds on the kernel's coarse clock; false for network file systems
// and any other.
bool LocalFileSystem(int fd);

std::timespec StampClockNow();
// True when a stamp taken at the start and one at the end of a read agree and
// any later change must give the file other times (fd: the file or folder
// read, for its file system's time step).
bool StampTrusted(const FileStamp& atStart, const FileStamp& atEnd, const std::timespec& before, int fd);

}  // namespace plat
