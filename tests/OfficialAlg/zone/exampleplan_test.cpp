// The zone plan and table-block pools on every supported example drive, with
// and without virtual-plane binding.
#include <gtest/gtest.h>

#include "common/INI/IniFile.h"
#include "flashconf/ExtendFlashConf.h"
#include "tests/OfficialAlg/zone/PlanRun.h"
#include "tests/OfficialAlg/zone/ZoneTestDrive.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/TableDrives.h"
#include "tests/support/ToolTree.h"

namespace {

using testsupport::ExampleDrive;

// Set-up fills the ECC modes of the shared CMcuConf instance once the base fixture has run.
// Tear-down releases both shared instances before the base fixture's own tear-down, so neither
// carries over into the next test.
struct ExamplePlan : testsupport::ToolTreeTest {
    CMcuConf* mcu = nullptr;
    void SetUp() override {
        ToolTreeTest::SetUp();
        mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}};
    }
    void TearDown() override {
        CMcuConf::ReleaseInstance();
        CExtendFlashConf::ReleaseInstance();
        ToolTreeTest::TearDown();
    }
};

}  // namespace

TEST_F(ExamplePlan, EveryExampleDriveGetsADisjointPlan) {
    for (const ExampleDrive& d : testsupport::SupportedExampleDrives()) {
        for (bool bind : {false, true}) {
            SCOPED_TRACE(d.name + (bind ? " with binding" : ""));
            d.WriteSettings(root);
            testsupport::TableDrive rig;
            ASSERT_TRUE(rig.BuildAsFlow(d, 17)) << rig.error;
            // Must be set before Run, which copies the zone settings at its start.
            rig.zoneSet.bVirtualPlaneBind = bind;
            const zonetest::PlanInputs in = rig.PlanInputs(*mcu, root.Host());
            // Read before the run, because Init enlarges this same field by the virtual groups.
            const WORD realNb = rig.flash->m_tFlashParam.wTotalBlock;
            {
                // The inner scope ends the run, which puts the block count back; the check after
                // it depends on that.
                zonetest::PlanRun run;
                ASSERT_TRUE(run.Run(in)) << run.code << " " << run.zoneCode << " " << run.allocCode;
                // Each bound block adds one block per plane: 3 bound blocks on 4 planes raise the
                // count by 12.
                EXPECT_EQ(run.nbDuringPlan, realNb + d.Planes() * run.boundBlks);
                if (bind) {
                    EXPECT_GT(run.boundBlks, 0);  // factory-bad blocks leave orphans
                    EXPECT_FALSE(run.Zone().m_bindBlkList.empty());
                }
                // Needs the run still alive, since it takes the enlarged block count as the upper
                // limit.
                zonetest::CheckPlan(run.Zone(), *rig.flash, rig.slcInfo, rig.zoneSet);
                // Zone.ini gives every LUN's table and cache range at its offset.
                PublicW32::IIniFile ini(root.Host() + "\\Zone.ini");
                std::string expect;
                const DWORD nb = run.nbDuringPlan;
                for (const auto& l : GetValidChCeLunList(&rig.slcInfo)) {
                    const ZONE_RANGE& t = run.Zone().m_tabRange[ZoneSlot(l.byCh, l.byCe, l.byLun)];
                    // The offset uses the enlarged count and the LUN number alone, not channel or
                    // CE. With 512 blocks, range 0 to 33 of LUN 1 reads [512, 545].
                    const long long o = static_cast<long long>(l.byLun) * nb;
                    expect += "[" + std::to_string(o + int(t.first)) + ", " + std::to_string(o + int(t.last)) + "];";
                }
                EXPECT_EQ(ini.GetString("TABLE_ZONE", "BEGIN", ""), expect);
                EXPECT_FALSE(run.Alloc().bigBlks.empty());
                EXPECT_EQ(run.Alloc().smallBlks.size(), 2u);
            }
            EXPECT_EQ(rig.flash->m_tFlashParam.wTotalBlock, realNb);  // put back
        }
    }
}
