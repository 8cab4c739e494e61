// The mirror-data library's diagnostic lines, through the outside log
// library (libLog.so, nine C exports each taking one text). The library is
// bound once per process, at the first line: "<Osmerel's folder><DLL_PATH of
// [LOG] in \UI_3\MainCfg.ini>/libLog.so", DLL_PATH being empty or folders
// below that folder (leading and trailing "\" allowed; no step up, drive or
// absolute path). A library that cannot be bound tells the main
// window (message 0x470, text in code page 936) and is tried again at the
// next line; meanwhile lines go to the platform log sink.
//
// Thread-safe: binding is serialised, the bound interface is published
// atomically, formatting uses the caller's stack.
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace osmerel {

using LogTextFn = void (*)(const char*);

// The bound library: its handle and the nine exports in this order.
struct LOG_INTERFACE {
    HMODULE hModule = nullptr;
    LogTextFn pTrace = nullptr;
    LogTextFn pDebug = nullptr;
    LogTextFn pInfo = nullptr;
    LogTextFn pWarn = nullptr;
    LogTextFn pError = nullptr;
    LogTextFn pFatal = nullptr;
    void (*pEnablePrint)(int) = nullptr;
    LogTextFn pDebugTrace = nullptr;
    const char* (*pGetLogPath)() = nullptr;
};

// Lines are cut to this many characters.
constexpr std::size_t LOG_LINE_MAX = 2047;
// The window message that carries a binding failure's text.
constexpr UINT WM_LOG_LIB_FAIL = 0x470;

// The bound interface; null when the library cannot be bound (tried again
// at every call until it is).
const LOG_INTERFACE* GetLogInterface();

void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The folder binding looks in ("" until set: the folder of the library that
// holds this code). Tests point it at a temporary tool root.
void SetLogModuleFolder(const std::string& folder);
// Forgets a bound interface so the next line binds again (tests only; the
// library itself stays loaded).
void ResetLogInterfaceForTest();

}  // namespace osmerel
