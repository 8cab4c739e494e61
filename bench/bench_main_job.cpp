// The station's main job and its UI thread, each against a reference of the
// same run:
// - MainJob_N: the headless job of the built station tree (<build>/station,
//   the station target) on N simulated drives, as a process of its own, for
//   1, 8 and 24 drives. wall(N) / wall(1) should stay within
//   1.5 x max(1, N / cores): the ports run side by side, so the job's wall
//   time grows only once the drives outnumber the cores. Skipped when the
//   tree has not been laid out.
// - MainJob_N against BareRuns_N: the same drives' runs through
//   CMultiProduction, one thread each, without the program (target <= 1.2).
//   The job's own part hardly depends on N (the program's start, the
//   watcher's settling time before it looks for drives, Refresh, the Quit and
//   the configuration packed back), so on short untimed runs it is most of
//   the job's time; "the bare runs alone" shows how N runs scale on the
//   machine at that moment, against which wall(N)/wall(1) is read.
// - TimedJobs: the complete normal flow on timed drives (the NAND model's
//   operation times on the real clock, drive-set flag "timed"), jobs of 1, 8
//   and 24 drives in turn, five rounds. wall(N) / wall(1) (target <= 1.1),
//   and the station's CPU per drive against the drive's NAND time (target
//   <= 1 %): the job's process CPU less what its threads spent inside the
//   simulated drives' commands (the drives' firmware and flash on a real
//   line; the simulated source writes it with the models' NAND time when
//   STATION_SIM_ACCOUNT names a file), over the NAND time the drives' models
//   counted. The share with the drives' work left in is printed beside it.
//   Each the median of the five with their spread, and the load average.
//   The jobs run beside work of the bench's own: busy loops on half the
//   cores, one pinned to each (STATION_BENCH_BUSY=n sets how many, 0 none),
//   so that the figures hold on a station that does other work as well.
// - TimedThreadRuns: the same measure on runs through the production object
//   in this process (the main job's flow less SATA log and formatting, on
//   timed drives, real clock) for
//   1, 8, 24 and 32 drives: 32 ports are beyond the page's 24 tiles.
// - PageNotices_32 against BareQueue_32: 32 senders, as the ports' threads,
//   each sending progress notices to the frame of a Main page whose 24 ports
//   run (headless backend, the real thread manager over runs held open); the
//   frame forwards each to the page, which updates the port's tile. The
//   reference is a bare mutex/condition-variable queue with a reply, one
//   consumer. p50 and p99 of the round trip a sender sees are printed for
//   both; the page's should stay within 3x (p50) and 10x (p99) of the queue's.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/MpRunRig.h"
#include "common/SettingConf.h"
#include "common/UIProcessMSG.h"
#include "drivewatch/ExampleDrives.h"
#include "drivewatch/SimSource.h"
#include "platform/heap.h"
#include "platform/message.h"
#include "tests/support/CountingCMD.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"
#include "threadmanage/ThreadManage.h"
#include "ui/core/Headless.h"
#include "ui/main/MainFramDlg.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// ---- the job as a process

// The job's exit code, or -1 when it could not run; with a drive set, the
// job runs on its drives (STATION_SIM_DRIVES), else on N drives of its own.
int RunJob(unsigned ports, const std::string& driveSet = "", const std::vector<std::string>& more = {},
           const std::vector<std::string>& moreEnv = {}) {
    const std::string dir = STATION_DIR;
    const std::string program = dir + "/Pelmora";
    const std::string portText = std::to_string(ports);
    std::vector<std::string> args = {program, "--headless", "--run-all"};
    if (driveSet.empty()) args.insert(args.end(), {"--ports", portText});
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0 && std::strncmp(*e, "STATION_SIM_DRIVES=", 19) != 0)
            env.emplace_back(*e);
    }
    if (!driveSet.empty()) env.push_back("STATION_SIM_DRIVES=" + driveSet);
    // The temporary folder is named after the station folder's name: the
    // tree's own, so that a program of another tree never shares it.
    if (std::getenv("STATION_TEMP_DIR") == nullptr) env.push_back("STATION_TEMP_DIR=" + dir + "-temp");
    env.insert(env.end(), moreEnv.begin(), moreEnv.end());
    const char* old = std::getenv("LD_LIBRARY_PATH");
    env.push_back("LD_LIBRARY_PATH=" + dir + (old && *old ? std::string(":") + old : std::string()));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void MainJob(benchmark::State& state, unsigned ports) {
    if (!std::filesystem::exists(std::string(STATION_DIR) + "/Pelmora")) {
        state.SkipWithError("the station tree is not laid out (build the station target)");
        return;
    }
    for (auto _ : state) {
        const int rc = RunJob(ports);
        if (rc != 0) {
            state.SkipWithError(("the job ended with " + std::to_string(rc)).c_str());
            return;
        }
    }
}

// ---- the same runs without the program

// The job's runs (the normal flow with scan kind 1 on the default example
// drive without bad columns, untimed, seeds from 0x5EED) through
// CMultiProduction on one thread each, in this process: what the job adds
// around the runs (start-up, drive arrival, Refresh, the page, the end) is
// the difference.
void BareRuns(benchmark::State& state, unsigned ports) {
    bench::MpRunRig rig(STATION_VAQGUID_DIR, bench::MpRunOptions{"B17A-1x1x1x2", false});
    rig.UseFastScan();
    if (!rig.WarmUp(1)) {
        state.SkipWithError("the untimed first run failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<bench::MpRunPort>> ps;
        for (unsigned i = 0; i < ports; ++i) {
            ps.push_back(rig.MakeSeededPort(static_cast<BYTE>(i), 0x5EED + i));
            if (!ps.back()) {
                state.SkipWithError("the drive could not be set up");
                return;
            }
        }
        state.ResumeTiming();
        const bool passed = bench::MpRunRig::RunAll(ps);
        state.PauseTiming();
        ps.clear();
        std::filesystem::remove_all(rig.root.HostPath("UI_3/log"));
        if (!passed) {
            state.SkipWithError("a run failed");
            return;
        }
        state.ResumeTiming();
    }
}

// ---- the complete normal flow on timed drives

constexpr const char* kTimedDrive = "B17A-1x1x1x2";
constexpr int kTimedRounds = 5;
constexpr std::array<unsigned, 3> kTimedPorts = {1, 8, 24};  // the page holds at most 24 tiles
constexpr unsigned kThreadPorts = 32;                        // the thread manager's most

// One run of a timed job or of timed runs: its wall time, the CPU of the
// process that ran it, and of that what the simulated drives' commands took
// (their firmware and flash on a real line), with the drives' NAND time.
struct TimedRun {
    double wall = 0, cpu = 0, driveCpu = 0, nand = 0;  // seconds
    double commands = 0;                              // the drives received
    unsigned drives = 0;
    // The station's own CPU per drive against a drive's NAND time, percent.
    double StationShare() const { return nand > 0 ? 100.0 * (cpu - driveCpu) / nand : 0; }
    // The same with the drives' work left in, as a process count shows it.
    double GrossShare() const { return nand > 0 ? 100.0 * cpu / nand : 0; }
};
std::map<unsigned, std::vector<TimedRun>> g_jobs, g_threadRuns;
std::string g_loadBefore, g_loadAfter;
unsigned g_busyLoops = 0;

// Busy loops on the first n CPUs, one pinned to each, until the object
// goes. Threads of this process: the jobs' CPU is counted from their own
// processes, so the loops never enter it.
class BusyLoops {
public:
    explicit BusyLoops(unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(i % std::max(1u, std::thread::hardware_concurrency()), &one);
            pthread_setaffinity_np(m_threads.back().native_handle(), sizeof one, &one);
        }
    }
    ~BusyLoops() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The bench's own busy loops beside the timed jobs: half the cores unless
// STATION_BENCH_BUSY says how many.
unsigned BusyLoopCount() {
    if (const char* n = std::getenv("STATION_BENCH_BUSY"); n != nullptr && *n != '\0')
        return static_cast<unsigned>(std::strtoul(n, nullptr, 10));
    return std::max(1u, std::thread::hardware_concurrency()) / 2;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A drive-set file of n timed example drives on the station's recorded tree.
std::string TimedDriveSet(unsigned n) {
    const std::string folder = std::filesystem::temp_directory_path().string() + "/bench_main_job";
    std::filesystem::create_directories(folder);
    const std::string tree = std::string(STATION_DIR) + "/sim/" + (n <= 16 ? "bench-4hubs" : "bench-16hubs");
    std::string text = exampledrive::ExampleDriveSetText(tree, kTimedDrive, n, 0x5EED);
    std::string out;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.rfind("drive ", 0) == 0) line += " timed";
        out += line + "\n";
    }
    const std::string path = folder + "/timed-" + std::to_string(n) + ".set";
    std::ofstream(path, std::ios::trunc) << out;
    return path;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// The job on a drive set of n timed drives; false when it failed or the
// simulated drives wrote no account of their work.
bool TimedJob(unsigned n, const std::string& set, TimedRun& run) {
    const std::string account =
        std::filesystem::temp_directory_path().string() + "/bench_main_job/account-" + std::to_string(n);
    std::filesystem::remove(account);
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    if (RunJob(n, set, {}, {std::string(kSimAccountEnv) + "=" + account}) != 0) return false;
    run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    run.cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    std::ifstream in(account);
    std::string key;
    std::uint64_t drives = 0, cpuNs = 0, nandUs = 0, commands = 0;
    while (in >> key) {
        std::uint64_t v = 0;
        in >> v;
        if (key == "drives") drives = v;
        else if (key == "served_cpu_ns") cpuNs = v;
        else if (key == "nand_us") nandUs = v;
        else if (key == "commands") commands = v;
    }
    if (drives != n || nandUs == 0) return false;
    run.drives = n;
    run.driveCpu = static_cast<double>(cpuNs) / 1e9;
    run.nand = static_cast<double>(nandUs) / 1e6;
    run.commands = static_cast<double>(commands);
    return true;
}

void TimedJobs(benchmark::State& state) {
    if (!std::filesystem::exists(std::string(STATION_DIR) + "/Pelmora")) {
        state.SkipWithError("the station tree is not laid out (build the station target)");
        return;
    }
    // An untimed job of the drive first: the station's parameter file is the drive's.
    if (RunJob(1, "", {"--drive", kTimedDrive}) != 0) {
        state.SkipWithError("the untimed first job failed");
        return;
    }
    std::map<unsigned, std::string> sets;
    for (unsigned n : kTimedPorts) sets[n] = TimedDriveSet(n);
    g_busyLoops = BusyLoopCount();
    const BusyLoops busy(g_busyLoops);
    g_loadBefore = LoadAverage();
    for (auto _ : state) {
        // Round after round, each port count in turn, so that a change of the
        // machine's load meets every count alike.
        for (int r = 0; r < kTimedRounds; ++r) {
            for (unsigned n : kTimedPorts) {
                TimedRun run;
                if (!TimedJob(n, sets[n], run)) {
                    state.SkipWithError(("a timed job of " + std::to_string(n) + " drives failed").c_str());
                    return;
                }
                g_jobs[n].push_back(run);
            }
        }
    }
    g_loadAfter = LoadAverage();
}

// The same drives' runs through the thread manager's production object, one
// thread each, in this process on the real clock: the only way to 32 ports,
// which the page's tiles do not reach. The flow is the main job's normal
// flow with its default scan (the SATA log and the file system left out:
// they need a block node), on timed drives with their defects.
void TimedThreadRuns(benchmark::State& state) {
    bench::MpRunRig rig(STATION_VAQGUID_DIR, bench::MpRunOptions{kTimedDrive, true, true});
    rig.UseDefaultScan();
    if (!rig.WarmUp(1)) {
        state.SkipWithError("the untimed first run failed");
        return;
    }
    rig.untimed = false;
    for (auto _ : state) {
        for (int r = 0; r < kTimedRounds; ++r) {
            for (unsigned n : {1u, 8u, 24u, kThreadPorts}) {
                std::vector<std::unique_ptr<bench::MpRunPort>> ps;
                for (unsigned i = 0; i < n; ++i) {
                    ps.push_back(rig.MakeSeededPort(static_cast<BYTE>(i), 0x5EED + i));
                    if (!ps.back()) {
                        state.SkipWithError("the drive could not be set up");
                        return;
                    }
                    ps.back()->sim->KeepServedCpuAccount(true);
                }
                const double cpu0 = CpuSeconds(RUSAGE_SELF);
                const auto t0 = Clock::now();
                const bool passed = bench::MpRunRig::RunAll(ps);
                TimedRun run;
                run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
                run.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
                run.drives = n;
                for (const auto& p : ps) {
                    run.driveCpu += static_cast<double>(p->sim->ServedCpuNs()) / 1e9;
                    run.nand += static_cast<double>(p->model->TotalTimeUs()) / 1e6;
                    run.commands += static_cast<double>(p->sim->ServedCommands());
                }
                ps.clear();
                std::filesystem::remove_all(rig.root.HostPath("UI_3/log"));
                if (!passed) {
                    state.SkipWithError("a timed run failed");
                    return;
                }
                g_threadRuns[n].push_back(run);
            }
        }
    }
}

// "median (min - max)" of the values.
std::string MedianSpread(std::vector<double> v, int digits) {
    if (v.empty()) return "none";
    std::sort(v.begin(), v.end());
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.*f (%.*f - %.*f)", digits, v[v.size() / 2], digits, v.front(), digits, v.back());
    return buf;
}

template <typename F>
std::vector<double> Each(const std::vector<TimedRun>& runs, F f) {
    std::vector<double> out;
    for (const TimedRun& r : runs) out.push_back(f(r));
    return out;
}

void PrintTimedSeries(const char* what, const std::map<unsigned, std::vector<TimedRun>>& series) {
    if (series.empty()) return;
    std::printf("%s, %s, median of %d (min - max):\n", what, kTimedDrive, kTimedRounds);
    const auto one = series.find(1);
    for (const auto& [n, runs] : series) {
        std::printf("  %2u drives: wall %s s", n, MedianSpread(Each(runs, [](const TimedRun& r) { return r.wall; }), 2).c_str());
        if (one != series.end() && n != 1 && one->second.size() == runs.size()) {
            std::vector<double> scale;
            for (std::size_t i = 0; i < runs.size(); ++i) scale.push_back(runs[i].wall / one->second[i].wall);
            std::printf(", wall(%u)/wall(1) %s (target <= 1.1)", n, MedianSpread(scale, 3).c_str());
        }
        std::printf("\n    NAND time per drive %s s; CPU of the process %s s, of it in the drives' commands %s s\n",
                    MedianSpread(Each(runs, [](const TimedRun& r) { return r.nand / r.drives; }), 2).c_str(),
                    MedianSpread(Each(runs, [](const TimedRun& r) { return r.cpu; }), 2).c_str(),
                    MedianSpread(Each(runs, [](const TimedRun& r) { return r.driveCpu; }), 2).c_str());
        std::printf("    station CPU per drive / its NAND time, target <= 1 %%: %s %% "
                    "(with the drives' own work: %s %%)\n",
                    MedianSpread(Each(runs, [](const TimedRun& r) { return r.StationShare(); }), 2).c_str(),
                    MedianSpread(Each(runs, [](const TimedRun& r) { return r.GrossShare(); }), 2).c_str());
        // What a drive's run asks of the station in commands, and the
        // station's whole CPU spread over them.
        std::printf("    commands per drive %s; station CPU per command %s us\n",
                    MedianSpread(Each(runs, [](const TimedRun& r) { return r.commands / r.drives; }), 0).c_str(),
                    MedianSpread(Each(runs,
                                      [](const TimedRun& r) {
                                          return r.commands > 0 ? 1e6 * (r.cpu - r.driveCpu) / r.commands : 0;
                                      }),
                                 2)
                        .c_str());
    }
}

void PrintTimedFigures() {
    if (!g_jobs.empty())
        std::printf("load beside the timed jobs: %u busy loops of the bench's own (on CPUs 0-%u, of %u); "
                    "load average (1, 5, 15 min) before: %s, after: %s\n",
                    g_busyLoops, g_busyLoops > 0 ? g_busyLoops - 1 : 0, std::thread::hardware_concurrency(),
                    g_loadBefore.c_str(), g_loadAfter.c_str());
    PrintTimedSeries("timed jobs, the complete normal flow", g_jobs);
    PrintTimedSeries("timed runs through the production object, the normal flow less SATA log and format",
                     g_threadRuns);
}

// ---- notices to the page

constexpr int kSenders = 32;
constexpr int kPerSender = 100;
constexpr BYTE kPagePorts = 24;
constexpr std::int32_t kFormatStep = 8;

struct Latencies {
    std::mutex m;
    std::vector<double> us;
    void Add(const std::vector<double>& v) {
        std::lock_guard<std::mutex> lk(m);
        us.insert(us.end(), v.begin(), v.end());
    }
    double Percentile(double p) {
        std::lock_guard<std::mutex> lk(m);
        if (us.empty()) return 0;
        std::vector<double> sorted = us;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
    }
};
Latencies g_page, g_queue;

// Runs the senders; send(step) returns once the step was handled. wait()
// runs on the calling thread until they are done (the page's UI thread pumps
// there).
template <typename Send, typename Wait>
void RunSenders(Latencies& lat, Send send, Wait wait) {
    std::vector<std::thread> senders;
    std::atomic<int> done{0};
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            _STR_UI_PROCESS_MSG step{};
            step.nStepKind = kFormatStep;
            step.byDisk = static_cast<BYTE>(1 + s % kPagePorts);
            step.nFlag = 1;
            _STR_UI_PROGRESS range{0, 10, 20, 0};
            std::vector<double> mine;
            mine.reserve(kPerSender);
            for (int i = 0; i < kPerSender; ++i) {
                const auto t0 = Clock::now();
                send(step, range);
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            lat.Add(mine);
            ++done;
        });
    }
    wait([&] { return done.load() == kSenders; });
    for (std::thread& t : senders) t.join();
}

// A run that holds its port until released.
struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
};
class HeldRun final : public IPortRun {
public:
    explicit HeldRun(Hold& h) : m_h(h) {}
    e_Bool Init(_STR_DISK_PARAM* rec) override { return rec != nullptr; }
    e_Bool Production() override {
        std::unique_lock<std::mutex> lk(m_h.m);
        m_h.cv.wait(lk, [&] { return m_h.released; });
        return true;
    }

private:
    Hold& m_h;
};

void PageNotices(benchmark::State& state) {
    testsupport::TempToolRoot root;
    testsupport::InstallToolTree(root);
    CSettingConf* conf = CSettingConf::GetInstance();
    conf->SetPortNum(2);
    conf->SetIsParameterSave(1);
    ui::CHeadlessBackend backend;
    Hold hold;
    std::vector<std::unique_ptr<testsupport::CCountingCMD>> cmds;
    CMainFramDlg frame;
    backend.SetModalHook([&](ui::CWnd& wnd) {
        if (&wnd != &frame) return;
        CPelmoraDlg& page = *frame.MainPage();
        CProductionKit kit;
        kit.create = [&hold]() -> std::unique_ptr<IPortRun> { return std::make_unique<HeldRun>(hold); };
        auto threads = std::make_unique<CThreadManage>(kit);
        page.m_pThreadManage = threads.get();
        for (BYTE p = 0; p < kPagePorts; ++p) {
            _STR_DISK_INFO info;
            InitDiskInfo(info, static_cast<BYTE>(1 + p));
            info.diskPortNo = p;
            info.rdtScanCode = 255;
            info.chMap[0] = 0;
            info.ceMap[0][0] = 0;
            std::snprintf(info.flashId[0][0], sizeof(info.flashId[0][0]), "98DE98929A76");
            cmds.push_back(std::make_unique<testsupport::CCountingCMD>());
            info.pCmd = cmds.back().get();
            info.hWnd = frame.m_hWnd;
            plat::SendMessageA(frame.m_hWnd, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&info), DISK_EVENT_ACCEPTED);
        }
        page.SendMessage(WM_COMMAND, mainres::IDC_START, 0);
        const HWND h = frame.m_hWnd;
        for (auto _ : state) {
            RunSenders(
                g_page,
                [h](_STR_UI_PROCESS_MSG& step, _STR_UI_PROGRESS& range) {
                    plat::SendMessageA(h, WM_MP_STATUS, reinterpret_cast<WPARAM>(&step),
                                       reinterpret_cast<LPARAM>(&range));
                },
                [](const std::function<bool()>& done) { ui::PumpUntil(done, 60000); });
        }
        {
            std::lock_guard<std::mutex> lk(hold.m);
            hold.released = true;
        }
        hold.cv.notify_all();
        ui::PumpUntil([&] { return threads->IsAllIdle() != 0; }, 60000);
        for (BYTE p = 0; p < 32; ++p) threads->RemoveDisk(p);
        page.m_pThreadManage = nullptr;
        threads.reset();
        frame.PostMessage(WM_CLOSE);
    });
    frame.DoModal();
    CSettingConf::ReleaseInstance();
    testsupport::RemoveTempToolFolder();
    state.SetItemsProcessed(state.iterations() * kSenders * kPerSender);
}

// The reference: one queue, one consumer, a reply per item.
class BareQueue {
public:
    BareQueue() : m_consumer([this] { Consume(); }) {}
    ~BareQueue() {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_consumer.join();
    }
    void Send(_STR_UI_PROCESS_MSG& step, _STR_UI_PROGRESS& range) {
        Item item{&step, &range, false, {}};
        std::unique_lock<std::mutex> lk(m_mutex);
        m_items.push_back(&item);
        m_cv.notify_one();
        item.reply.wait(lk, [&] { return item.done; });
    }

private:
    struct Item {
        _STR_UI_PROCESS_MSG* step;
        _STR_UI_PROGRESS* range;
        bool done;
        std::condition_variable reply;
    };
    void Consume() {
        std::unique_lock<std::mutex> lk(m_mutex);
        for (;;) {
            m_cv.wait(lk, [&] { return m_stop || !m_items.empty(); });
            if (m_items.empty()) return;
            Item* item = m_items.front();
            m_items.pop_front();
            m_last = *item->step;
            m_lastRange = *item->range;
            item->done = true;
            item->reply.notify_one();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item*> m_items;
    bool m_stop = false;
    _STR_UI_PROCESS_MSG m_last{};
    _STR_UI_PROGRESS m_lastRange{};
    std::thread m_consumer;
};

void BareQueueNotices(benchmark::State& state) {
    BareQueue queue;
    for (auto _ : state) {
        RunSenders(
            g_queue, [&queue](_STR_UI_PROCESS_MSG& step, _STR_UI_PROGRESS& range) { queue.Send(step, range); },
            [](const std::function<bool()>& done) {
                while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
    }
    state.SetItemsProcessed(state.iterations() * kSenders * kPerSender);
}

}  // namespace

BENCHMARK_CAPTURE(MainJob, 1, 1u)->Name("MainJob_1")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(MainJob, 8, 8u)->Name("MainJob_8")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(MainJob, 24, 24u)->Name("MainJob_24")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BareRuns, 1, 1u)->Name("BareRuns_1")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BareRuns, 8, 8u)->Name("BareRuns_8")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BareRuns, 24, 24u)->Name("BareRuns_24")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TimedJobs)->Name("TimedJobs")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TimedThreadRuns)->Name("TimedThreadRuns")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PageNotices)->Name("PageNotices_32")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareQueueNotices)->Name("BareQueue_32")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The runs keep the memory they free, as in the station program.
    plat::KeepFreedMemory();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned n : {8u, 24u}) {
        char label[96];
        std::snprintf(label, sizeof label, "wall(%u)/wall(1), target <= %.2f", n,
                      1.5 * std::max(1.0, static_cast<double>(n) / cores));
        reporter.PrintRatio(label, "MainJob_" + std::to_string(n), "MainJob_1");
    }
    for (unsigned n : {1u, 8u, 24u}) {
        const std::string N = std::to_string(n);
        reporter.PrintRatio(("job / bare runs, " + N + " drives, target <= 1.2").c_str(), "MainJob_" + N,
                            "BareRuns_" + N);
    }
    reporter.PrintRatio("  the bare runs alone: wall(8)/wall(1)", "BareRuns_8", "BareRuns_1");
    PrintTimedFigures();
    reporter.PrintRatio("page notices / bare queue, per batch of 3200", "PageNotices_32", "BareQueue_32");
    const double pageP50 = g_page.Percentile(0.50), pageP99 = g_page.Percentile(0.99);
    const double queueP50 = g_queue.Percentile(0.50), queueP99 = g_queue.Percentile(0.99);
    std::printf("round trip p50: page %.1f us, queue %.1f us (%.2fx, target <= 3)\n", pageP50, queueP50,
                queueP50 > 0 ? pageP50 / queueP50 : 0.0);
    std::printf("round trip p99: page %.1f us, queue %.1f us (%.2fx, target <= 10)\n", pageP99, queueP99,
                queueP99 > 0 ? pageP99 / queueP99 : 0.0);
    benchmark::Shutdown();
    return 0;
}
