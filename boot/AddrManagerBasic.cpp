/*
 * Hands out pages of table blocks from three pools, each with a current block, parked leftovers
 * and a record of what was handed out. A request is served from the current block first, then,
 * where its reuse mode allows, from parked pages of the same LUN key, and last from newly searched
 * blocks. The search takes blocks by quality, page flags and reserved positions, and skips those
 * already recorded in m_algBlkManage. Init must succeed before pages are set or requested, as it
 * supplies the device data and the reserved positions. CTabPageSet is the sorted page list
 * underneath.
 */
#include "boot/AddrManagerBasic.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "boot/BootCheck.h"
#include "boot/ReservedPos.h"

namespace {

constexpr std::int32_t kKindBootBlk = 0;
constexpr std::int32_t kKindOtherTab = 3;
// A block without a quality record gets the highest byte value, so it fails a quality limit below
// 255.
constexpr BYTE kUnknownQuality = 0xFF;
// SetCurTabBlk and AllocTabPage work on the first pool and the AllocTabBlk pair on the second. The
// third is reached only through selector 3 in AllocFromNewBlk.
constexpr std::size_t kPoolA = 0, kPoolB = 1, kPoolC = 2;

BYTE BlockQuality(const CLunDevInfo& lun, DWORD block) {
    return block < lun.blocks.size() ? lun.blocks[block].byFlag : kUnknownQuality;
}

ALG_BLK_ADDR AddrOf(DWORD lunKey, DWORD block, DWORD page) {
    return {LunKeyCh(lunKey), LunKeyCe(lunKey), LunKeyLun(lunKey), LunKeyPlane(lunKey), block, page};
}

const CLunDevInfo* LunOf(const _STR_DEVICE_INFO* info, DWORD lunKey) {
    return GetLunDevInfo(info, LunKeyCh(lunKey), LunKeyCe(lunKey), LunKeyLun(lunKey));
}

// Stands in for the page map of a plane that has none. Being empty, it offers no usable page, so
// blocks of such a plane are not eligible.
const std::vector<BYTE> kNoFlags;

}  // namespace

// The list for a mode and page count is computed once and then shared. The returned reference
// stays good after the lock is released, because map entries do not move and none is changed or
// erased here. The lock is also held while a list is computed, so a second caller waits for it.
const std::vector<RESERVED_POS>& KnownReservedBlkList(DWORD mode, DWORD pagesPerBlock) {
    static std::mutex lock;
    static std::map<std::pair<DWORD, DWORD>, std::vector<RESERVED_POS>> known;
    const std::pair<DWORD, DWORD> key{mode, pagesPerBlock};
    std::lock_guard<std::mutex> lk(lock);
    auto it = known.find(key);
    if (it == known.end()) it = known.emplace(key, GetReservedBlkList(mode, pagesPerBlock)).first;
    return it->second;
}

// ---- CTabPageSet ----------------------------------------------------------------------

CTabPageSet::CTabPageSet(const std::vector<TAB_PAGE_ADDR>& pages) : m_pages(pages) {
    // The sort is stable and unique keeps the first of equal pages, so among duplicates the page
    // given first stays. After sorting, not Less(a, b) for neighbours means they are equal.
    std::stable_sort(m_pages.begin(), m_pages.end(), Less);
    m_pages.erase(std::unique(m_pages.begin(), m_pages.end(),
                              [](const TAB_PAGE_ADDR& a, const TAB_PAGE_ADDR& b) { return !Less(a, b); }),
                  m_pages.end());
}

// Drops the pages before m_head, which were already consumed. Code that walks m_pages from its
// real beginning, as merge does, has to call this first.
void CTabPageSet::Compact() {
    if (m_head == 0) return;
    m_pages.erase(m_pages.begin(), m_pages.begin() + static_cast<std::ptrdiff_t>(m_head));
    m_head = 0;
}

bool CTabPageSet::contains(DWORD row) const {
    // Only the row is filled in, so the lookup relies on Less ordering pages by dwRow alone.
    const TAB_PAGE_ADDR key{0, 0, 0, row, 0};
    const auto it = std::lower_bound(begin(), end(), key, Less);
    return it != end() && !Less(key, *it);
}

void CTabPageSet::clear() {
    m_pages.clear();
    m_head = 0;
}

bool CTabPageSet::insert(const TAB_PAGE_ADDR& page) {
    // Pages arriving in rising order go to the end without a search. An equal last page fails this
    // test and is refused as a duplicate below.
    if (empty() || Less(m_pages.back(), page)) {
        m_pages.push_back(page);
        return true;
    }
    const auto it = std::lower_bound(begin(), end(), page, Less);
    if (it != end() && !Less(page, *it)) return false;
    m_pages.insert(it, page);
    return true;
}

// Moves the pages of other into this set. A page present in both keeps this set's copy, and the
// duplicate stays behind in other: rows {1,3} merged with {2,3} give {1,2,3} and leave {3}. A
// caller that wants other empty must clear it, as Park does.
void CTabPageSet::merge(CTabPageSet& other) {
    if (other.empty()) return;
    if (empty()) {
        std::swap(m_pages, other.m_pages);
        std::swap(m_head, other.m_head);
        // After the swap, other holds this set's old storage, which may still contain consumed
        // pages. Clearing it also resets its head.
        other.clear();
        return;
    }
    Compact();
    other.Compact();
    std::vector<TAB_PAGE_ADDR> merged, left;
    merged.reserve(m_pages.size() + other.m_pages.size());
    auto a = m_pages.begin();
    auto b = other.m_pages.begin();
    while (a != m_pages.end() || b != other.m_pages.end()) {
        if (b == other.m_pages.end() || (a != m_pages.end() && Less(*a, *b))) {
            merged.push_back(*a++);
        } else if (a == m_pages.end() || Less(*b, *a)) {
            merged.push_back(*b++);
        } else {
            merged.push_back(*a++);
            left.push_back(*b++);
        }
    }
    m_pages = std::move(merged);
    other.m_pages = std::move(left);
}

// Consuming only moves the head, so taking a few pages at a time from a large block does not shift
// the rest. A count above the size is cut to it. Once the last page is gone the storage is cleared
// and the head returns to 0.
void CTabPageSet::pop_front(std::size_t n) {
    m_head += std::min(n, size());
    if (m_head == m_pages.size()) clear();
}

// ---- CAddrManagerBasic ----------------------------------------------------------------

bool CAddrManagerBasic::Init(const _STR_DEVICE_INFO* pSlcDevInfo, CBaseFlashConf* pBasicFlashInfo, WORD qualityCap,
                             const std::string& name) {
    const char* where = "CAddrManagerBasic::Init";
    if (!boot::Check(pSlcDevInfo != nullptr, where, "NULL != _pSlcDevInfo") ||
        !boot::Check(pBasicFlashInfo != nullptr, where, "NULL != _pBasicFlashInfo")) {
        return false;
    }
    // Both pointers are kept, not copied from, so the device info and the flash configuration must
    // outlive this manager. Pools and recorded blocks are not reset here.
    m_pSlcDevInfo = pSlcDevInfo;
    m_pBasicFlashInfo = pBasicFlashInfo;
    m_qualityCap = qualityCap;
    m_algBlkManage.SetName(name);
    const DWORD mode = pBasicFlashInfo->IsED3() ? boot::RESERVED_MODE_ED3 : 0;
    const DWORD pagesPerBlock = pBasicFlashInfo->m_tFlashParam.wRealPageOfBlock;
    BuildReservedMap(KnownReservedBlkList(mode, pagesPerBlock));
    return pagesPerBlock != 0;
}

void CAddrManagerBasic::BuildReservedMap(const std::vector<RESERVED_POS>& list) {
    m_reserved.clear();
    // Stays 0 if the check below fails, which makes ReservedOfBlock return an empty run instead of
    // dividing by zero.
    m_reservedPagesPerBlock = 0;
    const DWORD pagesPerBlock = m_pBasicFlashInfo->m_tFlashParam.wRealPageOfBlock;
    if (!boot::Check(pagesPerBlock != 0, "CAddrManagerBasic::BuildReservedMap", "0 != realPageOfBlk")) return;
    m_reservedPagesPerBlock = pagesPerBlock;
    const DWORD maxByte = m_pBasicFlashInfo->m_tFlashParam.dwMaxBytePerPage & 0xFFFFu;
    for (const RESERVED_POS& pos : list) {
        // A position counts only if 512 bytes fit behind its offset. With a maximum of 18432
        // bytes, offset 17920 is kept and 17921 is dropped.
        if (static_cast<DWORD>(pos.wOffset) + 512 > maxByte) continue;
        m_reserved.push_back(pos);
    }
    // One array in block order (the list comes in page order already, so
    // this mostly checks): a block's positions are one run, found by search.
    std::stable_sort(m_reserved.begin(), m_reserved.end(), [pagesPerBlock](const RESERVED_POS& a, const RESERVED_POS& b) {
        // The key must be computed exactly as in ReservedOfBlock, 16-bit cut included, or its
        // binary search would run over an unsorted array. The stable sort keeps the list's order
        // within a block.
        return static_cast<WORD>(a.dwPage / pagesPerBlock) < static_cast<WORD>(b.dwPage / pagesPerBlock);
    });
}

// Finds the run of positions whose page divided by the pages per block gives this block: with 256
// pages per block, page 700 belongs to block 2. The span points into m_reserved, so it is valid
// only until BuildReservedMap runs again.
std::span<const RESERVED_POS> CAddrManagerBasic::ReservedOfBlock(WORD block) const {
    const DWORD ppb = m_reservedPagesPerBlock;
    if (ppb == 0) return {};
    const auto key = [ppb](const RESERVED_POS& p) { return static_cast<WORD>(p.dwPage / ppb); };
    const auto first = std::partition_point(m_reserved.begin(), m_reserved.end(),
                                            [&](const RESERVED_POS& p) { return key(p) < block; });
    const auto last = std::partition_point(first, m_reserved.end(),
                                           [&](const RESERVED_POS& p) { return key(p) == block; });
    return {first, last};
}

const RESERVED_POS* CAddrManagerBasic::FindReservedPos(DWORD row) const {
    if (m_pBasicFlashInfo == nullptr || m_pBasicFlashInfo->m_tFlashParam.wRealPageOfBlock == 0) return nullptr;
    for (const RESERVED_POS& pos :
         ReservedOfBlock(static_cast<WORD>(row / m_pBasicFlashInfo->m_tFlashParam.wRealPageOfBlock))) {
        // The full row is compared because the block number was cut to 16 bits, so a run can also
        // hold positions of a block 65536 higher.
        if (pos.dwPage == row) return &pos;
    }
    return nullptr;
}

bool CAddrManagerBasic::Ready(const char* where) const {
    return boot::Check(m_pSlcDevInfo != nullptr && m_pBasicFlashInfo != nullptr, where, "Init ran");
}

bool CAddrManagerBasic::SetCurTabBlk(const std::vector<TAB_PAGE_ADDR>& pages) {
    if (!Ready("CAddrManagerBasic::SetCurTabBlk")) return false;
    if (pages.empty()) {
        boot::LogRefusal("CAddrManagerBasic::SetCurTabBlk", "no page given");
        return false;
    }
    const TAB_PAGE_ADDR& first = pages.front();
    // All pages are checked before anything changes, so a refused call leaves the pool and the
    // recorded blocks as they were.
    for (const TAB_PAGE_ADDR& page : pages) {
        if (page.dwLunKey != first.dwLunKey || page.dwBlock != first.dwBlock) {
            boot::LogRefusal("CAddrManagerBasic::SetCurTabBlk",
                             "pages of blocks " + std::to_string(first.dwBlock) + " and " +
                                 std::to_string(page.dwBlock) + " given as one block");
            return false;
        }
    }
    // Recording the block keeps later searches from choosing it as a new one.
    m_algBlkManage.AddBlk(kKindBootBlk, AddrOf(first.dwLunKey, first.dwBlock, 0));
    Pool& pool = m_pools[kPoolA];
    // Pages left of the previous current block must be parked first, or the assignment below would
    // lose them.
    Park(pool);
    pool.current = PageSet(pages);
    return true;
}

void CAddrManagerBasic::Park(Pool& pool) {
    if (pool.current.empty()) return;
    // The first page's LUN key stands for the whole set. That holds because a current set comes
    // from a single block, through SetCurTabBlk or a block search.
    pool.parked[pool.current.front().dwLunKey].merge(pool.current);
    pool.current.clear();  // a page already parked under its row stays parked once
}

// Takes the lowest rows first and may return fewer than n. Pages are appended to out, so what it
// already held stays, and each one is also recorded in handedOut.
DWORD CAddrManagerBasic::TakePages(Pool& pool, DWORD n, PageSet& set, std::vector<TAB_PAGE_ADDR>& out) {
    const std::size_t taken = std::min<std::size_t>(n, set.size());
    const auto first = set.begin();
    for (auto it = first; it != first + static_cast<std::ptrdiff_t>(taken); ++it) {
        pool.handedOut[it->dwLunKey].insert(*it);
        out.push_back(*it);
    }
    // Removed only after the loop, because the head move or the clear in pop_front would disturb
    // the iterators in use above.
    set.pop_front(taken);
    return static_cast<DWORD>(taken);
}

// Takes only pages whose row has a reserved position, and hands them out with that position's
// offset as dwSlotOffset. Pages taken the plain way keep the offset they came with.
DWORD CAddrManagerBasic::TakeReservedPages(Pool& pool, DWORD n, PageSet& set, std::vector<TAB_PAGE_ADDR>& out) {
    return static_cast<DWORD>(set.TakeWhere(n, [&](const TAB_PAGE_ADDR& page) {
        const RESERVED_POS* pos = FindReservedPos(page.dwRow);
        if (pos == nullptr) return false;
        TAB_PAGE_ADDR taken = page;
        taken.dwSlotOffset = pos->wOffset;
        pool.handedOut[taken.dwLunKey].insert(taken);
        out.push_back(taken);
        return true;
    }));
}

DWORD CAddrManagerBasic::Take(Taking taking, Pool& pool, DWORD n, PageSet& set, std::vector<TAB_PAGE_ADDR>& out) {
    return taking == Taking::Reserved ? TakeReservedPages(pool, n, set, out) : TakePages(pool, n, set, out);
}

DWORD CAddrManagerBasic::TakeParked(Taking taking, Pool& pool, DWORD lunKey, DWORD n,
                                    std::vector<TAB_PAGE_ADDR>& out) {
    const auto it = pool.parked.find(lunKey);
    if (it == pool.parked.end()) return 0;
    // The set is moved out and its entry erased, and only a remainder is put back, so no empty set
    // stays in the map.
    PageSet parked = std::move(it->second);
    pool.parked.erase(it);
    const DWORD taken = Take(taking, pool, n, parked, out);
    if (!parked.empty()) pool.parked[lunKey].merge(parked);
    return taken;
}

namespace {

// Selectors 0 to 3 name a pool; any other request fails before a page is
// handed out, not once the current block has run dry.
bool KnownPool(const TAB_BLK_REQ& req, const char* where) {
    if (req.dwPool <= 3) return true;
    boot::LogRefusal(where, "pool selector " + std::to_string(req.dwPool));
    return false;
}

}  // namespace

// For 10 pages with 6 in the current block and 3 parked, mode 0 takes both and gets the last one
// from a new block. Mode 1 skips the parked pages, and other modes fail once the current block
// runs short. When it returns false, pages already taken stay in out and in handedOut.
bool CAddrManagerBasic::AllocTabPage(const TAB_BLK_REQ& req, std::vector<TAB_PAGE_ADDR>& out) {
    if (!Ready("CAddrManagerBasic::AllocTabPage") || !KnownPool(req, "CAddrManagerBasic::AllocTabPage")) return false;
    Pool& pool = m_pools[kPoolA];
    DWORD taken = 0;
    // The current block is matched by LunKeyDie only, while parked pages are looked up under the
    // full LUN key.
    if (!pool.current.empty() && LunKeyDie(pool.current.front().dwLunKey) == LunKeyDie(req.dwLunKey)) {
        taken = TakePages(pool, req.dwCount, pool.current, out);
    } else {
        Park(pool);
    }
    if (taken >= req.dwCount) return true;
    DWORD missing = req.dwCount - taken;
    switch (req.dwReuseMode) {
        case 0:
            missing -= TakeParked(Taking::Plain, pool, req.dwLunKey, missing, out);
            return missing == 0 || AllocFromNewBlk(req, missing, out);
        case 1:
            return AllocFromNewBlk(req, missing, out);
        default:
            boot::LogRefusal("CAddrManagerBasic::AllocTabPage",
                             "current block short of " + std::to_string(missing) + " pages, reuse mode " +
                                 std::to_string(req.dwReuseMode) + " allows no other block");
            return false;
    }
}

bool CAddrManagerBasic::AllocTabBlk(const TAB_BLK_REQ& req, std::vector<TAB_PAGE_ADDR>& out) {
    return AllocPoolB(req, Taking::Reserved, out);
}

bool CAddrManagerBasic::AllocTabBlkEx(const TAB_BLK_REQ& req, std::vector<TAB_PAGE_ADDR>& out) {
    return AllocPoolB(req, Taking::Plain, out);
}

// Unlike AllocTabPage, a reuse mode other than 0 is not refused: it just skips the parked pages.
// The taking passed in governs the current and parked pages, while a new block follows req.dwPool,
// where selector 1 takes reserved pages and selector 2 plain ones.
bool CAddrManagerBasic::AllocPoolB(const TAB_BLK_REQ& req, Taking taking, std::vector<TAB_PAGE_ADDR>& out) {
    if (!Ready("CAddrManagerBasic::AllocTabBlk") || !KnownPool(req, "CAddrManagerBasic::AllocTabBlk")) return false;
    Pool& pool = m_pools[kPoolB];
    DWORD taken = 0;
    if (!pool.current.empty() && LunKeyDie(pool.current.front().dwLunKey) == LunKeyDie(req.dwLunKey)) {
        taken = Take(taking, pool, req.dwCount, pool.current, out);
    } else {
        Park(pool);
    }
    if (taken >= req.dwCount) return true;
    DWORD missing = req.dwCount - taken;
    if (req.dwReuseMode == 0) missing -= TakeParked(taking, pool, req.dwLunKey, missing, out);
    return missing == 0 || AllocFromNewBlk(req, missing, out);
}

bool CAddrManagerBasic::AllocFromNewBlk(const TAB_BLK_REQ& req, DWORD remaining, std::vector<TAB_PAGE_ADDR>& out) {
    Pool* pool = nullptr;
    Taking taking = Taking::Plain;
    switch (req.dwPool) {
        case 0: pool = &m_pools[kPoolA]; break;
        case 1: pool = &m_pools[kPoolB]; taking = Taking::Reserved; break;
        case 2: pool = &m_pools[kPoolB]; break;
        case 3: pool = &m_pools[kPoolC]; break;
        default:
            boot::LogRefusal("CAddrManagerBasic::AllocFromNewBlk", "pool selector " + std::to_string(req.dwPool));
            return false;
    }
    // Each round uses one new block. FindNewTabBlk records it before returning, so the next round
    // finds another, and the loop ends when enough pages are taken or no block is left. A block
    // that yields no page in a round still becomes current and is parked in the next.
    for (;;) {
        PageSet found;
        if (!FindNewTabBlk(req, found)) return false;
        const DWORD taken = Take(taking, *pool, std::min<DWORD>(remaining, static_cast<DWORD>(found.size())), found, out);
        Park(*pool);
        pool->current = std::move(found);
        if (taken >= remaining) return true;
        remaining -= taken;
    }
}

// Search mode 1 goes by quality alone. Other modes first try blocks beside recorded ones. The
// block is recorded only when it has pages, with its lowest good page, which is the front of the
// sorted set.
bool CAddrManagerBasic::FindNewTabBlk(const TAB_BLK_REQ& req, PageSet& found) {
    const bool ok = req.dwSearchMode == 1 ? FindBlkByQuality(req.dwLunKey, found)
                                          : FindBlkBesideTab(req.dwLunKey, found);
    if (!ok || found.empty()) return false;
    const TAB_PAGE_ADDR& lowest = found.front();
    m_algBlkManage.AddBlk(req.dwPool == 0 ? kKindBootBlk : kKindOtherTab,
                          AddrOf(req.dwLunKey, lowest.dwBlock, lowest.dwPage));
    return true;
}

DWORD CAddrManagerBasic::TotalBlocks() const {
    const _STR_FLASH_PARAM& p = m_pBasicFlashInfo->m_tFlashParam;
    return static_cast<DWORD>(p.wBlockOfLun) + p.wExtendBlockOfLun;
}

// The page map belongs to a plane and serves all its blocks: with 4 planes, block 10 uses map 2.
// The plane count must not be 0, which SearchableLun checks before a search starts.
const std::vector<BYTE>& CAddrManagerBasic::PlaneFlags(const CLunDevInfo& lun, DWORD block) const {
    const DWORD plane = block % m_pBasicFlashInfo->m_tFlashParam.byPlaneNum;
    return plane < lun.planePageMaps.size() ? lun.planePageMaps[plane] : kNoFlags;
}

// The quality limit is inclusive here, so callers pass a value already below the cap.
bool CAddrManagerBasic::Eligible(DWORD lunKey, const CLunDevInfo& lun, DWORD block, DWORD maxQuality) const {
    return BlockQuality(lun, block) <= maxQuality && !m_algBlkManage.IsBlkExist(AddrOf(lunKey, block, 0)) &&
           HasUsableReservedPos(block, PlaneFlags(lun, block));
}

const CLunDevInfo* CAddrManagerBasic::SearchableLun(DWORD lunKey, const char* where) const {
    const CLunDevInfo* lun = LunOf(m_pSlcDevInfo, lunKey);
    if (lun == nullptr) return nullptr;
    const _STR_FLASH_PARAM& p = m_pBasicFlashInfo->m_tFlashParam;
    if (!boot::Check(p.byPlaneNum != 0, where, "0 != phyPlnNum") ||
        !boot::Check(p.wRealPageOfBlock != 0, where, "0 != realPageOfBlk")) {
        return nullptr;
    }
    return lun;
}

// Tries rising quality limits and takes the lowest-numbered eligible block of the first limit that
// has one. With a threshold of 50 the limits are 30, 35, 40 and 45, and a cap of 40 leaves 30 and
// 35. The threshold itself is not tried.
bool CAddrManagerBasic::FindBlkByQuality(DWORD lunKey, PageSet& found) {
    const CLunDevInfo* lun = SearchableLun(lunKey, "CAddrManagerBasic::FindBlkByQuality");
    if (lun == nullptr) return false;
    const DWORD limit = GetBadBlkThreshold(m_pSlcDevInfo);
    const DWORD total = TotalBlocks();
    for (DWORD g = limit * 3 / 5; g < limit; g += 5) {
        if (g >= m_qualityCap) continue;
        for (DWORD t = 0; t < total; ++t) {
            if (!Eligible(lunKey, *lun, t, g)) continue;
            AddGoodPages(lunKey, t, PlaneFlags(*lun, t), found);
            return true;
        }
    }
    return false;
}

bool CAddrManagerBasic::FindBlkBesideTab(DWORD lunKey, PageSet& found) {
    const CLunDevInfo* lun = SearchableLun(lunKey, "CAddrManagerBasic::FindBlkBesideTab");
    if (lun == nullptr) return false;
    const DWORD planes = m_pBasicFlashInfo->m_tFlashParam.byPlaneNum;
    std::set<DWORD> groups;
    for (const auto& [no, entry] : m_algBlkManage.Entries()) {
        if (entry.addr.byCh == LunKeyCh(lunKey) && entry.addr.byCe == LunKeyCe(lunKey) &&
            entry.addr.byLun == LunKeyLun(lunKey)) {
            // Blocks with the same quotient form one group across the planes: with 4 planes, block
            // 10 is in group 2, which covers blocks 8 to 11. The set drops repeated groups and
            // visits them in rising order.
            groups.insert(entry.addr.dwBlock / planes);
        }
    }
    const DWORD total = TotalBlocks();
    // Below the cap, strictly: a neighbour of a table block needs no pass.
    const DWORD maxQuality = m_qualityCap == 0 ? 0 : m_qualityCap - 1u;
    for (const DWORD group : groups) {
        for (DWORD h = 0; h < planes; ++h) {
            const DWORD block = planes * group + h;
            // The last group may reach past the end of the LUN, hence the block check. A cap of 0
            // admits no block, neither here nor in FindBlkByQuality.
            if (block >= total || m_qualityCap == 0 || !Eligible(lunKey, *lun, block, maxQuality)) continue;
            AddGoodPages(lunKey, block, PlaneFlags(*lun, block), found);
            if (!found.empty()) return true;
        }
    }
    return FindBlkByQuality(lunKey, found);
}

// A block qualifies only if at least one reserved position falls on a page below the SLC page
// count whose flag is 0. Pages beyond the end of the flags count as unusable.
bool CAddrManagerBasic::HasUsableReservedPos(DWORD block, const std::vector<BYTE>& flags) const {
    const auto positions = ReservedOfBlock(static_cast<WORD>(block));
    const _STR_FLASH_PARAM& p = m_pBasicFlashInfo->m_tFlashParam;
    return std::any_of(positions.begin(), positions.end(), [&](const RESERVED_POS& pos) {
        const DWORD pageInBlk = pos.dwPage % p.wRealPageOfBlock;
        return pageInBlk < p.wSlcPageOfBlock && pageInBlk < flags.size() && flags[pageInBlk] == 0;
    });
}

// Adds every page flagged 0, not just those with a reserved position. With 256 pages per block,
// page 3 of block 10 gets row 2563. The slot offset starts at 0 and is set only by
// TakeReservedPages.
void CAddrManagerBasic::AddGoodPages(DWORD lunKey, DWORD block, const std::vector<BYTE>& flags,
                                     PageSet& found) const {
    const DWORD pagesPerBlock = m_pBasicFlashInfo->m_tFlashParam.wRealPageOfBlock;
    // Rows rise with the page: each goes in at the end without a search.
    for (DWORD d = 0; d < flags.size(); ++d) {
        if (flags[d] == 0) found.insert({lunKey, block, d, d + block * pagesPerBlock, 0});
    }
}
