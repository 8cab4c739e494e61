/*
 * Exercises three ways of fetching a drive's identify page, and the probe that tries them in turn,
 * without real hardware. Each test scripts the requests a fake device should see and the answers
 * it gives, runs the code under test, then checks the return value, the caller's buffer, the
 * request log and sometimes the console text. The probe tests also route a disk number through the
 * drive registry to a device path, which a substituted opener turns into the fake or a simulated
 * drive.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "deviceio/sim/TarqSimDrive.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "ui/main/Identify.h"

namespace {

using plat::FakePassThrough;
using Kind = FakePassThrough::Kind;

std::vector<BYTE> Page() {
    std::vector<BYTE> p(IDENTIFY_PAGE_LEN);
    // Neighbouring bytes differ (1, 8, 15, ...), so a shifted copy fails the comparison. The first
    // byte is 1, not the 0xA5 that Buffer is filled with, so a copy from the start always shows.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<BYTE>(i * 7 + 1);
    return p;
}

// Both SCSI paths must send these twelve bytes. Byte 9 holds 0xEC, the same command code the ATA
// path is expected to send.
const std::vector<BYTE> kCdb = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0xEC, 0x00, 0x00};

// A caller's buffer that must stay as it was when a path fails.
struct Buffer {
    std::array<BYTE, IDENTIFY_PAGE_LEN> b;
    Buffer() { b.fill(0xA5); }
    bool Untouched() const {
        for (BYTE v : b)
            if (v != 0xA5) return false;
        return true;
    }
};

}  // namespace

TEST(Identify, EachPathSendsItsRequestAndCopiesThePage) {
    const auto page = Page();
    {
        FakePassThrough dev;
        dev.Expect(Kind::DriveCmd).DriveCommand(0xEC).Data(page);
        Buffer out;
        ASSERT_TRUE(IdentifyViaAta(&dev, out.b.data()));
        EXPECT_TRUE(std::equal(page.begin(), page.end(), out.b.begin()));
        const auto log = dev.Log();
        // Fatal on purpose: the lines below index log[0], which must exist.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].driveRegs[1], 1) << "sector count 1";
        EXPECT_EQ(log[0].driveRegs[3], 1) << "one sector back";
        EXPECT_EQ(log[0].dataLen, IDENTIFY_PAGE_LEN);
        EXPECT_TRUE(dev.AllDone());
    }
    struct Case {
        bool (*fn)(plat::IPassThrough*, BYTE*);
        bool direct;
        DWORD timeoutMs;
    };
    // The two SCSI paths share one command block and differ here only in direct I/O and timeout,
    // so one loop covers both.
    for (const Case& c : {Case{IdentifyViaScsi, false, 2000}, Case{IdentifyViaScsiDirect, true, 10000}}) {
        FakePassThrough dev;
        dev.ExpectCdb(kCdb).Dir(plat::DataDir::FromDevice).Length(512).Data(page);
        Buffer out;
        ASSERT_TRUE(c.fn(&dev, out.b.data())) << "direct " << c.direct;
        EXPECT_TRUE(std::equal(page.begin(), page.end(), out.b.begin()));
        const auto log = dev.Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].directIo, c.direct);
        EXPECT_EQ(log[0].timeoutMs, c.timeoutMs);
        EXPECT_TRUE(dev.AllDone()) << (dev.Mismatches().empty() ? "" : dev.Mismatches()[0]);
    }
}

// A command that reached the drive and came back refused is a failure, not a
// page: SCSI status, sense, the ATA status register, a short transfer, and a
// host or driver error (which the transport reports as a failed call).
TEST(Identify, ScsiPathsFailOnEveryRefusalAndLeaveTheBufferAlone) {
    struct Case {
        const char* name;
        std::function<void(FakePassThrough::Step&)> answer;
        // True for rows where the call itself fails, which must print one error line. The rows
        // where the drive answers with a refusal must print nothing.
        bool consoleLine;
    };
    const std::vector<BYTE> illegal = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
    // The first lambda holds the sense bytes by reference, so they are declared before this table
    // and outlive it.
    const Case cases[] = {
        {"check condition", [&](FakePassThrough::Step& s) { s.Check(illegal); }, false},
        {"busy", [](FakePassThrough::Step& s) { s.scsiStatus = 0x08; }, false},
        {"ATA error in the registers", [](FakePassThrough::Step& s) { s.AtaRegisters(0x51, 0x04); }, false},
        {"short transfer", [](FakePassThrough::Step& s) { s.Short(256); }, false},
        {"host error", [](FakePassThrough::Step& s) { s.Fail(plat::PtStatus::IoError, EIO); }, true},
        {"no permission", [](FakePassThrough::Step& s) { s.Fail(plat::PtStatus::IoError, EPERM); }, true},
    };
    const auto page = Page();
    for (const Case& c : cases) {
        for (auto fn : {IdentifyViaScsi, IdentifyViaScsiDirect}) {
            FakePassThrough dev;
            // The step gets the page as well as the refusal, so a false result can't be put down
            // to a page that was never supplied.
            c.answer(dev.ExpectCdb(kCdb).Data(page));
            Buffer out;
            // Googletest allows one stdout capture at a time, so each one is closed by
            // GetCapturedStdout before the next pass opens another.
            testing::internal::CaptureStdout();
            EXPECT_FALSE(fn(&dev, out.b.data())) << c.name;
            const std::string console = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(out.Untouched()) << c.name;
            if (c.consoleLine) {
                // The first letter of the row's name picks the expected code: "host error" gives
                // EIO, anything else EPERM. A new row with consoleLine set has to fit this choice.
                const int err = c.name[0] == 'h' ? EIO : EPERM;
                EXPECT_EQ(console, "DeviceIoControl错误!\nErrorCode=" + std::to_string(err) + "\n") << c.name;
            } else {
                EXPECT_EQ(console, "") << c.name;
            }
        }
    }
    // The registers of a clean completion brought back anyway are no refusal.
    FakePassThrough dev;
    // Status 0x50 differs from the refused 0x51 only in its lowest bit, so the mere presence of
    // registers must not count as an error.
    dev.ExpectCdb(kCdb).Data(page).AtaRegisters(0x50);
    Buffer out;
    EXPECT_TRUE(IdentifyViaScsi(&dev, out.b.data()));
}

TEST(Identify, AtaPathFailsSilentlyAndNoDeviceSendsNothing) {
    // Pass 0 has the drive answer with error registers, pass 1 has the call itself fail. Unlike
    // the SCSI paths, this one must stay quiet even in the second case.
    for (int refusal = 0; refusal < 2; ++refusal) {
        FakePassThrough dev;
        auto& step = dev.Expect(Kind::DriveCmd).Data(Page());
        if (refusal == 0) step.Registers(0x51, 0x04);
        else step.Fail(plat::PtStatus::BadRequest, ENOTTY);
        Buffer out;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(IdentifyViaAta(&dev, out.b.data()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(out.Untouched());
    }
    Buffer out;
    EXPECT_FALSE(IdentifyViaAta(nullptr, out.b.data()));
    EXPECT_FALSE(IdentifyViaScsi(nullptr, out.b.data()));
    EXPECT_FALSE(IdentifyViaScsiDirect(nullptr, out.b.data()));
    EXPECT_TRUE(out.Untouched());
}

// The registry is reached through a global accessor, so TearDown removes the entry that SetUp made
// and later tests don't see it. The opener is declared before the scoped object because members
// are initialised in declaration order and the latter is built from it.
class IdentifyProbe : public testing::Test {
protected:
    static constexpr int kDisk = 29;
    void SetUp() override { plat::Drives().SetPhysical(kDisk, "/dev/probe-test"); }
    void TearDown() override { plat::Drives().RemovePhysical(kDisk); }
    std::shared_ptr<plat::FakeDeviceOpener> opener = std::make_shared<plat::FakeDeviceOpener>();
    plat::ScopedDeviceOpener scoped{opener};
};

TEST_F(IdentifyProbe, StopsAtTheFirstPathThatAnswers) {
    auto dev = std::make_shared<FakePassThrough>();
    // The script fixes the order: the ATA request fails first, then the first SCSI request
    // delivers the page.
    dev->Expect(Kind::DriveCmd).Fail(plat::PtStatus::BadRequest, ENOTTY);
    dev->ExpectCdb(kCdb).Data(Page());
    opener->Add("/dev/probe-test", dev);
    Buffer out;
    int kind = -1;
    // The captured text is discarded; this test makes no claim about it.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ProbeIdentify(kDisk, out.b.data(), kind));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kind, IDENTIFY_KIND_SCSI);
    EXPECT_EQ(dev->RequestCount(), 2u) << "the direct path is not tried";
    EXPECT_TRUE(dev->AllDone());
}

TEST_F(IdentifyProbe, FailsWhenNoPathAnswersOrTheDriveCannotBeOpened) {
    auto dev = std::make_shared<FakePassThrough>();
    // One refusal per path, in probing order. Only the last is a failed call on a SCSI path, so
    // exactly one console line is expected, carrying EIO as 5.
    dev->Expect(Kind::DriveCmd).Registers(0x51, 0x04);
    dev->ExpectCdb(kCdb).AtaRegisters(0x51, 0x04);
    dev->ExpectCdb(kCdb).Fail(plat::PtStatus::IoError, EIO);
    opener->Add("/dev/probe-test", dev);
    Buffer out;
    int kind = -1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ProbeIdentify(kDisk, out.b.data(), kind));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DeviceIoControl错误!\nErrorCode=5\n");
    EXPECT_TRUE(out.Untouched());
    // A failed probe must leave the caller's kind alone as well as the buffer.
    EXPECT_EQ(kind, -1);
    EXPECT_TRUE(dev->AllDone());

    opener->FailOpen("/dev/probe-test", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ProbeIdentify(kDisk, out.b.data(), kind));
    // The fixture registers only disk 29, so 30 has no path to open. Registering 30 there would
    // defeat this check.
    EXPECT_FALSE(ProbeIdentify(kDisk + 1, out.b.data(), kind)) << "no drive under that number";
    EXPECT_TRUE(out.Untouched());
}

// Nothing is scripted here: the simulated drive builds its own answer, so the probe is expected to
// succeed on its first path.
TEST_F(IdentifyProbe, SimulatedSataDriveAnswersTheAtaPath) {
    TarqSim::DriveConfig cfg;
    cfg.model = "TARQ PROBE MODEL";
    auto drive = std::make_shared<TarqSim::TarqSimDrive>(cfg);
    opener->Add("/dev/probe-test", drive->Open("/dev/probe-test"));
    Buffer out;
    int kind = -1;
    ASSERT_TRUE(ProbeIdentify(kDisk, out.b.data(), kind));
    EXPECT_EQ(kind, IDENTIFY_KIND_ATA);
    // Words 27-46: the model, two characters per word, first one high.
    EXPECT_EQ(out.b[54], 'A');
    // Word 27 starts at byte 27 * 2 = 54 and is stored low byte first, so "TA" lies in the buffer
    // as 'A', 'T'. Word 28 holds "RQ", which puts 'R' at byte 57.
    EXPECT_EQ(out.b[55], 'T');
    EXPECT_EQ(out.b[57], 'R');
}
