/*
 * Chooses the boot points and free pages of a NAND boot block and builds the boot table and boot
 * index images that go there. The points lead to the pages, BuildBootTab describes the placed code
 * pages in a table, WriteBootTab describes the placed table in an index, and DupTabCopy then
 * spreads the finished index images over each other's pages. Both images live in page buffers
 * owned by m_tabBufs, so callers hold bare pointers that last no longer than the manager. With a
 * changed-ID geometry set, rows are converted just before they are encoded.
 */
#include "boot/BootTableManager/BootTableManagerTarq.h"

#include <algorithm>
#include <cstring>

#include "boot/BootCheck.h"
#include "boot/BootTableManager/BootPoint.h"
#include "common/FileOp/FileOp.h"
#include "flashconf/McuConf.h"

using boot::LogRefusal;

namespace {

// Rounds up, so CeilDiv(1025, 512) is 1536 / 512 = 3. The sum is made in 64 bits because a + b - 1
// could wrap in a DWORD, and a zero divisor gives 0 instead of a division fault.
DWORD CeilDiv(DWORD a, DWORD b) { return b == 0 ? 0 : static_cast<DWORD>((static_cast<ULONGLONG>(a) + b - 1) / b); }

}  // namespace

CBootTableManagerTarq::CBootTableManagerTarq() : m_pErrorCode(std::make_unique<CErrorCode>()) {}
CBootTableManagerTarq::~CBootTableManagerTarq() = default;

WORD CBootTableManagerTarq::GetFirstErrorCode() const { return static_cast<WORD>(m_pErrorCode->GetFirstErrorCode()); }
std::string CBootTableManagerTarq::GetPartNameOfFirstErr() const { return m_pErrorCode->GetFirstErrorKey(); }
WORD CBootTableManagerTarq::GetLastErrorCode() const { return static_cast<WORD>(m_pErrorCode->GetLastErrorCode()); }

void CBootTableManagerTarq::RecordBootError(short index) { m_pErrorCode->SetErrorCode("Boot", index); }
void CBootTableManagerTarq::RecordError(const std::string& key, short code) { m_pErrorCode->SetErrorCode(key, code); }

// To be called before LoadFlashCfg and ConvertTabAddr, which read both values. With 0 pages they
// leave points and rows as they are; with pages set but 0 planes, ConvertTabAddr refuses.
void CBootTableManagerTarq::SetChangeIdGeometry(DWORD realPages, DWORD planes) {
    m_changeIdPages = realPages;
    m_changeIdPlanes = planes;
}

// Makes one full page filled with 0xFF, so the bytes behind a shorter image keep that value. The
// manager keeps ownership; a growing m_tabBufs moves the unique_ptrs but not the arrays, so
// pointers handed out earlier stay valid.
BYTE* CBootTableManagerTarq::NewPageBuf() {
    const std::size_t len = static_cast<std::size_t>(Fp().bySectorOfPage) * 512;
    auto buf = std::make_unique<BYTE[]>(len);
    std::memset(buf.get(), 0xFF, len);
    m_tabBufs.push_back({std::move(buf), len});
    return m_tabBufs.back().bytes.get();
}

// Asks the base class about its own buffers first, then searches the page buffers made here.
// nullopt means that p lies in none of them.
std::optional<std::size_t> CBootTableManagerTarq::BytesBehind(const BYTE* p) const {
    if (const auto n = CBootTableManagerBasic::BytesBehind(p)) return n;
    for (const PageBuf& b : m_tabBufs)
        if (const auto n = BytesBehindIn(p, b.bytes.get(), b.len)) return n;
    return std::nullopt;
}

// Keeps the generated points whose page within the block is below the SLC page count. When the
// generator yields nothing, the error is recorded and the caller's vector is left untouched.
int CBootTableManagerTarq::GetBootPoint(std::vector<_STR_BOOT_POINT>& points) {
    CBootPointTarq gen;
    gen.MakeBootPoints();
    if (gen.Points().empty()) {
        RecordBootError(BOOT_ERR_NO_POINT);
        return 0;
    }
    const DWORD R = Fp().wRealPageOfBlock;
    const DWORD slc = Fp().wSlcPageOfBlock;
    points.clear();
    for (const auto& p : gen.Points()) {
        if (p.dwPage % R < slc) points.push_back(p);
    }
    return 1;
}

// Moves points from the changed-ID geometry into the drive's own, keeping block number and page
// within the block. With 256 changed-ID pages and 384 real pages per block, page 513 is block 2,
// page 1, and becomes 2 * 384 + 1 = 769. Points at or beyond the SLC page count are dropped.
// ConvertTabAddr goes the opposite way.
void CBootTableManagerTarq::LoadFlashCfg(std::vector<_STR_BOOT_POINT>& points) {
    if (m_changeIdPages == 0) return;
    const DWORD R = Fp().wRealPageOfBlock;
    const DWORD slc = Fp().wSlcPageOfBlock;
    std::vector<_STR_BOOT_POINT> out;
    for (const auto& p : points) {
        if (p.dwPage % m_changeIdPages < slc) {
            out.push_back({p.dwPage / m_changeIdPages * R + p.dwPage % m_changeIdPages, p.dwColumn});
        }
    }
    points = std::move(out);
}

// The reverse of LoadFlashCfg for rows: with 384 real and 256 changed-ID pages per block, row 769
// becomes 2 * 256 + 1 = 513. Block, page and plane are derived again from the new row so that they
// agree with it. On refusal out already holds the unconverted rows, so it must not be used.
bool CBootTableManagerTarq::ConvertTabAddr(const std::vector<TAB_PAGE_ADDR>& in,
                                           std::vector<TAB_PAGE_ADDR>& out) const {
    out = in;
    if (m_changeIdPages == 0) return true;
    if (!boot::Check(m_changeIdPlanes != 0, "ConvertTabAddr", "changed-ID plane count not 0")) return false;
    const DWORD R = Fp().wRealPageOfBlock;
    for (TAB_PAGE_ADDR& a : out) {
        const DWORD row = a.dwRow / R * m_changeIdPages + a.dwRow % R;
        a.dwRow = row;
        a.dwBlock = row / m_changeIdPages;
        a.dwPage = row % m_changeIdPages;
        // The top byte of the key holds the plane, and the low 24 bits are kept. Block 5 of a
        // flash with 2 planes gets plane 1, so the top byte becomes 0x01.
        a.dwLunKey = (a.dwLunKey & 0x00FFFFFFu) | (static_cast<DWORD>(a.dwBlock % m_changeIdPlanes) << 24);
    }
    return true;
}

// Appends the usable pages of the first boot point's block to pages without clearing it. Only the
// larger side of that point is taken: with 256 flags and the point at page 200, pages 0 to 199 are
// candidates, while with the point at page 0 they are 1 to 255. The point's own page is left out
// in both cases.
int CBootTableManagerTarq::CalcBadColCap(const std::vector<_STR_BOOT_POINT>& points,
                                         std::vector<TAB_PAGE_ADDR>& pages) {
    if (points.empty()) return 0;
    const DWORD R = Fp().wRealPageOfBlock;
    const DWORD block = points[0].dwPage / R;
    const DWORD s = points[0].dwPage % R;
    const DWORD key = LunKey(block);
    const CLunDevInfo* lun = GetLunDevInfo(m_pSlcDevInfo, m_chNo, m_ceNo, m_lunNo);
    // A missing device record or a plane without a page map adds no pages yet still returns 1; 0
    // is kept for an empty point list.
    if (lun == nullptr || LunKeyPlane(key) >= lun->planePageMaps.size()) return 1;
    const std::vector<BYTE>& flags = lun->planePageMaps[LunKeyPlane(key)];
    // Tables and code share the block with the boot points, on the larger
    // side of the first one.
    const bool below = flags.size() / 2 < s;
    for (DWORD i = below ? 0 : s + 1; i < (below ? s : static_cast<DWORD>(flags.size())); ++i) {
        if (flags[i] != 0xFF) pages.push_back({key, block, i, block * R + i, 0});
    }
    return 1;
}

// Returns the value of the first entry whose mode reaches eccMode, so the result depends on the
// order of the table. The comparison is signed: an entry of 0xFFFF counts as -1 and cannot match a
// mode of 0 to 255. 0 means that no entry reaches the mode.
WORD CBootTableManagerTarq::GetEccByLen(BYTE eccMode) {
    for (const auto& e : CMcuConf::GetInstance()->m_vecEccMode) {
        if (static_cast<std::int16_t>(e.wEccMode) >= static_cast<std::int16_t>(eccMode)) return e.wValue3;
    }
    return 0;
}

// Gathers the layout values and both code segments, checks them against the table's limits and has
// EncodeBootTable make the bytes. buf and len are set only on success, and buf stays owned by the
// manager.
int CBootTableManagerTarq::BuildBootTab(const CodePageMaps& codePages, BYTE*& buf, DWORD& len) {
    const char* where = "CBootTableManagerTarq::BuildBootTab";
    const _STR_BOOT_CFG_INFO& cfg = *m_pBootCfgInfo;
    if (cfg.dwCoreType != 0 && cfg.dwCoreType != 2 && cfg.dwCoreType != 3) {
        LogRefusal(where, "core type " + std::to_string(cfg.dwCoreType) + " has no NAND boot table");
        return 0;
    }
    const auto items = BootItemsOf(m_codeMap.segMap);
    const DWORD payload = GetUsablePayload(cfg.dwCodeDmaLen, MakeLunKey(m_chNo, m_ceNo, m_lunNo, 0),
                                           GetEccByLen(cfg.byTabEcc));
    boot::BootTableInput in;
    in.coreType = cfg.dwCoreType;
    in.tableDmaLen = cfg.wTabDmaLen;
    in.codeDmaLen = cfg.dwCodeDmaLen;
    in.tableEccMode = cfg.byTabEcc;
    in.eccEntry = CMcuConf::GetInstance()->FindEccMode(cfg.byTabEcc);
    in.usablePayload = payload;
    in.readRetry = m_pFlashOpInfo->iReadRetry == 1;
    in.extra = m_codeMap.pExtraData;
    in.extraLen = m_codeMap.dwExtraLen;
    // This is also the size of the buffer NewPageBuf makes, so the copy of the encoded table below
    // depends on this limit.
    in.maxLen = static_cast<DWORD>(Fp().bySectorOfPage) * 512;
    for (std::size_t k = 0; k < boot::BOOT_TAB_SEGMENTS; ++k) {
        boot::BootSegment& seg = in.seg[k];
        seg.items = items[k];
        // A zero-length item ends the code allocation: it and every item
        // after it have no pages, so the table describes only those before.
        std::size_t withPages = 0;
        while (withPages < seg.items.size() && codePages[k].count(withPages) != 0) ++withPages;
        // A list above the item limit is not shortened here, so that the check below refuses it.
        // Three items with pages for two are cut to two, but a list that is too long keeps its
        // full count for the message.
        if (withPages < seg.items.size() && seg.items.size() <= boot::BOOT_TAB_MAX_ITEMS) seg.items.resize(withPages);
        // Segment 0 is marked present even without items; the other one only when it has some.
        seg.present = !seg.items.empty() || k == 0;
        if (seg.items.size() > boot::BOOT_TAB_MAX_ITEMS) {
            LogRefusal(where, "segment " + std::to_string(k) + " has " + std::to_string(seg.items.size()) +
                                  " items, the table holds 4");
            RecordBootError(BOOT_ERR_LAYOUT);
            return 0;
        }
        // Each item is rounded up by itself, because it starts on a fresh unit and a fresh page.
        // With a payload of 16384 bytes, items of 20000 and 100 bytes take 2 + 1 = 3 pages,
        // although together they would fit in 2.
        DWORD units = 0;
        ULONGLONG pages = 0;
        for (std::size_t i = 0; i < seg.items.size(); ++i) {
            seg.items[i].data = PaddedItem(k, i);
            units += CeilDiv(seg.items[i].len, cfg.dwCodeDmaLen);
            pages += CeilDiv(seg.items[i].len, payload);
        }
        if (units > boot::BOOT_TAB_MAX_UNITS) {
            LogRefusal(where, "segment " + std::to_string(k) + " needs " + std::to_string(units) + " code-DMA units");
            RecordBootError(BOOT_ERR_TOO_MANY_UNITS);
            return 0;
        }
        if (pages > boot::BOOT_TAB_MAX_PAGES) {
            LogRefusal(where, "segment " + std::to_string(k) + " needs " + std::to_string(pages) + " code pages");
            RecordBootError(BOOT_ERR_LAYOUT);
            return 0;
        }
        // The reader takes the listed pages one after another as the items'
        // bytes, so the lists name the first copy of every item; listing the
        // further copies in line would put item 0 again where item 1 belongs
        // and push the later items out of the Pk entries.
        std::vector<TAB_PAGE_ADDR> ordered;
        for (const auto& [item, copies] : codePages[k]) {
            if (!copies.empty()) ordered.insert(ordered.end(), copies[0].begin(), copies[0].end());
        }
        std::vector<TAB_PAGE_ADDR> converted;
        if (!ConvertTabAddr(ordered, converted)) return 0;
        for (const auto& a : converted) seg.pages.push_back({a.dwRow, a.dwSlotOffset});
    }
    // Tested before the encoder runs, so a missing entry is reported with the mode that caused it.
    if (in.eccEntry == nullptr) {
        LogRefusal(where, "table ECC mode " + std::to_string(cfg.byTabEcc) + " is above every ECC-mode entry");
        RecordBootError(BOOT_ERR_LAYOUT);
        return 0;
    }
    std::vector<BYTE> table;
    if (!boot::EncodeBootTable(in, table)) {
        RecordBootError(BOOT_ERR_LAYOUT);
        return 0;
    }
    buf = NewPageBuf();
    std::memcpy(buf, table.data(), table.size());
    len = static_cast<DWORD>(table.size());
    return 1;
}

// Needs the pages the table was placed on and the length BuildBootTab returned. The page gets the
// same index image in each slot, one behind the other, while len is the length of a single image.
int CBootTableManagerTarq::WriteBootTab(const std::vector<TAB_PAGE_ADDR>& tabPages, DWORD tabLen, BYTE*& buf,
                                        DWORD& len) {
    std::vector<TAB_PAGE_ADDR> converted;
    if (!ConvertTabAddr(tabPages, converted)) return 0;
    boot::BootIndexInput in;
    in.infoRamAddr = m_pBootCfgInfo->dwInfoRamAddr;
    for (const auto& a : converted) in.tablePages.push_back({a.dwRow, a.dwSlotOffset});
    in.tableLen = tabLen;
    in.tableDmaLen = m_pBootCfgInfo->wTabDmaLen;
    in.tableEccMode = m_pBootCfgInfo->byTabEcc;
    in.eccEntry = CMcuConf::GetInstance()->FindEccMode(m_pBootCfgInfo->byTabEcc);
    std::array<BYTE, boot::BOOT_INDEX_LEN> index{};
    if (!boot::EncodeBootIndex(in, index)) {
        RecordBootError(BOOT_ERR_LAYOUT);
        return 0;
    }
    buf = NewPageBuf();
    for (std::size_t s = 0; s < boot::BOOT_INDEX_SLOTS; ++s) std::memcpy(buf + s * index.size(), index.data(), index.size());
    len = static_cast<DWORD>(index.size());
    return 1;
}

// Gives the index page of each block the images of the other blocks, so that one page can lead to
// several indexes. For entries in blocks 1, 2 and 3, the first page holds 1, 2, 3 from slot 0 on,
// and its own image in whatever slots remain. Only the first entry of a run with the same block is
// filled. The buffer must have room for all slots, as the pages of WriteBootTab do.
void CBootTableManagerTarq::DupTabCopy(std::vector<_STR_TAB_ADDR_INFO>& set) {
    const std::size_t n = set.size();
    bool havePrev = false;
    DWORD prevBlock = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const _STR_TAB_ADDR_INFO& e = set[i];
        if (havePrev && e.dwBlock == prevBlock) continue;
        havePrev = true;
        prevBlock = e.dwBlock;
        if (e.pData == nullptr || e.dwLen == 0) continue;
        BYTE* b = e.pData;
        // Fills the slots with the page's own image first, so those the loop below does not reach
        // still hold a valid copy. The stride here is dwLen and below BOOT_INDEX_LEN, so the two
        // must be equal, as WriteBootTab sets them.
        for (std::size_t s = 1; s < boot::BOOT_INDEX_SLOTS; ++s) std::memmove(b + s * e.dwLen, b, e.dwLen);
        std::size_t slot = 1;
        for (std::size_t step = 1; step < n && slot < boot::BOOT_INDEX_SLOTS; ++step) {
            const _STR_TAB_ADDR_INFO& o = set[(i + step) % n];
            if (o.dwBlock == e.dwBlock || o.pData == nullptr) continue;
            // Reads the other entry's slot 0, which is never overwritten in this method. The
            // result therefore does not depend on which pages were filled earlier.
            std::memmove(b + slot * boot::BOOT_INDEX_LEN, o.pData, boot::BOOT_INDEX_LEN);
            ++slot;
        }
    }
}

// The dump has to come first, because ApplyEmbeddedErrors changes the bytes behind pData in place.
// An entry without data is skipped but still counted, so b remains the boot number of the later
// ones. A failed dump is logged and does not stop the errors from being planted.
void CBootTableManagerTarq::SaveOrigBootTab() {
    const std::vector<_STR_TAB_ADDR_INFO> tabs = GetTabEntries();
    for (std::size_t b = 0; b < tabs.size(); ++b) {
        const _STR_TAB_ADDR_INFO& t = tabs[b];
        if (t.pData == nullptr) continue;
        if (!m_dumpDir.empty() && PublicW32::CreateMultiDir(m_dumpDir)) {
            const std::string path = m_dumpDir + "/origiBootTab.bin";
            if (!PublicW32::SaveBuffToFile(path.c_str(), t.pData, t.dwLen, true)) {
                LogRefusal("SaveOrigBootTab", "cannot write " + path);
            }
        }
        if (m_pEmbedErrTab != nullptr) {
            boot::ApplyEmbeddedErrors(t.pData, t.dwLen, m_pEmbedErrTab, static_cast<DWORD>(b));
        }
    }
}
