// CTarqCMD against the simulated main-controller drive.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "deviceio/TarqProtocol.h"
#include "tests/deviceio/TarqTestSupport.h"
#include "tests/support/WaitUntil.h"

using namespace tarq_test;
using TarqSim::Fault;
using testsupport::WaitUntil;

namespace {

class TarqCmdTest : public TarqSimFixture {};

std::size_t UnlockStarts(const std::vector<TarqSim::ReceivedCommand>& cmds) {
    std::size_t n = 0;
    for (const auto& c : cmds)
        if (c.in && c.lba == TarqProtocol::kUnlockLbas[0]) ++n;
    return n;
}

}  // namespace

TEST_F(TarqCmdTest, UnlocksVendorModeAndIdentifies) {
    TarqSim::DriveConfig cfg;
    cfg.identWord = {1, 2, 3, 4};
    cfg.identTail = {'T', 'A', 'I', 'L', '0', '0', '0', '1'};
    drive->SetConfig(cfg);
    Start();
    EXPECT_FALSE(drive->VendorMode());

    BYTE out[100];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(cmd->IdentifyDevice(out, 92), 1);
    EXPECT_TRUE(drive->VendorMode());
    EXPECT_STREQ(reinterpret_cast<char*>(out), cfg.model.c_str());
    EXPECT_STREQ(reinterpret_cast<char*>(out + 40), cfg.firmware.c_str());
    EXPECT_EQ(Bytes(out + 80, out + 84), Bytes({1, 2, 3, 4}));
    EXPECT_EQ(Bytes(out + 84, out + 92), Bytes(cfg.identTail.begin(), cfg.identTail.end()));
    EXPECT_EQ(out[92], 0xEE);

    // The five unlock reads went out in their order, single sectors.
    std::vector<ULONGLONG> reads;
    for (const auto& c : drive->Commands())
        if (c.in && c.length == 512 && c.lba != TarqProtocol::kVendorLba) reads.push_back(c.lba);
    EXPECT_EQ(reads, std::vector<ULONGLONG>(TarqProtocol::kUnlockLbas.begin(), TarqProtocol::kUnlockLbas.end()));

    // A short output gets no more than its length.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(cmd->IdentifyDevice(out, 10), 1);
    EXPECT_EQ(Bytes(out, out + 10), Bytes(cfg.model.begin(), cfg.model.begin() + 10));
    EXPECT_EQ(out[10], 0xEE);
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
}

TEST_F(TarqCmdTest, EveryTransportReachesTheDrive) {
    // Bus kinds 1, 2, 3, 4: ATA PASS-THROUGH(12), READ(10)/WRITE(10), buffered
    // and direct task files.
    for (BYTE bus : {1, 2, 3, 4}) {
        SCOPED_TRACE(static_cast<int>(bus));
        drive->SetVendorMode(false);
        Start(bus);
        Bytes data = Pattern(1500, bus), back(1500);
        BYTE address[4] = {0x00, 0x10, 0x00, 0x20};
        ASSERT_EQ(cmd->WriteBuffer(address, data.data(), 1500), 1);
        ASSERT_EQ(cmd->ReadBuffer(address, back.data(), 1500), 1);
        EXPECT_EQ(back, data);
        EXPECT_EQ(drive->PeekMemory(0x20001000, 1500), data);
        EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
    }
}

TEST_F(TarqCmdTest, UnlockThatNeverTakesRecordsError1AndForceCloses) {
    Start();
    drive->InjectFault(Fault::IgnoreUnlock, -1);
    BYTE out[92];
    EXPECT_EQ(cmd->IdentifyDevice(out, sizeof out), 0);
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_VENDOR_MODE);
    EXPECT_EQ(cmd->GetPartNameOfFirstErr(), "TarqCMD");
    EXPECT_EQ(cmd->GetOpenCount(), 0);
    EXPECT_EQ(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    // Entry retries 3: four unlock sequences, then the drive is closed and the
    // remaining attempts are refused without reaching it.
    EXPECT_EQ(UnlockStarts(drive->Commands()), 4u);
    EXPECT_TRUE(HeadersOf(0x10).empty());
}

TEST_F(TarqCmdTest, CommandOnADriveNeverOpenedFailsWithError1) {
    cmd = std::make_unique<CTarqCMD>();
    _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
    ASSERT_EQ(cmd->Init(&b), 1);
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {};
    BYTE buf[512];
    EXPECT_EQ(cmd->ReadParam(req, buf, sizeof buf), 0);
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_VENDOR_MODE);
    EXPECT_TRUE(drive->Commands().empty());
}

TEST_F(TarqCmdTest, MemoryTransfersGoInPiecesOf32K) {
    Start();
    struct Case {
        DWORD length;
        std::vector<std::pair<DWORD, WORD>> pieces;  // address, sectors
    };
    const Case cases[] = {
        {0x10000, {{0x1000, 64}, {0x9000, 64}}},
        {0x8200, {{0x1000, 64}, {0x9000, 1}}},
        {100, {{0x1000, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        drive->ClearLog();
        Bytes data = Pattern(c.length, 3), back(c.length);
        BYTE address[4] = {0x00, 0x10, 0x00, 0x00};
        ASSERT_EQ(cmd->WriteBuffer(address, data.data(), c.length), 1);
        ASSERT_EQ(cmd->ReadBuffer(address, back.data(), c.length), 1);
        EXPECT_EQ(back, data);
        auto headers = HeadersOf(0x11);
        ASSERT_EQ(headers.size(), 2 * c.pieces.size());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const auto& w = headers[i];                     // the writes
            const auto& r = headers[c.pieces.size() + i];  // the reads' header-only requests
            EXPECT_EQ(w.subCode, 0);
            EXPECT_EQ(r.subCode, 1);
            for (const auto* h : {&w, &r}) {
                EXPECT_EQ(TarqHeader::Get32(h->params.data(), 0), c.pieces[i].first);
                EXPECT_EQ(TarqHeader::Get16(h->params.data(), 4), c.pieces[i].second);
            }
            EXPECT_TRUE(w.dataSum);
            EXPECT_EQ(w.payload, c.pieces[i].second * 512u);
        }
    }
}

TEST_F(TarqCmdTest, ReplyChecksAndTheirCodes) {
    struct Case {
        Fault fault;
        short code;
    };
    const Case cases[] = {
        {Fault::BadSignature, TARQ_ERR_SIGNATURE},   {Fault::BadHeaderChecksum, TARQ_ERR_REPLY},
        {Fault::BadDataChecksum, TARQ_ERR_REPLY},    {Fault::SequenceMismatch, TARQ_ERR_REPLY},
        {Fault::StatusFailed, TARQ_ERR_STATUS},      {Fault::LeaveVendorMode, TARQ_ERR_REPLY},
    };
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {0, 7, 7};
    Bytes stored = Pattern(600, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        drive->SetVendorMode(false);
        Start();
        ASSERT_EQ(cmd->WriteParam(req, stored.data(), 600), 1);

        // Once: the next attempt passes and nothing is recorded.
        drive->ClearLog();
        drive->InjectFault(c.fault, 1, 0x51);
        Bytes buf(600);
        EXPECT_EQ(cmd->ReadParam(req, buf.data(), 600), 1);
        EXPECT_EQ(buf, stored);
        EXPECT_EQ(drive->Replies(), 2u);
        EXPECT_EQ(cmd->GetFirstErrorCode(), 0);

        // Always: six attempts, the code recorded once, on the last one.
        drive->ClearLog();
        drive->InjectFault(c.fault, -1, 0x51);
        EXPECT_EQ(cmd->ReadParam(req, buf.data(), 600), 0);
        EXPECT_EQ(drive->Replies(), 6u);
        EXPECT_EQ(cmd->GetFirstErrorCode(), c.code);
        drive->ClearFaults();
    }
}

TEST_F(TarqCmdTest, WriteThatLeavesVendorModeIsRetriedExceptTheJump) {
    Start();
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {};
    Bytes data = Pattern(512, 1);
    drive->InjectFault(Fault::LeaveVendorMode, 1, 0x51);
    EXPECT_EQ(cmd->WriteParam(req, data.data(), 512), 1);
    EXPECT_EQ(HeadersOf(0x51).size(), 2u);
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);

    // The jump block hands control to what it carries: leaving vendor mode
    // right after it is success.
    TarqSim::DriveConfig cfg = drive->Config();
    cfg.leaveVendorModeAfterJump = true;
    drive->SetConfig(cfg);
    BYTE param[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(cmd->WriteBufferEx(param, data.data(), 512), 1);
    EXPECT_FALSE(drive->VendorMode());
    ASSERT_EQ(drive->Jumps().size(), 1u);
    EXPECT_EQ(drive->Jumps()[0].data, data);
    EXPECT_EQ(drive->Jumps()[0].param[7], 8);

    drive->InjectFault(Fault::LeaveVendorMode, -1, 0x51);
    EXPECT_EQ(cmd->WriteParam(req, data.data(), 512), 0);
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_REPLY);
}

TEST_F(TarqCmdTest, HungRequestGivesError10AndForceClosesWithoutClosingUnderIt) {
    Start();
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {};
    BYTE buf[512];
    ASSERT_EQ(cmd->ReadParam(req, buf, sizeof buf), 1);  // in vendor mode now
    drive->InjectFault(Fault::Hang, 1, 0x51);

    // The request waits on the station clock, which moves here only: one
    // millisecond short of the wait the request is still waiting, then it
    // gives up.
    clock.SetAutoAdvance(false);
    std::atomic<int> result{-1};
    std::thread t([&] { result = cmd->ReadParam(req, buf, sizeof buf); });
    ASSERT_TRUE(drive->WaitHung());
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(ZelDeviceIo::DEVIO_WAIT_MS - 1);
    EXPECT_EQ(clock.Waiters(), 1u);
    EXPECT_EQ(result.load(), -1);
    clock.Advance(1);
    t.join();
    clock.SetAutoAdvance(true);
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_TIMEOUT);
    EXPECT_EQ(cmd->GetOpenCount(), 0);
    EXPECT_EQ(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    // The request still runs in the drive and keeps its handle open.
    EXPECT_EQ(drive->OpenHandles(), 1);
    std::size_t before = drive->Commands().size();
    BYTE out[92];
    EXPECT_EQ(cmd->IdentifyDevice(out, sizeof out), 0);  // refused at once
    EXPECT_EQ(drive->Commands().size(), before);

    drive->ReleaseHang();
    EXPECT_TRUE(WaitUntil([&] { return drive->OpenHandles() == 0; }));
    // The drive's handle goes with the worker's last reference to the device,
    // just before the worker ends the request.
    EXPECT_TRUE(WaitUntil([&] { return !cmd->HasAbandonedRequest(); }));

    // The next open brings the drive back.
    ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    EXPECT_EQ(cmd->IdentifyDevice(out, sizeof out), 1);
}

// The drive's in-process answer is kept beside its lock and read without
// it: it must follow every change that lets a request hang or wait.
TEST_F(TarqCmdTest, DriveAnswersInProcessOnlyWhileNoRequestCanHangOrWait) {
    EXPECT_TRUE(drive->AnswersInProcess());
    drive->InjectAtaError(0x04, 1);
    EXPECT_TRUE(drive->AnswersInProcess()) << "an ATA error cannot hang";
    drive->InjectFault(Fault::Hang, 1, 0x51);
    EXPECT_FALSE(drive->AnswersInProcess());
    drive->ClearFaults();
    EXPECT_TRUE(drive->AnswersInProcess());
    drive->SetCommandLatency(100);
    EXPECT_FALSE(drive->AnswersInProcess());
    drive->SetCommandLatency(0);
    EXPECT_TRUE(drive->AnswersInProcess());

    // A hang a request took: its fault is used up, the request still hangs.
    Start();
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {};
    BYTE buf[512];
    ASSERT_EQ(cmd->ReadParam(req, buf, sizeof buf), 1);
    drive->InjectFault(Fault::Hang, 1, 0x51);
    std::thread t([&] { cmd->ReadParam(req, buf, sizeof buf); });
    ASSERT_TRUE(drive->WaitHung());
    EXPECT_FALSE(drive->AnswersInProcess());
    drive->ReleaseHang();
    t.join();
    EXPECT_TRUE(WaitUntil([&] { return drive->AnswersInProcess(); }));
}

TEST_F(TarqCmdTest, CloseFromAnotherThreadStopsARunningCommand) {
    Start();
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {};
    BYTE buf[512];
    drive->InjectFault(Fault::Hang, 1, 0x51);
    std::atomic<int> result{-1};
    std::thread t([&] { result = cmd->ReadParam(req, buf, sizeof buf); });
    ASSERT_TRUE(drive->WaitHung());

    cmd->CloseDevice();  // the thread manager's stop
    EXPECT_EQ(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(drive->OpenHandles(), 1);  // not closed under the request
    drive->ReleaseHang();
    t.join();
    EXPECT_EQ(result.load(), 0);  // its next requests were refused
    EXPECT_TRUE(WaitUntil([&] { return drive->OpenHandles() == 0; }));
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_VENDOR_MODE);
}

TEST_F(TarqCmdTest, OpenCounting) {
    Start();
    ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    EXPECT_EQ(cmd->GetOpenCount(), 2);
    cmd->CloseDevice();
    EXPECT_NE(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    cmd->CloseDevice();
    EXPECT_EQ(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    cmd->CloseDevice();  // nothing open: nothing happens
    EXPECT_EQ(cmd->GetOpenCount(), 0);
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);

    ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    cmd->ForceCloseDevice();
    EXPECT_EQ(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_FORCE_CLOSED);
    cmd->CloseDevice();
    EXPECT_EQ(cmd->GetOpenCount(), 0);

    // A disk number nobody knows: three tries, then 0.
    EXPECT_EQ(cmd->OpenDevice(9, "", 1), 0);
    EXPECT_EQ(cmd->GetOpenCount(), 0);

    // By drive letter, through the volume's disk node.
    plat::Drives().SetVolume('E', plat::VolumeNodes{"tarqsim3-part1", "tarqsim3", ""});
    ASSERT_EQ(cmd->OpenLogDevice('E', "", 1), 1);
    EXPECT_EQ(cmd->GetOpenCount(), 1);
    BYTE out[92];
    EXPECT_EQ(cmd->IdentifyDevice(out, sizeof out), 1);
    EXPECT_EQ(cmd->OpenLogDevice('Q', "", 1), 0);
    cmd->CloseDevice();
    EXPECT_EQ(drive->OpenHandles(), 0);
}

TEST_F(TarqCmdTest, AStopHoldsThroughClosesAndOpensUntilTheNextRun) {
    Start();
    ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);  // a step's own open on top of the run's
    BYTE out[92];
    cmd->SetRunStopped(true);
    EXPECT_EQ(cmd->GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(drive->OpenHandles(), 0);
    EXPECT_EQ(cmd->IdentifyDevice(out, sizeof out), 0);
    // A step that closes (hard or not) and opens again gets no drive.
    cmd->CloseDevice();
    cmd->ForceCloseDevice();
    EXPECT_EQ(cmd->OpenDevice(kDisk, "", 1), 0);
    plat::Drives().SetVolume('E', plat::VolumeNodes{"tarqsim3-part1", "tarqsim3", ""});
    EXPECT_EQ(cmd->OpenLogDevice('E', "", 1), 0);
    EXPECT_EQ(cmd->ReopenDevice(kDisk, 0, 0), 0);
    EXPECT_EQ(drive->OpenHandles(), 0);
    EXPECT_EQ(cmd->GetOpenCount(), 0);
    // The next run.
    cmd->SetRunStopped(false);
    ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    EXPECT_EQ(cmd->IdentifyDevice(out, sizeof out), 1);
    cmd->CloseDevice();
}

TEST_F(TarqCmdTest, InitBlock) {
    // Bus kinds map onto device-I/O types.
    EXPECT_EQ(TarqDevIoTypeOfBus(1), ZelDeviceIo::DEVIO_TYPE_SCSI);
    EXPECT_EQ(TarqDevIoTypeOfBus(3), ZelDeviceIo::DEVIO_TYPE_ATA);
    EXPECT_EQ(TarqDevIoTypeOfBus(4), ZelDeviceIo::DEVIO_TYPE_ATA_DIRECT);
    EXPECT_EQ(TarqDevIoTypeOfBus(0), ZelDeviceIo::DEVIO_TYPE_SCSI_DIRECT);
    EXPECT_EQ(TarqDevIoTypeOfBus(2), ZelDeviceIo::DEVIO_TYPE_SCSI_DIRECT);
    _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(3, "EF:", 1);
    EXPECT_EQ(b.dw48BitFlag, 0u);
    EXPECT_EQ(b.dwTimeout, 20u);
    EXPECT_EQ(b.dwLockFlag, 1u);
    EXPECT_EQ(b.byRetryCount, 6);
    EXPECT_EQ(b.byVendorRetry, 3);

    CTarqCMD cmd1;
    EXPECT_EQ(cmd1.Init(nullptr), 0);
    EXPECT_EQ(cmd1.Init(&b), 1);
    _STR_TARQ_INIT_BLOCK bad = b;
    bad.dwDevIoType = 8;  // no class
    EXPECT_EQ(cmd1.Init(&bad), 0);

    // A worker that cannot start makes Init fail instead of every request waiting.
    CTarqCMD noThread([](std::function<void()>) { return false; });
    EXPECT_EQ(noThread.Init(&b), 0);

    // The retry count of the block rules the attempts.
    drive->InjectFault(Fault::StatusFailed, -1, 0x51);
    Start(1, 2);
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {};
    Bytes buf(600);
    EXPECT_EQ(cmd->ReadParam(req, buf.data(), 600), 0);
    EXPECT_EQ(drive->Replies(), 2u);
}

TEST_F(TarqCmdTest, SequenceValueMovesBeforeEveryHeaderOnlyRequest) {
    Start();
    BYTE req[TARQ_FLASH_REQUEST_SIZE] = {};
    Bytes data = Pattern(512, 5);
    BYTE buf[512];
    ASSERT_EQ(cmd->ReadParam(req, buf, 512), 1);
    ASSERT_EQ(cmd->WriteParam(req, data.data(), 512), 1);
    ASSERT_EQ(cmd->ReadParam(req, buf, 512), 1);
    auto h = HeadersOf(0x51);
    ASSERT_EQ(h.size(), 3u);
    DWORD step = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(cmd.get()) * 300000u + 1u);
    EXPECT_EQ(h[0].sequence, step);
    EXPECT_EQ(h[1].sequence, h[0].sequence);  // a write carries the value, it does not move it
    EXPECT_EQ(h[2].sequence, static_cast<DWORD>(h[1].sequence + step));
}

TEST_F(TarqCmdTest, TrimSplitsIntoRangeLists) {
    Start();
    EXPECT_EQ(cmd->TrimSectors(0, 0), 0);
    ASSERT_EQ(cmd->TrimSectors(0, 0x200001), 1);
    auto trims = drive->Trims();
    ASSERT_EQ(trims.size(), 513u);
    for (std::size_t k = 0; k < 512; ++k) {
        ASSERT_EQ(trims[k].first, 4096u * k);
        ASSERT_EQ(trims[k].second, 4096u);
    }
    EXPECT_EQ(trims[512], std::make_pair(ULONGLONG{0x200000}, DWORD{1}));
    std::size_t trimCommands = 0;
    for (const auto& c : drive->Commands())
        if (c.ataCmd == 0x06) ++trimCommands;
    EXPECT_EQ(trimCommands, 2u);

    const ULONGLONG s = 1000;
    ASSERT_EQ(cmd->TrimSectors(s, 8192), 1);
    trims = drive->Trims();
    ASSERT_EQ(trims.size(), 515u);
    EXPECT_EQ(trims[513], std::make_pair(s, DWORD{4096}));
    EXPECT_EQ(trims[514], std::make_pair(s + 4096, DWORD{4096}));

    // Beyond 2 TiB (2^32 sectors) every one of the 48 LBA bits reaches the
    // drive, in each entry of the list.
    const ULONGLONG high = 0xA5C3'1234'5678ULL;
    ASSERT_EQ(cmd->TrimSectors(high, 4097), 1);
    trims = drive->Trims();
    ASSERT_EQ(trims.size(), 517u);
    EXPECT_EQ(trims[515], std::make_pair(high, DWORD{4096}));
    EXPECT_EQ(trims[516], std::make_pair(high + 4096, DWORD{1}));
}

TEST_F(TarqCmdTest, SmartAndIdentifyPaths) {
    Start();
    drive->SetVendorData(Pattern(512, 0x40));
    Bytes buf(512);
    EXPECT_EQ(cmd->VendorDataIn(buf.data(), 511), 0);
    ASSERT_EQ(cmd->VendorDataIn(buf.data(), 512), 1);
    EXPECT_EQ(buf, Pattern(512, 0x40));
    ASSERT_EQ(cmd->ReadIdentifyData(buf.data(), 512), 1);
    // Model text in words 27 to 46, two characters per word, first one high.
    EXPECT_EQ(buf[54 + 1], 'T');
    EXPECT_EQ(buf[54], 'A');
    EXPECT_EQ(buf[510], 0xA5);
    BYTE sum = 0;
    for (BYTE b : buf) sum = static_cast<BYTE>(sum + b);
    EXPECT_EQ(sum, 0);
}

TEST_F(TarqCmdTest, RdtScanCode) {
    Start();
    EXPECT_EQ(cmd->IsRdtScanCode(), 0);
    EXPECT_EQ(HeadersOf(0x90).size(), 6u);  // retried, nothing recorded
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
    TarqSim::DriveConfig cfg = drive->Config();
    cfg.rdtScanCode = true;
    drive->SetConfig(cfg);
    EXPECT_EQ(cmd->IsRdtScanCode(), 1);
}

TEST_F(TarqCmdTest, ReadFwInfoSelectorsAndRefusals) {
    TarqSim::DriveConfig cfg;
    for (int i = 0; i < 128; ++i) cfg.fwInfo[static_cast<std::size_t>(i)] = static_cast<BYTE>(i);
    cfg.identTail = {9, 9, 9, 9, 8, 8, 8, 8};
    drive->SetConfig(cfg);
    Start();
    BYTE out[136];
    BYTE all[2] = {0xFF, 0};
    ASSERT_EQ(cmd->ReadFwInfo(all, out, sizeof out), 1);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(out[i], i);
    EXPECT_EQ(Bytes(out + 128, out + 136), Bytes({9, 9, 9, 9, 8, 8, 8, 8}));

    BYTE group[2] = {2, 0xFF};  // 32 bytes at 120 + 64
    ASSERT_EQ(cmd->ReadFwInfo(group, out, sizeof out), 1);
    EXPECT_EQ(out[0], 64);
    EXPECT_EQ(out[31], 95);
    BYTE word[2] = {1, 3};  // 8 bytes at 120 + 32 + 24
    ASSERT_EQ(cmd->ReadFwInfo(word, out, sizeof out), 1);
    EXPECT_EQ(out[0], 56);
    EXPECT_EQ(out[7], 63);

    // Selectors up to the end of the 512-byte reply are taken; past it refused
    // without an exchange.
    BYTE lastGroup[2] = {11, 0xFF}, lastWord[2] = {12, 0};
    EXPECT_EQ(cmd->ReadFwInfo(lastGroup, out, sizeof out), 1);
    EXPECT_EQ(cmd->ReadFwInfo(lastWord, out, sizeof out), 1);
    drive->ClearLog();
    for (auto sel : {std::array<BYTE, 2>{12, 0xFF}, std::array<BYTE, 2>{12, 1}, std::array<BYTE, 2>{0xFE, 0}}) {
        BYTE s[2] = {sel[0], sel[1]};
        EXPECT_EQ(cmd->ReadFwInfo(s, out, sizeof out), 0);
    }
    EXPECT_TRUE(drive->Commands().empty());
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);

    // A short output gets no more than its length.
    BYTE small[20];
    std::memset(small, 0xEE, sizeof small);
    ASSERT_EQ(cmd->ReadFwInfo(all, small, 16), 1);
    EXPECT_EQ(small[15], 15);
    EXPECT_EQ(small[16], 0xEE);
}

TEST_F(TarqCmdTest, ParameterInformationAndExStores) {
    Start();
    Bytes req(TARQ_FLASH_REQUEST_SIZE, 0);
    req[1] = 0x42;
    Bytes data = Pattern(1000, 2), back(1000);
    ASSERT_EQ(cmd->WriteParam(req.data(), data.data(), 1000), 1);
    ASSERT_EQ(cmd->ReadParam(req.data(), back.data(), 1000), 1);
    EXPECT_EQ(back, data);
    EXPECT_EQ(drive->ParamBlock(Bytes(req.begin() + 1, req.begin() + 33)).size(), 1024u);

    drive->SetInfoBlock(1, Pattern(300, 7));
    drive->SetInfoBlock(2, Pattern(300, 8));
    Bytes info(300);
    ASSERT_EQ(cmd->ReadInfoBlock(req.data(), info.data(), 300), 1);
    EXPECT_EQ(info, Pattern(300, 7));
    ASSERT_EQ(cmd->ReadInfoBlockEx(req.data(), info.data(), 300), 1);
    EXPECT_EQ(info, Pattern(300, 8));

    BYTE h0[4] = {5, 6, 0, 0}, h1[4] = {0, 0, 1, 0};
    // The extended store read before anything was written to it: nothing to copy.
    Bytes none(700, 0xEE);
    ASSERT_EQ(cmd->ReadEx(h1, none.data(), 700), 1);
    drive->ClearLog();
    ASSERT_EQ(cmd->WriteEx(h0, data.data(), 600), 1);
    ASSERT_EQ(cmd->WriteEx(h1, data.data() + 1, 700), 1);
    Bytes ex(700);
    ASSERT_EQ(cmd->ReadEx(h0, ex.data(), 600), 1);
    EXPECT_EQ(Bytes(ex.begin(), ex.begin() + 600), Bytes(data.begin(), data.begin() + 600));
    ASSERT_EQ(cmd->ReadEx(h1, ex.data(), 700), 1);
    EXPECT_EQ(ex, Bytes(data.begin() + 1, data.begin() + 701));
    auto sixty = HeadersOf(0x60);
    ASSERT_EQ(sixty.size(), 2u);
    EXPECT_EQ(sixty[0].params[0], 2);  // sectors of 700 bytes

    // Missing arguments: nothing sent, nothing recorded.
    drive->ClearLog();
    EXPECT_EQ(cmd->WriteParam(req.data(), nullptr, 10), 0);
    EXPECT_EQ(cmd->ReadParam(req.data(), back.data(), 0), 0);
    EXPECT_EQ(cmd->ReadBuffer(nullptr, back.data(), 10), 0);
    EXPECT_TRUE(drive->Commands().empty());
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
}

TEST_F(TarqCmdTest, RawCommands) {
    Start();
    // First word zero: plain sectors at the record's LBA, no vendor mode needed.
    Bytes raw(TARQ_RAW_RECORD_SIZE, 0);
    TarqHeader::Put32(raw.data(), 8, 0x1234);
    Bytes data = Pattern(1024, 4), back(1024);
    ASSERT_EQ(cmd->WriteRawCmd(raw.data(), data.data(), 1024), 1);
    EXPECT_EQ(drive->UserSectors(0x1234, 2), data);
    ASSERT_EQ(cmd->ReadRawCmd(raw.data(), back.data(), 1024), 1);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(drive->VendorMode());

    // Otherwise the 0xA0 form with its 36 parameter bytes.
    TarqHeader::Put32(raw.data(), 0, 1);
    raw[12] = 0x77;
    raw[13] = 0x88;
    ASSERT_EQ(cmd->WriteRawCmd(raw.data(), data.data(), 1024), 1);
    ASSERT_EQ(cmd->ReadRawCmd(raw.data(), back.data(), 1024), 1);
    EXPECT_EQ(back, data);
    auto a0 = HeadersOf(0xA0);
    ASSERT_EQ(a0.size(), 2u);
    EXPECT_EQ(TarqHeader::Get32(a0[0].params.data(), 28), 0x1234u);
    EXPECT_EQ(a0[0].params[32], 0x77);
    EXPECT_EQ(a0[0].params[33], 0x88);
    EXPECT_EQ(a0[0].params[20], 0);
    EXPECT_EQ(a0[1].params[20], 1);
    EXPECT_EQ(a0[1].params[34], 1);
}

TEST_F(TarqCmdTest, PlainSectorsReachTheRawAreaBehindTheUserCapacity) {
    Start();
    const ULONGLONG cap = drive->Config().sectors;
    struct Case {
        const char* name;
        ULONGLONG lba;
        DWORD sectors;
        bool ok;
    } cases[] = {
        {"across the capacity", cap - 1, 2, true},
        {"IDENTIFY rewrite", cap + 17, 1, true},
        {"SMART record", cap + 555, 1, true},
        {"last raw sector", cap + TarqSim::kRawAreaSectors - 1, 1, true},
        {"running past the raw area", cap + TarqSim::kRawAreaSectors - 1, 2, false},
        {"behind the raw area", cap + TarqSim::kRawAreaSectors, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes raw(TARQ_RAW_RECORD_SIZE, 0);
        TarqHeader::Put32(raw.data(), 8, static_cast<DWORD>(c.lba));
        Bytes data = Pattern(c.sectors * 512, static_cast<BYTE>(c.lba)), back(c.sectors * 512);
        const Bytes before = drive->UserSectors(c.lba, c.sectors);
        EXPECT_EQ(cmd->WriteRawCmd(raw.data(), data.data(), c.sectors * 512), c.ok ? 1 : 0);
        EXPECT_EQ(cmd->ReadRawCmd(raw.data(), back.data(), c.sectors * 512), c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(back, data);
            EXPECT_EQ(drive->UserSectors(c.lba, c.sectors), data);
        } else {
            // Refused whole: not even the sectors inside the raw area changed.
            EXPECT_EQ(drive->UserSectors(c.lba, c.sectors), before);
            EXPECT_EQ(drive->UserSectors(cap + TarqSim::kRawAreaSectors, 1), Bytes(512, 0));
        }
    }
    // The host still sees only the user capacity.
    BYTE page[512] = {};
    ASSERT_EQ(cmd->ReadIdentifyData(page, sizeof page), 1);
    ULONGLONG reported = 0;
    for (int w = 103; w >= 100; --w) reported = (reported << 16) | (page[w * 2] | page[w * 2 + 1] << 8);
    EXPECT_EQ(reported, cap);
}

// With a user-area file the user capacity's sectors are the file's, so a
// program writing the file (a formatter on the block node) and the host's
// commands see one disk; the raw area behind the capacity stays the drive's.
TEST_F(TarqCmdTest, UserAreaFileHoldsTheSectorsTheCommandsReach) {
    Start();
    const ULONGLONG cap = drive->Config().sectors;
    Bytes raw(TARQ_RAW_RECORD_SIZE, 0);
    TarqHeader::Put32(raw.data(), 8, 0x40);
    Bytes before = Pattern(512, 9);
    ASSERT_EQ(cmd->WriteRawCmd(raw.data(), before.data(), 512), 1);

    const std::string path = testing::TempDir() + "/user-area-" + std::to_string(::getpid()) + ".img";
    std::string why;
    ASSERT_TRUE(drive->SetUserAreaFile(path, why)) << why;
    EXPECT_EQ(std::filesystem::file_size(path), cap * 512);
    auto fileBytes = [&](ULONGLONG lba, std::size_t n) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(lba * 512));
        Bytes b(n);
        in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
        return b;
    };
    EXPECT_EQ(fileBytes(0x40, 512), before) << "what was written before moves into the file";

    // Commands to the file, the file to commands, across the capacity's end.
    Bytes data = Pattern(1024, 3);
    TarqHeader::Put32(raw.data(), 8, static_cast<DWORD>(cap - 1));
    ASSERT_EQ(cmd->WriteRawCmd(raw.data(), data.data(), 1024), 1);
    EXPECT_EQ(fileBytes(cap - 1, 512), Bytes(data.begin(), data.begin() + 512));
    EXPECT_EQ(drive->UserSectors(cap, 1), Bytes(data.begin() + 512, data.end())) << "raw area in memory";
    EXPECT_EQ(std::filesystem::file_size(path), cap * 512) << "the raw area never lands in the file";
    {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(0x80 * 512);
        const Bytes mbr = Pattern(512, 0x55);
        out.write(reinterpret_cast<const char*>(mbr.data()), 512);
    }
    TarqHeader::Put32(raw.data(), 8, 0x80);
    Bytes back(512);
    ASSERT_EQ(cmd->ReadRawCmd(raw.data(), back.data(), 512), 1);
    EXPECT_EQ(back, Pattern(512, 0x55));

    // A trimmed range reads as zeros from the file too.
    ASSERT_EQ(cmd->TrimSectors(0x80, 1), 1);
    EXPECT_EQ(fileBytes(0x80, 512), Bytes(512, 0));
    EXPECT_EQ(drive->UserSectors(0x40, 1), before);
    std::filesystem::remove(path);
}

TEST_F(TarqCmdTest, LockAndReopenGoThroughTheWorker) {
    Start();
    EXPECT_EQ(cmd->LockVolume(1), 1);
    EXPECT_EQ(cmd->ReopenDevice(kDisk, 0x20000000, 0), 1);
    BYTE out[92];
    EXPECT_EQ(cmd->IdentifyDevice(out, sizeof out), 1);
    EXPECT_EQ(cmd->ReopenDevice(9, 0x1, 0), 0);  // no such disk
}
