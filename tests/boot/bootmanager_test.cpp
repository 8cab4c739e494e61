#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <memory>
#include <vector>

#include "boot/AddrManagerBasic.h"
#include "boot/BootTableManager/BootPoint.h"
#include "boot/BootTableManager/BootTableManagerTarq.h"
#include "common/FileOp/FileOp.h"
#include "flashconf/McuConf.h"
#include "tests/boot/BootTestDrive.h"
#include "tests/support/BootReparse.h"
#include "tests/support/ToolTree.h"

namespace {

using boottest::Geometry;

TEST(BootPoints, FixedListOfTheRom) {
    CBootPointTarq gen;
    gen.MakeBootPoints();
    const auto& p = gen.Points();
    ASSERT_EQ(p.size(), 720u);
    struct Case {
        std::size_t at;
        DWORD page, column;
    } const cases[] = {{0, 0, 0}, {3, 3, 0}, {4, 41, 512}, {8, 82, 1024}, {32, 328, 4096}, {72, 2010, 0},
                       // Group 7's last point; groups 8 to 11 (steps 7631, 18369, 37657,
                       // 79485; twelve positions, 36 points each), worked out by hand.
                       {575, 391927, 512}, {576, 399558, 0}, {580, 407189, 512}, {607, 452978, 3584},
                       {608, 460606, 4096}, {611, 483499, 5632}, {612, 501868, 0}, {648, 741584, 0},
                       {684, 1235296, 0}, {719, 2109631, 5632}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(p[c.at].dwPage, c.page);
        EXPECT_EQ(p[c.at].dwColumn, c.column);
    }
    EXPECT_EQ(p.back().dwColumn, 5632u);
    // Group 0: positions 0-7 give four points each, position j >= 8 sits at 32 + (j - 8).
    EXPECT_EQ(p[32 + 16 - 8].dwColumn, 512u);  // position 16
    EXPECT_EQ(p[32 + 31 - 8].dwColumn, 0u);    // position 31
    EXPECT_EQ(p[32 + 47 - 8].dwColumn, 512u);  // position 47
}

TEST(BootPoints, GroupingByPageAndBlock) {
    const std::vector<_STR_BOOT_POINT> pts = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {41, 512}, {300, 0}, {300, 512}};
    const auto groups = CBootTableManagerBasic::GroupBootPoints(pts, 256);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 5u);
    ASSERT_EQ(groups[1].size(), 1u);
    EXPECT_EQ(groups[1][0].size(), 2u);
    EXPECT_TRUE(CBootTableManagerBasic::GroupBootPoints({}, 256).empty());
}

// A one-LUN drive whose boot is laid out by the main controller's manager.
class TarqBootTest : public ::testing::Test {
public:
    void SetUp() override {
        CMcuConf::ReleaseInstance();
        testsupport::InstallToolTree(root);
        cfg = {};
        code = {};
        data.clear();
        embed.assign(boot::EMBED_TAB_LEN, 0xFF);
        // Parity 70 with the ECC flag 0 for modes up to 40, 126 with flag 1 up to 72.
        CMcuConf::GetInstance()->m_vecEccMode = {{40, 1, 70, 0}, {72, 2, 126, 1}};
        cfg.byTabEcc = 40;
        cfg.byCodeEcc = 40;
        cfg.byBootTabNum = 1;
        cfg.byCodeNum = 2;
        cfg.byBootPointNo = 1;
        cfg.wTabDmaLen = 512;
        cfg.dwCodeDmaLen = 1024;
        cfg.dwBootBlkNum = 2;
        cfg.dwInfoRamAddr = 0x20001000;
        AddItem(ZelTableManager::CORE_G3, 40000, true, 0x12345678);
        Make();
    }
    void TearDown() override { CMcuConf::ReleaseInstance(); }

    void AddItem(ZelTableManager::CORE_TYPE seg, DWORD len, bool main, DWORD seed) {
        auto& buf = data.emplace_back(len);
        for (DWORD i = 0; i < len; ++i) buf[i] = static_cast<BYTE>(seed + i * 7 + (i >> 8));
        if (main && len >= 4) buf[0] = 0x12, buf[1] = 0x34, buf[2] = 0x56, buf[3] = 0x78;
        ZelTableManager::_CODE_DETAIL_INFO d;
        d.pData = buf.data();
        d.dwDataLen = len;
        d.segInfo.dwFileSize = len;
        d.segInfo.dwRamBase = 0x100000 * (1 + static_cast<DWORD>(code.segMap[seg].size()));
        d.segInfo.byMainCode = main ? 1 : 0;
        code.segMap[seg].push_back(d);
    }
    void Make(BYTE quality = 10, WORD limit = 100) {
        flash = boottest::MakeFlash(g);
        boottest::MakeDevice(dev, g, boottest::OneLun(), quality, limit);
        addr = std::make_unique<CAddrManagerBasic>();
        ASSERT_TRUE(addr->Init(&dev, flash.get(), 200, "TabBlk"));
    }
    std::unique_ptr<CBootTableManagerTarq> NewManager() {
        auto m = std::make_unique<CBootTableManagerTarq>();
        CBootTableManagerBasic::Wiring w;
        w.pAddrManage = addr.get();
        w.pBasicFlashInfo = flash.get();
        w.codeMap = code;
        w.pFlashOpInfo = &op;
        w.pBootCfgInfo = &cfg;
        w.pEmbedErrTab = embed.data();
        w.pSlcDevInfo = &dev;
        w.pErrManage = &err;
        m->Wire(w);
        return m;
    }
    // A new manager after the boot-point search; `found` is the search's result.
    std::unique_ptr<CBootTableManagerTarq> Searched(int& found) {
        auto m = NewManager();
        std::vector<_STR_BOOT_POINT> pts;
        EXPECT_EQ(m->GetBootPoint(pts), 1);
        found = m->FindValidBootPoints(CBootTableManagerBasic::GroupBootPoints(pts, g.realPages));
        return m;
    }
    boottest::ReparseExpect Expect() const {
        return boottest::ExpectOf(cfg, 70, g.maxByte, g.sectors, g.realPages, &code);
    }
    CLunDevInfo& Lun() { return *GetLunDevInfo(&dev, 0, 0, 0); }

    testsupport::TempToolRoot root;
    Geometry g;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO dev;
    std::unique_ptr<CAddrManagerBasic> addr;
    _STR_BOOT_CFG_INFO cfg;
    _STR_FLASH_OP_INFO op;
    std::vector<BYTE> embed = std::vector<BYTE>(boot::EMBED_TAB_LEN, 0xFF);
    std::vector<std::vector<BYTE>> data = std::vector<std::vector<BYTE>>();
    ZelTableManager::CODE_MAP code;
    CErrorCode err;
};

TEST_F(TarqBootTest, BuildPassesTheReparserForCoreTypes0And2) {
    for (DWORD core : {0u, 2u}) {
        SCOPED_TRACE(core);
        cfg.dwCoreType = core;
        if (core == 2) AddItem(ZelTableManager::CORE_G0, 5000, false, 3);
        Make();
        auto m = NewManager();
        TAB_MAP map;
        ASSERT_EQ(m->MakeBootTable(map), 1) << m->GetFirstErrorCode();
        ASSERT_EQ(m->ValidBootBlocks().size(), 2u);
        boottest::ReparseBoot(map, Expect());
        // Two boot blocks, each with one boot index page group (point no 1).
        std::set<DWORD> blocks;
        for (const auto& r : map) blocks.insert(r.dwBlock);
        EXPECT_EQ(blocks.size(), 2u);
    }
}

TEST_F(TarqBootTest, SearchCases) {
    // A configured count of 0 takes every passing block, in list order.
    cfg.dwBootBlkNum = 0;
    auto m = NewManager();
    std::vector<_STR_BOOT_POINT> pts;
    ASSERT_EQ(m->GetBootPoint(pts), 1);
    const auto groups = CBootTableManagerBasic::GroupBootPoints(pts, g.realPages);
    ASSERT_EQ(m->FindValidBootPoints(groups), 1);
    const std::size_t all = m->ValidBootBlocks().size();
    EXPECT_GT(all, 2u);
    for (std::size_t i = 1; i < all; ++i) {
        EXPECT_LT(m->ValidBootBlocks()[i - 1][0][0].dwPage, m->ValidBootBlocks()[i][0][0].dwPage);
    }

    // Table ECC mode 1: no bad-column pass runs.
    cfg.byTabEcc = 1;
    cfg.dwBootBlkNum = 2;
    EXPECT_EQ(NewManager()->FindValidBootPoints(groups), 0);
    cfg.byTabEcc = 40;

    // Only block 0 passes (all others above every quality threshold): count 2 fails with 6001.
    for (std::size_t b = 1; b < Lun().blocks.size(); ++b) Lun().blocks[b].byFlag = 100;
    auto m2 = NewManager();
    TAB_MAP map;
    EXPECT_EQ(m2->MakeBootTable(map), 0);
    EXPECT_EQ(err.GetFirstErrorCode(), BOOT_ERR_NO_BOOT_BLOCK);
    // A weak block 0 is never chosen either.
    Lun().blocks[0].byFlag = 100;
    EXPECT_EQ(NewManager()->FindValidBootPoints(groups), 0);
}

// A block is kept while its quality is at most the threshold, which
// loosens up to the limit word less one: with limit 100 a block of quality
// 99 is still kept and one of 100 never, whatever the other blocks are.
TEST_F(TarqBootTest, BlockQualityAtTheLastThresholdIsKeptOneAboveNever) {
    cfg.dwBootBlkNum = 1;
    const struct {
        BYTE quality;
        int found;
    } cases[] = {{60, 1}, {98, 1}, {99, 1}, {100, 0}, {101, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.quality));
        Make(c.quality, 100);
        int found = -1;
        const auto m = Searched(found);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(m->ValidBootBlocks().empty(), c.found == 0);
    }
}

// The bad-column tolerance loosens up to three fifths of the table's ECC
// mode less one: with mode 40, 23 bad columns under every point are still
// tolerated and 24 never. The columns lie where the units of every point's
// column (0 to 7680) cover them.
TEST_F(TarqBootTest, BadColumnsAtTheLastToleranceAreKeptOneMoreNever) {
    cfg.dwBootBlkNum = 1;
    const struct {
        WORD badCols;
        int found;
    } cases[] = {{0, 1}, {22, 1}, {23, 1}, {24, 0}, {25, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.badCols);
        Make();
        for (auto& plane : Lun().planeBadColumns) {
            plane.clear();
            for (WORD i = 0; i < c.badCols; ++i) plane.push_back(static_cast<WORD>(7680 + i));
        }
        int found = -1;
        const auto m = Searched(found);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(m->ValidBootBlocks().empty(), c.found == 0);
    }
}

TEST_F(TarqBootTest, PointNoFallsBackToTheFirstKeptPageGroup) {
    cfg.byBootPointNo = 3;
    cfg.dwBootBlkNum = 1;
    // Block 0 holds the page groups at pages 0-3, 41-44, 82-85, ... 246-249;
    // keep only those at pages 0 and 41.
    for (DWORD start : {0u, 41u, 82u, 123u, 164u, 205u, 246u}) {
        for (DWORD p = start; p < start + 4; ++p) Lun().planePageMaps[0][p] = (p == 0 || p == 41) ? 0 : 0xFF;
    }
    auto m = NewManager();
    std::vector<_STR_BOOT_POINT> pts;
    ASSERT_EQ(m->GetBootPoint(pts), 1);
    ASSERT_EQ(m->FindValidBootPoints(CBootTableManagerBasic::GroupBootPoints(pts, g.realPages)), 1);
    ASSERT_EQ(m->ValidBootBlocks().size(), 1u);
    ASSERT_EQ(m->ValidBootBlocks()[0].size(), 1u);
    EXPECT_EQ(m->ValidBootBlocks()[0][0][0].dwPage, 0u);
}

TEST_F(TarqBootTest, BadColumnSearchRunsOneAnalysisPerPlaneAndColumn) {
    // Bad columns early in the page: the search must loosen its tolerance.
    for (auto& plane : Lun().planeBadColumns) plane = {100, 101, 700};
    auto m = NewManager();
    TAB_MAP map;
    ASSERT_EQ(m->MakeBootTable(map), 1);
    // 16 columns x 2 planes at most, whatever the number of passes.
    EXPECT_LE(m->BadColAnalyses(), 32u);
}

TEST_F(TarqBootTest, ZeroLengthItemStopsTheCodeAllocation) {
    cfg.dwCoreType = 2;
    code.segMap[ZelTableManager::CORE_G3].clear();
    data.clear();
    AddItem(ZelTableManager::CORE_G3, 3000, true, 1);
    AddItem(ZelTableManager::CORE_G3, 0, false, 2);
    AddItem(ZelTableManager::CORE_G0, 2000, false, 3);
    auto m = NewManager();
    TAB_MAP map;
    ASSERT_EQ(m->MakeBootTable(map), 1);
    for (const auto& r : map) EXPECT_NE(r.dwTabKind, 7u) << "segment 1 got pages";
    boot::BootTableInfo info;
    const auto tabs = m->GetTabEntries();
    ASSERT_FALSE(tabs.empty());
    ASSERT_TRUE(boot::DecodeBootTable(tabs[0].pData, tabs[0].dwLen, info));
    EXPECT_EQ(info.seg[0].pageCnt, 1u);
}

TEST_F(TarqBootTest, FreePagesOnTheLargerSideOfTheFirstPoint) {
    auto m = NewManager();
    struct Case {
        DWORD first;
        DWORD lo, hi;
    } const cases[] = {{41, 42, 255}, {200, 0, 199}};
    for (const auto& c : cases) {
        std::vector<TAB_PAGE_ADDR> pages;
        ASSERT_EQ(m->CalcBadColCap({{g.realPages * 2 + c.first, 0}}, pages), 1);
        ASSERT_EQ(pages.size(), c.hi - c.lo + 1);
        EXPECT_EQ(pages.front().dwPage, c.lo);
        EXPECT_EQ(pages.back().dwPage, c.hi);
        EXPECT_EQ(pages.front().dwBlock, 2u);
    }
    std::vector<TAB_PAGE_ADDR> none;
    EXPECT_EQ(m->CalcBadColCap({}, none), 0);
}

TEST_F(TarqBootTest, ChangedIdGeometry) {
    g.realPages = 384;
    g.slcPages = 384;
    Make();
    auto m = NewManager();
    m->SetChangeIdGeometry(256, 2);
    std::vector<_STR_BOOT_POINT> pts = {{300, 512}, {100, 0}};
    m->LoadFlashCfg(pts);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].dwPage, 428u);
    EXPECT_EQ(pts[0].dwColumn, 512u);
    EXPECT_EQ(pts[1].dwPage, 100u);
    std::vector<TAB_PAGE_ADDR> out;
    ASSERT_TRUE(m->ConvertTabAddr({{0, 1, 44, 428, 0}}, out));
    EXPECT_EQ(out[0].dwRow, 300u);
    EXPECT_EQ(out[0].dwBlock, 1u);
    EXPECT_EQ(out[0].dwPage, 44u);

    TAB_MAP map;
    ASSERT_EQ(m->MakeBootTable(map), 1) << m->GetFirstErrorCode();
    auto e = Expect();
    e.romPages = 256;
    boottest::ReparseBoot(map, e);
}

TEST_F(TarqBootTest, RefusedBuilds) {
    struct Case {
        const char* what;
        std::function<void(TarqBootTest&)> set;
        short code;
    } const cases[] = {
        {"core type 1", [](TarqBootTest& t) { t.cfg.dwCoreType = 1; }, 0},
        {"four table pages", [](TarqBootTest& t) { t.cfg.byBootTabNum = 4; }, BOOT_ERR_LAYOUT},
        {"table ECC above every entry", [](TarqBootTest& t) { t.cfg.byTabEcc = 90; }, BOOT_ERR_LAYOUT},
        {"1025 code-DMA units",
         [](TarqBootTest& t) {
             t.code.segMap[ZelTableManager::CORE_G3][0].dwDataLen = 1025 * 1024;
             t.data[0].resize(1025 * 1024);
             t.code.segMap[ZelTableManager::CORE_G3][0].pData = t.data[0].data();
         },
         BOOT_ERR_TOO_MANY_UNITS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.set(*this);
        auto m = NewManager();
        TAB_MAP map;
        EXPECT_EQ(m->MakeBootTable(map), 0);
        EXPECT_EQ(m->GetFirstErrorCode(), static_cast<WORD>(c.code));
        if (c.code != 0) {
            EXPECT_EQ(m->GetPartNameOfFirstErr(), "Boot");
        }
        TearDown();
    }
}

TEST_F(TarqBootTest, FailedPageAllocationIsRecorded) {
    // One usable block whose free pages cannot hold a hundred copies of the code,
    // and no other block the address manager may take.
    cfg.dwBootBlkNum = 1;
    cfg.byCodeNum = 100;
    for (std::size_t b = 1; b < Lun().blocks.size(); ++b) Lun().blocks[b].byFlag = 0xFF;
    auto m = NewManager();
    TAB_MAP map;
    EXPECT_EQ(m->MakeBootTable(map), 0);
    EXPECT_EQ(m->GetFirstErrorCode(), static_cast<WORD>(BOOT_ERR_ALLOC));
    EXPECT_EQ(m->GetPartNameOfFirstErr(), "Boot");
}

TEST_F(TarqBootTest, IndexPageCollisionFails) {
    // Every boot-index page group of a block kept: code may land on index pages.
    cfg.byBootPointNo = 0;
    cfg.dwBootBlkNum = 1;
    auto m = NewManager();
    // The Tarq free pages skip only the first point's page; give the block
    // few pages so that code reaches the other index pages.
    for (DWORD p = 50; p < g.realPages; ++p) Lun().planePageMaps[0][p] = 0xFF;
    TAB_MAP map;
    EXPECT_EQ(m->MakeBootTable(map), 0);
    EXPECT_EQ(m->GetFirstErrorCode(), static_cast<WORD>(BOOT_ERR_COLLISION));
}

TEST_F(TarqBootTest, SaveOrigBootTabDumpsAndPlantsErrors) {
    cfg.dwBootBlkNum = 1;
    embed[0] = 3;  // boot 0, copy 0: DMA numbers 3 and 7
    embed[1] = 7;
    code.segMap[ZelTableManager::CORE_G3].clear();
    data.clear();
    AddItem(ZelTableManager::CORE_G3, 100000, true, 9);
    auto m = NewManager();
    const std::string dir = root.Host() + "/UI_3/log/port0";
    m->SetDumpDir(dir);
    TAB_MAP map;
    ASSERT_EQ(m->MakeBootTable(map), 1);
    const auto tabs = m->GetTabEntries();
    ASSERT_EQ(tabs.size(), 1u);
    boot::BootTableInfo before, after, twice;
    ASSERT_TRUE(boot::DecodeBootTable(tabs[0].pData, tabs[0].dwLen, before));
    std::vector<BYTE> orig(tabs[0].pData, tabs[0].pData + tabs[0].dwLen);
    m->SaveOrigBootTab();
    ASSERT_TRUE(boot::DecodeBootTable(tabs[0].pData, tabs[0].dwLen, after));
    for (std::size_t p = 0; p < before.seg[0].pages.size(); ++p) {
        const DWORD add = (p == 3 || p == 7) ? 1 : 0;
        EXPECT_EQ(after.seg[0].pages[p].column, before.seg[0].pages[p].column + add) << p;
    }
    std::vector<BYTE> dumped(orig.size());
    ASSERT_TRUE(PublicW32::LoadFileToBuff((dir + "/origiBootTab.bin").c_str(), dumped.data(),
                                          static_cast<DWORD>(dumped.size())));
    EXPECT_EQ(dumped, orig);
    m->SaveOrigBootTab();
    ASSERT_TRUE(boot::DecodeBootTable(tabs[0].pData, tabs[0].dwLen, twice));
    EXPECT_EQ(twice.seg[0].pages[3].column, before.seg[0].pages[3].column + 2);
}

}  // namespace
