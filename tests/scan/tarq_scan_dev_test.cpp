// Scan devices on the simulated main-controller drive: each operation reaches
// the command object, and a failure leaves the command object's reason in the
// device's own store.
#include <gtest/gtest.h>

#include "scan/TarqScanDev.h"
#include "tests/deviceio/TarqTestSupport.h"

namespace {

using namespace tarq_test;
using scan::CTarqNorScanDev;
using scan::CTarqPreScanDev;

// The fixture supplies drive and cmd. Each test calls Start before it builds a device from
// cmd.get(), and the device holds no ownership, so cmd must outlive it.
class TarqScanDevTest : public TarqSimFixture {};

TEST_F(TarqScanDevTest, PagesGoOutAndComeBackThroughTheDevice) {
    Start();
    CTarqNorScanDev dev(cmd.get(), nullptr);
    // 65024 is 127 * 512, so the 4096-byte transfers below fit in one call.
    EXPECT_EQ(dev.GetMaxDataLen(), 65024u);
    // One request block serves the write and both reads, which ties all three to the same flash
    // address.
    Bytes block = FlashRequest(0, 5, 1, 0, 8, 0);
    Bytes page = Pattern(4096, 3);
    ASSERT_EQ(dev.ScanDataOut(block.data(), page.data(), 4096), 1);
    Bytes back(4096, 0);
    ASSERT_EQ(dev.ScanDataIn(block.data(), back.data(), 4096), 1);
    EXPECT_EQ(back, page);

    // The pre-scan device reaches the same pages.
    CTarqPreScanDev pre(cmd.get(), nullptr);
    // A fresh zeroed buffer is needed here: back already equals page, so reusing it would pass
    // even if nothing were read.
    Bytes again(4096, 0);
    ASSERT_EQ(pre.ScanDataIn(block.data(), again.data(), 4096), 1);
    EXPECT_EQ(again, page);
    EXPECT_EQ(dev.GetFirstErrorCode(), 0);
    EXPECT_EQ(pre.GetFirstErrorCode(), 0);
}

TEST_F(TarqScanDevTest, InformationBlocksIgnoreTheFourthArgument) {
    Start();
    // Two different patterns, so an operation that fetched the other block would fail the
    // comparison.
    drive->SetInfoBlock(1, Pattern(512, 1));
    drive->SetInfoBlock(2, Pattern(512, 2));
    CTarqNorScanDev dev(cmd.get(), nullptr);
    // The block is 288 bytes; the byte behind it belongs to someone else and
    // must not reach the drive.
    Bytes param(289, 0), out(512, 0);
    // The marks sit at the edges of what is sent: the header's params start at param[1], so
    // param[287] arrives as params[286].
    param[1] = 0x5A;
    param[287] = 0x6B;
    param[288] = 0xEE;
    ASSERT_EQ(dev.ScanParamOp1(param.data(), out.data(), 512), 1);
    EXPECT_EQ(out, Pattern(512, 1));
    // The odd fourth argument must change neither the result nor the header; out still holds block
    // 1 here, so only a real transfer can make it match block 2.
    ASSERT_EQ(dev.ScanParamOp2(param.data(), out.data(), 512, 0xDEADBEEF), 1);
    EXPECT_EQ(out, Pattern(512, 2));
    const auto hs = HeadersOf(0x52);
    // One header per operation; the assertion also guards the hs[1] access below.
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_EQ(hs[1].subCode, 2);
    for (const auto& h : hs) {
        EXPECT_EQ(h.params[0], 0x5A);
        EXPECT_EQ(h.params[286], 0x6B);
        // This is where param[288] would land, one place lower; 0 instead of 0xEE shows that the
        // copy stopped at 288 bytes.
        EXPECT_EQ(h.params[287], 0);
    }
}

TEST_F(TarqScanDevTest, FailuresAreCopiedFirstStaysLastChanges) {
    Start(1, 1);
    CTarqNorScanDev dev(cmd.get(), nullptr);
    Bytes block = FlashRequest(0, 0, 0, 0, 8, 0);
    Bytes buf(4096, 0);
    drive->InjectFault(TarqSim::Fault::StatusFailed, -1, 0x50);
    EXPECT_EQ(dev.ScanDataIn(block.data(), buf.data(), 4096), 0);
    EXPECT_EQ(dev.GetFirstErrorKey(), TARQ_CMD_MODULE_KEY);
    EXPECT_EQ(dev.GetFirstErrorCode(), TARQ_ERR_STATUS);
    // The device hands out its code as a short, so the command object's code is narrowed before
    // the two are compared.
    EXPECT_EQ(dev.GetFirstErrorCode(), static_cast<short>(cmd->GetFirstErrorCode()));

    // A second failure with a command object whose first error is the same
    // only renews the device's last error.
    drive->ClearFaults();
    // The earlier fault is cleared first, so this failure can come only from the one set for 0x52.
    drive->InjectFault(TarqSim::Fault::StatusFailed, -1, 0x52);
    Bytes status(512, 0);
    Bytes erase = FlashRequest(0, 0, 0, 0, 8, 0);
    erase[282] = 0x60;
    EXPECT_EQ(dev.SendScanCmd(erase.data(), status.data(), 512), 0);
    EXPECT_EQ(dev.GetFirstErrorCode(), TARQ_ERR_STATUS);
    EXPECT_EQ(dev.GetLastErrorCode(), TARQ_ERR_STATUS);
}

TEST_F(TarqScanDevTest, ACommandObjectWithoutReasonLeavesCodeZero) {
    Start();
    CTarqPreScanDev pre(cmd.get(), nullptr);
    Bytes param(288, 0);
    // The command set refuses a transfer without a buffer, before the drive.
    EXPECT_EQ(pre.ScanParamOp1(param.data()), 0);
    // Holds only while Start itself leaves no command in the drive's log.
    EXPECT_TRUE(drive->Commands().empty());
    EXPECT_EQ(pre.GetFirstErrorCode(), 0);
    // The key is copied even though the code is 0, so a caller can't take a zero code to mean that
    // nothing was stored.
    EXPECT_EQ(pre.GetFirstErrorKey(), cmd->GetPartNameOfFirstErr());
    EXPECT_EQ(pre.GetLastErrorCode(), 0);
}

TEST_F(TarqScanDevTest, PlaceholdersKeepTheirConstantsAndTouchNothing) {
    Start();
    CTarqNorScanDev dev(cmd.get(), nullptr);
    BYTE b[4] = {};
    EXPECT_EQ(dev.Placeholder5(b, b, 4), 1);
    EXPECT_EQ(dev.Placeholder7(b, b, 4, 4), 1);
    EXPECT_EQ(dev.Placeholder8(b, b, 4), 1);
    EXPECT_EQ(dev.Placeholder9(b, b, 4), 1);
    EXPECT_EQ(dev.Placeholder10(b, b, 4), 1);
    EXPECT_EQ(dev.Placeholder11(b, 4), 1);
    // From 12 to 17 the fixed result is 0, yet it is no failure: the checks after the calls expect
    // no command and no stored error.
    EXPECT_EQ(dev.Placeholder12(b, b, 4, 4), 0);
    EXPECT_EQ(dev.Placeholder13(b, b, 4, 4), 0);
    EXPECT_EQ(dev.Placeholder14(b, 4), 0);
    EXPECT_EQ(dev.Placeholder15(b, b, 4, 4), 0);
    EXPECT_EQ(dev.Placeholder16(b, b, 4, 4), 0);
    EXPECT_EQ(dev.Placeholder17(b, b, 4, 4), 0);
    EXPECT_EQ(dev.Placeholder18(b, b, 4), 1);
    EXPECT_TRUE(drive->Commands().empty());
    EXPECT_EQ(dev.GetFirstErrorKey(), "");

    // The interface's own maximum is 0.
    struct Bare : scan::CNorScanBaseDev {
        // Bare overrides just enough to be instantiated and leaves GetMaxDataLen to the base. A
        // new pure virtual function in the interface needs an override here too, or bare won't
        // compile.
        int ScanDataOut(BYTE*, BYTE*, DWORD) override { return 0; }
        int ScanDataIn(BYTE*, BYTE*, DWORD) override { return 0; }
        int ScanParamOp1(BYTE*, BYTE*, DWORD) override { return 0; }
        int ScanParamOp2(BYTE*, BYTE*, DWORD, DWORD) override { return 0; }
        int Placeholder5(BYTE*, BYTE*, DWORD) override { return 0; }
        int SendScanCmd(BYTE*, BYTE*, DWORD) override { return 0; }
        int Placeholder7(BYTE*, BYTE*, DWORD, DWORD) override { return 0; }
        int Placeholder8(BYTE*, BYTE*, DWORD) override { return 0; }
        int Placeholder9(BYTE*, BYTE*, DWORD) override { return 0; }
        int Placeholder10(BYTE*, BYTE*, DWORD) override { return 0; }
        int Placeholder11(BYTE*, DWORD) override { return 0; }
    } bare;
    EXPECT_EQ(bare.GetMaxDataLen(), 0u);
}

}  // namespace
