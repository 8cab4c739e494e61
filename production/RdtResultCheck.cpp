/*
 * Judges what an earlier RDT run left behind, from its records, its list of bad blocks and the
 * drive itself. The record checks walk the present CH/CEs in one shared loop and read the loop
 * counts or the verdict byte after RdtParamBlockAt has accepted the record. The BIN grading turns
 * the block list into lost-block counts per plane mode and compares them with the thresholds of
 * each bin in turn. The cache read-back check first picks one good block group per LUN, then loads
 * the scan environment and measures. The state kept between calls here is the small cache of plane
 * numbers.
 */
#include "production/RdtResultCheck.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "codemanage/CodeManage.h"
#include "codemanage/CodeTypes.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/TarqRdtForm.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/boundedcache.h"
#include "platform/logsink.h"
#include "platform/profile.h"
#include "production/StepErrorSince.h"
#include "scan/NorScanEnvir.h"
#include "scan/RdtInfoManage.h"

namespace {

namespace F = TarqRdtForm;
constexpr std::size_t kSlots = 16;  // channel x 4 + CE, channels and CEs 0-3
constexpr BYTE kMpKindSimulated = 6;
// The flow's index for a cache read-back that could not be measured.
constexpr short kErrCacheReadBack = 176;

void Log(const std::string& text) { plat::WriteLogLine("RDT check: " + text); }

// The offset must come from RdtParamBlockAt for the same record; nothing is checked against the
// record's length here.
WORD ParamWord(const scan::RdtRecordEntry& e, std::size_t at, std::size_t field) {
    return LeLoad16(e.data.data(), at + field);
}

}  // namespace

std::optional<std::size_t> RdtParamBlockAt(const scan::RdtRecordEntry& e) {
    // The length test also protects the subtraction further down: with a length below 4, dwLen - 4
    // would wrap to a huge unsigned value and a block of any offset would seem to fit.
    if (!e.Present() || e.dwLen < 8) return std::nullopt;
    // The offset is kept in 64 bits because the header length comes from the record: a value near
    // 0xFFFFFFFF plus the fixed header would wrap in 32 bits and pass the length test.
    ULONGLONG at = rdtcheck::OLD_PARAM_AT;
    if (LeLoad32(e.data.data(), F::Rdt1::TAG_AT) == F::Rdt1::TAG)
        at = ULONGLONG{F::Rdt1::HEADER} + LeLoad32(e.data.data(), F::Rdt1::HEADER_LEN);
    // The last 4 bytes belong to the XOR word. In the older layout the block ends at 96 + 84 =
    // 180, so the record needs at least 184 bytes.
    if (at + rdtcheck::PARAM_LEN > ULONGLONG{e.dwLen} - 4) return std::nullopt;
    return static_cast<std::size_t>(at);
}

// The ranges are tested before the arrays are indexed, so callers may pass any channel and CE. An
// entry of 0xFF in either model means absent, and a null disk has nothing present.
bool IsPresentChCe(const _STR_DISK_PARAM* disk, std::size_t ch, std::size_t ce) {
    return disk != nullptr && ch < 8 && ce < 16 && disk->tChannelModel.abyChannel[ch] != 0xFF &&
           disk->tCeModel.abyCe[ch][ce] != 0xFF;
}

namespace {

// Entries of present CH/CEs with a length, channel-major.
template <typename Table, typename Fn>
bool ForEachPresentRecord(const _STR_DISK_PARAM* disk, Table& table, std::size_t chs, std::size_t ces, Fn&& fn) {
    // The walk is cut to the table's real size, so a table smaller than chs x ces is fine. Table
    // is a template parameter so that the same loop serves const records and the ones
    // CheckAdvanceRdtAllLoop changes.
    for (std::size_t ch = 0; ch < std::min(chs, table.size()); ++ch) {
        for (std::size_t ce = 0; ce < std::min(ces, table[ch].size()); ++ce) {
            if (!IsPresentChCe(disk, ch, ce) || table[ch][ce].dwLen == 0) continue;
            // A callback that returns false ends the walk at once, and that false becomes the
            // result. A walk that meets no record returns true, which callers must tell apart from
            // a real pass where it matters.
            if (!fn(ch, ce, table[ch][ce])) return false;
        }
    }
    return true;
}

}  // namespace

// The callback returns false in both cases, so the walk stops at the first record with a length.
// When that one lacks the block, later records are not tried and out84 stays as it was.
bool GetFirstRdtParamBlock(const _STR_DISK_PARAM* disk, const scan::RdtRecordTable& advanceRdt, BYTE* out84) {
    bool found = false;
    ForEachPresentRecord(disk, advanceRdt, 8, 16, [&](std::size_t ch, std::size_t ce, const scan::RdtRecordEntry& e) {
        const auto at = RdtParamBlockAt(e);
        if (at)
            std::memcpy(out84, e.data.data() + *at, rdtcheck::PARAM_LEN);
        else
            Log("record of CH" + std::to_string(ch) + " CE" + std::to_string(ce) + " holds no parameter block");
        found = at.has_value();
        return false;
    });
    return found;
}

bool CheckAdvanceRdtResult(const std::vector<scan::RdtBlkEntry>& list, int kind, BYTE& failCh, BYTE& failCe,
                           const scan::RdtRecordTable& advanceRdt, const _STR_DISK_PARAM* disk) {
    using namespace scan::RdtKind;
    // Without records there is nothing to judge: the check passes and failCh and failCe keep the
    // caller's values.
    if (advanceRdt.empty()) return true;
    _STR_RDT_PARAM cur{};
    CSettingConf::GetInstance()->GetRdtParam(&cur);
    const bool prog = cur.ADVANCE_RDT_RESULT_CHECK_PROG != 0;
    const WORD eccTh = cur.ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH;
    return ForEachPresentRecord(disk, advanceRdt, 8, 16, [&](std::size_t ch, std::size_t ce,
                                                             const scan::RdtRecordEntry& e) {
        // Stored before the record is judged, so that every early return false below leaves the
        // failing position behind.
        failCh = static_cast<BYTE>(ch);
        failCe = static_cast<BYTE>(ce);
        const auto at = RdtParamBlockAt(e);
        if (!at) {
            Log("record of CH" + std::to_string(ch) + " CE" + std::to_string(ce) + " holds no parameter block");
            return false;
        }
        const WORD slcLoop = ParamWord(e, *at, F::Param::SLC_LOOP);
        const WORD tlcLoop = ParamWord(e, *at, F::Param::TLC_LOOP);
        // The list covers the whole drive, so entries of other CH/CEs are passed over. Listed
        // blocks whose CH/CE has no present record are therefore never judged, and a kind outside
        // the three known ones fails nothing.
        for (const scan::RdtBlkEntry& b : list) {
            if (b.ch != ch || b.ce != ce) continue;
            const bool slc = b.mode == 1;
            bool fails = false;
            if (kind == rdtcheck::KIND_SLC_READ) {
                fails = slc && b.kind == READ;
            } else if (kind == rdtcheck::KIND_LAST_LOOP) {
                // Loops count from 0, so with 3 loops the last one is 2 and entries with b.loop >=
                // 2 are judged. A count below 2 is skipped, as there is no earlier loop to set the
                // last one apart. An SLC read entry fails whatever its value; in the other mode a
                // read fails only when its value is above the ECC threshold. Program entries count
                // only when the setting asks for them.
                if (slc && slcLoop >= 2 && b.loop >= slcLoop - 1)
                    fails = b.kind == ORIGINAL || b.kind == ERASE || b.kind == READ || (b.kind == PROGRAM && prog);
                else if (!slc && tlcLoop >= 2 && b.loop >= tlcLoop - 1)
                    fails = b.kind == ORIGINAL || b.kind == ERASE || (b.kind == READ && b.value > eccTh) ||
                            (b.kind == PROGRAM && prog);
            } else if (kind == rdtcheck::KIND_ERASE_AGAIN) {
                // Loop 0 is left out: an original or erase entry fails from the second loop on,
                // and only when the record says that at least 2 loops of this mode were run.
                const WORD loops = slc ? slcLoop : tlcLoop;
                fails = loops >= 2 && b.loop > 0 && (b.kind == ORIGINAL || b.kind == ERASE);
            }
            if (fails) return false;
        }
        return true;
    });
}

// One parameter block, taken from the first record, serves the query for the whole drive. Each
// record is then updated and judged on its own, so a missing block in one fails the check without
// keeping the others from getting their verdicts.
bool CheckAdvanceRdtAllLoop(const _STR_DISK_PARAM* disk, CBaseFlashConf* flash, scan::RdtRecordTable& advanceRdt,
                            CRDTInfoManage* mgr) {
    if (advanceRdt.empty()) return true;
    std::array<BYTE, rdtcheck::PARAM_LEN> param{};
    if (!GetFirstRdtParamBlock(disk, advanceRdt, param.data())) {
        // GetFirstRdtParamBlock returns false for two different reasons. This second walk
        // separates them: no record at all passes, while a first record without its block fails.
        bool anyRecord = false;
        ForEachPresentRecord(disk, advanceRdt, 8, 16, [&](std::size_t, std::size_t, const scan::RdtRecordEntry&) {
            anyRecord = true;
            return false;
        });
        if (!anyRecord) Log("loop check: no present CH/CE has a record; passed");
        return !anyRecord;
    }
    // The flags are 4 x 4, which is why the walk below is limited to 4 channels and 4 CEs although
    // the record table may be larger.
    std::vector<std::vector<BYTE>> flags(4, std::vector<BYTE>(4, 0));
    const bool scanned = mgr != nullptr && mgr->GetRdtInfoByScan(flags, disk, param.data(), flash);
    bool pass = true;
    ForEachPresentRecord(disk, advanceRdt, 4, 4, [&](std::size_t ch, std::size_t ce, scan::RdtRecordEntry& e) {
        // This test must stay ahead of any access to the record: a block that fits before the XOR
        // word also proves that the verdict byte and the word itself lie inside the record.
        // Returning true moves on to the next record.
        if (!RdtParamBlockAt(e)) {
            Log("loop check: record of CH" + std::to_string(ch) + " CE" + std::to_string(ce) +
                " holds no parameter block");
            pass = false;
            return true;
        }
        BYTE* rec = e.data.data();
        if (scanned) {
            rec[rdtcheck::VERDICT_AT] = flags[ch][ce];
            // The XOR word is renewed after the verdict byte is in place, since the byte is part
            // of what the record holds; the other way round the record would no longer match its
            // own closing word.
            LeStore32(rec, e.dwLen - 4, scan::RdtRecordXor(rec, e.dwLen));
        }
        if (rec[rdtcheck::VERDICT_AT] == 0xFF) pass = false;
        return true;
    });
    return pass;
}

namespace {

// Holding the version as a shared_ptr keeps that object alive, so its address cannot be reused by
// a later version. Comparing the pointers is therefore enough to tell whether the kept number
// still belongs to the file.
struct KeptPlaneNum {
    std::shared_ptr<const void> version;
    DWORD planes;
};
plat::BoundedCache<KeptPlaneNum> g_keptPlaneNum(64);

}  // namespace

// The first of the two files that exists decides, the .ini before the .dat. A flash without an
// entry in it gives 0; the second file is not asked as well.
DWORD ReadFlashListPlaneNum(const std::string& flashId) {
    const std::string root = PublicW32::GetModulePath();
    for (const char* rel : {rdtcheck::FLASH_INI, rdtcheck::FLASH_DAT}) {
        const std::string path = root + rel;
        if (!PublicW32::IsFileExist(path)) continue;
        std::string read = path;
        // The .dat is not read in place: its text copy is what gets parsed and what the cache key
        // and version refer to.
        if (std::string(rel) == rdtcheck::FLASH_DAT) {
            std::string copy;
            if (!GetDatTempTxtPath(path, copy)) return 0;
            read = copy;
        }
        // Read for every drive graded: kept with the file's version.
        const plat::ProfileReadScope oneVersion;
        const std::shared_ptr<const void> version = plat::ProfileVersion(read);
        // The line break keeps path and flash ID apart, so that two different pairs cannot join
        // into the same key.
        const std::string keptKey = read + '\n' + flashId;
        if (version) {
            if (const std::optional<KeptPlaneNum> kept = g_keptPlaneNum.Find(keptKey); kept && kept->version == version)
                return kept->planes;
        }
        const std::int64_t v = PublicW32::IIniFile(read).GetInt64(flashId, "PLANE_NUM", 0);
        const DWORD planes = v < 0 ? 0 : static_cast<DWORD>(v);
        // Without a version there is no way to notice a changed file, so the value is then read
        // afresh each time.
        if (version) g_keptPlaneNum.Put(keptKey, KeptPlaneNum{version, planes});
        return planes;
    }
    return 0;
}

BinCounts CountBinLosses(const _STR_FLASH_PARAM& fp, const _STR_DISK_PARAM* disk, const _STR_EXTEND_FLASH_INFO& ext,
                         const std::vector<scan::RdtBlkEntry>& list, bool virtualBind) {
    BinCounts out;
    const DWORD luns = fp.byLunOfChip;
    // The sum is cut to 16 bits, as are the bind-limit values below.
    const DWORD blocks = static_cast<WORD>(fp.wBlockOfLun + fp.wExtendBlockOfLun);
    // A group with a listed block is bad. The groups are found from the list
    // alone, never by walking a block map: one bit per block pair of every
    // present slot's LUNs says that the pair was counted already. A quad is
    // two neighbouring pairs, so its bit is the pair's and its sibling's.
    constexpr std::size_t kAbsent = ~std::size_t{0};
    std::array<std::size_t, kSlots> slot{};  // the present slots, numbered
    std::size_t present = 0;
    for (std::size_t c = 0; c < kSlots; ++c) slot[c] = IsPresentChCe(disk, c / 4, c % 4) ? present++ : kAbsent;
    constexpr DWORD kGroups[2] = {2, 4};
    // Groups run from block 0 of each LUN: a LUN's last group may be short.
    // A row holds whole quads, so that a quad's two pairs share it.
    const std::size_t rowPairs = (std::size_t{blocks} + 3) / 4 * 2;
    // Sized for the present slots only. The extra word covers the remainder of the division by 64
    // and keeps the vector from being empty when no slot is present.
    std::vector<std::uint64_t> counted(present * luns * rowPairs / 64 + 1, 0);
    // Per slot: the groups found of each size, and the listed blocks by their
    // position in a quad (a pair's position is the quad's one modulo 2).
    std::array<std::array<DWORD, 2>, kSlots> found{};
    std::array<std::array<DWORD, 4>, kSlots> listed{};
    DWORD unmapped = 0;
    for (const scan::RdtBlkEntry& b : list) {
        // Program and read entries are counted before the range test, so entries outside the
        // drive's map still weigh on the bin limits; the same holds for n, the length of the list.
        out.p += b.kind == scan::RdtKind::PROGRAM ? 1u : 0u;
        out.r += b.kind == scan::RdtKind::READ ? 1u : 0u;
        const std::size_t c = std::size_t{b.ch} * 4 + b.ce;
        // Everything below indexes by these values, so the test must come first. The absent marker
        // in particular would give a bit far outside the bitmap.
        if (b.ch > 3 || b.ce > 3 || b.lun >= luns || b.block >= blocks || slot[c] == kAbsent) {
            ++unmapped;
            continue;
        }
        // Counted before the duplicate test below, so each listed block adds to its position even
        // when its pair is already known. A block listed twice counts twice here.
        ++listed[c][b.block & 3];
        // Example: blocks 5, 6 and 7 of one LUN. Block 5 is pair 2 and opens both a pair and a
        // quad. Block 6 is pair 3, whose sibling pair 2 is already marked, so only the pair count
        // grows. Block 7 is pair 3 again and adds nothing. The result is 2 pairs and 1 quad.
        const std::size_t bit = (slot[c] * luns + b.lun) * rowPairs + (b.block >> 1);
        std::uint64_t& word = counted[bit / 64];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        if ((word & mask) != 0) continue;  // its pair, and so its quad, counted already
        // The sibling pair lies in the same word: bit and bit ^ 1 differ in bit 0 only.
        const std::uint64_t sibling = std::uint64_t{1} << ((bit ^ 1) % 64);
        ++found[c][0];
        found[c][1] += (word & sibling) == 0 ? 1u : 0u;
        word |= mask;
    }
    out.n = static_cast<DWORD>(list.size());
    std::array<DWORD, 2> t{};
    for (std::size_t c = 0; c < kSlots; ++c)
        for (std::size_t k = 0; k < 2; ++k) t[k] += kGroups[k] * found[c][k];
    if (unmapped != 0) Log("BIN grading: " + std::to_string(unmapped) + " listed blocks lie outside the drive's map");

    const DWORD chCe = DWORD{disk != nullptr ? disk->tCeModel.byCeNum : 0u} *
                       (disk != nullptr ? disk->tChannelModel.byChannelNum : 0u);
    for (int mode = 0; mode < 4; ++mode) {
        // Modes 0 and 2 work with pairs, 1 and 3 with quads. Without virtual binding the mode has
        // no further effect: each bad group costs all its blocks, so 2 pairs or 1 quad both give
        // 4.
        const std::size_t k = (mode == 0 || mode == 2) ? 0 : 1;
        const DWORD g = kGroups[k];
        if (!virtualBind) {
            out.v[mode] = t[k];
            continue;
        }
        // The bind limit: 16-bit values, a zero divisor gives 0, no negative headroom.
        const auto w = [](ULONGLONG x) { return static_cast<WORD>(x); };
        // For example, 4 CH/CE combinations and pairs give 2560 / 4 = 640, then 640 / 2 = 320
        // groups.
        const WORD l1 = chCe == 0 ? WORD{0} : w(w(2560 / chCe) / g);
        const WORD l2 = w(ext.dwAlgMaxVirtualPlaneBindBlkNum);
        const WORD rows = fp.wRealPageOfBlock == 0 ? WORD{0} : w(ext.dwMaxRowAddrVal / fp.wRealPageOfBlock);
        const WORD l3 = rows > blocks ? w((rows - blocks) / g) : WORD{0};
        const std::int64_t lim = std::min({l1, l2, l3});
        std::int64_t sum = 0;
        for (std::size_t c = 0; c < kSlots; ++c) {
            // Extra: the blocks of the slot's bad groups at a position that
            // are not listed themselves. A block listed more than once never
            // makes a negative extra.
            std::array<std::int64_t, 4> e{};
            for (DWORD p = 0; p < g; ++p) {
                const std::int64_t lst = k == 0 ? std::int64_t{listed[c][p]} + listed[c][p + 2] : listed[c][p];
                e[p] = std::max<std::int64_t>(std::int64_t{found[c][k]} - lst, 0);
            }
            // The extras are good blocks caught in bad groups, and binding wins some of them back.
            // Modes 2 and 3 need one block from each position, modes 0 and 1 pool all positions.
            // With pairs, extras of 3 and 1 and a high limit, mode 2 binds 1 group and loses 2
            // blocks, while mode 0 binds 2 groups and loses none. With a limit of 1, mode 0 also
            // loses 2.
            if (mode >= 2) {
                std::int64_t m = e[0];
                for (DWORD p = 1; p < g; ++p) m = std::min(m, e[p]);
                m = std::min(m, lim);
                for (DWORD p = 0; p < g; ++p) sum += e[p] - m;
            } else {
                std::int64_t sumE = 0;
                for (DWORD p = 0; p < g; ++p) sumE += e[p];
                sum += sumE - std::int64_t{g} * std::min<std::int64_t>(sumE / g, lim);
            }
        }
        out.v[mode] = static_cast<DWORD>(sum + out.n);
    }
    return out;
}

// Bins are tried in rising order and the first that fits ends the search, so the lowest fitting
// number wins.
void GradeDriveBin(const _STR_FLASH_PARAM& fp, BYTE* binResult, const _STR_DISK_PARAM* disk, CSettingConf* conf,
                   const _STR_EXTEND_FLASH_INFO& ext, const std::vector<scan::RdtBlkEntry>& list, WORD& bindingLoss) {
    if (binResult == nullptr || disk == nullptr || conf == nullptr) return;
    _STR_BIN_THRESH th{};
    conf->GetBinThresh(&th);
    const BinCounts c = CountBinLosses(fp, disk, ext, list, conf->GetIsVirtualPlaenBindBlk());
    // The length is bounded because the ID may fill its field without a terminating zero.
    const std::string flashId(disk->szFlashId, strnlen(disk->szFlashId, DISK_FLASH_ID_LEN));
    const DWORD planeNum = ReadFlashListPlaneNum(flashId);
    for (BYTE bin = 1; bin <= rdtcheck::BIN_COUNT; ++bin) {
        const std::size_t i = bin - 1u;
        BYTE mode = th.PLAN_MODE[i];
        // Below 4 planes the quad modes fall back to their pair partners: 1 becomes 0 and 3
        // becomes 2. A flash missing from the list reports 0 planes and is treated the same way.
        if (planeNum < 4 && (mode == 1 || mode == 3)) --mode;
        if (mode > 3) {
            Log("BIN" + std::to_string(bin) + ": plan mode " + std::to_string(mode) + " unknown, bin skipped");
            continue;
        }
        WORD bad = th.BADBLK_THRESH[i], prog = th.PROG_BADBLK_THRESH[i], read = th.READ_BADBLK_THRESH[i];
        // A bin with no limit at all counts as not configured and is skipped; otherwise it would
        // accept any drive. A single zero among set limits is raised to 0xFFFF instead, so that it
        // practically does not restrict.
        if (bad == 0 && prog == 0 && read == 0) continue;
        if (bad == 0) bad = 0xFFFF;
        if (prog == 0) prog = 0xFFFF;
        if (read == 0) read = 0xFFFF;
        // The limits are exclusive: a threshold of 10 accepts at most 9.
        if (c.v[mode] < bad && c.p < prog && c.r < read) {
            binResult[0] = bin;
            bindingLoss = static_cast<WORD>(c.v[mode] - c.n);
            return;
        }
    }
}

std::array<BYTE, rdtcheck::CACHE_RB_REQUEST_LEN> BuildCacheReadBackRequest(BYTE ch, BYTE ce, WORD block,
                                                                           WORD rdtFlashTypeId) {
    std::array<BYTE, rdtcheck::CACHE_RB_REQUEST_LEN> r{};
    r[0] = rdtcheck::CACHE_RB_OPCODE;
    // The operands start after 4 head bytes, and the offsets below count from there: the block at
    // operand offset 10 lands in request bytes 14 and 15. Bytes not set here stay zero.
    BYTE* p = r.data() + 4;
    p[0] = ch;
    p[1] = ce;
    p[2] = 1;
    p[3] = 1;
    p[4] = 0;
    p[5] = 1;
    LeStore16(p, 8, 3);
    LeStore16(p, 10, block);
    LeStore16(p, 12, 1);
    LeStore16(p, 14, 1);
    LeStore16(p, 16, 0);
    LeStore16(p, 18, rdtFlashTypeId);
    LeStore16(p, 20, 1);
    return r;
}

std::optional<DWORD> FindTopGoodGroup(const CLunDevInfo* lun, DWORD blocks, DWORD g, WORD threshold) {
    if (lun == nullptr || g == 0 || blocks < g) return std::nullopt;
    // With 10 blocks and groups of 4 the starts are 6 and then 2; blocks 0 and 1 are never tried.
    // The test of s < g after each miss ends the loop before the unsigned subtraction could wrap.
    for (DWORD s = blocks - g;; s -= g) {
        bool good = true;
        // A block beyond the LUN's flag list counts as not good, so a short list rejects the group
        // instead of being read past its end.
        for (DWORD b = s; b < s + g && good; ++b)
            good = b < lun->blocks.size() && lun->blocks[b].byFlag < threshold;
        if (good) return s;
        if (s < g) return std::nullopt;
    }
}

bool CheckCacheReadBackSpeed(_STR_DISK_PARAM* disk, DWORD* result, CBaseFlashConf* flash,
                             const _STR_EXTEND_FLASH_INFO* ext, const std::string& logName, _STR_DEVICE_INFO* devA,
                             _STR_DEVICE_INFO* devB, WORD threshold, CCodeManage* code, CErrorCode* err) {
    CSettingConf* conf = CSettingConf::GetInstance();
    const _STR_OTHER_CID cid = conf->GetOtherCid();
    if (cid.IS_CACHE_RB_SCAN == 0 || conf->GetMpType() == kMpKindSimulated) return true;
    if (disk == nullptr || disk->pCmd == nullptr || result == nullptr || flash == nullptr || ext == nullptr ||
        devA == nullptr || code == nullptr)
        return false;
    // The first channel that is not off decides alone: unless it has exactly one valid CE, the
    // check passes without measuring anything.
    for (BYTE ch = 0; ch < std::min(devA->model.byChannelNum, DEV_MAX_CHANNEL); ++ch) {
        if (devA->model.abyChannelOff[ch] != 0) continue;
        if (devA->model.atCe[ch].byValidCeNum != 1) return true;
        break;
    }
    if (!code->SwitchCode(E_SCAN_CODE)) {
        if (err != nullptr) err->SetErrorCode(code->GetPartNameOfFirstErr(), static_cast<short>(code->GetFirstErrorCode()));
        return false;
    }
    scan::CTarqNorScanEnvir envir(disk->pCmd, logName);
    envir.InitEnvir(flash, ext, devA, devB);
    const DWORD g = flash->m_tFlashParam.byPlaneNum;
    const DWORD blocks = static_cast<WORD>(flash->m_tFlashParam.wBlockOfLun + flash->m_tFlashParam.wExtendBlockOfLun);
    // One entry per LUN of 4 x 4 slots, at (channel x 4 + CE) x 16 + LUN; CH1 CE2 LUN3 is entry
    // 99. The value 0xFFFF marks a LUN with nothing to measure.
    std::vector<WORD> groups(4 * 4 * 16, 0xFFFF);
    bool found = true;
    // All groups are chosen before the environment is loaded and the first request sent. One LUN
    // without a good group ends the check, with 0xFFFF as its CE's result.
    ForEachPopulated(devA, [&](BYTE ch, BYTE ce, BYTE lun) {
        const auto s = FindTopGoodGroup(GetLunDevInfo(devA, ch, ce, lun), blocks, g, threshold);
        if (!s) {
            if (ch < 4 && ce < 4) result[ch * 4 + ce] = 0xFFFF;
            Log("cache read-back: CH" + std::to_string(ch) + " CE" + std::to_string(ce) + " LUN" +
                std::to_string(lun) + " has no good block group");
            found = false;
            return false;
        }
        if (ch < 4 && ce < 4) groups[(ch * 4u + ce) * 16u + lun] = static_cast<WORD>(*s);
        return true;
    });
    if (!found) return false;
    if (envir.ReloadEnvir(0) == 0) return false;
    bool pass = true;
    std::vector<BYTE> reply(rdtcheck::CACHE_RB_REPLY_LEN);
    for (BYTE ch = 0; ch < 4; ++ch) {
        for (BYTE ce = 0; ce < 4; ++ce) {
            for (BYTE lun = 0; lun < 16; ++lun) {
                const WORD s = groups[(ch * 4u + ce) * 16u + lun];
                if (s == 0xFFFF) continue;
                auto req = BuildCacheReadBackRequest(ch, ce, s, ext->wRdtFlashTypeId);
                // The buffer is reused, so it is cleared to keep one LUN's speed from being taken
                // for the next one's.
                std::fill(reply.begin(), reply.end(), BYTE{0});
                // The command set's error names the failure only when this
                // request raised it; else the flow's index does.
                const CStepErrorSince beforeRequest(disk->pCmd);
                if (disk->pCmd->ExecVendorCmd(req.data(), reply.data(), static_cast<DWORD>(reply.size())) == 0) {
                    beforeRequest.RecordOr(err, "drenvik", kErrCacheReadBack);
                    return false;
                }
                const DWORD speed = LeLoad32(reply.data(), rdtcheck::CACHE_RB_SPEED_AT);
                // A CE has one result slot for all its LUNs, so the slot ends up with the speed of
                // the last one measured. A slow LUN only clears pass and the loop goes on, whereas
                // a failed request ends it.
                result[ch * 4 + ce] = speed;
                if (speed < cid.CACHE_RB_SCAN_SPEED) pass = false;
            }
        }
    }
    return pass;
}
