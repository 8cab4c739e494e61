#include "tests/support/SimulatedDrives.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "deviceio/sim/TarqSimNand.h"

namespace testsupport {

pindrel::ModelSetup WriteExampleModelFile(const ExampleDrive& drive, std::uint64_t seed, const std::string& folder) {
    pindrel::ModelSetup s = ExampleModelSetup(drive, seed);
    EXPECT_TRUE(pindrel::WriteSetupFile(folder, s)) << folder;
    return s;
}

std::shared_ptr<TarqSim::TarqSimDrive> MakeSimDrive(const pindrel::ModelSetup& setup, BYTE port) {
    std::string why;
    auto drive = ::MakeSimDrive(setup, port, &why);
    EXPECT_TRUE(drive) << why;
    return drive;
}

std::shared_ptr<TarqSim::TarqSimDrive> MakeExampleSimDrive(const ExampleDrive& drive, std::uint64_t seed, BYTE port) {
    return MakeSimDrive(ExampleModelSetup(drive, seed), port);
}

}  // namespace testsupport
