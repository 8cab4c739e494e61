/*
 * Appends bytes through a descriptor kept between calls. Append checks that the path still leads
 * to the held device and inode, opens it again if not, then writes until nothing is left. One
 * mutex covers all these steps, so appends through one object do not interleave.
 */
#include "platform/heldappend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/path.h"

namespace plat {

namespace {
std::atomic<unsigned long> g_opens{0};
}  // namespace

HeldAppendFile::HeldAppendFile(std::string stationPath) : m_path(std::move(stationPath)) {}

HeldAppendFile::~HeldAppendFile() { Close(); }

unsigned long HeldAppendFile::Opens() { return g_opens.load(std::memory_order_relaxed); }

void HeldAppendFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// Also false before the first open, which makes Append open the file.
bool HeldAppendFile::StillNamed() const {
    struct stat st {};
    return m_fd >= 0 && ::stat(m_host.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino;
}

bool HeldAppendFile::Append(std::string_view bytes, bool create) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!StillNamed()) {
        Close();
        m_host = ToHostPath(m_path);
        const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
        int fd;
        while ((fd = ::open(m_host.c_str(), flags, 0666)) < 0 && errno == EINTR) {
        }
        if (fd < 0) return false;
        g_opens.fetch_add(1, std::memory_order_relaxed);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        // Stored only after the checks, so a failed open leaves -1 and the next Append tries
        // again.
        m_fd = fd;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // After a write of 60 bytes out of 100, the next round writes the remaining 40.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace plat
