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
    const bool arena = mallopt(M_MMAP_THRESHOLD, kLargestFromArena) == 1;
    const bool top = mallopt(M_TRIM_THRESHOLD, kKeptAtTop) == 1;
    return arena && top;
}

}  // namespace plat
