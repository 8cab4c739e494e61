/*
 * Turns a log call into one stamped, complemented line and hands the same bytes first to the file
 * of the local day and then to the monitor's datagram socket. WriteLine puts the text together;
 * AppendLogLine stamps it and decides from the file's answer whether the monitor gets it. The lock
 * covers the choice of the day's file, not the append, so threads write to the shared file object
 * side by side.
 */
#include "drivewatch/WatchLog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/heldappend.h"
#include "platform/path.h"
#include "platform/tempdir.h"

namespace drivewatch {

std::tm LocalTimeNow() {
    std::time_t t = std::time(nullptr);
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

CWatchLog::CWatchLog(LocalTimeSource now) : now_(std::move(now)) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

CWatchLog::~CWatchLog() {
    if (socket_ >= 0) ::close(socket_);
}

// Flips the bits of each byte, so 'A' (0x41) becomes 0xBE and a second pass gives the text back.
std::string CWatchLog::ComplementText(const std::string& text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
    return out;
}

bool CWatchLog::WriteInfoLog(const std::string& function, std::int32_t site, const std::string& message) {
    return WriteLine(" [I]", site, function, message);
}

bool CWatchLog::WriteErrorLog(const std::string& function, std::int32_t site, const std::string& message) {
    return WriteLine(" [E]", site, function, message);
}

bool CWatchLog::WriteLine(const char* kind, std::int32_t site, const std::string& function,
                          const std::string& message) {
    char number[16];
    // Site 42 gives "(00042) "; the longest site, -2147483648, needs 14 characters and a zero,
    // which still fits.
    std::snprintf(number, sizeof number, "(%05ld) ", static_cast<long>(site));
    return AppendLogLine(function + kind + number + message);
}

bool CWatchLog::AppendLogLine(const std::string& text) {
    // One reading of the clock for the file and the stamp, so a line written
    // at midnight lies in the file of the day its stamp names.
    std::tm now = now_();
    char day[16];
    char stamp[16];
    if (std::strftime(day, sizeof day, "%Y%m%d", &now) == 0 || std::strftime(stamp, sizeof stamp, "[%H:%M:%S]", &now) == 0)
        return false;
    const std::string line = ComplementText(stamp + text + "\n");
    // A line the file does not take (no log folder) goes to no monitor either.
    if (!DayFile(day)->Append(line, true)) return false;
    SendToLogMonitor(line);
    return true;
}

std::shared_ptr<plat::HeldAppendFile> CWatchLog::DayFile(const std::string& day) {
    std::lock_guard<std::mutex> lock(dayMutex_);
    // A thread still appending to the old day's file shares its ownership, so replacing the
    // pointer here does not destroy it under that thread.
    if (!dayFile_ || day != day_) {
        dayFile_ = std::make_shared<plat::HeldAppendFile>(plat::ToolRoot() + "/log/" + day + ".log");
        day_ = day;
    }
    return dayFile_;
}

void CWatchLog::SendToLogMonitor(const std::string& complementedLine) {
    if (socket_ < 0) return;
    std::string dir;
    if (!plat::StateToolDir(dir)) return;
    std::string path = dir + "/" + kLogMonitorSocket;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that fills sun_path leaves no room for its zero; the monitor then gets nothing, while
    // the file keeps the line.
    if (path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The monitor's copy-data form: the line and its terminating 0.
    ::sendto(socket_, complementedLine.c_str(), complementedLine.size() + 1, MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

}  // namespace drivewatch
