// Re-reads the requests of a boot build and checks them against what the
// boot ROM expects: every boot index against its block's boot-table
// requests, every boot table against the code items and code requests, and
// the bytes every code request carries. Failures are gtest failures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "boot/BootTableFormat.h"
#include "boot/BootTableManager/BootTypes.h"
#include "boot/TabTypes.h"
#include "codemanage/CodeTypes.h"
#include "common/Checksum.h"

namespace boottest {

struct ReparseExpect {
    DWORD coreType = 0;
    DWORD tabDmaLen = 512;
    DWORD codeDmaLen = 1024;
    DWORD infoRamAddr = 0;
    DWORD payload = 0;      // usable code-page payload
    DWORD realPages = 256;  // drive geometry
    DWORD romPages = 0;     // changed-ID geometry the rows are stored in; 0: the drive's
    const ZelTableManager::CODE_MAP* codeMap = nullptr;
    bool checkCodeBytes = true;
};

// What a build on the boot layout cfg must hold: the layout's core type, DMA
// lengths and info RAM address, the code pages' payload at the code ECC
// mode's parity, the drive's pages per block and the code map.
inline ReparseExpect ExpectOf(const _STR_BOOT_CFG_INFO& cfg, WORD codeParity, DWORD maxBytePerPage,
                              BYTE sectorsPerPage, DWORD realPages, const ZelTableManager::CODE_MAP* codeMap) {
    ReparseExpect e;
    e.coreType = cfg.dwCoreType;
    e.tabDmaLen = cfg.wTabDmaLen;
    e.codeDmaLen = cfg.dwCodeDmaLen;
    e.infoRamAddr = cfg.dwInfoRamAddr;
    e.payload = boot::UsablePagePayload(cfg.dwCodeDmaLen, codeParity, 0, maxBytePerPage, sectorsPerPage, 0);
    e.realPages = realPages;
    e.codeMap = codeMap;
    return e;
}

inline DWORD RomRow(const ReparseExpect& e, DWORD row) {
    return e.romPages == 0 ? row : row / e.realPages * e.romPages + row % e.realPages;
}

// Checks one manager's map (one boot point).
inline void ReparseBoot(const TAB_MAP& map, const ReparseExpect& e) {
    std::map<DWORD, std::vector<_STR_TAB_ADDR_INFO>> byBoot[8];  // kind -> boot number -> requests
    for (const auto& r : map) byBoot[r.dwTabKind & 7][r.dwBootNo].push_back(r);
    ASSERT_FALSE(byBoot[TAB_KIND_BOOT_INDEX].empty()) << "no boot index";
    for (const auto& [b, indexes] : byBoot[TAB_KIND_BOOT_INDEX]) {
        SCOPED_TRACE("boot " + std::to_string(b));
        const auto& tabs = byBoot[TAB_KIND_BOOT_TAB][b];
        ASSERT_FALSE(tabs.empty());
        ASSERT_LE(tabs.size(), 3u);
        for (const auto& ix : indexes) {
            ASSERT_EQ(ix.dwLen, 32u);
            boot::BootIndexRecord rec;
            ASSERT_TRUE(boot::DecodeBootIndex(ix.pData, 32, rec));
            EXPECT_EQ(rec.infoRamAddr, e.infoRamAddr);
            EXPECT_EQ(ix.pData[31], PublicW32::CalcXorByte(ix.pData, 31));
            for (std::size_t s = 1; s < 4; ++s) EXPECT_EQ(std::memcmp(ix.pData, ix.pData + 32 * s, 32), 0);
            for (std::size_t k = 0; k < 3; ++k) {
                if (k < tabs.size()) {
                    EXPECT_EQ(rec.rows[k], RomRow(e, tabs[k].dwRow));
                    EXPECT_EQ(rec.units[k], 0u + (tabs[0].dwLen + e.tabDmaLen - 1) / e.tabDmaLen);
                } else {
                    EXPECT_EQ(rec.rows[k], 0u);
                    EXPECT_EQ(rec.units[k], 0u);
                }
            }
            EXPECT_EQ(rec.column, tabs.back().dwColumn);
            EXPECT_EQ(rec.tableDmaLen, e.tabDmaLen);
        }
        // The table and its lists against the code requests of this boot.
        boot::BootTableInfo info;
        ASSERT_TRUE(boot::DecodeBootTable(tabs[0].pData, tabs[0].dwLen, info));
        EXPECT_EQ(info.bootMode, e.coreType == 0 ? 1 : 3);
        EXPECT_EQ(info.present[1], e.coreType == 0 ? 0 : 1);
        if (e.codeMap == nullptr) continue;
        for (const auto& [key, items] : e.codeMap->segMap) {
            const std::size_t k = key == ZelTableManager::CORE_G3 ? 0 : 1;
            SCOPED_TRACE("segment " + std::to_string(k));
            const auto& seg = info.seg[k];
            DWORD xorSum = 0, pages = 0, listed = 0;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const auto& it = items[i];
                const DWORD units = (it.dwDataLen + e.codeDmaLen - 1) / e.codeDmaLen;
                EXPECT_EQ(seg.units[i], units);
                EXPECT_EQ(seg.ramAddr[i], it.segInfo.RamAddr());
                if (it.segInfo.byUdpFlag != 1 && it.segInfo.byIdentifyFlag != 1) {
                    std::vector<BYTE> padded(static_cast<std::size_t>(units) * e.tabDmaLen, 0);
                    std::memcpy(padded.data(), it.pData, std::min<std::size_t>(it.dwDataLen, padded.size()));
                    xorSum ^= PublicW32::CalcXorDword(padded.data(), padded.size());
                }
                if (it.segInfo.byMainCode == 1) {
                    DWORD first = 0;
                    std::memcpy(&first, it.pData, 4);
                    EXPECT_EQ(seg.mainCode, (PublicW32::SwapDword(first) & 0xFFFFFFu) << 1);
                }
                pages += (it.dwDataLen + e.payload - 1) / e.payload;
            }
            EXPECT_EQ(seg.xorSum, xorSum);
            EXPECT_EQ(seg.pageCnt, pages);
            // The listed pages, read one after another, must give the items
            // in item order, one copy each: listed page j holds the piece of
            // the item that a reader reaching page j expects.
            std::size_t j = 0;
            for (std::size_t i = 0; i < items.size() && e.payload != 0; ++i) {
                const auto& it = items[i];
                const DWORD kind = boot::CodeTabKind(k, it.segInfo.byMainCode == 1);
                for (DWORD off = 0; off < it.dwDataLen; off += e.payload, ++j) {
                    if (j >= seg.pages.size()) break;
                    const auto& p = seg.pages[j];
                    const _STR_TAB_ADDR_INFO* hit = nullptr;
                    for (const auto& r : byBoot[kind][b]) {
                        if (RomRow(e, r.dwRow) == p.row && r.dwColumn == p.column) hit = &r;
                    }
                    ASSERT_NE(hit, nullptr) << "listed page " << j << " (row " << p.row << ") is no page of item " << i;
                    EXPECT_EQ(hit->wPieceNo, off / e.payload) << "listed page " << j;
                    const std::size_t n = std::min<std::size_t>(it.dwDataLen - off, 64);
                    EXPECT_EQ(std::memcmp(hit->pData, it.pData + off, n), 0) << "listed page " << j << " of item " << i;
                    ++listed;
                }
            }
            EXPECT_EQ(listed, pages);
            EXPECT_EQ(seg.offH, k == 0 ? 120u : info.seg[0].offC + 2 * info.seg[0].pageCnt);
            EXPECT_EQ(seg.offL, seg.offH + 2 * pages);
            EXPECT_EQ(seg.offC, seg.offL + 2 * pages);
        }
        const DWORD content = 120 + 6 * (info.seg[0].pageCnt + info.seg[1].pageCnt) +
                              (info.extraOff != 0 ? e.codeMap->dwExtraLen : 0);
        EXPECT_EQ(tabs[0].dwLen % e.tabDmaLen, 0u);
        EXPECT_EQ(tabs[0].dwLen, (content + e.tabDmaLen - 1) / e.tabDmaLen * e.tabDmaLen);
    }
    // Each code request carries the item bytes from j * payload, zeros after.
    if (e.codeMap == nullptr || !e.checkCodeBytes) return;
    for (const auto& r : map) {
        if (r.dwTabKind < 2) continue;
        const std::size_t k = (r.dwTabKind == 3 || r.dwTabKind == 7) ? 1 : 0;
        const auto key = k == 0 ? ZelTableManager::CORE_G3 : ZelTableManager::CORE_G0;
        bool matched = false;
        for (const auto& it : e.codeMap->segMap.at(key)) {
            if (boot::CodeTabKind(k, it.segInfo.byMainCode == 1) != r.dwTabKind) continue;
            const DWORD off = r.wPieceNo * e.payload;
            if (off >= it.dwDataLen) continue;
            const DWORD bytes = std::min(e.payload, it.dwDataLen - off);
            if (r.wPieceCnt != (it.dwDataLen + e.payload - 1) / e.payload) continue;
            // A request shorter than this item's piece belongs to another item.
            if (bytes > r.dwLen) continue;
            if (std::memcmp(r.pData, it.pData + off, bytes) != 0) continue;
            matched = std::all_of(r.pData + bytes, r.pData + r.dwLen, [](BYTE x) { return x == 0; }) ||
                      bytes == r.dwLen;
            if (matched) break;
        }
        EXPECT_TRUE(matched) << "code request at row " << r.dwRow << " piece " << r.wPieceNo;
    }
}

}  // namespace boottest
