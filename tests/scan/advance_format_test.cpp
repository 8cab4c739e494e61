// The advance-data byte images at their offsets, what their decoders refuse,
// the item encoding's lengths, and whole units built into table requests and
// read back from those requests alone.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>

#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "scan/AdvanceFormats.h"
#include "scan/AdvanceUnit.h"
#include "scan/LdpcCoder.h"
#include "tests/scan/AdvanceFixture.h"

namespace {

using namespace adv;
using advtest::AdvanceUnitTest;
// A suite name of this file's own over the shared fixture.
class AdvanceFormatTest : public AdvanceUnitTest {};
using advtest::SampleRecord;
using Bytes = std::vector<BYTE>;

// The nine page bytes get the values 10 to 18 and the threshold 0xA7 lies outside that run, so a
// byte written one place off shows up at once. The record is 64 bytes with a tag pair at each end.
TEST(AdvanceFormats, SummaryAtItsOffsets) {
    UnitSummary s;
    for (std::size_t i = 0; i < s.pages.size(); ++i) s.pages[i] = static_cast<BYTE>(10 + i);
    s.threshold = 0xA7;
    const auto b = EncodeSummary(s);
    EXPECT_EQ(LeLoad32(b.data(), 0), 0x1620CDABu);
    EXPECT_EQ(LeLoad32(b.data(), 4), 0x36112712u);
    EXPECT_EQ(b[8], 10);   // type 150
    EXPECT_EQ(b[9], 11);   // 151
    EXPECT_EQ(b[16], 18);  // 158
    EXPECT_EQ(b[17], 0xA7);
    EXPECT_EQ(LeLoad32(b.data(), 52), 0x1620BDACu);
    EXPECT_EQ(LeLoad32(b.data(), 56), 0x66552712u);
    // The seal covers the first 60 bytes, both tag pairs included, and not itself.
    EXPECT_EQ(LeLoad32(b.data(), 60), PublicW32::CalcXorDword(b.data(), 60));
    ASSERT_TRUE(DecodeSummary(b.data(), b.size()));
    EXPECT_EQ(DecodeSummary(b.data(), b.size())->threshold, 0xA7);

    // One bit is flipped in the leading tag, in the second byte of the closing tag at 52, and at
    // 20, where no field is checked above. The stored XOR is not recomputed, so even a byte
    // outside the named fields cannot change unnoticed.
    for (std::size_t at : {0u, 53u, 20u}) {
        auto bad = b;
        bad[at] ^= 1;
        EXPECT_FALSE(DecodeSummary(bad.data(), bad.size())) << at;
    }
}

// Each field has its own value, so two fields swapped by the encoder would fail here. The type
// takes a single byte at 10, which puts the later fields at odd offsets (11, 13, 17); they have to
// be loaded bytewise rather than through a cast pointer.
TEST(AdvanceFormats, PageRecordAtItsOffsets) {
    const PageRecord r{7, 154, 0x0305, 0x11223344, 0x2000};
    const auto b = EncodePageRecord(r);
    EXPECT_EQ(LeLoad32(b.data(), 0), 0x1620ADCAu);
    EXPECT_EQ(LeLoad32(b.data(), 4), 0x88771005u);
    EXPECT_EQ(LeLoad16(b.data(), 8), 7);
    EXPECT_EQ(b[10], 154);
    EXPECT_EQ(LeLoad16(b.data(), 11), 0x0305);
    EXPECT_EQ(LeLoad32(b.data(), 13), 0x11223344u);
    EXPECT_EQ(LeLoad32(b.data(), 17), 0x2000u);
    for (std::size_t i = 21; i < 28; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(LeLoad32(b.data(), 28), PublicW32::CalcXorDword(b.data(), 28));
    EXPECT_EQ(DecodePageRecord(b.data()), r);
    auto bad = b;
    // The row becomes 0x112233C4, still a plausible number, so the refusal has to come from the
    // XOR at 28.
    bad[13] ^= 0x80;
    EXPECT_FALSE(DecodePageRecord(bad.data()));
}

TEST(AdvanceFormats, PageListAtItsOffsetsAndCountBound) {
    PageListRecord r;
    r.rows = {0x100, 0x200, 0x300};
    r.encodedLen = 0xABCD;
    std::array<BYTE, PageList::SIZE> b{};
    ASSERT_TRUE(EncodePageList(r, b));
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(LeLoad32(b.data(), 4), 0x100u);
    EXPECT_EQ(LeLoad32(b.data(), 12), 0x300u);
    // Slots past the count are written as zero.
    EXPECT_EQ(LeLoad32(b.data(), 16), 0u);
    // The length has a fixed place whatever the count: 32 row slots of 4 bytes from offset 4 end
    // at 4 + 128 = 132.
    EXPECT_EQ(LeLoad32(b.data(), 132), 0xABCDu);
    const auto back = DecodePageList(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rows, r.rows);

    b[0] = 33;  // more rows than the record holds
    EXPECT_FALSE(DecodePageList(b.data(), b.size()));
    // The encoder refuses too, rather than cutting the list: a 33rd row would land on offset 132,
    // over the encoded length.
    r.rows.assign(33, 1);
    EXPECT_FALSE(EncodePageList(r, b));
}

TEST(AdvanceFormats, IndexAtItsOffsetsChecksXorAndMode) {
    IndexRecord r;
    r.key = UnitKey(1, 2, 4);
    r.writeWord = MakeWriteWord(0, 1024, false, false);
    r.coderWord = 0x1234;
    r.codeword = 2304;
    r.parity = 256;
    r.pageLists[0] = {0x4000, 300};
    r.pageLists[3] = {0x4003, 300};
    // Seven codewords of 2304 bytes, the figure MakeGeometry gives as K in the geometry test
    // below.
    r.capacity = 16128;
    r.mode = 1;
    const auto b = EncodeIndex(r);
    EXPECT_EQ(LeLoad32(b.data(), 0), 0x1620CEADu);
    EXPECT_EQ(LeLoad32(b.data(), 4), 0x66551005u);
    EXPECT_EQ(b[8], 0x21);  // CE 2 << 4 | channel 1
    EXPECT_EQ(b[9], 0x40);  // 4 planes << 4
    EXPECT_EQ(LeLoad32(b.data(), 10), 0x00400000u);
    EXPECT_EQ(LeLoad16(b.data(), 14), 0x1234);
    EXPECT_EQ(LeLoad16(b.data(), 16), 2304);
    EXPECT_EQ(LeLoad16(b.data(), 18), 256);
    // Page-list entries are 8 bytes each: the row, a zero word, then the length. Entry 3 therefore
    // starts at 84 + 3 * 8 = 108, and its end at 116 is where the capacity follows.
    EXPECT_EQ(LeLoad32(b.data(), 84), 0x4000u);
    EXPECT_EQ(LeLoad16(b.data(), 88), 0);
    EXPECT_EQ(LeLoad16(b.data(), 90), 300);
    EXPECT_EQ(LeLoad32(b.data(), 84 + 24), 0x4003u);
    EXPECT_EQ(LeLoad32(b.data(), 116), 16128u);
    EXPECT_EQ(b[120], 1);
    EXPECT_EQ(LeLoad32(b.data(), 124), PublicW32::CalcXorDword(b.data(), 124));

    // The last argument is the mode the reader expects; it has to equal the mode byte stored at
    // 120.
    ASSERT_TRUE(DecodeIndex(b.data(), b.size(), 1));
    EXPECT_EQ(DecodeIndex(b.data(), b.size(), 1)->pageLists[3], r.pageLists[3]);
    // A matching XOR does not make a TLC index an SLC one.
    EXPECT_FALSE(DecodeIndex(b.data(), b.size(), 0));
    // The magic is not what a reader goes by; the XOR is.
    auto noMagic = b;
    noMagic[0] ^= 0xFF;
    // Resealed after the magic is changed. Without this the decoder would refuse the stale XOR and
    // the test would say nothing about the magic.
    LeStore32(noMagic.data(), 124, PublicW32::CalcXorDword(noMagic.data(), 124));
    EXPECT_TRUE(DecodeIndex(noMagic.data(), noMagic.size(), 1));
    auto bad = b;
    bad[116] ^= 1;
    EXPECT_FALSE(DecodeIndex(bad.data(), bad.size(), 1));
}

TEST(AdvanceFormats, RecordAtItsOffsets) {
    const Bytes b = EncodeRecord(SampleRecord());
    // 56 + 5 + 8 + 3 + 2 + 12 + 48 = 134, even, then the XOR dword.
    ASSERT_EQ(b.size(), 138u);
    // The four slcMax values are not stored together: the first two open the record, the other two
    // follow the lgWr pair at 24 and 28.
    EXPECT_EQ(LeLoad32(b.data(), 0), 11u);
    EXPECT_EQ(LeLoad32(b.data(), 4), 22u);
    EXPECT_EQ(LeLoad32(b.data(), 8), 12u);
    EXPECT_EQ(LeLoad32(b.data(), 12), 48u);
    EXPECT_EQ(LeLoad32(b.data(), 16), 0x01020304u);
    EXPECT_EQ(LeLoad32(b.data(), 20), 0x0A0Bu);
    EXPECT_EQ(LeLoad32(b.data(), 24), 33u);
    EXPECT_EQ(LeLoad32(b.data(), 28), 44u);
    // Seven characters and their zero byte fill 32 to 39, right up to the first length at 40;
    // reading the field as a C string relies on that zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 32)), "V02.000");
    EXPECT_EQ(LeLoad32(b.data(), 40), 5u);
    EXPECT_EQ(LeLoad32(b.data(), 44), 8u);
    EXPECT_EQ(LeLoad32(b.data(), 48), 3u);
    EXPECT_EQ(LeLoad32(b.data(), 52), 2u);
    // The parts lie back to back without padding, each starting where the lengths before it add up
    // to: 56, 61, 69, 72, 74, 86. Every part has its own fill byte, so its first byte tells
    // whether the start is right.
    EXPECT_EQ(b[56], 0x51);
    EXPECT_EQ(b[61], 0x52);
    EXPECT_EQ(b[69], 0x53);
    EXPECT_EQ(b[72], 0x54);
    EXPECT_EQ(b[74], 0x55);
    EXPECT_EQ(b[86], 0x56);
    EXPECT_TRUE(RecordXorHolds(b));
    const auto back = DecodeRecord(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->slcMax, SampleRecord().slcMax);
    EXPECT_EQ(back->entries, SampleRecord().entries);
    EXPECT_EQ(back->trail, SampleRecord().trail);
    EXPECT_EQ(back->version, "V02.000");
}

// Lengths a drive hands in are checked before anything is copied.
TEST(AdvanceFormats, RecordLengthsFromTheDriveAreChecked) {
    const Bytes good = EncodeRecord(SampleRecord());
    struct Case {
        const char* what;
        std::size_t at;
        DWORD value;
    } cases[] = {
        {"trailing block not 48", 12, 47},
        {"entry bytes not whole entries", 8, 13},
        {"entry list past the end", 8, 600},
        {"RDT block past the end", 40, 0xFFFFFFF0},
        {"parts summing past the end in 32 bits", 44, 0x80000000},
        {"parameter log past the end", 52, 80},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        LeStore32(b.data(), c.at, c.value);
        // Two lengths of 0x80000000 add up to zero in 32 bits. The total would then look like 56 +
        // 5 + 2 + 12 + 48 = 123 bytes, which fits in 138, so the sum has to be checked in a wider
        // type or part by part.
        if (c.at == 44) LeStore32(b.data(), 48, 0x80000000);
        EXPECT_FALSE(DecodeRecord(b.data(), b.size())) << c.what;
    }
    // Forty bytes end just before the four length fields, so the size must be checked before the
    // fixed 56-byte head is read.
    EXPECT_FALSE(DecodeRecord(good.data(), 40));
}

// ---- items with the flow's LDPC coder ----

TEST_F(AdvanceFormatTest, ItemOfOneFrameAndOneByteMore) {
    // D bytes with the header: one whole codeword; the payload goes by even
    // lengths, so one byte more adds a shortened frame of 2 + P bytes.
    const DWORD D = geo.D;
    Bytes data(D, 0x3C);
    WORD seed = 0;
    EncodedItem item;
    ASSERT_TRUE(EncodeItem(geo, &coder, data.data(), D - ItemHdr::SIZE, false, false, seed, item));
    EXPECT_EQ(item.encodedLen, geo.C);
    EXPECT_EQ(item.bytes.size(), geo.C);
    EXPECT_EQ(item.pages, 1);
    EXPECT_EQ(seed, 1);  // one chunk scrambled
    // The same seed variable is passed again, so this item starts from 1. This call also sets the
    // second flag: the stored bytes are then expected to be a multiple of kDmaLen, while
    // encodedLen still counts the frames alone.
    ASSERT_TRUE(EncodeItem(geo, &coder, data.data(), D - ItemHdr::SIZE + 1, false, true, seed, item));
    EXPECT_EQ(item.encodedLen, geo.C + 2 + geo.P);
    EXPECT_EQ(item.bytes.size() % kDmaLen, 0u);
    EXPECT_EQ(seed, 2);  // the counter runs on across items

    // Back: decoded frames, descrambled from the header's seed.
    Bytes coded(item.bytes.begin(), item.bytes.begin() + item.encodedLen), plain;
    // Frames first, then payload: both work on the same buffer, and the payload step reads what
    // the frame step leaves there.
    ASSERT_TRUE(DecodeItemFrames(&coder, coded));
    ASSERT_TRUE(DecodeItemPayload(&coder, coded, plain));
    // The odd length comes back exactly; the byte added to make the payload even is not handed
    // out.
    EXPECT_EQ(plain, Bytes(D - ItemHdr::SIZE + 1, 0x3C));
}

TEST_F(AdvanceFormatTest, PackedItemRoundTripAndABrokenBlockIsTakenAsStored) {
    Bytes data(5000);
    // Fifty runs of 100 equal bytes, values 0 to 49, so packing gains more than the item header
    // and the parity add.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i / 100);
    WORD seed = 7;
    EncodedItem item;
    ASSERT_TRUE(EncodeItem(geo, &coder, data.data(), static_cast<DWORD>(data.size()), true, false, seed, item));
    EXPECT_LT(item.encodedLen, data.size());
    Bytes coded(item.bytes.begin(), item.bytes.begin() + item.encodedLen), plain;
    ASSERT_TRUE(DecodeItemFrames(&coder, coded));
    ASSERT_TRUE(DecodeItemPayload(&coder, coded, plain));
    EXPECT_EQ(plain, data);

    // A block whose header does not check is handed back as it was stored.
    const ItemHeader h = DecodeItemHeader(coded.data());
    Bytes stored(coded.begin() + ItemHdr::SIZE, coded.end());
    // The payload is scrambled in the item, so it is opened with the header's seed before the
    // block can be edited, and closed again with that same seed, since the header still names it.
    ASSERT_EQ(DescrambleChunks(stored.data(), &coder, h.seed, static_cast<DWORD>(stored.size())), 1);
    // Byte 5 lies behind the four letters that open the block, so the block is still recognisable
    // and only its check fails.
    stored[5] ^= 0x10;  // the block's checksum word
    ASSERT_EQ(ScrambleChunks(&coder, &seed, h.seed, stored.data(), static_cast<DWORD>(stored.size())), 1);
    std::copy(stored.begin(), stored.end(), coded.begin() + ItemHdr::SIZE);
    // DecodeItemFrames is not run again: the damage is placed behind the error correction, where
    // only the block's own check can notice it.
    ASSERT_TRUE(DecodeItemPayload(&coder, coded, plain));
    // The result has the packed length from the header, not the 5000 bytes of the original data.
    EXPECT_EQ(plain.size(), h.storedLen);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 4), "QVOB");
}

TEST(AdvanceGeometry, CoderWithoutGeometryOrPageWithoutCodewordGivesNone) {
    T_LDPC_CODER c{};
    EXPECT_FALSE(MakeGeometry(&c, 18592, 32));
    // The coder is filled in steps, so that at the next call the parity size is the only value
    // still zero.
    c.data_bytes = 2048;
    c.codeword_bytes = 2304;
    EXPECT_FALSE(MakeGeometry(&c, 18592, 32));  // P = 0
    c.parity_bytes = 256;
    const auto g = MakeGeometry(&c, 18592, 32);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->S, 32u);
    // Eight codewords would take 18432 bytes and still fit the raw 18592-byte page, so K is not
    // simply the page size divided. 32 sectors of 512 bytes are 16384, which hold seven.
    EXPECT_EQ(g->K, 2304u * 7);
    EXPECT_FALSE(MakeGeometry(&c, 2048, 4));  // 2048 usable bytes hold no codeword
    EXPECT_FALSE(MakeGeometry(nullptr, 18592, 32));
}

}  // namespace
