// Flow dispatch by MP kind, the frame every flow opens, EndProduction, and
// the object's process-wide members.
#include "production/MultiProduction.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "deviceio/CdbFields.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"
#include "production/ProgressReport.h"
#include "tests/support/PackedRunLog.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/DynamicSymbols.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RecordedStep;

// The tests judge a run by what it leaves outside the object: the steps posted to the window, the
// run folder or packed log below UI_3/log, and the debug log inside it. The helpers here read the
// folders back, or put a simulated drive behind the record for flows that get far enough to talk
// to one.
class MultiProductionTest : public prodtest::ProductionTest {
protected:
    // A simulated main-controller drive on disk 7, opened through the command set.
    struct SimDriveOnDisk7 {
        // Members are built in this order and destroyed in reverse: the guard needs the opener at
        // once, and the command set goes before the drive and the opener it was opened through.
        std::shared_ptr<TarqSim::TarqSimOpener> opener = std::make_shared<TarqSim::TarqSimOpener>();
        plat::ScopedDeviceOpener guard{opener};
        std::shared_ptr<TarqSim::TarqSimDrive> drive = std::make_shared<TarqSim::TarqSimDrive>();
        CTarqCMD cmd;
        bool Open() {
            // The registry is process-wide, so entries left by another test are dropped before
            // disk 7 is attached. A test that calls Open closes the device and clears the registry
            // again at its end.
            plat::Drives().Clear();
            opener->AttachDisk(7, drive);
            _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
            return cmd.Init(&b) == 1 && cmd.OpenDevice(7, "", 1) == 1;
        }
    };

    // The run folders below UI_3/log, by name.
    std::set<std::string> RunFolders() const {
        std::set<std::string> out;
        const fs::path log = root.HostPath("UI_3/log");
        // A run that writes nothing may leave no log folder at all, and a directory_iterator on a
        // missing path throws. The empty set is the answer in that case.
        if (!fs::is_directory(log)) return out;
        for (const auto& e : fs::directory_iterator(log)) {
            // Packed logs are plain files and are not counted here; a test that expects them looks
            // through the folder itself.
            if (e.is_directory()) out.insert(e.path().filename().string());
        }
        return out;
    }
    // The flow a run folder's debug log names ("!<flow>" on its lines).
    std::string FlowOf(const std::string& folder) const {
        const std::string log = root.ReadFile("UI_3/log/" + folder + "/debuglog.txt");
        std::smatch m;
        // The first match decides, and the name ends at the first character that is not a letter.
        // A log without such a mark gives an empty string, which fails the caller's comparison.
        return std::regex_search(log, m, std::regex("!([A-Za-z]+)")) ? m[1].str() : std::string();
    }
};

TEST_F(MultiProductionTest, StoredMpTypesReachTheirFlows) {
    const struct {
        int stored;
        std::int32_t firstKind;
        std::int32_t duration;
        const char* logPattern;
        const char* flow;
        const char* result;  // the end of the result text
    } cases[] = {
        // MP kinds 0 and 6 run the normal flow: normalmpflow_test.cpp; the QC
        // test (5): qctest_test.cpp; the fly-code replacement (3) and the
        // product update (6): replaceflycode_test.cpp, updateproduct_test.cpp.
        // Without a drive the code manager of the boot test and of the
        // upgrade refuses (17).
        {2, 0, 120, "^\\d{14}_BT_7$", "BootTest", ":5017:]"},
        {4, 0, 120, "^\\d{14}_MP_LE_Po3_7$", "UpgradeCode", ":5017:]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetPrivate("DEBUG", "MP_TYPE", std::to_string(c.stored));
        window->Clear();
        // Taken before the run, so that the folder the flow adds can be told from those already
        // there.
        const std::set<std::string> before = RunFolders();
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        EXPECT_FALSE(mp.Production()) << "no flow passes without its drive";
        const auto steps = window->Steps();
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_EQ(steps[0].kind, c.firstKind);
        EXPECT_EQ(steps[0].duration, c.duration);
        EXPECT_EQ(steps[1].kind, 254);
        EXPECT_EQ(steps[1].flag, 0);
        const std::string text = steps[1].Text(2, 128);
        const std::string end = c.result;
        // The size is compared first, since a text shorter than the expected end would make the
        // subtraction wrap and compare throw out_of_range.
        EXPECT_TRUE(text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) << text;
        // One new run folder, named as the flow names it.
        std::set<std::string> added;
        for (const std::string& f : RunFolders()) {
            if (!before.count(f)) added.insert(f);
        }
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(std::regex_match(*added.begin(), std::regex(c.logPattern))) << *added.begin();
        EXPECT_EQ(FlowOf(*added.begin()), c.flow);
        // Without this a following run in the same second on the same port would find its name
        // taken and get a suffix such as _1, which the patterns in the table do not accept.
        fs::remove_all(root.HostPath("UI_3/log/" + *added.begin()));
    }
}

// Type 7 has no flow, so Production returns false before a frame is opened: neither a start step
// nor a run folder may appear.
TEST_F(MultiProductionTest, UnknownMpTypeSendsNothing) {
    SetPrivate("DEBUG", "MP_TYPE", "7");
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    EXPECT_FALSE(mp.Production());
    EXPECT_TRUE(window->Steps().empty());
    EXPECT_TRUE(RunFolders().empty());
}

// With MP type 0 the RDT switch takes the run away from the normal flow, and the SPI switch then
// selects between the two downloads. Both fail for want of a drive, yet still have to post their
// start and end steps and name their flow in the log.
TEST_F(MultiProductionTest, RdtTestChoosesItsFlowByScanKind) {
    SetPrivate("DEBUG", "MP_TYPE", "0");
    SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "True");
    SetParam("TEST_PROCEDURE", "IS_DOWNLOAD_ISP", "True");
    const struct {
        const char* storedScan;  // stored SCAN_TYPE
        const char* spi;
        const char* logPattern;
        const char* flow;
    } cases[] = {
        // Scan kind 7 runs the normal flow: normalmpflow_test.cpp.
        {"1", "False", "^\\d{14}_MP_LE_Po3_7$", "DownloadRDTScanFlow"},
        {"1", "True", "^\\d{14}_BT_7$", "SPIDownloadRDTScanFlow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storedScan);
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", c.storedScan);
        SetParam("TEST_PROCEDURE", "IS_SPI_RDT", c.spi);
        window->Clear();
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        EXPECT_FALSE(mp.Production());
        const auto steps = window->Steps();
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_EQ(steps[0].kind, 0);
        const auto folders = RunFolders();
        // The two flows leave different traces, so the branch follows what is found on disk: a
        // packed file is unpacked to reach its debug log, a folder is read directly.
        if (folders.empty()) {
            // The NAND download packs its log on every run and leaves no folder.
            std::vector<fs::path> packed;
            for (const auto& e : fs::directory_iterator(root.HostPath("UI_3/log"))) packed.push_back(e.path());
            ASSERT_EQ(packed.size(), 1u);
            std::string name = packed[0].filename().string();
            // The suffix "_fail.bin" has 9 characters. A shorter name would make size() - 9 wrap
            // and substr throw.
            ASSERT_GT(name.size(), 9u);
            EXPECT_EQ(name.substr(name.size() - 9), "_fail.bin");
            EXPECT_TRUE(std::regex_match(name.substr(0, name.size() - 9), std::regex(c.logPattern))) << name;
            std::string entry, log;
            // If the record is absent, log stays empty and the regex assertion below reports it.
            for (const auto& r : testsupport::UnpackRecords(testsupport::ZipEntry(packed[0].string(), entry)))
                if (r.first == "\\debuglog.txt") log = r.second;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(log, m, std::regex("!([A-Za-z]+)")));
            EXPECT_EQ(m[1].str(), c.flow);
        } else {
            ASSERT_EQ(folders.size(), 1u);
            EXPECT_TRUE(std::regex_match(*folders.begin(), std::regex(c.logPattern))) << *folders.begin();
            EXPECT_EQ(FlowOf(*folders.begin()), c.flow);
        }
        fs::remove_all(root.HostPath("UI_3/log"));
    }
}

TEST_F(MultiProductionTest, RdtRunWithoutDownloadTouchesNothing) {
    SimDriveOnDisk7 sim;
    ASSERT_TRUE(sim.Open());
    auto& simDrive = sim.drive;
    CTarqCMD& cmd = sim.cmd;
    // Opening the drive may already have sent commands. They are dropped here so that the empty
    // list checked below speaks for the production run alone.
    simDrive->ClearLog();
    rec.pCmd = &cmd;

    SetPrivate("DEBUG", "MP_TYPE", "0");
    SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "True");
    SetParam("TEST_PROCEDURE", "SCAN_TYPE", "1");
    SetParam("TEST_PROCEDURE", "IS_DOWNLOAD_ISP", "False");
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    // With the download switched off there is nothing to do, which counts as a pass: true is
    // returned, with no command, step or folder.
    EXPECT_TRUE(mp.Production());
    EXPECT_TRUE(simDrive->Commands().empty());
    EXPECT_TRUE(window->Steps().empty());
    EXPECT_TRUE(RunFolders().empty());
    cmd.CloseDevice();
    plat::Drives().Clear();
}

TEST_F(MultiProductionTest, ASwitchedParameterFileIsLoadedBeforeTheMpType) {
    // A second parameter file that asks for the QC test; UI.conf names it.
    const std::string other = root.ReadFile("ssd/conf/MP_B47R_1TB.conf");
    // The second file is a byte copy of the first, so the two differ in path alone and the path is
    // what the test can check.
    root.WriteFile("ssd/conf/Other.conf", other);
    EXPECT_EQ(Conf()->GetCfgFilePath(), Conf()->GetCfgPath());
    // The change is written to UI.conf on disk after the configuration object has loaded its first
    // file, so it takes effect through a reload.
    PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("CFG", "CFG_PATH", "\\ssd\\conf\\Other.conf");
    SetPrivate("DEBUG", "MP_TYPE", "5");
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    // The return value is left unchecked, because the test cares about which parameter file is
    // loaded and not about how the flow ends.
    mp.Production();
    EXPECT_NE(Conf()->GetCfgFilePath().find("Other.conf"), std::string::npos);
}

TEST_F(MultiProductionTest, EndProductionReportsIndex160) {
    SetPrivate("DEBUG", "IS_OUTPUT_DMP", "True");
    CMultiProduction mp;
    // A null record is refused, and the same object can still be given a valid one afterwards.
    EXPECT_FALSE(mp.Init(nullptr));
    ASSERT_TRUE(mp.Init(&rec));
    // The call itself succeeds although the result it reports is an error: the return value tells
    // that the frame was opened and closed, not that a flow ran.
    EXPECT_TRUE(mp.EndProduction());
    const auto steps = window->Steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].kind, 0);
    EXPECT_EQ(steps[0].disk, 7);
    EXPECT_EQ(steps[0].start, 0);
    EXPECT_EQ(steps[0].end, 70);
    EXPECT_TRUE(std::regex_match(steps[0].Text(32, 32), std::regex("AA\\d{10}"))) << steps[0].Text(32, 32);
    EXPECT_EQ(steps[1].kind, 254);
    EXPECT_EQ(steps[1].flag, 0);
    EXPECT_EQ(steps[1].start, 100);
    EXPECT_EQ(steps[1].end, 100);
    // The code stands in the first two bytes, low byte first, with the text after it from offset
    // 2. Index 160 is reported as 5000 + 160 = 5160, which is 0x1428 and so the bytes 28 14.
    EXPECT_EQ(CdbFields::GetLe16(&steps[1].data[0]), 5160);
    EXPECT_EQ(steps[1].Text(2, 128), "[5160:5160:The flow is not available]");

    const auto folders = RunFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::regex_match(*folders.begin(), std::regex("^\\d{14}_MP_LE_Po3_7$"))) << *folders.begin();
    const auto dumps = window->Dumps();
    // One dump notice goes out because IS_OUTPUT_DMP is on, and it must name this run's folder and
    // the detail file in it.
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].port, 3);
    EXPECT_NE(dumps[0].text.find(*folders.begin()), std::string::npos);
    EXPECT_NE(dumps[0].text.find("ExceptionDetailInfo.bin"), std::string::npos);
}

TEST_F(MultiProductionTest, RunsWithinOneSecondKeepTheirOwnLogFolders) {
    // The names differ only after the time stamp; three runs on the port in
    // (almost always) one second: name, name_1, name_2, each with its log.
    for (int i = 0; i < 3; ++i) {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        ASSERT_TRUE(mp.EndProduction());
    }
    const auto folders = RunFolders();
    ASSERT_EQ(folders.size(), 3u);
    std::map<std::string, int> byTime;
    for (const std::string& f : folders) {
        EXPECT_TRUE(std::regex_match(f, std::regex("^\\d{14}_MP_LE_Po3_7(_[12])?$"))) << f;
        EXPECT_TRUE(root.Exists("UI_3/log/" + f + "/ExceptionDetailInfo.bin") ||
                    root.Exists("UI_3/log/" + f + "/debuglog.txt"))
            << f;
        // The first 14 characters are the time stamp, so the map counts how many runs fell into
        // one second.
        ++byTime[f.substr(0, 14)];
    }
    // Runs of one second took suffixes in order.
    for (const auto& [time, n] : byTime)
        for (int k = 1; k < n; ++k) EXPECT_EQ(folders.count(time + "_MP_LE_Po3_7_" + std::to_string(k)), 1u) << time;
}

TEST_F(MultiProductionTest, ARunNeverTakesTheNameOfAPackedLog) {
    // A packed run leaves only "<name>.bin" or "<name>_fail.bin" behind; the
    // names of this second and the next two are held by packed logs of both
    // kinds, so the run must take a suffix that neither form holds.
    const std::time_t now = std::time(nullptr);
    std::set<std::string> packed;
    // The run may start a moment after now was taken, so the following two seconds are prepared as
    // well. A run that started later than that would find its plain name free and fail the test.
    for (int s = 0; s < 3; ++s) {
        const std::time_t t = now + s;
        std::tm local{};
        ASSERT_NE(::localtime_r(&t, &local), nullptr);
        char stamp[32] = {};
        std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local);
        const std::string base = std::string(stamp) + "_MP_LE_Po3_7";
        root.WriteFile("UI_3/log/" + base + ".bin", "earlier run");
        // The plain name is held by a passed run's file and _1 by a failed run's file. A search
        // that looked at just one of the two forms would stop too early; _2 is the first name free
        // in both.
        root.WriteFile("UI_3/log/" + base + "_1_fail.bin", "earlier failed run");
        packed.insert(base);
        packed.insert(base + "_1");
    }
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    ASSERT_TRUE(mp.EndProduction());
    const auto folders = RunFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::regex_match(*folders.begin(), std::regex("^\\d{14}_MP_LE_Po3_7_2$"))) << *folders.begin();
    EXPECT_EQ(packed.count(*folders.begin()), 0u);
}

TEST_F(MultiProductionTest, MoveLogToAppendsTheSerialMadeSafe) {
    SetUserCfg("OPTION", "MOVE_LOG_TO", "True");
    // A slash or a space in the serial becomes an underscore, and a serial of just two dots
    // becomes a single one, so the name cannot lead out of the log folder. Dots inside a longer
    // serial stay. Serials are cut at 64 characters, an empty one leaves the trailing separator,
    // and a device name of NUL or '/' is replaced by an underscore as well.
    const struct {
        std::string serial;
        char dev;
        std::string suffix;
    } cases[] = {
        {"SN-42", 'E', "_MP_LE_Po3_7_SN-42"},
        {"", 'E', "_MP_LE_Po3_7_"},
        {"..", 'E', "_MP_LE_Po3_7__"},
        {"../../evil", 'E', "_MP_LE_Po3_7_.._.._evil"},
        {std::string(80, 'x'), '\0', "_MP_L__Po3_7_" + std::string(64, 'x')},
        {"a b", '/', "_MP_L__Po3_7_a_b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        SetFieldText(rec.assignedSerialNo, sizeof(rec.assignedSerialNo), c.serial);
        rec.szDevName[0] = c.dev;
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        ASSERT_TRUE(mp.EndProduction());
        const auto folders = RunFolders();
        ASSERT_EQ(folders.size(), 1u);
        const std::string& name = *folders.begin();
        // The length is asserted first so that substr(14) cannot run past the end. For the
        // 80-character serial it is 14 for the stamp, 13 for the fixed part and 64 for the serial,
        // 91 in all.
        ASSERT_EQ(name.size(), 14 + c.suffix.size()) << name;
        EXPECT_EQ(name.substr(14), c.suffix);
        fs::remove_all(root.HostPath("UI_3/log"));
    }
}

TEST_F(MultiProductionTest, EightPortsEndAtOnce) {
    // The vector gets its full size before any thread starts, so the record addresses handed to
    // Init stay valid throughout.
    std::vector<_STR_DISK_PARAM> recs(8);
    for (BYTE port = 0; port < 8; ++port) {
        drive->FillDiskParam(recs[port], port, static_cast<BYTE>(10 + port));
        recs[port].hMainWnd = window->Handle();
    }
    std::vector<std::thread> threads;
    std::atomic<int> passed{0};
    for (BYTE port = 0; port < 8; ++port) {
        // The port is captured by value because the loop changes it while the threads run; the
        // rest is shared by reference and outlives them through the join below.
        threads.emplace_back([&, port] {
            CMultiProduction mp;
            // The object lives and dies inside its thread. The counter is atomic, and the
            // expectations are left to the main thread after the join.
            if (mp.Init(&recs[port]) && mp.EndProduction()) ++passed;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), 8);
    EXPECT_EQ(CMultiProduction::LiveCount(), 0u);

    std::set<std::string> serials;
    for (BYTE port = 0; port < 8; ++port) {
        const auto steps = window->StepsOf(static_cast<BYTE>(10 + port));
        ASSERT_EQ(steps.size(), 2u) << int(port);
        EXPECT_EQ(steps[0].kind, 0);
        EXPECT_EQ(steps[1].kind, 254);
        serials.insert(steps[0].Text(32, 32));
    }
    // Eight different, non-empty serials show that ports running side by side are not handed the
    // same one.
    EXPECT_EQ(serials.size(), 8u);
    EXPECT_FALSE(serials.count(""));
    const auto folders = RunFolders();
    EXPECT_EQ(folders.size(), 8u);
    for (BYTE port = 0; port < 8; ++port) {
        // Port 0 runs on disk 10 and port 7 on disk 17, so the tails go from _Po0_10 to _Po7_17
        // and one folder must end in each.
        const std::string tail = "_Po" + std::to_string(port) + "_" + std::to_string(10 + port);
        EXPECT_EQ(std::count_if(folders.begin(), folders.end(),
                                [&](const std::string& f) { return f.ends_with(tail); }),
                  1)
            << tail;
    }
}

TEST(MultiProductionStatics, CountsLocksEventsAndCopies) {
    // The count is process-wide, so the test compares against its value at the start and does not
    // assume zero.
    const unsigned long before = CMultiProduction::LiveCount();
    std::mutex* lock = &CMultiProduction::statisticRdtBadBlkFileOp();
    {
        CMultiProduction a;
        auto b = std::make_unique<CMultiProduction>();
        EXPECT_EQ(CMultiProduction::LiveCount(), before + 2);
        _STR_DISK_PARAM rec{};
        ASSERT_TRUE(a.Init(&rec));
        *b = a;
        // Assignment copies the pointer to the disk record and not the record itself, so both
        // objects work on the caller's one. The copy is a live object of its own, and destroying
        // it lowers the count by one.
        EXPECT_EQ(b->GetDiskParam(), &rec);
        b.reset();
        EXPECT_EQ(CMultiProduction::LiveCount(), before + 1);
    }
    EXPECT_EQ(CMultiProduction::LiveCount(), before);
    // The lock outlives every object and stays the same one.
    EXPECT_EQ(&CMultiProduction::statisticRdtBadBlkFileOp(), lock);
    {
        // Taking the lock after the objects are gone shows it is still usable and was not left
        // held; a held one would hang the test here.
        std::lock_guard<std::mutex> g(*lock);
    }

    EXPECT_FALSE(CMultiProduction::IsReplaceEventSet(0));
    CMultiProduction::InitReplaceEvent();
    // InitReplaceEvent sets the events of all indices below MP_REPLACE_EVENT_NUM. The count itself
    // is out of range and answers false, and after ReleaseReplaceEvent index 0 reads as not set
    // again.
    for (std::size_t i = 0; i < MP_REPLACE_EVENT_NUM; ++i) EXPECT_TRUE(CMultiProduction::IsReplaceEventSet(i));
    EXPECT_FALSE(CMultiProduction::IsReplaceEventSet(MP_REPLACE_EVENT_NUM));
    CMultiProduction::ReleaseReplaceEvent();
    EXPECT_FALSE(CMultiProduction::IsReplaceEventSet(0));

    CMyMutex m1;
    CMyMutex m2;
    EXPECT_NE(&m1.Get(), &m2.Get());
    m2 = m1;
    // Assigning a CMyMutex makes both objects refer to one underlying mutex, so copies exclude
    // each other. Before the assignment they were two separate locks.
    EXPECT_EQ(&m1.Get(), &m2.Get());
}

// Starting rfind at position 0 permits a match there and nowhere else, so the rest of the string
// is not searched.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The framework gives the thread manager the production object and the
// mutex class; besides them only the platform's process-wide entry points
// (one window registry, clock and notifier for every library of the process)
// leave the library.
TEST(Drenvik, DynamicSymbolsAreTheProductionObjectTheMutexAndTheProcessWidePlatform) {
    const std::vector<std::string> symbols = testsupport::DefinedDynamicSymbols(DRENVIK_LIBRARY);
    // An empty list would let the check for foreign names pass without having looked at anything.
    ASSERT_FALSE(symbols.empty()) << DRENVIK_LIBRARY;
    std::vector<std::string> foreign;
    for (const std::string& s : symbols) {
        // The names compared are demangled. A symbol newly visible outside the library fails the
        // test until it is hidden or added to this list, and the message lists all such names at
        // once.
        const bool ours = StartsWith(s, "CMultiProduction::") || StartsWith(s, "CMyMutex::") ||
                          s == "typeinfo for CMultiProduction" || s == "typeinfo name for CMultiProduction" ||
                          s == "typeinfo for CMyMutex" || s == "typeinfo name for CMyMutex" || StartsWith(s, "plat::") ||
                          s == "ReservedSerials()" || s == "GivenSerials()";
        if (!ours) foreign.push_back(s);
    }
    std::string list;
    for (const std::string& s : foreign) list += "  " + s + "\n";
    EXPECT_TRUE(foreign.empty()) << foreign.size() << " more exported:\n" << list;

    // What the thread manager calls is there.
    const std::set<std::string> have(symbols.begin(), symbols.end());
    for (const char* name :
         {"CMultiProduction::CMultiProduction()", "CMultiProduction::~CMultiProduction()",
          "CMultiProduction::Init(_STR_DISK_PARAM*)", "CMultiProduction::Production()",
          "CMultiProduction::InitReplaceEvent()", "CMultiProduction::ReleaseReplaceEvent()",
          "CMultiProduction::m_mutex", "CMyMutex::CMyMutex()", "CMyMutex::~CMyMutex()",
          "CMyMutex::CMyMutex(CMyMutex const&)", "CMyMutex::operator=(CMyMutex const&)"})
        EXPECT_EQ(have.count(name), 1u) << name;
}

TEST(Drenvik, ExportsTheProductionObjectOnly) {
    // RTLD_NOW resolves the library's functions at load, so a missing one fails here and not in a
    // later call. RTLD_LOCAL keeps its symbols from serving other libraries.
    void* lib = ::dlopen(DRENVIK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    // dlsym knows nothing of C++ names, so they are given mangled; a changed signature changes the
    // name and fails the lookup. The last one is the copy assignment of CMyMutex.
    for (const char* name : {"_ZN16CMultiProduction10ProductionEv", "_ZN16CMultiProduction13EndProductionEv",
                             "_ZN16CMultiProduction4InitEP15_STR_DISK_PARAM", "_ZN16CMultiProduction12NormalMpFlowEv",
                             "_ZN16CMultiProduction16InitReplaceEventEv", "_ZN8CMyMutexaSERKS_"}) {
        EXPECT_NE(::dlsym(lib, name), nullptr) << name;
    }
    // The rest of the framework stays inside.
    for (const char* name : {"_Z13InitDiskParamP15_STR_DISK_PARAM", "_Z16InitUIProcessMSGP16CMultiProductionP16_STR_FLOW_STATUS"}) {
        EXPECT_EQ(::dlsym(lib, name), nullptr) << name;
    }
    // Not unloaded: the library's copy of the platform layer keeps registries
    // that are never destroyed (they outlive every static object of the
    // process), and unloading it would leave them unreachable.
}

}  // namespace

// A flow that needs a produced drive refuses one that runs no normal code at
// its start, with the reason in its result; a drive that runs it is taken.
TEST_F(MultiProductionTest, FlowsOfProducedDrivesRefuseADriveThatIsNot) {
    SimDriveOnDisk7 sim;
    ASSERT_TRUE(sim.Open());
    auto& simDrive = sim.drive;
    CTarqCMD& cmd = sim.cmd;
    rec.pCmd = &cmd;
    // Both flows have a command set this time, so they get past the missing drive and fail on the
    // drive's state: reason 31, reported as 5031.
    const struct {
        const char* stored;  // stored MP_TYPE
        const char* flow;
    } cases[] = {{"4", "upgrade"}, {"5", "QC"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flow);
        SetPrivate("DEBUG", "MP_TYPE", c.stored);
        window->Clear();
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&rec));
        EXPECT_FALSE(mp.Production());
        const auto steps = window->Steps();
        ASSERT_FALSE(steps.empty());
        const std::string text = steps.back().Text(2, 128);
        EXPECT_NE(text.find(":5031:]"), std::string::npos) << text;
        const auto folders = RunFolders();
        ASSERT_EQ(folders.size(), 1u);
        // The result text carries just the code, so the advice to the operator is looked for in
        // the debug log.
        EXPECT_NE(root.ReadFile("UI_3/log/" + *folders.begin() + "/debuglog.txt").find("run the normal flow on it first"),
                  std::string::npos);
        fs::remove_all(root.HostPath("UI_3/log"));
    }
    // Running its normal code, the drive is taken by the QC test.
    simDrive->SetRunningCode("CODE");
    SetPrivate("DEBUG", "MP_TYPE", "5");
    window->Clear();
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    mp.Production();
    // The QC test may still fail for another reason on this bare drive; what must not appear in
    // any step is the 5031 refusal.
    for (const auto& s : window->Steps()) EXPECT_EQ(s.Text(2, 128).find(":5031:]"), std::string::npos);
    cmd.CloseDevice();
    plat::Drives().Clear();
}
