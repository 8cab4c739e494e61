// Work of many independent items spread over a few threads at once.
#pragma once

#include <cstddef>
#include <functional>

namespace plat {

// Calls item(0) … item(count - 1), each index once, on the calling thread and
// on up to maxThreads - 1 threads more at once; returns when every call has
// returned. A thread the system refuses leaves its share to the others, so
// every index is still done.
void ForEachSideBySide(std::size_t count, std::size_t maxThreads, const std::function<void(std::size_t)>& item);

}  // namespace plat
