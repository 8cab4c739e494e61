// The operator program, on the wxWidgets backend for operators. The display
// backend is linked into a build of this same source of its own, PelmoraWx
// beside the program, which the program becomes (exec) when it runs on a
// display: a headless run never loads wxWidgets and GTK, whose loading alone
// costs a short job a good part of its time. --headless
// runs it without a display on the headless backend: message boxes are
// printed and taken as OK. SIGINT or SIGTERM closes the frame (as an operator
// closing the window), after which the program packs the configuration back
// and ends. --run-all [--ports N] [--drive NAME] is the station's main job
// (ui/main/MainJob.h): the program clicks its own page through a run of
// every port and ends with the job's exit code.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/diskguard.h"
#include "platform/heap.h"
#include "platform/message.h"
#include "ui/core/App.h"
#include "ui/core/Headless.h"
#include "ui/main/MainJob.h"
#include "ui/main/PelmoraApp.h"
#ifdef STATION_WITH_WX
#include <wx/wx.h>

#include "ui/main/MainFramDlg.h"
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
    bool HasFrame() const { return m_frame != nullptr; }
    void FrameUp(ui::CWnd& frame) {
        if (m_frame) return;  // later modal dialogs are the page's own
        m_frame = &frame;
        m_hWnd = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_TIMER && m_frame) m_driver.Tick(*m_frame);
            return 0;
        });
        // Short enough that a phase of the job (drives in, Refresh over, the
        // last port done) is seen at once rather than up to a period later:
        // each of the job's five phases waits half a period on average. A
        // tick only reads the page's controls, and a timer waits behind every
        // posted message, so the page's own work goes first.
        plat::SetTimer(m_hWnd, 1, 5);
    }
    int ExitCode() const { return m_driver.ExitCode(); }
    void BeforeQuit(std::function<void()> step) { m_driver.beforeQuit = std::move(step); }

private:
    CMainJobDriver m_driver;
    ui::CWnd* m_frame = nullptr;
    HWND m_hWnd = nullptr;
};

#ifdef STATION_WITH_WX
// Saves the frame as the screen shows it to path; the number of the first
// `ports` tiles that show a pass (green). A loaded machine paints late: the
// capture is taken again, for about ten seconds at most, until every tile is.
int CaptureFrame(uiwx::CWxBackend& backend, ui::CWnd& frame, unsigned ports, const std::string& path) {
    auto* main = dynamic_cast<CMainFramDlg*>(&frame);
    CPelmoraDlg* page = main ? main->MainPage() : nullptr;
    if (!page) return 0;
    unsigned green = 0;
    for (int attempt = 0; attempt < 20 && green < ports; ++attempt) {
        uiwx::RunFor(attempt == 0 ? 300 : 500);
        wxImage image;
        if (!uiwx::GrabFromScreen(backend, frame, image) || !image.SaveFile(path, wxBITMAP_TYPE_PNG)) return 0;
        ui::CRect f;
        frame.GetWindowRect(&f);
        green = 0;
        for (unsigned port = 0; port < ports; ++port) {
            ui::CWnd* tile = page->GetDlgItem(mainjob::kFirstTile + static_cast<int>(port));
            if (!tile) continue;
            ui::CRect r = ScreenRect(*tile);
            r.OffsetRect(-f.left, -f.top);
            int const x = r.left + 5, y = (r.top + r.bottom) / 2;
            if (x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight()) continue;
            int const red = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
            if (g > red + 60 && g > b + 30) ++green;
        }
    }
    return static_cast<int>(green);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    plat::KeepFreedMemory();
    // The disk-image table is one per process only when the program itself
    // carries it: the drive watcher registers the simulated drives' user-area
    // files in it and the production library's formatting checks them there.
    (void)plat::DiskImages();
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
#if !defined(STATION_WITH_WX) && defined(STATION_DISPLAY_PROGRAM)
    if (!headless) {
        // The same program with the display backend, from this program's folder.
        char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
        path = path.substr(0, path.rfind('/') + 1) + STATION_DISPLAY_PROGRAM;
        if (n > 0) ::execv(path.c_str(), argv);
        std::fprintf(stderr, "Pelmora: cannot run the display program %s (%s); run with --headless\n", path.c_str(),
                     std::strerror(n > 0 ? errno : ENOENT));
        return 2;
    }
#elif !defined(STATION_WITH_WX)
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
        // wx gets the options that are not the program's own.
        std::vector<char*> wxArgs{argv[0]};
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--run-all") continue;
            if (a == "--ports" || a == "--drive" || a == "--failing" || a == "--capture") {
                ++i;
                continue;
            }
            wxArgs.push_back(argv[i]);
        }
        int wxArgc = static_cast<int>(wxArgs.size());
        wxArgs.push_back(nullptr);
        wxApp::SetInstance(new wxApp());
        if (!wxEntryStart(wxArgc, wxArgs.data()) || !wxTheApp->CallOnInit()) {
            std::fprintf(stderr, "Pelmora: no display (run with --headless)\n");
            return 2;
        }
        int code = 0;
        {
            // The main job on the display: the same clicks; message boxes are
            // printed and taken as OK, as on the headless backend, and the
            // frame is saved to --capture at the end.
            std::unique_ptr<CJobTicker> job;
            if (options.runAll) job = std::make_unique<CJobTicker>(options.ports);
            uiwx::CWxBackend backend;
            if (job) {
                backend.SetUnattended([](const std::string& caption, const std::string& text) {
                    std::printf("[%s] %s\n", caption.c_str(), text.c_str());
                    std::fflush(stdout);
                });
                backend.SetModalHook([&job, &backend, &options](ui::CWnd& frame) {
                    if (job->HasFrame()) return;
                    job->FrameUp(frame);
                    if (options.capture.empty()) return;
                    job->BeforeQuit([&backend, &frame, &options] {
                        const int green = CaptureFrame(backend, frame, options.ports, options.capture);
                        std::printf("main job: screenshot %s, %d of %u tiles green\n", options.capture.c_str(), green,
                                    options.ports);
                        std::fflush(stdout);
                    });
                });
            }
            ui::InstallNotifier();
            CPelmoraApp app;
            app.InitInstance();
            ui::UninstallNotifier();
            if (job) code = job->ExitCode();
            job.reset();
        }
        wxEntryCleanup();
        return code;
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
