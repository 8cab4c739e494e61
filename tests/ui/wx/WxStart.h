// wx started once in a test process, as the display program starts it, and
// the waits of the tests that look at its windows.
#pragma once

#include <wx/wx.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "ui/wx/WxBackend.h"

namespace testwx {

// Makes the application object and initialises wx; false when it cannot.
// The caller ends with wxEntryCleanup().
inline bool StartWx(const char* programName) {
    wxApp::SetInstance(new wxApp());
    static char name[64];
    std::snprintf(name, sizeof name, "%s", programName);
    int argc = 1;
    char* argv[] = {name, nullptr};
    return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
}

// Lets wx and the station's bus run until shown() holds or the deadline has
// passed; whether it holds. A loaded machine lays out and paints late, so a
// test waits for the effect it checks instead of a fixed time. shown() is
// asked at once and then every everyMs (a screen capture costs more than a
// look at a window's state).
inline bool RunUntil(const std::function<bool()>& shown, int deadlineMs = 15000, int everyMs = 40) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        if (shown()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        uiwx::RunFor(everyMs);
    }
}

// The period of waits that capture the screen at every look.
constexpr int kCaptureEveryMs = 250;
// How long a capture waits for a window's paint: on a machine loaded many
// times over its cores (window tests beside builds and busy loops) a paint
// can take well over 15 s; a painted window ends the wait at once.
constexpr int kPaintedWithinMs = 60000;

}  // namespace testwx
