// The general vendor command of CTarqCMD against the simulated drive.
#include <gtest/gtest.h>

#include <algorithm>

#include "deviceio/TarqProtocol.h"
#include "tests/deviceio/TarqTestSupport.h"

using namespace tarq_test;
using TarqSim::Fault;

namespace {

class TarqVendorTest : public TarqSimFixture {
  protected:
    int Exec(BYTE code, BYTE variant, BYTE* data, DWORD n, const Bytes& params = {}) {
        Bytes rec = VendorRecord(code, variant, params);
        return cmd->ExecVendorCmd(rec.data(), data, n);
    }
    // Transport commands since the log was cleared, without the probes.
    std::size_t ReadsOfLength(DWORD length) const {
        std::size_t n = 0;
        for (const auto& c : drive->Commands())
            if (c.in && c.lba == TarqProtocol::kVendorLba && c.length == length) ++n;
        return n;
    }
    // A caller-built raw header: group, sub-code and its own sequence value.
    static Bytes RawHeader(BYTE group, BYTE subCode, DWORD room) {
        Bytes b(512 + room, 0);
        b[32] = group;
        b[33] = subCode;
        TarqHeader::Put32(b.data(), 484, 0xDEADBEEF);
        return b;
    }
};

}  // namespace

TEST_F(TarqVendorTest, UnknownOperationsAndMissingDataSendNothing) {
    Start();
    Bytes buf(512);
    const std::pair<BYTE, BYTE> refused[] = {{0x55, 0}, {0x90, 0}, {0x30, 2}, {0x22, 2}, {0x71, 2}, {0x64, 2}};
    for (auto [code, variant] : refused) EXPECT_EQ(Exec(code, variant, buf.data(), 512), 0) << int(code);
    EXPECT_EQ(Exec(0x71, 1, nullptr, 512), 0);
    EXPECT_EQ(Exec(0x20, 0, buf.data(), 0), 0);
    EXPECT_EQ(Exec(0x70, 0, nullptr, 8), 0);
    EXPECT_EQ(Exec(0x64, 1, nullptr, 0), 0);
    EXPECT_EQ(cmd->ExecVendorCmd(nullptr, buf.data(), 512), 0);
    EXPECT_TRUE(drive->Commands().empty());
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
}

TEST_F(TarqVendorTest, WriteAndReadForms) {
    Start();
    Bytes data = Pattern(300, 1), back(300);
    ASSERT_EQ(Exec(0x71, 0, data.data(), 300, {1, 2, 3, 4, 5}), 1);
    drive->ClearLog();
    ASSERT_EQ(Exec(0x71, 1, back.data(), 300, {1, 2, 3, 4, 5}), 1);
    EXPECT_EQ(back, data);
    // One header-only request and one read; the rest are vendor-mode probes.
    auto headers = drive->Headers();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].group, 0x71);
    EXPECT_EQ(headers[0].subCode, 1);
    EXPECT_EQ(Bytes(headers[0].params.begin(), headers[0].params.begin() + 5), Bytes({1, 2, 3, 4, 0}));
    EXPECT_EQ(ReadsOfLength(1024), 1u);
    EXPECT_EQ(drive->Commands().size(), 4u);

    // Reads with their own sub-codes and block groups.
    struct Case {
        BYTE code, variant, subCode;
        std::size_t params;
    };
    // (0x54 reaches the SPI flash: tarq_spi_flash_test.cpp.)
    const Case reads[] = {{0x22, 1, 1, 8}, {0x30, 1, 1, 14}, {0x56, 1, 1, 8},
                          {0x57, 1, 1, 4}, {0x85, 0, 1, 28}, {0x8A, 0, 1, 4}};
    Bytes params = Pattern(264, 0x30);
    for (const Case& c : reads) {
        SCOPED_TRACE(int(c.code));
        drive->SetGroupData(c.code, Pattern(200, c.code));
        drive->ClearLog();
        Bytes out(200);
        ASSERT_EQ(Exec(c.code, c.variant, out.data(), 200, params), 1);
        EXPECT_EQ(out, Pattern(200, c.code));
        auto h = drive->Headers();
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h[0].subCode, c.subCode);
        EXPECT_EQ(Bytes(h[0].params.begin(), h[0].params.begin() + c.params),
                  Bytes(params.begin(), params.begin() + c.params));
        EXPECT_EQ(h[0].params[c.params], 0);
    }
    // 0x65 carries its 264-byte block list as parameters; the firmware keeps it.
    {
        TarqSim::fw::VendorRequestState st = drive->VendorRequests();
        st.adjReplies.assign(1, {});
        st.adjReplies[0][0] = 0x6565;
        drive->SetVendorRequests(st);
        drive->ClearLog();
        Bytes out(128);
        ASSERT_EQ(Exec(0x65, 0, out.data(), 128, params), 1);
        EXPECT_EQ(out[0], 0x65);
        auto h = drive->Headers();
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h[0].subCode, 1);
        EXPECT_EQ(Bytes(h[0].params.begin(), h[0].params.begin() + 264), params);
        EXPECT_EQ(h[0].params[264], 0);
        const auto kept = drive->VendorRequests().adjRequests;
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(Bytes(kept[0].begin(), kept[0].end()), params);
    }
    // 0x5E reads with block group 0 what its header asked for.
    TarqSim::fw::VendorRequestState st = drive->VendorRequests();
    st.shallowFailedDies = {{0, 1}};
    drive->SetVendorRequests(st);
    Bytes out(64);
    ASSERT_EQ(Exec(0x5E, 0, out.data(), 64), 1);
    EXPECT_EQ(out[4], 0xFF);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xFF), 1);
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
}

TEST_F(TarqVendorTest, SectorCountParameter) {
    Start();
    Bytes data = Pattern(1000, 2);
    ASSERT_EQ(Exec(0x20, 0, data.data(), 1000), 1);
    auto h = drive->Headers();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].params[0], 2);
    EXPECT_EQ(Bytes(h[0].params.begin() + 1, h[0].params.end()), Bytes(443, 0));
    EXPECT_TRUE(h[0].dataSum);
    EXPECT_EQ(h[0].payload, 1024u);
    Bytes padded = data;
    padded.resize(1024, 0);
    EXPECT_EQ(drive->GroupData(0x20), padded);

    drive->ClearLog();
    Bytes back(1000);
    ASSERT_EQ(Exec(0x21, 0, back.data(), 1000), 1);
    h = drive->Headers();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].group, 0x21);
    EXPECT_EQ(h[0].subCode, 1);
    EXPECT_EQ(h[0].params[0], 2);
    EXPECT_EQ(ReadsOfLength(1536), 1u);  // 1000 data bytes behind the reply header
    // The answer is what the group's store holds.
    const Bytes answer = Pattern(1000, 9);
    drive->SetGroupData(0x21, answer);
    ASSERT_EQ(Exec(0x21, 0, back.data(), 1000), 1);
    EXPECT_EQ(back, answer);
}

TEST_F(TarqVendorTest, OperationsThatTakeNoData) {
    Start();
    ASSERT_EQ(Exec(0x58, 0, nullptr, 0, {1}), 1);
    auto h = drive->Headers();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].group, 0x58);
    EXPECT_EQ(h[0].subCode, 0);
    EXPECT_EQ(h[0].params[0], 1);

    drive->ClearLog();
    ASSERT_EQ(Exec(0x70, 0, nullptr, 0, {9, 8, 7, 6}), 1);
    h = drive->Headers();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].group, 0x70);
    EXPECT_FALSE(h[0].dataSum);
    EXPECT_EQ(h[0].payload, 0u);
    EXPECT_EQ(Bytes(h[0].params.begin(), h[0].params.begin() + 4), Bytes({9, 8, 7, 6}));
}

TEST_F(TarqVendorTest, WriteThenReadBack) {
    Start();
    Bytes data = Pattern(700, 6);
    Bytes buf = data;
    ASSERT_EQ(Exec(0x86, 0, buf.data(), 700, {1, 2, 3, 4, 5, 6, 7, 8}), 1);
    EXPECT_EQ(buf, data);
    auto h = drive->Headers();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].subCode, 0);
    EXPECT_FALSE(h[0].dataSum);
    EXPECT_EQ(h[1].subCode, 1);
    EXPECT_EQ(h[1].params[7], 8);

    // A first write that fails ends the operation at once, without retries.
    drive->ClearLog();
    drive->InjectFault(Fault::LeaveVendorMode, 1, 0x86);
    EXPECT_EQ(Exec(0x86, 0, buf.data(), 700), 0);
    EXPECT_EQ(drive->Headers().size(), 1u);
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);  // nothing recorded
}

TEST_F(TarqVendorTest, RawHeaderWrite) {
    Start();
    Bytes buf = RawHeader(0x40, 3, 1000);
    Bytes payload = Pattern(1000, 7);
    std::memcpy(buf.data() + 512, payload.data(), 1000);
    ASSERT_EQ(Exec(0x64, 0, buf.data(), 1000), 1);
    EXPECT_EQ(buf[34], 3);  // data sectors + 1, written into the caller's header
    auto h = drive->Headers();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].group, 0x40);
    EXPECT_EQ(h[0].subCode, 3);
    EXPECT_EQ(h[0].sectors, 3);
    EXPECT_EQ(h[0].sequence, 0xDEADBEEFu);  // the caller's own fields go as they are
    payload.resize(1024, 0);
    EXPECT_EQ(drive->GroupData(0x40), payload);

    drive->ClearLog();
    Bytes bare = RawHeader(0x40, 0, 0);
    ASSERT_EQ(Exec(0x64, 0, bare.data(), 0), 1);
    h = drive->Headers();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].sectors, 1);
    EXPECT_EQ(h[0].payload, 0u);
}

// The raw-header read takes a reply that fails the reply check at once, and
// repeats one that passes three more times. A caller's header carries its own
// sequence value, so a good reply with data fails the sequence comparison and
// is taken on the first exchange; only a reply without data checksum passes.
TEST_F(TarqVendorTest, RawHeaderReadTakesAFailedCheckAtOnceAndRepeatsAPassingOne) {
    Start();
    drive->SetGroupData(0x41, Pattern(1024, 0x41));
    Bytes buf = RawHeader(0x41, 1, 1024);
    ASSERT_EQ(Exec(0x64, 1, buf.data(), 1024), 1);
    EXPECT_EQ(Bytes(buf.begin() + 512, buf.end()), Pattern(1024, 0x41));
    EXPECT_EQ(drive->Replies(), 1u);
    EXPECT_EQ(buf[34], 1);

    drive->ClearLog();
    Bytes bare = RawHeader(0x41, 1, 0);
    ASSERT_EQ(Exec(0x64, 1, bare.data(), 0), 1);
    EXPECT_EQ(drive->Replies(), 4u);

    drive->ClearLog();
    drive->InjectFault(Fault::BadSignature, 1, 0x41);
    ASSERT_EQ(Exec(0x64, 1, bare.data(), 0), 1);
    EXPECT_EQ(drive->Replies(), 1u);
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
}

TEST_F(TarqVendorTest, RawHeaderReadIsBounded) {
    // A drive that drops out of vendor mode after every reply: as many rounds
    // as any command gets attempts, then 0.
    Start();
    drive->InjectFault(Fault::LeaveVendorMode, -1, 0x41);
    Bytes buf = RawHeader(0x41, 1, 512);
    EXPECT_EQ(Exec(0x64, 1, buf.data(), 512), 0);
    EXPECT_EQ(drive->Replies(), 6u);
    drive->ClearFaults();

    // Reads failing with ATA error bit 7: three repeats, then 0.
    drive->SetVendorMode(false);
    Start(3);
    drive->ClearLog();
    drive->InjectAtaError(0x80, -1, 0x41, true);
    EXPECT_EQ(Exec(0x64, 1, buf.data(), 512), 0);
    EXPECT_EQ(ReadsOfLength(1024), 4u);
    EXPECT_EQ(drive->Replies(), 0u);
}

TEST_F(TarqVendorTest, AWriteWhoseTransferEndsInAnAtaErrorFails) {
    for (BYTE bus : {BYTE{1}, BYTE{2}, BYTE{3}, BYTE{4}}) {
        SCOPED_TRACE(int(bus));
        drive->ClearFaults();
        drive->SetVendorMode(false);
        Start(bus, 2);
        drive->ClearLog();
        drive->InjectAtaError(0x04, -1, 0x53);
        BYTE header[4] = {0x02, 0x01, 0, 0};
        Bytes section(40, 0x5A);
        EXPECT_EQ(cmd->WriteEx(header, section.data(), 40), 0);
        EXPECT_NE(cmd->GetFirstErrorCode(), 0);
        EXPECT_FALSE(drive->EnvirSection(0x102).has_value());
    }
}

TEST_F(TarqVendorTest, StatusAndAtaErrorsFailOnEveryBus) {
    struct Write {
        BYTE code, variant, group;
    };
    for (BYTE bus : {BYTE{1}, BYTE{2}, BYTE{3}, BYTE{4}}) {
        SCOPED_TRACE(int(bus));
        // A reply without data refused only by its status word.
        drive->ClearFaults();
        drive->SetVendorMode(false);
        Start(bus, 2);
        Bytes rec58 = VendorRecord(0x58, 0);
        ASSERT_EQ(cmd->ExecVendorCmd(rec58.data(), nullptr, 0), 1);
        drive->InjectFault(Fault::StatusFailed, -1, 0x58);
        EXPECT_EQ(cmd->ExecVendorCmd(rec58.data(), nullptr, 0), 0);
        EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_STATUS);

        // Vendor writes whose transfer ends in an ATA error: 0, and the
        // send failure recorded by the forms that record (0x86 and the raw
        // header write record nothing of their own).
        for (Write w : {Write{0x20, 0, 0x20}, Write{0x71, 0, 0x71}, Write{0x86, 0, 0x86}, Write{0x64, 0, 0x41}}) {
            SCOPED_TRACE(int(w.code));
            drive->ClearFaults();
            drive->SetVendorMode(false);
            Start(bus, 2);
            drive->InjectAtaError(0x04, -1, w.group);
            Bytes data = w.code == 0x64 ? RawHeader(0x41, 0, 512) : Pattern(512, 3);
            EXPECT_EQ(Exec(w.code, w.variant, data.data(), 512), 0);
            const bool records = w.code != 0x86 && w.code != 0x64;
            EXPECT_EQ(cmd->GetFirstErrorCode(), records ? TARQ_ERR_SEND : 0);
        }
    }
}
