#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "platform/dynlib.h"
#include "platform/logsink.h"
#include "platform/message.h"
#include "platform/path.h"

namespace osmerel {

namespace {

// "Loading the log library failed!" and "Getting the log library's interface
// failed!" in code page 936, as the operator program shows them.
constexpr char kLoadFailText[] = "\xBC\xD3\xD4\xD8\xC8\xD5\xD6\xBE\xBF\xE2\xCA\xA7\xB0\xDC\xA3\xA1";
constexpr char kExportFailText[] = "\xBB\xF1\xC8\xA1\xC8\xD5\xD6\xBE\xBF\xE2\xBD\xD3\xBF\xDA\xCA\xA7\xB0\xDC\xA3\xA1";

std::mutex g_bindLock;
std::atomic<const LOG_INTERFACE*> g_interface{nullptr};
// Every interface ever bound stays reachable: a caller may still hold one
// that a test reset replaced.
std::vector<std::unique_ptr<LOG_INTERFACE>> g_bound;
std::string g_moduleFolder;
// The module folder whose library failed to bind: not tried again (nor its
// failure logged again) until the folder changes.
bool g_failed = false;
std::string g_failedFolder;

void TellMainWindow(const char* text) {
    const HWND main = plat::GetMainWindow();
    if (main != nullptr) plat::SendMessageA(main, WM_LOG_LIB_FAIL, 0, reinterpret_cast<LPARAM>(text));
}

// The folder of the module that holds this code; the tool root when that
// module is the program itself (the library linked in statically).
std::string ModuleFolder() {
    if (!g_moduleFolder.empty()) return g_moduleFolder;
    const std::string self = plat::ModulePathOf(reinterpret_cast<const void*>(&GetLogInterface));
    if (self.empty() || self == plat::ExecutablePath()) return plat::ToolRoot();
    return PublicW32::GetParentPath(self);
}

// DLL_PATH chooses a library that is loaded into the process, so it may only
// name folders below the module folder: "\vezi\Dll\" as stations ship it,
// never a step up, a drive or an absolute path. The folders, joined with the
// host's separator, go to folders.
bool FoldersBelow(std::string value, std::string& folders, std::string& why) {
    folders.clear();
    if (!value.empty() && value.front() == '\\') value.erase(0, 1);
    if (!value.empty() && value.back() == '\\') value.pop_back();
    if (value.empty()) return true;
    std::string part;
    const auto take = [&]() {
        if (part.empty() || part == "." || part == "..") {
            why = part.empty() ? "an empty folder name" : "a relative step";
            return false;
        }
        folders += (folders.empty() ? "" : "/") + part;
        part.clear();
        return true;
    };
    for (char c : value) {
        if (c == ':' || c == '/' || static_cast<unsigned char>(c) < 0x20) {
            why = c == ':' ? "a drive name" : c == '/' ? "a foreign separator" : "a control character";
            return false;
        }
        if (c == '\\') {
            if (!take()) return false;
        } else {
            part += c;
        }
    }
    return take();
}

template <typename Fn>
bool Resolve(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(plat::GetProcAddress(module, name));
    return out != nullptr;
}

const LOG_INTERFACE* LoadLogLibrary() {
    const std::string folder = ModuleFolder();
    const PublicW32::IIniFile ini(folder + "\\UI_3\\MainCfg.ini");
    std::string dllPath = ini.GetString("LOG", "DLL_PATH", "");
    std::string why;
    std::string folders;
    if (!FoldersBelow(dllPath, folders, why)) {
        plat::WriteLogLine("Osmerel: DLL_PATH \"" + dllPath + "\" refused (" + why + "); the log library is not loaded");
        TellMainWindow(kLoadFailText);
        return nullptr;
    }
    std::string library = plat::ToHostPath(folder);
    if (!folders.empty()) library += "/" + folders;
    library += "/libLog.so";
    auto log = std::make_unique<LOG_INTERFACE>();
    log->hModule = plat::LoadLibrary(library, &why);
    if (log->hModule == nullptr) {
        plat::WriteLogLine("Osmerel: cannot load " + library + ": " + why);
        TellMainWindow(kLoadFailText);
        return nullptr;
    }
    const bool all = Resolve(log->hModule, "Trace", log->pTrace) && Resolve(log->hModule, "Debug", log->pDebug) &&
                     Resolve(log->hModule, "Info", log->pInfo) && Resolve(log->hModule, "Warn", log->pWarn) &&
                     Resolve(log->hModule, "Error", log->pError) && Resolve(log->hModule, "Fatal", log->pFatal) &&
                     Resolve(log->hModule, "EnablePrint", log->pEnablePrint) &&
                     Resolve(log->hModule, "DebugTrace", log->pDebugTrace) &&
                     Resolve(log->hModule, "GetLogPath", log->pGetLogPath);
    if (!all) {
        // The module stays loaded; it is not tried again for this folder.
        plat::WriteLogLine("Osmerel: " + library + " lacks one of the nine log exports");
        TellMainWindow(kExportFailText);
        return nullptr;
    }
    g_bound.push_back(std::move(log));
    return g_bound.back().get();
}

__attribute__((format(printf, 3, 0))) void Emit(const char* prefix, LogTextFn LOG_INTERFACE::*fn,
                                                const char* format, va_list args) {
    char line[LOG_LINE_MAX + 1];
    const int n = std::snprintf(line, sizeof line, "%s", prefix);
    std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n), format, args);
    const LOG_INTERFACE* log = GetLogInterface();
    if (log == nullptr) {
        plat::WriteLogLine(line);
        return;
    }
    if (log->*fn != nullptr) (log->*fn)(line);
}

}  // namespace

const LOG_INTERFACE* GetLogInterface() {
    const LOG_INTERFACE* log = g_interface.load(std::memory_order_acquire);
    if (log != nullptr) return log;
    std::lock_guard<std::mutex> lock(g_bindLock);
    log = g_interface.load(std::memory_order_acquire);
    if (log == nullptr) {
        const std::string folder = ModuleFolder();
        if (g_failed && folder == g_failedFolder) return nullptr;
        log = LoadLogLibrary();
        g_failed = log == nullptr;
        g_failedFolder = g_failed ? folder : std::string();
        g_interface.store(log, std::memory_order_release);
    }
    return log;
}

void LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit("Info:", &LOG_INTERFACE::pInfo, format, args);
    va_end(args);
}

void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit("Error:", &LOG_INTERFACE::pError, format, args);
    va_end(args);
}

void SetLogModuleFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_bindLock);
    g_moduleFolder = folder;
}

void ResetLogInterfaceForTest() {
    std::lock_guard<std::mutex> lock(g_bindLock);
    g_interface.store(nullptr, std::memory_order_release);
    g_failed = false;
    g_failedFolder.clear();
}

}  // namespace osmerel
