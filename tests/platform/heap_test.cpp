#include "platform/heap.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
TEST(KeepFreedMemory, ANewThreadsArenaGrowsInOneLargeStep) {
#ifdef STATION_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' allocators have settings of their own";
#else
    ASSERT_TRUE(plat::KeepFreedMemory());
    void* (*volatile alloc)(std::size_t) = std::malloc;
    std::size_t grown = 0;
    std::thread([&] {
        // The arena is the thread's own from its first allocation on.
        void* first = alloc(64);
        const std::size_t before = mallinfo2().arena;
        std::vector<void*> blocks;
        for (int i = 0; i < 256; ++i) blocks.push_back(alloc(16 << 10));
        grown = mallinfo2().arena - before;
        for (void* p : blocks) std::free(p);
        std::free(first);
    }).join();
    // 4 MiB of blocks: a heap that grows as used takes about that much more
    // from the system; one made usable in a large step at the start, nothing.
    EXPECT_LT(grown, std::size_t{1} << 20) << "the arena grew " << grown << " bytes while its thread allocated";
#endif
}
