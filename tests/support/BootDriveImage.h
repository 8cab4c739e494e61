// A drive's boot area laid out with the boot writer's own encoders on a fake
// driver: a boot index at a candidate position, the boot table it points to
// and the code pages of both segments, the G3 UDP item in segment 0 and the
// G0 UDP item in segment 1. Tests change the layout, then rewrite stored
// bytes with or without sealing the checks again.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "boot/BootTableFormat.h"
#include "common/Checksum.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/AnalysisLayer/BootAnalyzer/BootMirrorDataMgr.h"
#include "tests/support/FakeFlashDriver.h"

namespace mirrortest {

constexpr DWORD kPageLen = 18336;  // data and spare of a 16 KiB page
constexpr WORD kRealPages = 256;

struct CodeItemDesc {
    DWORD len;
    DWORD ramAddr;
    BYTE fill;  // items other than the UDP images carry a counting pattern from this seed
};

struct BootLayout {
    DIE_ROW index{0, 0, 0, 0};
    DWORD indexColumn = 0;
    DWORD tableRow = 768;
    WORD tableColumn = 0;
    WORD dma = 512;   // table and code DMA length
    DWORD unitsPerPage = 8;
    DWORD codeRow = 1024;  // code pages follow one another from here, column 0
    BYTE eccMode = 40;
    // Segment 0 (G3): the main code, then the G3 UDP item; segment 1 (G0):
    // the G0 UDP item, then another code item.
    std::vector<CodeItemDesc> seg0{{51200, 0x400000, 1}, {8704, osmerel::G3_UDP_RAM_ADDR, 0}};
    std::vector<CodeItemDesc> seg1{{1024, osmerel::G0_UDP_RAM_ADDR, 0}, {2048, 0x460000, 7}};
};

class BootDriveImage {
public:
    BootDriveImage(FakeFlashDriver& drv, const BootLayout& layout) : m_drv(drv), m_layout(layout) {
        for (std::size_t i = 0; i < g3.bytes.size(); ++i) g3.bytes[i] = static_cast<BYTE>(i * 7 + 3);
        for (std::size_t i = 0; i < g0.bytes.size(); ++i) g0.bytes[i] = static_cast<BYTE>(i * 5 + 1);
    }

    // Lays the boot area out on the driver; false when an encoder refuses.
    bool Build() {
        const BootLayout& L = m_layout;
        static const McuConf::_STR_ECC_MODE ecc{40, 1, 70, 0};
        boot::BootTableInput in;
        in.coreType = 2;
        in.tableDmaLen = L.dma;
        in.codeDmaLen = L.dma;
        in.tableEccMode = L.eccMode;
        in.eccEntry = &ecc;
        in.usablePayload = L.unitsPerPage * L.dma;
        DWORD row = L.codeRow;
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& descs = k == 0 ? L.seg0 : L.seg1;
            items[k].clear();
            for (const CodeItemDesc& s : descs) items[k].push_back(ItemBytes(s));
            in.seg[k].present = true;
            for (std::size_t i = 0; i < descs.size(); ++i) {
                in.seg[k].items.push_back({items[k][i].data(), descs[i].len, descs[i].ramAddr, i == 0, false, false});
                // Every item's pages, as the writer programs them.
                for (DWORD ofs = 0; ofs < descs[i].len; ofs += in.usablePayload) {
                    const DWORD n = std::min(in.usablePayload, descs[i].len - ofs);
                    m_drv.Put({L.index.ch, L.index.ce, L.index.lun, row}, 0, items[k][i].data() + ofs, n);
                    in.seg[k].pages.push_back({row++, 0});
                }
            }
        }
        if (!boot::EncodeBootTable(in, table)) return false;
        boot::SealBootTable(table.data(), table.size());
        m_drv.Put(Die(L.tableRow), L.tableColumn, table);

        boot::BootIndexInput idx;
        idx.tablePages = {{L.tableRow, L.tableColumn}};
        idx.tableLen = static_cast<DWORD>(table.size());
        idx.tableDmaLen = L.dma;
        idx.tableEccMode = L.eccMode;
        idx.eccEntry = &ecc;
        if (!boot::EncodeBootIndex(idx, index)) return false;
        m_drv.Put(L.index, L.indexColumn, index.data(), index.size());
        return true;
    }

    // The fly code of a segment: its items one after the other.
    std::vector<BYTE> FlyCode(std::size_t k) const {
        std::vector<BYTE> out;
        for (const auto& it : items[k]) out.insert(out.end(), it.begin(), it.end());
        return out;
    }

    // Rewrites stored index bytes; reseal puts the check byte right again.
    void RewriteIndex(std::size_t ofs, const std::vector<BYTE>& bytes, bool reseal) {
        BYTE* p = m_drv.At(m_layout.index, m_layout.indexColumn);
        std::copy(bytes.begin(), bytes.end(), p + ofs);
        if (reseal) p[boot::idx::CHECK] = PublicW32::CalcXorByte(p, boot::idx::CHECK);
    }
    // Rewrites stored table bytes; reseal puts the check byte right again.
    void RewriteTable(std::size_t ofs, const std::vector<BYTE>& bytes, bool reseal) {
        BYTE* p = m_drv.At(Die(m_layout.tableRow), m_layout.tableColumn);
        std::copy(bytes.begin(), bytes.end(), p + ofs);
        if (reseal) boot::SealBootTable(p, table.size());
        std::copy_n(p, table.size(), table.begin());
    }

    DIE_ROW Die(DWORD row) const { return {m_layout.index.ch, m_layout.index.ce, m_layout.index.lun, row}; }

    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    std::array<std::vector<std::vector<BYTE>>, 2> items;  // item bytes by segment
    std::vector<BYTE> table;
    std::array<BYTE, boot::BOOT_INDEX_LEN> index{};

private:
    std::vector<BYTE> ItemBytes(const CodeItemDesc& s) const {
        std::vector<BYTE> out(s.len, 0);
        if (s.ramAddr == osmerel::G3_UDP_RAM_ADDR) {
            std::copy_n(g3.bytes.begin(), std::min<std::size_t>(s.len, g3.bytes.size()), out.begin());
        } else if (s.ramAddr == osmerel::G0_UDP_RAM_ADDR) {
            std::copy_n(g0.bytes.begin(), std::min<std::size_t>(s.len, g0.bytes.size()), out.begin());
        } else {
            for (std::size_t i = 0; i < s.len; ++i) out[i] = static_cast<BYTE>(s.fill + i);
        }
        return out;
    }

    FakeFlashDriver& m_drv;
    BootLayout m_layout;
};

// A flash configuration of the fake drive's geometry, whatever files lie
// behind its flash ID (none for the empty one).
inline std::unique_ptr<CBaseFlashConf> MakeBootFlash(BYTE luns, WORD realPages = kRealPages,
                                                     const std::string& flashId = "") {
    auto flash = std::make_unique<CBaseFlashConf>(flashId, "", "", "", "");
    _STR_FLASH_PARAM& p = flash->m_tFlashParam;
    p.byLunOfChip = luns;
    p.wRealPageOfBlock = realPages;
    p.wPageOfBlock = realPages;
    p.dwMaxBytePerPage = kPageLen;
    p.bySectorOfPage = 32;
    return flash;
}

}  // namespace mirrortest
