/*
 * Checks buffers that append at the end and drop from the front, for single bits and for 16-bit
 * and 32-bit values. The tests follow the count, the capacity and the data pointer through growth,
 * removal and refused calls, where the old contents must survive.
 */
#include "OfficialAlg/BitBuffer.h"

#include <gtest/gtest.h>

TEST(BitBuffer, AddBitsLsbFirstAndGrowsToWholeBytes) {
    CBit bits;
    EXPECT_TRUE(bits.AddBit(0, 1));
    EXPECT_EQ(bits.BitCount(), 0u);
    EXPECT_EQ(bits.Data(), nullptr);

    ASSERT_TRUE(bits.AddBit(3, 1));
    EXPECT_EQ(bits.CapacityBits(), 8u);
    EXPECT_EQ(bits.Data()[0] & 0x07, 0x07);

    // Clearing bits over a stale one and crossing a byte boundary.
    ASSERT_TRUE(bits.AddBit(2, 0));
    ASSERT_TRUE(bits.AddBit(6, 1));
    EXPECT_EQ(bits.BitCount(), 11u);
    // Three ones, two zeros and six ones put 11100111 in byte 0; the last three ones spill into
    // byte 1.
    EXPECT_EQ(bits.Data()[0], 0xE7);
    EXPECT_EQ(bits.Data()[1] & 0x07, 0x07);
    EXPECT_EQ(bits.CapacityBits() % 8, 0u);
}

TEST(BitBuffer, RemovePreBitShiftsWholeBytes) {
    CBit bits;
    ASSERT_TRUE(bits.AddBit(8, 0));
    ASSERT_TRUE(bits.AddBit(4, 1));
    // 12 is not a whole number of bytes, so the call is refused and nothing moves.
    EXPECT_FALSE(bits.RemovePreBit(12));
    EXPECT_EQ(bits.BitCount(), 12u);
    EXPECT_EQ(bits.Data()[1] & 0x0F, 0x0F);

    ASSERT_TRUE(bits.RemovePreBit(8));
    EXPECT_EQ(bits.BitCount(), 4u);
    EXPECT_EQ(bits.Data()[0] & 0x0F, 0x0F);

    const BYTE* before = bits.Data();
    const BYTE kept = bits.Data()[0];
    // Asking for more than the 4 bits left empties the buffer but keeps its memory and old bytes.
    ASSERT_TRUE(bits.RemovePreBit(16));
    EXPECT_EQ(bits.BitCount(), 0u);
    EXPECT_EQ(bits.Data(), before);
    EXPECT_EQ(bits.Data()[0], kept);
}

TEST(BitBuffer, ManyAppendsGrowGeometrically) {
    CBit bits;
    int reallocations = 0;
    const BYTE* last = nullptr;
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(bits.AddBit(1, static_cast<BYTE>(i % 3 == 0)));
        if (bits.Data() != last) ++reallocations, last = bits.Data();
    }
    EXPECT_LT(reallocations, 40);
    for (DWORD i = 0; i < 100000; ++i) ASSERT_EQ(bits.GetBit(i), i % 3 == 0) << i;
}

TEST(BitBuffer, AddBitBeyondThirtyTwoBitsFailsUnchanged) {
    CBit bits;
    ASSERT_TRUE(bits.AddBit(5, 1));
    // 5 + 0xFFFFFFFF would wrap the 32-bit bit count.
    EXPECT_FALSE(bits.AddBit(0xFFFFFFFFu, 1));
    EXPECT_EQ(bits.BitCount(), 5u);
    EXPECT_EQ(bits.Data()[0] & 0x1F, 0x1F);
}

template <typename B>
class ElemBufferTest : public ::testing::Test {};
using ElemBuffers = ::testing::Types<CWord, CDWord>;
TYPED_TEST_SUITE(ElemBufferTest, ElemBuffers);

TYPED_TEST(ElemBufferTest, FifoOfValues) {
    TypeParam buf;
    // The unary plus turns the element reference into a plain value type for the cast; decltype
    // never evaluates Data()[0], so the empty buffer is not read.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(buf.Add(static_cast<decltype(+buf.Data()[0])>(i * 7)));
    EXPECT_EQ(buf.Count(), 1000u);
    EXPECT_GE(buf.Capacity(), 1000u);
    EXPECT_LT(buf.Capacity(), 4000u);

    ASSERT_TRUE(buf.RemovePre(10));
    EXPECT_EQ(buf.Count(), 990u);
    EXPECT_EQ(buf.Data()[0], 70u);
    EXPECT_EQ(buf.Data()[989], 999u * 7);

    ASSERT_TRUE(buf.RemovePre(5000));
    EXPECT_EQ(buf.Count(), 0u);
    ASSERT_TRUE(buf.Add(3));
    EXPECT_EQ(buf.Data()[0], 3u);
}

TEST(BitBuffer, WordAndDWordNamesAppendAndRemove) {
    CWord w;
    CDWord d;
    EXPECT_TRUE(w.AddWord(0xBEEF));
    EXPECT_TRUE(d.AddDWord(0xDEADBEEF));
    EXPECT_EQ(w.Capacity(), 2u);  // the least is count + 2
    EXPECT_TRUE(w.RemovePreWord(1));
    EXPECT_TRUE(d.RemovePreDWord(1));
    EXPECT_EQ(w.Count() + d.Count(), 0u);
}
