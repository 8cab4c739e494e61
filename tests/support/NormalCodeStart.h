// Starting a produced drive's normal firmware on the simulated controller the
// way the drive does at power-on: the code takes its UDP and G0 UDP from the
// fly-code images in the NAND, the newest index and the super index from
// their table pages, copies them into RAM and runs as "CODE" (with its G0
// core, the jump's normal mode).
//
// Everything is read from the simulated drive's own NAND, so a test that
// changed the stored bytes sees the change in RAM, as the firmware would.
// Where the pieces lie comes from the produced drive's record of what was
// written (a drive's firmware finds them through its boot index).
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "tests/support/ProducedDrive.h"

class CBasicCMD;

namespace TarqSim {
class TarqSimDrive;
}

namespace testsupport {

// RAM places of what the normal firmware loads.
constexpr DWORD kNormalCodeUdpRam = 0x45A800;
constexpr DWORD kNormalCodeG0UdpRam = 0x45D200;
constexpr DWORD kNormalCodeSuperIndexRam = 0x470040;
constexpr DWORD kNormalCodeIndexRam = 0x470090;

struct NormalCodeImages {
    std::vector<BYTE> udp;         // the start of fly-code image 0, UDP length
    std::vector<BYTE> g0Udp;       // the start of fly-code image 1, G0 UDP length
    std::vector<BYTE> index;       // the index table's clusters, without user data
    std::vector<BYTE> superIndex;  // the super index
};

// The images as the drive's NAND holds them now. False (and why) when a
// piece's page is not programmed or cannot be read.
bool ReadNormalCodeImages(const ProducedDrive& d, TarqSim::TarqSimDrive& drive, NormalCodeImages& out,
                          std::string& why);

// Reads the images, gives them to the drive's firmware model and jumps to the
// normal code with a RAM jump through cmd, a command set opened on the
// drive. False (and why) when the images cannot be read, the jump is refused
// or the drive does not run "CODE" afterwards.
bool StartProducedNormalCode(const ProducedDrive& d, TarqSim::TarqSimDrive& drive, CBasicCMD* cmd, std::string& why);

}  // namespace testsupport
