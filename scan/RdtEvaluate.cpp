/*
 * Turns the RDT records of a drive's channel/CE pairs into per-block verdicts, then into either a
 * pass decision with a summary or marks in the device information. On the first path JudgeAllCes
 * judges each present CE LUN by LUN and gathers the bad blocks in one list, which
 * EvaluateRdtResult deduplicates, counts and holds against the thresholds. On the second path
 * MarkRdtVerdicts judges the SLC and TLC status areas separately and writes a mark per block,
 * without building that list. Both walk channel by channel and let the first record met stand for
 * the whole drive: its header supplies the run data, its parameter block the scan settings.
 */
#include "scan/RdtEvaluate.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "deviceio/TarqRdtForm.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/RdtInfoManage.h"
#include "scan/RdtJudge.h"
#include "drivemodel/RdtStatistic.h"

namespace F = TarqRdtForm;
using scan::RdtBlkEntry;
using scan::RdtBlkTable;
using scan::RdtRecordView;

namespace {

constexpr DWORD kLuns = 4;  // the summary's flag arrays reach 4 LUNs of a CE

CSettingConf* Settings() { return CSettingConf::GetInstance(); }

// Without a settings object the answer is false, so MarkRdtVerdicts then takes the thresholds
// stored in the record.
bool UseCurThreshold() {
    CSettingConf* c = Settings();
    return c != nullptr && c->GetIsUseCurRdtThreshold();
}

// A present record of (ch, ce), checked and parsed; false without one.
bool RecordOf(const scan::RdtRecordTable& t, BYTE ch, BYTE ce, bool checkXor, RdtRecordView& v) {
    const scan::RdtRecordEntry* e = scan::RdtTableEntry(t, ch, ce);
    if (e == nullptr) {
        // The logged number packs the pair as ch x 16 + ce: channel 2, CE 3 shows as 35. The count
        // arrays of EvaluateRdtResult use the same index.
        scan::LogRdtRefusal("no RDT record for CH/CE", ch * 16u + ce);
        return false;
    }
    // The checksum is tested before parsing, so a record refused here leaves v as the caller made
    // it.
    if (checkXor && !scan::RdtRecordXorOk(*e)) {
        scan::LogRdtRefusal("RDT record checksum, CH/CE", ch * 16u + ce);
        return false;
    }
    return scan::ParseRdtRecord(*e, v);
}

// Step 4 of the per-CE judgement, for one LUN: map, then SLC and TLC status
// areas. Each LUN gets a table of its own: the table's entries are block
// numbers, so in one shared by the CE's LUNs a block bad on two of them
// would count once and a LUN's verdict could stand for another's block.
bool JudgeRecord(const CRDTInfoManage& mgr, BYTE ch, BYTE ce, DWORD lun, const RdtRecordView& v,
                 const _STR_RDT_PARAM& p, RdtBlkTable& table) {
    // The caller's table is replaced, not extended, so nothing from an earlier LUN survives. The
    // map and both status areas then add to this one table; on a false return it may hold only
    // part of the result.
    table = scan::MakeRdtBlkTable(ch, ce, mgr.Geometry().blocks);
    if (!JudgeRdtBlk(mgr, ch, ce, v.Map(), v.mapLen, table, lun)) return false;
    WORD avg = 0;
    // The location list stays in a named local because the judgement receives a bare pointer into
    // it. The avg result is required by the call but not used here.
    const auto slcLoc = scan::RdtAreaLoc(p, v.slcLen);
    if (!GetBadBlkFromRdtStatus(avg, mgr, ch, ce, p, slcLoc.data(), v.Slc(), v.slcLen, 0, table, lun)) return false;
    const auto tlcLoc = scan::RdtAreaLoc(p, v.tlcLen);
    return GetBadBlkFromRdtStatus(avg, mgr, ch, ce, p, tlcLoc.data(), v.Tlc(), v.tlcLen, 1, table, lun);
}

// The plane-group size of the summary's list.
DWORD ListGroupSize(const CRDTInfoManage& mgr) {
    CSettingConf* c = Settings();
    // With virtual plane binding on, blocks are listed one by one (size 1), which leaves
    // CalcUnbindableBlkNum the good neighbours of a bad block to count. Otherwise one bad block
    // takes its whole plane group with it.
    if (c != nullptr && c->GetIsVirtualPlaenBindBlk()) return 1;
    return mgr.GroupPlaneNum();
}

// Steps 1 to 6 over every present CE. header: the first record's header.
bool JudgeAllCes(const scan::RdtRecordTable& records, const _STR_CHANNEL_MODEL* chModel,
                 const _STR_CE_MODEL* ceModel, const CRDTInfoManage& mgr, const _STR_RDT_PARAM& p, bool count,
                 std::vector<RdtBlkEntry>& list, std::array<BYTE, F::Header::SIZE>& header) {
    if (chModel == nullptr || ceModel == nullptr) return false;
    const DWORD g = ListGroupSize(mgr);
    // A group size of 0 would keep the group loop below from ever advancing.
    if (g == 0) {
        scan::LogRdtRefusal("RDT evaluation: plane count", 0);
        return false;
    }
    bool first = true;
    for (BYTE ch = 0; ch < 8; ++ch) {
        if (chModel->abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (ceModel->abyCe[ch][ce] == CHCE_MODEL_ABSENT) continue;
            RdtRecordView v;
            // One missing, damaged or unparsable record ends the whole run; the CEs after it are
            // not judged.
            if (!RecordOf(records, ch, ce, true, v)) return false;
            // Temperature, scan time, VDT count and the incomplete flag later come from this
            // header alone, so the first present CE speaks for the drive.
            if (first) {
                std::memcpy(header.data(), v.Header(), F::Header::SIZE);
                first = false;
            }
            // A geometry that reports 0 LUNs is still judged once, as LUN 0.
            for (DWORD lun = 0; lun < std::max<DWORD>(mgr.Geometry().luns, 1); ++lun) {
                RdtBlkTable table;
                if (!JudgeRecord(mgr, ch, ce, lun, v, p, table)) return false;
                const DWORD n = static_cast<DWORD>(table.size());
                // The first entry with a kind in a group decides for the group and is copied to
                // each plane. With g = 4 and only block 10 read-failed, the group starting at 8
                // yields four read entries, for blocks 8 to 11 with planes 0 to 3. A second kind
                // within the same group is not listed.
                for (DWORD start = 0; start < n; start += g) {
                    const DWORD end = std::min(start + g, n);
                    const RdtBlkEntry* hit = nullptr;
                    for (DWORD i = start; i < end && hit == nullptr; ++i)
                        if (table[i].kind != 0) hit = &table[i];
                    if (hit == nullptr) continue;
                    for (DWORD i = 0; i < g; ++i) {
                        RdtBlkEntry copy = *hit;
                        copy.plane = static_cast<BYTE>(i);
                        copy.block = start + i;
                        list.push_back(copy);
                    }
                }
                // Only the success of this count matters: its figures go into scratch objects and
                // are dropped, but a failure fails the evaluation.
                if (count) {
                    _STR_RDT_STATISTIC scratch{};
                    std::vector<RdtBlkEntry> scratchList;
                    const bool ok = g == 1 ? CountRdtBlkEntries(scratch, scratchList, mgr, ch, ce, n, table, &v)
                                           : CountRdtPlaneGroups(scratch, scratchList, mgr, ch, ce, n, table, &v);
                    if (!ok) return false;
                }
            }
        }
    }
    return true;
}

// The layout must match the summary's fields from offset 32 on, since the block is copied there
// whole: byte 0 lands on TEMPERATURE (32), byte 4 on SCAN_SECONDS (36), bytes 8 to 47 on
// HEADER_BYTES (40) and byte 48 on VDT_COUNT (80). Bytes not set here stay 0.
std::array<BYTE, RdtSummary::RUN_SIZE> RunData(const std::array<BYTE, F::Header::SIZE>& h) {
    std::array<BYTE, RdtSummary::RUN_SIZE> run{};
    run[0] = h[F::Header::TEMPERATURE];
    LeStore32(run.data(), 4, LeLoad32(h.data(), F::Header::SCAN_SECONDS));
    std::memcpy(run.data() + 8, h.data() + F::Header::CARRIED, 40);
    run[48] = h[F::Header::VDT_COUNT];
    return run;
}

// The 0-based flag bits of one block position.
constexpr BYTE kAny = 1;
// Kinds 1 to 4 give the bits 2, 4, 8 and 16. Kind 0 would give 1 and collide with kAny, so callers
// must filter it out first.
BYTE KindBit(DWORD kind) { return static_cast<BYTE>(1u << kind); }

// Per (ch, ce, LUN < 4, block): kAny | KindBit(kind). A CE's table is made
// when the list first names it; one the list never names reads all 0. (The
// table of every possible CE, 512 bytes a block, was most of a drive's read
// in memory taken, zeroed and given back, for the few CEs a drive has.)
struct Positions {
    // Must be set before the first At call, because it is both the size of a CE's table and the
    // stride between its LUNs: with 1000 blocks, LUN 2 block 5 sits at 2005.
    DWORD blocks = 0;
    std::array<std::vector<BYTE>, 8 * 16> ces;
    // Does no range check of its own; EvaluateRdtResult tests all four indexes before it calls
    // this.
    BYTE& At(DWORD ch, DWORD ce, DWORD lun, DWORD block) {
        std::vector<BYTE>& t = ces[std::size_t{ch} * 16 + ce];
        if (t.empty()) t.assign(std::size_t{kLuns} * blocks, 0);
        return t[std::size_t{lun} * blocks + block];
    }
    // The CE's LUN's flags, null when the list named no block of the CE.
    const BYTE* Lun(DWORD ch, DWORD ce, DWORD lun) const {
        const std::vector<BYTE>& t = ces[std::size_t{ch} * 16 + ce];
        return t.empty() ? nullptr : t.data() + std::size_t{lun} * blocks;
    }
};

// Good blocks that cannot be bound into a virtual plane group.
bool CalcUnbindableBlkNum(const _STR_CHANNEL_MODEL* chModel, const _STR_CE_MODEL* ceModel, const CRDTInfoManage& mgr,
                          const Positions& pos, DWORD& out) {
    out = 0;
    CSettingConf* c = Settings();
    // Blocks are only bound when the setting is on, so otherwise the count is 0 and the call
    // succeeds.
    if (c == nullptr || !c->GetIsVirtualPlaenBindBlk()) return true;
    const scan::RdtGeometry g = mgr.Geometry();
    const DWORD planes = g.planes;
    const DWORD luns = std::min(g.luns, kLuns);
    const DWORD divisor = DWORD{chModel->byChannelNum} * ceModel->byCeNum * g.luns;
    if (planes == 0 || g.realPages == 0 || divisor == 0) {
        scan::LogRdtRefusal("binding limit: channels x CEs x LUNs / PLANE_NUM / REAL_PAGE_OF_BLOCK",
                            ULONGLONG{divisor} << 32 | planes << 16 | g.realPages);
        return false;
    }
    const _STR_EXTEND_FLASH_INFO& ex = mgr.m_exFlashInfo;
    // Worked out in signed 64 bits so that a row range smaller than the LUN's block count gives a
    // negative number, which the max below turns into 0 instead of a huge unsigned value.
    const long long rowTerm = static_cast<long long>(ex.dwMaxRowAddrVal / g.realPages) - g.blocks;
    // The most virtual groups a LUN may bind is the smallest of three limits: its share of 2560,
    // the flash's own maximum, and the spare row addresses. For the first, 2 channels x 4 CEs x 1
    // LUN with 4 planes gives 2560 / 8 / 4 = 80.
    const DWORD limit = std::min({static_cast<DWORD>(static_cast<WORD>(2560 / divisor / planes)),
                                  ex.dwAlgMaxVirtualPlaneBindBlkNum,
                                  static_cast<DWORD>(static_cast<WORD>(std::max(0LL, rowTerm) / planes))});
    for (BYTE ch = 0; ch < 8; ++ch) {
        if (chModel->abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (BYTE ce = 0; ce < 16; ++ce) {
            if (ceModel->abyCe[ch][ce] == CHCE_MODEL_ABSENT) continue;
            for (DWORD lun = 0; lun < luns; ++lun) {
                std::vector<DWORD> good(planes, 0);
                const BYTE* flags = pos.Lun(ch, ce, lun);
                // Only groups with at least one bad block matter, since a fully good group needs
                // no binding. good[k] counts the good blocks left over in plane k. A CE without
                // flags has no bad block and adds nothing, and blocks past the last full group are
                // not looked at.
                for (DWORD b = 0; flags != nullptr && b + planes <= g.blocks; b += planes) {
                    bool anyBad = false;
                    for (DWORD k = 0; k < planes; ++k) anyBad |= (flags[b + k] & kAny) != 0;
                    if (!anyBad) continue;
                    for (DWORD k = 0; k < planes; ++k)
                        if ((flags[b + k] & kAny) == 0) ++good[k];
                }
                DWORD sum = 0;
                for (DWORD v : good) sum += v;
                // Plane alignment takes one block from each plane, so the scarcest plane sets the
                // number of groups; without it any mix will do. For good = {3, 2, 2, 1}, aligned
                // binding makes 1 group and leaves 4 of the 8 blocks, unaligned makes 2 and leaves
                // none. In both cases planes x m cannot exceed sum, so the subtraction below does
                // not wrap.
                DWORD m = ex.dwAlgVirtualBindNeedPlaneAlign ? *std::min_element(good.begin(), good.end()) : sum / planes;
                m = std::min(m, limit);
                out += sum - planes * m;
            }
        }
    }
    return true;
}

}  // namespace

bool EvaluateRdtResult(const _STR_CHANNEL_MODEL* chModel, const _STR_CE_MODEL* ceModel, const CRDTInfoManage& mgr,
                       const BYTE* run52, const _STR_RDT_PARAM& params, const std::vector<RdtBlkEntry>& list,
                       BYTE* summary) {
    namespace S = RdtSummary;
    // Copied first because the temperature and VDT rules further down read their values back from
    // the summary.
    std::memcpy(summary + S::RUN, run52, S::RUN_SIZE);
    Positions pos;
    pos.blocks = mgr.Geometry().blocks;

    DWORD total = 0;
    // The kind arrays are indexed by the kind itself, so slot 0 stays unused.
    DWORD kindTotal[5] = {};
    DWORD ceTotal[128] = {};
    DWORD ceKind[128][5] = {};
    DWORD lunTotal[128][kLuns] = {};
    DWORD lunKind[128][kLuns][4] = {};
    for (const RdtBlkEntry& e : list) {
        // Tested before the range check, so an entry without a countable kind is skipped and
        // cannot fail the evaluation.
        if (e.kind < 1 || e.kind > 4) continue;
        if (e.lun >= kLuns || e.block >= pos.blocks || e.ch >= 8 || e.ce >= 16) {
            scan::LogRdtRefusal("RDT entry outside the block table, LUN/block", ULONGLONG{e.lun} << 32 | e.block);
            return false;
        }
        BYTE& f = pos.At(e.ch, e.ce, e.lun, e.block);
        const std::size_t c = std::size_t{e.ch} * 16 + e.ce;
        // A block counts once in the totals and once per kind. Listed as both program and read
        // failed, it adds 1 to the total and 1 to each kind, so the kind counts may add up to more
        // than the total.
        if ((f & kAny) == 0) {
            f |= kAny;
            ++ceTotal[c];
            ++lunTotal[c][e.lun];
            ++total;
        }
        if ((f & KindBit(e.kind)) == 0) {
            f |= KindBit(e.kind);
            ++ceKind[c][e.kind];
            // The per-LUN array has slots for kinds 1 to 3 only. Original bad blocks still weigh
            // in lunTotal, and so in the BAD_BLOCK_CNT_TH rule.
            if (e.kind <= 3) ++lunKind[c][e.lun][e.kind];
            ++kindTotal[e.kind];
        }
    }
    DWORD unbindable = 0;
    // Has to follow the loop above, as it reads the flags that loop sets.
    if (!CalcUnbindableBlkNum(chModel, ceModel, mgr, pos, unbindable)) return false;
    LeStore32(summary, S::UNBINDABLE, unbindable);
    LeStore32(summary, S::TOTAL, total);
    LeStore32(summary, S::ERASE, kindTotal[1]);
    LeStore32(summary, S::PROGRAM, kindTotal[2]);
    LeStore32(summary, S::READ, kindTotal[3]);
    LeStore32(summary, S::ORIGINAL, kindTotal[4]);
    // The worst LUN of the drive, found separately for the total and each kind, so the four maxima
    // may come from different LUNs.
    DWORD maxLun = 0, maxLunKind[4] = {};
    for (std::size_t c = 0; c < 128; ++c) {
        LeStore32(summary, S::CE_TOTAL + 4 * c, ceTotal[c]);
        LeStore32(summary, S::CE_ORIGINAL + 4 * c, ceKind[c][4]);
        LeStore32(summary, S::CE_PROGRAM + 4 * c, ceKind[c][2]);
        LeStore32(summary, S::CE_ERASE + 4 * c, ceKind[c][1]);
        LeStore32(summary, S::CE_READ + 4 * c, ceKind[c][3]);
        for (DWORD l = 0; l < kLuns; ++l) {
            maxLun = std::max(maxLun, lunTotal[c][l]);
            for (DWORD k = 1; k <= 3; ++k) maxLunKind[k] = std::max(maxLunKind[k], lunKind[c][l][k]);
        }
    }
    // The first rule that matches decides; a threshold of 0 is off.
    const auto over = [](BYTE th, DWORD v) { return th != 0 && th <= v; };
    const BYTE temperature = summary[S::TEMPERATURE];
    const BYTE vdt = summary[S::VDT_COUNT];
    // Starts from the verdict already in the summary, which is why the caller must zero it: when
    // no rule matches, this value stands.
    DWORD verdict = LeLoad32(summary, S::VERDICT);
    // Block counts trip on reaching their threshold, while the VDT count must exceed its own: with
    // 3 set, 3 passes and 4 fails. Temperature fails when below its threshold, and 0xFF switches
    // that rule off as 0 does. The per-LUN kind rules come last and share their verdict codes with
    // the drive-wide ones.
    if (over(params.BAD_BLOCK_CNT_TH, maxLun)) verdict = RdtVerdict::LUN_BAD;
    else if (over(params.TOTAL_FAIL_CNT_TH, total)) verdict = RdtVerdict::TOTAL;
    else if (over(params.ERASE_FAIL_CNT_TH, kindTotal[1])) verdict = RdtVerdict::ERASE;
    else if (over(params.PROGRAM_FAIL_CNT_TH, kindTotal[2])) verdict = RdtVerdict::PROGRAM;
    else if (over(params.READ_FAIL_CNT_TH, kindTotal[3])) verdict = RdtVerdict::READ;
    else if (params.TEMP_TH != 0 && params.TEMP_TH != 0xFF && temperature < params.TEMP_TH) verdict = RdtVerdict::TEMPERATURE;
    else if (params.VDT_CNT_TH != 0 && params.VDT_CNT_TH < vdt) verdict = RdtVerdict::VDT;
    else if (over(params.ERASE_FAIL_CNT_TH_LUN, maxLunKind[1])) verdict = RdtVerdict::ERASE;
    else if (over(params.PROGRAM_FAIL_CNT_TH_LUN, maxLunKind[2])) verdict = RdtVerdict::PROGRAM;
    else if (over(params.READ_FAIL_CNT_TH_LUN, maxLunKind[3])) verdict = RdtVerdict::READ;
    // A drive may carry a few program-failed blocks and still pass.
    const int allowance = Settings() != nullptr ? Settings()->GetSpecialParam() : 0;
    // The drive-wide program count is compared, even when a per-LUN rule gave the verdict. With an
    // allowance of 5, 4 such blocks pass and 6 do not. The sign test must stay ahead of the cast,
    // which would turn -1 into a limit no count exceeds.
    if (verdict == RdtVerdict::PROGRAM && allowance >= 0 && kindTotal[2] <= static_cast<DWORD>(allowance))
        verdict = RdtVerdict::PASS;
    LeStore32(summary, S::VERDICT, verdict);
    LeStore32(summary, S::PASS, verdict == RdtVerdict::PASS ? 1 : 0);
    return true;
}

bool BuildBadBlkListFromRdtInfo(const scan::RdtRecordTable& records, const _STR_CHANNEL_MODEL* chModel,
                                const CRDTInfoManage& mgr, const _STR_CE_MODEL* ceModel, const _STR_RDT_PARAM* params,
                                DWORD skipEvaluation) {
    if (params == nullptr) return false;
    std::vector<RdtBlkEntry> list;
    std::array<BYTE, F::Header::SIZE> header{};
    if (!JudgeAllCes(records, chModel, ceModel, mgr, *params, true, list, header)) return false;
    std::vector<BYTE> summary(RdtSummary::SIZE, 0);
    // Preset to pass, so that with the evaluation skipped only the incomplete flag can still fail
    // the drive.
    LeStore32(summary.data(), RdtSummary::PASS, 1);
    if (skipEvaluation == 0) {
        const auto run = RunData(header);
        if (!EvaluateRdtResult(chModel, ceModel, mgr, run.data(), *params, list, summary.data())) return false;
    }
    // Must come after the evaluation, which rewrites the pass field.
    if (header[F::Header::INCOMPLETE] == 1) LeStore32(summary.data(), RdtSummary::PASS, 0);
    return LeLoad32(summary.data(), RdtSummary::PASS) != 0;
}

BYTE* BuildBadBlkSummaryFromRdtInfo(BYTE* out, const scan::RdtRecordTable& records, const CRDTInfoManage& mgr,
                                    const _STR_CHANNEL_MODEL* chModel, const _STR_CE_MODEL* ceModel,
                                    const _STR_RDT_PARAM* params) {
    if (out == nullptr || params == nullptr) return nullptr;
    std::vector<RdtBlkEntry> list;
    std::array<BYTE, F::Header::SIZE> header{};
    if (!JudgeAllCes(records, chModel, ceModel, mgr, *params, false, list, header)) return nullptr;
    // Built in a local buffer and copied at the end, so out is untouched whenever null is
    // returned.
    std::vector<BYTE> summary(RdtSummary::SIZE, 0);
    const auto run = RunData(header);
    if (!EvaluateRdtResult(chModel, ceModel, mgr, run.data(), *params, list, summary.data())) return nullptr;
    std::memcpy(out, summary.data(), summary.size());
    return out;
}

namespace {

// Calls f(ch, ce) for every enabled pair of the device information,
// channel-major, until f returns false; the result is f's last answer (true
// when there was none).
template <typename Fn>
bool ForEachEnabledCe(const _STR_DEVICE_INFO& d, Fn&& f) {
    const _STR_DEVICE_MODEL& m = d.model;
    // The counts come from the device information and are capped at the array sizes. A channel or
    // CE that is switched off is skipped but keeps its number.
    for (BYTE ch = 0; ch < m.byChannelNum && ch < DEV_MAX_CHANNEL; ++ch) {
        if (m.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < m.atCe[ch].byCeNum && ce < DEV_MAX_CE; ++ce) {
            if (m.atCe[ch].abyCeOff[ce] != 0) continue;
            if (!f(ch, ce)) return false;
        }
    }
    return true;
}

// The record of the first enabled pair.
bool FirstRecord(const _STR_DEVICE_INFO& d, const scan::RdtRecordTable& t, RdtRecordView& v) {
    bool found = false;
    bool ok = false;
    // The callback returns false to stop after the first pair, so the walk's own result says
    // nothing and the outcome is carried out in the two flags. If that pair has no usable record,
    // no later one is tried.
    ForEachEnabledCe(d, [&](BYTE ch, BYTE ce) {
        found = true;
        ok = RecordOf(t, ch, ce, false, v);
        return false;
    });
    return found && ok;
}

// A block that read below the threshold keeps its read errors as its level
// (the highest seen): its loop byte is only the judgement's 0xFF filler, and
// as a level it would rank every good block as bad.
BYTE MarkOf(const RdtBlkEntry& e, BYTE current) {
    switch (e.kind) {
        case scan::RdtKind::ERASE: return RdtMark::ERASE;
        case scan::RdtKind::PROGRAM: return RdtMark::PROGRAM;
        case scan::RdtKind::READ: return RdtMark::READ;
        case scan::RdtKind::ORIGINAL: return RdtMark::ORIGINAL;
        default: {
            // Capped before the cast, as 300 would otherwise wrap to 44. Taking the higher value
            // also means a level of, say, 12 cannot replace a verdict mark of 250 or more.
            const BYTE level = static_cast<BYTE>(std::min<WORD>(e.value, 0xFF));
            return level > current ? level : current;
        }
    }
}

void WriteMarks(const RdtBlkTable& table, _STR_DEVICE_INFO* info) {
    for (const RdtBlkEntry& e : table) {
        if (e.mode == 0 && e.kind == 0) continue;  // never judged
        if (!IsValidLun(info, e.ch, e.ce, e.lun)) continue;
        CLunDevInfo* lun = GetLunDevInfo(info, e.ch, e.ce, e.lun);
        // A block the device information has no entry for is passed over without failing the run.
        if (lun == nullptr || e.block >= lun->blocks.size()) continue;
        lun->blocks[e.block].byFlag = MarkOf(e, lun->blocks[e.block].byFlag);
    }
}

}  // namespace

bool MarkRdtVerdicts(_STR_RDT_PARAM* params, _STR_DEVICE_INFO* slcInfo, const CRDTInfoManage& mgr,
                     const scan::RdtRecordTable& records, _STR_DEVICE_INFO* normInfo, const std::string&) {
    if (params == nullptr || slcInfo == nullptr || normInfo == nullptr) return false;
    const bool useCur = UseCurThreshold();
    bool first = true;
    return ForEachEnabledCe(*normInfo, [&](BYTE ch, BYTE ce) {
        RdtRecordView v;
        if (!RecordOf(records, ch, ce, false, v)) return false;
        if (first) {
            // Starts as a copy of the caller's parameters, so a field the record does not supply
            // keeps the caller's value. The scan settings are then taken over in any case, the
            // thresholds only when the current ones are not in use. This has to happen before the
            // judging below, which works from *params, and the first record's values serve for the
            // later CEs too.
            _STR_RDT_PARAM rec = *params;
            RdtParamFromBlock(v.Param(), rec, false);
            params->REF_MODE = rec.REF_MODE;
            params->SLC_LOOP = rec.SLC_LOOP;
            params->TLC_LOOP = rec.TLC_LOOP;
            params->IS_ERASE = rec.IS_ERASE;
            params->IS_PROGRAM = rec.IS_PROGRAM;
            params->IS_READ = rec.IS_READ;
            params->WRITE_READ_SQ = rec.WRITE_READ_SQ;
            params->LED_MODE = rec.LED_MODE;
            params->wFlashClock = rec.wFlashClock;
            if (!useCur) {
                params->SLC_ECC_TH = rec.SLC_ECC_TH;
                params->TLC_ECC_TH = rec.TLC_ECC_TH;
                params->TEMP_TH = rec.TEMP_TH;
                params->ERASE_FAIL_CNT_TH = rec.ERASE_FAIL_CNT_TH;
                params->PROGRAM_FAIL_CNT_TH = rec.PROGRAM_FAIL_CNT_TH;
                params->READ_FAIL_CNT_TH = rec.READ_FAIL_CNT_TH;
                params->TOTAL_FAIL_CNT_TH = rec.TOTAL_FAIL_CNT_TH;
                params->BAD_BLOCK_CNT_TH = rec.BAD_BLOCK_CNT_TH;
                params->VDT_CNT_TH = rec.VDT_CNT_TH;
                params->byCacheProgram = rec.byCacheProgram;
            }
            first = false;
        }
        // Old flags must go first: MarkOf keeps the higher of the old and new level, so a mark
        // from an earlier run would otherwise survive. Only LUNs valid in both device informations
        // are cleared.
        for (BYTE lun = 0; lun < DEV_MAX_LUN; ++lun) {
            if (!IsValidLun(normInfo, ch, ce, lun) || !IsValidLun(slcInfo, ch, ce, lun)) continue;
            for (_STR_DEVICE_INFO* info : {normInfo, slcInfo})
                if (CLunDevInfo* l = GetLunDevInfo(info, ch, ce, lun))
                    for (_STR_BLK_ENTRY& b : l->blocks) b.byFlag = 0;
        }
        // Each LUN judged in a table of its own: in one table shared by the
        // CE's LUNs a block failing on two of them would keep one LUN's
        // verdict, and the other LUN's bad block would reach the tables good.
        const scan::RdtGeometry g = mgr.Geometry();
        const auto slcLoc = scan::RdtAreaLoc(*params, v.slcLen);
        const auto tlcLoc = scan::RdtAreaLoc(*params, v.tlcLen);
        for (DWORD l = 0; l < std::max<DWORD>(g.luns, 1); ++l) {
            WORD avg = 0;
            RdtBlkTable slc = scan::MakeRdtBlkTable(ch, ce, g.blocks);
            if (!GetBadBlkFromRdtStatus(avg, mgr, ch, ce, *params, slcLoc.data(), v.Slc(), v.slcLen, 0, slc, l))
                return false;
            WriteMarks(slc, slcInfo);
            RdtBlkTable tlc = scan::MakeRdtBlkTable(ch, ce, g.blocks);
            if (!GetBadBlkFromRdtStatus(avg, mgr, ch, ce, *params, tlcLoc.data(), v.Tlc(), v.tlcLen, 1, tlc, l))
                return false;
            WriteMarks(tlc, normInfo);
        }
        // Runs after the status marks so that the map's original bad blocks have the last word. A
        // failure stops the walk, and the marks written up to then remain.
        return MarkLunBadBlocks(mgr, ch, ce, v.Map(), v.mapLen, normInfo) &&
               MarkLunBadBlocks(mgr, ch, ce, v.Map(), v.mapLen, slcInfo);
    });
}

bool GetRdtInfoCounters(const _STR_DEVICE_INFO& devInfo, const scan::RdtRecordTable& records, _STR_RDT_PARAM* out) {
    RdtRecordView v;
    // On failure out is left as it was.
    if (out == nullptr || !FirstRecord(devInfo, records, v)) return false;
    RdtParamFromBlock(v.Param(), *out, false);
    return true;
}

bool CheckRdtInfoOwner(const std::string& version, const _STR_DEVICE_INFO& devInfo, CRDTInfoManage& mgr,
                       const scan::RdtRecordTable& records) {
    RdtRecordView v;
    if (!FirstRecord(devInfo, records, v)) return false;
    const char* text = reinterpret_cast<const char*>(v.Header() + F::Header::VERSION);
    // The length is bounded because a version that fills the whole field has no terminating zero.
    const std::string stored(text, strnlen(text, F::Info::VERSION_SIZE));
    // The tool's version is cut to the field size as well; otherwise a longer one could never
    // match what a record can hold.
    if (stored == version.substr(0, F::Info::VERSION_SIZE)) return true;
    // Set only for a version that differs; a missing or unparsable record returns false without
    // this code.
    mgr.SetErrorCode(RdtErr::FOREIGN_VERSION, RDT_ERR_KEY);
    return false;
}

void CopyRdtSummary(const scan::RdtRecordTable& records, BYTE* out32) {
    if (out32 == nullptr || !IsRdt1Format(records)) return;
    for (BYTE ch = 0; ch < 8; ++ch) {
        for (BYTE ce = 0; ce < 16; ++ce) {
            const scan::RdtRecordEntry* e = scan::RdtTableEntry(records, ch, ce);
            RdtRecordView v;
            // Unlike FirstRecord, this search goes on past absent, unparsable and summary-less
            // records until one offers a text.
            if (e == nullptr || !scan::ParseRdtRecord(*e, v) || v.summaryLen == 0) continue;
            std::memcpy(out32, v.Summary() + F::Summary::TEXT, F::Summary::TEXT_SIZE);
            return;
        }
    }
}
