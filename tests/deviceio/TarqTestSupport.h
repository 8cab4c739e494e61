// Shared pieces of the main-controller command-set tests: a simulated drive
// under disk number 3, a fake clock (sleeps pass at once, the 10 s wait runs
// out only when a test advances it) and request-record builders.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "deviceio/TarqCMD.h"
#include "deviceio/TarqHeader.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"

namespace tarq_test {

using Bytes = std::vector<BYTE>;

constexpr int kDisk = 3;

inline Bytes Pattern(std::size_t n, BYTE seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 7 + (i >> 8));
    return b;
}

// A flash request record (437 bytes).
inline Bytes FlashRequest(BYTE kind, DWORD row, BYTE channel, BYTE ce, BYTE sectorsPerPage, WORD spare,
                          bool mode2 = false) {
    Bytes r(TARQ_FLASH_REQUEST_SIZE, 0);
    r[0] = kind;
    TarqHeader::Put32(r.data(), 1, row);
    r[9] = channel;
    r[11] = ce;
    TarqHeader::Put16(r.data(), 23, spare);
    r[281] = sectorsPerPage;
    r[282] = sectorsPerPage;
    r[287] = mode2 ? 2 : 0;
    return r;
}

// A general vendor command record.
inline Bytes VendorRecord(BYTE code, BYTE variant, const Bytes& params = {}) {
    Bytes r(TARQ_VENDOR_RECORD_SIZE_65, 0);
    r[0] = code;
    r[1] = variant;
    if (!params.empty()) std::memcpy(r.data() + 4, params.data(), params.size());
    return r;
}

class TarqSimFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::Drives().Clear();
        opener = std::make_shared<TarqSim::TarqSimOpener>();
        openerGuard = std::make_unique<plat::ScopedDeviceOpener>(opener);
        drive = std::make_shared<TarqSim::TarqSimDrive>();
        opener->AttachDisk(kDisk, drive);
    }
    void TearDown() override {
        drive->ReleaseHang();
        cmd.reset();
        openerGuard.reset();
        plat::Drives().Clear();
    }

    // A command set for the bus kind (1: ATA PASS-THROUGH(12), 2: READ(10)/
    // WRITE(10), 3 and 4: task files), opened on the simulated drive.
    void Start(BYTE busKind = 1, BYTE retries = 6) {
        cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(busKind, "", 0);
        b.byRetryCount = retries;
        ASSERT_EQ(cmd->Init(&b), 1);
        ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    }

    // Headers of one group, in arrival order.
    std::vector<TarqSim::ReceivedHeader> HeadersOf(BYTE group) const {
        std::vector<TarqSim::ReceivedHeader> out;
        for (const auto& h : drive->Headers())
            if (h.group == group) out.push_back(h);
        return out;
    }

    plat::FakeClock clock{1000000, true};
    plat::ScopedClock clockGuard{clock};
    std::shared_ptr<TarqSim::TarqSimOpener> opener;
    std::unique_ptr<plat::ScopedDeviceOpener> openerGuard;
    std::shared_ptr<TarqSim::TarqSimDrive> drive;
    std::unique_ptr<CTarqCMD> cmd;
};

}  // namespace tarq_test
