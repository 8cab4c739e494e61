/*
 * Finds the user's data folder, reads files other programs left there under strict checks, and
 * replaces files whole. Each replacement goes through ReplaceHostFile, which fills a scratch file
 * in the target's own folder and renames it over the target; the two ReplaceFileContent variants
 * differ only in whether they wait for the disk. Content written without that wait is meant to be
 * passed to SyncFiles afterwards. Failures of the file calls are turned from errno into a code for
 * GetLastError.
 */
#include "platform/appdata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/logsink.h"
#include "platform/path.h"
#include "platform/sidebyside.h"
#include "platform/wintypes.h"

namespace plat {

namespace {

// Stops at one character, so the root "/" stays as it is, while "/data//" becomes "/data".
std::string TrimTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Gives false in every case, so a caller can return its result directly; refusal may be null.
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
        // With O_NOFOLLOW, open reports a link as the last part of the path as ELOOP.
        if (err == ELOOP) return Refuse(refusal, host + " is a link", ERROR_ACCESS_DENIED);
        return Refuse(refusal, host + " cannot be opened: " + std::strerror(err), ErrnoToWin(err));
    }
    // Closes the descriptor on every return below, refusals included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st;
    // Asks the open descriptor, not the path, so the checks hold for the very file that is read
    // even if the name is given to another file meanwhile.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        return Refuse(refusal, host + " cannot be examined: " + std::strerror(err), ErrnoToWin(err));
    }
    if (!S_ISREG(st.st_mode)) return Refuse(refusal, host + " is not a regular file", ERROR_ACCESS_DENIED);
    if (st.st_uid != ::geteuid())
        return Refuse(refusal, host + " belongs to another user (uid " + std::to_string(st.st_uid) + ")",
                      ERROR_ACCESS_DENIED);
    // Mode 0664 is refused for its group write bit; 0644 passes.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return Refuse(refusal, host + " is writable by group or others", ERROR_ACCESS_DENIED);

    // Gathered apart from content, so a read that fails halfway leaves the caller's string
    // untouched.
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

std::atomic<unsigned> g_scratchCounter{0};

// write may take only part of the data, so the loop goes on from where it stopped. On failure
// errno is left for the caller to read.
bool WriteWhole(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Replace(const std::string& path, const std::string& content, bool sync) {
    return ReplaceHostFile(ToHostPath(path), content, sync, nullptr);
}

}  // namespace

bool ReplaceHostFile(const std::string& host, const std::string& content, bool sync, const struct stat* keep) {
    // "/a/b" splits into "/a" and "b", "/b" into "/" and "b", and a bare "b" into "." and "b".
    const auto slash = host.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                                      : host.substr(0, slash);
    const std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
    std::string scratch;
    int fd = -1;
    // The process id and the counter keep names of concurrent writers apart, and O_EXCL never
    // opens a file already there. A name left behind by an earlier process gives EEXIST and the
    // next number is tried; any other error ends the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        scratch = dir + "/." + base + "." + std::to_string(::getpid()) + "." + std::to_string(g_scratchCounter++) +
                  ".tmp";
        fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        SetLastError(ErrnoToWin(errno));
        return false;
    }
    bool ok = true;
    if (keep != nullptr) {
        // Set explicitly because the umask cuts the mode given to open.
        ok = ::fchmod(fd, keep->st_mode & 07777) == 0;
        if (ok && ::fchown(fd, keep->st_uid, keep->st_gid) != 0) {
            // Another user's file becomes this user's; its permissions still hold.
        }
    } else {
        struct stat st;
        ok = ::fchmod(fd, ::stat(host.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644) == 0;
    }
    // The data must be on the disk before the rename, or a power cut could leave the new name on
    // an empty file. The chain stops at the first failure, so errno belongs to that step.
    ok = ok && WriteWhole(fd, content) && (!sync || ::fsync(fd) == 0);
    // Saved now, since close and unlink may overwrite errno.
    int err = ok ? 0 : errno;
    // A late write error can surface at close; it counts only when no earlier step failed, so the
    // first error is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(scratch.c_str(), host.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(scratch.c_str());
        SetLastError(ErrnoToWin(err));
        return false;
    }
    if (!sync) return true;
    // The rename itself reaches the disk with the folder: until then a power
    // cut may bring the old file back, so a folder that cannot be synced
    // fails the write (the new content is in place all the same).
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dfd >= 0 && ::fsync(dfd) == 0;
    err = synced ? 0 : errno;
    if (dfd >= 0) ::close(dfd);
    if (!synced) {
        WriteLogLine("file " + host + ": its folder could not be synced after the rename: " + std::strerror(err));
        SetLastError(ErrnoToWin(err));
        return false;
    }
    return true;
}

bool ReplaceFileContent(const std::string& path, const std::string& content) { return Replace(path, content, true); }

bool ReplaceFileContentUnsynced(const std::string& path, const std::string& content) {
    return Replace(path, content, false);
}

bool SyncFiles(const std::vector<std::string>& paths, std::vector<bool>* synced) {
    std::vector<std::string> hosts;
    hosts.reserve(paths.size());
    for (const std::string& p : paths) hosts.push_back(ToHostPath(p));
    // One char per file rather than vector<bool>, whose packed bits would make threads writing
    // neighbouring results race.
    std::vector<char> ok(hosts.size(), 0);
    // The time goes in waits for the disk, which overlap (the file system
    // commits several files' waits at once), not in work of the processor.
    constexpr std::size_t kThreads = 8;
    ForEachSideBySide(hosts.size(), kThreads, [&](std::size_t i) {
        const int fd = ::open(hosts[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // The entry stays 0, so a file that cannot be opened counts as not synced.
        if (fd < 0) return;
        ok[i] = ::fsync(fd) == 0 ? 1 : 0;
        ::close(fd);
    });
    if (synced) synced->assign(ok.begin(), ok.end());
    // An empty list gives true.
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

}  // namespace plat
