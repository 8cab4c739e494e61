// The RDT information manager's frame and the "no off-line scan" request,
// against the simulated drive.
#include "scan/RdtInfoManage.h"

#include <gtest/gtest.h>

#include "codemanage/CodeManage.h"
#include "tests/scan/ScanFixture.h"

namespace {

class RdtInfoManageTest : public scantest::ScanTest {};

TEST_F(RdtInfoManageTest, ConstructionLoadsTheDrivesCodes) {
    Load("B27A-4x2x2x2");
    CSataRdtInfoManage m(flash.get(), cmd.get(), "");
    ASSERT_NE(m.m_pCodeManage, nullptr);
    EXPECT_EQ(m.m_pBasicCmd, cmd.get());
    EXPECT_EQ(m.m_pFlashConf, flash.get());
    EXPECT_EQ(std::string(m.m_flashParam.szFlashId), drive->part.flashId);
    EXPECT_EQ(m.m_bSetErr, 0);
    EXPECT_TRUE(m.m_strLogPath.empty());
    EXPECT_TRUE(simDrive->Headers().empty()) << "construction does not talk to the drive";
}

TEST_F(RdtInfoManageTest, FailedCodeManagerIsDroppedNotFatal) {
    // The N18A record of the fixture tree names no code set.
    testing::internal::CaptureStdout();
    CSataRdtInfoManage m(flash.get(), cmd.get(), "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.m_pCodeManage, nullptr);
    EXPECT_EQ(out, "CRDTInfo:CRDTInfo init CodeManage fail!\n");
}

TEST_F(RdtInfoManageTest, ErrorsRecordOnlyWhileSwitchedOn) {
    CSataRdtInfoManage m(flash.get(), cmd.get(), "");
    m.SetErrorCode(9, RDT_ERR_KEY);
    EXPECT_EQ(m.GetFirstErrorCode(), 0);
    m.m_bSetErr = 1;
    m.SetErrorCode(9, RDT_ERR_KEY);
    m.SetErrorCode(12, RDT_ERR_KEY);
    EXPECT_EQ(m.GetFirstErrorCode(), 9);
    EXPECT_EQ(m.GetPartNameOfFirstErr(), "RDT");
    BYTE info[1688];
    EXPECT_FALSE(static_cast<CRDTInfoManage&>(m).GetRdtInfo(0, 0, info));
}

TEST_F(RdtInfoManageTest, DontOfflineScanRequest) {
    ASSERT_EQ(SetDontOfflineScan(cmd.get()), 1);
    EXPECT_EQ(simDrive->VendorRequests().dontOfflineCount, 1u);
    ASSERT_EQ(simDrive->Headers().size(), 1u);
    EXPECT_EQ(simDrive->Headers()[0].group, 0x58);
    EXPECT_EQ(simDrive->Headers()[0].payload, 0u);

    auto st = simDrive->VendorRequests();
    st.refuseDontOffline = true;
    simDrive->SetVendorRequests(st);
    EXPECT_EQ(SetDontOfflineScan(cmd.get()), 0);
    EXPECT_EQ(SetDontOfflineScan(nullptr), 0);
}

}  // namespace
