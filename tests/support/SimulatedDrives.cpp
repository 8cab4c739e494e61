/*
 * Builds simulated drives and copies of their flash models. MakeExampleSimDrive turns an example
 * drive and a seed into a model setup and passes it to MakeSimDrive, which calls the global
 * builder of the same name. CopyNandModel builds a second model from a setup, then brings over the
 * pages and after them each die's block states.
 */
#include "tests/support/SimulatedDrives.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "deviceio/sim/TarqSimNand.h"
#include "outside/RamPindrel/NandModel.h"

namespace testsupport {

pindrel::ModelSetup WriteExampleModelFile(const ExampleDrive& drive, std::uint64_t seed, const std::string& folder) {
    pindrel::ModelSetup s = ExampleModelSetup(drive, seed);
    EXPECT_TRUE(pindrel::WriteSetupFile(folder, s)) << folder;
    return s;
}

std::shared_ptr<TarqSim::TarqSimDrive> MakeSimDrive(const pindrel::ModelSetup& setup, BYTE port) {
    std::string why;
    // The leading :: is needed: without it the name finds this namespace's two-argument function
    // and the call does not compile.
    auto drive = ::MakeSimDrive(setup, port, &why);
    // This failure does not end the test, so a null drive still reaches the caller.
    EXPECT_TRUE(drive) << why;
    return drive;
}

std::shared_ptr<TarqSim::TarqSimDrive> MakeExampleSimDrive(const ExampleDrive& drive, std::uint64_t seed, BYTE port) {
    return MakeSimDrive(ExampleModelSetup(drive, seed), port);
}

std::shared_ptr<pindrel::CNandModel> CopyNandModel(pindrel::CNandModel& from, const pindrel::ModelSetup& setup) {
    std::shared_ptr<pindrel::CNandModel> to = pindrel::BuildModel(setup);
    // The pages are shared, not copied: tests make many copies of drives of
    // some hundred megabytes, and a copy's writes stay its own.
    if (!to || !to->SharePagesOf(from)) return nullptr;
    const pindrel::Geometry& g = from.GetGeometry();
    for (BYTE ch = 0; ch < g.channels; ++ch)
        for (BYTE ce = 0; ce < g.cesPerChannel; ++ce)
            for (BYTE lun = 0; lun < g.lunsPerCe; ++lun) {
                const pindrel::DieAddr die{ch, ce, lun};
                // The loops cover the whole geometry, so positions without a valid die are
                // skipped.
                if (!from.ValidDie(die)) continue;
                for (DWORD b = 0; b < g.blocksPerLun; ++b) {
                    DWORD erases = 0;
                    bool bad = false;
                    from.BlockState(die, b, erases, bad);
                    to->RestoreBlockState(die, b, erases, bad);
                }
            }
    return to;
}

}  // namespace testsupport
