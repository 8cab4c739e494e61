// The simulated drive's answers to the vendor requests by number that the
// production flows send around a scan, through the real command set.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/deviceio/TarqTestSupport.h"

using namespace tarq_test;

namespace {

// Tests set the drive's answers by reading its VendorRequestState, changing fields and writing it
// back, then send requests through the real command set and look at the replies and at what the
// drive kept.
class TarqVendorRequests : public TarqSimFixture {
  protected:
    int Exec(BYTE code, BYTE* data, DWORD n) {
        // Only the code is set; the variant byte and all parameters stay zero. The code alone
        // decides whether data is sent or filled.
        Bytes rec(512, 0);
        rec[0] = code;
        return cmd->ExecVendorCmd(rec.data(), data, n);
    }
};

TEST_F(TarqVendorRequests, CeQueriesAnswerTheSettableBytes) {
    Start();
    // Power-on: scan-code status all ready, table-code states all 3, no mark.
    Bytes status(16, 0xEE), tab(512, 0xEE);
    // The buffers start as 0xEE, so a byte the reply did not fill cannot pass for a zero.
    ASSERT_EQ(Exec(0x5F, status.data(), 16), 1);
    EXPECT_EQ(status, Bytes(16, 0));
    ASSERT_EQ(Exec(0x24, tab.data(), 512), 1);
    EXPECT_EQ(Bytes(tab.begin(), tab.begin() + 16), Bytes(16, 3));
    EXPECT_EQ(Bytes(tab.begin() + 16, tab.end()), Bytes(496, 0));

    // Changing a copy of the current state and setting it back keeps the fields the test does not
    // touch.
    TarqSim::fw::VendorRequestState st = drive->VendorRequests();
    st.scanCeStatus[5] = 0x41;
    st.tabCeState[1] = 2;
    st.tabCeMark[15] = 1;
    st.layers = {1, 2, 0, 0, 1};
    drive->SetVendorRequests(st);
    ASSERT_EQ(Exec(0x5F, status.data(), 16), 1);
    EXPECT_EQ(status[5], 0x41);
    ASSERT_EQ(Exec(0x24, tab.data(), 512), 1);
    EXPECT_EQ(tab[1], 2);
    // The marks start at byte 256 of the reply, so mark 15 is byte 271.
    EXPECT_EQ(tab[256 + 15], 1);
    Bytes layer(512, 0xEE);
    ASSERT_EQ(Exec(0x81, layer.data(), 512), 1);
    EXPECT_EQ(Bytes(layer.begin(), layer.begin() + 5), Bytes({1, 2, 0, 0, 1}));
    EXPECT_EQ(Bytes(layer.begin() + 16, layer.end()), Bytes(496, 0));
}

TEST_F(TarqVendorRequests, DontOfflineIsCountedOrRefused) {
    Start(1, 2);
    ASSERT_EQ(Exec(0x58, nullptr, 0), 1);
    EXPECT_EQ(drive->VendorRequests().dontOfflineCount, 1u);
    // The state is fetched after the accepted request, so writing it back keeps the count at 1.
    TarqSim::fw::VendorRequestState st = drive->VendorRequests();
    st.refuseDontOffline = true;
    drive->SetVendorRequests(st);
    EXPECT_EQ(Exec(0x58, nullptr, 0), 0);
    EXPECT_EQ(drive->VendorRequests().dontOfflineCount, 1u);
    EXPECT_NE(cmd->GetFirstErrorCode(), 0);
}

TEST_F(TarqVendorRequests, ResultKeepsThePassByte) {
    Start();
    // The optional keeps "no result yet" apart from a stored pass byte of 0.
    EXPECT_FALSE(drive->VendorRequests().passByte.has_value());
    // The 0 comes last on purpose for the check below: the refused write sends 1, so a drive that
    // stored it anyway would no longer hold 0.
    for (BYTE pass : {BYTE{1}, BYTE{0}}) {
        Bytes data(512, 0);
        data[0] = pass;
        ASSERT_EQ(Exec(0x80, data.data(), 512), 1);
        ASSERT_TRUE(drive->VendorRequests().passByte.has_value());
        EXPECT_EQ(*drive->VendorRequests().passByte, pass);
    }
    EXPECT_EQ(drive->VendorRequests().resultCount, 2u);

    // A refusing drive fails the write and keeps nothing.
    TarqSim::fw::VendorRequestState st = drive->VendorRequests();
    st.refuseResult = true;
    drive->SetVendorRequests(st);
    Bytes data(512, 0);
    data[0] = 1;
    EXPECT_EQ(Exec(0x80, data.data(), 512), 0);
    EXPECT_EQ(*drive->VendorRequests().passByte, 0);
    EXPECT_EQ(drive->VendorRequests().resultCount, 2u);
}

}  // namespace

namespace {

class TarqScanChecks : public TarqVendorRequests {
  protected:
    static DWORD Le32(const Bytes& b, std::size_t at) {
        // Shifts bind tighter than the ORs. Each byte is widened to DWORD first, so a top byte of
        // 0x80 or more is not shifted into the sign bit of an int.
        return DWORD{b[at]} | DWORD{b[at + 1]} << 8 | DWORD{b[at + 2]} << 16 | DWORD{b[at + 3]} << 24;
    }
    static DWORD XorWords(const Bytes& b) {
        DWORD x = 0;
        // Covers the 127 words in bytes 0 to 507. The word at 508 is left out because it holds the
        // check word itself, and the reply must have at least 508 bytes.
        for (std::size_t at = 0; at < 508; at += 4) x ^= Le32(b, at);
        return x;
    }
};

TEST_F(TarqScanChecks, CacheScanResultAndCheckWord) {
    Start();
    Bytes zeros(512, 0), reply(512, 0xEE);
    ASSERT_EQ(Exec(0x5C, zeros.data(), 512), 1);
    EXPECT_EQ(drive->VendorRequests().cacheScanStarts, 1u);
    ASSERT_EQ(Exec(0x5D, reply.data(), 512), 1);
    EXPECT_EQ(Le32(reply, 0), 0u);
    EXPECT_EQ(Le32(reply, 508), XorWords(reply));

    TarqSim::fw::VendorRequestState st = drive->VendorRequests();
    st.cacheScanResult = 0x01020304;
    drive->SetVendorRequests(st);
    ASSERT_EQ(Exec(0x5D, reply.data(), 512), 1);
    EXPECT_EQ(Le32(reply, 0), 0x01020304u);
    // The check word can equal the result only if the other covered words XOR to zero.
    EXPECT_EQ(Le32(reply, 508), 0x01020304u) << "a sound check word over the result";
    st.spoilCacheCheck = true;
    drive->SetVendorRequests(st);
    ASSERT_EQ(Exec(0x5D, reply.data(), 512), 1);
    EXPECT_NE(Le32(reply, 508), XorWords(reply));
}

TEST_F(TarqScanChecks, ShallowEraseMarksFailedDies) {
    Start();
    Bytes reply(512, 0xEE);
    ASSERT_EQ(Exec(0x5E, reply.data(), 512), 1);
    EXPECT_EQ(reply, Bytes(512, 0));
    TarqSim::fw::VendorRequestState st = drive->VendorRequests();
    st.shallowFailedDies = {{1, 2}, {3, 3}};
    drive->SetVendorRequests(st);
    ASSERT_EQ(Exec(0x5E, reply.data(), 512), 1);
    // Each die has a four-byte entry, four entries to a row: {1, 2} lands at 4 * 6 = 24 and {3, 3}
    // at 4 * 15 = 60. Only the first byte of an entry is marked, hence the count of two below.
    EXPECT_EQ(reply[4 * (4 * 1 + 2)], 0xFF);
    EXPECT_EQ(reply[4 * (4 * 3 + 3)], 0xFF);
    EXPECT_EQ(std::count(reply.begin(), reply.end(), 0xFF), 2);
}

TEST_F(TarqScanChecks, TransferAdjustKeepsEachRequestAndAnswersItsPass) {
    Start();
    TarqSim::fw::VendorRequestState st = drive->VendorRequests();
    // Two replies are set for three passes: pass 0 answers its zeros, pass 1 the values below, and
    // pass 2, beyond the list, zeros again.
    st.adjReplies.resize(2);
    st.adjReplies[1][0] = 0x1234;
    // Entries are 16-bit little-endian words, so entry 63 starts at byte 126 of the 128-byte
    // reply.
    st.adjReplies[1][63] = 7;
    drive->SetVendorRequests(st);
    for (BYTE pass = 0; pass < 3; ++pass) {
        Bytes rec(512, 0), reply(128, 0xEE);
        rec[0] = 0x65;
        rec[4] = 2;             // first entry: channel 2
        rec[4 + 256] = 1;       // one entry
        rec[4 + 258] = pass;    // selector A
        ASSERT_EQ(cmd->ExecVendorCmd(rec.data(), reply.data(), 128), 1);
        if (pass == 1) {
            EXPECT_EQ(reply[0], 0x34);
            EXPECT_EQ(reply[1], 0x12);
            EXPECT_EQ(reply[126], 7);
        } else {
            EXPECT_EQ(reply, Bytes(128, 0)) << int(pass);
        }
    }
    const auto kept = drive->VendorRequests().adjRequests;
    ASSERT_EQ(kept.size(), 3u);
    // Kept requests start at record byte 4, so record bytes 4, 260 and 262 are found at 0, 256 and
    // 258.
    EXPECT_EQ(kept[2][0], 2);
    EXPECT_EQ(kept[2][256], 1);
    EXPECT_EQ(kept[2][258], 2);
}

TEST_F(TarqScanChecks, CacheReadBackAnswersTheSpeedOfItsChCeAndKeepsTheRequest) {
    Start();
    TarqSim::fw::VendorRequestState st = drive->VendorRequests();
    // Only the pair {1, 2} has a speed; the request for {0, 2} gets the default of 1000.
    st.cacheReadBackSpeeds[{1, 2}] = 123;
    drive->SetVendorRequests(st);
    for (BYTE ch : {1, 0}) {
        // A 32-byte record is enough here: 4 leading bytes and the 28 parameter bytes this request
        // carries.
        Bytes rec(32, 0), reply(1536, 0xEE);
        rec[0] = 0x85;
        rec[4] = ch;
        rec[5] = 2;
        rec[14] = 0x34;  // group start 0x1234
        rec[15] = 0x12;
        ASSERT_EQ(cmd->ExecVendorCmd(rec.data(), reply.data(), 1536), 1);
        // The speed is a little-endian word at the start of the reply's third sector.
        EXPECT_EQ(CdbFields::GetLe32(reply.data() + 1024), ch == 1 ? 123u : 1000u);
        // Neither speed contains an 0xEE byte, so a count of zero means the whole buffer was
        // overwritten.
        EXPECT_EQ(std::count(reply.begin(), reply.end(), 0xEE), 0);
    }
    const auto kept = drive->VendorRequests().cacheReadBackRequests;
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0][0], 1);
    EXPECT_EQ(kept[0][1], 2);
    // Requests are kept in order of arrival, and record bytes 14 and 15 become kept bytes 10 and
    // 11.
    EXPECT_EQ(kept[1][10], 0x34);
    EXPECT_EQ(kept[1][11], 0x12);
}

}  // namespace
