/*
 * Searches the dies of a drive for a valid boot index, follows it to the boot table, and from the
 * table reads the fly code and cuts out a UDP item. Each stage checks its result before the next
 * uses it, and the die of the last accepted index, m_abyBootLoc, is where the table and code reads
 * go. So a fly-code read has to follow a successful index search, or the kept location being put
 * back. With keeping on, m_kept carries the index, its candidate and later its table from call to
 * call, which spares repeated searches.
 */
#include "mirrordata/AnalysisLayer/BootAnalyzer/BootMirrorDataMgr.h"

#include <cstring>

#include "boot/BootTableFormat.h"
#include "boot/BootTableManager/BootPoint.h"
#include "boot/ChangeIdGeometry.h"
#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/IODriver/IODriver.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"

namespace osmerel {

namespace {

// Request kinds of the boot reads: the 32-byte index as a parameter page,
// tables and code as raw pages.
constexpr DWORD kIndexReadKind = MirrorDataMgrDef::RWE_PARAM;
constexpr DWORD kPageReadKind = MirrorDataMgrDef::RWE_RAW_PAGE;

// MakeBootCandidates reserves room by the header's count, so that count has to agree with the list
// it copies.
static_assert(BOOT_CANDIDATE_NUM == bootpoint::kPointCount);

// Only the low 16 bits count as the page size: 0x00014800 gives 0x4800. Lengths that pass a check
// against it therefore also fit a DWORD.
DWORD MaxBytePerPage(const CBaseFlashConf& conf) { return conf.m_tFlashParam.dwMaxBytePerPage & 0xFFFFu; }

// The length test comes first, so an empty or short buffer is refused before either word is
// loaded. GetBootTabCopy relies on this when its copy is still empty.
bool HasBootTabMagic(const BYTE* table, std::size_t len) {
    return len >= boot::tab::MAGIC1 + 4 && LeLoad32(table, boot::tab::MAGIC0) == boot::BOOT_TAB_MAGIC0 &&
           LeLoad32(table, boot::tab::MAGIC1) == boot::BOOT_TAB_MAGIC1;
}

// One planned read of the fly code.
struct CODE_READ {
    // Already converted to the drive's own pages per block, so it goes to the driver as it is.
    DWORD row;
    DWORD column;
    // In bytes, not in units; zero is possible.
    DWORD len;
};

}  // namespace

CBootMirrorDataMgr::CBootMirrorDataMgr() : m_pErrorCode(std::make_unique<CErrorCode>()) {
    InitChannelModel(m_tChannelModel);
    InitCeModel(m_tCeModel);
}

CBootMirrorDataMgr::~CBootMirrorDataMgr() = default;

void CBootMirrorDataMgr::SetChCeModel(const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel) {
    m_tChannelModel = chModel;
    m_tCeModel = ceModel;
}

std::vector<BOOT_CANDIDATE> CBootMirrorDataMgr::MakeBootCandidates() {
    // The positions the boot writer lays indexes at, as rows.
    std::vector<BOOT_CANDIDATE> out;
    out.reserve(BOOT_CANDIDATE_NUM);
    for (const _STR_BOOT_POINT& p : bootpoint::RomBootPoints()) out.push_back({p.dwPage, p.dwColumn});
    return out;
}

// Leaves conv all zero for a flash that is no changed ID, which ConvertRow takes as "keep the
// row". The outer optional tells whether the geometry was looked up, the inner one whether there
// is any, so a negative answer is remembered too.
bool CBootMirrorDataMgr::GetRowConversion(ROW_CONVERSION& conv) const {
    conv = {};
    if (!m_changeIdGeo) m_changeIdGeo = GetChangeIdGeometry(m_pFlashConf->GetFlashId());
    const auto& geo = *m_changeIdGeo;
    if (!geo) return true;
    // A zero here would read as "no conversion" in ConvertRow, and rows would silently stay in the
    // wrong geometry, so it is an error instead.
    if (geo->realPages == 0) {
        LogError("Flash %s is a changed ID of %s, which has no pages per block; boot rows cannot be converted!",
                 m_pFlashConf->GetFlashId().c_str(), geo->flashId.c_str());
        return false;
    }
    conv.fromPages = geo->realPages;
    conv.toPages = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    return true;
}

// Keeps block number and page within the block while the block size changes. With fromPages 256
// and toPages 384, row 600 is page 88 of block 2 and becomes 88 + 2 * 384 = 856.
DWORD CBootMirrorDataMgr::ConvertRow(const ROW_CONVERSION& conv, DWORD row) {
    if (conv.fromPages == 0) return row;
    return row % conv.fromPages + row / conv.fromPages * conv.toPages;
}

void CBootMirrorDataMgr::ConvertCandidateRows(const ROW_CONVERSION& conv, std::vector<BOOT_CANDIDATE>& candidates) {
    for (BOOT_CANDIDATE& c : candidates) c.dwRow = ConvertRow(conv, c.dwRow);
}

// Returns true as soon as one probe does, and false both when the probes all declined and when the
// filters left no die. A probe that wants to see all allowed dies therefore returns false each
// time.
template <typename Probe>
bool CBootMirrorDataMgr::ForEachDie(BYTE chFilter, BYTE ceFilter, BYTE lunFilter, Probe probe) const {
    const BYTE luns = m_pFlashConf->m_tFlashParam.byLunOfChip;
    for (BYTE ch = 0; ch < sizeof m_tChannelModel.abyChannel; ++ch) {
        // Absence is tested before the filter, so naming a channel that is not there visits
        // nothing rather than forcing a read.
        if (m_tChannelModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        if (chFilter != BOOT_ANY && chFilter != ch) continue;
        for (BYTE ce = 0; ce < sizeof m_tCeModel.abyCe[ch]; ++ce) {
            if (m_tCeModel.abyCe[ch][ce] == CHCE_MODEL_ABSENT) continue;
            if (ceFilter != BOOT_ANY && ceFilter != ce) continue;
            for (BYTE lun = 0; lun < luns; ++lun) {
                if (lunFilter != BOOT_ANY && lunFilter != lun) continue;
                if (probe(ch, ce, lun)) return true;
            }
        }
    }
    return false;
}

// Takes over the driver's first error, so a caller can ask this object alone why a call failed.
void CBootMirrorDataMgr::CopyDriverError() {
    m_pErrorCode->SetErrorCode(m_pIODriver->GetPartNameOfFirstErr(),
                               static_cast<short>(m_pIODriver->GetFirstErrorCode()));
}

// Reads into a local buffer and copies out only after the decoder accepts it, so a failed
// candidate leaves the caller's index untouched. A failed read and an invalid record both just
// mean "not here", and the search goes on.
bool CBootMirrorDataMgr::ProbeBootIndex(BYTE ch, BYTE ce, BYTE lun, const BOOT_CANDIDATE& cand, BYTE index[32]) {
    MirrorDataMgrDef::_RWE_REQUEST req;
    req.byChannel = ch;
    req.byCe = ce;
    req.byLun = lun;
    req.dwRow = cand.dwRow;
    req.dwColumn = cand.dwColumn;
    req.dwType = kIndexReadKind;
    BYTE buf[boot::BOOT_INDEX_LEN] = {};
    req.pDataBuff = buf;
    req.dwDataLen = req.dwDataBuffSize = sizeof buf;
    if (!m_pIODriver->Read(req)) return false;
    boot::BootIndexRecord rec;
    if (!boot::DecodeBootIndex(buf, sizeof buf, rec)) return false;
    std::memcpy(index, buf, sizeof buf);
    return true;
}

// The die comes from m_abyBootLoc, not from a parameter, so that has to be set first. The row must
// already be converted, and dest must have room for len bytes.
bool CBootMirrorDataMgr::ReadAtBootLocation(DWORD row, DWORD column, DWORD len, BYTE* dest) {
    MirrorDataMgrDef::_RWE_REQUEST req;
    req.byChannel = m_abyBootLoc[0];
    req.byCe = m_abyBootLoc[1];
    req.byLun = m_abyBootLoc[2];
    req.dwRow = row;
    req.dwColumn = column;
    req.dwType = kPageReadKind;
    req.pDataBuff = dest;
    req.dwDataLen = req.dwDataBuffSize = len;
    return m_pIODriver->Read(req);
}

// Saves the full walk at the cost of one probe. If the kept die is channel 1 but the filters also
// allow a die on channel 0, the answer is false, since that earlier die has to be tried first.
bool CBootMirrorDataMgr::KeptIndexHolds(BYTE chFilter, BYTE ceFilter, BYTE lunFilter, BYTE index[32]) {
    // The walk that found the kept index had probed every earlier candidate
    // of its die, so it answers a search whose first die is that one.
    std::array<BYTE, 3> first{};
    if (!m_bKeepLocation || !m_kept.valid || !FirstAllowedDie(chFilter, ceFilter, lunFilter, first) ||
        first != m_kept.die)
        return false;
    // The drive still holds the environment the search sent; one that lost
    // it fails this read and is searched again with the environment.
    BYTE again[boot::BOOT_INDEX_LEN];
    if (ProbeBootIndex(first[0], first[1], first[2], m_kept.cand, again) &&
        std::memcmp(again, m_kept.index.data(), sizeof again) == 0) {
        std::memcpy(index, again, sizeof again);
        // A hit has to leave the same state as a full search, because the table and code reads
        // that follow go to this die.
        m_abyBootLoc = first;
        return true;
    }
    // Resetting the whole record also drops the table, which was read through an index that no
    // longer holds.
    m_kept = KEPT_INDEX{};  // the drive changed: search it again
    return false;
}

// Tries the kept index first, then walks dies and, within each, the candidates in order, stopping
// at the first valid index. Conversion comes before the environment is sent, so an unusable
// geometry fails without touching the drive.
e_Bool CBootMirrorDataMgr::FindBootIndex(BYTE index[32], BYTE chFilter, BYTE ceFilter, BYTE lunFilter) {
    if (KeptIndexHolds(chFilter, ceFilter, lunFilter, index)) return true;
    std::vector<BOOT_CANDIDATE> candidates = MakeBootCandidates();
    ROW_CONVERSION conv;
    if (!GetRowConversion(conv)) return false;
    ConvertCandidateRows(conv, candidates);

    if (!m_pIODriver->SendAnalyzeEnvir()) {
        LogError("Set envir fail when gets bootIndex!");
        CopyDriverError();
        return false;
    }
    // The lambda changes m_abyBootLoc only on a hit, so an unsuccessful search leaves the previous
    // location in place.
    const bool found = ForEachDie(chFilter, ceFilter, lunFilter, [&](BYTE ch, BYTE ce, BYTE lun) {
        for (const BOOT_CANDIDATE& cand : candidates) {
            if (ProbeBootIndex(ch, ce, lun, cand, index)) {
                m_abyBootLoc = {ch, ce, lun};
                if (m_bKeepLocation) {
                    // Clearing first removes the table of the previous index; otherwise GetBootTab
                    // could serve it for the new one.
                    m_kept = KEPT_INDEX{};
                    m_kept.valid = true;
                    m_kept.die = m_abyBootLoc;
                    m_kept.cand = cand;
                    std::memcpy(m_kept.index.data(), index, m_kept.index.size());
                }
                return true;
            }
        }
        return false;
    });
    if (!found) CopyDriverError();
    return found;
}

// The probe accepts at once, so the walk stops at its first die and nothing is read from the
// drive.
bool CBootMirrorDataMgr::FirstAllowedDie(BYTE chFilter, BYTE ceFilter, BYTE lunFilter,
                                         std::array<BYTE, 3>& die) const {
    return ForEachDie(chFilter, ceFilter, lunFilter, [&](BYTE ch, BYTE ce, BYTE lun) {
        die = {ch, ce, lun};
        return true;
    });
}

// Changes neither m_abyBootLoc nor the kept index, so it does not redirect later table or code
// reads. It adds to what found already holds.
e_Bool CBootMirrorDataMgr::GetAllBootIndexFromFlash(std::vector<AnalysisLayerDef::_BOOT_PAINT>& found) {
    const DWORD pagesPerBlock = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    if (pagesPerBlock == 0) {
        LogError("REAL_PAGE_OF_BLOCK is 0 when gets all bootIndex!");
        return false;
    }
    const std::vector<BOOT_CANDIDATE> candidates = MakeBootCandidates();
    if (!m_pIODriver->SendAnalyzeEnvir()) {
        LogError("Set envir fail when gets bootIndex!");
        return false;
    }
    ForEachDie(BOOT_ANY, BOOT_ANY, BOOT_ANY, [&](BYTE ch, BYTE ce, BYTE lun) {
        for (const BOOT_CANDIDATE& cand : candidates) {
            BYTE index[boot::BOOT_INDEX_LEN];
            if (!ProbeBootIndex(ch, ce, lun, cand, index)) continue;
            AnalysisLayerDef::_BOOT_PAINT paint{};
            paint.byChannel = ch;
            paint.byCe = ce;
            paint.byLun = lun;
            // The row is whole blocks plus a page, so with 256 pages per block row 600 lies in
            // block 2. Several valid candidates in one block give several entries.
            paint.dwBlock = cand.dwRow / pagesPerBlock;
            found.push_back(paint);
        }
        // Going on after a hit is what turns the search into a full listing.
        return false;
    });
    return true;
}

// The table's DMA length becomes the unit size, and only bit 0 of the index flags is passed on.
void CBootMirrorDataMgr::SetIndexReadSetting(const boot::BootIndexRecord& rec) {
    READ_SETTING setting;
    setting.byFlag = static_cast<BYTE>(rec.flags & 1);
    setting.byEccCode = rec.eccMode;
    setting.wUnitSize = rec.tableDmaLen;
    setting.dwSetting = 0xFFFFFFFF;
    setting.dwReserved = 0xFFFFFFFF;
    m_pIODriver->SetReadSetting(&setting);
}

// Finds the index, checks the sizes of all listed pieces, then reads them back to back into one
// buffer and tests magic and seal. The caller's table is replaced only on success.
e_Bool CBootMirrorDataMgr::GetBootTab(std::vector<BYTE>& table, BYTE chFilter, BYTE ceFilter, BYTE lunFilter) {
    BYTE index[boot::BOOT_INDEX_LEN];
    if (!FindBootIndex(index, chFilter, ceFilter, lunFilter)) {
        LogError("Get bootIndex fail when gets bootTable!");
        CopyDriverError();
        return false;
    }
    boot::BootIndexRecord rec;
    boot::DecodeBootIndex(index, sizeof index, rec);  // FindBootIndex accepted it
    // Done before the kept table may be returned, because a fly-code read usually follows and
    // needs the settings of this index either way.
    SetIndexReadSetting(rec);

    // The index just found is the kept one: so is its table.
    const bool keptIndex = m_bKeepLocation && m_kept.valid && m_abyBootLoc == m_kept.die &&
                           std::memcmp(index, m_kept.index.data(), sizeof index) == 0;
    // The index has matched the kept one byte for byte, so its table can be handed out without
    // reading it again.
    if (keptIndex && !m_kept.table.empty()) {
        table = m_kept.table;
        return true;
    }

    ROW_CONVERSION conv;
    if (!GetRowConversion(conv)) return false;

    // Every piece must fit its page at the column, and all of them the three
    // pages of the buffer, before anything is read.
    const DWORD page = MaxBytePerPage(*m_pFlashConf);
    const ULONGLONG room = ULONGLONG{page} * BOOT_TAB_PAGES;
    std::size_t pieces = 0;
    ULONGLONG total = 0;
    for (; pieces < boot::BOOT_INDEX_MAX_PAGES; ++pieces) {
        const DWORD row = rec.rows[pieces];
        // The list ends at the first row of 0 or 0xFFFFFFFF. This looks at the stored row, before
        // conversion.
        if (row == 0 || row == 0xFFFFFFFF) break;
        const ULONGLONG len = ULONGLONG{rec.units[pieces]} * rec.tableDmaLen;
        // Computed in 64 bits so large values cannot wrap past the limits. With 16384-byte pages
        // the room is 49152: three pieces of 16 units of 1024 bytes at column 0 fill it and a
        // fourth is refused, while at column 1024 even the first would end at 17408, past its
        // page.
        if (rec.tableDmaLen == 0 || rec.column + len > page || total + len > room) {
            LogError("Boot table piece %zu of %u units of %u bytes at column %u does not fit (page %u, %llu of %llu "
                     "bytes used) when gets BootTab!",
                     pieces, unsigned{rec.units[pieces]}, unsigned{rec.tableDmaLen}, unsigned{rec.column}, page,
                     static_cast<unsigned long long>(total), static_cast<unsigned long long>(room));
            return false;
        }
        total += len;
    }

    std::vector<BYTE> buf(static_cast<std::size_t>(total));
    std::size_t ofs = 0;
    for (std::size_t k = 0; k < pieces; ++k) {
        // The loop above held this product to one page, so the 32-bit multiplication cannot
        // overflow.
        const DWORD len = DWORD{rec.units[k]} * rec.tableDmaLen;
        if (!ReadAtBootLocation(ConvertRow(conv, rec.rows[k]), rec.column, len, buf.data() + ofs)) {
            LogError("Read data fail when gets BootTab!");
            CopyDriverError();
            return false;
        }
        ofs += len;
    }
    // An index that lists no pieces leaves buf empty and is refused here by the length test.
    if (!HasBootTabMagic(buf.data(), buf.size()) || !boot::IsBootTableSealed(buf.data(), buf.size())) {
        LogError("BootTab checksum error when gets BootTab!");
        return false;
    }
    // Has to copy before the move below empties buf. Only a table that passed both checks is kept.
    if (keptIndex) m_kept.table = buf;
    table = std::move(buf);
    return true;
}

// Reads at m_abyBootLoc with the read settings in force, so table should come from the index found
// last. The caller's code is replaced only after the sum matches.
e_Bool CBootMirrorDataMgr::GetFlyCode(const std::vector<BYTE>& table, BYTE segment, std::vector<BYTE>& code) {
    if (table.empty()) {
        LogError("BootTabBuff is empty when gets FlyCode, please init Boot module first");
        return false;
    }
    boot::BootTableInfo info;
    // The segment is tested first, since it indexes info.seg below.
    if (segment >= boot::BOOT_TAB_SEGMENTS || !boot::DecodeBootTable(table.data(), table.size(), info)) {
        LogError("Boot table of %zu bytes is shorter than its header or page lists (segment %u) when gets FlyCode!",
                 table.size(), unsigned{segment});
        return false;
    }
    const boot::BootTableSegmentInfo& seg = info.seg[segment];
    const DWORD unit = info.tableDmaLen;
    if (unit == 0) {
        LogError("Boot table unit size is 0 when gets FlyCode!");
        return false;
    }
    ROW_CONVERSION conv;
    if (!GetRowConversion(conv)) return false;

    // The reads follow the table's page list, each ending at an item end so
    // that the code is the items one after the other. All are planned and
    // checked against their pages before the first one is sent.
    const DWORD page = MaxBytePerPage(*m_pFlashConf);
    std::vector<CODE_READ> plan;
    plan.reserve(seg.pageCnt);
    std::size_t item = 0;
    // A running total in units, counted from the start of the segment, of where the current item
    // ends.
    DWORD itemEnd = seg.units[0];
    DWORD unitsDone = 0;
    for (std::size_t i = 0; i < seg.pageCnt; ++i) {
        if (item >= boot::BOOT_TAB_MAX_ITEMS) {
            LogError("Code read %zu of segment %u lies past item %zu when gets FlyCode!", i, unsigned{segment},
                     boot::BOOT_TAB_MAX_ITEMS - 1);
            return false;
        }
        DWORD units = seg.unitsPerPage;
        // A read is cut short where its item ends. With 16 units per page and items of 20 and 10
        // units, the reads are 16, 4 and 10: the second stops at 20, itemEnd moves to 30, and the
        // third stops there.
        if (unitsDone + units >= itemEnd) {
            units = itemEnd - unitsDone;
            // After the last item itemEnd stays put; a further page in the list then fails the
            // check at the top of the loop.
            if (++item < boot::BOOT_TAB_MAX_ITEMS) itemEnd += seg.units[item];
        }
        const ULONGLONG len = ULONGLONG{units} * unit;
        const DWORD column = seg.pages[i].column;
        if (column + len > page) {
            LogError("Code read %zu of segment %u, %u units of %u bytes at column %u, is over its page of %u bytes "
                     "when gets FlyCode!",
                     i, unsigned{segment}, units, unit, column, page);
            return false;
        }
        plan.push_back({ConvertRow(conv, seg.pages[i].row), column, static_cast<DWORD>(len)});
        unitsDone += units;
    }

    // Exactly the sum of the planned lengths, so the reads below fill it without a gap.
    std::vector<BYTE> buf(static_cast<std::size_t>(unitsDone) * unit);
    std::size_t ofs = 0;
    DWORD sum = 0;
    for (const CODE_READ& r : plan) {
        if (!ReadAtBootLocation(r.row, r.column, r.len, buf.data() + ofs)) {
            LogError("Read data fail when gets FlyCode!");
            CopyDriverError();
            return false;
        }
        // The sum is folded in read by read, starting from 0. A segment with no pages gives 0 and
        // passes only if the table states 0.
        sum ^= PublicW32::CalcXorDword(buf.data() + ofs, r.len);
        ofs += r.len;
    }
    if (sum != seg.xorSum) {
        LogError("Code data checksum fail when gets FlyCode!");
        return false;
    }
    code = std::move(buf);
    return true;
}

// Touches the drive only when the kept record has a table and belongs to this very die. Table and
// code are handed out together, so the caller can locate items in the code by the table that
// described it.
bool CBootMirrorDataMgr::ReadKeptFlyCode(const std::array<BYTE, 3>& die, BYTE segment, std::vector<BYTE>& table,
                                         std::vector<BYTE>& code) {
    if (!m_bKeepLocation || !m_kept.valid || m_kept.table.empty() || m_kept.die != die) return false;
    // The code read at the kept location is its re-read: the code must still
    // give the sum the kept table holds for it, else the location is dropped
    // and the die searched from its first candidate again.
    boot::BootIndexRecord rec;
    boot::DecodeBootIndex(m_kept.index.data(), m_kept.index.size(), rec);  // a search accepted it
    SetIndexReadSetting(rec);
    // GetFlyCode reads at this location, which a search on another die may have moved since.
    m_abyBootLoc = die;
    if (!GetFlyCode(m_kept.table, segment, code)) {
        LogInfo("Kept boot location of channel %u CE %u LUN %u no longer reads its code %u; searching again",
                unsigned{die[0]}, unsigned{die[1]}, unsigned{die[2]}, unsigned{segment});
        // Any failure of GetFlyCode ends up here, not just a wrong sum. The caller then falls back
        // to GetBootTab, which searches with the environment sent anew.
        m_kept = KEPT_INDEX{};
        return false;
    }
    table = m_kept.table;
    return true;
}

// Segment, RAM address and minimum size all follow from the kind. The item is recognised by its
// RAM address, and its offset is the total size of the items before it.
bool CBootMirrorDataMgr::FindUdpItem(UDP_KIND kind, std::vector<BYTE>& code, std::size_t& offset,
                                     std::size_t& length) {
    const BYTE segment = kind == UDP_KIND::G3 ? 0 : 1;
    const DWORD ramAddr = kind == UDP_KIND::G3 ? G3_UDP_RAM_ADDR : G0_UDP_RAM_ADDR;
    const std::size_t imageLen = kind == UDP_KIND::G3 ? UdpG3::SIZE : UdpG0::SIZE;
    // Only the first two items of a segment can hold the image.
    constexpr std::size_t kUdpItems = 2;

    return ForEachDie(BOOT_ANY, BOOT_ANY, BOOT_ANY, [&](BYTE ch, BYTE ce, BYTE lun) {
        std::vector<BYTE> table;
        std::vector<BYTE> fly;
        // The kept location is tried first, and the full index, table and code path runs only if
        // that fails. A die that fails both is passed over and the walk goes on.
        if (!ReadKeptFlyCode({ch, ce, lun}, segment, table, fly) &&
            (!GetBootTab(table, ch, ce, lun) || !GetFlyCode(table, segment, fly)))
            return false;
        boot::BootTableInfo info;
        boot::DecodeBootTable(table.data(), table.size(), info);  // GetFlyCode decoded it
        const boot::BootTableSegmentInfo& seg = info.seg[segment];
        std::size_t start = 0;
        for (std::size_t i = 0; i < kUdpItems; ++i) {
            const std::size_t size = std::size_t{seg.units[i]} * info.tableDmaLen;
            if (seg.ramAddr[i] != ramAddr) {
                // Items lie one after the other in the code: with 1024-byte units and a first item
                // of 20 units, the second starts at 20480.
                start += size;
                continue;
            }
            // The item must lie wholly inside the code and be at least as long as the image. This
            // is what lets GetUdpImage and GetUdpItem copy without checks of their own.
            if (start + size > fly.size() || size < imageLen) {
                LogError("UDP item %zu of segment %u (%zu bytes at %zu) does not hold the %zu-byte image in the "
                         "%zu-byte fly code of channel %u CE %u LUN %u!",
                         i, unsigned{segment}, size, start, imageLen, fly.size(), unsigned{ch}, unsigned{ce},
                         unsigned{lun});
                return false;
            }
            code = std::move(fly);
            offset = start;
            length = size;
            return true;
        }
        return false;
    });
}

// Copies only the first len bytes, as the item may be longer than the image. len must not exceed
// the image size of the kind, the only length that was checked. On failure image is left as it
// was.
bool CBootMirrorDataMgr::GetUdpImage(UDP_KIND kind, BYTE* image, std::size_t len) {
    std::vector<BYTE> code;
    std::size_t offset = 0, length = 0;
    if (!FindUdpItem(kind, code, offset, length)) return false;
    std::memcpy(image, code.data() + offset, len);  // FindUdpItem checked the item holds len bytes
    return true;
}

// Takes the item at its full length from the table, including what follows the image.
bool CBootMirrorDataMgr::GetUdpItem(UDP_KIND kind, std::vector<BYTE>& item) {
    std::vector<BYTE> code;
    std::size_t offset = 0, length = 0;
    if (!FindUdpItem(kind, code, offset, length)) return false;
    item.assign(code.begin() + static_cast<std::ptrdiff_t>(offset),
                code.begin() + static_cast<std::ptrdiff_t>(offset + length));
    return true;
}

e_Bool CBootMirrorDataMgr::GetG3Udp(AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T& udp) {
    return GetUdpImage(UDP_KIND::G3, udp.bytes.data(), udp.bytes.size());
}

e_Bool CBootMirrorDataMgr::GetG0Udp(AnalysisLayerDef::T_G0_UDP& udp) {
    return GetUdpImage(UDP_KIND::G0, udp.bytes.data(), udp.bytes.size());
}

e_Bool CBootMirrorDataMgr::GetG3UdpSegment(std::vector<BYTE>& item) { return GetUdpItem(UDP_KIND::G3, item); }

e_Bool CBootMirrorDataMgr::GetG0UdpSegment(std::vector<BYTE>& item) { return GetUdpItem(UDP_KIND::G0, item); }

// Tries three sources in order of cost: its own copy, the kept table, then a read from the drive.
e_Bool CBootMirrorDataMgr::GetBootTabCopy(std::vector<BYTE>& table) {
    std::array<BYTE, 3> first{};
    // The kept table counts only if its die is the first in the walk, since an unfiltered read
    // would start there.
    if (!HasBootTabMagic(m_vBootTabCopy.data(), m_vBootTabCopy.size()) && m_bKeepLocation && m_kept.valid &&
        !m_kept.table.empty() && FirstAllowedDie(BOOT_ANY, BOOT_ANY, BOOT_ANY, first) && first == m_kept.die)
        m_vBootTabCopy = m_kept.table;  // what a read without filters brings
    if (!HasBootTabMagic(m_vBootTabCopy.data(), m_vBootTabCopy.size())) {
        // Read into a local first, so a failed read leaves the stored copy alone and the next call
        // tries again.
        std::vector<BYTE> read;
        if (!GetBootTab(read, BOOT_ANY, BOOT_ANY, BOOT_ANY)) return false;
        m_vBootTabCopy = std::move(read);
    }
    table = m_vBootTabCopy;
    return true;
}

}  // namespace osmerel
