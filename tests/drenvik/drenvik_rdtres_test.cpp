// Whole runs through libDrenvik.so on a drive an RDT scan left its records
// on: the advance RDT information taken from the drive's RDT pool, its
// checks and the statistics line of an RDT-result production, records the
// run refuses or cannot count, and the BIN grading of an RDT test drive.
#include <gtest/gtest.h>

#include "common/LeBytes.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "deviceio/sim/TarqSimNand.h"
#include "flashconf/ExtendFlashConf.h"
#include "production/ProgressReport.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/support/RdtScannedDrive.h"

namespace {

// The run's last scan report (kind 1).
const testsupport::RecordedStep& ScanReport(const std::vector<testsupport::RecordedStep>& steps) {
    static const testsupport::RecordedStep none;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (it->kind == 1) return *it;
    return none;
}

using drenviktest::DrenvikRunTest;
using drenviktest::Find;
using drenviktest::Port;
namespace fs = std::filesystem;
using testsupport::UnpackRecords;
using testsupport::ZipEntry;

constexpr char kDrive[] = "B27A-4x2x2x2";

class DrenvikRdtResultTest : public DrenvikRunTest {
protected:
    // The scanned drive on port 0 with its settings; false when the part has
    // no code set to switch its firmware with.
    bool Start(const char* storedScanType) {
        d = &testsupport::ExampleDriveByName(kDrive);
        d->SelectParamFile(root);
        testsupport::OverlayFlashSections(root, "example-production");
        if (!testsupport::GiveTheCodeTree(root, d->part.flashId)) return false;
        CExtendFlashConf::ReleaseInstance();
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", storedScanType);
        SetPrivate("DEBUG", "ENABLE_LOADWEARTAB", "True");
        // The simulated kind: no read/write check of the top blocks.
        SetPrivate("DEBUG", "MP_TYPE", "1");
        const testsupport::RdtScannedDrive& scanned = testsupport::GetRdtScannedDrive(kDrive);
        p = std::make_unique<Port>();
        p->drive = testsupport::MakeRdtScannedSimDrive(scanned, 0);
        p->drive->SetRunningCode("CODE");
        const int disk = 10;
        opener->AttachDisk(disk, p->drive);
        p->cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        EXPECT_EQ(p->cmd->Init(&b), 1);
        EXPECT_EQ(p->cmd->OpenDevice(disk, "", 1), 1);
        d->FillDiskParam(p->rec, 0, static_cast<BYTE>(disk), 'E');
        p->rec.pCmd = p->cmd.get();
        p->rec.hMainWnd = window->Handle();
        return true;
    }
    void SetParam(const std::string& section, const std::string& key, const std::string& value) {
        PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d->name + ".conf")).WriteString(section, key, value);
    }
    bool Run() {
        window->Clear();
        CMultiProduction mp;
        EXPECT_TRUE(mp.Init(&p->rec));
        return mp.Production();
    }
    void NoAdvanceChecks() {
        for (const char* k : {"ADVANCE_RDT_RESULT_CHECK", "ADVANCE_RDT_RESULT_CHECK_ERASE_BLK",
                              "ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK", "ADVANCE_RDT_RESULT_CHECK_ALL_LOOP"})
            SetParam("RDT", k, "False");
    }
    std::string LastText() { return window->Steps().back().Text(2, 6); }
    static std::string ErrText(short index) {
        return "[" + std::to_string(LookupErrNo("drenvik", static_cast<WORD>(index))) + ":";
    }
    // CH0 CE0's RDT summary page (raw: data then spare) in this port's copy
    // of the scanned NAND, read and written back; the shared pages stay as
    // scanned.
    pindrel::PageAddr SummaryAt() {
        const testsupport::RdtScannedDrive& scanned = testsupport::GetRdtScannedDrive(kDrive);
        const DWORD row = LeLoad32(scanned.info.at({BYTE{0}, BYTE{0}}).data(), TarqRdtForm::Info::SUMMARY_ROW);
        EXPECT_TRUE(TarqRdtForm::Info::HasSummary(row));
        const TarqSim::NandAddress at = TarqSim::SplitRow(p->drive->Nand().Geometry(), 0, 0, row);
        return {0, 0, at.lun, at.block, at.page};
    }
    pindrel::CNandModel& Model() { return dynamic_cast<TarqSim::ModelNandStore&>(p->drive->Nand()).Model(); }
    std::vector<BYTE> SummaryPage() {
        const pindrel::PageAddr at = SummaryAt();
        std::vector<BYTE> raw;
        Model().ForEachPage(at.Die(), [&](DWORD block, DWORD page, const BYTE* stored) {
            if (block == at.block && page == at.page) raw.assign(stored, stored + Model().GetGeometry().RawPageBytes());
        });
        EXPECT_GE(raw.size(), std::size_t{TarqRdtForm::Summary::SIZE});
        return raw;
    }
    void PatchSummary(std::size_t offset, const std::vector<BYTE>& bytes) {
        std::vector<BYTE> raw = SummaryPage();
        ASSERT_GE(raw.size(), offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset));
        ASSERT_TRUE(Model().RestorePage(SummaryAt(), raw.data()));
    }

    const testsupport::ExampleDrive* d = nullptr;
    std::unique_ptr<Port> p;
};

// The packed run log's files.
std::vector<std::pair<std::string, std::string>> RunFiles(const std::string& logFolder) {
    for (const auto& f : fs::directory_iterator(logFolder)) {
        if (f.is_directory() || f.path().filename().string().find("_MP_") == std::string::npos) continue;
        std::string entry;
        return UnpackRecords(ZipEntry(f.path().string(), entry));
    }
    return {};
}

// Scan kind 5 with the advance RDT information: the drive's RDT pool becomes
// the run's advance RDT data (saved with the run's log), the scan report
// carries its counts and the statistics file gets the drive's line, then the
// run reaches the boot steps of a later part.
TEST_F(DrenvikRdtResultTest, RdtResultRunTakesThePoolAndWritesItsStatisticsLine) {
    if (!Start("3")) GTEST_SKIP() << "no code set";
    NoAdvanceChecks();
    EXPECT_FALSE(Run());
    const auto steps = window->Steps();
    ASSERT_GE(steps.size(), 3u);
    // The run goes on past the statistics line to the boot steps.
    const auto& scan = ScanReport(steps);
    ASSERT_EQ(scan.kind, 1);
    EXPECT_EQ(scan.flag, 1);
    ASSERT_EQ(scan.statistic.size(), 32u);
    const auto stat = [&](int i) { return static_cast<std::int32_t>(CdbFields::GetLe32(scan.statistic.data() + 4 * i)); };
    EXPECT_GT(stat(1) + stat(2) + stat(3), 0) << "the scan's faults were counted";
    EXPECT_GT(stat(2), 0) << "the seeded program failure stays: no allowance";

    const auto files = RunFiles(root.HostPath("UI_3/log"));
    const std::string* adv = Find(files, "\\AdavanceRdtInfo.bin");
    ASSERT_NE(adv, nullptr);
    // One record per populated CE, each at least an RDT1 record's fixed part.
    EXPECT_GT(adv->size(), d->PopulatedCes().size() * 696);

    const std::string csv = root.ReadFile("UI_3/log/RDT/Statistic.csv");
    const std::size_t nl = csv.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string line = csv.substr(nl + 1);
    ASSERT_GT(line.size(), 70u);
    EXPECT_EQ(line.substr(0, 2), "1,");
    EXPECT_NE(line.substr(2, 64), std::string(64, '0')) << "the drive's GUID";
    const std::string counts = std::to_string(stat(0) + stat(1) + stat(2) + stat(3)) + "," + std::to_string(stat(0)) +
                               "," + std::to_string(stat(1)) + "," + std::to_string(stat(2)) + "," +
                               std::to_string(stat(3)) + ",";
    EXPECT_EQ(line.substr(67, counts.size()), counts);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

// Program failures up to the station's allowance count as read failures.
TEST_F(DrenvikRdtResultTest, ProgramFailuresWithinTheAllowanceCountAsReadFailures) {
    if (!Start("3")) GTEST_SKIP() << "no code set";
    NoAdvanceChecks();
    PublicW32::IIniFile(root.HostPath("UserCfg/Setting.ini")).WriteString("OPTION", "SPECIAL_PARAM", "1000");
    EXPECT_FALSE(Run());
    const auto steps = window->Steps();
    ASSERT_GE(steps.size(), 2u);
    const auto& scan = ScanReport(steps);
    ASSERT_EQ(scan.statistic.size(), 32u);
    EXPECT_EQ(CdbFields::GetLe32(scan.statistic.data() + 8), 0u);
    EXPECT_GT(CdbFields::GetLe32(scan.statistic.data() + 12), 0u);
}

// Each advance RDT check alone on the scanned drive's faults: its index and
// the failing CH/CE marked in the scan report, or the run goes on to the
// boot steps; the loop check alone never ends the run.
TEST_F(DrenvikRdtResultTest, EachAdvanceCheckFailsWithItsIndexAndChCe) {
    const struct {
        const char* key;
        const char* text;  // of the final message; null: the run goes on past the scan
    } cases[] = {
        {"ADVANCE_RDT_RESULT_CHECK", "[5208:"},
        // The scanned erase failure is a first-loop one: not failing again.
        {"ADVANCE_RDT_RESULT_CHECK_ERASE_BLK", nullptr},
        {"ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK", "[5210:"},
        {"ADVANCE_RDT_RESULT_CHECK_ALL_LOOP", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A drive of its own: a run changes what the drive holds.
        if (!Start("3")) GTEST_SKIP() << "no code set";
        NoAdvanceChecks();
        SetParam("RDT", c.key, "True");
        EXPECT_FALSE(Run());
        const auto steps = window->Steps();
        ASSERT_GE(steps.size(), 2u);
        const auto& scan = ScanReport(steps);
        ASSERT_EQ(scan.kind, 1);
        if (c.text == nullptr) {
            EXPECT_EQ(scan.flag, 1) << "the scan report of a run that went on";
            continue;
        }
        EXPECT_EQ(LastText(), c.text);
        ASSERT_EQ(scan.kind, 1);
        EXPECT_EQ(scan.flag, 0);
        ASSERT_EQ(scan.result16.size(), 16u);
        EXPECT_EQ(scan.result16[0], 0xFF) << "CH0 CE0 holds every fault";
        EXPECT_EQ(std::count(scan.result16.begin(), scan.result16.end(), 0xFF), 1);
    }
}

// The loop check beside the result check: with flipped bits below 30 and
// program failures no failures, nothing of the RDT pool fails the last-loop
// check, but the drive's loop pages show CH0 CE0's first-loop erase failure
// gone in the second loop: 168, a zeroed CH/CE table (the loop check names
// none). Alone the loop check lets the run go on; with the stored program
// failure counting the last-loop check fails first.
TEST_F(DrenvikRdtResultTest, LoopCheckBesideTheResultCheckEndsTheRunWith168) {
    const struct {
        const char* what;
        bool resultCheck, allLoop, prog;
        short index;  // 0: the run goes on past the checks
    } cases[] = {
        {"loops disagree", true, true, false, 168},
        {"the loop check alone", false, true, false, 0},
        {"program failures count: the last-loop check fails first", true, true, true, 165},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The run log read below is this case's: the earlier cases' logs go.
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(root.HostPath("UI_3/log"), ec))
            if (!f.is_directory() && f.path().filename().string().find("_MP_") != std::string::npos)
                fs::remove(f.path(), ec);
        if (!Start("3")) GTEST_SKIP() << "no code set";
        NoAdvanceChecks();
        SetParam("RDT", "ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH", "30");
        SetParam("RDT", "SLC_ECC_TH", "30");
        SetParam("RDT", "ADVANCE_RDT_RESULT_CHECK", c.resultCheck ? "True" : "False");
        SetParam("RDT", "ADVANCE_RDT_RESULT_CHECK_ALL_LOOP", c.allLoop ? "True" : "False");
        SetParam("RDT", "ADVANCE_RDT_RESULT_CHECK_PROG", c.prog ? "True" : "False");
        EXPECT_FALSE(Run());
        const auto steps = window->Steps();
        const auto& scan = ScanReport(steps);
        ASSERT_EQ(scan.kind, 1);
        if (c.index == 0) {
            EXPECT_EQ(scan.flag, 1) << "the scan report of a run that went on";
            const auto files = RunFiles(root.HostPath("UI_3/log"));
            const std::string* debug = Find(files, "\\debuglog.txt");
            ASSERT_NE(debug, nullptr);
            EXPECT_NE(debug->find("CheckAdvanceRdtAllLoop fail, run goes on."), std::string::npos);
            continue;
        }
        EXPECT_EQ(LastText(), ErrText(c.index));
        EXPECT_EQ(scan.flag, 0);
        ASSERT_EQ(scan.result16.size(), 16u);
        EXPECT_EQ(scan.result16[0], c.index == 168 ? 0 : 0xFF);
        EXPECT_EQ(std::count(scan.result16.begin(), scan.result16.end(), 0), c.index == 168 ? 16 : 15);
    }
}

// Records of an "HT_RDT" run (the text at byte 293 of the summary page) end
// the run with 178 where the station refuses them; otherwise it goes on.
TEST_F(DrenvikRdtResultTest, HtRdtRecordsAreRefusedWhereTheStationAsks) {
    const struct {
        const char* what;
        bool htText, refuse;
    } cases[] = {
        {"HT_RDT records refused", true, true},
        {"HT_RDT records taken", true, false},
        {"other records", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!Start("3")) GTEST_SKIP() << "no code set";
        NoAdvanceChecks();
        if (c.htText) PatchSummary(293, {'V', '2', '_', 'H', 'T', '_', 'R', 'D', 'T', 0});
        PublicW32::IIniFile(root.HostPath("UI_3/UI.conf")).WriteString("UI", "IS_SPECIAL_RDT_VER", c.refuse ? "True" : "False");
        EXPECT_FALSE(Run());
        if (c.htText && c.refuse) {
            EXPECT_EQ(LastText(), ErrText(178));
        } else {
            EXPECT_NE(LastText(), ErrText(178));
            const auto steps = window->Steps();
            EXPECT_EQ(ScanReport(steps).flag, 1) << "the run went on to the scan";
        }
    }
}

// A summary page that names only an erase-status loop page: the program and
// read failures of the pool have no loop page to be dated by, the record
// cannot be counted, and the run ends with 64 before saving the advance data.
TEST_F(DrenvikRdtResultTest, RecordTheStepCannotCountEndsTheRunWith64) {
    if (!Start("3")) GTEST_SKIP() << "no code set";
    NoAdvanceChecks();
    PatchSummary(TarqRdtForm::Summary::SLC_LOOP_LOC, {1, 0, 0});
    PatchSummary(TarqRdtForm::Summary::TLC_LOOP_LOC, {0, 0, 0});
    EXPECT_FALSE(Run());
    EXPECT_EQ(LastText(), ErrText(64));
    const auto files = RunFiles(root.HostPath("UI_3/log"));
    EXPECT_EQ(Find(files, "\\AdavanceRdtInfo.bin"), nullptr);
    const std::string* debug = Find(files, "\\debuglog.txt");
    ASSERT_NE(debug, nullptr);
    EXPECT_NE(debug->find("GetBadBlkNumFromRdtAdvanceInfo Fail"), std::string::npos);
}

// Scan kind 7 on an RDT test drive: graded into a BIN and passed without a
// scan. Plane binding is off, so the RDT result lists each bad block's plane
// group whole, one LUN at a time, and the scan's statistic counts those
// groups: the table step adds no binding loss beside them, or the good
// blocks of a group would be counted twice.
TEST_F(DrenvikRdtResultTest, RdtTestDriveIsGradedIntoItsBin) {
    if (!Start("2")) GTEST_SKIP() << "no code set";
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "True");
    PublicW32::IIniFile bins(root.HostPath("UI_3/Conf/FAE/BinBadBlkThreshCfg.ini"));
    // Bin 1 asks for no more than one lost block: too few for the scanned faults.
    bins.WriteString("BIN", "BIN1_BADBLK_THRESH", "2");
    EXPECT_TRUE(Run());
    const auto steps = window->Steps();
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(LastText(), "PASS !");
    const auto& scan = steps[steps.size() - 3];
    const auto& table = steps[steps.size() - 2];
    ASSERT_EQ(scan.kind, 1);
    ASSERT_EQ(table.kind, 3);
    ASSERT_EQ(scan.result16.size(), 16u);
    EXPECT_EQ(scan.result16[0], 2);
    EXPECT_EQ(scan.result16[1], 0xFF);
    const auto* t = reinterpret_cast<const MpTableBlock*>(table.data.data());
    ASSERT_GE(table.data.size(), sizeof(MpTableBlock));
    EXPECT_EQ(t->nBadBlkCnt, 0) << "no binding loss beside groups listed whole";
    EXPECT_EQ(table.flag, 0);
    EXPECT_TRUE(p->drive->VendorRequests().cacheReadBackRequests.empty());
}

// Scan kind 7 without the RDT test: the SMART summary comes first, before
// anything else of the run.
TEST_F(DrenvikRdtResultTest, InheritingRunWritesTheSmartSummaryFirst) {
    if (!Start("2")) GTEST_SKIP() << "no code set";
    SetParam("TEST_PROCEDURE", "IS_RDT_TEST", "False");
    SetPrivate("DEBUG", "ENABLE_LOADWEARTAB", "False");
    p->drive->SetRunningCode("CODE_G0");
    p->drive->SetVendorData(TarqSim::MakeSmartPage({{194, 38}, {178, 26}, {9, 1234}}));
    // This drive was never produced: its inheritance has nothing to take (15).
    EXPECT_FALSE(Run());
    EXPECT_EQ(LastText(), "[5015:");
    const std::string csv = root.ReadFile("UI_3/log/Smart/SmartInfo.csv");
    const std::size_t nl = csv.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string line = csv.substr(nl + 1);
    EXPECT_EQ(line.substr(0, 11), "0,Fly Code,");
    EXPECT_NE(line.find(",38,"), std::string::npos);
    EXPECT_NE(line.find(",1234,,0x1a,"), std::string::npos);
}

}  // namespace

namespace {

// The cache read-back speed of one good block group per LUN after a fast
// scan of a one-CE drive: a slow CE ends the run with 176 and every
// measured speed in the scan report.
TEST_F(DrenvikRunTest, SlowCacheReadBackEndsTheRunWithTheSpeeds) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    d.SelectParamFile(root);
    PublicW32::IIniFile param(root.HostPath("ssd/conf/MP_" + d.name + ".conf"));
    param.WriteString("TEST_PROCEDURE", "SCAN_TYPE", "1");
    param.WriteString("OTHER_CID", "IS_CACHE_RB_SCAN", "True");
    param.WriteString("OTHER_CID", "CACHE_RB_SCAN_SPEED", "500");
    testsupport::InstallScanPlugin(root, "Ulvaste");
    // The part's whole-page check point.
    ASSERT_TRUE(PublicW32::IIniFile(testsupport::TextCopyHostPath(root, "public/Conf/Flash.dat"))
                    .WriteString(d.part.flashId, "HIGH_SCAN_FLAG", "9"));
    ReleaseFlashObjects();
    for (const DWORD speed : {DWORD{100}, DWORD{800}}) {
        SCOPED_TRACE(speed);
        auto p = MakePort(d, 0);
        auto st = p->drive->VendorRequests();
        st.cacheReadBackSpeeds[{0, 0}] = speed;
        p->drive->SetVendorRequests(st);
        window->Clear();
        {
            CMultiProduction mp;
            ASSERT_TRUE(mp.Init(&p->rec));
            EXPECT_FALSE(mp.Production());
        }
        const auto steps = window->Steps();
        ASSERT_GE(steps.size(), 2u);
        const auto& kept = p->drive->VendorRequests().cacheReadBackRequests;
        ASSERT_EQ(kept.size(), d.Luns()) << "one group per LUN";
        EXPECT_EQ(kept[0][0], 0);
        EXPECT_EQ(kept[0][1], 0);
        EXPECT_EQ(CdbFields::GetLe16(kept[0].data() + 10) % d.Planes(), 0) << "a plane group's first block";
        const auto& scan = ScanReport(steps);
        ASSERT_EQ(scan.kind, 1);
        ASSERT_EQ(scan.cacheReadBack.size(), 64u);
        EXPECT_EQ(CdbFields::GetLe32(scan.cacheReadBack.data()), speed);
        if (speed < 500)
            EXPECT_EQ(steps.back().Text(2, 6), "[5172:");
        else
            EXPECT_EQ(scan.flag, 1) << "the run went on past the check";
    }
}

}  // namespace
