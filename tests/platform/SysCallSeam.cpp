/*
 * Each replaced call looks up the next definition of its function once and goes straight to it
 * while g_armed is false. While a Recorder lives, rename, the two sync calls and a write to a
 * regular file take g_mutex, log an Event and let TakeFailure stop the call; otherwise they run
 * the real function and update the dirty maps in g_state. Writes and renames add marks there and a
 * successful sync removes them, which is what Unsynced reports. ioctl differs: it looks up an
 * answer under the lock, then runs that or the real call after letting go.
 */
#include "tests/platform/SysCallSeam.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace seam {

namespace {

using FileKey = std::pair<dev_t, ino_t>;

struct Failure {
    Call call;
    int err;
    // An empty part matches every path, since an empty string is found at position 0.
    std::string pathPart;
};

struct State {
    std::vector<Event> events;
    std::vector<Failure> failures;
    // Keyed by descriptor number and kept until the state is deleted.
    std::map<int, std::function<int(unsigned long, void*)>> answers;
    // Keyed by device and inode, so a mark survives a rename; the path stays the one of the last
    // write.
    std::map<FileKey, std::string> dirtyData;     // file -> its path
    std::map<FileKey, std::string> dirtyEntries;  // folder -> its path
};

std::mutex g_mutex;
// Guarded by g_mutex, and null while no Recorder is alive.
State* g_state = nullptr;
// Read without the mutex, so that a call made while no test records never
// waits on it (a child forked while another thread held it could not go on).
std::atomic<bool> g_armed{false};

template <typename F>
F Real(const char* name) {
    // RTLD_NEXT searches past the object holding this code. A plain lookup could find the
    // replacement itself, which would then call itself without end.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. A failed
    // lookup gives an empty path.
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d", so the result can be passed
    // to stat in each case.
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool KeyOf(int fd, FileKey& key, bool& isDir) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    key = {st.st_dev, st.st_ino};
    isDir = S_ISDIR(st.st_mode);
    // Pipes, sockets and terminals give false, which keeps them out of the dirty maps.
    return S_ISREG(st.st_mode) || isDir;
}

bool KeyOf(const std::string& path, FileKey& key) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    key = {st.st_dev, st.st_ino};
    return true;
}

// Takes the first planned failure that matches; 0 when none does.
int TakeFailure(State& s, Call call, const std::string& path) {
    for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
        const std::string& part = it->pathPart;
        const bool atEnd = !part.empty() && part.back() == '$';
        // The '$' is left out of the comparison. For "/d$" and "/tmp/d" it starts at 6 + 1 - 3 = 4
        // and compares two characters, "/d", which match; "/tmp/d/a" ends in "/a" and does not.
        // The size check comes first because the unsigned subtraction would wrap for a path
        // shorter than the part.
        const bool matches = atEnd ? path.size() + 1 >= part.size() &&
                                         path.compare(path.size() + 1 - part.size(), part.size() - 1, part, 0,
                                                      part.size() - 1) == 0
                                   : path.find(part) != std::string::npos;
        if (it->call == call && matches) {
            // Copied out first, because erase destroys the entry. Each planned failure therefore
            // strikes once.
            int err = it->err;
            s.failures.erase(it);
            return err;
        }
    }
    return 0;
}

// Shared by fsync and fdatasync. Both are logged as Call::Fsync, so a failure planned for that
// kind can strike either.
int Sync(const char* name, int fd) {
    using Fn = int (*)(int);
    static Fn realFsync = Real<Fn>("fsync");
    static Fn realFdatasync = Real<Fn>("fdatasync");
    Fn real = std::string(name) == "fsync" ? realFsync : realFdatasync;
    if (!g_armed) return real(fd);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Looked at again under the lock: the Recorder may have ended after g_armed was read.
    if (!g_state) return real(fd);
    std::string path = PathOf(fd);
    g_state->events.push_back(Event{Call::Fsync, path, {}, 0, false});
    // An injected failure returns before the real sync and leaves the dirty marks in place.
    if (int err = TakeFailure(*g_state, Call::Fsync, path)) {
        errno = err;
        return -1;
    }
    int r = real(fd);
    FileKey key;
    bool isDir = false;
    // A folder's sync clears its renamed entries but not the data marks of files inside it; those
    // need a sync of their own.
    if (r == 0 && KeyOf(fd, key, isDir)) {
        if (isDir)
            g_state->dirtyEntries.erase(key);
        else
            g_state->dirtyData.erase(key);
    }
    return r;
}

}  // namespace

Recorder::Recorder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A new Recorder starts with an empty log and no planned failures, answers or marks.
    delete g_state;
    g_state = new State;
    g_armed = true;
}

Recorder::~Recorder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_armed = false;
    delete g_state;
    g_state = nullptr;
}

std::vector<Event> Recorder::Events() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_state->events;
}

void Recorder::FailNext(Call call, int err, const std::string& pathPart) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Failures are tried in the order they were added, so of two that match the same call the
    // earlier one is used first.
    g_state->failures.push_back(Failure{call, err, pathPart});
}

void Recorder::AnswerIoctls(int fd, std::function<int(unsigned long, void*)> answer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state->answers[fd] = std::move(answer);
}

std::vector<std::string> Recorder::Unsynced() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    for (const auto& d : g_state->dirtyData) out.push_back(d.second);
    // The trailing slash lets a caller tell a folder from a file.
    for (const auto& d : g_state->dirtyEntries) out.push_back(d.second + "/");
    return out;
}

}  // namespace seam

using seam::Call;
using seam::Event;
using seam::g_mutex;
using seam::g_state;

extern "C" {

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buf, size_t n) {
    using Fn = ssize_t (*)(int, const void*, size_t);
    static Fn real = seam::Real<Fn>("write");
    if (!seam::g_armed) return real(fd, buf, n);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_state) return real(fd, buf, n);
    seam::FileKey key;
    bool isDir = false;
    // Only regular files are logged and marked; output to a terminal or pipe goes straight
    // through.
    if (!seam::KeyOf(fd, key, isDir) || isDir) return real(fd, buf, n);
    std::string path = seam::PathOf(fd);
    g_state->events.push_back(Event{Call::Write, path, {}, 0, false});
    if (int err = seam::TakeFailure(*g_state, Call::Write, path)) {
        errno = err;
        return -1;
    }
    ssize_t r = real(fd, buf, n);
    // A short write marks the file too, while a failed or zero-byte one adds no mark.
    if (r > 0) g_state->dirtyData[key] = path;
    return r;
}

__attribute__((visibility("default"))) int fsync(int fd) { return seam::Sync("fsync", fd); }

__attribute__((visibility("default"))) int fdatasync(int fd) { return seam::Sync("fdatasync", fd); }

__attribute__((visibility("default"))) int rename(const char* from, const char* to) noexcept {
    using Fn = int (*)(const char*, const char*);
    static Fn real = seam::Real<Fn>("rename");
    if (!seam::g_armed) return real(from, to);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_state) return real(from, to);
    Event e{Call::Rename, from, to, 0, false};
    seam::FileKey key;
    bool known = seam::KeyOf(from, key);
    // Worked out before the real rename, while the source name still leads to the file. The event
    // is logged even when the rename then fails.
    e.unsyncedData = known && g_state->dirtyData.count(key) != 0;
    g_state->events.push_back(e);
    if (int err = seam::TakeFailure(*g_state, Call::Rename, from)) {
        errno = err;
        return -1;
    }
    int r = real(from, to);
    seam::FileKey folder;
    // The new entry is lost in a power cut until the target's folder is synced, so that folder is
    // marked, and only after a rename that succeeded.
    if (r == 0 && seam::KeyOf(seam::FolderOf(to), folder)) g_state->dirtyEntries[folder] = seam::FolderOf(to);
    return r;
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) noexcept {
    using Fn = int (*)(int, unsigned long, ...);
    static Fn real = seam::Real<Fn>("ioctl");
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (!seam::g_armed) return real(fd, request, arg);
    std::function<int(unsigned long, void*)> answer;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_state) {
            auto it = g_state->answers.find(fd);
            if (it != g_state->answers.end()) {
                g_state->events.push_back(Event{Call::Ioctl, seam::PathOf(fd), {}, request, false});
                // Copied so that it can run after the lock is released. g_mutex is not recursive,
                // and an answer that itself writes or syncs a file would otherwise block on it.
                answer = it->second;
            }
        }
    }
    return answer ? answer(request, arg) : real(fd, request, arg);
}

}  // extern "C"
