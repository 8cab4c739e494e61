// The operator program's reading of advance RDT records: the input is cut
// into records (a 2-byte length before each), placed channel-major into a
// table of two channels by three CEs, and judged as the advance-data path
// judges them, with plane binding, virtual binding and the current
// thresholds chosen by the input's last byte. Entries it lists lie inside
// the geometry, in whole plane groups (a LUN's last group may be short).
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "common/LeBytes.h"
#include "fuzz/FuzzSupport.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtJudge.h"
#include "tests/scan/RdtScripted.h"
#include "ui/main/DiskInfoReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::ToolRoot(true);
    fuzzsupport::SilenceLogSink();
    const scan::RdtRecordTable table = rdttest::RecordsFromBytes(data, size);
    const BYTE options = size != 0 ? data[size - 1] : 0;
    const bool virtualBind = (options & 1) != 0;
    const bool useCur = (options & 2) != 0;
    const DWORD planes = (options >> 2) & 3;  // 0 must be refused, not divided by

    rdttest::CScriptedRdtCmd cmd;
    rdttest::CScriptedRdtManage mgr(&cmd);
    constexpr WORD kBlocks = 40;
    mgr.SetGeometry(2, kBlocks, 2);
    const rdttest::PresentModels models{{0, 0}, {0, 2}, {1, 1}};
    const uimain::MarkMapFn mark = [&mgr](BYTE ch, BYTE ce, const BYTE* map, DWORD len, scan::RdtBlkTable& t) {
        return JudgeRdtBlk(mgr, ch, ce, map, len, t);
    };
    _STR_RDT_PARAM head = rdttest::AllSwitchesOn();
    std::vector<BYTE> detail(RdtSummary::SIZE);
    std::vector<scan::RdtBlkEntry> list;
    const int r = uimain::JudgeAdvanceRdtRecords(mgr, mark, table, models.ch, models.ce, useCur, virtualBind, planes,
                                                 head, detail.data(), list);
    if (r == 1) {
        std::set<std::tuple<BYTE, BYTE, DWORD>> listed;
        for (const auto& e : list) {
            FUZZ_CHECK(e.block < kBlocks);
            FUZZ_CHECK(e.lun < 4);
            FUZZ_CHECK(virtualBind || e.plane == e.block % planes);
            listed.emplace(e.ch, e.ce, e.block);
        }
        // A bound group is listed whole; the last group of a LUN whose block
        // count the plane count does not divide is short, not padded.
        if (!virtualBind) {
            for (const auto& e : list) {
                const DWORD first = e.block - e.block % planes;
                for (DWORD b = first; b < first + planes && b < kBlocks; ++b)
                    FUZZ_CHECK(listed.count({e.ch, e.ce, b}) == 1);
            }
        }
        FUZZ_CHECK(detail[RdtSummary::LOOPS_RUN] == 0xFF);
    }
    return 0;
}
