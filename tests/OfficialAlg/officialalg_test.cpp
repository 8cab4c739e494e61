// The table-building driver on example drives: each way Init and
// BuildAlgTable can fail, with its codes, its log line and the flash
// record's block figures back as they were; the queries before and after a
// plan.
#include <gtest/gtest.h>

#include <functional>

#include "OfficialAlg/OfficialAlg.h"
#include "common/LogManage.h"
#include "flashconf/McuConf.h"
#include "tests/support/TableDrives.h"
#include "tests/support/TempToolRoot.h"

namespace {

using testsupport::TableDrive;

// The ECC mode list sits in a shared CMcuConf instance. SetUp gives it two known entries and
// TearDown releases the instance, so that a list changed by one test does not reach the next.
struct OfficialAlgTest : testsupport::ToolRootTest {
    CMcuConf* mcu = nullptr;
    void SetUp() override {
        mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}};
    }
    void TearDown() override { CMcuConf::ReleaseInstance(); }

    std::string LogText(const std::string& name) { return root.ReadFile("UI_3/log/" + name + "/debuglog.txt"); }

    // A drive whose bind record gets virtual groups, so that a build enlarges
    // the flash record's block count.
    std::unique_ptr<TableDrive> BoundDrive(BYTE sectors = 4) {
        auto d = std::make_unique<TableDrive>(testsupport::ExampleDriveByName("N18A-2x2x2x4"), 18, sectors, 512);
        d->BindBrokenGroups();
        return d;
    }
};

// Holds the four block figures a plan may change. The defaulted comparison covers all of them, so
// one EXPECT_EQ finds a change in any. The members share one type and Figures fills them by
// position, so a swapped pair would still compile; keep both lists in the same order.
struct BlkFigures {
    WORD gaps, blockOfLun, total, extend;
    bool operator==(const BlkFigures&) const = default;
};
BlkFigures Figures(const CBaseFlashConf& f) {
    const _STR_FLASH_PARAM& p = f.m_tFlashParam;
    return {p.wGapsBetweenLun, p.wBlockOfLun, p.wTotalBlock, p.wExtendBlockOfLun};
}

}  // namespace

TEST_F(OfficialAlgTest, InitFailuresRecordTheirCodesAndPutTheBlockCountBack) {
    struct Case {
        const char* what;
        // Spoils one input, of the drive or of the ECC list, after the drive is bound and before
        // it is planned.
        std::function<void(TableDrive&, CMcuConf&)> change;
        // The codes expected from GetFirstErrorCode and GetLastErrorCode. The capacity case has 0
        // as its first code because that value is not compared; the loop takes the planner's own
        // code there.
        WORD first, last;
        const char* logText;
    };
    const Case cases[] = {
        {"table clusters without an ECC mode",
         [](TableDrive& d, CMcuConf&) { d.ext.tClstInfo.wTabClstEccMode = 100; }, 1, 1, "Get slc SectorOfPage fail"},
        {"data clusters without an ECC mode", [](TableDrive&, CMcuConf& m) { m.m_vecEccMode.resize(1); }, 1, 1,
         "Get tlc SectorOfPage fail"},
        {"a capacity the drive cannot hold",
         [](TableDrive& d, CMcuConf&) { d.zoneSet.dwConfiguredSectors = 0xF0000000; }, 0, 7, "zone build fail"},
        {"no data cluster count for the big blocks",
         [](TableDrive& d, CMcuConf&) { d.ext.tClstInfo.byDmaCntOfDataClst = 0; }, 8, 12, "BuildBlkAlloc fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's index gives each run its own log name, init0 to init3, so a text found in the
        // log cannot come from an earlier case.
        const std::string name = "init" + std::to_string(&c - cases);
        CLogManage log(name);
        // The second case cuts the shared list to one entry, so the full list is put back before
        // each case.
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}};
        auto d = BoundDrive();
        c.change(*d, *mcu);
        const BlkFigures before = Figures(*d->flash);
        d->runLog = &log;
        EXPECT_FALSE(d->Plan(*mcu, root.Host()));
        const COfficialAlg& alg = d->run.alg;
        if (c.last == OA_ERR_ZONE) {  // the planner's own code comes first
            ASSERT_NE(alg.Zone(), nullptr);
            // Two zeros would also satisfy the next comparison, so the planner must have set a
            // code.
            EXPECT_NE(alg.Zone()->m_wFirstErr, 0);
            EXPECT_EQ(alg.GetFirstErrorCode(), alg.Zone()->m_wFirstErr);
        } else {
            EXPECT_EQ(alg.GetFirstErrorCode(), c.first);
        }
        EXPECT_EQ(alg.GetLastErrorCode(), c.last);
        // The object is still alive here, so the failed plan itself must have put the figures
        // back, not the destructor.
        EXPECT_EQ(Figures(*d->flash), before);
        const std::string text = LogText(name);
        EXPECT_NE(text.find(c.logText), std::string::npos) << text;
        EXPECT_NE(text.find("COfficialAlg::Init"), std::string::npos) << text;
    }
}

TEST_F(OfficialAlgTest, BoundBlocksEnlargeTheFlashRecordWhileTheObjectLives) {
    for (bool bind : {false, true}) {
        SCOPED_TRACE(bind ? "with binding" : "without binding");
        auto d = BoundDrive();
        d->zoneSet.bVirtualPlaneBind = bind;
        const BlkFigures before = Figures(*d->flash);
        {
            // run refers into *d, so the inner block ends its use before d is reset.
            zonetest::PlanRun& run = d->run;
            ASSERT_TRUE(d->Plan(*mcu, root.Host())) << run.code << " " << run.zoneCode;
            if (bind) {
                // With no bound blocks the sum below would hold without any enlargement.
                ASSERT_GT(run.alg.BoundBlkCnt(), 0);
                EXPECT_EQ(d->flash->m_tFlashParam.wTotalBlock, before.total + 4 * run.alg.BoundBlkCnt());
            } else {
                // The bind record keeps its first state and the flash record is untouched.
                EXPECT_EQ(run.alg.BoundBlkCnt(), 0);
                EXPECT_EQ(run.Bind().dwVirtualGroupCnt, 0u);
                EXPECT_TRUE(std::all_of(run.Bind().map.bytes.begin(), run.Bind().map.bytes.end(),
                                        [](BYTE b) { return b == 0xFF; }));
                EXPECT_EQ(Figures(*d->flash), before);
            }
        }
        d.reset();  // the figures go back with the object
    }
}

TEST_F(OfficialAlgTest, QueriesBeforeAndAfterThePlan) {
    COfficialAlg alg;
    // Five different values, so that a write to any argument or a swap would show: without a plan
    // the query must leave them alone.
    BYTE ch = 1, ce = 2, lun = 3;
    DWORD blk = 4, per = 5;
    alg.GetZoneAddrInfo(ch, ce, lun, blk, per);
    EXPECT_EQ(std::make_tuple(ch, ce, lun, blk, per), std::make_tuple(BYTE{1}, BYTE{2}, BYTE{3}, DWORD{4}, DWORD{5}));
    EXPECT_EQ(alg.GetBlkSecCnt(), 0u);
    EXPECT_STREQ(GetOfficialAlgPartName(), "OfficialAlg");

    auto d = BoundDrive();
    ASSERT_TRUE(d->Plan(*mcu, root.Host()));
    const COfficialAlg& a = d->run.alg;
    a.GetZoneAddrInfo(ch, ce, lun, blk, per);
    EXPECT_EQ(std::make_tuple(ch, ce, lun, blk), std::make_tuple(BYTE{0xFF}, BYTE{0xFF}, BYTE{0xFF}, 0xFFFFFFFFu));
    EXPECT_EQ(per, a.Zone()->m_dwTabBlksPerLun);
    // The four other outputs are all ones after a plan; this one must be a real count.
    EXPECT_NE(per, 0xFFFFFFFFu);
    const CZone& z = *a.Zone();
    // The first factor is widened before the multiplication, so the expected product is worked out
    // in 64 bits.
    EXPECT_EQ(a.GetBlkSecCnt(), ULONGLONG{GetFirstValidMapVal(a.TlcMap())} * z.m_dwDataBlkPages * z.m_dwDataBlkCnt);
    EXPECT_GT(a.GetBlkSecCnt(), 0u);
}

TEST_F(OfficialAlgTest, AFailingTableBuildGivesTheBuildersCodeThenItsOwnAndPutsTheBlockCountBack) {
    auto d = BoundDrive();
    const BlkFigures before = Figures(*d->flash);
    ASSERT_TRUE(d->Plan(*mcu, root.Host()));
    // The plan must have moved the figures, or finding the old ones after the failed build would
    // prove nothing.
    ASSERT_FALSE(Figures(*d->flash) == before);
    // Emptied only after a good plan, so that the failure comes from the table builder: its
    // BT_ERR_TAB1 is recorded first and BuildAlgTable's own code last.
    d->run.Alloc().bigBlks.clear();
    CLogManage log("bat");
    BUILD_ALG_TABLE_ARGS a;
    a.pLog = &log;
    COfficialAlg& alg = d->run.alg;
    EXPECT_FALSE(alg.BuildAlgTable(a));
    EXPECT_EQ(alg.GetFirstErrorCode(), BT_ERR_TAB1);
    EXPECT_EQ(alg.GetLastErrorCode(), OA_ERR_BUILD_TABLE);
    EXPECT_EQ(Figures(*d->flash), before);

    // Without Init there is no builder to run.
    COfficialAlg bare;
    EXPECT_FALSE(bare.BuildAlgTable(a));
    EXPECT_EQ(bare.GetFirstErrorCode(), OA_ERR_BUILD_TABLE);
}
