// Small checksums that firmware tables, images and headers use throughout the station.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

namespace PublicW32 {

// XOR of all bytes; 0 for an empty buffer.
BYTE CalcXorByte(const void* buf, std::size_t len);
// XOR of the len / 4 little-endian words; 1 to 3 trailing bytes are not covered.
DWORD CalcXorDword(const void* buf, std::size_t len);
DWORD SwapDword(DWORD value);
// djb2 over at most 65535 bytes (the count is 16 bits wide by design):
// h = h * 33 + byte, wrapping at 32 bits, starting from the seed.
DWORD CalcHash33(const void* buf, WORD count, DWORD seed);

}  // namespace PublicW32
