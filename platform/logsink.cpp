#include "platform/logsink.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace plat {
namespace {

std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& Sink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lk(SinkMutex());
    Sink() = std::move(sink);
}

void WriteLogLine(std::string_view line) {
    LogSink sink;
    {
        std::lock_guard<std::mutex> lk(SinkMutex());
        sink = Sink();
    }
    if (sink) {
        sink(line);
        return;
    }
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void WriteLogLineOnce(std::string_view line) {
    // Bounded: a process that meets thousands of faulty lines tells the
    // first ones and then every one again rather than grow without end.
    constexpr std::size_t kRemembered = 4096;
    static std::mutex m;
    static std::set<std::string, std::less<>> told;
    {
        std::lock_guard<std::mutex> lk(m);
        if (told.find(line) != told.end()) return;
        if (told.size() < kRemembered) told.emplace(line);
    }
    WriteLogLine(line);
}

}  // namespace plat
