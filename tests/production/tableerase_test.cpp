// The erase list the normal flow hands to the table erase, read against the
// data-zone counter record of the built index at its fixed offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "OfficialAlg/BuildTable.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "drivemodel/ChCeLunNo.h"
#include "flashconf/McuConf.h"
#include "production/TableBlockErase.h"
#include "tests/support/TableDrives.h"
#include "tests/support/TempToolRoot.h"

namespace {

struct TableEraseListTest : testsupport::ToolRootTest {
    void SetUp() override {
        CMcuConf::GetInstance()->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}};
    }
    void TearDown() override { CMcuConf::ReleaseInstance(); }
};

// Rows: every enabled LUN in physical order, the free blocks of its
// cache-zone entry as super blocks; the entry of logical channel c, logical
// LUN u at index byte 0x4FB4 + c x 352 + u x 88 holds the count in its first
// byte and the blocks as u16 from byte 4.
TEST_F(TableEraseListTest, RowsAreTheCacheZoneFreeBlocksOfEveryLun) {
    testsupport::TableDrive d(testsupport::ExampleDriveByName("N18A-2x2x2x4"), 18, 4, 512);
    ASSERT_TRUE(d.Plan(*CMcuConf::GetInstance(), root.Host())) << d.run.code << " " << d.run.zoneCode;
    CLogManage log("erase");
    CBuildTable bt(d.Input(&log));
    ASSERT_TRUE(bt.BuildTable(0, 0)) << bt.GetFirstErrorCode();
    const std::vector<BYTE>& img = bt.IndexImage();
    std::vector<tableerase::EraseEntry> want;
    for (const _STR_CH_CE_LUN& l : GetValidChCeLunList(&d.slcInfo)) {
        const std::size_t e = 0x4FB4 + 352 * GetLogChNo(&d.slcInfo, l.byCh) +
                              88 * PhyToLogLunNo(&d.slcInfo, l.byCh, l.byCe, l.byLun);
        for (std::size_t i = 0; i < img.at(e); ++i)
            want.push_back({l.byCh, l.byCe, l.byLun, LeLoad16(img.data(), e + 4 + 2 * i)});
    }
    ASSERT_GT(want.size(), 0u);
    // LUNs beyond the first CE and LUN carry rows of their own.
    EXPECT_TRUE(std::any_of(want.begin(), want.end(), [](const auto& r) { return r.ce == 1 && r.lun == 1; }));
    const std::vector<tableerase::EraseEntry> got = tableerase::CollectEraseList(bt);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].ch, want[i].ch);
        EXPECT_EQ(got[i].ce, want[i].ce);
        EXPECT_EQ(got[i].lun, want[i].lun);
        EXPECT_EQ(got[i].superBlock, want[i].superBlock);
    }
}

}  // namespace
