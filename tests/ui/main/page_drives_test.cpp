// The Main page's drive events beyond arrival and removal (a changed drive,
// the refresh's rebuild of the tiles, a bridge update), its detail
// snapshots and windows, and the tile lines of a drive.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "platform/clock.h"
#include "production/ProgressReport.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/GoldenFiles.h"
#include "tests/support/ProgressNotices.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Headless.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/main/Language.h"
#include "ui/main/PelmoraDlg.h"
#include "ui/main/TileLines.h"
#include "ui/result/DetailViews.h"

using namespace uimain;

namespace {

// The colours the tests expect in a tile's m_crCustom: grey for a usable drive, red for a failure
// or mismatch, pink for a failed tile whose drive has changed since.
constexpr COLORREF kGrey = RGB(220, 220, 220);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kPink = RGB(255, 197, 195);

// Ports are idle, ready and not failed unless told; it keeps what it was handed.
class FakeThreads final : public IThreadManage {
public:
    // Read through operator[], which inserts false for an unknown port, so a port nobody mentioned
    // counts as idle and not failed.
    std::map<BYTE, bool> busy, failed;
    // Holds disk numbers in the order of the calls, so a test can tell both that a refresh
    // happened and that a refused change caused none.
    std::vector<BYTE> refreshed;
    std::map<BYTE, std::string> texts;
    std::map<BYTE, BYTE> entries;  // port -> disk
    e_Bool StartProduction(BYTE) override { return true; }
    e_Bool StopProduction(BYTE) override { return true; }
    e_Bool AddDisk(const _STR_DISK_INFO* info, std::string) override {
        // Keyed by port, so a second drive on the same port replaces the first entry instead of
        // adding one.
        entries[info->diskPortNo] = info->diskPhyNo;
        return true;
    }
    void RemoveDisk(BYTE port) override {
        entries.erase(port);
        // Pulling a drive also makes its port idle, so a port marked busy by a test can take a new
        // drive afterwards.
        busy[port] = false;
    }
    void RefreshDisk(const _STR_DISK_INFO* info) override {
        if (info) refreshed.push_back(info->diskPhyNo);
    }
    e_Bool IsAllIdle() override { return true; }
    e_Bool IsPortIdle(BYTE port) override { return !busy[port]; }
    _STR_DISK_PARAM* GetDiskParam(BYTE) override { return nullptr; }
    void SetChCeMap(BYTE, _STR_CHANNEL_MODEL, _STR_CE_MODEL) override {}
    e_Bool IsPortState10(BYTE) override { return false; }
    e_Bool IsPortState11(BYTE) override { return false; }
    e_Bool IsPortFinished(BYTE) override { return false; }
    // Readiness follows the busy flag alone. A port marked failed still answers idle and ready,
    // which lets a test separate the two reasons for refusing a change.
    e_Bool IsPortReady(BYTE port) override { return !busy[port]; }
    e_Bool IsPortFailed(BYTE port) override { return failed[port]; }
    e_Bool SetPortState(BYTE, int) override { return true; }
    e_Bool SendPortText(BYTE port, const std::string& text) override {
        texts[port] = text;
        return true;
    }
    void SetPortPath(BYTE, std::string) override {}
};

// A drive with one channel of two CEs on the port.
_STR_DISK_INFO Drive(BYTE disk, BYTE port, const char* flashId = "2CC40832A600") {
    _STR_DISK_INFO info;
    InitDiskInfo(info, disk);
    info.diskPortNo = port;
    // With scan code 2 ConvertDiskInfo leaves the display state at 0; a code of 0 would give state
    // 3, a failed RAM test, whatever the flash IDs are.
    info.rdtScanCode = 2;
    info.codeType = 0;
    // A zero in chMap or ceMap marks the channel or die as present. The entries not set here keep
    // what InitDiskInfo put there and do not count, hence "CE:2" on the tile.
    info.chMap[0] = 0;
    for (int ce = 0; ce < 2; ++ce) {
        info.ceMap[0][ce] = 0;
        std::strncpy(info.flashId[0][ce], flashId, sizeof(info.flashId[0][ce]) - 1);
    }
    return info;
}

// Fixture with an eight-port page on top of FakeThreads, inside a tool tree of its own. Tests call
// the page's handlers directly with hand-made drives and notices, then compare tiles, slots,
// detail windows, the record store and the lock table. The last two are singletons, so the fixture
// notes the disks it announced and takes them out again at the end.
class PageDrivesTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        // The drives' flash is the selected one.
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
        // The parameter file and the settings are written before the configuration singleton is
        // dropped, so that the Conf() calls after it work on this tree and not on what an earlier
        // test left.
        d.SelectParamFile(root);
        d.WriteSettings(root);
        CSettingConf::ReleaseInstance();
        Conf()->SetPortNum(0);
        Conf()->SetIsParameterSave(1);  // Start refuses unsaved parameters
        // The second argument is the port count: ports 0 to 7 exist, and a notice for port 8 is
        // out of range.
        page = std::make_unique<CPelmoraDlg>(nullptr, 8);
        // The page gets the bare address of a fixture member. The page is declared after threads
        // and is reset in TearDown, so the fake outlives it.
        page->m_pThreadManage = &threads;
    }
    void TearDown() override {
        // The lock table and the record store outlive the test.
        for (BYTE disk : disks) {
            // A disk stands in the list once per event, so these calls may repeat for the same
            // disk. The claim is dropped first, then the lock entry, then the stored record.
            CDiskLockMgr::GetInstance()->UnlockDisk(disk);
            CDiskLockMgr::GetInstance()->RemoveDisk(disk);
            CDiskInfoMgr::GetInstance()->MarkRemoved(disk);
        }
        // The page goes while the tool tree and its settings still exist; the base class takes
        // those down next.
        page.reset();
        ToolTreeTest::TearDown();
    }
    // Notes the disk for TearDown and calls the handler without a message queue, so the effects
    // can be checked on the next line. The kinds used here are 0 for an arrival, 2 for a removal,
    // 3 for a changed drive, 6 for the end of a refresh (with a null drive) and 7 for a bridge
    // update.
    void Event(_STR_DISK_INFO* info, int kind) {
        if (info) disks.push_back(info->diskPhyNo);
        page->OnDiskEvent(reinterpret_cast<WPARAM>(info), kind);
    }
    ui::CProgressEdit& Tile(BYTE port) { return *page->m_tiles[port]; }
    // Finds a drive's record by disk number, not by port, and gives null when no occupied slot
    // holds it. The pointer leads into the page's own table, so a later event can change or empty
    // what it shows; the tests look it up afresh.
    const _STR_DISK_PARAM* Slot(BYTE disk) {
        for (const _STR_DISK_PARAM& s : page->m_diskParams) {
            if (IsSlotOccupied(s) && s.byPhyDiskNo == disk) return &s;
        }
        return nullptr;
    }

    // Declared before the page, so it is still there when the page and its windows are destroyed.
    ui::CHeadlessBackend backend;
    FakeThreads threads;
    std::unique_ptr<CPelmoraDlg> page;
    std::vector<BYTE> disks;
};

TEST_F(PageDrivesTest, ChangedDriveMovesOnlyWhenItsPortIsIdleAndNotFailed) {
    _STR_DISK_INFO a = Drive(20, 1);
    Event(&a, 0);
    ASSERT_NE(Slot(20), nullptr);
    EXPECT_EQ(Tile(1).m_strFlashId, "ID:2CC40832A600 / CE:2");
    ASSERT_NE(page->m_diskDetails[20], nullptr) << "an accepted drive gets its snapshot";
    EXPECT_EQ(page->m_diskDetails[20]->m_detail.byPortNo, 1);
    EXPECT_STREQ(page->m_diskDetails[20]->m_detail.aszFlashId[0][1], "2CC40832A600");

    // Same port: the record and the store follow, the tile keeps its texts.
    _STR_DISK_INFO same = Drive(20, 1, "2C84647C");
    // A marker: if the change rebuilt the tile, this text would be gone.
    Tile(1).m_strStep = "kept";
    Event(&same, 3);
    EXPECT_STREQ(Slot(20)->szFlashId, "2C84647C");
    EXPECT_STREQ(CDiskInfoMgr::GetInstance()->ReadSlot(20)->szFlashId, "2C84647C");
    EXPECT_EQ(Tile(1).m_strStep, "kept");
    EXPECT_EQ(threads.refreshed, std::vector<BYTE>{20});

    // A running or failed port's drive is left alone.
    _STR_DISK_INFO moved = Drive(20, 4);
    // The two refusals are tried one at a time. Port 1 is first busy but not failed, then failed
    // but idle, so neither check can hide a missing other one.
    threads.busy[1] = true;
    Event(&moved, 3);
    threads.busy[1] = false;
    threads.failed[1] = true;
    Event(&moved, 3);
    EXPECT_EQ(Slot(20)->byPortNo, 1);
    // The one entry is from the same-port change above; neither refused event reached the threads.
    EXPECT_EQ(threads.refreshed.size(), 1u);

    // ... except during a device-change rescan, when only idleness counts.
    page->m_scan.BeginRescan();
    // The port is still marked failed from the step before, so the move going through proves that
    // failure is ignored during the rescan.
    Event(&moved, 3);
    EXPECT_EQ(Slot(20)->byPortNo, 4);
    EXPECT_TRUE(Tile(1).m_strFlashId.empty()) << "the old tile is cleared";
    // The moved drive was built with the default flash ID, so the tile shows that one and not the
    // 2C84647C the record held until now.
    EXPECT_EQ(Tile(4).m_strFlashId, "ID:2CC40832A600 / CE:2");
    EXPECT_EQ(page->m_diskDetails[20]->m_detail.byPortNo, 4);
    // The drive keeps its detail window; the window's port number follows the move.
    EXPECT_EQ(page->m_detailWnds[20]->m_portNo, 4);
}

TEST_F(PageDrivesTest, DrivesOfAnotherFlashAreRefusedAsMismatching) {
    struct Case {
        const char* first;   // every present die but the last
        const char* second;  // the last present die
        int validity;
    };
    const Case cases[] = {
        {"2CC40832A600", "2CC40832A600", 0},  // the selected flash
        {"2CC40832A600", "2CD40C32AA00", 1},  // a listed flash, not the selected one, no declared change
        {"AABBCCDDEEFF", "AABBCCDDEEFF", 1},  // not listed
    };
    // The cases share port 7 but use disks 15, 16 and 17, so no record or lock of one case can
    // stand in for another's.
    BYTE disk = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        _STR_DISK_INFO info = Drive(disk, 7, c.first);
        std::memset(info.flashId[0][1], 0, sizeof(info.flashId[0][1]));
        // Drive() gave both dies the first ID; the second die now gets its own. In the middle case
        // the first die matches the selected flash and the drive is still refused.
        std::strcpy(info.flashId[0][1], c.second);
        Event(&info, 0);
        ASSERT_NE(Slot(disk), nullptr);
        // State 0 goes with an empty step and grey, state 1 with the mismatch text and red. The
        // tile and the start check must agree with the record's state.
        EXPECT_EQ(Slot(disk)->nDisplayState, c.validity);
        EXPECT_EQ(Tile(7).m_strStep, c.validity ? "Flash ID mismatching" : "");
        EXPECT_EQ(Tile(7).m_crCustom, c.validity ? kRed : kGrey);
        // StartPorts returns how many ports it started, so 1 is a start and 0 a refusal.
        EXPECT_EQ(page->StartPorts({7}), c.validity ? 0 : 1) << "Start refuses a mismatching drive";
        threads.busy[7] = false;
        // The removal empties port 7 for the next case's drive.
        Event(&info, 2);
        ++disk;
    }
}

TEST_F(PageDrivesTest, FailedTileTurnsPinkOnAChangeAndKeepsItsRecord) {
    _STR_DISK_INFO a = Drive(21, 2);
    Event(&a, 0);
    // The failure is put on the tile by hand while the fake still reports port 2 as not failed and
    // idle. What holds the change back here is therefore the tile's red, not the threads' answer.
    Tile(2).m_nColorIndex = TILE_COLOR_CUSTOM;
    Tile(2).m_crCustom = kRed;
    Tile(2).m_bHighlight = 1;
    _STR_DISK_INFO changed = Drive(21, 2, "2C84647C");
    Event(&changed, 3);
    EXPECT_EQ(Tile(2).m_crCustom, kPink);
    EXPECT_EQ(Tile(2).m_bHighlight, 0);
    // The new flash ID must not enter the record: pink says that something changed, and the data
    // of the failed drive stay readable.
    EXPECT_STREQ(Slot(21)->szFlashId, "2CC40832A600");
    EXPECT_TRUE(threads.refreshed.empty());
}

TEST_F(PageDrivesTest, RefreshRebuildsIdleTilesAndClaimsOnlyFreeDrives) {
    _STR_DISK_INFO idle = Drive(22, 0);
    _STR_DISK_INFO running = Drive(23, 3);
    Event(&idle, 0);
    Event(&running, 0);
    CDiskLockMgr* locks = CDiskLockMgr::GetInstance();
    // TryLockDisk returns the state it found, so DISK_LOCK_FREE means that the claim succeeded and
    // the disk is now held for production.
    ASSERT_EQ(locks->TryLockDisk(23, DISK_LOCK_MP), DISK_LOCK_FREE);
    // A running port shows in two places, the lock table and the threads. Both are set, as they
    // would be during a run.
    threads.busy[3] = true;
    Tile(0).m_strStep = "stale";
    Tile(3).m_strStep = "Scanning:40%";
    // The flag marks a refresh as under way. Event 6 ends it, and the word must be back at 0
    // afterwards.
    page->m_scan.Set(CScanProgressFlags::REFRESH);
    Event(nullptr, 6);
    EXPECT_TRUE(Tile(0).m_strStep.empty()) << "an idle tile is rebuilt";
    EXPECT_EQ(Tile(0).m_strFlashId, "ID:2CC40832A600 / CE:2");
    EXPECT_EQ(Tile(3).m_strStep, "Scanning:40%") << "a running port's tile is not touched";
    // Rebuilding a tile needs the drive claimed for reading. A claim left behind would make the
    // drive look taken to the next run.
    EXPECT_EQ(locks->GetLockState(22), DISK_LOCK_FREE) << "the read's claim is given back";
    EXPECT_EQ(locks->GetLockState(23), DISK_LOCK_MP);
    EXPECT_EQ(page->m_scan.Word(), 0u);

    // While a rescan cycle is open the refresh's end rebuilds nothing.
    page->m_scan.BeginRescan();
    Tile(0).m_strStep = "stale";
    Event(nullptr, 6);
    EXPECT_EQ(Tile(0).m_strStep, "stale");
}

// A language chosen while the program runs: the next rebuild writes an idle
// tile's language texts in it, and a run's start its status; the state word
// "Ready" is the program's own and stays.
TEST_F(PageDrivesTest, TileTextsFollowALanguageChosenWhileTheProgramRuns) {
    ASSERT_TRUE(Conf()->SetLaguageType(1));
    _STR_DISK_INFO idle = Drive(22, 0);
    _STR_DISK_INFO run = Drive(23, 1);
    Event(&idle, 0);
    Event(&run, 0);
    EXPECT_EQ(Tile(0).m_strStatus, "Status:Ready");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same test is used for texts further down.
    EXPECT_EQ(Tile(0).m_strCapacity.rfind("Raw flash capacity", 0), 0u) << Tile(0).m_strCapacity;
    // Gives the page a progress object that looks the tile up by port at the time of use.
    // OnMpStatus notices are sent only after this is in place.
    page->m_progress = std::make_unique<CPortProgress>([this](int port) { return page->m_tiles[port].get(); });
    for (int type : {2, 3}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(Conf()->SetLaguageType(type));
        // Loads the language texts a second time, apart from the page, so that the expected
        // strings come from the language files and not from literals here.
        CLanguage lang(PublicW32::GetModulePath() + "\\UI_3\\language", type);
        // Guards the comparison: if the text were the English one, a tile that never changed its
        // language would pass too.
        ASSERT_NE(lang.GetText("STATUS"), "Status");
        // Needed in each round, because the end of a refresh clears the flag.
        page->m_scan.Set(CScanProgressFlags::REFRESH);
        Event(nullptr, 6);
        EXPECT_EQ(Tile(0).m_strStatus, lang.GetText("STATUS") + ":Ready");
        EXPECT_EQ(Tile(0).m_strCapacity.rfind(lang.GetText("PHY_CAP"), 0), 0u) << Tile(0).m_strCapacity;

        // The notice names disk 23, not a port; the page finds that the drive sits on port 1 and
        // writes to that tile.
        const testsupport::ProgressNotice start = testsupport::StartNotice(23, 100, 0, 10);
        page->OnMpStatus(reinterpret_cast<WPARAM>(&start.msg), reinterpret_cast<LPARAM>(&start.progress));
        EXPECT_EQ(Tile(1).m_strStatus, lang.GetText("STATUS") + ":" + lang.GetText("IN_PRODUCTION"));
    }
    ASSERT_TRUE(Conf()->SetLaguageType(1));
}

TEST_F(PageDrivesTest, BridgeUpdateNoticeResetsTheTileAndRemembersTheFailure) {
    struct Case {
        int pid;
        int failed;
        const char* step;
        COLORREF colour;
    };
    const Case cases[] = {
        {0x580, 1, "VaqBrun update FW fail...", kRed},
        {0x579, 0, "VaqKesh...", kGrey},
        {0x123, 1, "Get PID error:PID=123", kRed},
    };
    for (const Case& c : cases) {
        _STR_DISK_INFO info = Drive(24, 5);
        info.bridgePid = c.pid;
        info.bridgeUpdateFailed = c.failed;
        // Left-over text from a drive; the notice has to clear it before it writes its own lines.
        Tile(5).m_strFlash = "Flash:old";
        Event(&info, 7);
        EXPECT_EQ(Tile(5).m_strStep, c.step) << c.pid;
        EXPECT_EQ(Tile(5).m_crCustom, c.colour) << c.pid;
        EXPECT_EQ(Tile(5).m_nColorIndex, TILE_COLOR_CUSTOM);
        EXPECT_TRUE(Tile(5).m_strFlash.empty()) << "the tile is reset first";
        // Kept by disk number and overwritten by the next notice: the three cases leave true,
        // false and true for disk 24.
        EXPECT_EQ(page->m_bridgeUpdateFailed[24], c.failed != 0);
    }
    EXPECT_EQ(Slot(24), nullptr) << "a bridge notice files no drive";
    _STR_DISK_INFO beyond = Drive(25, 8);
    beyond.bridgeUpdateFailed = 1;
    Event(&beyond, 7);
    // Asked with count() because operator[] would insert an entry for disk 25 and so hide whether
    // the page had.
    EXPECT_EQ(page->m_bridgeUpdateFailed.count(25), 0u) << "port 8 of 8 is ignored";
}

TEST_F(PageDrivesTest, ProgressNoticesFeedTheDetailWindowAndTheRdtStore) {
    _STR_DISK_INFO a = Drive(26, 6);
    Event(&a, 0);
    page->m_progress = std::make_unique<CPortProgress>([this](int port) { return page->m_tiles[port].get(); });
    // Passes a notice the way the page receives it, as two addresses. A temporary notice is
    // enough, since it lives until the whole send call has returned.
    auto send = [&](const testsupport::ProgressNotice& n) {
        page->OnMpStatus(reinterpret_cast<WPARAM>(&n.msg), reinterpret_cast<LPARAM>(&n.progress));
    };
    CMPDetailInfoDlg& w = *page->m_detailWnds[26];
    send(testsupport::StartNotice(26, 100, 0, 10));
    EXPECT_EQ(w.m_diskParam.byPhyDiskNo, 26) << "the run start hands the record over";

    // A scan whose block carries the RDT result record keeps it for the report.
    struct Rdt {
        _STR_RDT_PARAM head;
        BYTE detail[3160];
    };
    // The scan block will hold a bare pointer to this record, so the owner stays in scope until
    // the test ends.
    auto rdt = std::make_shared<Rdt>();
    std::memset(static_cast<void*>(rdt.get()), 0, sizeof(Rdt));
    rdt->detail[8] = 1;
    _STR_RDT_STATISTIC stat{};
    testsupport::ProgressNotice scan = testsupport::ScanNotice(26, 1, stat, 10, 40);
    // The helper's notice exposes its block as const; the cast is what lets the test hang the RDT
    // record into slot 8 before sending.
    auto* block = const_cast<MpScanBlock*>(static_cast<const MpScanBlock*>(scan.msg.pData));
    block->apSlot[8] = rdt.get();
    send(scan);
    // The result is filed by port 6, not by disk 26, while the window below is found by disk.
    ASSERT_NE(page->m_rdtResults[6], nullptr);
    EXPECT_EQ(page->m_rdtResults[6]->detail[8], 1);
    EXPECT_EQ(w.m_rdtResult[8], 1) << "the window keeps the body after the head";
    send(testsupport::StartNotice(26, 100, 0, 10));
    // Without this reset a run that brings no RDT record would report the one of the run before.
    EXPECT_EQ(page->m_rdtResults[6], nullptr) << "a new run forgets the last one's result";
}

TEST_F(PageDrivesTest, DetailWindowsTakeTheSettingsOfTheirRunNotOfEachNotice) {
    _STR_DISK_INFO a = Drive(28, 4);
    Event(&a, 0);
    CMPDetailInfoDlg& w = *page->m_detailWnds[28];
    auto send = [&](const testsupport::ProgressNotice& n) {
        page->OnMpStatus(reinterpret_cast<WPARAM>(&n.msg), reinterpret_cast<LPARAM>(&n.progress));
    };
    testsupport::ProgressNotice table = testsupport::TableNotice(28, 1, 1000000, 3, 40, 60);
    // The value to recognise: it reaches m_pretestMinBlks when the run was started with PRETEST
    // on, and stays out otherwise.
    const_cast<MpTableBlock*>(static_cast<const MpTableBlock*>(table.msg.pData))->nTableFigure = 77;
    // Starts one run with the given PRETEST switch. The setting is stored before StartPorts and
    // the start notice, because the run's settings are taken at its beginning. A failed ASSERT
    // leaves just this lambda, not the test.
    const auto startRun = [&](BOOL pretest) {
        _STR_FAE_SET fae = Conf()->GetFaeSet();
        fae.PRETEST = pretest;
        Conf()->SetFaeSet(fae);
        threads.busy[4] = false;
        CDiskLockMgr::GetInstance()->UnlockDisk(28);  // as the end of the run before would
        ASSERT_EQ(page->StartPorts({4}), 1);
        send(testsupport::StartNotice(28, 100, 0, 40));
    };

    startRun(0);
    // Switches PRETEST on after the run has started. The table notice that follows carries 77, yet
    // the window must stay at 0.
    _STR_FAE_SET fae = Conf()->GetFaeSet();
    fae.PRETEST = 1;
    Conf()->SetFaeSet(fae);
    send(table);
    EXPECT_EQ(w.m_pretestMinBlks, 0) << "a change made during the run waits for the next one";

    startRun(1);
    send(table);
    EXPECT_EQ(w.m_pretestMinBlks, 77) << "the next run reads the settings again";
}

TEST_F(PageDrivesTest, ErrorDumpTextGoesToThePortsThread) {
    const char text[] = "dump of port 2";
    EXPECT_EQ(page->OnOutputDmp(2, reinterpret_cast<LPARAM>(text)), 1);
    EXPECT_EQ(threads.texts[2], text);
    // With no thread manager attached the handler answers 0 instead of 1; the pointer is put back
    // before the page is torn down.
    page->m_pThreadManage = nullptr;
    EXPECT_EQ(page->OnOutputDmp(2, reinterpret_cast<LPARAM>(text)), 0);
    page->m_pThreadManage = &threads;
}

TEST_F(PageDrivesTest, AttachingAndPullingDrivesKeepsSlotsStoreLocksAndThreadsInStep) {
    // Compares the four places that know about a drive. Each occupied slot must have a stored
    // record with the same disk and port and an entry in the lock table. The port-to-disk map
    // built on the way must then equal the threads' entries, so an entry without a slot fails as
    // well as a slot without an entry.
    auto consistent = [&] {
        std::map<BYTE, BYTE> filed;
        for (const _STR_DISK_PARAM& s : page->m_diskParams) {
            if (!IsSlotOccupied(s)) continue;
            filed[s.byPortNo] = s.byPhyDiskNo;
            const auto stored = CDiskInfoMgr::GetInstance()->ReadSlot(s.byPhyDiskNo);
            EXPECT_TRUE(stored && stored->byPhyDiskNo == s.byPhyDiskNo && stored->byPortNo == s.byPortNo)
                << int(s.byPhyDiskNo);
            // Free and claimed both pass; NONE means that the lock table does not know the disk.
            EXPECT_NE(CDiskLockMgr::GetInstance()->GetLockState(s.byPhyDiskNo), DISK_LOCK_NONE) << int(s.byPhyDiskNo);
        }
        EXPECT_EQ(filed, threads.entries);
    };
    CDiskLockMgr* locks = CDiskLockMgr::GetInstance();
    // Ports 0 and 1 run.
    _STR_DISK_INFO r0 = Drive(10, 0), r1 = Drive(11, 1);
    Event(&r0, 0);
    Event(&r1, 0);
    // Claimed after the arrivals, which are what enter the disks in the lock table as free.
    for (BYTE disk : {10, 11}) ASSERT_EQ(locks->TryLockDisk(disk, DISK_LOCK_MP), DISK_LOCK_FREE);
    threads.busy[0] = threads.busy[1] = true;
    consistent();

    // Idle drives come and go on port 2 meanwhile.
    _STR_DISK_INFO a = Drive(12, 2), b = Drive(13, 2);
    Event(&a, 0);
    consistent();
    Event(&a, 2);
    EXPECT_EQ(Slot(12), nullptr);
    EXPECT_EQ(locks->GetLockState(12), DISK_LOCK_NONE);
    // The store may answer with nothing or with a record that no longer names disk 12. Both count
    // as removed; the value is looked at only when there is one.
    EXPECT_FALSE(CDiskInfoMgr::GetInstance()->ReadSlot(12).has_value() &&
                 CDiskInfoMgr::GetInstance()->ReadSlot(12)->byPhyDiskNo == 12);
    Event(&b, 0);
    consistent();
    EXPECT_EQ(locks->GetLockState(10), DISK_LOCK_MP) << "the runs keep their drives";

    // Port 1's drive is pulled mid-run and its run ended red; during the
    // device-change rescan the tile keeps the failure, everything else goes.
    Tile(1).m_nColorIndex = TILE_COLOR_CUSTOM;
    Tile(1).m_crCustom = kRed;
    Tile(1).m_strStep = "FAIL:pulled";
    // Opened before the removal, since it is during a rescan that the removal has to spare the
    // failed tile.
    page->m_scan.BeginRescan();
    Event(&r1, 2);
    EXPECT_EQ(Tile(1).m_crCustom, kRed);
    EXPECT_EQ(Tile(1).m_strStep, "FAIL:pulled");
    EXPECT_EQ(Slot(11), nullptr);
    EXPECT_EQ(locks->GetLockState(11), DISK_LOCK_NONE);
    EXPECT_EQ(threads.entries.count(1), 0u);
    consistent();
    // The port takes a new drive.
    _STR_DISK_INFO c = Drive(14, 1);
    // The rescan is still open and the tile still red, yet an arrival is accepted and turns it
    // grey.
    Event(&c, 0);
    ASSERT_NE(Slot(14), nullptr);
    EXPECT_EQ(Tile(1).m_crCustom, kGrey);
    // Free, not claimed: the new drive must not inherit the production claim of disk 11, which
    // held the port before.
    EXPECT_EQ(locks->GetLockState(14), DISK_LOCK_FREE);
    consistent();
}

TEST_F(PageDrivesTest, RunEndWritesTheStagesRowAndAllDoneSortsIt) {
    // Logs are moved, the material-number manager knows the ports' sample numbers.
    const std::string lib = CMiradelBinding::DefaultLibraryPath();
    std::filesystem::create_directories(std::filesystem::path(lib).parent_path());
    // The library and its ini have to be in place before the page is built, because the binding is
    // made in the page's constructor.
    std::filesystem::copy_file(STATION_MIRADEL_LIB, lib);
    std::filesystem::copy_file(std::string(STATION_TEST_DATA) + "/miradel/Miradel.ini",
                               std::filesystem::path(lib).parent_path() / "Miradel.ini");
    ASSERT_TRUE(PublicW32::IIniFile(root.HostPath("UserCfg/Setting.ini")).WriteString("OPTION", "MOVE_LOG_TO", "True"));
    ASSERT_TRUE(Conf()->SetMoveLogPath(root.Host() + "/moved"));
    ASSERT_TRUE(Conf()->SetTestDescribe("K3"));
    // Replaces the page from SetUp, which was built before the library and these settings existed.
    // The thread manager has to be attached again.
    page = std::make_unique<CPelmoraDlg>(nullptr, 8);
    page->m_pThreadManage = &threads;
    ASSERT_TRUE(page->m_miradel.IsBound());

    // The progress object counts on this clock, so run times are exact and the test does not wait.
    plat::FakeClock clock(1000);
    page->m_progress = std::make_unique<CPortProgress>([this](int port) { return page->m_tiles[port].get(); }, &clock);
    auto send = [&](const testsupport::ProgressNotice& n) {
        page->OnMpStatus(reinterpret_cast<WPARAM>(&n.msg), reinterpret_cast<LPARAM>(&n.progress));
    };
    // Builds a final notice. The block is zeroed first, so the text stays terminated although
    // strncpy is told to leave the last byte alone.
    auto result = [](BYTE disk, bool passed, WORD code, const char* text) {
        auto b = std::make_shared<MpResultBlock>();
        std::memset(b.get(), 0, sizeof(MpResultBlock));
        b->wFirstErrNo = code;
        std::strncpy(b->szText, text, sizeof(b->szText) - 1);
        return testsupport::MakeNotice(MP_STEP_RESULT, disk, passed ? 1 : 0, b, 100, 100);
    };
    // Port 3 ends first, after 01:05:30, failed; port 1 passes later.
    _STR_DISK_INFO p3 = Drive(27, 3);
    _STR_DISK_INFO p1 = Drive(28, 1);
    Event(&p3, 0);
    Event(&p1, 0);
    // Done before any run ends, so that the result rows have tables to go to.
    page->SetupReportTables(false);
    send(testsupport::StartNotice(27, 0, 0, 10));
    send(testsupport::StartNotice(28, 0, 0, 10));
    // The clock counts milliseconds: 3930 seconds are 3600 + 300 + 30, or 01:05:30.
    clock.Advance(3930 * 1000);
    // The counters move when the progress object is polled, not when the clock advances.
    page->m_progress->Poll();
    EXPECT_EQ(page->m_progress->RunSeconds(3), 3930u);
    // What port 1's run found: factory-bad blocks, grown ones by kind, the
    // temperature; the table step's disabled blocks.
    _STR_RDT_STATISTIC found{};
    found.originalBad = 12;
    found.eraseBad = 1;
    found.programBad = 2;
    found.readBad = 3;
    found.temperature = 41;
    send(testsupport::ScanNotice(28, 1, found, 10, 40));
    send(testsupport::TableNotice(28, 1, 0x6000000, 5, 40, 60));
    // Port 3 reports first on purpose, so its row is written ahead of port 1's and the order found
    // in the file must come from the sort.
    send(result(27, false, 5012, "Port 3:Scan fail."));
    send(result(28, true, 0, "PASS !"));
    EXPECT_EQ(page->m_tiles[1]->m_strBadBlock, "RB(P/E/R):12+6(2/1/3)");
    EXPECT_EQ(page->m_tiles[1]->m_strTCount, "T:0") << "the scan head carries no T count";
    EXPECT_EQ(page->m_tiles[1]->m_strTotalBad, "TB:23(LB:0)(DB:5)");
    EXPECT_EQ(page->m_tiles[3]->m_strBadBlock, "") << "a failed run shows no counts";
    page->OnAllPortsDone(28, 0);
    // The file is read back next, so pending report work has to be finished first.
    page->m_reports->Flush();

    std::string k3;
    // The folders and the front of the name are left open; the file is known by its ending, which
    // carries the description K3 set above.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.Host() + "/moved")) {
        if (e.path().filename().string().ends_with("_K3.csv")) k3 = testsupport::ReadHostFile(e.path().string());
    }
    ASSERT_FALSE(k3.empty());
    std::vector<std::string> lines;
    // Splits at CRLF and steps over both characters. Text after the last CRLF would not become a
    // line, so the count of 3 also means that all three rows are terminated.
    for (std::size_t at = 0, end; (end = k3.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(k3.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << "one header, one row per port, one file for the batch";
    // Sorted by sample number: port 1's SMP-01 before port 3's SMP-03.
    EXPECT_NE(lines[1].find(",K3,SMP-01,TYPE-B,PC-07,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(",23,PASS,,"), std::string::npos) << "the total of bad blocks: " << lines[1];
    EXPECT_NE(lines[2].find(",K3,SMP-03,"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(",3930,"), std::string::npos) << "the port's run-time counter, in seconds";
    // The tile text was "Port 3:Scan fail."; in the row the port prefix and the full stop are gone
    // and the error code stands in front.
    EXPECT_NE(lines[2].find(",FAIL,5012:Scan fail,"), std::string::npos) << lines[2];
    // Checked before the product update below, which sends one more pass.
    EXPECT_EQ(page->m_counter.Passed(), 1u);
    EXPECT_EQ(page->m_counter.Failed(), 1u);

    // A product update of the same drive scans nothing: its pass shows no
    // counts of the earlier run.
    send(testsupport::StartNotice(28, 0, 0, 10, "Update SSD Info ...", MP_STEP_UPDATE_START));
    send(result(28, true, 0, "PASS !"));
    EXPECT_EQ(page->m_tiles[1]->m_strBadBlock, "RB(P/E/R):0+0(0/0/0)");
    EXPECT_EQ(page->m_tiles[1]->m_strTotalBad, "TB:0(LB:0)(DB:0)");
}

TEST(ConvertDiskInfo, TwoChannelsOfFourCesTakeTheLastPresentCesId) {
    _STR_DISK_INFO info;
    InitDiskInfo(info, 3);
    info.diskPortNo = 1;
    info.rdtScanCode = 2;
    for (int ch : {0, 1}) {
        info.chMap[ch] = 0;
        for (int ce = 0; ce < 4; ++ce) {
            info.ceMap[ch][ce] = 0;
            // The last two characters are channel and CE, so every die has its own ID and channel
            // 1, CE 3 ends in 13. That shows which die's ID the record took.
            std::snprintf(info.flashId[ch][ce], sizeof(info.flashId[ch][ce]), "2CC40832A6%d%d", ch, ce);
        }
    }
    _STR_DISK_PARAM rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    InitDiskParam(&rec);
    CPelmoraDlg::ConvertDiskInfo(rec, info);
    EXPECT_EQ(rec.tChannelModel.byChannelNum, 2);
    EXPECT_EQ(rec.tCeModel.byCeNum, 4);
    EXPECT_STREQ(rec.szFlashId, "2CC40832A613");
    EXPECT_EQ(rec.nDisplayState, 0);
    // The same record is converted again with just the scan code changed, so the state has to be
    // overwritten from 0 to 3.
    info.rdtScanCode = 0;
    CPelmoraDlg::ConvertDiskInfo(rec, info);
    EXPECT_EQ(rec.nDisplayState, 3) << "RAM test failed";
}

// ---- tile lines

_STR_DISK_PARAM Record(int validity, int codeType) {
    _STR_DISK_PARAM rec;
    // Clears the whole record, padding included, before InitDiskParam sets its defaults.
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    InitDiskParam(&rec);
    rec.byPortNo = 3;
    rec.byPhyDiskNo = 7;
    rec.nDisplayState = validity;
    // The code type travels in nOperatorValue; the record is the one way it reaches
    // BuildDiskUiInfo, while ApplyDiskUiInfo gets it as an argument too.
    rec.nOperatorValue = codeType;
    std::strcpy(rec.szFlashId, "2CC40832A600");
    rec.tCeModel.byCeNum = 4;
    std::strcpy(rec.szUsbText, "USB3.0");
    return rec;
}

TEST(TileLines, LinesAndTileTextsByValidityAndCodeType) {
    // The texts are their own key names, so an expected line shows which text was picked, for
    // instance LOG_CAP against PHY_CAP.
    const CTileLineTexts texts{"STATUS", "LOG_CAP", "PHY_CAP", "SN"};
    // A drive whose parameters could be read: it gets the logical capacity, its firmware and its
    // serial number. Bad blocks are 6 + 3, so the total is 9.
    CDiskFigures normal;
    normal.paramsRead = true;
    normal.capacityGb = 238.47;
    normal.firmware = "V1.2_L";
    normal.rdtBad = 6;
    normal.udpBad = 3;
    normal.serial = "SER123";
    // Figures from an RDT scan without readable parameters. The 123456 of the block text goes
    // behind RDTI for code type 63 and behind RDTF for 67, and the capacity is the physical one.
    CDiskFigures rdtScan;
    rdtScan.origFound = true;
    rdtScan.blockText = "RDTVER123456";
    rdtScan.origBad = 11;
    rdtScan.capacityGb = 512;
    struct Case {
        int validity, codeType;
        CDiskFigures figures;
        std::string status, step, capacity, serial, flashId, badBlock, totalBad;
        COLORREF colour;
    };
    // The capacity literals are split after the escapes because a hex escape takes every hex digit
    // that follows; joined, the first digits of the number would be swallowed. The rows with empty
    // figures show the fallbacks, such as FWXXXXXX and ROM MODE.
    const Case cases[] = {
        {3, 0, {}, "STATUS:Device Fail", "Ram Error", "", "", "", "", "", kRed},
        {1, 0, {}, "STATUS:Ready", "Flash ID mismatching", "", "", "ID:2CC40832A600 / CE:4", "", "", kRed},
        {0, 66, normal, "STATUS:[V1.2_L]", "", "LOG_CAP\xA3\xBA" "238.47GB", "SN:SER123", "", "RB(P/E/R):6+3(0/0/0)",
         "TB:9(LB:0)", kGrey},
        {0, 66, {}, "STATUS:[FWXXXXXX]", "", "PHY_CAP\xA3\xBA" "0.00GB", "", "ID:2CC40832A600 / CE:4",
         "RB(P/E/R):0+0(0/0/0)", "TB:0(LB:0)", kGrey},
        {0, 63, rdtScan, "STATUS:[RDTI123456]", "", "PHY_CAP\xA3\xBA" "512.00GB", "", "ID:2CC40832A600 / CE:4", "OB:11",
         "TB:11(LB:0)", kGrey},
        {0, 63, {}, "STATUS:[ROM MODE]", "", "PHY_CAP\xA3\xBA" "0.00GB", "", "ID:2CC40832A600 / CE:4", "OB:0",
         "TB:0(LB:0)", kGrey},
        {0, 67, rdtScan, "STATUS:[RDTF123456]", "", "PHY_CAP\xA3\xBA" "512.00GB", "", "ID:2CC40832A600 / CE:4", "OB:11",
         "TB:11(LB:0)", kGrey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const _STR_DISK_PARAM rec = Record(c.validity, c.codeType);
        const CDiskUiInfo info = BuildDiskUiInfo(rec, "B17A(TLC)", c.figures, texts);
        EXPECT_EQ(info.port, 3);
        ui::CProgressEdit tile;
        // Left-overs from an earlier drive, which applying the new lines has to replace or clear.
        tile.m_strStep = "old step";
        tile.m_strMpTime = "01:00";
        ApplyDiskUiInfo(tile, info, c.validity, c.codeType, true, texts);
        EXPECT_EQ(tile.m_strStatus, c.status);
        EXPECT_EQ(tile.m_strStep, c.step);
        EXPECT_EQ(tile.m_strCapacity, c.capacity);
        EXPECT_EQ(tile.m_strSerialNo, c.serial);
        EXPECT_EQ(tile.m_strBadBlock, c.badBlock);
        EXPECT_EQ(tile.m_strTotalBad, c.totalBad);
        // A drive that failed its RAM test (validity 3) gets no check of its flash lines; the
        // footer is checked for validity 0 alone.
        if (c.validity < 2) {
            EXPECT_EQ(tile.m_strFlash, "Flash:B17A(TLC)");
            EXPECT_EQ(tile.m_strFlashId, c.flashId);
        }
        if (c.validity == 0) {
            EXPECT_EQ(tile.m_strFooter, "USB3.0");
        }
        EXPECT_TRUE(tile.m_strMpTime.empty());
        EXPECT_EQ(tile.m_crCustom, c.colour);
    }
    // The longer info text has firmware and capacity on two lines, with 238.47 shown as the whole
    // number 238.
    EXPECT_EQ(BuildDiskUiInfo(Record(0, 66), "", normal, texts).info, "V1.2_L\n238MB");
}

TEST(TileLines, IdentifyStringsAreByteSwappedAndTrimmed) {
    BYTE page[512] = {};
    // The serial number fills 20 bytes from offset 20, here 8 characters and 12 blanks. Swapping
    // pairs turns CS, IS, "R " and 61 into SC, SI, " R" and 16; the blank inside stays, the
    // trailing ones go.
    std::memcpy(page + 20, "CSISR 61", 8);  // "SCSI R16", each byte pair swapped
    std::memset(page + 28, ' ', 12);
    EXPECT_EQ(IdentifySerial(page), "SCSI R16");
    BYTE g0[1024] = {};
    // The identify data start at byte 512 of the block, and the firmware text lies 46 bytes into
    // them. "1V2." becomes "V1.2", and byte 66 of the block adds the suffix: _F for 1, _L for 2.
    std::memcpy(g0 + 512 + 46, "1V2.    ", 8);
    g0[66] = 1;
    EXPECT_EQ(G0FirmwareText(g0, sizeof(g0)), "V1.2_F");
    g0[66] = 2;
    EXPECT_EQ(G0FirmwareText(g0, sizeof(g0)), "V1.2_L");
    EXPECT_EQ(G0FirmwareText(g0, 100), "") << "a short block has no identify data";
}

}  // namespace

// A run's notices as the flow sends them, replayed into the page: the drive's
// detail window takes every block by its meaning, and the final code gives
// the texts and the k2 port log kept as golden files, whether the window is
// open or closed meanwhile.
TEST_F(PageDrivesTest, ReplayedRunFillsTheDetailWindowAndItsPortLog) {
    Conf()->SetSaveMpdetailLog(1);
    Conf()->SetLaguageType(1);
    // The error table from which the window takes its wording for code 8801. The C of "Check" is a
    // hex digit, so it has to begin a new literal after the escape.
    root.WriteFile("UI_3/ErrcodeDescribe_en.csv",
                   "ErrCode,Describe,Explanation,Suggestion\r\n"
                   "8801,Table,Write table failed,1\xA1\xA2" "Check the flash2\xA1\xA2" "Retry\r\n");
    _STR_DISK_INFO a = Drive(27, 5);
    Event(&a, 0);
    page->m_progress = std::make_unique<CPortProgress>([this](int port) { return page->m_tiles[port].get(); });
    auto send = [&](const testsupport::ProgressNotice& n) {
        page->OnMpStatus(reinterpret_cast<WPARAM>(&n.msg), reinterpret_cast<LPARAM>(&n.progress));
    };
    CMPDetailInfoDlg& w = *page->m_detailWnds[27];
    // Fixed flash facts in place of looked-up ones, so the figures in the golden files depend on
    // this test alone.
    w.m_flashFacts = [](const _STR_DISK_PARAM&) {
        CMpFlashFacts f;
        f.planes = 2;
        f.blocksPerCe = 1000;
        return f;
    };
    // The buffers behind the notices. Blocks and messages carry bare pointers to them, so one
    // shared object keeps them alive for all four replays.
    struct Run {
        std::array<BYTE, 512> shallow;
        std::array<WORD, 64> adj;
        std::array<BYTE, 16> s2848, rdtScan, ceShort;
        std::array<DWORD, 16> cacheRb;
        std::array<BYTE, 220 + 3160> rdt;
        std::array<BYTE, 16> resolve;
        std::array<DWORD, 4> counters;
    };
    auto run = std::make_shared<Run>();
    run->shallow.fill(0xFE);
    run->shallow[0] = 0;
    run->shallow[4] = 5;
    // Each value tells its own index, so 105 at position 5 shows that the words arrived whole and
    // in order.
    for (std::size_t i = 0; i < run->adj.size(); ++i) run->adj[i] = static_cast<WORD>(100 + i);
    run->s2848.fill(1);
    run->rdtScan.fill(0);
    run->ceShort.fill(3);
    run->cacheRb.fill(9);
    run->rdt.fill(0);
    const DWORD seconds = 3725, pass = 1;
    // The record's head takes 220 bytes and offsets in the body count from there. 3725 is 0x0E8D,
    // stored low byte first, so byte 36 of the body reads 0x8D below.
    std::memcpy(&run->rdt[220 + 36], &seconds, 4);
    std::memcpy(&run->rdt[220 + 8], &pass, 4);
    std::memcpy(&run->rdt[220 + 40], "RDT-1.0", 7);
    run->resolve.fill(0);
    run->resolve[1] = 1;
    // Four DWORDs, 16 bytes in all. The window keeps them as bytes, so the fourth counter, 6,
    // begins at byte 12 and byte 16 is already beyond them.
    run->counters = {3, 4, 5, 6};

    // Sends one whole run in the order of a real one: start, scan, table, written table, result.
    // The values taken from the blocks are checked before the result, the texts and the log after
    // it.
    const auto replay = [&](bool failing) {
        // Empties the window first, so the checks cannot pass on values from the replay before.
        page->m_detailWnds[27]->ResetMpInfo();
        send(testsupport::StartNotice(27, 100, 0, 70));
        testsupport::ProgressNotice scan = testsupport::ScanNotice(27, 0, _STR_RDT_STATISTIC{}, 70, 72);
        auto* block = const_cast<MpScanBlock*>(static_cast<const MpScanBlock*>(scan.msg.pData));
        block->apSlot[3] = run->shallow.data();
        block->apSlot[4] = run->adj.data();
        block->apSlot[5] = run->s2848.data();
        block->apSlot[6] = run->rdtScan.data();
        block->apSlot[7] = run->cacheRb.data();
        block->apSlot[8] = run->rdt.data();
        block->apSlot[9] = run->ceShort.data();
        send(scan);
        testsupport::ProgressNotice table = testsupport::TableNotice(27, 1, 2097152u * 480u, 0, 72, 90);
        auto* t = const_cast<MpTableBlock*>(static_cast<const MpTableBlock*>(table.msg.pData));
        t->abyZone[0] = t->abyZone[1] = 0xFF;
        t->nBadBlkCnt = 5;  // disabled good blocks
        send(table);
        testsupport::ProgressNotice written = testsupport::WriteTableNotice(27, 1, "SN0001", 90, 99, 0, 1, 0);
        written.msg.pResultRec = run->resolve.data();
        // The message field is an integer; for this step it carries the address of the counters.
        written.msg.nResultValue = reinterpret_cast<std::intptr_t>(run->counters.data());
        send(written);
        EXPECT_EQ(w.m_shallowState, 2);
        EXPECT_EQ(w.m_adjValues[5], 105);
        EXPECT_EQ(w.m_cacheRb[3], 9u);
        EXPECT_EQ(w.m_ceShort[0], 3);
        EXPECT_EQ(w.m_rdtResult[36], 0x8D) << "the body after the record's head";
        EXPECT_EQ(w.m_disabledGoodBlks, 5);
        EXPECT_EQ(w.m_capacityText, Tile(5).m_strCapacity);
        EXPECT_EQ(w.m_wrTabFailLoc[1], 1);
        EXPECT_EQ(w.m_resolveOpenBlk[1], 1);
        EXPECT_EQ(w.m_counters[12], 6) << "the four counters, in a zeroed block";
        EXPECT_EQ(w.m_counters[16], 0);

        auto result = std::make_shared<MpResultBlock>();
        std::memset(result.get(), 0, sizeof(MpResultBlock));
        result->wFirstErrNo = failing ? 8801 : 0;
        std::strcpy(result->szText, failing ? "[8801:8801:Table]" : "PASS !");
        send(testsupport::MakeNotice(MP_STEP_RESULT, 27, failing ? 0 : 1, result, 100, 100));
        // The file name counts ports from 1, so port 5 writes Port6.txt. It is read after the
        // result notice, which completes it.
        const std::string log = root.ReadFile("UI_3/log/k2/Port6.txt");
        const std::string name = failing ? "failing" : "passing";
        if (failing) {
            testsupport::CheckGoldenFile("mpdetail/failing-status.txt", w.StatusText());
        } else {
            EXPECT_EQ(w.StatusText(), "") << "a pass has no line of its own in the table";
        }
        testsupport::CheckGoldenFile("mpdetail/" + name + "-info.txt", w.InfoText());
        testsupport::CheckGoldenFile("mpdetail/" + name + "-k2-Port6.txt", log);
        EXPECT_EQ(log.rfind(failing ? "Status: FAIL\r\nErrorCode: (8801)" : "Status: PASS " + Tile(5).m_strCapacity, 0), 0u);
    };
    // Failing runs come before passing ones, so a pass also proves that nothing of the failure is
    // left in the window or the log.
    for (const bool open : {false, true}) {
        for (const bool failing : {true, false}) {
            SCOPED_TRACE(std::string(failing ? "failing" : "passing") + (open ? ", window open" : ""));
            if (!open) {
                replay(failing);
                continue;
            }
            // DoModal calls this hook while the window is open. The whole run is replayed inside
            // it, and the cancel command then closes the window so that DoModal returns.
            backend.SetModalHook([&](ui::CWnd& wnd) {
                replay(failing);
                wnd.SendMessage(WM_COMMAND, ui::IDCANCEL_COMMAND, 0);
            });
            w.DoModal();
            // The hook refers to variables of this loop round, so it must not stay set once they
            // are gone.
            backend.SetModalHook({});
        }
    }
}

// A passing run whose counts the bad-block check warns of: the tile shows
// the warning bits, the detail window's status names the check (5207) while
// its information and port log stay those of the pass; the scan report's
// two lists reach the window by their counts.
TEST_F(PageDrivesTest, APassTheBadBlockCheckWarnsOfNamesTheCheckInTheDetailWindow) {
    Conf()->SetSaveMpdetailLog(1);
    Conf()->SetLaguageType(1);
    // The one row needed: the status text expected below is this row's explanation for code 5207.
    root.WriteFile("UI_3/ErrcodeDescribe_en.csv", "ErrCode,Describe,Explanation,Suggestion\r\n"
                                                  "5207,Bad blocks,Bad blocks over the warning level,Check\r\n");
    _STR_RDT_PARAM rdt{};
    // The stored parameters are read first and just a few fields changed, so the rest stay as the
    // settings have them.
    Conf()->GetRdtParam(&rdt);
    rdt.IS_WARNING = 1;
    // The warning needs more than this count: 2 program failures pass plainly, 3 give the warning
    // bits. The read threshold of 100 stays out of reach.
    rdt.TH_PROG_BAD_COUNT = 2;
    rdt.TH_READ_BAD_COUNT = 100;
    rdt.IS_CHECK_BAD_BLK_LEVEL = 0;  // the tile then shows the warning bits
    ASSERT_TRUE(Conf()->SetRdtParam(rdt));
    _STR_TRAN_ADJ adj{};
    Conf()->GetTranAdj(&adj);
    adj.IS_TRAN_ADJ = 0;
    ASSERT_TRUE(Conf()->SetTranAdj(adj));
    _STR_DISK_INFO a = Drive(27, 5);
    Event(&a, 0);
    page->m_progress = std::make_unique<CPortProgress>([this](int port) { return page->m_tiles[port].get(); });
    CMPDetailInfoDlg& w = *page->m_detailWnds[27];
    w.m_flashFacts = [](const _STR_DISK_PARAM&) {
        CMpFlashFacts f;
        f.planes = 1;
        f.blocksPerCe = 1000;
        return f;
    };
    auto send = [&](const testsupport::ProgressNotice& n) {
        page->OnMpStatus(reinterpret_cast<WPARAM>(&n.msg), reinterpret_cast<LPARAM>(&n.progress));
    };
    struct Case {
        const char* name;
        bool warn;           // the fae WARNING switch
        std::int32_t prog;   // program failures of the run
        const char* result;  // the tile's result text
    } const cases[] = {
        {"within the threshold", true, 2, "PASS"},
        {"over the threshold", true, 3, "PASS[0001]"},
        {"warnings off", false, 3, "PASS"},
    };
    // The scan block will point into these vectors, so they are made outside the loop and outlive
    // the notices. The second list repeats the first and adds block 12.
    const std::vector<MpBadBlkEntry> fresh = {{0, 0, {}, 10}, {0, 0, {}, 11}};
    const std::vector<MpBadBlkEntry> all = {{0, 0, {}, 10}, {0, 0, {}, 11}, {0, 0, {}, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Conf()->SetWarning(c.warn ? 1 : 0));
        w.ResetMpInfo();
        send(testsupport::StartNotice(27, 100, 0, 70));
        _STR_RDT_STATISTIC stat{};
        stat.programBad = c.prog;
        testsupport::ProgressNotice scan = testsupport::ScanNotice(27, 1, stat, 70, 72);
        auto* block = const_cast<MpScanBlock*>(static_cast<const MpScanBlock*>(scan.msg.pData));
        block->apSlot[MP_SCAN_SLOT_NEW_BAD] = fresh.data();
        // A list reaches the window as a pointer and a separate count. With a count of 0 or a
        // wrong one the window could not know where the entries end.
        block->dwNewBadCount = static_cast<std::uint32_t>(fresh.size());
        block->apSlot[MP_SCAN_SLOT_ALL_BAD] = all.data();
        block->dwAllBadCount = static_cast<std::uint32_t>(all.size());
        send(scan);
        ASSERT_EQ(w.m_newBadBlks.size(), 2u);
        ASSERT_EQ(w.m_allBadBlks.size(), 3u);
        // The third entry is the one that is in the full list alone, so this shows that the two
        // lists were not mixed up.
        EXPECT_EQ(w.m_allBadBlks[2].wBlk, 12);
        send(testsupport::TableNotice(27, 1, 2097152u * 480u, 0, 72, 90));
        auto result = std::make_shared<MpResultBlock>();
        std::memset(result.get(), 0, sizeof(MpResultBlock));
        std::strcpy(result->szText, "PASS !");
        // The notice reports a pass in all three cases; what differs on the tile comes from the
        // page's own check of the counts.
        send(testsupport::MakeNotice(MP_STEP_RESULT, 27, 1, result, 100, 100));

        EXPECT_EQ(Tile(5).m_strResult, c.result);
        // The expected override follows from the tile text: any result other than a bare PASS must
        // bring code 5207 and its line into the window.
        const bool overridden = std::string(c.result) != "PASS";
        EXPECT_EQ(w.StatusText(), overridden ? "(5207):Bad blocks over the warning level\r\n\r\n" : "");
        EXPECT_EQ(w.m_errCode, overridden ? 5207u : 0u);
        EXPECT_EQ(w.InfoText().rfind("Total block count = ", 0), 0u) << "the pass summary: " << w.InfoText();
        EXPECT_NE(w.InfoText().find("new Bad Block"), std::string::npos);
        const std::string log = root.ReadFile("UI_3/log/k2/Port6.txt");
        EXPECT_EQ(log.rfind("Status: PASS ", 0), 0u) << "the log keeps the pass: " << log.substr(0, 40);
    }
}
