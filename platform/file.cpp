#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "platform/path.h"

namespace plat {

namespace {

constexpr std::uint32_t kFileMagic = 0x656c6946;  // "File"
constexpr std::uint32_t kFindMagic = 0x646e6946;  // "Find"
// What O_DIRECT transfers are held to: buffer address, size and file position.
// 4096 covers every device's logical block size and memory alignment.
constexpr std::uintptr_t kDirectAlign = 4096;

struct FileObject {
    std::uint32_t magic = kFileMagic;
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
    bool direct = false;  // O_DIRECT is set on fd
};

struct FindObject {
    std::uint32_t magic = kFindMagic;
    DIR* dir = nullptr;
    std::string pattern;
};

bool IsWild(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::string HostParent(const std::string& host) {
    std::string p = host;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto pos = p.find_last_of('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return p.substr(0, pos);
}

std::string HostBaseName(const std::string& host) {
    std::string p = host;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto pos = p.find_last_of('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

// ENOENT stands both for a missing file and for a missing folder on the way;
// the station tells them apart.
void SetErrnoFor(int err, const std::string& host) {
    if (err == ENOENT) {
        struct stat st;
        std::string parent = HostParent(host);
        bool folderThere = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        SetLastError(folderThere ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return;
    }
    SetLastError(ErrnoToWin(err));
}

FileObject* AsFile(HANDLE h) {
    auto* f = static_cast<FileObject*>(h);
    if (!h || h == INVALID_HANDLE_VALUE || f->magic != kFileMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return f;
}

FindObject* AsFind(HANDLE h) {
    auto* f = static_cast<FindObject*>(h);
    if (!h || h == INVALID_HANDLE_VALUE || f->magic != kFindMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return f;
}

bool SetDirect(FileObject* f, bool on) {
    int fl = ::fcntl(f->fd, F_GETFL);
    if (fl < 0) return false;
    fl = on ? (fl | O_DIRECT) : (fl & ~O_DIRECT);
    return ::fcntl(f->fd, F_SETFL, fl) == 0;
}

// Transfers that O_DIRECT cannot take go through the page cache; the handle
// returns to O_DIRECT afterwards.
class BufferedFor {
public:
    BufferedFor(FileObject* f, const void* buf, DWORD count) : m_f(f) {
        if (!f->direct) return;
        off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
        auto addr = reinterpret_cast<std::uintptr_t>(buf);
        bool aligned = pos >= 0 && addr % kDirectAlign == 0 && count % kDirectAlign == 0 &&
                       static_cast<std::uintptr_t>(pos) % kDirectAlign == 0;
        if (!aligned) m_switched = SetDirect(f, false);
    }
    ~BufferedFor() {
        if (m_switched) SetDirect(m_f, true);
    }
    BufferedFor(const BufferedFor&) = delete;
    BufferedFor& operator=(const BufferedFor&) = delete;

private:
    FileObject* m_f;
    bool m_switched = false;
};

// The loop of ReadFile and WriteFile: io moves the bytes from offset total
// on and returns what read(2) or write(2) returns. A read ends early at the
// end of the file.
template <typename Io>
bool Transfer(HANDLE h, bool writing, const void* buf, DWORD count, DWORD* done, Io io) {
    if (done) *done = 0;
    FileObject* f = AsFile(h);
    if (!f) return false;
    if (!(writing ? f->canWrite : f->canRead)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    BufferedFor mode(f, buf, count);
    DWORD total = 0;
    while (total < count) {
        ssize_t n = io(f->fd, total);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A direct transfer the device refused after all is retried through the cache.
            if (errno == EINVAL && f->direct && SetDirect(f, false)) {
                f->direct = false;
                continue;
            }
            SetLastError(ErrnoToWin(errno));
            if (done) *done = total;
            return false;
        }
        if (n == 0 && !writing) break;
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return true;
}

std::timespec ToTimespec(const struct statx_timestamp& t) {
    std::timespec ts{};
    ts.tv_sec = static_cast<std::time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return ts;
}

bool StatxAt(int dirfd, const char* name, int flags, struct statx* stx) {
    return ::statx(dirfd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, stx) == 0;
}

// Fills an entry from the file system; a symbolic link reports what it leads
// to, marked as a reparse point, or itself when it leads nowhere.
bool FillEntry(int dirfd, const char* name, const std::string& shownName, FindData* data) {
    struct statx own{};
    if (!StatxAt(dirfd, name, AT_SYMLINK_NOFOLLOW, &own)) return false;
    struct statx stx = own;
    DWORD attrs = 0;
    if (S_ISLNK(own.stx_mode)) {
        attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct statx target{};
        if (StatxAt(dirfd, name, 0, &target)) stx = target;
    }
    if (S_ISDIR(stx.stx_mode)) {
        attrs |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (!(stx.stx_mode & S_IWUSR)) {
        attrs |= FILE_ATTRIBUTE_READONLY;
    }
    if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
    data->attributes = attrs;
    data->size = S_ISDIR(stx.stx_mode) ? 0 : stx.stx_size;
    data->lastWriteTime = ToTimespec(stx.stx_mtime);
    data->lastAccessTime = ToTimespec(stx.stx_atime);
    data->creationTime = (stx.stx_mask & STATX_BTIME) ? ToTimespec(stx.stx_btime) : data->lastWriteTime;
    data->name = shownName;
    return true;
}

// Fills the entry of one station path, named by its last component or not.
// The path is tried as spelt first, a single call when it exists; only a
// miss pays for the case-insensitive lookup, which gives the same host path
// for anything that exists as spelt. On failure the last error is set.
bool FillPathEntry(const std::string& path, bool named, FindData* data) {
    std::string host = ToHostPathAsSpelt(path);
    if (FillEntry(AT_FDCWD, host.c_str(), named ? HostBaseName(host) : std::string(), data)) return true;
    host = ToHostPath(path);
    if (FillEntry(AT_FDCWD, host.c_str(), named ? HostBaseName(host) : std::string(), data)) return true;
    SetErrnoFor(errno, host);
    return false;
}

bool NextMatch(FindObject* f, FindData* data) {
    int dfd = ::dirfd(f->dir);
    while (dirent* e = ::readdir(f->dir)) {
        // An entry that vanished since readdir saw it is passed over.
        if (MatchFindPattern(f->pattern, e->d_name) && FillEntry(dfd, e->d_name, e->d_name, data)) return true;
    }
    return false;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows-style access to flock: exclusive for "no sharing", shared otherwise.
bool TakeShareLock(int fd, DWORD share) {
    int op = (share & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0 ? LOCK_EX : LOCK_SH;
    while (::flock(fd, op | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // File systems without flock support open without the lock.
        return errno != EWOULDBLOCK;
    }
    return true;
}

}  // namespace

HANDLE CreateFile(const std::string& path, DWORD access, DWORD share, bool inheritable, DWORD disposition,
                  DWORD flags) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool rd = (access & GENERIC_READ) != 0;
    const bool wr = (access & GENERIC_WRITE) != 0;
    const bool noAccess = !rd && !wr;
    if (disposition == TRUNCATE_EXISTING && !wr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const bool mayCreate = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;

    int base = O_NOCTTY | (inheritable ? 0 : O_CLOEXEC);
    if (flags & FILE_FLAG_WRITE_THROUGH) base |= O_DSYNC;
    // A handle without access rights only names the file; it is created, when
    // asked, through a write-only open closed at once.
    const int acc = noAccess ? O_PATH : rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    const int createAcc = noAccess ? O_WRONLY : acc;

    int fd = -1;
    bool existed = false;
    // Nearly every file opened is there and spelt as on disk: it is opened as
    // it stands, and looked up without regard to case only when that fails,
    // as the look-up would have kept the spelling of a path that exists.
    std::string host = ToHostPathAsSpelt(path);
    if (disposition != CREATE_NEW) {
        fd = ::open(host.c_str(), acc | base);
        existed = fd >= 0;
    }
    if (fd < 0) host = ToHostPath(path);
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        if (disposition != CREATE_NEW) {
            fd = ::open(host.c_str(), acc | base);
            if (fd >= 0) {
                existed = true;
                break;
            }
            if (errno != ENOENT || !mayCreate) break;
        }
        fd = ::open(host.c_str(), createAcc | base | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            if (noAccess) {
                ::close(fd);
                fd = ::open(host.c_str(), acc | base);
            }
            break;
        }
        // Another process created it meanwhile: open what is there.
        if (errno != EEXIST || disposition == CREATE_NEW) break;
    }
    if (fd < 0) {
        int err = errno;
        if (err == EEXIST && disposition == CREATE_NEW)
            SetLastError(ERROR_FILE_EXISTS);
        else
            SetErrnoFor(err, host);
        return INVALID_HANDLE_VALUE;
    }

    auto fail = [&](DWORD err) {
        ::close(fd);
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(ErrnoToWin(errno));
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);

    auto* f = new FileObject;
    f->fd = fd;
    f->canRead = rd;
    f->canWrite = wr;
    if (!noAccess) {
        if (!TakeShareLock(fd, share)) {
            delete f;
            return fail(ERROR_SHARING_VIOLATION);
        }
        // Emptied only once the share check passed, so that a refused open
        // leaves the holder's file as it was.
        bool truncate = disposition == TRUNCATE_EXISTING || (disposition == CREATE_ALWAYS && existed);
        if (truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
            int err = errno;
            delete f;
            return fail(err == EBADF || err == EINVAL ? ERROR_ACCESS_DENIED : ErrnoToWin(err));
        }
        if (flags & FILE_FLAG_RANDOM_ACCESS) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        if (flags & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // File systems that refuse O_DIRECT (tmpfs, some network ones) reject
        // it here; the handle then stays buffered.
        if (flags & FILE_FLAG_NO_BUFFERING) f->direct = SetDirect(f, true);
    }
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return f;
}

bool ReadFile(HANDLE h, void* buf, DWORD count, DWORD* done) {
    auto* p = static_cast<char*>(buf);
    return Transfer(h, false, buf, count, done,
                    [&](int fd, DWORD total) { return ::read(fd, p + total, count - total); });
}

bool WriteFile(HANDLE h, const void* buf, DWORD count, DWORD* done) {
    const auto* p = static_cast<const char*>(buf);
    return Transfer(h, true, buf, count, done,
                    [&](int fd, DWORD total) { return ::write(fd, p + total, count - total); });
}

bool SetFilePointer(HANDLE h, LONGLONG distance, DWORD origin, ULONGLONG* newPosition) {
    FileObject* f = AsFile(h);
    if (!f) return false;
    int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    off_t pos = ::lseek(f->fd, static_cast<off_t>(distance), whence);
    if (pos < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrnoToWin(errno));
        return false;
    }
    if (newPosition) *newPosition = static_cast<ULONGLONG>(pos);
    return true;
}

bool SetEndOfFile(HANDLE h) {
    FileObject* f = AsFile(h);
    if (!f) return false;
    if (!f->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd, pos) != 0) {
        SetLastError(ErrnoToWin(errno));
        return false;
    }
    return true;
}

bool GetFileSize(HANDLE h, ULONGLONG* size) {
    FileObject* f = AsFile(h);
    if (!f) return false;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        SetLastError(ErrnoToWin(errno));
        return false;
    }
    if (size) *size = static_cast<ULONGLONG>(st.st_size);
    return true;
}

bool FlushFileBuffers(HANDLE h) {
    FileObject* f = AsFile(h);
    if (!f) return false;
    if (::fsync(f->fd) != 0) {
        SetLastError(ErrnoToWin(errno));
        return false;
    }
    return true;
}

bool CloseHandle(HANDLE h) {
    FileObject* f = AsFile(h);
    if (!f) return false;
    ::close(f->fd);  // the descriptor is gone whatever close reports
    f->magic = 0;
    delete f;
    return true;
}

bool MatchFindPattern(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*" || pattern == "*") return true;
    // Glob with one backtrack point: the last '*' seen.
    std::size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

HANDLE FindFirstFile(const std::string& pattern, FindData* data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto sep = pattern.find_last_of("\\/");
    std::string dirPart, namePart;
    if (sep != std::string::npos) {
        dirPart = pattern.substr(0, sep + 1);
        namePart = pattern.substr(sep + 1);
    } else if (pattern.size() >= 2 && pattern[1] == ':') {
        dirPart = pattern.substr(0, 2);
        namePart = pattern.substr(2);
    } else {
        namePart = pattern;
    }
    if (namePart.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!IsWild(namePart)) {
        // One named entry: looked up directly, its spelling resolved as every path is.
        if (!FillPathEntry(pattern, true, data)) return INVALID_HANDLE_VALUE;
        // The search is over once this entry is taken: no folder stream.
        auto* f = new FindObject;
        f->pattern = namePart;
        return f;
    }

    std::string hostDir = dirPart.empty() ? std::string(".") : ToHostPath(dirPart);
    DIR* d = ::opendir(hostDir.c_str());
    if (!d) {
        int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin(err));
        return INVALID_HANDLE_VALUE;
    }
    auto* f = new FindObject;
    f->dir = d;
    f->pattern = namePart;
    if (!NextMatch(f, data)) {
        FindClose(f);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return f;
}

bool FindNextFile(HANDLE h, FindData* data) {
    FindObject* f = AsFind(h);
    if (!f) return false;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!f->dir || !NextMatch(f, data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    return true;
}

bool FindClose(HANDLE h) {
    FindObject* f = AsFind(h);
    if (!f) return false;
    if (f->dir) ::closedir(f->dir);
    f->magic = 0;
    delete f;
    return true;
}

DWORD GetFileAttributes(const std::string& path) {
    FindData data;
    return FillPathEntry(path, false, &data) ? data.attributes : INVALID_FILE_ATTRIBUTES;
}

bool CreateDirectory(const std::string& path) {
    std::string host = ToHostPath(path);
    if (::mkdir(host.c_str(), 0777) != 0) {
        int err = errno;
        SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin(err));
        return false;
    }
    return true;
}

bool RemoveDirectory(const std::string& path) {
    std::string host = ToHostPath(path);
    if (::rmdir(host.c_str()) != 0) {
        SetErrnoFor(errno, host);
        return false;
    }
    return true;
}

bool DeleteFile(const std::string& path) {
    // A folder being emptied names its files as they are spelt on disk:
    // tried as spelt first, they need no look-up.
    std::string host = ToHostPathAsSpelt(path);
    if (::unlink(host.c_str()) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) {
        host = ToHostPath(path);
        if (::unlink(host.c_str()) == 0) return true;
    }
    SetErrnoFor(errno, host);
    return false;
}

bool CopyFile(const std::string& existing, const std::string& target, bool failIfExists) {
    const std::string src = ToHostPath(existing);
    const std::string dst = ToHostPath(target);
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) {
        SetErrnoFor(errno, src);
        return false;
    }
    struct stat sst;
    DWORD srcErr = ERROR_SUCCESS;
    if (::fstat(in, &sst) != 0)
        srcErr = ErrnoToWin(errno);
    else if (S_ISDIR(sst.st_mode))
        srcErr = ERROR_ACCESS_DENIED;
    else if (!TakeShareLock(in, FILE_SHARE_READ))
        srcErr = ERROR_SHARING_VIOLATION;
    if (srcErr != ERROR_SUCCESS) {
        ::close(in);
        SetLastError(srcErr);
        return false;
    }
    struct stat dstSt;
    if (::stat(dst.c_str(), &dstSt) == 0 && dstSt.st_dev == sst.st_dev && dstSt.st_ino == sst.st_ino) {
        // Emptying the target would empty the source.
        ::close(in);
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (failIfExists ? O_EXCL : 0),
                     sst.st_mode & 0777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        if (err == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else
            SetErrnoFor(err, dst);
        return false;
    }
    auto fail = [&](DWORD err, bool removeTarget) {
        ::close(in);
        ::close(out);
        if (removeTarget) ::unlink(dst.c_str());
        SetLastError(err);
        return false;
    };
    // The target is emptied only when no one holds it without sharing.
    if (!TakeShareLock(out, 0)) return fail(ERROR_SHARING_VIOLATION, false);
    if (::ftruncate(out, 0) != 0) return fail(ErrnoToWin(errno), false);

    bool useRange = true;
    std::vector<char> buf;
    for (;;) {
        ssize_t n;
        if (useRange) {
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                useRange = false;
                continue;
            }
        } else {
            if (buf.empty()) buf.resize(1 << 20);
            n = ::read(in, buf.data(), buf.size());
            for (ssize_t w = 0; n > 0 && w < n;) {
                ssize_t m = ::write(out, buf.data() + w, static_cast<std::size_t>(n - w));
                if (m < 0 && errno == EINTR) continue;
                if (m < 0) return fail(ErrnoToWin(errno), true);
                w += m;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(ErrnoToWin(errno), true);
        if (n == 0) break;
    }
    ::fchmod(out, sst.st_mode & 07777);
    struct timespec times[2] = {{0, UTIME_OMIT}, sst.st_mtim};
    ::futimens(out, times);
    ::close(in);
    if (::close(out) != 0) {
        int err = errno;
        ::unlink(dst.c_str());
        SetLastError(ErrnoToWin(err));
        return false;
    }
    return true;
}

bool GetCreationTime(const std::string& path, std::timespec* time) {
    std::string host = ToHostPath(path);
    FindData data;
    if (!FillEntry(AT_FDCWD, host.c_str(), std::string(), &data)) {
        SetErrnoFor(errno, host);
        return false;
    }
    if (time) *time = data.creationTime;
    return true;
}

std::string FullPath(const std::string& stationPath) {
    std::string host = ToHostPath(stationPath);
    const bool trailing = !host.empty() && host.back() == '/';
    if (host.empty() || host[0] != '/') {
        std::vector<char> cwd(PATH_MAX);
        if (!::getcwd(cwd.data(), cwd.size())) return std::string();
        host = std::string(cwd.data()) + "/" + host;
    }
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= host.size()) {
        std::size_t j = host.find('/', i);
        if (j == std::string::npos) j = host.size();
        std::string comp = host.substr(i, j - i);
        if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.push_back(comp);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    if (out.empty() || trailing) out += "/";
    return out;
}

}  // namespace plat
