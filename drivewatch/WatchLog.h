// The drive watcher's trace: one file per local day, <tool root>/log/%Y%m%d.log,
// each line "[%H:%M:%S]<function> [I](<site>) <message>\n" (" [E]" for an
// error line) with every byte complemented, the form the outside log monitor
// reads. Complementing keeps that format; it protects nothing.
//
// Several threads of the watcher log at once: each line goes to the file with
// one write on a descriptor opened with O_APPEND, so lines never overwrite or
// split each other. The day's file is opened once and held until the day
// changes (or the file is removed or replaced under its name). The "log"
// folder is not created: without it nothing is written and nothing is sent.
//
// The same line is offered to a log monitor, if one listens: a datagram
// socket named LogMonitor.sock that the monitor makes (mode 0600) in the
// per-station state folder (plat::StateToolDir), which only this user can
// write to. Each line travels as one datagram, the complemented line and a
// terminating 0 byte, sent without waiting: when no monitor listens or its
// queue is full the line is dropped for it, so a monitor that never reads
// never holds up a watcher thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace plat {
class HeldAppendFile;
}

namespace drivewatch {

// Local calendar time of "now".
using LocalTimeSource = std::function<std::tm()>;
std::tm LocalTimeNow();

constexpr const char* kLogMonitorSocket = "LogMonitor.sock";

class CWatchLog {
  public:
    explicit CWatchLog(LocalTimeSource now = LocalTimeNow);
    ~CWatchLog();
    CWatchLog(const CWatchLog&) = delete;
    CWatchLog& operator=(const CWatchLog&) = delete;

    // True when the line was written.
    bool WriteInfoLog(const std::string& function, std::int32_t site, const std::string& message);
    bool WriteErrorLog(const std::string& function, std::int32_t site, const std::string& message);

    // Stamps the text with the time, ends it with "\n", appends it to the
    // day's file and, once there, offers it to the monitor. False when the
    // file does not take it.
    bool AppendLogLine(const std::string& text);

    static std::string ComplementText(const std::string& text);
    // Sends a complemented line to the monitor, if one listens.
    void SendToLogMonitor(const std::string& complementedLine);

  private:
    bool WriteLine(const char* kind, std::int32_t site, const std::string& function, const std::string& message);

    // The file of day (yyyymmdd), opened anew when the day changes.
    std::shared_ptr<plat::HeldAppendFile> DayFile(const std::string& day);

    LocalTimeSource now_;
    int socket_ = -1;
    std::mutex dayMutex_;
    std::string day_;
    std::shared_ptr<plat::HeldAppendFile> dayFile_;
};

}  // namespace drivewatch
