// The RDT readers of the record store on drives after a simulated RDT scan
// with erase and program failures, read flips over the threshold and an
// uncorrectable block: the result the RDT pages show, the debug log, the
// original bad blocks, and every reader's hold on the drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "common/LeBytes.h"
#include "deviceio/TarqRdtForm.h"
#include "scan/RdtEvaluate.h"
#include "tests/ui/readers/ReadersFixture.h"

namespace {

namespace F = TarqRdtForm;
namespace S = RdtSummary;
using readerstest::ReadersTest;
using Block = std::tuple<BYTE, BYTE, BYTE, DWORD>;  // ch, ce, LUN, block

class RdtReadersTest : public ReadersTest {
  protected:
    // The injected blocks by plane group, with the kind the group shows.
    std::map<Block, DWORD> ExpectedGroups(DWORD planes) const {
        // Each LUN of a CE has a result of its own.
        auto sorted = scanned->injected;
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return std::tie(a.ch, a.ce, a.lun, a.block) < std::tie(b.ch, b.ce, b.lun, b.block);
        });
        std::map<Block, DWORD> out;
        for (const auto& i : sorted) {
            const Block g{i.ch, i.ce, i.lun, i.block / planes};
            auto [it, fresh] = out.try_emplace(g, i.kind);
            if (fresh) continue;
            // Later members in block order: a program failure holds; an
            // erase or original failure holds against all but that.
            DWORD& k = it->second;
            if (i.kind == 2 || ((i.kind == 1 || i.kind == 4) && k != 2) || (k != 1 && k != 2 && k != 4)) k = i.kind;
        }
        return out;
    }
    // Marks (ch, ce) in the drive's copy as stopped after fewer loops than set.
    void StopEarly(BYTE ch, BYTE ce, bool allLoopsRun) {
        simDrive->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) {
            auto b = fw.InfoBlock(ch, ce);
            LeStore32(b.data(), F::Info::END_MARKER, F::Info::kIncompleteMarker);
            const BYTE loops = static_cast<BYTE>(scanned->rdt.slcLoops + scanned->rdt.tlcLoops);
            b[F::Info::LOOPS_DONE] = allLoopsRun ? loops : static_cast<BYTE>(loops - 1);
            fw.SetInfoBlock(ch, ce, b);
        });
    }
    int Read(std::vector<scan::RdtBlkEntry>& list, std::vector<BYTE>& detail, std::vector<BYTE>& log,
             _STR_RDT_PARAM& head) {
        detail.assign(S::SIZE, 0xCC);
        log.assign(F::DebugLog::SIZE, 0);
        list.clear();
        return store.ReadRdtInfo(&head, detail.data(), &rec, &list, log.data());
    }
};

// One drive end to end: what the RDT result pages and the report columns get.
void ExpectScannedResult(RdtReadersTest& t, const testsupport::RdtScannedDrive& scanned,
                         const std::vector<scan::RdtBlkEntry>& list, const std::vector<BYTE>& detail,
                         const std::vector<BYTE>& log, const _STR_RDT_PARAM& head, DWORD planes,
                         const std::map<Block, DWORD>& groups) {
    (void)t;
    EXPECT_EQ(head.SLC_LOOP, scanned.rdt.slcLoops);
    EXPECT_EQ(head.TLC_LOOP, scanned.rdt.tlcLoops);
    EXPECT_EQ(head.SLC_ECC_TH, scanned.rdt.slcEccTh);
    // The list: every injected block's group in PLANE_NUM copies, plane p at
    // block group x planes + p, each with its kind and a failing loop.
    ASSERT_EQ(list.size(), groups.size() * planes);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& e = list[i];
        EXPECT_EQ(e.plane, i % planes);
        EXPECT_EQ(e.block % planes, e.plane);
        const auto it = groups.find({e.ch, e.ce, e.lun, e.block / planes});
        ASSERT_NE(it, groups.end()) << int(e.ch) << "/" << int(e.ce) << "/" << int(e.lun) << " block " << e.block;
        EXPECT_EQ(e.kind, it->second) << "block " << e.block;
        EXPECT_NE(e.loop, 0xFF) << "every CE of the scan has loop pages";
    }
    const auto& info00 = scanned.info.at({0, 0});
    EXPECT_EQ(detail[S::LOOPS_RUN], info00[F::Info::LOOPS_DONE]);
    EXPECT_EQ(LeLoad16(detail.data(), S::RUN), info00[F::Info::TEMPERATURE]);
    EXPECT_GT(LeLoad16(detail.data(), S::AREA0_COUNTS), 0) << "(0, 0) carries the SLC faults";
    EXPECT_GT(LeLoad32(detail.data(), S::TOTAL), 0u);
    // The debug log of the first CE names it and its first failure: the
    // erase failure of loop 0.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(log.data()), 8), "DEBUGLOG");
    EXPECT_EQ(log[F::DebugLog::FAIL_CH], 0);
    EXPECT_EQ(log[F::DebugLog::FAIL_CE], 0);
    EXPECT_EQ(LeLoad16(log.data(), F::DebugLog::FAIL_CODE), F::DebugLog::kFailErase);
    EXPECT_EQ(log[F::DebugLog::FAIL_LOOP], 0);
}

TEST_F(RdtReadersTest, EverySupportedDriveEndToEnd) {
    for (const std::string name : {"B17A-1x1x1x2", "N18A-2x2x2x4", "B27A-4x2x2x2", "N18A-4x2-gap"}) {
        SCOPED_TRACE(name);
        if (!StartScanned(name)) continue;  // no code set in this part's fixture: nothing can switch
        SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
        const DWORD planes = drive->Planes();
        std::vector<scan::RdtBlkEntry> list;
        std::vector<BYTE> detail, log;
        _STR_RDT_PARAM head;
        ASSERT_EQ(Read(list, detail, log, head), 0);
        EXPECT_TRUE(Closed());
        ExpectScannedResult(*this, *scanned, list, detail, log, head, planes, ExpectedGroups(planes));
        EXPECT_NE(LeLoad32(detail.data(), S::VERDICT), RdtVerdict::INCOMPLETE);

        // The factory-bad count of the present CEs and the version text.
        DWORD orig = 0xABCD;
        ASSERT_EQ(store.GetOrigBadBlkCount(&orig, kDisk), 1);
        DWORD expected = 0;
        for (const auto& [key, block] : scanned->info)
            if (key.first < 4 && key.second < 4) expected += LeLoad32(block.data(), F::Info::ORIGINAL_BAD);
        std::set<Block> factory;
        for (const auto& die : scanned->setup.defects)
            for (DWORD b : die.factoryBad) factory.insert({die.die.channel, die.die.ce, die.die.lun, b});
        EXPECT_EQ(orig, expected);
        EXPECT_EQ(orig, factory.size()) << "the model's factory-bad blocks";
        uimain::OrigBadBlkInfo info;
        ASSERT_EQ(store.GetOrigBadBlkInfo(&info, kDisk), 1);
        EXPECT_EQ(info.found, 1);
        EXPECT_EQ(info.count, expected);
        EXPECT_EQ(std::string(info.text), scanned->rdt.version);
        EXPECT_TRUE(Closed());
    }
}

TEST_F(RdtReadersTest, StoppedLoopAndBlockCheck) {
    if (!StartScanned("B27A-4x2x2x2")) GTEST_SKIP() << "no code set";
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    // A DMA length the image's geometry can divide by.
    SetParam("RDT", "REG_DMA2_LEN_CFG", "0x01080400");
    const DWORD planes = drive->Planes();
    std::vector<scan::RdtBlkEntry> list;
    std::vector<BYTE> detail, log;
    _STR_RDT_PARAM head;

    // A CE that stopped before its last loop: the result is incomplete.
    StopEarly(1, 1, false);
    ASSERT_EQ(Read(list, detail, log, head), 0);
    EXPECT_EQ(LeLoad32(detail.data(), S::VERDICT), RdtVerdict::INCOMPLETE);
    EXPECT_EQ(LeLoad32(detail.data(), S::PASS), 0u);

    // Stopped after all its loops: the firmware checks the block group its
    // image names (block 0 for the reader's zero per-LUN values) on every
    // CE; a program failure there shows on every LUN of that CE, the other
    // CEs pass. The write of the image and both 0x75 commands reach the drive.
    StopEarly(1, 1, true);
    auto& model = dynamic_cast<TarqSim::ModelNandStore&>(simDrive->Nand()).Model();
    for (const auto& die : scanned->setup.defects)
        for (DWORD b : die.factoryBad)
            ASSERT_FALSE(die.die.channel == 0 && die.die.ce == 1 && b < planes) << "the checked group is good";
    model.FailNextProgram({0, 1, 0}, planes - 1);
    simDrive->ClearLog();
    ASSERT_EQ(Read(list, detail, log, head), 0);
    EXPECT_NE(LeLoad32(detail.data(), S::VERDICT), RdtVerdict::SCAN_CHECK);
    int checks = 0;
    for (const auto& h : simDrive->Headers()) checks += h.group == 0x75;
    EXPECT_EQ(checks, 2);
    std::set<std::tuple<BYTE, DWORD>> programGroup;
    for (const auto& e : list)
        if (e.ch == 0 && e.ce == 1 && e.block / planes == 0) {
            EXPECT_EQ(e.kind, scan::RdtKind::PROGRAM);
            programGroup.insert({e.lun, e.block});
        }
    EXPECT_EQ(programGroup.size(), std::size_t{drive->Luns()} * planes);

    // The image write is refused: no check is asked for and its blocks are
    // not listed; the stopped CE still makes the result incomplete, which
    // the state test decides last.
    simDrive->RefuseRamWrite(0x00460000);
    simDrive->ClearLog();
    ASSERT_EQ(Read(list, detail, log, head), 0);
    EXPECT_EQ(LeLoad32(detail.data(), S::VERDICT), RdtVerdict::INCOMPLETE);
    for (const auto& h : simDrive->Headers()) EXPECT_NE(h.group, 0x75);
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const auto& e) {
        return e.ch == 0 && e.ce == 1 && e.block / planes == 0 && e.kind == scan::RdtKind::PROGRAM;
    }));
    EXPECT_TRUE(Closed());
}

}  // namespace
