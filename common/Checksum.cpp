#include "common/Checksum.h"

#include <cstring>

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

DWORD CalcHash33(const void* buf, WORD count, DWORD seed) {
    // h = h * 33 + byte, eight bytes a step: every reply of the drive and
    // every code file is summed, and the plain loop waits on the previous
    // byte's product at each byte. The sum is the same modulo 2^32.
    constexpr DWORD k1 = 33, k2 = k1 * 33, k3 = k2 * 33, k4 = k3 * 33, k5 = k4 * 33, k6 = k5 * 33, k7 = k6 * 33,
                    k8 = k7 * 33;
    const auto* p = static_cast<const BYTE*>(buf);
    const std::size_t n = count;
    DWORD h = seed;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const DWORD a = p[i] * k7 + p[i + 1] * k6 + p[i + 2] * k5 + p[i + 3] * k4;
        const DWORD b = p[i + 4] * k3 + p[i + 5] * k2 + p[i + 6] * k1 + p[i + 7];
        h = h * k8 + a + b;
    }
    for (; i < n; ++i) h = h * 33u + p[i];
    return h;
}

}  // namespace PublicW32
