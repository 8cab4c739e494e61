/*
 * Moves data to and from a board's file, preferring O_DIRECT and changing to the page cache when a
 * transfer is refused with EINVAL. An opener turns a drive letter into a path, and the file behind
 * it is opened, checked and locked before a file object takes over the descriptor. Direct
 * transfers with an unsuitable address or length pass through an aligned bounce buffer that the
 * file object keeps. The opener in force is process-wide state behind a mutex. Each transfer
 * leaves its outcome in the platform layer's last error, success included.
 */
#include "deviceio/BoardFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/driveregistry.h"
#include "platform/path.h"

namespace ZelDeviceIo {

AlignedBuffer::AlignedBuffer(std::size_t size) { Reset(size); }

AlignedBuffer::~AlignedBuffer() { std::free(m_data); }

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity) {
    // The source must give up its pointer, or both destructors would free the same block.
    other.m_data = nullptr;
    other.m_size = other.m_capacity = 0;
}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
    if (this != &other) {
        std::free(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        other.m_data = nullptr;
        other.m_size = other.m_capacity = 0;
    }
    return *this;
}

void AlignedBuffer::Reset(std::size_t size) {
    // The null test makes Reset(0) on a fresh buffer allocate too, so data() is not null after any
    // successful Reset.
    if (size > m_capacity || !m_data) {
        // Whole alignment units, so that a transfer rounded up to a block still fits.
        std::size_t cap = (size + kAlign - 1) / kAlign * kAlign;
        if (cap == 0) cap = kAlign;
        void* p = nullptr;
        if (::posix_memalign(&p, kAlign, cap) != 0) throw std::bad_alloc();
        // The old block goes only after the new one has been obtained, so a bad_alloc leaves the
        // buffer as it was.
        std::free(m_data);
        m_data = static_cast<BYTE*>(p);
        m_capacity = cap;
    }
    m_size = size;
    // Clears the whole capacity, not just size, so nothing from an earlier, longer use remains
    // behind the new content.
    std::memset(m_data, 0, m_capacity);
}

namespace {

// The logical block size that O_DIRECT transfers of a board volume are held
// to; boards present 512-byte sectors and the station writes whole sectors.
constexpr DWORD kDirectUnit = 512;

// Owns the descriptor and the lock on it, and gives up both when destroyed. Reads and writes share
// the mode flag and the bounce buffer without a mutex, so calls on one object must not overlap.
class HostBoardFile final : public IBoardFile {
  public:
    HostBoardFile(int fd, bool direct) : m_fd(fd), m_direct(direct) {}
    ~HostBoardFile() override {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }

    bool WriteAt0(const void* buf, DWORD len) override {
        if (m_direct) {
            // Whole sectors from an aligned buffer; a shorter tail is padded
            // with zeros, which the board ignores behind the text.
            const DWORD rounded = (len + kDirectUnit - 1) / kDirectUnit * kDirectUnit;
            const void* p = buf;
            // A 700-byte text becomes a 1024-byte transfer. It has to be copied even from an
            // aligned address, because the caller's buffer need not reach that far.
            if (!IsAligned(buf) || rounded != len) {
                m_bounce.Reset(rounded);
                std::memcpy(m_bounce.data(), buf, len);
                p = m_bounce.data();
            }
            ssize_t n = Retry([&] { return ::pwrite(m_fd, p, rounded, 0); });
            // The count includes the padding, so it is compared with len: the write is whole once
            // the caller's own bytes are out.
            if (n >= 0) return Done(static_cast<DWORD>(n) >= len);
            if (errno != EINVAL) return Fail(errno);
            // The device wants larger blocks than a board sector: from now
            // on this file goes through the page cache.
            DropDirect();
        }
        ssize_t n = Retry([&] { return ::pwrite(m_fd, buf, len, 0); });
        if (n < 0) return Fail(errno);
        // Without O_DIRECT the command has to reach the board before the first poll.
        if (::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) return Fail(errno);
        return Done(static_cast<DWORD>(n) == len);
    }

    bool ReadAt0(void* buf, DWORD len, DWORD* done) override {
        // Set first, so that a failed read reports 0 bytes.
        if (done) *done = 0;
        if (m_direct) {
            DWORD rounded = (len + kDirectUnit - 1) / kDirectUnit * kDirectUnit;
            bool bounce = !IsAligned(buf) || rounded != len;
            void* p = buf;
            if (bounce) {
                m_bounce.Reset(rounded);
                p = m_bounce.data();
            }
            ssize_t n = Retry([&] { return ::pread(m_fd, p, rounded, 0); });
            if (n >= 0) {
                // A rounded read can bring more than was asked for. With len 700 the device may
                // deliver 1024 bytes, of which 700 are handed on.
                DWORD got = static_cast<DWORD>(n) < len ? static_cast<DWORD>(n) : len;
                if (bounce) std::memcpy(buf, m_bounce.data(), got);
                if (done) *done = got;
                // A short read is a success; the caller learns of it only through done.
                return Done(true);
            }
            if (errno != EINVAL) return Fail(errno);
            DropDirect();
        }
        // Cached pages would hide the board's reply: drop them before each poll.
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED);
        ssize_t n = Retry([&] { return ::pread(m_fd, buf, len, 0); });
        if (n < 0) return Fail(errno);
        if (done) *done = static_cast<DWORD>(n);
        return Done(true);
    }

  private:
    // Repeats a call that a signal interrupted. The errno of the last attempt is still in place on
    // return, and the callers decide by it between falling back and failing.
    template <class F>
    static ssize_t Retry(F f) {
        ssize_t n;
        do {
            n = f();
        } while (n < 0 && errno == EINTR);
        return n;
    }
    static bool IsAligned(const void* p) {
        return reinterpret_cast<std::uintptr_t>(p) % AlignedBuffer::kAlign == 0;
    }
    // Changes the flag on the open descriptor instead of reopening, so the flock is held
    // throughout. Nothing sets m_direct again, so the change lasts for the life of the object.
    void DropDirect() {
        int fl = ::fcntl(m_fd, F_GETFL);
        if (fl >= 0) ::fcntl(m_fd, F_SETFL, fl & ~O_DIRECT);
        m_direct = false;
    }
    // Success resets the last error as well, so a caller that reads it does not find the code of
    // an earlier failure.
    static bool Done(bool whole) {
        if (!whole) {
            plat::SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        plat::SetLastError(ERROR_SUCCESS);
        return true;
    }
    static bool Fail(int err) {
        plat::SetLastError(plat::ErrnoToWin(err));
        return false;
    }

    int m_fd;
    bool m_direct;
    AlignedBuffer m_bounce;
};

class HostOpener final : public IBoardFileOpener {
  public:
    DWORD Open(char letter, std::unique_ptr<IBoardFile>& out) override {
        plat::VolumeNodes nodes;
        if (!plat::Drives().FindVolume(letter, nodes) || nodes.mountPoint.empty()) return ERROR_PATH_NOT_FOUND;
        std::string dir = nodes.mountPoint;
        // Mount points "/mnt/b" and "/mnt/b/" both lead to "/mnt/b/driver.txt".
        if (dir.back() != '/') dir += '/';
        // The volume is FAT: the name may stand in another letter case.
        return OpenHostBoardFile(plat::ToHostPath(dir + kBoardFileName), out);
    }
};

std::mutex g_openerLock;
// Null stands for the host opener, which BoardFileOpener fills in on the next request.
std::shared_ptr<IBoardFileOpener> g_opener;

}  // namespace

DWORD OpenHostBoardFile(const std::string& hostPath, std::unique_ptr<IBoardFile>& out) {
    // Closes a file that out still holds before the new open. Its flock would otherwise make this
    // call fail with a sharing violation, since flock conflicts between separate opens even within
    // one process.
    out.reset();
    int fd = ::open(hostPath.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    // Stays false when the second open below succeeds, so the file object then starts in
    // page-cache mode.
    bool direct = fd >= 0;
    if (fd < 0 && errno == EINVAL) {
        // tmpfs and some other file systems refuse O_DIRECT at open.
        fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) return plat::ErrnoToWin(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ERROR_ACCESS_DENIED;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : plat::ErrnoToWin(err);
    }
    // From here the file object closes the descriptor; the error returns above have to do it
    // themselves.
    out = std::make_unique<HostBoardFile>(fd, direct);
    return ERROR_SUCCESS;
}

std::shared_ptr<IBoardFileOpener> HostBoardFileOpener() {
    static auto host = std::make_shared<HostOpener>();
    return host;
}

// The caller gets shared ownership, so an opener in use stays alive even if another is installed
// meanwhile.
std::shared_ptr<IBoardFileOpener> BoardFileOpener() {
    std::lock_guard<std::mutex> lk(g_openerLock);
    if (!g_opener) g_opener = HostBoardFileOpener();
    return g_opener;
}

void SetBoardFileOpener(std::shared_ptr<IBoardFileOpener> opener) {
    std::lock_guard<std::mutex> lk(g_openerLock);
    g_opener = std::move(opener);
}

// Saves and replaces under one lock, so no other installation can slip in between. A null previous
// opener is restored as null, which means the host opener again. Nested scopes must end in reverse
// order, or an outer opener comes back too early or too late.
ScopedBoardFileOpener::ScopedBoardFileOpener(std::shared_ptr<IBoardFileOpener> opener) {
    std::lock_guard<std::mutex> lk(g_openerLock);
    m_previous = g_opener;
    g_opener = std::move(opener);
}

ScopedBoardFileOpener::~ScopedBoardFileOpener() { SetBoardFileOpener(m_previous); }

}  // namespace ZelDeviceIo
