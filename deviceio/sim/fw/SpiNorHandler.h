// The simulated SPI NOR flash that a drive booting from SPI carries, reached
// through vendor group 0x54.
//
// Rules this firmware model follows ("p[n]" is byte n of the request
// header's parameter area):
//   - The flash holds 2 MiB unless resized (Resize); power-on and a resize
//     leave every byte erased (0xFF).
//   - 0x54/2 (a header, then a reply without data): erases the 4 KiB sector
//     holding the offset p[0..3] to 0xFF. The word p[4..7] is kept
//     (LastEraseWord) and not interpreted. A sector past the end, or one set
//     to fail, fails the command through the reply's status and is left as
//     it was.
//   - 0x54/0 (a header with data): programs p[4..5] bytes of the data at the
//     offset p[0..3]. Programming only clears bits (each byte becomes the AND
//     of what it held and the data), as on a real NOR part: bytes written
//     twice without an erase between hold the AND of both. A length of 0 or
//     one longer than the data sent, a range past the end, or a write
//     starting at an offset set to fail fails the command (the drive aborts
//     it) and changes nothing. p[6..7] (the sector count) is not checked.
//   - 0x54/1 (a header, then a reply): the reply's data holds p[4..5] bytes
//     from the offset p[0..3], the rest of the reply 0. A range past the end
//     fails the command through the reply's status.
//   - Stuck bits: a byte's bits in the stuck-at-1 mask never program to 0,
//     those in the stuck-at-0 mask never erase to 1.
//   - Other groups are not this handler's.
//
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "platform/wintypes.h"

namespace TarqSim::fw {

class CSpiNorHandler {
  public:
    static constexpr BYTE kGroup = 0x54;
    static constexpr DWORD kDefaultSize = 2u << 20;
    static constexpr DWORD kSectorSize = 4096;

    CSpiNorHandler() { Resize(kDefaultSize); }

    static bool IsMine(BYTE group) { return group == kGroup; }

    // The data form (sub-code 0): false when the drive refuses the write.
    bool Write(BYTE subCode, const BYTE* params, const BYTE* data, DWORD len);
    // The reply forms (sub-codes 1 and 2): false fails the reply's status.
    bool Read(BYTE subCode, const BYTE* params, BYTE* data, DWORD len);

    // Erases the whole flash to the new size.
    void Resize(DWORD bytes);
    const std::vector<BYTE>& Image() const { return Laid(); }
    std::vector<BYTE> Bytes(DWORD offset, DWORD len) const;
    // Puts bytes as they are (no program rule): a test's starting state.
    void Poke(DWORD offset, const std::vector<BYTE>& bytes);

    // Faults, until cleared.
    void FailEraseOf(DWORD sectorOffset) { failErase_.insert(sectorOffset / kSectorSize * kSectorSize); }
    void FailWriteAt(DWORD offset) { failWrite_.insert(offset); }
    void StickBits(DWORD offset, BYTE stuckAtOne, BYTE stuckAtZero);
    void ClearFaults();

    // Erases and writes taken (refused ones not counted).
    DWORD Erases() const { return erases_; }
    DWORD Writes() const { return writes_; }
    DWORD LastEraseWord() const { return lastEraseWord_; }

  private:
    bool InRange(DWORD offset, DWORD len) const {
        return offset <= size_ && len <= size_ - offset;
    }
    // The flash's bytes, laid out at the first access: most drives never use
    // their SPI flash, and an erased image is megabytes of 0xFF a drive.
    std::vector<BYTE>& Laid() const {
        if (image_.size() != size_) image_.assign(size_, 0xFF);
        return image_;
    }
    void ApplyStuck(DWORD from, DWORD len);

    DWORD size_ = 0;
    mutable std::vector<BYTE> image_;
    std::set<DWORD> failErase_;
    std::set<DWORD> failWrite_;
    std::map<DWORD, std::pair<BYTE, BYTE>> stuck_;  // offset -> (stuck at 1, stuck at 0)
    DWORD erases_ = 0;
    DWORD writes_ = 0;
    DWORD lastEraseWord_ = 0;
};

}  // namespace TarqSim::fw
