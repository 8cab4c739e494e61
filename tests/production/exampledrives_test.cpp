// The example drives agree with the fixture tool tree: their settings select
// their part, the capacity fits it, their records describe their topology,
// and their defects are a pure function of the seed.
#include "tests/support/ExampleDrives.h"

#include <gtest/gtest.h>

#include <set>

#include "common/PublicFun.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/support/ToolTree.h"

namespace {

using testsupport::CExampleDefects;
using testsupport::ExampleDrive;
using testsupport::ExampleDrives;

class ExampleDriveTree : public testsupport::ToolTreeTest {
protected:
    // The extended flash configuration is a shared instance. It is released before the base class
    // tears down the tool tree, so a later test does not meet the one this test used.
    void TearDown() override {
        CExtendFlashConf::ReleaseInstance();
        ToolTreeTest::TearDown();
    }
};

// The drives write their settings into the same root in turn, so each select string is read back
// right after its write. The check then goes from select string to part number, to flash section
// and geometry, and last to raw capacity.
TEST_F(ExampleDriveTree, SettingsSelectThePartWithACapacityThatFits) {
    for (const ExampleDrive& d : ExampleDrives()) {
        SCOPED_TRACE(d.name);
        d.WriteSettings(root);
        const std::string select = Conf()->GetFlashSelect();
        EXPECT_EQ(select, d.FlashSelect());
        // The part number is the third field up to "(".
        const std::string third = SplitString(select, ",").at(2);
        // Without a bracket, find gives npos and substr keeps the whole field; "X12(3)" gives
        // "X12". A select string of fewer than three fields throws at the at(2) above.
        const std::string partNo = third.substr(0, third.find('('));
        auto flash = devgen::FixtureFlash(d.part.flashId);
        std::string section;
        // Only the part number goes in, and the section that comes out must be the drive's own
        // flash ID.
        ASSERT_TRUE(flash->FindFlashSection(section, partNo));
        EXPECT_EQ(section, d.part.flashId);

        const _STR_FLASH_PARAM& fp = flash->m_tFlashParam;
        EXPECT_EQ(fp.wTotalBlock, d.part.blocks);
        EXPECT_EQ(fp.wPageOfBlock, d.part.pages);
        EXPECT_EQ(fp.wSlcPageOfBlock, d.part.slcPages);
        EXPECT_EQ(fp.wRealPageOfBlock, d.part.realPages);
        EXPECT_EQ(fp.byLunOfChip, d.part.lunsPerChip);
        EXPECT_EQ(flash->GetPlaneNum(0), d.part.planes);
        EXPECT_EQ(fp.bySectorOfPage, d.part.sectorsPerPage);
        EXPECT_EQ(fp.dwMaxBytePerPage, d.part.bytesPerPage);

        // The raw capacity rule of the capacity check, 96 % of it.
        _STR_EXTEND_FLASH_INFO ext{};
        ASSERT_TRUE(GetExtendFlashInfo(select, d.part.flashId, &ext));
        ASSERT_GT(ext.wAlgUsePageOfBlk, 0);
        // Planes are no factor, as the block count covers a whole LUN. The leading ULONGLONG keeps
        // the product in 64 bits; in 32 bits it could wrap before the range check that follows.
        const ULONGLONG raw = ULONGLONG{d.part.blocks} * d.part.sectorsPerPage * d.part.lunsPerChip *
                              ext.wAlgUsePageOfBlk * d.PopulatedCes().size();
        ASSERT_LT(raw, 0x100000000ULL);
        const DWORD cap = Conf()->GetDiskCapSectors();
        EXPECT_GT(cap, 0u);
        // Dividing first rounds down to a full hundred: 1,050 raw sectors would give 10 * 96 =
        // 960, not 1,008. The bound is therefore never above the true 96 %.
        EXPECT_LE(cap, raw / 100 * 96);
    }
}

TEST(ExampleDrives, RecordsDescribeTheirTopology) {
    // The expected values are written out here, not taken from the drive. chNum counts populated
    // channels: the gap drive lacks channel 2 but has channel 3, so its count is 3 although its
    // highest channel is number 3 too.
    const struct {
        const char* name;
        BYTE chNum, ceNum, lun, planes;
        std::set<BYTE> absent;
        bool supported;
    } cases[] = {
        {"B17A-1x1x1x2", 1, 1, 1, 2, {}, true},
        {"N18A-2x2x2x4", 2, 2, 2, 4, {}, true},
        {"B27A-4x2x2x2", 4, 2, 2, 2, {}, true},
        {"N18A-4x2-gap", 3, 2, 2, 4, {2}, true},
        {"B27A-8x2x2x2", 8, 2, 2, 2, {}, false},
    };
    // A drive added to the list needs a row in the table, or this count stops the test.
    ASSERT_EQ(ExampleDrives().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExampleDrive& d = testsupport::ExampleDriveByName(c.name);
        EXPECT_EQ(d.Luns(), c.lun);
        EXPECT_EQ(d.Planes(), c.planes);
        EXPECT_EQ(d.supported, c.supported);
        _STR_DISK_PARAM rec;
        d.FillDiskParam(rec, 3, 7, 'G');
        EXPECT_EQ(rec.byPortNo, 3);
        EXPECT_EQ(rec.byPhyDiskNo, 7);
        EXPECT_EQ(FieldText(rec.szDevName, sizeof(rec.szDevName)), "G:");
        EXPECT_EQ(FieldText(rec.szFlashId, sizeof(rec.szFlashId)), d.part.flashId);
        EXPECT_EQ(rec.tChannelModel.byChannelNum, c.chNum);
        EXPECT_EQ(rec.tCeModel.byCeNum, c.ceNum);
        EXPECT_EQ(rec.pCmd, nullptr);
        EXPECT_EQ(rec.hMainWnd, nullptr);
        // The loops run over the full arrays, not just the populated part: an unused channel or CE
        // must carry 0xFF, and an unused CE a flash ID text of sixteen F.
        for (BYTE ch = 0; ch < DISK_MAX_CHANNEL; ++ch) {
            const bool chOn = ch < d.channels && !c.absent.count(ch);
            EXPECT_EQ(rec.tChannelModel.abyChannel[ch], chOn ? 0 : 0xFF) << int(ch);
            for (BYTE ce = 0; ce < DISK_MAX_CE; ++ce) {
                const bool on = chOn && ce < c.ceNum;
                EXPECT_EQ(rec.tCeModel.abyCe[ch][ce], on ? 0 : 0xFF);
                EXPECT_EQ(FieldText(rec.aszFlashId[ch][ce], DISK_FLASH_ID_LEN),
                          on ? d.part.flashId : "FFFFFFFFFFFFFFFF");
            }
        }
    }
}

TEST(ExampleDrives, DefectsAreAFunctionOfTheSeed) {
    for (const ExampleDrive& d : ExampleDrives()) {
        SCOPED_TRACE(d.name);
        const CExampleDefects a(d, 42), b(d, 42), other(d, 43);
        bool differs = false;
        for (auto [ch, ce] : d.PopulatedCes()) {
            for (BYTE lun = 0; lun < d.Luns(); ++lun) {
                const std::vector<WORD> bad = a.FactoryBadBlocks(ch, ce, lun);
                EXPECT_EQ(bad, b.FactoryBadBlocks(ch, ce, lun));
                // Two seeds may agree on a single die, so one differing die per drive is enough.
                differs = differs || bad != other.FactoryBadBlocks(ch, ce, lun);
                ASSERT_FALSE(bad.empty());
                // One percent of the blocks, rounded down but at least one, since an empty list is
                // refused above: 1,024 blocks would allow 10, and 80 blocks 1.
                EXPECT_LE(bad.size(), std::max(1u, d.part.blocks / 100u));
                // The first and last entries bound the whole list only because it is sorted, which
                // is checked below.
                EXPECT_GE(bad.front(), 1) << "block 0 is never bad";
                EXPECT_LT(bad.back(), d.part.blocks);
                EXPECT_TRUE(std::is_sorted(bad.begin(), bad.end()));
                EXPECT_TRUE(a.IsFactoryBad(ch, ce, lun, bad.back()));
                EXPECT_FALSE(a.IsFactoryBad(ch, ce, lun, 0));
                for (BYTE plane = 0; plane < d.Planes(); ++plane) {
                    const std::vector<WORD> cols = a.BadColumns(ch, ce, lun, plane);
                    EXPECT_EQ(cols, b.BadColumns(ch, ce, lun, plane));
                    // An empty column list is allowed here, unlike an empty block list.
                    EXPECT_LE(cols.size(), 4u);
                    for (WORD col : cols) EXPECT_LT(col, d.part.bytesPerPage);
                }
                for (WORD blk : {WORD{0}, WORD{1}, static_cast<WORD>(d.part.blocks - 1)}) {
                    EXPECT_EQ(a.Wear(ch, ce, lun, blk), b.Wear(ch, ce, lun, blk));
                    EXPECT_LT(a.Wear(ch, ce, lun, blk), 3000);
                }
            }
        }
        EXPECT_TRUE(differs) << "another seed gives other factory-bad blocks";
    }
}

// A bad column on the first byte of the data or of the spare hides the
// bad-block mark of every block of its plane: seed 1028 of N18A-4x2-gap drew
// column 0 for plane 2 of CH1 CE1 LUN0 (every block of the plane looked
// factory-bad), seed 1042 the spare's first byte for plane 0 of CH0 CE1 LUN1
// (its factory-bad blocks looked good). No seed of any drive draws them.
TEST(ExampleDrives, BadColumnsSpareTheBadBlockMark) {
    for (const ExampleDrive& d : ExampleDrives()) {
        // The spare follows the data sectors, so with 32 sectors per page it would start at byte
        // 16384.
        const WORD spareStart = static_cast<WORD>(d.part.sectorsPerPage * 512u);
        // The range takes in both seeds named above.
        for (std::uint64_t seed = 0; seed < 1100; ++seed) {
            const CExampleDefects defects(d, seed);
            for (auto [ch, ce] : d.PopulatedCes())
                for (BYTE lun = 0; lun < d.Luns(); ++lun)
                    for (BYTE plane = 0; plane < d.Planes(); ++plane)
                        for (WORD col : defects.BadColumns(ch, ce, lun, plane))
                            ASSERT_TRUE(col != 0 && col != spareStart)
                                << d.name << " seed " << seed << " CH" << int(ch) << " CE" << int(ce) << " LUN"
                                << int(lun) << " plane " << int(plane) << " column " << col;
        }
    }
}

}  // namespace
