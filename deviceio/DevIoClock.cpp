/*
 * Forwards the three time calls through one atomic pointer, which holds either the steady-clock
 * implementation here or a clock installed by the caller. The pointer is loaded anew for each
 * call, so a newly installed clock serves the next call, while a wait already begun ends on the
 * clock it started with.
 */
#include "deviceio/DevIoClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace ZelDeviceIo {

namespace {

class SystemClock : public IDevIoClock {
  public:
    ULONGLONG NowMs() override {
        using namespace std::chrono;
        return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, DWORD ms,
                 const std::function<bool()>& done) override {
        return cv.wait_for(lk, std::chrono::milliseconds(ms), done);
    }
};

SystemClock g_system;
std::atomic<IDevIoClock*> g_clock{&g_system};

}  // namespace

ULONGLONG DevIoNowMs() { return g_clock.load()->NowMs(); }

void DevIoSleepMs(DWORD ms) { g_clock.load()->SleepMs(ms); }

bool DevIoWaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, DWORD ms,
                  const std::function<bool()>& done) {
    return g_clock.load()->WaitFor(cv, lk, ms, done);
}

// Null is turned into g_system, so g_clock is never null and the calls above need no check.
void SetDevIoClock(IDevIoClock* clock) { g_clock.store(clock ? clock : &g_system); }

}  // namespace ZelDeviceIo
