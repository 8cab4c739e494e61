// The scan firmware's data scrambler as this station's drives define it: the
// seed a page's data is scrambled with is a fixed linear function of the low
// 16 bits of the page address. Every place that builds a page command (scan
// environments, the blank check, RDT reads) and the simulated drive take it
// from here, so they cannot drift apart. Drives whose firmware scrambles with
// another rule need it supplied here.
#pragma once

#include "platform/wintypes.h"

namespace TarqScrambler {

constexpr WORD kSeedFactor = 0x6D4B;
constexpr WORD kSeedOffset = 0x3A17;

// The 16-bit seed for the page address's low 16 bits.
constexpr WORD ScanSeed(DWORD pageAddress) {
    return static_cast<WORD>(static_cast<WORD>(pageAddress) * kSeedFactor + kSeedOffset);
}

}  // namespace TarqScrambler
