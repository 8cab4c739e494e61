// Simulated drives made from the example drives: the NAND model of a drive
// and seed (geometry from its part, defects from its seeded generator), the
// simulator's geometry file at a flash-model path, and a simulated
// main-controller drive on that model for a port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "deviceio/sim/TarqSimDrive.h"
#include "drivewatch/SimSource.h"
#include "outside/RamPindrel/ModelSetup.h"

namespace pindrel {
class CNandModel;
}
#include "tests/support/ExampleDrives.h"

namespace testsupport {

// The NAND model of a drive and seed (drivewatch/ExampleDrives.h).
using exampledrive::ExampleModelSetup;

// Writes the simulator's geometry file into the folder (a host path) and
// returns the setup written.
pindrel::ModelSetup WriteExampleModelFile(const ExampleDrive& drive, std::uint64_t seed, const std::string& folder);

using ::SimulatedSerial;

// A simulated main-controller drive for a port, its flash in the example
// drive's model.
std::shared_ptr<TarqSim::TarqSimDrive> MakeExampleSimDrive(const ExampleDrive& drive, std::uint64_t seed, BYTE port);
// The drive watcher's builder; a model that cannot be built fails the test.
std::shared_ptr<TarqSim::TarqSimDrive> MakeSimDrive(const pindrel::ModelSetup& setup, BYTE port);

// A copy of a drive's NAND model of the setup it was built from: the pages
// are shared, not copied, and the copy's writes stay its own; the block
// states (wear, grown-bad) come along. Null when it cannot be built.
std::shared_ptr<pindrel::CNandModel> CopyNandModel(pindrel::CNandModel& from, const pindrel::ModelSetup& setup);

}  // namespace testsupport
