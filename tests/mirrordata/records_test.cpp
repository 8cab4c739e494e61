// The records of the mirror-data library: the exported images at their
// sizes and offsets, and a request owning what it holds through copies,
// moves and release.
#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "common/LeBytes.h"
#include "mirrordata/MirrorDataDef.h"

namespace {

using MirrorDataMgrDef::_RWE_REQUEST;

// These records are stored images, so a field added or padded differently would shift all that
// follows it.
TEST(MirrorRecordsTest, ImagesKeepTheirStoredSizesAndOffsets) {
    EXPECT_EQ(sizeof(AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T), 8296u);
    EXPECT_EQ(sizeof(AnalysisLayerDef::T_G0_UDP), 1024u);
    EXPECT_EQ(sizeof(AnalysisLayerDef::T_TAB_CLST_2KB_INDEX), 0x8000u);
    EXPECT_EQ(sizeof(AnalysisLayerDef::T_SUPER_INDEX), 80u);
    EXPECT_EQ(sizeof(AnalysisLayerDef::T_BADBLK_BINDMAP_DATA), 13592u);
    EXPECT_EQ(sizeof(MirrorDataMgrDef::_ZONE_REGION), 4u);
    EXPECT_EQ(sizeof(osmerel::READ_SETTING), 12u);

    AnalysisLayerDef::T_TAB_CLST_2KB_INDEX idx;
    idx.SetDWord(0, 0xBBBBBBBB);
    idx.SetDWord(AnalysisLayerDef::IndexField::WEAR_TAB_ADDR, 0x01020304);
    // The lowest and highest of the eight counter bytes are set by hand. The value read back has
    // zeros between them, so this also needs a new record to start zeroed.
    idx.bytes[5280] = 0x88;
    idx.bytes[5287] = 0x11;
    EXPECT_EQ(idx.bytes[2248], 0x04);
    EXPECT_EQ(LeLoad64(idx.bytes.data(), AnalysisLayerDef::IndexField::LG_WR_COUNT), 0x1100000000000088ull);
    AnalysisLayerDef::T_SUPER_INDEX si;
    si.SetDWord(4, 0xFFFFFFFE);
    // The stored 0xFFFFFFFE must come back signed, as -2.
    EXPECT_EQ(si.Counter(), -2);

    using MirrorDataMgrDef::EccOutcome;
    // The top two bits choose the outcome: neither, bit 14, bit 15 or both. Lower bits, such as
    // 0x0012 here or the 1 in 0x8001, do not change it.
    EXPECT_EQ(MirrorDataMgrDef::EccOutcomeOf(0x0012), EccOutcome::Clean);
    EXPECT_EQ(MirrorDataMgrDef::EccOutcomeOf(0x4000), EccOutcome::AllZero);
    EXPECT_EQ(MirrorDataMgrDef::EccOutcomeOf(0x8001), EccOutcome::AllOne);
    EXPECT_EQ(MirrorDataMgrDef::EccOutcomeOf(0xC000), EccOutcome::Uncorrectable);
}

TEST(MirrorRecordsTest, ARequestOwnsItsBuffersThroughCopiesMovesAndRelease) {
    _RWE_REQUEST a;
    a.dwRow = 9;
    BYTE* p = a.AllocData(16);
    p[3] = 0x5A;
    a.userData = {1, 2};
    a.eccStatus = {0xC000};
    EXPECT_TRUE(a.OwnsData());
    EXPECT_EQ(a.dwDataBuffSize, 16u);

    _RWE_REQUEST b = a;  // a copy points at its own bytes
    EXPECT_TRUE(b.OwnsData());
    EXPECT_NE(b.pDataBuff, a.pDataBuff);
    EXPECT_EQ(b.pDataBuff[3], 0x5A);
    // Writing through the copy must leave the source's byte at 0x5A, which a shared buffer would
    // not.
    b.pDataBuff[3] = 0;
    EXPECT_EQ(a.pDataBuff[3], 0x5A);

    std::vector<_RWE_REQUEST> many;
    // Twenty additions outgrow the vector several times, so earlier elements change place and must
    // still own valid bytes.
    for (int i = 0; i < 20; ++i) many.push_back(a);  // reallocation moves them
    for (const _RWE_REQUEST& r : many) {
        EXPECT_TRUE(r.OwnsData());
        EXPECT_EQ(r.pDataBuff[3], 0x5A);
    }

    // This array lives on the stack, so a request that took ownership of it would free memory that
    // never came from the heap.
    BYTE caller[8] = {7};
    _RWE_REQUEST c;
    c.pDataBuff = caller;
    c.dwDataBuffSize = sizeof caller;
    _RWE_REQUEST d = c;  // a caller's buffer is shared, never owned
    EXPECT_FALSE(d.OwnsData());
    EXPECT_EQ(d.pDataBuff, caller);

    // Release drops the buffers and their lengths but keeps the address fields, so the row is
    // still 9 afterwards.
    ReleaseRweRequest(a);
    EXPECT_EQ(a.pDataBuff, nullptr);
    EXPECT_EQ(a.dwDataBuffSize, 0u);
    EXPECT_EQ(a.UserDataLen(), 0u);
    EXPECT_EQ(a.EccStatusLen(), 0u);
    EXPECT_EQ(a.dwRow, 9u);
}

}  // namespace
