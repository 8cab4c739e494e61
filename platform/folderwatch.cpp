#include "platform/folderwatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/filestamp.h"

namespace plat {

namespace {

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A child made by fork shares the parent's notice queue: what it read would
// be lost to the parent. It starts a queue of its own instead.
std::atomic<bool> g_forked{false};
void MarkForked() { g_forked.store(true, std::memory_order_relaxed); }

}  // namespace

struct FolderListings::State {
    // A name by its lower-case form; several: the folder held more than one
    // spelling of it when listed, the first of them in its order kept.
    struct Entry {
        std::string name;
        bool several = false;
    };
    struct Folder {
        dev_t dev = 0;
        ino_t ino = 0;
        bool complete = false;
        // Being listed by a thread outside the lock: the notices that come
        // meanwhile wait in pending and are taken in once the listing is in.
        bool listing = false;
        std::vector<std::pair<std::uint32_t, std::string>> pending;
        std::unordered_map<std::string, Entry> byLower;
    };

    explicit State(std::size_t max) : maxFolders(max) {}

    const std::size_t maxFolders;
    std::mutex mutex;
    int fd = -1;
    bool unusable = false;
    std::unordered_map<int, Folder> folders;
    std::unordered_map<std::string, int> wdByPath;

    void Drop(Folder& f) {
        f.complete = false;
        f.byLower.clear();
    }

    void Take(Folder& f, std::uint32_t mask, const std::string& name) {
        if (f.listing) {
            f.pending.emplace_back(mask, name);
            return;
        }
        if (!f.complete) return;
        if (mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            Drop(f);
            return;
        }
        const std::string lower = LowerAscii(name);
        auto it = f.byLower.find(lower);
        if (mask & (IN_CREATE | IN_MOVED_TO)) {
            if (it == f.byLower.end())
                f.byLower.emplace(lower, Entry{name, false});
            else if (it->second.name != name)
                Drop(f);  // which spelling a fresh listing would give first is the folder's to say
        } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
            if (it == f.byLower.end()) return;
            if (it->second.name == name && !it->second.several)
                f.byLower.erase(it);
            else
                Drop(f);
        }
    }

    // Takes in every notice queued so far. A notice is queued by the call
    // that made the change, before that call returns, so whatever happened
    // before this look-up began is seen here.
    void DrainLocked() {
        alignas(struct inotify_event) char buf[16384];
        constexpr std::size_t kLargest = sizeof(struct inotify_event) + NAME_MAX + 1;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    for (auto& [wd, f] : folders) Take(f, IN_Q_OVERFLOW, std::string());
                    continue;
                }
                auto it = folders.find(e->wd);
                if (it == folders.end()) continue;
                if (e->mask & IN_IGNORED) {
                    // The watch is gone (the folder removed): a listing under
                    // way finds its folder gone and keeps nothing.
                    folders.erase(it);
                    continue;
                }
                Take(it->second, e->mask, e->len != 0 ? std::string(e->name) : std::string());
            }
            // A read that left room for the largest notice emptied the queue.
            if (static_cast<std::size_t>(n) + kLargest <= sizeof buf) return;
        }
    }

    void ClearLocked() {
        for (const auto& [wd, f] : folders) ::inotify_rm_watch(fd, wd);
        folders.clear();
        wdByPath.clear();
    }

    bool ReadyLocked() {
        if (g_forked.exchange(false, std::memory_order_relaxed) && fd >= 0) {
            ::close(fd);
            fd = -1;
            folders.clear();
            wdByPath.clear();
        }
        if (fd >= 0) return true;
        if (unusable) return false;
        static const int registered = ::pthread_atfork(nullptr, nullptr, MarkForked);
        fd = registered == 0 ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
        if (fd < 0) unusable = true;
        return fd >= 0;
    }
};

FolderListings::FolderListings(std::size_t maxFolders) : m_state(new State(maxFolders)) {}

FolderListings::~FolderListings() {
    if (m_state->fd >= 0) ::close(m_state->fd);
    delete m_state;
}

std::optional<bool> FolderListings::Find(const std::string& path, const struct stat& st, const std::string& lower,
                                         std::string& found) {
    State& s = *m_state;
    auto answer = [&](const std::unordered_map<std::string, State::Entry>& byLower) {
        auto it = byLower.find(lower);
        if (it == byLower.end()) return false;
        found = it->second.name;
        return true;
    };
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.ReadyLocked()) return std::nullopt;
    s.DrainLocked();
    if (auto p = s.wdByPath.find(path); p != s.wdByPath.end()) {
        auto f = s.folders.find(p->second);
        if (f != s.folders.end() && f->second.complete && f->second.dev == st.st_dev && f->second.ino == st.st_ino)
            return answer(f->second.byLower);
    }
    lock.unlock();

    // Listed under a watch set on the very folder opened, so that nothing
    // made in it after the listing began goes unseen.
    const int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return std::nullopt;
    struct stat dst;
    if (::fstat(dfd, &dst) != 0 || !LocalFileSystem(dfd)) {
        ::close(dfd);
        return std::nullopt;
    }
    lock.lock();
    if (!s.ReadyLocked()) {
        ::close(dfd);
        return std::nullopt;
    }
    if (s.folders.size() >= s.maxFolders || s.wdByPath.size() >= 4 * s.maxFolders) s.ClearLocked();
    const std::string self = "/proc/self/fd/" + std::to_string(dfd);
    const int wd = ::inotify_add_watch(s.fd, self.c_str(), kWatchMask);
    if (wd < 0) {
        ::close(dfd);
        return std::nullopt;
    }
    State::Folder& f = s.folders[wd];
    // Another thread lists it already: this look-up lists it for itself.
    const bool keep = !f.listing;
    if (keep) {
        f.dev = dst.st_dev;
        f.ino = dst.st_ino;
        f.complete = false;
        f.listing = true;
        f.pending.clear();
        f.byLower.clear();
        s.wdByPath[path] = wd;
    }
    lock.unlock();

    std::unordered_map<std::string, State::Entry> byLower;
    bool listed = false;
    if (DIR* d = ::fdopendir(dfd)) {
        errno = 0;
        while (const dirent* e = ::readdir(d)) {
            auto [it, added] = byLower.try_emplace(LowerAscii(e->d_name), State::Entry{e->d_name, false});
            if (!added) it->second.several = true;
        }
        listed = errno == 0;
        ::closedir(d);
    } else {
        ::close(dfd);
    }
    const bool result = answer(byLower);

    if (keep) {
        lock.lock();
        s.DrainLocked();
        auto it = s.folders.find(wd);
        if (it != s.folders.end() && it->second.listing) {
            State::Folder& kept = it->second;
            kept.listing = false;
            if (listed) {
                kept.byLower = std::move(byLower);
                kept.complete = true;
                std::vector<std::pair<std::uint32_t, std::string>> pending;
                pending.swap(kept.pending);
                for (const auto& [mask, name] : pending) s.Take(kept, mask, name);
            }
            kept.pending.clear();
        }
    }
    if (!listed) return std::nullopt;
    return result;
}

}  // namespace plat
