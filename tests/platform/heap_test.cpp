#include "platform/heap.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <malloc.h>

#include <gtest/gtest.h>

#include "tests/support/UnderSanitizer.h"

// Blocks of the size a run's page images and transfer buffers take, freed
// at a run's end, serve the next run without a page fault: the memory stayed
// with the process instead of going back to the kernel.
TEST(KeepFreedMemory, ReleasedLargeBlocksAreReusedWithoutFaults) {
#ifdef STATION_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' allocators have settings of their own";
#else
    ASSERT_TRUE(plat::KeepFreedMemory());
    void* (*volatile alloc)(std::size_t) = std::malloc;
    constexpr std::size_t kBlock = 1 << 20, kBlocks = 32;
    const auto run = [&] {
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(alloc(kBlock));
            if (blocks.back() != nullptr) std::memset(blocks.back(), static_cast<int>(i), kBlock);
        }
        const bool all = std::find(blocks.begin(), blocks.end(), nullptr) == blocks.end();
        for (void* p : blocks) std::free(p);
        return all;
    };
    const auto faults = [] {
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        return ru.ru_minflt;
    };
    ASSERT_TRUE(run());  // the first run takes its memory from the kernel
    const long before = faults();
    ASSERT_TRUE(run());
    // 8,192 pages if the memory had been handed back; other threads of the
    // test program may fault in a few of their own meanwhile.
    EXPECT_LT(faults() - before, 256) << "the second run faulted its memory in again";
#endif
}

// A new thread's arena is made usable in one large step when the thread first
// allocates, not a page or two at a time as its use grows: each step is a
// change of the process's memory map, which page faults everywhere wait for.
// Arenas that threads of earlier tests left are taken first and keep the
// steps they were made with: threads that all stay until each has taken an
// arena reach new ones, and each measures its own growth in turn.
TEST(KeepFreedMemory, ANewThreadsArenaGrowsInOneLargeStep) {
#ifdef STATION_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' allocators have settings of their own";
#else
    ASSERT_TRUE(plat::KeepFreedMemory());
    void* (*volatile alloc)(std::size_t) = std::malloc;
    constexpr int kThreads = 24;
    std::mutex m;
    std::condition_variable cv;
    int attached = 0;
    std::vector<std::size_t> grown;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            void* first = alloc(64);  // the thread's arena from here on
            std::unique_lock<std::mutex> lk(m);
            ++attached;
            cv.notify_all();
            cv.wait(lk, [&] { return attached == kThreads; });
            const std::size_t before = mallinfo2().arena;
            std::vector<void*> blocks;
            for (int i = 0; i < 256; ++i) blocks.push_back(alloc(16 << 10));
            grown.push_back(mallinfo2().arena - before);
            for (void* p : blocks) std::free(p);
            std::free(first);
        });
    }
    for (std::thread& t : threads) t.join();
    // 4 MiB of blocks: a heap that grows as used takes about that much more
    // from the system; one made usable in a large step at the start, nothing.
    ASSERT_EQ(grown.size(), static_cast<std::size_t>(kThreads));
    const std::size_t least = *std::min_element(grown.begin(), grown.end());
    EXPECT_LT(least, std::size_t{1} << 20) << "every arena grew while its thread allocated, the least " << least
                                           << " bytes";
#endif
}
