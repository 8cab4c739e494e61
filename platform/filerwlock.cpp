/*
 * Takes an exclusive flock on a companion file in the constructor, waiting while another holder
 * has it, and lets go in the destructor. On failure m_fd stays -1, so a caller checks Held()
 * before relying on the lock.
 */
#include "platform/filerwlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path.h"
#include "platform/wintypes.h"

namespace plat {

std::string CFileRmwLock::CompanionOf(const std::string& settingsFile) { return settingsFile + ".lock"; }

CFileRmwLock::CFileRmwLock(const std::string& settingsFile) {
    const std::string host = ToHostPath(CompanionOf(settingsFile));
    int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Saved at once, since building the message may change errno.
        const int err = errno;
        m_error = "cannot open the lock file " + host + ": " + std::strerror(err);
        SetLastError(ErrnoToWin(err));
        return;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        m_error = "cannot lock " + host + ": " + std::strerror(err);
        ::close(fd);
        SetLastError(ErrnoToWin(err));
        return;
    }
    // Set only after flock succeeds, so Held() is never true for a file merely opened.
    m_fd = fd;
}

CFileRmwLock::~CFileRmwLock() {
    // Closing the only descriptor of the open file releases the lock.
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace plat
