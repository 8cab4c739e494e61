/*
 * Reads and judges the status pages of successive RDT loops and flags a CE when failures of one
 * loop do not come back in the next. GetRdtInfoByScan walks the CEs that are present and, for each
 * mode, locates a loop's pages, reads them and has JudgeRdtLoopStatus enter the failures into a
 * pair of tables. The tables swap after each loop, so the current failures become what the next
 * loop is measured against. A mode needs at least two loops before it can flag anything.
 */
#include "scan/RdtLoopCheck.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/TarqRdtForm.h"
#include "drivemodel/DiskParam.h"
#include "scan/RdtInfoManage.h"
#include "scan/RdtJudge.h"
#include "scan/RdtPageRead.h"

namespace F = TarqRdtForm;

bool GetRdtLoopPageLoc(DWORD loop, const BYTE* param84, const BYTE* info, int mode, BYTE* outLoc,
                       std::array<DWORD, 3>& groupBytes) {
    const DWORD loops = LeLoad16(param84, mode == 0 ? F::Param::SLC_LOOP : F::Param::TLC_LOOP);
    // The loop must lie within both the location slots of the information block and the loop count
    // of the parameters.
    if (loop >= F::Info::kLoopLocs || loop >= loops) return false;
    const BYTE* loc = info + (mode == 0 ? F::Info::SLC_LOOP_LOC : F::Info::TLC_LOOP_LOC) + F::PageLoc::SIZE * loop;
    if (F::PageLoc::TotalPages(loc) == 0) return false;
    // Checked before the record is handed out, because the page reader uses the counts to index
    // its row slots.
    if (!F::PageLoc::CountsFit(loc)) {
        scan::LogRdtRefusal("loop page-location counts", LeLoad32(loc, 0) & 0xFFFFFF);
        return false;
    }
    std::memcpy(outLoc, loc, F::PageLoc::SIZE);
    for (std::size_t g = 0; g < 3; ++g) groupBytes[g] = DWORD{loc[g]} * F::kPageSize;
    return true;
}

// Before the call, t.cur and t.prev must hold LUNs * blocks values, with cur all zero and newFails
// 0. Afterwards carried is the number of earlier failures that did not come back. If blocks 5 and
// 9 failed before and 5 and 12 fail now, newFails becomes 2 and carried falls from 2 to 1.
void JudgeRdtLoopStatus(int mode, const BYTE* data, DWORD dataLen, const BYTE* loc, const BYTE* param84,
                        const scan::RdtGeometry& g, const std::string& flashId, BYTE readTh, scan::RdtLoopTables& t) {
    const bool cache = param84[F::Param::CACHE_PROGRAM] != 0;
    const int eraseKind = mode == 0 ? scan::JudgeKind::SLC_ERASE : scan::JudgeKind::TLC_ERASE;
    const int progKind = mode == 0 ? (cache ? scan::JudgeKind::SLC_CACHE_PROGRAM : scan::JudgeKind::SLC_PROGRAM)
                                   : (cache ? scan::JudgeKind::TLC_CACHE_PROGRAM : scan::JudgeKind::TLC_PROGRAM);
    const bool on[3] = {param84[F::Param::IS_ERASE] != 0, param84[F::Param::IS_PROGRAM] != 0,
                        param84[F::Param::IS_READ] != 0};
    const scan::CRdtStatusJudge judge(flashId);
    std::size_t first = 0;
    for (std::size_t grp = 0; grp < 3; ++grp) {
        const DWORD pages = loc[grp];
        const std::size_t base = first * F::kPageSize;
        first += pages;
        // A group that ends past the data is skipped whole. The page position has already moved
        // on, so the groups after a disabled one are still found in their place.
        if (!on[grp] || first * F::kPageSize > dataLen) continue;
        for (DWORD p = 0; p < pages; ++p) {
            const DWORD end = std::min((p + 1) * g.cap, g.blocks);
            for (DWORD n = 0; n < g.luns; ++n) {
                for (DWORD b = p * g.cap; b < end; ++b) {
                    const BYTE s = data[base + std::size_t{p} * F::kPageSize + std::size_t{n} * (g.cap + 8) + 8 +
                                        (b - p * g.cap)];
                    DWORD kind = 0;
                    if (grp == 0) {
                        // Status 0 passes without asking the judge, here and for program.
                        if (s != F::Status::kNotTested && s != 0 && judge.Fails(s, eraseKind))
                            kind = scan::RdtKind::ORIGINAL;
                    } else if (grp == 1) {
                        if (s != F::Status::kNotTested && s != 0 && judge.Fails(s, progKind))
                            kind = scan::RdtKind::PROGRAM;
                    } else if (s == F::Status::kUncorrectable1 || s == F::Status::kUncorrectable2) {
                        kind = scan::RdtKind::ORIGINAL;
                    } else if (s >= readTh && s != F::Status::kNotTested) {
                        kind = scan::RdtKind::READ;
                    }
                    const std::size_t at = std::size_t{n} * g.blocks + b;
                    if (kind == 0) {
                        // Passing one group does not undo a failure of an
                        // earlier group of the same loop.
                        continue;
                    }
                    // A block counts once per loop, with the kind of the first group that failed
                    // it.
                    if (t.cur[at] == 0) {
                        t.cur[at] = kind;
                        // Repeated failures count as well, because this number becomes carried for
                        // the next loop.
                        ++t.newFails;
                        if (t.carried > 0 && t.prev[at] != 0) {
                            t.prev[at] = 0;
                            --t.carried;
                        }
                    }
                }
            }
        }
    }
}

// Stops with false at the first CE whose information block or pages cannot be had; flags set
// before that stay. Flags are set here but not cleared, so their starting state is up to the
// caller.
bool CRDTInfoManage::GetRdtInfoByScan(std::vector<std::vector<BYTE>>& flags, const _STR_DISK_PARAM* disk,
                                      const BYTE* param84, CBaseFlashConf* flashConf) {
    if (disk == nullptr || param84 == nullptr) return false;
    // A given flash configuration takes the place of the manager's own flash parameters for
    // geometry and judging.
    const _STR_FLASH_PARAM& fp = flashConf != nullptr ? flashConf->m_tFlashParam : m_flashParam;
    const scan::RdtGeometry g = scan::RdtGeometryOf(fp, 1);
    if (!scan::CheckRdtGeometry(g, "GetRdtInfoByScan")) return false;
    const std::string flashId(fp.szFlashId, strnlen(fp.szFlashId, sizeof(fp.szFlashId)));
    _STR_RDT_PARAM cur;
    if (CSettingConf* conf = CSettingConf::GetInstance()) conf->GetRdtParam(&cur);
    const BYTE readTh = cur.ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH;

    std::array<BYTE, F::Info::SIZE> info{};
    for (BYTE ch = 0; ch < 8; ++ch) {
        if (disk->tChannelModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (disk->tCeModel.abyCe[ch][ce] == CHCE_MODEL_ABSENT) continue;
            if (!GetRdtInfo(ch, ce, info.data())) return false;
            for (int mode = 0; mode < 2; ++mode) {
                DWORD loops = LeLoad16(param84, mode == 0 ? F::Param::SLC_LOOP : F::Param::TLC_LOOP);
                if (loops >= 4) loops = 3;
                // Each mode starts with new tables, so SLC failures are not compared with TLC
                // ones.
                scan::RdtLoopTables t;
                t.blocks = g.blocks;
                t.prev.assign(std::size_t{g.luns} * g.blocks, 0);
                for (DWORD i = 0; i < loops; ++i) {
                    t.cur.assign(t.prev.size(), 0);
                    t.newFails = 0;
                    std::array<BYTE, F::PageLoc::SIZE> loc{};
                    std::array<DWORD, 3> sizes{};
                    // A loop that the parameters count but the information block has no pages for
                    // ends the whole check.
                    if (!GetRdtLoopPageLoc(i, param84, info.data(), mode, loc.data(), sizes)) return false;
                    std::vector<BYTE> buf(std::size_t{sizes[0]} + sizes[1] + sizes[2]);
                    if (!SwitchGetRdtInfoEnvir()) return false;
                    if (!ReadRdtPageGroups(*this, ch, ce, loc.data(), buf.data(), static_cast<DWORD>(buf.size())))
                        return false;
                    JudgeRdtLoopStatus(mode, buf.data(), static_cast<DWORD>(buf.size()), loc.data(), param84, g,
                                       flashId, readTh, t);
                    // carried is 0 throughout the first loop, so nothing is flagged there. Later,
                    // a rest above 0 means that some block failed in the previous loop and showed
                    // no failure in this one.
                    if (t.carried > 0) {
                        if (flags.size() <= ch) flags.resize(ch + 1u);
                        if (flags[ch].size() <= ce) flags[ch].resize(ce + 1u, 0);
                        flags[ch][ce] = 0xFF;
                    }
                    // After the swap, cur holds the older loop's kinds, which the assign at the
                    // top of the next pass clears.
                    t.prev.swap(t.cur);
                    t.carried = t.newFails;
                }
            }
        }
    }
    return true;
}
