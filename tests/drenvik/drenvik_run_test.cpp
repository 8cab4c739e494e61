// Whole production runs through libDrenvik.so, as the thread manager makes
// them: one CMultiProduction per run, Init with the port's disk record,
// Production on the port's thread. The program links the deliverable and
// none of the framework's static libraries above the device model, so every
// step runs in the library's own code; the platform's process-wide entry
// points (tool root, clock, windows) bind to this program's. The library
// keeps its settings objects and loaded plug-ins for the life of the process
// and every test has a tool root of its own, so the tests run one after
// another in one process, in any order, as the operator program runs
// production after production.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <tuple>

#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqTableBlock.h"
#include "production/ProgressReport.h"
#include "tests/drenvik/DrenvikRunFixture.h"

namespace {

using drenviktest::DrenvikRunTest;
using drenviktest::Find;
using drenviktest::Port;
namespace fs = std::filesystem;
using testsupport::UnpackRecords;
using testsupport::ZipEntry;

TEST_F(DrenvikRunTest, EachExampleDriveErasesEveryBlockAndPasses) {
    BYTE port = 0;
    for (const auto& d : testsupport::SupportedExampleDrives()) {
        SCOPED_TRACE(d.name);
        d.SelectParamFile(root);
        auto p = MakePort(d, port);
        p->drive->PokeMemory(scanstage::BUFFER_CLEAR_ADDR, std::vector<BYTE>(16, 0xA5));
        window->Clear();
        {
            CMultiProduction mp;
            ASSERT_TRUE(mp.Init(&p->rec));
            EXPECT_TRUE(mp.Production());
        }
        const auto steps = window->Steps();
        ASSERT_GE(steps.size(), 3u);
        std::set<std::int32_t> kinds;
        for (const auto& s : steps) kinds.insert(s.kind);
        EXPECT_EQ(kinds, (std::set<std::int32_t>{0, 10, 254}));
        EXPECT_EQ(steps.back().kind, 254);
        EXPECT_EQ(steps.back().Text(2, 6), "PASS !");
        DWORD unerased = 0;
        for (const auto& [ch, ce] : d.PopulatedCes())
            for (BYTE lun = 0; lun < d.Luns(); ++lun)
                for (DWORD block = 0; block < d.part.blocks; ++block)
                    if (p->drive->EraseCount(ch, ce, lun, block) == 0) ++unerased;
        EXPECT_EQ(unerased, 0u) << "blocks the erase never reached";
        EXPECT_EQ(p->drive->PeekMemory(scanstage::BUFFER_CLEAR_ADDR, 16), std::vector<BYTE>(16, 0));
        EXPECT_FALSE(p->drive->VendorRequests().passByte.has_value()) << "a passing run sends no result";
        ExpectPassedRunLog(port);
        ++port;
    }
}

// Scan kind 1 on a fresh drive: the whole-page check finds the seeded
// factory-bad blocks, the scan report (count 1) gives their plane groups as
// the SLC record's bad blocks, the device information is saved, and the run
// goes on to the NAND boot and the steps after it.
TEST_F(DrenvikRunTest, FastScanReportsTheSeededBadBlocksAndGoesOnToTheBoot) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("TEST_PROCEDURE", "SCAN_TYPE", "1");
    testsupport::InstallScanPlugin(root, "Ulvaste");
    ReleaseFlashObjects();
    auto p = MakePort(d, 0);
    window->Clear();
    {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&p->rec));
        EXPECT_FALSE(mp.Production());
    }
    const auto steps = window->Steps();
    ASSERT_GE(steps.size(), 4u);
    const auto found = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 1; });
    ASSERT_NE(found, steps.end()) << "no scan report";
    const auto& scan = *found;
    ASSERT_NE(found + 1, steps.end());
    EXPECT_EQ((found + 1)->kind, 2) << "the boot follows the scan";
    EXPECT_EQ(scan.flag, 1);
    ASSERT_EQ(scan.statistic.size(), 32u);
    // The seeded factory-bad blocks, or with plane binding off the plane
    // groups holding one, every plane of each.
    const pindrel::ModelSetup setup = testsupport::ExampleModelSetup(d, 0x5EED);
    std::set<std::tuple<int, int, int, DWORD>> blocks, groups;
    for (const auto& die : setup.defects)
        for (DWORD b : die.factoryBad) {
            blocks.emplace(die.die.channel, die.die.ce, die.die.lun, b);
            groups.emplace(die.die.channel, die.die.ce, die.die.lun, b / d.Planes());
        }
    ASSERT_FALSE(blocks.empty());
    Conf()->PrepareRun();
    EXPECT_EQ(CdbFields::GetLe32(scan.statistic.data()),
              Conf()->GetIsVirtualPlaenBindBlk() ? blocks.size() : groups.size() * d.Planes());
    // The SLC record's list goes with its count: its entries are the seeded
    // bad blocks; the scan stage's list is empty on a fast scan.
    ASSERT_EQ(scan.slotBytes.size(), MP_SCAN_SLOTS);
    EXPECT_TRUE(scan.slotBytes[MP_SCAN_SLOT_NEW_BAD].empty());
    const std::vector<BYTE>& all = scan.slotBytes[MP_SCAN_SLOT_ALL_BAD];
    ASSERT_EQ(all.size() % MP_BAD_BLK_ENTRY_SIZE, 0u);
    std::set<std::tuple<int, int, int, DWORD>> listed;
    for (std::size_t at = 0; at < all.size(); at += MP_BAD_BLK_ENTRY_SIZE)
        listed.emplace(all[at], all[at + 1], all[at + 2], DWORD{CdbFields::GetLe16(&all[at + 4])});
    EXPECT_EQ(all.size() / MP_BAD_BLK_ENTRY_SIZE, listed.size()) << "each block once";
    EXPECT_EQ(listed, blocks);
    EXPECT_EQ(steps.back().kind, 254);
    // The boot passed, the advance data found room and the tables read back
    // as written despite the drive's seeded bad columns (its ECC corrects
    // them); the run ends at the formatting, which has no block node here.
    EXPECT_EQ(steps.back().Text(2, 6), "[5164:");
}

// Scan kinds 1 (whole-page check) and 2 (erase-status scan with a page
// check between two erase passes) on every fresh example drive: the scan
// report (count 1) gives every seeded factory-bad block, the read/write check
// of the top blocks passes, and the run goes on to the boot steps.
// That check reads its pattern back through the drive's ECC, which corrects
// ordinary bad columns; a plane with more bad columns in one ECC frame of
// the pattern's first 4 KiB than the ECC corrects fails it with 179.
TEST_F(DrenvikRunTest, FreshDrivesScanOfEitherKindPassTheReadWriteCheck) {
    const struct {
        const char* stored;  // SCAN_TYPE as the settings keep it
        const char* plugin;
    } kinds[] = {{"1", "Ulvaste"}, {"0", "Harnoce"}};
    BYTE port = 0;
    for (const auto& k : kinds)
        for (const auto& d : testsupport::SupportedExampleDrives()) {
            SCOPED_TRACE(std::string("SCAN_TYPE ") + k.stored + " on " + d.name);
            d.SelectParamFile(root);
            PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf"))
                .WriteString("TEST_PROCEDURE", "SCAN_TYPE", k.stored);
            testsupport::InstallScanPlugin(root, k.plugin);
            ASSERT_TRUE(PublicW32::IIniFile(testsupport::TextCopyHostPath(root, "public/Conf/Flash.dat"))
                            .WriteString(d.part.flashId, "HIGH_SCAN_FLAG", "9"));
            ReleaseFlashObjects();
            pindrel::ModelSetup seeded;
            auto p = MakePort(d, port, [&](pindrel::ModelSetup& s) {
                for (auto& die : s.defects) die.badColumns.clear();
                seeded = s;
            });
            window->Clear();
            {
                CMultiProduction mp;
                ASSERT_TRUE(mp.Init(&p->rec));
                (void)mp.Production();  // how far past the scan it gets is not this test's
            }
            const auto steps = window->Steps();
            ASSERT_GE(steps.size(), 3u);
            const auto found = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 1; });
            ASSERT_NE(found, steps.end()) << "no scan report";
            const auto& scan = *found;
            EXPECT_EQ(scan.flag, 1);
            ASSERT_EQ(scan.statistic.size(), 32u);
            std::set<std::tuple<int, int, int, DWORD>> blocks, groups;
            for (const auto& die : seeded.defects)
                for (DWORD b : die.factoryBad) {
                    blocks.emplace(die.die.channel, die.die.ce, die.die.lun, b);
                    groups.emplace(die.die.channel, die.die.ce, die.die.lun, b / d.Planes());
                }
            Conf()->PrepareRun();
            EXPECT_EQ(CdbFields::GetLe32(scan.statistic.data()),
                      Conf()->GetIsVirtualPlaenBindBlk() ? blocks.size() : groups.size() * d.Planes());
            // Past the check the run goes on to the boot and table steps.
            EXPECT_NE(steps.back().Text(2, 6), "[5179:");
            ++port;
        }
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d.name + ".conf")).WriteString("TEST_PROCEDURE", "SCAN_TYPE", "0");
    auto p = ProduceWithSixBadColumns(d, port);
    const auto steps = window->Steps();
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[steps.size() - 2].kind, 1);
    EXPECT_EQ(steps[steps.size() - 2].flag, 0);
    EXPECT_EQ(steps.back().Text(2, 6), "[5175:");
}

// A station with eight ports of the same drive kind (each its own defects,
// serial and thread), all started at once as the thread manager starts them:
// every run passes with its own GUID, its own GUID log under its serial and
// its own run log, and none waits on another for good.
TEST_F(DrenvikRunTest, EightDrivesOnEightThreadsPassApart) {
    constexpr BYTE kPorts = 8;
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    std::vector<std::unique_ptr<Port>> ports;
    for (BYTE port = 0; port < kPorts; ++port) {
        ports.push_back(MakePort(d, port));
        SetFieldText(ports.back()->rec.assignedSerialNo, DISK_PATH_LEN, testsupport::SimulatedSerial(port));
    }
    std::vector<int> passed(kPorts, -1);
    std::vector<std::thread> threads;
    for (BYTE port = 0; port < kPorts; ++port)
        threads.emplace_back([&, port] {
            CMultiProduction mp;
            passed[port] = mp.Init(&ports[port]->rec) && mp.Production() ? 1 : 0;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(passed.begin(), passed.end(), 1), kPorts);

    std::set<std::string> guids, runLogs;
    for (BYTE port = 0; port < kPorts; ++port) {
        SCOPED_TRACE(int(port));
        const auto logs = FinalLogs(port, ".bin");
        ASSERT_EQ(logs.size(), 1u);
        runLogs.insert(logs[0]);
        std::string entry;
        const auto files = UnpackRecords(ZipEntry(logs[0], entry));
        const std::string* keys = Find(files, "\\key_word_info_tab.bin");
        ASSERT_NE(keys, nullptr);
        guids.insert(*keys);
        const fs::path guidLog = root.HostPath("UI_3/log/GuidLog/" + testsupport::SimulatedSerial(port));
        ASSERT_TRUE(fs::is_directory(guidLog)) << guidLog;
        EXPECT_EQ(std::distance(fs::directory_iterator(guidLog), fs::directory_iterator()), 1);
        EXPECT_FALSE(ports[port]->drive->VendorRequests().passByte.has_value());
    }
    EXPECT_EQ(guids.size(), kPorts);
    EXPECT_EQ(runLogs.size(), kPorts);
    std::size_t passes = 0;
    for (const auto& s : window->Steps())
        if (s.kind == 254 && s.Text(2, 6) == "PASS !") ++passes;
    EXPECT_EQ(passes, kPorts);
}

// Failed runs through the library: each row's first and last error in the
// result text, the failed run's packed log with the controller dumps, and
// the drive told it failed where it still answers. (The initialisation's
// other refusals, the per-CE checks of the write-table code and the
// controller limits have their own tables in the production tests.)
TEST_F(DrenvikRunTest, FailedRunsTellTheirErrorsKeepTheDumpsAndTellTheDrive) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    // Four planes on four CEs a channel: N18A with one LUN a CE (its
    // flash section below), so that a channel keeps to the four dies the
    // table environment's descriptor takes and the controller's plane limit
    // is what refuses the drive.
    testsupport::ExampleDrive fourPlanes = testsupport::ExampleDriveByName("N18A-2x2x2x4");
    fourPlanes.ces = 4;
    fourPlanes.part.lunsPerChip = 1;
    // The row's drive's own parameter file is the active one.
    const testsupport::ExampleDrive* cur = &d;
    const auto setParam = [&](const char* section, const char* key, const std::string& value) {
        PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + cur->name + ".conf")).WriteString(section, key, value);
    };
    // Flash sections that give the B27A and N18A parts of some rows what no
    // example drive has; the table's own drive keeps its part as shipped.
    // The library reads them at its first run.
    testsupport::OverlayFlashSections(root, "state-check-part");
    testsupport::OverlayFlashSections(root, "long-blocks");
    testsupport::OverlayFlashSections(root, "four-planes-one-lun");
    // The production sections again: the state-check part's files must not
    // hide them.
    testsupport::OverlayFlashSections(root, "example-production");
    ReleaseFlashObjects();
    // Every row starts from the settings as they are here, whatever the rows
    // before it changed.
    std::vector<std::pair<std::string, std::string>> settings;
    for (const std::string& file : {root.HostPath("ssd/conf/MP_" + d.name + ".conf"),
                                    root.HostPath("ssd/conf/MP_B27A-4x2x2x2.conf"),
                                    root.HostPath("ssd/conf/MP_N18A-2x2x2x4.conf"),
                                    plat::ToHostPath(CSettingConf::GetPrivateCfgPath())})
        settings.emplace_back(file, testsupport::ReadHostFile(file));
    constexpr char kStateCheckPart[] = "2CA36032C600";
    const std::string codeDir = root.HostPath("ssd/Code");
    const auto drenvik = [](short index) { return static_cast<int>(LookupErrNo("drenvik", static_cast<WORD>(index))); };
    const std::string guidLib = root.HostPath("public/DLL/Release/VaqGUID/libVaqGUID.so");
    const std::string eraseScript = root.ReadFile("public/Script/ERASE.lua");
    static constexpr char kEraseWithMissingPlugin[] = "function main()\n    return NorScan(\"GrimpellAbsent\")\nend\n";
    enum class Drive { Answers, Refuses, Closed };
    struct Row {
        const char* what;
        std::function<void(Port&)> setup;
        int first;  // 0: a component's own error
        int last;   // 0: the command object's own error
        Drive drive;
        const testsupport::ExampleDrive* driveUsed = nullptr;  // another drive than the table's
        bool packed = true;  // the run's packed log exists
    };
    const auto byName = [](const char* name) { return &testsupport::ExampleDriveByName(name); };
    // The channel/CE map switched on with the named channels and CEs enabled.
    const auto chCeMap = [&](std::initializer_list<const char*> enabled) {
        setParam("TEST_PROCEDURE", "IS_CH_CE_MAP", "True");
        for (const char* key : {"IS_CH0", "IS_CH1", "IS_CH2", "IS_CH3", "IS_CE0", "IS_CE1"})
            setParam("TEST_PROCEDURE", key, "False");
        for (const char* key : enabled) setParam("TEST_PROCEDURE", key, "True");
    };
    const auto vendorRequests = [](Port& p, const std::function<void(TarqSim::fw::VendorRequestState&)>& change) {
        auto st = p.drive->VendorRequests();
        change(st);
        p.drive->SetVendorRequests(st);
    };
    const Row rows[] = {
        {"recurrence without saved inputs", [&](Port&) { setParam("TEST_PROCEDURE", "IS_RECURRENCE", "True"); },
         drenvik(48), drenvik(56), Drive::Answers},
        {"empty FLASH_SELECT", [&](Port&) { setParam("GENERAL", "FLASH_SELECT", ""); }, drenvik(75), drenvik(56),
         Drive::Answers},
        {"foreign flash ID on a CE",
         [](Port& p) { SetFieldText(p.rec.aszFlashId[0][0], DISK_FLASH_ID_LEN, "2CC4012B2A20"); }, drenvik(70),
         drenvik(56), Drive::Answers},
        {"capacity over 96 %", [&](Port&) { setParam("DISK_CAP", "SELECT_DISK_SIZE", "100000"); }, drenvik(71),
         drenvik(56), Drive::Answers},
        {"CE map enables a CE the drive lacks", [&](Port&) { chCeMap({"IS_CH0", "IS_CE0", "IS_CE1"}); },
         drenvik(72), drenvik(56), Drive::Answers},
        {"CE counts differ between channels",
         [](Port& p) { p.rec.tCeModel.abyCe[0][1] = 1; }, drenvik(73), drenvik(56), Drive::Answers},
        {"CE map enables nothing", [&](Port&) { chCeMap({}); }, drenvik(74), drenvik(56), Drive::Answers},
        {"topology beyond 4 channels",
         [&](Port&) { setParam("GENERAL", "FLASH_SELECT", byName("B27A-4x2x2x2")->FlashSelect()); }, drenvik(3),
         drenvik(56), Drive::Answers, byName("B27A-8x2x2x2")},
        // Without its code files the station cannot bring the drive into the
        // code that takes the result either.
        {"code files missing", [&](Port&) { fs::rename(codeDir, codeDir + ".off"); }, 0, drenvik(69),
         Drive::Refuses},
        {"long blocks on eight dies under virtual plane binding",
         [&](Port&) { SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "True"); }, drenvik(171), drenvik(56),
         Drive::Answers, byName("B27A-4x2x2x2")},
        {"four planes on four CEs", [](Port&) {}, drenvik(172), drenvik(56), Drive::Answers, &fourPlanes},
        // The code manager tries three times; the result's own switch finds
        // a drive that starts the code again.
        {"write-table code ignores the first three starts",
         [](Port& p) { p.drive->InjectFault(TarqSim::Fault::IgnoreJump, 3, 0x12); }, drenvik(18), drenvik(56),
         Drive::Answers},
        // A drive that never starts it cannot take the result either.
        {"write-table code never starts",
         [](Port& p) { p.drive->InjectFault(TarqSim::Fault::IgnoreJump, -1, 0x12); }, drenvik(18), drenvik(69),
         Drive::Refuses},
        {"table environment refused", [&](Port&) { SetPrivate("BOOT_CFG", "CS_BT_TAB_ECC", "200"); }, drenvik(46),
         drenvik(56), Drive::Answers},
        {"write-table code reports a CE not ready",
         [&](Port& p) {
             setParam("GENERAL", "FLASH_SELECT", "0,512,B27A_512Gb_QLC_S(BGA132),B27A");
             SetFieldText(p.rec.szFlashId, DISK_FLASH_ID_LEN, kStateCheckPart);
             for (const auto& [ch, ce] : cur->PopulatedCes())
                 SetFieldText(p.rec.aszFlashId[ch][ce], DISK_FLASH_ID_LEN, kStateCheckPart);
             vendorRequests(p, [](auto& st) { st.tabCeState[1 * 4 + 1] = 2; });
         },
         drenvik(161), drenvik(161), Drive::Answers, byName("N18A-2x2x2x4")},
        {"GUID library missing", [&](Port&) { fs::remove(guidLib); }, drenvik(162), drenvik(162), Drive::Answers},
        {"scan-code CE busy", [&](Port& p) { vendorRequests(p, [](auto& st) { st.scanCeStatus[0] = 1; }); },
         drenvik(156), drenvik(156), Drive::Answers},
        // The CE check started the scan code; the scan stage's own switch
        // finds a drive that no longer starts it.
        {"scan code starts only once", [](Port& p) { p.drive->LimitScanCodeStarts(1); },
         static_cast<int>(LookupErrNo("CodeManage", 16)), drenvik(5), Drive::Answers},
        {"off-line scan refused", [&](Port& p) { vendorRequests(p, [](auto& st) { st.refuseDontOffline = true; }); },
         drenvik(24), drenvik(5), Drive::Answers},
        // A plug-in once loaded stays loaded for the process, so the script
        // names one that no run of this process can have loaded.
        {"erase plug-in missing", [&](Port&) { root.WriteFile("public/Script/ERASE.lua", kEraseWithMissingPlugin); },
         drenvik(44), drenvik(5), Drive::Answers},
        // The first request of the erase group comes in the erase scan.
        {"erase command aborted by the drive", [](Port& p) { p.drive->InjectAtaError(0x04, 1, 0x52); },
         static_cast<int>(LookupErrNo(TARQ_CMD_MODULE_KEY, TARQ_ERR_HEADER)), drenvik(5), Drive::Answers},
        {"buffer clear refused", [](Port& p) { p.drive->RefuseRamWrite(scanstage::BUFFER_CLEAR_ADDR); },
         drenvik(5), drenvik(5), Drive::Answers},
        // A folder where the packed log is to be written, put there while the
        // scan ends: nothing is packed, so there is no log to keep.
        {"packed log cannot be written",
         [&](Port& p) {
             const std::string tag = "_Po" + std::to_string(p.port) + "_";
             const fs::path logDir = root.HostPath("UI_3/log");
             p.drive->SetRequestObserver([=](const TarqSim::ReceivedHeader& h) {
                 if (h.group != 0x11 || CdbFields::GetLe32(h.params.data()) != scanstage::BUFFER_CLEAR_ADDR) return;
                 for (const auto& e : fs::directory_iterator(logDir))
                     if (e.is_directory() && e.path().filename().string().find(tag) != std::string::npos)
                         fs::create_directories(e.path() / kPackedFileName);
             });
         },
         drenvik(49), drenvik(49), Drive::Answers, nullptr, false},
        {"result refused",
         [&](Port& p) {
             vendorRequests(p, [](auto& st) {
                 st.scanCeStatus[0] = 1;
                 st.refuseResult = true;
             });
         },
         drenvik(156), 0, Drive::Refuses},
    };
    BYTE port = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        root.WriteFile("public/Script/ERASE.lua", eraseScript);
        if (!fs::exists(guidLib)) fs::create_symlink(std::string(STATION_VAQGUID_DIR) + "/libVaqGUID.so", guidLib);
        cur = r.driveUsed != nullptr ? r.driveUsed : &d;
        cur->SelectParamFile(root);
        auto p = MakePort(*cur, port);
        r.setup(*p);
        window->Clear();
        {
            CMultiProduction mp;
            ASSERT_TRUE(mp.Init(&p->rec));
            EXPECT_FALSE(mp.Production());
        }
        const auto steps = window->Steps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().kind, 254);
        EXPECT_EQ(steps.back().flag, 0);
        // "[first:last:describe]"
        const std::string text = steps.back().Text(2, 64);
        int first = 0, last = 0;
        ASSERT_EQ(std::sscanf(text.c_str(), "[%d:%d:", &first, &last), 2) << text;
        if (r.first != 0) {
            EXPECT_EQ(first, r.first) << text;
        } else {
            for (WORD index = 1; index <= 206; ++index)
                EXPECT_NE(first, static_cast<int>(LookupErrNo("drenvik", index)))
                    << "a component's own error comes first: " << text;
        }
        if (r.last != 0)
            EXPECT_EQ(last, r.last) << text;
        else
            EXPECT_NE(last, first) << "the command object's error of the refused result comes last: " << text;
        const auto logs = FinalLogs(port, "_fail.bin");
        if (r.packed) {
            ASSERT_EQ(logs.size(), 1u);
            std::string entry;
            const auto files = UnpackRecords(ZipEntry(logs[0], entry));
            bool mem = false, reg = false;
            for (const auto& f : files) {
                mem = mem || f.first.ends_with("\\_Mem.bin");
                reg = reg || f.first.ends_with("\\_Reg.bin");
            }
            EXPECT_TRUE(mem && reg) << "the controller dumps travel in the packed log";
        } else {
            EXPECT_TRUE(logs.empty());
        }
        const auto answer = p->drive->VendorRequests().passByte;
        if (r.drive == Drive::Answers) {
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(*answer, 0);
        } else {
            EXPECT_FALSE(answer.has_value());
        }
        for (const auto& [file, saved] : settings) std::ofstream(file, std::ios::binary | std::ios::trunc) << saved;
        if (fs::exists(codeDir + ".off")) fs::rename(codeDir + ".off", codeDir);
        ++port;
    }
}

// Stopping a port closes its drive from another thread while the erase
// scan runs: the run fails at its next exchange, closes and reports, and
// nothing waits for good.
TEST_F(DrenvikRunTest, DriveClosedFromAnotherThreadMidScanFailsTheRun) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B27A-4x2x2x2");
    d.SelectParamFile(root);
    auto p = MakePort(d, 1);
    // The run is held at the scan's first block command to the drive until
    // another thread has closed the drive: the close lands mid-scan, with the
    // drive open, however the two threads are scheduled.
    std::mutex m;
    std::condition_variable cv;
    bool reached = false, closed = false, stop = false;
    p->drive->SetRequestObserver([&](const TarqSim::ReceivedHeader& h) {
        const BYTE* q = h.params.data();
        if (h.group != 0x52 || TarqTableBlock::IsTableBlockOp(q) || LeLoad32(q, TarqEnvir::kScanParamDataLen) == 0)
            return;
        std::unique_lock<std::mutex> lk(m);
        if (reached) return;
        reached = true;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(30), [&] { return closed; });
    });
    std::thread closer([&] {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return reached || stop; });
        if (!reached) return;
        lk.unlock();
        p->cmd->ForceCloseDevice();
        lk.lock();
        closed = true;
        cv.notify_all();
    });
    bool passed = true;
    {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&p->rec));
        passed = mp.Production();
    }
    {
        std::lock_guard<std::mutex> lk(m);
        stop = true;
    }
    cv.notify_all();
    closer.join();
    p->drive->SetRequestObserver(nullptr);
    ASSERT_TRUE(closed) << "the scan sent no block command";
    EXPECT_FALSE(passed);
    const auto steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().kind, 254);
    EXPECT_NE(steps.back().Text(2, 6), "PASS !");
    EXPECT_EQ(FinalLogs(1, "_fail.bin").size(), 1u);
    EXPECT_FALSE(p->drive->VendorRequests().passByte.has_value()) << "the closed drive hears nothing";
}

}  // namespace
