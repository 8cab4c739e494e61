#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "deviceio/Base64.h"
#include "deviceio/BoardProtocol.h"
#include "deviceio/sim/BoardSim.h"
#include "platform/clock.h"

using namespace ZelDeviceIo;
using namespace ZelDeviceIo::Board;

TEST(BoardProtocol, WholeSectorsHoldTheTextAndAZero) {
    EXPECT_EQ(512u, WholeSectors(0));
    EXPECT_EQ(512u, WholeSectors(511));
    EXPECT_EQ(1024u, WholeSectors(512));
    EXPECT_EQ(1024u, WholeSectors(700));
    EXPECT_EQ(1536u, WholeSectors(1024));
}

TEST(BoardProtocol, ReplyFieldsAreFoundInOrderUntilTheLastKey) {
    // State, data and the field holding the carriage return.
    auto f = ScanReply("state:1;data:QUJD;\r", {"state:", "data:"});
    EXPECT_EQ("1", f[0]);
    EXPECT_EQ("QUJD", f[1]);

    // The last key ends the scan: a state behind the data field is never seen.
    f = ScanReply("data:QUJD;state:1;\r", {"state:", "data:"});
    EXPECT_FALSE(f.found[0]);
    EXPECT_EQ("", f[0]);
    EXPECT_EQ("QUJD", f[1]);

    // A key found anywhere in a field takes the text after the key's length
    // from the field's start.
    f = ScanReply("xstate:1;;bin:V1;order:9", {"state:", "bin:", "order:"});
    EXPECT_EQ(":1", f[0]);
    EXPECT_EQ("V1", f[1]);
    EXPECT_EQ("9", f[2]);

    // Keys that are missing stay empty; an empty value is found but empty.
    f = ScanReply("state:;hub:2", {"state:", "hub:", "port:"});
    EXPECT_TRUE(f.found[0]);
    EXPECT_EQ("", f[0]);
    EXPECT_EQ("2", f[1]);
    EXPECT_FALSE(f.found[2]);
}

TEST(BoardProtocol, OnlyTheFirstStateCharacterCounts) {
    EXPECT_TRUE(StateOk("1"));
    EXPECT_TRUE(StateOk("1 busy"));
    EXPECT_FALSE(StateOk("0"));
    EXPECT_FALSE(StateOk(""));
    EXPECT_FALSE(StateOk(" 1"));
}

TEST(BoardProtocol, HeadCheckWordIsTheXorOfTheFirstSixWords) {
    PtHead store(0x07);
    store.Byte(3, 0x08).Word(4, 0x200E1020).Word(5, 0);
    store.Seal();
    EXPECT_EQ(0x280E1027u, store.GetWord(6));

    PtHead erase(0x01);
    erase.Byte(3, 0x0C);
    erase.Seal();
    EXPECT_EQ(0x0C000001u, erase.GetWord(6));
    for (int bit = 0; bit < 32; ++bit) {
        PtHead h(0x01);
        h.Byte(3, 0x0C).Word(3, DWORD{1} << bit);
        h.Seal();
        EXPECT_EQ(0x0C000001u ^ (DWORD{1} << bit), h.GetWord(6)) << bit;
    }

    // Fields land little-endian at their byte offsets.
    PtHead h(0x17);
    h.Half(8, 0x87F).Half(10, 0x1234).Word(3, 0xA1B2C3D4);
    const BYTE* b = h.Seal();
    EXPECT_EQ(0x7F, b[8]);
    EXPECT_EQ(0x08, b[9]);
    EXPECT_EQ(0x34, b[10]);
    EXPECT_EQ(0x12, b[11]);
    EXPECT_EQ(0xD4, b[12]);
    EXPECT_EQ(0xA1, b[15]);
    EXPECT_EQ(HeadCheckWord(b), h.GetWord(6));
}

TEST(BoardProtocol, EnvelopeCarriesSectorAndDataAndRefusesTextsOverTheLimit) {
    PtHead head(0x10);
    head.Byte(3, 0x08).Word(4, 0x20000000).Word(5, 0x400);
    std::vector<BYTE> data(1024, 0x5A);
    std::string text;
    ASSERT_TRUE(ComposeEnvelope(1536, head.Seal(), data.data(), 1024, text));
    const std::string prefix = "Vaq:write;len:1536;data:";
    ASSERT_EQ(prefix, text.substr(0, prefix.size()));
    EXPECT_EQ(";\r", text.substr(text.size() - 2));
    const std::string b64 = text.substr(prefix.size(), text.size() - prefix.size() - 2);
    EXPECT_EQ(2048u, b64.size());
    EXPECT_EQ(2560u, WholeSectors(text.size()));
    std::vector<BYTE> raw(1536);
    ASSERT_EQ(1536, Base64Decode(b64.c_str(), raw.data(), raw.size()));
    EXPECT_EQ(0, std::memcmp(raw.data(), head.bytes(), kHeadSize));
    for (std::size_t i = kHeadSize; i < 512; ++i) ASSERT_EQ(0, raw[i]) << i;
    EXPECT_EQ(0, std::memcmp(raw.data() + 512, data.data(), 1024));

    // 512 + 2539 bytes still fit 4095 characters; one byte more does not.
    data.assign(2540, 1);
    ASSERT_TRUE(ComposeEnvelope(1536, head.bytes(), data.data(), 2539, text));
    EXPECT_LE(text.size(), kEnvelopeMaxText);
    EXPECT_FALSE(ComposeEnvelope(1536, head.bytes(), data.data(), 2540, text));
    EXPECT_TRUE(text.empty());

    // A command without data is the sector alone.
    ASSERT_TRUE(ComposeEnvelope(512, head.bytes(), nullptr, 0, text));
    EXPECT_EQ(std::string("Vaq:write;len:512;data:").size() + 684 + 2, text.size());
}

// The exchange against a simulated board, with a clock that moves by itself.
class BoardExchange : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(ERROR_SUCCESS, board->Open(file)); }

    plat::FakeClock clock{5000, true};
    plat::ScopedClock clockGuard{clock};
    std::shared_ptr<BoardSim::CBoardSim> board = std::make_shared<BoardSim::CBoardSim>();
    std::unique_ptr<IBoardFile> file;
    AlignedBuffer reply;
};

TEST_F(BoardExchange, WritesTheTextAndReadsUntilTheReplyArrives) {
    board->SetReplyDelayMs(35);
    const std::uint64_t t0 = clock.NowMs();
    ASSERT_EQ(ExchangeResult::Reply, RunExchange(file.get(), kCmdVersion, {512, 500, Polling::Strict}, reply));
    EXPECT_STREQ("state:1;bin:V1.0.00_190328;order:20190328;\r", reinterpret_cast<const char*>(reply.data()));
    EXPECT_EQ(std::vector<std::string>{"Version:get;\r"}, board->Commands());
    EXPECT_EQ(std::vector<DWORD>{512}, board->WriteSizes());
    // 10 ms after writing, then reads 10 ms apart: empty at 10, 20, 30, the reply at 40.
    EXPECT_EQ(4u, board->Reads());
    EXPECT_EQ(40u, clock.NowMs() - t0);
}

TEST_F(BoardExchange, APollLimitOfNAllowsNPlusOneReads) {
    board->SetSilent(true);
    for (DWORD limit : {0u, 1u, 100u, 500u}) {
        board->ClearLog();
        const std::uint64_t t0 = clock.NowMs();
        EXPECT_EQ(ExchangeResult::Timeout, RunExchange(file.get(), kCmdVersion, {512, limit, Polling::Strict}, reply));
        EXPECT_EQ(limit + 1, board->Reads()) << limit;
        EXPECT_EQ(10u + 10u * (limit + 1), clock.NowMs() - t0) << limit;
    }
}

TEST_F(BoardExchange, StrictPollingEndsAtAFailedReadOrClosedFileLenientPollsOn) {
    board->FailReads(2);
    EXPECT_EQ(ExchangeResult::IoFailure, RunExchange(file.get(), kCmdVersion, {512, 500, Polling::Strict}, reply));
    EXPECT_EQ(1u, board->Reads());

    // Lenient: two failed reads count as empty ones, the third gets the reply.
    board->ClearLog();
    board->FailReads(2);
    EXPECT_EQ(ExchangeResult::Reply, RunExchange(file.get(), kCmdUnprotect, {512, 1000, Polling::Lenient}, reply));
    EXPECT_EQ(3u, board->Reads());

    // A closed file: nothing is written; strict fails at once, lenient runs to its limit.
    board->ClearLog();
    std::uint64_t t0 = clock.NowMs();
    EXPECT_EQ(ExchangeResult::IoFailure, RunExchange(nullptr, kCmdVersion, {512, 500, Polling::Strict}, reply));
    EXPECT_EQ(10u, clock.NowMs() - t0);
    t0 = clock.NowMs();
    EXPECT_EQ(ExchangeResult::Timeout, RunExchange(nullptr, kCmdUnprotect, {512, 100, Polling::Lenient}, reply));
    EXPECT_EQ(10u + 1010u, clock.NowMs() - t0);
    EXPECT_TRUE(board->Commands().empty());
}

TEST_F(BoardExchange, WholeSectorWritesAndLargeReadsReachTheBoard) {
    const std::string text = "Flash:read;block:1;page:2;len:16384;" + std::string(700, 'x') + "\r";
    ExchangeParams p{0, 10, Polling::Lenient};
    p.readSize = 32768;
    RunExchange(file.get(), text, p, reply);
    ASSERT_EQ(1u, board->WriteSizes().size());
    EXPECT_EQ(WholeSectors(text.size()), board->WriteSizes()[0]);
    EXPECT_EQ(32768u, board->ReadSizes().at(0));
    // The reply buffer keeps a zero behind the read size.
    EXPECT_EQ(32769u, reply.size());
    EXPECT_EQ(0, reply.data()[32768]);
}

TEST_F(BoardExchange, AReplyThatFillsTheReadSizeStillEndsInsideTheBuffer) {
    board->SetReply("Version", std::string(600, 'V'));
    ASSERT_EQ(ExchangeResult::Reply, RunExchange(file.get(), kCmdVersion, {512, 5, Polling::Strict}, reply));
    EXPECT_EQ(512u, std::strlen(reinterpret_cast<const char*>(reply.data())));
}
