#include "platform/sidebyside.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace plat {

void ForEachSideBySide(std::size_t count, std::size_t maxThreads, const std::function<void(std::size_t)>& item) {
    // Each thread takes the next index left, so the work evens out whatever
    // each item costs and however many threads did start.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) item(i);
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < std::min(count, maxThreads); ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads, the same items
        }
    }
    work();
    for (std::thread& t : threads) t.join();
}

}  // namespace plat
