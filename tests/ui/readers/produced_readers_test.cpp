// The readers on produced drives: the UDP images and the index the normal
// firmware loads into RAM when it starts, the UDP through mirror data while
// the drive sits in its boot code, and the RDT result's fallback to the
// advance data when the RDT-scan firmware will not start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "common/LeBytes.h"
#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqJumpBlock.h"
#include "platform/logsink.h"
#include "tests/support/ProducedDrive.h"
#include "tests/ui/readers/ReadersFixture.h"

namespace {

using readerstest::ReadersTest;

constexpr DWORD kIndexAddr = 0x00480000;

class ProducedReadersTest : public ReadersTest {
  protected:
    static void SetUpTestSuite() {
        for (const std::string& name : testsupport::ProducibleDriveNames()) testsupport::GetProducedDrive(name);
    }
    // The produced drive on a NAND copy, its normal firmware started by a
    // jump (which loads the fly code's UDP images and the index).
    void StartProduced(const std::string& name) {
        produced = testsupport::GetProducedDrive(name);
        ASSERT_NE(produced, nullptr);
        Load(name);
        GiveCodes();
        SetPrivate("RAM_ADDR", "INDEX_ADDR", "0x480000");
        // Where the advance data may lie: anywhere.
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_BLK_NO", "65535");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_PAGE_NO ", "65535");
        cmd.reset();
        simDrive = produced->MakeSimDrive(2);
        simDrive->SetCodeImages({produced->g3Udp, produced->g0Udp, produced->index, kIndexAddr, {}, 0});
        OpenCmd();
        Attach();
    }
    void JumpToCode() {
        ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
        auto header = TarqJump::RamHeader(0, TarqJump::kRamSector);
        auto block = TarqJump::Build(0, TarqJump::kModeNormal);
        ASSERT_NE(cmd->WriteBufferEx(header.data(), block.data(), TarqJump::kBlockSize), 0);
        cmd->CloseDevice();
        ASSERT_EQ(simDrive->RunningCode(), "CODE");
    }
    const testsupport::ProducedDrive* produced = nullptr;
};

TEST_F(ProducedReadersTest, UdpImagesIndexAndMirrorData) {
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(StartProduced(name));
        ASSERT_NO_FATAL_FAILURE(JumpToCode());
        std::vector<BYTE> udp(uimain::DriveRam::UDP_SIZE), g0(uimain::DriveRam::G0_UDP_SIZE);
        ASSERT_EQ(store.ReadDiskUdp(udp.data(), kDisk), 1);
        EXPECT_EQ(udp, produced->g3Udp);
        ASSERT_EQ(store.ReadG0Udp(g0.data(), kDisk), 1);
        EXPECT_EQ(g0, produced->g0Udp);
        std::vector<BYTE> got(udp.size(), 0);
        ASSERT_EQ(store.GetDiskUdp(got.data(), kDisk), 1) << "under the normal firmware: from RAM";
        EXPECT_EQ(got, produced->g3Udp);

        DWORD count = 0;
        ASSERT_EQ(store.GetRdtBadBlkCount(&count, kDisk), 1);
        // A smaller index leaves the RAM behind it as it was (0).
        const auto at = [&](std::size_t i) { return i < produced->index.size() ? DWORD{produced->index[i]} : 0; };
        EXPECT_EQ(count, DWORD{drive->Planes()} * (at(7089) + at(23925)));

        // In the boot code the same UDP comes from the flash's mirror data.
        simDrive->SetRunningCode("BOOT");
        std::vector<BYTE> mirror(udp.size(), 0);
        EXPECT_EQ(store.ReadDiskUdp(mirror.data(), kDisk), 0);
        ASSERT_EQ(store.GetDiskUdp(mirror.data(), kDisk), 1);
        EXPECT_EQ(mirror, produced->g3Udp);
        EXPECT_TRUE(Closed());
        CDiskLockMgr::GetInstance()->RemoveDisk(kDisk);
    }
}

// The RDT-scan firmware will not start: the RDT result comes from the
// advance data, under the table-writing code with the table environment
// sent. This build coded its advance data without the alternate matrix, as
// a station without one does, and stored its RDT records as bytes without
// an XOR word: the fallback reads them and refuses them.
TEST_F(ProducedReadersTest, FallbackToTheAdvanceDataRefusesRecordsWithoutTheirXor) {
    const std::string name = testsupport::ProducibleDriveNames().back();
    ASSERT_NO_FATAL_FAILURE(StartProduced(name));
    ASSERT_NO_FATAL_FAILURE(JumpToCode());
    std::filesystem::remove(testsupport::TextCopyHostPath(root, "public/Coder/Brellum_8_73.dat"));
    std::vector<std::string> lines;
    std::mutex linesLock;
    plat::SetLogSink([&](std::string_view line) {
        std::lock_guard<std::mutex> lk(linesLock);
        lines.emplace_back(line);
    });
    simDrive->LimitScanCodeStarts(0);
    simDrive->ClearLog();
    std::vector<BYTE> detail(3160), log(9936);
    std::vector<scan::RdtBlkEntry> list;
    _STR_RDT_PARAM head;
    EXPECT_EQ(store.ReadRdtInfo(&head, detail.data(), &rec, &list, log.data()), 255);
    plat::SetLogSink(nullptr);
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN") << "the fallback switched to the table-writing code";
    EXPECT_TRUE(simDrive->EnvirSection(TarqEnvir::kTableEnvirType).has_value()) << "the table environment was sent";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("XOR word does not match") != std::string::npos;
    })) << "refused for its XOR word, not for an earlier step";
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(Closed());
}

}  // namespace
