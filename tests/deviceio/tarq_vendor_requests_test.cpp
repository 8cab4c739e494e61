// The simulated drive's answers to the vendor requests by number that the
// production flows send around a scan, through the real command set.
#include <gtest/gtest.h>

#include "tests/deviceio/TarqTestSupport.h"

using namespace tarq_test;

namespace {

class TarqVendorRequests : public TarqSimFixture {
  protected:
    int Exec(BYTE code, BYTE* data, DWORD n) {
        Bytes rec(512, 0);
        rec[0] = code;
        return cmd->ExecVendorCmd(rec.data(), data, n);
    }
};

TEST_F(TarqVendorRequests, CeQueriesAnswerTheSettableBytes) {
    Start();
    // Power-on: scan-code status all ready, table-code states all 3, no mark.
    Bytes status(16, 0xEE), tab(512, 0xEE);
    ASSERT_EQ(Exec(0x5F, status.data(), 16), 1);
    EXPECT_EQ(status, Bytes(16, 0));
    ASSERT_EQ(Exec(0x24, tab.data(), 512), 1);
    EXPECT_EQ(Bytes(tab.begin(), tab.begin() + 16), Bytes(16, 3));
    EXPECT_EQ(Bytes(tab.begin() + 16, tab.end()), Bytes(496, 0));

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
    TarqSim::fw::VendorRequestState st = drive->VendorRequests();
    st.refuseDontOffline = true;
    drive->SetVendorRequests(st);
    EXPECT_EQ(Exec(0x58, nullptr, 0), 0);
    EXPECT_EQ(drive->VendorRequests().dontOfflineCount, 1u);
    EXPECT_NE(cmd->GetFirstErrorCode(), 0);
}

TEST_F(TarqVendorRequests, ResultKeepsThePassByte) {
    Start();
    EXPECT_FALSE(drive->VendorRequests().passByte.has_value());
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
