#include "platform/heap.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/UnderSanitizer.h"

// Blocks of the size a run's page images and transfer buffers take come
// from the arena and stay there, free, once released: the next run reuses
// them instead of faulting in fresh pages.
TEST(KeepFreedMemory, ReleasedLargeBlocksStayInTheArena) {
#ifdef STATION_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' allocators have settings of their own";
#else
    ASSERT_TRUE(plat::KeepFreedMemory());
    void* (*volatile alloc)(std::size_t) = std::malloc;
    constexpr std::size_t kBlock = 1 << 20, kBlocks = 32;
    const struct mallinfo2 before = mallinfo2();
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(alloc(kBlock));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), static_cast<int>(i), kBlock);
    }
    const struct mallinfo2 used = mallinfo2();
    EXPECT_EQ(used.hblkhd, before.hblkhd) << "a block had a mapping of its own";
    for (void* p : blocks) std::free(p);
    const struct mallinfo2 after = mallinfo2();
    EXPECT_GE(after.fordblks, before.fordblks + kBlock * kBlocks) << "freed memory went back to the kernel";
    EXPECT_GE(after.arena, before.arena + kBlock * kBlocks);
#endif
}
