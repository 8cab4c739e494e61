// The USB-bridge tunnel command set against its simulated controller: the
// tunnel's transfers and header sector, the reply check, status checks and
// polling, the close policy, the scan-firmware download and the refusals.
#include <gtest/gtest.h>

#include "common/Checksum.h"
#include "deviceio/FennCMD.h"
#include "deviceio/TarqProtocol.h"
#include "deviceio/sim/SimUsbDrives.h"
#include "tests/deviceio/UsbCmdTestSupport.h"

using namespace usbcmd_test;
using namespace CdbFields;
using plat::DataDir;

namespace {

class FennTest : public UsbCmdFixture<devsim::SimFennDrive, CFennCMD> {
  protected:
    void SetUp() override {
        UsbCmdFixture::SetUp();
        Start(CFennCMD::InitBlock("H:"));
    }
    static Bytes TunnelCdb(BYTE op, DWORD lba, WORD sectors) {
        Bytes c(16, 0);
        c[0] = op;
        PutBe32(&c[2], lba);
        PutBe16(&c[7], sectors);
        PutBe32(&c[9], TarqProtocol::kTunnelVendorTag);
        return c;
    }
};

TEST_F(FennTest, IdentifyIsAHeaderWriteAndATaggedReadOfTheSameSector) {
    EXPECT_EQ(cmd->MaxSectors(), 0x40000u);
    EXPECT_EQ(cmd->DeviceIo()->GetLockFlag(), 1u);
    BYTE id[512] = {};
    ASSERT_EQ(cmd->IdentifyDevice(id, 512), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id)), devsim::SimFennDrive::kFirmwareIdentify);

    auto log = sim->Log();
    ASSERT_EQ(log.size(), 2u);
    const Bytes& header = log[0].dataOut;
    ASSERT_EQ(header.size(), 512u);
    DWORD lba = GetLe32(&header[32 + 20]);
    EXPECT_EQ(lba % 16, 0u);
    EXPECT_LE(lba, 240u);
    EXPECT_EQ(log[0].cdb, TunnelCdb(0x2A, lba, 1));
    EXPECT_EQ(log[1].cdb, TunnelCdb(0x28, lba, 2));
    EXPECT_EQ(log[1].dir, DataDir::FromDevice);
    // The header: signature, command block, zero bytes 500-503, XOR word, marker.
    EXPECT_EQ(GetLe32(&header[4]), TarqProtocol::kReaderSignature[0]);
    EXPECT_EQ(header[32 + 2], 1);
    EXPECT_EQ(header[32 + 3], 0xA1);
    EXPECT_EQ(header[32 + 4], 0);
    EXPECT_EQ(GetLe16(&header[32 + 6]), 1);
    EXPECT_EQ(GetLe16(&header[32 + 0]), 0);
    EXPECT_EQ(GetLe32(&header[500]), 0u);
    EXPECT_EQ(PublicW32::CalcXorDword(header.data(), 512), 0u);
    EXPECT_EQ(GetLe32(&header[508]), TarqProtocol::kReaderMarker);

    // A status sector whose last byte equals the header's fails the command.
    sim->CorruptNextAnswer();
    EXPECT_EQ(cmd->IdentifyDevice(id, 512), 0);
    // Longer than the one-sector reply can hold: refused without a transfer.
    sim->ClearLog();
    BYTE big[600];
    EXPECT_EQ(cmd->IdentifyDevice(big, 513), 0);
    EXPECT_EQ(sim->RequestCount(), 0u);
}

TEST_F(FennTest, TunnelWritesCarryTheHeaderAndTheData) {
    Rec addr;
    addr.U32(0, 0x20003000);
    BYTE one = 0;
    ASSERT_EQ(cmd->WriteBuffer(addr.data(), &one, 0), 1);
    auto log = sim->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(GetBe16(&log[0].cdb[7]), 1);  // len 0: the header alone
    Bytes data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i);
    ASSERT_EQ(cmd->WriteBuffer(addr.data(), data.data(), 1024), 1);
    log = sim->Log();
    EXPECT_EQ(GetBe16(&log[1].cdb[7]), 3);  // len 1024: three sectors
    EXPECT_EQ(Bytes(log[1].dataOut.begin() + 512, log[1].dataOut.end()), data);
    EXPECT_EQ(sim->State().memory.Read(0x20003000, 1024), data);
    auto cmds = sim->Commands();
    EXPECT_EQ(cmds.back().block[3], 0xF3);
    EXPECT_EQ(cmds.back().block[4], 0x09);
    EXPECT_EQ(cmds.back().block[2], 0);

    // WriteFlash kind 2: chunks of 1024 bytes with their index at +5.
    Rec k2;
    k2.U32(0, 2);
    Bytes two(2048, 0x11);
    sim->ClearLog();
    ASSERT_EQ(cmd->WriteFlash(k2.data(), two.data(), 2048), 1);
    cmds = sim->Commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[cmds.size() - 2].block[5], 0);
    EXPECT_EQ(cmds.back().block[5], 1);
    EXPECT_EQ(GetLe16(&cmds.back().block[6]), 3);
    // A partial last chunk would be read past the caller's data.
    sim->ClearLog();
    EXPECT_EQ(cmd->WriteFlash(k2.data(), two.data(), 1500), 0);
    EXPECT_EQ(sim->RequestCount(), 0u);
}

TEST_F(FennTest, StatusChecksAndCompletionPolling) {
    // WriteFlash kind 0: status bit 8 fails it and marks the caller's buffer.
    Rec k0;
    k0.U32(0, 0).U32(20, 0x4000);
    Bytes data(512, 0);
    sim->QueueStatus({0x08});
    EXPECT_EQ(cmd->WriteFlash(k0.data(), data.data(), 512), 0);
    EXPECT_EQ(data[0], 2);
    data[0] = 0;
    sim->QueueStatus({0x04});  // not the tested bit
    EXPECT_EQ(cmd->WriteFlash(k0.data(), data.data(), 512), 1);
    auto cmds = sim->Commands();
    EXPECT_EQ(cmds[cmds.size() - 2].block[4], 0x07);
    EXPECT_EQ(GetLe32(&cmds[cmds.size() - 2].block[8]), 0x4000u);
    EXPECT_EQ(GetLe32(&cmds[cmds.size() - 2].block[12]), 512u);
    EXPECT_EQ(cmds.back().block[4], 0x06);  // the status query

    // Vendor kind 5: polled until the status is 0, then kind 9's read (from byte 516).
    Bytes result(100, 0x5D);
    sim->SetReply(0x18, result);
    sim->QueueStatus({1, 1, 0});
    Rec k5;
    k5.U32(0, 5).U8(4, 0x04).U8(24, 0x24).U8(36, 0x36).U8(37, 0x37).U8(38, 0x38).U16(18, 0x1818).U16(20, 0x2020)
        .U32(40, 0x40404040).U32(44, 0x44444444);
    Bytes out(100);
    std::size_t before = sim->Commands().size();
    auto start = plat::NowMs();
    ASSERT_EQ(cmd->ExecVendorCmd(k5.data(), out.data(), 100), 1);
    EXPECT_EQ(out, result);
    EXPECT_EQ(plat::NowMs() - start, 1500u);
    cmds = sim->Commands();
    cmds.erase(cmds.begin(), cmds.begin() + before);
    ASSERT_EQ(cmds.size(), 5u);
    EXPECT_EQ(cmds[0].block[4], 0x01);
    EXPECT_EQ(cmds[0].block[5], 0x24);
    EXPECT_EQ(GetLe32(&cmds[0].block[16]), 0x20201818u);
    EXPECT_EQ(GetLe32(&cmds[0].block[24]), 0x38373604u);
    EXPECT_EQ(cmds[4].block[4], 0x18);

    // Never complete: 41 queries, then 1 in the caller's buffer.
    sim->QueueStatus(std::vector<BYTE>(50, 1));
    before = sim->Commands().size();
    out[0] = 0;
    EXPECT_EQ(cmd->ExecVendorCmd(k5.data(), out.data(), 100), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(sim->Commands().size() - before, 1u + 41u);
}

TEST_F(FennTest, FlashCommandModeSelectsTheInfoBlockBehaviour) {
    BYTE buf[512];
    Rec ib;
    ib.U8(16, 0x16).U32(20, 0x2000).U16(28, 0x2828).U16(10, 0x1010).U16(12, 0x1212);
    ASSERT_EQ(cmd->ReadInfoBlock(ib.data(), buf, 512), 1);  // mode 0
    auto c = sim->Commands().back();
    EXPECT_EQ(c.block[4], 0x02);
    EXPECT_EQ(c.block[5], 0x16);
    EXPECT_EQ(GetLe32(&c.block[12]), 0x2828u);
    EXPECT_EQ(GetLe32(&c.block[16]), 0x10101212u);

    // WriteEx selector 1 sets the mode before its exchange, even when it fails.
    Rec ex;
    ex.U32(0, 1).U32(4, 1).U16(8, 0x0003).U16(10, 0x00AA).U16(12, 0x00BB).U16(18, 0x1234).U8(20, 0x20);
    sim->InjectFault(devsim::Fault::IoError);
    EXPECT_EQ(cmd->WriteEx(ex.data(), buf, 512), 0);
    EXPECT_EQ(cmd->FlashCommandMode(), 1);
    sim->ClearLog();
    EXPECT_EQ(cmd->ReadInfoBlock(ib.data(), buf, 512), 0);
    ex.U32(4, 2);
    ASSERT_EQ(cmd->WriteEx(ex.data(), buf, 512), 1);
    c = sim->Commands().back();
    EXPECT_EQ(GetLe32(&c.block[8]), ((((0xBBu << 8) | 0xAAu) << 16) | 0x1234u));
    EXPECT_EQ(GetLe32(&c.block[16]), 2u | (((3u * 2) | (0x1234u & 0xFE00)) << 7));
    sim->ClearLog();
    EXPECT_EQ(cmd->ReadInfoBlockEx(ib.data(), buf, 512), 1);
    EXPECT_EQ(sim->RequestCount(), 0u);
}

TEST_F(FennTest, ClosePolicy) {
    // A drive that answers with the firmware's signature stays open.
    cmd->CloseDevice();
    EXPECT_NE(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    // Kind 16 arms closing (and answers 0); opening again while open keeps it armed.
    Rec k16;
    k16.U32(0, 16);
    EXPECT_EQ(cmd->ExecVendorCmd(k16.data(), nullptr, 0), 0);
    EXPECT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    EXPECT_TRUE(cmd->CloseArmed());
    sim->ClearLog();
    cmd->CloseDevice();
    EXPECT_EQ(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim->RequestCount(), 0u);
    // A fresh open disarms; a drive that does not answer is closed.
    ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    EXPECT_FALSE(cmd->CloseArmed());
    sim->SetSilent(true);
    cmd->CloseDevice();
    EXPECT_EQ(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    sim->SetSilent(false);
}

TEST_F(FennTest, ScanFirmwareDownload) {
    Bytes image(3000, 0);
    image[1] = 0x00;
    image[2] = 0x12;
    image[3] = 0x34;
    sim->SetDownloadParam(0x1FFF0000);
    Rec k17;
    k17.U32(0, 17);
    ASSERT_EQ(cmd->ExecVendorCmd(k17.data(), image.data(), DWORD(image.size())), 1);
    EXPECT_TRUE(sim->RunsScanFirmware());
    Bytes sent = sim->Image();
    ASSERT_EQ(sent.size(), 6u * 512);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), sent.begin()));
    auto controls = sim->DownloadControls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0], std::make_pair(DWORD{0x1FFF0000}, BYTE{1}));
    EXPECT_EQ(controls[1], std::make_pair(DWORD{0x2468}, BYTE{0}));
    // The download commands carry a random tag in their first field.
    for (const auto& c : sim->Commands())
        if (c.block[3] == 0xA2 || c.block[3] == 0xA4) {
            EXPECT_EQ(GetLe16(&c.block[0]) % 16, 0) << int(c.block[3]);
        }

    // An image larger than the work buffer is refused.
    sim->ClearLog();
    std::vector<BYTE> huge(CFennCMD::kMaxImage + 1);
    EXPECT_EQ(cmd->ExecVendorCmd(k17.data(), huge.data(), DWORD(huge.size())), 0);
    EXPECT_EQ(sim->RequestCount(), 0u);
}

TEST_F(FennTest, RefusedRequests) {
    BYTE buf[4096] = {};
    Rec k0;
    k0.U32(0, 0).U16(18, 0).U32(28, 100);  // zero divisor
    Rec k23;
    k23.U32(0, 23).U16(16, 0);  // zero multiplier: no room for the reply
    Rec k1;
    k1.U32(0, 1);
    Rec k3;
    k3.U32(0, 3);
    Rec raw;
    raw.U32(0, 1).U16(8, 4);
    Rec k11;
    k11.U32(0, 11);
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    std::vector<Case> cases = {
        {"kind 0 divisor 0", [&] { return cmd->ExecVendorCmd(k0.data(), buf, 512); }},
        {"kind 23 multiplier 0", [&] { return cmd->ExecVendorCmd(k23.data(), buf, 512); }},
        {"kind 1 len 513", [&] { return cmd->ExecVendorCmd(k1.data(), buf, 513); }},
        {"kind 3 len 509", [&] { return cmd->ExecVendorCmd(k3.data(), buf, 509); }},
        {"raw read past buffer", [&] { return cmd->ReadRawCmd(raw.data(), buf, 2047); }},
        {"kind 11", [&] { return cmd->ExecVendorCmd(k11.data(), buf, 512); }},
        {"ReadBuffer", [&] { return cmd->ReadBuffer(raw.data(), buf, 512); }},
        {"GetCapacity", [&] { DWORD v; return cmd->GetCapacity(&v); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(sim->RequestCount(), 0u);
    // The limits themselves pass.
    EXPECT_EQ(cmd->ExecVendorCmd(k1.data(), buf, 512), 1);
    EXPECT_EQ(cmd->ExecVendorCmd(k3.data(), buf, 508), 1);
    k23.U16(16, 2).U32(28, 0x10).U32(32, 0x2);
    ASSERT_EQ(cmd->ExecVendorCmd(k23.data(), buf, 512), 1);
    auto c = sim->Commands().back();
    EXPECT_EQ(GetLe16(&c.block[6]), 2);
    EXPECT_EQ(GetLe32(&c.block[8]), 0x00020010u);
    EXPECT_EQ(GetLe32(&c.block[12]), 512u | (2u << 16));
    EXPECT_EQ(cmd->ReadRawCmd(raw.data(), buf, 2048), 1);
    EXPECT_EQ(LastCdb(), Cdb({0x28, 0, 0, 0, 0, 0, 0, 0x00, 0x04}));
}

}  // namespace
