/*
 * Turns bytes into Base64 text and back. One alphabet string serves both directions: the encoder
 * indexes it directly, and the decoder uses a reverse table built from it at compile time. Both
 * work through 24-bit groups, three bytes against four characters. The decoder checks the whole
 * text before it stores anything, so a rejected text leaves the destination untouched.
 */
#include "deviceio/Base64.h"

#include <array>
#include <cstring>

namespace ZelDeviceIo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr BYTE kNotBase64 = 0xFF;

// Every one of the 256 byte values has an entry, so no reply byte can index
// outside the table.
constexpr std::array<BYTE, 256> MakeDecodeTable() {
    std::array<BYTE, 256> t{};
    for (auto& v : t) v = kNotBase64;
    for (BYTE i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr std::array<BYTE, 256> kDecode = MakeDecodeTable();

}  // namespace

void Base64Encode(const BYTE* src, int len, char* dst) {
    if (!dst || len < 0) return;
    if (len == 0) {
        *dst = '\0';
        return;
    }
    if (!src) return;
    char* out = dst;
    int i = 0;
    for (; i + 2 < len; i += 3) {
        DWORD v = (DWORD{src[i]} << 16) | (DWORD{src[i + 1]} << 8) | src[i + 2];
        *out++ = kAlphabet[(v >> 18) & 0x3F];
        *out++ = kAlphabet[(v >> 12) & 0x3F];
        *out++ = kAlphabet[(v >> 6) & 0x3F];
        *out++ = kAlphabet[v & 0x3F];
    }
    // One or two bytes may be left over, and their missing low bits count as zero. The single byte
    // 0x4D gives the indices 19 and 16, hence "TQ==".
    if (len - i == 1) {
        DWORD v = DWORD{src[i]} << 16;
        *out++ = kAlphabet[(v >> 18) & 0x3F];
        *out++ = kAlphabet[(v >> 12) & 0x3F];
        *out++ = '=';
        *out++ = '=';
    } else if (len - i == 2) {
        DWORD v = (DWORD{src[i]} << 16) | (DWORD{src[i + 1]} << 8);
        *out++ = kAlphabet[(v >> 18) & 0x3F];
        *out++ = kAlphabet[(v >> 12) & 0x3F];
        *out++ = kAlphabet[(v >> 6) & 0x3F];
        *out++ = '=';
    }
    *out = '\0';
}

int Base64Decode(const char* text, BYTE* dst, std::size_t dstSize) {
    if (!text) return 0;
    std::size_t n = std::strlen(text);
    if (n == 0 || n % 4 != 0) return 0;
    std::size_t pad = 0;
    // Here n is at least 4, so looking two characters back stays inside the text.
    if (text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
    // "=" has no entry in the table, so one that stands before the counted padding is rejected
    // here.
    for (std::size_t i = 0; i < n - pad; ++i)
        if (kDecode[static_cast<unsigned char>(text[i])] == kNotBase64) return kBase64Rejected;
    // For "TQ==" this is 4 / 4 * 3 - 2 = 1 byte.
    std::size_t total = n / 4 * 3 - pad;
    std::size_t stored = total < dstSize ? total : dstSize;
    if (!dst) return 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n && k < stored; i += 4) {
        DWORD v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Padding has to add zero bits; its table entry, 0xFF, would spill into the
            // neighbouring sextets.
            BYTE c = text[i + j] == '=' ? 0 : kDecode[static_cast<unsigned char>(text[i + j])];
            v = (v << 6) | c;
        }
        const BYTE bytes[3] = {static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)};
        for (BYTE b : bytes)
            if (k < stored) dst[k++] = b;
    }
    return static_cast<int>(stored);
}

}  // namespace ZelDeviceIo
