// The "RDT Result" page of 24 ports reading every port's drive at once (its
// collector thread and one reader per drive, each through the record store's
// RDT read) against the same page reading one drive, wall time, in the same
// run. The drives are copies of one RDT-scanned example drive that share its
// NAND pages, on a fake clock, so the figure is the station's own work.
//
// Target: wall(24) / wall(1) at most 1.5 x max(1, 24 / cores): the readers
// run side by side, so the page's time grows only once the drives outnumber
// the cores. The median of five runs is printed with its spread; each run
// reads with one drive and with all drives in turn, twenty times each.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/ScanBenchRig.h"
#include "common/INI/IniFile.h"
#include "platform/heap.h"
#include "scan/RdtInfoManage.h"
#include "tests/support/RdtScannedDrive.h"
#include "ui/core/Backend.h"
#include "ui/core/Headless.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/result/RdtAllPortsDlg.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDrive[] = "B27A-4x2x2x2";
constexpr std::size_t kPorts = 24;
constexpr int kRuns = 5;
constexpr int kPairsPerRun = 20;
// Request headers each drive keeps in its log (at most twice as many). The
// log is the simulated drive's record for tests, not the station's work.
// Kept at the station's 4096, it grows through every timed read by a header
// of some 470 bytes a request, and the readers spend their time faulting
// fresh pages into their heaps and growing them under the process's
// memory-map lock; a long log also drops headers that other readers'
// threads allocated, each free queueing on their heaps' locks.
constexpr std::size_t kDriveLogKept = 16;

struct Rig : bench::ScanRig {
    // The page's reads reach the drives without the rig's per-command timing
    // (two thread-clock system calls and counters shared by every drive, per
    // command), which this figure does not use and a station does not do.
    plat::ScopedDeviceOpener untimed{opener};
    ui::CHeadlessBackend backend;
    CDiskInfoMgr store;
    std::vector<std::shared_ptr<TarqSim::TarqSimDrive>> sims;
    std::vector<std::unique_ptr<CTarqCMD>> cmds;
    std::vector<_STR_DISK_PARAM> records;
    std::unique_ptr<C8PRDTResultDlg> all, one;  // every port's drive listed; port 1's alone

    Rig() : ScanRig(kDrive) {
        ok = ok && SetUp();
    }
    ~Rig() {
        all.reset();
        one.reset();
        for (const _STR_DISK_PARAM& r : records) CDiskLockMgr::GetInstance()->RemoveDisk(r.byPhyDiskNo);
    }

    bool SetUp() {
        // The drive's code set, which the read switches the firmware with.
        testsupport::OverlayFlashSections(root, "example-production");
        if (!testsupport::GiveTheCodeTree(root, drive.part.flashId)) return false;
        CExtendFlashConf::ReleaseInstance();
        PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).WriteString("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
        {
            CSataRdtInfoManage probe(flash.get(), cmd.get(), "");
            if (probe.m_pCodeManage == nullptr) return false;
        }
        const testsupport::RdtScannedDrive& scanned = testsupport::GetRdtScannedDrive(kDrive);
        for (std::size_t i = 0; i < kPorts; ++i) {
            const BYTE disk = static_cast<BYTE>(8 + i);
            auto copy = testsupport::MakeRdtScannedSimDrive(scanned, static_cast<BYTE>(2 + i));
            copy->SetRunningCode("CODE");
            copy->LimitLog(kDriveLogKept);
            opener->AttachDisk(disk, copy);
            auto c = std::make_unique<CTarqCMD>();
            _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
            b.byRetryCount = 1;
            if (c->Init(&b) != 1) return false;
            _STR_DISK_PARAM r = rec;
            r.byPhyDiskNo = disk;
            r.byPortNo = static_cast<BYTE>(i);
            r.pCmd = c.get();
            if (!store.WriteSlot(r)) return false;
            CDiskLockMgr::GetInstance()->AddDisk(disk);
            records.push_back(r);
            sims.push_back(std::move(copy));
            cmds.push_back(std::move(c));
        }
        all = MakePage(records);
        one = MakePage({records.front()});
        return all && one;
    }

    std::unique_ptr<C8PRDTResultDlg> MakePage(const std::vector<_STR_DISK_PARAM>& listed) {
        auto page = std::make_unique<C8PRDTResultDlg>(static_cast<int>(kPorts), &store);
        if (!page->Create(nullptr)) return nullptr;
        page->UpdateDiskList(nullptr, listed);
        page->ShowWindow(ui::SW_SHOW);
        return page;
    }

    // The CPU time of the whole process so far, every thread's, in ns.
    static double ProcessCpuNs() {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        const auto ns = [](const timeval& t) { return t.tv_sec * 1e9 + t.tv_usec * 1e3; };
        return ns(u.ru_utime) + ns(u.ru_stime);
    }

    // "Show MP Result" on page until the read ended; its wall time in ns,
    // negative when the read did not end. cpuNs: the process's CPU time of it.
    static double Read(C8PRDTResultDlg& page, double* cpuNs = nullptr) {
        const double cpu = ProcessCpuNs();
        const auto start = Clock::now();
        page.SendMessage(WM_COMMAND, C8PRDTResultDlg::IDC_SHOW_MP, 0);
        if (!ui::PumpUntil([&page] { return !page.IsReading(); }, 120000)) return -1;
        const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
        if (cpuNs != nullptr) *cpuNs = ProcessCpuNs() - cpu;
        return static_cast<double>(wall.count());
    }

    // How many of page's first n ports show a passed read.
    static std::size_t Passed(C8PRDTResultDlg& page, std::size_t n) {
        std::size_t passed = 0;
        for (std::size_t p = 0; p < n; ++p) passed += page.m_status[p].GetWindowText() == "RDT Result: PASS";
        return passed;
    }
};

Rig* g_rig = nullptr;
std::vector<double> g_allTimes, g_oneTimes;
double g_allCpu = 0, g_oneCpu = 0;  // the process's CPU time over the timed reads

void PageRead(benchmark::State& state, bool every) {
    C8PRDTResultDlg& page = every ? *g_rig->all : *g_rig->one;
    std::vector<double>& times = every ? g_allTimes : g_oneTimes;
    double& cpuSum = every ? g_allCpu : g_oneCpu;
    for (auto _ : state) {
        double cpu = 0;
        const double ns = Rig::Read(page, &cpu);
        cpuSum += cpu;
        if (ns < 0) {
            state.SkipWithError("the read did not end");
            break;
        }
        times.push_back(ns);
        state.SetIterationTime(ns / 1e9);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The reads keep the memory they free, as in the station program.
    plat::KeepFreedMemory();
    Rig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "the drives could not be set up\n");
        return 1;
    }
    g_rig = &rig;
    // One read of each first: every port must pass, or the times mean nothing.
    if (Rig::Read(*rig.all) < 0 || Rig::Read(*rig.one) < 0 || Rig::Passed(*rig.all, kPorts) != kPorts ||
        Rig::Passed(*rig.one, 1) != 1) {
        std::fprintf(stderr, "the page's reads did not pass: %zu of %zu ports\n", Rig::Passed(*rig.all, kPorts),
                     kPorts);
        return 1;
    }
    benchmark::RegisterBenchmark("RdtPage_1", PageRead, false)
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RdtPage_24", PageRead, true)
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double target = 1.5 * std::max(1.0, static_cast<double>(kPorts) / cores);
    char label[96];
    std::snprintf(label, sizeof label, "wall(24)/wall(1), mean, target <= %.2f (%u cores)", target, cores);
    reporter.PrintRatio(label, "RdtPage_24", "RdtPage_1");
    // The figure: five runs, each of kPairsPerRun reads of one drive and of
    // all drives in turn, its ratio the sum of the latter's walls over the
    // former's. A read takes milliseconds, so a single one says as much
    // about what else the machine did in those milliseconds as about the
    // page; reads taken in turn see the same machine. The median of the runs
    // with their spread.
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        double all = 0, one = 0;
        for (int k = 0; k < kPairsPerRun; ++k) {
            const double o = Rig::Read(*rig.one), a = Rig::Read(*rig.all);
            if (o < 0 || a < 0) {
                std::fprintf(stderr, "a read did not end\n");
                return 1;
            }
            one += o;
            all += a;
        }
        ratios.push_back(all / one);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("wall(24)/wall(1): %.2f (median of %d runs of %d reads of each in turn, %.2f to %.2f, target <= %.2f)\n",
                ratios[ratios.size() / 2], kRuns, kPairsPerRun, ratios.front(), ratios.back(), target);
    // How many cores the reads kept busy on average (process CPU / wall):
    // near the drive count when the readers overlap, near 1 when they queue.
    const auto sum = [](const std::vector<double>& v) {
        double t = 0;
        for (double x : v) t += x;
        return t;
    };
    if (sum(g_allTimes) > 0 && sum(g_oneTimes) > 0)
        std::printf("process CPU / wall: 24 drives %.2f, 1 drive %.2f; CPU per read: 24 drives %s, 1 drive %s\n",
                    g_allCpu / sum(g_allTimes), g_oneCpu / sum(g_oneTimes),
                    bench::RatioReporter::TimeText(g_allCpu / static_cast<double>(g_allTimes.size())).c_str(),
                    bench::RatioReporter::TimeText(g_oneCpu / static_cast<double>(g_oneTimes.size())).c_str());
    g_rig = nullptr;
    benchmark::Shutdown();
    return 0;
}
