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
#include "tests/support/ExampleDrives.h"

namespace testsupport {

// Geometry: the drive's channels (absent ones marked), CEs and LUNs, the
// part's planes and blocks, PAGE_OF_BLOCK pages a block with
// REAL_PAGE_OF_BLOCK as the address step, SECTOR_OF_PAGE x 512 main bytes
// and the rest of MAX_BYTE_PERPAGE as spare, the part's flash ID. Defects:
// factory-bad blocks, bad columns and wear of every populated die. The
// model's own seed is the same seed; no wear-out, flips or timing unless the
// caller sets them.
pindrel::ModelSetup ExampleModelSetup(const ExampleDrive& drive, std::uint64_t seed);

// Writes the simulator's geometry file into the folder (a host path) and
// returns the setup written.
pindrel::ModelSetup WriteExampleModelFile(const ExampleDrive& drive, std::uint64_t seed, const std::string& folder);

using ::SimulatedSerial;

// A simulated main-controller drive for a port, its flash in the example
// drive's model.
std::shared_ptr<TarqSim::TarqSimDrive> MakeExampleSimDrive(const ExampleDrive& drive, std::uint64_t seed, BYTE port);
// The drive watcher's builder; a model that cannot be built fails the test.
std::shared_ptr<TarqSim::TarqSimDrive> MakeSimDrive(const pindrel::ModelSetup& setup, BYTE port);

}  // namespace testsupport
