// The operator program, on the wxWidgets backend for operators. --headless
// runs it without a display on the headless backend: message boxes are
// printed and taken as OK. SIGINT or SIGTERM closes the frame (as an operator
// closing the window), after which the program packs the configuration back
// and ends. --run-all [--ports N] [--drive NAME] is the station's main job
// (ui/main/MainJob.h): the program clicks its own page through a run of
// every port and ends with the job's exit code.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/message.h"
#include "ui/core/App.h"
#include "ui/core/Headless.h"
#include "ui/main/MainJob.h"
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

std::uint64_t RealMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Ticks the main job on the user-interface thread once the frame is up.
class CJobTicker {
public:
    explicit CJobTicker(unsigned ports)
        : m_driver(ports, [](const std::string& line) {
              std::printf("%s\n", line.c_str());
              std::fflush(stdout);
          }, RealMs) {}
    ~CJobTicker() {
        if (m_hWnd) plat::DestroyWindow(m_hWnd);
    }
    void FrameUp(ui::CWnd& frame) {
        if (m_frame) return;  // later modal dialogs are the page's own
        m_frame = &frame;
        m_hWnd = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_TIMER && m_frame) m_driver.Tick(*m_frame);
            return 0;
        });
        // Short enough that a phase of the job (drives in, Refresh over, the
        // last port done) is seen at once rather than up to a period later.
        plat::SetTimer(m_hWnd, 1, 50);
    }
    int ExitCode() const { return m_driver.ExitCode(); }

private:
    CMainJobDriver m_driver;
    ui::CWnd* m_frame = nullptr;
    HWND m_hWnd = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions options;
    std::string why;
    if (!ParseProgramOptions(argc, argv, options, why)) {
        std::fprintf(stderr, "Pelmora: %s\n", why.c_str());
        return 2;
    }
    const bool headless = options.headless;
    if (options.runAll && !PrepareSimulatedStation(options, why)) {
        std::fprintf(stderr, "Pelmora: %s\n", why.c_str());
        return 2;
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
    if (!headless && options.runAll) {
        std::fprintf(stderr, "Pelmora: the main job runs with --headless\n");
        return 2;
    }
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
    std::unique_ptr<CJobTicker> job;
    if (options.runAll) job = std::make_unique<CJobTicker>(options.ports);
    ui::CHeadlessBackend backend;
    backend.SetBoxHook([](const ui::BoxRecord& box) {
        std::printf("[%s] %s\n", box.caption.c_str(), box.text.c_str());
        std::fflush(stdout);
    });
    backend.SetModalHook([&job](ui::CWnd& frame) {
        std::printf("Pelmora: %s is up\n", frame.GetWindowText().c_str());
        std::fflush(stdout);
        if (job) job->FrameUp(frame);
    });
    ui::InstallNotifier();
    int code = 0;
    {
        CPelmoraApp app;
        app.InitInstance();
        if (job) code = job->ExitCode();
        job.reset();
    }
    ui::UninstallNotifier();
    return code;
}
