// The USB, card-reader, NVMe and USB-to-M.2 device-I/O classes against the
// simulated devices: the CDBs and packets they put on the wire, the sense and
// trailer checks, the NVMe command and completion mapping and the bridge
// phases.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/Checksum.h"
#include "deviceio/CdbFields.h"
#include "deviceio/NVMeDeviceIo.h"
#include "deviceio/TarqProtocol.h"
#include "deviceio/USB2M2DeviceIo.h"
#include "deviceio/USBDeviceIo.h"
#include "deviceio/sim/SimNvme.h"
#include "deviceio/sim/SimPacketDevice.h"
#include "deviceio/sim/SimUsbDrives.h"
#include "platform/logsink.h"
#include "platform/passthrough_fake.h"
#include "platform/sat.h"
#include "tests/deviceio/DevIoTestSupport.h"
#include "tests/support/WaitUntil.h"

using namespace ZelDeviceIo;
using namespace ZelUSBDeviceIo;
using namespace ZelNVMEDevIo;
using namespace ZelPCIEDevIo;
using namespace CdbFields;
using devio_test::Bytes;
using plat::DataDir;
using testsupport::WaitUntil;

namespace {

using devio_test::Record;

// Builds the 16-byte CDB a test expects: the given head, then zeros. Comparing whole vectors this
// way also checks the zero padding the device class adds. The head must not exceed 16 bytes, since
// the index is not checked.
Bytes Cdb16(std::initializer_list<BYTE> head) {
    Bytes c(16, 0);
    std::size_t i = 0;
    for (BYTE b : head) c[i++] = b;
    return c;
}

// Shared base for the device tests: a simulated device is put behind a physical drive number, then
// a device-I/O object is opened on that number as a caller would open it. The test keeps the
// simulator pointer to script answers and read the request log.
class UsbDevIoTest : public devio_test::DevIoFixture {
  protected:
    // Both registrations are needed: the opener maps the node to the simulator, and the drive
    // table maps the number to the node that OpenPhysical looks for. The pointer comes back with
    // its own type, so a call can create, register and keep a simulator in one step.
    template <class Dev>
    std::shared_ptr<Dev> Register(int number, std::shared_ptr<Dev> dev) {
        opener->Add(dev->Node(), dev);
        plat::Drives().SetPhysical(number, dev->Node());
        return dev;
    }
    // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After
    // a failed open the caller still gets an object, and the test goes on with it closed.
    template <class Io>
    std::unique_ptr<Io> OpenOn(int number) {
        auto io = std::make_unique<Io>();
        EXPECT_EQ(io->OpenPhysical(number, 1, 0), 1);
        return io;
    }
};

// ---- factory -------------------------------------------------------------------

TEST_F(UsbDevIoTest, FactoryBuildsTheUsbNvmeAndBridgeTypes) {
    // One holder serves all the calls, so each check also shows that a new CreateDeviceIo replaces
    // the object the holder had before.
    CDevIoHolder holder;
    ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_NVME, holder, 0, 0, 30), 1);
    EXPECT_NE(dynamic_cast<NVMeDeviceIo*>(holder.Get().get()), nullptr);
    ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_U20, holder, 1, 0, 30), 1);
    EXPECT_NE(dynamic_cast<CU20DeviceIo*>(holder.Get().get()), nullptr);
    // The card-reader classes derive from CU20DeviceIo, so the cast before this one would also
    // pass for them. This negative check proves the plain USB class was built.
    EXPECT_EQ(dynamic_cast<CEMMCDeviceIo*>(holder.Get().get()), nullptr);
    ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_EMMC, holder, 1, 0, 30), 1);
    EXPECT_NE(dynamic_cast<CEMMCDeviceIo*>(holder.Get().get()), nullptr);
    ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_SD, holder, 1, 0, 30), 1);
    EXPECT_NE(dynamic_cast<CSdDeviceIo*>(holder.Get().get()), nullptr);
    EXPECT_NE(dynamic_cast<CU20DeviceIo*>(holder.Get().get()), nullptr);
    // The last three arguments are the lock flag, the 48-bit flag and the time-out. The getters
    // below must give back 0, 1 and 45, so swapping the two flags would show.
    ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_USB2M2, holder, 0, 1, 45), 1);
    auto dev = holder.Get();
    ASSERT_NE(dynamic_cast<CUSB2M2DeviceIo*>(dev.get()), nullptr);
    EXPECT_EQ(dev->GetTimeout(), 45u);
    EXPECT_EQ(dev->Get48BitFlag(), 1u);
    EXPECT_EQ(dev->GetLockFlag(), 0u);
    // The SATA-only slots answer as the Part's defaults say.
    EXPECT_EQ(dev->EnterVendorMode(), 1);
    EXPECT_EQ(dev->IsVendorMode(), 0);
    EXPECT_EQ(dev->SmartReadCmd(nullptr, 0, nullptr, 0), 0);
}

// ---- CU20DeviceIo ------------------------------------------------------------------

TEST_F(UsbDevIoTest, U20SendsTheRecordsCdbAsSixteenBytesWithTheDataPhase) {
    auto sim = Register(2, std::make_shared<devsim::SimLorbDrive>());
    auto io = OpenOn<CU20DeviceIo>(2);
    io->SetTimeout(7);

    // The pattern changes from byte to byte, so a shifted or constant buffer cannot pass the
    // comparison after the write and the read back.
    Bytes payload(1024);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = BYTE(i * 7);
    // The first argument of Record is the direction: 0 sends data to the device, 1 fetches it. CDB
    // byte 8 is 2 because 1024 bytes are two 512-byte sectors.
    Bytes wr = Record(0, {0xC0, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x02});
    ASSERT_EQ(io->SendRaw(wr.data(), DWORD(wr.size()), payload.data(), DWORD(payload.size())), 1);
    // Filled with 0xAA so that a read that returns 1 without delivering data fails the comparison.
    Bytes back(1024, 0xAA);
    Bytes rd = Record(1, {0xC1, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x02});
    ASSERT_EQ(io->SendRaw(rd.data(), DWORD(rd.size()), back.data(), DWORD(back.size())), 1);
    EXPECT_EQ(back, payload);

    auto log = sim->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].cdb, Cdb16({0xC0, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x02}));
    EXPECT_EQ(log[0].dir, DataDir::ToDevice);
    EXPECT_EQ(log[0].dataOut, payload);
    // SetTimeout takes seconds and the pass-through layer takes milliseconds: 7 becomes 7000.
    EXPECT_EQ(log[0].timeoutMs, 7000u);
    EXPECT_EQ(log[1].dir, DataDir::FromDevice);
    EXPECT_EQ(log[1].dataLen, 1024u);
    EXPECT_EQ(io->GetFirstError(), 0u);
}

// The cases run from refusals that send nothing to failures on the wire. Nearly every case opens
// its own object, so an error code kept from one case cannot answer for the next.
TEST_F(UsbDevIoTest, U20RefusesBadRecordsAndReportsFailures) {
    auto sim = Register(2, std::make_shared<devsim::SimLorbDrive>());
    BYTE buf[512];
    Bytes raw(24, 0);
    // A valid record has 20 bytes; 16 is too short and 24 too long, so the length must match
    // exactly. The raw buffer has 24 bytes, so neither length reads past its end.
    for (DWORD len : {16u, 24u}) {
        auto io = OpenOn<CU20DeviceIo>(2);
        EXPECT_EQ(io->SendRaw(raw.data(), len, buf, 512), 0) << len;
        EXPECT_EQ(io->GetFirstError(), DEVIO_ERR_BAD_ARGS) << len;
    }
    {
        auto io = OpenOn<CU20DeviceIo>(2);
        // The record itself is valid here. What is refused is a null data pointer together with a
        // length of 512.
        Bytes rd = Record(1, {0xC5});
        EXPECT_EQ(io->SendRaw(rd.data(), 20, nullptr, 512), 0);
        EXPECT_EQ(io->GetFirstError(), DEVIO_ERR_BAD_ARGS);
    }
    {
        // A direction other than 0 and 1 fails without a code.
        auto io = OpenOn<CU20DeviceIo>(2);
        Bytes rd = Record(2, {0xC5});
        EXPECT_EQ(io->SendRaw(rd.data(), 20, buf, 512), 0);
        EXPECT_EQ(io->GetFirstError(), 0u);
    }
    {
        // More than the transfer buffer holds.
        auto io = OpenOn<CU20DeviceIo>(2);
        // One sector more than the limit. The buffer really has that size, so only the length
        // check can stop the request.
        std::vector<BYTE> big(DEVIO_BUFFER_SIZE + 512);
        Bytes wr = Record(0, {0xC0});
        EXPECT_EQ(io->SendRaw(wr.data(), 20, big.data(), DWORD(big.size())), 0);
        EXPECT_EQ(io->GetFirstError(), DEVIO_ERR_DATA_TOO_LONG);
    }
    // None of the refusals above reached the drive; they were all decided before a request was
    // built.
    EXPECT_EQ(sim->RequestCount(), 0u);

    {
        // CHECK CONDITION: failure without a code.
        auto io = OpenOn<CU20DeviceIo>(2);
        // The rejection of 0xC5 stays in force, which is why the host-error case that follows uses
        // 0xC6. The same object can serve both, because the first failure leaves its error code at
        // 0.
        sim->RejectOpcode(0xC5);
        Bytes rd = Record(1, {0xC5});
        EXPECT_EQ(io->SendRaw(rd.data(), 20, buf, 512), 0);
        EXPECT_EQ(io->GetFirstError(), 0u);
        // A host error records 0x10001.
        sim->InjectFault(devsim::Fault::IoError);
        Bytes rd2 = Record(1, {0xC6});
        EXPECT_EQ(io->SendRaw(rd2.data(), 20, buf, 512), 0);
        EXPECT_EQ(io->GetFirstError(), DEVIO_ERR_IO_CONTROL);
    }
    {
        // Closed: the call cannot be made.
        CU20DeviceIo io;
        // The record is valid, so the argument checks pass and the code comes from the device call
        // itself: an I/O control error, not bad arguments.
        Bytes rd = Record(1, {0xC6});
        EXPECT_EQ(io.SendRaw(rd.data(), 20, buf, 512), 0);
        EXPECT_EQ(io.GetFirstError(), DEVIO_ERR_IO_CONTROL);
    }
}

// Fixed sense (0x70) keeps the key in byte 2 and the additional code and qualifier in bytes 12 and
// 13. Descriptor sense (0x72) keeps them in bytes 1, 2 and 3, so the response code must be looked
// at before the rest.
TEST(UsbSense, FixedAndDescriptorFormats) {
    plat::ScsiResult r;
    // With a sense length of 0 there is nothing to judge, and that counts as no error.
    EXPECT_FALSE(SenseReportsError(r));
    r.senseLen = 18;
    r.sense[0] = 0x70;
    // Valid sense whose key, code and qualifier are all 0 is not an error either; the presence of
    // sense data alone must not fail a command.
    EXPECT_FALSE(SenseReportsError(r));
    r.sense[13] = 0x01;  // qualifier alone
    EXPECT_TRUE(SenseReportsError(r));
    plat::ScsiResult d;
    d.senseLen = 8;
    d.sense[0] = 0x72;
    // Byte 1 is the sense key in this format. A reader of the fixed layout would look at byte 2,
    // find 0 and miss the error.
    d.sense[1] = 0x05;
    EXPECT_TRUE(SenseReportsError(d));
}

// ---- card readers ----------------------------------------------------------------

TEST(ReaderPacket, TagRule) {
    // The expected values fit one rule: take the number modulo 240, then round up to a multiple of
    // 16. So 225 and 239 both give 240, 224 stays as it is, and 241 wraps to 1 and gives 16.
    EXPECT_EQ(ReaderTag(0), 0);
    EXPECT_EQ(ReaderTag(239), 240);
    EXPECT_EQ(ReaderTag(225), 240);
    EXPECT_EQ(ReaderTag(224), 224);
    EXPECT_EQ(ReaderTag(16), 16);
    EXPECT_EQ(ReaderTag(240 + 1), 16);
    for (int x = 0; x < 1000; ++x) EXPECT_EQ(ReaderTag(x) % 16, 0);
}

// The 512-byte packet holds a zero dword, seven signature dwords at 4, the 32-byte command at 32,
// zeros from 64, the SD marker at 500, the XOR dword at 504 and the reader marker at 508. Only the
// SD marker, and with it the XOR dword, differs between the two card types.
TEST(ReaderPacket, LayoutChecksumAndMarkers) {
    BYTE cmd[32];
    // Every command byte is different (0x40 to 0x5F), so a copy to the wrong offset or in the
    // wrong order is caught.
    for (int i = 0; i < 32; ++i) cmd[i] = BYTE(0x40 + i);
    for (bool sd : {false, true}) {
        BYTE p[512];
        BuildReaderPacket(cmd, sd, p);
        EXPECT_EQ(GetLe32(p), 0u);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(GetLe32(p + 4 + 4 * i), TarqProtocol::kReaderSignature[i]);
        EXPECT_EQ(std::memcmp(p + 32, cmd, 32), 0);
        for (int i = 64; i < 500; ++i) ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(GetLe32(p + 500), sd ? TarqProtocol::kSdPacketMarker : 0u);
        EXPECT_EQ(GetLe32(p + 508), TarqProtocol::kReaderMarker);
        // The XOR word is the XOR of the other 127 words: all 128 cancel.
        EXPECT_EQ(PublicW32::CalcXorDword(p, 512), 0u);
        BYTE q[512];
        std::memcpy(q, p, 512);
        // The XOR dword is computed while its own field is 0. The copy repeats that state, so the
        // function must give the stored value again. Both markers lie inside the summed range and
        // must be in place before the XOR is taken.
        PutLe32(q + 504, 0);
        EXPECT_EQ(GetLe32(p + 504), PublicW32::CalcXorDword(q, 512));

        BYTE answer[512] = {};
        // A good answer ends with the last 16 bytes of the sent packet, each inverted. The rest of
        // this answer is 0 and unlike the packet, so the match depends on bytes 496 to 511 alone.
        // The cast drops the high bits that the inversion sets when the byte is promoted to int.
        for (int i = 496; i < 512; ++i) answer[i] = BYTE(~p[i]);
        EXPECT_TRUE(ReaderAnswerMatches(p, answer));
        // One trailer byte that is not inverted is enough to refuse the answer.
        answer[511] = p[511];
        EXPECT_FALSE(ReaderAnswerMatches(p, answer));
    }
}

// The reader command reorders the CDB. The tag takes bytes 0 and 1, low byte first, and the
// direction byte 2; then come CDB bytes 0 and 1, 6 to 8, 2 to 5 and 9 to 14. CDB byte 15 (0x1F
// here) is not carried, so byte 18 is already 0.
TEST(ReaderPacket, CommandTakesTheCdbBytesInOrder) {
    _STR_CDB_REQUEST r{};
    r.dwDirection = 1;
    for (int i = 0; i < 16; ++i) r.abyCdb[i] = BYTE(0x10 + i);
    _STR_READER_CMD c = MakeReaderCmd(r, 0x70);
    const BYTE* b = reinterpret_cast<const BYTE*>(&c);
    Bytes want = {0x70, 0x00, 0x01, 0x10, 0x11, 0x16, 0x17, 0x18, 0x12, 0x13, 0x14, 0x15, 0x19,
                  0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x00, 0x00};
    EXPECT_EQ(Bytes(b, b + 20), want);
    for (int i = 20; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
    r.dwDirection = 0;
    EXPECT_EQ(MakeReaderCmd(r, 0).byDataIn, 0);
}

// One wrapped read becomes two requests: a WRITE(10) that delivers the command packet, then a
// READ(10) that fetches the answer packet followed by the data. Both reader types run through the
// same steps, and the SD reader adds its two markers.
TEST_F(UsbDevIoTest, ReaderWrapsAVendorReadInAPacketAndAReadOfItsTag) {
    for (bool sd : {false, true}) {
        // Both passes use drive number 3, so the first pass's registration is removed before the
        // second reader takes the number.
        plat::Drives().Clear();
        auto sim = Register(3, std::make_shared<devsim::SimPacketDevice>(
                                   sd ? "sd" : "emmc", sd ? devsim::SimPacketDevice::Mode::SdReader
                                                          : devsim::SimPacketDevice::Mode::EmmcReader));
        Bytes answer(1024);
        for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = BYTE(i ^ 0x5A);
        // The responder plays the card behind the reader: it gets the unpacked command and fills
        // in the data, while the simulator adds the answer packet. It refers to the local answer
        // buffer, which lives to the end of the same loop pass.
        sim->SetResponder([&](const devsim::SimPacketDevice::Command&, Bytes& reply) {
            reply = answer;
            return true;
        });
        std::unique_ptr<CU20DeviceIo> io;
        if (sd)
            io = OpenOn<CSdDeviceIo>(3);
        else
            io = OpenOn<CEMMCDeviceIo>(3);
        // CDB byte 7 is the sector count, 2 for 1024 bytes. Bytes 6 and 7 (0x07 and 0x02) become
        // bytes 5 and 6 of the reader command, which the checks below rely on.
        Bytes rec = Record(1, {0xD4, 0x01, 0xAA, 0xBB, 0xCC, 0xDD, 0x07, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
        Bytes data(1024);
        ASSERT_EQ(io->SendRaw(rec.data(), 20, data.data(), 1024), 1) << sd;
        EXPECT_EQ(data, answer);

        auto log = sim->Log();
        ASSERT_EQ(log.size(), 2u);
        // The packet alone, one sector.
        Bytes first = Cdb16({0x2A, 0, 0, 0, 0, 0, 0, 0, 1});
        // The SD marker sits in CDB bytes 9 to 12 of the packet write only. The answer read below
        // has zeros there for both readers.
        if (sd) PutBe32(first.data() + 9, TarqProtocol::kSdReadCdbMarker);
        EXPECT_EQ(log[0].cdb, first);
        ASSERT_EQ(log[0].dataOut.size(), 512u);
        const BYTE* pkt = log[0].dataOut.data();
        EXPECT_EQ(PublicW32::CalcXorDword(pkt, 512), 0u);
        EXPECT_EQ(GetLe32(pkt + 500), sd ? TarqProtocol::kSdPacketMarker : 0u);
        // The reader command starts at byte 32 of the packet. Its byte 3 is the original opcode
        // and its byte 5 is CDB byte 6.
        const BYTE* rc = pkt + 32;
        EXPECT_EQ(rc[2], 1);
        EXPECT_EQ(rc[3], 0xD4);
        EXPECT_EQ(rc[5], 0x07);
        EXPECT_EQ(GetLe16(rc) % 16, 0);
        // The second tag sits at bytes 20 to 23 of the reader command, a part MakeReaderCmd leaves
        // at 0, so it is filled in afterwards. It is little-endian in the packet but big-endian as
        // the block address of the READ(10).
        DWORD tag2 = GetLe32(rc + 20);
        EXPECT_EQ(tag2 % 16, 0u);
        EXPECT_LE(tag2, 240u);
        // Then the answer packet and the data from the tagged sector:
        // byte 8 = the reader command's byte 6 (CDB byte 7) + 1.
        Bytes second = Cdb16({0x28, 0});
        PutBe32(second.data() + 2, tag2);
        second[8] = 0x03;
        EXPECT_EQ(log[1].cdb, second);
        // One sector for the answer packet and two for the data give 1536 bytes, in step with the
        // count of 3 in CDB byte 8.
        EXPECT_EQ(log[1].dataLen, 1024u + 512u);
        EXPECT_EQ(sim->BadPackets(), 0);
    }
}

// A wrapped write needs a single request, since the data can follow its packet directly. A command
// that only delivers its packet also ends after one request, with no answer read.
TEST_F(UsbDevIoTest, ReaderWriteAndPacketOnlyCommands) {
    auto sim = Register(3, std::make_shared<devsim::SimPacketDevice>("emmc", devsim::SimPacketDevice::Mode::EmmcReader));
    auto io = OpenOn<CEMMCDeviceIo>(3);
    Bytes payload(512, 0x3C);
    Bytes wr = Record(0, {0xD3, 0x00, 1, 2, 3, 4, 0x09, 0x01});
    ASSERT_EQ(io->SendRaw(wr.data(), 20, payload.data(), 512), 1);
    // The direction says read, but the length is 0. The request log below shows that no READ(10)
    // follows.
    Bytes a4 = Record(1, {0xA4, 0x01});
    BYTE dummy[4];
    ASSERT_EQ(io->SendRaw(a4.data(), 20, dummy, 0), 1);

    auto log = sim->Log();
    ASSERT_EQ(log.size(), 2u);
    // Packet and data in one WRITE(10) at the second tag.
    DWORD tag2 = GetLe32(log[0].dataOut.data() + 32 + 20);
    Bytes want = Cdb16({0x2A, 0});
    PutBe32(want.data() + 2, tag2);
    // One packet sector plus the one data sector named in CDB byte 7 makes 2.
    want[8] = 0x02;
    EXPECT_EQ(log[0].cdb, want);
    ASSERT_EQ(log[0].dataOut.size(), 1024u);
    EXPECT_EQ(Bytes(log[0].dataOut.begin() + 512, log[0].dataOut.end()), payload);
    // 0xA4: the packet alone at sector 0.
    EXPECT_EQ(log[1].cdb, Cdb16({0x2A, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(log[1].dataOut.size(), 512u);
    auto cmds = sim->Commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].dataOut, payload);
    // Byte 3 of the reader command holds the first CDB byte, so the simulator unpacked the opcode
    // that was sent.
    EXPECT_EQ(cmds[1].block[3], 0xA4);
}

// READ(10), WRITE(10) and READ CAPACITY(10) are commands the card reader carries out itself, so
// they must keep their own CDB and length. Wrapping them would turn ordinary sector access into
// vendor packets.
TEST_F(UsbDevIoTest, ReaderPassesStandardCommandsUnwrapped) {
    auto sim = Register(3, std::make_shared<devsim::SimPacketDevice>("emmc", devsim::SimPacketDevice::Mode::EmmcReader));
    auto io = OpenOn<CEMMCDeviceIo>(3);
    Bytes sector(512, 0x77);
    Bytes wr = Record(0, {0x2A, 0, 0, 0, 0, 5, 0, 0, 1});
    ASSERT_EQ(io->SendRaw(wr.data(), 20, sector.data(), 512), 1);
    Bytes back(512);
    Bytes rd = Record(1, {0x28, 0, 0, 0, 0, 5, 0, 0, 1});
    ASSERT_EQ(io->SendRaw(rd.data(), 20, back.data(), 512), 1);
    EXPECT_EQ(back, sector);
    BYTE cap[8];
    Bytes rc = Record(1, {0x25});
    ASSERT_EQ(io->SendRaw(rc.data(), 20, cap, 8), 1);
    auto log = sim->Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].cdb, Cdb16({0x28, 0, 0, 0, 0, 5, 0, 0, 1}));
    // Exactly the one sector asked for; a wrapped read would have asked for an extra 512 bytes for
    // the answer packet.
    EXPECT_EQ(log[1].dataLen, 512u);
    // The simulator lists the commands it unpacked from packets. An empty list proves that none of
    // the three was wrapped.
    EXPECT_TRUE(sim->Commands().empty());
}

TEST_F(UsbDevIoTest, ReaderFailsOnAWrongTrailerAndRefusesOversizedRequests) {
    auto sim = Register(3, std::make_shared<devsim::SimPacketDevice>("emmc", devsim::SimPacketDevice::Mode::EmmcReader));
    auto io = OpenOn<CEMMCDeviceIo>(3);
    // Only the next answer is damaged. The identical request after it succeeds, so a wrong trailer
    // fails its own call and leaves the object usable.
    sim->CorruptNextAnswer();
    Bytes rd = Record(1, {0xD4, 0, 0, 0, 0, 0, 0, 1});
    Bytes data(512);
    EXPECT_EQ(io->SendRaw(rd.data(), 20, data.data(), 512), 0);
    EXPECT_EQ(io->GetFirstError(), 0u);
    EXPECT_EQ(io->SendRaw(rd.data(), 20, data.data(), 512), 1);

    // Packet and data must fit the 0x10800-byte working buffer.
    sim->ClearLog();
    // The buffer has 0x10800 (67584) bytes and the packet takes 512, so 67072 bytes of data fit
    // and 67073 do not. The same record is used for both sizes, so the length argument decides,
    // not the count in the CDB.
    std::vector<BYTE> big(READER_WORK_SIZE - READER_PACKET_SIZE + 1);
    Bytes wr = Record(0, {0xD3, 0, 0, 0, 0, 0, 0, 0x80});
    EXPECT_EQ(io->SendRaw(wr.data(), 20, big.data(), DWORD(big.size())), 0);
    EXPECT_EQ(io->GetFirstError(), DEVIO_ERR_DATA_TOO_LONG);
    EXPECT_EQ(sim->RequestCount(), 0u);
    // The largest that fits goes.
    big.resize(READER_WORK_SIZE - READER_PACKET_SIZE);
    EXPECT_EQ(io->SendRaw(wr.data(), 20, big.data(), DWORD(big.size())), 1);

    // A wrapped read whose answer read fails with sense: 0, no code.
    auto io2 = OpenOn<CEMMCDeviceIo>(3);
    // The filter lets the packet's WRITE(10) through and fails only the READ(10) of the answer.
    // The new object matters here, because the earlier one already holds the code for too much
    // data.
    sim->InjectFault(devsim::Fault::CheckCondition, [](const Bytes& cdb) { return cdb[0] == 0x28; });
    EXPECT_EQ(io2->SendRaw(rd.data(), 20, data.data(), 512), 0);
    EXPECT_EQ(io2->GetFirstError(), 0u);
}

// ---- NVMeDeviceIo ----------------------------------------------------------------------

TEST(NvmeMapping, RequestToCommandAndCompletion) {
    // Zero-initialised, so the request's own dword 10 is 0. The 1024 expected below can therefore
    // only come from the data length, 4096 / 4, which is what a vendor opcode such as 0xC2 gets.
    _STR_NVME_REQUEST r{};
    r.byQueueId = 0;
    r.byOpcode = 0xC2;
    r.byDirection = NVME_DIR_FROM_DEVICE;
    r.dwDataLen = 4096;
    r.dwCdw2 = 0x22222222;
    r.dwCdw3 = 0x33333333;
    // The five entries go to command dwords 11 to 15 in order; different values at both ends catch
    // a shift by one.
    for (int i = 0; i < 5; ++i) r.adwCdw11[i] = 0x11000000u + DWORD(i);
    r.dwTimeout = 15;
    plat::NvmeCommand c = MakeNvmeCommand(r);
    EXPECT_TRUE(c.admin);
    EXPECT_EQ(c.opcode, 0xC2);
    EXPECT_EQ(c.nsid, 0u);
    EXPECT_EQ(c.cdw2, 0x22222222u);
    EXPECT_EQ(c.cdw3, 0x33333333u);
    EXPECT_EQ(c.cdw10, 1024u);
    EXPECT_EQ(c.cdw11, 0x11000000u);
    EXPECT_EQ(c.cdw15, 0x11000004u);
    EXPECT_EQ(c.timeoutMs, 15000u);
    // Queue 0 is the admin queue, and queue 1 turns the same request into an I/O command.
    r.byQueueId = 1;
    EXPECT_FALSE(MakeNvmeCommand(r).admin);

    plat::NvmeResult res;
    res.status = plat::PtStatus::Ok;
    res.result = 0xCAFE;
    res.nvmeStatus = 0x4002;  // DNR, generic "invalid field"
    DWORD cqe[4];
    MakeNvmeCompletion(res, cqe);
    EXPECT_EQ(cqe[0], 0xCAFEu);
    EXPECT_EQ(cqe[1], 0u);
    EXPECT_EQ(cqe[2], 0u);
    // In completion dword 3 the status starts at bit 17, above the phase bit and the command ID.
    // 0x4002 shifted by 17 is 0x80040000, and shifting back and masking with 0xFF gives the status
    // code 0x02.
    EXPECT_EQ(cqe[3], 0x4002u << 17);
    EXPECT_EQ((cqe[3] >> 17) & 0xFF, 0x02u);  // status code
    // The result and the status are still set in res. They must not reach the completion when the
    // transport failed, because then no device answer exists.
    res.status = plat::PtStatus::IoError;
    MakeNvmeCompletion(res, cqe);
    EXPECT_EQ(cqe[0] | cqe[3], 0u);
}

TEST_F(UsbDevIoTest, NvmeSendsThroughTheControllerNodeAndCopiesDataAndCompletion) {
    auto drive = std::make_shared<devsim::SimNvmeDrive>("/dev/nvme3");
    opener->Add("/dev/nvme3", drive);
    NVMeDeviceIo io;
    // Only the low 8 bits choose the controller: 0x103 opens /dev/nvme3.
    ASSERT_EQ(io.OpenScsiPort(0x103), 1);  // low 8 bits
    EXPECT_EQ(opener->OpenCount("/dev/nvme3"), 1);

    // Identify: data from the device.
    Bytes id(4096, 0xEE);
    // NVMe requests carry the data pointer and length inside the record, so SendRaw's own data
    // arguments are null and 0 in these tests.
    _STR_NVME_REQUEST r{};
    r.byOpcode = 0x06;
    r.byDirection = NVME_DIR_FROM_DEVICE;
    r.pData = id.data();
    r.dwDataLen = 4096;
    r.dwCdw10 = 1;  // CNS 1: the controller
    r.adwCdw11[0] = 0;
    r.dwTimeout = 5;
    ASSERT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 1);
    // Identify-controller data keeps the model number at byte 24; its first 14 characters are
    // compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id.data()) + 24, 14), "SIM NVME DRIVE");

    // A vendor write then a refused command: its status comes back in dword 3.
    Bytes blob(512, 0x42);
    _STR_NVME_REQUEST w{};
    w.byOpcode = 0xC1;
    w.byDirection = NVME_DIR_TO_DEVICE;
    w.pData = blob.data();
    w.dwDataLen = 512;
    ASSERT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&w), sizeof w, nullptr, 0), 1);
    drive->Controller().SetAnswer(0xC0, {0x0002, 0x1234, {}});
    _STR_NVME_REQUEST n{};
    n.byOpcode = 0xC0;
    // The drive refuses the command, yet SendRaw returns 1: the return value tells whether an
    // answer came back. A caller must read completion dword 3 to learn whether the command worked.
    ASSERT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&n), sizeof n, nullptr, 0), 1);
    EXPECT_EQ(n.adwCompletion[0], 0x1234u);
    EXPECT_EQ(n.adwCompletion[3], 0x0002u << 17);

    auto log = drive->Log();
    ASSERT_EQ(log.size(), 3u);
    // The identify keeps the dword 10 of its request, since that selects the page. The vendor
    // write further down gets 512 / 4 = 128 in its place.
    EXPECT_EQ(log[0].cmd.cdw10, 1u);  // the request's, not the length / 4
    EXPECT_EQ(log[0].cmd.timeoutMs, 5000u);
    EXPECT_EQ(log[1].dataOut, blob);
    EXPECT_EQ(log[1].cmd.cdw10, 128u);

    // A transport failure: 0 and an all-zero completion written back.
    drive->FailNext(plat::PtStatus::IoError);
    // Set to a non-zero value first, so that the zero found afterwards proves the completion was
    // overwritten and not just left alone.
    n.adwCompletion[0] = 0xFFFFFFFF;
    EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&n), sizeof n, nullptr, 0), 0);
    EXPECT_EQ(n.adwCompletion[0], 0u);
    // A short record is refused.
    EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&n), sizeof n - 1, nullptr, 0), 0);
    // Still three entries: neither the failed transport nor the short record added one.
    EXPECT_EQ(drive->Log().size(), 3u);
    // A plain transport failure leaves no error code in this class, only the return value 0.
    // Time-outs do leave a code, as the deadline tests further down show.
    EXPECT_EQ(io.GetFirstError(), 0u);
}

// ---- CUSB2M2DeviceIo ------------------------------------------------------------------------

TEST_F(UsbDevIoTest, NvmeDwordTenIsTheRequestsForStandardCommandsAndTheLengthForVendorOnes) {
    auto drive = std::make_shared<devsim::SimNvmeDrive>("/dev/nvme4");
    opener->Add("/dev/nvme4", drive);
    NVMeDeviceIo io;
    ASSERT_EQ(io.OpenScsiPort(0x104), 1);
    // Each row gives a request and what the drive must see for it. Standard opcodes pass their
    // dword 10 unchanged, while the vendor ones (0xC1 and 0x82) have the 9 replaced by 512 / 4 =
    // 128. The namespace ID is filled in only for the identify with selector 0.
    const struct {
        BYTE queue, opcode;
        DWORD cdw10, len;
        DWORD sent;       // dword 10 the drive saw
        bool controller;  // identify: the controller page came back
        WORD status;
        DWORD nsid;       // the namespace the drive saw
    } cases[] = {
        {0, 0x06, 1, 4096, 1, true, 0, 0},       // identify controller
        {0, 0x06, 0, 4096, 0, false, 0, devsim::kSimNamespaceId},  // identify namespace: its ID, not the length / 4
        {0, 0x06, 0x13, 4096, 0x13, false, 2, 0},  // a CNS the controller does not know
        {1, 0x02, 7, 4096, 7, false, 0, 0},      // read from LBA 7
        {0, 0xC1, 9, 512, 128, false, 0, 0},     // vendor admin: the length / 4
        {1, 0x82, 9, 512, 128, false, 0, 0},     // vendor I/O
    };
    for (const auto& c : cases) {
        Bytes data(c.len, 0xEE);
        _STR_NVME_REQUEST r{};
        r.byQueueId = c.queue;
        r.byOpcode = c.opcode;
        r.byDirection = NVME_DIR_FROM_DEVICE;
        r.pData = data.data();
        r.dwDataLen = c.len;
        r.dwCdw10 = c.cdw10;
        r.dwTimeout = 5;
        // Returns 1 in every row, also for the unknown selector, whose refusal shows only in the
        // completion.
        ASSERT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 1);
        EXPECT_EQ(drive->Log().back().cmd.cdw10, c.sent) << std::hex << int(c.opcode);
        EXPECT_EQ(drive->Log().back().cmd.nsid, c.nsid) << std::hex << int(c.opcode);
        EXPECT_EQ(r.adwCompletion[3] >> 17, c.status) << std::hex << int(c.opcode);
        // A refused identify delivers no page, so the model string is looked for only after a
        // success. The namespace page must not contain it, which proves that selector 0 did not
        // fetch the controller page.
        if (c.opcode == 0x06 && c.status == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data()) + 24, 14) == "SIM NVME DRIVE", c.controller);
        }
    }
    // The namespace page of namespace 0, or of one the drive lacks, is
    // refused as firmware refuses it: Invalid Namespace or Format.
    for (const DWORD nsid : {0u, 2u}) {
        Bytes page(4096, 0xEE);
        plat::NvmeCommand c;
        c.opcode = 0x06;
        c.nsid = nsid;
        c.data = page.data();
        c.dataLen = 4096;
        plat::NvmeResult res;
        // Goes straight to the simulated drive, because NVMeDeviceIo chooses the namespace ID
        // itself and a request record offers no way to send a wrong one.
        drive->ExecNvme(c, res);
        EXPECT_EQ(res.nvmeStatus, 0x000B) << nsid;
    }
}

// Gives each bridge test an opened CUSB2M2DeviceIo on a fresh simulated bridge. A request becomes
// a series of SCSI phases: a 512-byte command block, a data phase and a status phase, which the
// tests compare through the bridge's log.
class M2Test : public UsbDevIoTest {
  protected:
    void SetUp() override {
        // The base set-up runs first because Register uses the opener and the drive table it
        // prepares; the open comes last because it needs the registered node.
        UsbDevIoTest::SetUp();
        bridge = Register(4, std::make_shared<devsim::SimM2Bridge>());
        ASSERT_EQ(io.OpenPhysical(4, 1, 0), 1);
    }
    // Fills the fields with values that can be told apart in the command block. The dword 10 entry
    // starts as 0xA0, so a test sees whether it was kept or replaced, and the entries after it run
    // up to 0xA5 for dword 15.
    static _STR_M2_REQUEST Req(BYTE op, BYTE* data, DWORD len) {
        _STR_M2_REQUEST r{};
        r.byOpcode = op;
        r.byBlockByte = 0x5C;
        r.dwCdw1 = 0x01020304;
        r.pData = data;
        r.dwDataLen = len;
        for (int i = 0; i < 6; ++i) r.adwCdw10[i] = 0xA0 + DWORD(i);
        r.dwTimeoutBase = 10;
        return r;
    }
    // Uses the production builder, so comparisons through it check the phase code and length but
    // not the byte layout. The read test spells one CDB out in full for that.
    Bytes PhaseCdb(BYTE code, DWORD len) {
        BYTE c[12];
        BuildM2PhaseCdb(code, len, c);
        return Bytes(c, c + 12);
    }
    std::shared_ptr<devsim::SimM2Bridge> bridge;
    CUSB2M2DeviceIo io;
};

TEST_F(M2Test, ReadPhasesBlockAndData) {
    Bytes answer(4096);
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = BYTE(i * 3);
    bridge->Controller().SetAnswer(0xC2, {0, 0, answer});
    Bytes data(4096);
    auto r = Req(0xC2, data.data(), 4096);
    ASSERT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 1);
    EXPECT_EQ(data, answer);
    // Vendor opcodes get the length in dwords, 4096 / 4 = 1024. The new value also replaces 0xA0
    // in the caller's record, so a record that is reused no longer holds what was first put in.
    EXPECT_EQ(r.adwCdw10[0], 1024u);  // dword 10 = length / 4, written back

    auto log = bridge->Log();
    ASSERT_EQ(log.size(), 3u);
    // Byte 1 is the phase code and bytes 3 to 5 hold the length, 0x000200 for the 512-byte command
    // block.
    EXPECT_EQ(log[0].cdb, (Bytes{0xA1, 0x80, 0, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(log[1].cdb, PhaseCdb(0x82, 4096));
    EXPECT_EQ(log[1].dir, DataDir::FromDevice);
    EXPECT_EQ(log[2].cdb, PhaseCdb(0x8F, 512));
    // The time-out base of 10 in the record leads to 60000 ms on the wire, so the base is not
    // simply the time-out in seconds.
    EXPECT_EQ(log[0].timeoutMs, 60000u);

    const Bytes& blk = log[0].dataOut;
    ASSERT_EQ(blk.size(), 512u);
    EXPECT_EQ(std::string(blk.begin(), blk.begin() + 4), "NVME");
    EXPECT_EQ(blk[8], 0xC2);
    EXPECT_EQ(GetLe32(blk.data() + 12), 0x01020304u);
    // Command dwords 10 to 15 lie at bytes 48 to 71 of the block: dword 10 at 48 and dword 15 at
    // 48 + 5 * 4 = 68.
    EXPECT_EQ(GetLe32(blk.data() + 48), 1024u);
    EXPECT_EQ(GetLe32(blk.data() + 68), 0xA5u);
    EXPECT_EQ(blk[72], 0x5C);
    // Spot checks beside the filled fields, such as byte 47 just before dword 10 and byte 73 just
    // after the block byte, so a field written too wide or too far along shows up.
    for (int i : {4, 9, 16, 24, 47, 73, 511}) EXPECT_EQ(blk[i], 0) << i;
    EXPECT_EQ(io.GetBridgeStatus(), 0u);
}

TEST_F(M2Test, PhaseListsByOpcode) {
    Bytes data(1024, 0x6B);
    // The expected phases as pairs of phase code and length, and the dword 10 the command block
    // must carry. In the table the low digit of a code is 0 for the block, 1 for no data, 2 for
    // data in, 3 for data out and F for status; the 0x80 bit is set in every row except opcode
    // 0x01.
    struct Case {
        BYTE op;
        std::vector<std::pair<BYTE, DWORD>> phases;
        DWORD dword10;
    };
    std::vector<Case> cases = {
        {0x01, {{0x00, 512}, {0x03, 1024}, {0x0F, 512}}, 0xA0},
        {0x80, {{0x80, 512}, {0x81, 0}, {0x8F, 512}}, 512},
        {0xC0, {{0x80, 512}, {0x81, 0}, {0x8F, 512}}, 256},
        {0xC1, {{0x80, 512}, {0x83, 1024}, {0x8F, 512}}, 256},
        {0xD1, {{0x80, 512}, {0x83, 1024}, {0x8F, 512}}, 256},
        {0x06, {{0x80, 512}, {0x82, 1024}, {0x8F, 512}}, 1},  // identify, CNS 1
    };
    for (const auto& c : cases) {
        bridge->ClearLog();
        // Every opcode gets the same 1024 bytes and dword 10 = 0xA0, so the differences come from
        // the opcode. 0x01 keeps 0xA0, 0x80 sends 512, and the 0xC0 to 0xD1 rows send 1024 / 4 =
        // 256. 0x80 and 0xC0 move no data despite the length.
        auto r = Req(c.op, data.data(), 1024);
        if (c.op == 0x06) r.adwCdw10[0] = 1;  // the controller answers identify by its CNS
        EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 1) << int(c.op);
        auto log = bridge->Log();
        ASSERT_EQ(log.size(), c.phases.size()) << int(c.op);
        for (std::size_t i = 0; i < log.size(); ++i)
            EXPECT_EQ(log[i].cdb, PhaseCdb(c.phases[i].first, c.phases[i].second)) << int(c.op) << " " << i;
        EXPECT_EQ(GetLe32(log[0].dataOut.data() + 48), c.dword10) << int(c.op);
        // The data-out phases carry the caller's data.
        for (const auto& rec : log)
            if (rec.cdb[1] == 0x83 || rec.cdb[1] == 0x03) {
                EXPECT_EQ(rec.dataOut, data) << int(c.op);
            }
    }
    auto r80 = Req(0x80, nullptr, 0);
    io.SendRaw(reinterpret_cast<BYTE*>(&r80), sizeof r80, nullptr, 0);
    // For opcode 0x80 dword 1 is also replaced, by 1, and written back over the 0x01020304 that
    // Req put in the caller's record.
    EXPECT_EQ(r80.dwCdw1, 1u);
}

TEST_F(M2Test, FixedSequenceUnknownOpcodeShortRecordAndBridgeStatus) {
    // This opcode skips the usual phases. The same fixed CDB goes out twice, first with 512 zero
    // bytes and then without data, and no command block or status phase is sent.
    auto ff = Req(M2_OPCODE_FIXED, nullptr, 0);
    ASSERT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&ff), sizeof ff, nullptr, 0), 1);
    auto log = bridge->Log();
    ASSERT_EQ(log.size(), 2u);
    Bytes fixed = {0xFF, 0x04, 0x26, 0x4A, 0x4D, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(log[0].cdb, fixed);
    EXPECT_EQ(log[0].dataLen, 512u);
    EXPECT_EQ(log[0].dataOut, Bytes(512, 0));
    EXPECT_EQ(log[1].cdb, fixed);
    EXPECT_EQ(log[1].dataLen, 0u);
    EXPECT_EQ(bridge->FixedSequences(), 1);

    // Any other opcode: three phases with dword 10 = 1, then failure.
    bridge->ClearLog();
    auto other = Req(0x42, nullptr, 0);
    // The phases do go out before the call returns 0, so a failure here does not mean the bridge
    // received nothing.
    EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&other), sizeof other, nullptr, 0), 0);
    log = bridge->Log();
    ASSERT_EQ(log.size(), 3u);
    // Req had put 0xA0 in dword 10; for an opcode outside the known ones it is replaced by 1.
    EXPECT_EQ(GetLe32(log[0].dataOut.data() + 48), 1u);

    // A record of 87 bytes sends nothing.
    bridge->ClearLog();
    auto r = Req(0xC0, nullptr, 0);
    EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), 87, nullptr, 0), 0);
    EXPECT_EQ(bridge->RequestCount(), 0u);

    // The bridge's status byte fails the status phase and is kept.
    bridge->SetNextBridgeStatus(0x07);
    EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 0);
    // The bridge's own status and the host's error are kept apart. Status 7 leaves the last error
    // at 0, so a caller can tell a refused command from a broken transport.
    EXPECT_EQ(io.GetBridgeStatus(), 7u);
    EXPECT_EQ(io.GetLastWinError(), 0u);
    // A host error is kept as the last error.
    bridge->InjectFault(devsim::Fault::IoError);
    EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 0);
    EXPECT_NE(io.GetLastWinError(), 0u);
    // The record that just failed twice now succeeds on the same object, so neither failure blocks
    // later requests.
    EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 1);
    // The first-error code stays 0 through all of this; in this class the bridge status and the
    // last error carry the reason.
    EXPECT_EQ(io.GetFirstError(), 0u);
}

}  // namespace

TEST_F(UsbDevIoTest, PlainReadsAndWritesKeepToTheTransferLimit) {
    // A USB bridge's queue takes 120 KiB per request: a standard READ(10) or
    // WRITE(10) goes in pieces at their own LBAs and buffer parts; a CDB with
    // vendor bytes is one request or none; a refused command fails.
    auto disk = Register(0, std::make_shared<plat::FakePassThrough>("sgU"));
    // 240 sectors of 512 bytes, so the 256-sector transfers below must go as 240 + 16.
    disk->SetMaxTransfer(240 * 512);
    disk->ExpectCdb(Cdb16({0x2A, 0, 0, 0, 0x10, 0x00, 0, 0x00, 0xF0})).Dir(DataDir::ToDevice).Length(240 * 512);
    // The second piece starts at 0x1000 + 0xF0 = 0x10F0 and carries the remaining 0x10 sectors.
    // Each piece needs its own address and count; repeating the original CDB would write the first
    // sectors twice.
    disk->ExpectCdb(Cdb16({0x2A, 0, 0, 0, 0x10, 0xF0, 0, 0x00, 0x10})).Dir(DataDir::ToDevice).Length(16 * 512);
    disk->ExpectCdb(Cdb16({0x28, 0, 0, 0, 0x10, 0x00, 0, 0x00, 0xF0})).Data(Bytes(240 * 512, 0x11));
    disk->ExpectCdb(Cdb16({0x28, 0, 0, 0, 0x10, 0xF0, 0, 0x00, 0x10})).Data(Bytes(16 * 512, 0x22));
    BYTE s[18];
    plat::sat::EncodeFixedSense(plat::sat::kSenseIllegalRequest, 0x20, 0, s, sizeof s);
    // The last two answers are for the vendor command at the end: a CHECK CONDITION with an
    // illegal-request sense, then one with no sense data. Both must fail, so missing sense must
    // not be taken for success.
    disk->Expect().Check(Bytes(s, s + 18));
    disk->Expect().Check({});  // CHECK CONDITION without sense data

    auto io = OpenOn<CU20DeviceIo>(0);
    Bytes data(256 * 512);
    // Each sector is filled with its own index, 0 to 255, so the first byte of a piece tells which
    // sector it was cut from.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i / 512);
    Bytes wr = Record(0, {0x2A, 0, 0, 0, 0x10, 0x00, 0, 0x01, 0x00});
    EXPECT_EQ(io->SendRaw(wr.data(), 20, data.data(), 256 * 512), 1);
    Bytes rd = Record(1, {0x28, 0, 0, 0, 0x10, 0x00, 0, 0x01, 0x00});
    Bytes in(256 * 512);
    EXPECT_EQ(io->SendRaw(rd.data(), 20, in.data(), 256 * 512), 1);
    // The two bytes on either side of the seam: the first piece ends exactly where the second
    // begins, with no gap and no overlap in the caller's buffer.
    EXPECT_EQ(in[240 * 512 - 1], 0x11);
    EXPECT_EQ(in[240 * 512], 0x22);
    auto log = disk->Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].dataOut[0], 240);  // the second piece starts with sector 240's bytes

    // The same WRITE(10) with bytes 9 and 10 set. It is too long for one request and may not be
    // split, so it is refused before anything is sent and the request count stays at 4.
    Bytes vendor = Record(0, {0x2A, 0, 0, 0, 0x10, 0x00, 0, 0x01, 0x00, 0x46, 0x4E});
    EXPECT_EQ(io->SendRaw(vendor.data(), 20, data.data(), 256 * 512), 0);
    EXPECT_EQ(io->GetFirstError(), DEVIO_ERR_DATA_TOO_LONG);
    EXPECT_EQ(disk->RequestCount(), 4u);

    Bytes tur = Record(0, {0xC7});
    EXPECT_EQ(io->SendRaw(tur.data(), 20, nullptr, 0), 0);
    EXPECT_EQ(io->SendRaw(tur.data(), 20, nullptr, 0), 0);
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
}

TEST_F(UsbDevIoTest, U20MediaTransfersMustBeWholeAndRecoveredErrorsPass) {
    auto disk = Register(0, std::make_shared<plat::FakePassThrough>("sgS"));
    std::vector<std::string> lines;
    // Collects the log lines so the test can check that a short or recovered transfer leaves
    // exactly one line.
    plat::SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
    Bytes in(1024, 0xEE);
    Bytes rd = Record(1, {0x28, 0, 0, 0, 0x10, 0x00, 0, 0x00, 0x02});

    // GOOD with a residual: the read failed.
    disk->Expect().Data(Bytes(1024, 0x11)).Short(512);
    // Each step opens its own object, because the error code of a failed transfer would otherwise
    // still be there in the next one.
    auto io = OpenOn<CU20DeviceIo>(0);
    EXPECT_EQ(io->SendRaw(rd.data(), 20, in.data(), 1024), 0);
    EXPECT_EQ(io->GetFirstError(), DEVIO_ERR_IO_CONTROL);
    // The buffer still holds its old bytes: the half that did arrive is not handed over when the
    // read fails.
    EXPECT_EQ(in[0], 0xEE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("moved 512 of 1024 bytes"), std::string::npos) << lines[0];

    // A write with a residual too.
    disk->Expect().Short(0);
    Bytes wr = Record(0, {0x2A, 0, 0, 0, 0x10, 0x00, 0, 0x00, 0x02});
    auto writer = OpenOn<CU20DeviceIo>(0);
    // The device reports GOOD but took 0 of 1024 bytes. Without the length check this write would
    // be reported as done while nothing was stored.
    EXPECT_EQ(writer->SendRaw(wr.data(), 20, in.data(), 1024), 0);
    EXPECT_EQ(writer->GetFirstError(), DEVIO_ERR_IO_CONTROL);

    // A command whose answer is shorter than its buffer by nature is not a
    // media transfer: READ CAPACITY(10) gives 8 bytes.
    disk->Expect().Data(Bytes(8, 0x01)).Short(8);
    Bytes cap = Record(1, {0x25});
    auto capIo = OpenOn<CU20DeviceIo>(0);
    // 8 of 512 bytes came back and the call still succeeds. The rule for whole transfers covers
    // media reads and writes, not commands with a short answer of their own.
    EXPECT_EQ(capIo->SendRaw(cap.data(), 20, in.data(), 512), 1);

    // RECOVERED ERROR: carried out, a success with a log line.
    BYTE s[18];
    plat::sat::EncodeFixedSense(plat::sat::kSenseRecovered, 0x18, 0x00, s, sizeof s);
    disk->Expect().Data(Bytes(1024, 0x33)).Check(Bytes(s, s + 18));
    // Emptied so that the count of 1 below belongs to the recovered read alone.
    lines.clear();
    auto rec = OpenOn<CU20DeviceIo>(0);
    EXPECT_EQ(rec->SendRaw(rd.data(), 20, in.data(), 1024), 1);
    EXPECT_EQ(rec->GetFirstError(), 0u);
    // The data is delivered as well, so a recovered error is not only reported as a success but
    // treated as one.
    EXPECT_EQ(in[1023], 0x33);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("recovered"), std::string::npos) << lines[0];

    // A piece of a split read that comes back short goes once more.
    disk->SetMaxTransfer(512);
    // With 512 bytes per request the two-sector read becomes two pieces, yet three answers are
    // queued: the second piece comes back short once and is sent again. The unsplit short read
    // above had no second try.
    disk->Expect().Data(Bytes(512, 0x44));
    disk->Expect().Data(Bytes(512, 0x55)).Short(100);
    disk->Expect().Data(Bytes(512, 0x66));
    auto split = OpenOn<CU20DeviceIo>(0);
    EXPECT_EQ(split->SendRaw(rd.data(), 20, in.data(), 1024), 1);
    EXPECT_EQ(split->GetFirstError(), 0u);
    EXPECT_EQ(in[511], 0x44);
    // The second half is the 0x66 of the repeat, not the 0x55 of the short attempt.
    EXPECT_EQ(in[512], 0x66);
    // Removes the sink before the local vector it writes to goes out of scope.
    plat::SetLogSink(nullptr);
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
}

TEST_F(UsbDevIoTest, M2PhasesRefusedByStatusOrSenseOrCutShortFail) {
    // The bridge answers each phase as a SCSI command: a CHECK CONDITION with
    // a real sense key, or a data phase that moved less than asked, is no
    // answer, whatever the bridge's own status byte says.
    auto disk = Register(5, std::make_shared<plat::FakePassThrough>("sgM"));
    BYTE s[18];
    plat::sat::EncodeFixedSense(plat::sat::kSenseMedium, 0x11, 0x00, s, sizeof s);
    // The three answers cover two attempts. The first ends at its command block; the second gets
    // its block through and ends at the short data phase. No answer is queued for a status phase,
    // so sending one after a failed phase would show as a mismatch.
    disk->Expect().Check(Bytes(s, s + 18));  // command block out refused
    disk->Expect();                          // command block out
    disk->Expect().Data(Bytes(512, 0x77)).Short(256);  // data in, cut short
    Bytes data(512);
    _STR_M2_REQUEST r{};
    r.byOpcode = 0x06;
    r.pData = data.data();
    r.dwDataLen = 512;
    // A new object for each attempt, so the last error of the first cannot stand in for the
    // second.
    for (int i = 0; i < 2; ++i) {
        CUSB2M2DeviceIo io;
        ASSERT_EQ(io.OpenPhysical(5, 1, 0), 1);
        EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 0) << i;
        EXPECT_NE(io.GetLastWinError(), 0u) << i;
    }
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
}

TEST_F(UsbDevIoTest, U20SplitsByTheDisksLogicalBlocks) {
    // 4 KiB blocks, 32 KiB a request: a READ(10) of 16 blocks (64 KiB) is
    // valid and goes as two of 8 blocks; a count that is not the data's
    // length in blocks is refused. Writes to a write-protected disk are refused.
    auto disk = Register(0, std::make_shared<plat::FakePassThrough>("sgB"));
    disk->SetLogicalBlockSize(4096);
    disk->SetMaxTransfer(32 * 1024);
    // 32 KiB is 8 blocks of 4096 bytes. The second piece therefore starts 8 blocks on, at 0x108;
    // counting in 512-byte sectors would have moved it by 64.
    disk->ExpectCdb(Cdb16({0x28, 0, 0, 0, 0x01, 0x00, 0, 0x00, 0x08})).Length(32768).Data(Bytes(32768, 0x11));
    disk->ExpectCdb(Cdb16({0x28, 0, 0, 0, 0x01, 0x08, 0, 0x00, 0x08})).Length(32768).Data(Bytes(32768, 0x22));
    auto io = OpenOn<CU20DeviceIo>(0);
    Bytes rd = Record(1, {0x28, 0, 0, 0, 0x01, 0x00, 0, 0x00, 0x10});
    Bytes in(65536);
    EXPECT_EQ(io->SendRaw(rd.data(), 20, in.data(), 65536), 1);
    EXPECT_EQ(in[32767], 0x11);
    EXPECT_EQ(in[32768], 0x22);
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());

    // On this disk 0x80 blocks are 524288 bytes, but the buffer has 65536. Sent as it stands, the
    // command would ask for eight times the data the caller has room for.
    Bytes sectors = Record(1, {0x28, 0, 0, 0, 0x01, 0x00, 0, 0x00, 0x80});  // 128 "sectors" of 512
    EXPECT_EQ(io->SendRaw(sectors.data(), 20, in.data(), 65536), 0);
    EXPECT_EQ(io->GetFirstError(), DEVIO_ERR_BAD_ARGS);

    disk->SetReadOnly(true);
    // A new object, since the earlier one already holds the bad-arguments code. The write itself
    // is well formed, one block of 4096 bytes, so only the write protection can refuse it.
    auto wio = OpenOn<CU20DeviceIo>(0);
    Bytes wr = Record(0, {0x2A, 0, 0, 0, 0x01, 0x00, 0, 0x00, 0x01});
    EXPECT_EQ(wio->SendRaw(wr.data(), 20, in.data(), 4096), 0);
    EXPECT_EQ(wio->GetFirstError(), DEVIO_ERR_WRITE_PROTECT);
    // Only the two pieces of the first read were sent; both refusals came before the device.
    EXPECT_EQ(disk->RequestCount(), 2u);
}

TEST_F(UsbDevIoTest, NvmeCallerHearsItsTimeOutAtItsDeadline) {
    // A command held up in the kernel (queued behind a throttled one): the
    // kernel gets the request's 4 s, the caller its answer at 4 s, the late
    // command writes into a buffer of its own, and the device takes nothing
    // more until the command is back.
    auto dev = std::make_shared<plat::FakePassThrough>("/dev/nvme6");
    opener->Add("/dev/nvme6", dev);
    // The mutex, the condition variable and the two flags form a handshake with the fake device:
    // entered says the command has arrived, and release lets it finish. This keeps the command
    // stuck for as long as the test needs.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    dev->Expect(plat::FakePassThrough::Kind::Nvme)
        .During([&] {
            std::unique_lock<std::mutex> lk(m);
            entered = true;
            cv.notify_all();
            cv.wait(lk, [&] { return release; });
        })
        .Data(Bytes(512, 0x5A));
    // Answers the request sent once the device is free again. While it is still pending, nothing
    // has been sent since the first command.
    dev->Expect(plat::FakePassThrough::Kind::Nvme);
    Bytes data(512, 0x11);
    _STR_NVME_REQUEST r{};
    r.byOpcode = 0xC2;
    r.byDirection = NVME_DIR_FROM_DEVICE;
    r.pData = data.data();
    r.dwDataLen = 512;
    r.dwTimeout = 4;
    NVMeDeviceIo io;
    ASSERT_EQ(io.OpenScsiPort(6), 1);
    int result = -1;
    const std::uint64_t start = clock.NowMs();
    // SendRaw blocks until its deadline, so it runs in its own thread while this one moves the
    // test clock.
    std::thread caller([&] { result = io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0); });
    // The clock may move only once the caller is waiting on it; an advance made earlier could pass
    // before the deadline is set.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    {
        // In the device, not on its way there.
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return entered; }));
    }
    // One millisecond short of the 4 s deadline there must be no answer yet; the next step of 1 ms
    // brings it.
    clock.Advance(3999);
    EXPECT_EQ(result, -1) << "answered before its deadline";
    clock.Advance(1);
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(clock.NowMs() - start, 4000u);
    EXPECT_EQ(io.GetFirstError(), DEVIO_ERR_TIMEOUT);
    // Quarantined: refused at once, nothing sent.
    Bytes none(512, 0x22);
    // The record now points to another buffer, so data stays as it was at the time-out. If the
    // late command wrote its 0x5A through the old pointer, the comparison at the end would show
    // it.
    r.pData = none.data();
    EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 0);
    // The second answer is still waiting, so the refused request never reached the device.
    EXPECT_EQ(dev->Pending(), 1u);
    {
        std::lock_guard<std::mutex> lk(m);
        release = true;
    }
    cv.notify_all();
    // Back from the device: the next request goes.
    EXPECT_TRUE(WaitUntil([&] { return io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0) == 1; }));
    EXPECT_EQ(data, Bytes(512, 0x11)) << "the late answer never reaches the caller's buffer";
    EXPECT_TRUE(dev->AllDone()) << ::testing::PrintToString(dev->Mismatches());
    // Two requests in all. The tries refused while the first command was still out are not
    // counted, because they were never sent.
    ASSERT_EQ(dev->RequestCount(), 2u);
    EXPECT_EQ(dev->Log()[0].nvme.timeoutMs, 4000u);
}

TEST_F(UsbDevIoTest, NvmeCommandBackAfterItsTimeOutIsATimeOut) {
    // The kernel aborted a 4 s command and reset the controller: the ioctl
    // came back after 16 s with an error status. That is a time-out (first
    // error 3, which the worker's caller treats as a hung request), as is
    // one the transport itself reports timed out.
    auto dev = std::make_shared<plat::FakePassThrough>("/dev/nvme7");
    opener->Add("/dev/nvme7", dev);
    // The command itself moves the clock by 16 s and then returns an error status. The time it
    // took is compared with its 4 s limit, so the call ends as a time-out and not as an ordinary
    // answer with a status.
    dev->Expect(plat::FakePassThrough::Kind::Nvme).During([this] { clock.Advance(16000); }).nvmeStatus = 0x0371;
    dev->Expect(plat::FakePassThrough::Kind::Nvme).Fail(plat::PtStatus::Timeout);
    // 3 s is inside the 4 s limit, so this one must count as a normal answer. It shows that
    // elapsed time alone is no failure.
    dev->Expect(plat::FakePassThrough::Kind::Nvme).During([this] { clock.Advance(3000); });
    _STR_NVME_REQUEST r{};
    r.byOpcode = 0xC0;
    r.dwTimeout = 4;
    // Two ways to the same code: the first pass comes back too late, the second is reported as
    // timed out by the transport with no time passing on the clock. Each has its own object, so
    // the code found is its own.
    for (int i = 0; i < 2; ++i) {
        NVMeDeviceIo io;
        ASSERT_EQ(io.OpenScsiPort(7), 1);
        EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 0) << i;
        EXPECT_EQ(io.GetFirstError(), DEVIO_ERR_TIMEOUT) << i;
    }
    // Within its time: an answer like any other.
    NVMeDeviceIo io;
    ASSERT_EQ(io.OpenScsiPort(7), 1);
    EXPECT_EQ(io.SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, nullptr, 0), 1);
    EXPECT_EQ(io.GetFirstError(), 0u);
    EXPECT_TRUE(dev->AllDone()) << ::testing::PrintToString(dev->Mismatches());
}
