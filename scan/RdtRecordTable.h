// The RDT record table: 8 channels x 16 CEs, each entry one CH/CE's RDT
// record (its byte length and the bytes it owns). An entry with length 0 or
// no bytes is absent. The RDT information reader builds it from the drive;
// the advance-data path and DiskInfo's neighbour files read it back from
// flash or disk; the evaluators judge it.
//
// A table may come with fewer rows or shorter rows than 8 x 16 (a file that
// stored fewer); readers go by what is there.
#pragma once

#include <cstddef>
#include <vector>

#include "common/LeBytes.h"
#include "platform/wintypes.h"

namespace scan {

constexpr std::size_t kRdtTableChannels = 8;
constexpr std::size_t kRdtTableCes = 16;
// "RDT1", the tag of the current record layout.
constexpr DWORD kRdt1Tag = 0x31544452;

struct RdtRecordEntry {
    DWORD dwLen = 0;
    std::vector<BYTE> data;

    // Present: a length and at least that many bytes behind it.
    bool Present() const { return dwLen != 0 && data.size() >= dwLen; }
};

// Per channel, per CE.
using RdtRecordTable = std::vector<std::vector<RdtRecordEntry>>;

// The entry of (ch, ce), or null when the table has no such row or entry or
// the entry is absent.
inline const RdtRecordEntry* RdtTableEntry(const RdtRecordTable& table, std::size_t ch, std::size_t ce) {
    if (ch >= table.size() || ce >= table[ch].size()) return nullptr;
    const RdtRecordEntry& e = table[ch][ce];
    return e.Present() ? &e : nullptr;
}

// Sizes the table to 8 rows of 16 entries: extra entries are dropped,
// missing ones added empty.
inline void ShapeRdtTable(RdtRecordTable& table) {
    table.resize(kRdtTableChannels);
    for (auto& row : table) row.resize(kRdtTableCes);
}

}  // namespace scan

// Whether every present entry of the first 8 channels and 16 CEs is an RDT1
// record; an empty table counts as one.
inline bool IsRdt1Format(const scan::RdtRecordTable& table) {
    for (std::size_t ch = 0; ch < scan::kRdtTableChannels; ++ch) {
        for (std::size_t ce = 0; ce < scan::kRdtTableCes; ++ce) {
            const scan::RdtRecordEntry* e = scan::RdtTableEntry(table, ch, ce);
            if (e == nullptr) continue;
            if (e->dwLen < 4 || LeLoad32(e->data.data(), 0) != scan::kRdt1Tag) return false;
        }
    }
    return true;
}
