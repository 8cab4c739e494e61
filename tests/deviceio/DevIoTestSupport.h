// Shared pieces of the device-I/O tests: a clock the tests drive, fake drives
// registered under disk numbers and letters, and vendor-block builders.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "deviceio/DevIoClock.h"
#include "deviceio/DeviceIo.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"

namespace devio_test {

using Bytes = std::vector<BYTE>;

// Clock time stands still except when something waits: a sleep moves it on
// at once, a wait that runs out moves it on by its length. A clock millisecond
// of waiting takes realUsPerMs microseconds of real time.
class TestClock : public ZelDeviceIo::IDevIoClock {
  public:
    std::atomic<ULONGLONG> now{1000000};
    std::atomic<ULONGLONG> slept{0};
    std::atomic<int> sleeps{0};
    std::atomic<ULONGLONG> waited{0};
    std::atomic<int> realUsPerMs{1000};

    ULONGLONG NowMs() override { return now.load(); }
    void SleepMs(DWORD ms) override {
        now += ms;
        slept += ms;
        ++sleeps;
    }
    bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, DWORD ms,
                 const std::function<bool()>& done) override {
        auto real = std::chrono::microseconds(static_cast<long long>(ms) * realUsPerMs.load());
        bool ok = cv.wait_for(lk, real, done);
        if (!ok) {
            now += ms;
            waited += ms;
        }
        return ok;
    }
};

inline Bytes Block(DWORD dir, BYTE ataCmd, ULONGLONG lba, BYTE group = 0, BYTE sub = 0) {
    ZelDeviceIo::_STR_VENDOR_BLOCK b{};
    b.dwDirection = dir;
    b.byAtaCmd = ataCmd;
    b.byGroup = group;
    b.bySubCode = sub;
    b.ullLba = lba;
    Bytes out(sizeof b);
    std::memcpy(out.data(), &b, sizeof b);
    return out;
}

// Waits (really) until cond holds or a few seconds pass.
template <class F>
bool Eventually(F cond) {
    for (int i = 0; i < 5000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

class DevIoFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::Drives().Clear();
        opener = std::make_shared<plat::FakeDeviceOpener>();
        guard = std::make_unique<plat::ScopedDeviceOpener>(opener);
        ZelDeviceIo::SetDevIoClock(&clock);
    }
    void TearDown() override {
        ZelDeviceIo::SetDevIoClock(nullptr);
        plat::Drives().Clear();
        guard.reset();
    }

    std::shared_ptr<plat::FakePassThrough> AddDisk(int number, const std::string& node) {
        auto dev = std::make_shared<plat::FakePassThrough>(node);
        opener->Add(node, dev);
        plat::Drives().SetPhysical(number, node);
        return dev;
    }
    std::shared_ptr<plat::FakePassThrough> AddVolume(char letter, const std::string& volume,
                                                     const std::string& disk) {
        auto dev = std::make_shared<plat::FakePassThrough>(disk);
        opener->Add(disk, dev);
        plat::Drives().SetVolume(letter, plat::VolumeNodes{volume, disk, ""});
        return dev;
    }

    TestClock clock;
    std::shared_ptr<plat::FakeDeviceOpener> opener;
    std::unique_ptr<plat::ScopedDeviceOpener> guard;
};

}  // namespace devio_test
