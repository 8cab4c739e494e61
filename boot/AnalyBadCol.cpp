/*
 * Cuts a page of one plane into units from left to right, each beginning where the last one ended.
 * Analyze takes a sorted copy of the plane's bad columns, works out how many units may fit, then
 * widens each unit until it has its full count of good columns. CountBad answers by binary search,
 * so it relies on that sorting.
 */
#include "boot/AnalyBadCol.h"

#include <algorithm>

#include "boot/BootCheck.h"
#include "boot/TabTypes.h"

namespace {

// Bad columns in [from, to], given the sorted list.
DWORD CountBad(const std::vector<WORD>& bad, DWORD from, DWORD to) {
    const auto lo = std::lower_bound(bad.begin(), bad.end(), from);
    const auto hi = std::upper_bound(lo, bad.end(), to);
    return static_cast<DWORD>(hi - lo);
}

}  // namespace

CAnalyBadCol::CAnalyBadCol(CBaseFlashConf* pBasicFlashInfo, const _STR_DEVICE_INFO* pDevInfo)
    : m_pBasicFlashInfo(pBasicFlashInfo), m_pDevInfo(pDevInfo) {
    boot::Check(pDevInfo != nullptr, "CAnalyBadCol", "NULL != _pDevInfo");
    boot::Check(pBasicFlashInfo != nullptr, "CAnalyBadCol", "NULL != _pBasicFlashInfo");
}

std::vector<WORD> CAnalyBadCol::GetBadColList(const CLunDevInfo& lun, BYTE plane) {
    return plane < lun.planeBadColumns.size() ? lun.planeBadColumns[plane] : std::vector<WORD>();
}

int CAnalyBadCol::Analyze(const BAD_COL_PARAM& param, DWORD lunKey, BAD_COL_MAP& out) const {
    const char* where = "CAnalyBadCol::Analyze";
    if (m_pDevInfo == nullptr || m_pBasicFlashInfo == nullptr) return 0;
    const CLunDevInfo* lun = GetLunDevInfo(m_pDevInfo, LunKeyCh(lunKey), LunKeyCe(lunKey), LunKeyLun(lunKey));
    if (lun == nullptr) return 0;

    std::vector<WORD> bad;
    if (param.dwHonourBad != 0) bad = GetBadColList(*lun, LunKeyPlane(lunKey));
    // Duplicates must go as well as disorder: a column listed twice would count as two bad ones
    // and stretch its unit one column too far.
    std::sort(bad.begin(), bad.end());
    bad.erase(std::unique(bad.begin(), bad.end()), bad.end());

    const _STR_FLASH_PARAM& fp = m_pBasicFlashInfo->m_tFlashParam;
    const DWORD pageBytes = fp.dwMaxBytePerPage & 0xFFFFu;
    DWORD pos = param.wStartCol;
    if (pos >= pageBytes) return 0;
    const DWORD unit = static_cast<DWORD>(param.wDataLen) + param.wEccLen + (param.dwExtraEach ? param.wExtraLen : 0);
    if (!boot::Check(unit != 0, where, "unit length not 0") ||
        !boot::Check(param.wDataLen != 0, where, "data length not 0")) {
        return 0;
    }
    // The smaller of two bounds holds: units that fit the page's bytes, and units whose data fills
    // its sectors. With 18432 bytes, 32 sectors, 1024 data and 128 parity bytes both give 16;
    // groups of 5 then cut that to 15, as only whole groups are planned.
    DWORD limit = std::min<DWORD>(pageBytes / unit, static_cast<DWORD>(fp.bySectorOfPage) * 512 / param.wDataLen);
    if (param.byGroup != 0) limit -= limit % param.byGroup;

    DWORD laid = 0;
    while (laid < limit && pos < pageBytes) {
        DWORD len = unit;
        if (param.dwExtraEach == 0) {
            const bool lastOfGroup = param.byGroup != 0 && laid % param.byGroup == param.byGroup - 1u;
            const bool lastOfPage = param.byGroup == 0 && limit == laid + 1;
            if (lastOfGroup || lastOfPage) len += param.wExtraLen;
        }
        // Stretch the unit until it spans len good columns.
        DWORD end = pos + len;
        if (end > pageBytes) break;
        // The columns added for bad ones may be bad themselves, so only the newly added stretch is
        // counted each round until it holds none. From column 0 with length 10 and bad columns 3,
        // 10 and 11, the end moves from 10 to 11, 12 and 13: 13 columns, 10 of them good.
        for (DWORD n = CountBad(bad, pos, end - 1); n != 0;) {
            const DWORD from = end;
            end += n;
            n = CountBad(bad, from, end - 1);
        }
        // A unit pushed past the page by its bad columns is left out whole, not shortened.
        if (end > pageBytes) break;

        std::set<BAD_COL_RUN> runs;
        const auto lo = std::lower_bound(bad.begin(), bad.end(), pos);
        const auto hi = std::upper_bound(lo, bad.end(), end - 1);
        // Neighbouring bad columns join into one run, counted from the unit's start: with the unit
        // at 100, columns 103, 104 and 107 give the runs 3 to 4 and 7 to 7.
        for (auto it = lo; it != hi;) {
            const DWORD first = *it - pos;
            DWORD last = first;
            for (++it; it != hi && *it - pos == last + 1; ++it) ++last;
            const DWORD count = last - first + 1;
            runs.insert({first, last, count, first, last, count});
        }
        out.emplace(std::make_pair(pos, end - 1), std::move(runs));
        ++laid;
        pos = end;
    }
    return out.empty() ? 0 : 1;
}
