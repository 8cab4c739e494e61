// Real-time polling for tests of threaded code: a condition that never comes
// true fails the test after a while instead of hanging the suite.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/message.h"

namespace testsupport {

inline bool WaitUntil(const std::function<bool()>& done, int realTimeoutMs = 10000) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The same, handling the calling thread's window messages meanwhile.
inline bool PumpUntil(const std::function<bool()>& done, int realTimeoutMs = 10000) {
    return WaitUntil(
        [&] {
            plat::Pump();
            return done();
        },
        realTimeoutMs);
}

}  // namespace testsupport
