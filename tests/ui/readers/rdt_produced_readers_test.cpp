// The RDT result's fallback to the advance data on a produced drive whose
// advance data holds a real scan's RDT records: with the RDT-scan firmware
// refusing to start, the readers take the records from the advance data and
// judge them into the scan's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "common/LeBytes.h"
#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqRdtForm.h"
#include "scan/RdtEvaluate.h"
#include "deviceio/TarqJumpBlock.h"
#include "tests/support/RdtProducedDrive.h"
#include "tests/ui/readers/ReadersFixture.h"

namespace {

using readerstest::ReadersTest;

constexpr DWORD kIndexAddr = 0x00480000;

class ProducedReadersRdtTest : public ReadersTest {
protected:
    static void SetUpTestSuite() { testsupport::GetRdtProducedDrive(); }

    // The produced drive on a NAND copy, started into its normal firmware by
    // a jump (which loads the fly code's UDP images and the index).
    void StartProduced() {
        made = testsupport::GetRdtProducedDrive();
        ASSERT_NE(made, nullptr);
        const testsupport::ProducedDrive& produced = *made->produced;
        Load(testsupport::kRdtProducedDriveName);
        GiveCodes();
        SetPrivate("RAM_ADDR", "INDEX_ADDR", "0x480000");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_BLK_NO", "65535");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_PAGE_NO", "65535");
        cmd.reset();
        simDrive = produced.MakeSimDrive(2);
        simDrive->SetCodeImages({produced.g3Udp, produced.g0Udp, produced.index, kIndexAddr, {}, 0});
        OpenCmd();
        Attach();
        ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
        auto header = TarqJump::RamHeader(0, TarqJump::kRamSector);
        auto block = TarqJump::Build(0, TarqJump::kModeNormal);
        ASSERT_NE(cmd->WriteBufferEx(header.data(), block.data(), TarqJump::kBlockSize), 0);
        cmd->CloseDevice();
        ASSERT_EQ(simDrive->RunningCode(), "CODE");
    }
    const testsupport::RdtProducedDrive* made = nullptr;
};

using Entry = std::tuple<BYTE, BYTE, BYTE, BYTE, DWORD, DWORD, DWORD>;  // ch, ce, LUN, plane, block, kind, status

std::set<Entry> Entries(const std::vector<scan::RdtBlkEntry>& list) {
    std::set<Entry> out;
    for (const auto& e : list) out.insert({e.ch, e.ce, e.lun, e.plane, e.block, e.kind, e.status});
    return out;
}

// The RDT path on the scanned drive and the fallback on the drive produced
// with that scan's records give the same blocks, kinds and parameters.
TEST_F(ProducedReadersRdtTest, FallbackGivesTheRdtPathsBlocksFromTheAdvanceData) {
    if (!StartScanned(testsupport::kRdtProducedDriveName)) GTEST_SKIP() << "no code set";
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    std::vector<BYTE> rdtDetail(RdtSummary::SIZE), detail(RdtSummary::SIZE), log(TarqRdtForm::DebugLog::SIZE);
    std::vector<scan::RdtBlkEntry> rdtList, list;
    _STR_RDT_PARAM rdtHead, head;
    ASSERT_EQ(store.ReadRdtInfo(&rdtHead, rdtDetail.data(), &rec, &rdtList, log.data()), 0);
    ASSERT_FALSE(rdtList.empty());
    CDiskLockMgr::GetInstance()->RemoveDisk(kDisk);

    ASSERT_NO_FATAL_FAILURE(StartProduced());
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    // The build coded its advance data without the alternate matrix, as a
    // station without one does.
    std::filesystem::remove(testsupport::TextCopyHostPath(root, "public/Coder/Brellum_8_73.dat"));
    simDrive->LimitScanCodeStarts(0);
    ASSERT_EQ(store.ReadRdtInfo(&head, detail.data(), &rec, &list, log.data()), 0);
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN") << "read under the table-writing code";
    EXPECT_TRUE(simDrive->EnvirSection(TarqEnvir::kTableEnvirType).has_value());
    // Every block the fallback lists, the RDT path lists alike; a block the
    // RDT path lists on a higher LUN as well, the fallback's group merge gives
    // once per block number of the CE, on the lowest LUN.
    const std::set<Entry> fallback = Entries(list), rdt = Entries(rdtList);
    EXPECT_EQ(fallback.size(), list.size()) << "no entry twice";
    EXPECT_TRUE(std::includes(rdt.begin(), rdt.end(), fallback.begin(), fallback.end()));
    for (const Entry& e : rdt) {
        if (fallback.count(e) != 0) continue;
        const auto& [ch, ce, lun, plane, block, kind, status] = e;
        EXPECT_TRUE(std::any_of(fallback.begin(), fallback.end(), [&](const Entry& f) {
            return std::get<0>(f) == ch && std::get<1>(f) == ce && std::get<2>(f) < lun && std::get<4>(f) == block &&
                   std::get<5>(f) == kind;
        })) << int(ch) << "/" << int(ce) << "/" << int(lun) << " block " << block;
    }
    EXPECT_GE(fallback.size() + 4, rdt.size()) << "the scan's blocks, not a handful";
    EXPECT_EQ(head.SLC_LOOP, rdtHead.SLC_LOOP);
    EXPECT_EQ(head.TLC_LOOP, rdtHead.TLC_LOOP);
    EXPECT_EQ(head.SLC_ECC_TH, rdtHead.SLC_ECC_TH);
    EXPECT_EQ(head.IS_READ, rdtHead.IS_READ);
    EXPECT_EQ(LeLoad32(detail.data(), RdtSummary::VERDICT), LeLoad32(rdtDetail.data(), RdtSummary::VERDICT));
    EXPECT_EQ(LeLoad32(detail.data(), RdtSummary::PASS), LeLoad32(rdtDetail.data(), RdtSummary::PASS));
    EXPECT_EQ(detail[RdtSummary::LOOPS_RUN], 0xFF) << "no loop count without the RDT pool";
    EXPECT_TRUE(Closed());
}

}  // namespace
