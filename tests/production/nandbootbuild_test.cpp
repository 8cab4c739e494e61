// The NAND boot step as the flows run it, on the fixture code tree: the code
// map each core type takes and the boot it builds (checked by the
// re-parser); a core type without a code map and a configuration without a
// boot channel fail the step with 7.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/boot/BootTestDrive.h"
#include "tests/codemanage/CodeTreeTest.h"
#include "tests/support/BootReparse.h"
#include "production/TableBuildSteps.h"

namespace {

class NandBootStepTest : public codetest::CodeTreeTest {
protected:
    void SetUp() override {
        CodeTreeTest::SetUp();
        codes = std::make_unique<CCodeManage>("", 1);
        ASSERT_TRUE(codes->Init(&record, &cmd, 0));
        CMcuConf::GetInstance()->m_vecEccMode = {{40, 1, 70, 0}, {72, 2, 126, 1}};
        for (const auto& [key, value] :
             {std::pair<const char*, const char*>{"CS_BT_BOOT_POINT_NO", "1"}, {"CS_BT_BOOT_BLK_NUM", "2"},
              {"CS_BT_BOOT_TAB_NUM", "1"}, {"CS_BT_TAB_ECC", "40"}, {"CS_BT_CODE_NUM", "2"},
              {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_CH0_FLAG", "True"}, {"CS_BT_CH0_CE0_FLAG", "True"}})
            SetPrivate("BOOT_CFG", key, value);
        flash = boottest::MakeFlash(g);
        flash->m_tFlashParam.byLunOfChip = 1;
        boottest::MakeDevice(dev, g, boottest::OneLun(), 10, 100);
        addr = std::make_unique<CAddrManagerBasic>();
        ASSERT_TRUE(addr->Init(&dev, flash.get(), 200, "TabBlk"));
    }
    void TearDown() override {
        codes.reset();
        CodeTreeTest::TearDown();
    }

    boottest::Geometry g;
    _STR_DEVICE_INFO dev;
    std::unique_ptr<CBaseFlashConf> flash;
    std::unique_ptr<CCodeManage> codes;
    std::unique_ptr<CAddrManagerBasic> addr;
};

}  // namespace

TEST_F(NandBootStepTest, CoreTypeChoosesTheCodeMap) {
    // Core type 1 takes the single code too, but has no NAND boot table: the
    // build fails without a code of its own and the flow reports index 7.
    const struct {
        DWORD core;
        CODE_TYPE type;
        bool built;
    } cases[] = {{0, E_MP_SINGLE_CODE, true}, {1, E_MP_SINGLE_CODE, false}, {2, E_MP_DUAL_CODE, true},
                 {3, E_MP_GOCACHE_CODE, true}};
    for (const auto& [core, type, built] : cases) {
        SCOPED_TRACE(core);
        SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", std::to_string(core));
        addr = std::make_unique<CAddrManagerBasic>();
        ASSERT_TRUE(addr->Init(&dev, flash.get(), 200, "TabBlk"));
        NAND_BOOT_BUILD step;
        CErrorCode flowErr;
        ASSERT_EQ(BuildAABoot(&dev, addr.get(), flash.get(), Conf()->GetPrivateCfgFilePath(), codes.get(), &flowErr, step),
                  built)
            << step.writerErr.GetFirstErrorKey() << " " << step.writerErr.GetFirstErrorCode();
        ZelTableManager::CODE_MAP want;
        ASSERT_TRUE(codes->GetCodeDataInfo(type, want));
        EXPECT_EQ(step.writer->CfgPath(), Conf()->GetPrivateCfgFilePath());
        if (!built) {
            EXPECT_EQ(flowErr.GetFirstErrorKey(), "drenvik");
            EXPECT_EQ(flowErr.GetFirstErrorCode(), 7);
            EXPECT_EQ(step.writerErr.GetFirstErrorCode(), 0);
            continue;
        }
        EXPECT_EQ(flowErr.GetFirstErrorCode(), 0);
        ASSERT_EQ(step.maps.size(), 1u);
        // The boot carries the core type's code map.
        boottest::ReparseBoot(step.maps[0], boottest::ExpectOf(step.writer->BootCfgInfo(), 70, g.maxByte, g.sectors,
                                                               g.realPages, &want));
    }
}

TEST_F(NandBootStepTest, StepFailures) {
    SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "4");  // no code map for it
    NAND_BOOT_BUILD none;
    CErrorCode noneErr;
    EXPECT_FALSE(BuildAABoot(&dev, addr.get(), flash.get(), Conf()->GetPrivateCfgFilePath(), codes.get(), &noneErr, none));
    EXPECT_EQ(none.writer, nullptr);
    EXPECT_TRUE(none.maps.empty());
    EXPECT_EQ(noneErr.GetFirstErrorCode(), 7);

    SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "0");
    SetPrivate("BOOT_CFG", "CS_BT_CH0_FLAG", "False");  // no boot channel: no table
    NAND_BOOT_BUILD noChannel;
    CErrorCode noChannelErr;
    EXPECT_FALSE(BuildAABoot(&dev, addr.get(), flash.get(), Conf()->GetPrivateCfgFilePath(), codes.get(), &noChannelErr,
                             noChannel));
    EXPECT_EQ(noChannelErr.GetFirstErrorCode(), 7);
    EXPECT_EQ(noChannel.writerErr.GetFirstErrorKey(), "Boot");
    EXPECT_EQ(noChannel.writerErr.GetFirstErrorCode(), BOOT_ERR_NO_TABLE);
}

TEST_F(NandBootStepTest, CodePagesCarryTheCodeAsItIsWhenWritten) {
    // The flows put the UDP into the fly code after the boot is laid out: the
    // code pages read the code manager's segments in place, not a copy.
    SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "2");
    NAND_BOOT_BUILD step;
    CErrorCode flowErr;
    ASSERT_TRUE(BuildAABoot(&dev, addr.get(), flash.get(), Conf()->GetPrivateCfgFilePath(), codes.get(), &flowErr, step));
    CODE_DATA_INFO udp;
    ASSERT_TRUE(codes->GetCodeDataInfo(E_MP_DUAL_UDP, udp));
    std::size_t pages = 0;
    for (const _STR_TAB_ADDR_INFO& r : step.maps.at(0)) {
        const auto behind = BytesBehindIn(r.pData, udp.pData, udp.dwLen);
        if (!behind) continue;
        ++pages;
        // The last page reads past the segment: the manager's room, zeroed.
        EXPECT_TRUE(step.writer->BytesBehind(r.pData).has_value());
        EXPECT_GE(*step.writer->BytesBehind(r.pData), r.dwLen);
    }
    EXPECT_GE(pages, 2u);  // one page at least of each code copy
}
