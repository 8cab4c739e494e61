// The USB-disk command set against its simulated controller: opcode
// fall-backs, data scrambling, the info-block families, the length checks
// and the CDB layouts (big-endian fields unless a field says otherwise).
#include <gtest/gtest.h>

#include <functional>

#include "deviceio/USBCMD.h"
#include "deviceio/sim/SimUsbDrives.h"
#include "tests/deviceio/UsbCmdTestSupport.h"

using namespace usbcmd_test;
using plat::DataDir;

namespace {

class UsbDiskTest : public UsbCmdFixture<devsim::SimUsbDiskDrive, CUSBCMD> {
  protected:
    void SetUp() override {
        UsbCmdFixture::SetUp();
        Start(CUSBCMD::InitBlock(1, "F:"));
    }
};

TEST(UsbScramble, ByteIndexXorIsItsOwnInverse) {
    Bytes b = {0, 0, 0, 0x10};
    ScrambleUsbData(b.data(), 3);
    EXPECT_EQ(b, (Bytes{0x00, 0x01, 0x02, 0x10}));
    Bytes big(600, 0xAA);
    ScrambleUsbData(big.data(), 600);
    EXPECT_EQ(big[256], 0xAA);  // index 256 mod 256 = 0
    EXPECT_EQ(big[257], 0xAB);
    ScrambleUsbData(big.data(), 600);
    EXPECT_EQ(big, Bytes(600, 0xAA));
}

TEST_F(UsbDiskTest, InitIdentifyFallbackAndCapacity) {
    EXPECT_EQ(cmd->ScrambleFlag(), 1u);
    EXPECT_EQ(cmd->MaxSectors(), 0x10000u);
    EXPECT_EQ(cmd->DeviceIo()->GetTimeout(), 10u);
    EXPECT_EQ(cmd->DeviceIo()->GetLockFlag(), 1u);

    // A controller that rejects 0xA1 but takes 0xC1: two commands, success.
    sim->RejectOpcode(0xA1);
    BYTE id[512];
    ASSERT_EQ(cmd->IdentifyDevice(id, 512), 1);
    auto log = sim->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].cdb, Cdb({0xA1}));
    EXPECT_EQ(log[1].cdb, Cdb({0xC1}));
    EXPECT_EQ(log[1].timeoutMs, 10000u);
    // None taken: three tries, then 0.
    sim->RejectOpcode(0xC1);
    sim->RejectOpcode(0xE1);
    sim->ClearLog();
    EXPECT_EQ(cmd->IdentifyDevice(id, 512), 0);
    EXPECT_EQ(sim->RequestCount(), 3u);

    // 1 GiB of 512-byte blocks.
    sim->State().disk.SetSectors(0x200000);
    DWORD cap = 0xDEAD;
    ASSERT_EQ(cmd->GetCapacity(&cap), 1);
    EXPECT_EQ(cap, 0x001FFFFFu);
    sim->InjectFault(devsim::Fault::IoError);
    EXPECT_EQ(cmd->GetCapacity(&cap), 0);
    EXPECT_EQ(cap, 0x001FFFFFu);
    EXPECT_EQ(cmd->ReadExtStatus(id, 512), 1);
}

TEST_F(UsbDiskTest, FlashDataIsScrambledOnTheWire) {
    Rec req;
    req.U8(0, 0x5A).U32(4, 0x01020304).U16(8, 1).U32(12, 0x00C0FFEE).U16(16, 0x1617);
    Bytes data(512, 0);
    ASSERT_EQ(cmd->WriteFlash(req.data(), data.data(), 512), 1);
    // The caller's buffer keeps the scrambled bytes.
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(data[1], 0x01);
    EXPECT_EQ(data[2], 0x02);
    auto log = sim->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cdb, Cdb({0xC7, 0, 0x00, 0xC0, 0xFF, 0xEE, 0x5A, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x16, 0x17}));
    EXPECT_EQ(log[0].dataOut, data);

    // Reading back unscrambles.
    Bytes back(512, 0x99);
    ASSERT_EQ(cmd->ReadFlash(req.data(), back.data(), 512), 1);
    EXPECT_EQ(back, Bytes(512, 0));
    EXPECT_EQ(LastCdb()[0], 0xC8);

    // 127 sectors are 65024 bytes; 128 would wrap the 16-bit count to 0.
    sim->ClearLog();
    std::vector<BYTE> big(128 * 512);
    req.U16(8, 128);
    EXPECT_EQ(cmd->WriteFlash(req.data(), big.data(), DWORD(big.size())), 0);
    EXPECT_EQ(cmd->ReadFlash(req.data(), big.data(), DWORD(big.size())), 0);
    req.U16(8, 2);
    EXPECT_EQ(cmd->WriteFlash(req.data(), big.data(), 1023), 0);  // len below the count
    EXPECT_EQ(sim->RequestCount(), 0u);
    req.U16(8, 127);
    EXPECT_EQ(cmd->WriteFlash(req.data(), big.data(), DWORD(big.size())), 1);
    EXPECT_EQ(sim->Log().back().dataLen, 65024u);
}

TEST_F(UsbDiskTest, BufferSelectorsAndLengthChecks) {
    Bytes pattern(1024);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = BYTE(i + 5);
    Rec w;
    w.U32(0, 0x2000).U16(4, 2).U32(8, 0);
    ASSERT_EQ(cmd->WriteBuffer(w.data(), pattern.data(), 1024), 1);
    // C is stored little-endian for selector 0.
    EXPECT_EQ(LastCdb(), Cdb({0xA2, 0, 0x00, 0x00, 0x20, 0x00, 0, 0x02, 0x00}));
    Bytes back(1024);
    sim->RejectOpcode(0xA3);
    ASSERT_EQ(cmd->ReadBuffer(w.data(), back.data(), 1024), 1);
    EXPECT_EQ(back, pattern);
    EXPECT_EQ(LastCdb(), Cdb({0xCA, 0, 0x00, 0x00, 0x20, 0x00, 0, 0x02, 0x00}));
    sim->ClearLog();
    EXPECT_EQ(cmd->ReadBuffer(w.data(), back.data(), 1023), 0);
    EXPECT_EQ(sim->RequestCount(), 0u);

    Rec s5a;
    s5a.U16(4, 100).U32(8, 0x5A).U16(12, 0x1213).U8(16, 0x16);
    ASSERT_EQ(cmd->WriteBuffer(s5a.data(), pattern.data(), 200), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xA2, 0x5A, 0, 0, 0, 100, 0x16, 0, 0, 0, 0, 0, 0, 0x12, 0x13}));
    EXPECT_EQ(sim->Log().back().dataLen, 200u);
    EXPECT_EQ(cmd->WriteBuffer(s5a.data(), pattern.data(), 99), 0);
    Rec s5b;
    s5b.U16(4, 0x40).U32(8, 0x5B);
    // (0xA3 is rejected by now, so the write form shows the layout.)
    ASSERT_EQ(cmd->WriteBuffer(s5b.data(), pattern.data(), 512), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xA2, 0x5B, 0, 0, 0, 0x40}));
    EXPECT_EQ(sim->Log().back().dataLen, 0x40u);

    // WriteEx and ReadEx accept only their two fixed sizes.
    Rec hdr;
    hdr.U8(0, 0xB9);
    sim->ClearLog();
    EXPECT_EQ(cmd->WriteEx(hdr.data(), pattern.data(), 511), 0);
    EXPECT_EQ(sim->RequestCount(), 0u);
    EXPECT_EQ(cmd->WriteEx(hdr.data(), pattern.data(), 512), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xB9, 0x01}));
    hdr.U8(0, 0xEC);
    EXPECT_EQ(cmd->ReadEx(hdr.data(), back.data(), 23), 0);
    EXPECT_EQ(cmd->ReadEx(hdr.data(), back.data(), 100), 1);
    EXPECT_EQ(sim->Log().back().dataLen, 24u);

    // WriteBufferEx: selector 1 sets CDB byte 8; without data one zero byte goes.
    BYTE sel = 1;
    ASSERT_EQ(cmd->WriteBufferEx(&sel, nullptr, 0), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xA4, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0x05, 0x05}));
    EXPECT_EQ(sim->Log().back().dataLen, 1u);
    sel = 2;
    EXPECT_EQ(cmd->WriteBufferEx(&sel, nullptr, 0), 0);
}

TEST_F(UsbDiskTest, CommandRequestsAndInfoBlocks) {
    // ExecFlashCmd fills with 0xF1 and transfers the smaller of the field and len.
    Rec ex;
    ex.U8(0, 0x07).U16(2, 0x0104).U32(4, 0x0A0B0C0D).U16(24, 0x0002);
    BYTE st[512];
    sim->RejectOpcode(0xB0);
    EXPECT_EQ(cmd->ExecFlashCmd(ex.data(), st, 512), 0);
    EXPECT_EQ(st[0], 0xF1);
    EXPECT_EQ(st[511], 0xF1);
    EXPECT_EQ(LastCdb(), Cdb({0xB0, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0x07, 0x00, 0x02}));
    EXPECT_EQ(sim->Log().back().dataLen, 260u);

    // Family 0, type 2.
    Rec f0;
    f0.U8(0, 0x33).U16(2, 0x0011).U32(4, 0x100).U32(8, 64).U32(20, 0).U32(32, 2).U8(40, 0x80).U32(44, 1);
    BYTE buf[4096];
    ASSERT_EQ(cmd->ReadInfoBlock(f0.data(), buf, 100), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xB1, 0x11, 0, 0, 0x01, 0x00, 0x33, 0x82, 0x00, 0x00, 0x40, 0, 0x01}));
    EXPECT_EQ(sim->Log().back().dataLen, 64u);
    EXPECT_EQ(buf[64], 0xF1);  // beyond what came back
    EXPECT_EQ(cmd->ReadInfoBlock(f0.data(), buf, 63), 0);
    // Family 1, type 1: the 0xE5 write.
    Rec f1;
    f1.U8(0, 0x44).U16(2, 0x2021).U32(4, 0x01020304).U32(8, 2).U16(12, 0x1213).U16(14, 0x1415).U16(16, 0x1617)
        .U32(20, 1).U32(32, 1);
    ASSERT_EQ(cmd->ReadInfoBlock(f1.data(), buf, 1024), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xE5, 0x21, 0x01, 0x02, 0x03, 0x04, 0x44, 0x12, 0x13, 0x16, 0x17, 0x14, 0x15, 0x20, 0x21}));
    EXPECT_EQ(sim->Log().back().dir, DataDir::ToDevice);
    // Family 1, type 0: D = count << 16 | the value at 28.
    f1.U32(32, 0).U16(28, 0x2829);
    ASSERT_EQ(cmd->ReadInfoBlock(f1.data(), buf, 2), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xE6, 0x21, 0x01, 0x02, 0x03, 0x04, 0x44, 0, 0, 0x00, 0x02, 0x28, 0x29}));
    f1.U32(20, 2);
    EXPECT_EQ(cmd->ReadInfoBlock(f1.data(), buf, 2), 0);

    // ReadInfoBlockEx outside mode 2 never writes past the caller's length,
    // and unscrambles what it hands over.
    Bytes page(512, 0);
    sim->State().StoreFlash(0x300, page.data(), page.size());
    Rec ix;
    ix.U16(2, 0x0001).U32(4, 0x300).U32(8, 300).U32(20, 0).U32(36, 0);
    Bytes out(256, 0xEE);
    out.resize(260, 0x77);
    ASSERT_EQ(cmd->ReadInfoBlockEx(ix.data(), out.data(), 256), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xB2, 0x01, 0, 0, 0x03, 0x00, 0, 0x00, 0x00, 0x01, 0x2C}));
    EXPECT_EQ(sim->Log().back().dataLen, 300u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[5], 0x05);
    EXPECT_EQ(out[255], 0xFF);
    EXPECT_EQ(out[256], 0x77);
    // A count of 0 hands over nothing.
    ix.U32(8, 0);
    ASSERT_EQ(cmd->ReadInfoBlockEx(ix.data(), out.data(), 256), 1);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[255], 0xFF);
    // Mode 2 reads count sectors and needs room for them.
    ix.U32(8, 2).U32(36, 2);
    EXPECT_EQ(cmd->ReadInfoBlockEx(ix.data(), buf, 1023), 0);
    EXPECT_EQ(cmd->ReadInfoBlockEx(ix.data(), buf, 1024), 1);
    EXPECT_EQ(sim->Log().back().dataLen, 1024u);
}

TEST_F(UsbDiskTest, VendorParamAndRawCommands) {
    BYTE buf[2048] = {};
    // Generic: fields packed without gaps (direction at 2), sent big-endian.
    Rec g;
    g.U8(0, 0x9D).U8(1, 0x01).U32(2, 1).U32(6, 0xA0A1A2A3).U8(10, 0xB0).U16(11, 0xC0C1).U32(13, 0xD0D1D2D3)
        .U16(17, 0xE0E1).U8(19, 0xF0);
    ASSERT_EQ(cmd->ExecVendorCmd(g.data(), buf, 512), 1);
    EXPECT_EQ(LastCdb(),
              Cdb({0x9D, 0x01, 0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3, 0xE0, 0xE1, 0xF0}));
    EXPECT_EQ(sim->Log().back().dir, DataDir::FromDevice);

    // Hub number (the drive watcher's 0xC2 read).
    sim->State().hubNumber = 3;
    Rec hub;
    hub.U8(0, 0xC2).U8(14, 0x0F).U8(15, 0x02);
    ASSERT_EQ(cmd->ExecVendorCmd(hub.data(), buf, 512), 1);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(LastCdb(), Cdb({0xC2, 0x02, 0, 0, 0, 0, 0x0F, 0x01}));
    // A count that does not fit CDB byte 7 is refused.
    sim->ClearLog();
    std::vector<BYTE> big(256 * 512);
    EXPECT_EQ(cmd->ExecVendorCmd(hub.data(), big.data(), DWORD(big.size())), 0);
    EXPECT_EQ(sim->RequestCount(), 0u);

    Rec raw;
    raw.U8(0, 0xBF).U32(4, 0).U32(8, 0).U8(12, 0x12).U8(13, 0x13);
    ASSERT_EQ(cmd->ExecVendorCmd(raw.data(), nullptr, 0), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xBF, 0, 0x01, 0x12, 0x13}));
    EXPECT_EQ(sim->Log().back().dataLen, 0u);
    Rec e1;
    e1.U8(0, 0xE1).U32(16, 5);
    ASSERT_EQ(cmd->ExecVendorCmd(e1.data(), nullptr, 0), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xE1, 0x01}));

    Rec p;
    p.U8(0, 0x0A).U8(1, 0x0B).U32(4, 0x11121314).U16(8, 0x2122).U16(10, 0x3132);
    ASSERT_EQ(cmd->WriteParam(p.data(), buf, 512), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xB5, 0x0A, 0x11, 0x12, 0x13, 0x14, 0x0B, 0, 0, 0x00, 0x00, 0x31, 0x32, 0x21, 0x22}));
    ASSERT_EQ(cmd->ReadParam(p.data(), buf, 512), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xB6, 0x0A, 0x11, 0x12, 0x13, 0x14, 0x0B, 0, 0, 0, 0, 0, 0, 0x21, 0x22}));

    Rec fw;
    fw.U8(1, 0x09).U16(2, 0x0304);
    ASSERT_EQ(cmd->ReadFwInfo(fw.data(), buf, 512), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xA5, 0x09, 0, 0, 0, 0, 0x09, 0x04, 0x03}));

    Rec rw;
    rw.U32(0, 0).U32(4, 0x0000ABCD).U16(8, 2);
    ASSERT_EQ(cmd->WriteRawCmd(rw.data(), buf, 1024), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xBE, 0, 0x00, 0x00, 0xAB, 0xCD, 0, 0x00, 0x02}));
    EXPECT_EQ(cmd->WriteRawCmd(rw.data(), buf, 1023), 0);
    rw.U32(0, 1);
    ASSERT_EQ(cmd->ReadRawCmd(rw.data(), buf, 1024), 1);
    EXPECT_EQ(LastCdb(), Cdb({0x28, 0, 0x00, 0x00, 0xAB, 0xCD, 0, 0x00, 0x02}));
}

}  // namespace
