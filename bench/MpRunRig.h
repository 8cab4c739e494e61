// Whole production runs of an example drive through CMultiProduction, as the
// thread manager runs them, one thread per port, with nothing of the operator
// program around them: the bare runs the benchmarks of the ports and of the
// main job measure against.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ScanBenchRig.h"
#include "common/INI/IniFile.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "production/MultiProduction.h"
#include "tests/support/RecordingMainWindow.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/ToolTree.h"

namespace bench {

struct MpRunPort {
    std::shared_ptr<pindrel::CNandModel> model;
    std::shared_ptr<TarqSim::TarqSimDrive> sim;
    std::unique_ptr<CTarqCMD> cmd;
    _STR_DISK_PARAM rec{};
};

struct MpRunOptions {
    const char* drive = "B17A-1x1x1x2";
    // The NAND model holds each die's ready line low for its operation's
    // time, on a fake clock that jumps over the waits; off: untimed drives
    // on the real clock, as the station's simulated drives are.
    bool timed = true;
    // Timed drives on the real clock: their runs take the NAND time.
    bool realClock = false;
};

// The tool tree, the drive's parameter file, the erase plug-in and the GUID
// library (from guidDir) in a temporary tool root, and the simulated disks.
struct MpRunRig {
    explicit MpRunRig(std::string guidDir, MpRunOptions o = {}) : options(o), drive(testsupport::ExampleDriveByName(o.drive)) {
        CSettingConf::ReleaseInstance();
        testsupport::InstallToolTree(root);
        testsupport::OverlayFlashSections(root, "example-production");
        drive.SelectParamFile(root);
        PublicW32::IIniFile(CSettingConf::GetPrivateCfgPath()).WriteString("DEBUG", "MP_TYPE", "0");
        const std::filesystem::path guid = std::filesystem::path(root.Host()) / "public" / "DLL" / "Release" / "VaqGUID";
        std::filesystem::create_directories(guid);
        std::filesystem::create_symlink(guidDir + "/libVaqGUID.so", guid / "libVaqGUID.so");
        testsupport::InstallScanPlugin(root, "Grimpell");
    }
    ~MpRunRig() {
        window.reset();
        plat::Drives().Clear();
        CExtendFlashConf::ReleaseInstance();
        CMcuConf::ReleaseInstance();
        CSettingConf::ReleaseInstance();
        testsupport::RemoveTempToolFolder();
    }
    MpRunRig(const MpRunRig&) = delete;
    MpRunRig& operator=(const MpRunRig&) = delete;

    // A fresh drive on a port from the seed: its own model and defects. The
    // RDT download's drive has neither factory-bad blocks nor bad columns
    // (its device model starts all good, and the read/write check takes the
    // top blocks as they come and compares whole pages) and is untimed: on
    // the timed model the RDT-scan boot fails (8621).
    std::unique_ptr<MpRunPort> MakeSeededPort(BYTE port, std::uint64_t seed, bool forRdt = false) {
        auto p = std::make_unique<MpRunPort>();
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(drive, seed);
        if (forRdt)
            for (auto& die : setup.defects) {
                die.factoryBad.clear();
                die.badColumns.clear();
            }
        // The table writer reads every page back whole.
        if (wholeColumns)
            for (auto& die : setup.defects) die.badColumns.clear();
        setup.params.timing.enabled = options.timed && !forRdt && !untimed;
        std::string why;
        p->model = pindrel::BuildModel(setup, &why);
        if (!p->model) return nullptr;
        TarqSim::DriveConfig config;
        config.serial = testsupport::SimulatedSerial(port);
        p->sim = std::make_shared<TarqSim::TarqSimDrive>(config, std::make_shared<TarqSim::ModelNandStore>(p->model));
        p->sim->SetRunningCode("CODE");
        const int disk = 10 + port;
        opener->AttachDisk(disk, p->sim);
        p->cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        if (p->cmd->Init(&b) != 1 || p->cmd->OpenDevice(disk, "", 1) != 1) return nullptr;
        drive.FillDiskParam(p->rec, port, static_cast<BYTE>(disk), static_cast<char>('E' + port));
        p->rec.pCmd = p->cmd.get();
        p->rec.hMainWnd = window->Handle();
        return p;
    }
    // The normal flow whole: scan kind 1 (the whole-page check plug-in), tables
    // and advance data written, SMART checked; the SATA log and the file system
    // left out, as they need a block node. Untimed, as the main job's drives
    // are unless flagged timed (the bench that wants NAND time clears untimed).
    void UseFastScan() {
        UseScan("1", "Ulvaste");
        wholeColumns = true;
    }
    // The same with the parameter's default scan (kind 2: every block erased,
    // check pages read, erased again), as the main job runs it, on drives that
    // keep their bad columns.
    void UseDefaultScan() { UseScan("0", "Harnoce"); }
    void UseScan(const char* scanType, const char* plugin) {
        PublicW32::IIniFile param(root.HostPath("ssd/conf/MP_" + drive.name + ".conf"));
        param.WriteString("TEST_PROCEDURE", "SCAN_TYPE", scanType);
        param.WriteString("TEST_PROCEDURE", "EN_FORMAT", "False");
        PublicW32::IIniFile priv(CSettingConf::GetPrivateCfgPath());
        priv.WriteString("DEBUG", "IS_WRITE_SATA_LOG", "False");
        testsupport::InstallScanPlugin(root, plugin);
        untimed = true;
        CExtendFlashConf::ReleaseInstance();
        CSettingConf::ReleaseInstance();
    }
    // Drives without bad columns, as the normal flow's table writing needs
    // them; untimed drives whatever the options say.
    bool wholeColumns = false;
    bool untimed = false;
    std::unique_ptr<MpRunPort> MakePort(BYTE port, bool forRdt = false) { return MakeSeededPort(port, 100 + runs++, forRdt); }

    // Runs every port at once, each on its own thread; true when all passed.
    static bool RunAll(const std::vector<std::unique_ptr<MpRunPort>>& ports) {
        std::vector<int> passed(ports.size(), 0);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < ports.size(); ++i)
            threads.emplace_back([&, i] {
                CMultiProduction mp;
                passed[i] = mp.Init(&ports[i]->rec) && mp.Production() ? 1 : 0;
            });
        for (auto& t : threads) t.join();
        for (int ok : passed)
            if (!ok) return false;
        return true;
    }
    // Untimed runs of one port, so that what the first run of a process
    // fills (code files, settings, paths) is there.
    bool WarmUp(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            {
                std::unique_ptr<MpRunPort> port = MakePort(0);
                if (!port) return false;
                CMultiProduction mp;
                if (!mp.Init(&port->rec) || !mp.Production()) return false;
            }
            std::filesystem::remove_all(root.HostPath("UI_3/log"));
        }
        return true;
    }

    MpRunOptions options;
    std::unique_ptr<plat::FakeClock> clock =
        options.timed && !options.realClock ? std::make_unique<plat::FakeClock>(1000000, true) : nullptr;
    std::unique_ptr<plat::ScopedClock> clockGuard = clock ? std::make_unique<plat::ScopedClock>(*clock) : nullptr;
    testsupport::TempToolRoot root;
    const testsupport::ExampleDrive& drive;
    std::shared_ptr<TarqSim::TarqSimOpener> opener = std::make_shared<TarqSim::TarqSimOpener>();
    std::shared_ptr<TimedOpener> timed = std::make_shared<TimedOpener>(opener);
    plat::ScopedDeviceOpener guard{timed};
    std::unique_ptr<testsupport::CRecordingMainWindow> window = std::make_unique<testsupport::CRecordingMainWindow>();
    unsigned runs = 0;
};

}  // namespace bench
