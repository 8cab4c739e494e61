// Stand-in for the outside log library the mirror-data library writes
// through: nine C exports, each of the six level functions taking one text.
// Lines go, tagged with time and level, to "<tool root>/log/Osmerel/Log.txt";
// EnablePrint(1) also echoes them to stderr. Thread-safe: one lock orders the
// lines of all threads.
#pragma once

#define LOG_EXPORT extern "C" __attribute__((visibility("default")))

LOG_EXPORT void Trace(const char* text);
LOG_EXPORT void Debug(const char* text);
LOG_EXPORT void Info(const char* text);
LOG_EXPORT void Warn(const char* text);
LOG_EXPORT void Error(const char* text);
LOG_EXPORT void Fatal(const char* text);
LOG_EXPORT void EnablePrint(int enable);
// A debug line marked as a trace of the caller's flow.
LOG_EXPORT void DebugTrace(const char* text);
// The host path of the log file.
LOG_EXPORT const char* GetLogPath();
