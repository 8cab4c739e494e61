/*
 * Checks how table clusters queued with AddTabClst become page write requests when BuildTabMap
 * runs. The fixture sets up one channel, one CE and two LUNs, and its Add helper queues clusters
 * for LUN 1 alone, so the requests are looked for in out[1]. Queuing comes first and building
 * second: a page that overflows or is claimed twice is accepted while queuing and reported only by
 * the build, through its return value and the text in why.
 */
#include "OfficialAlg/AddrMapManage.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "flashconf/ExtendFlashConf.h"
#include "tests/boot/BootTestDrive.h"

namespace {

// The map receives raw pointers to flash, info, ext and tabMap, so it is declared after them and
// is destroyed before them.
struct AddrMapTest : ::testing::Test {
    boottest::Geometry geo;  // 256 pages, 18336 bytes a page, 2 planes
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO info;
    _STR_EXTEND_FLASH_INFO ext{};
    SECTOR_OF_PAGE_MAP tabMap{{{{32, 32}, {32, 32}}}};
    std::unique_ptr<CAddrMapManage> map;
    std::vector<TAB_MAP> out;
    std::string why;
    const DWORD lun1 = PackLunAddr(0, 0, 1);

    void SetUp() override {
        flash = boottest::MakeFlash(geo);
        devgen::Spec s;
        s.chNum = 1;
        s.ceNum = 1;
        s.lunNum = 2;
        boottest::MakeDevice(info, geo, s, 0, 100);
        ext.tClstInfo.wTabClstDmaLen = 2;
        ext.tClstInfo.byDmaCntOfTabClst = 4;  // 4 KiB clusters, 4 to a page
        ext.tClstInfo.wTabClstEccMode = 40;
        map = std::make_unique<CAddrMapManage>(&ext, 16, flash.get(), &info, &tabMap, 0, 0, nullptr);
    }
    // The 16 user-data bytes hold fill + 1, so a test can tell them from the cluster's data: fill
    // 0xA0 gives data 0xA0 followed by user data 0xA1.
    bool Add(DWORD kind, BYTE fill, DWORD len, WORD page, BYTE slot, DWORD block) {
        TAB_CLST c;
        c.kind = kind;
        c.data.assign(len, fill);
        c.userData.assign(16, static_cast<BYTE>(fill + 1));
        return map->AddTabClst(c, page, slot, lun1, block);
    }
};

}  // namespace

TEST_F(AddrMapTest, ClustersOfAPageShareOneRequest) {
    ASSERT_TRUE(Add(14, 0xA0, 4096, 3, 0, 5));
    ASSERT_TRUE(Add(14, 0xB0, 4096, 3, 1, 5));
    ASSERT_TRUE(Add(14, 0xC0, 4096, 4, 0, 5));
    EXPECT_FALSE(Add(10, 0, 4096, 3, 0, 5));
    // The linear page counts through the LUN: block 5 at 256 pages a block, plus page 3, is 1283.
    EXPECT_EQ(map->Clusters(14)[0].linearPage, 5u * 256 + 3);
    EXPECT_EQ(map->Clusters(14)[0].logLun, 1u);
    ASSERT_TRUE(map->BuildTabMap(out, &why)) << why;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].empty());
    ASSERT_EQ(out[1].size(), 2u);
    const _STR_TAB_ADDR_INFO& r = *out[1].begin();
    // The length covers all four slots of the page, 16448 bytes, although only two were filled.
    EXPECT_EQ(r.dwLen, 4u * (4096 + 16));
    EXPECT_EQ(r.dwTabKind, 14u);
    EXPECT_EQ(r.wDmaLen, 4096);
    EXPECT_EQ(r.abyRes38[0], 1);
    EXPECT_EQ(r.dwFlashOpWord, 16u);
    EXPECT_EQ(r.byEccMode, 40);
    EXPECT_EQ(r.byLun, 1);
    EXPECT_EQ(r.dwBlock, 5u);
    EXPECT_EQ(r.byPlane, 1);
    EXPECT_EQ(r.dwPage, 3u);
    EXPECT_EQ(r.dwRow, 5u * 256 + 3);
    const BYTE* p = r.pData;
    EXPECT_EQ(p[0], 0xA0);
    EXPECT_EQ(p[4095], 0xA0);
    EXPECT_EQ(p[4096], 0xA1);
    EXPECT_EQ(p[4112], 0xB0);
    EXPECT_EQ(p[8223], 0xB1);
    // Each slot takes 4096 + 16 = 4112 bytes, so two slots end at 8224.
    EXPECT_TRUE(std::all_of(p + 8224, p + 18336, [](BYTE b) { return b == 0xFF; }));  // the rest erased
    EXPECT_TRUE(map->Clusters(14)[0].data.empty());  // freed once copied
    // What the table dumps may read behind a request's data: the rest of its page.
    EXPECT_EQ(map->BytesBehind(p), std::optional<std::size_t>(18336));
    EXPECT_EQ(map->BytesBehind(p + 18335), std::optional<std::size_t>(1));
    EXPECT_EQ(map->BytesBehind(reinterpret_cast<const BYTE*>(&r)), std::nullopt);
}

TEST_F(AddrMapTest, AShortClusterIsErasedUpToItsLength) {
    ASSERT_TRUE(Add(14, 0xD0, 100, 6, 0, 5));
    ASSERT_TRUE(Add(14, 0xE0, 4096, 6, 1, 5));
    ASSERT_TRUE(map->BuildTabMap(out, &why)) << why;
    const BYTE* p = out[1].begin()->pData;
    EXPECT_EQ(p[99], 0xD0);
    EXPECT_TRUE(std::all_of(p + 100, p + 4096, [](BYTE b) { return b == 0xFF; }));
    // User data keeps its place behind the full 4096 bytes, however short the cluster's data is.
    EXPECT_EQ(p[4096], 0xD1);
    EXPECT_EQ(p[4112], 0xE0);
    EXPECT_EQ(p[8224], 0xFF);
}

TEST_F(AddrMapTest, SuperIndexClustersArePackedWithoutUserData) {
    for (BYTE i = 0; i < 3; ++i) ASSERT_TRUE(Add(20, static_cast<BYTE>(0x10 * (i + 1)), 80, 0, i, 2));
    ASSERT_TRUE(map->BuildTabMap(out, &why)) << why;
    const _STR_TAB_ADDR_INFO& r = *out[1].begin();
    // One cluster's length, not the 240 bytes of the three; slot i starts at i * 80.
    EXPECT_EQ(r.dwLen, 80u);
    EXPECT_EQ(r.wDmaLen, 80);
    EXPECT_EQ(r.dwFlashOpWord, 0u);
    EXPECT_EQ(r.pData[79], 0x10);
    EXPECT_EQ(r.pData[80], 0x20);
    EXPECT_EQ(r.pData[160], 0x30);
    EXPECT_EQ(r.pData[240], 0xFF);
}

TEST_F(AddrMapTest, Failures) {
    struct Case {
        const char* what;
        DWORD kind, len, count;
        const char* reason;
    };
    // Both cases just exceed the 18336-byte page: 5 * 4112 = 20560, and 230 * 80 = 18400, where
    // 229 would still fit.
    const Case cases[] = {
        {"five 4 KiB clusters on one page", 14, 4096, 5, "page overflow: kind 14"},
        {"230 super-index clusters on one page", 20, 80, 230, "page overflow: kind 20"},
    };
    for (const Case& c : cases) {
        // A new map drops the clusters queued by the case before.
        SetUp();
        for (DWORD i = 0; i < c.count; ++i) ASSERT_TRUE(Add(c.kind, 1, c.len, 7, static_cast<BYTE>(i), 1));
        EXPECT_FALSE(map->BuildTabMap(out, &why)) << c.what;
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    }
    // Two kinds on one page: the second request would be lost.
    SetUp();
    ASSERT_TRUE(Add(14, 1, 4096, 7, 0, 1));
    ASSERT_TRUE(Add(15, 2, 4096, 7, 0, 1));
    EXPECT_FALSE(map->BuildTabMap(out, &why));
    // Row 263 is block 1 * 256 + page 7.
    EXPECT_EQ(why, "two pages for CH0 CE0 LUN1 row 263");
    // The failed build still leaves the first request in the output.
    EXPECT_EQ(out[1].size(), 1u);

    CAddrMapManage none(nullptr, 16, flash.get(), &info, &tabMap, 0, 0, nullptr);
    EXPECT_FALSE(none.BuildTabMap(out, &why));
    EXPECT_EQ(why, "input missing");
}
