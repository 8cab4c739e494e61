/*
 * Hands a box to the installed notifier, or writes it as one log line when none is installed; a
 * mutex guards the process's one notifier.
 */
#include "platform/notify.h"

#include <mutex>

#include "platform/logsink.h"

namespace plat {
namespace {

std::mutex& NotifierMutex() {
    static std::mutex m;
    return m;
}

Notifier& CurrentNotifier() {
    static Notifier n;
    return n;
}

const char* IconName(UINT type) {
    switch (type & 0xF0u) {
    case MB_ICONERROR: return "error";
    case MB_ICONWARNING: return "warning";
    case MB_ICONINFORMATION: return "information";
    default: return "message";
    }
}

}  // namespace

void SetNotifier(Notifier notifier) {
    std::lock_guard<std::mutex> lk(NotifierMutex());
    CurrentNotifier() = std::move(notifier);
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    std::string const t = text ? text : "";
    std::string const c = caption ? caption : "";
    Notifier notifier;
    {
        // Copying under the lock and calling after it is released lets a notifier show another box
        // or replace itself; calling it with the mutex held would deadlock there.
        std::lock_guard<std::mutex> lk(NotifierMutex());
        notifier = CurrentNotifier();
    }
    if (notifier) return notifier(owner, t, c, type);
    WriteLogLine("[" + std::string(IconName(type)) + " box] " + c + ": " + t);
    return IDOK;
}

}  // namespace plat
