// The board link: opening by drive letter, the close policy, the slots with
// fixed answers, and closing from another thread.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/deviceio/stm32_fixture.h"
#include "tests/support/WaitUntil.h"

using namespace stm32_test;

namespace {
using Strings = std::vector<std::string>;
}

// None of this needs a board: the object is never opened here. Init returns 1 even for a null
// block and opens nothing, so success from it says nothing about the device.
TEST(Stm32Link, InitAcceptsAnyBlockAndTheFixedSlotsAnswerAsTheSetDoes) {
    CStm32CMD cmd;
    _STR_STM32_INIT init;
    init.strName = "G:";
    EXPECT_EQ(0x40000u, init.dwBufferSize);
    EXPECT_EQ(1u, init.dwShare);
    EXPECT_EQ(1, cmd.Init(&init));
    EXPECT_EQ(1, cmd.Init(nullptr));
    EXPECT_EQ(INVALID_HANDLE_VALUE, cmd.GetHandle());
    EXPECT_EQ(1, cmd.IsRealDevice());
    EXPECT_EQ(1, cmd.IsRdtScanCode());
    EXPECT_EQ("", cmd.GetDevicePath());
    EXPECT_EQ(0, cmd.GetFirstErrorCode());
    EXPECT_EQ("", cmd.GetPartNameOfFirstErr());
    EXPECT_FALSE(cmd.IsBoardFileOpen());
    EXPECT_EQ(0, cmd.GetFlashCmdMode());
    EXPECT_FALSE(cmd.IsFlashUnprotected());
    EXPECT_FALSE(cmd.IsCloseArmed());
}

using Stm32LinkOpen = Stm32Fixture;

TEST_F(Stm32LinkOpen, UnsupportedSlotsAndKindsReturnWithoutTouchingTheBoard) {
    BYTE buf[16];
    // The pattern makes a stray write visible, since a refused call must leave the caller's buffer
    // as it was, without a status byte.
    std::memset(buf, 0xEE, sizeof buf);
    Req r;
    DWORD capacity = 1234;
    EXPECT_EQ(0, cmd->ReadExtStatus(buf, 16));
    EXPECT_EQ(0, cmd->ReadBuffer(r.data(), buf, 16));
    EXPECT_EQ(0, cmd->WriteBufferEx(r.data(), buf, 16));
    EXPECT_EQ(0, cmd->WriteParam(r.data(), buf, 16));
    EXPECT_EQ(0, cmd->ReadParam(r.data(), buf, 16));
    EXPECT_EQ(0, cmd->WriteRawCmd(r.data(), buf, 16));
    EXPECT_EQ(0, cmd->ReadRawCmd(r.data(), buf, 16));
    EXPECT_EQ(0, cmd->GetCapacity(&capacity));
    EXPECT_EQ(1234u, capacity);
    EXPECT_EQ(0, cmd->LockVolume(1));
    EXPECT_EQ(0, cmd->ReopenDevice(0, 0, 1));
    EXPECT_EQ(0, cmd->VendorDataIn(buf, 512));
    EXPECT_EQ(0, cmd->ReadIdentifyData(buf, 512));
    EXPECT_EQ(0, cmd->TrimSectors(0, 8));
    // The same kind number can be valid in one slot and refused in another: ReadFlash takes kind 6
    // and WriteFlash takes kind 1, but not the other way round.
    EXPECT_EQ(0, cmd->WriteFlash(Kind(6).data(), buf, 16));
    EXPECT_EQ(0, cmd->ReadFlash(Kind(1).data(), buf, 16));
    EXPECT_EQ(0, cmd->WriteEx(Kind(2).data(), buf, 16));
    for (DWORD kind : {9u, 10u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 25u, 0x86u, 0xFFFFFFFFu})
        EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(kind).data(), buf, 16)) << kind;
    // The forced close has no effect either: the board is still open below.
    cmd->ForceCloseDevice();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(0xEE, buf[0]);
    EXPECT_TRUE(cmd->IsBoardFileOpen());
}

TEST_F(Stm32LinkOpen, OpeningAnOpenBoardChangesNothing) {
    BYTE buf[4] = {};
    // Mode 1 comes first because only then is the erase a board command that unprotects the flash.
    // In mode 0 it would go to the controller and the flag would stay clear.
    cmd->WriteEx(Req().U32(0, 1).U32(36, 1).data(), buf, 4);
    cmd->ExecFlashCmd(Req().U16(10, 1).data(), buf, 4);
    ASSERT_TRUE(cmd->IsFlashUnprotected());
    // This gives the open below a second piece of state to preserve. A real reopening would clear
    // both the flag and the armed close.
    cmd->ExecVendorCmd(Kind(16).data(), buf, 4);
    board->ClearLog();
    EXPECT_EQ(1, cmd->OpenLogDevice('G', "", 1));
    EXPECT_TRUE(cmd->IsFlashUnprotected());
    EXPECT_TRUE(cmd->IsCloseArmed());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Stm32LinkOpen, ABoardIsHeldByOneObjectAndALetterWithoutBoardFileDoesNotOpen) {
    CStm32CMD other;
    // The fixture's object holds the board, so this open fails although the letter is right.
    // Letter Q fails for another reason, because no board was added under it.
    EXPECT_EQ(0, other.OpenLogDevice('G', "", 1));
    EXPECT_FALSE(other.IsBoardFileOpen());
    EXPECT_EQ(0, other.OpenLogDevice('Q', "", 1));
    EXPECT_FALSE(other.IsBoardFileOpen());

    // The drive letter is the low byte of the argument.
    cmd->ExecVendorCmd(Kind(16).data(), nullptr, 0);
    cmd->CloseDevice();
    // The argument is 0x1267, whose low byte is 'g'. The board was added as 'G', so the case of
    // the letter does not matter.
    EXPECT_EQ(1, other.OpenLogDevice(0x1200 | 'g', "", 1));
    EXPECT_TRUE(board->IsOpen());
}

TEST_F(Stm32LinkOpen, AProductionRunKeepsTheBoardOpenAcrossCloseDevice) {
    // The second pass has no OpenLogDevice call and works only because the first CloseDevice left
    // the board open.
    for (int run = 0; run < 2; ++run) {
        board->ClearLog();
        // The thread manager's open has no effect on a board.
        EXPECT_EQ(0, cmd->OpenDevice(3, "\\\\.\\PhysicalDrive3", 1));
        BYTE buf[8] = {};
        ASSERT_EQ(1, cmd->ExecVendorCmd(Kind(7).data(), buf, sizeof buf)) << run;
        cmd->CloseDevice();
        EXPECT_TRUE(cmd->IsBoardFileOpen()) << run;
        EXPECT_TRUE(board->IsOpen()) << run;
        // The version query comes from CloseDevice, which asks for the firmware each time to
        // decide whether it may keep the board.
        EXPECT_EQ((Strings{"FlashID:get;\r", "Version:get;\r"}), Sent()) << run;
    }
}

TEST_F(Stm32LinkOpen, CloseDeviceKeepsOnlyABoardWithTheExpectedFirmware) {
    struct Row {
        const char* reply;  // null: the board does not answer
        bool staysOpen;
    };
    const Row rows[] = {
        {"state:1;bin:V1.0.00_190328;order:1;\r", true},
        {"state:1;bin:V2_V1.0.00_190328_b;order:1;\r", true},  // anywhere in the text
        {"state:1;bin:V1.0.01_200101;order:1;\r", false},
        {"state:1;order:1;\r", false},
        {nullptr, false},
    };
    for (const auto& row : rows) {
        board->ClearReplies();
        // An empty reply stands for silence on this command alone, without silencing the whole
        // board.
        board->SetReply("Version", row.reply ? row.reply : "");
        // After a row that closed the board this opens it again. After a row that kept it, the
        // call changes nothing, so the rows do not depend on each other's outcome.
        ASSERT_EQ(1, cmd->OpenLogDevice('G', "", 1));
        const std::uint64_t t0 = Now();
        cmd->CloseDevice();
        EXPECT_EQ(row.staysOpen, cmd->IsBoardFileOpen()) << (row.reply ? row.reply : "silent");
        EXPECT_EQ(row.staysOpen, board->IsOpen());
        // A board that does not answer is given about five seconds.
        if (!row.reply) {
            // The close uses the limit of the version command: 10 ms and then 501 polls of 10 ms,
            // 5020 ms in all. A caller that closes a dead board is blocked for that long.
            EXPECT_EQ(10u + 501u * 10u, Now() - t0);
        }
    }

    // Once closed, strict commands fail at once with status 2 and send nothing.
    board->ClearLog();
    // The last row was the silent one, so the board is closed from here on.
    BYTE buf[8] = {};
    const std::uint64_t t0 = Now();
    EXPECT_EQ(0, cmd->ExecVendorCmd(Kind(7).data(), buf, sizeof buf));
    EXPECT_EQ(2, buf[0]);
    // Only the wait before the first poll passes. The strict command gives up at the first failed
    // read instead of using its 500 or 1000 polls.
    EXPECT_EQ(10u, Now() - t0);
    // Lenient ones time out at their limit.
    EXPECT_EQ(0, cmd->ReadInfoBlock(Req().data(), buf, sizeof buf));
    EXPECT_EQ(1, buf[0]);
    EXPECT_TRUE(Sent().empty());
    // The lenient command kept polling, but with the file closed none of its attempts reached the
    // board.
    EXPECT_EQ(0u, board->Reads());
}

TEST_F(Stm32LinkOpen, VendorKind16ArmsARealCloseUntilTheNextOpen) {
    BYTE buf[4] = {};
    EXPECT_EQ(1, cmd->ExecVendorCmd(Kind(16).data(), buf, sizeof buf));
    EXPECT_TRUE(Sent().empty());
    // The firmware would match here, so it is the arming alone that closes the board, and the
    // version is not even asked for.
    cmd->CloseDevice();
    EXPECT_FALSE(cmd->IsBoardFileOpen());
    EXPECT_FALSE(board->IsOpen());
    EXPECT_TRUE(Sent().empty()) << "an armed close sends nothing";

    ASSERT_EQ(1, cmd->OpenLogDevice('G', "", 1));
    EXPECT_FALSE(cmd->IsCloseArmed());
    // The open has cleared the arming, so this close follows the normal policy and keeps the board
    // with its expected firmware.
    cmd->CloseDevice();
    EXPECT_TRUE(cmd->IsBoardFileOpen());
}

TEST_F(Stm32LinkOpen, DestroyingTheObjectRunsTheClosePolicyAndLetsGoOfTheFile) {
    // The policy would keep this board, but the file belongs to the object and is closed with it.
    // The board is therefore free after the destructor, whatever the version query says.
    cmd.reset();
    EXPECT_EQ(Strings{"Version:get;\r"}, Sent());
    EXPECT_FALSE(board->IsOpen());

    // A closed object sends nothing when it goes.
    cmd = std::make_unique<CStm32CMD>();
    board->ClearLog();
    cmd.reset();
    EXPECT_TRUE(Sent().empty());
}

// An exchange is a write followed by polling, and a second command written in between would mix up
// the replies. The test stops one thread in the middle of an exchange and shows that a close has
// to wait for its end.
TEST_F(Stm32LinkOpen, CloseFromAnotherThreadWaitsForTheRunningExchange) {
    board->SetReplyDelayMs(100);
    // With the clock standing still, the exchange cannot finish until the test advances it. That
    // holds the overlap open for as long as needed.
    clock.SetAutoAdvance(false);

    // The calls return 0 or 1, so -1 marks a call that has not ended yet.
    std::atomic<int> runResult{-1};
    std::atomic<bool> closed{false};
    std::thread production([&] {
        BYTE buf[16] = {};
        runResult = cmd->ExecVendorCmd(Kind(14).data(), buf, sizeof buf);
    });
    // The production thread is inside its exchange, between write and reply.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    std::thread stopper([&] {
        cmd->CloseDevice();
        closed = true;
    });
    // This is real time, not the fake clock. It gives the second thread a chance to start and to
    // reach the point where it has to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Strings{"Current:get;realtime:ua;\r"}, Sent()) << "the close's exchange did not start";
    EXPECT_FALSE(closed);

    const bool finished = testsupport::WaitUntil([&] {
        // Time moves only while a thread is sleeping on the clock, in steps of 10 ms, which is the
        // poll interval. Both exchanges are driven to their end this way, one after the other.
        if (clock.Sleepers() > 0) clock.Advance(10);
        return runResult >= 0 && closed;
    });
    production.join();
    stopper.join();
    clock.SetAutoAdvance(true);  // the fixture's object still closes at the end
    ASSERT_TRUE(finished);
    EXPECT_EQ(1, runResult);
    // The version query follows the complete first exchange, and the result 1 shows that the
    // production call was not disturbed.
    EXPECT_EQ((Strings{"Current:get;realtime:ua;\r", "Version:get;\r"}), Sent());
    EXPECT_FALSE(board->Interleaved());
    EXPECT_TRUE(cmd->IsBoardFileOpen());
}

TEST_F(Stm32LinkOpen, StoppingAPortWithAnotherFirmwareMakesTheRunningFlowFailOut) {
    board->SetVersion("V1.1.00_200101");
    std::thread stopper([&] { cmd->CloseDevice(); });
    // The join makes the close complete before the next command, so the outcome does not depend on
    // timing.
    stopper.join();
    EXPECT_FALSE(cmd->IsBoardFileOpen());
    BYTE data[8] = {};
    EXPECT_EQ(0, cmd->WriteBuffer(Req(8).data(), data, sizeof data));
    // A flow that goes on after the close gets status 2 from its next command and needs no
    // separate stop signal.
    EXPECT_EQ(2, data[0]);
}

TEST(Stm32LinkWatcher, TheDriveWatchersOpeningSequenceWorksOnAFreshBoard) {
    plat::FakeClock clock{0, true};
    plat::ScopedClock clockGuard{clock};
    auto opener = std::make_shared<BoardSim::CBoardSimOpener>();
    ZelDeviceIo::ScopedBoardFileOpener openerGuard{opener};
    auto board = std::make_shared<BoardSim::CBoardSim>();
    // The top byte is set on purpose: the kind 6 request below has to clear it and keep the lower
    // 24 bits.
    board->Memory().WriteWord(0x20001F60, 0x7F123456);
    opener->Add('H', board);

    auto cmd = std::make_unique<CStm32CMD>();
    _STR_STM32_INIT init;
    init.strName = "H:";
    ASSERT_EQ(1, cmd->Init(&init));
    ASSERT_EQ(1, cmd->OpenLogDevice('H', "", 1));
    // A zero-filled 120-byte request of kind 6 and a zero-filled 512-byte buffer.
    std::vector<BYTE> request(120, 0), buffer(512, 0);
    // The kind is a little-endian number at offset 0, so setting the lowest byte is enough in a
    // zero-filled record.
    request[0] = 6;
    EXPECT_EQ(1, cmd->ExecVendorCmd(request.data(), buffer.data(), 512));
    EXPECT_EQ(0x00123456u, board->Memory().ReadWord(0x20001F60));
    // The project check finds the board by the version text at byte 0.
    std::vector<BYTE> ident(512, 0);
    ASSERT_EQ(1, cmd->IdentifyDevice(ident.data(), 512));
    // The text has 14 characters. Comparing 15 bytes also checks the terminating zero behind it.
    EXPECT_EQ(0, std::memcmp(ident.data(), "V1.0.00_190328", 15));
    // Removing the drive deletes the object, which lets go of the board.
    cmd.reset();
    EXPECT_FALSE(board->IsOpen());
}
