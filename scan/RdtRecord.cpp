/*
 * Turns the raw bytes of a record into checked area offsets, and supplies the geometry, XOR and
 * refusal logging that go with it. ParseRdtRecord chooses the layout from the first dword and
 * hands over to ParseRdt1 or ParseOld, which log the first length that does not fit and return
 * false. The filled view points into the entry's own bytes, so the entry must outlive the view and
 * must not be resized meanwhile. Parsing does not look at the XOR; RdtRecordXorOk is a separate
 * call.
 */
#include "scan/RdtRecord.h"

#include "common/LeBytes.h"
#include "deviceio/TarqRdtForm.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/logsink.h"

namespace scan {

namespace F = TarqRdtForm;

void LogRdtRefusal(const std::string& what, ULONGLONG value) {
    plat::WriteLogLine("RDT: refused " + what + " " + std::to_string(value));
}

RdtGeometry RdtGeometryOf(const _STR_FLASH_PARAM& p, DWORD planes) {
    RdtGeometry g;
    g.luns = p.byLunOfChip;
    g.planes = planes;
    g.blocks = static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun);
    g.realPages = p.wRealPageOfBlock;
    // A section needs room for its header: more LUNs than that leaves no cap.
    g.cap = (g.luns != 0 && F::kPageSize / g.luns > F::Status::SECTION_HEADER) ? F::Status::Cap(g.luns) : 0;
    return g;
}

bool CheckRdtGeometry(const RdtGeometry& g, const char* step) {
    if (g.Valid()) return true;
    const std::string s = std::string(step) + ": ";
    // cap is derived from the LUN count, so a cap of 0 is logged under that field with the count
    // that led to it.
    if (g.luns == 0 || g.cap == 0) LogRdtRefusal(s + "LUN_OF_CHIP", g.luns);
    if (g.planes == 0) LogRdtRefusal(s + "PLANE_NUM", g.planes);
    if (g.blocks == 0) LogRdtRefusal(s + "blocks per LUN", g.blocks);
    if (g.realPages == 0) LogRdtRefusal(s + "REAL_PAGE_OF_BLOCK", g.realPages);
    return false;
}

DWORD RdtRecordXor(const BYTE* rec, DWORD len) {
    DWORD x = 0;
    // Without this exit len - 4 would wrap to a huge unsigned count.
    if (len < 4) return 0;
    // The last four bytes hold the stored XOR and stay out: a length of 16 gives 3 words, bytes 0
    // to 11.
    const DWORD words = (len - 4) / 4;
    for (DWORD i = 0; i < words; ++i) x ^= LeLoad32(rec, std::size_t{i} * 4);
    return x;
}

bool RdtRecordXorOk(const RdtRecordEntry& e) {
    if (!e.Present() || e.dwLen < 8) return false;
    return LeLoad32(e.data.data(), e.dwLen - 4) == RdtRecordXor(e.data.data(), e.dwLen);
}

namespace {

bool ParseRdt1(const BYTE* r, DWORD len, RdtRecordView& v) {
    // Must come first: it covers the fixed fields read below and keeps len - kFixed from wrapping.
    if (len < F::Rdt1::kFixed) {
        LogRdtRefusal("RDT1 record length", len);
        return false;
    }
    const DWORD h = LeLoad32(r, F::Rdt1::HEADER_LEN);
    const DWORD l = LeLoad32(r, F::Rdt1::PARAM_LEN);
    if (h != F::Rdt1::kHeaderLen || l != F::Rdt1::kParamLen) {
        LogRdtRefusal("RDT1 header/parameter length", ULONGLONG{h} << 32 | l);
        return false;
    }
    const DWORD m = LeLoad32(r, F::Rdt1::MAP_LEN);
    const DWORD s = LeLoad32(r, F::Rdt1::SLC_LEN);
    const DWORD t = LeLoad32(r, F::Rdt1::TLC_LEN);
    const DWORD u = LeLoad32(r, F::Rdt1::SUMMARY_LEN);
    const DWORD p = LeLoad32(r, F::Rdt1::POOL_LEN);
    // Summed in 64 bits, so five large lengths cannot wrap round to a matching total.
    const ULONGLONG sum = ULONGLONG{m} + s + t + u + p;
    if (sum != len - F::Rdt1::kFixed) {
        LogRdtRefusal("RDT1 area lengths (sum)", sum);
        return false;
    }
    for (DWORD area : {m, s, t, p}) {
        if (area % F::kPageSize != 0) {
            LogRdtRefusal("RDT1 area of part pages, length", area);
            return false;
        }
    }
    if (u != 0 && u != F::Summary::SIZE) {
        LogRdtRefusal("RDT1 summary length", u);
        return false;
    }
    // The areas lie end to end from DATA: with m = 4096 and s = 8192, slc starts at DATA + 4096
    // and tlc at DATA + 12288.
    v.header = F::Rdt1::HEADER;
    v.param = F::Rdt1::HEADER + F::Rdt1::kHeaderLen;
    v.map = F::Rdt1::DATA;
    v.mapLen = m;
    v.slc = v.map + m;
    v.slcLen = s;
    v.tlc = v.slc + s;
    v.tlcLen = t;
    v.summary = v.tlc + t;
    v.summaryLen = u;
    v.pool = v.summary + u;
    v.poolLen = p;
    return true;
}

bool ParseOld(const BYTE* r, DWORD len, RdtRecordView& v) {
    // Each area's length is checked against the bytes left before the next
    // length is read from behind it.
    std::size_t at = F::Old::MAP_LEN;
    const auto area = [&](const char* name, std::size_t& ofs, DWORD& alen) {
        if (at + 4 > len) {
            LogRdtRefusal(std::string("older RDT record without ") + name + " length at", at);
            return false;
        }
        alen = LeLoad32(r, at);
        // Compared with the bytes left, not added to the offset; the test above guarantees that at
        // + 4 does not exceed len.
        if (alen > len - (at + 4)) {
            LogRdtRefusal(std::string("older RDT record ") + name + " length", alen);
            return false;
        }
        ofs = at + 4;
        at = ofs + alen;
        return true;
    };
    if (!area("map", v.map, v.mapLen) || !area("SLC", v.slc, v.slcLen) || !area("TLC", v.tlc, v.tlcLen))
        return false;
    v.header = F::Old::HEADER;
    v.param = F::Old::PARAM;
    return true;
}

}  // namespace

bool ParseRdtRecord(const RdtRecordEntry& e, RdtRecordView& v) {
    // Clears what an earlier record left in a reused view. After a false return the view may be
    // partly filled and must not be used.
    v = RdtRecordView{};
    if (!e.Present()) return false;
    v.rec = e.data.data();
    v.len = e.dwLen;
    v.rdt1 = e.dwLen >= 4 && LeLoad32(v.rec, 0) == F::Rdt1::TAG;
    return v.rdt1 ? ParseRdt1(v.rec, v.len, v) : ParseOld(v.rec, v.len, v);
}

}  // namespace scan
