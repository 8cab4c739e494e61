// Hands out the flash pages that boot tables and other table images are
// written to. Three pools (A for the boot-table managers, B for the
// advance-data build, C spare) each keep a current block's pages, the pages
// parked when another block became current, and the pages handed out. New
// table blocks are chosen by block quality around the reserved positions
// (ReservedPos.h) and recorded in the embedded algorithm block map, so that
// no block is ever chosen twice.
//
// One object per production run on one port thread; the device and flash
// information are borrowed and must outlive it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "boot/AlgBlkManage.h"
#include "boot/TabTypes.h"
#include "flashconf/BaseFlashConf.h"
#include "drivemodel/DeviceInfo.h"

// GetReservedBlkList(mode, pagesPerBlock), worked out once per process:
// every run asks for the same few. The reference stays valid.
const std::vector<RESERVED_POS>& KnownReservedBlkList(DWORD mode, DWORD pagesPerBlock);

// Pages ordered and made unique by the row as a signed 32-bit number, held
// in one sorted array: a block's pages arrive in rising rows and leave from
// the front, so a set costs one allocation, not one per page.
class CTabPageSet {
public:
    using const_iterator = std::vector<TAB_PAGE_ADDR>::const_iterator;

    CTabPageSet() = default;
    // Pages in any order; of two with one row the first given stays.
    explicit CTabPageSet(const std::vector<TAB_PAGE_ADDR>& pages);

    bool empty() const { return m_head == m_pages.size(); }
    std::size_t size() const { return m_pages.size() - m_head; }
    const_iterator begin() const { return m_pages.begin() + static_cast<std::ptrdiff_t>(m_head); }
    const_iterator end() const { return m_pages.end(); }
    const TAB_PAGE_ADDR& front() const { return m_pages[m_head]; }
    bool contains(DWORD row) const;
    void clear();
    // Adds page unless its row is held already (then false, the set as it was).
    bool insert(const TAB_PAGE_ADDR& page);
    // Moves every page of other whose row this set does not hold into it;
    // the pages of rows held stay in other.
    void merge(CTabPageSet& other);
    // Drops the n lowest pages (n at most size()).
    void pop_front(std::size_t n);
    // Walks the pages in rising rows; take(page) says whether the page
    // leaves the set. Stops once take has said yes n times.
    template <typename Take>
    std::size_t TakeWhere(std::size_t n, Take take);

    static bool Less(const TAB_PAGE_ADDR& a, const TAB_PAGE_ADDR& b) {
        return static_cast<std::int32_t>(a.dwRow) < static_cast<std::int32_t>(b.dwRow);
    }

private:
    void Compact();

    std::vector<TAB_PAGE_ADDR> m_pages;
    std::size_t m_head = 0;  // pages before it have left
};

template <typename Take>
std::size_t CTabPageSet::TakeWhere(std::size_t n, Take take) {
    Compact();
    std::size_t taken = 0, kept = 0, i = 0;
    for (; i < m_pages.size() && taken < n; ++i) {
        if (take(m_pages[i]))
            ++taken;
        else
            m_pages[kept++] = m_pages[i];
    }
    if (taken != 0) {
        const auto rest = m_pages.begin() + static_cast<std::ptrdiff_t>(i);
        m_pages.erase(std::move(rest, m_pages.end(), m_pages.begin() + static_cast<std::ptrdiff_t>(kept)),
                      m_pages.end());
    }
    return taken;
}

class CAddrManagerBasic {
public:
    using PageSet = CTabPageSet;
    // Per-LUN store: one page set per LUN key.
    using LunStore = std::map<DWORD, PageSet>;

    CAddrManagerBasic() = default;
    virtual ~CAddrManagerBasic() = default;
    CAddrManagerBasic(const CAddrManagerBasic&) = delete;
    CAddrManagerBasic& operator=(const CAddrManagerBasic&) = delete;

    // Stores the records and the quality cap, builds the reserved map (mode 3
    // for flash kind "ED3") and names the algorithm block map. False for a
    // null record or a zero REAL_PAGE_OF_BLOCK.
    bool Init(const _STR_DEVICE_INFO* pSlcDevInfo, CBaseFlashConf* pBasicFlashInfo, WORD qualityCap,
              const std::string& name);

    // Makes pages (all of one block and LUN key) pool A's current set and
    // records the block with kind 0; the former current set is parked. False,
    // and nothing changed, for an empty list or pages of two blocks.
    bool SetCurTabBlk(const std::vector<TAB_PAGE_ADDR>& pages);
    // Pool A. Success means req.dwCount pages were appended to out (pages
    // appended before a failure stay there).
    bool AllocTabPage(const TAB_BLK_REQ& req, std::vector<TAB_PAGE_ADDR>& out);
    // Pool B: reserved-position pages of the current block, or plain pages.
    bool AllocTabBlk(const TAB_BLK_REQ& req, std::vector<TAB_PAGE_ADDR>& out);
    bool AllocTabBlkEx(const TAB_BLK_REQ& req, std::vector<TAB_PAGE_ADDR>& out);

    // The reserved position of a row; null when the row is none.
    const RESERVED_POS* FindReservedPos(DWORD row) const;
    // The reserved positions inside the page, by their block's number in 16
    // bits, each block's in the order of the reserved list.
    const std::vector<RESERVED_POS>& ReservedPositions() const { return m_reserved; }
    // Those of the block numbered block (in 16 bits); empty when none.
    std::span<const RESERVED_POS> ReservedOfBlock(WORD block) const;
    CAlgBlkManage& GetAlgBlkManage() { return m_algBlkManage; }
    const CAlgBlkManage& GetAlgBlkManage() const { return m_algBlkManage; }
    // Pool 0 = A, 1 = B, 2 = C.
    const PageSet& CurrentSet(std::size_t pool) const { return m_pools.at(pool).current; }
    const LunStore& ParkedStore(std::size_t pool) const { return m_pools.at(pool).parked; }
    const LunStore& HandedOutStore(std::size_t pool) const { return m_pools.at(pool).handedOut; }

private:
    struct Pool {
        PageSet current;
        LunStore handedOut;
        LunStore parked;
    };
    enum class Taking { Plain, Reserved };

    bool Ready(const char* where) const;
    void BuildReservedMap(const std::vector<RESERVED_POS>& list);
    void Park(Pool& pool);
    // Both move pages from set to out (ascending rows) and record them as
    // handed out; they return how many they took.
    DWORD TakePages(Pool& pool, DWORD n, PageSet& set, std::vector<TAB_PAGE_ADDR>& out);
    DWORD TakeReservedPages(Pool& pool, DWORD n, PageSet& set, std::vector<TAB_PAGE_ADDR>& out);
    DWORD Take(Taking taking, Pool& pool, DWORD n, PageSet& set, std::vector<TAB_PAGE_ADDR>& out);
    DWORD TakeParked(Taking taking, Pool& pool, DWORD lunKey, DWORD n, std::vector<TAB_PAGE_ADDR>& out);
    bool AllocFromNewBlk(const TAB_BLK_REQ& req, DWORD remaining, std::vector<TAB_PAGE_ADDR>& out);
    bool AllocPoolB(const TAB_BLK_REQ& req, Taking taking, std::vector<TAB_PAGE_ADDR>& out);
    bool FindNewTabBlk(const TAB_BLK_REQ& req, PageSet& found);
    // The LUN's record when it exists and the geometry allows a search.
    const CLunDevInfo* SearchableLun(DWORD lunKey, const char* where) const;
    bool FindBlkByQuality(DWORD lunKey, PageSet& found);
    bool FindBlkBesideTab(DWORD lunKey, PageSet& found);
    // Whether block may become a table block at threshold quality (inclusive).
    bool Eligible(DWORD lunKey, const CLunDevInfo& lun, DWORD block, DWORD maxQuality) const;
    bool HasUsableReservedPos(DWORD block, const std::vector<BYTE>& flags) const;
    void AddGoodPages(DWORD lunKey, DWORD block, const std::vector<BYTE>& flags, PageSet& found) const;
    const std::vector<BYTE>& PlaneFlags(const CLunDevInfo& lun, DWORD block) const;
    DWORD TotalBlocks() const;

    std::array<Pool, 3> m_pools;
    CAlgBlkManage m_algBlkManage;
    CBaseFlashConf* m_pBasicFlashInfo = nullptr;
    const _STR_DEVICE_INFO* m_pSlcDevInfo = nullptr;
    std::vector<RESERVED_POS> m_reserved;
    DWORD m_reservedPagesPerBlock = 0;  // what m_reserved was grouped by
    WORD m_qualityCap = 0;
};
