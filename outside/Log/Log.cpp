/*
 * Appends time-stamped, level-tagged lines to one text file and repeats them on stderr while
 * echoing is on. The level exports share one writer, whose lock also guards the echo flag and the
 * path, so lines of different threads do not mix. No file handle outlives a call.
 */
#include "outside/Log/Log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "common/FileOp/FileOp.h"
#include "platform/path.h"

namespace {

std::mutex g_lock;
bool g_print = false;
std::string g_path;

// Called with the lock held.
const std::string& LogFile() {
    g_path = plat::ToolRoot() + "/log/Osmerel/Log.txt";
    return g_path;
}

void Write(const char* level, const char* text) {
    // A null text still leaves a line, with nothing after the level.
    if (text == nullptr) text = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard<std::mutex> lock(g_lock);
    const std::string& file = LogFile();
    // Opening for append creates a lacking file but not its folders, so these are made first.
    PublicW32::CreateMultiDir(PublicW32::GetParentPath(file));
    if (std::FILE* f = std::fopen(file.c_str(), "a")) {
        std::fprintf(f, "%s [%s] %s\n", stamp, level, text);
        std::fclose(f);
    }
    if (g_print) std::fprintf(stderr, "%s [%s] %s\n", stamp, level, text);
}

}  // namespace

void Trace(const char* text) { Write("TRACE", text); }
void Debug(const char* text) { Write("DEBUG", text); }
void Info(const char* text) { Write("INFO", text); }
void Warn(const char* text) { Write("WARN", text); }
void Error(const char* text) { Write("ERROR", text); }
#ifndef LOG_WITHOUT_FATAL
void Fatal(const char* text) { Write("FATAL", text); }
#endif
void DebugTrace(const char* text) { Write("DEBUG TRACE", text); }

void EnablePrint(int enable) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_print = enable != 0;
}

const char* GetLogPath() {
    std::lock_guard<std::mutex> lock(g_lock);
    return LogFile().c_str();
}
