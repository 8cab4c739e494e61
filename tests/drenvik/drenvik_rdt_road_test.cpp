// The road from an RDT scan to a produced drive through libDrenvik.so: a
// drive the simulated RDT-scan firmware scanned (faults on every LUN of its
// CEs, factory-bad blocks on both LUNs) is produced by a normal run that
// takes its bad blocks from the scan's records (stored scan type 3). The
// smallest drive goes the same road on the shipped tool tree's settings and
// is then found by a fresh facade.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "OfficialAlg/udp/UdpImage.h"
#include "common/Idema.h"
#include "common/ProtocolAnalyze.h"
#include "flashconf/ExtendFlashConf.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "production/TableWriteStep.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/drenvik/FreshFacade.h"
#include "tests/support/RdtScannedDrive.h"

namespace {

using drenviktest::DrenvikRunTest;
using drenviktest::Port;

constexpr char kDrive[] = "B27A-4x2x2x2";
constexpr char kSmallest[] = "B17A-1x1x1x2";

using Reports = std::vector<std::pair<int, int>>;

class DrenvikRdtRoadTest : public DrenvikRunTest {
protected:
    void SetParam(const std::string& section, const std::string& key, const std::string& value) {
        PublicW32::IIniFile(root.HostPath("ssd/conf/MP_" + d->name + ".conf")).WriteString(section, key, value);
    }
    void SetFlash(const std::string& key, const std::string& value) {
        EXPECT_TRUE(PublicW32::IIniFile(testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat"))
                        .WriteString(d->part.flashId, key, value));
    }

    // The settings a production of the drive needs: the clusters and the
    // virtual binding the produced example drive is built with, the boot on
    // CE 0 of every channel, a capacity list the plan can choose the largest
    // fitting entry from, and the advance data anywhere in a LUN. False when
    // the part has no code set.
    bool Configure() {
        d = &testsupport::ExampleDriveByName(kDrive);
        d->SelectParamFile(root);
        testsupport::OverlayFlashSections(root, "example-production");
        if (!testsupport::GiveTheCodeTree(root, d->part.flashId)) return false;
        SetFlash("TAB_CLST_DMA_LEN", "4");
        SetFlash("TAB_CLST_ECC_MODE", "40");
        SetFlash("DMA_CNT_OF_TAB_CLST", "1");
        SetFlash("DATA_CLST_DMA_LEN", "8");
        SetFlash("DMA_CNT_OF_DATA_CLST", "1");
        SetFlash("ALG_MAX_VIRUTAL_PALNE_BIND_BLK_NUM", "8");
        CExtendFlashConf::ReleaseInstance();

        SetParam("TEST_PROCEDURE", "SCAN_TYPE", "3");
        SetParam("TEST_PROCEDURE", "EN_FORMAT", "False");
        for (const char* k : {"ADVANCE_RDT_RESULT_CHECK", "ADVANCE_RDT_RESULT_CHECK_ERASE_BLK",
                              "ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK", "ADVANCE_RDT_RESULT_CHECK_ALL_LOOP"})
            SetParam("RDT", k, "False");
        // Whole gigabytes up to just under the flash's algorithm capacity,
        // the list's first entry the configured one (the list holds at most
        // 255 entries).
        const auto algPages = PublicW32::IIniFile(testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat"))
                                  .GetInt64(d->part.flashId, "ALG_USE_PAGE_OF_BLK", 0);
        const double raw = double(d->DieCount()) * d->part.blocks * d->part.sectorsPerPage * double(algPages) * 0.95;
        ULONGLONG top = 1;
        while (double(IdemaSectors(top + 1)) < std::min(raw, 4.0e9)) ++top;
        const ULONGLONG bottom = top > 200 ? top - 199 : 1;
        SetParam("DISK_CAP", "CAP_TYPE", "0");
        SetParam("DISK_CAP", "SELECT_DISK_SIZE", std::to_string(bottom));
        SetParam("DISK_CAP", "CAP_CNT", std::to_string(top - bottom + 1));
        for (ULONGLONG gb = bottom; gb <= top; ++gb)
            SetParam("DISK_CAP", "CAP_" + std::to_string(gb - bottom), std::to_string(gb));

        SetPrivate("DEBUG", "ENABLE_LOADWEARTAB", "True");
        SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "False");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_BLK_NO", "65535");
        SetPrivate("DEBUG", "ADVANCE_POINT_MAX_PAGE_NO", "65535");
        SetPrivate("DEBUG", "TABZONE_USER_DATA_LEN", "8");
        SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "True");
        SetPrivate("APP_CFG", "ALG_TYPE", "1");
        const std::pair<const char*, const char*> boot[] = {
            {"CS_BT_CORE_TYPE", "2"},      {"CS_BT_BOOT_POINT_NO", "1"},   {"CS_BT_BOOT_BLK_NUM", "2"},
            {"CS_BT_BOOT_TAB_NUM", "1"},   {"CS_BT_TAB_ECC", "40"},        {"CS_BT_CODE_NUM", "2"},
            {"CS_BT_TAB_DMA_LEN", "1024"}, {"CS_BT_CODE_DMA_LEN", "1024"}, {"CS_BT_INFO_RAM_ADDR", "2000F000"},
            {"CS_BT_TABLE_ECC_THR", "6"},
        };
        for (const auto& [k, v] : boot) SetPrivate("BOOT_CFG", k, v);
        for (BYTE ch = 0; ch < std::min<BYTE>(d->channels, 4); ++ch) {
            const std::string c = "CS_BT_CH" + std::to_string(ch);
            const bool on = d->ChannelPresent(ch);
            SetPrivate("BOOT_CFG", c + "_FLAG", on ? "True" : "False");
            SetPrivate("BOOT_CFG", c + "_CE0_FLAG", on ? "True" : "False");
        }
        return true;
    }

    // What a run from the RDT results needs beyond the shipped tool tree: the
    // stored scan type 3, the RDT records read at the start (without them the
    // scan cannot count the RDT results), and neither SATA log nor formatting
    // (they need a block node). False when the part has no code set.
    bool ConfigureOnTheShippedTree(const char* name) {
        d = &testsupport::ExampleDriveByName(name);
        d->SelectParamFile(root);
        testsupport::OverlayFlashSections(root, "example-production");
        if (!testsupport::GiveTheCodeTree(root, d->part.flashId)) return false;
        CExtendFlashConf::ReleaseInstance();
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", "3");
        SetParam("TEST_PROCEDURE", "EN_FORMAT", "False");
        SetPrivate("DEBUG", "ENABLE_LOADWEARTAB", "True");
        SetPrivate("DEBUG", "IS_WRITE_SATA_LOG", "False");
        return true;
    }

    // Plugged in again: a fresh command set on the port's drive.
    void Reopen() {
        p->cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(p->cmd->Init(&b), 1);
        ASSERT_EQ(p->cmd->OpenDevice(p->rec.byPhyDiskNo, "", 1), 1);
        p->rec.pCmd = p->cmd.get();
    }

    // One production on the port: the reports' kinds and flags and the result's text.
    Reports Produce(std::string& result) {
        window->Clear();
        {
            CMultiProduction mp;
            EXPECT_TRUE(mp.Init(&p->rec));
            (void)mp.Production();
        }
        Reports kinds;
        const auto steps = window->Steps();
        for (const auto& st : steps) kinds.emplace_back(st.kind, st.flag);
        result = steps.empty() ? std::string() : steps.back().Text(2, 6);
        return kinds;
    }

    // The scanned drive, a copy of the scan on a fresh simulated drive, on port 0.
    void Attach() {
        p = std::make_unique<Port>();
        p->drive = testsupport::MakeRdtScannedSimDrive(testsupport::GetRdtScannedDrive(d->name, firstFault), 0);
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
    }

    const testsupport::ExampleDrive* d = nullptr;
    DWORD firstFault = testsupport::kRdtFirstFaultBlock;  // where the scan's faults start
    std::unique_ptr<Port> p;
};

// The scan's faults lie on both LUNs of CH0 CE0 (and factory-bad blocks on
// every LUN): the records mark them and no good block, the plan finds its
// super-index and table blocks on every LUN, the table-zone erase leaves the
// marked blocks alone, and the run passes every step.
TEST_F(DrenvikRdtRoadTest, ScannedDriveIsProducedFromItsRdtRecords) {
    if (!Configure()) GTEST_SKIP() << "no code set";
    Attach();
    window->Clear();
    {
        CMultiProduction mp;
        ASSERT_TRUE(mp.Init(&p->rec));
        EXPECT_TRUE(mp.Production());
    }
    const auto steps = window->Steps();
    std::vector<std::pair<int, int>> kinds;
    for (const auto& st : steps) kinds.emplace_back(st.kind, st.flag);
    ASSERT_GE(kinds.size(), 6u);
    // Scan, boot, advance addresses, tables, writing, result: all passed.
    const std::vector<std::pair<int, int>> tail(kinds.end() - 6, kinds.end());
    EXPECT_EQ(tail, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 1}, {3, 1}, {5, 1}, {254, 1}}));
    EXPECT_EQ(steps.back().Text(2, 6), "PASS !");
    ExpectPassedRunLog(0);

    // The scan report counts the records' failures of each kind.
    const auto scan = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 1; });
    ASSERT_NE(scan, steps.end());
    ASSERT_EQ(scan->statistic.size(), 32u);
    const auto stat = [&](int i) { return static_cast<std::int32_t>(CdbFields::GetLe32(scan->statistic.data() + 4 * i)); };
    EXPECT_GT(stat(2), 0) << "program failures";
    EXPECT_GT(stat(3), 0) << "read failures";

    // The official tables' open blocks went to the drive.
    const std::vector<BYTE> listA = p->drive->GroupData(OpenBlk::REQ_LIST_A);
    ASSERT_EQ(listA.size(), OpenBlk::LIST_LEN);
    std::size_t open = 0;
    for (std::size_t slot = 0; slot < OpenBlk::LIST_LEN / OpenBlk::SLOT_LEN; ++slot)
        open += listA[slot * OpenBlk::SLOT_LEN + OpenBlk::COUNT];
    EXPECT_GT(open, 0u);

    // Produced again, plugged in afresh: the RDT records again and the
    // inheriting scan pass. A fast scan whose plug-in refuses (the flash
    // names no check) fails with the script's own error, not a read the
    // advance-data search expected to fail on a row never written.
    const struct {
        const char* stored;  // SCAN_TYPE as the settings keep it
        std::string result;
    } again[] = {{"3", "PASS !"}, {"2", "PASS !"}, {"1", "[" + std::to_string(LookupErrNo("drenvik", 44)) + ":"}};
    testsupport::InstallScanPlugin(root, "Ulvaste");
    for (const auto& a : again) {
        SCOPED_TRACE(std::string("SCAN_TYPE ") + a.stored);
        p->cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(p->cmd->Init(&b), 1);
        ASSERT_EQ(p->cmd->OpenDevice(p->rec.byPhyDiskNo, "", 1), 1);
        p->rec.pCmd = p->cmd.get();
        SetParam("TEST_PROCEDURE", "SCAN_TYPE", a.stored);
        if (std::string(a.stored) == "1") {
            // A flash record that names no check for the fast scan.
            ASSERT_TRUE(PublicW32::IIniFile(testsupport::TextCopyHostPath(root, "public/Conf/Flash.dat"))
                            .WriteString(d->part.flashId, "HIGH_SCAN_FLAG", "0"));
            ReleaseFlashObjects();
        }
        window->Clear();
        {
            CMultiProduction mp;
            ASSERT_TRUE(mp.Init(&p->rec));
            (void)mp.Production();
        }
        ASSERT_FALSE(window->Steps().empty());
        EXPECT_EQ(window->Steps().back().Text(2, 6), a.result);
    }
}

// The smallest drive, RDT-scanned on its fresh NAND (faults on its one LUN,
// factory-bad blocks), on the shipped tool tree. Its weak blocks fail every
// loop of the scan, the last included, so the shipped last-loop check of the
// RDT results refuses the drive. With the result checks off the run produces
// it (before the RDT verdicts kept a good block's level, the boot found no
// good block on the one LUN), and a fresh facade over the command set then
// finds the drive as built, with every block the scan judged bad among the
// tables' bad blocks. The faults lie in the data zone: the 1 KB index of this
// drive's tables carries no table-zone wear, so no reader of the drive can
// name a bad block of the table zone.
TEST_F(DrenvikRdtRoadTest, SmallestScannedDriveIsProducedAndFoundByAFreshFacade) {
    if (!ConfigureOnTheShippedTree(kSmallest)) GTEST_SKIP() << "no code set";
    firstFault = d->part.blocks / 2;
    Attach();
    const testsupport::RdtScannedDrive& scanned = testsupport::GetRdtScannedDrive(kSmallest, firstFault);
    // The run judges the records by the station's thresholds; a drive whose
    // scan the station set up was scanned by them too.
    SetParam("RDT", "SLC_ECC_TH", std::to_string(scanned.rdt.slcEccTh));
    SetParam("RDT", "TLC_ECC_TH", std::to_string(scanned.rdt.tlcEccTh));
    std::string result;
    EXPECT_EQ(Produce(result), (Reports{{0, 1}, {1, 0}, {254, 0}}));
    EXPECT_EQ(result, "[" + std::to_string(LookupErrNo("drenvik", 165)) + ":");
    {
        // The scan report names the refused CE (CH0 CE0) in its per-CE record.
        const auto steps = window->Steps();
        const auto refused = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 1; });
        ASSERT_NE(refused, steps.end());
        std::vector<BYTE> expected(16, 0);
        expected[0] = 0xFF;
        EXPECT_EQ(refused->result16, expected);
    }

    for (const char* k : {"ADVANCE_RDT_RESULT_CHECK", "ADVANCE_RDT_RESULT_CHECK_ERASE_BLK",
                          "ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK", "ADVANCE_RDT_RESULT_CHECK_ALL_LOOP"})
        SetParam("RDT", k, "False");
    Reopen();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Produce(result), (Reports{{0, 1}, {1, 1}, {2, 1}, {2, 1}, {3, 1}, {5, 1}, {254, 1}}));
    ASSERT_EQ(result, "PASS !");
    ExpectPassedRunLog(0);
    // The scan report counts the records' failures of each kind.
    const auto steps = window->Steps();
    const auto scan = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.kind == 1; });
    ASSERT_NE(scan, steps.end());
    ASSERT_EQ(scan->statistic.size(), 32u);
    const auto stat = [&](int i) { return CdbFields::GetLe32(scan->statistic.data() + 4 * i); };
    EXPECT_GT(stat(0), 0u) << "factory-bad blocks";
    EXPECT_GT(stat(2), 0u) << "program failures";
    EXPECT_GT(stat(3), 0u) << "read failures";
    const std::string reportedSerial = drenviktest::ReportedSerial(steps);

    Reopen();
    if (HasFatalFailure()) return;
    std::string flashId = d->part.flashId, subVer;
    C4KAlgMirrorDataMgr facade(flashId, p->cmd.get(), p->rec.tChannelModel, p->rec.tCeModel, subVer);
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    drenviktest::ExpectFoundAsBuilt(facade, reportedSerial, g3, g0);
    if (HasFatalFailure()) return;

    std::vector<MirrorDataMgrDef::_BLK_ADDR> bad(std::size_t{d->part.blocks} * d->DieCount());
    ASSERT_TRUE(facade.GetBadBlk(bad)) << facade.GetPartNameOfFirstErr() << " " << facade.GetFirstErrorCode();
    std::set<std::tuple<int, int, int, DWORD>> found;
    for (const auto& a : bad) found.emplace(a.byChannel, a.byCe, a.byLun, a.wBlock);
    std::set<DWORD> judged;
    for (const testsupport::RdtInjected& i : scanned.injected) {
        judged.insert(i.kind);
        EXPECT_EQ(found.count({i.ch, i.ce, i.lun, i.block}), 1u)
            << "CH" << int(i.ch) << " CE" << int(i.ce) << " LUN" << int(i.lun) << " block " << i.block << " kind "
            << i.kind;
    }
    EXPECT_EQ(judged, (std::set<DWORD>{2, 3, 4})) << "program, read and erase or factory failures";
}

}  // namespace
