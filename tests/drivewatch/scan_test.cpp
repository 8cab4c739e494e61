// The watcher's scans over simulated drives standing on a recorded device
// tree: discovery, the validity test, port location and the notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "common/SettingConf.h"
#include "deviceio/sim/SimUsbDrives.h"
#include "drivewatch/DriveCheck.h"
#include "drivewatch/Locate.h"
#include "drivewatch/SimSource.h"
#include "drivewatch/Tessoly.h"
#include "platform/logsink.h"
#include "platform/notify.h"
#include "platform/path.h"
#include "tests/drivewatch/EventWindow.h"
#include "tests/drivewatch/LocateFixture.h"
#include "drivewatch/ProjectTable.h"
#include "tests/support/CountingCMD.h"
#include "tests/support/ToolTree.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

using Window = drivewatch_test::EventWindow;

const std::vector<std::string> kTwoHubDisks = {"sdb", "sdc", "sdd", "sde", "sdf", "sdg", "sdh", "sdi"};

class ScanTest : public locate_test::LocateFixture {
protected:
    void SetUp() override {
        LocateFixture::SetUp();
        plat::SetSysfsRoot(testsupport::SysfsTree("two-hubs"));
        source_ = new CSimSource(testsupport::SysfsTree("two-hubs"));
        watcher_ = std::make_unique<CTessoly>(std::make_unique<drivewatch::CLocate>());
        watcher_->SetDeviceSource(std::unique_ptr<IDeviceSource>(source_));
        drivewatch::ResetScanImage();
    }
    void TearDown() override {
        watcher_.reset();
        LocateFixture::TearDown();
    }
    void Start(HWND hWnd, int scanAll = 1) {
        _STR_MONITOR_CFG cfg{};
        cfg.lowCode = 58;
        cfg.highCode = 69;
        cfg.locateMode = 3;
        cfg.hWnd = hWnd;
        cfg.protocol = 1;
        cfg.scanAll = scanAll;
        cfg.portCount = 8;
        watcher_->Init(cfg);
    }
    // Drives on sdb and sdc (numbers 0 and 1), scanned until kind 4.
    void ScanTwoDrives(Window& win) {
        ASSERT_FALSE(source_->AttachTarq("sdb", Drive(0)).empty());
        ASSERT_FALSE(source_->AttachTarq("sdc", Drive(1)).empty());
        Start(win.Handle());
        ASSERT_EQ(watcher_->StartScan(), 1);
        ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_SCAN_DONE) == 1; }, 20000));
    }
    std::shared_ptr<TarqSim::TarqSimDrive> Drive(BYTE port) {
        TarqSim::DriveConfig c;
        c.serial = SimulatedSerial(port);
        c.model = "Tarq5100 SIM";
        c.firmware = "CODE1.00";
        return std::make_shared<TarqSim::TarqSimDrive>(c);
    }

    CSimSource* source_ = nullptr;  // owned by the watcher
    std::unique_ptr<CTessoly> watcher_;
};

}  // namespace

TEST_F(ScanTest, EightDrivesOnTwoHubsAreTestedLocatedAndReportedThenScanDone) {
    Window win;
    std::vector<std::shared_ptr<TarqSim::TarqSimDrive>> drives;
    for (std::size_t i = 0; i < kTwoHubDisks.size(); ++i) {
        drives.push_back(Drive(static_cast<BYTE>(i)));
        ASSERT_FALSE(source_->AttachTarq(kTwoHubDisks[i], drives.back()).empty());
    }
    Start(win.Handle());
    ASSERT_EQ(watcher_->StartScan(), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_SCAN_DONE) == 1; }, 20000));
    auto accepted = win.Of(DISK_EVENT_ACCEPTED);
    ASSERT_EQ(accepted.size(), 8u);
    std::set<int> ports, numbers;
    for (const auto& r : accepted) {
        ports.insert(r.diskPortNo);
        numbers.insert(r.diskPhyNo);
        EXPECT_EQ(r.hWnd, win.Handle());
        EXPECT_EQ(r.codeType, DISK_CODE_NORMAL);
    }
    EXPECT_EQ(ports, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(watcher_->Records().size(), 8u);
    // Every record's number leads to its drive.
    std::string node;
    EXPECT_TRUE(plat::Drives().FindPhysical(7, node));
    // The tests' lines are in the watcher's daily log.
    EXPECT_NE(LogText().find("SSDCheckDiskValidity [I](01103)  :Locate End"), std::string::npos) << LogText();

    // A scan again finds nothing new, and one kind 4 comes for it.
    ASSERT_EQ(watcher_->StartScan(), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_SCAN_DONE) == 2; }, 20000));
    EXPECT_EQ(win.Count(DISK_EVENT_ACCEPTED), 8);
}

TEST_F(ScanTest, APulledDriveIsReportedGoneByRescanAndComesBackUnderAnotherNumber) {
    Window win;
    ScanTwoDrives(win);
    if (HasFatalFailure()) return;
    ASSERT_EQ(win.Count(DISK_EVENT_ACCEPTED), 2);
    const int changesBefore = win.Changes();

    // Pulled and put back before the rescan: the record still holds number 0.
    ASSERT_TRUE(source_->Detach("sdb"));
    ASSERT_FALSE(source_->AttachTarq("sdb", Drive(0)).empty());
    ASSERT_TRUE(WaitUntil([&] { return win.Changes() >= changesBefore + 2; }, 5000));
    ASSERT_EQ(watcher_->Rescan(), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_RESCAN_DONE) == 1; }, 20000));
    auto gone = win.Of(DISK_EVENT_REMOVED);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].diskPhyNo, 0);
    auto events = win.Events();
    EXPECT_EQ(events.back().first, DISK_EVENT_RESCAN_DONE);  // kind 2 before kind 5

    BYTE none[PORT_LIST_LEN];
    std::memset(none, 0xFF, sizeof none);
    ASSERT_EQ(watcher_->RefreshDisk(none), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_REFRESH_DONE) == 1; }, 20000));
    auto accepted = win.Of(DISK_EVENT_ACCEPTED);
    ASSERT_EQ(accepted.size(), 3u);
    EXPECT_EQ(accepted.back().diskPhyNo, 2);  // not 0: a re-attached disk is another disk
    // The same hub port as before.
    for (const auto& r : accepted)
        if (r.diskPhyNo == 0) {
            EXPECT_EQ(accepted.back().diskPortNo, r.diskPortNo);
        }
}

// The operator program lets go of its drives while they stay attached (a
// change of the port count) after its own reads left them running the
// RDT-scan code: the next scan finds them as they were. A drive that comes
// attached running that code is still reported unlocated.
TEST_F(ScanTest, ADriveLetGoOfWhileAttachedIsFoundAgainInTheScanCodeTheStationLeftItIn) {
    Window win;
    auto kept = Drive(0);
    ASSERT_FALSE(source_->AttachTarq("sdb", kept).empty());
    ASSERT_FALSE(source_->AttachTarq("sdc", Drive(1)).empty());
    Start(win.Handle());
    ASSERT_EQ(watcher_->StartScan(), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_SCAN_DONE) == 1; }, 20000));
    ASSERT_EQ(win.Count(DISK_EVENT_ACCEPTED), 2);

    kept->SetRunningCode("RDT_SCAN");
    // The second drive is pulled; one running the RDT-scan code takes its place.
    ASSERT_TRUE(source_->Detach("sdc"));
    auto arrived = Drive(1);
    arrived->SetRunningCode("RDT_SCAN");
    ASSERT_FALSE(source_->AttachTarq("sdc", arrived).empty());
    for (BYTE port = 0; port < 32; ++port) watcher_->RemoveDisk(port);
    ASSERT_TRUE(WaitUntil([&] { return watcher_->Records().empty(); }, 20000));
    ASSERT_EQ(watcher_->StartScan(), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_SCAN_DONE) == 2; }, 20000));

    auto accepted = win.Of(DISK_EVENT_ACCEPTED);
    ASSERT_EQ(accepted.size(), 4u);
    const _STR_DISK_INFO* first = nullptr;
    for (const auto& r : accepted)
        if (r.diskPhyNo == 0) first = first ? first : &r;
    ASSERT_NE(first, nullptr);
    for (std::size_t i = 2; i < 4; ++i) {
        const _STR_DISK_INFO& r = accepted[i];
        SCOPED_TRACE(int(r.diskPhyNo));
        if (r.diskPhyNo == 0) {
            EXPECT_EQ(r.diskPortNo, first->diskPortNo) << "located as before";
            EXPECT_EQ(r.rdtScanCode, 255);
            EXPECT_EQ(r.codeType, first->codeType);
        } else {
            EXPECT_EQ(r.diskPortNo, DISK_INFO_NOT_LOCATED);
            EXPECT_EQ(r.rdtScanCode, 1);
        }
    }
    EXPECT_NE(LogText().find("diskPhyNo:0 runs the RDT-scan code the station started on it"), std::string::npos);
}

namespace {

struct Outcome {
    const char* name;
    std::string mcu;
    std::string running;  // the code the drive runs
    bool rdtScan = false;
    int quenrid = 0;
    bool accepted;
    bool reported;
    bool located;
    const char* notice;  // expected notice, or null
    const char* logLine; // expected in the log, or null
    bool image = false;  // the tool holds the flash-ID scan image
    enum class Setup { None, BadRange, NotRegistered, DeafToUnlock, NoPort, UnlistedId, NoFlashIds } setup = Setup::None;
};

}  // namespace

TEST_F(ScanTest, ValidityTestOutcomes) {
    const Outcome cases[] = {
        {"plain drive", "", "", false, 0, true, true, true, nullptr, ":Locate End"},
        {"model names the controller", "VaqPellHC", "", false, 0, true, true, true, nullptr, nullptr},
        {"model mismatch", "VaqPellHP", "", false, 0, false, false, false, "MCU type not support!", nullptr},
        {"boot loader, no image", "", "BOOT", false, 0, true, true, false, nullptr, "LoadScan Fail diskPhyNo:0"},
        {"boot loader takes the scan image", "", "BOOT", false, 0, true, true, true, nullptr, ":Locate End", true},
        {"no command object for the range", "", "", false, 0, false, false, false, nullptr,
         "return FALSE NULL == pCmd diskPhyNo:0", false, Outcome::Setup::BadRange},
        {"drive cannot be opened", "", "", false, 0, false, false, false, nullptr,
         "return FALSE OpenDevice Fail PhyDiskNo:0", false, Outcome::Setup::NotRegistered},
        {"no vendor mode on any of the four transports", "", "", false, 0, false, false, false, nullptr, nullptr,
         false, Outcome::Setup::DeafToUnlock},
        {"no port fits", "", "", false, 0, false, false, false, nullptr,
         "return FALSE pDiskInfo->diskPortNo == 0xFF diskPhyNo:0", false, Outcome::Setup::NoPort},
        {"flash IDs cannot be read", "", "", false, 0, false, false, false, nullptr,
         "return FALSE GetDiskModel Fail diskPhyNo:0", false, Outcome::Setup::NoFlashIds},
        {"unlisted flash ID marks its CE absent", "", "", false, 0, true, true, true, nullptr,
         "In Flash.ini Cant find Flash ID:", false, Outcome::Setup::UnlistedId},
        {"RDT scan firmware", "", "RDT_SCAN", true, 0, true, true, false, nullptr, nullptr},
        // Said in the watcher's log and the program's: no tile tells it.
        {"bridge not ready", "", "", false, 2, false, false, false, nullptr,
         "disk 0 dropped: [UI] IS_USB_CFG_DEL is set and no bridge chip in front of it was made ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drivewatch::ResetScanImage();
        const std::string image = root.HostPath("public/FWCode/SSD/ReadIdScan.bin");
        std::filesystem::remove(image);
        if (c.image) {
            std::filesystem::create_directories(std::filesystem::path(image).parent_path());
            std::filesystem::copy_file(std::string(STATION_TEST_DATA) + "/tool/public/FWCode/SSD/ReadIdScan.bin", image);
        }
        auto drive = Drive(0);
        if (!c.running.empty()) drive->SetRunningCode(c.running);
        const std::string node = source_->AttachTarq("sdb", drive);
        ASSERT_FALSE(node.empty());
        plat::Drives().SetPhysical(0, node);
        if (c.setup == Outcome::Setup::NotRegistered) plat::Drives().RemovePhysical(0);
        if (c.setup == Outcome::Setup::DeafToUnlock) drive->InjectFault(TarqSim::Fault::IgnoreUnlock, -1);
        // The flash-ID block (0x10/0xFB) is refused however often it is asked for.
        if (c.setup == Outcome::Setup::NoFlashIds) drive->InjectFault(TarqSim::Fault::StatusFailed, -1, 0x10, 0xFB);
        const std::string flashIni = root.HostPath("public/Conf/flash.ini");
        std::filesystem::remove(flashIni);
        if (c.setup == Outcome::Setup::UnlistedId) {
            std::filesystem::create_directories(root.HostPath("public/Conf"));
            std::ofstream(flashIni) << "[Part 0102030405FF]\nx=1\n";
        }
        drivewatch::CheckContext ctx;
        ctx.low = c.setup == Outcome::Setup::BadRange ? 0 : 58;
        ctx.high = 69;
        // Protocol 0 tries every transport before it gives up.
        ctx.protocol = c.setup == Outcome::Setup::DeafToUnlock ? 0 : 1;
        ctx.mcuName = c.mcu;
        ctx.usbCfgDel = true;
        ctx.quenrid = [&](int) { return c.quenrid; };
        std::vector<std::string> notices, lines;
        int reports = 0;
        ctx.notice = [&](const std::string& t) { notices.push_back(t); };
        ctx.log = [&](const std::string&, const std::string& l, bool) { lines.push_back(l); };
        ctx.report = [&](_STR_DISK_INFO&) { ++reports; };
        drivewatch::CLocate loc;
        loc.SetLocateMode(8, 3, 0);
        ctx.locate = [&](_STR_DISK_INFO& r) {
            if (c.setup != Outcome::Setup::NoPort) loc.LocateDisk(r);
        };
        _STR_DISK_INFO rec;
        InitDiskInfo(rec, 0);
        std::vector<std::string> programLog;
        plat::SetLogSink([&](std::string_view l) { programLog.emplace_back(l); });
        EXPECT_EQ(drivewatch::SsdCheckDiskValidity(rec, ctx), c.accepted);
        plat::SetLogSink(nullptr);
        if (c.quenrid != 0) {
            EXPECT_TRUE(std::any_of(programLog.begin(), programLog.end(), [&](const std::string& l) {
                return l.find(c.logLine) != std::string::npos;
            }));
        }
        if (c.setup == Outcome::Setup::UnlistedId) {
            EXPECT_EQ(rec.ceMap[0][0], DISK_INFO_ABSENT);
            EXPECT_EQ(rec.chMap[0], DISK_INFO_ABSENT);
        }
        if (c.setup == Outcome::Setup::NotRegistered) plat::Drives().SetPhysical(0, node);
        EXPECT_EQ(reports, c.reported ? 1 : 0);
        EXPECT_EQ(rec.diskPortNo != DISK_INFO_NOT_LOCATED, c.located);
        EXPECT_EQ(rec.rdtScanCode == 1, c.rdtScan);
        // The image names itself, so it is not taken for the RDT-scan code.
        if (c.image) {
            EXPECT_EQ(drive->RunningCode(), "READID SCAN");
        }
        if (c.notice) EXPECT_EQ(notices, (std::vector<std::string>{c.notice}));
        else EXPECT_TRUE(notices.empty());
        if (c.logLine) {
            bool seen = false;
            for (const auto& l : lines) seen = seen || l.find(c.logLine) != std::string::npos;
            EXPECT_TRUE(seen) << c.logLine;
        }
        if (rec.pCmd) {
            rec.pCmd->CloseDevice();
            delete rec.pCmd;
        }
        source_->Detach("sdb");
    }
}

TEST_F(ScanTest, BridgePluginIsLoadedOnlyFromAPlainFileOfOurOwn) {
    // The folder as the station ships it, which the bridge step loads from
    // too: the plug-in's own spelling (\VEZI\DLL\) finds it.
    const std::string dir = root.Host() + "/vezi/Dll";
    std::filesystem::create_directories(dir);
    const std::string lib = dir + "/libQuenrid.so";
    // Missing: nothing to prepare.
    EXPECT_EQ(drivewatch::CallQuenridFunc(3, root.Host()), 0);
    // A link, a group-writable file, a file that is no library: failed loads.
    std::ofstream(root.Host() + "/elsewhere.so") << "x";
    std::filesystem::create_symlink(root.Host() + "/elsewhere.so", lib);
    EXPECT_EQ(drivewatch::CallQuenridFunc(3, root.Host()), 1);
    std::filesystem::remove(lib);
    std::ofstream(lib) << "not a library";
    std::filesystem::permissions(lib, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    EXPECT_EQ(drivewatch::CallQuenridFunc(3, root.Host()), 1);
    std::filesystem::permissions(lib, std::filesystem::perms::group_write, std::filesystem::perm_options::remove);
    EXPECT_EQ(drivewatch::CallQuenridFunc(3, root.Host()), 1);
}

TEST(OptionChecks, RecheckFlagsAsTheScanAndRescanApplyThem) {
    const struct {
        int flags;
        bool usb, letter;
        const char* fw;
        WORD word80;
        bool passes;
    } cases[] = {
        {0, false, true, "CODE", 0, true},
        {1, false, false, "CODE", 0, false},      // bit 0: not on USB
        {1, true, false, "CODE", 0, true},
        {2, true, true, "CODE", 0, false},        // bit 1: has a volume letter
        {4, false, false, "G0CODE", 0, false},    // bit 2: G0 firmware without both bits of word 80
        {4, false, false, "G0CODE", 0xC000, true},
        {4, true, false, "G0CODE", 0, true},
        {16, true, false, "CODE", 0, false},      // bit 4: needs G0
        {static_cast<int>(0x80000001u), false, false, "CODE", 0, true},  // bit 31 switches off off USB
        {(1 << 30) | 2, true, true, "CODE", 0, true},                    // bit 30 on USB
    };
    for (const auto& c : cases)
        EXPECT_EQ(drivewatch::PassesOptionChecks(c.flags, c.usb, c.letter, c.fw, "", c.word80), c.passes)
            << std::hex << c.flags << " " << c.fw;
}

namespace {

// A controller that answers identify with a firmware version and the efuse
// request with a word.
class ProjectCmd final : public testsupport::CCountingCMD {
public:
    ProjectCmd(std::string version, std::uint32_t efuse) : m_version(std::move(version)), m_efuse(efuse) {}
    int IdentifyDevice(BYTE* out, DWORD length) override {
        std::memset(out, 0, length);
        std::memcpy(out + 40, m_version.data(), std::min<std::size_t>(m_version.size(), 40));
        return 1;
    }
    int ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) override {
        if (request[0] != 0xC5 || length < 78) return 0;
        std::memset(data, 0, length);
        const std::size_t at = request[1] == 1 ? 4 : 74;
        for (int i = 0; i < 4; ++i) data[at + i] = static_cast<BYTE>(m_efuse >> (8 * i));
        return 1;
    }

private:
    std::string m_version;
    std::uint32_t m_efuse;
};

}  // namespace

TEST(ProjectCheck, FirmwareProjectAndControllerVariantAgainstTheRange) {
    using drivewatch::kEfuseExcludedTop;
    using drivewatch::kEfuseFullMark;
    using drivewatch::kEfuseVariantMark;
    const std::uint32_t full = kEfuseFullMark, variant = kEfuseVariantMark;
    const std::uint32_t withdrawn = kEfuseFullMark | std::uint32_t{kEfuseExcludedTop} << 24;
    const struct {
        const char* version;
        std::uint32_t efuse;
        int low, high;
        int project;
        bool allowed;
    } cases[] = {
        {"U2D3.10", 0, 11, 15, 13, true},      // strictly inside
        {"U2D3.10", 0, 13, 15, 13, false},     // equal to the low code
        {"U2D3.10", 0, 11, 13, 13, false},     // equal to the high code
        {"ZZZZ", 0, 11, 15, 79, false},        // no row
        {"", 0, 77, 78, 79, true},             // the bus range takes any
        {"BR53", 0, 55, 57, 53, true},
        {"BR52", 0, 55, 57, 52, false},
        {"U3A7", full, 16, 21, 17, true},      // project 17 reads byte 4, final test
        {"U3A7", withdrawn, 16, 21, 17, false},
        {"U3A8", variant, 22, 26, 18, true},
        {"U3A8", full, 22, 26, 18, false},
        {"U3A8", full, 27, 31, 18, true},
        {"U3R8", variant, 27, 31, 20, false},  // 20 counts as 18
        {"U3A9", variant, 22, 26, 19, true},
        {"U3G0", variant, 27, 31, 30, false},
        {"U3E8", full, 37, 39, 38, true},
        {"U3F1", full, 37, 39, 41, false},
        {"U3A9", 0, 43, 44, 19, true},         // 43-44 always
    };
    drivewatch::CheckContext ctx;
    for (const auto& c : cases) {
        ProjectCmd cmd(c.version, c.efuse);
        const int project = drivewatch::GetProjectType(cmd, ctx);
        EXPECT_EQ(project, c.project) << c.version;
        EXPECT_EQ(drivewatch::IsAllowedMp(project, cmd, c.low, c.high, ctx), c.allowed)
            << c.version << " " << c.low << "-" << c.high;
    }
}

TEST_F(ScanTest, AU3DriveIsAcceptedInItsRangeByProjectAndLocatedOnItsPort) {
    auto lorb = std::make_shared<devsim::SimLorbDrive>();
    lorb->State().identify.assign(512, 0);
    const std::string version = "U3A9CODE";
    std::copy(version.begin(), version.end(), lorb->State().identify.begin() + 40);
    lorb->State().fwInfo.assign(512, 0);
    const std::string node = source_->AttachPassThrough("sdc", lorb);
    ASSERT_FALSE(node.empty());
    plat::Drives().SetPhysical(0, node);
    drivewatch::CheckContext ctx;
    ctx.low = 43;
    ctx.high = 44;
    ctx.usbBus = true;
    drivewatch::CLocate loc;
    loc.SetLocateMode(8, 3, 0);
    ctx.locate = [&](_STR_DISK_INFO& r) { loc.LocateDisk(r); };
    int reports = 0;
    ctx.report = [&](_STR_DISK_INFO&) { ++reports; };
    std::string lines;
    ctx.log = [&](const std::string&, const std::string& l, bool) { lines += l + "\n"; };
    _STR_DISK_INFO rec;
    InitDiskInfo(rec, 0);
    EXPECT_TRUE(drivewatch::CheckDiskValidity(rec, ctx)) << lines;
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(rec.codeType, DISK_CODE_USB_NORMAL);
    EXPECT_NE(rec.diskPortNo, DISK_INFO_NOT_LOCATED);
    // The same drive in a range its project is outside of is dropped.
    ctx.low = 11;
    ctx.high = 15;
    _STR_DISK_INFO other;
    InitDiskInfo(other, 0);
    EXPECT_FALSE(drivewatch::CheckDiskValidity(other, ctx));
    for (auto* r : {&rec, &other}) {
        if (r->pCmd) r->pCmd->CloseDevice();
        delete r->pCmd;
    }
}

// Runs in the thread-sanitizer lane ("Thread" in its name): drives come and
// go while scans, rescans and refreshes run.
TEST_F(ScanTest, PlugAndPullDuringScansThreadsLeaveRecordsNumbersAndRegistryAgreeing) {
    source_ = new CSimSource(testsupport::SysfsTree("bench-16hubs"));
    watcher_ = std::make_unique<CTessoly>(std::make_unique<drivewatch::CLocate>());
    watcher_->SetDeviceSource(std::unique_ptr<IDeviceSource>(source_));
    plat::SetSysfsRoot(testsupport::SysfsTree("bench-16hubs"));
    plat::CSysfs fs(testsupport::SysfsTree("bench-16hubs"));
    std::vector<std::string> disks;
    for (const auto& name : fs.List("class/block")) {
        DriveFact f;
        if (ReadDriveFact(fs, name, f) && disks.size() < 32) disks.push_back(name);
    }
    ASSERT_EQ(disks.size(), 32u);
    Window win;
    _STR_MONITOR_CFG cfg{};
    cfg.lowCode = 58;
    cfg.highCode = 69;
    cfg.locateMode = 3;
    cfg.hWnd = win.Handle();
    cfg.protocol = 1;
    cfg.scanAll = 1;
    cfg.portCount = 24;
    watcher_->Init(cfg);
    for (std::size_t i = 0; i < disks.size(); ++i) source_->AttachTarq(disks[i], Drive(static_cast<BYTE>(i)));
    ASSERT_EQ(watcher_->StartScan(), 1);

    std::atomic<bool> stop{false};
    std::thread plugger([&] {
        unsigned seed = 7;
        while (!stop) {
            seed = seed * 1103515245u + 12345u;
            const std::string& disk = disks[(seed >> 8) % disks.size()];
            if (!source_->Detach(disk)) source_->AttachTarq(disk, Drive(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    BYTE none[PORT_LIST_LEN];
    std::memset(none, 0xFF, sizeof none);
    for (int round = 0; round < 6; ++round) {
        EXPECT_EQ(watcher_->Rescan(), 1);
        EXPECT_EQ(watcher_->RefreshDisk(none), 1);
        _STR_DISK_INFO rec;
        watcher_->GetDiskInfo(static_cast<BYTE>(round), &rec);
    }
    stop = true;
    plugger.join();
    // Settled: one rescan drops what went, one refresh takes what came.
    ASSERT_EQ(watcher_->Rescan(), 1);
    ASSERT_EQ(watcher_->RefreshDisk(none), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_REFRESH_DONE) == 7; }, 120000));

    auto listed = watcher_->Records();
    std::set<int> numbers;
    for (const auto& r : listed) {
        EXPECT_TRUE(numbers.insert(r.diskPhyNo).second) << int(r.diskPhyNo);
        std::string node, entry;
        ASSERT_TRUE(plat::Drives().FindPhysical(r.diskPhyNo, node)) << int(r.diskPhyNo);
        EXPECT_TRUE(plat::ResolveBlockNode(fs, node, entry)) << node;  // a drive stands there now
    }
    const auto present = source_->Enumerate();
    EXPECT_LE(listed.size(), present.size());
    EXPECT_EQ(win.Count(DISK_EVENT_ACCEPTED) - win.Count(DISK_EVENT_REMOVED), static_cast<int>(listed.size()));
}

TEST_F(ScanTest, FlashIdsComeFromTheDrivesNandAndListedOnesMarkTheirDies) {
    auto nand = std::make_shared<TarqSim::ModelNandStore>();
    BYTE id[6];
    ASSERT_TRUE(nand->ReadId(0, 0, id));
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", id[0], id[1], id[2], id[3], id[4], id[5]);
    std::filesystem::create_directories(root.HostPath("public/Conf"));
    std::ofstream(root.HostPath("public/Conf/flash.ini")) << "[Part " << text << "]\nx=1\n";
    TarqSim::DriveConfig c;
    c.firmware = "CODE1.00";
    const std::string node = source_->AttachTarq("sdb", std::make_shared<TarqSim::TarqSimDrive>(c, nand));
    plat::Drives().SetPhysical(0, node);
    drivewatch::CheckContext ctx;
    ctx.low = 58;
    ctx.high = 69;
    ctx.protocol = 1;
    _STR_DISK_INFO rec;
    InitDiskInfo(rec, 0);
    rec.pCmd = drivewatch::CreateCmd(1, 58, 69, "", 0);
    ASSERT_NE(rec.pCmd, nullptr);
    ASSERT_TRUE(rec.pCmd->OpenDevice(0, "", 1));
    ASSERT_TRUE(drivewatch::GetDiskModel(rec, *rec.pCmd, ctx));
    EXPECT_EQ(std::string(rec.flashId[0][0]), text);
    EXPECT_EQ(rec.ceMap[0][0], 0);
    EXPECT_EQ(rec.chMap[0], 0);
    rec.pCmd->CloseDevice();
    delete rec.pCmd;
}

TEST_F(ScanTest, AFreedPortWhoseDriveWasPulledLosesItsRecordABusyOneKeepsIt) {
    Window win;
    ScanTwoDrives(win);
    if (HasFatalFailure()) return;
    auto accepted = win.Of(DISK_EVENT_ACCEPTED);
    ASSERT_EQ(accepted.size(), 2u);
    BYTE portB = 0xFF;
    for (const auto& r : accepted)
        if (r.diskPhyNo == 0) portB = r.diskPortNo;
    ASSERT_TRUE(source_->Detach("sdb"));
    // Still busy: nothing goes.
    ASSERT_EQ(watcher_->UpdateDiskStatus(portB, 1), 1);
    ASSERT_EQ(watcher_->Records().size(), 2u);
    ASSERT_EQ(watcher_->UpdateDiskStatus(portB, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_REMOVED) == 1; }, 5000));
    EXPECT_EQ(win.Of(DISK_EVENT_REMOVED)[0].diskPhyNo, 0);
    auto left = watcher_->Records();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].diskPhyNo, 1);
}

namespace {

std::string FirstFlashId() {
    TarqSim::ModelNandStore nand;
    BYTE id[6] = {};
    nand.ReadId(0, 0, id);
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", id[0], id[1], id[2], id[3], id[4], id[5]);
    return text;
}

}  // namespace

// A refresh identifies the listed drives again: a record whose dies changed
// is sent with kind 3; an idle station is then located again (kind 6 from the
// relocation), a busy one gets kind 6 at once and no relocation.
TEST_F(ScanTest, RefreshReportsChangedRecordsAndRelocatesOnlyAnIdleStation) {
    Window win;
    ScanTwoDrives(win);
    if (HasFatalFailure()) return;
    for (const auto& r : watcher_->Records()) EXPECT_EQ(r.ceMap[0][0], DISK_INFO_ABSENT) << "no flash list yet";
    std::filesystem::create_directories(root.HostPath("public/Conf"));
    std::ofstream(root.HostPath("public/Conf/flash.ini")) << "[Part " << FirstFlashId() << "]\nx=1\n";

    BYTE none[PORT_LIST_LEN];
    std::memset(none, 0xFF, sizeof none);
    const BYTE busyPort = watcher_->Records()[0].diskPortNo;
    // Workers take the list lock in no set order: the refresh starts once
    // the status is in.
    auto statusIs = [&](int status) {
        const auto listed = watcher_->Records();
        return !listed.empty() && listed[0].diskStatus == status;
    };
    ASSERT_EQ(watcher_->SetDiskStatus(busyPort, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return statusIs(1); }, 5000));
    ASSERT_EQ(watcher_->RefreshDisk(none), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_REFRESH_DONE) == 1; }, 20000));
    auto changed = win.Of(DISK_EVENT_CHANGED);
    ASSERT_EQ(changed.size(), 2u) << "both drives' dies are listed now";
    for (const auto& r : changed) EXPECT_EQ(r.ceMap[0][0], 0);
    EXPECT_EQ(LogText().find("更新定位信息"), std::string::npos) << "a busy station is not relocated";
    EXPECT_NE(LogText().find("RefreshDiskProc [I](01102) 刷新盘信息"), std::string::npos) << LogText();

    // Idle and unchanged: nothing is sent, the relocation runs and posts kind 6.
    ASSERT_EQ(watcher_->SetDiskStatus(busyPort, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return statusIs(0); }, 5000));
    ASSERT_EQ(watcher_->RefreshDisk(none), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_REFRESH_DONE) == 2; }, 20000));
    EXPECT_EQ(win.Count(DISK_EVENT_CHANGED), 2);
    EXPECT_NE(LogText().find("更新定位信息"), std::string::npos);
    EXPECT_EQ(watcher_->Records().size(), 2u);
}

namespace {

// A locator that places drive n on port n + offset and keeps a port map of
// the given drives.
class MapLocator final : public IPortLocator {
public:
    void SetLocateMode(BYTE, int, int) override {}
    void ClearLocation() override {}
    void LocateDisk(_STR_DISK_INFO& rec) override { rec.diskPortNo = static_cast<BYTE>(rec.diskPhyNo + offset); }
    void SetOrderFlags(int, int) override {}
    std::string OrderFilePath() const override { return {}; }
    std::vector<BYTE> PhysicalNumbers() const override { return numbers; }

    std::atomic<int> offset{0};
    std::vector<BYTE> numbers;  // set while no worker runs
};

}  // namespace

// In the port-map mode a relocation keeps only the drives the map names; the
// others are reported gone (and their command objects freed), and a record
// whose port moved is sent with kind 3.
TEST_F(ScanTest, PortMapRelocationDropsDrivesTheMapLeavesOutAndReportsMovedPorts) {
    auto* locator = new MapLocator;
    source_ = new CSimSource(testsupport::SysfsTree("two-hubs"));
    watcher_ = std::make_unique<CTessoly>(std::unique_ptr<IPortLocator>(locator));
    watcher_->SetDeviceSource(std::unique_ptr<IDeviceSource>(source_));
    auto d0 = Drive(0), d1 = Drive(1);
    ASSERT_FALSE(source_->AttachTarq("sdb", d0).empty());
    ASSERT_FALSE(source_->AttachTarq("sdc", d1).empty());
    Window win;
    _STR_MONITOR_CFG cfg{};
    cfg.lowCode = 58;
    cfg.highCode = 69;
    cfg.locateMode = 6;
    cfg.hWnd = win.Handle();
    cfg.protocol = 1;
    cfg.scanAll = 1;
    cfg.portCount = 8;
    watcher_->Init(cfg);
    ASSERT_EQ(watcher_->StartScan(), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_SCAN_DONE) == 1; }, 20000));
    ASSERT_EQ(watcher_->Records().size(), 2u);

    locator->numbers = {1};
    locator->offset = 4;
    ASSERT_EQ(watcher_->Relocate(), 1);
    ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_REFRESH_DONE) == 1; }, 20000));
    const auto gone = win.Of(DISK_EVENT_REMOVED);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].diskPhyNo, 0);
    const auto moved = win.Of(DISK_EVENT_CHANGED);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].diskPhyNo, 1);
    EXPECT_EQ(moved[0].diskPortNo, 5);
    const auto left = watcher_->Records();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].diskPhyNo, 1);
    EXPECT_EQ(d0->OpenHandles(), 0) << "the dropped drive's command object is closed";
}

// A drive of each USB family, as a drive-set file attaches it, is found,
// tested in its family's range (firmware project, efuse, flash IDs) and
// located on its hub port.
TEST_F(ScanTest, ADriveOfEachUsbFamilyIsAcceptedInItsRange) {
    const struct {
        SimFamily family;
        int low, high;
    } cases[] = {{SimFamily::UsbDisk, 11, 15}, {SimFamily::Lorb, 16, 21}, {SimFamily::Xarn, 45, 49},
                 {SimFamily::Fenn, 50, 54}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.low);
        auto* source = new CSimSource(testsupport::SysfsTree("two-hubs"));
        CTessoly watcher(std::make_unique<drivewatch::CLocate>());
        watcher.SetDeviceSource(std::unique_ptr<IDeviceSource>(source));
        SimDriveSet set;
        set.tree = testsupport::SysfsTree("two-hubs");
        SimDriveSpec spec;
        spec.family = c.family;
        spec.treeDisk = "sdc";
        set.drives.push_back(spec);
        std::string why;
        ASSERT_TRUE(source->AttachSet(set, why)) << why;
        Window win;
        _STR_MONITOR_CFG cfg{};
        cfg.lowCode = c.low;
        cfg.highCode = c.high;
        cfg.locateMode = 3;
        cfg.hWnd = win.Handle();
        cfg.scanAll = 1;
        cfg.portCount = 8;
        watcher.Init(cfg);
        ASSERT_EQ(watcher.StartScan(), 1);
        ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_SCAN_DONE) == 1; }, 20000));
        const auto accepted = win.Of(DISK_EVENT_ACCEPTED);
        ASSERT_EQ(accepted.size(), 1u) << LogText();
        EXPECT_NE(accepted[0].diskPortNo, DISK_INFO_NOT_LOCATED);
        EXPECT_EQ(accepted[0].codeType, DISK_CODE_USB_NORMAL);
    }
}

namespace {

// A USB-family controller in its boot loader: identify says BOOT until a
// start request, then the scan image's name; the requests are kept.
class BootUsbCmd final : public testsupport::CCountingCMD {
public:
    int IdentifyDevice(BYTE* out, DWORD length) override {
        std::memset(out, 0, length);
        const std::string text = started ? "READID SCAN" : "BOOT";
        std::memcpy(out + 40, text.data(), text.size());
        return 1;
    }
    int WriteBuffer(BYTE* request, BYTE*, DWORD length) override {
        downloads.emplace_back(request, request + 12);
        downloadLen = length;
        return 1;
    }
    int ReadBuffer(BYTE* request, BYTE* out, DWORD length) override {
        reads.emplace_back(request, request + 8);
        std::memset(out, 0, length);
        out[0] = 0x00;
        out[1] = 0x01;
        out[3] = 0x20;  // the image starts at 0x20000100
        return 1;
    }
    int WriteBufferEx(BYTE* request, BYTE*, DWORD) override {
        starts.emplace_back(request, request + 8);
        started = true;
        return 1;
    }

    bool started = false;
    std::vector<std::vector<BYTE>> downloads, reads, starts;
    DWORD downloadLen = 0;
};

}  // namespace

// A USB-family drive in its boot loader takes its family's scan image from
// the folder beside the tool root, downloaded and started by the family's
// requests; a family without an image stays unreadable.
TEST_F(ScanTest, UsbFamilyBootLoaderTakesItsFamilysScanImage) {
    const std::string tool = root.Host() + "/tool";
    std::filesystem::create_directories(tool);
    const std::string saved = plat::ToolRoot();
    plat::SetToolRoot(tool);
    using Bytes = std::vector<BYTE>;
    const struct {
        int low, high;
        const char* folder;
        Bytes download, start;
        std::size_t reads;
    } cases[] = {
        {11, 15, "u2", {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
        {45, 49, "emmc", {0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 1, 0, 0x20}, 1},
        {16, 21, "u3", {0, 0, 0, 0, 0, 0, 0, 0x20, 3, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0x20}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        drivewatch::ResetScanImage();
        const std::string dir = root.Host() + "/Public/FWCode/" + c.folder;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/ReadIdScan.bin", std::ios::binary) << std::string(1100, 'x');  // 3 sectors
        BootUsbCmd cmd;
        CBasicCMD* p = &cmd;
        _STR_DISK_INFO rec;
        InitDiskInfo(rec, 0);
        drivewatch::CheckContext ctx;
        ctx.low = c.low;
        ctx.high = c.high;
        EXPECT_TRUE(drivewatch::LoadScan(rec, p, ctx));
        ASSERT_EQ(cmd.downloads.size(), 1u);
        EXPECT_EQ(cmd.downloads[0], c.download);
        EXPECT_EQ(cmd.downloadLen, 1536u) << "the image rounded up to whole sectors";
        ASSERT_EQ(cmd.starts.size(), 1u);
        EXPECT_EQ(cmd.starts[0], c.start);
        EXPECT_EQ(cmd.reads.size(), c.reads);
    }
    // U2 codes 6-10 have no scan image.
    drivewatch::ResetScanImage();
    BootUsbCmd cmd;
    CBasicCMD* p = &cmd;
    _STR_DISK_INFO rec;
    InitDiskInfo(rec, 0);
    drivewatch::CheckContext ctx;
    ctx.low = 6;
    ctx.high = 10;
    EXPECT_FALSE(drivewatch::LoadScan(rec, p, ctx));
    EXPECT_TRUE(cmd.downloads.empty());
    drivewatch::ResetScanImage();
    plat::SetToolRoot(saved);
}

// The simulated flash-disk controller in its boot loader runs the scan image
// the watcher sends it and is read, located and accepted.
TEST_F(ScanTest, U3DriveInItsBootLoaderRunsTheScanImageAndIsAccepted) {
    const std::string tool = root.Host() + "/tool";
    std::filesystem::create_directories(tool + "/log");
    const std::string saved = plat::ToolRoot();
    plat::SetToolRoot(tool);
    drivewatch::ResetScanImage();
    std::string image(2048, '\0');
    const std::string named = "CODENAMEREADID SCAN";
    image.replace(4, named.size(), named);
    std::filesystem::create_directories(root.Host() + "/Public/FWCode/u3");
    std::ofstream(root.Host() + "/Public/FWCode/u3/ReadIdScan.bin", std::ios::binary) << image;

    auto lorb = std::make_shared<devsim::SimLorbDrive>();
    auto& st = lorb->State();
    st.identify.assign(512, 0);
    const std::string boot = "U3A9 BOOT";
    std::copy(boot.begin(), boot.end(), st.identify.begin() + 40);
    st.efuse = drivewatch::kEfuseFullMark;
    st.fwInfo.assign(512, 0);
    st.fwInfo[0] = 0x2C;
    const std::string node = source_->AttachPassThrough("sdc", lorb);
    ASSERT_FALSE(node.empty());
    plat::Drives().SetPhysical(0, node);
    drivewatch::CheckContext ctx;
    ctx.low = 16;
    ctx.high = 21;
    ctx.usbBus = true;
    drivewatch::CLocate loc;
    loc.SetLocateMode(8, 3, 0);
    ctx.locate = [&](_STR_DISK_INFO& r) { loc.LocateDisk(r); };
    std::string lines;
    ctx.log = [&](const std::string&, const std::string& l, bool) { lines += l + "\n"; };
    _STR_DISK_INFO rec;
    InitDiskInfo(rec, 0);
    EXPECT_TRUE(drivewatch::CheckDiskValidity(rec, ctx)) << lines;
    EXPECT_NE(rec.diskPortNo, DISK_INFO_NOT_LOCATED);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(st.identify.data() + 40)), "READID SCAN");
    ASSERT_EQ(st.jumps.size(), 1u);
    if (rec.pCmd) rec.pCmd->CloseDevice();
    delete rec.pCmd;
    drivewatch::ResetScanImage();
    plat::SetToolRoot(saved);
}

namespace {

// A notifier whose boxes stay open until the test lets them go: it counts
// the boxes shown and the ones that returned.
struct HeldBoxes {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int shown = 0, returned = 0;
    std::vector<std::string> texts;
};

// Lets every box go and restores the default notifier and settings, however
// the test ends.
struct ReleaseBoxes {
    std::shared_ptr<HeldBoxes> held;
    ~ReleaseBoxes() {
        {
            std::lock_guard<std::mutex> lk(held->m);
            held->open = true;
            held->cv.notify_all();
        }
        plat::SetNotifier({});
        CSettingConf::ReleaseInstance();
        testsupport::RemoveTempToolFolder();
    }
};

}  // namespace

// A box the operator never answers holds up neither the scan nor the next
// one: the drive it is about is dropped at once, kind 4 comes, the list is
// free; the boxes end once answered, so no thread is left behind.
TEST_F(ScanTest, ANotifierThatNeverAnswersHoldsUpNoScan) {
    CSettingConf::ReleaseInstance();
    ASSERT_TRUE(CSettingConf::GetInstance()->SetMcuType(5));
    ASSERT_EQ(CSettingConf::GetInstance()->GetMcuTypeName(), "VaqPellHC");
    auto held = std::make_shared<HeldBoxes>();
    ReleaseBoxes release{held};
    plat::SetNotifier([held](HWND, const std::string& text, const std::string&, UINT) {
        std::unique_lock<std::mutex> lk(held->m);
        ++held->shown;
        held->texts.push_back(text);
        held->cv.notify_all();
        held->cv.wait(lk, [&] { return held->open; });
        ++held->returned;
        held->cv.notify_all();
        return IDOK;
    });
    auto shown = [&] {
        std::lock_guard<std::mutex> lk(held->m);
        return held->shown;
    };

    Window win;
    TarqSim::DriveConfig foreign;
    foreign.serial = SimulatedSerial(0);
    foreign.model = "Zelbo 900 SIM";  // no controller model of the configured type
    foreign.firmware = "CODE1.00";
    ASSERT_FALSE(source_->AttachTarq("sdb", std::make_shared<TarqSim::TarqSimDrive>(foreign)).empty());
    ASSERT_FALSE(source_->AttachTarq("sdc", Drive(1)).empty());
    Start(win.Handle());
    for (int scan = 1; scan <= 2; ++scan) {
        SCOPED_TRACE(scan);
        ASSERT_EQ(watcher_->StartScan(), 1);
        ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_SCAN_DONE) == scan; }, 20000));
        // The dropped drive is found again by the next scan and gets a box of its own.
        ASSERT_TRUE(WaitUntil([&] { return shown() == scan; }, 5000));
        const auto accepted = win.Of(DISK_EVENT_ACCEPTED);
        ASSERT_EQ(accepted.size(), 1u);
        EXPECT_EQ(accepted[0].diskPhyNo, 1);
        const auto listed = watcher_->Records();
        ASSERT_EQ(listed.size(), 1u) << "the foreign drive is dropped, not kept waiting for the box";
        const auto before = std::chrono::steady_clock::now();
        _STR_DISK_INFO rec;
        EXPECT_EQ(watcher_->GetDiskInfo(accepted[0].diskPortNo, &rec), 1);
        EXPECT_EQ(rec.diskPhyNo, 1);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    }
    {
        std::unique_lock<std::mutex> lk(held->m);
        EXPECT_EQ(held->texts, (std::vector<std::string>(2, "MCU type not support!")));
        held->open = true;
        held->cv.notify_all();
        // Answered, every box's thread returns: none outlives the test.
        EXPECT_TRUE(held->cv.wait_for(lk, std::chrono::seconds(10), [&] { return held->returned == held->shown; }));
    }
}

// The simulated U2 and eMMC controllers in their boot loaders take the
// family's scan image by the family's own download and start requests, run
// it under the name it carries, and are read, located and accepted.
TEST_F(ScanTest, U2AndEmmcDrivesInTheirBootLoadersRunTheNamedScanImage) {
    const std::string tool = root.Host() + "/tool";
    std::filesystem::create_directories(tool + "/log");
    const std::string saved = plat::ToolRoot();
    plat::SetToolRoot(tool);
    std::string image(1100, '\0');
    const std::string named = "CODENAMEREADID SCAN";
    image.replace(4, named.size(), named);
    auto u2 = std::make_shared<devsim::SimUsbDiskDrive>();
    auto emmc = std::make_shared<devsim::SimXarnDrive>();
    const struct {
        const char* folder;
        int low, high;
        const char* boot;
        std::shared_ptr<plat::IPassThrough> device;
        devsim::SimControllerState& state;
    } cases[] = {
        {"u2", 11, 15, "U2D3 BOOT", u2, u2->State()},
        {"emmc", 45, 49, "EM47 BOOT", emmc, emmc->State()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        drivewatch::ResetScanImage();
        std::filesystem::create_directories(root.Host() + "/Public/FWCode/" + c.folder);
        std::ofstream(root.Host() + "/Public/FWCode/" + c.folder + "/ReadIdScan.bin", std::ios::binary) << image;
        auto& st = c.state;
        st.identify.assign(1024, 0);
        std::memcpy(st.identify.data() + 40, c.boot, std::strlen(c.boot));
        const std::string node = source_->AttachPassThrough("sdc", c.device);
        ASSERT_FALSE(node.empty());
        plat::Drives().SetPhysical(0, node);
        drivewatch::CheckContext ctx;
        ctx.low = c.low;
        ctx.high = c.high;
        ctx.usbBus = true;
        drivewatch::CLocate loc;
        loc.SetLocateMode(8, 3, 0);
        ctx.locate = [&](_STR_DISK_INFO& r) { loc.LocateDisk(r); };
        std::string lines;
        ctx.log = [&](const std::string&, const std::string& l, bool) { lines += l + "\n"; };
        _STR_DISK_INFO rec;
        InitDiskInfo(rec, 0);
        EXPECT_TRUE(drivewatch::CheckDiskValidity(rec, ctx)) << lines;
        EXPECT_NE(rec.diskPortNo, DISK_INFO_NOT_LOCATED);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(st.identify.data() + 40)), "READID SCAN");
        EXPECT_EQ(st.jumps.size(), 1u);
        if (rec.pCmd) rec.pCmd->CloseDevice();
        delete rec.pCmd;
        source_->Detach("sdc");
    }
    drivewatch::ResetScanImage();
    plat::SetToolRoot(saved);
}

namespace {

// A controller whose CEs answer the flash-ID read with the IDs given.
class CeIdCmd final : public testsupport::CCountingCMD {
public:
    explicit CeIdCmd(std::vector<std::array<BYTE, 6>> ids) : m_ids(std::move(ids)) {}
    int ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) override {
        if (selector[1] >= m_ids.size() || length < 17) return 0;
        std::memset(out, 0, length);
        std::memcpy(out, m_ids[selector[1]].data(), 6);
        return 1;
    }

private:
    std::vector<std::array<BYTE, 6>> m_ids;
};

}  // namespace

// A U2 drive keeps the first listed ID as the reference for all its CEs, so
// a listed CE unlike it counts as absent; a U3 drive judges each CE alone.
TEST_F(ScanTest, U2CesUnlikeTheFirstListedOneAreAbsentU3CesStandAlone) {
    const std::string tool = root.Host() + "/tool";
    std::filesystem::create_directories(tool + "/public/Conf");
    std::filesystem::create_directories(root.Host() + "/U2");
    const std::string saved = plat::ToolRoot();
    plat::SetToolRoot(tool);
    const std::string listed = "[Part 2CC40832A600]\nx=1\n[Part 98DE94937650]\nx=1\n";
    std::ofstream(root.Host() + "/U2/Flash.ini") << listed;
    std::ofstream(tool + "/public/Conf/flash.ini") << listed;
    const std::array<BYTE, 6> a{0x2C, 0xC4, 0x08, 0x32, 0xA6, 0x00}, b{0x98, 0xDE, 0x94, 0x93, 0x76, 0x50},
        unlisted{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    constexpr BYTE X = DISK_INFO_ABSENT;
    const struct {
        const char* name;
        int low, high;
        std::vector<std::array<BYTE, 6>> ids;
        std::array<BYTE, 8> ces;
    } cases[] = {
        {"U2", 11, 15, {a, a, b, a, unlisted, a, b, a}, {0, 0, X, 0, X, 0, X, 0}},
        {"U2, first CE unlisted", 11, 15, {unlisted, b, a, b, b, b, b, b}, {X, 0, X, 0, 0, 0, 0, 0}},
        {"U3", 16, 21, {a, a, b, a, unlisted, a, b, a}, {0, 0, 0, 0, X, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CeIdCmd cmd(c.ids);
        drivewatch::CheckContext ctx;
        ctx.low = c.low;
        ctx.high = c.high;
        _STR_DISK_INFO rec;
        InitDiskInfo(rec, 0);
        ASSERT_TRUE(drivewatch::GetDiskModel(rec, cmd, ctx));
        EXPECT_EQ(std::vector<BYTE>(rec.ceMap[0], rec.ceMap[0] + 8), std::vector<BYTE>(c.ces.begin(), c.ces.end()));
        EXPECT_EQ(rec.chMap[0], 0);
        // Every CE's ID text is kept, listed or not.
        for (std::size_t ce = 0; ce < 8; ++ce) {
            char text[13];
            const auto& id = c.ids[ce];
            std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", id[0], id[1], id[2], id[3], id[4], id[5]);
            EXPECT_STREQ(rec.flashId[0][ce], text) << ce;
        }
    }
    plat::SetToolRoot(saved);
}

// Which drives a scan takes: with the scan-all flag 0 only those with a
// volume letter, never one whose first letter is the excluded one (in either
// case); two scans started back to back end with one kind 4, after both.
TEST_F(ScanTest, ScansTakeDrivesByLetterAndTwoBackToBackEndWithOneNotice) {
    char letter = 0;
    const struct {
        const char* name;
        int scanAll;
        bool exclude;
        std::set<int> numbers;
    } cases[] = {
        {"every drive, two scans at once", 1, false, {0, 1}},
        {"only drives with a letter", 0, false, {0}},
        {"not the excluded letter", 1, true, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* source = new CSimSource(testsupport::SysfsTree("two-hubs"));
        CTessoly watcher(std::make_unique<drivewatch::CLocate>());
        watcher.SetDeviceSource(std::unique_ptr<IDeviceSource>(source));
        ASSERT_FALSE(source->AttachTarq("sdb", Drive(0)).empty());
        ASSERT_FALSE(source->AttachTarq("sdc", Drive(1)).empty());
        ASSERT_TRUE(source->Mount("sdb", "/media/op/DRIVE"));
        Window win;
        _STR_MONITOR_CFG cfg{};
        cfg.lowCode = 58;
        cfg.highCode = 69;
        cfg.locateMode = 3;
        cfg.hWnd = win.Handle();
        cfg.protocol = 1;
        cfg.scanAll = c.scanAll;
        cfg.portCount = 8;
        watcher.Init(cfg);
        if (c.exclude) {
            ASSERT_NE(letter, 0);
            watcher.SetExcludedDrive(static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
        }
        ASSERT_EQ(watcher.StartScan(), 1);
        if (c.numbers.size() == 2) {
            ASSERT_EQ(watcher.StartScan(), 1);
        }
        ASSERT_TRUE(WaitUntil([&] { return win.Count(DISK_EVENT_SCAN_DONE) == 1; }, 20000));
        const auto events = win.Events();
        std::set<int> numbers;
        for (const auto& [kind, rec] : events)
            if (kind == DISK_EVENT_ACCEPTED) {
                numbers.insert(rec->diskPhyNo);
                if (rec->diskPhyNo == 0) letter = rec->diskLetters[0];
            }
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(events.back().first, DISK_EVENT_SCAN_DONE) << "kind 4 comes after every drive of both scans";
        if (c.numbers.size() == 2) {
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(letter))) << int(letter);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_EQ(win.Count(DISK_EVENT_SCAN_DONE), 1);
        }
    }
}

namespace {

// Passes everything on to the drive and notes, per open, how the requests
// came: "ata" for ATA commands, else the SCSI form ("scsi" or "direct").
class TransportLog final : public plat::IPassThrough {
public:
    TransportLog(std::shared_ptr<plat::IPassThrough> inner, std::shared_ptr<std::vector<std::set<std::string>>> opens)
        : m_inner(std::move(inner)), m_opens(std::move(opens)), m_index(m_opens->size()) {
        m_opens->emplace_back();
    }
    std::string Node() const override { return m_inner->Node(); }
    void ExecScsi(const plat::ScsiRequest& req, plat::ScsiResult& res) override {
        (*m_opens)[m_index].insert(req.directIo ? "direct" : "scsi");
        m_inner->ExecScsi(req, res);
    }
    void ExecAta(const plat::AtaRequest& req, plat::AtaResult& res) override {
        (*m_opens)[m_index].insert("ata");
        m_inner->ExecAta(req, res);
    }

private:
    std::shared_ptr<plat::IPassThrough> m_inner;
    std::shared_ptr<std::vector<std::set<std::string>>> m_opens;
    std::size_t m_index;
};

}  // namespace

// Protocol 0 ("try all") gives a drive that never enters vendor mode four
// more tries, one per device-I/O type, before it is dropped; another
// protocol drops it after the first.
TEST_F(ScanTest, ProtocolZeroTriesEveryDeviceIoTypeBeforeItDropsTheDrive) {
    for (BYTE protocol : {BYTE{0}, BYTE{1}}) {
        SCOPED_TRACE(int(protocol));
        auto drive = Drive(0);
        drive->InjectFault(TarqSim::Fault::IgnoreUnlock, -1);
        auto opens = std::make_shared<std::vector<std::set<std::string>>>();
        const std::string node = source_->Attach(
            "sdb", [drive, opens](const std::string& n) { return std::make_shared<TransportLog>(drive->Open(n), opens); });
        ASSERT_FALSE(node.empty());
        plat::Drives().SetPhysical(0, node);
        drivewatch::CheckContext ctx;
        ctx.low = 58;
        ctx.high = 69;
        ctx.protocol = protocol;
        _STR_DISK_INFO rec;
        InitDiskInfo(rec, 0);
        EXPECT_FALSE(drivewatch::SsdCheckDiskValidity(rec, ctx));
        // The first try takes type 1 (the protocol names none); the SCSI
        // types 0 and 1, then the ATA types 2 and 3 follow.
        using Opens = std::vector<std::set<std::string>>;
        const std::set<std::string> scsi{"scsi"}, ata{"ata"};
        const Opens expected = protocol == 0 ? Opens{scsi, scsi, scsi, ata, ata} : Opens{scsi};
        EXPECT_EQ(*opens, expected);
        delete rec.pCmd;
        source_->Detach("sdb");
    }
}

// In locate mode 2 a U2 or U3 drive reports its own port (its hub number and
// port in the answer); an all-zero answer, or a family without the request,
// drops the drive.
TEST_F(ScanTest, LocateModeTwoTakesThePortTheDriveReportsForItself) {
    const std::string tool = root.Host() + "/tool";
    std::filesystem::create_directories(tool + "/log");
    const std::string saved = plat::ToolRoot();
    plat::SetToolRoot(tool);
    const struct {
        const char* name;
        int low, high;
        SimFamily family;
        BYTE hub, port;
        bool accepted;
    } cases[] = {
        {"U2", 11, 15, SimFamily::UsbDisk, 2, 5, true},
        {"U3", 16, 21, SimFamily::Lorb, 1, 6, true},
        {"U2 answering zeros", 11, 15, SimFamily::UsbDisk, 0, 0, false},
        {"eMMC has no own-port request", 45, 49, SimFamily::Xarn, 2, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<plat::IPassThrough> device;
        devsim::SimControllerState* state = nullptr;
        const char* project = "";
        switch (c.family) {
            case SimFamily::UsbDisk: {
                auto d = std::make_shared<devsim::SimUsbDiskDrive>();
                state = &d->State();
                device = d;
                project = "U2D3 CODE 1.00";
                break;
            }
            case SimFamily::Lorb: {
                auto d = std::make_shared<devsim::SimLorbDrive>();
                state = &d->State();
                device = d;
                project = "U3A9 CODE 1.00";
                break;
            }
            default: {
                auto d = std::make_shared<devsim::SimXarnDrive>();
                state = &d->State();
                device = d;
                project = "EM47 CODE 1.00";
                break;
            }
        }
        state->identify.assign(1024, 0);
        std::memcpy(state->identify.data() + 40, project, std::strlen(project));
        state->efuse = drivewatch::kEfuseFullMark;
        state->fwInfo.assign(512, 0);  // flash-ID reads: one unlisted ID, no error byte
        state->fwInfo[0] = 0x2C;
        state->hubNumber = c.hub;
        state->ownPort = c.port;
        const std::string node = source_->AttachPassThrough("sdc", device);
        ASSERT_FALSE(node.empty());
        plat::Drives().SetPhysical(0, node);
        drivewatch::CheckContext ctx;
        ctx.low = c.low;
        ctx.high = c.high;
        ctx.usbBus = true;
        ctx.locateMode = 2;
        ctx.locate = [](_STR_DISK_INFO& r) { r.diskPortNo = static_cast<BYTE>(r.reportedPortNo); };
        std::string lines;
        ctx.log = [&](const std::string&, const std::string& l, bool) { lines += l + "\n"; };
        _STR_DISK_INFO rec;
        InitDiskInfo(rec, 0);
        EXPECT_EQ(drivewatch::CheckDiskValidity(rec, ctx), c.accepted) << lines;
        if (c.accepted) {
            EXPECT_EQ(rec.reportedPortNo, c.port);
        }
        if (rec.pCmd) rec.pCmd->CloseDevice();
        delete rec.pCmd;
        source_->Detach("sdc");
    }
    plat::SetToolRoot(saved);
}
