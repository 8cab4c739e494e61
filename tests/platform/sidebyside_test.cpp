/*
 * Checks that plat::ForEachSideBySide calls its function once per index, runs items at the same
 * time, and returns after they have finished.
 */
#include "platform/sidebyside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(SideBySide, EveryIndexOnceWhateverTheThreadCount) {
    // Covers no items at all, more threads than items, and a thread count of 0, which must still
    // run its three items.
    const struct {
        std::size_t count, threads;
    } cases[] = {{0, 4}, {1, 8}, {5, 1}, {7, 3}, {64, 8}, {3, 0}};
    for (const auto& c : cases) {
        std::vector<std::atomic<int>> calls(c.count);
        plat::ForEachSideBySide(c.count, c.threads, [&](std::size_t i) { ++calls[i]; });
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(calls[i].load(), 1) << "index " << i << " of " << c.count << " on " << c.threads;
    }
}

TEST(SideBySide, ItemsRunAtOnceAndAllHaveReturnedAtTheEnd) {
    // Four items that each wait for all four to have started finish only
    // when they run side by side.
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    std::set<std::thread::id> ids;
    std::atomic<int> done{0};
    plat::ForEachSideBySide(4, 4, [&](std::size_t) {
        std::unique_lock<std::mutex> lk(m);
        ids.insert(std::this_thread::get_id());
        ++started;
        cv.notify_all();
        // With fewer than four items running at once this wait would not end, so a failure shows
        // up as a hang.
        cv.wait(lk, [&] { return started == 4; });
        ++done;
    });
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(ids.size(), 4u);
}

}  // namespace
