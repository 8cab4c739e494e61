// The board's own text commands: what each sends, what the caller gets back,
// and the status bytes of its failures.
#include "tests/deviceio/stm32_fixture.h"

using namespace stm32_test;

namespace {
using Strings = std::vector<std::string>;
}

using Stm32BoardCommands = Stm32Fixture;

// The command is only 13 characters long but goes out as a full 512-byte sector, so the text and
// the write size are checked separately.
TEST_F(Stm32BoardCommands, VersionPutsTheBinFieldIntoTheBuffer) {
    BYTE buf[64] = {};
    ASSERT_EQ(1, cmd->IdentifyDevice(buf, sizeof buf));
    EXPECT_STREQ("V1.0.00_190328", reinterpret_cast<char*>(buf));
    EXPECT_EQ(Strings{"Version:get;\r"}, Sent());
    EXPECT_EQ(std::vector<DWORD>{512}, board->WriteSizes());

    // No more than len bytes, and the rest of the buffer is left as it was.
    BYTE small[8];
    std::memset(small, '#', sizeof small);
    // With len 4 the text is cut to "V1.0" without a terminating zero, and the four '#' behind it
    // prove that nothing was stored past len.
    ASSERT_EQ(1, cmd->IdentifyDevice(small, 4));
    EXPECT_EQ("V1.0####", std::string(reinterpret_cast<char*>(small), 8));

    // Without a bin field, or with a text that does not begin with V: status 2.
    board->SetReply("Version", "state:1;order:1;\r");
    // The earlier success left 'V' in the first byte. Clearing it makes sure that the 2 comes from
    // this call.
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(0, cmd->IdentifyDevice(buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
    // The canned reply has to go first, or the board would keep sending it and the version set
    // below would not be seen.
    board->ClearReplies();
    board->SetVersion("X1.0");
    EXPECT_EQ(0, cmd->IdentifyDevice(buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
}

// Status 1 stands for no answer in time and status 2 for a failed read. Each row runs both cases
// against the same command, so a command added to this group needs just its call and its poll
// limit.
TEST_F(Stm32BoardCommands, StrictCommandsReportTimeOutAndIoFailure) {
    struct Row {
        const char* name;
        std::function<int(BYTE*)> run;
        // The number of reads is one higher than this limit: 500 gives 501 reads, because the
        // limit is passed before the command gives up.
        DWORD pollLimit;
    };
    const std::vector<Row> rows = {
        {"version", [&](BYTE* b) { return cmd->IdentifyDevice(b, 64); }, 500},
        {"flash ID", [&](BYTE* b) { return cmd->ExecVendorCmd(Kind(7).data(), b, 64); }, 1000},
        {"power on", [&](BYTE* b) { return cmd->ExecVendorCmd(Kind(11).data(), b, 64); }, 500},
        {"power off", [&](BYTE* b) { return cmd->ExecVendorCmd(Kind(12).data(), b, 64); }, 500},
        {"reboot", [&](BYTE* b) { return cmd->ExecVendorCmd(Kind(13).data(), b, 64); }, 500},
        {"current", [&](BYTE* b) { return cmd->ExecVendorCmd(Kind(14).data(), b, 64); }, 500},
    };
    for (const auto& row : rows) {
        BYTE buf[64] = {};
        board->SetSilent(true);
        // Clearing the log also resets the read count, so the count below belongs to this row
        // alone.
        board->ClearLog();
        const std::uint64_t t0 = Now();
        EXPECT_EQ(0, row.run(buf)) << row.name;
        EXPECT_EQ(1, buf[0]) << row.name;
        EXPECT_EQ(row.pollLimit + 1, board->Reads()) << row.name;
        // One wait of 10 ms precedes the polling and each empty read costs another 10 ms. A limit
        // of 500 gives 10 + 501 * 10 = 5020 ms, and the flash ID's 1000 gives 10020 ms.
        EXPECT_EQ(10u + 10u * (row.pollLimit + 1), Now() - t0) << row.name;

        board->SetSilent(false);
        board->FailReads(1);
        // The time-out above left 1 here. Without the reset a call that wrote nothing could not be
        // told from one that reported a status.
        buf[0] = 0;
        EXPECT_EQ(0, row.run(buf)) << row.name;
        EXPECT_EQ(2, buf[0]) << row.name;
        // Reads have to work again before the next row, which begins with a time-out and would
        // otherwise end in status 2.
        board->FailReads(0);
    }
}

// Kinds 3 and 4 send the same query and differ only in the field they take from the reply. The
// digit is turned into a number by subtracting 0x30, so '2' becomes 2 and '7' becomes 7.
TEST_F(Stm32BoardCommands, LocationGivesHubOrPortAsANumber) {
    BYTE buf[4] = {};
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(3).data(), buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(4).data(), buf, sizeof buf));
    EXPECT_EQ(7, buf[0]);
    EXPECT_EQ((Strings{"VAQ:loca;\r", "VAQ:loca;\r"}), Sent());

    // The port field ends the scan: a hub field behind it is never seen.
    board->SetReply("VAQ", "state:1;port:7;hub:2;\r");
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(3).data(), buf, sizeof buf));
    // No hub digit was found before the scan ended, so the conversion runs on a zero byte: 0 -
    // 0x30 is 0xD0. The 7 left by the call before would have given 0xD7, so the old content plays
    // no part.
    EXPECT_EQ(0xD0, buf[0]);

    // A failed state is the status byte 2, converted like a digit.
    board->ClearReplies();
    board->SetReply("VAQ", "state:0;hub:2;port:7;\r");
    EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(3).data(), buf, sizeof buf));
    // The subtraction also runs on the failure path, so a caller finds 0xD2 here instead of the
    // plain 2 that the other commands report.
    EXPECT_EQ(static_cast<BYTE>(2 - 0x30), buf[0]);
}

// The reply carries the ID as hex text and the first two pairs are stored swapped: "98DE" arrives
// as DE 98, and "2C84A5E3" as 84 2C.
TEST_F(Stm32BoardCommands, FlashIdGivesTheSecondPairFirst) {
    BYTE buf[8] = {};
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(7).data(), buf, sizeof buf));
    EXPECT_EQ(0xDE, buf[0]);
    EXPECT_EQ(0x98, buf[1]);
    EXPECT_EQ(Strings{"FlashID:get;\r"}, Sent());

    // ReadFwInfo with the selector field at byte 2 set to 1 is the same command.
    Req sel(4);
    // With this field left at 0, ReadFwInfo takes the other path and relays a controller block, as
    // the next test and the passthrough tests do.
    sel.U16(2, 1);
    board->SetFlashId("2C84A5E3");
    ASSERT_EQ(1, cmd->ReadFwInfo(sel.data(), buf, sizeof buf));
    EXPECT_EQ(0x84, buf[0]);
    EXPECT_EQ(0x2C, buf[1]);

    // No state is tested; a missing field is status 2.
    board->SetReply("FlashID", "state:0;FlashID:98DE;\r");
    // State 0 still returns 1 because the ID field is there. Callers cannot use the return value
    // to learn whether the board reported success.
    EXPECT_EQ(1, cmd->ExecVendorCmd(Kind(7).data(), buf, sizeof buf));
    board->ClearReplies();
    board->SetReply("FlashID", "state:1;ID:98DE;\r");
    EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(7).data(), buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
}

// These three operations query the flash ID before their own work. A blank ID makes them return 1
// at once, so a result of 1 does not prove that a controller block was sent.
TEST_F(Stm32BoardCommands, ABlankFlashIdEndsTheCheckedOperationsWithoutFurtherExchanges) {
    // Only the first two pairs are FF and the rest are zero, which shows that the first two alone
    // decide whether the ID counts as blank.
    board->SetFlashId("FFFF00000000");
    Req sel(4);
    BYTE buf[512] = {};
    EXPECT_EQ(1, cmd->ReadFwInfo(sel.data(), buf, sizeof buf));
    EXPECT_EQ(1, cmd->ExecVendorCmd(Kind(6).data(), buf, sizeof buf));
    EXPECT_EQ(1, cmd->ExecVendorCmd(Kind(15).data(), buf, sizeof buf));
    EXPECT_EQ((Strings{"FlashID:get;\r", "FlashID:get;\r", "FlashID:get;\r"}), Sent());
    EXPECT_TRUE(board->Blocks().empty());

    // A failed flash-ID command does not stop them.
    board->SetReply("FlashID", "state:1;\r");
    board->ClearLog();
    EXPECT_EQ(1, cmd->ReadFwInfo(sel.data(), buf, sizeof buf));
    EXPECT_EQ(1u, board->Blocks().size());
}

namespace {
// A flash request: row address r20, pages per block r10.
Req Row(DWORD kind, DWORD row, WORD pagesPerBlock) { return Req().U32(0, kind).U32(20, row).U16(10, pagesPerBlock); }
}  // namespace

// Flash requests go to the board's own text commands in mode 1 and to the controller as relayed
// blocks in mode 0, the mode after opening. Tests on this fixture therefore see "Flash:" commands
// where the plain fixture would see blocks.
class Stm32FlashMode1 : public Stm32Fixture {
  protected:
    void SetUp() override {
        // The base opens the board, and this has to come first because the mode request below is
        // itself an exchange with it.
        Stm32Fixture::SetUp();
        BYTE buf[512] = {};
        // Selector 1 at offset 0 picks the mode request and the value at offset 36 is the new
        // mode.
        cmd->WriteEx(Req().U32(0, 1).U32(36, 1).data(), buf, sizeof buf);
        ASSERT_EQ(1, cmd->GetFlashCmdMode());
        // The mode request left its own block in the log. Dropping it lets the tests compare
        // Sent() with exactly what they caused.
        board->ClearLog();
    }
};

TEST_F(Stm32FlashMode1, TheFirstEraseAfterOpeningUnprotectsTheFlashOnce) {
    BYTE st[4] = {};
    // The row is split by the pages per block: 451 / 64 is block 7, and the remainder 3 is not
    // used, since an erase takes a whole block.
    Req r = Row(0, 64 * 7 + 3, 64);
    ASSERT_EQ(1, cmd->ExecFlashCmd(r.data(), st, sizeof st));
    ASSERT_EQ(1, cmd->ExecFlashCmd(r.data(), st, sizeof st));
    EXPECT_EQ((Strings{"Flash:unwp;\r", "Flash:erase;block:7;\r", "Flash:erase;block:7;\r"}), Sent());
    EXPECT_TRUE(cmd->IsFlashUnprotected());

    // Reopening a closed board clears it.
    cmd->ExecVendorCmd(Kind(16).data(), st, sizeof st);
    cmd->CloseDevice();
    ASSERT_EQ(1, cmd->OpenLogDevice('G', "", 1));
    EXPECT_FALSE(cmd->IsFlashUnprotected());
    board->ClearLog();
    ASSERT_EQ(1, cmd->ExecFlashCmd(r.data(), st, sizeof st));
    EXPECT_EQ((Strings{"Flash:unwp;\r", "Flash:erase;block:7;\r"}), Sent());
}

// A failed unprotect does not stop the erase and does not change its result. The flag is set only
// on success, so the unprotect is repeated until the board accepts it.
TEST_F(Stm32FlashMode1, AFailedUnprotectIsSentAgainBeforeTheNextErase) {
    board->SetReply("Flash:unwp", "state:0;\r");
    // The erase gets its own success reply, so the 1 returned below depends on the erase's state
    // alone.
    board->SetReply("Flash:erase", "state:1;\r");
    BYTE st[4] = {};
    Req r = Row(0, 10, 4);
    EXPECT_EQ(1, cmd->ExecFlashCmd(r.data(), st, sizeof st));
    EXPECT_EQ(1, cmd->ExecFlashCmd(r.data(), st, sizeof st));
    EXPECT_EQ((Strings{"Flash:unwp;\r", "Flash:erase;block:2;\r", "Flash:unwp;\r", "Flash:erase;block:2;\r"}), Sent());
    EXPECT_FALSE(cmd->IsFlashUnprotected());
}

TEST_F(Stm32FlashMode1, EraseWaitsEightMillisecondsThenPollsEveryFive) {
    // The unprotect has its own exchange and would distort the timing below. The call also shows
    // that a null buffer of length 0 is accepted when the erase succeeds.
    cmd->ExecFlashCmd(Row(0, 0, 1).data(), nullptr, 0);  // unprotects
    board->SetSilent(true);
    board->ClearLog();
    BYTE st[4] = {9};
    const std::uint64_t t0 = Now();
    EXPECT_EQ(0, cmd->ExecFlashCmd(Row(0, 0, 1).data(), st, sizeof st));
    // The sum is 5013 ms: the first wait and then 1001 polls without an answer.
    EXPECT_EQ(8u + 1001u * 5u, Now() - t0);
    EXPECT_EQ(9, st[0]) << "a time-out of the erase writes no status";
    board->SetSilent(false);
    board->FailReads(1);
    EXPECT_EQ(0, cmd->ExecFlashCmd(Row(0, 0, 1).data(), st, sizeof st));
    // A failed read does write its status, in contrast to the time-out above, so a caller must
    // preset the byte to tell the two apart.
    EXPECT_EQ(2, st[0]);
}

TEST_F(Stm32FlashMode1, ProgramAndReadPageRoundTripThroughTheBoard) {
    std::vector<BYTE> page = {1, 2, 3, 4};
    // Row 29 with 8 pages per block is block 3, page 5. The len field of the command counts the
    // raw bytes, not the Base64 characters.
    Req r = Row(0, 3 * 8 + 5, 8);
    ASSERT_EQ(1, cmd->WriteFlash(r.data(), page.data(), 4));
    EXPECT_EQ(Strings{"Flash:write;block:3;page:5;len:4;data:AQIDBA==;\r"}, Sent());
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4}), board->Page(3, 5, 4));

    std::vector<BYTE> back(4, 0);
    ASSERT_EQ(1, cmd->ReadFlash(r.data(), back.data(), 4));
    EXPECT_EQ(page, back);
    EXPECT_EQ("Flash:read;block:3;page:5;len:4;\r", Sent().back());
}

TEST_F(Stm32FlashMode1, ALargePageGoesAsWholeSectorsAndIsReadWithTwiceItsSize) {
    std::vector<BYTE> page(16384);
    // The term i * 7 repeats after 256 bytes. Adding i / 256 makes each 256-byte stretch differ,
    // so swapped or repeated parts of the page would show in the comparison.
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 7 + i / 256);
    Req r = Row(0, 1, 256);
    ASSERT_EQ(1, cmd->WriteFlash(r.data(), page.data(), static_cast<DWORD>(page.size())));
    const std::string text = Sent().back();
    // 16384 bytes are 21848 Base64 characters.
    EXPECT_NE(std::string::npos, text.find("len:16384;data:"));
    // The fixed text adds 44 characters, which makes 21892 in all. That needs 43 sectors of 512
    // bytes, hence the 22016 below.
    EXPECT_EQ(21848u + std::string("Flash:write;block:0;page:1;len:16384;data:;\r").size(), text.size());
    EXPECT_EQ(ZelDeviceIo::Board::WholeSectors(text.size()), board->WriteSizes().back());
    EXPECT_EQ(22016u, board->WriteSizes().back());

    board->ClearLog();
    std::vector<BYTE> back(16384, 0);
    ASSERT_EQ(1, cmd->ReadFlash(r.data(), back.data(), 16384));
    EXPECT_EQ(page, back);
    ASSERT_FALSE(board->ReadSizes().empty());
    // The reply to a page read is Base64 with fields around it, so the read asks for more than the
    // page size: 2 * 16384 leaves room for the 21848 characters and the rest.
    EXPECT_EQ(32768u, board->ReadSizes().front());
    EXPECT_EQ(512u, board->WriteSizes().front());
}

TEST_F(Stm32FlashMode1, ReadPageOfOneOrTwoBytesHasRoomForTheirBase64) {
    board->SetPage(0, 0, {0xAB, 0xCD});
    // One byte already takes four Base64 characters, while twice its length is only two. Small
    // lengths therefore need more room than the doubling gives.
    for (DWORD len : {1u, 2u}) {
        BYTE buf[4] = {0, 0, 0xEE, 0xEE};
        ASSERT_EQ(1, cmd->ReadFlash(Row(0, 0, 4).data(), buf, len)) << len;
        EXPECT_EQ(0xAB, buf[0]);
        // The page holds 0xCD at this place, but with len 1 the second decoded byte must not be
        // stored.
        EXPECT_EQ(len == 2 ? 0xCD : 0, buf[1]);
        EXPECT_EQ(0xEE, buf[2]) << "never past len";
    }
}

TEST_F(Stm32FlashMode1, ReadPageStoresDataBeforeTestingTheStateAndRejectsForeignText) {
    board->SetReply("Flash:read", "state:0;data:AQID;\r");
    BYTE buf[3] = {};
    EXPECT_EQ(0, cmd->ReadFlash(Row(0, 0, 4).data(), buf, 3));
    // The bytes are delivered although the state is 0, and the first is still 1 and not the status
    // 2. Only the return value tells the caller that the page is not valid.
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3}), std::vector<BYTE>(buf, buf + 3));

    board->ClearReplies();
    // The two bytes behind "AQ" are outside the Base64 alphabet. The good characters before them
    // are dropped too, so a damaged reply changes nothing in the buffer.
    board->SetReply("Flash:read", "state:1;data:AQ\xC3\x80;\r");
    BYTE keep[3] = {7, 7, 7};
    EXPECT_EQ(0, cmd->ReadFlash(Row(0, 0, 4).data(), keep, 3));
    EXPECT_EQ((std::vector<BYTE>{7, 7, 7}), std::vector<BYTE>(keep, keep + 3));

    // Lenient polling: a silent board times out without a status byte.
    board->ClearReplies();
    board->SetSilent(true);
    EXPECT_EQ(0, cmd->ReadFlash(Row(0, 0, 4).data(), keep, 3));
    EXPECT_EQ(7, keep[0]);
}

TEST_F(Stm32BoardCommands, GetFeatureAsksForAddress192AndStoresOneByte) {
    board->SetFeature(0x5C);
    BYTE buf[4] = {};
    // Kind 6 selects the feature query instead of a page read. It needs no flash mode 1, which is
    // why this test runs on the plain fixture.
    ASSERT_EQ(1, cmd->ReadFlash(Kind(6).data(), buf, sizeof buf));
    EXPECT_EQ(0x5C, buf[0]);
    EXPECT_EQ(Strings{"Flash:feature;get:192;\r"}, Sent());

    board->SetReply("Flash:feature", "state:0;reg:192;data:5c;\r");
    // The reply has a usable data field, yet the state wins and the first byte becomes 2. A page
    // read treats the same case differently and keeps the data.
    EXPECT_EQ(0, cmd->ReadFlash(Kind(6).data(), buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
    board->ClearReplies();
    board->SetSilent(true);
    EXPECT_EQ(0, cmd->ReadFlash(Kind(6).data(), buf, sizeof buf));
    EXPECT_EQ(1, buf[0]);
}

TEST_F(Stm32FlashMode1, ReadCheckSendsTheExpectedByteAsHexText) {
    Req r = Row(0, 40, 8);
    // In mode 1 the pointer argument carries the expected byte itself and is not a buffer, so 0xFF
    // is passed as an address with length 0. Treating it as memory here would crash.
    EXPECT_EQ(1, cmd->ReadInfoBlockEx(r.data(), reinterpret_cast<BYTE*>(std::uintptr_t{0xFF}), 0));
    // The value is padded to two hex digits, so 5 is sent as "0x05".
    EXPECT_EQ(1, cmd->ReadCheck(r.data(), 0x5));
    EXPECT_EQ((Strings{"Flash:readcheck;block:5;data:0xff;\r", "Flash:readcheck;block:5;data:0x05;\r"}), Sent());

    // A programmed byte that differs fails the check.
    board->SetPage(5, 0, {0x00});
    EXPECT_EQ(0, cmd->ReadCheck(r.data(), 0xFF));

    // A value that does not fit the four-character field is refused unsent.
    board->ClearLog();
    // As text this would be "0x100", five characters.
    EXPECT_EQ(0, cmd->ReadCheck(r.data(), 0x100));
    EXPECT_TRUE(Sent().empty());
}

// The block number is the row divided by this count, so zero has to be caught before anything else
// happens. Not even the unprotect goes out, and no status byte is written.
TEST_F(Stm32FlashMode1, AZeroPagesPerBlockCountIsRefusedUnsent) {
    BYTE buf[8] = {5};
    Req r = Row(0, 40, 0);
    EXPECT_EQ(0, cmd->ExecFlashCmd(r.data(), buf, sizeof buf));
    EXPECT_EQ(0, cmd->WriteFlash(r.data(), buf, sizeof buf));
    EXPECT_EQ(0, cmd->ReadFlash(r.data(), buf, sizeof buf));
    EXPECT_EQ(0, cmd->ReadCheck(r.data(), 0xFF));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(5, buf[0]);
}

TEST_F(Stm32BoardCommands, PowerAndRebootCommands) {
    BYTE buf[4] = {};
    // Power goes off first and then on, so both checks of the board's power state see a change
    // caused by the command.
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(12).data(), buf, sizeof buf));
    EXPECT_FALSE(board->Powered());
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(11).data(), buf, sizeof buf));
    EXPECT_TRUE(board->Powered());
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(13).data(), buf, sizeof buf));
    EXPECT_EQ((Strings{"Flash:poweroff;\r", "Flash:poweron;\r", "Flash:reboot;\r"}), Sent());
    board->SetReply("Flash:reboot", "state:0;\r");
    EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(13).data(), buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
}

TEST_F(Stm32BoardCommands, CurrentComesBackAsText) {
    board->SetCurrent("98765");
    BYTE buf[16];
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(14).data(), buf, sizeof buf));
    // The rest of the buffer is filled with zeros up to len. The explicit 16 is needed because a
    // string built from the literal alone would end at the first zero.
    EXPECT_EQ(std::string("98765\0\0\0\0\0\0\0\0\0\0\0", 16), std::string(reinterpret_cast<char*>(buf), 16));
    EXPECT_EQ(Strings{"Current:get;realtime:ua;\r"}, Sent());
    board->SetReply("Current", "state:0;Current:12;\r");
    EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(14).data(), buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
    // The text "12" was stored before the state was tested, then the status replaced its first
    // character. What remains is the character '2', not the number 2.
    EXPECT_EQ('2', buf[1]);
}
