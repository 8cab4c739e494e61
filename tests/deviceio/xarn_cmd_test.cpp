// The eMMC-reader command set against a simulated eMMC device behind a card
// reader: little-endian vendor fields inside the reader packets, big-endian
// standard READ(10)/WRITE(10), and the save/restore of the first sectors
// around identify and firmware-information reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "deviceio/USBDeviceIo.h"
#include "deviceio/XarnCMD.h"
#include "deviceio/sim/SimUsbDrives.h"
#include "tests/deviceio/UsbCmdTestSupport.h"

using namespace usbcmd_test;
using plat::DataDir;

namespace {

// The CDB a reader packet carried (byte 15 does not travel).
Bytes CdbOf(const devsim::SimPacketDevice::Command& c) {
    Bytes cdb(16, 0);
    cdb[0] = c.block[3];
    cdb[1] = c.block[4];
    std::memcpy(&cdb[2], &c.block[8], 4);
    cdb[6] = c.block[5];
    std::memcpy(&cdb[7], &c.block[6], 2);
    std::memcpy(&cdb[9], &c.block[12], 4);
    std::memcpy(&cdb[13], &c.block[16], 2);
    return cdb;
}

class XarnTest : public UsbCmdFixture<devsim::SimXarnDrive, CXarnCMD> {
  protected:
    void SetUp() override {
        UsbCmdFixture::SetUp();
        Start(CXarnCMD::InitBlock(0, "G:"));
    }
    Bytes LastPacketCdb() const {
        auto cmds = sim->Commands();
        return cmds.empty() ? Bytes() : CdbOf(cmds.back());
    }
};

TEST_F(XarnTest, RawTransfersInBothByteOrders) {
    ASSERT_NE(dynamic_cast<ZelUSBDeviceIo::CEMMCDeviceIo*>(cmd->DeviceIo().get()), nullptr);
    EXPECT_EQ(cmd->MaxSectors(), 0x10000u);
    Bytes data(1024, 0x5A);
    Rec raw;
    raw.U32(0, 0).U32(4, 0x12345678).U16(8, 2);
    ASSERT_EQ(cmd->WriteRawCmd(raw.data(), data.data(), 1024), 1);
    // Flag 0: opcode 0xBE with address and count little-endian, carried in a packet.
    EXPECT_EQ(LastPacketCdb(), Cdb({0xBE, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x02, 0x00}));
    // Flag 1: a plain WRITE(10), big-endian, on the wire as it is.
    raw.U32(0, 1);
    sim->ClearLog();
    ASSERT_EQ(cmd->WriteRawCmd(raw.data(), data.data(), 1024), 1);
    EXPECT_EQ(LastCdb(), Cdb({0x2A, 0x00, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x02}));
    EXPECT_EQ(sim->Log().size(), 1u);

    Bytes back(1024);
    raw.U32(0, 0);
    ASSERT_EQ(cmd->ReadRawCmd(raw.data(), back.data(), 1024), 1);
    EXPECT_EQ(back, data);
    EXPECT_EQ(LastPacketCdb(), Cdb({0xBD, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x02, 0x00}));
    // The transfer must fit the caller's buffer; the count must fit the maximum.
    sim->ClearLog();
    EXPECT_EQ(cmd->ReadRawCmd(raw.data(), back.data(), 1000), 0);
    EXPECT_EQ(cmd->WriteRawCmd(raw.data(), data.data(), 1000), 0);
    EXPECT_EQ(sim->RequestCount(), 0u);

    // Capacity: the reported last address plus one.
    sim->Disk().SetSectors(0x00200000);
    DWORD cap = 0;
    ASSERT_EQ(cmd->GetCapacity(&cap), 1);
    EXPECT_EQ(cap, 0x00200000u);
}

TEST_F(XarnTest, IdentifySavesAndRestoresTheFirstSectorsWithPauses) {
    Bytes first(1024);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = BYTE(i * 3 + 1);
    sim->Disk().Write(0, 2, first.data());
    sim->SetIdentifyClobbersBlock0(true);

    // len 600: two sectors saved, read and restored; the caller gets 600 bytes.
    Bytes out(600, 0);
    out.resize(700, 0xCC);
    out[0] = 5;  // 500 ms before the vendor read
    auto start = plat::NowMs();
    ASSERT_EQ(cmd->IdentifyDevice(out.data(), 600), 1);
    EXPECT_EQ(plat::NowMs() - start, 600u);  // 500 + 100 after
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data())), "XARN-EMMC FW 1.00");
    EXPECT_EQ(out[600], 0xCC);

    auto log = sim->Log();
    // Save (READ(10) of 2 sectors at 0), packet + answer read, restore (WRITE(10)).
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].cdb, Cdb({0x28, 0, 0, 0, 0, 0, 0, 0x00, 0x02}));
    EXPECT_EQ(log[3].cdb, Cdb({0x2A, 0, 0, 0, 0, 0, 0, 0x00, 0x02}));
    EXPECT_EQ(log[3].dataOut, first);
    EXPECT_EQ(LastPacketCdb(), Cdb({0xA1, 0, 0, 0, 0, 0, 0, 0x02, 0x00}));
    Bytes now(1024);
    sim->Disk().Read(0, 2, now.data());
    EXPECT_EQ(now, first);

    // First byte 0: no pause before, 100 ms after.
    out[0] = 0;
    start = plat::NowMs();
    ASSERT_EQ(cmd->IdentifyDevice(out.data(), 512), 1);
    EXPECT_EQ(plat::NowMs() - start, 100u);
}

TEST_F(XarnTest, GuardFailures) {
    BYTE out[512] = {};
    // A failed save sends nothing else.
    sim->InjectFault(devsim::Fault::IoError, [](const Bytes& c) { return c[0] == 0x28; });
    EXPECT_EQ(cmd->IdentifyDevice(out, 512), 0);
    EXPECT_EQ(sim->RequestCount(), 1u);
    // A failed restore turns a good vendor read into 0.
    sim->ClearLog();
    // The packet write and the restore look alike on the wire: fail the
    // second WRITE(10).
    auto writes = std::make_shared<int>(0);
    sim->InjectFault(devsim::Fault::IoError, [writes](const Bytes& c) { return c[0] == 0x2A && ++*writes == 2; }, 1);
    Rec sel;
    sel.U8(1, 0x07);
    EXPECT_EQ(cmd->ReadFwInfo(sel.data(), out, 512), 0);
    // Firmware information: no pauses, CDB bytes 2-5 = 01 01 00 00, B from the selector.
    EXPECT_EQ(LastPacketCdb(), Cdb({0xA5, 0, 0x01, 0x01, 0x00, 0x00, 0x07, 0x01, 0x00}));
    sim->ClearLog();
    EXPECT_EQ(cmd->ReadFwInfo(sel.data(), out, 512), 1);
    EXPECT_EQ(cmd->IdentifyDevice(out, 0), 0);
}

TEST_F(XarnTest, VendorSlotsLittleEndian) {
    BYTE buf[4096] = {};
    Rec fl;
    fl.U8(0, 0x0B).U32(4, 0x11223344).U32(8, 0x55667788).U16(12, 0x99AA);
    ASSERT_EQ(cmd->WriteFlash(fl.data(), buf, 1024), 1);
    EXPECT_EQ(LastPacketCdb(), Cdb({0xD3, 0, 0x44, 0x33, 0x22, 0x11, 0x0B, 0x02, 0x00, 0x88, 0x77, 0x66, 0x55, 0xAA, 0x99}));
    ASSERT_EQ(cmd->ReadFlash(fl.data(), buf, 512), 1);
    EXPECT_EQ(LastPacketCdb(), Cdb({0xD4, 0, 0x44, 0x33, 0x22, 0x11, 0x0B, 0x01, 0x00, 0x88, 0x77, 0x66, 0x55, 0xAA, 0x99}));
    ASSERT_EQ(cmd->ExecFlashCmd(fl.data(), buf, 16), 1);
    EXPECT_EQ(LastPacketCdb(), Cdb({0xD2, 0, 0x44, 0x33, 0x22, 0x11, 0x0B, 0x01, 0x00}));
    EXPECT_EQ(cmd->WriteFlash(fl.data(), nullptr, 512), 0);

    Rec addr;
    addr.U32(0, 0x20001000);
    ASSERT_EQ(cmd->ReadBuffer(addr.data(), buf, 1500), 1);
    EXPECT_EQ(LastPacketCdb(), Cdb({0xA3, 0x01, 0x00, 0x10, 0x00, 0x20, 0, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00}));
    Rec pair;
    pair.U32(0, 9).U32(4, 0x00ABCDEF);
    ASSERT_EQ(cmd->WriteBufferEx(pair.data(), nullptr, 0), 1);
    EXPECT_EQ(LastPacketCdb(), Cdb({0xA4, 0x01, 0xEF, 0xCD, 0xAB, 0x00, 0x01, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00}));
    ASSERT_EQ(sim->State().jumps.size(), 1u);
    EXPECT_EQ(sim->State().jumps[0].first, 0x00ABCDEFu);
    // One sector goes out whatever the length: a shorter buffer is not read
    // past, the sector is padded with zeros.
    Bytes shortData(512, 0xCC);
    for (DWORD len : {DWORD{0}, DWORD{100}, DWORD{512}, DWORD{600}}) {
        ASSERT_EQ(cmd->WriteBuffer(nullptr, shortData.data(), len), 1) << len;
        EXPECT_EQ(LastPacketCdb(), Cdb({0xA1, 0, 0, 0, 0, 0, 0, 0x01, 0x00}));
        Bytes want(512, 0);
        std::fill_n(want.begin(), std::min<DWORD>(len, 512), 0xCC);
        EXPECT_EQ(sim->Commands().back().dataOut, want) << len;
    }

    Rec v1;
    v1.U32(0, 1).U32(4, 0x01020304).U8(8, 0x5E);
    ASSERT_EQ(cmd->ExecVendorCmd(v1.data(), buf, 1024), 1);
    EXPECT_EQ(LastPacketCdb(), Cdb({0xD1, 0x5E, 0, 0, 0, 0, 0, 0x02, 0x00, 0x04, 0x03, 0x02, 0x01}));
    Rec v2;
    v2.U32(0, 2).U32(4, 3);
    ASSERT_EQ(cmd->ExecVendorCmd(v2.data(), buf, 512), 1);
    EXPECT_EQ(LastPacketCdb()[0], 0xD5);
    sim->ClearLog();
    v2.U32(4, 4);
    EXPECT_EQ(cmd->ExecVendorCmd(v2.data(), buf, 512), 0);
    Rec v0;
    v0.U32(0, 0);
    std::vector<BYTE> big(128 * 512);
    EXPECT_EQ(cmd->ExecVendorCmd(v0.data(), big.data(), DWORD(big.size())), 0);  // seven-bit count
    Rec v9;
    v9.U32(0, 9);
    EXPECT_EQ(cmd->ExecVendorCmd(v9.data(), buf, 512), 0);

    // Slots this set answers without an exchange.
    EXPECT_EQ(cmd->WriteParam(nullptr, nullptr, 0), 1);
    EXPECT_EQ(cmd->ReadParam(nullptr, nullptr, 0), 1);
    EXPECT_EQ(cmd->ReadInfoBlock(nullptr, nullptr, 0), 1);
    EXPECT_EQ(cmd->ReadInfoBlockEx(nullptr, nullptr, 0), 1);
    EXPECT_EQ(cmd->WriteEx(nullptr, nullptr, 0), 1);
    EXPECT_EQ(cmd->ReadEx(nullptr, nullptr, 0), 1);
    EXPECT_EQ(cmd->ReadExtStatus(nullptr, 0), 1);
    EXPECT_EQ(sim->RequestCount(), 0u);
}

TEST_F(XarnTest, DirectIdentifyAndRawCdb) {
    Bytes out(600, 0);
    out.resize(700, 0xCC);
    ASSERT_EQ(cmd->ReadIdentifyDirect(out.data(), 600), 1);
    EXPECT_EQ(out[600], 0xCC);  // two sectors came, the caller gets 600 bytes
    EXPECT_EQ(LastPacketCdb(), Cdb({0xA1, 0, 0, 0, 0, 0, 0, 0x02, 0x00}));
    EXPECT_EQ(sim->Log().size(), 2u);  // no save, no restore

    Rec r;
    r.U8(0, 0xC9).U8(1, 0x02).U32(4, 1).U32(8, 0xA0A1A2A3).U8(12, 0xB0).U16(14, 0xC0C1).U32(16, 0xD0D1D2D3)
        .U16(20, 0xE0E1);
    BYTE buf[512];
    ASSERT_EQ(cmd->ExecRawCdb(r.data(), buf, 512), 1);
    EXPECT_EQ(LastPacketCdb(), Cdb({0xC9, 0x02, 0xA3, 0xA2, 0xA1, 0xA0, 0xB0, 0xC1, 0xC0, 0xD3, 0xD2, 0xD1, 0xD0, 0xE1, 0xE0}));
}

}  // namespace
