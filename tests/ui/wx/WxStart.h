// wx started once in a test process, as the display program starts it.
#pragma once

#include <wx/wx.h>

#include <cstdio>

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

}  // namespace testwx
