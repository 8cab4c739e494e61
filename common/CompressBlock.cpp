#include "common/CompressBlock.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "common/Checksum.h"

namespace PublicW32 {

namespace {

constexpr BYTE kMagic[4] = {'Q', 'V', 'O', 'B'};

DWORD ReadLe32(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, 4);  // host is little-endian
    return v;
}

void WriteLe32(BYTE* p, DWORD v) { std::memcpy(p, &v, 4); }

bool PackBlock(const void* src, DWORD srcLen, void* dst, DWORD& dstLen, bool complement) {
    if (!dst || (!src && srcLen != 0)) return false;
    auto* out = static_cast<BYTE*>(dst);
    uLongf streamLen = dstLen;
    // zlib rejects a null source even for zero bytes.
    static const BYTE kEmpty = 0;
    const auto* in = srcLen ? static_cast<const Bytef*>(src) : &kEmpty;
    if (compress2(out + QVOB_HEADER_SIZE, &streamLen, in, srcLen, 9) != Z_OK) return false;
    DWORD sum = CalcXorDword(out + QVOB_HEADER_SIZE, streamLen);
    if (complement) sum = ~sum;
    WriteLe32(out + 8, srcLen);
    WriteLe32(out + 4, sum);
    dstLen = static_cast<DWORD>(streamLen) + QVOB_HEADER_SIZE;
    std::memcpy(out, kMagic, 4);
    return true;
}

}  // namespace

bool CompressBlock(const void* src, DWORD srcLen, void* dst, DWORD& dstLen) {
    return PackBlock(src, srcLen, dst, dstLen, false);
}

int CheckBlockHeader(const void* block, DWORD len) {
    const auto* p = static_cast<const BYTE*>(block);
    if (!p || len < QVOB_HEADER_SIZE || std::memcmp(p, kMagic, 4) != 0) return 0;
    const DWORD x = CalcXorDword(p + QVOB_HEADER_SIZE, len - QVOB_HEADER_SIZE);
    const DWORD stored = ReadLe32(p + 4);
    if (stored == x) return 1;
    if (stored == static_cast<DWORD>(~x)) return 2;
    return 0;
}

bool UncompressBlock(const void* src, DWORD srcLen, void* dst, DWORD& outLen) {
    const auto* in = static_cast<const BYTE*>(src);
    if (CheckBlockHeader(src, srcLen) != 0) {
        outLen = ReadLe32(in + 8);
        uLongf room = outLen;
        return uncompress(static_cast<Bytef*>(dst), &room, in + QVOB_HEADER_SIZE,
                          srcLen - QVOB_HEADER_SIZE) == Z_OK;
    }
    // Not a block, or a block whose checksum does not match: plain data.
    if (srcLen != 0) std::memmove(dst, src, srcLen);
    outLen = srcLen;
    return true;
}

bool CompressTextBlock(const std::string& text, void* dst, DWORD& dstLen, bool complement) {
    if (text.size() > 0xFFFFFFFFu) return false;  // the header holds a 32-bit plain length
    return PackBlock(text.data(), static_cast<DWORD>(text.size()), dst, dstLen, complement);
}

bool UncompressBlockToText(const void* src, DWORD srcLen, std::string& text) {
    const auto* in = static_cast<const BYTE*>(src);
    if (CheckBlockHeader(src, srcLen) != 0) {
        const DWORD plain = ReadLe32(in + 8);
        std::vector<char> buf(static_cast<std::size_t>(plain) + 1, '\0');
        uLongf room = plain;
        if (uncompress(reinterpret_cast<Bytef*>(buf.data()), &room, in + QVOB_HEADER_SIZE,
                       srcLen - QVOB_HEADER_SIZE) != Z_OK)
            return false;
        text.assign(buf.data());
        return true;
    }
    const auto* c = static_cast<const char*>(src);
    const void* nul = srcLen ? std::memchr(c, '\0', srcLen) : nullptr;
    text.assign(c, nul ? static_cast<const char*>(nul) - c : srcLen);
    return true;
}

}  // namespace PublicW32
