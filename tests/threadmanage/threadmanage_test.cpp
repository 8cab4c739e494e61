/*
 * Drives the production thread manager through whole runs with scripted production objects,
 * counting drive commands and a window that records the notices it gets. A test builds a drive
 * record, adds it, starts its port, and then either releases the script or stops the port. The
 * runs live on other threads, so tests first wait for a number of recorded notices or running
 * scripts and then look at port states and counters. A held run stays inside its production until
 * the script is released or the drive is closed, which lets a test look at a port in mid-run.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivewatch/DiskInfo.h"
#include "platform/clock.h"
#include "tests/support/CountingCMD.h"
#include "tests/support/RecordingMainWindow.h"
#include "tests/support/WaitUntil.h"
#include "tests/threadmanage/ScriptedRun.h"
#include "threadmanage/PresenceMap.h"
#include "threadmanage/ThreadManage.h"

namespace {

using testsupport::CCountingCMD;
using testsupport::RecordedNotice;
using testsupport::WaitUntil;
using tmtest::RunScript;

// Gives each channel and CE its own text, so that an ID copied from the wrong place shows up.
// Channel 7 with CE 15 gives "2C070F00AABB", both numbers being written as two hex digits.
std::string FlashIdOf(int ch, int ce) {
    char id[DISK_INFO_ID_LEN];
    std::snprintf(id, sizeof id, "2C%02X%02X00AABB", ch, ce);
    return id;
}

// Members are destroyed in reverse order, so tm, declared last, goes first. Its runs use the
// script, the command objects and the window, which must still exist while the manager ends its
// threads; keep tm at the end.
class ThreadManageTest : public ::testing::Test {
protected:
    // The manager is built here and not in an initialiser, after script and loads have their
    // values. The kit gets the address of loads, which reads 1 while the manager exists and 0 once
    // it is gone.
    void SetUp() override { tm = std::make_unique<CThreadManage>(tmtest::ScriptedKit(script, &loads)); }

    // A drive on port with disk number disk + 20, one channel and CE
    // present, its own counting command object and the recording window.
    _STR_DISK_INFO Drive(BYTE port, char letter = 'E') {
        _STR_DISK_INFO rec;
        // The defaults must come first, since they would overwrite the fields set below. Port and
        // disk number differ by 20, so code that mixes them up is noticed: port 3 has disk 23.
        InitDiskInfo(rec, static_cast<BYTE>(port + 20));
        rec.diskPortNo = port;
        rec.diskLetters[0] = letter;
        // The vector owns the command objects and the record holds a plain pointer. Each object
        // has its own allocation, so these pointers stay valid when the vector grows.
        cmds.push_back(std::make_unique<CCountingCMD>());
        rec.pCmd = cmds.back().get();
        rec.hWnd = window.Handle();
        // Zero marks a channel or CE as present; other places keep the absent mark from the
        // defaults.
        rec.chMap[0] = 0;
        rec.ceMap[0][0] = 0;
        return rec;
    }
    // Gives ports 0 to count - 1 a drive each. A failed assertion in here leaves this helper but
    // not the test that called it.
    void AddPorts(BYTE count) {
        for (BYTE p = 0; p < count; ++p) {
            const _STR_DISK_INFO rec = Drive(p);
            ASSERT_TRUE(tm->AddDisk(&rec, "dev" + std::to_string(p)));
        }
    }
    // The port must have an entry, because the pointer from GetDiskParam is used unchecked. The
    // cast holds because Drive gives each record a CCountingCMD.
    testsupport::CmdCounters& Counters(BYTE port) {
        return *static_cast<CCountingCMD*>(tm->GetDiskParam(port)->pCmd)->Counters();
    }
    // Waits for at least n notices since the window was last cleared. Each run that ends by itself
    // or by a stop gives a port-done, and one all-done follows when no port runs any more: one
    // port alone gives 2, two overlapping ports give 3.
    bool WaitNotices(std::size_t n) {
        return WaitUntil([&] { return window.Notices().size() >= n; });
    }

    testsupport::CRecordingMainWindow window;
    std::vector<std::unique_ptr<CCountingCMD>> cmds;
    std::shared_ptr<RunScript> script = std::make_shared<RunScript>();
    std::atomic<int> loads{0};
    std::unique_ptr<CThreadManage> tm;
};

// Presence maps into channel and CE models; the CE count is that of the last
// present channel with any CE and is never reset first.
TEST(PresenceMap, ChannelAndCeModelsFromTheMaps) {
    struct Row {
        const char* what;
        std::vector<std::pair<int, std::vector<int>>> present;  // channel, its CEs
        BYTE ceCountBefore;
        BYTE channels;
        BYTE ceCount;
    };
    // In the fourth row channels 0, 3 and 5 are present, so the channel count is 3. Channel 0 sets
    // the CE count to 2, channel 3 replaces it with 3, and channel 5 has no CE and leaves it. In
    // the last row channel 7 replaces 4 with 1, so the count is neither a sum nor a maximum.
    const Row rows[] = {
        {"no channel", {}, 0, 0, 0},
        {"no channel keeps an earlier CE count", {}, 4, 0, 4},
        {"a channel without CEs counts but leaves the CE count", {{2, {}}}, 3, 1, 3},
        {"last channel with CEs gives the count", {{0, {0, 1}}, {3, {0, 1, 5}}, {5, {}}}, 0, 3, 3},
        {"later channel with fewer CEs wins", {{0, {0, 1, 2, 3}}, {7, {15}}}, 0, 2, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        _STR_DISK_INFO info;
        InitDiskInfo(info, 1);
        for (const auto& [ch, ces] : r.present) {
            info.chMap[ch] = 0;
            for (int ce : ces) info.ceMap[ch][ce] = 0;
        }
        info.ceMap[6][6] = 0;  // a CE of an absent channel does not count
        _STR_DISK_PARAM rec{};
        InitDiskParam(&rec);
        rec.tCeModel.byCeNum = r.ceCountBefore;
        // No row has channel 1 present, so this mark has to be gone afterwards. If it survived,
        // marked would come out one higher than expected.
        rec.tCeModel.abyCe[1][1] = 0;  // reset before the maps are applied
        ApplyPresenceMap(rec, info.chMap, info.ceMap);
        EXPECT_EQ(rec.tChannelModel.byChannelNum, r.channels);
        EXPECT_EQ(rec.tCeModel.byCeNum, r.ceCount);
        // Counts the zero marks in the whole 8 by 16 table, so a mark in a wrong place is counted
        // too. The fourth row expects 2 + 3 + 0 = 5, although its byCeNum is 3.
        int marked = 0;
        for (int ch = 0; ch < 8; ++ch) {
            bool present = false;
            for (const auto& p : r.present) present = present || p.first == ch;
            EXPECT_EQ(rec.tChannelModel.abyChannel[ch], present ? 0 : 0xFF) << ch;
            for (int ce = 0; ce < 16; ++ce) marked += rec.tCeModel.abyCe[ch][ce] == 0;
        }
        int expected = 0;
        for (const auto& p : r.present) expected += static_cast<int>(p.second.size());
        EXPECT_EQ(marked, expected);
    }
}

TEST_F(ThreadManageTest, UnsetRecordTextsReachTheRunTerminated) {
    // The watcher leaves the run path and its text 0xFF when nobody sets them.
    _STR_DISK_INFO info = Drive(4);
    // A field full of 0xFF has no zero byte, so reading it as a C string would run on past its
    // end. The two texts arrive at different times: reservedText in AddDisk, reservedPath at the
    // start of a run, hence one check before and one after the run.
    std::memset(info.reservedPath, 0xFF, sizeof info.reservedPath);
    std::memset(info.reservedText, 0xFF, sizeof info.reservedText);
    ASSERT_TRUE(tm->AddDisk(&info, "/dev/x"));
    _STR_DISK_PARAM* rec = tm->GetDiskParam(4);
    ASSERT_NE(rec, nullptr);
    EXPECT_NE(std::memchr(rec->szWatcherPath, 0, sizeof rec->szWatcherPath), nullptr);
    // Released before the start, the script does not hold the run, which goes straight through to
    // its notices.
    script->Release();
    ASSERT_TRUE(tm->StartProduction(4));
    ASSERT_TRUE(WaitNotices(2));
    EXPECT_NE(std::memchr(rec->szPortPath, 0, sizeof rec->szPortPath), nullptr);
}

TEST_F(ThreadManageTest, AddDiskBuildsTheProductionRecord) {
    _STR_DISK_INFO info = Drive(3);
    info.reserved0 = 0x11;
    SetFieldText(info.reservedText, DISK_INFO_TEXT_LEN, "watcher text");
    SetFieldText(info.reservedPath, DISK_INFO_TEXT_LEN, "run path");
    info.reserved1 = 77;
    info.rdtState = 4;
    info.rdtInfo[31] = 0x9C;
    // Drive marked channel 0 with CE 0 as present. Taking that back makes channel 1 with CE 2 the
    // first present one, so an ID simply taken from index 0 would fail the check below.
    info.chMap[0] = DISK_INFO_ABSENT;
    info.ceMap[0][0] = DISK_INFO_ABSENT;
    info.chMap[1] = 0;
    info.ceMap[1][2] = 0;
    info.ceMap[1][5] = 0;
    // Absent places get an ID too, because the table is expected to be copied whole, whatever the
    // presence maps say.
    for (int ch = 0; ch < 8; ++ch)
        for (int ce = 0; ce < 16; ++ce) SetFieldText(info.flashId[ch][ce], DISK_INFO_ID_LEN, FlashIdOf(ch, ce));

    EXPECT_FALSE(tm->AddDisk(nullptr, ""));
    ASSERT_TRUE(tm->AddDisk(&info, "/dev/x"));
    _STR_DISK_PARAM* rec = tm->GetDiskParam(3);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->byPortNo, 3);
    EXPECT_EQ(rec->byPhyDiskNo, 23);
    EXPECT_EQ(rec->szDevName[0], 'E');
    EXPECT_EQ(rec->pCmd, info.pCmd);
    // These values come from differently named fields: reserved0 gives nWatcherFlag, reservedText
    // gives szWatcherPath, rdtState gives nWatcherValue and rdtInfo gives abyWatcherBytes. The
    // remaining two, reservedPath and reserved1, reach szPortPath and nPortValue when a run
    // starts.
    EXPECT_EQ(rec->nWatcherFlag, 0x11);
    EXPECT_EQ(FieldText(rec->szWatcherPath, DISK_PATH_LEN), "watcher text");
    EXPECT_EQ(rec->nWatcherValue, 4);
    EXPECT_EQ(rec->abyWatcherBytes[31], 0x9C);
    EXPECT_EQ(rec->hMainWnd, window.Handle());
    EXPECT_EQ(FieldText(rec->szFlashId, DISK_FLASH_ID_LEN), FlashIdOf(1, 2)) << "first present CE";
    EXPECT_EQ(FieldText(rec->aszFlashId[7][15], DISK_FLASH_ID_LEN), FlashIdOf(7, 15)) << "every ID copied";
    EXPECT_EQ(rec->tChannelModel.byChannelNum, 1);
    EXPECT_EQ(rec->tCeModel.byCeNum, 2);
    EXPECT_EQ(rec->nInitOnly, 1) << "the rest keeps the defaults";
    EXPECT_EQ(FieldText(rec->szPortPath, DISK_PATH_LEN), "") << "the run path is copied at each start";

    // The same port again: the first entry stays as it was.
    _STR_DISK_INFO again = Drive(3, 'Q');
    again.diskPhyNo = 60;
    // Adding a known port reports success but changes nothing: the entry keeps its address and
    // disk 23, not 60.
    EXPECT_TRUE(tm->AddDisk(&again, "other"));
    EXPECT_EQ(tm->GetDiskParam(3), rec);
    EXPECT_EQ(rec->byPhyDiskNo, 23);
    EXPECT_EQ(tm->EntryCount(), 1u);

    // A run copies the run path and value into the record (bytes 3209 and
    // 3736) and leaves the operator's stop mark (3472) alone.
    rec->nOperatorFlag = 5;
    script->Release();
    ASSERT_TRUE(tm->StartProduction(3));
    ASSERT_TRUE(WaitNotices(2));
    EXPECT_EQ(FieldText(rec->szPortPath, DISK_PATH_LEN), "run path");
    EXPECT_EQ(rec->nPortValue, 77);
    EXPECT_EQ(rec->nOperatorFlag, 5);
    EXPECT_EQ(Counters(3).lastOpenDisk.load(), 23);
    EXPECT_EQ(Counters(3).lastOpenShare.load(), 0) << "a drive with a letter opens by letter";
}

TEST_F(ThreadManageTest, ARunPassesOrFailsReportsAndWaitsForRefresh) {
    script->fails[1] = true;
    AddPorts(2);
    EXPECT_TRUE(tm->StopProduction(0)) << "a ready port has nothing to stop";
    EXPECT_EQ(Counters(0).closes.load(), 0);
    ASSERT_TRUE(tm->StartProduction(0));
    ASSERT_TRUE(tm->StartProduction(1));
    EXPECT_TRUE(tm->StartProduction(0)) << "still running: true, nothing new";
    EXPECT_FALSE(tm->IsPortIdle(0));
    EXPECT_FALSE(tm->IsAllIdle());
    // Both runs have to be inside their production before made is read. A third object would mean
    // that the repeated start of port 0 had begun another run.
    ASSERT_TRUE(WaitUntil([&] { return script->running == 2; }));
    EXPECT_EQ(script->made.load(), 2);
    script->Release();
    // Two port-done notices and one all-done. The ports may finish in either order, so the states
    // are checked by port and not by position in the list.
    ASSERT_TRUE(WaitNotices(3));
    EXPECT_TRUE(tm->IsAllIdle());
    EXPECT_EQ(tm->PortState(0), PORT_STATE_PASSED);
    EXPECT_TRUE(tm->IsPortFailed(1));
    EXPECT_TRUE(tm->IsPortFinished(0) && tm->IsPortFinished(1));
    EXPECT_EQ(Counters(0).opens.load(), 1);
    EXPECT_EQ(Counters(0).openCount.load(), 0) << "the drive is closed after the run";
    EXPECT_EQ(script->destroyed.load(), 2) << "each run's object goes at its end";

    EXPECT_FALSE(tm->StartProduction(0)) << "passed: not ready";
    // Without a record the refresh makes finished ports ready again, whether they passed or
    // failed. Until then a start is refused.
    tm->RefreshDisk(nullptr);
    EXPECT_TRUE(tm->IsPortReady(0) && tm->IsPortReady(1));
    tm->SetPortState(1, PORT_STATE_11);
    EXPECT_FALSE(tm->StartProduction(1));
    EXPECT_TRUE(tm->IsPortState11(1));
    tm->SetPortState(1, PORT_STATE_READY);
    ASSERT_TRUE(tm->StartProduction(1));
    // The list still holds the three notices of the first runs, so this run's two are at index 3
    // and 4. The all-done carries the disk number, 1 + 20 = 21.
    ASSERT_TRUE(WaitNotices(5));
    const auto n = window.Notices();
    EXPECT_EQ(n[3].msg, WM_PORT_DONE);
    EXPECT_EQ(n[3].lParam, 1);
    EXPECT_EQ(n[4].msg, WM_ALL_PORTS_DONE);
    EXPECT_EQ(n[4].wParam, 21u);
}

// Ports released together: each reports once, and one all-done comes last,
// with the disk of the port whose port-done came last.
TEST_F(ThreadManageTest, PortsFinishingTogetherGiveOneAllDoneAfterEveryPortDone) {
    constexpr BYTE kPorts = 6;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // The ports are added once and used again in each round. Clearing the window, making the
        // ports ready and closing the script's gate must all come before the starts, or a round
        // would see what the last one left.
        if (round == 0) AddPorts(kPorts);
        window.Clear();
        tm->RefreshDisk(nullptr);
        {
            std::lock_guard<std::mutex> lk(script->m);
            script->released = false;
        }
        for (BYTE p = 0; p < kPorts; ++p) ASSERT_TRUE(tm->StartProduction(p));
        // Once the six runs are held at the same point, a single release lets them end at nearly
        // the same time. This and the twenty rounds give a wrong order or a second all-done a
        // chance to appear.
        ASSERT_TRUE(WaitUntil([&] { return script->running == kPorts; }));
        script->Release();
        ASSERT_TRUE(WaitNotices(kPorts + 1));
        ASSERT_TRUE(WaitUntil([&] { return tm->IsAllIdle(); }));
        const auto n = window.Notices();
        ASSERT_EQ(n.size(), kPorts + 1u);
        std::vector<bool> seen(kPorts, false);
        for (std::size_t i = 0; i < kPorts; ++i) {
            ASSERT_EQ(n[i].msg, WM_PORT_DONE);
            // A port that reported twice would leave another port's place false, and the count
            // would fall below 6. A port number outside the range makes at() throw.
            seen.at(static_cast<std::size_t>(n[i].lParam)) = true;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kPorts);
        EXPECT_EQ(n.back().msg, WM_ALL_PORTS_DONE);
        // The notice before the all-done names the last port. If that is port 4, the all-done must
        // carry disk 24.
        EXPECT_EQ(n.back().wParam, static_cast<WPARAM>(n[kPorts - 1].lParam + 20));
    }
}

TEST_F(ThreadManageTest, AHandlerMaySetThePortState) {
    AddPorts(1);
    // The handler calls back into the manager while a run is ending. The state it sets must last:
    // the port ends in state 10 and not in passed, and it still counts as idle.
    window.SetNoticeHook([&](const RecordedNotice& n) {
        if (n.msg == WM_PORT_DONE) tm->SetPortState(static_cast<BYTE>(n.lParam), PORT_STATE_10);
    });
    script->Release();
    ASSERT_TRUE(tm->StartProduction(0));
    ASSERT_TRUE(WaitNotices(2));
    ASSERT_TRUE(WaitUntil([&] { return tm->IsPortState10(0); }));
    EXPECT_TRUE(tm->IsPortIdle(0));
}

TEST(ThreadManage, AThreadThatCannotStartLeavesThePortReady) {
    auto script = std::make_shared<RunScript>();
    // The second argument replaces the way threads are started. Returning false without touching
    // the thread object stands for a system that gives no thread.
    CThreadManage tm(tmtest::ScriptedKit(script), [](std::function<void()>, std::thread&) { return false; });
    _STR_DISK_INFO info;
    InitDiskInfo(info, 4);
    info.diskPortNo = 2;
    ASSERT_TRUE(tm.AddDisk(&info, ""));
    EXPECT_FALSE(tm.StartProduction(2));
    EXPECT_TRUE(tm.IsPortReady(2));
    EXPECT_TRUE(tm.IsAllIdle());
    // The production object is made before the thread is asked for, so a failed start has one to
    // give back. Port 9 below has no entry, and its start fails as well.
    EXPECT_EQ(script->made.load(), 1);
    EXPECT_EQ(script->destroyed.load(), 1) << "the new production object is deleted";
    EXPECT_FALSE(tm.StartProduction(9));
}

TEST_F(ThreadManageTest, StopEndsARunningPortInStateFailedWithItsNotice) {
    AddPorts(2);
    ASSERT_TRUE(tm->StartProduction(0));
    ASSERT_TRUE(tm->StartProduction(1));
    ASSERT_TRUE(WaitUntil([&] { return script->running == 2; }));
    ASSERT_TRUE(tm->StopProduction(1));
    // Only one notice can be awaited here: port 0 is still running, so the all-done is held back.
    // After the release come its port-done and the all-done, which makes 3.
    ASSERT_TRUE(WaitNotices(1));
    EXPECT_EQ(window.Notices()[0].lParam, 1);
    EXPECT_TRUE(tm->IsPortFailed(1));
    EXPECT_FALSE(tm->IsPortIdle(0));
    script->Release();
    ASSERT_TRUE(WaitNotices(3));
    EXPECT_EQ(tm->PortState(0), PORT_STATE_PASSED);
    EXPECT_FALSE(tm->StopProduction(9));
    // The stop held for that run only: lifted when it ended, the port's next
    // run opens its drive.
    EXPECT_EQ(Counters(1).runStopped.load(), 0);
    EXPECT_EQ(Counters(1).closes.load(), 2) << "the stop's close and the run's own";
    const int opens = Counters(1).opens.load();
    tm->SetPortState(1, PORT_STATE_READY);
    ASSERT_TRUE(tm->StartProduction(1));
    // The fourth notice is port 1's second port-done; the script is already released, so nothing
    // holds this run. The stop's mark must be off and the drive opened once more than before.
    ASSERT_TRUE(WaitNotices(4));
    EXPECT_EQ(Counters(1).runStopped.load(), 0);
    EXPECT_EQ(Counters(1).opens.load(), opens + 1);
}

// The stop's close of the drive finds nothing open yet: the port's thread
// must still not run the production once it gets going.
TEST(ThreadManage, AStopBeforeTheThreadOpenedItsDriveHolds) {
    auto script = std::make_shared<RunScript>();
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<int> starts{0};
    testsupport::CRecordingMainWindow window;
    CCountingCMD cmd;
    // The production thread (the first started) waits for the test; the stop thread does not.
    CThreadManage tm(tmtest::ScriptedKit(script), [&](std::function<void()> fn, std::thread& out) {
        // The count is read before it is raised: the production thread sees 0 and is held, the
        // stop's thread sees 1 and runs at once.
        const bool gated = starts++ == 0;
        // The function and the flag are captured by value because they end with this call. The
        // mutex, the condition variable and go are captured by reference, so they are declared
        // before the manager and outlive it.
        out = std::thread([&, fn = std::move(fn), gated] {
            if (gated) {
                std::unique_lock<std::mutex> lk(m);
                cv.wait(lk, [&] { return go; });
            }
            fn();
        });
        return true;
    });
    _STR_DISK_INFO info;
    InitDiskInfo(info, 24);
    info.diskPortNo = 4;
    info.pCmd = &cmd;
    info.hWnd = window.Handle();
    ASSERT_TRUE(tm.AddDisk(&info, "dev4"));
    ASSERT_TRUE(tm.StartProduction(4));
    ASSERT_TRUE(tm.StopProduction(4));
    // A second start shows that the stop has asked for its own thread while the production thread
    // is still held at the gate.
    ASSERT_TRUE(WaitUntil([&] { return starts == 2; }));
    {
        // The flag is changed under the mutex, so the change cannot fall between the waiting
        // thread's test of it and its sleep, where the wake-up would be lost.
        std::lock_guard<std::mutex> lk(m);
        go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(WaitUntil([&] { return window.Notices().size() >= 2; })) << "the port never ended";
    EXPECT_EQ(tm.PortState(4), PORT_STATE_FAILED);
    EXPECT_EQ(script->running.load(), 0);
    EXPECT_EQ(cmd.Counters()->openCount.load(), 0) << "the drive is closed again";
    // The next start is a run of its own, not stopped by the last one's stop.
    tm.RefreshDisk(nullptr);
    // Two threads have been started by now, so the new one finds starts at 2 and is not held by
    // the gate. Its two notices bring the total to 4.
    ASSERT_TRUE(tm.StartProduction(4));
    ASSERT_TRUE(WaitUntil([&] { return script->running == 1; }));
    script->Release();
    ASSERT_TRUE(WaitUntil([&] { return window.Notices().size() >= 4; }));
    EXPECT_EQ(tm.PortState(4), PORT_STATE_PASSED);
}

TEST_F(ThreadManageTest, RemovingARunningPortWaitsForItsThread) {
    AddPorts(2);
    ASSERT_TRUE(tm->StartProduction(0));
    ASSERT_TRUE(WaitUntil([&] { return script->running == 1; }));
    // The script is never released here, so the stop made by the removal is what ends the run. The
    // call returns after that end, and both notices of the run still reach the window.
    tm->RemoveDisk(0);
    EXPECT_EQ(tm->GetDiskParam(0), nullptr);
    EXPECT_EQ(script->running.load(), 0) << "the run ended before its entry went";
    EXPECT_EQ(script->destroyed.load(), 1);
    ASSERT_TRUE(WaitNotices(2));
    tm->RemoveDisk(1);
    EXPECT_EQ(tm->EntryCount(), 0u);
    // Removing a port that has no entry does nothing.
    tm->RemoveDisk(1);
}

TEST(ThreadManage, ARunThatIgnoresTheStopKeepsItsEntryAfterSixtySeconds) {
    // The clock first: the window's loop then waits on it too, at once.
    plat::FakeClock clock(0);
    plat::ScopedClock useClock(clock);
    testsupport::CRecordingMainWindow window;
    ASSERT_TRUE(clock.WaitForWaiters(1));
    auto script = std::make_shared<RunScript>();
    // Makes the run go on after its drive is closed, so the removal has to use up its whole
    // waiting time.
    script->ignoreClose = true;
    CCountingCMD cmd;
    CThreadManage tm(tmtest::ScriptedKit(script));
    _STR_DISK_INFO info;
    InitDiskInfo(info, 4);
    info.diskPortNo = 0;
    info.pCmd = &cmd;
    info.hWnd = window.Handle();
    ASSERT_TRUE(tm.AddDisk(&info, ""));
    ASSERT_TRUE(tm.StartProduction(0));
    ASSERT_TRUE(WaitUntil([&] { return script->running == 1; }));
    std::atomic<bool> returned{false};
    // RemoveDisk blocks until the fake clock moves, and this test moves it, so the call needs a
    // thread of its own.
    std::thread remover([&] {
        tm.RemoveDisk(0);
        returned = true;
    });
    // The window's loop is the first waiter and the removal the second. Advancing before the
    // removal waits would let its time begin later, and the two steps below would no longer meet
    // the limit exactly.
    ASSERT_TRUE(clock.WaitForWaiters(2));
    // One millisecond short of the limit the removal must still be waiting; the next millisecond
    // ends it.
    clock.Advance(CThreadManage::REMOVE_WAIT_MS - 1);
    EXPECT_FALSE(returned.load());
    clock.Advance(1);
    remover.join();
    EXPECT_NE(tm.GetDiskParam(0), nullptr) << "kept while its thread runs";
    EXPECT_TRUE(WaitUntil([&] { return cmd.Counters()->closes == 1; })) << "the stop was made";
    // Nothing but the release ends this run, so it has to come before the manager is destroyed at
    // the end of the test.
    script->Release();
    ASSERT_TRUE(WaitUntil([&] { return window.Notices().size() == 2; }));
}

TEST_F(ThreadManageTest, UnloadingMidRunStopsJoinsAndSendsNothing) {
    AddPorts(3);
    for (BYTE p = 0; p < 3; ++p) ASSERT_TRUE(tm->StartProduction(p));
    ASSERT_TRUE(WaitUntil([&] { return script->running == 3; }));
    EXPECT_EQ(loads.load(), 1);
    // The runs are still held, so the destructor must stop them and wait for their threads. Ports
    // that end this way send neither a port-done nor an all-done.
    tm.reset();
    EXPECT_EQ(script->running.load(), 0);
    EXPECT_EQ(script->destroyed.load(), 3);
    EXPECT_EQ(loads.load(), 0);
    EXPECT_TRUE(window.Notices().empty());
}

TEST_F(ThreadManageTest, UnknownPortsSmallOperationsAndTheEntryLimit) {
    // A port without an entry counts as idle but as neither ready, finished nor in state 10.
    // Setting its state reports success, while sending it a text reports failure.
    EXPECT_TRUE(tm->IsAllIdle());
    EXPECT_TRUE(tm->IsPortIdle(5));
    EXPECT_FALSE(tm->IsPortReady(5));
    EXPECT_FALSE(tm->IsPortFinished(5));
    EXPECT_FALSE(tm->IsPortState10(5));
    EXPECT_TRUE(tm->SetPortState(5, 1));
    EXPECT_FALSE(tm->SendPortText(5, "x"));
    tm->SetPortPath(5, "nowhere");

    AddPorts(1);
    EXPECT_TRUE(tm->SendPortText(0, "dump text"));
    // The text given to SetPortPath is found in assignedSerialNo, where 300 characters are cut to
    // 259.
    tm->SetPortPath(0, std::string(300, 'p'));
    EXPECT_EQ(FieldText(tm->GetDiskParam(0)->assignedSerialNo, DISK_PATH_LEN), std::string(259, 'p'));

    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    InitChannelModel(ch);
    InitCeModel(ce);
    // The new maps replace the old ones: channel 0, present since Drive, becomes absent, and the
    // given 9 becomes 1 for the single channel 2. The flash ID chosen when the drive was added
    // stays.
    ch.byChannelNum = 9;  // counts are recomputed
    ch.abyChannel[2] = 0;
    ce.abyCe[2][3] = 0;
    const std::string idBefore = FieldText(tm->GetDiskParam(0)->szFlashId, DISK_FLASH_ID_LEN);
    tm->SetChCeMap(0, ch, ce);
    EXPECT_EQ(tm->GetDiskParam(0)->tChannelModel.byChannelNum, 1);
    EXPECT_EQ(tm->GetDiskParam(0)->tChannelModel.abyChannel[0], 0xFF);
    EXPECT_EQ(tm->GetDiskParam(0)->tCeModel.abyCe[2][3], 0);
    EXPECT_EQ(FieldText(tm->GetDiskParam(0)->szFlashId, DISK_FLASH_ID_LEN), idBefore);

    // Port 0 exists already, so ports 1 to 254 bring the entries to 255. An int counter is used
    // and narrowed for each record.
    for (int p = 1; p < 255; ++p) {
        _STR_DISK_INFO info;
        InitDiskInfo(info, 1);
        info.diskPortNo = static_cast<BYTE>(p);
        ASSERT_TRUE(tm->AddDisk(&info, ""));
    }
    _STR_DISK_INFO last;
    InitDiskInfo(last, 1);
    last.diskPortNo = 0xFF;
    EXPECT_FALSE(tm->AddDisk(&last, "")) << "the 256th entry";
    EXPECT_EQ(tm->EntryCount(), 255u);
}

// RefreshDisk with a record: every entry of the disk takes the drive again;
// the device path and the run path stay.
TEST_F(ThreadManageTest, RefreshWithARecordUpdatesEveryEntryOfTheDisk) {
    _STR_DISK_INFO a = Drive(1);
    _STR_DISK_INFO b = Drive(2);
    // Both entries now name disk 21, and the refresh finds entries by disk number, so one record
    // reaches both.
    b.diskPhyNo = a.diskPhyNo;
    SetFieldText(a.reservedPath, DISK_INFO_TEXT_LEN, "kept");
    ASSERT_TRUE(tm->AddDisk(&a, "devA"));
    ASSERT_TRUE(tm->AddDisk(&b, "devB"));
    _STR_DISK_INFO now = a;
    now.chMap[3] = 0;
    now.ceMap[3][0] = 0;
    now.ceMap[3][1] = 0;
    now.rdtState = 3;
    SetFieldText(now.reservedText, DISK_INFO_TEXT_LEN, "not copied");
    tm->RefreshDisk(&now);
    for (BYTE p : {BYTE{1}}) {
        _STR_DISK_PARAM* rec = tm->GetDiskParam(p);
        ASSERT_NE(rec, nullptr);
        // Channel 0 from Drive and channel 3 make two channels. Channel 3 comes last and has two
        // CEs, so the CE count is 2 and not 3.
        EXPECT_EQ(rec->tChannelModel.byChannelNum, 2);
        EXPECT_EQ(rec->tCeModel.byCeNum, 2);
        EXPECT_EQ(rec->nWatcherValue, 3);
        EXPECT_NE(FieldText(rec->szWatcherPath, DISK_PATH_LEN), "not copied");
    }
    // The second entry took port 1 from the record: both now answer to it,
    // and port lookups find the first.
    EXPECT_EQ(tm->GetDiskParam(2), nullptr);
    EXPECT_EQ(tm->EntryCount(), 2u);
    script->Release();
    ASSERT_TRUE(tm->StartProduction(1));
    ASSERT_TRUE(WaitNotices(2));
    EXPECT_EQ(FieldText(tm->GetDiskParam(1)->szPortPath, DISK_PATH_LEN), "kept");
    EXPECT_EQ(Counters(1).lastOpenDisk.load(), a.diskPhyNo);
}

}  // namespace
