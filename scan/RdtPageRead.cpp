/*
 * Reads RDT pages from the flash and assembles them into one record per CH/CE. BuildRdtRecordTable
 * walks the CEs that are present; for each, the information block tells which rows hold the map,
 * the status pages and the summary, and the summary in turn leads to the loop pages. Page reads go
 * through ReadOne, which builds the command and records a failed transfer. For each record the
 * part lengths are settled first, then the pages are filled in behind the header, failed SLC
 * blocks are marked in the map, and the checksum is stored last.
 */
#include "scan/RdtPageRead.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/TarqScrambler.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "scan/RdtInfoManage.h"
#include "scan/RdtJudge.h"

namespace F = TarqRdtForm;
using scan::RdtBlkEntry;

// Splits a row address into the fields of a read command. With 256 pages per block and 4 planes,
// row 4660 becomes block 18, page 52, plane 2. req needs room for C::SIZE bytes and is cleared
// first, so fields not set below are 0.
bool BuildRdtReadCmd(BYTE* req, const _STR_FLASH_PARAM& param, DWORD row, BYTE ch, BYTE ce,
                     const _STR_EXTEND_FLASH_INFO& ex, DWORD length) {
    namespace C = F::ReadCmd;
    std::memset(req, 0, C::SIZE);
    const DWORD r = param.wRealPageOfBlock;
    const DWORD planes = param.byPlaneNum;
    const DWORD dma = ex.tClstInfo.wTabClstDmaLen;
    // All three serve as divisors further down. The log packs them into one number, so it shows
    // which one was 0.
    if (r == 0 || planes == 0 || dma == 0) {
        scan::LogRdtRefusal("page read: REAL_PAGE_OF_BLOCK/PLANE_NUM/TAB_CLST_DMA_LEN",
                            ULONGLONG{r} << 32 | planes << 16 | dma);
        return false;
    }
    const DWORD total = static_cast<WORD>(param.wBlockOfLun + param.wExtendBlockOfLun);
    const WORD block = static_cast<WORD>((row & 0xFFFF) / r);
    req[C::KIND] = C::kKindRow;
    LeStore32(req, C::ROW, row);
    LeStore16(req, C::BLOCK, block);
    LeStore16(req, C::PAGE, static_cast<WORD>(row % r));
    req[C::CHANNEL] = ch;
    req[C::CE] = ce;
    // The LUN comes from the whole row, while the block number uses the low 16 bits. The product
    // is formed in 64 bits so that it cannot overflow.
    req[C::LUN] = static_cast<BYTE>(row / (ULONGLONG{r} * F::LunBlockSpan(total)));
    req[C::PLANE] = static_cast<BYTE>(block % planes);
    LeStore32(req, C::DATA_LEN, length);
    const ULONGLONG unit = ULONGLONG{dma} * 512;
    // Rounds up to whole units of dma sectors: with dma 9, a length of 5000 needs two units of
    // 4608 bytes, which makes 18 sectors.
    LeStore16(req, C::SECTORS, static_cast<WORD>((length + unit - 1) / unit * dma));
    LeStore16(req, C::SEED, TarqScrambler::ScanSeed(row & 0xFFFF));
    req[C::TAB_DMA] = static_cast<BYTE>(ex.tClstInfo.byDmaCntOfTabClst * dma);
    req[C::DATA_DMA] = static_cast<BYTE>(ex.tClstInfo.byDmaCntOfDataClst * ex.tClstInfo.wDataClstDmaLen);
    return true;
}

namespace {

// One read; sectors 0 keeps the builder's count.
bool ReadOne(CRDTInfoManage& mgr, DWORD row, BYTE ch, BYTE ce, BYTE* buf, DWORD length, WORD sectors, WORD code) {
    std::array<BYTE, F::ReadCmd::SIZE> req{};
    // A refused command returns before RecordCmdError, leaving just the builder's log entry. The
    // error code stands for a read that failed or had no command object to run it.
    if (!BuildRdtReadCmd(req.data(), mgr.m_flashParam, row, ch, ce, mgr.m_exFlashInfo, length)) return false;
    if (sectors != 0) LeStore16(req.data(), F::ReadCmd::SECTORS, sectors);
    if (mgr.m_pBasicCmd != nullptr && mgr.m_pBasicCmd->ReadFlash(req.data(), buf, length) != 0) return true;
    mgr.RecordCmdError(code);
    return false;
}

// A started sector counts as a whole one: 1028 bytes take 3 sectors.
WORD SectorsOf(DWORD length) { return static_cast<WORD>((ULONGLONG{length} + 511) / 512); }

}  // namespace

// Passes its own sector count, so the transfer is not rounded up to the builder's units.
bool ReadRdtPage(CRDTInfoManage& mgr, DWORD row, BYTE ch, BYTE ce, BYTE* buf, DWORD length) {
    return ReadOne(mgr, row, ch, ce, buf, length, SectorsOf(length), RdtErr::PAGE_READ);
}

// Stores the pages end to end in group order, the layout that the status judging expects: with
// counts 2, 1, 3 the first read page lands in slot 3. Both checks come before the first read,
// since the counts index the record's row slots and decide how much of dest is written. After a
// failed read, dest keeps the pages loaded so far.
bool ReadRdtPageGroups(CRDTInfoManage& mgr, BYTE ch, BYTE ce, const BYTE* loc, BYTE* dest, DWORD destLen) {
    if (!F::PageLoc::CountsFit(loc)) {
        scan::LogRdtRefusal("page-location group counts", LeLoad32(loc, 0) & 0xFFFFFF);
        return false;
    }
    if (ULONGLONG{F::PageLoc::TotalPages(loc)} * F::kPageSize > destLen) {
        scan::LogRdtRefusal("status pages past the area, pages", F::PageLoc::TotalPages(loc));
        return false;
    }
    std::size_t slot = 0;
    for (std::size_t g = 0; g < F::PageLoc::kGroups; ++g) {
        for (BYTE i = 0; i < loc[F::PageLoc::COUNT + g]; ++i, ++slot) {
            if (!ReadOne(mgr, F::PageLoc::Row(loc, g, i), ch, ce, dest + slot * F::kPageSize, F::kPageSize, 0,
                         RdtErr::GROUP_READ))
                return false;
        }
    }
    return true;
}

// Fills dest in the order in which GetRdtBlkStatusByte looks values up, SLC loop pages before TLC
// ones, with slot running on across both. A limit of 0 fails, so a summary that lists no loop
// pages does not get through.
bool ReadRdtPoolPages(CRDTInfoManage& mgr, const BYTE* summary, BYTE ch, BYTE ce, BYTE* dest, DWORD limit) {
    if (limit == 0 || summary == nullptr) return false;
    std::size_t slot = 0;
    for (std::size_t locAt : {F::Summary::SLC_LOOP_LOC, F::Summary::TLC_LOOP_LOC}) {
        const BYTE* loc = summary + locAt;
        if (!F::PageLoc::CountsFit(loc)) {
            scan::LogRdtRefusal("summary loop-page counts", LeLoad32(loc, 0) & 0xFFFFFF);
            return false;
        }
        for (std::size_t g = 0; g < F::PageLoc::kGroups; ++g) {
            for (BYTE i = 0; i < loc[F::PageLoc::COUNT + g]; ++i, ++slot) {
                // Tested before the read, which would otherwise write past the end of the area.
                if ((slot + 1) * F::kPageSize > limit) {
                    scan::LogRdtRefusal("loop page past the loop area, slot", slot);
                    return false;
                }
                BYTE* page = dest + slot * F::kPageSize;
                if (!ReadRdtPage(mgr, F::PageLoc::Row(loc, g, i), ch, ce, page, F::kPageSize)) return false;
                // A page that does not begin with the mark is refused, because its bytes would
                // otherwise be taken for loop values.
                if (std::memcmp(page, F::kPoolMark, sizeof F::kPoolMark) != 0) {
                    scan::LogRdtRefusal("loop page without its mark, slot", slot);
                    return false;
                }
            }
        }
    }
    return true;
}

// Returns 0 for a pass and for a block not tested. Unlike in JudgeRdtLoopStatus, a status of 0 is
// put to the judge too. The uncorrectable markers are tested ahead of the threshold, as they are
// not error counts.
DWORD scan::SlcMergeKind(std::size_t grp, BYTE s, const _STR_RDT_PARAM& params, const std::string& flashId) {
    if (grp == 0)
        return s != F::Status::kNotTested && scan::RdtStatusFails(flashId, s, scan::JudgeKind::SLC_ERASE)
                   ? scan::RdtKind::ORIGINAL
                   : 0;
    if (grp == 1) {
        const int kind = params.byCacheProgram != 0 ? scan::JudgeKind::SLC_CACHE_PROGRAM : scan::JudgeKind::SLC_PROGRAM;
        return s != F::Status::kNotTested && scan::RdtStatusFails(flashId, s, kind) ? scan::RdtKind::PROGRAM : 0;
    }
    if (s == F::Status::kUncorrectable1 || s == F::Status::kUncorrectable2) return scan::RdtKind::ORIGINAL;
    return s >= params.SLC_ECC_TH && s != F::Status::kNotTested ? scan::RdtKind::READ : 0;
}

// The first failure fixes the kind, while status follows the newest value: a block that fails
// erase and then reads with 3 errors stays ORIGINAL with status 3. A call that adds an entry can
// move the list's storage, so pointers into the list must not be kept across it.
void scan::MergeSlcValue(RdtBlkEntry* found, std::vector<RdtBlkEntry>& list, BYTE ch, BYTE ce, DWORD lun,
                         DWORD plane, DWORD block, BYTE value, DWORD kind) {
    if (found != nullptr) {
        if (found->kind == 0) found->kind = kind;
        found->status = value;
        return;
    }
    RdtBlkEntry e;
    e.ch = ch;
    e.ce = ce;
    e.lun = static_cast<BYTE>(lun);
    e.plane = static_cast<BYTE>(plane);
    e.block = block;
    e.status = value;
    e.kind = kind;
    e.loop = 0xFF;
    list.push_back(e);
}

// Updates or adds an entry for each block that the enabled groups' pages cover, passing blocks
// included with kind 0. Input that is refused leaves the list as it was.
void MergeRdtStatusEntries(const CRDTInfoManage& mgr, BYTE ch, BYTE ce, const _STR_RDT_PARAM& params,
                           const BYTE* loc, const BYTE* data, DWORD dataLen, std::vector<RdtBlkEntry>& list) {
    if ((!params.IS_ERASE && !params.IS_PROGRAM && !params.IS_READ) || params.SLC_LOOP == 0 || data == nullptr ||
        dataLen == 0 || loc == nullptr)
        return;
    const scan::RdtGeometry g = mgr.Geometry();
    const DWORD planes = mgr.GroupPlaneNum();
    if (!scan::CheckRdtGeometry(g, "MergeRdtStatusEntries") || planes == 0) return;
    if (ULONGLONG{F::PageLoc::TotalPages(loc)} * F::kPageSize > dataLen) {
        scan::LogRdtRefusal("SLC status pages past the data, pages", F::PageLoc::TotalPages(loc));
        return;
    }
    const std::string flashId(mgr.m_flashParam.szFlashId,
                              strnlen(mgr.m_flashParam.szFlashId, sizeof(mgr.m_flashParam.szFlashId)));
    // Where each (LUN, block) of this CE already stands in the list: one
    // pass over the list, then every block is found in constant time.
    const std::size_t slots = std::size_t{g.luns} * g.blocks;
    std::vector<std::int64_t> at(slots, -1);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const RdtBlkEntry& e = list[i];
        // Passes over entries of another CE and those whose plane does not match the block. The
        // range tests also keep the index into at within bounds.
        if (e.ch != ch || e.ce != ce || e.lun >= g.luns || e.block >= g.blocks || e.plane != e.block % planes) continue;
        std::int64_t& slot = at[std::size_t{e.lun} * g.blocks + e.block];
        // If a block is listed twice, the first entry is the one that gets updated.
        if (slot < 0) slot = static_cast<std::int64_t>(i);
    }
    const BOOL enabled[3] = {params.IS_ERASE, params.IS_PROGRAM, params.IS_READ};
    std::size_t groupPage = 0;
    for (std::size_t grp = 0; grp < 3; ++grp) {
        const DWORD pages = loc[grp];
        const std::size_t first = groupPage;
        // Moves on for disabled groups too, since their pages still lie in front of the next
        // group.
        groupPage += pages;
        if (!enabled[grp]) continue;
        for (DWORD p = 0; p < pages; ++p) {
            const DWORD end = std::min((p + 1) * g.cap, g.blocks);
            for (DWORD n = 0; n < g.luns; ++n) {
                for (DWORD b = p * g.cap; b < end; ++b) {
                    const BYTE s = data[(first + p) * F::kPageSize + std::size_t{n} * (g.cap + 8) + 8 + (b - p * g.cap)];
                    const DWORD kind = scan::SlcMergeKind(grp, s, params, flashId);
                    std::int64_t& slot = at[std::size_t{n} * g.blocks + b];
                    // A new block gets the index that its entry is about to have. With 5 entries
                    // in the list, slot 5 is not below the size, so found is null and
                    // MergeSlcValue adds the entry at 5. The index stays right as the list grows.
                    if (slot < 0) slot = static_cast<std::int64_t>(list.size());
                    RdtBlkEntry* found = static_cast<std::size_t>(slot) < list.size() ? &list[static_cast<std::size_t>(slot)] : nullptr;
                    scan::MergeSlcValue(found, list, ch, ce, n, b % planes, b, s, kind);
                }
            }
        }
    }
}

namespace {

// These counts decide how many row slots are read and how long the record becomes, so they are
// checked before either happens. The log value has the SLC counts in its upper half and the TLC
// counts in its lower one.
bool InfoCountsFit(const BYTE* info) {
    if (!F::PageLoc::CountsFit(info + F::Info::SLC_LOC) || !F::PageLoc::CountsFit(info + F::Info::TLC_LOC)) {
        scan::LogRdtRefusal("information block group counts",
                            ULONGLONG{LeLoad32(info, F::Info::SLC_LOC) & 0xFFFFFF} << 32 |
                                (LeLoad32(info, F::Info::TLC_LOC) & 0xFFFFFF));
        return false;
    }
    if (info[F::Info::MAP_PAGES] > F::Info::MAP_ROW_SLOTS) {
        scan::LogRdtRefusal("bad-block-map page count", info[F::Info::MAP_PAGES]);
        return false;
    }
    return true;
}

// m, s, t, u and p are the byte lengths of the map, SLC pages, TLC pages, summary and loop pages,
// in the order in which these parts follow each other in the record.
void FillRdt1Header(BYTE* rec, const BYTE* info, DWORD m, DWORD s, DWORD t, DWORD u, DWORD p) {
    namespace R = F::Rdt1;
    namespace H = F::Header;
    LeStore32(rec, R::TAG_AT, R::TAG);
    LeStore32(rec, R::HEADER_LEN, R::kHeaderLen);
    LeStore32(rec, R::PARAM_LEN, R::kParamLen);
    LeStore32(rec, R::MAP_LEN, m);
    LeStore32(rec, R::SLC_LEN, s);
    LeStore32(rec, R::TLC_LEN, t);
    LeStore32(rec, R::SUMMARY_LEN, u);
    LeStore32(rec, R::POOL_LEN, p);
    BYTE* h = rec + R::HEADER;
    h[H::TEMPERATURE] = info[F::Info::TEMPERATURE];
    const BYTE* param = info + F::Info::PARAM;
    // The loops of both modes are added: with 3 SLC and 2 TLC loops, 4 loops done make the record
    // incomplete. The end marker sets the flag even when all loops are done.
    const DWORD loops = DWORD{LeLoad16(param, F::Param::SLC_LOOP)} + LeLoad16(param, F::Param::TLC_LOOP);
    h[H::INCOMPLETE] =
        (info[F::Info::LOOPS_DONE] < loops || LeLoad32(info, F::Info::END_MARKER) == F::Info::kIncompleteMarker) ? 1
                                                                                                                    : 0;
    LeStore32(h, H::SCAN_SECONDS, LeLoad32(info, F::Info::SCAN_SECONDS));
    std::memcpy(h + H::CARRIED, info + F::Info::CARRIED, F::Info::CARRIED_SIZE);
    std::memcpy(h + H::VERSION, info + F::Info::VERSION, F::Info::VERSION_SIZE);
    h[H::VDT_COUNT] = info[F::Info::VDT_COUNT];
    std::memcpy(rec + R::HEADER + R::kHeaderLen, param, F::Param::SIZE);
}

// One CH/CE's record into e.
bool BuildOneRecord(CRDTInfoManage& mgr, BYTE ch, BYTE ce, scan::RdtRecordEntry& e) {
    std::array<BYTE, F::Info::SIZE> info{};
    if (!mgr.GetRdtInfo(ch, ce, info.data())) return false;
    const BYTE slc1 = info[F::Info::SLC_LOC];
    const BYTE tlc1 = info[F::Info::TLC_LOC];
    // Accepts a first SLC count other than 0 and 0xFF, or a 0 there together with a non-zero first
    // TLC count. An SLC count of 0xFF is refused whatever the TLC count says.
    if (!((slc1 != 0 && slc1 != 0xFF) || (slc1 == 0 && tlc1 != 0))) {
        scan::LogRdtRefusal("information block without status pages, SLC group-1 pages", slc1);
        return false;
    }
    if (!InfoCountsFit(info.data())) return false;

    const DWORD summaryRow = LeLoad32(info.data(), F::Info::SUMMARY_ROW);
    const bool hasSummary = F::Info::HasSummary(summaryRow);
    std::array<BYTE, F::Summary::SIZE> summary{};
    // Read ahead of the other pages, because the loop-page counts in the summary are needed for
    // the record's length.
    if (hasSummary) {
        if (!ReadRdtPage(mgr, summaryRow, ch, ce, summary.data(), F::Summary::SIZE)) return false;
        if (LeLoad32(summary.data(), 0) != F::Summary::TAG0 || LeLoad32(summary.data(), 4) != F::Summary::TAG1) {
            scan::LogRdtRefusal("summary page tag", LeLoad32(summary.data(), 0));
            return false;
        }
        if (!F::PageLoc::CountsFit(summary.data() + F::Summary::SLC_LOOP_LOC) ||
            !F::PageLoc::CountsFit(summary.data() + F::Summary::TLC_LOOP_LOC)) {
            scan::LogRdtRefusal("summary loop-page counts", LeLoad32(summary.data(), F::Summary::SLC_LOOP_LOC));
            return false;
        }
    }
    // The merge further down judges by these current settings, not by the parameters stored in the
    // information block.
    _STR_RDT_PARAM cur;
    if (CSettingConf* conf = CSettingConf::GetInstance()) conf->GetRdtParam(&cur);

    const DWORD mapPages = info[F::Info::MAP_PAGES];
    const DWORD m = mapPages * F::kPageSize;
    const DWORD s = F::PageLoc::TotalPages(info.data() + F::Info::SLC_LOC) * F::kPageSize;
    const DWORD t = F::PageLoc::TotalPages(info.data() + F::Info::TLC_LOC) * F::kPageSize;
    const DWORD u = hasSummary ? F::Summary::SIZE : 0;
    const DWORD p = hasSummary ? (F::PageLoc::TotalPages(summary.data() + F::Summary::SLC_LOOP_LOC) +
                                  F::PageLoc::TotalPages(summary.data() + F::Summary::TLC_LOOP_LOC)) *
                                     F::kPageSize
                               : 0;
    const DWORD len = F::Rdt1::kFixed + m + s + t + u + p;
    // The entry changes from here on, so a later failure leaves it partly filled;
    // BuildRdtRecordTable then replaces it with an empty one.
    e.data.assign(len, 0);
    e.dwLen = len;
    BYTE* rec = e.data.data();
    FillRdt1Header(rec, info.data(), m, s, t, u, p);

    BYTE* map = rec + F::Rdt1::DATA;
    for (DWORD i = 0; i < mapPages; ++i) {
        const DWORD row = LeLoad32(info.data(), F::Info::MAP_ROWS + 4 * i);
        // The explicit 8 takes the place of the builder's sector count for map pages.
        if (!ReadOne(mgr, row, ch, ce, map + std::size_t{i} * F::kPageSize, F::kPageSize, 8, RdtErr::PAGE_READ))
            return false;
    }

    std::array<BYTE, F::Info::SIZE> again{};
    // The page locations now come from a second read of the information block, while the room is
    // still s from the first. If the counts have grown beyond that, ReadRdtPageGroups refuses
    // instead of running into the TLC area.
    if (!mgr.GetRdtInfo(ch, ce, again.data())) return false;
    BYTE* slc = map + m;
    if (!ReadRdtPageGroups(mgr, ch, ce, again.data() + F::Info::SLC_LOC, slc, s)) return false;

    // A block whose SLC erase status failed is bad in the map, whatever
    // later groups said of it.
    std::vector<RdtBlkEntry> merged;
    MergeRdtStatusEntries(mgr, ch, ce, cur, info.data() + F::Info::SLC_LOC, slc, s, merged);
    const DWORD blocks = mgr.Geometry().blocks;
    for (const RdtBlkEntry& b : merged) {
        // An uncorrectable read also has this kind when no earlier group failed the block, so it
        // marks the map as well.
        if (b.kind != scan::RdtKind::ORIGINAL) continue;
        const ULONGLONG at = ULONGLONG{b.lun} * blocks + b.block;
        // The map may cover fewer blocks than the geometry; without the test the mark would land
        // in the SLC pages behind it.
        if (at < m) map[at] = 0xFF;
    }

    if (!mgr.GetRdtInfo(ch, ce, again.data())) return false;
    if (!ReadRdtPageGroups(mgr, ch, ce, again.data() + F::Info::TLC_LOC, slc + s, t)) return false;

    if (hasSummary) {
        BYTE* sum = slc + s + t;
        std::memcpy(sum, summary.data(), F::Summary::SIZE);
        if (!ReadRdtPoolPages(mgr, summary.data(), ch, ce, sum + F::Summary::SIZE, p)) return false;
    }
    // Has to follow the last write, the map marks included, or the stored value would no longer
    // match the record.
    LeStore32(rec, len - 4, scan::RdtRecordXor(rec, len));
    return true;
}

}  // namespace

// One failing CE ends the build. Its entry is emptied, the records built before it stay in the
// table, and the CEs after it are not read.
bool BuildRdtRecordTable(_STR_CHANNEL_MODEL chModel, _STR_CE_MODEL ceModel, CRDTInfoManage& mgr,
                         scan::RdtRecordTable& records) {
    scan::ShapeRdtTable(records);
    for (BYTE ch = 0; ch < scan::kRdtTableChannels; ++ch) {
        if (chModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (BYTE ce = 0; ce < scan::kRdtTableCes; ++ce) {
            if (ceModel.abyCe[ch][ce] == CHCE_MODEL_ABSENT) continue;
            if (!BuildOneRecord(mgr, ch, ce, records[ch][ce])) {
                records[ch][ce] = scan::RdtRecordEntry{};
                return false;
            }
        }
    }
    return true;
}
