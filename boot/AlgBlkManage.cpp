/*
 * Keeps a list of table blocks with the kinds each one holds, reached through two maps that must
 * agree: one leads from channel, CE, LUN and block number to an insertion number, the other from
 * that number to the entry. AddBlk alone writes them, and AddTabMapBlk feeds it one request at a
 * time.
 */
#include "boot/AlgBlkManage.h"

#include <algorithm>

#include "boot/BootCheck.h"

void CAlgBlkManage::AddBlk(std::int32_t kind, const ALG_BLK_ADDR& addr) {
    const auto found = m_byBlock.find(KeyOf(addr));
    if (found != m_byBlock.end()) {
        ALG_BLK_ENTRY& entry = m_entries.at(found->second);
        std::int32_t* const first = entry.aKind;
        std::int32_t* const last = entry.aKind + ALG_BLK_KIND_SLOTS;
        if (std::find(first, last, kind) != last) return;
        // The slots fill from the front, so with kinds 1 to 8 recorded, a kind 9 finds no free
        // slot and is dropped without a word to the caller.
        std::int32_t* const freeSlot = std::find(first, last, ALG_BLK_KIND_FREE);
        if (freeSlot != last) *freeSlot = kind;
        return;
    }
    ALG_BLK_ENTRY entry;
    std::fill(entry.aKind, entry.aKind + ALG_BLK_KIND_SLOTS, ALG_BLK_KIND_FREE);
    entry.aKind[0] = kind;
    entry.addr = addr;
    // Entries are never removed, so the current size is the next unused number: 0 for the first
    // block, 1 for the second.
    const DWORD no = static_cast<DWORD>(m_entries.size());
    m_entries.emplace(no, entry);
    m_byBlock.emplace(KeyOf(addr), no);
}

bool CAlgBlkManage::AddTabMapBlk(const std::vector<TAB_MAP>& tabMaps) {
    bool ok = true;
    for (const TAB_MAP& tabMap : tabMaps) {
        if (!boot::Check(!tabMap.empty(), "CAlgBlkManage::AddTabMapBlk", "0 != _tabMap.size()")) {
            ok = false;
            continue;
        }
        // Every request counts: a block's first request carries a kind as
        // much as its later ones do (the boot index of a boot block is kind 0).
        for (const _STR_TAB_ADDR_INFO& info : tabMap) {
            // The page is stored but is no part of the key, so requests for several pages of a
            // block share one entry, which keeps the first page seen.
            const ALG_BLK_ADDR addr{info.byCh, info.byCe, info.byLun, 0, info.dwBlock, info.dwPage};
            AddBlk(static_cast<std::int32_t>(info.dwTabKind), addr);
        }
    }
    return ok;
}

bool CAlgBlkManage::IsBlkExist(const ALG_BLK_ADDR& addr) const { return m_byBlock.count(KeyOf(addr)) != 0; }

std::vector<ALG_BLK_ADDR> CAlgBlkManage::GetUsedBlkList() const {
    std::vector<ALG_BLK_ADDR> used;
    for (const auto& [no, entry] : m_entries) {
        if (std::find(entry.aKind, entry.aKind + ALG_BLK_KIND_SLOTS, 0) != entry.aKind + ALG_BLK_KIND_SLOTS) {
            used.push_back(entry.addr);
        }
    }
    return used;
}
