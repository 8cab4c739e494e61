#include "OfficialAlg/ldpc/LdpcBits.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

inline uint64_t ReverseBitsOfBytes(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// Bit `bit` of 64 bytes, gathered as Gather8 does: byte q of the result (the
// lowest first) holds bytes 8q..8q+7, the first as its most significant bit.
template <int bit>
inline uint64_t Gather64(const uint8_t* bytes) {
#if defined(__SSE2__)
    // The byte mask puts byte k at bit k; the bits of every byte are then reversed.
    uint64_t x = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
        x |= uint64_t(uint16_t(_mm_movemask_epi8(_mm_slli_epi16(v, 7 - bit)))) << (16 * i);
    }
    return ReverseBitsOfBytes(x);
#else
    uint64_t x = 0;
    for (int q = 0; q < 8; ++q) {
        uint64_t w;
        std::memcpy(&w, bytes + 8 * q, 8);
        x |= (((w >> bit) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56 << (8 * q);
    }
    return x;
#endif
}
}  // namespace

void SpreadBytes(const uint8_t* bytes, size_t n, uint8_t* bits) {
    for (size_t i = 0; i < n; ++i) std::memcpy(bits + 8 * i, &kSpread.v[bytes[i]], 8);
}

void GatherBits(const uint8_t* bits, size_t nbits, uint8_t* bytes) {
    const size_t whole = nbits / 8;
    size_t i = 0;
    for (; i + 8 <= whole; i += 8) {
        const uint64_t x = Gather64<0>(bits + 8 * i);
        std::memcpy(bytes + i, &x, 8);
    }
    for (; i < whole; ++i) bytes[i] = Gather8(bits + 8 * i);
    if (nbits % 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < nbits % 8; ++k) b = static_cast<uint8_t>(b | (bits[8 * whole + k] & 1) << (7 - k));
        bytes[whole] = b;
    }
}

void PackBits(const uint8_t* bits, size_t blocks, uint64_t* out) {
    for (size_t w = 0; w < blocks * kWords; ++w) out[w] = __builtin_bswap64(Gather64<0>(bits + w * 64));
}

void PackSigns(const int8_t* values, uint64_t* block) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(values);
    for (int w = 0; w < kWords; ++w) block[w] = __builtin_bswap64(Gather64<7>(bytes + w * 64));
}

void UnpackBits(const uint64_t* blocks, size_t count, uint8_t* bits) {
    for (size_t w = 0; w < count * kWords; ++w)
        for (int q = 0; q < 8; ++q)
            std::memcpy(bits + w * 64 + q * 8, &kSpread.v[(blocks[w] >> (56 - 8 * q)) & 0xFF], 8);
}

}  // namespace ldpc
