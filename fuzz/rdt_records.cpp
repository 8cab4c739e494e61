// RDT record tables from bytes: the input is cut into records (a 2-byte
// length before each), placed channel-major into a table, and every reader
// of stored records runs over it: the checked view, the checksum, the RDT1
// test, the summary copy, the advance-data count and the bad-block summary.
//
// A view that parses never reaches past its record.
#include <cstdint>
#include <vector>

#include "common/LeBytes.h"
#include "fuzz/FuzzSupport.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtRecord.h"
#include "tests/scan/RdtScripted.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The judges read the fixture tree's status masks and settings.
    fuzzsupport::ToolRoot(true);
    fuzzsupport::SilenceLogSink();
    const scan::RdtRecordTable table = rdttest::RecordsFromBytes(data, size);
    for (const auto& row : table) {
        for (const auto& e : row) {
            scan::RdtRecordView v;
            if (!scan::ParseRdtRecord(e, v)) continue;
            const std::size_t ends[] = {v.header + 92, v.param + 84, v.map + v.mapLen, v.slc + v.slcLen,
                                        v.tlc + v.tlcLen, v.summary + v.summaryLen, v.pool + v.poolLen};
            for (std::size_t end : ends) FUZZ_CHECK(end <= e.dwLen);
            (void)scan::RdtRecordXorOk(e);
        }
    }
    (void)IsRdt1Format(table);
    BYTE text[32] = {};
    CopyRdtSummary(table, text);

    rdttest::CScriptedRdtCmd cmd;
    rdttest::CScriptedRdtManage mgr(&cmd);
    mgr.SetGeometry(2, 40, 2);
    std::vector<scan::RdtBlkEntry> list;
    _STR_RDT_STATISTIC stat{};
    (void)mgr.GetBadBlkNumFromRdtAdvanceInfo(list, table, 2, &stat);
    const rdttest::PresentModels models{{0, 0}, {0, 2}, {1, 1}};
    const _STR_RDT_PARAM p = rdttest::AllSwitchesOn();
    std::vector<BYTE> summary(RdtSummary::SIZE);
    (void)BuildBadBlkSummaryFromRdtInfo(summary.data(), table, mgr, &models.ch, &models.ce, &p);
    return 0;
}
