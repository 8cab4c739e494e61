// The simulated controller's boot ROM at power-on: it looks for a boot in
// the NAND and loads the code the boot names into RAM.
//
// Rules this firmware model follows (layouts in deviceio/TarqBootRom.h):
//   - The dies are searched in channel, CE, LUN order; on each, the ROM's
//     probe positions (TarqBootRom::RomProbePositions, rows of the LUN) are read
//     through the ECC until one holds a boot index: its signature and its
//     check byte (XOR of bytes 0 to 30) must be right.
//   - The boot table is read from the index's pages (up to three, each its
//     units times the index's DMA length at the index's column, a row of 0
//     or all ones ending the list); it must carry both magic words and its
//     check byte (XOR of all its other bytes).
//   - Each present segment's code is read from the table's page list, every
//     page its units per page times the table's DMA length at its column,
//     cut at the end of each item; the XOR of its dwords must give the
//     segment's sum. Every item is then loaded at its RAM address.
//   - A page that does not read (bad block, no such die, a read the ECC
//     cannot correct) or a piece past its page ends that probe or that boot;
//     the search goes on with the next position or die.
//   - A boot that loads starts the normal code.
// Nothing else is assumed: a drive whose NAND holds no boot that checks
// runs no code after power-on.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "deviceio/sim/TarqSimNand.h"
#include "platform/wintypes.h"

namespace TarqSim::fw {

struct BootLoad {
    BYTE channel = 0, ce = 0, lun = 0;    // the die whose boot loaded
    std::vector<std::pair<DWORD, std::vector<BYTE>>> items;  // RAM address, bytes
};

// The first boot of the NAND that checks, with the items it loads; false
// (and why the last candidate boot failed, or that none was found) else.
bool FindNandBoot(INandStore& nand, BootLoad& out, std::string& why);

}  // namespace TarqSim::fw
