// The flash simulator's built libraries in a test's own tool root, where the
// simulated command set loads them from ("<root>/public/Pindrel/").
#pragma once

#include <string>

#include "tests/support/TempToolRoot.h"

namespace testsupport {

// Host folder of the built libRamPindrel.so and libPindrel_d.so.
std::string BuiltSimulatorFolder();
// Links both built libraries into <root>/public/Pindrel/.
void InstallSimulator(const TempToolRoot& root);
// Links one library file into <root>/public/Pindrel/ under the name lib<name>.so.
void InstallLibraryAs(const TempToolRoot& root, const std::string& builtFile, const std::string& name);

}  // namespace testsupport
