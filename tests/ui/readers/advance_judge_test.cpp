// The advance-data path's judgement of RDT records, on the records a
// simulated RDT scan leaves (read back as RDT1 records): the same bad blocks
// as the drive's own RDT information, and the records it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "common/LeBytes.h"
#include "deviceio/TarqRdtForm.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtJudge.h"
#include "tests/ui/readers/ReadersFixture.h"

namespace {

namespace F = TarqRdtForm;
namespace S = RdtSummary;
using readerstest::ReadersTest;

class AdvanceJudgeTest : public ReadersTest {
  protected:
    bool Start() {
        if (!StartScanned("B27A-4x2x2x2")) return false;
        EXPECT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
        mgr = std::make_unique<CSataRdtInfoManage>(flash.get(), cmd.get(), "");
        EXPECT_TRUE(mgr->ReadRdtPoolInfo(rec.tChannelModel, rec.tCeModel, records));
        cmd->CloseDevice();
        return true;
    }
    int Judge(const scan::RdtRecordTable& t, bool virtualBind, DWORD planes, bool useCur = false) {
        detail.assign(S::SIZE, 0xCC);
        list.clear();
        const uimain::MarkMapFn mark = [this](BYTE ch, BYTE ce, const BYTE* map, DWORD len, scan::RdtBlkTable& w) {
            return JudgeRdtBlk(*mgr, ch, ce, map, len, w);
        };
        return uimain::JudgeAdvanceRdtRecords(*mgr, mark, t, rec.tChannelModel, rec.tCeModel, useCur, virtualBind,
                                              planes, head, detail.data(), list);
    }
    // A copy of the records with the first present one changed and, when
    // resealed, its XOR word put right again.
    scan::RdtRecordTable Changed(const std::function<void(scan::RdtRecordView&, BYTE*)>& change, bool reseal) {
        scan::RdtRecordTable t = records;
        for (auto& row : t)
            for (auto& e : row) {
                if (!e.Present()) continue;
                scan::RdtRecordView v;
                EXPECT_TRUE(scan::ParseRdtRecord(e, v));
                change(v, e.data.data());
                if (reseal) LeStore32(e.data.data(), e.dwLen - 4, scan::RdtRecordXor(e.data.data(), e.dwLen));
                return t;
            }
        return t;
    }

    std::unique_ptr<CSataRdtInfoManage> mgr;
    scan::RdtRecordTable records;
    _STR_RDT_PARAM head;
    std::vector<BYTE> detail;
    std::vector<scan::RdtBlkEntry> list;
};

TEST_F(AdvanceJudgeTest, RecordsOfAScanGiveItsBadBlocks) {
    if (!Start()) GTEST_SKIP() << "no code set";
    const DWORD planes = drive->Planes();
    // One entry per failing block, then plane groups of the same blocks.
    ASSERT_EQ(Judge(records, true, planes), 1);
    std::set<std::tuple<BYTE, BYTE, BYTE, DWORD>> blocks;
    for (const auto& e : list) {
        EXPECT_TRUE(blocks.insert({e.ch, e.ce, e.lun, e.block}).second);
        EXPECT_NE(e.loop, 0xFF) << "a loop from the status pages";
    }
    for (const auto& i : scanned->injected) {
        if (i.lun != 0) continue;
        EXPECT_EQ(blocks.count({i.ch, i.ce, i.lun, i.block}), 1u) << i.block;
    }
    EXPECT_EQ(head.SLC_LOOP, scanned->rdt.slcLoops);
    EXPECT_EQ(head.SLC_ECC_TH, scanned->rdt.slcEccTh);
    EXPECT_EQ(detail[S::LOOPS_RUN], 0xFF);
    EXPECT_NE(LeLoad32(detail.data(), S::VERDICT), RdtVerdict::INCOMPLETE);
    EXPECT_EQ(LeLoad16(detail.data(), S::RUN), scanned->info.at({0, 0})[F::Info::TEMPERATURE]);

    ASSERT_EQ(Judge(records, false, planes), 1);
    ASSERT_EQ(list.size() % planes, 0u);
    // A group stands for its members whatever their LUN (the work table of
    // a CE has one entry per block number): keyed without the LUN.
    std::map<std::tuple<BYTE, BYTE, DWORD>, DWORD> groups;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& e = list[i];
        EXPECT_EQ(e.plane, e.block % planes);
        EXPECT_EQ(e.plane, i % planes);
        const auto [it, fresh] = groups.try_emplace({e.ch, e.ce, e.block / planes}, e.kind);
        EXPECT_EQ(it->second, e.kind) << "one kind per group";
    }
    for (const auto& [ch, ce, lun, block] : blocks) EXPECT_EQ(groups.count({ch, ce, block / planes}), 1u) << block;

    // The current thresholds stay in the head when asked for.
    head.SLC_ECC_TH = 7;
    ASSERT_EQ(Judge(records, true, planes, true), 1);
    EXPECT_EQ(head.SLC_ECC_TH, 7);
    EXPECT_EQ(head.SLC_LOOP, scanned->rdt.slcLoops);
}

TEST_F(AdvanceJudgeTest, RefusedRecordsAndTheStoppedMark) {
    if (!Start()) GTEST_SKIP() << "no code set";
    const DWORD planes = drive->Planes();
    const struct {
        const char* what;
        std::function<void(scan::RdtRecordView&, BYTE*)> change;
        bool resealed;
        int result;
    } cases[] = {
        {"XOR word broken", [](scan::RdtRecordView& v, BYTE* r) { r[v.param + 30] ^= 1; }, false, 0},
        {"none of erase, program, read", [](scan::RdtRecordView& v, BYTE* r) {
             r[v.param + F::Param::IS_ERASE] = r[v.param + F::Param::IS_PROGRAM] = r[v.param + F::Param::IS_READ] = 0;
         }, true, 0},
        {"summary length past the record", [](scan::RdtRecordView&, BYTE* r) { LeStore32(r, F::Rdt1::SLC_LEN, 0x7FFFFFFF); },
         true, 0},
        {"stopped before its last loop", [](scan::RdtRecordView& v, BYTE* r) { r[v.header + F::Header::INCOMPLETE] = 1; },
         true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const scan::RdtRecordTable t = Changed(c.change, c.resealed);
        EXPECT_EQ(Judge(t, true, planes), c.result);
        if (c.result == 1) {
            EXPECT_EQ(LeLoad32(detail.data(), S::VERDICT), RdtVerdict::INCOMPLETE);
            EXPECT_EQ(LeLoad32(detail.data(), S::PASS), 0u);
        }
    }
    EXPECT_EQ(Judge(records, false, 0), 0) << "no plane count to group by";
    EXPECT_EQ(Judge(scan::RdtRecordTable{}, true, planes), 0) << "no record";
}

}  // namespace
