#include "platform/logsink.h"

#include <cstdio>
#include <mutex>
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

}  // namespace plat
