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
#include "platform/message.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/ProducedDrive.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/readers/ReadersFixture.h"
#include "ui/core/Headless.h"
#include "ui/main/CommunicateLink.h"
#include "ui/main/PelmoraDlg.h"
#include "ui/result/DiskDetailDlg.h"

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

// The main window offers every message to the link first, as the frame does.
class LinkWindow : public ui::CWnd {
public:
    explicit LinkWindow(CCommunicateLink& link) : m_link(link) {}

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (m_link.HandleWindowMessage(msg, wParam)) return 0;
        return ui::CWnd::WindowProc(msg, wParam, lParam);
    }

private:
    CCommunicateLink& m_link;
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

// The page's remote result line of a produced drive: the drive's UDP read
// through the record store under its normal firmware, sent to a link peer.
TEST_F(ProducedReadersTest, PagesResultLineOfAProducedDriveReachesALinkPeer) {
    const std::string name = testsupport::ProducibleDriveNames().front();
    ASSERT_NO_FATAL_FAILURE(StartProduced(name));
    ASSERT_NO_FATAL_FAILURE(JumpToCode());
    ASSERT_TRUE(CDiskInfoMgr::GetInstance()->WriteSlot(rec));
    ASSERT_TRUE(Conf()->SetTestDescribe("K3"));

    ui::CHeadlessBackend backend;
    CCommunicateLink link{STATION_COMMUNICATE_LIB};
    LinkWindow linkWindow{link};
    ASSERT_NE(link.Manager(), nullptr);
    ASSERT_TRUE(link.Manager()->Init());
    ASSERT_TRUE(linkWindow.Create("Dialog", "", WS_VISIBLE, {0, 0, 10, 10}, nullptr, 0));
    HWND const mainBefore = plat::GetMainWindow();
    plat::SetMainWindow(linkWindow.m_hWnd);
    testsupport::CLinkPeer peer;
    ASSERT_TRUE(peer.Connect());
    ASSERT_TRUE(peer.Send(testsupport::MakeLinkMessage(0x25)));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !link.Peers().empty(); }));
    testsupport::LinkMessage m;
    ASSERT_TRUE(peer.Receive(m, 5000));

    {
        CPelmoraDlg page(&link, 8);
        page.m_diskParams[0] = rec;
        page.SendResultSummary(kDisk, 5012, false);
    }
    ASSERT_TRUE(peer.Receive(m, 5000));
    EXPECT_EQ(m[1], 5) << "a failed drive's port comes first";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[16])), std::to_string(rec.byPortNo));
    ASSERT_TRUE(peer.Receive(m, 5000));
    EXPECT_EQ(m[1], 0);
    const std::string sent(reinterpret_cast<const char*>(&m[16]));
    const std::size_t values = sent.find("\r\n");
    ASSERT_NE(values, std::string::npos) << sent;
    const DWORD sectors = LeLoad32(produced->g3Udp.data(), 368);
    EXPECT_EQ(sent.substr(values + 2, std::to_string(rec.byPortNo).size() + 1), std::to_string(rec.byPortNo) + ",");
    EXPECT_NE(sent.find("," + std::to_string(sectors / 2048) + "MB,"), std::string::npos) << sent;
    EXPECT_NE(sent.find(",K3,"), std::string::npos) << sent;
    EXPECT_NE(sent.find(",5012,"), std::string::npos) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 5), ",FAIL");
    EXPECT_TRUE(Closed());
    plat::SetMainWindow(mainBefore);
    CDiskInfoMgr::GetInstance()->MarkRemoved(kDisk);
}

// The disk detail page of a produced drive, read through the record store as
// the window reads it: the capacity of its UDP, its IDENTIFY identity, the
// bad blocks of its UDP and RDT, and spare blocks that make up every block of
// its present CEs with them; every present CE's cell is accepted. Pulled,
// the page falls back to the original bad blocks and says the read failed.
TEST_F(ProducedReadersTest, DiskDetailPageOfAProducedDrive) {
    const std::string name = testsupport::ProducibleDriveNames().front();
    ASSERT_NO_FATAL_FAILURE(StartProduced(name));
    ASSERT_NO_FATAL_FAILURE(JumpToCode());
    ASSERT_TRUE(CDiskInfoMgr::GetInstance()->WriteSlot(rec));
    CDiskDetailInfo detail(rec);
    const CDeviceSummary s = BuildDeviceSummary(detail.m_detail, StoreDeviceSummarySource());
    ASSERT_FALSE(s.readFailed);
    EXPECT_EQ(s.totalLba, std::to_string(LeLoad32(produced->g3Udp.data(), 368)));
    EXPECT_FALSE(s.modelName.empty());
    EXPECT_FALSE(s.serialNo.empty());
    EXPECT_EQ(s.firstBadCaption, "Rdt Bad");
    DWORD rdtBad = 0;
    ASSERT_EQ(CDiskInfoMgr::GetInstance()->GetRdtBadBlkCount(&rdtBad, kDisk), 1);
    const long orig = LeLoad32(produced->g3Udp.data(), 44), early = LeLoad32(produced->g3Udp.data(), 148),
               later = rdtBad + LeLoad32(produced->g3Udp.data(), 152);
    EXPECT_EQ(s.firstBad, std::to_string(orig) + " + " + std::to_string(early));
    EXPECT_EQ(s.laterBad, std::to_string(later));
    EXPECT_EQ(s.totalBad, std::to_string(orig + early + later));
    long ces = 0;
    for (int ch = 0; ch < DISK_MAX_CHANNEL; ++ch)
        for (int ce = 0; ce < DISK_MAX_CE; ++ce)
            ces += rec.tChannelModel.abyChannel[ch] != 0xFF && rec.tCeModel.abyCe[ch][ce] != 0xFF ? 1 : 0;
    ASSERT_GT(ces, 0);
    const long blocks = long{flash->m_tFlashParam.wBlockOfLun} + flash->m_tFlashParam.wExtendBlockOfLun;
    EXPECT_EQ(std::stol(s.spareBlocks) + std::stol(s.totalBad), blocks * ces) << s.spareBlocks << " spare";
    for (int ch = 0; ch < 4; ++ch)
        for (int ce = 0; ce < 4; ++ce) {
            const bool present = rec.tChannelModel.abyChannel[ch] != 0xFF && rec.tCeModel.abyCe[ch][ce] != 0xFF;
            EXPECT_EQ(s.cellState[CDeviceSummary::Cell(ch, ce, 0)], present ? 0 : 2) << ch << "/" << ce;
        }
    EXPECT_TRUE(Closed());

    simDrive->SetGone(true);
    const CDeviceSummary pulled = BuildDeviceSummary(detail.m_detail, StoreDeviceSummarySource());
    EXPECT_TRUE(pulled.readFailed);
    EXPECT_EQ(pulled.firstBadCaption, "Orig Bad");
    EXPECT_TRUE(pulled.cidText.empty()) << pulled.cidText;
    EXPECT_TRUE(Closed());
    simDrive->SetGone(false);
    CDiskInfoMgr::GetInstance()->MarkRemoved(kDisk);
}
