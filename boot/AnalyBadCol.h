// Lays the ECC units (data + parity, optionally extra bytes) of one page of
// one plane out from a start column to the end of the page, each unit
// stretched over the bad columns it would cover, and reports where every
// unit lies and which bad runs it spans. Only reads the records it borrows.
#pragma once

#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "flashconf/BaseFlashConf.h"
#include "drivemodel/DeviceInfo.h"

// Layout parameters, passed by value.
struct BAD_COL_PARAM {
    WORD wDataLen;       // D: data bytes of a unit (the DMA length)
    WORD wEccLen;        // E: parity bytes of a unit
    WORD wExtraLen;      // X: extra bytes
    DWORD dwExtraEach;   // F: non-zero, every unit carries X; 0, only the last of a group or page
    WORD wStartCol;      // S: where the first unit begins
    BYTE byGroup;        // G: units counted in groups of G (0: no grouping)
    DWORD dwHonourBad;   // K: non-zero honours the bad columns
};

// A bad run inside a unit, counted from the unit's first column: (first,
// last, length), given twice as the record carries it.
struct BAD_COL_RUN {
    DWORD dwFirst, dwLast, dwLen;
    DWORD dwFirst2, dwLast2, dwLen2;
    bool operator<(const BAD_COL_RUN& o) const {
        return std::tie(dwFirst, dwLast, dwLen) < std::tie(o.dwFirst, o.dwLast, o.dwLen);
    }
    bool operator==(const BAD_COL_RUN& o) const = default;
};

// Unit (first column, last column) -> its bad runs.
using BAD_COL_MAP = std::map<std::pair<DWORD, DWORD>, std::set<BAD_COL_RUN>>;

class CAnalyBadCol {
public:
    // Both records are borrowed; a null one makes every Analyze fail.
    CAnalyBadCol(CBaseFlashConf* pBasicFlashInfo, const _STR_DEVICE_INFO* pDevInfo);

    // 1 when at least one unit was laid out, else 0 (the map stays empty for
    // an invalid LUN, a start at or beyond the page, or a zero unit).
    int Analyze(const BAD_COL_PARAM& param, DWORD lunKey, BAD_COL_MAP& out) const;
    // A copy of the plane's bad columns; empty when the plane is out of range.
    static std::vector<WORD> GetBadColList(const CLunDevInfo& lun, BYTE plane);

private:
    CBaseFlashConf* m_pBasicFlashInfo;
    const _STR_DEVICE_INFO* m_pDevInfo;
};
