#include "platform/heap.h"

#include <malloc.h>

namespace plat {

bool KeepFreedMemory() {
    // Blocks up to 32 MiB, the most the C library lets its arenas serve,
    // come from the arenas instead of mappings of their own; fixing the
    // threshold also stops the library from moving it.
    constexpr int kLargestFromArena = 32 << 20;
    // Free memory at an arena's top stays until there is this much of it.
    constexpr int kKeptAtTop = 1 << 30;
    // A thread's arena (each port's thread has one) is made usable in one
    // step of this size rather than a page or so at a time as it grows: each
    // step was a system call that changes the process's memory map, which
    // every thread's page faults wait for meanwhile, thousands of them a
    // run. The address space was reserved for the arena already; pages are
    // still taken only when first touched.
    constexpr int kArenaStep = 32 << 20;
    const bool arena = mallopt(M_MMAP_THRESHOLD, kLargestFromArena) == 1;
    const bool top = mallopt(M_TRIM_THRESHOLD, kKeptAtTop) == 1;
    const bool step = mallopt(M_TOP_PAD, kArenaStep) == 1;
    return arena && top && step;
}

}  // namespace plat
