// A simulated drive's kept state: what a real drive holds over a power cycle
// and between two jobs of the line (its NAND, its user area, what its
// controller keeps in its own flash), under the station's folder
// sim/kept/<name>/:
//   drive.bin   the controller's state (TarqSimDrive::KeptState)
//   disk.img    the user area, sparse as the drive's working image is
//   data\LastData\Pindrel\CHANNEL_<c>\CE_<e>\  the NAND (outside/RamPindrel/PageFiles.h)
// A state is saved whole or not at all: it is written beside the folder and
// put in its place by one rename, so a run killed while saving leaves the
// state before it; no start or lay-out removes a kept state.
#pragma once

#include <string>

#include "deviceio/sim/TarqSimDrive.h"

namespace keptdrive {

// The folder of the station's kept drives, <tool root>/sim/kept.
std::string KeptRoot();
// Whether a name may name a kept drive: letters, digits, '.', '_' and '-',
// not starting with '.', at most 64 characters (it names a folder under
// KeptRoot and nothing else).
bool ValidKeptName(const std::string& name);

// Puts the kept state of the folder into a drive as built: its NAND, its
// controller's state, and the drive's power-on (it then runs the code its
// NAND boots, as a produced drive does). The user area is copied by
// TakeKeptDisk once the drive's working image is known. found is false, and
// the drive unchanged, when the folder holds no state yet. False with why
// for a state that cannot be taken (made for another flash, damaged).
bool LoadKeptDrive(const std::string& folder, TarqSim::TarqSimDrive& drive, bool& found, std::string& why);
// Copies the kept user area of the folder (if any) into the working image
// file the drive will use; false with why when it cannot be copied.
bool TakeKeptDisk(const std::string& folder, const std::string& image, std::string& why);
// Writes the drive's state to the folder, whole or not at all; image is the
// drive's working image of its user area (empty: none). False with why,
// the folder then holding the state it held before.
bool SaveKeptDrive(const std::string& folder, TarqSim::TarqSimDrive& drive, const std::string& image, std::string& why);

}  // namespace keptdrive
