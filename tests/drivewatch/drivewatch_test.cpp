/*
 * Tests the drive watcher, its records and the chip code ranges. A test hands drives to CTessoly
 * through AcceptDrive, as a scan would; the watcher lists them, owns their command objects and
 * notifies an EventWindow, whose recorded events are then compared. Calls that change a record run
 * on worker threads, so their effects are awaited with WaitUntil, while accept notices can be read
 * at once. Counting command objects, a recording locator and a fake clock expose ownership,
 * forwarded settings and timeouts. The window is created before the watcher so that it outlives
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "drivewatch/ChipType.h"
#include "drivewatch/DiskInfo.h"
#include "drivewatch/SimSource.h"
#include "drivewatch/Tessoly.h"
#include "drivewatch/VTessoly.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "tests/drivewatch/EventWindow.h"
#include "tests/drivewatch/SysfsTrees.h"
#include "tests/support/CountingCMD.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::CCountingCMD;
using testsupport::WaitUntil;

using drivewatch_test::EventWindow;

// A locator that records what the watcher tells it.
struct LocatorLog {
    // Shared between test and locator, so the calls can still be read after the watcher has
    // destroyed the locator.
    std::mutex m;
    std::vector<std::string> calls;
    std::string orderFile;
    void Add(std::string s) {
        std::lock_guard<std::mutex> lk(m);
        calls.push_back(std::move(s));
    }
};
class RecordingLocator final : public IPortLocator {
public:
    explicit RecordingLocator(std::shared_ptr<LocatorLog> log) : m_log(std::move(log)) {}
    // Leaves a mark at destruction, which lets the test check that the locator goes last, after
    // the other calls.
    ~RecordingLocator() override { m_log->Add("saved"); }
    void SetLocateMode(BYTE count, int mode, int port16) override {
        m_log->Add("mode " + std::to_string(count) + " " + std::to_string(mode) + " " + std::to_string(port16));
    }
    void ClearLocation() override { m_log->Add("clear"); }
    // Does nothing, so a record keeps the port it came with.
    void LocateDisk(_STR_DISK_INFO&) override {}
    void SetOrderFlags(int a, int b) override { m_log->Add("order " + std::to_string(a) + " " + std::to_string(b)); }
    std::string OrderFilePath() const override { return m_log->orderFile; }

private:
    std::shared_ptr<LocatorLog> m_log;
};

// The code range 58 to 69 lies in the SSD family. Mode 3, port16 1 and 8 ports come back as "mode
// 8 3 1" in the locator test.
_STR_MONITOR_CFG Config(HWND hWnd) {
    _STR_MONITOR_CFG cfg{};
    cfg.lowCode = 58;
    cfg.highCode = 69;
    cfg.locateMode = 3;
    cfg.hWnd = hWnd;
    cfg.port16 = 1;
    cfg.portCount = 8;
    return cfg;
}

// A drive as a scan hands it over: disk number, port, its own command object.
_STR_DISK_INFO Drive(BYTE disk, BYTE port, const std::shared_ptr<testsupport::CmdCounters>& counters = nullptr) {
    _STR_DISK_INFO rec;
    InitDiskInfo(rec, disk);
    rec.diskPortNo = port;
    // Ownership passes with the record: AcceptDrive frees the object even when it refuses the
    // drive, so callers must not delete it.
    rec.pCmd = counters ? new CCountingCMD(counters) : new CCountingCMD();
    return rec;
}

// Disk numbers in list order, taken from the copy that Records returns.
std::vector<BYTE> Disks(CTessoly& w) {
    std::vector<BYTE> out;
    for (const auto& r : w.Records()) out.push_back(r.diskPhyNo);
    return out;
}

}  // namespace

TEST(DiskInfo, ValuesAtCreation) {
    _STR_DISK_INFO rec;
    // A fill other than 0 or 0xFF, so a field that InitDiskInfo misses cannot pass by chance.
    std::memset(&rec, 0x5A, sizeof(rec));
    InitDiskInfo(rec, 7);
    EXPECT_EQ(rec.diskStatus, 0);
    EXPECT_EQ(rec.diskPhyNo, 7);
    EXPECT_EQ(rec.diskPortNo, 0xFF);
    EXPECT_EQ(rec.pCmd, nullptr);
    EXPECT_EQ(rec.hWnd, NoDiskInfoWindow());
    EXPECT_EQ(rec.codeType, 0);
    EXPECT_EQ(rec.rdtState, 255);
    EXPECT_EQ(rec.rdtScanCode, 255);
    for (std::int32_t v : {rec.reserved0, rec.reserved1, rec.reserved2, rec.reserved3, rec.reportedPortNo,
                           rec.bridgePid, rec.bridgeUpdateFailed})
        EXPECT_EQ(static_cast<std::uint32_t>(v), 0xFFFFFFFFu);
    // Compares whole arrays, not text: the fields hold 0xFF up to their last byte and so have no
    // terminator until something is written to them.
    const auto allFF = [](const void* p, std::size_t n) {
        const auto* b = static_cast<const BYTE*>(p);
        for (std::size_t i = 0; i < n; ++i)
            if (b[i] != 0xFF) return false;
        return true;
    };
    EXPECT_TRUE(allFF(rec.diskLetters, sizeof rec.diskLetters));
    EXPECT_TRUE(allFF(rec.flashId, sizeof rec.flashId));
    EXPECT_TRUE(allFF(rec.chMap, sizeof rec.chMap));
    EXPECT_TRUE(allFF(rec.ceMap, sizeof rec.ceMap));
    EXPECT_TRUE(allFF(rec.reservedText, sizeof rec.reservedText));
    EXPECT_TRUE(allFF(rec.rdtInfo, sizeof rec.rdtInfo));
    EXPECT_TRUE(allFF(rec.locationKey, sizeof rec.locationKey));
    EXPECT_TRUE(allFF(rec.flashIdTail, sizeof rec.flashIdTail));
    EXPECT_TRUE(allFF(rec.reservedPath, sizeof rec.reservedPath));
    EXPECT_TRUE(allFF(rec.reservedText2, sizeof rec.reservedText2));
    EXPECT_TRUE(allFF(rec.usbSpeedText, sizeof rec.usbSpeedText));
}

TEST(DiskInfo, PortListsEndAtTheFirstFFAndNeverPastThirtyTwoBytes) {
    BYTE list[PORT_LIST_LEN + 1];
    // Gives the list 3, 0, FF, 9. Port 0 is an ordinary entry, the mark at index 2 ends the search
    // before 9, and 0xFF itself is not found because it is the mark.
    std::memset(list, 0xFF, sizeof list);
    list[0] = 3;
    list[1] = 0;
    list[3] = 9;  // after the end mark
    EXPECT_TRUE(PortListContains(list, 3));
    EXPECT_TRUE(PortListContains(list, 0));
    EXPECT_FALSE(PortListContains(list, 9));
    EXPECT_FALSE(PortListContains(list, 0xFF));
    // All 32 bytes are now ports with no end mark, so only the length limit can stop the search
    // before the 5.
    std::memset(list, 1, PORT_LIST_LEN);
    list[PORT_LIST_LEN] = 5;  // a 33rd byte is not part of the list
    EXPECT_TRUE(PortListContains(list, 1));
    EXPECT_FALSE(PortListContains(list, 5));
    EXPECT_FALSE(PortListContains(nullptr, 1));
}

TEST(ChipType, RangesBelongToAFamilyOnlyInsideOneSubRange) {
    struct Row {
        int low, high;
        ChipFamily family;
    };
    // Both ends must fall in the same sub-range. 6-10 and 11-15 are each U2, yet 6-15 spans both
    // and yields None; 58-69 and 70-71 are likewise separate SSD ranges.
    const Row rows[] = {
        {1, 5, ChipFamily::None},       {6, 10, ChipFamily::U2},       {11, 15, ChipFamily::U2},
        {6, 15, ChipFamily::None},  // across two sub-ranges
        {16, 21, ChipFamily::U3},       {40, 42, ChipFamily::U3},      {43, 44, ChipFamily::U3},
        {43, 43, ChipFamily::None},  // 43-44 only as a whole
        {45, 49, ChipFamily::Emmc},     {50, 54, ChipFamily::UsbBridge}, {55, 57, ChipFamily::TestBoard},
        {58, 69, ChipFamily::Ssd},      {70, 71, ChipFamily::Ssd},     {72, 73, ChipFamily::Ssd},
        {74, 76, ChipFamily::None},     {77, 78, ChipFamily::U3ByBus}, {79, 79, ChipFamily::None},
        {69, 58, ChipFamily::None},  // inverted
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.low) + "-" + std::to_string(r.high));
        EXPECT_EQ(ChipFamilyOf(r.low, r.high), r.family);
    }
    EXPECT_TRUE(IsSsdFamily(60, 61));
    EXPECT_FALSE(IsSsdFamily(16, 21));
}

// The scan's hand-over: kind 0 carries the listed record; a disk number
// listed already and a 33rd drive are refused and their command objects
// freed; the list keeps the order the drives came in.
TEST(Tessoly, AcceptedDrivesAreReportedAndTheListIsBounded) {
    EventWindow win;
    auto counters = std::make_shared<testsupport::CmdCounters>();
    {
        CTessoly w;
        w.Init(Config(win.Handle()));
        for (BYTE disk = 0; disk < CTessoly::MAX_RECORDS; ++disk)
            ASSERT_EQ(w.AcceptDrive(Drive(disk, disk, counters)), 1);
        // Port 40 is new, so the refusal rests on the disk number alone.
        EXPECT_EQ(w.AcceptDrive(Drive(5, 40, counters)), 0) << "disk number listed already";
        EXPECT_EQ(w.AcceptDrive(Drive(40, 40, counters)), 0) << "33rd drive";
        // One deletion for each refused drive; the 32 listed objects are still alive.
        EXPECT_EQ(counters->deleted.load(), 2);
        // Read without waiting: the notice is sent, not posted, so the handler has run by the time
        // AcceptDrive returns. The refused drives left no event.
        const auto events = win.Events();
        ASSERT_EQ(events.size(), CTessoly::MAX_RECORDS);
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].first, DISK_EVENT_ACCEPTED);
            ASSERT_TRUE(events[i].second.has_value());
            EXPECT_EQ(events[i].second->diskPhyNo, i);
        }
        EXPECT_EQ(Disks(w).size(), CTessoly::MAX_RECORDS);
    }
    // The 32 listed objects and the 2 refused ones.
    EXPECT_EQ(counters->deleted.load(), 34) << "unloading frees every listed command object";
}

// Each command object's end may wait for its worker: the watcher's end lets
// them go side by side. Every object here holds its deletion until all have
// begun theirs, which one after another would never happen (each then gives
// up after a while and says so); each is still closed before it goes.
TEST(Tessoly, TheWatchersEndDeletesItsCommandObjectsSideBySide) {
    constexpr int kDrives = 6;
    // Declared outside the watcher's scope because the destructors of the command objects still
    // use it while the watcher ends.
    struct Meeting {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        std::atomic<int> metAll{0};
        std::atomic<int> closedFirst{0};
    };
    class MeetingCmd final : public CCountingCMD {
    public:
        MeetingCmd(Meeting& meet, std::shared_ptr<testsupport::CmdCounters> counters)
            : CCountingCMD(std::move(counters)), m_meet(meet) {}
        ~MeetingCmd() override {
            // Runs before the base destructor, so the counters are still reachable. Each object
            // has counters of its own, so another object's close cannot satisfy this check.
            if (Counters()->closes.load() > 0) ++m_meet.closedFirst;
            std::unique_lock<std::mutex> lk(m_meet.m);
            ++m_meet.arrived;
            m_meet.cv.notify_all();
            // Waiting releases the mutex, which lets the other destructors arrive. The timeout
            // turns a one-by-one teardown into a failed count instead of a hang: the first five
            // would give up and only the sixth would see all arrived, leaving metAll at 1.
            if (m_meet.cv.wait_for(lk, std::chrono::seconds(5), [&] { return m_meet.arrived == kDrives; }))
                ++m_meet.metAll;
        }

    private:
        Meeting& m_meet;
    };
    Meeting meet;
    std::vector<std::shared_ptr<testsupport::CmdCounters>> counters;
    EventWindow win;
    {
        CTessoly w;
        w.Init(Config(win.Handle()));
        for (BYTE disk = 0; disk < kDrives; ++disk) {
            counters.push_back(std::make_shared<testsupport::CmdCounters>());
            _STR_DISK_INFO rec;
            InitDiskInfo(rec, disk);
            rec.diskPortNo = disk;
            rec.pCmd = new MeetingCmd(meet, counters.back());
            ASSERT_EQ(w.AcceptDrive(rec), 1);
        }
    }
    // All six must have met; a smaller count means some deletion finished waiting before the
    // others began.
    EXPECT_EQ(meet.metAll.load(), kDrives) << "the deletions did not overlap";
    EXPECT_EQ(meet.closedFirst.load(), kDrives);
    for (const auto& c : counters) EXPECT_EQ(c->deleted.load(), 1);
}

// Unlocated drives share port 0xFF: the port operations find the first.
TEST(Tessoly, PortOperationsActOnTheFirstRecordOfThePort) {
    EventWindow win;
    auto first = std::make_shared<testsupport::CmdCounters>();
    auto second = std::make_shared<testsupport::CmdCounters>();
    CTessoly w;
    w.Init(Config(win.Handle()));
    ASSERT_EQ(w.AcceptDrive(Drive(4, 2)), 1);
    ASSERT_EQ(w.AcceptDrive(Drive(6, 0xFF, first)), 1);
    ASSERT_EQ(w.AcceptDrive(Drive(9, 0xFF, second)), 1);

    _STR_DISK_INFO out{};
    EXPECT_EQ(w.GetDiskInfo(0xFF, &out), 1);
    EXPECT_EQ(out.diskPhyNo, 6);
    EXPECT_EQ(w.GetDiskInfo(3, &out), 0);

    // A return of 1 only says that the worker started, so the new status has to be waited for.
    // Port 0xFF matches disks 6 and 9; the first in the list, disk 6, is changed.
    ASSERT_EQ(w.SetDiskStatus(0xFF, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return w.Records()[1].diskStatus == 1; }));
    EXPECT_EQ(w.Records()[2].diskStatus, 0);
    ASSERT_EQ(w.UpdateDiskStatus(2, 7), 1);
    ASSERT_TRUE(WaitUntil([&] { return w.Records()[0].diskStatus == 7; }));

    ASSERT_EQ(w.RemoveDisk(0xFF), 1);
    ASSERT_TRUE(WaitUntil([&] { return Disks(w) == std::vector<BYTE>{4, 9}; }));
    // Checked with no further wait, so the object has to be closed and freed before its record is
    // seen to be gone.
    EXPECT_EQ(first->closes.load(), 1);
    EXPECT_EQ(first->deleted.load(), 1);
    EXPECT_EQ(second->deleted.load(), 0);
    ASSERT_EQ(w.RemoveDisk(30), 1) << "an unknown port: the worker finds nothing";
    // The three events are those of the accepted drives.
    EXPECT_EQ(win.Events().size(), 3u) << "removal sends nothing";
}

TEST(Tessoly, AWorkerThatCannotStartChangesNothing) {
    EventWindow win;
    // The second argument starts the workers; this one refuses every start. Accepting a drive
    // needs no worker and still succeeds, while the three calls below must return 0 and leave the
    // list as it was.
    CTessoly w(nullptr, [](std::function<void()>, std::thread&) { return false; });
    w.Init(Config(win.Handle()));
    ASSERT_EQ(w.AcceptDrive(Drive(1, 1)), 1);
    EXPECT_EQ(w.RemoveDisk(1), 0);
    EXPECT_EQ(w.SetDiskStatus(1, 1), 0);
    EXPECT_EQ(w.UpdateDiskStatus(1, 1), 0);
    ASSERT_EQ(Disks(w), std::vector<BYTE>{1});
    EXPECT_EQ(w.Records()[0].diskStatus, 0);
}

TEST(Tessoly, UpdateDiskInfoReplacesTheRecordOfTheSameDisk) {
    EventWindow win;
    CTessoly w;
    w.Init(Config(win.Handle()));
    ASSERT_EQ(w.AcceptDrive(Drive(3, 0)), 1);
    // A copy that carries the same pCmd pointer, so writing it back does not change which object
    // the watcher owns.
    _STR_DISK_INFO rec = w.Records()[0];
    rec.diskPortNo = 6;
    rec.codeType = DISK_CODE_RDT;
    EXPECT_EQ(w.UpdateDiskInfo(&rec), 1);
    EXPECT_EQ(w.Records()[0].diskPortNo, 6);
    EXPECT_EQ(w.Records()[0].codeType, DISK_CODE_RDT);
    _STR_DISK_INFO other = rec;
    other.diskPhyNo = 4;
    other.codeType = 1;
    // The record is matched by disk number, not by port: other has port 6 like the listed one, but
    // disk 4 is not in the list.
    EXPECT_EQ(w.UpdateDiskInfo(&other), 1) << "no record of that disk: nothing changes";
    ASSERT_EQ(Disks(w), std::vector<BYTE>{3});
    EXPECT_EQ(w.Records()[0].codeType, DISK_CODE_RDT);
}

// A handler that asks the watcher while the watcher sends under its list
// lock would wait for good; the wait gives up on the station clock.
TEST(Tessoly, QueryFromADiskEventHandlerGivesUpAfterFiveSeconds) {
    plat::FakeClock clock(0);
    plat::ScopedClock useClock(clock);
    std::atomic<bool> inHandler{false};
    std::atomic<int> answer{-1};
    // The window has to exist before the watcher, since Init needs its handle, so the handler
    // reaches the watcher through a pointer set before a drive is accepted.
    CTessoly* watcher = nullptr;
    EventWindow win([&](LPARAM kind, const _STR_DISK_INFO* rec) {
        if (kind != DISK_EVENT_ACCEPTED) return;
        inHandler = true;
        _STR_DISK_INFO copy{};
        // The scan thread holds the list lock until this handler returns, and this call wants that
        // lock. Only its timeout breaks the circle.
        answer = watcher->GetDiskInfo(rec->diskPortNo, &copy);
    });
    CTessoly w;
    watcher = &w;
    w.Init(Config(win.Handle()));
    // A thread of its own, because AcceptDrive blocks until the handler is done and this thread
    // must move the clock.
    std::thread scan([&] { EXPECT_EQ(w.AcceptDrive(Drive(2, 5)), 1); });
    ASSERT_TRUE(WaitUntil([&] { return inHandler.load(); }));
    // Advance only once the handler is waiting on the clock; time moved earlier would not count
    // towards its wait.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(CTessoly::LIST_LOCK_WAIT_MS - 1);
    // -1 means the query has not returned. One millisecond short of the limit it must still be
    // waiting, and the next one ends it with 0.
    EXPECT_EQ(answer.load(), -1);
    clock.Advance(1);
    // After the join the handler has finished, so the answer is final. The accept itself still
    // returns 1.
    scan.join();
    EXPECT_EQ(answer.load(), 0);
    _STR_DISK_INFO out{};
    EXPECT_EQ(w.GetDiskInfo(5, &out), 1) << "outside the handler the record is there";
}

TEST(Tessoly, LocateSettingsReachTheLocator) {
    auto log = std::make_shared<LocatorLog>();
    testsupport::TempToolRoot root;
    log->orderFile = root.HostPath("LogicLocate.ini");
    {
        CTessoly w(std::make_unique<RecordingLocator>(log));
        w.Init(Config(nullptr));
        // The watcher takes the mode first and the locator takes the count first, so (4, 0, 0)
        // arrives as "mode 0 4 0".
        w.SetLocateMode(4, 0, 0);
        w.ClearPortLocation();
        // The result packs both flags, the second in the upper 32 bits and the first in the lower:
        // (0, 1) gives 1 << 32 and (7, 0) gives 7.
        EXPECT_EQ(w.SetLocateParam(0, 1), std::uint64_t{1} << 32);
        EXPECT_EQ(w.SetLocateParam(7, 0), 7u);
        std::ofstream(log->orderFile) << "[x]\n";
        EXPECT_EQ(w.DeletePortFile(), 1);
        EXPECT_FALSE(std::filesystem::exists(log->orderFile));
        // The file is already gone, so there is nothing to delete and the result is 0.
        EXPECT_EQ(w.DeletePortFile(), 0);
        w.SetOptionFlags(0x40000006);
        w.SetExcludedDrive('C');
        EXPECT_EQ(w.OptionFlags(), 0x40000006);
        EXPECT_EQ(w.ExcludedDrive(), 'C');
    }
    // The first entry comes from Init. Deleting the file and setting options reach no logged call,
    // and "saved" is last because the locator dies with the watcher.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"mode 8 3 1", "mode 0 4 0", "clear", "order 0 1", "order 7 0",
                                                    "saved"}));
}

TEST(Tessoly, ScansAndRelocationsOfNoDrivesEndWithTheirNotices) {
    EventWindow win;
    CTessoly w;
    w.SetDeviceSource(std::make_unique<CSimSource>(testsupport::SysfsTree("two-hubs")));
    w.Init(Config(win.Handle()));
    BYTE list[PORT_LIST_LEN];
    // An end mark in the first byte makes this an empty port list.
    std::memset(list, 0xFF, sizeof list);
    EXPECT_EQ(w.StartScan(), 1);
    EXPECT_EQ(w.Rescan(), 1);
    EXPECT_EQ(w.RefreshDisk(list), 1);
    auto kinds = [&] {
        std::vector<LPARAM> k;
        for (auto& e : win.Events()) k.push_back(e.first);
        return k;
    };
    // The three calls return before their work is finished, so their notices are collected by
    // waiting for the count.
    ASSERT_TRUE(WaitUntil([&] { return kinds().size() == 3; }, 5000));
    auto seen = kinds();
    std::sort(seen.begin(), seen.end());  // sent kind 5 may overtake the posted ones
    EXPECT_EQ(seen, (std::vector<LPARAM>{DISK_EVENT_SCAN_DONE, DISK_EVENT_RESCAN_DONE, DISK_EVENT_REFRESH_DONE}));
    EXPECT_TRUE(w.Records().empty());
    EXPECT_EQ(w.Relocate(), 1);
    EXPECT_EQ(w.RelocatePorts(list), 1);
    // Both relocations end with the same kind, so no sorting is needed here.
    ASSERT_TRUE(WaitUntil([&] { return kinds().size() == 5; }, 5000));
    EXPECT_EQ(kinds()[3], DISK_EVENT_REFRESH_DONE);
    EXPECT_EQ(kinds()[4], DISK_EVENT_REFRESH_DONE);
    EXPECT_EQ(w.LoadVirtualDisks(nullptr), 1);
}

TEST(VTessoly, RefreshTellsTheWindowChangedThenDoneAndFindsNothing) {
    EventWindow win;
    CVTessoly v;
    // Called through the interface, so RelocatePorts below reaches the default that ITessoly
    // supplies.
    ITessoly& w = v;
    w.Init(Config(win.Handle()));
    EXPECT_EQ(w.RefreshDisk(nullptr), 1);
    // No wait is needed: both notices have arrived when RefreshDisk returns, and the first carries
    // no record.
    const auto events = win.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, DISK_EVENT_CHANGED);
    EXPECT_FALSE(events[0].second.has_value());
    EXPECT_EQ(events[1].first, DISK_EVENT_REFRESH_DONE);
    _STR_DISK_INFO out{};
    EXPECT_EQ(w.GetDiskInfo(0xFF, &out), 0);
    EXPECT_EQ(w.StartScan(), 1);
    EXPECT_EQ(w.RemoveDisk(1), 1);
    EXPECT_EQ(w.DeletePortFile(), 0);
    EXPECT_EQ(w.RelocatePorts(nullptr), 0) << "the shared default";
}
