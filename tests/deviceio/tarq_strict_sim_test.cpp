// The simulated main-controller drive refuses what the controller's firmware
// refuses, so that a station that builds a request wrongly fails against it
// as it would against a drive. The requests here are put together byte by
// byte, without the protocol helpers the station and the drive share.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "deviceio/TarqProtocol.h"
#include "tests/deviceio/TarqTestSupport.h"

using namespace tarq_test;

namespace {

void Put32(Bytes& b, std::size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// XOR of the little-endian words of b[from, from + n).
DWORD XorWords(const Bytes& b, std::size_t from, std::size_t n) {
    DWORD x = 0;
    for (std::size_t i = from; i + 4 <= from + n; i += 4)
        x ^= DWORD{b[i]} | (DWORD{b[i + 1]} << 8) | (DWORD{b[i + 2]} << 16) | (DWORD{b[i + 3]} << 24);
    return x;
}

class TarqStrictSimTest : public TarqSimFixture {
  protected:
    // A RAM download of data to address: the request signature, group 0x11,
    // address and sector count in the parameters, the data checksum and its
    // complement at 492 and 488, the header checksum at 508 over bytes 0 to
    // 507; the data behind the header.
    static Bytes Download(DWORD address, const Bytes& data) {
        Bytes r(512 + data.size(), 0);
        std::memcpy(r.data(), TarqProtocol::kRequestSignature.data(), TarqProtocol::kRequestSignature.size());
        r[32] = 0x11;
        r[33] = 0x11;
        r[34] = 1;
        Put32(r, 40, address);
        r[44] = static_cast<BYTE>(data.size() / 512);
        std::copy(data.begin(), data.end(), r.begin() + 512);
        const DWORD sum = XorWords(r, 512, data.size());
        Put32(r, 492, sum);
        Put32(r, 488, ~sum);
        Put32(r, 508, XorWords(r, 0, 508));
        return r;
    }
    // WRITE(10) of the request to the vendor address; true when the drive took it.
    bool Send(Bytes& request) {
        plat::ScsiRequest req;
        req.cdbLen = 10;
        req.cdb[0] = 0x2A;
        const ULONGLONG lba = TarqProtocol::kVendorLba;
        for (int i = 0; i < 4; ++i) req.cdb[2 + i] = static_cast<BYTE>(lba >> (8 * (3 - i)));
        req.cdb[8] = static_cast<BYTE>(request.size() / 512);
        req.dir = plat::DataDir::ToDevice;
        req.data = request.data();
        req.dataLen = static_cast<DWORD>(request.size());
        plat::ScsiResult res;
        drive->Exec(req, res);
        return res.status == plat::PtStatus::Ok && res.scsiStatus == plat::kScsiStatusGood;
    }
};

TEST_F(TarqStrictSimTest, RequestsWhoseChecksumsDisagreeAreRefusedAndNotActedOn) {
    constexpr DWORD kAddr = 0x420000;
    const Bytes data = Pattern(1024, 0x3C);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        bool taken;
    };
    const Case cases[] = {
        {"sealed as the firmware checks it", [](Bytes&) {}, true},
        {"checksum one bit off", [](Bytes& r) { r[508] ^= 0x01; }, false},
        {"parameter changed after sealing", [](Bytes& r) { r[44] ^= 0x02; }, false},
        {"last byte the checksum covers changed after sealing", [](Bytes& r) { r[507] ^= 0x80; }, false},
        {"sealed without the data checksum words",
         [](Bytes& r) { Put32(r, 508, XorWords(r, 0, 488)); }, false},
        {"data changed in its last byte after summing", [](Bytes& r) { r[512 + 1023] ^= 0x10; }, false},
        {"data checksum without its complement taken as none", [](Bytes& r) {
             Put32(r, 488, 0);
             Put32(r, 508, XorWords(r, 0, 508));
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive->PokeMemory(kAddr, Bytes(data.size(), 0));
        drive->SetVendorMode(true);
        drive->ClearLog();
        Bytes r = Download(kAddr, data);
        c.spoil(r);
        EXPECT_EQ(Send(r), c.taken);
        EXPECT_EQ(drive->Headers().size(), c.taken ? 1u : 0u);
        EXPECT_EQ(drive->PeekMemory(kAddr, static_cast<DWORD>(data.size())),
                  c.taken ? Bytes(r.begin() + 512, r.end()) : Bytes(data.size(), 0));
    }
}

}  // namespace

// A drive serving run after run keeps only its latest requests, once told to.
TEST_F(TarqSimFixture, LimitedLogKeepsTheLatestRequestsOnly) {
    Start();
    drive->SetVendorMode(true);
    const auto send = [this](int n) {
        for (int i = 0; i < n; ++i) {
            BYTE header[4] = {0x04, 0x01, 0, 0};  // the mode-switch section
            Bytes section(8, static_cast<BYTE>(i));
            ASSERT_EQ(cmd->WriteEx(header, section.data(), 8), 1) << i;
        }
    };
    send(40);
    const std::size_t everyHeader = drive->Headers().size();
    const std::size_t everyCommand = drive->Commands().size();
    EXPECT_EQ(drive->EnvirReceipts().size(), 40u) << "a new drive keeps every request";
    ASSERT_GE(everyHeader, 40u);

    constexpr std::size_t kKept = 8;
    drive->LimitLog(kKept);
    for (int round = 0; round < 3; ++round) {
        send(40);
        SCOPED_TRACE(round);
        for (std::size_t kept : {drive->Headers().size(), drive->Commands().size(), drive->EnvirReceipts().size()}) {
            EXPECT_GE(kept, kKept);
            EXPECT_LT(kept, 2 * kKept);
        }
        // The latest of each stays, and the latest section of its type.
        EXPECT_EQ(drive->EnvirReceipts().back().bytes, Bytes(8, 39));
        EXPECT_EQ(drive->EnvirSection(0x104), std::optional<Bytes>(Bytes(8, 39)));
    }
    EXPECT_GT(everyCommand, 2 * kKept);
}
