// The capacity check on a trial table plan and the LUN balance and ECC
// sort-out around it, on an example drive's geometry with seeded
// factory-bad blocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ErrorCode.h"
#include "common/Idema.h"
#include "common/SettingConf.h"
#include "production/RdtDownloadFlow.h"
#include "production/TableBuildSteps.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/TableDrives.h"

namespace {

constexpr WORD kEccTh = 50;  // X of the sort

class CapCheckTest : public prodtest::ProductionTest {
protected:
    void SetUp() override {
        ProductionTest::SetUp();
        mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}};
        d = std::make_unique<testsupport::TableDrive>(testsupport::ExampleDriveByName("N18A-2x2x2x4"), 18, 4, 512);
        d->zoneSet.zoneIniFolder = root.Host();
        d->flash->m_tFlashParam.byLunOfChip = d->drive.Luns();
        set.zone = d->zoneSet;
        set.table = d->set;
        set.tabUserDataLen = d->tabUserDataLen;
        set.dataUserDataLen = 16;
        set.matrixFolder = root.Host();
        d->drive.FillDiskParam(disk, 3, 7);
        in.mcu = mcu;
        in.flash = d->flash.get();
        in.slc = &d->slcInfo;
        in.normal = &d->tlcInfo;
        in.disk = &disk;
        in.ext = &d->ext;
        in.settings = Conf();
        in.blkMap = &d->blkMap;
        in.set = &set;
        in.err = &err;
        Capacity(1);
        SetRdt(false, 0, false, 0);
    }
    void Capacity(ULONGLONG gb) {
        _STR_CAPACITY_INFO cap;
        cap.CAP_TYPE = 1;
        cap.SELECT_DISK_SIZE = gb;
        ASSERT_TRUE(Conf()->SetCapacity(cap));
    }
    void SetRdt(bool balance, DWORD balanceGb, bool sort, DWORD sortLevels) {
        _STR_RDT_PARAM p{};
        Conf()->GetRdtParam(&p);
        p.LUN_CAP_BALANCE_CHECK = balance ? 1 : 0;
        p.LUN_CAP_BALANCE_SIZE = balanceGb;
        p.ECC_SORT_CHECK = sort ? 1 : 0;
        p.ECC_SORT_VALUE = sortLevels;
        ASSERT_TRUE(Conf()->SetRdtParam(p));
    }
    // The largest whole-GB capacity whose 92 % the plan holds.
    ULONGLONG LargestFittingGb(ULONGLONG userSectors) const {
        ULONGLONG gb = 1;
        while (IdemaSectors(gb + 1) / 100 * 92 <= userSectors) ++gb;
        return gb;
    }
    // Every block of every LUN at X - 1 in the normal record, the capacity as
    // large as the plan holds: sorting the level out breaks the capacity.
    void LevelEveryNormalBlockAndFillThePlan() {
        CAP_CHECK_OUT plan;
        ASSERT_TRUE(CheckCap(in, plan));
        Capacity(LargestFittingGb(plan.userSectors));
        ForEachPopulated(&d->tlcInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
            for (auto& b : GetLunDevInfo(&d->tlcInfo, ch, ce, lun)->blocks) b.byFlag = kEccTh - 1;
            return true;
        });
    }
    BYTE SlcFlag(BYTE lun, DWORD blk) const { return GetLunDevInfo(&d->slcInfo, 0, 0, lun)->blocks[blk].byFlag; }
    void SetNormalFlag(BYTE lun, DWORD blk, BYTE v) { GetLunDevInfo(&d->tlcInfo, 0, 0, lun)->blocks[blk].byFlag = v; }
    static short Drenvik(short index) { return static_cast<short>(LookupErrNo("drenvik", static_cast<WORD>(index))); }

    CMcuConf* mcu = nullptr;
    std::unique_ptr<testsupport::TableDrive> d;
    OFFICIAL_ALG_SETTINGS set;
    _STR_DISK_PARAM disk{};
    CSSDErrorCode err;
    TABLE_BUILD_INPUT in;
};

}  // namespace

TEST_F(CapCheckTest, ThePlanMustHoldNinetyTwoPercentOfTheConfiguredCapacity) {
    const WORD blocks = d->flash->m_tFlashParam.wTotalBlock;
    CAP_CHECK_OUT out;
    ASSERT_TRUE(CheckCap(in, out)) << err.GetFirstErrorCode();
    ASSERT_GT(out.userSectors, 0u);
    EXPECT_GT(out.dataBlks, 0u);
    EXPECT_EQ(d->flash->m_tFlashParam.wTotalBlock, blocks);  // the plan gives the block count back
    const ULONGLONG fits = LargestFittingGb(out.userSectors);
    Capacity(fits);
    EXPECT_TRUE(CheckCap(in, out));
    EXPECT_EQ(err.GetFirstErrorCode(), 0);
    Capacity(fits + 1);
    EXPECT_FALSE(CheckCap(in, out));
    EXPECT_EQ(err.GetFirstErrorCode(), Drenvik(42));
    EXPECT_EQ(d->flash->m_tFlashParam.wTotalBlock, blocks);
}

TEST_F(CapCheckTest, APlanThatCannotBeMadeFailsAfterThePlannersError) {
    set.zone.fae.TAB_OP_BLK = 60000;  // more table blocks than any LUN has
    CAP_CHECK_OUT out;
    EXPECT_FALSE(CheckCap(in, out));
    // The planner's own error first, then the index.
    EXPECT_NE(err.GetFirstErrorCode(), 0);
    EXPECT_NE(err.GetFirstErrorCode(), Drenvik(41));
    EXPECT_EQ(err.GetLastErrorCode(), Drenvik(41));
}

TEST_F(CapCheckTest, LunBalance) {
    // The share of a die: the data blocks over the dies. A die short of it by
    // more than the balance fails; a balance above the share lets every die pass.
    CAP_CHECK_OUT plan;
    ASSERT_TRUE(CheckCap(in, plan));
    const DWORD dies = d->drive.DieCount();
    const DWORD share = plan.dataBlks / dies;
    const DWORD total = d->flash->m_tFlashParam.wTotalBlock;
    ASSERT_GT(total, share);
    // Bad-block list entries of CH0 CE0 LUN0: enough to leave it share - 1 - k good blocks.
    auto badOf = [](DWORD n) {
        std::vector<_STR_BAD_BLK_ITEM> bad;
        for (DWORD i = 0; i < n; ++i) bad.push_back({0, 0, 0, 0, static_cast<WORD>(i)});
        return bad;
    };
    const struct {
        const char* what;
        DWORD balanceGb;
        DWORD goodBelowShare;  // good blocks of the die = share - this
        bool pass;
    } cases[] = {
        // 50 GB: 97696368 sectors, far more blocks than the share: every die passes.
        {"a balance above the share", 50, 200, true},
        {"at the share", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetRdt(true, c.balanceGb, false, 0);
        const DWORD good = share > c.goodBelowShare ? share - c.goodBelowShare : 0;
        CAP_CHECK_OUT out;
        std::int32_t sorted = -1;
        EXPECT_EQ(CheckCapAndEcc(in, badOf(total - good), kEccTh, out, sorted), c.pass);
        EXPECT_EQ(sorted, 0);
    }
    // A balance of 0 GB still leaves its IDEMA base (97696368 - 50 x 1953504
    // sectors): the die must miss its share by more blocks than that.
    const _STR_EXTEND_FLASH_INFO& ext = d->ext;
    const DWORD spb = DWORD{ext.wAlgUsePageOfBlk} * d->flash->m_tFlashParam.bySectorOfPage;
    ASSERT_GT(spb, 0u);
    const DWORD balance0 = (97696368u - 50u * 1953504u) / spb;
    ASSERT_LT(balance0, share);
    SetRdt(true, 0, false, 0);
    CAP_CHECK_OUT out;
    std::int32_t sorted = 0;
    EXPECT_TRUE(CheckCapAndEcc(in, badOf(total - (share - balance0)), kEccTh, out, sorted));
    EXPECT_FALSE(CheckCapAndEcc(in, badOf(total - (share - balance0) + 1), kEccTh, out, sorted));
}

TEST_F(CapCheckTest, EccSortOut) {
    CAP_CHECK_OUT plan;
    ASSERT_TRUE(CheckCap(in, plan));
    Capacity(1);
    // LUN 0 of CH0 CE0: blocks 10-13 at X - 1, 20-21 at X - 3 (the lowest of
    // three levels), 30 at X (never sorted), 40 at X - 4 (below the levels).
    const auto mark = [&] {
        for (DWORD b : {10u, 11u, 12u, 13u}) SetNormalFlag(0, b, kEccTh - 1);
        for (DWORD b : {20u, 21u}) SetNormalFlag(0, b, kEccTh - 3);
        SetNormalFlag(0, 30, kEccTh);
        SetNormalFlag(0, 40, kEccTh - 4);
        for (DWORD b : {10u, 11u, 12u, 13u, 20u, 21u, 30u, 40u}) GetLunDevInfo(&d->slcInfo, 0, 0, 0)->blocks[b].byFlag = 10;
    };
    const struct {
        const char* what;
        BYTE scanType;
        DWORD levels;
        DWORD spareEaters;  // bad-block entries outside the per-die counters
        std::vector<DWORD> sortedOut;
    } cases[] = {
        {"three levels on an RDT scan", 5, 3, 0, {10, 11, 12, 13, 20, 21}},
        {"not an RDT scan", 1, 3, 0, {}},
        {"more levels than the threshold", 5, kEccTh + 1, 0, {}},
        {"no spare blocks", 5, 3, 1u << 20, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mark();
        Conf()->SetScanType(c.scanType);
        SetRdt(false, 0, true, c.levels);
        std::vector<_STR_BAD_BLK_ITEM> bad(c.spareEaters, _STR_BAD_BLK_ITEM{7, 15, 0, 0, 0});
        CAP_CHECK_OUT out;
        std::int32_t sorted = -1;
        EXPECT_TRUE(CheckCapAndEcc(in, bad, kEccTh, out, sorted));
        EXPECT_EQ(sorted, static_cast<std::int32_t>(c.sortedOut.size()));
        for (DWORD b : {10u, 11u, 12u, 13u, 20u, 21u, 30u, 40u}) {
            const bool out1 = std::find(c.sortedOut.begin(), c.sortedOut.end(), b) != c.sortedOut.end();
            EXPECT_EQ(SlcFlag(0, b), out1 ? 0xFF : 10) << b;
        }
    }
}

TEST_F(CapCheckTest, ALevelTheCapacityNeedsIsPutBack) {
    // Every block of every LUN at X - 1, the capacity as large as the plan
    // holds: sorting the level out breaks it, so the level comes back.
    LevelEveryNormalBlockAndFillThePlan();
    if (HasFatalFailure()) return;
    const BYTE before = SlcFlag(0, 5);
    Conf()->SetScanType(5);
    SetRdt(false, 0, true, 2);
    CAP_CHECK_OUT out;
    std::int32_t sorted = -1;
    EXPECT_TRUE(CheckCapAndEcc(in, {}, kEccTh, out, sorted));
    EXPECT_EQ(sorted, 0);
    EXPECT_EQ(err.GetFirstErrorCode(), 0);  // the trial's errors are dropped
    // Put back at its level (or left bad when it was).
    EXPECT_EQ(SlcFlag(0, 5), before == 0xFF ? 0xFF : kEccTh - 1);
}

// A table block of the first plan failed its erase and the next plan is laid
// with the ECC sort-out on: every block at one level, the capacity as large as
// the plan holds, so sorting the level out breaks it and its blocks get their
// level back in the SLC record. The block that failed its erase must not be
// among them: it stays bad.
TEST_F(CapCheckTest, ABlockThatFailedItsEraseStaysBadThroughTheSortOut) {
    LevelEveryNormalBlockAndFillThePlan();
    if (HasFatalFailure()) return;
    DWORD failed = 8;
    while (SlcFlag(0, failed) == 0xFF) ++failed;  // a block the SLC record calls good
    MarkEraseFailedTabBlk(&d->slcInfo, &d->tlcInfo, 0, 0, 0, failed);
    EXPECT_EQ(SlcFlag(0, failed), 0xFF);
    Conf()->SetScanType(5);
    SetRdt(false, 0, true, 2);
    CAP_CHECK_OUT out;
    std::int32_t sorted = -1;
    EXPECT_TRUE(CheckCapAndEcc(in, {}, kEccTh, out, sorted));
    EXPECT_EQ(sorted, 0) << "the level was put back";
    EXPECT_EQ(SlcFlag(0, failed), 0xFF);
    EXPECT_EQ(GetLunDevInfo(&d->tlcInfo, 0, 0, 0)->blocks[failed].byFlag, 0xFF);
}
