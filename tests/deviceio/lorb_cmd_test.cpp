// The USB flash-disk command set against its simulated controller: the CDB
// each slot sends (big-endian fields), the even read, the two-step jump and
// the refusals.
#include <gtest/gtest.h>

#include <functional>

#include "deviceio/LorbCMD.h"
#include "deviceio/USBDeviceIo.h"
#include "deviceio/sim/SimUsbDrives.h"
#include "tests/deviceio/UsbCmdTestSupport.h"

using namespace usbcmd_test;
using plat::DataDir;

namespace {

class LorbTest : public UsbCmdFixture<devsim::SimLorbDrive, CLorbCMD> {
  protected:
    void SetUp() override {
        UsbCmdFixture::SetUp();
        Start(CLorbCMD::InitBlock(0, "E:"));
    }
};

// Walks one drive through its life in order: open from the fixture, exchanges, close, reopen,
// second close. The later steps depend on the handle state the earlier ones leave.
TEST_F(LorbTest, InitOpenIdentifyCapacityAndClose) {
    EXPECT_EQ(cmd->MaxSectors(), 0x40000u);
    auto dev = cmd->DeviceIo();
    ASSERT_NE(dynamic_cast<ZelUSBDeviceIo::CU20DeviceIo*>(dev.get()), nullptr);
    EXPECT_EQ(dev->GetTimeout(), 60u);
    EXPECT_EQ(dev->GetLockFlag(), 0u);
    EXPECT_NE(cmd->GetHandle(), INVALID_HANDLE_VALUE);

    BYTE id[512];
    ASSERT_EQ(cmd->IdentifyDevice(id, sizeof id), 1);
    // The string ends at the first zero byte of the reply, so the rest of the 512 bytes is not
    // compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id)), "LORB-UFD FW 1.00");
    EXPECT_EQ(LastCdb(), Cdb({0xC5}));
    EXPECT_EQ(sim->Log().back().dir, DataDir::FromDevice);

    // The capacity answer is the number of the last sector, not the count: 0x200000 sectors give
    // 0x1FFFFF.
    sim->State().disk.SetSectors(0x200000);
    DWORD cap = 0;
    ASSERT_EQ(cmd->GetCapacity(&cap), 1);
    EXPECT_EQ(cap, 0x1FFFFFu);
    EXPECT_EQ(LastCdb(), Cdb({0x25, 0, 0, 0, 0, 0, 0, 0x01, 0x00}));

    // Slots without an exchange of their own.
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
    EXPECT_EQ(cmd->GetPartNameOfFirstErr(), "");
    EXPECT_EQ(cmd->IsRealDevice(), 1);
    EXPECT_EQ(cmd->VendorDataIn(id, 512), 0);
    EXPECT_EQ(cmd->GetDevicePath(), "");

    // Closing waits two seconds only where the system reports version 10.
    auto t0 = plat::NowMs();
    // The time is compared for equality, so even a short wait in this close would fail the test.
    // Afterwards the handle is invalid and an identify is refused.
    cmd->CloseDevice();
    EXPECT_EQ(plat::NowMs(), t0);
    EXPECT_EQ(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(cmd->IdentifyDevice(id, sizeof id), 0);
    // The second close needs an open handle again. The system version is changed only after this,
    // so that close is the one that has to wait.
    ASSERT_EQ(cmd->OpenDevice(kDisk, "", 0), 1);
    UsbCmd::SetOsMajorVersion(10);
    t0 = plat::NowMs();
    cmd->CloseDevice();
    EXPECT_GE(plat::NowMs() - t0, 2000u);
}

// Each row calls one slot with a filled request and compares the whole CDB, the direction and the
// transfer length. The requests use a different value per field, so the expected bytes show which
// request offset lands where.
TEST_F(LorbTest, CdbLayoutsOfTheSlots) {
    BYTE buf[4096] = {};
    struct Case {
        const char* name;
        std::function<int()> call;
        Bytes cdb;
        DataDir dir;
        DWORD len;
    };
    Rec sel;
    sel.U8(1, 0x42);
    Rec wb0, wb1, wp0, wp1, fl0, flAll, fl1, fl3, rf0, rf1, ri2, rix2, ex, hdr, raw;
    // The address goes big-endian into bytes 2-5 and the count into 7-8: 0x12345678 and 3 become
    // 12 34 56 78 and 00 03, matching the 1536 bytes passed.
    wb0.U32(0, 0).U32(4, 0x12345678).U16(8, 3);
    wb1.U32(0, 1).U16(8, 2).U8(12, 0x9A);
    // The value at 4 picks the form: 0 gives opcode 0xD1, 1 gives 0xD7. In the 0xD1 form the count
    // comes from the length, rounded up, so 1000 bytes are sent as 2 sectors. In the 0xD7 form
    // bytes 7-8 carry the field at 14, and the sector count moves to byte 15, 3 for 1536 bytes.
    wp0.U8(0, 0x11).U32(4, 0).U32(8, 0xA1B2C3D4).U16(12, 0x5566);
    wp1.U8(0, 0x22).U32(4, 1).U32(8, 0x01020304).U16(14, 0x0708).U16(16, 0x090A);
    // Flash request: address at 12, count at 16.
    auto flash = [](Rec& r, DWORD kind) {
        // The count at 16 is sent as it stands: the rows that pass 512 bytes still expect 00 04 in
        // bytes 7-8. The other fields are shared by several opcodes, which pick different ones;
        // 0xD6, for example, takes bytes 9-12 from offset 28 where 0xD3 to 0xD5 use offset 24.
        r.U32(0, kind).U8(4, 0x44).U8(8, 0x88).U32(12, 0x00ABCDEF).U16(16, 4).U32(20, 0).U32(24, 0x24242424)
            .U32(28, 0x28282828).U8(36, 1).U8(40, 0).U32(44, 0x11223344).U8(48, 0x48);
    };
    flash(fl0, 0);
    flash(flAll, 0);
    // An address of all ones turns byte 1 of the 0xD2 write from 1 to 0; the other bytes follow
    // the same layout as in the plain write.
    flAll.U32(12, 0xFFFFFFFF);
    flash(fl1, 1);
    flash(fl3, 3);
    // Kind 3 carries the parameter layout of wp1 moved up by 52 bytes: 52+0 is the byte for CDB
    // byte 6, 52+4 the form, 52+8 the address, 52+14 and 52+16 the two words. Form 1 therefore
    // gives opcode 0xD7 here too, with byte 1 set to 1 for the write.
    fl3.U8(52, 0x33).U32(56, 1).U32(60, 0xCAFEF00D).U16(66, 0x0102).U16(68, 0x0304);
    flash(rf0, 0);
    flash(rf1, 1);
    flash(ri2, 2);
    flash(rix2, 2);
    // The byte at 44 becomes CDB byte 1, the address is at 12, and the 16-byte length is rounded
    // up to a count of 1.
    ex.U32(0, 0).U32(12, 0x1000).U8(8, 0x03).U8(44, 0x60);
    // WriteEx and ReadEx share this request but use it differently. The write sends the bytes at 8
    // and 9 as CDB bytes 7-8 and the one at 4 as byte 15; the read takes only byte 0 and fills 7-8
    // with the sector count of the length.
    hdr.U8(0, 0x5E).U8(4, 0x0F).U8(8, 0xAB).U8(9, 0xCD);
    raw.U32(0, 0).U32(4, 0x00010203).U16(8, 2);

    std::vector<Case> cases = {
        {"ReadExtStatus", [&] { return cmd->ReadExtStatus(buf, 512); }, Cdb({0xD2, 0x55}), DataDir::FromDevice, 512},
        {"ReadFwInfo", [&] { return cmd->ReadFwInfo(sel.data(), buf, 512); },
         Cdb({0xC6, 0x01, 0, 0, 0, 0, 0x42, 0x01, 0x00}), DataDir::FromDevice, 512},
        {"WriteBuffer 0", [&] { return cmd->WriteBuffer(wb0.data(), buf, 1536); },
         Cdb({0xC0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x00, 0x03}), DataDir::ToDevice, 1536},
        {"WriteBuffer 1", [&] { return cmd->WriteBuffer(wb1.data(), buf, 1024); },
         Cdb({0xED, 0x01, 0, 0, 0, 0, 0x9A, 0x00, 0x02}), DataDir::ToDevice, 1024},
        {"WriteParam 0", [&] { return cmd->WriteParam(wp0.data(), buf, 1000); },
         Cdb({0xD1, 0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0x11, 0x00, 0x02, 0, 0, 0, 0, 0x55, 0x66}), DataDir::ToDevice, 1000},
        {"ReadParam 1", [&] { return cmd->ReadParam(wp1.data(), buf, 1536); },
         Cdb({0xD7, 0x00, 0x01, 0x02, 0x03, 0x04, 0x22, 0x07, 0x08, 0, 0, 0, 0, 0x09, 0x0A, 0x03}),
         DataDir::FromDevice, 1536},
        // The 0xD2 write: D in the request's own byte order.
        {"WriteFlash 0", [&] { return cmd->WriteFlash(fl0.data(), buf, 2048); },
         Cdb({0xD2, 0x01, 0x00, 0xAB, 0xCD, 0xEF, 0x88, 0x00, 0x04, 0x44, 0x33, 0x22, 0x11, 0x24, 0x24}),
         DataDir::ToDevice, 2048},
        {"WriteFlash 0 all", [&] { return cmd->WriteFlash(flAll.data(), buf, 512); },
         Cdb({0xD2, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x88, 0x00, 0x04, 0x44, 0x33, 0x22, 0x11, 0x24, 0x24}),
         DataDir::ToDevice, 512},
        // The 0xD3 read: byte 13 = 1 because the flag at 20 is 0.
        {"WriteFlash 1 (0xD3 read)", [&] { return cmd->WriteFlash(fl1.data(), buf, 512); },
         Cdb({0xD3, 0x44, 0x00, 0xAB, 0xCD, 0xEF, 0x88, 0x00, 0x04, 0x24, 0x24, 0x24, 0x24, 0x01, 0x00}),
         DataDir::FromDevice, 512},
        {"WriteFlash 3", [&] { return cmd->WriteFlash(fl3.data(), buf, 512); },
         Cdb({0xD7, 0x01, 0xCA, 0xFE, 0xF0, 0x0D, 0x33, 0x01, 0x02, 0, 0, 0, 0, 0x03, 0x04, 0x01}), DataDir::ToDevice,
         512},
        {"ReadFlash 0", [&] { return cmd->ReadFlash(rf0.data(), buf, 2048); },
         Cdb({0xD2, 0x00, 0x00, 0xAB, 0xCD, 0xEF, 0x88, 0x00, 0x04, 0, 0, 0, 0, 0x24, 0x24, 0x01}),
         DataDir::FromDevice, 2048},
        {"ReadFlash 1 (0xD4)", [&] { return cmd->ReadFlash(rf1.data(), buf, 512); },
         Cdb({0xD4, 0x44, 0x00, 0xAB, 0xCD, 0xEF, 0x88, 0x00, 0x04, 0x24, 0x24, 0x24, 0x24, 0x01, 0x00, 0x01}),
         DataDir::FromDevice, 512},
        {"ReadInfoBlock 2 (0xD5)", [&] { return cmd->ReadInfoBlock(ri2.data(), buf, 512); },
         Cdb({0xD5, 0x44, 0x00, 0xAB, 0xCD, 0xEF, 0x88, 0x00, 0x04, 0x24, 0x24, 0x24, 0x24, 0, 0, 0x00}),
         DataDir::FromDevice, 512},
        {"ReadInfoBlockEx 2 (0xD6)", [&] { return cmd->ReadInfoBlockEx(rix2.data(), buf, 512); },
         Cdb({0xD6, 0x01, 0x00, 0xAB, 0xCD, 0xEF, 0x88, 0x00, 0x04, 0x28, 0x28, 0x28, 0x28, 0x00, 0x48, 0x01}),
         DataDir::FromDevice, 512},
        {"ExecFlashCmd", [&] { return cmd->ExecFlashCmd(ex.data(), buf, 16); },
         Cdb({0xD0, 0x60, 0, 0, 0x10, 0x00, 0x03, 0x00, 0x01}), DataDir::FromDevice, 16},
        {"WriteEx", [&] { return cmd->WriteEx(hdr.data(), buf, 512); },
         Cdb({0xEC, 0x01, 0, 0, 0, 0, 0x5E, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0, 0x0F}), DataDir::ToDevice, 512},
        {"ReadEx", [&] { return cmd->ReadEx(hdr.data(), buf, 512); },
         Cdb({0xEC, 0x00, 0, 0, 0, 0, 0x5E, 0x00, 0x01}), DataDir::FromDevice, 512},
        {"WriteRawCmd flag 0", [&] { return cmd->WriteRawCmd(raw.data(), buf, 1024); },
         Cdb({0xCE, 0, 0x00, 0x01, 0x02, 0x03, 0, 0x00, 0x02}), DataDir::ToDevice, 1024},
        {"ReadRawCmd", [&] { return cmd->ReadRawCmd(raw.data(), buf, 1024); },
         Cdb({0x28, 0, 0x00, 0x01, 0x02, 0x03, 0, 0x00, 0x02}), DataDir::FromDevice, 1024},
    };
    for (const auto& c : cases) {
        // Clearing the log for each row lets the size check prove that the slot sent exactly one
        // command; it also has to pass before log[0] may be used.
        sim->ClearLog();
        EXPECT_EQ(c.call(), 1) << c.name;
        auto log = sim->Log();
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_EQ(log[0].cdb, c.cdb) << c.name;
        EXPECT_EQ(log[0].dir, c.dir) << c.name;
        EXPECT_EQ(log[0].dataLen, c.len) << c.name;
    }
}

TEST_F(LorbTest, VendorOpcodesTable) {
    BYTE buf[2048] = {};
    struct Case {
        Rec req;
        DWORD len;
        Bytes cdb;
        DataDir dir;
    };
    // Fills bytes 1 to 39 with 0x80 plus their offset, so byte 5 holds 0x85. A field read from the
    // wrong offset then shows up in the CDB as a value that names that offset. The rows overwrite
    // only the fields they expect to see.
    auto base = [] {
        Rec r;
        for (std::size_t i = 1; i < 40; ++i) r.U8(i, BYTE(0x80 + i));
        return r;
    };
    std::vector<Case> cases;
    {
        Rec r = base();
        // Request opcode 0x11 is not sent itself: the opcode on the wire is the byte at 31, here
        // 0x3F, and the byte at 1 ends up in CDB byte 15. Length 0 means no data phase.
        r.U8(0, 0x11).U8(31, 0x3F).U8(1, 0x66);
        cases.push_back({r, 0, Cdb({0x3F, 0x01, 0x01, 0xFF, 0x01, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x66}), DataDir::None});
    }
    {
        Rec r = base();
        // The address comes from 16 and the second value from 20, while the count is worked out
        // from the length: 1024 bytes give 2.
        r.U8(0, 0xF5).U8(1, 0x07).U32(4, 1).U32(16, 0x01020304).U8(28, 0x28).U32(20, 0x0A0B0C0D).U8(29, 0x29);
        cases.push_back({r, 1024, Cdb({0xF5, 0x07, 0x01, 0x02, 0x03, 0x04, 0x28, 0x00, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0x29}),
                         DataDir::FromDevice});
    }
    {
        Rec r = base();
        r.U8(0, 0xD1).U8(12, 0x5C).U32(8, 0xDEADBEEF);
        cases.push_back({r, 1024, Cdb({0xD1, 0x5C, 0, 0, 0, 0, 0, 0x00, 0x02, 0xDE, 0xAD, 0xBE, 0xEF}), DataDir::FromDevice});
    }
    {
        Rec r = base();
        r.U8(0, 0xD3).U32(4, 0x11223344).U8(1, 0x01).U32(8, 0x55667788).U16(12, 0x99AA);
        cases.push_back({r, 512, Cdb({0xD3, 0, 0x11, 0x22, 0x33, 0x44, 0x01, 0x00, 0x01, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}),
                         DataDir::ToDevice});
    }
    {
        Rec r = base();
        // The count is the request's word at 28, not the length: bytes 7-8 read 00 28 although 512
        // bytes are transferred.
        r.U8(0, 0xDC).U8(33, 0x33).U32(20, 0x20212223).U8(9, 0x09).U16(28, 0x0028).U32(12, 0x12131415).U16(24, 0x2425);
        cases.push_back({r, 512, Cdb({0xDC, 0x33, 0x20, 0x21, 0x22, 0x23, 0x09, 0x00, 0x28, 0x12, 0x13, 0x14, 0x15, 0x24, 0x25}),
                         DataDir::FromDevice});
    }
    {
        Rec r = base();
        r.U8(0, 0xDD).U8(32, 0x7E).U16(30, 0x3132).U16(28, 0x0003);
        cases.push_back({r, 512, Cdb({0xDD, 0, 0x7E, 0x00, 0x31, 0x32, 0, 0x00, 0x03}), DataDir::FromDevice});
    }
    {
        Rec r = base();
        r.U8(0, 0xCB).U32(4, 0).U32(8, 0).U8(12, 0xC1).U8(13, 0xC2);
        cases.push_back({r, 0, Cdb({0xCB, 0, 0x01, 0xC1, 0xC2}), DataDir::None});
    }
    {
        // Any other opcode: the request's fields in their natural alignment, sent big-endian.
        Rec r;
        // Offset 13 is a gap, because the word after the byte at 12 must start at an even offset.
        // The CDB has no such gaps: B0 is followed directly by C0 C1, and the fields fill all 16
        // bytes. The 1 at offset 4 does not appear in the CDB.
        r.U8(0, 0x9C).U8(1, 0x01).U32(4, 1).U32(8, 0xA0A1A2A3).U8(12, 0xB0).U16(14, 0xC0C1).U32(16, 0xD0D1D2D3)
            .U16(20, 0xE0E1).U8(22, 0xF0);
        cases.push_back({r, 512, Cdb({0x9C, 0x01, 0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3, 0xE0, 0xE1, 0xF0}),
                         DataDir::FromDevice});
    }
    for (auto& c : cases) {
        sim->ClearLog();
        // The opcode is printed in hex on failure, since the rows carry no name.
        EXPECT_EQ(cmd->ExecVendorCmd(c.req.data(), buf, c.len), 1) << std::hex << int(c.req.data()[0]);
        auto log = sim->Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].cdb, c.cdb) << std::hex << int(c.req.data()[0]);
        EXPECT_EQ(log[0].dir, c.dir) << std::hex << int(c.req.data()[0]);
    }
}

TEST_F(LorbTest, EvenReadJumpHubAndTwoCommandOpcodes) {
    // ReadBuffer kind 0 with an odd count reads one sector more.
    Bytes pattern(2048);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = BYTE(i * 13);
    sim->State().memory.Write(0x4000, pattern.data(), pattern.size());
    Rec rb;
    rb.U32(0, 0).U32(4, 0x4000).U16(8, 3);
    // The buffer has room for the three sectors asked for and no more. The command reads four,
    // 2048 bytes, so the extra sector must not reach this buffer.
    Bytes out(1536, 0xEE);
    ASSERT_EQ(cmd->ReadBuffer(rb.data(), out.data(), 1536), 1);
    EXPECT_EQ(out, Bytes(pattern.begin(), pattern.begin() + 1536));
    EXPECT_EQ(LastCdb(), Cdb({0xC1, 0, 0x00, 0x00, 0x40, 0x00, 0, 0x00, 0x04}));
    EXPECT_EQ(sim->Log().back().dataLen, 2048u);
    sim->ClearLog();
    // One byte short of 3 * 512 is refused before anything is sent.
    EXPECT_EQ(cmd->ReadBuffer(rb.data(), out.data(), 1535), 0);
    EXPECT_EQ(sim->RequestCount(), 0u);
    // No sectors: nothing to copy back.
    rb.U16(8, 0);
    EXPECT_EQ(cmd->ReadBuffer(rb.data(), out.data(), 1536), 1);
    EXPECT_EQ(out, Bytes(pattern.begin(), pattern.begin() + 1536));
    // The log is emptied here so that the two-step jump below starts from zero and its count of 2
    // is its own.
    sim->ClearLog();

    // Two-step jump: V comes from bytes 4-7 of the two sectors read at P1.
    BYTE v[4] = {0x78, 0x56, 0x34, 0x12};
    // The four bytes are little-endian in memory, 78 56 34 12, and stand for 0x12345678; the jump
    // command then sends that value big-endian in bytes 2-5.
    sim->State().memory.Write(0x9000 + 4, v, 4);
    Rec pair;
    // The first value is passed on with the jump, in CDB bytes 9-12; the second is the address the
    // two sectors are read from. The caller's buffer plays no part, so null and length 0 are
    // accepted.
    pair.U32(0, 0xAABBCCDD).U32(4, 0x9000);
    ASSERT_EQ(cmd->WriteBufferEx(pair.data(), nullptr, 0), 1);
    auto log = sim->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].cdb, Cdb({0xC1, 0, 0x00, 0x00, 0x90, 0x00, 0, 0x00, 0x02}));
    EXPECT_EQ(log[1].cdb, Cdb({0xC3, 0x01, 0x12, 0x34, 0x56, 0x78, 0x01, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(log[1].dataLen, 0u);
    ASSERT_EQ(sim->State().jumps.size(), 1u);
    EXPECT_EQ(sim->State().jumps[0], std::make_pair(DWORD{0x12345678}, DWORD{0xAABBCCDD}));

    // The drive watcher's hub-number read.
    sim->State().hubNumber = 7;
    Rec hub;
    hub.U8(0, 0xF4).U8(14, 0x0F);
    BYTE h[512] = {};
    ASSERT_EQ(cmd->ExecVendorCmd(hub.data(), h, 512), 1);
    EXPECT_EQ(h[0], 7);
    EXPECT_EQ(LastCdb(), Cdb({0xF4, 0, 0, 0, 0, 0, 0x0F, 0x00, 0x01}));

    // 0xBC sends a bare command first; only the second result counts.
    sim->ClearLog();
    // The filter matches only the bare command, whose byte 1 is 0. The second one carries 0x02
    // there and goes through, so the call still answers 1.
    sim->InjectFault(devsim::Fault::CheckCondition, [](const Bytes& c) { return c[0] == 0xBC && c[1] == 0; });
    Rec bc;
    bc.U8(0, 0xBC).U8(1, 0x02).U32(4, 1);
    EXPECT_EQ(cmd->ExecVendorCmd(bc.data(), h, 512), 1);
    log = sim->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].cdb, Cdb({0xBC}));
    EXPECT_EQ(log[1].cdb, Cdb({0xBC, 0x02}));
}

TEST_F(LorbTest, RefusalsSendNothing) {
    // 0x10000 bytes are exactly 128 sectors, so the 128-sector request is refused for its count
    // and not for a short buffer.
    BYTE buf[0x10000] = {};
    Rec d0;
    d0.U8(0, 0xD0);
    Rec raw;
    // A count of 4 needs 2048 bytes, so the 2047 passed below is one too few.
    raw.U32(0, 1).U16(8, 4);
    Rec wbk;
    wbk.U32(0, 7);
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    std::vector<Case> cases = {
        // 128 sectors do not fit the seven-bit count field.
        {"0xD0 128 sectors", [&] { return cmd->ExecVendorCmd(d0.data(), buf, 65536); }},
        {"0xD0 null buffer", [&] { return cmd->ExecVendorCmd(d0.data(), nullptr, 512); }},
        {"identify null", [&] { return cmd->IdentifyDevice(nullptr, 512); }},
        {"identify len 0", [&] { return cmd->IdentifyDevice(buf, 0); }},
        {"raw read past buffer", [&] { return cmd->ReadRawCmd(raw.data(), buf, 2047); }},
        {"unknown buffer kind", [&] { return cmd->WriteBuffer(wbk.data(), buf, 512); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), 0) << c.name;
    // Checked once after all rows: a single request sent by any of them fails the test.
    EXPECT_EQ(sim->RequestCount(), 0u);
    // 127 sectors fit.
    EXPECT_EQ(cmd->ExecVendorCmd(d0.data(), buf, 127 * 512), 1);
    EXPECT_EQ(LastCdb(), Cdb({0xD0, 0, 0, 0, 0, 0, 0, 0x00, 0x7F}));

    // A set without a device-I/O object refuses everything.
    CLorbCMD bare;
    EXPECT_EQ(bare.IdentifyDevice(buf, 512), 0);
    EXPECT_EQ(bare.ExecVendorCmd(d0.data(), buf, 512), 0);
    EXPECT_EQ(bare.LockVolume(1), 0);
    EXPECT_EQ(bare.ReopenDevice(kDisk, 1, 0), 0);
}

}  // namespace
