// The readers' rules on a scanned drive whose RAM the test sets: the UDP tag
// and firmware tests, the G0 block, the index table's RDT bad blocks, the
// raw capacity, drives that are not real, and the disk lock table's say over
// which drive a reader may touch.
#include <gtest/gtest.h>

#include <cstring>

#include "common/LeBytes.h"
#include "tests/support/CountingCMD.h"
#include "tests/ui/readers/ReadersFixture.h"

namespace {

using readerstest::ReadersTest;

constexpr DWORD kIndexAddr = 0x00480000;

class ReaderRulesTest : public ReadersTest {
  protected:
    bool Start() {
        if (!StartScanned("B27A-4x2x2x2")) return false;
        SetPrivate("RAM_ADDR", "INDEX_ADDR", "0x480000");
        return true;
    }
    std::vector<BYTE> Udp(const std::string& tag) {
        std::vector<BYTE> udp(uimain::DriveRam::UDP_SIZE);
        for (std::size_t i = 0; i < udp.size(); ++i) udp[i] = static_cast<BYTE>(i * 7 + 1);
        std::memset(udp.data() + 4, 0, 16);
        std::memcpy(udp.data() + 4, tag.data(), tag.size());
        return udp;
    }
    // Every reader that needs a real drive, with fresh buffers: how many
    // gave anything but 0.
    int RealDriveReaders() {
        std::vector<BYTE> udp(uimain::DriveRam::UDP_SIZE), g0(uimain::DriveRam::G0_UDP_SIZE);
        DWORD n = 0;
        uimain::OrigBadBlkInfo info;
        return (store.ReadDiskUdp(udp.data(), kDisk) != 0) + (store.GetDiskUdp(udp.data(), kDisk) != 0) +
               (store.ReadG0Udp(g0.data(), kDisk) != 0) + (store.GetOrigBadBlkCount(&n, kDisk) != 0) +
               (store.GetOrigBadBlkInfo(&info, kDisk) != 0) + (store.GetRdtBadBlkCount(&n, kDisk) != 0);
    }
    std::vector<BYTE> Index(DWORD tag, BYTE a, BYTE b) {
        std::vector<BYTE> index(uimain::DriveRam::INDEX_SIZE, 0x11);
        LeStore32(index.data(), 0, tag);
        index[7089] = a;
        index[23925] = b;
        return index;
    }
};

// The UDP of the running normal firmware is taken as read only with its tag
// exactly; its bytes reach the caller either way. Not under BOOT or SCAN.
TEST_F(ReaderRulesTest, UdpTagAndFirmware) {
    if (!Start()) GTEST_SKIP() << "no code set";
    const struct {
        const char* tag;
        int result;
    } cases[] = {{"TarqUDP", 1}, {"TarqUDPx", 0}, {"TarqUD", 0}, {"tarqUDP", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const auto udp = Udp(c.tag);
        simDrive->PokeMemory(0x0045A800, udp);
        std::vector<BYTE> out(udp.size(), 0);
        EXPECT_EQ(store.ReadDiskUdp(out.data(), kDisk), c.result);
        EXPECT_EQ(out, udp);
        EXPECT_TRUE(Closed());
    }
    const std::vector<BYTE> g0(1024, 0x6B);
    simDrive->PokeMemory(0x0045D200, g0);
    std::vector<BYTE> out(1024, 0);
    EXPECT_EQ(store.ReadG0Udp(out.data(), kDisk), 1);
    EXPECT_EQ(out, g0);

    for (const char* fw : {"BOOT", "SCAN"}) {
        simDrive->SetRunningCode(fw);
        EXPECT_EQ(store.ReadDiskUdp(out.data(), kDisk), 0) << fw;
        EXPECT_EQ(store.ReadG0Udp(out.data(), kDisk), 0) << fw;
        EXPECT_TRUE(Closed());
    }
}

// PLANE_NUM x (byte 7089 + byte 23925) of a valid index; a table without its
// tag gives 0 and leaves the count as it was.
TEST_F(ReaderRulesTest, RdtBadBlocksFromTheIndexTable) {
    if (!Start()) GTEST_SKIP() << "no code set";
    ASSERT_EQ(drive->Planes(), 2);
    DWORD count = 99;
    simDrive->PokeMemory(kIndexAddr, Index(0xBBBBBBBB, 3, 4));
    ASSERT_EQ(store.GetRdtBadBlkCount(&count, kDisk), 1);
    EXPECT_EQ(count, 14u);
    simDrive->PokeMemory(kIndexAddr, Index(0xBBBBBBBA, 9, 9));
    count = 99;
    EXPECT_EQ(store.GetRdtBadBlkCount(&count, kDisk), 0);
    EXPECT_EQ(count, 99u);
    EXPECT_TRUE(Closed());
}

// Raw capacity over the present CEs; no command reaches the drive.
TEST_F(ReaderRulesTest, SectorCountFromTheFlashConfiguration) {
    if (!Start()) GTEST_SKIP() << "no code set";
    simDrive->ClearLog();
    DWORD sectors = 0;
    ASSERT_EQ(store.GetDiskSectorCount(&sectors, kDisk), 1);
    const auto& p = drive->part;
    const DWORD perCe = DWORD{p.pages} * p.sectorsPerPage * p.blocks * p.lunsPerChip;
    EXPECT_EQ(sectors, perCe * drive->PopulatedCes().size());
    EXPECT_TRUE(simDrive->Headers().empty());
}

// A drive held by production is not opened, whatever the reader; a free
// drive is held while read and given back; a drive its caller holds is read
// under the caller's hold, which stays.
TEST_F(ReaderRulesTest, DiskLockTableDecides) {
    if (!Start()) GTEST_SKIP() << "no code set";
    CDiskLockMgr& locks = *CDiskLockMgr::GetInstance();
    simDrive->PokeMemory(0x0045A800, Udp("TarqUDP"));
    std::vector<BYTE> udp(uimain::DriveRam::UDP_SIZE), detail(3160), log(9936);
    std::vector<scan::RdtBlkEntry> list;
    _STR_RDT_PARAM head;

    ASSERT_EQ(locks.TryLockDisk(kDisk, DISK_LOCK_MP), DISK_LOCK_FREE);
    simDrive->ClearLog();
    EXPECT_EQ(RealDriveReaders(), 0);
    EXPECT_EQ(store.ReadRdtInfo(&head, detail.data(), &rec, &list, log.data()), 255);
    EXPECT_EQ(store.ReadRdtInfoByAdvData(&head, kDisk, detail.data(), &list), 0);
    EXPECT_TRUE(simDrive->Headers().empty()) << "no command reaches a drive in production";
    EXPECT_EQ(locks.GetLockState(kDisk), DISK_LOCK_MP);
    locks.UnlockDisk(kDisk);

    // Free: held for the read, free again after it.
    std::optional<int> during;
    simDrive->SetRequestObserver([&](const TarqSim::ReceivedHeader&) {
        if (!during) during = locks.GetLockState(kDisk);
    });
    EXPECT_EQ(store.ReadDiskUdp(udp.data(), kDisk), 1);
    simDrive->SetRequestObserver(nullptr);
    EXPECT_EQ(during, DISK_LOCK_RDT_INFO);
    EXPECT_EQ(locks.GetLockState(kDisk), DISK_LOCK_FREE);

    // The all-ports page's own hold.
    ASSERT_EQ(locks.TryLockDisk(kDisk, DISK_LOCK_RDT_RESULT), DISK_LOCK_FREE);
    EXPECT_EQ(store.ReadDiskUdp(udp.data(), kDisk), 1);
    EXPECT_EQ(locks.GetLockState(kDisk), DISK_LOCK_RDT_RESULT);
    locks.UnlockDisk(kDisk);
    EXPECT_TRUE(Closed());
}

// A command object that is not a real drive: every reader but the RDT result
// and the capacity gives 0 without opening it; the RDT reader opens it and
// closes it again. A record without a device name opens shared.
TEST_F(ReaderRulesTest, DriveThatIsNotReal) {
    class CNotReal : public testsupport::CCountingCMD {
      public:
        int IsRealDevice() override { return 0; }
    };
    CNotReal fake;
    rec.pCmd = &fake;
    std::memset(rec.szDevName, 0, sizeof rec.szDevName);
    ASSERT_TRUE(store.WriteSlot(rec));
    CDiskLockMgr::GetInstance()->AddDisk(kDisk);
    std::vector<BYTE> detail(3160), log(9936);
    DWORD n = 0;
    EXPECT_EQ(RealDriveReaders(), 0);
    EXPECT_EQ(fake.Counters()->opens, 0);
    EXPECT_EQ(store.GetDiskSectorCount(&n, kDisk), 1);
    EXPECT_GT(n, 0u);

    std::vector<scan::RdtBlkEntry> list;
    _STR_RDT_PARAM head;
    EXPECT_EQ(store.ReadRdtInfo(nullptr, detail.data(), &rec, &list, log.data()), 255);
    EXPECT_EQ(store.ReadRdtInfo(&head, detail.data(), nullptr, &list, log.data()), 255);
    EXPECT_EQ(fake.Counters()->opens, 0) << "nothing without a record";
    EXPECT_EQ(store.ReadRdtInfo(&head, detail.data(), &rec, &list, log.data()), 255);
    EXPECT_GT(fake.Counters()->opens, 0);
    EXPECT_EQ(fake.Counters()->lastOpenShare, 1);
    EXPECT_EQ(fake.Counters()->openCount, 0) << "closed on every path";
    EXPECT_EQ(fake.Counters()->opens, fake.Counters()->closes);
}

}  // namespace
