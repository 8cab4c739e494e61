/*
 * Checks the table that lets one activity at a time hold a drive. A claim succeeds only on an
 * entry in the free state, and the call returns the state it found: DISK_LOCK_FREE tells the
 * caller it has won, another value names the holder or a drive without an entry. Entries come and
 * go with AddDisk and RemoveDisk. The last test races two threads over 32 drives to show that
 * finding a drive free and claiming it is one step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ui/main/DiskLockMgr.h"

TEST(DiskLockMgr, ClaimsOnlyFromFree) {
    CDiskLockMgr t;
    t.AddDisk(7);
    EXPECT_EQ(t.GetLockState(7), DISK_LOCK_FREE);
    EXPECT_EQ(t.TryLockDisk(7, DISK_LOCK_MP), DISK_LOCK_FREE) << "the first claim wins";
    EXPECT_EQ(t.TryLockDisk(7, DISK_LOCK_RDT_INFO), DISK_LOCK_MP) << "the second learns who holds it";
    EXPECT_EQ(t.GetLockState(7), DISK_LOCK_MP);
    t.UnlockDisk(7);
    EXPECT_EQ(t.TryLockDisk(7, DISK_LOCK_REFRESH), DISK_LOCK_FREE);
    EXPECT_EQ(t.TryLockDisk(7, DISK_LOCK_RDT_RESULT), DISK_LOCK_REFRESH);
    EXPECT_EQ(t.GetLockState(7), DISK_LOCK_REFRESH);
    t.UnlockDisk(7);
    t.UnlockDisk(7);
    EXPECT_EQ(t.GetLockState(7), DISK_LOCK_FREE) << "unlocking a free drive leaves it free";
}

TEST(DiskLockMgr, DisksWithoutEntryAndFreshEntries) {
    CDiskLockMgr t;
    EXPECT_EQ(t.GetLockState(3), DISK_LOCK_NONE);
    EXPECT_EQ(t.TryLockDisk(3, DISK_LOCK_MP), DISK_LOCK_NONE);
    t.UnlockDisk(3);
    t.RemoveDisk(3);
    EXPECT_EQ(t.GetLockState(3), DISK_LOCK_NONE) << "nothing was stored for it";
    // The two ends of the byte range, so the table has to take every disk number a BYTE can carry.
    for (BYTE disk : {BYTE{0}, BYTE{255}}) {
        t.AddDisk(disk);
        EXPECT_EQ(t.TryLockDisk(disk, DISK_LOCK_MP), DISK_LOCK_FREE) << int(disk);
    }
    // Removed while held, attached again: a fresh free entry.
    t.RemoveDisk(0);
    EXPECT_EQ(t.GetLockState(0), DISK_LOCK_NONE);
    t.AddDisk(0);
    EXPECT_EQ(t.GetLockState(0), DISK_LOCK_FREE);
    // Added again while held: free again.
    t.AddDisk(255);
    EXPECT_EQ(t.GetLockState(255), DISK_LOCK_FREE);
}

TEST(DiskLockMgr, StateTextsAndTheProcessTable) {
    EXPECT_STREQ(CDiskLockMgr::StateText(DISK_LOCK_NONE), "INVALID MUTEX");
    EXPECT_STREQ(CDiskLockMgr::StateText(DISK_LOCK_MP), "Disk Mp");
    EXPECT_STREQ(CDiskLockMgr::StateText(DISK_LOCK_RDT_INFO), "GET RDT INFO");
    EXPECT_STREQ(CDiskLockMgr::StateText(DISK_LOCK_RDT_RESULT), "GET RDT RESULT");
    EXPECT_STREQ(CDiskLockMgr::StateText(DISK_LOCK_REFRESH), "DISK REFRESH");
    EXPECT_STREQ(CDiskLockMgr::StateText(DISK_LOCK_FREE), "");
    EXPECT_STREQ(CDiskLockMgr::StateText(-1), "");
    ASSERT_NE(CDiskLockMgr::GetInstance(), nullptr);
    EXPECT_EQ(CDiskLockMgr::GetInstance(), CDiskLockMgr::GetInstance());
}

// Two activities race for every drive, over and over: each round exactly one
// wins and the other sees the winner's state.
TEST(DiskLockMgr, TwoThreadsRacingForFreeDrivesGetOneWinnerEach) {
    CDiskLockMgr t;
    constexpr int kRounds = 10000;
    // Starts at -1 so that neither racer claims anything before the main thread opens round 0.
    std::atomic<int> round{-1};
    std::atomic<int> arrived{0};
    // Each racer writes its own element only and the totals are read after both joins, so plain
    // ints are enough.
    int wins[2] = {0, 0};
    int wrongLoss[2] = {0, 0};
    auto racer = [&](int me) {
        const int mine = me == 0 ? DISK_LOCK_MP : DISK_LOCK_RDT_INFO;
        const int theirs = me == 0 ? DISK_LOCK_RDT_INFO : DISK_LOCK_MP;
        for (int r = 0; r < kRounds; ++r) {
            while (round.load() != r) std::this_thread::yield();
            const BYTE disk = static_cast<BYTE>(r % 32);
            const int got = t.TryLockDisk(disk, mine);
            if (got == DISK_LOCK_FREE)
                ++wins[me];
            else if (got != theirs)
                ++wrongLoss[me];
            ++arrived;
        }
    };
    for (BYTE d = 0; d < 32; ++d) t.AddDisk(d);
    std::thread a(racer, 0), b(racer, 1);
    for (int r = 0; r < kRounds; ++r) {
        while (arrived.load() != 2 * r) std::this_thread::yield();
        // Frees the drive of the round before: r = 1 gives 0, r = 33 gives 0 again. Both racers
        // are done with it, because arrived has reached 2 * r. In round 0 this is drive 31, which
        // is still free, so the call changes nothing.
        t.UnlockDisk(static_cast<BYTE>((r + 31) % 32));
        round = r;
    }
    a.join();
    b.join();
    EXPECT_EQ(wins[0] + wins[1], kRounds);
    EXPECT_EQ(wrongLoss[0] + wrongLoss[1], 0);
}
