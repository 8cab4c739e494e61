/*
 * Checks how many sectors of a page are usable, plane by plane, for table clusters and for data
 * clusters. The fixture sets up a drive of two channels, one CE and two LUNs, with one LUN off,
 * and two ECC modes to choose from. Each test changes the cluster settings or the bad columns,
 * calls BuildSectorOfPageMap and reads the sector map and the column records it filled, or the
 * reason it gave. Both outputs belong to the fixture and are used again by later calls in a test.
 */
#include "OfficialAlg/SectorOfPage.h"

#include <gtest/gtest.h>

#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "tests/boot/BootTestDrive.h"
#include "tests/support/TempToolRoot.h"

namespace {

struct SectorOfPageTest : testsupport::ToolRootTest {
    boottest::Geometry geo;  // 16 KiB pages with 18336 bytes, 2 planes
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO info;
    _STR_EXTEND_FLASH_INFO ext{};
    CMcuConf* mcu = nullptr;
    SECTOR_OF_PAGE_MAP map;
    SOP_BADCOL_MAP cols;

    void SetUp() override {
        flash = boottest::MakeFlash(geo);
        devgen::Spec s;
        s.chNum = 2;
        s.ceNum = 1;
        s.lunNum = 2;
        s.offLun = {{1, 0, 0}};
        boottest::MakeDevice(info, geo, s, 0, 100);
        mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{40, 0x101, 60, 0}, {72, 0x102, 120, 1}};
        ext.byFlashCrcMode = 4;
        ext.tClstInfo.wTabClstDmaLen = 2;  // 1 KiB units, 16 per page
        ext.tClstInfo.wTabClstEccMode = 40;
        ext.tClstInfo.byDmaCntOfTabClst = 4;
        ext.tClstInfo.wDataClstDmaLen = 8;  // 4 KiB units, 4 per page
        ext.tClstInfo.wDataClstEccMode = 41;  // the next entry up: 120 parity bytes
        ext.tClstInfo.byDmaCntOfDataClst = 1;
    }
    void TearDown() override { CMcuConf::ReleaseInstance(); }
};

}  // namespace

TEST_F(SectorOfPageTest, EveryEnabledPlaneGetsTheWholePage) {
    for (SOP_KIND kind : {SOP_KIND::Table, SOP_KIND::Data}) {
        std::string why;
        ASSERT_TRUE(BuildSectorOfPageMap(kind, *mcu, ext, flash.get(), &info, 8, map, cols, &why)) << why;
        // Both kinds fill the page: 16 units of 2 sectors or 4 units of 8 sectors make 32.
        EXPECT_EQ(GetFirstValidMapVal(map), 32);
        ASSERT_EQ(map.size(), 2u);
        EXPECT_TRUE(map[1][0][0].empty());  // LUN off
        EXPECT_EQ(map[1][0][1], (std::vector<BYTE>{32, 32}));
        const SOP_BADCOL_INFO* first = GetFirstValidBadColInfo(cols);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->dwUnitCnt, kind == SOP_KIND::Table ? 16u : 4u);
        // The parity bytes of the chosen ECC entry plus the 4 of byFlashCrcMode: 60 + 4 for
        // tables, 120 + 4 for data.
        EXPECT_EQ(first->dwEccLen, kind == SOP_KIND::Table ? 64u : 124u);
    }
}

TEST_F(SectorOfPageTest, BadColumnsBeyondTheSpareFailThePlane) {
    // 16 units of 1088 bytes plus 4 x 8 user bytes leave 896 spare columns.
    GetLunDevInfo(&info, 1, 0, 1)->planeBadColumns[1].clear();
    for (WORD c = 0; c < 896; ++c) GetLunDevInfo(&info, 1, 0, 1)->planeBadColumns[1].push_back(c * 2);
    std::string why;
    EXPECT_TRUE(BuildSectorOfPageMap(SOP_KIND::Table, *mcu, ext, flash.get(), &info, 8, map, cols, &why)) << why;
    EXPECT_FALSE(cols[1][0][1][1].units.begin()->second.empty());

    // The loop marked the even columns 0 to 1790, so 1900 is a new one, the 897th. One byte too
    // few is left and a whole unit is lost.
    GetLunDevInfo(&info, 1, 0, 1)->planeBadColumns[1].push_back(1900);
    EXPECT_FALSE(BuildSectorOfPageMap(SOP_KIND::Table, *mcu, ext, flash.get(), &info, 8, map, cols, &why));
    EXPECT_NE(why.find("CH1 CE0 LUN1 plane 1: 15 usable DMA units, 16 needed"), std::string::npos) << why;
}

TEST_F(SectorOfPageTest, MissingClusterParametersFail) {
    std::string why;
    // Above the highest entry, 72, so there is no next entry to fall back on as there is for 41.
    ext.tClstInfo.wTabClstEccMode = 73;
    EXPECT_FALSE(BuildSectorOfPageMap(SOP_KIND::Table, *mcu, ext, flash.get(), &info, 8, map, cols, &why));
    EXPECT_EQ(why, "no ECC mode entry for 73");
    ext.tClstInfo.wDataClstDmaLen = 0;
    EXPECT_FALSE(BuildSectorOfPageMap(SOP_KIND::Data, *mcu, ext, flash.get(), &info, 8, map, cols, &why));
    EXPECT_EQ(why, "cluster DMA length 0");
}
