// The Main page under load: 24 drives through the page and the real port
// thread manager, each run scripted on its port's thread the way the
// framework runs one (progress notices, the result notice, then the
// manager's port-done and all-done), while batches follow each other, drives
// are pulled and put back, the remote controller starts and stops during
// Refreshes, and 32 senders flood the page with notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/SettingConf.h"
#include "common/UIProcessMSG.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "tests/support/CountingCMD.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/ToolTree.h"
#include "threadmanage/ThreadManage.h"
#include "ui/core/Headless.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/main/MainFramDlg.h"

namespace {

using namespace mainres;
using Clock = std::chrono::steady_clock;

constexpr BYTE kPorts = 24;
constexpr BYTE kFirstDisk = 1;  // disk number = kFirstDisk + port
constexpr std::int32_t kStartStep = 0;
constexpr std::int32_t kFormatStep = 8;

// What the scripted runs do, shared with their threads.
struct Script {
    std::mutex m;
    std::condition_variable cv;
    std::array<bool, 32> released{};  // the port's run may end
    std::array<bool, 32> fails{};     // the port's run fails
    std::array<bool, 32> hung{};      // the port's drive does not notice a stop
    std::atomic<int> made{0};
    std::atomic<int> results{0};      // result notices sent
    std::vector<unsigned long long> serials;  // the serial each run took at its start

    void Release(int port) {
        std::lock_guard<std::mutex> lk(m);
        released[port] = true;
        cv.notify_all();
    }
    void ReleaseAll() {
        std::lock_guard<std::mutex> lk(m);
        released.fill(true);
        cv.notify_all();
    }
    void Hold() {
        std::lock_guard<std::mutex> lk(m);
        released.fill(false);
    }
};

unsigned long long SerialDigits(const char* text) { return std::strtoull(text, nullptr, 10); }

// One run: the serial the framework gives the port, a few progress
// notices, then a wait for the script or a stop (the drive closed under
// it), then the result notice.
class StressRun final : public IPortRun {
public:
    explicit StressRun(Script& s) : m_s(s) { ++m_s.made; }
    e_Bool Init(_STR_DISK_PARAM* rec) override {
        m_rec = rec;
        return rec != nullptr;
    }
    e_Bool Production() override {
        const BYTE port = m_rec->byPortNo;
        {
            // As the framework's run takes it: the serial reserved for the port at its start.
            CSettingConf* conf = CSettingConf::GetInstance();
            conf->PrepareRun(port);
            std::string sn;
            if (conf->GetNextSerialNo(&sn, port) != 1) sn.clear();
            std::lock_guard<std::mutex> lk(m_s.m);
            m_s.serials.push_back(SerialDigits(sn.c_str()));
        }
        CUIProcessMSG ui;
        ui.m_hWnd = m_rec->hMainWnd;
        _STR_UI_PROCESS_MSG step{};
        step.nStepKind = kStartStep;  // the run's timers start with it
        step.byDisk = m_rec->byPhyDiskNo;
        step.nFlag = 1;
        ui.SendUIMsg(&step);
        step.nStepKind = kFormatStep;
        for (int i = 0; i < 3; ++i) ui.SendUIMsg(&step);
        auto* cmd = static_cast<testsupport::CCountingCMD*>(m_rec->pCmd);
        bool stopped = false;
        {
            std::unique_lock<std::mutex> lk(m_s.m);
            while (!m_s.released[port]) {
                stopped = !m_s.hung[port] && cmd->Counters()->openCount == 0;
                if (stopped) break;
                m_s.cv.wait_for(lk, std::chrono::milliseconds(2));
            }
        }
        const bool passed = !stopped && !m_s.fails[port] && !m_s.hung[port];
        struct {
            WORD code;
            char text[32];
        } block{static_cast<WORD>(passed ? 0 : 5012), "[5012:Erase fail]"};
        _STR_UI_PROCESS_MSG end{};
        end.nStepKind = 254;
        end.byDisk = m_rec->byPhyDiskNo;
        end.nFlag = passed ? 1 : 0;
        end.pData = &block;
        ui.SendUIMsg(&end);
        ++m_s.results;
        return passed;
    }

private:
    Script& m_s;
    _STR_DISK_PARAM* m_rec = nullptr;
};

// The watcher: a refresh ends with its posted kind 6.
class Watcher : public ITessoly {
public:
    HWND frame = nullptr;
    void Init(_STR_MONITOR_CFG) override {}
    int LoadVirtualDisks(_STR_VDISK_INFO*) override { return 0; }
    int StartScan() override { return 1; }
    int RescanPorts(const BYTE*) override { return 1; }
    int Rescan() override { return 1; }
    int RemoveDisk(BYTE) override { return 1; }
    int UpdateDiskStatus(BYTE, int) override { return 1; }
    int SetDiskStatus(BYTE, int) override { return 1; }
    int RefreshDisk(const BYTE*) override {
        plat::PostMessageA(frame, WM_DISK_EVENT, 0, DISK_EVENT_REFRESH_DONE);
        return 1;
    }
    void SetLocateMode(int, int, BYTE) override {}
    int GetDiskInfo(BYTE, _STR_DISK_INFO*) override { return 0; }
    int Relocate() override { return 1; }
    void SetOptionFlags(int) override {}
    void ClearPortLocation() override {}
    int UpdateDiskInfo(const _STR_DISK_INFO*) override { return 1; }
    void SetExcludedDrive(char) override {}
    std::uint64_t SetLocateParam(int, int) override { return 0; }
    int DeletePortFile() override { return 1; }
};

class MainPageStress : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        // The drives' flash is the selected one (Start refuses another).
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
        d.SelectParamFile(root);
        d.WriteSettings(root);
        CSettingConf::ReleaseInstance();
        Conf()->SetPortNum(2);  // 24 ports
        Conf()->SetIsParameterSave(1);
        Conf()->SetScanType(2);
        _STR_SERIAL_NO_INFO sn = Conf()->GetSerialNoInfo();
        sn.SN_TYPE = 2;
        sn.SN_LEN = 10;
        std::snprintf(sn.BEGIN_SERIAL, sizeof sn.BEGIN_SERIAL, "0000001000");
        std::snprintf(sn.END_SERIAL, sizeof sn.END_SERIAL, "0099999999");
        std::snprintf(sn.SERIAL_MASK, sizeof sn.SERIAL_MASK, "##########");
        Conf()->SetSerialNoInfo(&sn);
    }

    // The frame's modal loop runs body with the page bound to the real
    // thread manager over scripted runs and to the watcher.
    void RunStation(const std::function<void(CMainFramDlg&, CPelmoraDlg&)>& body) {
        CMainFramDlg frame;
        backend.SetModalHook([&](ui::CWnd& wnd) {
            if (&wnd != &frame) return;
            CPelmoraDlg& page = *frame.MainPage();
            CProductionKit kit;
            kit.create = [this]() -> std::unique_ptr<IPortRun> { return std::make_unique<StressRun>(script); };
            auto threads = std::make_unique<CThreadManage>(kit);
            watcher.frame = frame.m_hWnd;
            page.m_pThreadManage = threads.get();
            page.m_pTessoly = &watcher;
            body(frame, page);
            script.ReleaseAll();
            ui::PumpUntil([&] { return threads->IsAllIdle() != 0; }, 20000);
            for (BYTE p = 0; p < 32; ++p) threads->RemoveDisk(p);
            page.m_pThreadManage = nullptr;
            page.m_pTessoly = nullptr;
            threads.reset();
            frame.PostMessage(WM_CLOSE);
        });
        frame.DoModal();
    }

    void Arrive(CMainFramDlg& frame, BYTE port, BYTE disk) {
        _STR_DISK_INFO info;
        InitDiskInfo(info, disk);
        info.diskPortNo = port;
        info.rdtScanCode = 255;
        info.chMap[0] = 0;
        info.ceMap[0][0] = 0;
        std::snprintf(info.flashId[0][0], sizeof(info.flashId[0][0]), "%s",
                      testsupport::ExampleDriveByName("B17A-1x1x1x2").part.flashId.c_str());
        cmds.push_back(std::make_unique<testsupport::CCountingCMD>());
        info.pCmd = cmds.back().get();
        info.hWnd = frame.m_hWnd;
        plat::SendMessageA(frame.m_hWnd, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&info), DISK_EVENT_ACCEPTED);
    }
    void Pull(CMainFramDlg& frame, BYTE port, BYTE disk) {
        _STR_DISK_INFO info;
        InitDiskInfo(info, disk);
        info.diskPortNo = port;
        plat::SendMessageA(frame.m_hWnd, WM_DISK_EVENT, reinterpret_cast<WPARAM>(&info), DISK_EVENT_REMOVED);
    }
    // Refresh, and the pump until the watcher has ended it.
    static void Refresh(CPelmoraDlg& page) {
        page.SendMessage(WM_COMMAND, ID_MENU_REFRESH, 0);
        ASSERT_TRUE(ui::PumpUntil([&] { return page.m_scan.Word() == 0; }, 5000));
    }
    // n runs have begun their production (opened their drive, taken their serial).
    bool RunsUnderway(int n) {
        return ui::PumpUntil(
            [&] {
                std::lock_guard<std::mutex> lk(script.m);
                return script.serials.size() == static_cast<std::size_t>(n);
            },
            10000);
    }
    static int Count(const CPelmoraDlg& page, const char* handler) {
        return static_cast<int>(std::count_if(page.m_calls.begin(), page.m_calls.end(),
                                              [handler](const PageCall& c) { return c.handler == handler; }));
    }
    static void ExpectSettled(CPelmoraDlg& page) {
        EXPECT_TRUE(page.m_pThreadManage->IsAllIdle());
        EXPECT_FALSE(page.m_bInProduction);
        for (const _STR_DISK_PARAM& slot : page.m_diskParams) {
            if (slot.byPhyDiskNo == 0xFF) continue;
            EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(slot.byPhyDiskNo), DISK_LOCK_FREE)
                << "disk " << int{slot.byPhyDiskNo};
        }
    }

    ui::CHeadlessBackend backend;
    Script script;
    Watcher watcher;
    std::vector<std::unique_ptr<testsupport::CCountingCMD>> cmds;
};

// Batches of 24: each ends in one all-done, its passes and failures add up
// to its runs, every drive is free and no port runs afterwards; a port
// restarted before its batch ended gets a new serial, and no serial repeats
// across the batches.
TEST_F(MainPageStress, BatchesAndRestartsKeepCountsLocksAndSerials) {
    RunStation([&](CMainFramDlg& frame, CPelmoraDlg& page) {
        for (BYTE p = 0; p < kPorts; ++p) Arrive(frame, p, static_cast<BYTE>(kFirstDisk + p));
        for (BYTE p = 0; p < kPorts; p += 5) script.fails[p] = true;
        int runs = 0;
        for (int batch = 0; batch < 3; ++batch) {
            SCOPED_TRACE(batch);
            script.Hold();
            int const allDone = Count(page, "OnAllPortsDone");
            page.SendMessage(WM_COMMAND, IDC_START, 0);
            ASSERT_EQ(script.made.load(), runs + kPorts);
            runs += kPorts;
            // Every run has taken its serial (the flow does so first).
            ASSERT_TRUE(RunsUnderway(runs));
            if (batch == 1) {
                // Port 0 ends and starts again while port 23 still runs.
                script.Release(0);
                ASSERT_TRUE(ui::PumpUntil([&] { return page.m_pThreadManage->IsPortIdle(0) != 0; }, 5000));
                Refresh(page);
                {
                    std::lock_guard<std::mutex> lk(script.m);
                    script.released[0] = false;
                }
                page.SendMessage(WM_COMMAND, PORT_BUTTONS[0], 0);
                ASSERT_EQ(script.made.load(), runs + 1);
                ++runs;
            }
            for (BYTE p = 0; p < kPorts; ++p) script.Release(p);
            ASSERT_TRUE(ui::PumpUntil([&] { return Count(page, "OnAllPortsDone") > allDone && !page.m_bInProduction; },
                                      20000));
            EXPECT_EQ(Count(page, "OnAllPortsDone"), allDone + 1);
            EXPECT_EQ(static_cast<int>(page.m_nSuccessCount + page.m_nFailCount), runs);
            ExpectSettled(page);
            Refresh(page);
        }
        EXPECT_EQ(page.m_nFailCount, 3u * 5u + 1u);  // ports 0, 5, 10, 15, 20 in each batch and the restart
        std::set<unsigned long long> unique;
        std::string twice;
        for (std::size_t i = 0; i < script.serials.size(); ++i) {
            if (!unique.insert(script.serials[i]).second) twice += " #" + std::to_string(i) + "=" + std::to_string(script.serials[i]);
        }
        EXPECT_TRUE(twice.empty()) << "serials given twice:" << twice;
        EXPECT_EQ(script.serials.size(), static_cast<std::size_t>(runs));
    });
}

// A quarter of the drives pulled mid-run: their runs fail, their records go
// with the watcher's removal, and a drive put back on the port runs again.
TEST_F(MainPageStress, PulledDrivesFailGoAndTheirPortsServeAgain) {
    RunStation([&](CMainFramDlg& frame, CPelmoraDlg& page) {
        for (BYTE p = 0; p < kPorts; ++p) Arrive(frame, p, static_cast<BYTE>(kFirstDisk + p));
        script.Hold();
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        ASSERT_EQ(script.made.load(), kPorts);
        ASSERT_TRUE(RunsUnderway(kPorts));
        std::vector<BYTE> pulled;
        for (BYTE p = 0; p < kPorts; p += 4) pulled.push_back(p);
        // The drive goes: its run fails on the closed device first, then the watcher reports it.
        for (BYTE p : pulled) page.m_pThreadManage->StopProduction(p);
        ASSERT_TRUE(ui::PumpUntil(
            [&] {
                return std::all_of(pulled.begin(), pulled.end(),
                                   [&](BYTE p) { return page.m_pThreadManage->IsPortIdle(p) != 0; });
            },
            5000));
        for (BYTE p : pulled) Pull(frame, p, static_cast<BYTE>(kFirstDisk + p));
        EXPECT_EQ(page.m_nFailCount, pulled.size());
        for (BYTE p : pulled) {
            BYTE port = 0xFF;
            EXPECT_FALSE(page.FindPortOfDisk(static_cast<BYTE>(kFirstDisk + p), port)) << int{p};
            EXPECT_EQ(CDiskLockMgr::GetInstance()->GetLockState(static_cast<BYTE>(kFirstDisk + p)), DISK_LOCK_NONE);
        }
        script.ReleaseAll();
        ASSERT_TRUE(ui::PumpUntil([&] { return !page.m_bInProduction; }, 20000));
        EXPECT_EQ(page.m_nSuccessCount, kPorts - pulled.size());
        ExpectSettled(page);

        // New drives on the pulled ports.
        Refresh(page);
        for (BYTE p : pulled) Arrive(frame, p, static_cast<BYTE>(kFirstDisk + 24 + p / 4));
        for (BYTE p : pulled) page.SendMessage(WM_COMMAND, PORT_BUTTONS[p], 0);
        EXPECT_EQ(script.made.load(), kPorts + static_cast<int>(pulled.size()));
        ASSERT_TRUE(ui::PumpUntil([&] { return !page.m_bInProduction; }, 20000));
        EXPECT_EQ(page.m_nSuccessCount, kPorts);
        ExpectSettled(page);
    });
}

// The controller starts and stops in a loop while Refreshes come and go: the
// UI thread answers every round within 5 s and every run's result counts.
TEST_F(MainPageStress, RemoteStartStopDuringRefreshesLosesNoResult) {
    RunStation([&](CMainFramDlg& frame, CPelmoraDlg& page) {
        for (BYTE p = 0; p < kPorts; ++p) Arrive(frame, p, static_cast<BYTE>(kFirstDisk + p));
        script.ReleaseAll();  // runs end on their own, or by the stop
        auto longest = Clock::duration::zero();
        for (int round = 0; round < 15; ++round) {
            auto const begin = Clock::now();
            plat::SendMessageA(frame.m_hWnd, WM_REMOTE_START, 0, 0);
            ui::PumpUntil([] { return false; }, 5);
            plat::SendMessageA(frame.m_hWnd, WM_REMOTE_STOP, 0, 0);
            ui::PumpUntil([&] { return !page.m_bInProduction; }, 5000);
            page.SendMessage(WM_COMMAND, ID_MENU_REFRESH, 0);
            ui::PumpUntil([&] { return page.m_scan.Word() == 0; }, 5000);
            longest = std::max(longest, Clock::now() - begin);
        }
        ASSERT_TRUE(ui::PumpUntil([&] { return page.m_pThreadManage->IsAllIdle() && !page.m_bInProduction; }, 20000));
        EXPECT_LT(longest, std::chrono::seconds(5));
        EXPECT_GT(script.made.load(), kPorts) << "more than one round started drives";
        // Runs the operator stopped are counted apart from passes and failures.
        EXPECT_EQ(static_cast<int>(page.m_nSuccessCount + page.m_nFailCount + page.m_stoppedRuns.size()),
                  script.made.load());
        // A run stopped before its thread opened the drive is never run: it
        // sends no result of its own, and the page counts it failed (above).
        EXPECT_LE(script.results.load(), script.made.load());
        ExpectSettled(page);
    });
}

// 32 senders, as the ports' threads send, flood the page: none of their
// notices is dropped as sent to a hung window.
TEST_F(MainPageStress, NoticeFloodFromThirtyTwoSendersIsHandledWhole) {
    RunStation([&](CMainFramDlg& frame, CPelmoraDlg& page) {
        for (BYTE p = 0; p < kPorts; ++p) Arrive(frame, p, static_cast<BYTE>(kFirstDisk + p));
        page.m_calls.clear();
        constexpr int kSenders = 32;
        constexpr int kEach = 300;
        std::atomic<int> finished{0};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                CUIProcessMSG ui;
                ui.m_hWnd = frame.m_hWnd;
                _STR_UI_PROCESS_MSG step{};
                step.nStepKind = kFormatStep;
                step.byDisk = static_cast<BYTE>(kFirstDisk + s % kPorts);
                step.nFlag = 1;
                for (int i = 0; i < kEach; ++i) ui.SendUIMsg(&step);
                ++finished;
            });
        }
        ui::PumpUntil([&] { return finished.load() == kSenders; }, 30000);
        for (std::thread& t : senders) t.join();
        EXPECT_EQ(Count(page, "OnMpStatus"), kSenders * kEach);
    });
}

// A hung drive outlives PRODUC_TIME: the page stops it once, and when its run
// ends at last the port fails once with 4001 and the controller hears one
// failure.
TEST_F(MainPageStress, HungDriveEndsOnceWithOverTime) {
    plat::FakeClock clock(0, false);
    plat::ScopedClock scoped(clock);
    Conf()->SetProducTime(1);
    RunStation([&](CMainFramDlg& frame, CPelmoraDlg& page) {
        for (BYTE p = 0; p < 2; ++p) Arrive(frame, p, static_cast<BYTE>(kFirstDisk + p));
        script.Hold();
        script.hung[0] = true;
        std::vector<std::pair<WPARAM, LPARAM>> results;
        HWND controller = plat::CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            if (msg == WM_REMOTE_RESULT) results.emplace_back(w, l);
            return 0;
        });
        page.SendMessage(WM_REMOTE_REGISTER, reinterpret_cast<WPARAM>(controller), 0);
        page.SendMessage(WM_COMMAND, IDC_START, 0);
        ASSERT_TRUE(RunsUnderway(2));
        script.Release(1);
        ASSERT_TRUE(ui::PumpUntil([&] { return page.m_pThreadManage->IsPortIdle(1) != 0; }, 5000));
        // Over a minute of the station's clock, ticked by the port's run-time timer.
        for (int second = 0; second < 62; ++second) {
            clock.Advance(1000);
            page.OnRunTimeTimer(0);
            ui::PumpUntil([] { return false; }, 0);  // the window keeps answering
        }
        EXPECT_FALSE(page.m_pThreadManage->IsPortIdle(0)) << "the hung drive runs on";
        script.Release(0);
        ASSERT_TRUE(ui::PumpUntil([&] { return !page.m_bInProduction; }, 5000));
        EXPECT_EQ(page.m_nFailCount, 1u);
        EXPECT_EQ(page.m_nSuccessCount, 1u);
        const ui::CProgressEdit& tile = *page.m_tiles[0];
        EXPECT_NE(tile.m_strStatus.find(":[4001]"), std::string::npos) << tile.m_strStatus;
        EXPECT_EQ(tile.m_strStep, "Fail!");
        EXPECT_EQ(std::count(results.begin(), results.end(), std::pair<WPARAM, LPARAM>{254, 0}), 1);
        EXPECT_EQ(std::count(results.begin(), results.end(), std::pair<WPARAM, LPARAM>{254, 1}), 1);
        ExpectSettled(page);
        plat::DestroyWindow(controller);
    });
}

}  // namespace
