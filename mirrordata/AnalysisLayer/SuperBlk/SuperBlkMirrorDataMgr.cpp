/*
 * Finds super indexes on flash in two steps that share one shape. WalkFirstPages offers the
 * counter and place of each listed block whose first page reads with the magic, and a lambda keeps
 * the place it wants; ScanBlock then goes through that one block page by page and a second lambda
 * picks the copy. Each flash search first sends the analysis environment and checks the geometry,
 * so the walk and the scan rely on a driver and configuration that are not null. Flash searches
 * only log their failures, while the RAM read and the validity check also record an error code.
 */
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"

#include <cstring>

#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/FtlAnalyzePublicFunc/PublicFunc.h"
#include "mirrordata/IODriver/IODriver.h"
#include "mirrordata/IODriver/SimIODriver/SimIODriver.h"
#include "drivemodel/ChCeLunNo.h"

namespace osmerel {

using AnalysisLayerDef::T_SUPER_INDEX;
using MirrorDataMgrDef::_RWE_REQUEST;

namespace {

const char kEnvirFailLatestBlk[] = "Set envir fail when gets superIndex from flash!";
const char kEnvirFail[] = "Set Envir fail when gets SuperIndex from flash!";
const char kNoSuperBlk[] = "Get the latest SuperBlk fail when gets SuperIndex from flash!";

bool HasMagic(const T_SUPER_INDEX& si) { return si.DWord(SuperIndex::MAGIC) == SuperIndex::MAGIC_VAL; }
// The counter compares unsigned: larger is newer.
DWORD CounterOf(const T_SUPER_INDEX& si) { return static_cast<DWORD>(si.Counter()); }

// The plane count is read afresh by the configuration; rows are built from
// the value of this step only, and a step without planes or pages reads nothing.
bool GeometryUsable(CBaseFlashConf* conf) {
    // Dereferences conf unchecked, so callers run it after SendEnvir, which has already refused a
    // null configuration.
    const BYTE planes = conf->GetPlaneNum(0);
    const WORD pages = conf->m_tFlashParam.wRealPageOfBlock;
    if (planes != 0 && pages != 0) return true;
    LogError("Super index search: plane count %u, REAL_PAGE_OF_BLOCK %u; nothing read", planes, pages);
    return false;
}

}  // namespace

// The list starts as 0xFFFF rather than zeros because 0 is a valid block number; before Init each
// entry therefore reads as the end of its list.
CSuperBlkMirrorDataMgr::CSuperBlkMirrorDataMgr() : m_pErrorCode(std::make_unique<CErrorCode>()) {
    m_awSuperBlk.fill(SUPER_BLK_NONE);
    InitChannelModel(m_tChannelModel);
    InitCeModel(m_tCeModel);
}

// Defaulted here and not in the header, where CErrorCode is only forward declared and the
// unique_ptr could not delete it.
CSuperBlkMirrorDataMgr::~CSuperBlkMirrorDataMgr() = default;

e_Bool CSuperBlkMirrorDataMgr::Init(const _STR_CHANNEL_MODEL& ch, CIODriver* driver, CBaseFlashConf* conf,
                                    const BYTE* superBlkList, const _STR_CE_MODEL& ce) {
    m_tChannelModel = ch;
    m_tCeModel = ce;
    m_pDriver = driver;
    m_pFlashConf = conf;
    m_awSuperBlk.fill(SUPER_BLK_NONE);
    // Without a list every entry stays SUPER_BLK_NONE, so the search below finds no block and Init
    // returns false.
    if (superBlkList != nullptr)
        for (std::size_t i = 0; i < SUPER_BLK_LIST_WORDS; ++i) m_awSuperBlk[i] = LeLoad16(superBlkList, 2 * i);
    return GetLatestSuperIndex(m_tSuperIndex);
}

// Example: channel 1, LUN 2, slot 3 is word 16 + 8 + 3 = 27.
WORD CSuperBlkMirrorDataMgr::GetSuperBlk(std::size_t ch, std::size_t lun, std::size_t slot) const {
    if (ch >= SUPER_BLK_CH_NUM || lun >= SUPER_BLK_LUN_NUM || slot >= SUPER_BLK_SLOT_NUM) return SUPER_BLK_NONE;
    return m_awSuperBlk[SUPER_BLK_LUN_NUM * SUPER_BLK_SLOT_NUM * ch + SUPER_BLK_SLOT_NUM * lun + slot];
}

e_Bool CSuperBlkMirrorDataMgr::SendEnvir(const char* failText) {
    if (m_pDriver != nullptr && m_pFlashConf != nullptr && m_pDriver->SendAnalyzeEnvir()) return true;
    LogError("%s", failText);
    return false;
}

bool CSuperBlkMirrorDataMgr::MapDie(BYTE c, BYTE l, Die& die) const {
    die.ch = GetPhyChNoOfMap(m_tChannelModel, c);
    // Preset to the absent mark so that a channel without a physical number, for which the mapping
    // is skipped, fails the test below.
    die.ce = CHCELUN_NONE;
    die.lun = CHCELUN_NONE;
    if (die.ch != CHCELUN_NONE) MapLogicalLun(m_tChannelModel, m_tCeModel, m_pFlashConf, c, l, die.ce, die.lun);
    if (die.ce != CHCELUN_NONE && die.lun != CHCELUN_NONE) return true;
    LogError("Super block list names channel index %u, logical LUN %u: no present die, not read", c, l);
    return false;
}

bool CSuperBlkMirrorDataMgr::RowOf(WORD blk, DWORD plane, DWORD page, DWORD& row) const {
    // The 64-bit operands keep the product from wrapping before the range test. Example with 2
    // planes and 256 pages per block: block 10, plane 1, page 5 gives (10 x 2 + 1) x 256 + 5 = row
    // 5381.
    const std::uint64_t planes = m_pFlashConf->m_tFlashParam.byPlaneNum;
    const std::uint64_t pages = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    const std::uint64_t wide = (std::uint64_t{blk} * planes + plane) * pages + page;
    if (wide > 0xFFFFFFFFu) {
        LogError("Super block %u, plane %u, page %u: row %llu beyond 32 bits, not read", blk, plane, page,
                 static_cast<unsigned long long>(wide));
        return false;
    }
    row = static_cast<DWORD>(wide);
    return true;
}

bool CSuperBlkMirrorDataMgr::ReadCopy(const Die& die, DWORD row, T_SUPER_INDEX& copy) {
    _RWE_REQUEST req;
    req.byChannel = die.ch;
    req.byCe = die.ce;
    req.byLun = die.lun;
    req.dwType = MirrorDataMgrDef::RWE_PAGE;
    req.dwRow = row;
    req.dwColumn = 0;
    req.dwDataLen = SuperIndex::SIZE;
    req.pDataBuff = copy.bytes.data();
    req.dwDataBuffSize = SuperIndex::SIZE;
    return m_pDriver->Read(req);
}

// A break gives up the remaining slots of this channel and LUN only, and the walk goes on with the
// next LUN; a continue moves on to the next slot.
template <typename Pick>
void CSuperBlkMirrorDataMgr::WalkFirstPages(Pick pick) {
    for (BYTE c = 0; c < SUPER_BLK_CH_NUM; ++c)
        for (BYTE l = 0; l < SUPER_BLK_LUN_NUM; ++l)
            for (BYTE s = 0; s < SUPER_BLK_SLOT_NUM; ++s) {
                const WORD blk = GetSuperBlk(c, l, s);
                if (blk == SUPER_BLK_NONE) break;
                Die die;
                if (!MapDie(c, l, die)) break;
                DWORD row = 0;
                T_SUPER_INDEX copy;
                // A row out of range or a failed read says nothing about the later slots, so they
                // are still tried.
                if (!RowOf(blk, 0, 0, row) || !ReadCopy(die, row, copy)) continue;
                // A page that reads well but lacks the magic ends the list of this LUN just as
                // 0xFFFF does.
                if (!HasMagic(copy)) break;
                pick(CounterOf(copy), Place{c, l, s});
            }
}

e_Bool CSuperBlkMirrorDataMgr::FindLatestSuperBlk(BYTE& ch, BYTE& lun, BYTE& slot) {
    if (!SendEnvir(kEnvirFailLatestBlk) || !GeometryUsable(m_pFlashConf)) return false;
    DWORD best = 0;
    WalkFirstPages([&](DWORD counter, const Place& at) {
        // The strict comparison keeps the first block in walk order when two carry the same
        // counter, and with best starting at 0 it passes over counter 0.
        if (counter <= best) return;
        best = counter;
        ch = at.ch;
        lun = at.lun;
        slot = at.slot;
    });
    return true;
}

// An exact match wins over any lower counter, wherever the walk meets it. Example: with first-page
// counters 100, 200 and 300, a search for 250 gives the block of 200 and a search for 300 the
// block of 300. Place is left alone when nothing qualifies.
bool CSuperBlkMirrorDataMgr::FindByCounter(DWORD counter, Place& place) {
    bool exact = false, below = false;
    DWORD bestBelow = 0;
    Place exactAt, belowAt;
    WalkFirstPages([&](DWORD first, const Place& at) {
        if (first == counter) {
            exact = true;
            exactAt = at;
        } else if (first < counter && (!below || first > bestBelow)) {
            below = true;
            bestBelow = first;
            belowAt = at;
        }
    });
    if (exact || below) place = exact ? exactAt : belowAt;
    return exact || below;
}

e_Bool CSuperBlkMirrorDataMgr::FindSuperBlkByCounter(DWORD counter, BYTE& ch, BYTE& lun, BYTE& slot) {
    if (!SendEnvir(kEnvirFail) || !GeometryUsable(m_pFlashConf)) return false;
    Place at;
    if (FindByCounter(counter, at)) {
        ch = at.ch;
        lun = at.lun;
        slot = at.slot;
    }
    return true;
}

// Copies are taken in write order, all planes of a page before the next page. Expects out to be
// cleared by the caller, because the result is whether out holds the magic at the end, not whether
// the last read worked.
template <typename Take>
bool CSuperBlkMirrorDataMgr::ScanBlock(const Place& place, T_SUPER_INDEX& out, Take take) {
    const WORD blk = GetSuperBlk(place.ch, place.lun, place.slot);
    if (blk == SUPER_BLK_NONE) {
        LogError("%s", kNoSuperBlk);
        return false;
    }
    Die die;
    if (!MapDie(place.ch, place.lun, die)) return false;
    const DWORD planes = m_pFlashConf->m_tFlashParam.byPlaneNum;
    const DWORD pages = m_pFlashConf->m_tFlashParam.wSlcPageOfBlock;
    for (DWORD page = 0; page < pages; ++page)
        for (DWORD p = 0; p < planes; ++p) {
            DWORD row = 0;
            T_SUPER_INDEX copy;
            // Ends the scan but keeps a copy taken earlier; the same holds for the page without
            // magic below, which marks the end of the written part. A failed read is merely
            // skipped.
            if (!RowOf(blk, p, page, row)) return HasMagic(out);
            if (!ReadCopy(die, row, copy)) continue;
            if (!HasMagic(copy)) return HasMagic(out);
            if (take(CounterOf(copy))) out = copy;
        }
    return HasMagic(out);
}

e_Bool CSuperBlkMirrorDataMgr::GetLatestSuperIndex(T_SUPER_INDEX& out) {
    // A failed search never hands back what the caller's record held before.
    out = T_SUPER_INDEX{};
    if (!SendEnvir(kEnvirFail) || !GeometryUsable(m_pFlashConf)) return false;
    // The kept answer counts only if the driver can give a change count and it equals the one
    // stored. The environment has been sent by then, even when no page is read.
    ULONGLONG changes = 0;
    const bool counted = m_pDriver->GetChangeCount(changes);
    if (counted && m_bLatestKept && changes == m_ullLatestChanges) {
        out = m_tLatestKept;
        return true;
    }
    // Dropped before the search so that a failure cannot leave the older record to be served
    // later.
    m_bLatestKept = false;
    // The environment just went out: the block search does not send it again.
    Place at;
    DWORD best = 0;
    // When no block qualifies, the place stays at entry [0][0][0] and ScanBlock looks there; an
    // unlisted entry makes it log and fail.
    WalkFirstPages([&](DWORD counter, const Place& p) {
        if (counter <= best) return;
        best = counter;
        at = p;
    });
    DWORD highest = 0;
    const bool found = ScanBlock(at, out, [&](DWORD counter) {
        if (counter <= highest) return false;
        highest = counter;
        return true;
    });
    // The count is fetched again after the reads, so changes counted during the search itself do
    // not make the kept record stale. If this call fails, the flag stays false and the stored
    // count is not consulted.
    if (found && counted && m_pDriver->GetChangeCount(m_ullLatestChanges)) {
        m_tLatestKept = out;
        m_bLatestKept = true;
    }
    return found;
}

e_Bool CSuperBlkMirrorDataMgr::GetSuperIndexByCounter(DWORD counter, T_SUPER_INDEX& out) {
    out = T_SUPER_INDEX{};
    if (!SendEnvir(kEnvirFail) || !GeometryUsable(m_pFlashConf)) return false;
    Place at;
    FindByCounter(counter, at);
    // Accepts each match, so a later copy with the same counter replaces an earlier one. If the
    // block holds no such copy, out stays cleared and the result is false.
    return ScanBlock(at, out, [&](DWORD c) { return c == counter; });
}

// Goes through GetLatestSuperIndex, so the bytes may come from the kept record; out is written
// only on success.
e_Bool CSuperBlkMirrorDataMgr::GetIndexOpBlk(BYTE* out) {
    T_SUPER_INDEX latest;
    if (out == nullptr || !GetLatestSuperIndex(latest)) return false;
    std::memcpy(out, latest.bytes.data() + INDEX_OP_BLK_OFS, INDEX_OP_BLK_SIZE);
    return true;
}

e_Bool CSuperBlkMirrorDataMgr::ReadSuperIndexFromRam(T_SUPER_INDEX& out) {
    // Read into a local first, so a failed read leaves the caller's record as it was.
    T_SUPER_INDEX ram;
    if (!ReadRamRecorded(m_pDriver, RAM_SUPER_INDEX, ram.bytes.data(), SuperIndex::SIZE, "super index",
                         *m_pErrorCode, SUPER_BLK_ERR_PART, SUPER_BLK_ERR_RAM))
        return false;
    out = ram;
    if (HasMagic(ram)) return true;
    LogError("Super index in RAM at 0x%X without magic: 0x%08X", RAM_SUPER_INDEX, ram.DWord(SuperIndex::MAGIC));
    m_pErrorCode->SetErrorCode(SUPER_BLK_ERR_PART, SUPER_BLK_ERR_RAM);
    return false;
}

// Tests the record held since Init and reads nothing from the drive.
e_Bool CSuperBlkMirrorDataMgr::IsSuperIndexValid() {
    if (HasMagic(m_tSuperIndex)) return true;
    m_pErrorCode->SetErrorCode(SUPER_BLK_ERR_PART, SUPER_BLK_ERR_NO_SUPER_IDX);
    return false;
}

short CSuperBlkMirrorDataMgr::GetFirstErrorCode() const { return m_pErrorCode->GetFirstErrorCode(); }

std::string CSuperBlkMirrorDataMgr::GetPartNameOfFirstErr() const { return m_pErrorCode->GetFirstErrorKey(); }

}  // namespace osmerel
