// The RDT-scan block-check reply from bytes: the first two bytes choose the
// present CEs of channels and CEs 0-3 (a bit each), the third the LUN count
// (0-3) and the plane count (0-7), the fourth and fifth the two thresholds;
// the rest, padded with zeros, is the 1024-byte reply.
//
// Every entry the judge appends names a present CE, a LUN and plane below
// their counts (planes cut to a slot's four), a failing kind and its area,
// and no block twice.
#include <cstdint>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "scan/RdtInfoManage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The status judge reads the fixture tree's status masks.
    fuzzsupport::ToolRoot(true);
    fuzzsupport::SilenceLogSink();
    if (size < 5) return 0;
    const WORD present = static_cast<WORD>(data[0] | data[1] << 8);
    const DWORD luns = data[2] & 3;
    const DWORD planes = (data[2] >> 2) & 7;
    _STR_CHANNEL_MODEL chm;
    _STR_CE_MODEL cem;
    std::memset(&chm, CHCE_MODEL_ABSENT, sizeof chm);
    std::memset(&cem, CHCE_MODEL_ABSENT, sizeof cem);
    for (BYTE i = 0; i < 16; ++i) {
        if ((present >> i & 1) == 0) continue;
        chm.abyChannel[i / 4] = 0;
        cem.abyCe[i / 4][i % 4] = 0;
    }
    std::vector<BYTE> reply(1024, 0);
    std::memcpy(reply.data(), data + 5, std::min<std::size_t>(size - 5, reply.size()));
    std::vector<scan::RdtBlkEntry> list;
    const bool ok = scan::JudgeRdtScanReply(reply.data(), chm, cem, luns, planes, "2CC40832A600", data[3], data[4], list);
    std::set<std::tuple<BYTE, BYTE, BYTE, BYTE, DWORD>> seen;
    for (const scan::RdtBlkEntry& e : list) {
        FUZZ_CHECK(e.ch < 4 && e.ce < 4 && cem.abyCe[e.ch][e.ce] != CHCE_MODEL_ABSENT);
        FUZZ_CHECK(e.lun < luns && e.plane < std::min<DWORD>(planes, 4));
        FUZZ_CHECK(e.kind >= 2 && e.kind <= 4 && (e.mode == 1 || e.mode == 2));
        FUZZ_CHECK(e.block <= 0xFFFF);
        FUZZ_CHECK(seen.insert({e.ch, e.ce, e.lun, e.plane, e.block}).second);
    }
    if (present == 0 || luns == 0 || planes == 0) FUZZ_CHECK(ok && list.empty());
    return 0;
}
