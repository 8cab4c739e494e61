/*
 * Reads attributes, folders and links below one root folder, and turns a device node into the path
 * of its block entry there. Opens below the root go through OpenInRoot, which has openat2 confine
 * the lookup and falls back on ResolveByWalk where that call is missing or keeps losing races.
 * Resolve opens an entry and reads its final path back from /proc. ResolveBlockNode asks the added
 * resolvers first, then follows class links. A CSysfs keeps its root from construction on, while
 * the root override, resolver list and openat2 flag are shared by all instances.
 */
#include "platform/sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

namespace plat {

namespace {

// Guards g_rootOverride.
std::mutex g_rootMutex;
std::string g_rootOverride;

// Guards both the id counter and g_resolvers.
std::mutex g_resolverMutex;
int g_nextResolverId = 1;
// Never destroyed: a device source held by a library's own static object
// removes its resolver while the process exits, after this file's statics
// may already be gone.
std::vector<std::pair<int, NodeResolver>>& g_resolvers = *new std::vector<std::pair<int, NodeResolver>>();

// Where the kernel lacks openat2, reads resolve the path themselves first.
std::atomic<bool> g_noOpenat2{false};
// Lookups in a row that lost a race with a rename before the walk by hand.
constexpr int kRaceTries = 4;

// Empty components are dropped, so "/a//b/" gives "a" and "b" and an empty path gives none. "."
// and ".." are kept, because only the walk knows what they refer to.
std::deque<std::string> SplitPath(const std::string& rel) {
    std::deque<std::string> parts;
    std::size_t pos = 0;
    while (pos <= rel.size()) {
        std::size_t end = rel.find('/', pos);
        if (end == std::string::npos) end = rel.size();
        if (end > pos) parts.push_back(rel.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

std::string JoinPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// A name that stays one component of the folder it is looked up in.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Despite the name, everything from the given position to the end must be a digit, and there must
// be at least one: from 2, "sg3" passes and "sg" fails; from 4, "nvme0n1" fails at its second 'n'.
bool StartsWithDigits(const std::string& s, std::size_t from) {
    if (from >= s.size()) return false;
    for (std::size_t i = from; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

}  // namespace

// Returns a copy, made under the lock where the override is used. A variable that is set but empty
// counts as not set.
std::string SysfsRoot() {
    {
        std::lock_guard<std::mutex> lock(g_rootMutex);
        if (!g_rootOverride.empty()) return g_rootOverride;
    }
    if (const char* env = std::getenv("STATION_SYSFS_ROOT"); env && env[0]) return env;
    return "/sys";
}

// Trailing slashes are cut, but a lone "/" stays. Existing CSysfs objects keep the root they were
// built with.
void SetSysfsRoot(const std::string& hostDir) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_rootOverride = hostDir;
    while (g_rootOverride.size() > 1 && g_rootOverride.back() == '/') g_rootOverride.pop_back();
}

CSysfs::CSysfs() : CSysfs(SysfsRoot()) {}

// A root that cannot be opened leaves rootFd_ at -1; lookups then report failure and List comes
// back empty.
CSysfs::CSysfs(std::string root) : root_(std::move(root)) {
    rootFd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ >= 0) {
        // Where the root really is, to read resolved paths off /proc (empty: /proc not there).
        char buf[4096];
        ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(rootFd_)).c_str(), buf, sizeof buf);
        // A result that fills the buffer may have been cut off, so it is not used.
        if (n > 0 && static_cast<std::size_t>(n) < sizeof buf && buf[0] == '/') rootReal_.assign(buf, static_cast<std::size_t>(n));
        // Resolve strips this prefix plus a '/', which does not fit a root of "/"; left empty, it
        // sends Resolve to the walk.
        if (rootReal_ == "/") rootReal_.clear();
    }
}

CSysfs::~CSysfs() {
    if (rootFd_ >= 0) ::close(rootFd_);
}

// On failure real keeps its old value.
bool CSysfs::Resolve(const std::string& rel, std::string& real) const {
    if (rootFd_ < 0) return false;
    // Fast road: the kernel follows the links inside the root, and the open
    // descriptor tells where it ended up.
    if (!rootReal_.empty() && !g_noOpenat2.load(std::memory_order_relaxed)) {
        int fd = OpenInRoot(rel, O_PATH);
        if (fd < 0) return false;
        char buf[4096];
        ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
        ::close(fd);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
            std::string path(buf, static_cast<std::size_t>(n));
            if (path == rootReal_) {
                real.clear();
                return true;
            }
            // The '/' after the prefix matters: with root "/tmp/t", "/tmp/t/devices/a" gives
            // "devices/a", while "/tmp/t2/a" is not below the root. A path that does not fit goes
            // to the walk.
            if (path.size() > rootReal_.size() && path.compare(0, rootReal_.size(), rootReal_) == 0 &&
                path[rootReal_.size()] == '/') {
                real = path.substr(rootReal_.size() + 1);
                return true;
            }
        }
    }
    return ResolveByWalk(rel, real);
}

bool CSysfs::ResolveByWalk(const std::string& rel, std::string& real) const {
    if (rootFd_ < 0) return false;
    std::vector<std::string> done;
    std::deque<std::string> todo = SplitPath(rel);
    int hops = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // At the root ".." has nothing to remove and stays there.
            if (!done.empty()) done.pop_back();
            continue;
        }
        done.push_back(part);
        std::string path = JoinPath(done);
        struct stat st;
        if (::fstatat(rootFd_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISLNK(st.st_mode)) continue;
        // Bounds loops: the 41st link followed makes the lookup fail.
        if (++hops > 40) return false;
        char buf[4096];
        ssize_t n = ::readlinkat(rootFd_, path.c_str(), buf, sizeof buf);
        // An empty target must stop here, as target[0] is read below; a full buffer may hold a
        // shortened target.
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
        std::string target(buf, static_cast<std::size_t>(n));
        // A relative target starts from the folder holding the link, so the link's own name goes
        // first.
        done.pop_back();
        if (target[0] == '/') done.clear();
        auto parts = SplitPath(target);
        // The target's components go ahead of those still waiting, which are then looked up below
        // it.
        todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    real = JoinPath(done);
    return true;
}

// The caller owns the descriptor returned and must close it.
int CSysfs::OpenInRoot(const std::string& rel, int flags) const {
    if (rootFd_ < 0) return -1;
    // openat2 refuses an empty path, so the root itself is asked for as ".".
    std::string path = rel.empty() ? std::string(".") : rel;
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how = {};
        how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        // EAGAIN: a rename or mount anywhere on the machine raced a ".." of
        // the lookup, so the kernel could not prove it stayed in the root.
        // Sysfs links all climb with "..", and a busy station renames files
        // all the time: ask again, then walk by hand for this one call.
        for (int tries = 0; tries < kRaceTries; ++tries) {
            long fd = ::syscall(SYS_openat2, rootFd_, path.c_str(), &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            if (errno == EAGAIN) continue;
            if (errno != ENOSYS) return -1;
            // A kernel without the call will not gain it, so later lookups in the process skip the
            // attempt. Relaxed order is enough, as no other data depends on the flag.
            g_noOpenat2.store(true, std::memory_order_relaxed);
            break;
        }
    }
    std::string real;
    if (!ResolveByWalk(rel, real)) return -1;
    // The walk has already followed the links, so O_NOFOLLOW keeps a last component that has since
    // become a link from being followed.
    return ::openat(rootFd_, real.empty() ? "." : real.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
}

// Reaching the end before max is a success with fewer bytes; a read error discards what was
// gathered and leaves bytes untouched.
bool CSysfs::ReadBytes(const std::string& rel, std::size_t max, std::string& bytes) const {
    int fd = OpenInRoot(rel, O_RDONLY);
    if (fd < 0) return false;
    std::string out(max, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < max) {
        ssize_t n = ::read(fd, out.data() + got, max - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        // An attribute comes whole in one read; a short one is the end.
        if (static_cast<std::size_t>(n) < max - (got - static_cast<std::size_t>(n))) break;
    }
    ::close(fd);
    if (!ok) return false;
    out.resize(got);
    bytes = std::move(out);
    return true;
}

// Looks at no more than the first 4096 bytes. An empty attribute succeeds with an empty value.
bool CSysfs::ReadAttr(const std::string& rel, std::string& value) const {
    std::string raw;
    if (!ReadBytes(rel, 4096, raw)) return false;
    if (auto nl = raw.find('\n'); nl != std::string::npos) raw.resize(nl);
    value = Trim(raw);
    return true;
}

// The whole trimmed text must be the number: "480" passes in base 10, "480 M" does not. On failure
// value is unchanged.
bool CSysfs::ReadNumber(const std::string& rel, int base, unsigned long& value) const {
    std::string text;
    if (!ReadAttr(rel, text) || text.empty()) return false;
    char* end = nullptr;
    // strtoul reports overflow only through errno, so an older error must be cleared first.
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    // strtoul accepts a minus sign and wraps the result to a large positive number, hence the
    // separate test for '-'.
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-') return false;
    value = v;
    return true;
}

bool CSysfs::IsDir(const std::string& rel) const {
    // O_DIRECTORY makes the open itself fail on anything but a folder, and O_PATH needs no read
    // permission on it.
    int fd = OpenInRoot(rel, O_PATH | O_DIRECTORY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::vector<std::string> CSysfs::List(const std::string& rel) const {
    std::vector<std::string> names;
    int fd = OpenInRoot(rel, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return names;
    // On success the stream owns fd and closedir closes it; on failure it must be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    // The order is by character, not by number: "sda10" comes before "sda2".
    std::sort(names.begin(), names.end());
    return names;
}

// Expects no trailing '/': "block/" would give an empty name.
std::string SysfsBaseName(const std::string& rel) {
    auto pos = rel.find_last_of('/');
    return pos == std::string::npos ? rel : rel.substr(pos + 1);
}

std::string SysfsParent(const std::string& rel) {
    auto pos = rel.find_last_of('/');
    return pos == std::string::npos ? std::string() : rel.substr(0, pos);
}

// Ids count upwards and are not handed out again after a removal.
int AddNodeResolver(NodeResolver resolver) {
    std::lock_guard<std::mutex> lock(g_resolverMutex);
    int id = g_nextResolverId++;
    g_resolvers.emplace_back(id, std::move(resolver));
    return id;
}

// An id that is not in the list changes nothing.
void RemoveNodeResolver(int id) {
    std::lock_guard<std::mutex> lock(g_resolverMutex);
    g_resolvers.erase(std::remove_if(g_resolvers.begin(), g_resolvers.end(),
                                     [id](const auto& r) { return r.first == id; }),
                      g_resolvers.end());
}

bool ResolveAddedNode(const std::string& node, std::string& blockName) {
    std::vector<std::pair<int, NodeResolver>> resolvers;
    {
        std::lock_guard<std::mutex> lock(g_resolverMutex);
        // Resolvers run on a copy, outside the lock, so one that adds or removes a resolver does
        // not deadlock.
        resolvers = g_resolvers;
    }
    for (auto it = resolvers.rbegin(); it != resolvers.rend(); ++it)
        if (it->second(node, blockName)) return true;
    return false;
}

bool ResolveBlockNode(const CSysfs& fs, const std::string& node, std::string& blockEntry) {
    std::string added;
    // Once a resolver takes the node its answer is final: a name that is not plain, or has no
    // block entry, fails without trying the rules below.
    if (ResolveAddedNode(node, added)) return IsPlainName(added) && fs.Resolve("class/block/" + added, blockEntry);
    const std::string dev = "/dev/";
    if (node.compare(0, dev.size(), dev) != 0) return false;
    std::string name = node.substr(dev.size());
    // Only direct children of /dev pass; "/dev/disk/x" is turned down for its inner '/'.
    if (!IsPlainName(name)) return false;
    if (name.compare(0, 2, "sg") == 0 && StartsWithDigits(name, 2)) {
        // A generic SCSI node: the disk of the same SCSI device.
        std::string device;
        if (!fs.Resolve("class/scsi_generic/" + name + "/device", device)) return false;
        auto disks = fs.List(device + "/block");
        // A SCSI device without a block folder, or with an empty one, has no disk to offer.
        if (disks.empty()) return false;
        return fs.Resolve(device + "/block/" + disks.front(), blockEntry);
    }
    // Only a bare controller such as "nvme0" matches; "nvme0n1" has a letter among the digits and
    // goes to the last line as a block name.
    if (name.compare(0, 4, "nvme") == 0 && StartsWithDigits(name, 4)) {
        // An NVMe controller: its first namespace.
        std::string ctrl;
        if (!fs.Resolve("class/nvme/" + name, ctrl)) return false;
        for (const auto& entry : fs.List(ctrl)) {
            // For "nvme0" the entry must be "nvme0n" followed by digits alone, so "nvme0n1" fits
            // while "nvme0n1p1" and "nvme0c0n1" do not. The first match in List's sorted order
            // wins.
            if (entry.compare(0, name.size() + 1, name + "n") == 0 && StartsWithDigits(entry, name.size() + 1))
                return fs.Resolve("class/block/" + entry, blockEntry);
        }
        return false;
    }
    return fs.Resolve("class/block/" + name, blockEntry);
}

}  // namespace plat
