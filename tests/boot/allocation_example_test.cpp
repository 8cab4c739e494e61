// Table pages handed out on the example drives: every populated die gets its
// pages from good blocks of its own, never the same page twice, and the
// reserved slots fit the part's pages.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "boot/AddrManagerBasic.h"
#include "boot/AnalyBadCol.h"
#include "flashconf/ExtendFlashConf.h"
#include "tests/drivemodel/DevModelGen.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/ToolTree.h"

namespace {

using testsupport::CExampleDefects;
using testsupport::ExampleDrive;

// The limit is written into the device record, while the cap is passed to the manager's Init. Good
// blocks at 10 stay well below the limit, and factory-bad ones at 0xFF lie above it, so the
// quality search can tell them apart.
constexpr WORD kQualityLimit = 100;
constexpr WORD kQualityCap = 200;
constexpr BYTE kGoodQuality = 10;

// The SLC device record of an example drive: factory-bad blocks at 255, the
// others good; SLC pages usable; the drive's bad columns per plane.
void BuildExampleDevice(_STR_DEVICE_INFO& info, const ExampleDrive& d, const CExampleDefects& defects) {
    devgen::Spec topo;
    topo.chNum = d.channels;
    topo.ceNum = d.ces;
    topo.lunNum = d.Luns();
    topo.blocks = d.part.blocks;
    for (BYTE ch : d.absentChannels) topo.offCh.insert(ch);
    devgen::Build(info, topo);
    // The limit is stored low byte first: 100 becomes 100 in entry 7 and 0 in entry 8.
    info.threshold[7] = static_cast<BYTE>(kQualityLimit);
    info.threshold[8] = static_cast<BYTE>(kQualityLimit >> 8);
    ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* rec = GetLunDevInfo(&info, ch, ce, lun);
        for (WORD b = 0; b < d.part.blocks; ++b) {
            rec->blocks[b].byFlag = defects.IsFactoryBad(ch, ce, lun, b) ? 0xFF : kGoodQuality;
        }
        rec->byPlaneNum = d.Planes();
        // Every page starts out flagged as bad and only the first slcPages are cleared, so pages
        // past the SLC range stay unusable. This needs slcPages to be no larger than realPages, or
        // the fill would run past the vector.
        std::vector<BYTE> flags(d.part.realPages, 0xFF);
        std::fill(flags.begin(), flags.begin() + d.part.slcPages, 0);
        rec->planePageMaps.assign(d.Planes(), flags);
        // The lists are appended in plane order, so that a list's index is its plane number.
        rec->planeBadColumns.clear();
        for (BYTE plane = 0; plane < d.Planes(); ++plane) {
            rec->planeBadColumns.push_back(defects.BadColumns(ch, ce, lun, plane));
        }
        return true;
    });
}

// One example drive set up in the tool tree: its flash configuration, its
// defects and its SLC device record.
struct Rig {
    // The drive's settings are written before the flash configuration is made from its ID, and the
    // defects exist before the body runs, since the device record is built from them. A plane
    // mismatch is only noted in planesMatch, because ASSERT macros cannot be used in a
    // constructor; each test asserts it right after building the rig.
    Rig(const ExampleDrive& d, std::uint64_t seed, const testsupport::TempToolRoot& root) : defects(d, seed) {
        d.WriteSettings(root);
        flash = devgen::FixtureFlash(d.part.flashId);
        planesMatch = flash->GetPlaneNum(0) == d.Planes();
        BuildExampleDevice(dev, d, defects);
    }
    std::unique_ptr<CBaseFlashConf> flash;
    const CExampleDefects defects;
    _STR_DEVICE_INFO dev;
    bool planesMatch = false;
};

class ExampleAllocation : public testsupport::ToolTreeTest {
protected:
    // The shared flash configuration instance is released before the base class tears down the
    // tool tree, and does not carry over into the next test.
    void TearDown() override {
        CExtendFlashConf::ReleaseInstance();
        ToolTreeTest::TearDown();
    }
};

TEST_F(ExampleAllocation, EveryDieGetsGoodPagesOfItsOwnOnce) {
    for (const ExampleDrive& d : testsupport::SupportedExampleDrives()) {
        SCOPED_TRACE(d.name);
        Rig rig(d, 7, root);
        ASSERT_TRUE(rig.planesMatch);
        const CExampleDefects& defects = rig.defects;
        _STR_DEVICE_INFO& dev = rig.dev;
        CAddrManagerBasic mgr;
        ASSERT_TRUE(mgr.Init(&dev, rig.flash.get(), kQualityCap, d.name));
        // Rows and block numbers repeat from die to die, so the channel, CE and LUN are part of
        // each entry. Both sets live across all dies of the drive, and a failed insert means
        // something was handed out twice.
        std::set<std::tuple<BYTE, BYTE, BYTE, DWORD>> rows;
        std::set<std::tuple<BYTE, BYTE, BYTE, DWORD>> blocks;
        unsigned dies = 0;
        ForEachPopulated(&dev, [&](BYTE ch, BYTE ce, BYTE lun) {
            ++dies;
            const DWORD key = MakeLunKey(ch, ce, lun, 0);
            // More pages than one block's SLC pages: the pool moves on to a
            // second block of the die.
            const DWORD want = d.part.slcPages + 3;
            std::vector<TAB_PAGE_ADDR> pages;
            // EXPECT is used throughout this callback, because ASSERT returns without a value and
            // the callback has to return a bool.
            EXPECT_TRUE(mgr.AllocTabPage({want, 1, 0, 1, key, 0, 0}, pages));
            EXPECT_EQ(pages.size(), want);
            std::set<DWORD> dieBlocks;
            for (const TAB_PAGE_ADDR& p : pages) {
                EXPECT_EQ(LunKeyDie(p.dwLunKey), LunKeyDie(key));
                EXPECT_FALSE(defects.IsFactoryBad(ch, ce, lun, static_cast<WORD>(p.dwBlock))) << p.dwBlock;
                EXPECT_LT(p.dwPage, d.part.slcPages);
                // Rows step by realPages even though only SLC pages are used, so row numbers have
                // a gap between blocks wherever slcPages is the smaller count.
                EXPECT_EQ(p.dwRow, p.dwBlock * d.part.realPages + p.dwPage);
                EXPECT_TRUE(rows.insert({ch, ce, lun, p.dwRow}).second) << "row " << p.dwRow << " twice";
                dieBlocks.insert(p.dwBlock);
            }
            // The first block supplies slcPages pages and the second the remaining 3.
            EXPECT_EQ(dieBlocks.size(), 2u);
            // Pool B on the same die: reserved slots, in other blocks.
            std::vector<TAB_PAGE_ADDR> reserved;
            std::set<DWORD> reservedBlocks;
            EXPECT_TRUE(mgr.AllocTabBlk({8, 1, 1, 1, key, 0, 0}, reserved));
            EXPECT_EQ(reserved.size(), 8u);
            for (const TAB_PAGE_ADDR& p : reserved) {
                EXPECT_EQ(dieBlocks.count(p.dwBlock), 0u) << p.dwBlock;
                const RESERVED_POS* pos = mgr.FindReservedPos(p.dwRow);
                EXPECT_NE(pos, nullptr);
                if (pos != nullptr) {
                    EXPECT_EQ(p.dwSlotOffset, pos->wOffset);
                }
                // A slot takes 512 bytes, and its last byte still has to lie inside the page.
                EXPECT_LE(p.dwSlotOffset + 512, d.part.bytesPerPage);
                EXPECT_TRUE(rows.insert({ch, ce, lun, p.dwRow}).second);
                reservedBlocks.insert(p.dwBlock);
            }
            dieBlocks.insert(reservedBlocks.begin(), reservedBlocks.end());
            for (DWORD b : dieBlocks) EXPECT_TRUE(blocks.insert({ch, ce, lun, b}).second) << "block " << b << " twice";
            return true;
        });
        EXPECT_EQ(dies, d.DieCount());
        // Every block handed out is in the map, once, each die's boot blocks of kind 0.
        EXPECT_EQ(mgr.GetAlgBlkManage().Entries().size(), blocks.size());
        // Pool A opened two blocks on each die. The block opened for pool B has another kind and
        // is missing from this list, though it counts in the map's entries.
        EXPECT_EQ(mgr.GetAlgBlkManage().GetUsedBlkList().size(), 2u * dies);
    }
}

TEST_F(ExampleAllocation, BadColumnsCostUnitsOnlyWhereTheyFall) {
    for (const ExampleDrive& d : testsupport::SupportedExampleDrives()) {
        SCOPED_TRACE(d.name);
        Rig rig(d, 11, root);
        ASSERT_TRUE(rig.planesMatch);
        const CExampleDefects& defects = rig.defects;
        _STR_DEVICE_INFO& dev = rig.dev;
        const CAnalyBadCol analy(rig.flash.get(), &dev);
        // Each unit needs 1024 + 120 = 1144 good columns. The two parameter sets differ only in
        // whether bad columns are honoured, so any difference between the maps comes from the
        // defects.
        const BAD_COL_PARAM honour{1024, 120, 0, 0, 0, 0, 1};
        BAD_COL_PARAM ignore = honour;
        ignore.dwHonourBad = 0;
        ForEachPopulated(&dev, [&](BYTE ch, BYTE ce, BYTE lun) {
            for (BYTE plane = 0; plane < d.Planes(); ++plane) {
                const DWORD key = MakeLunKey(ch, ce, lun, plane);
                BAD_COL_MAP withBad, without;
                EXPECT_EQ(analy.Analyze(honour, key, withBad), 1);
                EXPECT_EQ(analy.Analyze(ignore, key, without), 1);
                EXPECT_LE(withBad.size(), without.size());
                std::size_t badSpanned = 0;
                for (const auto& [unit, runs] : withBad) {
                    DWORD badInUnit = 0;
                    for (const BAD_COL_RUN& r : runs) badInUnit += r.dwLen;
                    // The bounds are inclusive, hence the + 1. A unit with 2 bad columns spans
                    // 1146, and 1146 - 2 gives 1144 again.
                    EXPECT_EQ(unit.second - unit.first + 1 - badInUnit, 1144u);  // always the same good columns
                    badSpanned += badInUnit;
                }
                // Bad columns behind the last unit belong to no run, so the sum may be smaller
                // than the plane's total but never larger.
                EXPECT_LE(badSpanned, defects.BadColumns(ch, ce, lun, plane).size());
            }
            return true;
        });
    }
}

TEST_F(ExampleAllocation, TheSmallestDriveGivesEveryGoodBlockOnceThenRefuses) {
    const ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    Rig rig(d, 3, root);
    ASSERT_TRUE(rig.planesMatch);
    CAddrManagerBasic mgr;
    ASSERT_TRUE(mgr.Init(&rig.dev, rig.flash.get(), kQualityCap, d.name));

    // One whole block's SLC pages per request, until no block is left.
    const DWORD key = MakeLunKey(0, 0, 0, 0);
    std::set<DWORD> blocks;
    std::vector<TAB_PAGE_ADDR> pages;
    // Each request drains one block exactly, so the next one has to open another. The list is
    // cleared in the loop because the size check expects one block's pages only. The assert on the
    // insert also ends the test if a block ever comes back, which could otherwise keep the loop
    // going.
    while (mgr.AllocTabPage({d.part.slcPages, 1, 0, 1, key, 0, 0}, pages)) {
        ASSERT_EQ(pages.size(), d.part.slcPages);
        ASSERT_EQ(pages.front().dwBlock, pages.back().dwBlock);
        ASSERT_TRUE(blocks.insert(pages.front().dwBlock).second);
        pages.clear();
    }
    const auto bad = rig.defects.FactoryBadBlocks(0, 0, 0);
    // The blocks are distinct and none is factory-bad, so an equal count means that each good
    // block was given out. The key names plane 0, yet the blocks of both planes are counted.
    EXPECT_EQ(blocks.size(), d.part.blocks - bad.size());
    for (WORD b : bad) EXPECT_EQ(blocks.count(b), 0u) << b;
    // The last block was used up completely, so the refused request had no pages to leave behind.
    EXPECT_TRUE(pages.empty());
}

}  // namespace
