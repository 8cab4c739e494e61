// The encoder's second stage: parity block r is the sum over c of block
// (r, c) of B times accumulator block c. Each product is a circulant times a
// block: the XOR of the block rotated by every set bit of the circulant's
// first row. Seen as a polynomial (bit t of a block as the coefficient of
// y^(Z-1-t), so that word 3 - L is the L-th 64-bit limb), rotating by s is
// multiplying by y^s modulo y^Z - 1, and the whole product is one carry-less
// multiplication by the first row's polynomial, folded at Z.
#include <cstring>

#include "OfficialAlg/ldpc/LdpcTables.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ldpc {

static_assert(kWords == 4, "the multipliers below hold a block in four words");

void MultiplyBPortable(const EncoderTables& t, const uint64_t* acc, uint64_t* parity) {
    const int m = t.m;
    const size_t rowBytes = size_t(m) * kZ / 8;
    // Byte q of a first row covers the rotations 8q + j (j = 0 for its most
    // significant bit). With q = 8a + s that is the block rotated by j, then
    // by a words, then by 8s bits. A table of the first step's sums for every
    // byte value (each written twice in a row, so that a word rotation is a
    // window into it) leaves four XORs per byte of B; the last step is
    // linear, so it is taken once per parity block and s, after the sums
    // over c.
    uint64_t table[256][2 * kWords];
    uint64_t sums[kLdpcMaxBlockRows][8][kWords] = {};
    for (int c = 0; c < m; ++c) {
        // Entries 2^p to 2^(p+1) - 1 are the ones below with bit p set too,
        // which stands for the rotation by 7 - p.
        std::memset(table[0], 0, sizeof table[0]);
        for (unsigned p = 0; p < 8; ++p) {
            uint64_t one[kWords];
            RotateInto(one, acc + size_t(c) * kWords, 7 - p);
            const unsigned half = 1u << p;
            for (unsigned v = 0; v < half; ++v) {
                const uint64_t* src = table[v];
                uint64_t* dst = table[v + half];
                const uint64_t w0 = src[0] ^ one[0], w1 = src[1] ^ one[1], w2 = src[2] ^ one[2], w3 = src[3] ^ one[3];
                dst[0] = dst[4] = w0;
                dst[1] = dst[5] = w1;
                dst[2] = dst[6] = w2;
                dst[3] = dst[7] = w3;
            }
        }
        for (int r = 0; r < m; ++r) {
            const uint8_t* row = t.b.data() + size_t(r) * rowBytes + size_t(c) * (kZ / 8);
            for (unsigned s = 0; s < 8; ++s) {
                uint64_t* sum = sums[r][s];
                for (unsigned a = 0; a < kWords; ++a) {
                    const uint64_t* w = table[row[8 * a + s]] + a;
                    for (unsigned i = 0; i < kWords; ++i) sum[i] ^= w[i];
                }
            }
        }
    }
    for (int r = 0; r < m; ++r) {
        uint64_t* out = parity + size_t(r) * kWords;
        std::memset(out, 0, kWords * sizeof(uint64_t));
        for (unsigned s = 0; s < 8; ++s) XorRotated(out, sums[r][s], 8 * s);
    }
}

#if defined(__x86_64__)

namespace {

__attribute__((target("pclmul,sse4.1"))) void MultiplyBCarryless(const EncoderTables& t, const uint64_t* acc,
                                                                  uint64_t* parity) {
    const int m = t.m;
    for (int r = 0; r < m; ++r) {
        // q[k] gathers the 128-bit partial products of limbs i and j with
        // i + j = k or k + 4: those land on limbs k and k + 1 after the fold.
        __m128i q0 = _mm_setzero_si128(), q1 = q0, q2 = q0, q3 = q0;
        for (int c = 0; c < m; ++c) {
            const uint64_t* x = acc + size_t(c) * kWords;
            // Limbs 0 and 1 are words 3 and 2, limbs 2 and 3 words 1 and 0.
            const __m128i x01 = _mm_set_epi64x(static_cast<long long>(x[2]), static_cast<long long>(x[3]));
            const __m128i x23 = _mm_set_epi64x(static_cast<long long>(x[0]), static_cast<long long>(x[1]));
            const uint64_t* bp = t.b_poly[size_t(r) * m + c].data();
            const __m128i b01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bp));
            const __m128i b23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bp + 2));
            // Selector bit 0 picks the limb of the first operand, bit 4 the second's.
            q0 = _mm_xor_si128(q0, _mm_clmulepi64_si128(x01, b01, 0x00));  // 0 + 0
            q0 = _mm_xor_si128(q0, _mm_clmulepi64_si128(x23, b01, 0x11));  // 3 + 1
            q0 = _mm_xor_si128(q0, _mm_clmulepi64_si128(x01, b23, 0x11));  // 1 + 3
            q0 = _mm_xor_si128(q0, _mm_clmulepi64_si128(x23, b23, 0x00));  // 2 + 2
            q1 = _mm_xor_si128(q1, _mm_clmulepi64_si128(x01, b01, 0x01));  // 1 + 0
            q1 = _mm_xor_si128(q1, _mm_clmulepi64_si128(x01, b01, 0x10));  // 0 + 1
            q1 = _mm_xor_si128(q1, _mm_clmulepi64_si128(x23, b23, 0x01));  // 3 + 2
            q1 = _mm_xor_si128(q1, _mm_clmulepi64_si128(x23, b23, 0x10));  // 2 + 3
            q2 = _mm_xor_si128(q2, _mm_clmulepi64_si128(x01, b01, 0x11));  // 1 + 1
            q2 = _mm_xor_si128(q2, _mm_clmulepi64_si128(x23, b01, 0x00));  // 2 + 0
            q2 = _mm_xor_si128(q2, _mm_clmulepi64_si128(x01, b23, 0x00));  // 0 + 2
            q2 = _mm_xor_si128(q2, _mm_clmulepi64_si128(x23, b23, 0x11));  // 3 + 3
            q3 = _mm_xor_si128(q3, _mm_clmulepi64_si128(x23, b01, 0x01));  // 3 + 0
            q3 = _mm_xor_si128(q3, _mm_clmulepi64_si128(x23, b01, 0x10));  // 2 + 1
            q3 = _mm_xor_si128(q3, _mm_clmulepi64_si128(x01, b23, 0x01));  // 1 + 2
            q3 = _mm_xor_si128(q3, _mm_clmulepi64_si128(x01, b23, 0x10));  // 0 + 3
        }
        // q[k] sits at limb k; the high half of q3 wraps round to limb 0.
        const __m128i lo = _mm_xor_si128(q0, _mm_xor_si128(_mm_slli_si128(q1, 8), _mm_srli_si128(q3, 8)));
        const __m128i hi = _mm_xor_si128(q2, _mm_xor_si128(_mm_slli_si128(q3, 8), _mm_srli_si128(q1, 8)));
        uint64_t* out = parity + size_t(r) * kWords;
        out[3] = static_cast<uint64_t>(_mm_cvtsi128_si64(lo));
        out[2] = static_cast<uint64_t>(_mm_extract_epi64(lo, 1));
        out[1] = static_cast<uint64_t>(_mm_cvtsi128_si64(hi));
        out[0] = static_cast<uint64_t>(_mm_extract_epi64(hi, 1));
    }
}

bool CpuHasCarryless() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

}  // namespace

bool MultiplyBCarrylessIfAble(const EncoderTables& t, const uint64_t* acc, uint64_t* parity) {
    if (!CpuHasCarryless()) return false;
    MultiplyBCarryless(t, acc, parity);
    return true;
}

#else

bool MultiplyBCarrylessIfAble(const EncoderTables&, const uint64_t*, uint64_t*) { return false; }

#endif

void MultiplyB(const EncoderTables& t, const uint64_t* acc, uint64_t* parity) {
    if (!MultiplyBCarrylessIfAble(t, acc, parity)) MultiplyBPortable(t, acc, parity);
}

}  // namespace ldpc
