#include "platform/appdata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/path.h"
#include "platform/sidebyside.h"
#include "platform/wintypes.h"

namespace plat {

namespace {

std::string TrimTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool Refuse(std::string* refusal, const std::string& text, DWORD err) {
    if (refusal) *refusal = text;
    SetLastError(err);
    return false;
}

}  // namespace

std::string LocalAppDataDir() {
    // A relative value is not a data home: ignored, as other XDG programs do.
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && d[0] == '/') return TrimTrailingSlashes(d);
    const std::string home = HomeDir();
    if (home.empty()) return std::string();
    return TrimTrailingSlashes(home) + "/.local/share";
}

bool ReadOwnedFile(const std::string& path, std::string& content, std::string* refusal) {
    const std::string host = ToHostPath(path);
    // O_NONBLOCK: a FIFO planted under the name must not hang the station.
    int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) return Refuse(refusal, host + " is a link", ERROR_ACCESS_DENIED);
        return Refuse(refusal, host + " cannot be opened: " + std::strerror(err), ErrnoToWin(err));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        return Refuse(refusal, host + " cannot be examined: " + std::strerror(err), ErrnoToWin(err));
    }
    if (!S_ISREG(st.st_mode)) return Refuse(refusal, host + " is not a regular file", ERROR_ACCESS_DENIED);
    if (st.st_uid != ::geteuid())
        return Refuse(refusal, host + " belongs to another user (uid " + std::to_string(st.st_uid) + ")",
                      ERROR_ACCESS_DENIED);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return Refuse(refusal, host + " is writable by group or others", ERROR_ACCESS_DENIED);

    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            return Refuse(refusal, host + " cannot be read: " + std::strerror(err), ErrnoToWin(err));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    content = std::move(data);
    return true;
}

namespace {

bool Replace(const std::string& path, const std::string& content, bool sync) {
    const std::string host = ToHostPath(path);
    const auto slash = host.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : host.substr(0, slash);
    std::string tmpl = dir + "/.replace-XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrnoToWin(errno));
        return false;
    }
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        SetLastError(ErrnoToWin(err));
        return false;
    };
    struct stat st;
    const mode_t mode = ::stat(host.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (sync && ::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        SetLastError(ErrnoToWin(err));
        return false;
    }
    if (::rename(tmpl.c_str(), host.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        SetLastError(ErrnoToWin(err));
        return false;
    }
    return true;
}

}  // namespace

bool ReplaceFileContent(const std::string& path, const std::string& content) { return Replace(path, content, true); }

bool ReplaceFileContentUnsynced(const std::string& path, const std::string& content) {
    return Replace(path, content, false);
}

bool SyncFiles(const std::vector<std::string>& paths, std::vector<bool>* synced) {
    std::vector<std::string> hosts;
    hosts.reserve(paths.size());
    for (const std::string& p : paths) hosts.push_back(ToHostPath(p));
    std::vector<char> ok(hosts.size(), 0);
    // The time goes in waits for the disk, which overlap (the file system
    // commits several files' waits at once), not in work of the processor.
    constexpr std::size_t kThreads = 8;
    ForEachSideBySide(hosts.size(), kThreads, [&](std::size_t i) {
        const int fd = ::open(hosts[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return;
        ok[i] = ::fsync(fd) == 0 ? 1 : 0;
        ::close(fd);
    });
    if (synced) synced->assign(ok.begin(), ok.end());
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

}  // namespace plat
