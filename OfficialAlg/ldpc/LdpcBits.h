// Bit arrays of one bit per byte (0 or 1) and packed bytes, most significant
// bit first: the form the codec's interfaces and its callers exchange.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldpc {
// bits[8 * i + k] = bit 7 - k of bytes[i], for n bytes.
void SpreadBytes(const uint8_t* bytes, size_t n, uint8_t* bits);
// The reverse for nbits bits (bit 0 of each byte of bits), into ceil(nbits / 8)
// bytes; the unused low bits of a last partial byte are 0.
void GatherBits(const uint8_t* bits, size_t nbits, uint8_t* bytes);
}  // namespace ldpc
