#include "platform/path.h"

#include <dirent.h>
#include <pwd.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/boundedcache.h"
#include "platform/filestamp.h"
#include "platform/folderwatch.h"
#include "platform/wintypes.h"

namespace plat {

namespace {

thread_local DWORD t_lastError = 0;

std::mutex g_rootMutex;
std::string g_rootOverride;

std::string ParentOfHost(const std::string& p) {
    auto pos = p.find_last_of('/');
    if (pos == std::string::npos) return std::string();
    if (pos == 0) return "/";
    return p.substr(0, pos);
}

bool Exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// True when name in lower case is lower.
bool EqualsLowered(const char* name, const std::string& lower) {
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (i >= lower.size() || c != lower[i]) return false;
    }
    return i == lower.size();
}

// A folder's entries by their names in lower case (the first in the folder's
// order where several differ only in case, the others after it in more).
struct Listing {
    std::unordered_map<std::string, std::string> byLower;
    std::unordered_map<std::string, std::vector<std::string>> more;
    void Add(const char* name) {
        auto [it, fresh] = byLower.try_emplace(LowerAscii(name), name);
        if (!fresh) more[it->first].emplace_back(name);
    }
    // Every spelling of lower, in the folder's order.
    std::vector<std::string> All(const std::string& lower) const {
        std::vector<std::string> out;
        const auto it = byLower.find(lower);
        if (it == byLower.end()) return out;
        out.push_back(it->second);
        if (const auto others = more.find(lower); others != more.end())
            out.insert(out.end(), others->second.begin(), others->second.end());
        return out;
    }
};

// Paths spelt in another case than on disk are looked up on every access,
// by every port at once, and each miss would read the whole folder again:
// the listings are kept, under the kernel's watch on local file systems
// (platform/folderwatch.h), elsewhere while their folders' stamps stay
// (platform/filestamp.h). An object like the listings beside it, not a
// pointer left for good: a loaded library that holds this code closes its
// watch when it is unloaded (the kernel allows a user few of them).
FolderListings g_watched(256);
StampedCache<Listing> g_listings(256);

// The spellings of lower in the folder at path, read from the folder: the
// first only, or with all every one.
std::vector<std::string> ScanNoCase(const std::string& path, const std::string& lower, bool all) {
    std::vector<std::string> out;
    DIR* d = ::opendir(path.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d))
        if (EqualsLowered(e->d_name, lower)) {
            out.emplace_back(e->d_name);
            if (!all) break;
        }
    ::closedir(d);
    return out;
}

// The listing of the folder at path, which stat gave st: the one kept while
// the folder's stamp stays, else read now and kept when its stamp can be
// trusted. nullptr when the folder cannot be read, or changed within its
// file system's time step as one being written does at each new file: it
// could not be kept, and is read for the one name asked.
std::shared_ptr<const Listing> ListingOf(const std::string& path, const struct stat& st) {
    if (auto kept = g_listings.Find(path, FileStamp(st))) return kept;
    const std::timespec before = StampClockNow();
    DIR* d = ::opendir(path.c_str());
    if (!d) return nullptr;
    struct stat st1, st2;
    if (::fstat(::dirfd(d), &st1) != 0 || !StampTrusted(FileStamp(st1), FileStamp(st1), before, ::dirfd(d))) {
        ::closedir(d);
        g_listings.Erase(path);
        return nullptr;
    }
    auto listing = std::make_shared<Listing>();
    while (dirent* e = ::readdir(d)) listing->Add(e->d_name);
    const bool trusted =
        ::fstat(::dirfd(d), &st2) == 0 && StampTrusted(FileStamp(st1), FileStamp(st2), before, ::dirfd(d));
    ::closedir(d);
    if (trusted)
        g_listings.Put(path, FileStamp(st1), listing);
    else
        g_listings.Erase(path);
    return listing;
}

// Finds the entry of dir, which stat gave st, whose name equals name without
// regard to case.
bool FindNoCase(const std::string& dir, const struct stat& st, const std::string& name, std::string& found) {
    const std::string path = dir.empty() ? std::string(".") : dir;
    const std::string lower = LowerAscii(name);
    if (const std::optional<bool> watched = g_watched.Find(path, st, lower, found)) return *watched;
    const std::shared_ptr<const Listing> listing = ListingOf(path, st);
    if (!listing) {
        const std::vector<std::string> scanned = ScanNoCase(path, lower, false);
        if (scanned.empty()) return false;
        found = scanned.front();
        return true;
    }
    auto it = listing->byLower.find(lower);
    if (it == listing->byLower.end()) return false;
    found = it->second;
    return true;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A path spelt in another case, as found on disk, with the paths spelt as
// asked at each folder where the two differ. A walk takes the spelling asked
// for wherever it exists, so a kept answer holds while the path found exists
// and those stay absent: a lookup costs a few checks instead of two per
// folder of the path.
struct Found {
    std::string path;
    std::vector<std::string> absent;
};
BoundedCache<Found> g_found(1024);

bool StillHolds(const Found& f) {
    if (!Exists(f.path)) return false;
    for (const std::string& a : f.absent)
        if (Exists(a)) return false;
    return true;
}

// Every entry of dir named name without regard to case. A folder here may
// hold several, where the station knows one folder ("public/DLL" and
// "public/dll" side by side).
// A path missing in every spelling is searched for again at each access, by
// every port: the folders' listings are kept as for the walk's lookups.
std::vector<std::string> AllNoCase(const std::string& dir, const std::string& name) {
    const std::string path = dir.empty() ? std::string(".") : dir;
    const std::string lower = LowerAscii(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    if (const std::shared_ptr<const Listing> listing = ListingOf(path, st)) return listing->All(lower);
    return ScanNoCase(path, lower, true);
}

// The walk's one spelling per folder missed the path: tries every spelling
// of each folder of comps[k..] below base, the exact one first, the last
// component looked up as the walk does. True with the path found in out and
// the spellings asked for that do not exist in absent.
bool ResolveAnySpelling(const std::string& base, const std::vector<std::string>& comps, std::size_t k,
                        std::string& out, std::vector<std::string>& absent) {
    if (k == comps.size()) {
        out = base;
        return true;
    }
    const std::string& comp = comps[k];
    const std::string asked = Join(base, comp);
    if (k + 1 == comps.size()) {
        if (Exists(asked)) {
            out = asked;
            return true;
        }
        struct stat dirSt;
        std::string found;
        const std::string dir = base.empty() ? std::string(".") : base;
        if (::stat(dir.c_str(), &dirSt) != 0 || !FindNoCase(dir, dirSt, comp, found)) return false;
        absent.push_back(asked);
        out = Join(base, found);
        return true;
    }
    const bool exact = Exists(asked);
    if (exact && ResolveAnySpelling(asked, comps, k + 1, out, absent)) return true;
    if (comp == "." || comp == "..") return false;
    for (const std::string& spelling : AllNoCase(base, comp)) {
        if (spelling == comp) continue;
        const std::size_t kept = absent.size();
        if (!exact) absent.push_back(asked);
        if (ResolveAnySpelling(Join(base, spelling), comps, k + 1, out, absent)) return true;
        absent.resize(kept);
    }
    return false;
}

std::string ResolveCase(const std::string& host) {
    if (host.empty() || Exists(host)) return host;
    if (std::optional<Found> known = g_found.Find(host); known && StillHolds(*known)) return known->path;
    // The common miss, a name in a folder spelt as on disk, needs only that
    // folder's listing.
    if (const auto slash = host.find_last_of('/'); slash != std::string::npos && slash + 1 < host.size()) {
        const std::string dir = slash == 0 ? std::string("/") : host.substr(0, slash);
        const std::string name = host.substr(slash + 1);
        struct stat dirSt;
        if (name != "." && name != ".." && ::stat(dir.c_str(), &dirSt) == 0) {
            std::string found;
            if (!FindNoCase(dir, dirSt, name, found)) return host;
            const std::string path = Join(dir, found);
            g_found.Put(host, Found{path, {}});
            return path;
        }
    }
    // Walk the components; keep the exact spelling where it exists, look the
    // component up without regard to case where it does not, and append the
    // rest unchanged once a component is missing altogether.
    std::string out;
    std::vector<std::string> absent;
    std::size_t i = 0;
    if (host[0] == '/') {
        out = "/";
        i = 1;
    }
    bool missing = false;
    while (i <= host.size()) {
        std::size_t j = host.find('/', i);
        if (j == std::string::npos) j = host.size();
        std::string comp = host.substr(i, j - i);
        if (!comp.empty()) {
            std::string next = Join(out, comp);
            if (!missing && !Exists(next) && comp != "." && comp != "..") {
                std::string found;
                std::string dir = out.empty() ? std::string(".") : out;
                struct stat dirSt;
                if (::stat(dir.c_str(), &dirSt) == 0 && FindNoCase(dir, dirSt, comp, found)) {
                    absent.push_back(next);
                    next = Join(out, found);
                } else {
                    missing = true;
                }
            }
            out = next;
        }
        if (j == host.size()) break;
        i = j + 1;
    }
    if (missing && !absent.empty()) {
        // A folder taken in another spelling may have a twin spelt otherwise
        // again that holds the rest.
        std::vector<std::string> comps;
        for (std::size_t b = host[0] == '/' ? 1 : 0; b <= host.size();) {
            std::size_t e = host.find('/', b);
            if (e == std::string::npos) e = host.size();
            if (e > b) comps.push_back(host.substr(b, e - b));
            b = e + 1;
        }
        std::string other;
        std::vector<std::string> otherAbsent;
        if (ResolveAnySpelling(host[0] == '/' ? "/" : "", comps, 0, other, otherAbsent)) {
            out = other;
            absent = std::move(otherAbsent);
            missing = false;
        }
    }
    if (!host.empty() && host.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
    if (!missing) g_found.Put(host, Found{out, std::move(absent)});
    return out;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD err) { t_lastError = err; }

DWORD ErrnoToWin(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENOSPC: return ERROR_DISK_FULL;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENAMETOOLONG:
        case EINVAL: return ERROR_INVALID_NAME;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        default: return ERROR_GEN_FAILURE;
    }
}

std::string ExecutablePath() {
    // The program of a process never changes; the tool root and every temporary
    // folder are found from it at each settings access.
    static const std::string path = [] {
        std::vector<char> buf(4096);
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        return n <= 0 ? std::string() : std::string(buf.data(), static_cast<std::size_t>(n));
    }();
    return path;
}

std::string ModulePathOf(const void* addr) {
    Dl_info info{};
    if (addr && ::dladdr(addr, &info) != 0 && info.dli_fname && info.dli_fname[0]) {
        std::string name = info.dli_fname;
        if (name[0] == '/') return name;
        char* real = ::realpath(name.c_str(), nullptr);
        if (real) {
            name = real;
            std::free(real);
        }
        return name;
    }
    return ExecutablePath();
}

std::string ToolRoot() {
    {
        std::lock_guard<std::mutex> lock(g_rootMutex);
        if (!g_rootOverride.empty()) return g_rootOverride;
    }
    if (const char* env = std::getenv("STATION_TOOL_ROOT"); env && env[0]) {
        std::string r = env;
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        return r;
    }
    return ParentOfHost(ExecutablePath());
}

void SetToolRoot(const std::string& hostDir) {
    std::string r = hostDir;
    while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_rootOverride = r;
}

std::string HomeDir() {
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAbsoluteStationPath(const std::string& path) {
    return path.find(':') != std::string::npos || (!path.empty() && path[0] == '/');
}

std::string ToHostPath(const std::string& stationPath) { return ResolveCase(ToHostPathAsSpelt(stationPath)); }

std::string ToHostPathAsSpelt(const std::string& stationPath) {
    std::string p = stationPath;
    // "D:\x" and "D:" name a drive of the original; here they sit at the host root.
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        p = p.substr(2);
        if (p.empty() || !IsSeparator(p[0])) p.insert(p.begin(), '/');
        p[0] = '/';
    } else if (!p.empty() && p[0] == '\\') {
        p = ToolRoot() + p;
    }
    std::string host;
    host.reserve(p.size());
    for (char c : p) {
        char ch = c == '\\' ? '/' : c;
        // Doubled separators from joined texts ("root\" + "\x") mean one.
        if (ch == '/' && !host.empty() && host.back() == '/') continue;
        host.push_back(ch);
    }
    return host;
}

}  // namespace plat
