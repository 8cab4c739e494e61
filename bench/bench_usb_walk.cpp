// Hub-position location of every drive of a station against the floor it
// cannot go below: one plain recursive walk of the same recorded device tree
// that reads the same attribute files once each (class, port count, vendor,
// product, version of every USB device, and every disk's block link).
// Location asks the tree again on every call, as it must: hubs come and go
// between two drives. Prints the ratios at the end: locating 64 drives
// against the plain walk, and 64 ports against 16.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "drivewatch/DiskInfo.h"
#include "drivewatch/Locate.h"
#include "platform/driveregistry.h"
#include "platform/path.h"
#include "platform/sysfs.h"

namespace {

const std::string kData = STATION_TEST_DATA;

std::string DiskName(int i) {
    std::string s;
    for (++i; i > 0; i = (i - 1) / 26) s.insert(s.begin(), static_cast<char>('a' + (i - 1) % 26));
    return "sd" + s;
}

// Disk numbers 0..n-1 are the tree's disks sdb, sdc, ...
void UseTree(const std::string& tree, int disks) {
    plat::SetSysfsRoot(kData + "/sysfs/" + tree);
    plat::Drives().Clear();
    for (int i = 0; i < disks; ++i) plat::Drives().SetPhysical(i, "/dev/" + DiskName(i + 1));
}

void LocateAll(benchmark::State& state, const char* tree, int ports) {
    UseTree(tree, ports);
    // The log of out-of-range positions goes to a folder of the bench's own.
    plat::SetToolRoot(std::filesystem::temp_directory_path().string());
    std::vector<_STR_DISK_INFO> recs(static_cast<std::size_t>(ports));
    for (int i = 0; i < ports; ++i) InitDiskInfo(recs[static_cast<std::size_t>(i)], static_cast<BYTE>(i));
    for (auto _ : state) {
        drivewatch::CLocate loc;
        loc.SetLocateMode(static_cast<BYTE>(ports), 3, 0);
        for (auto& r : recs) loc.LocateDisk(r);
    }
    // Each drive has a port of its own when the walk placed them all.
    std::vector<bool> seen(static_cast<std::size_t>(ports));
    for (const auto& r : recs) {
        if (r.diskPortNo >= ports || seen[r.diskPortNo]) {
            state.SkipWithError("a drive was not placed on a port of its own");
            return;
        }
        seen[r.diskPortNo] = true;
    }
}

void BM_Locate16Ports(benchmark::State& state) { LocateAll(state, "bench-4hubs", 16); }
BENCHMARK(BM_Locate16Ports)->Unit(benchmark::kMillisecond);

void BM_Locate64Ports(benchmark::State& state) { LocateAll(state, "bench-16hubs", 64); }
BENCHMARK(BM_Locate64Ports)->Unit(benchmark::kMillisecond);

std::size_t ReadFile(const std::string& path) {
    char buf[256];
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool IsUsbDevice(const std::string& name) {
    return name.find(':') == std::string::npos && (name.compare(0, 3, "usb") == 0 || name.find('-') != std::string::npos);
}

std::size_t Walk(const std::string& dir) {
    std::size_t bytes = 0;
    for (const char* attr : {"bDeviceClass", "maxchild", "idVendor", "idProduct", "version"})
        bytes += ReadFile(dir + "/" + attr);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return bytes;
    std::vector<std::string> children;
    while (dirent* e = ::readdir(d))
        if (e->d_type == DT_DIR && e->d_name[0] != '.' && IsUsbDevice(e->d_name)) children.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& c : children) bytes += Walk(dir + "/" + c);
    return bytes;
}

void BM_PlainWalk64Ports(benchmark::State& state) {
    const std::string root = kData + "/sysfs/bench-16hubs";
    const std::string controller = root + "/devices/pci0000:00/0000:00:14.0";
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& e : std::filesystem::directory_iterator(controller))
            if (IsUsbDevice(e.path().filename().string())) bytes += Walk(e.path().string());
        for (int i = 0; i < 64; ++i) {
            char target[512];
            bytes += static_cast<std::size_t>(::readlink((root + "/block/" + DiskName(i + 1)).c_str(), target, sizeof target));
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PlainWalk64Ports)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("mode 3 set and 64 drives located / one plain walk of the tree", "BM_Locate64Ports",
                        "BM_PlainWalk64Ports", ", target 8 at most");
    reporter.PrintRatio("64 ports / 16 ports", "BM_Locate64Ports", "BM_Locate16Ports", ", target 5 at most");
    benchmark::Shutdown();
    return 0;
}
