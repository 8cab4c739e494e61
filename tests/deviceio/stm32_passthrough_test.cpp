// Controller commands relayed through the board: the command head of every
// block, the envelope, what reaches the caller, and the composite operations.
#include <functional>
#include <map>

#include "deviceio/Base64.h"
#include "tests/deviceio/stm32_fixture.h"

using namespace stm32_test;
using ZelDeviceIo::Board::HeadCheckWord;
using ZelDeviceIo::Board::WholeSectors;

namespace {

// One row describes a call and the block it must produce. The test checks head bytes 1 to 23
// completely, so a byte left out of the map is a claim that it is 0.
struct BlockRow {
    const char* name;
    // The second argument is the test's own buffer. The calls that send data ignore it and use
    // g_data.
    std::function<int(CStm32CMD&, BYTE*)> run;
    BYTE code;
    std::map<int, BYTE> bytes;  // head bytes 1-23 that are not 0
    int lengthValue;
    // Some commands are written with a fixed 1024 bytes whatever their text needs. The others are
    // rounded up to 512-byte sectors.
    DWORD written;  // 0: whole sectors of the envelope text
    std::size_t dataLen;
};

// Splits a value into its little-endian head bytes and leaves out zeros, as the map lists only
// non-zero bytes. Le(12, 0x12345) gives 0x45 at 12, 0x23 at 13 and 0x01 at 14, and Le(20, 0x400)
// gives just 0x04 at 21.
std::map<int, BYTE> Le(int at, DWORD v, int n = 4) {
    std::map<int, BYTE> m;
    for (int i = 0; i < n; ++i)
        if (BYTE b = static_cast<BYTE>(v >> (8 * i))) m[at + i] = b;
    return m;
}
std::map<int, BYTE> Join(std::initializer_list<std::map<int, BYTE>> parts) {
    std::map<int, BYTE> out;
    // Insert keeps the first entry for a position, so overlapping parts would hide the later
    // value. The parts of a row must not share positions.
    for (const auto& p : parts) out.insert(p.begin(), p.end());
    return out;
}

// WriteBuffer stores its reply in the caller's data, so these values change while the rows run.
// The table test therefore compares only the number of data bytes.
BYTE g_data[8] = {1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

using Stm32Passthrough = Stm32Fixture;

TEST_F(Stm32Passthrough, EveryBlockCarriesItsHeadFieldsAndCheckWord) {
    // Each field has its own value so that a swap would show. The 0x0100 at offset 10 appears in
    // the head only as 0x01 in byte 11, because its low byte is 0.
    Req info = Req().U8(28, 0x5A).U16(12, 0x1234).U16(10, 0x0100).U32(20, 0xCAFE);
    const std::vector<BlockRow> rows = {
        {"flash command", [](CStm32CMD& c, BYTE* b) { return c.ExecFlashCmd(Req().U32(20, 0x12345).data(), b, 64); },
         0x01, Join({{{3, 0x0C}}, Le(12, 0x12345)}), 512, 0, 0},
        {"info block", [&](CStm32CMD& c, BYTE* b) { return c.ReadInfoBlock(info.data(), b, 64); }, 0x02,
         Join({{{3, 0x5A}, {8, 0x34}, {9, 0x12}, {11, 0x01}}, Le(12, 0xCAFE)}), 512, 0, 0},
        {"info block ex", [&](CStm32CMD& c, BYTE* b) { return c.ReadInfoBlockEx(info.data(), b, 64); }, 0x03,
         Join({{{3, 0x5A}, {8, 0x34}, {9, 0x12}, {11, 0x01}}, Le(12, 0xCAFE)}), 512, 0, 0},
        {"vendor 24", [](CStm32CMD& c, BYTE* b) { return c.ExecVendorCmd(Kind(24).data(), b, 64); }, 0x06,
         {{3, 0x08}}, 1024, 1024, 0},
        {"write ex 0",
         [](CStm32CMD& c, BYTE* b) {
             return c.WriteEx(Req().U8(8, 0x33).U32(32, 0x20000010).U32(36, 0x55).data(), b, 64);
         },
         0x07, Join({{{3, 0x33}}, Le(16, 0x20000010), Le(20, 0x55)}), 1024, 1024, 0},
        {"vendor 8", [](CStm32CMD& c, BYTE* b) { return c.ExecVendorCmd(Kind(8).data(), b, 64); }, 0x07,
         Join({{{3, 0x08}}, Le(16, 0x200E1020)}), 512, 0, 0},
        {"write ex 1",
         [](CStm32CMD& c, BYTE* b) {
             // Only the low byte of the 16-bit field at offset 12 is used: 0x1277 puts 0x77 into
             // byte 5 and the 0x12 is lost.
             return c.WriteEx(Req().U32(0, 1).U8(8, 0x44).U16(12, 0x1277).U16(18, 0xBEEF).U32(36, 2).data(), b, 64);
         },
         0x0B, Join({{{1, 0x04}, {3, 0x44}, {5, 0x77}, {8, 0xEF}, {9, 0xBE}}, Le(20, 2)}), 512, 1024, 0},
        {"fw info", [](CStm32CMD& c, BYTE* b) { return c.ReadFwInfo(Req(4).data(), b, 64); }, 0x0D, {{3, 0x08}}, 512,
         0, 0},
        {"vendor 1",
         [](CStm32CMD& c, BYTE* b) {
             // This kind and kind 2 take the same request fields and differ only in the code and
             // in byte 6.
             return c.ExecVendorCmd(Kind(1).U8(4, 0x21).U16(8, 0xABCD).U32(12, 0x01020304).data(), b, 64);
         },
         0x0E, Join({{{3, 0x21}, {6, 0x13}}, Le(16, 0xABCD), Le(20, 0x01020304)}), 1024, 1024, 0},
        {"vendor 2",
         [](CStm32CMD& c, BYTE* b) {
             return c.ExecVendorCmd(Kind(2).U8(4, 0x21).U16(8, 0xABCD).U32(12, 0x01020304).data(), b, 64);
         },
         0x0F, Join({{{3, 0x21}, {6, 0x12}}, Le(16, 0xABCD), Le(20, 0x01020304)}), 1024, 1024, 0},
        {"write buffer", [](CStm32CMD& c, BYTE*) { return c.WriteBuffer(Req(8).U32(0, 0x20000400).data(), g_data, 8); },
         0x10, Join({{{3, 0x08}}, Le(16, 0x20000400), Le(20, 0x400)}), 1536, 0, 8},
        {"vendor 0",
         [](CStm32CMD& c, BYTE* b) {
             // The value at offset 28 is divided by the count at offset 18 and the remainder is
             // dropped: 0x103 / 4 is 0x40, which goes to byte 12.
             return c.ExecVendorCmd(Kind(0).U16(18, 4).U32(28, 0x103).U32(52, 0x11223344).U8(48, 0).data(), b, 64);
         },
         0x16, Join({{{3, 0x08}, {6, 0x0C}, {10, 0x04}}, Le(12, 0x40), Le(16, 0x11223344), Le(20, 0xFFFFFFFF)}), 512, 0,
         0},
        {"vendor 5 below 0x880",
         [](CStm32CMD& c, BYTE* b) {
             // 0x87F is the last value that gives 0x08 in byte 3. The next row uses 0x880, where
             // it changes to 0x12.
             return c.ExecVendorCmd(
                 Kind(5).U16(20, 0x87F).U16(18, 0x0202).U32(44, 0x44).U32(40, 0x40).U8(37, 0x37).data(), b, 64);
         },
         0x17, Join({{{3, 0x08}, {6, 0x0B}, {8, 0x7F}, {9, 0x08}, {10, 0x02}, {11, 0x02}}, Le(12, 0x44), Le(16, 0x40),
                     Le(20, 0x37)}),
         512, 0, 0},
        {"vendor 5 from 0x880",
         [](CStm32CMD& c, BYTE* b) { return c.ExecVendorCmd(Kind(5).U16(20, 0x880).data(), b, 64); }, 0x17,
         {{3, 0x12}, {6, 0x0B}, {8, 0x80}, {9, 0x08}}, 512, 0, 0},
        {"vendor 15", [](CStm32CMD& c, BYTE* b) { return c.ExecVendorCmd(Kind(15).data(), b, 64); }, 0x08,
         Join({{{3, 0x08}}, Le(16, 0x20001F4C)}), 512, 0, 0},
    };
    // Both tables are indexed by kind - 1. The codes do not rise with the kind: kind 2 uses 0x13
    // and kind 3 uses 0x12.
    const BYTE flashCodes[] = {0x11, 0x13, 0x12, 0x14, 0x15};
    const BYTE flashByte6[] = {0x11, 0x0F, 0x10, 0x0E, 0x0D};
    std::vector<BlockRow> all = rows;
    for (DWORD kind = 1; kind <= 5; ++kind)
        all.push_back({"write flash",
                       [kind](CStm32CMD& c, BYTE*) { return c.WriteFlash(Kind(kind).U8(28, 0x66).data(), g_data, 8); },
                       flashCodes[kind - 1], {{3, 0x66}, {6, flashByte6[kind - 1]}}, 1536, 0, 8});

    for (const auto& row : all) {
        board->ClearLog();
        BYTE buf[64] = {};
        EXPECT_EQ(1, row.run(*cmd, buf)) << row.name;
        const auto blocks = board->Blocks();
        // Some of these operations query the flash ID first. That is a text command and not a
        // block, so the count is still one.
        ASSERT_EQ(1u, blocks.size()) << row.name;
        const auto& b = blocks[0];
        // The head is 24 bytes of fields followed by a 4-byte check word at offset 24.
        ASSERT_EQ(28u, b.head.size()) << row.name;
        EXPECT_EQ(row.code, b.head[0]) << row.name;
        for (int i = 1; i < 24; ++i) {
            auto it = row.bytes.find(i);
            EXPECT_EQ(it == row.bytes.end() ? 0 : it->second, b.head[i]) << row.name << " byte " << i;
        }
        EXPECT_TRUE(b.checkWordOk) << row.name;
        EXPECT_EQ(HeadCheckWord(b.head.data()), Word(b.head, 24)) << row.name;
        EXPECT_EQ(row.lengthValue, b.lengthValue) << row.name;
        EXPECT_EQ(row.dataLen, b.data.size()) << row.name;
        // A flash-ID query goes out before the block, so the last command and the last write size
        // are the block's own.
        const std::string text = board->Commands().back();
        EXPECT_EQ(row.written ? row.written : WholeSectors(text.size()), board->WriteSizes().back()) << row.name;
    }
}

TEST_F(Stm32Passthrough, WriteBufferOf1024BytesAnnounces1536AndIsWrittenAs2560) {
    std::vector<BYTE> data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i ^ 0x5A);
    // The copy is needed because the reply is written over the start of data, and the board's
    // memory has to be compared with what was sent.
    const std::vector<BYTE> original = data;
    Req addr(8);
    addr.U32(0, 0x20008000);
    ASSERT_EQ(1, cmd->WriteBuffer(addr.data(), data.data(), 1024));
    const std::string text = board->Commands().back();
    ASSERT_EQ(0u, text.find("Vaq:write;len:1536;data:"));
    // The head takes up a full 512 bytes before the data, so 1536 bytes are encoded, which makes
    // 2048 Base64 characters. With 24 characters in front and 2 behind, the 2074 characters need
    // five sectors.
    EXPECT_EQ(24u + 2048u + 2u, text.size());
    EXPECT_EQ(2560u, board->WriteSizes().back());
    EXPECT_EQ(original, board->Memory().ReadBytes(0x20008000, 1024));
    // The caller's data buffer now holds the decoded reply in its first bytes.
    EXPECT_EQ(0x10, data[0]);
    EXPECT_EQ(1, data[3]);
    // Only the start of the buffer is replaced. A caller that wants to send the same data again
    // has to restore it first.
    EXPECT_EQ(original[600], data[600]);

    // Another length still announces 1536 and 0x400.
    ASSERT_EQ(1, cmd->WriteBuffer(addr.data(), data.data(), 100));
    EXPECT_EQ(1536, board->Blocks().back().lengthValue);
    // The head also gives the fixed size, so neither number tells the board how many bytes the
    // caller passed.
    EXPECT_EQ(0x400u, Word(board->Blocks().back().head, 20));
}

namespace {
// A controller that answers state 1 with a chosen reply.
class ReplyController : public BoardSim::IBoardController {
  public:
    explicit ReplyController(std::vector<BYTE> reply) : m_reply(std::move(reply)) {}
    bool Handle(const BYTE*, const BYTE*, std::size_t, BYTE* reply) override {
        // Only the given bytes are copied and no length is checked, so a test must not pass more
        // than the reply buffer holds.
        std::copy(m_reply.begin(), m_reply.end(), reply);
        return true;
    }

  private:
    std::vector<BYTE> m_reply;
};
}  // namespace

TEST_F(Stm32Passthrough, WriteBufferNeedsTheControllersConfirmationInReplyByte3) {
    // The board reports state 1 here while reply byte 3 is 0, which separates the controller's
    // answer from the board's. The 9 in byte 4 is a marker to look for afterwards.
    board->SetController(std::make_shared<ReplyController>(std::vector<BYTE>{0x10, 0, 0, 0, 9}));
    BYTE data[16] = {};
    EXPECT_EQ(0, cmd->WriteBuffer(Req(8).data(), data, sizeof data));
    EXPECT_EQ(2, data[0]);
    EXPECT_EQ(9, data[4]) << "the reply was delivered before the test";
}

TEST_F(Stm32Passthrough, ReplyBytesReachTheCallerUpToItsLength) {
    BYTE buf[32];
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(1, cmd->ReadFwInfo(Req(4).data(), buf, 16));
    EXPECT_EQ(0x0D, buf[0]);
    EXPECT_EQ(1, buf[3]);
    // The simulated controller answers with code + position, apart from the confirmation in byte
    // 3. The last delivered byte is thus 0x0D + 15 = 0x1C.
    EXPECT_EQ(static_cast<BYTE>(0x0D + 15), buf[15]);
    EXPECT_EQ(0xEE, buf[16]);

    // Vendor kind 5 delivers from reply byte 4 on.
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(5).data(), buf, 8));
    // Skipping four bytes moves the pattern: the first byte is 0x17 + 4 = 0x1B and the eighth is
    // 0x17 + 11 = 0x22.
    EXPECT_EQ(static_cast<BYTE>(0x17 + 4), buf[0]);
    EXPECT_EQ(static_cast<BYTE>(0x17 + 11), buf[7]);
    EXPECT_EQ(0xEE, buf[8]);

    // A failed state delivers the bytes, then puts status 2 in the first.
    board->Memory().FailCode(0x0D);
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(0, cmd->ReadFwInfo(Req(4).data(), buf, 16));
    EXPECT_EQ(2, buf[0]);
    // The 0xEE is gone, so the reply was copied before the status went into the first byte.
    EXPECT_EQ(0, buf[1]);
}

TEST_F(Stm32Passthrough, RepliesWithForeignCharactersAreRejected) {
    // The first four characters are valid on their own. They are not delivered either, so the
    // whole text is judged before any of it is used.
    board->SetReply("Vaq:write", "state:1;data:AAAA\xFF\xFF\xFF\xFF;\r");
    BYTE buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(0, cmd->ReadFwInfo(Req(4).data(), buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
    EXPECT_EQ(0xEE, buf[1]) << "nothing of the reply is delivered";
}

TEST_F(Stm32Passthrough, DataThatWouldOverflowTheEnvelopeIsRefusedUnsent) {
    std::vector<BYTE> data(2540, 0x42);
    Req addr(8);
    // With the 512-byte head this makes 3052 bytes, or 4072 Base64 characters, and the 26
    // characters around them give 4098. One byte less gives 4068 + 26 = 4094, which fits the limit
    // of 4095.
    EXPECT_EQ(0, cmd->WriteBuffer(addr.data(), data.data(), 2540));
    EXPECT_EQ(0, cmd->WriteFlash(Kind(1).data(), data.data(), 2540));
    EXPECT_TRUE(board->Commands().empty());
    // A refusal writes no status byte, so the data is intact and the return value is the only
    // sign.
    EXPECT_EQ(std::vector<BYTE>(2540, 0x42), data);

    EXPECT_EQ(1, cmd->WriteBuffer(addr.data(), data.data(), 2539));
    EXPECT_LE(board->Commands().back().size(), 4095u);
}

TEST_F(Stm32Passthrough, VendorKind5WaitsSevenAndAHalfSecondsThenPollsEvery50) {
    BYTE buf[8] = {};
    std::uint64_t t0 = Now();
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(5).data(), buf, sizeof buf));
    // The reply is there at the first poll, so none of the 50 ms steps is added.
    EXPECT_EQ(7500u, Now() - t0);
    EXPECT_EQ(1u, board->Reads());

    board->SetSilent(true);
    board->ClearLog();
    t0 = Now();
    EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(5).data(), buf, sizeof buf));
    // A silent board holds the caller for 7500 + 25050 = 32550 ms.
    EXPECT_EQ(7500u + 501u * 50u, Now() - t0);
    EXPECT_EQ(501u, board->Reads());
    EXPECT_EQ(1, buf[0]);
}

TEST_F(Stm32Passthrough, VendorKind6StoresBackTheLow24BitsOfTheWord) {
    board->Memory().WriteWord(0x20001F60, 0xAABBCCDD);
    BYTE buf[512] = {};
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(6).data(), buf, sizeof buf));
    // The word is read with code 0x08, masked and stored with code 0x07: 0xAABBCCDD loses its top
    // byte and becomes 0x00BBCCDD. The address is at head offset 16 and the new value at 20.
    EXPECT_EQ(0x00BBCCDDu, board->Memory().ReadWord(0x20001F60));
    const auto blocks = board->Blocks();
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ(0x08, blocks[0].head[0]);
    EXPECT_EQ(0x20001F60u, Word(blocks[0].head, 16));
    EXPECT_EQ(0x07, blocks[1].head[0]);
    EXPECT_EQ(0x00BBCCDDu, Word(blocks[1].head, 20));
    EXPECT_EQ(0, buf[0]) << "the caller's buffer is not used on success";
    EXPECT_EQ("FlashID:get;\r", board->Commands().front());
}

TEST_F(Stm32Passthrough, VendorKind6ReportsAFailedStepInTheCallersFirstByte) {
    board->Memory().FailCode(0x08);
    BYTE buf[512] = {};
    EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(6).data(), buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
    EXPECT_EQ(1u, board->Blocks().size()) << "no store after a failed read";

    // The new failing code replaces the one before, so the read works again and the failure moves
    // to the store.
    board->Memory().FailCode(0x07);
    board->ClearLog();
    buf[0] = 0;
    EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(6).data(), buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
    EXPECT_EQ(2u, board->Blocks().size());

    // A read that times out: status 1.
    board->SetReply("Vaq:write", "");
    buf[0] = 0;
    EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(6).data(), buf, sizeof buf));
    EXPECT_EQ(1, buf[0]);
}

TEST_F(Stm32Passthrough, ReadExReadsWordsUpToR36AndStoresWhatFitsLen) {
    const DWORD base = 0x20000100;
    for (DWORD i = 0; i < 4; ++i) board->Memory().WriteWord(base + 4 * i, 0x11111111u * (i + 1));
    // The value at offset 36 is the offset of the last word and is included: 8 means words at 0, 4
    // and 8, three exchanges. The fourth word in memory is never read.
    Req r = Req().U32(0, 5).U32(32, base).U32(36, 8);

    BYTE buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(1, cmd->ReadEx(r.data(), buf, 12));
    auto blocks = board->Blocks();
    ASSERT_EQ(3u, blocks.size());
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(base + 4 * i, Word(blocks[i].head, 16));
        EXPECT_EQ(1024, blocks[i].lengthValue);
    }
    EXPECT_EQ(std::vector<DWORD>(3, 1024), board->WriteSizes());
    const std::vector<BYTE> got(buf, buf + 12);
    EXPECT_EQ(board->Memory().ReadBytes(base, 12), got);
    EXPECT_EQ(0xEE, buf[12]);

    // len 8: the third word is read but not stored.
    board->ClearLog();
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(1, cmd->ReadEx(r.data(), buf, 8));
    // The number of exchanges follows the request and not len, so a short buffer saves no time.
    EXPECT_EQ(3u, board->Blocks().size());
    EXPECT_EQ(0xEE, buf[8]);

    // A failed word leaves the caller's buffer alone.
    board->Memory().FailCode(0x08);
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(0, cmd->ReadEx(r.data(), buf, 12));
    // The result is stored only after the words were read, so here not even a status byte reaches
    // the caller.
    EXPECT_EQ(0xEE, buf[0]);

    // Any other selector does nothing and succeeds.
    board->ClearLog();
    EXPECT_EQ(1, cmd->ReadEx(Req().U32(0, 4).data(), buf, 12));
    EXPECT_TRUE(board->Commands().empty());
}

TEST_F(Stm32Passthrough, WriteExSelector1SetsTheFlashModeEvenWhenTheBlockFails) {
    board->SetSilent(true);
    BYTE buf[4] = {};
    EXPECT_EQ(0, cmd->WriteEx(Req().U32(0, 1).U32(36, 1).data(), buf, sizeof buf));
    EXPECT_EQ(1, buf[0]);
    // The mode is a setting of the object and does not wait for the controller's answer. A caller
    // that sees 0 here must still expect the flash calls to use the new mode.
    EXPECT_EQ(1, cmd->GetFlashCmdMode());
    EXPECT_EQ(0, cmd->WriteEx(Req().U32(0, 1).U32(36, 7).data(), buf, sizeof buf));
    // The value 7 gives mode 0 and is not kept as it is.
    EXPECT_EQ(0, cmd->GetFlashCmdMode());
}

TEST_F(Stm32Passthrough, FlashModeChoosesBetweenControllerAndBoardCommands) {
    Req r = Req().U32(20, 9).U16(10, 4);
    BYTE buf[8] = {};
    ASSERT_EQ(1, cmd->ExecFlashCmd(r.data(), buf, sizeof buf));
    ASSERT_EQ(1, cmd->ReadInfoBlock(r.data(), buf, sizeof buf));
    // In mode 0 both calls are relayed to the controller, one block each.
    EXPECT_EQ(2u, board->Blocks().size());

    cmd->WriteEx(Req().U32(0, 1).U32(36, 1).data(), buf, sizeof buf);
    board->ClearLog();
    ASSERT_EQ(1, cmd->ExecFlashCmd(r.data(), buf, sizeof buf));
    // ReadInfoBlock has no board command in mode 1, so it fails without sending anything, as the
    // list below shows.
    EXPECT_EQ(0, cmd->ReadInfoBlock(r.data(), buf, sizeof buf));
    // Row 9 with 4 pages per block is block 2.
    EXPECT_EQ((std::vector<std::string>{"Flash:unwp;\r", "Flash:erase;block:2;\r"}), board->Commands());
    EXPECT_TRUE(board->Blocks().empty());
}

TEST_F(Stm32Passthrough, VendorKind0RefusesAZeroDivisor) {
    BYTE buf[4] = {9};
    // The count at offset 18 divides the value at offset 28, so it is checked before the head is
    // built. The call returns 0 and leaves the buffer without a status.
    EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(0).U16(18, 0).U32(28, 100).data(), buf, sizeof buf));
    EXPECT_TRUE(board->Commands().empty());
    EXPECT_EQ(9, buf[0]);
}
