// The check-page plug-in with erase passes, run by a script on a simulated
// example drive: the blocks each check type finds, the transfers it reads
// them in, and the failures that end it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "deviceio/CdbFields.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "tests/scanplugins/CheckPageFixture.h"
#include "tests/scanplugins/ScanFakes.h"

namespace {

using scantest::BlockKey;

class HarnoceTest : public scantest::CheckPageTest {
  protected:
    void SetUp() override {
        CheckPageTest::SetUp();
        AttachStuckDrive("B17A-1x1x1x2");
        normal->threshold[2] = 0;  // no erase statuses: every block ends 0 or 0xFD
    }
    // Sizes of the multi-address reads the drive got, in order.
    std::vector<int> MultiReadSizes() const {
        std::vector<int> out;
        for (const auto& h : simDrive->Headers())
            if (h.group == 0x5B) out.push_back(h.params[0]);
        return out;
    }
};

TEST_F(HarnoceTest, EachCheckTypeMarksTheBlocksBadAtItsAddresses) {
    const auto& part = drive->part;
    ExpectEveryTypeFindsItsCells("Harnoce", static_cast<WORD>(part.slcPages - 1),
                                 // Erased before and after the check.
                                 [](int) -> DWORD { return 2; });
}

TEST_F(HarnoceTest, UnknownTypesFailBeforeAnyErase) {
    for (int type : {0, 10}) {
        SCOPED_TRACE(type);
        SetType(type);
        errors = CErrorCode();
        EXPECT_EQ(RunPlugin("Harnoce"), 0);
        EXPECT_EQ(errors.GetLastErrorCode(), 902);
        EXPECT_EQ(HeadersOf(0x52), 0u);
        EXPECT_EQ(simDrive->EraseCount(0, 0, 0, 0), 0u);
    }
}

TEST_F(HarnoceTest, TwoPlanesReadEighteenAddressesOfTwoChecksATransfer) {
    ASSERT_EQ(drive->part.planes, 2);
    SetType(1);
    ASSERT_EQ(RunPlugin("Harnoce"), 1);
    // Two pages of two checks each, every block of the die: 65024 / 512 = 127
    // reads would fit, 36 addresses are the limit.
    const std::vector<int> sizes = MultiReadSizes();
    EXPECT_EQ(sizes.size(), 2u * drive->part.blocks / 18);
    EXPECT_EQ(sizes, std::vector<int>(sizes.size(), 18));
}

TEST_F(HarnoceTest, AFailedCheckReadFailsTheScanAndMarksNothing) {
    SetType(1);
    simDrive->InjectFault(TarqSim::Fault::StatusFailed, 1, 0x5B);
    EXPECT_EQ(RunPlugin("Harnoce"), 0);
    EXPECT_EQ(errors.GetLastErrorCode(), 902);
    EXPECT_TRUE(BlocksWith(0xFD).empty());
    EXPECT_EQ(MultiReadSizes().size(), 1u);
    EXPECT_EQ(simDrive->EraseCount(0, 0, 0, GoodBlock(0, 0, 0, 1)), 1u);  // no second erase pass
}

// The simulated-drive mode's environment offers no multi-address reads: each
// check address is read alone, and a block whose page reads wrong is marked.
TEST_F(HarnoceTest, WithoutMultiAddressReadsEachAddressIsReadAlone) {
    SetType(1);
    scanfakes::CFakeEnvir fakeEnvir;
    scanfakes::CFakeDev fakeDev;
    fakeDev.maxDataLen = 0xFE00;
    ASSERT_EQ(fakeEnvir.GetMaxScanAddrNum(), 0u);
    const DWORD realPages = drive->part.realPages;
    const DWORD badBlock = 77;
    // Erased pages, but the bad block's read back as zeros; each read is
    // one address's page, which the request just built names.
    std::set<DWORD> blocksRead;
    fakeDev.dataIn = [&](const BYTE*, BYTE* data, DWORD length) {
        const DWORD block = CdbFields::GetLe32(fakeEnvir.reqs.back().raw.data() + ScanReq::PAGE_ADDR) / realPages;
        blocksRead.insert(block);
        std::fill_n(data, length, block == badBlock ? 0x00 : 0xFF);
    };
    testsupport::InstallScanPlugin(root, "Harnoce");
    ASSERT_EQ(RunScript("Harnoce", "return NorScan('Harnoce')", &fakeDev, &fakeEnvir), 1);
    EXPECT_TRUE(fakeEnvir.multiReqs.empty());
    EXPECT_EQ(blocksRead.size(), drive->part.blocks);
    EXPECT_EQ(BlocksWith(0xFD), (std::set<BlockKey>{{0, 0, 0, static_cast<WORD>(badBlock)}}));
}

TEST_F(HarnoceTest, ACheckCrossingASectorFailsBeforeAnyRead) {
    SetType(6);
    flash->m_tFlashParam.dwMaxBytePerPage = 511;  // one byte at column 511 ends in the next sector
    EXPECT_EQ(RunPlugin("Harnoce"), 0);
    EXPECT_TRUE(MultiReadSizes().empty());
    EXPECT_TRUE(BlocksWith(0xFD).empty());
}

TEST_F(HarnoceTest, EraseStatusesAroundTheCheckKeepTheWorse) {
    SetType(9);
    normal->threshold[2] = 1;  // collect erase statuses
    normal->threshold[5] = 1;  // keep the worse
    const WORD checkFails = GoodBlock(0, 0, 0, 40), eraseFails = GoodBlock(0, 0, 0, 60);
    stuck->Stick({0, 0, 0, checkFails}, 0, 0, 0x00);
    stuck->Model().FailNextErase({0, 0, 0}, eraseFails);  // the first pass's erase only
    ASSERT_EQ(RunPlugin("Harnoce"), 1);
    // Factory-bad blocks fail both erases and the check at (0, C).
    std::set<BlockKey> worst = FactoryBad();
    worst.insert({0, 0, 0, checkFails});
    EXPECT_EQ(BlocksWith(0xFD), worst);
    EXPECT_EQ(BlocksWith(0xFA), (std::set<BlockKey>{{0, 0, 0, eraseFails}}));
    EXPECT_EQ(BlocksWith(0).size(), drive->part.blocks - worst.size() - 1);
}

class HarnoceWalkTest : public scantest::CheckPageTest {};

TEST_F(HarnoceWalkTest, AddressesPendingAtTheEndAreReadWhenTheLastChannelIsOff) {
    AttachStuckDrive("B27A-4x2x2x2");
    normal->threshold[2] = 0;
    normal->model.abyChannelOff[3] = DEV_POSITION_OFF;
    flash->m_tFlashParam.byHighScanFlag = 9;
    // The last address of the walk: the last block on the last die before channel 3.
    WORD last = static_cast<WORD>(drive->part.blocks - 1);
    while (defects->IsFactoryBad(2, 1, 1, last)) --last;
    stuck->Stick({2, 1, 1, last}, 0, 0, 0x00);
    ASSERT_EQ(RunPlugin("Harnoce"), 1);
    EXPECT_EQ(BlocksWith(0xFD).count({2, 1, 1, last}), 1u);
    // 12 dies of 944 blocks in transfers of 18: the last one of each page group holds 6.
    // No check read goes to the channel that is off.
    std::vector<int> sizes;
    std::set<int> channels;
    for (const auto& h : simDrive->Headers()) {
        if (h.group != 0x5B) continue;
        sizes.push_back(h.params[0]);
        for (int i = 0; i < h.params[0]; ++i) channels.insert(h.params[4 + i * 12] & 7);
    }
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), 12 * 944 % 18);
    EXPECT_EQ(channels, (std::set<int>{0, 1, 2}));
}

}  // namespace
