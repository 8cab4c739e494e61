#include "common/CompressBlock.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "platform/logsink.h"

namespace PublicW32 {

namespace {

constexpr BYTE kMagic[4] = {'Q', 'V', 'O', 'B'};

DWORD ReadLe32(const BYTE* p) { return LeLoad32(p, 0); }

void WriteLe32(BYTE* p, DWORD v) { LeStore32(p, 0, v); }

// zlib rejects a null source even for zero bytes.
const Bytef* StreamSource(const void* src, DWORD srcLen) {
    static const BYTE kEmpty = 0;
    return srcLen ? static_cast<const Bytef*>(src) : &kEmpty;
}

// Puts the header before the stream of streamLen bytes at out + 12 and sets
// dstLen to the whole block's length.
void FinishBlock(BYTE* out, std::size_t streamLen, DWORD srcLen, bool complement, DWORD& dstLen) {
    DWORD sum = CalcXorDword(out + QVOB_HEADER_SIZE, streamLen);
    if (complement) sum = ~sum;
    WriteLe32(out + 8, srcLen);
    WriteLe32(out + 4, sum);
    dstLen = static_cast<DWORD>(streamLen) + QVOB_HEADER_SIZE;
    std::memcpy(out, kMagic, 4);
}

bool PackBlock(const void* src, DWORD srcLen, void* dst, DWORD& dstLen, bool complement) {
    if (!dst || (!src && srcLen != 0)) return false;
    auto* out = static_cast<BYTE*>(dst);
    uLongf streamLen = dstLen;
    if (compress2(out + QVOB_HEADER_SIZE, &streamLen, StreamSource(src, srcLen), srcLen, 9) != Z_OK) return false;
    FinishBlock(out, streamLen, srcLen, complement, dstLen);
    return true;
}

// Inflates a block's stream, which must give exactly `plain` bytes: fewer
// would leave bytes never written, more would not fit. The bytes go to dst,
// which holds `plain` bytes, or else into grown, which grows only with what
// the stream really gives, so that a header alone cannot make the reader
// allocate what it declares.
bool InflateExact(const BYTE* in, DWORD inLen, DWORD plain, BYTE* dst, std::string* grown) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = inLen;
    constexpr std::size_t kFirstRoom = 64 * 1024;
    BYTE beyond = 0;  // a stream that goes on past `plain` writes here and fails
    int rc = Z_OK;
    while (rc == Z_OK) {
        const std::size_t done = zs.total_out;
        if (done > plain) break;  // the stream goes on past the plain length
        if (done == plain) {
            zs.next_out = &beyond;
            zs.avail_out = 1;
        } else if (grown) {
            if (grown->size() == done)
                grown->resize(std::min<std::size_t>(plain, std::max(kFirstRoom, done * 2)));
            zs.next_out = reinterpret_cast<Bytef*>(grown->data() + done);
            zs.avail_out = static_cast<uInt>(grown->size() - done);
        } else if (dst) {
            zs.next_out = dst + done;
            zs.avail_out = static_cast<uInt>(plain - done);
        } else {
            break;  // nowhere to put the bytes
        }
        rc = inflate(&zs, Z_NO_FLUSH);
    }
    const bool whole = rc == Z_STREAM_END && zs.total_out == plain;
    if (!whole) {
        plat::WriteLogLine("Packed block not unpacked: zlib result " + std::to_string(rc) + " after " +
                           std::to_string(zs.total_out) + " bytes, the header declares " + std::to_string(plain));
    }
    inflateEnd(&zs);
    if (grown) grown->resize(whole ? plain : 0);
    return whole;
}

}  // namespace

bool CompressBlock(const void* src, DWORD srcLen, void* dst, DWORD& dstLen) {
    return PackBlock(src, srcLen, dst, dstLen, false);
}

struct BlockPacker::Stream {
    z_stream zs{};
    bool ok = false;
    Stream() { ok = deflateInit(&zs, 9) == Z_OK; }
    ~Stream() {
        if (ok) deflateEnd(&zs);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

BlockPacker::BlockPacker() = default;
BlockPacker::~BlockPacker() = default;

bool BlockPacker::Pack(const void* src, DWORD srcLen, void* dst, DWORD& dstLen) {
    if (!dst || (!src && srcLen != 0)) return false;
    if (!m_stream) m_stream = std::make_unique<Stream>();
    z_stream& zs = m_stream->zs;
    if (!m_stream->ok || deflateReset(&zs) != Z_OK) return false;
    auto* out = static_cast<BYTE*>(dst);
    zs.next_in = const_cast<Bytef*>(StreamSource(src, srcLen));
    zs.avail_in = srcLen;
    zs.next_out = out + QVOB_HEADER_SIZE;
    zs.avail_out = dstLen;
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return false;
    FinishBlock(out, zs.total_out, srcLen, false, dstLen);
    return true;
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
        return InflateExact(in + QVOB_HEADER_SIZE, srcLen - QVOB_HEADER_SIZE, outLen, static_cast<BYTE*>(dst),
                            nullptr);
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
        std::string plain;
        if (!InflateExact(in + QVOB_HEADER_SIZE, srcLen - QVOB_HEADER_SIZE, ReadLe32(in + 8), nullptr, &plain))
            return false;
        plain.resize(std::min(plain.size(), plain.find('\0')));
        text = std::move(plain);
        return true;
    }
    const auto* c = static_cast<const char*>(src);
    const void* nul = srcLen ? std::memchr(c, '\0', srcLen) : nullptr;
    text.assign(c, nul ? static_cast<const char*>(nul) - c : srcLen);
    return true;
}

}  // namespace PublicW32
