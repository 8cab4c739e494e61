// A produced drive's normal firmware started from what its NAND holds: the
// images reach RAM where the readers look for them, and a change to the
// stored bytes shows there.
#include "tests/support/NormalCodeStart.h"

#include <gtest/gtest.h>

#include "deviceio/sim/TarqSimDrive.h"
#include "tests/scan/ScanFixture.h"

namespace {

using Bytes = std::vector<BYTE>;

// Both tests fetch the same produced drive, put its NAND behind a simulated drive, swap that in
// with Attach and start the normal code, then compare RAM with the images the produced drive
// keeps. One uses the NAND as produced, the other a copy with one byte edited.
class NormalCodeStartTest : public scantest::ScanTest {
  protected:
    // The returned pointer is dropped here, so each test fetches the drive again and asserts that
    // it is not null.
    static void SetUpTestSuite() { testsupport::GetProducedDrive(Name()); }
    static std::string Name() { return testsupport::ProducibleDriveNames().front(); }

    void Attach(std::shared_ptr<TarqSim::TarqSimDrive> sim) {
        // The old command object goes before the drive it was opened on is replaced; OpenCmd comes
        // last so that it finds the new one.
        cmd.reset();
        simDrive = std::move(sim);
        OpenCmd();
    }
    Bytes Ram(DWORD at, std::size_t n) const { return simDrive->PeekMemory(at, static_cast<DWORD>(n)); }
};

TEST_F(NormalCodeStartTest, TheImagesOfTheNandReachRamAndTheDriveRunsCode) {
    const testsupport::ProducedDrive* d = testsupport::GetProducedDrive(Name());
    ASSERT_NE(d, nullptr);
    Attach(d->MakeSimDrive(2));
    // Without this check, a drive already running CODE would satisfy the later comparison.
    ASSERT_NE(simDrive->RunningCode(), "CODE");
    std::string why;
    ASSERT_TRUE(testsupport::StartProducedNormalCode(*d, *simDrive, cmd.get(), why)) << why;
    EXPECT_EQ(simDrive->RunningCode(), "CODE");
    EXPECT_EQ(Ram(testsupport::kNormalCodeUdpRam, d->g3Udp.size()), d->g3Udp);
    EXPECT_EQ(Ram(testsupport::kNormalCodeG0UdpRam, d->g0Udp.size()), d->g0Udp);
    EXPECT_EQ(Ram(testsupport::kNormalCodeIndexRam, d->index.size()), d->index);
    EXPECT_EQ(Ram(testsupport::kNormalCodeSuperIndexRam, d->superIndex.size()), d->superIndex);
}

TEST_F(NormalCodeStartTest, AChangedStoredUdpByteShowsInRam) {
    const testsupport::ProducedDrive* d = testsupport::GetProducedDrive(Name());
    ASSERT_NE(d, nullptr);
    auto nand = d->CopyNand();
    const DWORD at = 100;
    // XOR with a nonzero mask changes any value: 0x00 becomes 0x5A, 0xFF becomes 0xA5.
    const BYTE changed = static_cast<BYTE>(d->g3Udp[at] ^ 0x5A);
    ASSERT_TRUE(testsupport::RewriteFlyCode(*d, *nand, 0, at, {changed}, testsupport::Reseal::No));
    auto sim = std::make_shared<TarqSim::TarqSimDrive>(TarqSim::DriveConfig{},
                                                         std::make_shared<TarqSim::ModelNandStore>(nand));
    Attach(sim);
    testsupport::NormalCodeImages images;
    std::string why;
    // Reading the images before the start tells a failed NAND read from a failed load into RAM.
    ASSERT_TRUE(testsupport::ReadNormalCodeImages(*d, *simDrive, images, why)) << why;
    EXPECT_EQ(images.udp[at], changed);
    ASSERT_TRUE(testsupport::StartProducedNormalCode(*d, *simDrive, cmd.get(), why)) << why;
    EXPECT_EQ(Ram(testsupport::kNormalCodeUdpRam + at, 1), Bytes{changed});
    EXPECT_EQ(Ram(testsupport::kNormalCodeG0UdpRam, d->g0Udp.size()), d->g0Udp);
}

}  // namespace
