// A bridge-chip plug-in for tests: its export's result is set by the test
// and every call's arguments are recorded. The test reaches this copy's
// state by loading the same file (same handle) and calling the control
// functions. Built without the export as well, for the missing-export case.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex g_lock;
int g_result = 1;
std::vector<std::string> g_calls;  // "<disk>,<port>,<path>"
}  // namespace

extern "C" {

#ifndef TRANSCHIP_NO_EXPORT
__attribute__((visibility("default"))) int MpTransChipFunc(int disk, unsigned char port, std::string bridgeLib) {
    const std::lock_guard<std::mutex> guard(g_lock);
    g_calls.push_back(std::to_string(disk) + "," + std::to_string(port) + "," + bridgeLib);
    return g_result;
}
#endif

__attribute__((visibility("default"))) void TestTransChipSetResult(int result) {
    const std::lock_guard<std::mutex> guard(g_lock);
    g_result = result;
}

// The number of calls; the last one's arguments into out (at most size bytes).
__attribute__((visibility("default"))) int TestTransChipCalls(char* out, int size) {
    const std::lock_guard<std::mutex> guard(g_lock);
    if (out != nullptr && size > 0) {
        const std::string last = g_calls.empty() ? std::string() : g_calls.back();
        const auto n = std::min<std::size_t>(last.size(), static_cast<std::size_t>(size - 1));
        last.copy(out, n);
        out[n] = '\0';
    }
    return static_cast<int>(g_calls.size());
}
}
