// The operator program, on the wxWidgets backend for operators. --headless
// runs it without a display on the headless backend: message boxes are
// printed and taken as OK. SIGINT or SIGTERM closes the frame (as an operator
// closing the window), after which the program packs the configuration back
// and ends.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/message.h"
#include "ui/core/App.h"
#include "ui/core/Headless.h"
#include "ui/main/PelmoraApp.h"
#ifdef STATION_WITH_WX
#include <wx/wx.h>

#include "ui/wx/WxBackend.h"
#endif

namespace {

// Closes the main window on SIGINT/SIGTERM; the signals are blocked in every
// thread and taken here with sigwait.
void CloseOnSignal(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        HWND const main = plat::GetMainWindow();
        if (main) {
            plat::PostMessageA(main, WM_CLOSE, 0, 0);
        } else {
            std::_Exit(128 + sig);  // nothing to close yet: end as the signal would
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    }
#ifndef STATION_WITH_WX
    if (!headless) {
        std::fprintf(stderr, "Pelmora: this build has no display backend; run with --headless\n");
        return 2;
    }
#endif
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(CloseOnSignal, set).detach();

#ifdef STATION_WITH_WX
    if (!headless) {
        wxApp::SetInstance(new wxApp());
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
            std::fprintf(stderr, "Pelmora: no display (run with --headless)\n");
            return 2;
        }
        {
            uiwx::CWxBackend backend;
            ui::InstallNotifier();
            CPelmoraApp app;
            app.InitInstance();
            ui::UninstallNotifier();
        }
        wxEntryCleanup();
        return 0;
    }
#endif
    ui::CHeadlessBackend backend;
    backend.SetBoxHook([](const ui::BoxRecord& box) {
        std::printf("[%s] %s\n", box.caption.c_str(), box.text.c_str());
        std::fflush(stdout);
    });
    backend.SetModalHook([](ui::CWnd& frame) {
        std::printf("Pelmora: %s is up\n", frame.GetWindowText().c_str());
        std::fflush(stdout);
    });
    ui::InstallNotifier();
    CPelmoraApp app;
    app.InitInstance();
    ui::UninstallNotifier();
    return 0;
}
