// The simulated firmware's answers to the vendor requests the production
// flows send by number around a scan: per-CE status and state queries, the
// "no off-line scan" request, the layer query and the production result.
//
// Rules this firmware model follows (all settable through the state):
//   - 0x5F (reply): the scan code's 16 per-CE status bytes, byte
//     channel x 4 + CE; 0 = ready. Power-on: all 0.
//   - 0x24 (reply): 512 bytes; bytes 0-15 the write-table code's CE states
//     (3 = ready), bytes 256-271 the CE marks (1 = marked). Power-on: every
//     state 3, no mark.
//   - 0x58 (header only): the firmware is not to start its own off-line
//     scan. Counted. A refusing drive aborts the command: the reply read
//     ends with an ATA error, so the refusal cannot be mistaken for a yes.
//   - 0x81 (reply): the layer bytes of channels 0-3 x CEs 0-3 in bytes 0-15
//     (1 = 28 layers, 2 = 48 layers), the rest 0. Power-on: all 0.
//   - 0x80 (write): the production result; the drive keeps data byte 0 as
//     its pass byte (1 pass, 0 fail) and counts the results. A refusing
//     drive fails the write: nothing is kept or counted.
//   - 0x5C (write): starts the cache scan; counted.
//   - 0x5D (reply): the cache scan's 512-byte result: bytes 0-3 the result
//     word (0 pass), bytes 508-511 the XOR of the 127 words before it. A
//     spoiled check word has its low bit flipped. Power-on: pass, sound.
//   - 0x5E (reply): the shallow erase check, one 4-byte entry per die at
//     4 x (4 x channel + die), die = CE x LUNs per chip + LUN; a failed die's
//     entry starts with 0xFF. Power-on: no failed die.
//   - 0x65 (reply): the transfer-adjust check keeps the 264-byte block list
//     of each request (from parameter byte 0) and answers 64 16-bit values:
//     those set for the request's pass (its position among the requests
//     kept), else all 0.
//   - 0x85 (reply): the cache read-back measurement. The request's 28
//     parameter bytes (channel at 0, CE at 1, group start u16 at 10) are
//     kept in order; the 1536-byte reply holds at byte 1024 the u32 speed
//     set for the request's channel and CE, else the default speed.
//     Power-on: every speed 1000, nothing kept.
//   - Other groups are not this handler's.
//
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

namespace TarqSim::fw {

struct VendorRequestState {
    std::array<BYTE, 16> scanCeStatus{};   // 0x5F
    std::array<BYTE, 16> tabCeState{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};  // 0x24, bytes 0-15
    std::array<BYTE, 16> tabCeMark{};      // 0x24, bytes 256-271
    std::array<BYTE, 16> layers{};         // 0x81
    bool refuseDontOffline = false;        // 0x58 aborted
    DWORD dontOfflineCount = 0;            // 0x58 taken
    std::optional<BYTE> passByte;          // 0x80: data byte 0 of the latest result
    DWORD resultCount = 0;                 // 0x80 taken
    bool refuseResult = false;             // 0x80 write fails
    DWORD cacheScanStarts = 0;             // 0x5C taken
    DWORD cacheScanResult = 0;             // 0x5D bytes 0-3
    bool spoilCacheCheck = false;          // 0x5D check word wrong
    std::set<std::pair<BYTE, BYTE>> shallowFailedDies;  // 0x5E: {channel, die}
    std::vector<std::array<BYTE, 264>> adjRequests;     // 0x65: each request's block list
    std::vector<std::array<WORD, 64>> adjReplies;       // 0x65: the reply of pass k
    DWORD cacheReadBackSpeed = 1000;                    // 0x85: speed of a CH/CE without its own
    std::map<std::pair<BYTE, BYTE>, DWORD> cacheReadBackSpeeds;  // 0x85: {channel, CE} -> speed
    std::vector<std::array<BYTE, 28>> cacheReadBackRequests;     // 0x85: every request's parameters
};

class CVendorRequestHandler {
  public:
    static bool IsMine(BYTE group);

    // A write of group with its data; false when the group is not this handler's.
    bool Write(BYTE group, const BYTE* data, DWORD len);
    // The reply data of group into data (len bytes, zeroed by the caller);
    // params are the request header's parameter bytes (444).
    void Read(BYTE group, const BYTE* params, BYTE* data, DWORD len);
    // True when the drive aborts the reply of group instead of answering.
    bool Refuses(BYTE group) const;
    // True when the drive fails the data write of group.
    bool RefusesWrite(BYTE group) const;

    VendorRequestState& State() { return state_; }
    const VendorRequestState& State() const { return state_; }

  private:
    VendorRequestState state_;
};

}  // namespace TarqSim::fw
