// A long day of the station in one process: batch after batch of 24 fresh
// simulated drives produced at once (whole erase-scan runs of the smallest
// example drive through CMultiProduction, one thread per port), the drives
// dropped after their batch as the operator pulls them. What the process
// keeps from batch to batch (caches, records, logs held open) must stay
// bounded, and a later batch must cost the host what an early one did.
//
// Two figures, each against the same process earlier in the run:
// - resident memory after the last batch against that after the tenth of
//   the batches (batch 20 of 200; target <= 1.05);
// - host CPU per drive (the process's CPU time of the batch over its drives)
//   of the last five batches against five batches around the tenth, medians
//   with their spread (target <= 1.10).
// --batches=N runs N batches instead of 200 (at least 10); --ports=N puts N
// drives in a batch instead of 24.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/MpRunRig.h"
#include "platform/heap.h"

namespace {

struct Rig : bench::MpRunRig {
    Rig() : MpRunRig(STATION_VAQGUID_DIR, bench::MpRunOptions{"B17A-1x1x1x2", false}) {}
};

double ProcessCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Resident memory now, in KiB.
double ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread MedianOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v.front();
    s.high = v.back();
    return s;
}

unsigned Arg(int argc, char** argv, const char* name, unsigned def) {
    const std::size_t len = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, len) == 0) return static_cast<unsigned>(std::strtoul(argv[i] + len, nullptr, 10));
    return def;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned batches = std::max(10u, Arg(argc, argv, "--batches=", 200));
    const unsigned ports = std::max(1u, Arg(argc, argv, "--ports=", 24));
    // The runs keep the memory they free, as in the station program.
    plat::KeepFreedMemory();
    Rig rig;
    if (!rig.WarmUp(3)) {
        std::fprintf(stderr, "the first runs failed\n");
        return 1;
    }
    std::vector<double> cpuPerDrive, resident;
    for (unsigned b = 1; b <= batches; ++b) {
        std::vector<std::unique_ptr<bench::MpRunPort>> batch;
        for (unsigned p = 0; p < ports; ++p) {
            batch.push_back(rig.MakePort(static_cast<BYTE>(p)));
            if (!batch.back()) {
                std::fprintf(stderr, "batch %u: port %u could not be made\n", b, p);
                return 1;
            }
            // As the program's drives: only their latest requests are kept.
            batch.back()->sim->LimitLog(4096);
        }
        const double cpu = ProcessCpuMs();
        if (!bench::MpRunRig::RunAll(batch)) {
            std::fprintf(stderr, "batch %u: a run failed\n", b);
            return 1;
        }
        cpuPerDrive.push_back((ProcessCpuMs() - cpu) / ports);
        batch.clear();
        for (unsigned p = 0; p < ports; ++p) plat::Drives().RemovePhysical(10 + static_cast<int>(p));
        std::filesystem::remove_all(rig.root.HostPath("UI_3/log"));
        resident.push_back(ResidentKiB());
        if (b == 1 || b % 10 == 0)
            std::printf("batch %3u: resident %.1f MiB, host CPU per drive %.1f ms\n", b, resident.back() / 1024,
                        cpuPerDrive.back());
    }
    const unsigned ref = batches / 10;
    std::printf("resident after batch %u / after batch %u: %.3f (%.1f / %.1f MiB, target <= 1.05)\n", batches, ref,
                resident[batches - 1] / resident[ref - 1], resident[batches - 1] / 1024, resident[ref - 1] / 1024);
    const auto around = [&](unsigned last) {
        const unsigned first = last >= 5 ? last - 4 : 1;
        return MedianOf(std::vector<double>(cpuPerDrive.begin() + (first - 1), cpuPerDrive.begin() + last));
    };
    const Spread early = around(std::max(5u, ref)), late = around(batches);
    std::printf("host CPU per drive, batches to %u / batches to %u: %.3f (medians of five %.1f ms, %.1f to %.1f / "
                "%.1f ms, %.1f to %.1f; target <= 1.10)\n",
                batches, std::max(5u, ref), late.median / early.median, late.median, late.low, late.high, early.median,
                early.low, early.high);
    return 0;
}
