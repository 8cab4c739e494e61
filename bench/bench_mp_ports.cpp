// Whole erase-scan production runs of the smallest example drive (B17A,
// 1 channel x 1 CE x 1 LUN x 2 planes, 2016 blocks) through CMultiProduction
// as the thread manager runs them, one thread per port, on the fake clock
// with the NAND model's timing on (each operation holds its die's ready line
// low on the clock for its ONFI-typical time, erase 3.5 ms); the NAND time a
// run stands for is counted at those times.
//
// Two figures, each against a reference of the same run:
// - wall(1) / wall(N) for 1, 2, 4 and 8 simultaneous runs: ports share the
//   process-wide services only, so up to the cores the wall time of N runs
//   stays near that of one (target >= 0.8). The runs are those of a station
//   that has run before: a few untimed runs first fill the process-wide
//   caches (code files, settings, paths) that the first run of a process
//   fills. On a machine that other work keeps busy, N runs also wait for
//   cores: CpuOnly_N, N threads of plain computation as long as one run's CPU
//   time, measured next to each MpPorts_N, shows how many the machine gives
//   at that moment. A run loses
//   more than plain computation there, as each command crosses to its port's
//   I/O thread and back, and each crossing may wait for a core. The counters
//   per run tell load from contention: time waiting for a core (runq) grows
//   with load, time asleep (on a lock, a condition, the disk) and voluntary
//   context switches with contention, and CPU time per run with either
//   spinning or lock traffic. Every request to a real drive crosses to its
//   port's I/O thread and back (a simulated drive, which cannot hang, is
//   asked on the port's own thread; a thousand commands of four requests
//   each here), and that crossing is what stops scaling first: HandOver_N, N pairs
//   of threads handing requests over through the same worker channel, as
//   many as a run sends, each request keeping the worker busy as long as the
//   drive took and each gap between them as long as the run's own work,
//   shows how far that pattern alone scales on this machine;
// - per drive, the station's host CPU time against the NAND time of the run
//   (the erases the drive counted at the model's erase time, or the model's
//   own count when larger; target <= 10 %). Host CPU time is the process's
//   CPU time (every thread: the run's, its port's I/O thread, the log's) less
//   the CPU time spent inside the simulated drive, which does the firmware's
//   work and stands for the drive's side of each command. The drive's share
//   is taken on the clock of the thread that called into it, around each
//   call: the wall time of the call would also hold the time that thread
//   waited for a core, which on a busy machine took host CPU off the figure
//   that the host did spend. That clock's own cost outside the drive's
//   window, measured once (bench::TimingNsPerCommand), is not the host's either:
//   it comes off once per command;
// - the same figure for the RDT download of a NAND-boot drive (RdtDownload:
//   the pre-scan, the RDT-scan boot and its tables, and with the low-level
//   format the NAND boot, the algorithm tables and the fly code) on an untimed
//   model, against the erases it ran at the model's erase time;
// - wall(1) / wall(N) of the code upgrade (UpgradePorts_N: copies of a
//   produced drive running its normal firmware, upgraded at once), against
//   the same run's hand-over reference (target >= 0.8 of it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/MpRunRig.h"
#include "bench/ScanBenchRig.h"
#include "bench/UpgradeBenchRig.h"
#include "common/INI/IniFile.h"
#include "deviceio/DevIoThread.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "platform/heap.h"
#include "production/MultiProduction.h"
#include "tests/support/RecordingMainWindow.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/ToolTree.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kMaxPorts = 8;

double ProcessCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The calling thread's time on a core and time runnable without one, as the
// scheduler counts them.
struct ThreadSched {
    double cpuNs = 0;
    double runqNs = 0;
};
ThreadSched ThisThreadSched() {
    ThreadSched t;
    std::ifstream("/proc/thread-self/schedstat") >> t.cpuNs >> t.runqNs;
    return t;
}

double SteadyNs() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

using Port = bench::MpRunPort;
struct Rig : bench::MpRunRig {
    Rig() : MpRunRig(STATION_VAQGUID_DIR) {}
};

// A run as its worker channel sees it, measured in the one-port runs: the
// requests it sends, the drive's time per request and the wall time per
// run.
struct Pattern {
    double requests = 0;
    double driveNs = 0;
    double wallNs = 0;
    unsigned runs = 0;
};
Pattern g_pattern;

Rig* g_rig = nullptr;
// Per-drive host CPU over NAND time of the single-port runs.
std::vector<double> g_cpuRatios;
// CPU time of the single-port runs, and the plain computation that takes as
// much: CpuOnly_N runs it on N threads at once.
double g_runCpuNs = 0;
std::uint64_t g_workRounds = 0;

void MpPorts(benchmark::State& state, unsigned ports) {
    Rig& rig = *g_rig;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Port>> ps;
        for (unsigned i = 0; i < ports; ++i) {
            ps.push_back(rig.MakePort(static_cast<BYTE>(i)));
            if (!ps.back()) {
                state.SkipWithError("the drive could not be set up");
                return;
            }
        }
        rig.timed->TakeNs();
        rig.timed->TakeCpuNs();
        rig.timed->TakeCount();
        rusage ru0{};
        ::getrusage(RUSAGE_SELF, &ru0);
        const double cpu0 = ProcessCpuNs();
        const double wall0 = SteadyNs();
        state.ResumeTiming();
        std::vector<int> passed(ports, 0);
        // Of each run's own thread: time waiting for a core, and time asleep
        // (on a lock, a condition, the disk).
        std::vector<double> runqNs(ports, 0), asleepNs(ports, 0);
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < ports; ++i)
            threads.emplace_back([&, i] {
                const ThreadSched s0 = ThisThreadSched();
                const double t0 = SteadyNs();
                CMultiProduction mp;
                passed[i] = mp.Init(&ps[i]->rec) && mp.Production() ? 1 : 0;
                const double wall = SteadyNs() - t0;
                const ThreadSched s1 = ThisThreadSched();
                runqNs[i] = s1.runqNs - s0.runqNs;
                asleepNs[i] = std::max(0.0, wall - (s1.cpuNs - s0.cpuNs) - runqNs[i]);
            });
        for (auto& t : threads) t.join();
        const double wallNs = SteadyNs() - wall0;
        state.PauseTiming();
        const double cpu = ProcessCpuNs() - cpu0;
        rusage ru1{};
        ::getrusage(RUSAGE_SELF, &ru1);
        const double driveNs = static_cast<double>(rig.timed->TakeNs());
        const double driveCpuNs = static_cast<double>(rig.timed->TakeCpuNs());
        const double requests = static_cast<double>(rig.timed->TakeCount());
        if (ports == 1 && requests > 0) {
            g_pattern.requests += requests;
            g_pattern.driveNs += driveNs;
            g_pattern.wallNs += wallNs;
            ++g_pattern.runs;
        }
        // The erases the drive ran, at the model's erase time, and whatever
        // else the model counted.
        double nandNs = 0;
        const double eraseNs = static_cast<double>(pindrel::Timing().eraseUs) * 1e3;
        for (const auto& p : ps) {
            double erases = 0;
            for (const auto& [ch, ce] : rig.drive.PopulatedCes())
                for (BYTE lun = 0; lun < rig.drive.Luns(); ++lun)
                    for (DWORD block = 0; block < rig.drive.part.blocks; ++block)
                        erases += p->sim->EraseCount(ch, ce, lun, block);
            nandNs += std::max(erases * eraseNs, static_cast<double>(p->model->TotalTimeUs()) * 1e3);
        }
        for (int ok : passed)
            if (!ok) state.SkipWithError("a run failed");
        const double hostCpuNs = cpu - driveCpuNs - requests * bench::TimingNsPerCommand();
        if (ports == 1 && nandNs > 0) g_cpuRatios.push_back(hostCpuNs / nandNs);
        if (ports == 1) g_runCpuNs = cpu;
        state.counters["nand_s_per_drive"] = nandNs / 1e9 / ports;
        // CPU and context switches per run: when wall(N) grows while these
        // stay flat and cores are free, something serialises the runs.
        state.counters["cpu_ms_per_run"] = cpu / 1e6 / ports;
        double runq = 0, asleep = 0;
        for (unsigned i = 0; i < ports; ++i) {
            runq += runqNs[i];
            asleep += asleepNs[i];
        }
        state.counters["runq_ms_per_run"] = runq / 1e6 / ports;
        state.counters["asleep_ms_per_run"] = asleep / 1e6 / ports;
        state.counters["vcsw_per_run"] = static_cast<double>(ru1.ru_nvcsw - ru0.ru_nvcsw) / ports;
        state.counters["ivcsw_per_run"] = static_cast<double>(ru1.ru_nivcsw - ru0.ru_nivcsw) / ports;
        ps.clear();
        fs::remove_all(rig.root.HostPath("UI_3/log"));
        state.ResumeTiming();
    }
}

double ThreadCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

std::uint64_t Work(std::uint64_t rounds) {
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t i = 0; i < rounds; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    return x;
}

void CpuOnly(benchmark::State& state, unsigned threads) {
    if (g_workRounds == 0) {
        if (g_runCpuNs <= 0) {
            state.SkipWithError("MpPorts_1 did not run");
            return;
        }
        constexpr std::uint64_t kProbe = 20'000'000;
        const double t0 = ThreadCpuNs();
        benchmark::DoNotOptimize(Work(kProbe));
        const double perRound = (ThreadCpuNs() - t0) / static_cast<double>(kProbe);
        g_workRounds = static_cast<std::uint64_t>(g_runCpuNs / std::max(perRound, 1e-3));
    }
    for (auto _ : state) {
        std::vector<std::thread> ts;
        std::vector<std::uint64_t> out(threads);
        for (unsigned i = 0; i < threads; ++i) ts.emplace_back([&, i] { out[i] = Work(g_workRounds + i); });
        for (auto& t : ts) t.join();
        benchmark::DoNotOptimize(out.data());
    }
}

// Host CPU over NAND time of the single-port fast-scan runs.
std::vector<double> g_fastRatios;

// One port's whole run at a time: host CPU (the process's less the drive's
// own) over the NAND time, into ratios.
void OnePortCpuShare(benchmark::State& state, bool rdtPort, const char* what, std::vector<double>& ratios) {
    Rig& rig = *g_rig;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Port> p = rig.MakePort(0, rdtPort);
        if (!p) {
            state.SkipWithError("the drive could not be set up");
            return;
        }
        rig.timed->TakeCpuNs();
        rig.timed->TakeCount();
        rusage ru0{};
        ::getrusage(RUSAGE_SELF, &ru0);
        const double cpu0 = ProcessCpuNs();
        state.ResumeTiming();
        CMultiProduction mp;
        const bool passed = mp.Init(&p->rec) && mp.Production();
        state.PauseTiming();
        const double cpu = ProcessCpuNs() - cpu0;
        rusage ru1{};
        ::getrusage(RUSAGE_SELF, &ru1);
        const double driveCpuNs = static_cast<double>(rig.timed->TakeCpuNs());
        // The model adds up its operations' times whether or not it holds
        // the ready line on the clock; the erases the drive counted, at the
        // model's erase time, when they come to more.
        double erases = 0;
        for (const auto& [ch, ce] : rig.drive.PopulatedCes())
            for (BYTE lun = 0; lun < rig.drive.Luns(); ++lun)
                for (DWORD block = 0; block < rig.drive.part.blocks; ++block)
                    erases += p->sim->EraseCount(ch, ce, lun, block);
        const double nandNs = std::max(erases * static_cast<double>(pindrel::Timing().eraseUs) * 1e3,
                                       static_cast<double>(p->model->TotalTimeUs()) * 1e3);
        if (!passed) {
            const auto steps = rig.window->Steps();
            std::fprintf(stderr, "%s: %s\n", what, steps.empty() ? "no result" : steps.back().Text(2, 128).c_str());
            state.SkipWithError("the run failed");
            return;
        }
        const double requests = static_cast<double>(rig.timed->TakeCount());
        const double hostCpuNs = cpu - driveCpuNs - requests * bench::TimingNsPerCommand();
        if (nandNs > 0) ratios.push_back(hostCpuNs / nandNs);
        state.counters["nand_s_per_drive"] = nandNs / 1e9;
        state.counters["host_cpu_ms"] = hostCpuNs / 1e6;
        state.counters["drive_cpu_ms"] = driveCpuNs / 1e6;
        state.counters["requests"] = requests;
        // Each first touch of fresh memory is a fault, which a virtual
        // machine makes dear; the count tells that cost from the run's own.
        state.counters["page_faults"] = static_cast<double>(ru1.ru_minflt - ru0.ru_minflt);
        p.reset();
        fs::remove_all(rig.root.HostPath("UI_3/log"));
        state.ResumeTiming();
    }
}

void FastScan(benchmark::State& state) { OnePortCpuShare(state, false, "fast scan", g_fastRatios); }

// The RDT download's settings on top of the rig's: the RDT test downloads
// the RDT-scan boot and, with the low-level format, the NAND boot, the
// algorithm tables and the fly code, with the boot layout they need.
void UseRdtDownload(Rig& rig) {
    PublicW32::IIniFile param(rig.root.HostPath("ssd/conf/MP_" + rig.drive.name + ".conf"));
    for (const auto& [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
             {"IS_RDT_TEST", "True"}, {"IS_DOWNLOAD_ISP", "True"}, {"IS_SPI_RDT", "False"}, {"SCAN_TYPE", "1"},
             {"IS_LLF", "True"}, {"IS_PRETEST", "False"}})
        param.WriteString("TEST_PROCEDURE", k, v);
    param.WriteString("RDT", "REG_DMA2_LEN_CFG", "0x01004400");
    PublicW32::IIniFile(rig.root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SHOW_BIN_CFG_DLG", "False");
    PublicW32::IIniFile priv(CSettingConf::GetPrivateCfgPath());
    for (const auto& [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
             {"CS_BT_CORE_TYPE", "2"}, {"CS_BT_BOOT_POINT_NO", "1"}, {"CS_BT_BOOT_BLK_NUM", "2"},
             {"CS_BT_BOOT_TAB_NUM", "2"}, {"CS_BT_TAB_ECC", "40"}, {"CS_BT_CODE_NUM", "2"},
             {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_CODE_DMA_LEN", "1024"}, {"CS_BT_INFO_RAM_ADDR", "2000F000"}})
        priv.WriteString("BOOT_CFG", k, v);
    testsupport::GiveTheCodeTree(rig.root, rig.drive.part.flashId);
    // The settings are read again from the files.
    CExtendFlashConf::ReleaseInstance();
    CSettingConf::ReleaseInstance();
}

// Host CPU over NAND time of the single-port RDT downloads.
std::vector<double> g_rdtRatios;

void RdtDownload(benchmark::State& state) { OnePortCpuShare(state, true, "RDT download", g_rdtRatios); }

void Spin(double ns) {
    const double end = SteadyNs() + ns;
    while (SteadyNs() < end) {
    }
}

// A device-I/O object whose every request keeps the worker busy for a time.
class BusyDevice final : public ZelDeviceIo::CDeviceIo {
  public:
    explicit BusyDevice(double ns) : ns_(ns) {}
    int SendRaw(BYTE*, DWORD, BYTE*, DWORD) override {
        Spin(ns_);
        return 1;
    }

  private:
    double ns_;
};

// A worker channel on a busy device, as a port's command set holds one.
struct Channel {
    std::shared_ptr<ZelDeviceIo::_STR_DEVIO_THREAD> ch = std::make_shared<ZelDeviceIo::_STR_DEVIO_THREAD>();
    explicit Channel(double driveNs) {
        ZelDeviceIo::CreateDevIoThread(ch);
        ch->holder.Set(std::make_shared<BusyDevice>(driveNs));
        ch->nClosed = 0;
    }
    ~Channel() {
        ch->nClosed = 1;
        ZelDeviceIo::StopDevIoThread(ch);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // requests requests of a vendor block and a sector each, with the
    // caller busy for betweenNs before each; false when one failed.
    bool Send(std::uint64_t requests, double betweenNs) {
        ZelDeviceIo::_STR_VENDOR_BLOCK block{};
        BYTE sector[512] = {};
        for (std::uint64_t i = 0; i < requests; ++i) {
            Spin(betweenNs);
            if (ZelDeviceIo::SubmitDevIoRequest(ch.get(), ZelDeviceIo::DEVIO_REQ_SEND_RAW, 1,
                                                reinterpret_cast<std::intptr_t>(&block), sizeof block,
                                                reinterpret_cast<std::intptr_t>(sector), sizeof sector) != 1)
                return false;
        }
        return true;
    }
};

// The gap between two requests of a run: its wall time less the drive's
// time and what a bare hand-over costs, per request.
double g_betweenNs = -1;

void HandOver(benchmark::State& state, unsigned pairs) {
    if (g_pattern.runs == 0 || g_pattern.requests == 0) {
        state.SkipWithError("MpPorts_1 did not run");
        return;
    }
    const double requests = g_pattern.requests / g_pattern.runs;
    const double driveNs = g_pattern.driveNs / g_pattern.requests;
    if (g_betweenNs < 0) {
        constexpr std::uint64_t kProbe = 4000;
        Channel bare(0);
        const double t0 = SteadyNs();
        bare.Send(kProbe, 0);
        const double handOverNs = (SteadyNs() - t0) / kProbe;
        g_betweenNs = std::max(0.0, g_pattern.wallNs / g_pattern.runs / requests - driveNs - handOverNs);
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Channel>> channels;
        for (unsigned i = 0; i < pairs; ++i) channels.push_back(std::make_unique<Channel>(driveNs));
        std::vector<int> ok(pairs, 0);
        state.ResumeTiming();
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < pairs; ++i)
            threads.emplace_back([&, i] {
                ok[i] = channels[i]->Send(static_cast<std::uint64_t>(requests), g_betweenNs) ? 1 : 0;
            });
        for (auto& t : threads) t.join();
        state.PauseTiming();
        channels.clear();
        for (int o : ok)
            if (!o) state.SkipWithError("a request failed");
        state.ResumeTiming();
    }
    state.counters["requests_per_run"] = requests;
    state.counters["drive_us_per_request"] = driveNs / 1e3;
    state.counters["between_us"] = g_betweenNs / 1e3;
}

// The code upgrade on N ports at once (after the erase scan and the RDT
// download: its settings replace theirs).
const testsupport::UpgradeProducedDrive* g_upgrade = nullptr;
// A single upgrade run's wall time varies by a tenth from run to run on a
// shared machine: the ratios of two runs each swung across their target.
constexpr int kUpgradeRuns = 6;

void UpgradePorts(benchmark::State& state, unsigned ports) {
    Rig& rig = *g_rig;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Port>> ps;
        for (unsigned i = 0; i < ports; ++i) {
            ps.push_back(bench::MakeUpgradePort(rig, *g_upgrade->produced, static_cast<BYTE>(i)));
            if (!ps.back()) {
                state.SkipWithError("the drive could not be set up");
                return;
            }
        }
        const double cpu0 = ProcessCpuNs();
        state.ResumeTiming();
        const bool passed = Rig::RunAll(ps);
        state.PauseTiming();
        // CPU per run: flat while wall(N) grows, with cores free, means the
        // runs wait on each other.
        state.counters["cpu_ms_per_run"] = (ProcessCpuNs() - cpu0) / 1e6 / ports;
        if (!passed) {
            const auto steps = rig.window->Steps();
            std::fprintf(stderr, "upgrade: %s\n", steps.empty() ? "no result" : steps.back().Text(2, 128).c_str());
            state.SkipWithError("an upgrade failed");
            return;
        }
        ps.clear();
        fs::remove_all(rig.root.HostPath("UI_3/log"));
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The runs keep the memory they free, as in the station program.
    plat::KeepFreedMemory();
    // Made in a tool root of its own, before the rig's.
    g_upgrade = testsupport::GetUpgradeProducedDrive();
    if (g_upgrade == nullptr) {
        std::fprintf(stderr, "the upgrade's drive could not be produced\n");
        return 1;
    }
    Rig rig;
    g_rig = &rig;
    if (!rig.WarmUp(3)) {
        std::fprintf(stderr, "the untimed first runs failed\n");
        return 1;
    }
    for (unsigned n = 1; n <= kMaxPorts; n *= 2) {
        benchmark::RegisterBenchmark(("MpPorts_" + std::to_string(n)).c_str(), MpPorts, n)
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("CpuOnly_" + std::to_string(n)).c_str(), CpuOnly, n)
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // The reference of the upgrade's figure as well: as many runs as it.
        benchmark::RegisterBenchmark(("HandOver_" + std::to_string(n)).c_str(), HandOver, n)
            ->Iterations(kUpgradeRuns)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The fast scan next, then the RDT download: each one's settings replace
    // those before.
    rig.UseFastScan();
    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark("FastScan", FastScan)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    rig.wholeColumns = false;
    rig.untimed = false;
    UseRdtDownload(rig);
    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark("RdtDownload", RdtDownload)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The code upgrade last: its parameter file replaces the station's.
    if (!bench::UseUpgrade(rig, *g_upgrade)) {
        std::fprintf(stderr, "the upgrade's settings could not be written\n");
        return 1;
    }
    benchmark::ClearRegisteredBenchmarks();
    for (unsigned n = 1; n <= kMaxPorts; n *= 2)
        benchmark::RegisterBenchmark(("UpgradePorts_" + std::to_string(n)).c_str(), UpgradePorts, n)
            ->Iterations(kUpgradeRuns)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned n = 2; n <= kMaxPorts; n *= 2) {
        const std::string N = std::to_string(n);
        reporter.PrintRatio(("wall(1) / wall(" + N + ")").c_str(), "MpPorts_1", "MpPorts_" + N,
                            n <= cores ? ", target >= 0.8" : ", more runs than cores");
        reporter.PrintRatio(("  the machine now, plain computation: wall(1) / wall(" + N + ")").c_str(), "CpuOnly_1",
                            "CpuOnly_" + N);
        const double runs = reporter.Time("MpPorts_1") / reporter.Time("MpPorts_" + N);
        const double machine = reporter.Time("CpuOnly_1") / reporter.Time("CpuOnly_" + N);
        if (std::isfinite(runs) && std::isfinite(machine) && machine > 0)
            std::printf("  the runs' figure over the machine's: %.2f\n", runs / machine);
        reporter.PrintRatio(("  the hand-over pattern alone: wall(1) / wall(" + N + ")").c_str(), "HandOver_1",
                            "HandOver_" + N);
        const double pattern = reporter.Time("HandOver_1") / reporter.Time("HandOver_" + N);
        if (std::isfinite(runs) && std::isfinite(pattern) && pattern > 0)
            std::printf("  the runs' figure over the pattern's: %.2f\n", runs / pattern);
    }
    for (unsigned n = 2; n <= kMaxPorts; n *= 2) {
        const std::string N = std::to_string(n);
        reporter.PrintRatio(("code upgrade: wall(1) / wall(" + N + ")").c_str(), "UpgradePorts_1", "UpgradePorts_" + N);
        const double runs = reporter.Time("UpgradePorts_1") / reporter.Time("UpgradePorts_" + N);
        const double pattern = reporter.Time("HandOver_1") / reporter.Time("HandOver_" + N);
        if (std::isfinite(runs) && std::isfinite(pattern) && pattern > 0)
            std::printf("  over the hand-over pattern's: %.2f (target >= 0.8)\n", runs / pattern);
    }
    if (!g_cpuRatios.empty() || !g_fastRatios.empty() || !g_rdtRatios.empty())
        std::printf("the timing of each command, taken off host CPU: %.0f ns\n", bench::TimingNsPerCommand());
    // The median of the runs, with their spread: a machine shared with other
    // work slows a run now and then, which a mean of few runs would carry.
    const auto report = [](const char* what, std::vector<double> ratios) {
        if (ratios.empty()) return;
        std::sort(ratios.begin(), ratios.end());
        const std::size_t n = ratios.size();
        const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        std::printf("%shost CPU / NAND time per drive: %.4f (median of %zu runs, %.4f to %.4f, target <= 0.10)\n",
                    what, median, n, ratios.front(), ratios.back());
    };
    report("", g_cpuRatios);
    report("scan kind 1 whole, ", g_fastRatios);
    report("RDT download, ", g_rdtRatios);
    g_rig = nullptr;
    return 0;
}
