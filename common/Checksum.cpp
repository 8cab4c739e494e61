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
    const auto* p = static_cast<const BYTE*>(buf);
    DWORD h = seed;
    for (WORD i = 0; i < count; ++i) h = h * 33u + p[i];
    return h;
}

}  // namespace PublicW32
