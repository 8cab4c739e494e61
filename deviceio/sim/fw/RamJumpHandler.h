// The simulated controller's RAM and the jump blocks that start code in it
// (command groups 0x11 and 0x12, and what the identify block and the
// RDT-scan-code query say about the running code).
//
// Rules this firmware model follows (layouts in deviceio/TarqJumpBlock.h):
//   - RAM is byte-addressed and sparse; unwritten bytes read as 0.
//   - RAM address 0 holds the boot image from power-on (kBootImage); its bytes
//     1 to 3 give the boot entry (TarqJump::EntryOf), read anew at every jump,
//     so a test that pokes RAM 0 changes it.
//   - A RAM write through group 0x11 is a download: contiguous writes (the 32 KB
//     pieces of one transfer, at increasing addresses) form one region whose
//     first address is the image's load address; a write whose first bytes
//     announce its own address as their entry begins a new image even inside
//     an older region (RAM-test patterns, another image). Pokes by tests are
//     not downloads.
//   - A jump block that is not valid (flag byte not 1, wrong XOR) is ignored.
//   - Mode 3 to the boot entry starts "BOOT". Mode 3 to an address inside a
//     downloaded region (the one with the highest load address at or below
//     it) starts the image named by the region's load address:
//     0x420000 "G3 SCAN", 0x3E0000 "RDT_SCAN"; any other entry is ignored.
//     An image that names itself (TarqJump::kImageNameMarker behind the
//     entry address, inside a downloaded region) runs under its own name.
//   - Mode 2 or 0xC002 starts "CODE" whatever the entry.
//   - Other modes are ignored. An ignored jump leaves the running code as it
//     was.
//   - The running code's name is the identify block's second firmware text
//     (until the first jump, the drive's configured firmware text), and the
//     RDT-scan-code query answers yes while "RDT_SCAN" runs.
// Faults (taken by the transport core and passed in): a jump to ignore, a read
// whose first byte comes back inverted.
//
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include <array>
#include <map>
#include <string>

#include "platform/wintypes.h"

namespace TarqSim::fw {

class CRamJumpHandler {
  public:
    // The entry of the boot image at RAM 0 after power-on.
    static constexpr DWORD kBootEntry = 0x1000;

    CRamJumpHandler();

    // A download (group 0x11 write) of n bytes at address.
    void Download(DWORD address, const BYTE* data, DWORD n);
    // A read (group 0x11) of n bytes at address; changeOneByte inverts the first.
    // changeLastByte: the last byte read comes back changed instead of the first.
    void Read(DWORD address, BYTE* out, DWORD n, bool changeOneByte, bool changeLastByte = false) const;
    // Bytes written without counting as a download (power-on set-up, tests).
    void Poke(DWORD address, const BYTE* data, DWORD n);

    // True when the block would be acted on (before faults are considered).
    static bool IsValidJump(const BYTE* block, DWORD len);
    // Acts on a valid jump block.
    void Jump(const BYTE* block, DWORD len);

    // The name of the running code; empty until a jump started one.
    const std::string& Running() const { return running_; }
    void SetRunning(std::string name) { running_ = std::move(name); }
    bool RdtScanRunning() const;

  private:
    // The name an image loaded at start gives itself; empty when it gives none.
    std::string OwnName(DWORD start) const;
    BYTE At(DWORD address) const;

    std::map<DWORD, std::array<BYTE, 512>> memory_;  // by sector-aligned address
    std::map<DWORD, DWORD> regions_;                 // load address -> end (exclusive)
    std::string running_;
};

}  // namespace TarqSim::fw
