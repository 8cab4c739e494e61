// The inheritance object's state: per-CE maps for the present pairs only,
// counters at 4 x channel + CE within their fixed width, the wear tables
// and the SLC block-number table.
#include "production/BadBlkInherit.h"

#include <gtest/gtest.h>

#include "drivemodel/ChCeModel.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"
#include "production/SlcBlkTable.h"
#include "tests/production/ProductionFixture.h"
#include "tests/drivemodel/FlashFixture.h"

namespace {

class BadBlkInheritTest : public prodtest::ProductionTest {};

TEST_F(BadBlkInheritTest, MapsForPresentPairsOnly) {
    UseDrive("N18A-4x2-gap", 3, 7);
    auto flash = devgen::FixtureFlash(drive->part.flashId);
    CBadBlkInherit inherit(flash.get(), &rec, nullptr, nullptr);
    const DWORD expect = DWORD{drive->part.blocks} * drive->part.lunsPerChip;
    for (BYTE ch = 0; ch < 8; ++ch) {
        for (BYTE ce = 0; ce < 16; ++ce) {
            const bool present = rec.tChannelModel.abyChannel[ch] != CHCE_MODEL_ABSENT &&
                                 rec.tCeModel.abyCe[ch][ce] != CHCE_MODEL_ABSENT;
            EXPECT_EQ(inherit.MapLength(ch, ce), present ? expect : 0u) << int(ch) << "/" << int(ce);
            EXPECT_EQ(inherit.BadBlkMap(ch, ce) != nullptr, present);
            if (present) {
                EXPECT_EQ(inherit.BadBlkMap(ch, ce)[expect - 1], 0);
            }
        }
    }
    EXPECT_EQ(inherit.MapLength(2, 0), 0u) << "channel 2 is absent on this drive";
    EXPECT_EQ(inherit.BadBlkMap(8, 0), nullptr);
    EXPECT_TRUE(inherit.DataDir().empty());

    // Without a flash configuration nothing is sized.
    CBadBlkInherit bare(nullptr, &rec, nullptr, nullptr);
    EXPECT_EQ(bare.MapLength(0, 0), 0u);
}

TEST_F(BadBlkInheritTest, CountersKeepToTheirWidth) {
    CBadBlkInherit inherit(nullptr, nullptr, nullptr, nullptr);
    inherit.SetBadBlkCount(3, 3, 7);
    inherit.SetBadSuperBlkCount(1, 2, 9);
    inherit.SetBadBlkCount(4, 0, 5);  // past the 4 x 4 counters: ignored
    inherit.SetBadBlkCount(0, 4, 5);
    EXPECT_EQ(inherit.BadBlkCount(3, 3), 7u);
    EXPECT_EQ(inherit.BadSuperBlkCount(1, 2), 9u);
    EXPECT_EQ(inherit.BadBlkCount(1, 2), 0u);
    EXPECT_EQ(inherit.BadBlkCount(4, 0), 0u);
    EXPECT_EQ(inherit.BadBlkCount(0, 4), 0u);
    EXPECT_EQ(inherit.BadBlkCount(0, 0), 0u);

    BufferTable wear(2);
    wear[1].resize(3);
    wear[1][2].dwLen = 4;
    wear[1][2].data = {1, 2, 3, 4};
    inherit.SetWearTables(wear);
    ASSERT_NE(scan::RdtTableEntry(inherit.WearTables(), 1, 2), nullptr);
    EXPECT_EQ(inherit.WearTables()[1][2].data[3], 4);
}

TEST(SlcBlkTable, IndexAndImage) {
    CSlcBlkTable t;
    EXPECT_TRUE(t.Set(7, 15, 3, 0xA1B2C3D4));
    EXPECT_TRUE(t.Set(1, 2, 3, 11));
    EXPECT_FALSE(t.Set(8, 0, 0, 1));
    EXPECT_FALSE(t.Set(0, 16, 0, 1));
    EXPECT_FALSE(t.Set(0, 0, 4, 1));
    EXPECT_EQ(t.Get(0, 0, 4), 0u);
    std::array<BYTE, CSlcBlkTable::kBytes> img{};
    t.ToBytes(img.data());
    // channel x 64 + CE x 4 + LUN, four bytes each, little-endian.
    EXPECT_EQ(img[4 * (1 * 64 + 2 * 4 + 3)], 11);
    EXPECT_EQ(img[CSlcBlkTable::kBytes - 4], 0xD4);
    EXPECT_EQ(img[CSlcBlkTable::kBytes - 1], 0xA1);
    CSlcBlkTable back;
    back.FromBytes(img.data());
    EXPECT_EQ(back.Get(7, 15, 3), 0xA1B2C3D4u);
    EXPECT_EQ(back.Get(1, 2, 3), 11u);
}

}  // namespace
