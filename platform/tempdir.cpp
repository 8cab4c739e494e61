#include "platform/tempdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/path.h"
#include "platform/wintypes.h"

namespace plat {

namespace {

std::mutex g_baseMutex;
std::string g_baseOverride;

std::string TrimTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

void Fail(std::string* error, const std::string& text, int err) {
    if (error) *error = text;
    SetLastError(err ? ErrnoToWin(err) : ERROR_ACCESS_DENIED);
}

// mkdir of a folder that exists still locks its parent for writing, behind
// every file made or removed there; these folders are asked for on each read
// of an unpacked configuration file, by every port at once, and their parents
// are shared with the whole machine (the home folder). A look first costs no
// lock; mkdir runs only for what is missing, and a race with another creator
// ends in EEXIST, which is fine.
int MakeDirIfMissing(const char* path) {
    struct stat st;
    if (::stat(path, &st) == 0) return 0;
    return ::mkdir(path, 0700);
}

// Creates a folder (mode 0700) and any missing parents; an existing one is fine.
bool MakeDirs(const std::string& dir, std::string* error) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        std::string part = dir.substr(0, pos);
        if (part.empty()) continue;
        if (MakeDirIfMissing(part.c_str()) != 0 && errno != EEXIST) {
            int err = errno;
            Fail(error, "cannot create the temporary folder " + part + ": " + std::strerror(err), err);
            return false;
        }
    }
    return true;
}

std::string FileNameOfHost(const std::string& p) {
    auto pos = p.find_last_of('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

}  // namespace

void SetTempBase(const std::string& hostDir) {
    std::lock_guard<std::mutex> lock(g_baseMutex);
    g_baseOverride = TrimTrailingSlashes(hostDir);
}

bool CheckPrivateDir(const std::string& hostDir, std::string* error) {
    struct stat st;
    if (::lstat(hostDir.c_str(), &st) != 0) {
        int err = errno;
        Fail(error, "folder " + hostDir + " is not usable: " + std::strerror(err), err);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        Fail(error, "folder " + hostDir + " is a symbolic link; refusing to use it", 0);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        Fail(error, "folder " + hostDir + " is not a folder; refusing to use it", 0);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        Fail(error, "folder " + hostDir + " is owned by another user (uid " +
                        std::to_string(st.st_uid) + "); refusing to use it", 0);
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        Fail(error, "folder " + hostDir + " is writable by group or others (mode " + mode +
                        "); refusing to use it", 0);
        return false;
    }
    return true;
}

namespace {

// Where the base is, from the settings alone; create: whether it may be made.
bool TempBasePath(std::string& base, bool& create, std::string* error) {
    create = true;
    {
        std::lock_guard<std::mutex> lock(g_baseMutex);
        base = g_baseOverride;
    }
    if (base.empty()) {
        if (const char* env = std::getenv("STATION_TEMP_DIR"); env && env[0]) {
            base = TrimTrailingSlashes(env);
        } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
            // Made by the session manager for this user alone; never made here.
            base = TrimTrailingSlashes(run);
            create = false;
        } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
            base = TrimTrailingSlashes(cache) + "/station";
        } else {
            std::string home = HomeDir();
            if (home.empty()) {
                Fail(error, "no private temporary folder: neither XDG_RUNTIME_DIR nor a home folder is known", 0);
                return false;
            }
            base = TrimTrailingSlashes(home) + "/.cache/station";
        }
    }
    if (base[0] != '/') {
        Fail(error, "temporary folder " + base + " is not an absolute path", EINVAL);
        return false;
    }
    return true;
}

}  // namespace

bool TempBase(std::string& dir, std::string* error) {
    std::string base;
    bool create = true;
    if (!TempBasePath(base, create, error)) return false;
    if (create && !MakeDirs(base, error)) return false;
    if (!CheckPrivateDir(base, error)) return false;
    dir = base;
    return true;
}

std::string TempToolDirName(const std::string& toolRoot, const std::string& exeFileName) {
    std::string folder = FileNameOfHost(TrimTrailingSlashes(toolRoot));
    if (folder == "/") folder.clear();
    std::string exe = exeFileName;
    // "Tool.exe" gives "Too": the cut falls before the character ahead of the first '.'.
    if (auto dot = exe.find('.'); dot != std::string::npos) exe = exe.substr(0, dot == 0 ? 0 : dot - 1);
    std::reverse(folder.begin(), folder.end());
    std::reverse(exe.begin(), exe.end());
    return folder + exe;
}

namespace {

std::string ToolDirPath(const std::string& base) {
    std::string name = TempToolDirName(ToolRoot(), FileNameOfHost(ExecutablePath()));
    return name.empty() ? base : base + "/" + name;
}

// A folder of the tool's own below a checked base, created and checked in turn.
bool PrivateDirBelow(const std::string& full, std::string& dir, std::string* error) {
    if (MakeDirIfMissing(full.c_str()) != 0 && errno != EEXIST) {
        int err = errno;
        Fail(error, "cannot create the folder " + full + ": " + std::strerror(err), err);
        return false;
    }
    if (!CheckPrivateDir(full, error)) return false;
    dir = full;
    return true;
}

bool ToolDirBelow(const std::string& base, std::string& dir, std::string* error) {
    return PrivateDirBelow(ToolDirPath(base), dir, error);
}

// The tool folder last made and checked whole. Configuration copies are
// looked up in it at every settings read, and making and checking each
// folder on the way costs a dozen file-system calls each time. While the
// settings still lead to it and it is still there as it was checked (ours, a
// folder, closed to others), one look at it is enough: its base was found
// private then, so only this user can have changed what lies above it.
std::mutex g_toolDirMutex;
std::string g_checkedToolDir;

}  // namespace

bool TempToolDir(std::string& dir, std::string* error) {
    std::string base;
    bool create = true;
    if (!TempBasePath(base, create, error)) return false;
    const std::string full = ToolDirPath(base);
    bool known;
    {
        std::lock_guard<std::mutex> lock(g_toolDirMutex);
        known = full == g_checkedToolDir;
    }
    if (known && CheckPrivateDir(full, nullptr)) {
        dir = full;
        return true;
    }
    if (!TempBase(base, error) || !ToolDirBelow(base, dir, error)) return false;
    std::lock_guard<std::mutex> lock(g_toolDirMutex);
    g_checkedToolDir = dir;
    return true;
}

bool DiskImageDir(std::string& dir, std::string* error) {
    std::string base;
    if (!TempBase(base, error)) return false;
    // Inside the base even when the tool folder is the base itself.
    const std::string name = TempToolDirName(ToolRoot(), FileNameOfHost(ExecutablePath()));
    return PrivateDirBelow(base + "/" + name + ".disks", dir, error);
}

int RemoveLeftDiskImages() {
    std::string dir;
    if (!DiskImageDir(dir)) return 0;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

bool StateToolDir(std::string& dir, std::string* error) {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = TrimTrailingSlashes(state) + "/station";
    } else {
        std::string home = HomeDir();
        if (home.empty()) {
            Fail(error, "no state folder: neither XDG_STATE_HOME nor a home folder is known", 0);
            return false;
        }
        base = TrimTrailingSlashes(home) + "/.local/state/station";
    }
    if (!MakeDirs(base, error) || !CheckPrivateDir(base, error)) return false;
    return ToolDirBelow(base, dir, error);
}

}  // namespace plat
