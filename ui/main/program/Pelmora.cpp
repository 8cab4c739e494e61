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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/SettingConf.h"
#include "platform/codepage.h"
#include "platform/diskguard.h"
#include "platform/heap.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "platform/message.h"
#include "ui/core/App.h"
#include "ui/core/Headless.h"
#include "ui/main/MainFramDlg.h"
#include "ui/main/MainJob.h"
#include "ui/main/PelmoraApp.h"
#include "ui/main/PelmoraDlg.h"
#ifdef STATION_WITH_WX
#include <wx/wx.h>

#include "ui/wx/WxBackend.h"
#endif

namespace {

// SIGINT and SIGTERM end the program as an operator would: Stop (every run
// ends at its next check, its report and the settings saved as at any end),
// then, once no port runs, the frame closed. A second signal within five
// seconds ends the program at once. The signals are blocked in every thread
// and taken with sigwait on a thread of their own, which only posts to a
// window of the user-interface thread.
constexpr UINT WM_SIGNAL_QUIT = WM_USER + 0x51;  // only ever sent to its own window
constexpr std::uint64_t kSecondSignalMs = 5000;
std::atomic<HWND> g_signalWindow{nullptr};
std::atomic<int> g_signal{SIGTERM};  // the last signal taken

std::uint64_t RealMs();

class CSignalQuit {
public:
    CSignalQuit() {
        m_hWnd = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_SIGNAL_QUIT) Stop();
            if (msg == WM_TIMER) CloseWhenIdle();
            return 0;
        });
        g_signalWindow = m_hWnd;
    }
    ~CSignalQuit() {
        g_signalWindow = nullptr;
        if (m_hWnd) plat::DestroyWindow(m_hWnd);
    }
    CSignalQuit(const CSignalQuit&) = delete;
    CSignalQuit& operator=(const CSignalQuit&) = delete;
    void FrameUp(ui::CWnd& frame) {
        if (!m_frame) m_frame = &frame;
    }
    // True while something must see the runs end before the frame closes
    // (the main job prints each port's end and the summary).
    void HoldClose(std::function<bool()> hold) { m_holdClose = std::move(hold); }

private:
    CPelmoraDlg* Page() const {
        auto* main = dynamic_cast<CMainFramDlg*>(m_frame);
        return main ? main->MainPage() : nullptr;
    }
    void Stop() {
        CPelmoraDlg* page = Page();
        if (page && page->m_hWnd) {
            plat::WriteLogLine("signal: Stop, then Quit once no port runs");
            page->SendMessage(WM_COMMAND, static_cast<WPARAM>(kStopButton), 0);
        }
        CloseWhenIdle();
        plat::SetTimer(m_hWnd, 1, 100);
    }
    void CloseWhenIdle() {
        if (m_closeAt != 0) {
            // A dialog's own loop (a message box) keeps the frame from
            // closing: with every run stopped, the program ends at once
            // (the configuration copies are packed back at the next start).
            if (RealMs() - m_closeAt > kCloseWaitMs) {
                plat::WriteLogLine("signal: the frame did not close (a dialog is open); the program ends at once");
                std::_Exit(128 + g_signal.load());
            }
            return;
        }
        CPelmoraDlg* page = Page();
        if (page && page->m_pThreadManage && !page->m_pThreadManage->IsAllIdle()) return;
        // The ports are idle before the page has taken every end: a few
        // seconds at most for whoever waits on that.
        if (m_holdClose && m_holdClose()) {
            if (m_idleAt == 0) m_idleAt = RealMs();
            if (RealMs() - m_idleAt < kHoldWaitMs) return;
        }
        if (HWND main = plat::GetMainWindow()) plat::PostMessageA(main, WM_CLOSE, 0, 0);
        m_closeAt = RealMs();
    }

    static constexpr int kStopButton = 1668;
    static constexpr std::uint64_t kCloseWaitMs = 3000;
    static constexpr std::uint64_t kHoldWaitMs = 5000;
    HWND m_hWnd = nullptr;
    std::uint64_t m_closeAt = 0;  // when the frame was asked to close; 0: not yet
    std::uint64_t m_idleAt = 0;   // when the ports were first seen idle while the close was held; 0: not yet
    ui::CWnd* m_frame = nullptr;
    std::function<bool()> m_holdClose;
};

void QuitOnSignal(sigset_t set) {
    std::uint64_t last = 0;
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        const std::uint64_t now = RealMs();
        if (last != 0 && now - last < kSecondSignalMs) std::_Exit(128 + sig);
        last = now;
        g_signal = sig;
        HWND const w = g_signalWindow.load();
        if (plat::GetMainWindow() == nullptr) {
            std::_Exit(128 + sig);  // no frame (yet, or any more): end as the signal would
        } else if (w != nullptr) {
            plat::PostMessageA(w, WM_SIGNAL_QUIT, 0, 0);
        } else {
            plat::PostMessageA(plat::GetMainWindow(), WM_CLOSE, 0, 0);
        }
    }
}

// The libraries' and the page's diagnostics go to the program's debug log
// (\UI_3\log\DebugMsg\Pelmora.log), not to the operator's console; stderr
// only when that file cannot be written.
void LogToDebugFile() {
    const std::string folder = plat::ToHostPath("\\UI_3\\log\\DebugMsg");
    const std::string path = folder + "/Pelmora.log";
    auto lock = std::make_shared<std::mutex>();
    plat::SetLogSink([folder, path, lock](std::string_view line) {
        std::lock_guard<std::mutex> hold(*lock);
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::FILE* f = std::fopen(path.c_str(), "ae");
        std::FILE* to = f != nullptr ? f : stderr;
        std::fprintf(to, "%.*s\n", static_cast<int>(line.size()), line.data());
        if (f != nullptr) std::fclose(f);
    });
}

std::uint64_t RealMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The station's texts are code page 936 bytes (the language tables' and
// its own Chinese); the console takes UTF-8. A text that does not convert
// whole is printed as it is.
std::string ConsoleText(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text;
    std::string utf8 = plat::Utf8FromCp936(text);
    return plat::Cp936FromUtf8(utf8) == text ? utf8 : text;
}

// Ticks the main job on the user-interface thread once the frame is up.
class CJobTicker {
public:
    CJobTicker(unsigned ports, unsigned drives)
        : m_driver(ports, [](const std::string& line) {
              std::printf("%s\n", ConsoleText(line).c_str());
              std::fflush(stdout);
          }, RealMs, drives) {}
    ~CJobTicker() {
        if (m_onIdle) ui::SetIdleHook({});
        if (m_hWnd) plat::DestroyWindow(m_hWnd);
    }
    bool HasFrame() const { return m_frame != nullptr; }
    // onIdle: the loop calls the idle hook (the headless one); the job then
    // looks when the page can have changed instead of on a short timer.
    void FrameUp(ui::CWnd& frame, bool onIdle) {
        if (m_frame) return;  // later modal dialogs are the page's own
        m_frame = &frame;
        // The settings are the station's by now, a flow chosen at this start among them.
        if (CSettingConf::GetInstance()->GetMpType() == 6) m_driver.SimulatedDrive();  // MP kind 6
        m_hWnd = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM id, LPARAM) -> LRESULT {
            if (msg != WM_TIMER || !m_frame) return 0;
            if (id == kSoonTimer) {
                plat::KillTimer(m_hWnd, kSoonTimer);
                m_soon = false;
            }
            Tick();
            return 0;
        });
        if (!onIdle) {
            // Short enough that a phase of the job (drives in, Refresh over,
            // the last port done) is seen at once rather than up to a period
            // later: each of the job's five phases waits half a period on
            // average. A tick only reads the page's controls, and a timer
            // waits behind every posted message, so the page's own work goes first.
            plat::SetTimer(m_hWnd, kTickTimer, kTickMs);
            return;
        }
        // The page changes only in the handlers of the thread's messages: the
        // job looks once they have run, at most every kTickMs as the timer
        // did, and on a slow timer for its own time limits (the settle wait,
        // a phase that takes too long). 200 wake-ups a second of a thread
        // with nothing to do were a sixth of the station's own work.
        m_onIdle = true;
        plat::SetTimer(m_hWnd, kTickTimer, kLimitsMs);
        ui::SetIdleHook([this] { OnIdle(); });
    }
    int ExitCode() const { return m_driver.ExitCode(); }
    // Runs were started and their outcome is not printed yet.
    bool Accounting() const {
        const CMainJobDriver::Phase p = m_driver.State();
        return p == CMainJobDriver::Phase::Starting || p == CMainJobDriver::Phase::Running;
    }
    void BeforeQuit(std::function<void()> step) { m_driver.beforeQuit = std::move(step); }
    void LeftOut(std::function<bool(std::vector<std::pair<std::string, std::string>>&)> look) {
        m_driver.leftOut = std::move(look);
    }

private:
    static constexpr UINT_PTR kTickTimer = 1;
    static constexpr UINT_PTR kSoonTimer = 2;
    static constexpr UINT kTickMs = 5;
    static constexpr UINT kLimitsMs = 50;

    void Tick() {
        m_driver.Tick(*m_frame);
        m_lastTick = RealMs();
        m_seen = plat::HandledMessages();
    }
    void OnIdle() {
        // Nothing but the job's own timer ran since it looked.
        if (!m_frame || plat::HandledMessages() == m_seen) return;
        const std::uint64_t since = RealMs() - m_lastTick;
        if (since >= kTickMs) {
            Tick();
        } else if (!m_soon) {
            m_soon = true;
            plat::SetTimer(m_hWnd, kSoonTimer, static_cast<UINT>(kTickMs - since));
        }
    }

    CMainJobDriver m_driver;
    ui::CWnd* m_frame = nullptr;
    HWND m_hWnd = nullptr;
    bool m_onIdle = false;
    bool m_soon = false;           // kSoonTimer runs
    std::uint64_t m_lastTick = 0;  // RealMs of the last tick
    std::uint64_t m_seen = 0;      // the thread's handled messages at the end of the last tick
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
            // The tile's colour where its texts leave it: most of five points
            // down its left edge (a line of text may cross any one of them).
            int const x = r.left + 5;
            int greenPoints = 0;
            for (int k = 1; k <= 5; ++k) {
                int const y = r.top + (r.bottom - r.top) * (2 * k - 1) / 10;
                if (x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight()) continue;
                int const red = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
                if (g > red + 60 && g > b + 30) ++greenPoints;
            }
            if (greenPoints >= 3) ++green;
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
    if (options.help) {
        std::fputs(ProgramUsage().c_str(), stdout);
        return 0;
    }
    const bool headless = options.headless;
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
    // Nothing is written below the tool root before the single-instance lock
    // is held: a second program that is refused must leave the running
    // station's drive set, parameter set and page size as they are. The
    // start-up shows the refusal.
    const bool singleInstance = AcquireSingleInstance();
    if (singleInstance) {
        LogToDebugFile();
        // The window started plainly on a laid-out station shows that
        // station's simulated drives, as the main job does.
        if (!options.runAll) NameStationDriveSet();
        if (options.runAll && !PrepareSimulatedStation(options, why)) {
            std::fprintf(stderr, "Pelmora: %s\n", why.c_str());
            return 2;
        }
        if (options.runAll && options.drives > JobWaitPorts(options)) {
            std::printf("main job: %u drives for a page of %u ports: %u of them beyond its tiles\n", options.drives,
                        JobWaitPorts(options), options.drives - JobWaitPorts(options));
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(QuitOnSignal, set).detach();

#ifdef STATION_WITH_WX
    if (!headless) {
        // wx gets the options that are not the program's own.
        std::vector<char*> wxArgs{argv[0]};
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--run-all" || a == "--bridge") continue;
            if (a == "--ports" || a == "--drive" || a == "--failing" || a == "--capture" || a == "--flow") {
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
            if (options.runAll) {
                job = std::make_unique<CJobTicker>(JobWaitPorts(options), options.drives);
                job->LeftOut(JobLeftOutDrives(options.setWritten));
            }
            uiwx::CWxBackend backend;
            CSignalQuit quit;
            if (job) quit.HoldClose([&job] { return job && job->Accounting(); });
            backend.SetModalHook([&job, &backend, &options, &quit](ui::CWnd& frame) {
                quit.FrameUp(frame);
                if (!job || job->HasFrame()) return;
                job->FrameUp(frame, false);
                if (options.capture.empty()) return;
                job->BeforeQuit([&backend, &frame, &options] {
                    const int green = CaptureFrame(backend, frame, options.ports, options.capture);
                    std::printf("main job: screenshot %s, %d of %u tiles green\n", options.capture.c_str(), green,
                                options.ports);
                    std::fflush(stdout);
                });
            });
            if (job) {
                backend.SetUnattended([](const std::string& caption, const std::string& text) {
                    std::printf("[%s] %s\n", ConsoleText(caption).c_str(), ConsoleText(text).c_str());
                    std::fflush(stdout);
                });
            }
            ui::InstallNotifier();
            CPelmoraApp app;
            app.m_singleInstance = singleInstance;
            app.m_flow = options.flow;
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
    if (options.runAll) {
        job = std::make_unique<CJobTicker>(JobWaitPorts(options), options.drives);
        job->LeftOut(JobLeftOutDrives(options.setWritten));
    }
    ui::CHeadlessBackend backend;
    backend.SetBoxHook([](const ui::BoxRecord& box) {
        std::printf("[%s] %s\n", ConsoleText(box.caption).c_str(), ConsoleText(box.text).c_str());
        std::fflush(stdout);
    });
    CSignalQuit quit;
    if (job) quit.HoldClose([&job] { return job && job->Accounting(); });
    backend.SetModalHook([&job, &quit](ui::CWnd& frame) {
        quit.FrameUp(frame);
        std::printf("Pelmora: %s is up\n", frame.GetWindowText().c_str());
        std::fflush(stdout);
        if (job) job->FrameUp(frame, true);
    });
    ui::InstallNotifier();
    int code = 0;
    {
        CPelmoraApp app;
        app.m_singleInstance = singleInstance;
        app.m_flow = options.flow;
        app.InitInstance();
        if (job) code = job->ExitCode();
        job.reset();
    }
    ui::UninstallNotifier();
    return code;
}
