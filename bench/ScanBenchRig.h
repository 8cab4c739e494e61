// What the scan benchmarks run on: an example drive's settings in a
// temporary tool tree, its flash configuration and device-information
// records, the simulated main-controller drive with the drive's NAND model
// (seed 5, zero NAND latency, fake clock), the command set opened on it and
// the normal-scan environment and device. ok says whether all of it came up.
//
// The simulated drive stands for the drive's firmware: what it spends on a
// command is the drive's time, not the station's. Every open of the drive
// goes through a pass-through that adds up the wall time spent inside the
// drive, and the CPU time the calling thread spent there (its own clock, so
// time the thread waited for a core is not counted), so a benchmark can tell
// the station's own time and CPU from the drive's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "common/SettingConf.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "scan/NorScanEnvir.h"
#include "scan/TarqScanDev.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace bench {

// The calling thread's CPU time so far.
inline std::uint64_t ThreadCpuNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Sums a device's commands add to: wall time inside the drive, the calling
// thread's CPU time inside it, and their number.
struct DriveSums {
    std::atomic<std::uint64_t> ns{0};
    std::atomic<std::uint64_t> cpuNs{0};
    std::atomic<std::uint64_t> count{0};
};

// Adds one command that began at start, with the calling thread's CPU clock
// at cpu, to sums.
inline void AddCommand(DriveSums& sums, std::chrono::steady_clock::time_point start, std::uint64_t cpu) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    sums.cpuNs.fetch_add(ThreadCpuNow() - cpu, std::memory_order_relaxed);
    sums.ns.fetch_add(static_cast<std::uint64_t>(ns.count()), std::memory_order_relaxed);
    sums.count.fetch_add(1, std::memory_order_relaxed);
}

// The CPU time the timing of one command costs its thread outside the window
// it adds to the drive's share (the thread CPU clock is a system call, about
// two microseconds on some machines, and half of each reading lies outside).
// The station does not spend it: a host CPU figure takes it off, once per
// command. The least of a few rounds, as the machine's noise only adds.
inline double TimingNsPerCommand() {
    static const double ns = [] {
        constexpr int kCommands = 20000;
        double least = 0;
        for (int round = 0; round < 5; ++round) {
            DriveSums sums;
            const std::uint64_t before = ThreadCpuNow();
            for (int i = 0; i < kCommands; ++i) {
                const std::uint64_t cpu = ThreadCpuNow();
                const auto start = std::chrono::steady_clock::now();
                AddCommand(sums, start, cpu);
            }
            const std::uint64_t spent = ThreadCpuNow() - before;
            const double outside =
                static_cast<double>(spent > sums.cpuNs ? spent - sums.cpuNs.load() : 0) / kCommands;
            if (round == 0 || outside < least) least = outside;
        }
        return least;
    }();
    return ns;
}

// A device whose commands add to shared sums.
class TimedPassThrough final : public plat::IPassThrough {
  public:
    TimedPassThrough(std::shared_ptr<plat::IPassThrough> inner, std::shared_ptr<DriveSums> sums)
        : inner_(std::move(inner)), sums_(std::move(sums)) {}
    std::string Node() const override { return inner_->Node(); }
    // ATA and NVMe commands reach the drive through here as well (the base
    // class turns an ATA command into a SCSI one on this object).
    void ExecScsi(const plat::ScsiRequest& req, plat::ScsiResult& res) override {
        const std::uint64_t cpu = ThreadCpuNow();
        const auto start = std::chrono::steady_clock::now();
        inner_->ExecScsi(req, res);
        Add(start, cpu);
    }
    void ExecNvme(const plat::NvmeCommand& cmd, plat::NvmeResult& res) override {
        const std::uint64_t cpu = ThreadCpuNow();
        const auto start = std::chrono::steady_clock::now();
        inner_->ExecNvme(cmd, res);
        Add(start, cpu);
    }
    bool LockVolume(bool lock) override { return inner_->LockVolume(lock); }
    DWORD MaxTransfer() const override { return inner_->MaxTransfer(); }
    bool AnswersInProcess() const override { return inner_->AnswersInProcess(); }

  private:
    void Add(std::chrono::steady_clock::time_point start, std::uint64_t cpu) { AddCommand(*sums_, start, cpu); }
    std::shared_ptr<plat::IPassThrough> inner_;
    std::shared_ptr<DriveSums> sums_;
};

// Opens through another opener and hands out timed devices.
class TimedOpener final : public plat::IDeviceOpener {
  public:
    explicit TimedOpener(std::shared_ptr<plat::IDeviceOpener> inner) : inner_(std::move(inner)) {}
    DWORD Open(const std::string& node, const plat::OpenOptions& opt,
               std::shared_ptr<plat::IPassThrough>& out) override {
        std::shared_ptr<plat::IPassThrough> dev;
        const DWORD err = inner_->Open(node, opt, dev);
        if (err == ERROR_SUCCESS && dev) out = std::make_shared<TimedPassThrough>(std::move(dev), sums_);
        return err;
    }
    // Wall time spent inside the drive since the last call.
    std::uint64_t TakeNs() { return sums_->ns.exchange(0); }
    // CPU time the drive's callers spent inside it since the last call.
    std::uint64_t TakeCpuNs() { return sums_->cpuNs.exchange(0); }
    // Requests the drive received since the last call.
    std::uint64_t TakeCount() { return sums_->count.exchange(0); }

  private:
    std::shared_ptr<plat::IDeviceOpener> inner_;
    std::shared_ptr<DriveSums> sums_ = std::make_shared<DriveSums>();
};

struct ScanRig {
    plat::FakeClock clock{1000000, true};
    plat::ScopedClock clockGuard{clock};
    testsupport::TempToolRoot root;
    const testsupport::ExampleDrive drive;
    std::shared_ptr<TarqSim::TarqSimOpener> opener = std::make_shared<TarqSim::TarqSimOpener>();
    std::shared_ptr<TimedOpener> timed = std::make_shared<TimedOpener>(opener);
    plat::ScopedDeviceOpener guard{timed};
    std::shared_ptr<TarqSim::TarqSimDrive> sim;
    std::unique_ptr<CTarqCMD> cmd;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_EXTEND_FLASH_INFO ext{};
    _STR_DISK_PARAM rec{};
    _STR_DEVICE_INFO normal, slc;
    std::unique_ptr<scan::CTarqNorScanEnvir> envir;
    std::unique_ptr<scan::CTarqNorScanDev> dev;
    bool ok = false;

    explicit ScanRig(const std::string& driveName) : ScanRig(testsupport::ExampleDriveByName(driveName)) {}
    // A drive of an example part in a topology of the caller's.
    explicit ScanRig(const testsupport::ExampleDrive& example) : drive(example) {
        CSettingConf::ReleaseInstance();
        testsupport::InstallToolTree(root);
        drive.WriteSettings(root);
        drive.FillDiskParam(rec, 2, 3);
        flash = devgen::FixtureFlash(drive.part.flashId);
        if (!GetExtendFlashInfo(drive.FlashSelect(), drive.part.flashId, &ext)) return;
        if (!InitDeviceInfo(&normal, &rec, 1, 1, flash.get(), &ext)) return;
        if (!InitDeviceInfo(&slc, &rec, 0, 1, flash.get(), &ext)) return;
        sim = testsupport::MakeExampleSimDrive(drive, 5, 2);
        opener->AttachDisk(3, sim);
        cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        if (cmd->Init(&b) != 1 || cmd->OpenDevice(3, "", 1) != 1) return;
        envir = std::make_unique<scan::CTarqNorScanEnvir>(cmd.get(), "Bench");
        envir->InitEnvir(flash.get(), &ext, &normal, &slc);
        dev = std::make_unique<scan::CTarqNorScanDev>(cmd.get(), flash.get());
        ok = true;
    }
    ~ScanRig() {
        dev.reset();
        envir.reset();
        cmd.reset();
        plat::Drives().Clear();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        CSettingConf::ReleaseInstance();
        testsupport::RemoveTempToolFolder();
    }
    ScanRig(const ScanRig&) = delete;
    ScanRig& operator=(const ScanRig&) = delete;
};

}  // namespace bench
