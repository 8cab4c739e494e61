// Shared pieces of the device-I/O tests: a fake clock (sleeps move it on at
// once; waits run out only when a test advances it), fake drives registered
// under disk numbers and letters, and vendor-block builders.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "deviceio/DeviceIo.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "tests/deviceio/RecordBuilders.h"

namespace devio_test {



class DevIoFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::Drives().Clear();
        opener = std::make_shared<plat::FakeDeviceOpener>();
        guard = std::make_unique<plat::ScopedDeviceOpener>(opener);
    }
    void TearDown() override {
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

    plat::FakeClock clock{1000000, true};
    plat::ScopedClock clockGuard{clock};
    std::shared_ptr<plat::FakeDeviceOpener> opener;
    std::unique_ptr<plat::ScopedDeviceOpener> guard;
};

}  // namespace devio_test
