// The one place where the device-I/O layer reaches time: the worker's wait
// for a request, the duration check of a pass-through call and the pauses
// between open and lock tries all go through these three calls, so that tests
// and simulated runs can drive them with an injected clock.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/wintypes.h"

namespace ZelDeviceIo {

// Milliseconds of a monotonic clock.
ULONGLONG DevIoNowMs();
void DevIoSleepMs(DWORD ms);
// Waits on cv (lk held) until done() or ms have passed; returns done().
bool DevIoWaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, DWORD ms,
                  const std::function<bool()>& done);

// The clock behind the three calls above.
class IDevIoClock {
  public:
    virtual ~IDevIoClock() = default;
    virtual ULONGLONG NowMs() = 0;
    virtual void SleepMs(DWORD ms) = 0;
    virtual bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, DWORD ms,
                         const std::function<bool()>& done) = 0;
};
// Installs a clock (null: the system clock); the caller keeps it alive.
void SetDevIoClock(IDevIoClock* clock);

}  // namespace ZelDeviceIo
