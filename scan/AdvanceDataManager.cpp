/*
 * Packs the station's per-CE data into units destined for reserved flash rows, and finds and
 * decodes such units again on a later run. When writing, GetAdvanceAddr encodes the records, sizes
 * each unit and allocates its rows; SaveAdvanceData then turns units and allocation into table
 * maps. When reading, the row named by the UDP is tried first where one is given, then a walk over
 * m_reservedRows, and the entries found are unpacked and decoded. Init has to come first, because
 * the reader, the coder and the flash configuration are set there, and without a flash
 * configuration neither the unit builders nor the searches do anything.
 */
#include "scan/AdvanceDataManager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "OfficialAlg/udp/UdpImage.h"
#include "boot/AddrManagerBasic.h"
#include "boot/BootCheck.h"
#include "boot/ReservedPos.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "flashconf/BaseFlashConf.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "scan/AdvanceEntries.h"
#include "scan/TableEnvir.h"

using namespace adv;

namespace {

using Bytes = std::vector<BYTE>;

// The searches skip a limit check on this value, and LunBlockLimit passes it through undivided so
// that it still means "none" after the split per LUN.
constexpr DWORD kNoLimit = 0xFFFF;
// Channel 2, CE 3 gives 35. Channel 7, CE 15 gives 127, the last slot of the 128-entry record
// arrays, so both parts must stay within the device maximums.
constexpr std::size_t kSlotIndex(BYTE ch, BYTE ce) { return std::size_t(ch) * 16 + ce; }

void Log(const std::string& text) { boot::LogRefusal("CTarqAdvanceDataManager", text); }

// A station file as bytes: missing gives empty, one that exists but cannot
// be read gives nullopt.
std::optional<Bytes> ReadOptionalFile(const std::string& path) {
    // An empty path counts as a missing file, so a caller can leave a file out without causing a
    // failure.
    if (path.empty() || !PublicW32::IsFileExist(path)) return Bytes();
    const ULONGLONG len = PublicW32::GetFileLength(path.c_str());
    // The load call takes its length as a DWORD, so a longer file would be cut to the low 32 bits
    // of its size.
    if (len > 0xFFFFFFFFull) return std::nullopt;
    Bytes out(static_cast<std::size_t>(len));
    if (len != 0 && !PublicW32::LoadFileToBuff(path.c_str(), out.data(), static_cast<DWORD>(len))) return std::nullopt;
    return out;
}

// The plain entries of a unit read back; false when one does not unpack.
bool PlainEntries(const T_LDPC_CODER* coder, const UnitRead& unit, std::map<BYTE, Bytes>& out) {
    for (const auto& [type, coded] : unit.entries) {
        Bytes plain;
        // Entries unpacked before the failing one stay in out, so the caller has to drop the map
        // on false.
        if (!DecodeItemPayload(coder, coded, plain)) return false;
        out[type] = std::move(plain);
    }
    return true;
}

}  // namespace

// ---- CAdvanceDataManager -------------------------------------------------------------

CAdvanceDataManager::CAdvanceDataManager(int mode, CErrorCode* errors) : m_pErrSink(errors), m_nMode(mode) {}

CAdvanceDataManager::~CAdvanceDataManager() = default;

// The pairs come in ascending channel, then CE order. FirstEnabled relies on this for what "first"
// means. A null info gives an empty list, so loops over it simply do nothing.
std::vector<std::pair<BYTE, BYTE>> CAdvanceDataManager::EnabledCes(const _STR_DEVICE_INFO* info) {
    std::vector<std::pair<BYTE, BYTE>> out;
    if (info == nullptr) return out;
    const _STR_DEVICE_MODEL& m = info->model;
    // The count is clamped to the array size here and for the CEs below, so a count too large for
    // the model cannot index past the arrays.
    for (BYTE ch = 0; ch < std::min(m.byChannelNum, DEV_MAX_CHANNEL); ++ch) {
        if (m.abyChannelOff[ch] != 0) continue;
        const _STR_DEV_CE_BLOCK& c = m.atCe[ch];
        for (BYTE ce = 0; ce < std::min(c.byCeNum, DEV_MAX_CE); ++ce)
            if (c.abyCeOff[ce] == 0) out.emplace_back(ch, ce);
    }
    return out;
}

bool CAdvanceDataManager::Lun0Present(const _STR_DEVICE_INFO* info, BYTE ch, BYTE ce) {
    return IsValidLun(info, ch, ce, 0) && GetLunDevInfo(info, ch, ce, 0) != nullptr;
}

// Rows are linear page numbers, block x pages per block + page. The searches stop at the first row
// past the last block, so they count on the list being in ascending order. The compare with the
// last row drops repeats only where they stand side by side.
void CAdvanceDataManager::LoadReservedRows() {
    m_reservedRows.clear();
    if (m_pFlash == nullptr) return;
    const DWORD mode = m_pFlash->IsED3() ? boot::RESERVED_MODE_ED3 : 0;
    for (const RESERVED_POS& pos : KnownReservedBlkList(mode, PagesPerBlock()))
        if (m_reservedRows.empty() || m_reservedRows.back() != pos.dwPage) m_reservedRows.push_back(pos.dwPage);
}

// Read afresh from the flash configuration, once per call that builds units.
BYTE CAdvanceDataManager::UnitPlanes() const { return m_pFlash ? m_pFlash->GetPlaneNum(0) : 1; }

DWORD CAdvanceDataManager::BlocksPerLun() const { return m_pFlash ? m_pFlash->m_tFlashParam.wTotalBlock : 0; }
DWORD CAdvanceDataManager::PagesPerBlock() const { return m_pFlash ? m_pFlash->m_tFlashParam.wRealPageOfBlock : 0; }
// Takes the smallest non-zero page count; a zero counts as not configured. With 1152 real pages,
// 1152 pages and 384 SLC pages the result is 384.
DWORD CAdvanceDataManager::IndexPagesInBlock() const {
    DWORD pages = PagesPerBlock();
    if (m_pFlash == nullptr) return pages;
    for (const DWORD fewer : {DWORD{m_pFlash->m_tFlashParam.wPageOfBlock}, DWORD{m_pFlash->m_tFlashParam.wSlcPageOfBlock}})
        if (fewer != 0 && fewer < pages) pages = fewer;
    return pages;
}
// Never 0, because the searches compute block % planes.
BYTE CAdvanceDataManager::Planes() const { return m_pFlash ? std::max<BYTE>(m_pFlash->m_tFlashParam.byPlaneNum, 1) : 1; }

std::optional<Geometry> CAdvanceDataManager::GeometryOf() const {
    if (m_pFlash == nullptr) return std::nullopt;
    const _STR_FLASH_PARAM& p = m_pFlash->m_tFlashParam;
    return MakeGeometry(m_pCoder, p.dwMaxBytePerPage, p.bySectorOfPage);
}

// The geometry is filled in only when there is one; the searches test geo.K for 0 before they read
// anything.
ReadShape CAdvanceDataManager::Shape() const {
    ReadShape s;
    s.pagesPerBlock = PagesPerBlock();
    s.planes = Planes();
    if (auto g = GeometryOf()) s.geo = *g;
    return s;
}

// Gathers everything a unit depends on at this moment. NewUnit builds from it and TakeRowUnit
// renews from it, so whatever influences a unit's content has to pass through here, or a renewed
// unit would differ from a fresh one.
std::optional<UnitInput> CAdvanceDataManager::InputFor(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* info,
                                                        BYTE planes) const {
    const auto g = GeometryOf();
    if (!g || info == nullptr) return std::nullopt;
    UnitInput in;
    in.ch = ch;
    in.ce = ce;
    in.planes = planes;
    in.key = UnitKey(ch, ce, in.planes);
    // Any mode word other than 1 is treated as 0, the same folding the context maps use in their
    // keys.
    in.mode = info->mode == 1 ? 1 : 0;
    in.threshold = info->threshold[11];
    in.geo = *g;
    in.coder = m_pCoder;
    in.info = info;
    // Only a mode 0 unit carries the advance record; a mode 1 unit is built without one.
    if (in.mode == 0) in.record = m_records[kSlotIndex(ch, ce)];
    // This points into the manager, so a unit must not outlive the manager that built it.
    in.packs = &m_packs;
    // Only the main manager puts units aside and renews them, which needs the earlier plain bytes
    // to compare with. The backup manager's units skip that memory.
    in.keepPlain = m_nMode != 1;
    return in;
}

std::unique_ptr<CAdvanceUnit> CAdvanceDataManager::NewUnit(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* info,
                                                           BYTE planes) const {
    auto in = InputFor(ch, ce, info, planes);
    if (!in) return nullptr;
    return std::make_unique<CAdvanceUnit>(std::move(*in));
}

// Keeps m_rowUnitBytes equal to the sum of KeptBytes over the units held in m_rowUnits. Whatever
// replaces, drops or takes a unit has to adjust the count in the same step.
void CAdvanceDataManager::KeepRowUnit(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* info,
                                      std::unique_ptr<CAdvanceUnit> unit) {
    auto& kept = m_rowUnits[{int(kSlotIndex(ch, ce)), info->mode == 1 ? 1 : 0}];
    // The unit being replaced gives its bytes back before the limit is tested, so keeping the same
    // CE again does not count it twice.
    if (kept) m_rowUnitBytes -= kept->KeptBytes();
    kept.reset();
    // The limit is 8,388,608 bytes: with 8,000,000 held, a unit of 500,000 is dropped. The map
    // then holds a null entry, which TakeRowUnit treats as no context, and the save builds afresh.
    if (unit == nullptr || m_rowUnitBytes + unit->KeptBytes() > kMaxRowUnitBytes) return;
    m_rowUnitBytes += unit->KeptBytes();
    kept = std::move(unit);
}

std::unique_ptr<CAdvanceUnit> CAdvanceDataManager::TakeRowUnit(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* info,
                                                               BYTE planes) {
    const auto it = m_rowUnits.find({int(kSlotIndex(ch, ce)), info->mode == 1 ? 1 : 0});
    if (it == m_rowUnits.end()) return nullptr;
    std::unique_ptr<CAdvanceUnit> unit = std::move(it->second);
    m_rowUnits.erase(it);
    if (unit == nullptr) return nullptr;
    // Subtracted before Renew touches the unit, so that exactly the amount KeepRowUnit added comes
    // off again.
    m_rowUnitBytes -= unit->KeptBytes();
    auto now = InputFor(ch, ce, info, planes);
    // A null result is no error: SaveAdvanceData then builds a new unit from the same input.
    if (!now || !unit->Renew(std::move(*now))) return nullptr;
    return unit;
}

// In the main manager temp owns the result, so the returned pointer is good only as long as the
// caller keeps temp. In the backup manager m_units owns it and temp stays empty, which
// GetAdvanceAddr uses to tell the two apart.
CAdvanceUnit* CAdvanceDataManager::UnitFor(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* info, BYTE planes,
                                           std::unique_ptr<CAdvanceUnit>& temp) {
    if (m_nMode != 1) {
        temp = NewUnit(ch, ce, info, planes);
        return temp.get();
    }
    auto& kept = m_units[{int(kSlotIndex(ch, ce)), info->mode == 1 ? 1 : 0}];
    // A failed build leaves a null entry behind, so the next call tries again instead of treating
    // the failure as a kept context.
    if (!kept) kept = NewUnit(ch, ce, info, planes);
    return kept.get();
}

int CAdvanceDataManager::SaveAdvanceData(std::vector<TAB_MAP>& requests, _STR_DEVICE_INFO* info, AllocMap& alloc) {
    if (info == nullptr) return 0;
    // The caller may pass the manager's own allocation back in; any other one replaces it, since
    // the lookups below use m_alloc alone.
    if (&alloc != &m_alloc) m_alloc = alloc;
    const BYTE planes = UnitPlanes();
    for (const auto& [ch, ce] : EnabledCes(info)) {
        std::unique_ptr<CAdvanceUnit> temp;
        if (m_nMode != 1) temp = TakeRowUnit(ch, ce, info, planes);
        // The renewed row context is preferred. Otherwise UnitFor supplies one, placing it in temp
        // for the main manager, so temp has to live until the requests of this CE are built.
        CAdvanceUnit* unit = temp ? temp.get() : UnitFor(ch, ce, info, planes, temp);
        if (unit == nullptr || !unit->BuildEntries()) return 0;
        auto it = m_alloc.find(ch);
        // A CE enabled now but absent from the allocation fails the save, so info should enable
        // the same CEs as when GetAdvanceAddr ran.
        if (it == m_alloc.end()) return 0;
        auto a = std::find_if(it->second.begin(), it->second.end(), [ce = ce](const UnitAlloc& u) { return u.ce == ce; });
        if (a == it->second.end()) {
            Log("CH" + std::to_string(ch) + " CE" + std::to_string(ce) + ": no rows allocated");
            return 0;
        }
        TAB_MAP map;
        // The map points at bytes appended to m_requestData. That is a deque because appending to
        // its end leaves earlier elements where they are; a vector could move them.
        if (!unit->BuildRequests(*a, map, m_requestData)) return 0;
        requests.push_back(std::move(map));
    }
    return 1;
}

// Lists the hits of RangeSearch and DirectedSearch in the order they were made. Reading the same
// CE twice lists its row twice, and a row read straight from the UDP position in ReadAdvanceRecord
// is not listed.
int CAdvanceDataManager::GetBlockLists(std::vector<FoundRow>& out) const {
    out.insert(out.end(), m_found.begin(), m_found.end());
    return m_found.empty() ? 0 : 1;
}

std::optional<DWORD> CAdvanceDataManager::LunBlockLimit(DWORD maxBlock) const {
    if (maxBlock == kNoLimit) return kNoLimit;
    BYTE ch = 0, ce = 0, lun = 0;
    GetValidChCeLunNum(m_pDevInfo, ch, ce, lun);
    const DWORD n = DWORD(ch) * ce * lun;
    // Guards the division below; callers skip the range search when they get no limit.
    if (n == 0) {
        Log("valid channels x CEs x LUNs is 0: no block limit can be set");
        return std::nullopt;
    }
    // Rounds up: a maximum block of 1001 over 2 channels, 2 CEs and 1 LUN gives (1001 + 3) / 4 =
    // 251, where plain division would give 250.
    return (maxBlock + n - 1) / n;
}

std::optional<UnitRead> CAdvanceDataManager::RangeSearch(BYTE ch, BYTE ce, DWORD blockLimit, DWORD pageLimit,
                                                         BYTE mode) {
    const DWORD ppb = PagesPerBlock();
    const ReadShape shape = Shape();
    if (ppb == 0 || shape.geo.K == 0) return std::nullopt;
    const DWORD blocks = BlocksPerLun();
    // A reserved row past the pages an index is written on holds nothing:
    // on a fresh drive the walk reads every row, and a drive refuses each
    // read of a page that does not exist, every refusal retried in full.
    const DWORD pages = IndexPagesInBlock();
    ReadBuffers buffers;
    for (const DWORD row : m_reservedRows) {
        const DWORD block = row / ppb, page = row % ppb;
        // Rows ascend, so each later row lies past the LUN as well.
        if (block >= blocks) break;
        if (page >= pages) continue;
        // The limit is compared as a row number, so page 0 of the limit block still passes. With
        // limit 251 and 384 pages per block, row 96384 is read and row 96385 is skipped.
        if (blockLimit != kNoLimit && row > blockLimit * ppb) continue;
        if (pageLimit != kNoLimit && page > pageLimit) continue;
        if (auto unit = ReadUnitAt(m_read, m_pCoder, shape, UnitAt{ch, ce, 0, row}, mode, &buffers)) {
            // Only a hit is noted, and the walk ends there, so the lowest readable row decides
            // which unit is used.
            m_found.push_back(FoundRow{ch, ce, 0, static_cast<BYTE>(block % shape.planes), block, page});
            return unit;
        }
    }
    return std::nullopt;
}

// The position is matched against the reserved rows before anything is read, so one that is not a
// reserved row costs no flash read and gives nullopt. The block and page limits of RangeSearch do
// not apply here.
std::optional<UnitRead> CAdvanceDataManager::DirectedSearch(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page,
                                                            BYTE mode) {
    const DWORD ppb = PagesPerBlock();
    const ReadShape shape = Shape();
    if (ppb == 0 || shape.geo.K == 0) return std::nullopt;
    const DWORD blocks = BlocksPerLun();
    ReadBuffers buffers;
    for (const DWORD row : m_reservedRows) {
        if (row / ppb >= blocks) break;
        if (row / ppb != block || row % ppb != page) continue;
        if (auto unit = ReadUnitAt(m_read, m_pCoder, shape, UnitAt{ch, ce, lun, row}, mode, &buffers)) {
            m_found.push_back(FoundRow{ch, ce, 0, static_cast<BYTE>(block % shape.planes), block, page});
            return unit;
        }
    }
    return std::nullopt;
}

void CAdvanceDataManager::ReportBase(short code) {
    if (m_nReport != 0 && m_pErrSink != nullptr) m_pErrSink->SetErrorCode(ADVANCE_BASE_ERROR_KEY, code);
}

int CAdvanceDataManager::CheckLunBlk(_STR_DEVICE_INFO* info, std::vector<FoundRow>& out) {
    out.clear();
    const DWORD ppb = PagesPerBlock();
    const ReadShape shape = Shape();
    if (ppb == 0 || shape.geo.K == 0) return 0;
    const DWORD pages = IndexPagesInBlock();
    ReadBuffers buffers;
    for (const auto& [ch, ce] : EnabledCes(info)) {
        // Rows of earlier CEs may already be in out at this point, so out means something only
        // when 1 is returned.
        if (!Lun0Present(info, ch, ce)) return 0;
        for (const DWORD row : m_reservedRows) {
            const DWORD block = row / ppb;
            if (block >= BlocksPerLun()) break;
            if (row % ppb >= pages) continue;
            const UnitAt at{ch, ce, 0, row};
            // Both flags are tried on one row before moving to the next, so the lowest row with
            // either wins and a CE adds at most one row. The derived override instead finishes one
            // flag for all CEs first.
            if (ReadIndexAt(m_read, m_pCoder, shape, at, 1, &buffers) ||
                ReadIndexAt(m_read, m_pCoder, shape, at, 0, &buffers)) {
                out.push_back(FoundRow{ch, ce, 0, static_cast<BYTE>(block % shape.planes), block, row % ppb});
                break;
            }
        }
    }
    return out.empty() ? 0 : 1;
}

// ---- CTarqAdvanceDataManager ---------------------------------------------------------

CTarqAdvanceDataManager::CTarqAdvanceDataManager(int mode, CErrorCode* flowErrors)
    : CAdvanceDataManager(mode, flowErrors), m_pFlowErrors(flowErrors) {}

CTarqAdvanceDataManager::~CTarqAdvanceDataManager() = default;

// Keeps the codes inside the manager whatever the report switch says; ReportFlow is the separate
// way out to the flow's error object. A code of 0 would not count as a first error.
void CTarqAdvanceDataManager::Record(WORD code) {
    if (m_wFirstErr == 0) m_wFirstErr = code;
    m_wLastErr = code;
}

void CTarqAdvanceDataManager::ReportFlow(short code) {
    if (m_nReport != 0 && m_pFlowErrors != nullptr) m_pFlowErrors->SetErrorCode(ADVANCE_ERROR_KEY, code);
}

int CTarqAdvanceDataManager::Init(TabRead read, _STR_DEVICE_INFO* info, CBaseFlashConf* flash, T_LDPC_CODER* coder,
                                  DWORD maxBlock, DWORD maxPage) {
    m_read = std::move(read);
    m_pDevInfo = info;
    m_pFlash = flash;
    m_pCoder = coder;
    m_dwMaxBlock = maxBlock;
    m_dwMaxPage = maxPage;
    for (auto& r : m_records) r.clear();
    // Row contexts were built with the coder and flash configuration given before, so they are
    // dropped, and the byte count has to return to 0 with them.
    m_rowUnits.clear();
    m_rowUnitBytes = 0;
    m_packs.Clear();
    // Needs m_pFlash set above, since the row list depends on the flash type and its pages per
    // block.
    LoadReservedRows();
    return 1;
}

// Fills one slot of m_records per enabled CE; slots of other CEs are left as they are. The two
// files are read once and the same bytes go into every record, while RDT information and block
// table differ by CE.
bool CTarqAdvanceDataManager::BuildRecords(const _STR_DEVICE_INFO* info, const RdtInfoList* rdt,
                                           const BlockTableList* tables, const std::string& paramLogPath,
                                           const std::string& diskInfoPath) {
    const auto disk = ReadOptionalFile(diskInfoPath);
    const auto paramLog = ReadOptionalFile(paramLogPath);
    if (!disk || !paramLog) {
        Log("DiskInfo.bin or ParamLog.bin exists but cannot be read");
        return false;
    }
    for (const auto& [ch, ce] : EnabledCes(info)) {
        AdvanceRecord r;
        r.lgWrLow = m_lgWr[0];
        r.lgWrHigh = m_lgWr[1];
        if (rdt != nullptr && ch < rdt->size() && ce < (*rdt)[ch].size()) {
            const RdtInfoEntry& e = (*rdt)[ch][ce];
            // The stated length is cut to the bytes really there: dwLen 4096 with 1000 bytes of
            // data stores 1000. The block table below is treated the same way.
            r.rdtInfo.assign(e.data.begin(), e.data.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min<std::size_t>(e.dwLen, e.data.size())));
        }
        if (tables != nullptr && ch < tables->size() && ce < (*tables)[ch].size() && !(*tables)[ch][ce].data.empty()) {
            const BlockTableEntry& e = (*tables)[ch][ce];
            r.blockTable.assign(e.data.begin(), e.data.begin() + static_cast<std::ptrdiff_t>(
                                                                     std::min<std::size_t>(e.dwLen, e.data.size())));
        } else {
            // Without a table the record gets zeros of the full size, two bytes per block and LUN:
            // 2 LUNs of 1000 blocks give 4000 bytes.
            r.blockTable.assign(std::size_t(GetLunNum(ch, ce, info)) * BlocksPerLun() * 2, 0);
        }
        r.diskInfo = *disk;
        r.paramLog = *paramLog;
        if (m_pEntries != nullptr)
            for (const Entry6& e : *m_pEntries) r.entries.insert(r.entries.end(), e.begin(), e.end());
        r.trail = m_block48;
        m_records[kSlotIndex(ch, ce)] = EncodeRecord(r);
    }
    return true;
}

int CTarqAdvanceDataManager::GetAdvanceAddr(CAddrManagerBasic* addr, const std::string& paramLogPath,
                                            _STR_DEVICE_INFO* info, const RdtInfoList* rdt,
                                            const BlockTableList* tables, const std::string& diskInfoPath,
                                            AllocMap& out) {
    if (addr == nullptr || info == nullptr) return 0;
    // The records must be in place before the units are built below, because InputFor takes them
    // from m_records.
    if (info->mode == 0 && !BuildRecords(info, rdt, tables, paramLogPath, diskInfoPath)) return 0;
    LoadReservedRows();
    // Rows are collected here first, so that a failure at a later CE leaves out unchanged.
    std::map<BYTE, std::vector<UnitAlloc>> built;
    const BYTE planes = UnitPlanes();
    for (const auto& [ch, ce] : EnabledCes(info)) {
        std::unique_ptr<CAdvanceUnit> temp;
        CAdvanceUnit* unit = UnitFor(ch, ce, info, planes, temp);
        UnitNeeds needs;
        // The order matters: the entries have to exist before Size can tell how many rows they
        // need.
        if (unit == nullptr || !unit->BuildEntries() || !unit->Size(needs)) {
            Record(ERR_PAGE_NEEDS);
            return 0;
        }
        const DWORD key = MakeLunKey(ch, ce, 0, 0);
        UnitAlloc a;
        a.ce = ce;
        // Asks again until the first index row lies within the page limit. The loop ends with
        // fitting rows, a failed allocation or a block past the maximum, so it depends on the
        // address manager handing out new rows on each call.
        for (;;) {
            std::vector<TAB_PAGE_ADDR> rows;
            // The index rows of all copies come from one request: 2 copies with 3 index rows each
            // ask for 6. The data rows are requested copy by copy further down.
            const TAB_BLK_REQ req{DWORD(unit->Input().copies) * needs.index, 0, 1, 1, key, 0, 0};
            if (!addr->AllocTabBlk(req, rows) || rows.empty()) {
                Log("CH" + std::to_string(ch) + " CE" + std::to_string(ce) + ": no index rows");
                Record(ERR_ALLOC);
                return 0;
            }
            if (rows.front().dwBlock > m_dwMaxBlock) {
                Log("CH" + std::to_string(ch) + " CE" + std::to_string(ce) + ": index block " +
                    std::to_string(rows.front().dwBlock) + " beyond the maximum block " + std::to_string(m_dwMaxBlock));
                Record(ERR_ALLOC);
                return 0;
            }
            // Too high a page is not an error, unlike too high a block: these rows are passed over
            // and the next ones requested. Only the first row is tested.
            if (rows.front().dwPage > m_dwMaxPage) continue;
            a.indexRows = std::move(rows);
            break;
        }
        for (BYTE copy = 0; copy < unit->Input().copies; ++copy) {
            std::vector<TAB_PAGE_ADDR> rows;
            const TAB_BLK_REQ req{needs.CopyRows(), 0, 2, 1, key, 0, 0};
            if (!addr->AllocTabBlkEx(req, rows)) {
                Log("CH" + std::to_string(ch) + " CE" + std::to_string(ce) + ": no rows for copy " +
                    std::to_string(copy));
                Record(ERR_ALLOC);
                return 0;
            }
            // The position in copyRows is the copy number, so this order has to be kept.
            a.copyRows.push_back(std::move(rows));
        }
        built[ch].push_back(std::move(a));
        // Only the main manager has something in temp here. Its context is put aside for
        // SaveAdvanceData, which would otherwise build the same unit a second time.
        if (temp) KeepRowUnit(ch, ce, info, std::move(temp));
    }
    // Replaces the whole list of each channel built; channels without an enabled CE keep what out
    // already held.
    for (auto& [ch, v] : built) out[ch] = std::move(v);
    return 1;
}

int CTarqAdvanceDataManager::SetNewSlcMaxBlkNo(const SlcMaxTable& values) {
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        // Values given for an empty record are not checked, so they may hold anything.
        if (m_records[i].empty()) continue;
        for (const DWORD v : values[i])
            if (v >= BlocksPerLun()) {
                Log("new SLC maximum block " + std::to_string(v) + " of record " + std::to_string(i) +
                    " not below the blocks per LUN " + std::to_string(BlocksPerLun()));
                return 0;
            }
    }
    // Runs only after all values have passed. Contexts kept by GetAdvanceAddr are not touched
    // here: TakeRowUnit renews them from m_records, so the new values still reach a later save of
    // the main manager.
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        Bytes& r = m_records[i];
        // A record shorter than its fixed part has no room for the four fields.
        if (r.size() < Record::DATA) continue;
        for (std::size_t k = 0; k < Record::kSlcMax.size(); ++k) LeStore32(r.data(), Record::kSlcMax[k], values[i][k]);
        // Has to follow the stores, because the check value covers the bytes just changed.
        ResealRecord(r);
    }
    return 1;
}

// Leaves the drive alone when one of the two accepted codes is already running; in that case the
// environment cache is kept too. A failed switch is recorded here, so callers need not call Record
// themselves.
bool CTarqAdvanceDataManager::SwitchForRead(CCodeManage* code, scan::ITableEnvir* envir, bool logFirst) {
    if (code == nullptr) return false;
    if (code->IsFWProType("CODE") || code->IsFWProType("G3 SCAN")) return true;
    if (logFirst) code->WriteLog(0, "CCodeManage:!SwitchCode:first switch code.\r\n");
    if (!code->SwitchCode(E_WRITE_TAB_CODE)) {
        Record(ERR_CODE_SWITCH);
        return false;
    }
    // What was cached belongs to the time before the switch, so it is cleared after a real switch
    // only.
    if (envir != nullptr) envir->ClearEnvirCache();
    return true;
}

bool CTarqAdvanceDataManager::FirstEnabled(BYTE& ch, BYTE& ce) const {
    const auto ces = EnabledCes(m_pDevInfo);
    if (ces.empty()) return false;
    ch = ces.front().first;
    ce = ces.front().second;
    return true;
}

std::optional<AdvanceRecord> CTarqAdvanceDataManager::ReadAdvanceRecord(BYTE ch, BYTE ce,
                                                                        const UNIVERSAL_DISK_PARAM_T* udp) {
    const auto ces = EnabledCes(m_pDevInfo);
    if (std::find(ces.begin(), ces.end(), std::make_pair(ch, ce)) == ces.end() || !Lun0Present(m_pDevInfo, ch, ce)) {
        ReportFlow(ERR_NOT_VALID);
        return std::nullopt;
    }
    std::optional<UnitRead> unit;
    // The UDP holds positions for 4 channels of 4 CEs only; CEs outside that go straight to the
    // range search.
    if (udp != nullptr && ch < 4 && ce < 4) {
        const std::size_t slot = std::size_t(ch) * 4 + ce;
        const WORD d = udp->Word(UdpG3::Hdr::TAB_BLK_ADDR + 2 * slot);
        const WORD page = udp->Word(UdpG3::Hdr::TAB_BLK_PAGE + 2 * slot);
        const DWORD B = GetPowerOf2Ceil(BlocksPerLun());
        const DWORD ppb = PagesPerBlock();
        // The word packs LUN and block, with the blocks per LUN rounded up to a power of two as
        // divisor. With 1000 blocks the divisor is 1024, so 1029 means LUN 1, block 5; page 3 at
        // 384 pages per block then gives row 1923. 0xFFFF means no position.
        if (d != 0xFFFF && ppb != 0 && d / B < DEV_MAX_LUN) {
            const DWORD row = (d % B) * ppb + page;
            unit = ReadUnitAt(m_read, m_pCoder, Shape(), UnitAt{ch, ce, static_cast<BYTE>(d / B), row}, 0);
        }
    }
    // A UDP position that is unset, out of range or unreadable is not final: the reserved rows are
    // still walked.
    if (!unit) {
        const auto lb = LunBlockLimit(m_dwMaxBlock);
        if (lb) unit = RangeSearch(ch, ce, *lb, m_dwMaxPage, 0);
    }
    // No code is reported for a CE without a readable unit; GetAdvanceRdtInfo adds its own for
    // this case.
    if (!unit) return std::nullopt;
    const auto it = unit->entries.find(TYPE_RECORD);
    if (it == unit->entries.end()) {
        ReportBase(ERR_NO_RECORD);
        return std::nullopt;
    }
    Bytes plain;
    if (!DecodeItemPayload(m_pCoder, it->second, plain)) {
        ReportBase(ERR_UNPACK);
        return std::nullopt;
    }
    // Stored before decoding, so DecodedRecordOf shows the bytes even of a record refused below.
    m_decoded[kSlotIndex(ch, ce)] = plain;
    auto rec = DecodeRecord(plain.data(), plain.size());
    if (!rec || rec->version != kVersion) {
        Log("CH" + std::to_string(ch) + " CE" + std::to_string(ce) + ": advance record refused");
        return std::nullopt;
    }
    return rec;
}

int CTarqAdvanceDataManager::RestoreAdvanceDeviceInfo(scan::ITableEnvir* envir, _STR_DEVICE_INFO* info,
                                                      const UNIVERSAL_DISK_PARAM_T* udp, CCodeManage* code) {
    if (info == nullptr || !SwitchForRead(code, envir, false)) return 0;
    struct Directed {
        BYTE lun = 0xFF;
        WORD block = 0xFFFF, page = 0xFFFF;
    };
    std::array<Directed, 128> table{};
    bool anySet = false;
    if (udp != nullptr) {
        // The two record modes have their positions in different UDP areas of the same layout: 16
        // block words from byte 32 and 16 page words from byte 64. Channel 1, CE 2 is index 6, so
        // its words lie at area + 44 and area + 76.
        const std::size_t area = info->mode == 1 ? UdpG3::BLK_MAP_B : UdpG3::Hdr::TAB_BLK_ERASE_CNT;
        const DWORD B = GetPowerOf2Ceil(BlocksPerLun());
        for (BYTE ch = 0; ch < 4; ++ch)
            for (BYTE ce = 0; ce < 4; ++ce) {
                const WORD d = udp->Word(area + 32 + 2 * (ch * 4 + ce));
                // The entry keeps LUN 0xFF, which sends this CE to the range search below.
                if (d == 0xFFFF || d / B >= DEV_MAX_LUN) continue;
                Directed& t = table[kSlotIndex(ch, ce)];
                t.lun = static_cast<BYTE>(d / B);
                t.block = static_cast<WORD>(d % B);
                t.page = udp->Word(area + 64 + 2 * (ch * 4 + ce));
                anySet = true;
            }
    }
    const BYTE mode = info->mode == 1 ? 1 : 0;
    std::vector<std::pair<BYTE, BYTE>> failed;
    // The list of CEs and the mode are taken before the loop, so decoding into info cannot change
    // which CEs are walked or which units are looked for.
    for (const auto& [ch, ce] : EnabledCes(info)) {
        if (!Lun0Present(info, ch, ce)) return 0;
        std::optional<UnitRead> unit;
        const Directed& t = table[kSlotIndex(ch, ce)];
        if (anySet && t.lun != 0xFF) unit = DirectedSearch(ch, ce, t.lun, t.block, t.page, mode);
        if (!unit) {
            const auto lb = LunBlockLimit(m_dwMaxBlock);
            if (lb) unit = RangeSearch(ch, ce, *lb, m_dwMaxPage, mode);
        }
        if (!unit) {
            // A CE that is not found does not stop the others, while one that fails to unpack ends
            // the restore at once.
            failed.emplace_back(ch, ce);
            continue;
        }
        std::map<BYTE, Bytes> plain;
        if (!PlainEntries(m_pCoder, *unit, plain)) {
            ReportBase(ERR_UNPACK);
            return 0;
        }
        // Info is filled in place one CE after another, so after a return of 0 it may hold a mix
        // of restored and earlier values.
        if (!DecodeCeEntries(plain, *info, ch, ce, unit->threshold)) {
            Log("CH" + std::to_string(ch) + " CE" + std::to_string(ce) + ": entries do not fit the record");
            failed.emplace_back(ch, ce);
        }
    }
    for (const auto& [ch, ce] : failed) Log("CH" + std::to_string(ch) + " CE" + std::to_string(ce) + " not restored");
    return failed.empty() ? 1 : 0;
}

int CTarqAdvanceDataManager::GetAdvanceRdtInfo(const UNIVERSAL_DISK_PARAM_T* udp, CCodeManage* code,
                                               scan::ITableEnvir* envir, RdtInfoList& out) {
    // Emptied before the switch, so a failed call leaves no old data behind; CEs read before a
    // failure stay filled in.
    out.assign(DEV_MAX_CHANNEL, std::vector<RdtInfoEntry>(DEV_MAX_CE));
    if (!SwitchForRead(code, envir, true)) {
        ReportFlow(ERR_CODE_SWITCH);
        return 0;
    }
    for (const auto& [ch, ce] : EnabledCes(m_pDevInfo)) {
        const auto rec = ReadAdvanceRecord(ch, ce, udp);
        if (!rec) {
            ReportFlow(ERR_UNREADABLE);
            return 0;
        }
        // A readable record without RDT information gets its own code, so that a caller can tell
        // it from a failed read.
        if (rec->rdtInfo.empty()) {
            ReportFlow(ERR_RDT_EMPTY);
            return 0;
        }
        out[ch][ce].dwLen = static_cast<DWORD>(rec->rdtInfo.size());
        out[ch][ce].data = rec->rdtInfo;
    }
    return 1;
}

// Makes no code switch, unlike the readers that take a code manager; the drive is read under
// whatever code is running. The same holds for CollectAdvanceEntries.
int CTarqAdvanceDataManager::GetLgWrContFromAdvanceData(DWORD out[2]) {
    BYTE ch = 0, ce = 0;
    if (out == nullptr || !FirstEnabled(ch, ce)) return 0;
    const auto rec = ReadAdvanceRecord(ch, ce, nullptr);
    // Both halves at 0xFFFFFFFF is what a record holds when SetLgWrCont was not called before it
    // was built. One half alone with that value still counts as a number.
    if (!rec || (rec->lgWrLow == 0xFFFFFFFF && rec->lgWrHigh == 0xFFFFFFFF)) return 0;
    out[0] = rec->lgWrLow;
    out[1] = rec->lgWrHigh;
    return 1;
}

int CTarqAdvanceDataManager::CollectAdvanceEntries(_STR_DEVICE_INFO* info, std::vector<Entry6>& out) {
    BYTE ch = 0, ce = 0;
    // The change lasts beyond this call: later reads take their enabled CEs and LUN counts from
    // this info.
    if (info != nullptr) m_pDevInfo = info;
    if (!FirstEnabled(ch, ce)) return 0;
    const auto rec = ReadAdvanceRecord(ch, ce, nullptr);
    if (!rec) return 0;
    // A rest shorter than one entry is ignored: 20 bytes give three 6-byte entries and leave 2
    // bytes unused.
    for (std::size_t at = 0; at + Record::ENTRY_SIZE <= rec->entries.size(); at += Record::ENTRY_SIZE) {
        Entry6 e;
        std::copy_n(rec->entries.begin() + static_cast<std::ptrdiff_t>(at), e.size(), e.begin());
        out.push_back(e);
    }
    // The block goes into each record the next BuildRecords encodes, which carries it over to the
    // new production.
    m_block48 = rec->trail;
    return 1;
}

// Combines the CEs named by disk with those enabled in m_pDevInfo: ReadAdvanceRecord refuses a CE
// that is not enabled, so the indexes used after it are within the device maximums.
int CTarqAdvanceDataManager::ReadAdvanceData(CCodeManage* code, scan::ITableEnvir* envir, BlockTableList& tables,
                                             RdtInfoList& rdt, _STR_DISK_PARAM* disk, Bytes& paramLog) {
    if (disk == nullptr || !SwitchForRead(code, envir, false)) return 0;
    tables.resize(DEV_MAX_CHANNEL);
    rdt.resize(DEV_MAX_CHANNEL);
    bool first = true;
    for (BYTE ch = 0; ch < DISK_MAX_CHANNEL; ++ch) {
        if (disk->tChannelModel.abyChannel[ch] == 0xFF) continue;
        for (BYTE ce = 0; ce < DISK_MAX_CE; ++ce) {
            if (disk->tCeModel.abyCe[ch][ce] == 0xFF) continue;
            const auto rec = ReadAdvanceRecord(ch, ce, nullptr);
            if (!rec) continue;
            // Repeated for each CE of the channel; a resize to the same size leaves entries
            // already filled untouched.
            tables[ch].resize(DEV_MAX_CE);
            rdt[ch].resize(DEV_MAX_CE);
            tables[ch][ce] = {static_cast<DWORD>(rec->blockTable.size()), rec->blockTable};
            rdt[ch][ce] = {static_cast<DWORD>(rec->rdtInfo.size()), rec->rdtInfo};
            // Only the first readable record supplies the disk record and ParamLog.bin; later ones
            // add just their tables and RDT information.
            if (!first) continue;
            first = false;
            if (rec->diskInfo.size() != diskimg::LEN || rec->paramLog.empty()) {
                Log("first advance record: DiskInfo.bin of " + std::to_string(rec->diskInfo.size()) +
                    " bytes, ParamLog.bin of " + std::to_string(rec->paramLog.size()));
                return 0;
            }
            // The drive describes itself; the port it sits on stays this run's.
            const BYTE port = disk->byPortNo, phy = disk->byPhyDiskNo;
            char name[DISK_DEV_NAME_LEN];
            std::memcpy(name, disk->szDevName, sizeof name);
            // The loop conditions read disk's channel and CE models again after this, so the
            // remaining CEs follow what the decoded record left there.
            DecodeDiskParam(rec->diskInfo.data(), *disk);
            disk->byPortNo = port;
            disk->byPhyDiskNo = phy;
            std::memcpy(disk->szDevName, name, sizeof name);
            paramLog = rec->paramLog;
        }
    }
    return first ? 0 : 1;
}

int CTarqAdvanceDataManager::CheckLunBlk(_STR_DEVICE_INFO* info, std::vector<FoundRow>& out) {
    out.clear();
    const DWORD ppb = PagesPerBlock();
    const ReadShape shape = Shape();
    if (ppb == 0 || shape.geo.K == 0) return 0;
    const auto ces = EnabledCes(info);
    // All CEs are checked before the first flash read, so a missing LUN 0 returns with out still
    // empty.
    for (const auto& [ch, ce] : ces)
        if (!Lun0Present(info, ch, ce)) return 0;
    const DWORD pages = IndexPagesInBlock();
    ReadBuffers buffers;
    // A CE holding indexes of both flags adds two rows, one per pass, and all rows of the first
    // pass come before those of the second.
    for (const BYTE mode : {BYTE{1}, BYTE{0}}) {
        for (const auto& [ch, ce] : ces) {
            for (const DWORD row : m_reservedRows) {
                const DWORD block = row / ppb, page = row % ppb;
                if (block >= BlocksPerLun()) break;
                if (page >= pages) continue;
                // The block is compared with the maximum as given, not with the per-LUN share
                // RangeSearch gets: with a maximum of 1001, block 1001 is still read here.
                if ((m_dwMaxBlock != kNoLimit && block > m_dwMaxBlock) || (m_dwMaxPage != kNoLimit && page > m_dwMaxPage))
                    continue;
                if (ReadIndexAt(m_read, m_pCoder, shape, UnitAt{ch, ce, 0, row}, mode, &buffers)) {
                    out.push_back(FoundRow{ch, ce, 0, static_cast<BYTE>(block % shape.planes), block, page});
                    break;
                }
            }
        }
    }
    return out.empty() ? 0 : 1;
}
