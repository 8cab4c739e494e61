// RDT information end to end: a drive scanned by the simulated RDT-scan
// firmware with known faults, read back by the manager over the main
// controller's command set, assembled into XOR-checked RDT1 records, judged,
// summarised and marked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <thread>
#include <tuple>

#include "common/LeBytes.h"
#include "deviceio/TarqJumpBlock.h"
#include "deviceio/TarqRdtForm.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtInfoManage.h"
#include "scan/RdtJudge.h"
#include "scan/RdtPageRead.h"
#include "tests/support/DirectRdtManage.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/RdtScannedDrive.h"

namespace {

namespace F = TarqRdtForm;
using Key = std::tuple<BYTE, BYTE, BYTE, DWORD, DWORD>;  // ch, ce, LUN, block, kind

using testsupport::CDirectRdtManage;

class RdtScanE2E : public scantest::ScanTest {
  protected:
    // The scanned drive of that name on the simulated controller, and a
    // manager on it; false when the part has no code set to switch to the
    // RDT-scan code with (the direct manager reads it then).
    bool Start(const std::string& name) {
        Load(name);
        scanned = &testsupport::GetRdtScannedDrive(name);
        simDrive = testsupport::MakeRdtScannedSimDrive(*scanned, 2);
        OpenCmd();
        simDrive->SetRunningCode("CODE");
        sata = std::make_unique<CSataRdtInfoManage>(flash.get(), cmd.get(), "");
        sata->m_bSetErr = 1;
        if (sata->m_pCodeManage != nullptr) {
            mgr = sata.get();
            return true;
        }
        simDrive->SetRunningCode(std::string(TarqJump::kNameScan));
        direct = std::make_unique<CDirectRdtManage>(flash.get(), ext, cmd.get());
        mgr = direct.get();
        return false;
    }
    bool ReadTable(scan::RdtRecordTable& table) {
        if (mgr == sata.get()) return sata->ReadRdtPoolInfo(rec.tChannelModel, rec.tCeModel, table);
        return BuildRdtRecordTable(rec.tChannelModel, rec.tCeModel, *mgr, table);
    }
    void RecordsNameExactlyTheInjectedBlocks();
    void QueriesAndLoopCheck();
    void ResultOfTheOperatorPages();
    _STR_RDT_PARAM Params() const {
        _STR_RDT_PARAM p;
        p.IS_ERASE = p.IS_PROGRAM = p.IS_READ = 1;
        p.SLC_LOOP = static_cast<BYTE>(scanned->rdt.slcLoops);
        p.TLC_LOOP = static_cast<BYTE>(scanned->rdt.tlcLoops);
        p.SLC_ECC_TH = scanned->rdt.slcEccTh;
        p.TLC_ECC_TH = scanned->rdt.tlcEccTh;
        p.TEMP_TH = 0xFF;
        return p;
    }
    // The injected blocks, every one on its own LUN: each LUN of a CE is
    // judged apart, so a block number bad on two LUNs counts twice.
    std::set<Key> Expected() const {
        std::set<Key> out;
        for (const auto& i : scanned->injected) out.insert({i.ch, i.ce, i.lun, i.block, i.kind});
        return out;
    }
    const testsupport::RdtScannedDrive* scanned = nullptr;
    std::unique_ptr<CSataRdtInfoManage> sata;
    std::unique_ptr<CDirectRdtManage> direct;
    CRDTInfoManage* mgr = nullptr;
};

void RdtScanE2E::RecordsNameExactlyTheInjectedBlocks() {
    scan::RdtRecordTable table;
    ASSERT_TRUE(ReadTable(table)) << mgr->GetFirstErrorCode();
    EXPECT_TRUE(IsRdt1Format(table));
    for (auto [ch, ce] : drive->PopulatedCes()) {
        const scan::RdtRecordEntry* e = scan::RdtTableEntry(table, ch, ce);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(scan::RdtRecordXorOk(*e));
        scan::RdtRecordView v;
        ASSERT_TRUE(scan::ParseRdtRecord(*e, v));
        EXPECT_EQ(v.summaryLen, F::Summary::SIZE);
        EXPECT_GT(v.poolLen, 0u);
    }

    // Every block once, by kind (one entry per block: virtual plane binding).
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "True");
    std::vector<scan::RdtBlkEntry> list;
    _STR_RDT_STATISTIC stat{};
    ASSERT_TRUE(mgr->GetBadBlkNumFromRdtAdvanceInfo(list, table, drive->Planes(), &stat));
    std::set<Key> got;
    for (const auto& e : list) EXPECT_TRUE(got.insert({e.ch, e.ce, e.lun, e.block, e.kind}).second) << e.block;
    EXPECT_EQ(got, Expected());
    EXPECT_EQ(stat.programBad, 1);
    EXPECT_EQ(stat.readBad, 2);
    EXPECT_EQ(stat.temperature, 45);
    EXPECT_GE(stat.maxSlcLoop, 1);

    std::vector<BYTE> summary(RdtSummary::SIZE, 0xCC);
    const _STR_RDT_PARAM p = Params();
    ASSERT_NE(BuildBadBlkSummaryFromRdtInfo(summary.data(), table, *mgr, &rec.tChannelModel, &rec.tCeModel, &p),
              nullptr);
    DWORD kinds[5] = {};
    for (const Key& k : Expected()) ++kinds[std::get<4>(k)];
    EXPECT_EQ(LeLoad32(summary.data(), RdtSummary::TOTAL), Expected().size());
    EXPECT_EQ(LeLoad32(summary.data(), RdtSummary::PROGRAM), kinds[2]);
    EXPECT_EQ(LeLoad32(summary.data(), RdtSummary::READ), kinds[3]);
    EXPECT_EQ(LeLoad32(summary.data(), RdtSummary::ORIGINAL), kinds[4]);
    EXPECT_EQ(LeLoad32(summary.data(), RdtSummary::PASS), 1u);
    EXPECT_TRUE(BuildBadBlkListFromRdtInfo(table, &rec.tChannelModel, *mgr, &rec.tCeModel, &p, 0));

    // Marks in both records: SLC results in the SLC record, TLC in the normal one.
    _STR_RDT_PARAM marked = p;
    ASSERT_TRUE(MarkRdtVerdicts(&marked, slc.get(), *mgr, table, normal.get(), ""));
    const auto flag = [](_STR_DEVICE_INFO* d, const testsupport::RdtInjected& i) {
        return GetLunDevInfo(d, i.ch, i.ce, i.lun)->blocks[i.block].byFlag;
    };
    const auto& inj = scanned->injected;
    EXPECT_EQ(flag(slc.get(), inj[0]), RdtMark::ORIGINAL);   // erase failure: bad in the map
    EXPECT_EQ(flag(normal.get(), inj[0]), RdtMark::ORIGINAL);
    EXPECT_EQ(flag(slc.get(), inj[1]), RdtMark::PROGRAM);    // program failure in SLC loop 0
    EXPECT_EQ(flag(slc.get(), inj[2]), RdtMark::READ);
    EXPECT_EQ(flag(normal.get(), inj[3]), RdtMark::READ);
    EXPECT_EQ(flag(normal.get(), inj[4]), RdtMark::ORIGINAL);
    // Every other block of every LUN stays usable: at most its read errors,
    // below the scan's threshold, never a mark of a bad block (the last LUN
    // to take the CE's shared entries once got 255 on each good block).
    std::set<std::tuple<BYTE, BYTE, BYTE, DWORD>> bad;
    for (const auto& i : inj) bad.insert({i.ch, i.ce, i.lun, i.block});
    const WORD th = std::min(scanned->rdt.slcEccTh, scanned->rdt.tlcEccTh);
    DWORD checked = 0;
    for (auto [ch, ce] : drive->PopulatedCes())
        for (BYTE lun = 0; lun < drive->Luns(); ++lun)
            for (_STR_DEVICE_INFO* d : {slc.get(), normal.get()}) {
                const CLunDevInfo* l = GetLunDevInfo(d, ch, ce, lun);
                ASSERT_NE(l, nullptr);
                for (DWORD b = 0; b < l->blocks.size(); ++b) {
                    if (bad.count({ch, ce, lun, b}) != 0) continue;
                    ++checked;
                    ASSERT_LT(l->blocks[b].byFlag, th) << "CH" << int(ch) << " CE" << int(ce) << " LUN" << int(lun)
                                                       << " block " << b;
                }
            }
    EXPECT_GT(checked, 0u);
    // Every block of kind 4 is bad in both records on its own LUN, also where
    // another LUN of the CE has the same block number bad (B27A's scanned
    // drive has such blocks).
    for (const auto& i : inj) {
        if (i.kind != 4) continue;
        for (_STR_DEVICE_INFO* d : {slc.get(), normal.get()})
            EXPECT_GE(flag(d, i), th) << "CH" << int(i.ch) << " CE" << int(i.ce) << " LUN" << int(i.lun) << " block "
                                      << i.block;
    }
    // The block read one bit under the threshold may keep that as its level.
    EXPECT_LE(flag(slc.get(), {0, 0, 0, scanned->goodWithFlips, 0}), th - 1);
}

void RdtScanE2E::QueriesAndLoopCheck() {
    std::vector<_STR_RDT_INFO_BLK> blocks;
    ASSERT_TRUE(mgr->GetAllRdtInfo(*normal, blocks));
    const auto& info00 = scanned->info.at({0, 0});
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].dwBlock, LeLoad16(info00.data(), F::Info::RECORD_BLOCK2));
    EXPECT_EQ(blocks[2].dwBlock, LeLoad16(info00.data(), F::Info::RECORD_BLOCK));

    _STR_RDT_PARAM got;
    ASSERT_TRUE(mgr->GetRdtInfoRecord(rec.tChannelModel, rec.tCeModel, &got));
    EXPECT_EQ(got.SLC_LOOP, scanned->rdt.slcLoops);
    EXPECT_EQ(got.TLC_LOOP, scanned->rdt.tlcLoops);
    EXPECT_EQ(got.SLC_ECC_TH, scanned->rdt.slcEccTh);

    // Only (0, 0) had a failure in one loop that passed the next.
    std::vector<std::vector<BYTE>> flags(8, std::vector<BYTE>(16, 0));
    ASSERT_TRUE(mgr->GetRdtInfoByScan(flags, &rec, info00.data() + F::Info::PARAM, flash.get()));
    for (BYTE ch = 0; ch < 8; ++ch)
        for (BYTE ce = 0; ce < 16; ++ce) EXPECT_EQ(flags[ch][ce], ch == 0 && ce == 0 ? 0xFF : 0) << int(ch) << int(ce);

    scan::RdtRecordTable table;
    ASSERT_TRUE(mgr->ReadRdtPoolInfo(rec.tChannelModel, rec.tCeModel, table));
    EXPECT_TRUE(CheckRdtInfoOwner(scanned->rdt.version, *normal, *mgr, table));
    EXPECT_EQ(mgr->GetFirstErrorCode(), 0);
    EXPECT_FALSE(CheckRdtInfoOwner("RDT_V9.9", *normal, *mgr, table));
    EXPECT_EQ(mgr->GetFirstErrorCode(), RdtErr::FOREIGN_VERSION);
    EXPECT_EQ(mgr->GetPartNameOfFirstErr(), "RDT");
}

// The result the operator pages show agrees with the records' own judgement.
void RdtScanE2E::ResultOfTheOperatorPages() {
    namespace S = RdtSummary;
    scan::RdtRecordTable table;
    ASSERT_TRUE(ReadTable(table));
    std::vector<BYTE> summary(S::SIZE, 0);
    const _STR_RDT_PARAM p = Params();
    ASSERT_NE(BuildBadBlkSummaryFromRdtInfo(summary.data(), table, *mgr, &rec.tChannelModel, &rec.tCeModel, &p),
              nullptr);

    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "True");
    _STR_CE_MODEL ces = rec.tCeModel;
    _STR_RDT_PARAM head;
    head.SLC_ECC_TH = 7;  // kept only with the current thresholds in use
    std::vector<BYTE> detail(S::SIZE, 0xCC);
    std::vector<scan::RdtBlkEntry> list;
    ASSERT_EQ(sata->ReadRdtResult(ces, rec.tChannelModel, &head, false, detail.data(), drive->Planes(), list), 0)
        << sata->GetFirstErrorCode();
    EXPECT_EQ(head.SLC_LOOP, scanned->rdt.slcLoops);
    EXPECT_EQ(head.SLC_ECC_TH, scanned->rdt.slcEccTh);
    std::set<Key> got;
    for (const auto& e : list) {
        EXPECT_TRUE(got.insert({e.ch, e.ce, e.lun, e.block, e.kind}).second) << e.block;
        EXPECT_NE(e.loop, 0xFF) << "every CE of the scan has loop pages";
    }
    EXPECT_EQ(got, Expected());
    for (std::size_t at : {S::TOTAL, S::PROGRAM, S::READ, S::ORIGINAL, S::PASS, S::VERDICT})
        EXPECT_EQ(LeLoad32(detail.data(), at), LeLoad32(summary.data(), at)) << at;
    const auto& info00 = scanned->info.at({0, 0});
    EXPECT_EQ(detail[S::LOOPS_RUN], info00[F::Info::LOOPS_DONE]);
    EXPECT_EQ(LeLoad16(detail.data(), S::RUN), info00[F::Info::TEMPERATURE]);
    EXPECT_GT(LeLoad16(detail.data(), S::AREA0_COUNTS), 0) << "(0, 0) carries the SLC faults";
    EXPECT_EQ(std::memcmp(&ces, &rec.tCeModel, sizeof ces), 0) << "every present CE was read";

    // Plane groups: every failing block stands for its whole group, once per plane.
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    const DWORD planes = drive->Planes();
    head.SLC_ECC_TH = 7;
    std::vector<scan::RdtBlkEntry> grouped;
    ASSERT_EQ(sata->ReadRdtResult(ces, rec.tChannelModel, &head, true, detail.data(), static_cast<BYTE>(planes),
                                  grouped),
              0);
    EXPECT_EQ(head.SLC_ECC_TH, 7) << "the current threshold kept";
    ASSERT_EQ(grouped.size() % planes, 0u);
    std::set<std::tuple<BYTE, BYTE, BYTE, DWORD>> blocks;
    for (std::size_t i = 0; i < grouped.size(); ++i) {
        const auto& e = grouped[i];
        EXPECT_EQ(e.plane, i % planes);
        EXPECT_EQ(e.block % planes, e.plane);
        EXPECT_EQ(e.block / planes, grouped[i - i % planes].block / planes);
        blocks.insert({e.ch, e.ce, e.lun, e.block});
    }
    for (const Key& k : Expected())
        for (DWORD pl = 0; pl < planes; ++pl)
            EXPECT_EQ(blocks.count({std::get<0>(k), std::get<1>(k), std::get<2>(k),
                                    std::get<3>(k) / planes * planes + pl}), 1u)
                << std::get<3>(k);
}

// One test per supported example drive; on a part whose fixture record
// names no code set the manager cannot switch firmware, and only the records
// are read (through the direct manager).
#define RDT_E2E(test, name)                                                         \
    TEST_F(RdtScanE2E, test) {                                                      \
        const bool switches = Start(name);                                          \
        RecordsNameExactlyTheInjectedBlocks();                                      \
        if (switches) QueriesAndLoopCheck();                                        \
        if (switches) ResultOfTheOperatorPages();                                   \
    }
RDT_E2E(B17A_1x1x1x2, "B17A-1x1x1x2")
RDT_E2E(N18A_2x2x2x4, "N18A-2x2x2x4")
RDT_E2E(B27A_4x2x2x2, "B27A-4x2x2x2")
RDT_E2E(N18A_4x2_gap, "N18A-4x2-gap")

// Two drives read and judged at once on two threads, each with its own
// command set and manager: the same records and the same summary.
TEST_F(RdtScanE2E, TwoDrivesOnTwoThreads) {
    ASSERT_TRUE(Start("B27A-4x2x2x2"));
    struct Port {
        std::shared_ptr<TarqSim::TarqSimDrive> drive;
        std::unique_ptr<CBaseFlashConf> flash;  // each port has its own, as in production
        std::unique_ptr<CTarqCMD> cmd;
        std::unique_ptr<CSataRdtInfoManage> mgr;
        scan::RdtRecordTable table;
        std::vector<BYTE> summary = std::vector<BYTE>(RdtSummary::SIZE, 0);
        bool ok = false;
    };
    std::array<Port, 2> ports;
    for (int i = 0; i < 2; ++i) {
        Port& pt = ports[i];
        pt.drive = testsupport::MakeRdtScannedSimDrive(*scanned, static_cast<BYTE>(4 + i));
        pt.drive->SetRunningCode("CODE");
        opener->AttachDisk(kDisk + 1 + i, pt.drive);
        pt.cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(pt.cmd->Init(&b), 1);
        ASSERT_EQ(pt.cmd->OpenDevice(kDisk + 1 + i, "", 1), 1);
        pt.flash = devgen::FixtureFlash(drive->part.flashId);
        pt.mgr = std::make_unique<CSataRdtInfoManage>(pt.flash.get(), pt.cmd.get(), "");
        ASSERT_NE(pt.mgr->m_pCodeManage, nullptr);
    }
    const _STR_RDT_PARAM p = Params();
    std::vector<std::thread> threads;
    for (Port& pt : ports) {
        threads.emplace_back([&] {
            pt.ok = pt.mgr->ReadRdtPoolInfo(rec.tChannelModel, rec.tCeModel, pt.table) &&
                    BuildBadBlkSummaryFromRdtInfo(pt.summary.data(), pt.table, *pt.mgr, &rec.tChannelModel,
                                                  &rec.tCeModel, &p) != nullptr;
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(ports[0].ok);
    ASSERT_TRUE(ports[1].ok);
    EXPECT_EQ(ports[0].summary, ports[1].summary);
    EXPECT_EQ(ports[0].table[0][0].data, ports[1].table[0][0].data);
    EXPECT_EQ(LeLoad32(ports[0].summary.data(), RdtSummary::PROGRAM), 1u);
}

TEST(RdtScanE2ECover, EverySupportedDriveHasATest) {
    std::set<std::string> covered = {"B17A-1x1x1x2", "N18A-2x2x2x4", "B27A-4x2x2x2", "N18A-4x2-gap"};
    for (const auto& d : testsupport::SupportedExampleDrives()) EXPECT_TRUE(covered.count(d.name)) << d.name;
}

}  // namespace

namespace {

class RdtLoadScanBus : public scantest::ScanTest {};

TEST_F(RdtLoadScanBus, NoOfflineScanRefusedByStatusFailsOnEveryBus) {
    Load("B27A-4x2x2x2");
    for (BYTE bus : {BYTE{1}, BYTE{2}, BYTE{3}, BYTE{4}}) {
        SCOPED_TRACE(int(bus));
        simDrive->ClearFaults();
        simDrive->SetVendorMode(false);
        simDrive->SetRunningCode(std::string(TarqJump::kNameScan));
        cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(bus, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(cmd->Init(&b), 1);
        ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
        CSataRdtInfoManage m(flash.get(), cmd.get(), "");
        ASSERT_NE(m.m_pCodeManage, nullptr);
        m.m_bSetErr = 1;
        ASSERT_TRUE(m.LoadRDTScan());
        simDrive->InjectFault(TarqSim::Fault::StatusFailed, -1, 0x58);
        EXPECT_FALSE(m.LoadRDTScan());
        EXPECT_EQ(m.GetFirstErrorCode(), TARQ_ERR_STATUS);
        EXPECT_EQ(m.GetPartNameOfFirstErr(), cmd->GetPartNameOfFirstErr());
    }
}

}  // namespace
