// Code-page lists of a produced drive's boot tables that a reader can follow.
#pragma once

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "boot/BootTableFormat.h"
#include "common/LeBytes.h"
#include "tests/support/ProducedDrive.h"

namespace mirrortest {

// The boot writer lists the first Pk code pages of a segment in item, copy,
// page order; with two code copies that is the second copy of item 0 where
// item 1 belongs, which no reader of the table can follow. The lists are
// rewritten (on the NAND copy, table resealed) to the first copy of every
// item, so that what the analyser reads back can be compared.
inline bool ListFirstCopies(const testsupport::ProducedDrive& d, pindrel::CNandModel& nand, WORD realPages) {
    const auto tables = d.Pieces(1);
    if (tables.empty()) return false;
    const testsupport::WrittenPiece& t = *tables[0];
    boot::BootTableInfo info;
    if (!boot::DecodeBootTable(t.bytes.data(), t.bytes.size(), info)) return false;
    std::vector<std::pair<DWORD, std::vector<BYTE>>> lists;  // offset, bytes
    for (std::size_t k = 0; k < boot::BOOT_TAB_SEGMENTS; ++k) {
        if (info.present[k] == 0) continue;
        const std::set<DWORD> kinds = k == 0 ? std::set<DWORD>{2, 4} : std::set<DWORD>{3, 7};
        // The segment's copies on the table's block, in written order.
        std::vector<std::vector<const testsupport::WrittenPiece*>> copies;
        for (const auto& p : d.pieces) {
            if (kinds.count(p.kind) == 0 || p.block != t.block || p.ch != t.ch || p.ce != t.ce || p.lun != t.lun)
                continue;
            if (p.pieceNo == 0) copies.emplace_back();
            if (copies.empty()) return false;
            copies.back().push_back(&p);
        }
        std::vector<const testsupport::WrittenPiece*> first;
        for (std::size_t c = 0; c < copies.size(); ++c) {
            const bool again = c > 0 && copies[c][0]->kind == copies[c - 1][0]->kind &&
                               copies[c].size() == copies[c - 1].size() &&
                               std::equal(copies[c].begin(), copies[c].end(), copies[c - 1].begin(),
                                          [](const auto* a, const auto* b) { return a->bytes == b->bytes; });
            if (!again) first.insert(first.end(), copies[c].begin(), copies[c].end());
        }
        const boot::BootTableSegmentInfo& seg = info.seg[k];
        if (first.size() != seg.pageCnt) return false;
        std::vector<BYTE> h(2 * first.size()), l(2 * first.size()), col(2 * first.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            const DWORD row = first[i]->block * realPages + first[i]->page;
            LeStore16(h.data(), 2 * i, static_cast<WORD>(row >> 16));
            LeStore16(l.data(), 2 * i, static_cast<WORD>(row));
            LeStore16(col.data(), 2 * i, static_cast<WORD>(first[i]->column));
        }
        lists.push_back({seg.offH, h});
        lists.push_back({seg.offL, l});
        lists.push_back({seg.offC, col});
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const testsupport::Reseal reseal = i + 1 == lists.size() ? testsupport::Reseal::Yes : testsupport::Reseal::No;
        if (!testsupport::RewriteBootTable(d, nand, lists[i].first, lists[i].second, reseal)) return false;
    }
    return true;
}

}  // namespace mirrortest
