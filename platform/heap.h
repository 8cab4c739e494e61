// How the process keeps the memory it frees.
#pragma once

namespace plat {

// A station process runs production after production, and each run builds
// its tables, page images and buffers in fresh memory and frees them at its
// end. By default the C library hands much of that back to the kernel (each
// large block at its free, the heap's top once enough of it is free), and
// the next run takes it back a page at a time, each page's first touch a
// fault: thousands a run, and a fault is dear on a virtual machine. Kept,
// the memory serves the next run at once; the process never holds more than
// the peak it reached. A thread's arena grows in large steps, not page by
// page. Call once, early in main(), before other threads
// start. False when the C library refused a setting (the defaults stay).
bool KeepFreedMemory();

}  // namespace plat
