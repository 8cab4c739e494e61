#include "OfficialAlg/ldpc/LdpcBits.h"

#include <cstring>

#include "OfficialAlg/ldpc/LdpcTables.h"

namespace ldpc {

namespace {
// Byte b spread over eight bytes, its most significant bit in the first.
struct SpreadTable {
    uint64_t v[256];
    constexpr SpreadTable() : v() {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k) v[b] |= uint64_t((b >> (7 - k)) & 1) << (8 * k);
    }
};
constexpr SpreadTable kSpread;

// Bit 0 of eight bytes, the first as the most significant bit.
inline uint8_t Gather8(const uint8_t* bits) {
    uint64_t x;
    std::memcpy(&x, bits, 8);
    return static_cast<uint8_t>(((x & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}
}  // namespace

void SpreadBytes(const uint8_t* bytes, size_t n, uint8_t* bits) {
    for (size_t i = 0; i < n; ++i) std::memcpy(bits + 8 * i, &kSpread.v[bytes[i]], 8);
}

void GatherBits(const uint8_t* bits, size_t nbits, uint8_t* bytes) {
    const size_t whole = nbits / 8;
    for (size_t i = 0; i < whole; ++i) bytes[i] = Gather8(bits + 8 * i);
    if (nbits % 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < nbits % 8; ++k) b = static_cast<uint8_t>(b | (bits[8 * whole + k] & 1) << (7 - k));
        bytes[whole] = b;
    }
}

void PackBits(const uint8_t* bits, size_t blocks, uint64_t* out) {
    for (size_t w = 0; w < blocks * kWords; ++w) {
        uint64_t word = 0;
        for (int q = 0; q < 8; ++q) word = word << 8 | Gather8(bits + w * 64 + q * 8);
        out[w] = word;
    }
}

void UnpackBits(const uint64_t* blocks, size_t count, uint8_t* bits) {
    for (size_t w = 0; w < count * kWords; ++w)
        for (int q = 0; q < 8; ++q)
            std::memcpy(bits + w * 64 + q * 8, &kSpread.v[(blocks[w] >> (56 - 8 * q)) & 0xFF], 8);
}

}  // namespace ldpc
