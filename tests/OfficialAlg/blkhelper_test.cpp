/*
 * Checks the lookups that turn block and page numbers into erase counts, usability and table
 * addresses. Most drive-based tests share one fixture: a 64-block, two-plane LUN whose bind map
 * sends one virtual block to a real one, so each query can be followed from block number through
 * the map to the device record. The remaining tests feed small hand-made maps, big blocks and
 * geometries straight to the helpers.
 */
#include "OfficialAlg/BlkHelper.h"

#include <gtest/gtest.h>

#include "flashconf/ExtendFlashConf.h"
#include "tests/boot/BootTestDrive.h"

namespace {

struct HelperDrive : ::testing::Test {
    boottest::Geometry geo;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO info;
    STR_BIND_RECORD bind;
    const DWORD lun0 = PackLunAddr(0, 0, 0);

    void SetUp() override {
        geo.blocks = 64;
        flash = boottest::MakeFlash(geo);
        boottest::MakeDevice(info, geo, boottest::OneLun(), 10, 100);
        CLunDevInfo* rec = GetLunDevInfo(&info, 0, 0, 0);
        // A count of 1000 + block number shows which physical block a lookup really read.
        for (WORD b = 0; b < geo.blocks; ++b) rec->blocks[b].wWearCnt = static_cast<WORD>(1000 + b);
        // 30 blocks per plane mapped directly, one virtual group from position 10.
        bind.map.SetWord(BindMap::DIRECT_PER_PLANE, 30);
        bind.map.SetWord(BindMap::FIRST_POS, 10);
        bind.map.SetWord(BindMap::BIND_LIST + 2 * 10, 7);
    }
    CLunDevInfo* Lun() { return GetLunDevInfo(&info, 0, 0, 0); }
};

}  // namespace

TEST(BlkHelper, PageGeometry) {
    boottest::Geometry g;
    g.kind = "ED3";
    g.realPages = 768;
    auto ed3 = boottest::MakeFlash(g);
    ed3->m_tFlashParam.byPageOfWl = 3;
    // The aligned count need not be a power of two here: 3072 is 3 x 1024.
    EXPECT_EQ(GetAlignedPagesPerBlk(ed3.get()), 3072u);
    EXPECT_EQ(GetTabPagesPerBlk(ed3.get()), 768u);

    g.kind = "";
    g.realPages = 768;
    g.slcPages = 256;
    auto other = boottest::MakeFlash(g);
    EXPECT_EQ(GetAlignedPagesPerBlk(other.get()), 1024u);
    EXPECT_EQ(GetTabPagesPerBlk(other.get()), 256u);
}

TEST(BlkHelper, ExponentIsAtLeastOne) {
    // The result is the base-2 logarithm rounded up, but at least 1: 5 needs 3 bits, and 0 and 1
    // still give 1. Anything above 0x80000000 would need 32 and gives no value.
    const std::pair<DWORD, int> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {0x80000000u, 31}};
    for (auto [value, exp] : cases) {
        auto e = GetExponent(value);
        ASSERT_TRUE(e.has_value()) << value;
        EXPECT_EQ(*e, exp) << value;
    }
    EXPECT_FALSE(GetExponent(0x80000001u).has_value());
}

TEST(BlkHelper, FirstValidValues) {
    SECTOR_OF_PAGE_MAP map;
    EXPECT_EQ(GetFirstValidMapVal(map), 0xFF);
    map = {{{{0xFF, 0xFF}}, {{0xFF, 24}}}, {{{16}}}};
    // Search order decides, not size: 24 comes before the 16 stored under the next outer index.
    EXPECT_EQ(GetFirstValidMapVal(map), 24);

    SOP_BADCOL_MAP cols;
    EXPECT_EQ(GetFirstValidBadColInfo(cols), nullptr);
    cols = {{{{SOP_BADCOL_INFO{}, SOP_BADCOL_INFO{}}}}};
    // With no entry holding units, the first entry found is the fallback; an entry with a non-zero
    // unit count is preferred once there is one.
    EXPECT_EQ(GetFirstValidBadColInfo(cols), &cols[0][0][0][0]);
    cols[0][0][0][1].dwUnitCnt = 4;
    EXPECT_EQ(GetFirstValidBadColInfo(cols), &cols[0][0][0][1]);
}

TEST_F(HelperDrive, EraseCountsDirectAndBound) {
    const BYTE P = geo.planes;
    EXPECT_EQ(GetBlkEraseCnt(&info, bind.map, {lun0, 5}, P), 1005u);
    // Block 60 is 2 x 30, the first block past the direct range, so it reads list position 10 + 0
    // and finds block 7. Block 61 reads position 11, which is still empty.
    EXPECT_EQ(GetBlkEraseCnt(&info, bind.map, {lun0, 60}, P), 1007u);  // bound to block 7
    EXPECT_EQ(GetBlkEraseCnt(&info, bind.map, {lun0, 61}, P), ERASE_CNT_NONE);  // no block in the list
    EXPECT_FALSE(IsBlkUnusable(&info, bind.map, {lun0, 60}, P));
    EXPECT_TRUE(IsBlkUnusable(&info, bind.map, {lun0, 61}, P));

    // An unbound block beyond D on a LUN without a bind slot.
    bind.map.SetWord(BindMap::FIRST_POS, BindMap::NONE);
    EXPECT_EQ(GetBlkEraseCnt(&info, bind.map, {lun0, 60}, P), ERASE_CNT_NONE);
    EXPECT_TRUE(IsBlkUnusable(&info, bind.map, {lun0, 60}, P));

    // A direct block: unknown erase count or too weak makes it unusable.
    Lun()->blocks[3].wWearCnt = 0xFFFF;
    // A level of 100 already counts as too weak, while 99 is still usable.
    Lun()->blocks[4].byFlag = 100;
    Lun()->blocks[5].byFlag = 99;
    EXPECT_TRUE(IsBlkUnusable(&info, bind.map, {lun0, 3}, P));
    EXPECT_TRUE(IsBlkUnusable(&info, bind.map, {lun0, 4}, P));
    EXPECT_FALSE(IsBlkUnusable(&info, bind.map, {lun0, 5}, P));
    // Block 64 is one past the end and CE 1 does not exist on this drive; both are reported as
    // unusable instead of being looked up.
    EXPECT_TRUE(IsBlkWithoutEraseRecord(&info, lun0, 64));
    EXPECT_TRUE(IsBlkTooWeak(&info, lun0, 64));
    EXPECT_TRUE(IsBlkTooWeak(&info, PackLunAddr(0, 1, 0), 0));
}

TEST_F(HelperDrive, PageUsability) {
    // Block level decides without page levels; page levels decide with them.
    EXPECT_FALSE(IsPageTooWeak(&info, lun0, 2, 0));
    Lun()->blocks[2].pageStatus.assign(4, 0);
    Lun()->blocks[2].pageStatus[1] = 100;
    Lun()->blocks[2].byFlag = 200;
    // Page 0 passes although the block level is 200, because page levels replace the block level
    // once present. Page 4 lies past the four stored levels and counts as too weak.
    EXPECT_FALSE(IsPageTooWeak(&info, lun0, 2, 0));
    EXPECT_TRUE(IsPageTooWeak(&info, lun0, 2, 1));
    EXPECT_TRUE(IsPageTooWeak(&info, lun0, 2, 4));
    EXPECT_TRUE(IsPageTooWeak(&info, lun0, 64, 0));

    // Flags come from the block's plane.
    Lun()->planePageMaps[1][9] = 0xFF;
    EXPECT_TRUE(IsPageFlagged(&info, 9, flash.get(), lun0, 3));
    EXPECT_FALSE(IsPageFlagged(&info, 9, flash.get(), lun0, 4));
    EXPECT_FALSE(IsPageUsableForTab(&info, 9, flash.get(), lun0, 3));
    EXPECT_TRUE(IsPageUsableForTab(&info, 9, flash.get(), lun0, 4));
}

TEST(BlkHelper, BigBlkEntryAndLunCount) {
    STR_VIRTUAL_BIG_BLK vbb;
    vbb.entries[0] = {0, 0, 0, 10};
    vbb.entries[1] = {1, 0, 1, 12};
    vbb.entries[2] = {1, 0, 1, 14};
    vbb.phyBlkNum = 3;
    // Two entries match this LUN; the first one, block 12, wins.
    auto e = GetBigBlkEntry(vbb, 1, 0, 1);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->dwLun, PackLunAddr(1, 0, 1));
    EXPECT_EQ(e->dwBlk, 12u);
    EXPECT_FALSE(GetBigBlkEntry(vbb, 2, 0, 0).has_value());
    // Entry 1 is still in the array, but only the first phyBlkNum entries are searched.
    vbb.phyBlkNum = 1;
    EXPECT_FALSE(GetBigBlkEntry(vbb, 1, 0, 1).has_value());

    _STR_DEVICE_INFO info;
    devgen::Spec s;
    s.chNum = 2;
    s.ceNum = 2;
    s.lunNum = 2;
    s.offLun = {{1, 1, 0}};
    s.blocks = 4;
    devgen::Build(info, s);
    EXPECT_EQ(GetEnabledLunCnt(&info), 7u);
}

TEST(BlkHelper, TableAddressPackAndSplit) {
    boottest::Geometry g;
    g.realPages = 256;  // 256 aligned pages per block
    auto flash = boottest::MakeFlash(g);
    _STR_EXTEND_FLASH_INFO ext{};
    ext.tClstInfo.wTabClstDmaLen = 4;
    ext.tClstInfo.byDmaCntOfTabClst = 2;  // 8 sectors per cluster
    // 2 CEs x 2 LUNs: j = 2; 256 x 100 pages: k = 15; 32 / 8 = 4 clusters: v = 2.
    const DWORD addr = MakeTabAddr(ext, 2, 2, 2, 100, 32, flash.get(), 1, 3, 2, 5 * 256 + 7);
    // The fields stack from the low end: slot in 2 bits, page in the next 15, LUN from bit 2 + 15
    // = 17 and channel from bit 17 + 2 = 19.
    EXPECT_EQ(addr, (1u << 19) | (3u << 17) | ((5u * 256 + 7) << 2) | 2u);
    // One cluster per page still reserves a slot bit.
    EXPECT_EQ(MakeTabAddr(ext, 1, 1, 1, 1, 8, flash.get(), 0, 0, 0, 3), 3u << 1);

    TAB_ADDR_FORMAT fmt{0x180000, 19, 0x60000, 17, 0x1FFFC, 2, 0x3, 0};
    const TAB_ADDR_FIELDS f = SplitTabAddr(fmt, addr);
    EXPECT_EQ(f.ch, 1u);
    EXPECT_EQ(f.lun, 3u);
    EXPECT_EQ(f.page, 5u * 256 + 7);
    EXPECT_EQ(f.slot, 2u);

    // A cluster of zero sectors leaves no slot count to compute, so the none value comes back.
    ext.tClstInfo.byDmaCntOfTabClst = 0;
    EXPECT_EQ(MakeTabAddr(ext, 2, 2, 2, 100, 32, flash.get(), 1, 3, 2, 0), TAB_ADDR_NONE);
}
