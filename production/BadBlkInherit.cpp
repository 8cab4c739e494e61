/*
 * Works out which blocks of the drive are bad from what earlier runs left, and keeps the result as
 * flags in the device records, byte maps and counters per CE. GetAllInHeritBadBlk is the outer
 * call: it runs a scan stage with this object as its owner, carries the marks of record A into
 * record B, and counts from both. InheritFromDrive fills the two records from the drive's own
 * data, using GetRunTimeInfo and GetPrevProductionInfo as checks and sources. The free functions
 * mark, count and load on data the caller passes in. Most int results mean 1 for success and 0 for
 * failure, with the reason in the error store or log where one is given.
 */
#include "production/BadBlkInherit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "common/SettingRecords.h"
#include "drivemodel/DeviceInfo.h"
#include "platform/path.h"

#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/ChCeModel.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "mirrordata/MirrorDataDef.h"
#include "production/ScanRecordOps.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"
#include "drivemodel/FlowFlashConf.h"
#include "production/MultiProduction.h"
#include "production/ScanStage.h"
#include "scan/AdvanceDataManager.h"
#include "scan/RdtEvaluate.h"
#include "scan/RdtInfoManage.h"
#include "common/PublicFun.h"
#include <type_traits>

// The models are taken over even without a flash configuration, but the maps then stay empty. An
// empty map is how the other methods recognise a CE that is absent.
CBadBlkInherit::CBadBlkInherit(CBaseFlashConf* flashConf, const _STR_DISK_PARAM* disk, CLogManage* log,
                               CErrorCode* errStore)
    : m_pFlashConf(flashConf), m_pErrCode(errStore), m_pLog(log),
      m_badBlkMaps(kChannels, std::vector<std::vector<BYTE>>(kCes)) {
    if (disk != nullptr) {
        m_chModel = disk->tChannelModel;
        m_ceModel = disk->tCeModel;
    }
    if (flashConf == nullptr || disk == nullptr) return;
    const _STR_FLASH_PARAM& p = flashConf->m_tFlashParam;
    // One byte for each block, the LUNs one after another: with 1000 blocks per LUN and 2 LUNs the
    // map has 2000 bytes, and block 5 of LUN 1 is at 1005.
    const std::size_t bytes =
        std::size_t{static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun)} * p.byLunOfChip;
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
        if (disk->tChannelModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (std::size_t ce = 0; ce < kCes; ++ce)
            if (disk->tCeModel.abyCe[ch][ce] != CHCE_MODEL_ABSENT) m_badBlkMaps[ch][ce].assign(bytes, 0);
    }
}

CBadBlkInherit::~CBadBlkInherit() = default;

// The pointer leads into a vector this object owns, so the caller must not free it. Null stands
// for a position out of range or a CE without a map.
BYTE* CBadBlkInherit::BadBlkMap(BYTE ch, BYTE ce) {
    if (ch >= kChannels || ce >= kCes || m_badBlkMaps[ch][ce].empty()) return nullptr;
    return m_badBlkMaps[ch][ce].data();
}

DWORD CBadBlkInherit::MapLength(BYTE ch, BYTE ce) const {
    if (ch >= kChannels || ce >= kCes) return 0;
    return static_cast<DWORD>(m_badBlkMaps[ch][ce].size());
}

bool CBadBlkInherit::CounterIndex(BYTE ch, BYTE ce, std::size_t& at) {
    // Four channels of four CEs: the counters' fixed width.
    if (ch >= 4 || ce >= 4) return false;
    // Channel 2, CE 3 gives 11. Positions outside the 4 by 4 grid read as 0 in the getters and are
    // ignored by the setters.
    at = std::size_t{4} * ch + ce;
    return true;
}

DWORD CBadBlkInherit::BadBlkCount(BYTE ch, BYTE ce) const {
    std::size_t at = 0;
    return CounterIndex(ch, ce, at) ? m_badBlkCnt[at] : 0;
}

void CBadBlkInherit::SetBadBlkCount(BYTE ch, BYTE ce, DWORD n) {
    std::size_t at = 0;
    if (CounterIndex(ch, ce, at)) m_badBlkCnt[at] = n;
}

DWORD CBadBlkInherit::BadSuperBlkCount(BYTE ch, BYTE ce) const {
    std::size_t at = 0;
    return CounterIndex(ch, ce, at) ? m_badSuperBlkCnt[at] : 0;
}

void CBadBlkInherit::SetBadSuperBlkCount(BYTE ch, BYTE ce, DWORD n) {
    std::size_t at = 0;
    if (CounterIndex(ch, ce, at)) m_badSuperBlkCnt[at] = n;
}

namespace {

// Gives the caller's substitute when the LUN record is missing or has fewer blocks than asked for,
// so the walk need not test for either.
BYTE FlagOr(const CLunDevInfo* lun, std::size_t i, BYTE absent) {
    return (lun != nullptr && i < lun->blocks.size()) ? lun->blocks[i].byFlag : absent;
}

WORD BlocksPerLun(const _STR_FLASH_PARAM& p) { return static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun); }

}  // namespace

// Takes the thresholds from the settings and the plane number from the flash, then leaves the work
// to the overload below. Without a flash configuration the 1 is only a filler, since that overload
// stops after clearing the counters.
void CBadBlkInherit::CountBadBlkByCe(const _STR_DEVICE_INFO* a, const _STR_DEVICE_INFO* b) {
    _STR_RDT_PARAM rdt{};
    if (CSettingConf* conf = CSettingConf::GetInstance()) conf->GetRdtParam(&rdt);
    const BYTE planes = m_pFlashConf != nullptr ? m_pFlashConf->GetPlaneNum(0) : 1;
    CountBadBlkByCe(a, b, rdt, planes);
}

// Record a is held against the TLC threshold and record b against the SLC one; a block that fails
// either test is bad. The counters start from zero on each call, while the maps are rewritten only
// for the LUNs visited.
void CBadBlkInherit::CountBadBlkByCe(const _STR_DEVICE_INFO* a, const _STR_DEVICE_INFO* b, const _STR_RDT_PARAM& rdt,
                                     BYTE planes) {
    m_badBlkCnt.fill(0);
    m_badSuperBlkCnt.fill(0);
    if (a == nullptr || m_pFlashConf == nullptr) return;
    // A test takes part only with a loop count and a threshold that are both non-zero; a zero
    // threshold would otherwise make every block bad.
    const bool tlc = rdt.TLC_LOOP != 0 && rdt.TLC_ECC_TH != 0;
    const bool slc = rdt.SLC_LOOP != 0 && rdt.SLC_ECC_TH != 0;
    const WORD blocks = BlocksPerLun(m_pFlashConf->m_tFlashParam);
    const BYTE lunOfChip = m_pFlashConf->m_tFlashParam.byLunOfChip;
    const _STR_DEVICE_MODEL& m = a->model;
    for (BYTE ch = 0; ch < kChannels; ++ch) {
        if (m.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < kCes; ++ce) {
            if (m.atCe[ch].abyCeOff[ce] != 0) continue;
            std::vector<BYTE>& map = m_badBlkMaps[ch][ce];
            std::size_t at = 0;
            const bool counted = CounterIndex(ch, ce, at);
            for (BYTE lun = 0; lun < lunOfChip && lun < DEV_MAX_LUN; ++lun) {
                if (m.Lun(ch, ce).abyLunOff[lun] != 0) continue;
                const CLunDevInfo* la = GetLunDevInfo(a, ch, ce, lun);
                const CLunDevInfo* lb = b != nullptr ? GetLunDevInfo(b, ch, ce, lun) : nullptr;
                long lastSuper = -1;
                for (std::size_t i = 0; i < blocks; ++i) {
                    // A missing record or block reads as 0xFF, so it counts as bad under any
                    // threshold up to 255. With b null and the SLC test on, that holds for all
                    // blocks.
                    const bool bad = (tlc && FlagOr(la, i, 0xFF) >= rdt.TLC_ECC_TH) ||
                                     (slc && FlagOr(lb, i, 0xFF) >= rdt.SLC_ECC_TH);
                    const std::size_t pos = std::size_t{lun} * blocks + i;
                    // The map is written before the counter test, so a CE outside the counters'
                    // grid still gets its map. The size test covers CEs whose map was never
                    // allocated.
                    if (pos < map.size()) map[pos] = bad ? 0xFF : 0;
                    if (!bad || !counted) continue;
                    ++m_badBlkCnt[at];
                    const long super = planes != 0 ? static_cast<long>(i / planes) : static_cast<long>(i);
                    // A group of plane-wide neighbours is added once, in units of blocks. With 2
                    // planes, bad blocks 4, 5 and 8 lie in groups 2, 2 and 4: three bad blocks,
                    // and 4 added here. Blocks run upwards, so remembering the last group is
                    // enough; it is reset for each LUN because group numbers start again there.
                    if (super != lastSuper) {
                        m_badSuperBlkCnt[at] += planes;
                        lastSuper = super;
                    }
                }
            }
        }
    }
}

void CBadBlkInherit::SetWearTabs(const BufferTable& tables) { CopyBufferTable(tables, m_wearTables); }

namespace inherit {

// The block number is stored low byte first: block 0x0123 ends the entry with 0x23, 0x01. The
// fourth byte stays 0 and RunTimeBlock does not read it.
RunTimeEntry MakeRunTimeEntry(BYTE ch, BYTE ce, BYTE lun, WORD block) {
    return {ch, ce, lun, 0, static_cast<BYTE>(block), static_cast<BYTE>(block >> 8)};
}

WORD RunTimeBlock(const RunTimeEntry& e) { return static_cast<WORD>(e[4] | (e[5] << 8)); }

std::string MaxSlcBlkPath(const std::string& folder) { return folder + "\\RDT_INFO\\MaxSlcBlk.bin"; }

std::string WearTabPath(const std::string& folder, BYTE ch, BYTE ce) {
    return folder + "\\RDT_INFO\\ch" + std::to_string(ch) + "_ce" + std::to_string(ce) + "\\WearTab.bin";
}

}  // namespace inherit

// Turns the flags of src into plain marks in dst, 0xFF at or above the threshold and 0 below, so
// earlier flags of dst are lost. Blocks beyond the shorter of the two lists keep theirs. The
// result is 1 even when a record is null.
int CopyEccBadMarks(_STR_DEVICE_INFO* dst, WORD threshold, const _STR_DEVICE_INFO* src) {
    if (dst == nullptr || src == nullptr) return 1;
    const BYTE t = static_cast<BYTE>(threshold);
    ForEachPopulated(dst, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* d = GetLunDevInfo(dst, ch, ce, lun);
        // Indexed directly with size checks, so the off flags in the model of src play no part;
        // only the record's presence counts.
        const CLunDevInfo* s = src->lunRecords.size() > ch && src->lunRecords[ch].size() > ce &&
                                       src->lunRecords[ch][ce].size() > lun
                                   ? src->lunRecords[ch][ce][lun].get()
                                   : nullptr;
        if (d == nullptr || s == nullptr) return true;
        const std::size_t n = std::min(d->blocks.size(), s->blocks.size());
        for (std::size_t m = 0; m < n; ++m) d->blocks[m].byFlag = s->blocks[m].byFlag >= t ? 0xFF : 0;
        return true;
    });
    return 1;
}

DWORD CountBadBlocks(const _STR_DEVICE_INFO* rec, WORD threshold) {
    if (rec == nullptr) return 0;
    DWORD n = 0;
    ForEachPopulated(rec, [&](BYTE ch, BYTE ce, BYTE lun) {
        if (const CLunDevInfo* l = GetLunDevInfo(rec, ch, ce, lun)) {
            // Flag 0xEF is left out whatever the threshold. With a threshold of 5, the flags 4, 5,
            // 0xEF and 0xFF count as two.
            for (const _STR_BLK_ENTRY& b : l->blocks)
                if (b.byFlag != 0xEF && WORD{b.byFlag} >= threshold) ++n;
        }
        return true;
    });
    return n;
}

// Entries that do not fit the geometry are passed over without a report, and the result is 1 in
// any case. The limit is wBlockOfLun alone, so extended blocks are not marked from the list.
int MarkListedBlocks(_STR_DEVICE_INFO* rec, const _STR_FLASH_PARAM& param,
                     const std::vector<inherit::RunTimeEntry>& list) {
    if (rec == nullptr) return 1;
    for (const inherit::RunTimeEntry& e : list) {
        const BYTE ch = e[0], ce = e[1], lun = e[2];
        const WORD block = inherit::RunTimeBlock(e);
        // The channel is checked first because GetCeNum is asked about it on the next line.
        if (ch >= rec->model.byChannelNum || ch >= DEV_MAX_CHANNEL) continue;
        if (ce >= GetCeNum(ch, rec) || lun >= param.byLunOfChip || block >= param.wBlockOfLun) continue;
        CLunDevInfo* l = GetLunDevInfo(rec, ch, ce, lun);  // checks every off flag
        if (l != nullptr) SetBlkFlag(block, l, 0xFF);
    }
    return 1;
}

// The result tells only whether the arguments were usable. A missing file still gives 1 with buf
// unchanged, and a short one fills just its beginning, so the caller must preset the buffer.
int LoadMaxSlcBlk(const std::string& folder, DWORD size, BYTE* buf) {
    if (size < 512 || buf == nullptr) return 0;
    std::ifstream in(plat::ToHostPath(inherit::MaxSlcBlkPath(folder)), std::ios::binary);
    if (in) in.read(reinterpret_cast<char*>(buf), size);
    return 1;
}

// Reads one file for each CE that the record's model shows as present; absent ones keep an empty
// entry in the table. A single missing file ends the whole load with 0.
int LoadWearTabs(const std::string& folder, const _STR_DEVICE_INFO* rec, WORD blocksPerLun, BYTE lunOfChip,
                 BufferTable& table) {
    if (rec == nullptr) return 0;
    // Two bytes for each block of the CE: 1000 blocks and 2 LUNs allow 4000 bytes.
    const std::size_t limit = std::size_t{blocksPerLun} * lunOfChip * 2;
    const BYTE chNum = std::min(rec->model.byChannelNum, DEV_MAX_CHANNEL);
    table.assign(chNum, {});
    for (BYTE ch = 0; ch < chNum; ++ch) table[ch].resize(std::min(GetCeNum(ch, rec), DEV_MAX_CE));
    const auto fail = [&table] {
        table.clear();
        return 0;
    };
    for (BYTE ch = 0; ch < chNum; ++ch) {
        if (rec->model.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < table[ch].size(); ++ce) {
            if (rec->model.atCe[ch].abyCeOff[ce] != 0) continue;
            std::ifstream in(plat::ToHostPath(inherit::WearTabPath(folder, ch, ce)), std::ios::binary);
            if (!in) return fail();
            std::vector<BYTE> bytes(limit + inherit::kWearHeader);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // A file shorter than the buffer is normal and puts the stream into a failed state, so
            // the byte count decides here and not the stream.
            const std::size_t got = static_cast<std::size_t>(in.gcount());
            if (got < inherit::kWearHeader || LeLoad32(bytes.data(), 0) != inherit::kWearTag) return 0;
            const DWORD n = LeLoad32(bytes.data(), 4);
            // The length comes from the file and is held against the bytes really read before it
            // is used for the copy: a header that says 4000 with 3000 bytes behind it is refused.
            // The header test above keeps the subtraction from wrapping.
            if (n > got - inherit::kWearHeader || n > limit) return fail();
            table[ch][ce] = {n, std::vector<BYTE>(bytes.begin() + inherit::kWearHeader,
                                                              bytes.begin() + inherit::kWearHeader + n)};
        }
    }
    return 1;
}

// Makes a deep copy with the same, possibly uneven, shape. The two tables must be different
// objects, since dst is emptied before src is read.
void CopyBufferTable(const BufferTable& src, BufferTable& dst) {
    dst.assign(src.size(), {});
    for (std::size_t ch = 0; ch < src.size(); ++ch) {
        dst[ch].resize(src[ch].size());
        for (std::size_t ce = 0; ce < src[ch].size(); ++ce) {
            const scan::RdtRecordEntry& s = src[ch][ce];
            // Afterwards the length and the bytes held agree: a length of 8 with 6 bytes present
            // is copied as 6.
            const std::size_t n = std::min<std::size_t>(s.dwLen, s.data.size());
            dst[ch][ce] = {static_cast<DWORD>(n), std::vector<BYTE>(s.data.begin(), s.data.begin() + n)};
        }
    }
}

void FreeBufferTable(BufferTable& table) {
    for (auto& row : table)
        for (scan::RdtRecordEntry& e : row) {
            e.dwLen = 0;
            // Swapping with an empty vector gives the memory back, which clear() need not do. The
            // rows and entries themselves remain.
            std::vector<BYTE>().swap(e.data);
        }
}

// Turns the index's table-block lists into single physical blocks, one entry for each plane. The
// index must not be null; the bind map may be, as long as no listed block needs it. On a refusal,
// out may already hold the entries collected so far, so it is valid only with a result of 1.
int inherit::CollectTabBlkEntries(const BYTE* index, const BYTE* bindMap, const _STR_CHANNEL_MODEL& chModel,
                         const _STR_CE_MODEL& ceModel, const CBaseFlashConf* flash, WORD blocksPerLun, BYTE planes,
                         std::vector<inherit::RunTimeEntry>& out, std::string* why, BYTE tabSectors) {
    const auto refuse = [why](std::string text) {
        if (why != nullptr) *why = std::move(text);
        return 0;
    };
    out.clear();
    if (planes == 0) return refuse("the flash has no planes");
    // Listed numbers count plane groups: below this limit they are ordinary groups, from it
    // upwards they point into the bind map. 1000 blocks and 2 planes give a limit of 500.
    const WORD limit = static_cast<WORD>(blocksPerLun / planes);
    const auto& lists = tabSectors == inherit::kIndex1KTabSectors ? inherit::kTabBlkLists1K : inherit::kTabBlkLists;
    for (const inherit::TabBlkList& list : lists) {
        const BYTE count = index[list.count];
        // Checked before the entries are read, because a damaged count would lead the loop past
        // the list's room.
        if (count > inherit::kTabBlkListRoom)
            return refuse("a table-block list of " + std::to_string(count) + " entries");
        for (std::size_t i = 0; i < count; ++i) {
            const BYTE* e = index + list.entries + i * 4;
            const BYTE ordinal = e[0], logLun = e[1];
            const WORD block = LeLoad16(e, 2);
            const BYTE ch = GetPhyChNoOfMap(chModel, ordinal);
            BYTE ce = CHCELUN_NONE, lun = CHCELUN_NONE;
            LogLunNoToCeLun(chModel, ordinal, ceModel, flash, logLun, ce, lun);
            // An entry whose logical position has no physical counterpart in the models is dropped
            // and is not treated as an error.
            if (ch == CHCELUN_NONE || ce == CHCELUN_NONE || lun == CHCELUN_NONE) continue;
            if (block < limit) {
                // With 2 planes, group 10 becomes blocks 20 and 21.
                for (BYTE k = 0; k < planes; ++k)
                    out.push_back(inherit::MakeRunTimeEntry(ch, ce, lun, static_cast<WORD>(block * planes + k)));
                continue;
            }
            if (bindMap == nullptr) return refuse("a bound table block and no bind map");
            const std::size_t slot = std::size_t{4} * ordinal + logLun;
            if (slot >= BindMap::SLOT_NUM) return refuse("a bind-map slot beyond the map");
            const std::size_t start = LeLoad16(bindMap, BindMap::FIRST_POS + 2 * slot);
            // With a limit of 500, 2 planes and a LUN start of 6, number 503 gives (503 - 500) * 2
            // + 6 = 12, so the blocks are those stored at positions 12 and 13.
            const std::size_t first = std::size_t{static_cast<WORD>(block - limit)} * planes + start;
            if (first + planes > BindMap::BIND_LIST_LEN) return refuse("a bind-map position beyond the map");
            for (BYTE k = 0; k < planes; ++k)
                out.push_back(
                    inherit::MakeRunTimeEntry(ch, ce, lun, LeLoad16(bindMap, BindMap::BIND_LIST + 2 * (first + k))));
        }
    }
    return 1;
}

// Falls back to 4 when the disk parameters cannot be read, so the caller gets a layout to work
// with in any case.
BYTE inherit::IndexTabSectors(C4KAlgMirrorDataMgr& mirror) {
    auto udp = std::make_unique<AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T>();
    udp->bytes.fill(0);
    return mirror.GetUdp(*udp) ? udp->bytes[UdpG3::GEOMETRY + UdpG3::Geo::T] : 4;
}

// Fills out with the blocks named in the index. An unusable mirror, a failed switch and an
// unreadable index set codes 25, 26 and 23; a missing flash configuration and a refused list set
// none, the latter only being logged.
int CBadBlkInherit::GetRunTimeInfo(C4KAlgMirrorDataMgr* mirror, std::vector<inherit::RunTimeEntry>& out) {
    const auto fail = [this](short index) {
        if (m_pErrCode != nullptr) m_pErrCode->SetErrorCode("drenvik", index);
        return 0;
    };
    if (mirror == nullptr || !mirror->IsValidMpDisk()) return fail(25);
    if (!mirror->SwitchAnalyzeEnvir()) return fail(26);
    out.clear();
    auto bindMap = std::make_unique<AnalysisLayerDef::T_BADBLK_BINDMAP_DATA>();
    bindMap->bytes.fill(0);
    // A failed read is no error yet: null is handed on instead, and the collection refuses only if
    // it meets a block that needs the map.
    const bool haveBindMap = mirror->GetVirtualBindMapInfo(*bindMap);
    if (m_pFlashConf == nullptr) return 0;
    const BYTE planes = m_pFlashConf->GetPlaneNum(0);
    auto index = std::make_unique<AnalysisLayerDef::T_TAB_CLST_2KB_INDEX>();
    if (!mirror->GetIndex(*index, false)) return fail(23);
    // The table clusters' size decides where the index keeps its lists: an
    // index read at the other layout's places gives another table's bytes.
    const BYTE tabSectors = inherit::IndexTabSectors(*mirror);
    std::string why;
    if (inherit::CollectTabBlkEntries(index->bytes.data(), haveBindMap ? bindMap->bytes.data() : nullptr, m_chModel,
                             m_ceModel, m_pFlashConf, BlocksPerLun(m_pFlashConf->m_tFlashParam), planes, out,
                             &why, tabSectors) == 0) {
        if (m_pLog != nullptr)
            m_pLog->WriteDebugLog(LOG_ERROR, "drenvik", "CBadBlkInherit::GetRunTimeInfo", why, 0, __LINE__);
        return 0;
    }
    if (m_pLog != nullptr && inherit::HasRunTimeWords(tabSectors)) {
        const std::pair<const char*, std::size_t> words[] = {{"Index.m_dTabZoneWearTabIndx[0]", inherit::kIndexWearTab},
                                                             {"Index.m_dWearTab2IndxAddr[0]", inherit::kIndexWear2},
                                                             {"Index.m_dSaveCnt[0]", inherit::kIndexSaveCnt}};
        for (const auto& [name, at] : words) {
            char value[16];
            std::snprintf(value, sizeof value, "0x%08x", static_cast<unsigned>(index->DWord(at)));
            m_pLog->WriteDebugLog(LOG_TRACE, "drenvik", "CBadBlkInherit::GetRunTimeInfo",
                                  std::string(name) + " = " + value + "\r\n", 0, 0);
        }
    }
    return 1;
}

// The record must have room for prevprod::kSize bytes. It is cleared only after all three reads
// have succeeded, so a failure leaves it as it was.
int CBadBlkInherit::GetPrevProductionInfo(C4KAlgMirrorDataMgr* mirror, BYTE* record) {
    if (mirror == nullptr || record == nullptr) return 0;
    auto index = std::make_unique<AnalysisLayerDef::T_TAB_CLST_2KB_INDEX>();
    auto g0 = std::make_unique<AnalysisLayerDef::T_G0_UDP>();
    auto udp = std::make_unique<AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T>();
    if (!mirror->GetIndex(*index, false) || !mirror->GetG0Udp(*g0) || !mirror->GetUdp(*udp))
        return 0;
    std::memset(record, 0, prevprod::kSize);
    // A 1 KB index has no size words: V1 and V2 stay 0, which no word of
    // the index's own could give.
    if (inherit::HasRunTimeWords(inherit::IndexTabSectors(*mirror))) {
        LeStore64(record, prevprod::kV1, prevprod::SizeWord(index->DWord(inherit::kIndexWearTab)));
        LeStore64(record, prevprod::kV2, prevprod::SizeWord(index->DWord(inherit::kIndexWear2)));
    }
    LeStore32(record, prevprod::kG0, g0->DWord(inherit::kG0SizeWord));
    // The whole 24-byte field: it need not end in a NUL, readers stop at 24.
    static_assert(UdpG3::Hdr::VERSION_SIZE == prevprod::kVersionLen);
    std::memcpy(record + prevprod::kVersion, udp->bytes.data() + UdpG3::Hdr::VERSION, prevprod::kVersionLen);
    return 1;
}

// Fills both device records from the drive and then adds the listed blocks. A null mirror gives 0
// without a log line or code; the other failures are logged and set code 15.
int CBadBlkInherit::InheritFromDrive(const ScanStageInputs& in) {
    const auto fail = [this](const std::string& why, int line) {
        if (m_pLog != nullptr) m_pLog->WriteDebugLog(LOG_ERROR, "drenvik", "CBadBlkInherit::InheritFromDrive", why, 15, line);
        if (m_pErrCode != nullptr) m_pErrCode->SetErrorCode("drenvik", 15);
        return 0;
    };
    if (in.mirror == nullptr) return 0;
    if (in.blockList == nullptr || in.adv == nullptr || in.mp == nullptr || in.mp->GetDiskParam() == nullptr)
        return fail("no block list, advance-data manager or disk record", __LINE__);
    const _STR_DISK_PARAM* disk = in.mp->GetDiskParam();
    auto udp = std::make_unique<AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T>();
    udp->bytes.fill(0);
    const bool haveUdp = in.mirror->GetUdp(*udp);
    if (haveUdp) {
        // The index's list names the blocks the production's tables occupy:
        // good blocks the new tables may take again, not blocks that failed
        // at run time. It is read as the check that the drive holds a
        // readable production; the drive keeps no other run-time list, so
        // none of its blocks is taken as run-time bad.
        std::vector<inherit::RunTimeEntry> tableBlocks;
        if (GetRunTimeInfo(in.mirror, tableBlocks) == 0) return fail("GetRunTimeInfo fail!", __LINE__);
        std::array<BYTE, prevprod::kSize> record{};
        if (GetPrevProductionInfo(in.mirror, record.data()) == 0) return fail("GetPrevProductionInfo fail!", __LINE__);
        std::array<BYTE, adv::Record::TRAIL_SIZE> block48{};
        static_assert(adv::Record::TRAIL_SIZE == prevprod::kSize);
        std::copy(record.begin(), record.end(), block48.begin());
        // Hands the earlier production's figures to the advance-data manager; the block list gains
        // nothing on this path.
        in.adv->SetBlock48(block48);
    } else {
        std::vector<adv::Entry6> entries;
        if (in.adv->CollectAdvanceEntries(in.devA, entries) == 0) return fail("CollectAdvanceEntries fail!", __LINE__);
        static_assert(std::is_same_v<adv::Entry6, inherit::RunTimeEntry>);
        // Appended, so entries the caller already put into the list stay and are marked below as
        // well.
        in.blockList->insert(in.blockList->end(), entries.begin(), entries.end());
    }
    // The drive's own flash, whatever the flow's configuration was built from.
    const std::unique_ptr<CBaseFlashConf> own = MakeFlowFlashConf(FieldText(disk->szFlashId, DISK_FLASH_ID_LEN));
    // Supplies the LUN and block limits that MarkListedBlocks checks the entries against.
    _STR_FLASH_PARAM param{};
    if (!own || CopyFlashParamBlock(own.get(), &param) == 0) return fail("no flash configuration of the drive", __LINE__);
    constexpr std::size_t kRdtLeftByte = 41;
    // Without disk parameters, or with a zero in this byte, the records come from the advance
    // data; otherwise the RDT records decide.
    if (!haveUdp || udp->bytes[kRdtLeftByte] == 0) {
        if (in.adv->RestoreAdvanceDeviceInfo(in.tabEnvir, in.devA, haveUdp ? udp.get() : nullptr, in.code) == 0 ||
            in.adv->RestoreAdvanceDeviceInfo(in.tabEnvir, in.devB, haveUdp ? udp.get() : nullptr, in.code) == 0)
            return fail("RestoreAdvanceDeviceInfo fail!", __LINE__);
    } else {
        CSataRdtInfoManage rdt(in.flash, disk->pCmd, m_pLog != nullptr ? m_pLog->GetLogPath() : std::string());
        BufferTable records;
        // Works on a copy, so the caller's table stays as it is; without one, an empty table is
        // passed.
        if (in.advanceRdt != nullptr) CopyBufferTable(*in.advanceRdt, records);
        _STR_RDT_PARAM params{};
        if (!MarkRdtVerdicts(&params, in.devB, rdt, records, in.devA, in.logName))
            return fail("MarkRdtVerdicts fail!", __LINE__);
    }
    // Done last, so that the marks land on the records as the steps above left them.
    MarkListedBlocks(in.devA, param, *in.blockList);
    MarkListedBlocks(in.devB, param, *in.blockList);
    return 1;
}

int CBadBlkInherit::RunInheritScan(BYTE type, const ScanStageInputs& in) {
    // Owner and error store are set in a copy, which leaves the caller's inputs unchanged. The
    // stage gets this object by pointer and uses it only within the call.
    ScanStageInputs own = in;
    own.inheritOwner = this;
    own.err = m_pErrCode;
    return CScanStage(own).RunStage(type);
}

int CBadBlkInherit::GetAllInHeritBadBlk(const ScanStageInputs& in) {
    const BYTE type = CSettingConf::GetInstance()->GetScanType();
    // Other scan types give 0 without an error code, so a 0 alone does not prove that a scan
    // failed.
    if (type != 1 && type != 2 && type != 6) return 0;
    if (RunInheritScan(type, in) == 0) {
        if (m_pErrCode != nullptr) m_pErrCode->SetErrorCode("drenvik", 16);
        return 0;
    }
    // Has to come before the count: it replaces the flags of B with marks derived from A, and the
    // SLC test of the count reads those flags.
    CopyEccBadMarks(in.devB, GetBadBlkThreshold(in.devA), in.devA);
    CountBadBlkByCe(in.devA, in.devB);
    if (in.wearTable != nullptr) SetWearTabs(*in.wearTable);
    return 1;
}
