// The QVOB block: the station's one container for packed data (packed
// configuration files, advance-data images). A 12-byte header followed by a
// zlib stream, all numbers little-endian:
//
//   0  4  magic "QVOB"
//   4  4  XOR of the whole 32-bit words of the stream (1 to 3 trailing bytes
//         are not covered); the bitwise complement is accepted as well
//   8  4  plain length
//  12  n  zlib stream (compress2, level 9), running to the end of the block
//
// A block carries no stream length, so the reader must know the block's own
// length.
#pragma once

#include <memory>
#include <string>

#include "platform/wintypes.h"

namespace PublicW32 {

constexpr DWORD QVOB_HEADER_SIZE = 12;

// Packs src into dst. On entry dstLen is the room for the zlib stream; dst
// must hold QVOB_HEADER_SIZE bytes more than that. On success dstLen is the
// whole block's length. False when zlib fails (for instance the stream does
// not fit); dst and dstLen are then not valid.
bool CompressBlock(const void* src, DWORD srcLen, void* dst, DWORD& dstLen);

// Packs block after block as CompressBlock does, through one zlib stream kept
// for all of them: setting a level-9 stream up costs about as much as packing
// a small block (a few hundred KiB of state allocated and its hash head
// cleared), and a reset stream makes the very bytes a fresh one makes, as one
// Z_FINISH call over the whole input, which is how compress2 calls it.
class BlockPacker {
  public:
    BlockPacker();
    ~BlockPacker();
    BlockPacker(const BlockPacker&) = delete;
    BlockPacker& operator=(const BlockPacker&) = delete;

    // As CompressBlock.
    bool Pack(const void* src, DWORD srcLen, void* dst, DWORD& dstLen);

  private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
};

// 0 not a valid block, 1 valid with the plain checksum, 2 valid with the
// complemented checksum.
int CheckBlockHeader(const void* block, DWORD len);

// Unpacks a valid block (state 1 or 2): outLen becomes the header's plain
// length, and the result is true when zlib unpacked the stream and it gave
// exactly that many bytes (a block that gives fewer or more fails like a
// damaged one). Anything else, a block with a
// damaged checksum included, is not a block: it is copied unchanged and
// outLen becomes srcLen, with true, so plain files pass through untouched.
// dst must hold the header's plain length (or srcLen for a non-block);
// callers with a fixed buffer and data from outside check the header and
// its plain length (offset 8) against their room first.
bool UncompressBlock(const void* src, DWORD srcLen, void* dst, DWORD& outLen);

// Packs the text's bytes as CompressBlock does; with complement set the
// checksum is stored complemented (state 2).
bool CompressTextBlock(const std::string& text, void* dst, DWORD& dstLen, bool complement);

// A valid block is unpacked and the text becomes the plain bytes up to their
// first NUL (false, text untouched, when it does not unpack as
// UncompressBlock would). Memory grows with what the stream gives, never
// with what its header declares. Any other source becomes
// the text up to its first NUL byte, with true.
bool UncompressBlockToText(const void* src, DWORD srcLen, std::string& text);

}  // namespace PublicW32
