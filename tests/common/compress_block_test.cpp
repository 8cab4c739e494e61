/*
 * Packs and unpacks blocks made of a 12-byte header and a zlib stream. The header holds "QVOB", a
 * checksum at offset 4 that XORs the stream's whole 32-bit words, and the plain length at offset
 * 8. CheckBlockHeader answers 1 for a matching checksum, 2 for its complement and 0 otherwise, and
 * that state picks the path: 1 and 2 go to zlib, 0 is copied out as plain data. Tests that damage
 * a block therefore check its state before unpacking, so that the result is known to come from the
 * intended path.
 */
#include "common/CompressBlock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/Checksum.h"
#include "tests/support/UnderSanitizer.h"

using namespace PublicW32;

namespace {

// memcpy lets off be unaligned. The value is read in the host's byte order, so it is little-endian
// only on such a host, and the caller keeps off + 4 within the vector.
DWORD Le32(const std::vector<BYTE>& b, std::size_t off) {
    DWORD v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

// Packs src and trims the block to its length.
std::vector<BYTE> Pack(const std::vector<BYTE>& src) {
    // compressBound is zlib's worst case for this source size, so a stream of any content fits.
    DWORD room = static_cast<DWORD>(compressBound(src.size()));
    std::vector<BYTE> block(room + QVOB_HEADER_SIZE);
    // room works both ways: it goes in as the space for the stream alone, without the header, and
    // comes back as the length of the whole block, header included.
    EXPECT_TRUE(CompressBlock(src.data(), static_cast<DWORD>(src.size()), block.data(), room));
    block.resize(room);
    return block;
}

std::vector<BYTE> Text(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

// The checksum covers the stream only, so changing this field leaves the result of
// CheckBlockHeader as it was.
void SetPlainLength(std::vector<BYTE>& block, DWORD plain) { std::memcpy(block.data() + 8, &plain, 4); }

}  // namespace

TEST(QvobBlock, ThousandZeroBytesRoundTrip) {
    const std::vector<BYTE> src(1000, 0);
    const std::vector<BYTE> block = Pack(src);

    // The stream is exactly what compress2 writes at level 9.
    uLongf plainLen = compressBound(src.size());
    // Despite its name, plainLen holds the stream's room here and the stream's real length once
    // compress2 returns.
    std::vector<BYTE> stream(plainLen);
    ASSERT_EQ(compress2(stream.data(), &plainLen, src.data(), src.size(), 9), Z_OK);
    stream.resize(plainLen);

    ASSERT_EQ(block.size(), stream.size() + 12);
    EXPECT_EQ(std::memcmp(block.data(), "QVOB", 4), 0);
    EXPECT_EQ(Le32(block, 8), 1000u);
    EXPECT_EQ(Le32(block, 4), CalcXorDword(stream.data(), stream.size()));
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), block.begin() + 12));
    EXPECT_EQ(CheckBlockHeader(block.data(), static_cast<DWORD>(block.size())), 1);

    // The filler differs from the zeros expected, so bytes that were never written would fail the
    // comparison.
    std::vector<BYTE> out(1000, 0xEE);
    DWORD outLen = 0;
    EXPECT_TRUE(UncompressBlock(block.data(), static_cast<DWORD>(block.size()), out.data(), outLen));
    EXPECT_EQ(outLen, 1000u);
    EXPECT_EQ(out, src);
}

TEST(QvobBlock, ComplementedChecksumIsStateTwoAndUnpacks) {
    std::vector<BYTE> src = Text("settings text, settings text, settings text");
    std::vector<BYTE> block = Pack(src);
    // Inverting all 32 bits gives the one other checksum value that still marks a packed block;
    // the stream itself is untouched and must unpack as before.
    const DWORD inverted = ~Le32(block, 4);
    std::memcpy(block.data() + 4, &inverted, 4);
    EXPECT_EQ(CheckBlockHeader(block.data(), static_cast<DWORD>(block.size())), 2);

    std::vector<BYTE> out(src.size());
    DWORD outLen = 0;
    EXPECT_TRUE(UncompressBlock(block.data(), static_cast<DWORD>(block.size()), out.data(), outLen));
    EXPECT_EQ(outLen, src.size());
    EXPECT_EQ(out, src);
}

TEST(QvobBlock, DamagedWordPassesThroughAsPlainData) {
    std::vector<BYTE> src(4096);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i * 7 % 251);
    std::vector<BYTE> block = Pack(src);
    // Flipping one bit of the stream flips one bit of its XOR. The stored checksum then differs
    // from the computed one in 1 bit of 32, which is neither a match nor the complement, so the
    // state is 0.
    block[12 + 4] ^= 0x01;  // inside the stream's second whole word
    ASSERT_EQ(CheckBlockHeader(block.data(), static_cast<DWORD>(block.size())), 0);

    // Sized by the block and not by src, because the plain path copies the block itself.
    std::vector<BYTE> out(block.size());
    DWORD outLen = 0;
    EXPECT_TRUE(UncompressBlock(block.data(), static_cast<DWORD>(block.size()), out.data(), outLen));
    EXPECT_EQ(outLen, block.size());
    EXPECT_EQ(out, block);  // header included, byte for byte
}

TEST(QvobBlock, TrailingBytesAreNotCoveredSoZlibReportsTheDamage) {
    // Find a source whose stream length is not a multiple of four.
    std::vector<BYTE> src, block;
    for (std::size_t n = 1; n < 64; ++n) {
        src = Text(std::string(n, 'x') + "tail");
        block = Pack(src);
        // With a remainder of 1 to 3 bytes, the end of the stream lies past the last whole word
        // and does not enter the checksum.
        if ((block.size() - 12) % 4 != 0) break;
    }
    // Fails the test here if the loop ran out without finding such a length.
    ASSERT_NE((block.size() - 12) % 4, 0u);
    block.back() ^= 0xFF;  // part of zlib's own check value, outside the XOR
    ASSERT_EQ(CheckBlockHeader(block.data(), static_cast<DWORD>(block.size())), 1);

    std::vector<BYTE> out(src.size());
    DWORD outLen = 0;
    // State 1 sends the block to zlib, whose failure is returned; there is no fallback to copying
    // the block as plain data.
    EXPECT_FALSE(UncompressBlock(block.data(), static_cast<DWORD>(block.size()), out.data(), outLen));
    EXPECT_EQ(outLen, src.size());  // the header's value either way
}

TEST(QvobBlock, ShortOrForeignSourcesAreCopiedUnchanged) {
    const std::vector<std::vector<BYTE>> sources = {
        Text("QVOB1234567"),           // 11 bytes: shorter than a header
        Text("QVOA0000000000000000"),  // another magic
        {},                            // nothing at all
    };
    for (const auto& src : sources) {
        SCOPED_TRACE(std::string(src.begin(), src.end()));
        EXPECT_EQ(CheckBlockHeader(src.data(), static_cast<DWORD>(src.size())), 0);
        // The extra byte catches a write past the end, and it gives the empty source a real
        // buffer.
        std::vector<BYTE> out(src.size() + 1, 0xEE);
        // No source is 99 bytes long, so the length must have been written, even for the empty
        // one.
        DWORD outLen = 99;
        EXPECT_TRUE(UncompressBlock(src.data(), static_cast<DWORD>(src.size()), out.data(), outLen));
        EXPECT_EQ(outLen, src.size());
        EXPECT_TRUE(std::equal(src.begin(), src.end(), out.begin()));
        EXPECT_EQ(out[src.size()], 0xEE);
    }
}

TEST(QvobBlock, PackingFailsWhenTheStreamDoesNotFit) {
    std::vector<BYTE> src(1000);
    // Neighbouring bytes differ by 131 or 132 modulo 256, so there are no runs of equal bytes that
    // would shrink the stream to 64 bytes.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i * 131 + (i >> 3));
    std::vector<BYTE> dst(12 + 64);
    DWORD room = 64;
    EXPECT_FALSE(CompressBlock(src.data(), static_cast<DWORD>(src.size()), dst.data(), room));
}

TEST(QvobBlock, EmptySourceMakesAValidBlock) {
    // zlib writes a short stream even for no input, so this block is longer than its header.
    const std::vector<BYTE> block = Pack({});
    EXPECT_EQ(CheckBlockHeader(block.data(), static_cast<DWORD>(block.size())), 1);
    EXPECT_EQ(Le32(block, 8), 0u);
    BYTE out[1] = {0xEE};
    DWORD outLen = 99;
    EXPECT_TRUE(UncompressBlock(block.data(), static_cast<DWORD>(block.size()), out, outLen));
    EXPECT_EQ(outLen, 0u);
}

TEST(QvobTextBlock, FlagSelectsTheChecksumStateAndTextRoundTrips) {
    const std::string text = "[APP]\r\nSUB_VER=3\r\n[DEBUG]\r\nLOG_OUTPUT_MODE=0\r\n";
    for (bool complement : {false, true}) {
        std::vector<BYTE> block(text.size() + 128);
        // As in Pack, len goes in as the room for the stream and comes back as the block's full
        // length, which the calls below rely on.
        DWORD len = static_cast<DWORD>(block.size() - 12);
        ASSERT_TRUE(CompressTextBlock(text, block.data(), len, complement));
        EXPECT_EQ(CheckBlockHeader(block.data(), len), complement ? 2 : 1);
        std::string back;
        EXPECT_TRUE(UncompressBlockToText(block.data(), len, back));
        EXPECT_EQ(back, text);
    }
}

TEST(QvobTextBlock, TextStopsAtTheFirstNul) {
    std::string back = "old";
    // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
    // would end at "abc".
    const std::string withNul("abc\0def", 7);
    std::vector<BYTE> block = Pack(Text(withNul));
    EXPECT_TRUE(UncompressBlockToText(block.data(), static_cast<DWORD>(block.size()), back));
    EXPECT_EQ(back, "abc");

    // Plain sources: up to the first NUL, or the whole buffer without one.
    EXPECT_TRUE(UncompressBlockToText(withNul.data(), 7, back));
    EXPECT_EQ(back, "abc");
    EXPECT_TRUE(UncompressBlockToText("plain", 5, back));
    EXPECT_EQ(back, "plain");
}

TEST(QvobTextBlock, ZlibFailureLeavesTheTextAlone) {
    std::vector<BYTE> block = Pack(Text("some settings text that is long enough"));
    // Claim a shorter plain length: the stream no longer fits the room.
    const DWORD shorter = 5;
    std::memcpy(block.data() + 8, &shorter, 4);
    // In state 0 the block would be taken as plain text and the call would succeed, so zlib's
    // failure would never be reached.
    ASSERT_NE(CheckBlockHeader(block.data(), static_cast<DWORD>(block.size())), 0);
    std::string text = "untouched";
    EXPECT_FALSE(UncompressBlockToText(block.data(), static_cast<DWORD>(block.size()), text));
    EXPECT_EQ(text, "untouched");
}

TEST(QvobBlock, PlainLengthMustBeWhatTheStreamGives) {
    const std::string text = "[APP]\r\nSUB_VER=3\r\n";
    const std::vector<BYTE> good = Pack(Text(text));
    const DWORD real = static_cast<DWORD>(text.size());
    struct Case {
        // The text is 18 bytes long, so the cases declare 18, 19, 4114, 17 and 0. Only the exact
        // value unpacks: with a larger one the stream ends early, with a smaller one it does not
        // fit.
        DWORD plain;
        bool unpacks;
    } cases[] = {{real, true}, {real + 1, false}, {real + 4096, false}, {real - 1, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        std::vector<BYTE> block = good;
        SetPlainLength(block, c.plain);  // outside what the header check covers
        ASSERT_EQ(CheckBlockHeader(block.data(), static_cast<DWORD>(block.size())), 1);

        // Big enough for the declared and for the real length, whichever is larger.
        std::vector<BYTE> out(std::max(c.plain, real) + 16, 0xEE);
        DWORD outLen = 0;
        EXPECT_EQ(UncompressBlock(block.data(), static_cast<DWORD>(block.size()), out.data(), outLen), c.unpacks);
        EXPECT_EQ(outLen, c.plain);
        std::string back = "untouched";
        EXPECT_EQ(UncompressBlockToText(block.data(), static_cast<DWORD>(block.size()), back), c.unpacks);
        EXPECT_EQ(back, c.unpacks ? text : "untouched");
    }
}

TEST(QvobTextBlockDeathTest, HeaderAloneCannotMakeTheReaderAllocateWhatItDeclares) {
#ifdef STATION_UNDER_SANITIZER
    GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#else
    // A header with an empty stream (its XOR is 0) declaring 4 GB.
    std::vector<BYTE> block = Text("QVOB");
    block.resize(12, 0);
    SetPlainLength(block, 0xFFFFFFFFu);
    ASSERT_EQ(CheckBlockHeader(block.data(), 12), 1);
    // Run with 256 MB more address space than the process has now.
    long pages = 0;
    // The first field of statm is the process's total virtual size, counted in pages.
    std::ifstream("/proc/self/statm") >> pages;
    ASSERT_GT(pages, 0);
    // With 10000 pages of 4096 bytes, for example, the cap is 40960000 + 268435456 = 309395456
    // bytes, far below the 4 GB declared.
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
    auto unpackWithinTheLimit = [&] {
        // The limit is set inside the statement that the death test runs in a child process, so
        // the other tests keep their address space.
        const rlimit lim{cap, cap};
        ::setrlimit(RLIMIT_AS, &lim);
        std::string text = "untouched";
        const bool unpacked = UncompressBlockToText(block.data(), 12, text);
        // The child's variables are lost to the parent, so the exit code carries the verdict. An
        // allocation that failed and threw would not end in code 0.
        std::exit(!unpacked && text == "untouched" ? 0 : 1);
    };
    EXPECT_EXIT(unpackWithinTheLimit(), ::testing::ExitedWithCode(0), "");
#endif
}
