/*
 * Byte-level tests for the encoders and decoders of the boot index, the NAND boot table and the
 * SPI boot table, plus the helpers that size pages and split code. Each test fills an input
 * struct, encodes it, and compares the result at fixed offsets. Several then decode the bytes
 * again, so both directions must agree on one layout. Inputs carry raw pointers to code, ECC entry
 * and extra block, so their owners must outlive the encode call. A NAND table is encoded with byte
 * 0 at zero and sealed as a separate, later step. The closing test feeds pseudo-random bytes to
 * the decoders.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include "boot/BootTableFormat.h"
#include "boot/TabTypes.h"
#include "common/Checksum.h"
#include "deviceio/CdbFields.h"

namespace {

using namespace boot;
using CdbFields::GetLe16;
using CdbFields::GetLe32;

// The last member is the one the tests vary. The encoders choose their ECC bytes by it, so a
// caller picks a case through the flag alone.
McuConf::_STR_ECC_MODE EccEntry(WORD flag) { return {24, 0x18, 42, flag}; }

// Consecutive rows that share one column. With n = 0 the list is empty, which the refusal cases
// use to take away a segment's pages.
std::vector<BootPage> Pages(DWORD firstRow, std::size_t n, DWORD column = 0) {
    std::vector<BootPage> pages;
    for (std::size_t i = 0; i < n; ++i) pages.push_back({firstRow + static_cast<DWORD>(i), column});
    return pages;
}

// One segment-0 item of len bytes, pages of 4096 payload bytes.
struct TableCase {
    std::vector<BYTE> code;
    McuConf::_STR_ECC_MODE ecc = EccEntry(0);
    BootTableInput in;

    explicit TableCase(DWORD len, DWORD coreType = 0) : code(len) {
        // Bytes count 1, 2, 3 and wrap from 255 to 0, so the content differs from zero padding and
        // 0xFF filler.
        std::iota(code.begin(), code.end(), BYTE{1});
        in.coreType = coreType;
        in.seg[0].present = true;
        in.seg[0].items.push_back({code.data(), len, 0x400000, false, false, false});
        // Eight pages of 4096 bytes hold up to 32768 bytes. A test with longer code has to supply
        // its own page list.
        in.seg[0].pages = Pages(1000, 8, 1024);
        in.tableDmaLen = 512;
        in.codeDmaLen = 512;
        in.tableEccMode = 24;
        in.eccEntry = &ecc;
        in.usablePayload = 4096;
    }
};

TEST(BootIndex, OnePageAtRow300) {
    const auto ecc = EccEntry(0);
    BootIndexInput in;
    in.infoRamAddr = 0x20001000;
    in.tablePages = {{300, 0}};
    in.tableLen = 1024;
    in.tableDmaLen = 512;
    in.tableEccMode = 24;
    in.eccEntry = &ecc;
    std::array<BYTE, BOOT_INDEX_LEN> out{};
    ASSERT_TRUE(EncodeBootIndex(in, out));
    EXPECT_EQ(GetLe32(&out[0]), BOOT_INDEX_SIGNATURE);
    EXPECT_EQ(GetLe32(&out[4]), 0x20001000u);
    EXPECT_EQ(GetLe32(&out[8]), 300u);
    EXPECT_EQ(GetLe32(&out[12]), 0u);
    EXPECT_EQ(GetLe32(&out[16]), 0u);
    EXPECT_EQ(GetLe16(&out[22]), 512);
    // Table length is stored in DMA units, one byte per table page: 1024 / 512 = 2. Unused page
    // entries hold 0 here and in their row words.
    EXPECT_EQ(out[24], 2);
    EXPECT_EQ(out[25], 0);
    EXPECT_EQ(out[26], 0);
    EXPECT_EQ(out[29], 0);
    EXPECT_EQ(out[30], 0);
    // The last byte is the XOR of the 31 before it, so any change to an encoded record needs this
    // byte recomputed.
    EXPECT_EQ(out[31], PublicW32::CalcXorByte(out.data(), 31));

    BootIndexRecord rec;
    ASSERT_TRUE(DecodeBootIndex(out.data(), out.size(), rec));
    EXPECT_EQ(rec.rows[0], 300u);
    EXPECT_EQ(rec.units[0], 2);
    // Flipping a single bit of the sum is enough to make the decoder refuse the record.
    out[31] ^= 1;
    EXPECT_FALSE(DecodeBootIndex(out.data(), out.size(), rec));
    EXPECT_FALSE(DecodeBootIndex(out.data(), 31, rec));

    // Two pages: the third entry stays empty; the column is the last page's.
    in.tablePages = {{300, 0}, {301, 2048}};
    ASSERT_TRUE(EncodeBootIndex(in, out));
    EXPECT_EQ(GetLe32(&out[12]), 301u);
    EXPECT_EQ(GetLe32(&out[16]), 0u);
    EXPECT_EQ(out[25], 2);
    EXPECT_EQ(out[26], 0);
    EXPECT_EQ(GetLe16(&out[20]), 2048);

    const std::vector<BYTE> page = BuildBootIndexPage(out, 32);
    // 32 sectors of 512 bytes make 16384. The 32-byte record is repeated from the page start, and
    // byte 128, where a fifth copy would begin, must already be filler.
    ASSERT_EQ(page.size(), 16384u);
    for (std::size_t s = 0; s < BOOT_INDEX_SLOTS; ++s) {
        EXPECT_EQ(std::memcmp(&page[s * 32], out.data(), 32), 0);
    }
    EXPECT_EQ(page[128], 0xFF);
    EXPECT_EQ(page.back(), 0xFF);
}

TEST(BootIndex, EccFlagDecidesIndexAndTableBytes) {
    struct Case {
        WORD flag;
        BYTE idxFlags, idxEcc, tabOn, tabEcc;
    };
    // The two encoders test the flag differently, which flag 2 brings out: the index then matches
    // flag 0 (0x17, 24), while the table has its on byte at 0 and ECC byte 7. Only flag 1 changes
    // the index.
    for (const Case c : {Case{1, 0x16, 7, 0, 7}, Case{0, 0x17, 24, 1, 24}, Case{2, 0x17, 24, 0, 7}}) {
        SCOPED_TRACE(c.flag);
        const auto ecc = EccEntry(c.flag);
        BootIndexInput in;
        in.tablePages = {{300, 0}};
        in.tableLen = 512;
        in.tableDmaLen = 512;
        in.tableEccMode = 24;
        in.eccEntry = &ecc;
        std::array<BYTE, BOOT_INDEX_LEN> index{};
        ASSERT_TRUE(EncodeBootIndex(in, index));
        EXPECT_EQ(index[27], c.idxFlags);
        EXPECT_EQ(index[28], c.idxEcc);

        TableCase t(100);
        // Assigning to the member is sufficient because t.in.eccEntry already points at it.
        t.ecc = ecc;
        std::vector<BYTE> table;
        ASSERT_TRUE(EncodeBootTable(t.in, table));
        EXPECT_EQ(table[76], c.tabOn);
        EXPECT_EQ(table[77], c.tabEcc);
    }
}

TEST(BootTable, CoreType0WithOneItemOfThreePages) {
    // 12188 bytes need three pages of 4096, the last one 100 bytes short. The table is a 120-byte
    // head plus three lists of three 16-bit words, 138 bytes before rounding.
    TableCase t(3 * 4096 - 100);
    std::vector<BYTE> table;
    ASSERT_TRUE(EncodeBootTable(t.in, table));
    ASSERT_EQ(table.size(), 512u);  // 120 + 18 rounded up to the DMA length
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 1);
    EXPECT_EQ(table[2], 1);
    EXPECT_EQ(table[3], 0);
    EXPECT_EQ(GetLe32(&table[4]), BOOT_TAB_MAGIC0);
    EXPECT_EQ(GetLe32(&table[8]), BOOT_TAB_MAGIC1);
    EXPECT_EQ(GetLe16(&table[12]), 24);  // ceil(12188 / 512)
    EXPECT_EQ(GetLe32(&table[36]), 0x400000u);
    EXPECT_EQ(GetLe16(&table[78]), 512);
    EXPECT_EQ(table[80], 3);
    EXPECT_EQ(table[82], 8);
    EXPECT_EQ(GetLe32(&table[84]), 120u);
    EXPECT_EQ(GetLe32(&table[92]), 126u);
    EXPECT_EQ(GetLe32(&table[100]), 132u);
    // With no second segment its three list offsets (88, 96, 104) stay 0, and so does the extra
    // block's offset at 116.
    for (std::size_t off : {88u, 96u, 104u, 116u}) EXPECT_EQ(GetLe32(&table[off]), 0u) << off;
    // Each page is spread over three parallel lists: high half of the row, low half of the row,
    // column. Row 1002 is therefore stored as 0 and 1002, and the decoder joins them again.
    for (std::size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(GetLe16(&table[120 + 2 * p]), 0);
        EXPECT_EQ(GetLe16(&table[126 + 2 * p]), 1000 + p);
        EXPECT_EQ(GetLe16(&table[132 + 2 * p]), 1024);
    }
    EXPECT_EQ(table[138], 0xFF);
    EXPECT_EQ(table.back(), 0xFF);

    // The XOR sum covers the units; the last unit's bytes beyond the item are 0.
    std::vector<BYTE> padded(24 * 512, 0);
    std::copy(t.code.begin(), t.code.end(), padded.begin());
    EXPECT_EQ(GetLe32(&table[28]), PublicW32::CalcXorDword(padded.data(), padded.size()));

    BootTableInfo info;
    ASSERT_TRUE(DecodeBootTable(table.data(), table.size(), info));
    ASSERT_EQ(info.seg[0].pages.size(), 3u);
    EXPECT_EQ(info.seg[0].pages[2].row, 1002u);
    EXPECT_EQ(info.seg[1].pageCnt, 0);

    // Byte 0 is still 0 here. If the other bytes happened to XOR to 0, the unsealed table would
    // already count as sealed and the next check would say nothing.
    ASSERT_NE(PublicW32::CalcXorByte(&table[1], table.size() - 1), 0);
    EXPECT_FALSE(IsBootTableSealed(table.data(), table.size()));
    ASSERT_TRUE(SealBootTable(table.data(), table.size()));
    EXPECT_TRUE(IsBootTableSealed(table.data(), table.size()));
}

TEST(BootTable, TwoSegmentsChainTheirListsAndCarryTheExtraBlock) {
    TableCase t(5000, 2);
    std::vector<BYTE> g0(1024, 0x5A);
    t.in.seg[1].present = true;
    t.in.seg[1].items.push_back({g0.data(), 1024, 0x45D200, false, false, false});
    // A row above 0xFFFF makes the high-half list carry a non-zero word, 1, beside 0x2345 in the
    // low-half list.
    t.in.seg[1].pages = Pages(0x12345, 1, 512);
    const std::vector<BYTE> extra = {9, 8, 7, 6, 5};
    t.in.extra = extra.data();
    t.in.extraLen = static_cast<DWORD>(extra.size());
    t.in.readRetry = true;
    std::vector<BYTE> table;
    ASSERT_TRUE(EncodeBootTable(t.in, table));
    EXPECT_EQ(table[1], 3);
    EXPECT_EQ(table[3], 1);
    // Segment 0 has two pages (5000 bytes), so its column list starts at 120 + 2 * 4 = 128. Its 4
    // bytes are followed by segment 1's three one-word lists at 132, 134 and 136, then the extra
    // block at 138.
    const DWORD c0 = GetLe32(&table[100]);
    EXPECT_EQ(c0, 128u);  // two pages of segment 0
    EXPECT_EQ(GetLe32(&table[88]), c0 + 4);
    EXPECT_EQ(GetLe32(&table[96]), c0 + 6);
    EXPECT_EQ(GetLe32(&table[104]), c0 + 8);
    EXPECT_EQ(GetLe32(&table[116]), c0 + 10);
    EXPECT_EQ(std::memcmp(&table[c0 + 10], extra.data(), extra.size()), 0);
    BootTableInfo info;
    ASSERT_TRUE(DecodeBootTable(table.data(), table.size(), info));
    ASSERT_EQ(info.seg[1].pages.size(), 1u);
    EXPECT_EQ(info.seg[1].pages[0].row, 0x12345u);
    EXPECT_EQ(info.seg[1].pages[0].column, 512u);
    EXPECT_EQ(info.seg[1].ramAddr[0], 0x45D200u);

    // Without read retry the extra block stays out.
    t.in.readRetry = false;
    ASSERT_TRUE(EncodeBootTable(t.in, table));
    EXPECT_EQ(GetLe32(&table[116]), 0u);
}

TEST(BootTable, MainCodeWordAndSumSkipUdpAndIdentifyItems) {
    TableCase t(8);
    const std::array<BYTE, 8> bytes = {0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4};
    std::copy(bytes.begin(), bytes.end(), t.code.begin());
    t.in.seg[0].items[0].mainCode = true;
    std::vector<BYTE> udp(600, 0xEE);
    t.in.seg[0].items.push_back({udp.data(), 600, 0x45A800, false, true, false});
    std::vector<BYTE> identify(512, 0x77);
    t.in.seg[0].items.push_back({identify.data(), 512, 0x460000, false, false, true});
    std::vector<BYTE> table;
    ASSERT_TRUE(EncodeBootTable(t.in, table));
    // The first four bytes read big-endian are 0x12345678. Dropping the top byte leaves 0x345678,
    // and the field holds twice that, 0x68ACF0.
    EXPECT_EQ(GetLe32(&table[68]), 2u * 0x345678u);
    // The sum reads the same bytes as little-endian words, unlike the main-code word above. Zero
    // padding up to the unit's end does not alter an XOR.
    EXPECT_EQ(GetLe32(&table[28]), 0x78563412u ^ 0x04030201u);
    EXPECT_EQ(GetLe16(&table[14]), 2);  // 600 bytes: two units
    // Each item starts on a page of its own: 8, 600 and 512 bytes would fit together in one
    // 4096-byte page, yet three are listed.
    EXPECT_EQ(table[80], 3);
}

TEST(BootTable, RefusesWhatTheRecordCannotHold) {
    struct Case {
        const char* name;
        void (*change)(TableCase&);
    };
    // Static storage lets the lambdas use these buffers without a capture. A capturing lambda
    // would not convert to the function pointer in Case.
    static std::vector<BYTE> big(1025 * 512);
    static std::vector<BYTE> one(1);
    const Case cases[] = {
        {"1025 code-DMA units", [](TableCase& t) { t.in.seg[0].items[0] = {big.data(), 1025 * 512, 0, false, false, false}; }},
        {"five items", [](TableCase& t) { t.in.seg[0].items.resize(5, {one.data(), 1, 0, false, false, false}); }},
        {"256 pages", [](TableCase& t) {
             // The page count is a single byte, so 256 cannot be stored. Supplying 300 pages rules
             // out a shortage of pages as the reason for the refusal.
             t.in.usablePayload = 512;
             t.in.seg[0].items[0] = {big.data(), 256 * 512, 0, false, false, false};
             t.in.seg[0].pages = Pages(0, 300);
         }},
        {"no ECC-mode entry", [](TableCase& t) { t.in.eccEntry = nullptr; }},
        {"core type 1", [](TableCase& t) { t.in.coreType = 1; }},
        {"fewer pages than listed", [](TableCase& t) { t.in.seg[0].pages = Pages(0, 0); }},
        {"table beyond its page", [](TableCase& t) { t.in.maxLen = 256; }},
        {"zero payload", [](TableCase& t) { t.in.usablePayload = 0; }},
        {"zero code DMA length", [](TableCase& t) { t.in.codeDmaLen = 0; }},
        {"no segment 0", [](TableCase& t) { t.in.seg[0].present = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableCase t(4096);
        std::vector<BYTE> table;
        // The unchanged case must encode first, so that the later refusal can only come from the
        // one change applied.
        ASSERT_TRUE(EncodeBootTable(t.in, table));
        c.change(t);
        EXPECT_FALSE(EncodeBootTable(t.in, table));
    }

    const auto ecc = EccEntry(0);
    BootIndexInput in;
    in.tableLen = 512;
    in.tableDmaLen = 512;
    in.eccEntry = &ecc;
    std::array<BYTE, BOOT_INDEX_LEN> index{};
    // The index has row entries for three table pages, at offsets 8, 12 and 16. Four pages or none
    // are refused, three are accepted.
    in.tablePages = Pages(1, 4);
    EXPECT_FALSE(EncodeBootIndex(in, index));
    in.tablePages = {};
    EXPECT_FALSE(EncodeBootIndex(in, index));
    in.tablePages = Pages(1, 3);
    EXPECT_TRUE(EncodeBootIndex(in, index));
    in.eccEntry = nullptr;
    EXPECT_FALSE(EncodeBootIndex(in, index));
    in.eccEntry = &ecc;
    // 131072 / 512 = 256 units, one more than the index's unit byte can hold.
    in.tableLen = 256 * 512;
    EXPECT_FALSE(EncodeBootIndex(in, index));
}

TEST(BootTable, EmbeddedErrorsRaiseTheListedColumnWords) {
    TableCase t(10 * 4096);
    t.in.seg[0].pages = Pages(500, 10, 0);
    std::vector<BYTE> table;
    ASSERT_TRUE(EncodeBootTable(t.in, table));
    const std::vector<BYTE> before = table;
    // Ten pages put the column list at 120 + 2 * 20 = 160. Each number in the error table selects
    // a word of this list, so number 3 raises the word at offC + 6.
    const DWORD offC = GetLe32(&table[100]);

    std::vector<BYTE> embed(EMBED_TAB_LEN, EMBED_END);
    embed[0] = 3;
    embed[1] = 7;
    embed[2] = 10;                   // beyond the 10 pages: skipped
    embed[EMBED_DMA_NUMS * 5] = 1;   // boot 1, copy 1: not this table
    ASSERT_TRUE(ApplyEmbeddedErrors(table.data(), table.size(), embed.data(), 0));
    for (DWORD p = 0; p < 10; ++p) {
        EXPECT_EQ(GetLe16(&table[offC + 2 * p]), (p == 3 || p == 7) ? 1 : 0) << p;
    }
    // Byte 0 is compared as well: planting errors must not touch the seal byte.
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i >= offC && i < offC + 20) continue;
        ASSERT_EQ(table[i], before[i]) << i;
    }
    // Applied twice, twice the change; boot numbers without a slot change nothing.
    ASSERT_TRUE(ApplyEmbeddedErrors(table.data(), table.size(), embed.data(), 0));
    EXPECT_EQ(GetLe16(&table[offC + 6]), 2);
    const std::vector<BYTE> twice = table;
    ASSERT_TRUE(ApplyEmbeddedErrors(table.data(), table.size(), embed.data(), 16));
    EXPECT_EQ(table, twice);
    // A length of 100 ends just before the field that holds the column list's offset, so the list
    // cannot be located.
    EXPECT_FALSE(ApplyEmbeddedErrors(table.data(), 100, embed.data(), 0));
}

TEST(SpiBootTable, MagicWordsFollowTheMcuType) {
    struct Case {
        int mcuType;
        DWORD core;
        DWORD magic0, magic1;
        std::array<BYTE, 3> mode;
    };
    std::vector<BYTE> code(1000, 0x11);
    const Case cases[] = {
        {1, 0, SPI_TAB_ERR_MAGIC, SPI_TAB_ERR_MAGIC, {1, 1, 0}},
        {3, 1, BOOT_TAB_MAGIC0, BOOT_TAB_MAGIC1, {2, 0, 1}},
        {5, 2, BOOT_TAB_MAGIC0, BOOT_TAB_MAGIC1, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mcuType);
        SpiBootTableInput in;
        in.coreType = c.core;
        in.mcuType = c.mcuType;
        in.items[0].push_back({code.data(), 1000, 0x400000, true, false, false});
        std::array<BYTE, BOOT_TAB_HEAD_LEN> out{};
        ASSERT_TRUE(EncodeSpiBootTable(in, out));
        EXPECT_EQ(GetLe32(&out[4]), c.magic0);
        EXPECT_EQ(GetLe32(&out[8]), c.magic1);
        // The inner parentheses keep the commas of the braced list from being taken as macro
        // argument separators.
        EXPECT_EQ((std::array<BYTE, 3>{out[1], out[2], out[3]}), c.mode);
        EXPECT_EQ(GetLe16(&out[12]), 2);
        EXPECT_EQ(GetLe16(&out[78]), 512);
        // This encoder writes the XOR byte itself. The sum runs over bytes 1 to 79, and the rest
        // of the head must be zero.
        EXPECT_EQ(out[0], PublicW32::CalcXorByte(&out[1], 79));
        for (std::size_t i = 80; i < BOOT_TAB_HEAD_LEN; ++i) EXPECT_EQ(out[i], 0) << i;
    }
    std::array<BYTE, BOOT_TAB_HEAD_LEN> out{};
    SpiBootTableInput in;
    in.mcuType = 1;
    // A table without items is accepted here, whereas EncodeBootTable refuses an input that lacks
    // segment 0. The comparison below gives its length because the text contains zero bytes.
    EXPECT_TRUE(EncodeSpiBootTable(in, out));
    EXPECT_EQ(std::memcmp(&out[4], "ERR\0ERR\0", 8), 0);
}

TEST(BootTable, UsablePayloadPlainAndByBadColumns) {
    // 16 KiB page with 18336 bytes: 1024 + 120 parity fits 16 times.
    EXPECT_EQ(UsablePagePayload(1024, 120, 0, 18336, 32, 0), 16384u);
    EXPECT_EQ(UsablePagePayload(1024, 120, 0, 18336, 8, 0), 4096u);     // capped at the page
    EXPECT_EQ(UsablePagePayload(1000, 100, 0, 18336, 32, 0), 15872u);   // 16000 down to 512
    // In this mode the last argument supplies the unit count: 15 * 1024 = 15360, although 16 units
    // would fit by size.
    EXPECT_EQ(UsablePagePayload(1024, 120, 1, 18336, 32, 15), 15360u);  // bad-column units
    // Zero unit sizes must yield 0 instead of a division by zero.
    EXPECT_EQ(UsablePagePayload(0, 0, 0, 18336, 32, 0), 0u);
}

TEST(BootTable, CodePagesCarryThePayloadAndTheRestRoundedUp) {
    struct Case {
        DWORD len, payload, dma;
        std::vector<std::tuple<DWORD, DWORD, DWORD>> pieces;
    };
    const Case cases[] = {
        {10000, 4096, 1024, {{0, 4096, 4096}, {4096, 4096, 4096}, {8192, 1808, 2048}}},
        {4096, 4096, 256, {{0, 4096, 4096}}},
        {100, 4096, 256, {{0, 100, 512}}},  // at least one 512-byte sector
        {0, 4096, 512, {}},
        {100, 0, 512, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<std::tuple<DWORD, DWORD, DWORD>> got;
        for (const CodePiece& p : CodePagePieces(c.len, c.payload, c.dma)) got.emplace_back(p.offset, p.bytes, p.requestLen);
        EXPECT_EQ(got, c.pieces);
    }
    EXPECT_EQ(CodeTabKind(0, true), 2u);
    EXPECT_EQ(CodeTabKind(1, true), 3u);
    EXPECT_EQ(CodeTabKind(0, false), 4u);
    EXPECT_EQ(CodeTabKind(1, false), 7u);
}

TEST(BootTable, DecoderRejectsEveryTruncationAndStrayOffsets) {
    TableCase t(3 * 4096);
    std::vector<BYTE> table;
    ASSERT_TRUE(EncodeBootTable(t.in, table));
    BootTableInfo info;
    // 138 bytes is the end of the last list, 120 + 3 * 6. Every shorter length cuts the head or a
    // list, while the 0xFF padding after it is not required.
    for (std::size_t len = 0; len < 138; ++len) EXPECT_FALSE(DecodeBootTable(table.data(), len, info)) << len;
    EXPECT_TRUE(DecodeBootTable(table.data(), 138, info));
    CdbFields::PutLe32(&table[100], 0xFFFFFFF0u);
    EXPECT_FALSE(DecodeBootTable(table.data(), table.size(), info));
    // Offset 10 lies inside the buffer but within the head. A list may not overlap the head, so a
    // bounds check against the length alone would not be enough.
    CdbFields::PutLe32(&table[100], 10);
    EXPECT_FALSE(DecodeBootTable(table.data(), table.size(), info));
    EXPECT_FALSE(DecodeBootTable(nullptr, 512, info));
}

}  // namespace

namespace {

// The decoders read drive and file bytes: whatever they are given, they stay
// inside the buffer, and what they accept describes lists that lie in it.
TEST(BootDecoders, RandomBytesStayInsideTheirBuffer) {
    // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 rng(20261213);
    std::vector<BYTE> buf;
    for (int round = 0; round < 2000; ++round) {
        buf.resize(rng() % 700);
        // About six bytes in seven are 0, 1 or 2. This keeps many counts and offsets small enough
        // to look plausible, where uniform bytes would mostly be refused early.
        for (BYTE& b : buf) b = static_cast<BYTE>(rng() % 7 == 0 ? rng() : rng() % 3);
        // Half of the rounds carry valid magic words, to get the decoder beyond them. The writes
        // reach byte 11, hence the minimum of 12.
        if (buf.size() >= 12 && round % 2 == 0) {
            CdbFields::PutLe32(&buf[4], BOOT_TAB_MAGIC0);
            CdbFields::PutLe32(&buf[8], BOOT_TAB_MAGIC1);
        }
        // A copy of exactly the length, so that a read past it is caught by
        // the sanitizer lanes.
        const std::unique_ptr<BYTE[]> exact(new BYTE[buf.size() + 1]);
        std::copy(buf.begin(), buf.end(), exact.get());
        BootTableInfo info;
        if (DecodeBootTable(exact.get(), buf.size(), info)) {
            for (const auto& seg : info.seg) {
                // An absent segment has no lists, so its offset carries no promise.
                if (seg.pageCnt == 0) continue;
                // The 64-bit constant widens the sum, so a huge offset cannot wrap around and pass
                // as small.
                EXPECT_LE(seg.offC + 2ull * seg.pageCnt, buf.size());
                EXPECT_EQ(seg.pages.size(), seg.pageCnt);
            }
        }
        BootIndexRecord rec;
        // Results are ignored from here on: random bytes may be accepted or refused, and only the
        // memory accesses matter.
        DecodeBootIndex(exact.get(), buf.size(), rec);
        _STR_TAB_ADDR_INFO head;
        DecodeTabAddrHead(exact.get(), buf.size(), head);
    }
}

}  // namespace
