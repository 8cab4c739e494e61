// The all-ports RDT result page reads every drive on a thread of its own:
// eight scanned drives, each with its command set and buffers, read at once
// give each the same result, and each drive is closed and free afterwards.
#include <gtest/gtest.h>

#include <thread>

#include "common/LeBytes.h"
#include "scan/RdtEvaluate.h"
#include "tests/ui/readers/ReadersFixture.h"

namespace {

using readerstest::ReadersTest;

class ReadersThreadsTest : public ReadersTest {
  protected:
    // Ports go before the base teardown; left to the destructor, their drives and command sets
    // would outlive it.
    void TearDown() override {
        for (BYTE d : disks) CDiskLockMgr::GetInstance()->RemoveDisk(d);
        ports.clear();
        ReadersTest::TearDown();
    }
    // Held by unique_ptr in the vector, so a Port keeps its address as the vector grows; its
    // reader thread works through that raw address.
    struct Port {
        std::shared_ptr<TarqSim::TarqSimDrive> sim;
        std::unique_ptr<CTarqCMD> cmd;
        _STR_DISK_PARAM rec{};
        // Differs from the 0 a good read gives, so a result that was never stored fails the test.
        int result = -1;
        std::vector<scan::RdtBlkEntry> list;
        std::vector<BYTE> detail = std::vector<BYTE>(RdtSummary::SIZE);
        std::vector<BYTE> log = std::vector<BYTE>(9936);
        _STR_RDT_PARAM head;
    };
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<BYTE> disks;
};

TEST_F(ReadersThreadsTest, EightDrivesOnEightThreads) {
    if (!StartScanned("B27A-4x2x2x2")) GTEST_SKIP() << "no code set";
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    for (BYTE i = 0; i < 8; ++i) {
        auto p = std::make_unique<Port>();
        const BYTE disk = static_cast<BYTE>(10 + i);
        p->sim = testsupport::MakeRdtScannedSimDrive(*scanned, static_cast<BYTE>(2 + i));
        p->sim->SetRunningCode("CODE");
        opener->AttachDisk(disk, p->sim);
        p->cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(p->cmd->Init(&b), 1);
        // The fixture's record serves as a template; disk number, port and command set are
        // replaced, so port 3 becomes disk 13 with its own pCmd.
        p->rec = rec;
        p->rec.byPhyDiskNo = disk;
        p->rec.byPortNo = i;
        p->rec.pCmd = p->cmd.get();
        ASSERT_TRUE(store.WriteSlot(p->rec));
        CDiskLockMgr::GetInstance()->AddDisk(disk);
        // Noted only after AddDisk, so a setup that stops at an assertion leaves TearDown just the
        // disks that were added.
        disks.push_back(disk);
        ports.push_back(std::move(p));
    }
    std::vector<std::thread> threads;
    for (auto& p : ports) {
        // The pointer is captured by value, so each thread keeps its own port after the loop moves
        // on.
        Port* port = p.get();
        threads.emplace_back([this, port] {
            port->result = store.ReadRdtInfo(&port->head, port->detail.data(), &port->rec, &port->list,
                                             port->log.data());
        });
    }
    // Joined before any check: the results are complete by then, and an ASSERT returning past a
    // joinable thread would terminate the program.
    for (auto& t : threads) t.join();
    for (const auto& p : ports) {
        SCOPED_TRACE(int(p->rec.byPhyDiskNo));
        ASSERT_EQ(p->result, 0);
        EXPECT_EQ(p->sim->OpenHandles(), 0);
        EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(p->rec.byPhyDiskNo), DISK_LOCK_FREE);
        // Must hold before the loop, which indexes both lists with one counter.
        ASSERT_EQ(p->list.size(), ports[0]->list.size());
        for (std::size_t i = 0; i < p->list.size(); ++i) {
            EXPECT_EQ(p->list[i].block, ports[0]->list[i].block);
            EXPECT_EQ(p->list[i].kind, ports[0]->list[i].kind);
        }
        EXPECT_EQ(p->detail, ports[0]->detail);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->log.data()), 8), "DEBUGLOG");
    }
    // Eight empty lists would also compare equal, so the shared result must hold blocks.
    EXPECT_FALSE(ports[0]->list.empty());
}

}  // namespace
