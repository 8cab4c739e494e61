#include "platform/pooledthread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Fills a block of the thread's stack, so a stack too small for a reader's
// frames (or handed to two threads at once) shows as a crash or a mismatch.
int DeepSum(int depth) {
    volatile char frame[64 << 10];
    std::memset(const_cast<char*>(frame), depth, sizeof frame);
    return depth == 0 ? frame[100] : frame[200] + DeepSum(depth - 1);
}

thread_local int t_mine = 0;

TEST(PooledThread, ThreadsRunSideBySideAndTheirStacksServeTheNext) {
    std::atomic<int> arrived{0};
    std::vector<int> sums(24), mine(24);
    std::set<std::thread::id> ids;
    std::mutex idLock;
    const std::size_t keptBefore = plat::PooledThread::PooledStacks();
    {
        std::vector<plat::PooledThread> threads;
        for (int i = 0; i < 24; ++i)
            threads.emplace_back([&, i] {
                t_mine = i + 1;
                ++arrived;
                // Every thread waits for the others: they run at once.
                while (arrived.load() < 24) std::this_thread::yield();
                sums[i] = DeepSum(32);
                mine[i] = t_mine;
                std::lock_guard<std::mutex> lk(idLock);
                ids.insert(std::this_thread::get_id());
            });
        for (auto& t : threads) {
            EXPECT_TRUE(t.joinable());
            t.join();
            EXPECT_FALSE(t.joinable());
        }
    }
    EXPECT_EQ(ids.size(), 24u);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(sums[i], DeepSum(32)) << i;
        EXPECT_EQ(mine[i], i + 1) << i;
    }
    const std::size_t kept = plat::PooledThread::PooledStacks();
    EXPECT_GE(kept, 24u);
    EXPECT_GE(kept, keptBefore);

    // The next thread takes a kept stack instead of a new one.
    plat::PooledThread next([] { t_mine = 7; });
    EXPECT_EQ(plat::PooledThread::PooledStacks(), kept - 1);
    next.join();
    EXPECT_EQ(plat::PooledThread::PooledStacks(), kept);
}

TEST(PooledThread, DestroyingOrReplacingARunningThreadWaitsForIt) {
    std::atomic<int> done{0};
    auto slow = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++done;
    };
    { plat::PooledThread t(slow); }
    EXPECT_EQ(done.load(), 1);
    plat::PooledThread t(slow);
    t = plat::PooledThread(slow);
    EXPECT_GE(done.load(), 2);
    plat::PooledThread moved(std::move(t));
    EXPECT_FALSE(t.joinable());
    moved.join();
    EXPECT_EQ(done.load(), 3);
}

// A thread started on a CPU runs with its creator's CPUs, whichever CPU was
// asked for: one it may not use is ignored, and the thread still runs.
TEST(PooledThread, AThreadStartedOnACpuGetsItsCreatorsCpusBack) {
    const std::vector<int> all = plat::PooledThread::AllowedCpus();
    ASSERT_FALSE(all.empty());
    std::vector<int> asked = all;
    asked.insert(asked.end(), {-1, CPU_SETSIZE, all.back() + 1});
    for (const int cpu : asked) {
        std::vector<int> seen;
        plat::PooledThread t([&] { seen = plat::PooledThread::AllowedCpus(); }, cpu);
        t.join();
        EXPECT_EQ(seen, all) << "asked for CPU " << cpu;
    }

    // A creator kept to one CPU: a thread asked onto another stays on its creator's.
    std::vector<int> creator, seen;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(all.front(), &one);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
        creator = plat::PooledThread::AllowedCpus();
        plat::PooledThread t([&] { seen = plat::PooledThread::AllowedCpus(); }, all.back());
    }).join();
    EXPECT_EQ(creator, std::vector<int>{all.front()});
    EXPECT_EQ(seen, creator);
}

}  // namespace
