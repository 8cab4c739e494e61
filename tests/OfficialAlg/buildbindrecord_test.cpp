#include "OfficialAlg/BuildBindRecord.h"

#include <gtest/gtest.h>

#include "OfficialAlg/BlkHelper.h"
#include "boot/AlgBlkManage.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "tests/boot/BootTestDrive.h"
#include "tests/support/TempToolRoot.h"

namespace {

DWORD Hash33(const BYTE* p, std::size_t n) {
    DWORD h = 5381;
    for (std::size_t i = 0; i < n; ++i) h = h * 33 + p[i];
    return h;
}

struct BindTest : testsupport::ToolRootTest {
    boottest::Geometry geo;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO info;
    _STR_EXTEND_FLASH_INFO ext{};
    CMcuConf* mcu = nullptr;
    CAlgBlkManage blkMap;
    STR_BIND_RECORD rec;
    DWORD align = 0;

    void SetUp() override {
        geo.blocks = 64;
        flash = boottest::MakeFlash(geo);
        MakeLuns(1, 1, 2);
        ext.dwMaxRowAddrVal = 256 * (64 + 40);  // 20 groups of headroom
        ext.dwAlgMaxVirtualPlaneBindBlkNum = 10;
        ext.dwAlgVirtualBindNeedPlaneAlign = 1;
        ext.tClstInfo.wDataClstEccMode = 50;
        mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{50, 0x107, 100, 1}};
    }
    void TearDown() override { CMcuConf::ReleaseInstance(); }
    // Every block good with an erase count of 1.
    void MakeLuns(BYTE channels, BYTE ces, BYTE luns) {
        devgen::Spec s;
        s.chNum = channels;
        s.ceNum = ces;
        s.lunNum = luns;
        boottest::MakeDevice(info, geo, s, 0, 100);
        ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE lun) {
            for (auto& b : GetLunDevInfo(&info, ch, ce, lun)->blocks) b.wWearCnt = 1;
            return true;
        });
    }
    void Bad(BYTE lun, std::initializer_list<WORD> blocks) { Bad(0, 0, lun, blocks); }
    void Bad(BYTE ch, BYTE ce, BYTE lun, std::initializer_list<WORD> blocks) {
        for (WORD b : blocks) GetLunDevInfo(&info, ch, ce, lun)->blocks[b].byFlag = 200;
    }
    void Build() { BuildBindRecord(*mcu, ext, rec, flash.get(), &info, &blkMap, align, root.Host()); }
    WORD W(std::size_t ofs) const { return rec.map.Word(ofs); }
};

}  // namespace

TEST_F(BindTest, BrokenGroupsBecomeVirtualGroups) {
    Bad(0, {1, 2, 5, 8});  // orphans: plane 0 {0, 4}, plane 1 {3, 9}
    Bad(1, {11});          // an orphan on plane 0 only: no groups
    const std::string mtx(100, '\x5A');
    root.WriteFile("mtx_7.dat", mtx);
    Build();
    EXPECT_EQ(rec.map.DWord(BindMap::TAG), 0x4D424250u);
    EXPECT_EQ(W(BindMap::VIRTUAL_GROUPS), 2);
    EXPECT_EQ(W(BindMap::DIRECT_PER_PLANE), 32);
    EXPECT_EQ(rec.map.DWord(BindMap::DIRECT_PAGES), 2u * 32 * 256);
    EXPECT_EQ(rec.map.FirstPos(0), 0);
    EXPECT_EQ(rec.map.FirstPos(1), BindMap::NONE);
    EXPECT_EQ(W(BindMap::PLANE_BLKS), 34);
    EXPECT_EQ(W(BindMap::PLANE_BLKS + 2), BindMap::NONE);
    const WORD expect[] = {0, 3, 4, 9, BindMap::NONE};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(rec.map.BindEntry(i), expect[i]) << i;
    EXPECT_EQ(rec.dwVirtualGroupCnt, 2u);
    EXPECT_EQ(rec.dwUnboundCnt, 0u);
    // 64 + 2 x 2 blocks fit in 128; 256 pages take 8 bits.
    EXPECT_EQ(rec.map.DWord(BindMap::ADDR_MASK), ~(127u << 8));
    EXPECT_EQ(rec.map.DWord(BindMap::HASH1), Hash33(rec.map.bytes.data(), 5208));
    EXPECT_EQ(rec.map.DWord(BindMap::LDPC_TAG), 0x4350444Cu);
    EXPECT_EQ(rec.map.bytes[BindMap::MATRIX + 99], 0x5A);
    EXPECT_EQ(rec.map.bytes[BindMap::MATRIX + 100], 0xFF);
    EXPECT_EQ(rec.map.DWord(BindMap::HASH2), Hash33(&rec.map.bytes[8376], 5212));
    // Generic checks against the layout: 0xFF between the hash and the matrix tag.
    EXPECT_EQ(rec.map.bytes[5212], 0xFF);
    EXPECT_EQ(rec.map.bytes[8375], 0xFF);
}

TEST_F(BindTest, EachLunHasAFixedShareOfTheList) {
    Bad(0, {1, 2});  // plane 0 {0}, plane 1 {3}
    Bad(1, {1, 2});
    Build();
    EXPECT_EQ(rec.map.FirstPos(0), 0);
    EXPECT_EQ(rec.map.FirstPos(1), 20);  // cap 10 x 2 planes, used or not
    EXPECT_EQ(rec.map.BindEntry(20), 0);
    EXPECT_EQ(rec.map.BindEntry(21), 3);
    EXPECT_EQ(rec.map.BindEntry(2), BindMap::NONE);
    EXPECT_EQ(W(BindMap::VIRTUAL_GROUPS), 2);
    EXPECT_EQ(rec.dwVirtualGroupCnt, 1u);
}

TEST_F(BindTest, PlaneAlignment) {
    Bad(0, {1, 2, 5, 7});  // plane 0 {0, 4, 6}, plane 1 {3}
    struct Case {
        DWORD alignIn, flashAlign, groups, complete;
        std::vector<WORD> list;
    };
    const Case cases[] = {
        {0, 0, 2, 1, {0, 3, 4, 6}},  // off: elements / P, a group of two plane-0 blocks
        {0, 1, 1, 1, {0, 3, BindMap::NONE}},
        {1, 0, 1, 1, {0, 3, BindMap::NONE}},  // on at entry stays on
    };
    for (const Case& c : cases) {
        InitBindRecord(rec);
        align = c.alignIn;
        ext.dwAlgVirtualBindNeedPlaneAlign = c.flashAlign;
        Build();
        EXPECT_EQ(rec.dwVirtualGroupCnt, c.groups);
        EXPECT_EQ(W(BindMap::PLANE_BLKS), 32 + c.complete);
        EXPECT_EQ(rec.dwUnboundCnt, 4 - 2 * c.groups);
        for (std::size_t i = 0; i < c.list.size(); ++i) EXPECT_EQ(rec.map.BindEntry(i), c.list[i]) << i;
    }
}

TEST_F(BindTest, NothingToBind) {
    struct Case {
        const char* what;
        DWORD maxRow, maxBind;
        bool broken;
    };
    const Case cases[] = {
        {"no broken groups", 256 * 104, 10, false},
        {"bind count 0", 256 * 104, 0, true},
        {"max row below the LUN's pages", 256 * 30, 10, true},
    };
    for (const Case& c : cases) {
        InitBindRecord(rec);
        ext.dwMaxRowAddrVal = c.maxRow;
        ext.dwAlgMaxVirtualPlaneBindBlkNum = c.maxBind;
        if (c.broken) Bad(0, {1, 2});
        mcu->m_vecEccMode = {{50, 0x107, 100, 0}};  // no LDPC: no matrix
        Build();
        for (std::size_t s = 0; s < BindMap::SLOT_NUM; ++s) EXPECT_EQ(rec.map.FirstPos(s), BindMap::NONE) << c.what;
        EXPECT_EQ(rec.dwVirtualGroupCnt, 0u) << c.what;
        EXPECT_EQ(rec.dwUnboundCnt, c.broken ? 2u : 0u) << c.what;
        EXPECT_EQ(rec.map.DWord(BindMap::ADDR_MASK), ~(63u << 8)) << c.what;
        EXPECT_EQ(rec.map.bytes[BindMap::MATRIX], 0xFF) << c.what;
        EXPECT_EQ(rec.map.DWord(BindMap::HASH2), Hash33(&rec.map.bytes[8376], 5212)) << c.what;
    }
}

TEST_F(BindTest, BlocksHoldingTablesAreNotOrphans) {
    Bad(0, {1, 2});
    blkMap.AddBlk(0, ALG_BLK_ADDR{0, 0, 0, 0, 3, 0});
    const ORPHAN_LISTS lists = CollectOrphans(&info, &blkMap, 2, 64, 0, 0, 0);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists.at(0), std::vector<WORD>{0});
}

TEST_F(BindTest, MatrixOfTheToolTree) {
    testsupport::CopyFixture("tool", root);
    mcu->m_vecEccMode = {{72, 0x3, 126, 1}};
    ext.tClstInfo.wDataClstEccMode = 60;  // the next mode up is 72, matrix 3
    BuildBindRecord(*mcu, ext, rec, flash.get(), &info, &blkMap, align, GetMatrixFolder());
    const std::string file = root.ReadFile("ssd/conf/mcu/mtx_3.dat");
    ASSERT_EQ(file.size(), BindMap::MATRIX_LEN);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec.map.bytes[BindMap::MATRIX]), BindMap::MATRIX_LEN), file);
}

// With 4 CEs of 4 LUNs a channel has 16 logical LUN indices, but the map keeps
// four per channel: index 5 of channel 0 would be slot 5, the slot of logical
// channel 1's LUN 1. Only indices 0-3 are bound; the others keep their
// orphans unbound, and their blocks above the direct range stay unusable.
TEST_F(BindTest, LunsBeyondFourPerChannelAreNotBound) {
    MakeLuns(2, 4, 4);
    ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE lun) {
        Bad(ch, ce, lun, {1, 2});  // orphans 0 (plane 0) and 3 (plane 1)
        return true;
    });
    ext.dwMaxRowAddrVal = 256 * 1000;
    Build();
    ASSERT_EQ(GetBindSlot(&info, 0, 1, 1), std::nullopt);  // logical LUN 5
    ASSERT_EQ(GetBindSlot(&info, 1, 0, 1), 5u);
    for (BYTE ch = 0; ch < 2; ++ch)
        for (BYTE lun = 0; lun < 4; ++lun) {
            const DWORD slot = *GetBindSlot(&info, ch, 0, lun);
            EXPECT_NE(rec.map.FirstPos(slot), BindMap::NONE) << int(ch) << " " << int(lun);
            EXPECT_EQ(rec.map.BindEntry(rec.map.FirstPos(slot)), 0);
        }
    // Channel 1's LUNs come after channel 0's 16 in the list; each share is fixed.
    const WORD cap = 10;  // ALG_MAX_VIRUTAL_PALNE_BIND_BLK_NUM, below 2560 / 32 / 2
    EXPECT_EQ(rec.map.FirstPos(*GetBindSlot(&info, 1, 0, 1)), 17 * cap * 2);
    EXPECT_EQ(W(BindMap::VIRTUAL_GROUPS), 8);
    EXPECT_EQ(rec.dwVirtualGroupCnt, 1u);
    EXPECT_EQ(rec.dwUnboundCnt, 24u * 2);
    // A bound block of a LUN with a slot reads through the map; one without has none.
    GetLunDevInfo(&info, 1, 0, 1)->blocks[0].wWearCnt = 77;
    EXPECT_EQ(GetBlkEraseCnt(&info, rec.map, {PackLunAddr(1, 0, 1), 64}, 2), 77u);
    EXPECT_EQ(GetBlkEraseCnt(&info, rec.map, {PackLunAddr(0, 1, 1), 64}, 2), ERASE_CNT_NONE);
    EXPECT_TRUE(IsBlkUnusable(&info, rec.map, {PackLunAddr(0, 1, 1), 64}, 2));
}
