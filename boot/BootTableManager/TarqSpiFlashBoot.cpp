/*
 * Builds the SPI boot table and lays it out with the code items as requests at fixed SPI
 * addresses. MakeBootTable encodes the table once, AddBootCopy adds the requests of one copy to
 * m_tabMapList, and a final pass refuses layouts whose pieces overlap. The requests point into
 * m_table and the padded code items, so these must outlive them, and another MakeBootTable call
 * replaces both table and list.
 */
#include "boot/BootTableManager/TarqSpiFlashBoot.h"

#include <algorithm>
#include <utility>

#include "boot/BootCheck.h"
#include "common/SettingConf.h"

using boot::LogRefusal;

namespace {

// Copies 2, 3 and 4 start at 0x10000, 0x20000 and 0x30000; copy 1 and other numbers start at 0.
DWORD CopyBase(DWORD n) { return n >= 2 && n <= 4 ? 0x10000 * (n - 1) : 0; }

}  // namespace

// The return value must be checked before the list is used: after an overlap is found the list is
// still filled. byBootPointNo is left at the number of the last copy added, 1 or 4.
int CTarqSpiFlashBoot::MakeBootTable(TAB_MAP&) {
    const char* where = "CTarqSpiFlashBoot::MakeBootTable";
    if (m_pBootCfgInfo == nullptr) {
        boot::Check(false, where, "NULL != m_pBootCfgInfo");
        return 0;
    }
    m_tabMapList.clear();
    boot::SpiBootTableInput in;
    in.coreType = m_pBootCfgInfo->dwCoreType;
    in.mcuType = CSettingConf::GetInstance()->GetMcuType();
    in.items = BootItemsOf(m_codeMap.segMap);
    for (std::size_t k = 0; k < in.items.size(); ++k) {
        if (in.items[k].size() > boot::BOOT_TAB_MAX_ITEMS) {
            LogRefusal(where, "segment " + std::to_string(k) + " has " + std::to_string(in.items[k].size()) +
                                  " items, the SPI layout places 4");
            RecordBootError(BOOT_ERR_LAYOUT);
            return 0;
        }
        for (std::size_t i = 0; i < in.items[k].size(); ++i) in.items[k][i].data = PaddedItem(k, i);
    }
    if (!boot::EncodeSpiBootTable(in, m_table)) {
        RecordBootError(BOOT_ERR_LAYOUT);
        return 0;
    }
    if (m_spiInfo.ints[3] != 0) {
        m_pBootCfgInfo->byBootPointNo = 1;
        AddBootCopy(1);
    } else {
        for (DWORD n = 1; n <= 4; ++n) {
            m_pBootCfgInfo->byBootPointNo = static_cast<BYTE>(n);
            AddBootCopy(n);
        }
    }
    // Copies sit 64 KiB apart while an item may run far longer: a piece that
    // reaches into another would be overwritten when the next one is written.
    std::vector<std::pair<DWORD, DWORD>> spans;
    for (const TAB_MAP& map : m_tabMapList) {
        for (const auto& r : map) spans.emplace_back(r.dwRow, r.dwRow + r.dwLen);
    }
    // Once sorted by start, comparing neighbours is enough, since two overlapping spans imply an
    // overlapping neighbouring pair. Ends are exclusive, so touching pieces pass. With four
    // copies, item 0 of segment 0 starts at 0x200 and may fill 0xFE00 bytes before it meets the
    // second table at 0x10000.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) {
            LogRefusal(where, "SPI piece at " + std::to_string(spans[i].first) + " overlaps the one at " +
                                  std::to_string(spans[i - 1].first) + " ending at " +
                                  std::to_string(spans[i - 1].second));
            RecordBootError(BOOT_ERR_LAYOUT);
            return 0;
        }
    }
    return 1;
}

// Puts the table in a map of its own and each code item in another. Every copy points at the same
// bytes; only the addresses differ.
bool CTarqSpiFlashBoot::AddBootCopy(DWORD n) {
    const DWORD base = CopyBase(n);
    TAB_MAP tabMap;
    _STR_TAB_ADDR_INFO t;
    t.dwLen = boot::BOOT_TAB_HEAD_LEN;
    t.dwTabKind = TAB_KIND_BOOT_TAB;
    t.wDmaLen = static_cast<WORD>(boot::SPI_TAB_CHECKED_LEN);
    t.dwRow = t.dwRowAgain = base;
    t.pData = m_table.data();
    (void)tabMap.Insert(t);
    m_tabMapList.push_back(std::move(tabMap));
    static constexpr DWORD kItemOffset[4] = {0, 0x40000, 0x60000, 0x70000};
    for (const auto& [key, items] : m_codeMap.segMap) {
        const std::size_t k = key == ZelTableManager::CORE_G3 ? 0 : 1;
        for (std::size_t i = 0; i < items.size() && i < 4; ++i) {
            const DWORD len = items[i].dwDataLen;
            // Rounds up, so an item of length 0 has no pieces and its empty map is not added to
            // the list.
            const DWORD chunks = (len + CHUNK - 1) / CHUNK;
            // Item 1 of segment 1 in copy 2 starts at 0x80200 + 0x40000 + 0x10000 = 0xD0200.
            const DWORD start = (k == 0 ? 0x200 : 0x80200) + kItemOffset[i] + base;
            TAB_MAP map;
            for (DWORD j = 0; j < chunks; ++j) {
                _STR_TAB_ADDR_INFO r;
                const DWORD rest = len - j * CHUNK;
                // Only the last piece is rounded up, to whole 512-byte units. An item of 40000
                // bytes gives two pieces of 16384 and a rest of 7232, sent as 7680; the extra
                // bytes come from the padded item.
                r.dwLen = j + 1 < chunks ? CHUNK : (rest + 511) / 512 * 512;
                r.dwTabKind = k == 0 ? TAB_KIND_MAIN_CODE_SEG0 : TAB_KIND_MAIN_CODE_SEG1;
                r.wPieceCnt = static_cast<WORD>(chunks);
                r.wPieceNo = static_cast<WORD>(j);
                r.dwRow = r.dwRowAgain = start + j * CHUNK;
                r.pData = const_cast<BYTE*>(PaddedItem(k, i)) + static_cast<std::size_t>(j) * CHUNK;
                (void)map.Insert(r);
            }
            if (!map.empty()) m_tabMapList.push_back(std::move(map));
        }
    }
    return true;
}
