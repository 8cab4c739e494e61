/*
 * Writes a short crash report when a fatal signal arrives, then lets the signal end the process.
 * Everything the handler needs is prepared beforehand: SetCustomUnhandledExceptionFilter resolves
 * and makes the folder, copies its path into a fixed buffer and stores the mode before it installs
 * the handlers. SetDumpFileDir only stores the folder's name, so it has to be called before the
 * handlers are installed, or the filter set again, to take effect.
 */
#include "outside/Abrunel/Abrunel.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/path.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Set before the handlers are installed and only read by them.
char g_dumpDir[4096];
int g_mode = 0;
std::string g_stationDir = "\\UI_3\\log\\dump";

// Appends the decimal digits of v to buf at pos (no allocation: runs in the handler).
std::size_t PutNumber(char* buf, std::size_t pos, long v) {
    // Digits come out lowest first and are then copied in reverse: 139 is collected as 9, 3, 1 and
    // written as "139". The do loop gives 0 its one digit.
    char digits[24];
    int n = 0;
    if (v < 0) {
        buf[pos++] = '-';
        v = -v;
    }
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 24);
    while (n) buf[pos++] = digits[--n];
    return pos;
}

void WriteText(int fd, const char* text) {
    std::size_t len = std::strlen(text);
    while (len) {
        // A write may take only part of the text, so the rest is tried again; an error ends the
        // attempt.
        ssize_t const w = ::write(fd, text, len);
        if (w <= 0) return;
        text += w;
        len -= static_cast<std::size_t>(w);
    }
}

void CopyMaps(int fd) {
    int const in = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char buf[4096];
    ssize_t r;
    while ((r = ::read(in, buf, sizeof buf)) > 0) {
        if (::write(fd, buf, static_cast<std::size_t>(r)) != r) break;
    }
    ::close(in);
}

void OnFatalSignal(int sig) {
    // The folder takes at most 4095 characters, which leaves room for the file name with both
    // numbers.
    char path[4200];
    std::size_t pos = 0;
    for (const char* p = g_dumpDir; *p && pos < 4096; ++p) path[pos++] = *p;
    for (const char* p = "/crash_"; *p; ++p) path[pos++] = *p;
    pos = PutNumber(path, pos, ::getpid());
    path[pos++] = '_';
    pos = PutNumber(path, pos, sig);
    for (const char* p = ".txt"; *p; ++p) path[pos++] = *p;
    path[pos] = '\0';

    int const fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        char line[64];
        std::size_t n = 0;
        for (const char* p = "signal "; *p; ++p) line[n++] = *p;
        n = PutNumber(line, n, sig);
        line[n++] = '\n';
        line[n] = '\0';
        WriteText(fd, line);
        WriteText(fd, "backtrace:\n");
        void* frames[64];
        int const count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        if (g_mode == 2) {
            WriteText(fd, "maps:\n");
            CopyMaps(fd);
        }
        ::close(fd);
    }
    // The default course: the process ends as it would have without us.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Makes each level in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the empty part
// before the leading slash.
bool MakeDirs(const std::string& dir) {
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string const part = dir.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" void SetDumpFileDir(const char* stationDir) {
    if (stationDir && *stationDir) g_stationDir = stationDir;
}

extern "C" void SetCustomUnhandledExceptionFilter(int mode) {
    if (mode == 0) {
        for (int sig : kSignals) ::signal(sig, SIG_DFL);
        g_mode = 0;
        return;
    }
    std::string const dir = plat::ToHostPath(g_stationDir);
    // A path too long for the buffer, or a folder that cannot be made, leaves the handlers as they
    // were.
    if (dir.size() >= sizeof g_dumpDir || !MakeDirs(dir)) return;
    std::memcpy(g_dumpDir, dir.c_str(), dir.size() + 1);
    g_mode = mode;
    // The first backtrace loads the unwinder; done here, not in the handler.
    void* warm[1];
    ::backtrace(warm, 1);
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    // The default action is restored on entry, so a second fault of the same kind inside the
    // handler ends the process.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}
