/*
 * Turns the raw RDT bytes of one CH/CE into per-block verdicts and those into statistics.
 * JudgeRdtBlk enters the bad blocks of the map into a block table, GetBadBlkFromRdtStatus lays one
 * mode's erase, program and read statuses over it, and the two counting functions read it to raise
 * counters and fill a result list. Call order matters, because an entry's present kind decides
 * whether a later result may replace it. The table is indexed by block number and can be shared by
 * several LUNs, so marking blocks in the device information builds a new one for each LUN.
 */
#include "scan/RdtJudge.h"

#include <algorithm>

#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/TarqRdtForm.h"
#include "drivemodel/BlkStatus.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/RdtInfoManage.h"

namespace F = TarqRdtForm;
using scan::RdtBlkEntry;
using scan::RdtBlkTable;
using scan::RdtGeometry;

namespace scan {

// The position in the table stands for the block number. The block field of each entry starts out
// the same and gets its real number when SetEntry stores a result.
RdtBlkTable MakeRdtBlkTable(BYTE ch, BYTE ce, DWORD blocks) {
    RdtBlkEntry t;
    t.ch = ch;
    t.ce = ce;
    return RdtBlkTable(blocks, t);
}

bool RdtStatusFails(const std::string& flashId, BYTE status, int kind) {
    // Starts at 0 and counts as a failure when it is anything else afterwards, so a judge call
    // that leaves it alone reads as a pass.
    std::int16_t verdict = 0;
    JudgeFlashStatus(flashId, status, verdict, kind);
    return verdict != 0;
}

CRdtStatusJudge::CRdtStatusJudge(const std::string& flashId) {
    m_haveMasks = GetJudgeStatusMask(flashId, m_masks) != 0;
}

bool CRdtStatusJudge::Fails(BYTE status, int kind) const {
    if (!m_haveMasks) return false;
    std::int16_t verdict = 0;
    JudgeStatusByMasks(m_masks, status, verdict, kind);
    return verdict != 0;
}

// Integer division leaves a remainder unused: 13 pages with erase and read on give the counts 6,
// 0, 6. With no group on, the early return keeps the division from having a zero divisor. Only the
// three count bytes are filled; the rest of the record stays 0.
std::array<BYTE, 84> RdtAreaLoc(const _STR_RDT_PARAM& p, DWORD areaLen) {
    std::array<BYTE, 84> loc{};
    const BOOL on[3] = {p.IS_ERASE, p.IS_PROGRAM, p.IS_READ};
    const DWORD switches = (on[0] ? 1u : 0u) + (on[1] ? 1u : 0u) + (on[2] ? 1u : 0u);
    if (switches == 0) return loc;
    // A count is one byte, so a group of more than 255 pages is cut to 255 instead of wrapping in
    // the cast.
    const DWORD pages = std::min<DWORD>(areaLen / F::kPageSize / switches, 0xFF);
    for (int g = 0; g < 3; ++g) loc[g] = on[g] ? static_cast<BYTE>(pages) : 0;
    return loc;
}

}  // namespace scan

namespace {

// Replaces an earlier result but leaves the entry's status field as it was. The loop stays 0xFF in
// the table; the counting functions put a value read from the loop pages into their copy.
void SetEntry(RdtBlkEntry& e, BYTE ch, BYTE ce, DWORD lun, DWORD plane, DWORD block, DWORD kind, BYTE mode,
              WORD value) {
    e.ch = ch;
    e.ce = ce;
    e.lun = static_cast<BYTE>(lun);
    e.plane = static_cast<BYTE>(plane);
    e.block = block;
    e.kind = kind;
    e.mode = mode;
    e.loop = 0xFF;
    e.value = value;
}

// Every block of a group's pages in walk order: page, LUN, plane group, plane.
// A plane group is cut at the page's last block and at the LUN's block count,
// so the blocks of a page's LUN section come in block order, each with its
// plane counted from the page's first block.
template <typename Fn>
void WalkStatusGroup(const RdtGeometry& g, DWORD pages, DWORD onlyLun, Fn&& fn) {
    for (DWORD p = 0; p < pages; ++p) {
        const DWORD first = p * g.cap;
        // For a page that starts at or past the block count, end is not above first, so the page
        // yields no calls.
        const DWORD end = std::min(first + g.cap, g.blocks);
        for (DWORD n = 0; n < g.luns; ++n) {
            if (onlyLun != scan::kAllLuns && n != onlyLun) continue;
            // Each LUN section is 8 bytes followed by cap status bytes. With cap 100, block 203 of
            // LUN 1 lies on page 2, at 108 + 8 + 3 = 119 within that page.
            const std::size_t section = std::size_t{p} * F::kPageSize + std::size_t{n} * (g.cap + 8) + 8;
            DWORD u = 0;
            for (DWORD v = first; v < end; ++v) {
                fn(n, u, v, section + (v - first));
                if (++u == g.planes) u = 0;
            }
        }
    }
}

// Which status bytes fail a check of the kind, decided once for all 256 so
// that the walk over every block looks its bytes up. A block not tested
// never fails.
std::array<bool, 256> FailingStatuses(const scan::CRdtStatusJudge& judge, int kind) {
    std::array<bool, 256> fails{};
    for (unsigned s = 0; s < fails.size(); ++s) fails[s] = judge.Fails(static_cast<BYTE>(s), kind);
    // Has to follow the loop, because the masks could report this value as a failure.
    fails[F::Status::kNotTested] = false;
    return fails;
}

}  // namespace

// Byte LUN * blocks + block of the map belongs to a block: with 1000 blocks per LUN, block 5 of
// LUN 1 is byte 1005. When all LUNs go into one table, the first LUN with a non-zero byte takes
// the entry, and later LUNs find it no longer good.
bool JudgeRdtBlk(const CRDTInfoManage& mgr, BYTE ch, BYTE ce, const BYTE* map, DWORD mapLen, RdtBlkTable& table,
                 DWORD onlyLun) {
    _STR_LUN_ADDR_RANGE range{};
    CalcLunAddrRange(0, 0, &mgr.m_flashParam, range);
    if (range.dwTargetGap != 0 || mapLen == 0 || map == nullptr) return true;
    const RdtGeometry g = mgr.Geometry();
    if (!scan::CheckRdtGeometry(g, "JudgeRdtBlk")) return false;
    // Growing keeps entries that were judged before; the added ones carry ch and ce like those of
    // a new table.
    if (table.size() < g.blocks) table.resize(g.blocks, scan::MakeRdtBlkTable(ch, ce, 1)[0]);
    for (DWORD i = 0; i < g.luns; ++i) {
        if (onlyLun != scan::kAllLuns && i != onlyLun) continue;
        for (DWORD h = 0; h < g.blocks; h += g.planes) {
            for (DWORD k = 0; k < g.planes && h + k < g.blocks; ++k) {
                const ULONGLONG at = ULONGLONG{i} * g.blocks + h + k;
                // A map shorter than the geometry ends the walk without an error, and what was
                // found up to here stays in the table.
                if (at >= mapLen) return true;
                const BYTE b = map[at];
                RdtBlkEntry& e = table[h + k];
                if (b != 0 && e.kind == scan::RdtKind::GOOD) SetEntry(e, ch, ce, i, k, h + k, scan::RdtKind::ORIGINAL, 0, b);
            }
        }
    }
    return true;
}

// With nothing to judge it returns true and leaves the table and the average alone. The table must
// already have an entry for each block, since it is not grown here as it is in JudgeRdtBlk.
bool GetBadBlkFromRdtStatus(WORD& avgReadErrors, const CRDTInfoManage& mgr, BYTE ch, BYTE ce,
                            const _STR_RDT_PARAM& params, const BYTE* loc, const BYTE* data, DWORD dataLen, int mode,
                            RdtBlkTable& table, DWORD onlyLun) {
    const BYTE loops = mode == 0 ? params.SLC_LOOP : params.TLC_LOOP;
    if ((!params.IS_ERASE && !params.IS_PROGRAM && !params.IS_READ) || loops == 0 || data == nullptr || dataLen == 0)
        return true;
    if (loc == nullptr) return false;
    const RdtGeometry g = mgr.Geometry();
    if (!scan::CheckRdtGeometry(g, "GetBadBlkFromRdtStatus")) return false;
    if (table.size() < g.blocks) return false;
    const BYTE counts[3] = {loc[0], loc[1], loc[2]};
    // Checked before any walk, because WalkStatusGroup hands out offsets without knowing the data
    // length. The total includes groups that are switched off, as their pages still take up room.
    if (ULONGLONG{F::PageLoc::TotalPages(loc)} * F::kPageSize > dataLen) {
        scan::LogRdtRefusal("status pages past the data, pages", F::PageLoc::TotalPages(loc));
        return false;
    }
    const std::string flashId(mgr.m_flashParam.szFlashId,
                              strnlen(mgr.m_flashParam.szFlashId, sizeof(mgr.m_flashParam.szFlashId)));
    // Entries store the mode one higher, 1 for SLC and 2 for TLC, which leaves 0 for results from
    // the map. TrackLoop and GetRdtBlkStatusByte go by these numbers.
    const BYTE m1 = static_cast<BYTE>(mode + 1);
    const scan::CRdtStatusJudge judge(flashId);

    if (params.IS_ERASE) {
        const int kind = mode == 0 ? scan::JudgeKind::SLC_ERASE : scan::JudgeKind::TLC_ERASE;
        const std::array<bool, 256> fails = FailingStatuses(judge, kind);
        WalkStatusGroup(g, counts[0], onlyLun, [&](DWORD n, DWORD u, DWORD v, std::size_t at) {
            RdtBlkEntry& e = table[v];
            // Kinds 2 and 3 can only stem from what the table held before this call, such as
            // program or read failures of the other mode. They give way to an erase failure, while
            // an original bad block keeps its first entry.
            if (fails[data[at]] && (e.kind == 0 || e.kind == 2 || e.kind == 3))
                SetEntry(e, ch, ce, n, u, v, scan::RdtKind::ORIGINAL, m1, 0xFF);
        });
    }
    if (params.IS_PROGRAM) {
        const bool cache = params.byCacheProgram != 0;
        const int kind = mode == 0 ? (cache ? scan::JudgeKind::SLC_CACHE_PROGRAM : scan::JudgeKind::SLC_PROGRAM)
                                   : (cache ? scan::JudgeKind::TLC_CACHE_PROGRAM : scan::JudgeKind::TLC_PROGRAM);
        const std::array<bool, 256> fails = FailingStatuses(judge, kind);
        // Skips the erase pages by their count, whether or not erase results are judged.
        const BYTE* d = data + std::size_t{counts[0]} * F::kPageSize;
        WalkStatusGroup(g, counts[1], onlyLun, [&](DWORD n, DWORD u, DWORD v, std::size_t at) {
            RdtBlkEntry& e = table[v];
            if (fails[d[at]] && (e.kind == 0 || e.kind == 3))
                SetEntry(e, ch, ce, n, u, v, scan::RdtKind::PROGRAM, m1, 0xFF);
        });
    }
    if (params.IS_READ) {
        WORD th = mode == 0 ? params.SLC_ECC_TH : params.TLC_ECC_TH;
        // The threshold of the current settings replaces the one in params when the settings ask
        // for it, so the same data can get a different verdict after a settings change.
        if (CSettingConf* conf = CSettingConf::GetInstance(); conf != nullptr && conf->GetIsUseCurRdtThreshold()) {
            _STR_RDT_PARAM cur;
            conf->GetRdtParam(&cur);
            th = mode == 0 ? cur.SLC_ECC_TH : cur.TLC_ECC_TH;
        }
        ULONGLONG sum = 0;
        DWORD count = 0;
        const BYTE* d = data + (std::size_t{counts[0]} + counts[1]) * F::kPageSize;
        WalkStatusGroup(g, counts[2], onlyLun, [&](DWORD n, DWORD u, DWORD v, std::size_t at) {
            const BYTE s = d[at];
            RdtBlkEntry& e = table[v];
            const bool uncorrectable = s == F::Status::kUncorrectable1 || s == F::Status::kUncorrectable2;
            if (s == F::Status::kNotTested) return;
            // Readable blocks enter the average even when their entry is already bad. The
            // uncorrectable markers are not error counts and would distort it.
            if (!uncorrectable) {
                sum += s;
                ++count;
            }
            if (uncorrectable || s >= th) {
                // The kind test keeps a read result from replacing an earlier failure. An
                // uncorrectable block is filed as ORIGINAL with 0xFF, one at or above the
                // threshold as READ with its error count.
                if (e.kind == 0)
                    SetEntry(e, ch, ce, n, u, v, uncorrectable ? scan::RdtKind::ORIGINAL : scan::RdtKind::READ, m1,
                             uncorrectable ? 0xFF : s);
            } else if (e.kind == 0) {
                SetEntry(e, ch, ce, n, u, v, scan::RdtKind::GOOD, m1, s);
            }
        });
        // Adding count - 1 rounds up: a sum of 7 over 3 blocks gives 9 / 3 = 3. With no block
        // counted, the caller's value stays.
        if (count != 0) avgReadErrors = static_cast<WORD>((sum + count - 1) / count);
    }
    return true;
}

// The pool holds the SLC loop pages and then the TLC ones, each mode's in the order erase,
// program, read. With SLC counts 2, 2, 2 and TLC counts 3, 3, 3, a TLC program failure is looked
// up from page 6 + 3 = 9 on.
bool GetRdtBlkStatusByte(const BYTE* summary, const BYTE* pool, DWORD poolLen, DWORD kind, BYTE lun, BYTE mode,
                         DWORD index, const CRDTInfoManage& mgr, BYTE& out) {
    if (summary == nullptr || pool == nullptr) return false;
    const RdtGeometry g = mgr.Geometry();
    if (!scan::CheckRdtGeometry(g, "GetRdtBlkStatusByte")) return false;
    const BYTE* slc = summary + F::Summary::SLC_LOOP_LOC;
    const BYTE* tlc = summary + F::Summary::TLC_LOOP_LOC;
    if (!F::PageLoc::CountsFit(slc) || !F::PageLoc::CountsFit(tlc)) return false;
    const BYTE* loc = mode == 2 ? tlc : slc;
    ULONGLONG page = mode == 2 ? F::PageLoc::TotalPages(slc) : 0;
    // Kinds other than PROGRAM and READ are looked up in the first group.
    const DWORD group = kind == scan::RdtKind::PROGRAM ? 1 : kind == scan::RdtKind::READ ? 2 : 0;
    for (DWORD i = 0; i < group; ++i) page += loc[i];
    const ULONGLONG at = page * F::kPageSize + F::Status::ValueAt(g.cap, lun, index);
    if (at >= poolLen) return false;
    out = pool[at];
    return true;
}

namespace {

// Both callers drop kind 0 beforehand, so the default collects failing kinds that have no counter
// of their own.
int* KindCounter(_STR_RDT_STATISTIC& s, DWORD kind) {
    switch (kind) {
        case scan::RdtKind::ERASE: return &s.eraseBad;
        case scan::RdtKind::PROGRAM: return &s.programBad;
        case scan::RdtKind::READ: return &s.readBad;
        case scan::RdtKind::ORIGINAL: return &s.originalBad;
        default: return &s.otherBad;
    }
}

// The loop value of a failing entry, tracked into the statistic's maxima.
// No loop pages: nothing is read and the entry keeps its own loop byte.
bool TrackLoop(_STR_RDT_STATISTIC& stat, const CRDTInfoManage& mgr, const RdtBlkEntry& e, DWORD index,
               const scan::RdtRecordView* rec, BYTE& loop) {
    loop = e.loop;
    if (rec == nullptr || rec->Summary() == nullptr || rec->Pool() == nullptr) return true;
    if (!GetRdtBlkStatusByte(rec->Summary(), rec->Pool(), rec->poolLen, e.kind, e.lun, e.mode, index, mgr, loop))
        return false;
    stat.maxLoop = std::max(stat.maxLoop, loop);
    // Entries made from the map have mode 0 and raise just the overall maximum.
    if (e.mode == 1) stat.maxSlcLoop = std::max(stat.maxSlcLoop, loop);
    if (e.mode == 2) stat.maxTlcLoop = std::max(stat.maxTlcLoop, loop);
    return true;
}

}  // namespace

// The loop value goes into the list's copy, so the table stays as it was judged. If a loop value
// cannot be read, counting stops there, and stat and list keep what earlier entries added.
bool CountRdtBlkEntries(_STR_RDT_STATISTIC& stat, std::vector<RdtBlkEntry>& list, const CRDTInfoManage& mgr, BYTE,
                        BYTE, DWORD n, const RdtBlkTable& table, const scan::RdtRecordView* rec) {
    n = std::min<DWORD>(n, static_cast<DWORD>(table.size()));
    for (DWORD i = 0; i < n; ++i) {
        const RdtBlkEntry& e = table[i];
        if (e.kind == 0) continue;
        BYTE loop = 0;
        if (!TrackLoop(stat, mgr, e, i, rec, loop)) return false;
        ++*KindCounter(stat, e.kind);
        list.push_back(e);
        list.back().loop = loop;
    }
    return true;
}

// One bad block takes its whole plane group with it: the first failure sets the kind, the last one
// the loop. With 4 planes, block 9 failing program and block 10 failing read, programBad grows by
// 4, and blocks 8 to 11 enter the list with the loop value of block 10.
bool CountRdtPlaneGroups(_STR_RDT_STATISTIC& stat, std::vector<RdtBlkEntry>& list, const CRDTInfoManage& mgr, BYTE,
                         BYTE, DWORD n, const RdtBlkTable& table, const scan::RdtRecordView* rec, DWORD planes) {
    if (planes == 0) planes = mgr.m_flashParam.byPlaneNum;
    // A group size of 0 would keep the loop over the groups from advancing.
    if (planes == 0) {
        scan::LogRdtRefusal("CountRdtPlaneGroups: PLANE_NUM", 0);
        return false;
    }
    n = std::min<DWORD>(n, static_cast<DWORD>(table.size()));
    for (DWORD start = 0; start < n; start += planes) {
        const DWORD end = std::min(start + planes, n);
        DWORD kind = 0;
        bool haveLoop = false;
        BYTE lastLoop = 0;
        for (DWORD i = start; i < end; ++i) {
            const RdtBlkEntry& e = table[i];
            if (e.kind == 0) continue;
            if (kind == 0) kind = e.kind;
            if (!TrackLoop(stat, mgr, e, i, rec, lastLoop)) return false;
            haveLoop = true;
        }
        if (kind == 0) continue;
        for (DWORD i = start; i < end; ++i) {
            list.push_back(table[i]);
            if (haveLoop) list.back().loop = lastLoop;
        }
        *KindCounter(stat, kind) += static_cast<int>(planes);
    }
    return true;
}

bool MarkLunBadBlocks(const CRDTInfoManage& mgr, BYTE ch, BYTE ce, const BYTE* map, DWORD mapLen,
                      _STR_DEVICE_INFO* devInfo) {
    if (devInfo == nullptr) return false;
    const RdtGeometry g = mgr.Geometry();
    for (DWORD l = 0; l < std::max<DWORD>(g.luns, 1); ++l) {
        // In a table shared by the LUNs, a bad block of the first LUN would occupy the entry and
        // hide the same block on the next one.
        RdtBlkTable table = scan::MakeRdtBlkTable(ch, ce, g.blocks);
        if (!JudgeRdtBlk(mgr, ch, ce, map, mapLen, table, l)) return false;
        for (const RdtBlkEntry& e : table) {
            // Entries the map did not touch drop out here, so their preset LUN 0 is not mistaken
            // for a result.
            if (e.kind != scan::RdtKind::ORIGINAL || !IsValidLun(devInfo, e.ch, e.ce, e.lun)) continue;
            CLunDevInfo* lun = GetLunDevInfo(devInfo, e.ch, e.ce, e.lun);
            // The device's block list has its own length, so the block number is compared with it
            // before use.
            if (lun != nullptr && e.block < lun->blocks.size()) SetBlkFlag(e.block, lun, 253);
        }
    }
    return true;
}
