// The RDT page reader on a scripted command set: the input's first 1688
// bytes are the information block of (0, 0) (its tags set), the rest a pool
// of 4096-byte pages that every row reads from (row mod the pages there are).
// The record table is built from them and judged.
//
// A record the build makes is whole: its length is its buffer's, its view
// parses and its checksum holds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/LeBytes.h"
#include "fuzz/FuzzSupport.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtPageRead.h"
#include "tests/scan/RdtScripted.h"

namespace {

class CPoolCmd : public rdttest::CScriptedRdtCmd {
  public:
    int ReadFlash(BYTE* req, BYTE* buf, DWORD len) override {
        if (pool.empty()) return 0;
        const std::size_t count = (pool.size() + 4095) / 4096;
        const std::size_t at = (LeLoad32(req, TarqRdtForm::ReadCmd::ROW) % count) * 4096;
        std::memset(buf, 0, len);
        std::memcpy(buf, pool.data() + at, std::min<std::size_t>({len, 4096, pool.size() - at}));
        return 1;
    }
    std::vector<BYTE> pool;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The judges read the fixture tree's status masks and settings.
    fuzzsupport::ToolRoot(true);
    fuzzsupport::SilenceLogSink();
    namespace F = TarqRdtForm;
    CPoolCmd cmd;
    std::vector<BYTE> info(F::Info::SIZE, 0);
    std::memcpy(info.data(), data, std::min<std::size_t>(size, info.size()));
    LeStore32(info.data(), 0, F::Info::TAG0);
    LeStore32(info.data(), 4, F::Info::TAG1);
    cmd.info[{0, 0}] = info;
    if (size > info.size()) cmd.pool.assign(data + info.size(), data + size);

    rdttest::CScriptedRdtManage mgr(&cmd);
    mgr.SetGeometry(2, 40, 2);
    const rdttest::PresentModels models{{0, 0}};
    scan::RdtRecordTable table;
    if (!BuildRdtRecordTable(models.ch, models.ce, mgr, table)) return 0;
    const scan::RdtRecordEntry& e = table[0][0];
    FUZZ_CHECK(e.dwLen == e.data.size());
    FUZZ_CHECK(scan::RdtRecordXorOk(e));
    scan::RdtRecordView v;
    FUZZ_CHECK(scan::ParseRdtRecord(e, v));

    const _STR_RDT_PARAM p = rdttest::AllSwitchesOn();
    std::vector<BYTE> summary(RdtSummary::SIZE);
    (void)BuildBadBlkSummaryFromRdtInfo(summary.data(), table, mgr, &models.ch, &models.ce, &p);
    return 0;
}
