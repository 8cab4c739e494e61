// CTarqCMD against the scripted fake: the bytes it puts on the wire, and the
// reply check against replies made by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/Checksum.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/TarqHeader.h"
#include "deviceio/TarqProtocol.h"
#include "platform/logsink.h"
#include "tests/deviceio/DevIoTestSupport.h"

using namespace devio_test;
namespace hdr = TarqHeader;

namespace {

// A test queues the exchanges it expects on the fake disk in the order they must happen, runs one
// command, and then checks that the script was used up. The fake's log holds the bytes sent, while
// hand-built replies drive the reply check.
class TarqWireTest : public DevIoFixture {
  protected:
    void SetUp() override {
        DevIoFixture::SetUp();
        disk = AddDisk(5, "sg5");
    }
    void TearDown() override {
        // The command set goes first, while what the base fixture set up still stands.
        cmd.reset();
        DevIoFixture::TearDown();
    }

    // Every call builds a new command set, so the sequence value and the recorded error start
    // afresh. Error tests pass a retry count of 1, so that one scripted exchange decides the
    // result.
    void Start(BYTE retries = 6) {
        cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = retries;
        ASSERT_EQ(cmd->Init(&b), 1);
        ASSERT_EQ(cmd->OpenDevice(5, "", 1), 1);
    }
    // The sequence value that the first read of a new command set sends, derived from the object's
    // address and cut to 32 bits. It is valid only after Start, and changes when Start builds
    // another object.
    DWORD Step() const { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(cmd.get()) * 300000u + 1u); }

    // One vendor-mode probe answered "in vendor mode" (or not).
    void ExpectProbe(bool vendor = true) {
        // An answer of all zeros stands for a drive that is not in vendor mode.
        Bytes a(512, 0);
        if (vendor) std::memcpy(a.data(), TarqProtocol::kVendorAnswer.data(), TarqProtocol::kVendorAnswer.size());
        disk->Expect().Data(a);
    }

    // A good reply of data bytes behind the header.
    static Bytes Reply(const Bytes& data, DWORD sequence) {
        Bytes r(512 + data.size(), 0);
        std::memcpy(r.data(), TarqProtocol::kReplySignature.data(), 32);
        std::copy(data.begin(), data.end(), r.begin() + 512);
        hdr::Put32(r.data(), hdr::kOffSequence, sequence);
        // Without data both checksum words stay zero, which the reply check takes as "no data
        // checksum". With data the sum is stored together with its complement.
        if (!data.empty()) {
            DWORD sum = hdr::ReplyDataSum(r.data() + 512, data.size());
            hdr::Put32(r.data(), hdr::kOffDataSum, sum);
            hdr::Put32(r.data(), hdr::kOffDataSumNot, ~sum);
        }
        // Sealing comes last because the header checksum covers the sequence and checksum words
        // written above. Whoever changes the header afterwards must seal it again.
        hdr::Seal(r.data());
        return r;
    }

    std::shared_ptr<plat::FakePassThrough> disk;
    std::unique_ptr<CTarqCMD> cmd;
};

}  // namespace

TEST_F(TarqWireTest, IdentifyDeviceExchange) {
    Start();
    ExpectProbe();
    disk->Expect().Length(512);  // the header-only request
    // The reply carries sequence 0 although the request sends Step(). It is still accepted,
    // because it has no data checksum and the sequence is then not compared.
    Bytes reply = Reply({}, 0);
    for (int i = 0; i < 80; ++i) reply[40 + i] = static_cast<BYTE>('a' + i % 26);
    for (int i = 0; i < 12; ++i) reply[248 + i] = static_cast<BYTE>(0xB0 + i);
    hdr::Seal(reply.data());
    disk->Expect().Length(512).Data(reply);
    ExpectProbe();

    BYTE out[92];
    ASSERT_EQ(cmd->IdentifyDevice(out, sizeof out), 1);
    ASSERT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
    // The 92 output bytes are joined from two places in the reply header: 80 bytes from offset 40
    // and 12 from offset 248.
    for (int i = 0; i < 80; ++i) ASSERT_EQ(out[i], 'a' + i % 26);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(out[80 + i], 0xB0 + i);

    auto log = disk->Log();
    // The four entries are probe, request, reply and probe, so the request is entry 1 and the
    // reply read entry 2.
    ASSERT_EQ(log.size(), 4u);
    // WRITE DMA (UDMA data-out) of one sector to LBA 0x55AA.
    EXPECT_EQ(log[1].cdb, Bytes({0xA1, 0x16, 0x06, 0x00, 0x01, 0xAA, 0x55, 0x00, 0x40, 0xCA, 0x00, 0x00}));
    const BYTE* h = log[1].dataOut.data();
    EXPECT_EQ(std::memcmp(h, TarqProtocol::kRequestSignature.data(), 32), 0);
    EXPECT_EQ(h[32], 0x10);
    EXPECT_EQ(h[33], 0xFE);
    EXPECT_EQ(h[34], 1);
    EXPECT_EQ(Bytes(h + 35, h + 484), Bytes(449, 0));
    EXPECT_EQ(hdr::Get32(h, 484), Step());
    // A request without data leaves the data checksum, its complement and the words behind them at
    // zero.
    EXPECT_EQ(Bytes(h + 488, h + 508), Bytes(20, 0));
    EXPECT_EQ(hdr::Get32(h, 508), PublicW32::CalcXorDword(h, 508));
    // READ DMA (UDMA data-in) of the 512-byte reply.
    EXPECT_EQ(log[2].cdb, Bytes({0xA1, 0x14, 0x0E, 0x00, 0x01, 0xAA, 0x55, 0x00, 0x40, 0xC8, 0x00, 0x00}));
}

TEST_F(TarqWireTest, WriteWithHeaderCarriesTheDataChecksumAndPadding) {
    Start();
    Bytes req(TARQ_FLASH_REQUEST_SIZE);
    for (std::size_t i = 0; i < req.size(); ++i) req[i] = static_cast<BYTE>(i);
    Bytes data(700);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + 1);
    ExpectProbe();
    // 700 bytes are padded to two sectors, and the 512-byte header goes in the same transfer.
    disk->Expect().Length(512 + 1024);
    ExpectProbe();  // the normal-mode check after the write
    ASSERT_EQ(cmd->WriteParam(req.data(), data.data(), 700), 1);
    ASSERT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());

    const Bytes out = disk->Log()[1].dataOut;
    ASSERT_EQ(out.size(), 1536u);
    const BYTE* h = out.data();
    EXPECT_EQ(h[32], 0x51);
    EXPECT_EQ(h[33], 0);
    // The first byte of the caller's request is not sent; bytes 1 to 32 become the parameters at
    // header offset 40.
    EXPECT_EQ(Bytes(h + 40, h + 72), Bytes(req.begin() + 1, req.begin() + 33));
    EXPECT_EQ(Bytes(h + 72, h + 484), Bytes(412, 0));
    EXPECT_EQ(hdr::Get32(h, 484), 0u);  // a write does not move the sequence value
    Bytes padded = data;
    padded.resize(1024, 0);
    // The checksum runs over the padded sectors and not just the caller's 700 bytes.
    DWORD sum = PublicW32::CalcXorDword(padded.data(), padded.size());
    EXPECT_EQ(hdr::Get32(h, 492), sum);
    EXPECT_EQ(hdr::Get32(h, 488), ~sum);
    EXPECT_EQ(Bytes(out.begin() + 512, out.end()), padded);
}

TEST_F(TarqWireTest, ReplyCheck) {
    struct Case {
        const char* name;
        std::function<void(Bytes&, DWORD step)> change;
        bool vendorAtCheck;
        int result;
        short code;
    };
    auto reseal = [](Bytes& r) { hdr::Seal(r.data()); };
    auto noDataSum = [](Bytes& r) {
        hdr::Put32(r.data(), 488, 0);
        hdr::Put32(r.data(), 492, 0);
    };
    // Each case spoils one thing and reseals the header where needed, so that no other check fails
    // first. The data case needs no resealing, since the header checksum does not cover the data.
    // A failure status counts only when the word at 496 is the complement of the one at 500: 0x800
    // needs 0xFFFFF7FF.
    const Case cases[] = {
        {"good", [](Bytes&, DWORD) {}, true, 1, 0},
        {"sequence", [&](Bytes& r, DWORD s) { hdr::Put32(r.data(), 484, s + 1); reseal(r); }, true, 0, TARQ_ERR_REPLY},
        {"data checksum", [&](Bytes& r, DWORD) { r[600] ^= 1; }, true, 0, TARQ_ERR_REPLY},
        {"header checksum", [&](Bytes& r, DWORD) { r[100] ^= 1; }, true, 0, TARQ_ERR_REPLY},
        {"signature byte 7", [&](Bytes& r, DWORD) { r[7] ^= 1; reseal(r); }, true, 0, TARQ_ERR_SIGNATURE},
        {"signature byte 8 is not compared", [&](Bytes& r, DWORD) { r[8] ^= 1; reseal(r); }, true, 1, 0},
        {"status failed", [&](Bytes& r, DWORD) {
             noDataSum(r);
             hdr::Put32(r.data(), 500, 0x800);
             hdr::Put32(r.data(), 496, ~DWORD{0x800});
             reseal(r);
         }, true, 0, TARQ_ERR_STATUS},
        {"failure bit without its complement", [&](Bytes& r, DWORD) {
             noDataSum(r);
             hdr::Put32(r.data(), 500, 0x800);
             reseal(r);
         }, true, 1, 0},
        {"no data checksum, no status", [&](Bytes& r, DWORD) { noDataSum(r); reseal(r); }, true, 1, 0},
        {"out of vendor mode", [](Bytes&, DWORD) {}, false, 0, TARQ_ERR_REPLY},
    };
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(1);
        Bytes data(512);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i ^ 0x5A);
        // The reply must be built after Start, because Step depends on the new object's address.
        Bytes reply = Reply(data, Step());
        c.change(reply, Step());
        ExpectProbe();
        disk->Expect().Length(512);
        disk->Expect().Length(1024).Data(reply);
        // The probe after the reply is expected in every case, including those whose reply is
        // already bad.
        ExpectProbe(c.vendorAtCheck);
        Bytes buf(512, 0xEE);
        EXPECT_EQ(cmd->ReadParam(req, buf.data(), 512), c.result);
        EXPECT_EQ(cmd->GetFirstErrorCode(), c.code);
        if (c.result) EXPECT_EQ(buf, data);
        else EXPECT_EQ(buf, Bytes(512, 0xEE));
        EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
        cmd.reset();
    }
}

TEST_F(TarqWireTest, EachCauseOfARefusedReplyHasItsLogLine) {
    // One code for three causes: the debug log says which, with the values.
    struct Case {
        const char* name;
        std::function<void(Bytes&, DWORD step)> change;
        bool vendorAtCheck;
        const char* line;
    };
    const Case cases[] = {
        {"sequence", [](Bytes& r, DWORD s) { hdr::Put32(r.data(), 484, s + 1); hdr::Seal(r.data()); }, true,
         "sequence "},
        {"data checksum", [](Bytes& r, DWORD) { r[600] ^= 1; hdr::Seal(r.data()); }, true, "data sum 0x"},
        {"header checksum", [](Bytes& r, DWORD) { r[100] ^= 1; }, true, "header checksum 0x"},
        {"out of vendor mode", [](Bytes&, DWORD) {}, false, "left vendor mode"},
    };
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(1);
        Bytes reply = Reply(Bytes(512, 0x21), Step());
        c.change(reply, Step());
        ExpectProbe();
        disk->Expect().Length(512);
        disk->Expect().Length(1024).Data(reply);
        ExpectProbe(c.vendorAtCheck);
        std::vector<std::string> log;
        plat::SetLogSink([&](std::string_view line) {
            if (line.find("reply refused") != std::string_view::npos) log.emplace_back(line);
        });
        Bytes buf(512);
        EXPECT_EQ(cmd->ReadParam(req, buf.data(), 512), 0);
        plat::SetLogSink(nullptr);
        EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_REPLY);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(c.line), std::string::npos) << log[0];
        cmd.reset();
    }
}

TEST_F(TarqWireTest, DeviceErrorsAndTheirCodes) {
    // A failed header-only request records 5, a failed send 3.
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {};
    Bytes buf(512);
    Start(1);
    ExpectProbe();
    disk->Expect().Fail(plat::PtStatus::IoError);
    EXPECT_EQ(cmd->ReadParam(req, buf.data(), 512), 0);
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_HEADER);

    Start(1);
    ExpectProbe();
    disk->Expect().Length(512);
    disk->Expect().Fail(plat::PtStatus::IoError);
    EXPECT_EQ(cmd->ReadParam(req, buf.data(), 512), 0);
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_SEND);

    // A device-I/O time-out (the kernel gave up on the request) is a time-out
    // of the command set too: error 10 and the drive force-closed.
    Start(1);
    ExpectProbe();
    disk->Expect().Fail(plat::PtStatus::Timeout);
    EXPECT_EQ(cmd->ReadParam(req, buf.data(), 512), 0);
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_TIMEOUT);
    EXPECT_EQ(cmd->GetOpenCount(), 0);
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
}
