// The zone plan and table-block pools on every supported example drive, with
// and without virtual-plane binding.
#include <gtest/gtest.h>

#include "common/INI/IniFile.h"
#include "flashconf/ExtendFlashConf.h"
#include "tests/OfficialAlg/zone/PlanRun.h"
#include "tests/OfficialAlg/zone/ZoneTestDrive.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/TempToolRoot.h"

namespace {

using testsupport::CExampleDefects;
using testsupport::ExampleDrive;

struct ExampleRig {
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO info;
    _STR_EXTEND_FLASH_INFO ext{};
    ZONE_SETTINGS set;
    CAlgBlkManage blkMap;

    ExampleRig(const ExampleDrive& d, std::uint64_t seed) {
        boottest::Geometry g;
        g.blocks = d.part.blocks;
        g.realPages = d.part.realPages;
        g.slcPages = d.part.slcPages;
        g.sectors = d.part.sectorsPerPage;
        g.maxByte = d.part.bytesPerPage;
        g.planes = d.Planes();
        flash = boottest::MakeFlash(g);
        flash->m_tFlashParam.wPageOfBlock = d.part.pages;
        const CExampleDefects defects(d, seed);
        devgen::Spec topo;
        topo.chNum = d.channels;
        topo.ceNum = d.ces;
        topo.lunNum = d.Luns();
        for (BYTE ch : d.absentChannels) topo.offCh.insert(ch);
        boottest::MakeDevice(info, g, topo, 10, 100);
        ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE lun) {
            CLunDevInfo* rec = GetLunDevInfo(&info, ch, ce, lun);
            for (WORD b = 0; b < g.blocks; ++b) {
                rec->blocks[b].wWearCnt = defects.Wear(ch, ce, lun, b);
                if (defects.IsFactoryBad(ch, ce, lun, b)) rec->blocks[b].byFlag = 0xFF;
            }
            for (BYTE p = 0; p < g.planes; ++p) rec->planeBadColumns[p] = defects.BadColumns(ch, ce, lun, p);
            // Two broken groups that leave an orphan on every plane.
            rec->blocks[100].byFlag = rec->blocks[105].byFlag = 0xFF;
            return true;
        });
        ext.byFlashCrcMode = 1;
        ext.dwMaxRowAddrVal = 0xFFFFFF;
        ext.wAlgUsePageOfBlk = d.part.pages;
        ext.wAlgPeScaleOfSlcTlc = 10;
        ext.tClstInfo = {16, 8, 72, 1, 1, 8, 2, 40, 1, 4};
        ext.dwAlgMaxVirtualPlaneBindBlkNum = 16;
        ext.dwAlgVirtualBindNeedPlaneAlign = 1;
        ext.dwDwaAreaSize = 0xFFFFFFFF;
        // Half of the raw data capacity.
        const double raw = double(d.DieCount()) * g.blocks * g.sectors * d.part.pages;
        set.cap.CAP_TYPE = 2;
        set.dwConfiguredSectors = static_cast<DWORD>(std::min(raw / 2, 4.0e9));
        set.fae.TAB_OP_BLK = 4;
        set.fae.DZ_TLC_RECY_OP_BLK_PERCENTAGE = 20;
        set.fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH = 2;
        set.fae.DZ_CACHE_EXIT_RECY_FREE_BLK_TH = 2;
        set.algType = 1;
    }
};

struct ExamplePlan : testsupport::ToolRootTest {
    CMcuConf* mcu = nullptr;
    void SetUp() override {
        mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}};
    }
    void TearDown() override { CMcuConf::ReleaseInstance(); }
};

}  // namespace

TEST_F(ExamplePlan, EveryExampleDriveGetsADisjointPlan) {
    for (const ExampleDrive& d : testsupport::SupportedExampleDrives()) {
        for (bool bind : {false, true}) {
            SCOPED_TRACE(d.name + (bind ? " with binding" : ""));
            ExampleRig rig(d, 17);
            rig.set.bVirtualPlaneBind = bind;
            rig.set.zoneIniFolder = root.Host();
            zonetest::PlanInputs in;
            in.pFlash = rig.flash.get();
            in.pSlcInfo = &rig.info;
            in.pExt = &rig.ext;
            in.pMcu = mcu;
            in.pSet = &rig.set;
            in.pBlkMap = &rig.blkMap;
            in.tabUserDataLen = 8;
            in.dataUserDataLen = 16;
            in.matrixFolder = root.Host();
            const WORD realNb = rig.flash->m_tFlashParam.wTotalBlock;
            {
                zonetest::PlanRun run;
                ASSERT_TRUE(run.Run(in)) << run.code << " " << run.zoneCode << " " << run.allocCode << " "
                                         << run.reason;
                EXPECT_EQ(run.nbDuringPlan, realNb + d.Planes() * run.boundBlks);
                if (bind) {
                    EXPECT_GT(run.boundBlks, 0);  // factory-bad blocks leave orphans
                    EXPECT_FALSE(run.zone.m_bindBlkList.empty());
                }
                zonetest::CheckPlan(run.zone, *rig.flash, rig.info, rig.set);
                // Zone.ini gives every LUN's table and cache range at its offset.
                PublicW32::IIniFile ini(root.Host() + "\\Zone.ini");
                std::string expect;
                const DWORD nb = run.nbDuringPlan;
                for (const auto& l : GetValidChCeLunList(&rig.info)) {
                    const ZONE_RANGE& t = run.zone.m_tabRange[ZoneSlot(l.byCh, l.byCe, l.byLun)];
                    const long long o = static_cast<long long>(l.byLun) * nb;
                    expect += "[" + std::to_string(o + int(t.first)) + ", " + std::to_string(o + int(t.last)) + "];";
                }
                EXPECT_EQ(ini.GetString("TABLE_ZONE", "BEGIN", ""), expect);
                EXPECT_FALSE(run.alloc.bigBlks.empty());
                EXPECT_EQ(run.alloc.smallBlks.size(), 2u);
            }
            EXPECT_EQ(rig.flash->m_tFlashParam.wTotalBlock, realNb);  // put back
        }
    }
}
