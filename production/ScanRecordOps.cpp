/*
 * Moves per-block data between device records and flat tables, adds or counts bad blocks, and
 * checks a drive's earlier version and size words. The table functions come in pairs: one reads
 * SLC block numbers or wear counts out of a record, the other puts them back, with the wear bytes
 * packed LUN after LUN in both directions. Thresholds, scan type and debug choices come from the
 * settings object and the ini files. Results are 1 or true for success; a function that fails
 * midway keeps the changes it has already made.
 */
#include "production/ScanRecordOps.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "common/SettingRecords.h"
#include "drivemodel/BlkStatus.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "scan/RdtInfoManage.h"
#include "scan/AdvanceDataManager.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "mirrordata/MirrorDataDef.h"
#include "common/FileOp/FileOp.h"

#include <memory>
#include "production/SlcBlkTable.h"

// Each number is checked against its LUN's block list before it is stored, so the table never
// receives a block the LUN lacks. Slots set before a failing LUN keep their new values, and a
// record with no populated LUN gives 1.
int GetSlcBlkNoFromDevInfo(const _STR_DEVICE_INFO* rec, CSlcBlkTable& table) {
    if (rec == nullptr) return 0;
    int ok = 1;
    ForEachPopulated(rec, [&](BYTE ch, BYTE ce, BYTE lun) {
        const CLunDevInfo* l = GetLunDevInfo(rec, ch, ce, lun);
        if (l == nullptr || l->wSlcBlkNo >= l->blocks.size()) {
            ok = 0;
            return false;
        }
        // A fifth LUN of a CE would land on the next CE's slot; the
        // supported topologies stop at four.
        table.Set(ch, ce, lun, l->wSlcBlkNo);
        return true;
    });
    return ok;
}

// The table is indexed by channel, then CE. A channel that is off keeps an empty row and a CE that
// is off keeps a default entry, so positions still match the drive's numbering. A missing LUN
// record returns 0 with the table partly built.
int BuildWearTabFromDevInfo(WORD blocksPerLun, BYTE lunOfChip, const _STR_DEVICE_INFO* rec, BufferTable& table) {
    FreeBufferTable(table);
    table.clear();
    if (rec == nullptr) return 0;
    const BYTE chNum = std::min(rec->model.byChannelNum, DEV_MAX_CHANNEL);
    table.resize(chNum);
    // Two bytes per block: 1000 blocks and 2 LUNs per chip give 4000 bytes for each CE.
    const std::size_t len = std::size_t{blocksPerLun} * lunOfChip * 2;
    for (BYTE ch = 0; ch < chNum; ++ch) {
        if (rec->model.abyChannelOff[ch] != 0) continue;
        const BYTE ceNum = std::min(GetCeNum(ch, rec), DEV_MAX_CE);
        table[ch].resize(ceNum);
        for (BYTE ce = 0; ce < ceNum; ++ce) {
            if (rec->model.atCe[ch].abyCeOff[ce] != 0) continue;
            scan::RdtRecordEntry& e = table[ch][ce];
            e.dwLen = static_cast<DWORD>(len);
            e.data.assign(len, 0);
            const BYTE lunNum = std::min(GetLunNum(ch, ce, rec), DEV_MAX_LUN);
            // k counts only the valid LUNs, so a skipped one leaves no gap. With 1000 blocks per
            // LUN, block 5 of the second valid LUN lands at byte (1000 + 5) * 2 = 2010.
            std::size_t k = 0;
            for (BYTE lun = 0; lun < lunNum; ++lun) {
                if (!IsValidLun(rec, ch, ce, lun)) continue;
                const CLunDevInfo* l = GetLunDevInfo(rec, ch, ce, lun);
                if (l == nullptr) return 0;
                for (std::size_t m = 0; m < blocksPerLun; ++m) {
                    const std::size_t at = (k * blocksPerLun + m) * 2;
                    // A CE with more enabled LUNs than the chip's count has
                    // no room for the extra ones.
                    if (at + 2 > len) break;
                    // Blocks past the end of the record's list are written as 0xFFFF, which keeps
                    // the next LUN at its full-stride position.
                    const WORD v = m < l->blocks.size() ? l->blocks[m].wWearCnt : WORD{0xFFFF};
                    LeStore16(e.data.data(), at, v);
                }
                ++k;
            }
        }
    }
    return 1;
}

namespace {

// A block outside the list reads as 0xFF and so fails a threshold below 255. A higher threshold
// would accept it, which is why the marking loop checks the index again before it writes.
BYTE FlagAt(const CLunDevInfo& l, std::size_t x) { return x < l.blocks.size() ? l.blocks[x].byFlag : BYTE{0xFF}; }

// The drawn block, or the nearest one at or below the threshold: first
// upwards, then downwards. False when the LUN has none.
bool PickMarkable(const CLunDevInfo& l, std::size_t drawn, std::size_t blocks, WORD t, std::size_t& out) {
    if (FlagAt(l, drawn) <= t) {
        out = drawn;
        return true;
    }
    for (std::size_t x = drawn + 1; x < blocks; ++x)
        if (FlagAt(l, x) <= t) {
            out = x;
            return true;
        }
    // The draw can equal blocks, because its range includes both ends. The upward loop then has
    // nothing to do and this one starts at blocks - 1.
    for (std::size_t x = std::min(drawn, blocks); x-- > 0;)
        if (FlagAt(l, x) <= t) {
            out = x;
            return true;
        }
    return false;
}

}  // namespace

// Gives a new seed per call; passing a fixed seed to the marking functions instead repeats the
// same draws on the same record.
std::uint32_t RandomBadBlkSeed() { return std::random_device{}(); }

// Spreads n marks over the dies: each visited die gets a random count between lo and hi, and the
// die whose visit number equals dies gets what is left. A selector of 0xFF leaves its level open.
// A missing LUN record returns 0, but marks already set remain.
int MarkRandomBadBlocks(_STR_DEVICE_INFO* rec, WORD n, RandomBadBlkSelect sel, WORD blocksPerLun, BYTE lunOfChip,
                        std::uint32_t seed) {
    if (rec == nullptr) return 0;
    BYTE vCh = 0, vCe = 0, vLun = 0;
    GetValidChCeLunNum(rec, vCh, vCe, vLun);
    BYTE dies = static_cast<BYTE>(vCh * vCe * vLun);
    // With all three levels chosen there is one target, so its first visit is also the last and
    // takes the whole of n.
    if (sel.ch != 0xFF && sel.ce != 0xFF && sel.lun != 0xFF) dies = 1;
    // No die to spread over: nothing can be marked.
    if (dies == 0) return 0;
    // For n = 100 and 4 dies, lo is 100 / 8 = 12 and hi is 100 / 2 = 50.
    const WORD lo = static_cast<WORD>(n / (2 * dies));
    // One die needs its own case, since dies / 2 would be 0 and the division would fail.
    const WORD hi = dies == 1 ? n : static_cast<WORD>(n / (dies / 2));
    const WORD t = GetBadBlkThreshold(rec);
    std::mt19937 rng(seed);
    const auto uniform = [&rng](std::size_t a, std::size_t b) {
        return std::uniform_int_distribution<std::size_t>(a, b)(rng);
    };
    WORD left = n;
    std::size_t visited = 0;
    const BYTE chNum = std::min(rec->model.byChannelNum, DEV_MAX_CHANNEL);
    for (BYTE ch = 0; ch < chNum; ++ch) {
        if (rec->model.abyChannelOff[ch] != 0 || (sel.ch != 0xFF && sel.ch != ch)) continue;
        const BYTE ceNum = std::min(GetCeNum(ch, rec), DEV_MAX_CE);
        for (BYTE ce = 0; ce < ceNum; ++ce) {
            if (rec->model.atCe[ch].abyCeOff[ce] != 0 || (sel.ce != 0xFF && sel.ce != ce)) continue;
            for (BYTE lun = 0; lun < lunOfChip && lun < DEV_MAX_LUN; ++lun) {
                if (sel.lun != 0xFF && sel.lun != lun) continue;
                CLunDevInfo* l = GetLunDevInfo(rec, ch, ce, lun);
                if (l == nullptr) return 0;
                ++visited;
                std::size_t count = visited == dies ? left : uniform(lo, hi);
                // Early dies can use up the total, for example two draws of 50 out of 100; this
                // cap then gives the later ones 0 and keeps left from wrapping.
                count = std::min<std::size_t>(count, left);
                // The planned count is deducted before marking, so marks that a LUN has no room
                // for are not passed on to later dies.
                left = static_cast<WORD>(left - count);
                for (std::size_t i = 0; i < count; ++i) {
                    std::size_t b = 0;
                    if (!PickMarkable(*l, uniform(0, blocksPerLun), blocksPerLun, t, b)) break;
                    // With a threshold below 0xFD, the new flag takes the block out of the
                    // following draws, so each draw marks a different block.
                    if (b < l->blocks.size()) l->blocks[b].byFlag = 0xFD;
                }
            }
        }
    }
    return 1;
}

// Marks recA first and then passes both records to the merge, so the merge sees the new marks. If
// marking fails, the merge is not run.
int CreateRandomBadBlocks(WORD n, _STR_DEVICE_INFO* recB, CBaseFlashConf* flash, _STR_DEVICE_INFO* recA,
                          std::uint32_t seed) {
    if (flash == nullptr) return 0;
    RandomBadBlkSelect sel;
    _STR_RDT_PARAM rdt{};
    const PublicW32::IIniFile priv(CSettingConf::GetPrivateCfgPath());
    if (priv.GetBool("DEBUG", "CREATE_BADBLK", false)) {
        // A key that is absent selects index 0, not every index; 255 is the value that leaves a
        // level open.
        const auto pick = [&priv](const char* key) { return static_cast<BYTE>(priv.GetInt64("DEBUG", key, 0)); };
        sel = {pick("SELECT_CH"), pick("SELECT_CE"), pick("SELECT_LUN")};
    }
    if (CSettingConf* conf = CSettingConf::GetInstance()) conf->GetRdtParam(&rdt);
    const _STR_FLASH_PARAM& p = flash->m_tFlashParam;
    // The extended blocks count too, so the draw covers the LUN's whole range and not just its
    // regular part.
    const WORD blocks = static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun);
    if (MarkRandomBadBlocks(recA, n, sel, blocks, p.byLunOfChip, seed) == 0) return 0;
    // The merge takes 8-bit thresholds; a wider one must not wrap to a small value.
    const auto clamp8 = [](WORD v) { return static_cast<BYTE>(std::min<WORD>(v, 255)); };
    // A threshold of 300 goes in as 255, where a plain cast would give 44. Without a settings
    // object rdt is still zeroed, so both thresholds are 0.
    return MergeBlkStatusInfo(flash, clamp8(rdt.SLC_ECC_TH), clamp8(rdt.TLC_ECC_TH), recB, recA) != 0 ? 1 : 0;
}

// Only scan type 7 is checked; other types pass before prevRecord is looked at, so it may be null
// for them.
int CheckPrevVersion(int scanType, const std::string& subVer, const BYTE* prevRecord) {
    if (scanType != 7) return 1;
    if (prevRecord == nullptr) return 0;
    const char* text = reinterpret_cast<const char*>(prevRecord + prevprod::kVersion);
    // The bounded length keeps the read inside the field when the stored text fills it without a
    // terminator. The match is a substring search, so subVer may stand anywhere in the version.
    const std::string version(text, strnlen(text, prevprod::kVersionLen));
    return version.find(subVer) != std::string::npos ? 1 : 0;
}

// Both values must reach g0; equality passes, and a g0 of 0 accepts any pair.
int CheckRwSizes(std::uint64_t v1, std::uint64_t v2, DWORD g0) { return (v1 < g0 || v2 < g0) ? 0 : 1; }

// Copies limits only. Other fields of p, such as the loop counts and byCacheProgram, keep the
// values they had.
void CopyCurRdtThresholds(_STR_RDT_PARAM& p, const _STR_RDT_PARAM& c) {
    p.SLC_ECC_TH = c.SLC_ECC_TH;
    p.TLC_ECC_TH = c.TLC_ECC_TH;
    p.TEMP_TH = c.TEMP_TH;
    p.TOTAL_FAIL_CNT_TH = c.TOTAL_FAIL_CNT_TH;
    p.ERASE_FAIL_CNT_TH = c.ERASE_FAIL_CNT_TH;
    p.PROGRAM_FAIL_CNT_TH = c.PROGRAM_FAIL_CNT_TH;
    p.READ_FAIL_CNT_TH = c.READ_FAIL_CNT_TH;
    p.BAD_BLOCK_CNT_TH = c.BAD_BLOCK_CNT_TH;
    p.ERASE_FAIL_CNT_TH_LUN = c.ERASE_FAIL_CNT_TH_LUN;
    p.PROGRAM_FAIL_CNT_TH_LUN = c.PROGRAM_FAIL_CNT_TH_LUN;
    p.READ_FAIL_CNT_TH_LUN = c.READ_FAIL_CNT_TH_LUN;
    p.VDT_CNT_TH = c.VDT_CNT_TH;
}

// Limits are copied before the flash lookup, so a return of 0 can still leave params with new
// limits and its old cache setting. The lookup uses the first non-empty CE name in row order; a
// null rec or a record without names fails it.
int ApplyCurRdtThreshold(_STR_RDT_PARAM* params, const _STR_DEVICE_INFO* rec) {
    if (params == nullptr) return 0;
    CSettingConf* conf = CSettingConf::GetInstance();
    if (conf != nullptr) {
        _STR_RDT_PARAM cur{};
        conf->GetRdtParam(&cur);
        CopyCurRdtThresholds(*params, cur);
    }
    std::string flashId;
    if (rec != nullptr)
        for (const auto& row : rec->ceNames)
            for (const std::string& name : row)
                if (flashId.empty() && !name.empty()) flashId = name;
    _STR_EXTEND_FLASH_INFO ext{};
    if (conf == nullptr || flashId.empty() || !GetExtendFlashInfo(conf->GetFlashSelect(), flashId, &ext)) return 0;
    params->byCacheProgram = ext.byRdtProCacheEn;
    return 1;
}

// A non-zero loop count tells which test ran. When only one did, marks are copied between the
// records under that test's threshold; when both did, nothing is copied. The count comes from
// recB, with the SLC limit whenever the SLC test ran. With neither, count is left untouched and
// the result is 0.
int InheritEccBadMarks(const _STR_RDT_PARAM& rdt, _STR_DEVICE_INFO* recB, _STR_DEVICE_INFO* recA, DWORD& count) {
    const bool slc = rdt.SLC_LOOP != 0, tlc = rdt.TLC_LOOP != 0;
    if (!slc && !tlc) return 0;
    if (!slc) {
        CopyEccBadMarks(recB, rdt.TLC_ECC_TH, recA);
        count = CountBadBlocks(recB, rdt.TLC_ECC_TH);
    } else {
        if (!tlc) CopyEccBadMarks(recA, rdt.SLC_ECC_TH, recB);
        count = CountBadBlocks(recB, rdt.SLC_ECC_TH);
    }
    return 1;
}

int GetInheritBadBlk(DWORD& count, CBasicCMD* cmd, const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel,
                     _STR_DEVICE_INFO* recB, _STR_DEVICE_INFO* recA, CBaseFlashConf* flash,
                     const _STR_RDT_PARAM& portCounters, const std::string& logPath) {
    _STR_RDT_PARAM rdt{};
    CSataRdtInfoManage mgr(flash, cmd, logPath);
    // The drive's own record decides which tests ran; if it cannot be read, the whole structure is
    // replaced, so no partly read field survives.
    if (!mgr.GetRdtInfoRecord(chModel, ceModel, &rdt)) rdt = portCounters;
    return InheritEccBadMarks(rdt, recB, recA, count);
}

// Counterpart of GetSlcBlkNoFromDevInfo. InRange must come before Get in the condition, so that
// Get is not asked for a slot outside the table. LUNs handled before a failure keep their new
// numbers.
bool SetDeviceSlcBlkNo(_STR_DEVICE_INFO* rec, const CSlcBlkTable& table) {
    if (rec == nullptr) return false;
    bool ok = true;
    ForEachPopulated(rec, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* l = GetLunDevInfo(rec, ch, ce, lun);
        if (l == nullptr || !CSlcBlkTable::InRange(ch, ce, lun) || table.Get(ch, ce, lun) >= l->blocks.size()) {
            ok = false;
            return false;
        }
        l->wSlcBlkNo = static_cast<WORD>(table.Get(ch, ce, lun));
        return true;
    });
    return ok;
}

// An empty table means there is nothing to load and counts as success. A CE without an entry is
// skipped and keeps its present wear counts.
bool SetDeviceWearTab(WORD blocksPerLun, _STR_DEVICE_INFO* rec, const BufferTable& wear) {
    if (rec == nullptr) return false;
    if (wear.empty()) return true;
    const BYTE chNum = std::min(rec->model.byChannelNum, DEV_MAX_CHANNEL);
    for (BYTE ch = 0; ch < chNum; ++ch) {
        if (rec->model.abyChannelOff[ch] != 0) continue;
        const BYTE ceNum = std::min(GetCeNum(ch, rec), DEV_MAX_CE);
        for (BYTE ce = 0; ce < ceNum; ++ce) {
            if (rec->model.atCe[ch].abyCeOff[ce] != 0) continue;
            const scan::RdtRecordEntry* e = scan::RdtTableEntry(wear, ch, ce);
            if (e == nullptr) continue;
            const BYTE lunNum = std::min(GetLunNum(ch, ce, rec), DEV_MAX_LUN);
            std::size_t k = 0;
            for (BYTE lun = 0; lun < lunNum; ++lun) {
                if (rec->model.Lun(ch, ce).abyLunOff[lun] != 0) continue;
                CLunDevInfo* l = GetLunDevInfo(rec, ch, ce, lun);
                if (l == nullptr) return false;
                const std::size_t take = std::min<std::size_t>(blocksPerLun, l->blocks.size());
                // The stride is the full blocksPerLun even when the LUN lists fewer blocks; using
                // take here would shift every later LUN.
                const std::size_t first = k * blocksPerLun;
                // With 1000 blocks per LUN and 4000 bytes, the second LUN ends exactly at 4000 and
                // fits; a third would need 6000 and fails. The entry's dwLen must not exceed its
                // data, since only dwLen is checked.
                if ((first + take) * 2 > e->dwLen) return false;
                for (std::size_t m = 0; m < take; ++m) l->blocks[m].wWearCnt = LeLoad16(e->data.data(), (first + m) * 2);
                ++k;
            }
        }
    }
    return true;
}

// Gives 1 when the check is off or cannot apply, 0 when needed data is missing or a size is too
// small. The mirror's index is the first source; the block held by adv is used only when there is
// no mirror or its index cannot be read.
int GetRwCheckCfg(C4KAlgMirrorDataMgr* mirror, const CTarqAdvanceDataManager* adv, CLogManage* log) {
    const PublicW32::IIniFile setting(PublicW32::GetModulePath() + "\\UserCfg\\Setting.ini");
    // Only the low byte of the setting counts, so 256 reads as off.
    if ((setting.GetInt64("OPTION", "RW_CHECK", 0) & 0xFF) == 0) return 1;
    std::uint64_t v1 = 0, v2 = 0;
    DWORD g0 = 0;
    auto index = std::make_unique<AnalysisLayerDef::T_TAB_CLST_2KB_INDEX>();
    if (mirror != nullptr && mirror->GetIndex(*index, false)) {
        // Beyond a 1 KB index's end the buffer holds no words of the drive's.
        if (!inherit::HasRunTimeWords(inherit::IndexTabSectors(*mirror))) {
            if (log != nullptr)
                log->WriteDebugLog(LOG_WARNING, "drenvik", "GetRwCheckCfg",
                                   "The 1 KB index keeps no size words: read-write check skipped.\r\n", 0, __LINE__);
            return 1;
        }
        auto g0Udp = std::make_unique<AnalysisLayerDef::T_G0_UDP>();
        // Once the index has been read there is no way back to adv: a failed read here ends in 0,
        // so sizes from two sources are never mixed.
        if (!mirror->GetG0Udp(*g0Udp)) return 0;
        v1 = prevprod::SizeWord(index->DWord(inherit::kIndexWearTab));
        v2 = prevprod::SizeWord(index->DWord(inherit::kIndexWear2));
        g0 = g0Udp->DWord(inherit::kG0SizeWord);
    } else {
        if (adv == nullptr) return 0;
        const BYTE* rec = adv->Block48().data();
        v1 = LeLoad64(rec, prevprod::kV1);
        v2 = LeLoad64(rec, prevprod::kV2);
        g0 = LeLoad32(rec, prevprod::kG0);
    }
    return CheckRwSizes(v1, v2, g0);
}

// Takes the scan type and version text from the settings. A null adv gives 0 even for scan types
// that the other overload would pass unchecked.
int CheckPrevVersion(const CTarqAdvanceDataManager* adv) {
    CSettingConf* conf = CSettingConf::GetInstance();
    if (conf == nullptr || adv == nullptr) return 0;
    return CheckPrevVersion(conf->GetScanType(), conf->GetSubVer(), adv->Block48().data());
}
