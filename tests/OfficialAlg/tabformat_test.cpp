// Tag bases, the user-data tag header and the index sequence.
#include <gtest/gtest.h>

#include "OfficialAlg/TabFormat.h"
#include "common/LeBytes.h"

namespace {

TEST(TabFormatTest, TagBasesOfBothClusterSizes) {
    // The base for clusters of 2 sectors, then the one for clusters of 4. They differ for kinds 11
    // to 16 and are the same from 19 on.
    struct Case {
        DWORD kind, base1k, base2k;
    };
    const Case cases[] = {
        {11, 0x1007B000, 0x10040000}, {12, 0x1007F000, 0x10046000}, {13, 0x20000000 + 2048, 0x20000000 + 570},
        {14, 0x20000000 + 1968, 0x20000000 + 512}, {15, 0x20000000 + 2032, 0x20000000 + 560},
        {16, 0x20000000 + 2560, 0x20000000 + 890}, {19, 0x40000000, 0x40000000}, {20, 0xAAAAAAAA, 0xAAAAAAAA},
        {22, 0x20000000 + 922, 0x20000000 + 922}, {23, 0x10047000, 0x10047000},
        {24, 0x20000000 + 568, 0x20000000 + 568}, {25, 0x564D43, 0x564D43},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetTabTagBase(c.kind, 2), c.base1k) << c.kind;
        EXPECT_EQ(GetTabTagBase(c.kind, 4), c.base2k) << c.kind;
        // Only the index refuses other sizes; the tables take the 2 KB bases.
        EXPECT_EQ(GetTabTagBase(c.kind, 8), c.base2k) << c.kind;
    }
    // Kinds in the gaps and past the end give no value at all, so a caller can tell them from a
    // base.
    for (DWORD kind : {10u, 17u, 18u, 21u, 26u}) EXPECT_FALSE(GetTabTagBase(kind, 4).has_value()) << kind;
}

TEST(TabFormatTest, UserDataIsCutFromTheTagHeader) {
    const std::vector<BYTE> ud = MakeTabUserData(0x12345678, 70);
    ASSERT_EQ(ud.size(), 70u);
    EXPECT_EQ(LeLoad32(ud.data(), 0), 0x12345678u);
    for (std::size_t i = 4; i < 64; ++i) EXPECT_EQ(ud[i], 0) << i;
    for (std::size_t i = 64; i < 70; ++i) EXPECT_EQ(ud[i], 0xFF) << i;
    // A length below 4 cuts the little-endian tag itself, and what is left no longer reads as a
    // tag: the result is all ones.
    EXPECT_EQ(MakeTabUserData(0xAABBCCDD, 2), (std::vector<BYTE>{0xDD, 0xCC}));
    EXPECT_EQ(GetTabClstTag(MakeTabUserData(0xAABBCCDD, 2)), 0xFFFFFFFFu);

    const BYTE src[3] = {1, 2, 3};
    // Three source bytes in a cluster of 8 are filled up with 0xFF; in the cluster of 2 below, the
    // third byte is dropped.
    const TAB_CLST c = MakeTabClst(12, 7, src, 3, 8, 4, true);
    EXPECT_EQ(c.data, (std::vector<BYTE>{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(GetTabClstTag(c.userData), 7u);
    EXPECT_TRUE(c.newPage);
    EXPECT_EQ(MakeTabClst(12, 7, src, 3, 2, 4, false).data, (std::vector<BYTE>{1, 2}));
}

TEST(TabFormatTest, IndexSequence) {
    struct Case {
        ULONGLONG in, out;
    };
    // The result is the next even number above the input, so 1 gives 2 and 0x10 gives 0x12. Zero
    // stays 0, all ones gives 0, and the highest even number wraps to 0. The last case needs a
    // carry above 32 bits.
    for (const Case& c : {Case{0, 0}, Case{~0ULL, 0}, Case{1, 2}, Case{2, 4}, Case{0x10, 0x12},
                          Case{0xFFFFFFFFFFFFFFFEull, 0}, Case{0x7FFFFFFFFull, 0x800000000ull}})
        EXPECT_EQ(IndexSequence(c.in), c.out) << std::hex << c.in;
}

}  // namespace
