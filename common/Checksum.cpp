#include "common/Checksum.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace PublicW32 {

BYTE CalcXorByte(const void* buf, std::size_t len) {
    const auto* p = static_cast<const BYTE*>(buf);
    BYTE x = 0;
    for (std::size_t i = 0; i < len; ++i) x ^= p[i];
    return x;
}

DWORD CalcXorDword(const void* buf, std::size_t len) {
    const auto* p = static_cast<const BYTE*>(buf);
    DWORD x = 0;
    for (std::size_t i = 0; i + 4 <= len; i += 4) {
        DWORD w;
        std::memcpy(&w, p + i, 4);  // host is little-endian
        x ^= w;
    }
    return x;
}

DWORD SwapDword(DWORD value) { return __builtin_bswap32(value); }

namespace {

constexpr DWORD k4 = 33u * 33u * 33u * 33u, k8 = k4 * k4, k16 = k8 * k8;

#if defined(__SSE2__)
// The sixteen bytes at p as their h * 33 + byte sum from 0. Bytes pair up in
// 32-bit lanes (at most 255 * 34), the pairs in 32-bit lanes again (at most
// 8670 * 1090), and the four sums of four bytes take their weights in two
// 64-bit products each: the low 32 bits are the sum modulo 2^32.
inline DWORD Hash33Of16(const BYTE* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    const __m128i by33 = _mm_set1_epi32(0x00010000 | 33), by1089 = _mm_set1_epi32(0x00010000 | 1089);
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), by33),
                                          _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), by33));
    const __m128i quads = _mm_madd_epi16(pairs, by1089);
    const __m128i even = _mm_mul_epu32(quads, _mm_set_epi32(0, static_cast<int>(k4), 0, static_cast<int>(k8 * k4)));
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(quads, 32), _mm_set_epi32(0, 1, 0, static_cast<int>(k8)));
    const __m128i halves = _mm_add_epi64(even, odd);
    return static_cast<DWORD>(_mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
}
#else
// The eight bytes of w (the first in the low byte) as their h * 33 + byte sum
// from 0. The bytes are paired in 16-bit lanes (at most 255 * 34), the pairs
// in 32-bit lanes (at most 8670 * 1090), so no lane carries into the next and
// three multiplies do the work of eight.
inline DWORD Hash33Of8(std::uint64_t w) {
    constexpr std::uint64_t kBytes = 0x00FF00FF00FF00FFull, kPairs = 0x0000FFFF0000FFFFull;
    const std::uint64_t pairs = (w & kBytes) * 33u + ((w >> 8) & kBytes);
    const std::uint64_t quads = (pairs & kPairs) * (33u * 33u) + ((pairs >> 16) & kPairs);
    return static_cast<DWORD>(quads) * k4 + static_cast<DWORD>(quads >> 32);
}

inline DWORD Hash33Of16(const BYTE* p) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);  // host is little-endian
    std::memcpy(&b, p + 8, 8);
    return Hash33Of8(a) * k8 + Hash33Of8(b);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define STATION_HASH33_AVX2 1
constexpr DWORD Pow33(unsigned e) {
    DWORD r = 1;
    for (unsigned i = 0; i < e; ++i) r *= 33u;
    return r;
}

// The eight pairs of the sixteen bytes at p, b0 * 33 + b1 each.
__attribute__((target("avx2"))) inline __m256i Hash33Pairs(const BYTE* p) {
    return _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                             _mm256_set1_epi32(0x00010000 | 33));
}

// The same sum 64 bytes a step on processors with 256-bit integer lanes.
// Each lane keeps a running sum of one byte pair's place in every 16 bytes
// (b0 * 33 + b1 of the pair), so a step costs a few lane operations and one
// dependent multiply; the seed starts in the last lane, whose pair is
// weighted 1 at the end. The lanes take their weights once, at the end.
// Returns the sum over the first n / 16 * 16 bytes; done: those bytes.
__attribute__((target("avx2"))) DWORD Hash33Lanes(const BYTE* p, std::size_t n, DWORD seed, std::size_t& done) {
    const __m256i by16 = _mm256_set1_epi32(static_cast<int>(Pow33(16)));
    const __m256i by32 = _mm256_set1_epi32(static_cast<int>(Pow33(32)));
    const __m256i by48 = _mm256_set1_epi32(static_cast<int>(Pow33(48)));
    const __m256i by64 = _mm256_set1_epi32(static_cast<int>(Pow33(64)));
    __m256i acc = _mm256_set_epi32(static_cast<int>(seed), 0, 0, 0, 0, 0, 0, 0);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_add_epi32(_mm256_mullo_epi32(Hash33Pairs(p + i), by48),
                                           _mm256_mullo_epi32(Hash33Pairs(p + i + 16), by32));
        const __m256i b = _mm256_add_epi32(_mm256_mullo_epi32(Hash33Pairs(p + i + 32), by16), Hash33Pairs(p + i + 48));
        acc = _mm256_add_epi32(_mm256_mullo_epi32(acc, by64), _mm256_add_epi32(a, b));
    }
    for (; i + 16 <= n; i += 16) acc = _mm256_add_epi32(_mm256_mullo_epi32(acc, by16), Hash33Pairs(p + i));
    done = i;
    // Pair m of sixteen bytes stands 14 - 2m places before their end.
    const __m256i placed = _mm256_mullo_epi32(
        acc, _mm256_set_epi32(1, static_cast<int>(Pow33(2)), static_cast<int>(Pow33(4)), static_cast<int>(Pow33(6)),
                              static_cast<int>(Pow33(8)), static_cast<int>(Pow33(10)), static_cast<int>(Pow33(12)),
                              static_cast<int>(Pow33(14))));
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(placed), _mm256_extracti128_si256(placed, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<DWORD>(_mm_cvtsi128_si32(sum));
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

DWORD CalcHash33(const void* buf, WORD count, DWORD seed) {
    // h = h * 33 + byte, sixteen bytes a step: every reply of the drive and
    // every code file is summed, and the plain loop waits on the previous
    // byte's product at each byte. The sum is the same modulo 2^32.
    const auto* p = static_cast<const BYTE*>(buf);
    const std::size_t n = count;
    DWORD h = seed;
    std::size_t i = 0;
#if defined(STATION_HASH33_AVX2)
    if (n >= 64 && HasAvx2()) h = Hash33Lanes(p, n, seed, i);
#endif
    for (; i + 16 <= n; i += 16) h = h * k16 + Hash33Of16(p + i);
    for (; i < n; ++i) h = h * 33u + p[i];
    return h;
}

}  // namespace PublicW32
