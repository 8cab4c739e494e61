// Packed blocks: an arbitrary input unpacked as a block (or passed through as
// plain data), as text, and its header checked; then the input packed and
// unpacked again, which must give it back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/CompressBlock.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/KnownFaults.h"

namespace {

// The most a zlib stream can expand (deflate's 1032:1), with room for a header.
std::size_t MaxPlain(std::size_t streamLen) { return streamLen * 1032 + 64; }

DWORD HeaderPlainLength(const std::uint8_t* data) {
    DWORD v;
    std::memcpy(&v, data + 8, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DWORD len = static_cast<DWORD>(size);
    const int state = PublicW32::CheckBlockHeader(data, len);
    FUZZ_CHECK(state >= 0 && state <= 2);

    // A caller with data from outside checks the plain length against its room
    // first, as the unpacker asks of it.
    const bool block = state != 0;
    const DWORD plain = block ? HeaderPlainLength(data) : len;
    if (plain <= (1u << 20)) {
        std::vector<BYTE> out(plain ? plain : 1);
        DWORD outLen = 0;
        const bool ok = PublicW32::UncompressBlock(data, len, out.data(), outLen);
        // A block counts as unpacked only when its stream gives exactly the
        // plain length.
        if (block && ok && !fuzzsupport::kAvoidPlainLengthMismatch) {
            std::vector<BYTE> all(plain + 1);
            uLongf got = all.size();
            FUZZ_CHECK(uncompress(all.data(), &got, data + PublicW32::QVOB_HEADER_SIZE,
                                  len - PublicW32::QVOB_HEADER_SIZE) == Z_OK &&
                       got == plain);
        }
        // Anything but a block passes through unchanged.
        if (!block) FUZZ_CHECK(ok && outLen == len && std::memcmp(out.data(), data, len) == 0);
    }
    if (!(fuzzsupport::kAvoidHugePlainLength && block && plain > MaxPlain(size))) {
        std::string text;
        const bool ok = PublicW32::UncompressBlockToText(data, len, text);
        if (!block) FUZZ_CHECK(ok && text == std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size)));
    }

    // Packing and unpacking gives the bytes back, with either checksum form.
    std::vector<BYTE> packed(size + size / 100 + 64 + PublicW32::QVOB_HEADER_SIZE);
    DWORD packedLen = static_cast<DWORD>(packed.size() - PublicW32::QVOB_HEADER_SIZE);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool complement = size > 0 && (data[0] & 1);
    FUZZ_CHECK(PublicW32::CompressTextBlock(text, packed.data(), packedLen, complement));
    FUZZ_CHECK(PublicW32::CheckBlockHeader(packed.data(), packedLen) == (complement ? 2 : 1));
    std::vector<BYTE> back(size ? size : 1);
    DWORD backLen = 0;
    FUZZ_CHECK(PublicW32::UncompressBlock(packed.data(), packedLen, back.data(), backLen));
    FUZZ_CHECK(backLen == size && std::memcmp(back.data(), data, size) == 0);
    return 0;
}
