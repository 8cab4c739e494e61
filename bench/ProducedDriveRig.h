// A drive as production left it, for the benchmarks that read one back: a
// copy of its NAND behind the simulated main-controller drive, every command
// costing a latency of the station clock, and the command set opened on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench/ScanBenchRig.h"
#include "tests/support/ProducedDrive.h"

namespace bench {

// The produced drive with the most NAND bytes: the largest example drive the
// benches measure on; null when none could be produced.
inline const testsupport::ProducedDrive* LargestProducedDrive() {
    auto bytes = [](const testsupport::ProducedDrive* d) {
        const auto& g = d->geometry;
        return std::uint64_t{g.channels} * g.cesPerChannel * g.lunsPerCe * g.blocksPerLun * g.pagesPerBlock *
               g.pageBytes;
    };
    const testsupport::ProducedDrive* largest = nullptr;
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        const testsupport::ProducedDrive* d = testsupport::GetProducedDrive(name);
        if (d != nullptr && (largest == nullptr || bytes(d) > bytes(largest))) largest = d;
    }
    return largest;
}

// The produced drive on nand (a copy of its NAND) under disk number disk of
// the rig's opener.
inline std::shared_ptr<TarqSim::TarqSimDrive> AttachProducedDrive(const testsupport::ProducedDrive& produced,
                                                                  ScanRig& rig,
                                                                  std::shared_ptr<pindrel::CNandModel> nand,
                                                                  DWORD latencyUs, int disk) {
    TarqSim::DriveConfig config;
    config.serial = testsupport::SimulatedSerial(static_cast<BYTE>(disk));
    auto sim = std::make_shared<TarqSim::TarqSimDrive>(config, std::make_shared<TarqSim::ModelNandStore>(nand));
    sim->SetRunningCode(produced.runningCode);
    sim->SetCommandLatency(latencyUs);
    rig.opener->AttachDisk(disk, sim);
    return sim;
}

// The command set opened on disk number disk; null when it does not open.
inline std::unique_ptr<CTarqCMD> OpenTarqCmd(int disk) {
    auto cmd = std::make_unique<CTarqCMD>();
    _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
    if (cmd->Init(&b) != 1 || cmd->OpenDevice(disk, "", 1) != 1) return nullptr;
    return cmd;
}

}  // namespace bench
