/*
 * Packs boot indexes and boot tables into bytes, unpacks them again and works out how code spreads
 * over pages. For NAND, UsablePagePayload gives the payload from which CodePagePieces cuts an item
 * and EncodeBootTable counts its pages, so both must get the same value. ApplyEmbeddedErrors may
 * then alter the table, and SealBootTable comes last because its check byte covers all the rest.
 * The NAND and SPI encoders share PutItemFields. No state is kept between calls.
 */
#include "boot/BootTableFormat.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "boot/BootCheck.h"
#include "common/Checksum.h"
#include "deviceio/CdbFields.h"

namespace boot {

using CdbFields::GetLe16;
using CdbFields::GetLe32;
using CdbFields::PutLe16;
using CdbFields::PutLe32;

namespace {

// The sum is formed in 64 bits, so lengths near 4 GiB do not wrap before the division; 0 gives 0
// and 1025 by 512 gives 3. b must not be 0, which callers check first.
DWORD CeilDiv(ULONGLONG a, DWORD b) { return static_cast<DWORD>((a + b - 1) / b); }

// XOR of the little-endian dwords of the first cover bytes of an item; bytes
// beyond the item count as 0, so a last partial unit never reads past it.
DWORD XorDwordCovered(const BYTE* data, DWORD len, ULONGLONG cover) {
    const ULONGLONG have = std::min<ULONGLONG>(len, cover);
    const std::size_t whole = static_cast<std::size_t>(have & ~static_cast<ULONGLONG>(3));
    DWORD x = PublicW32::CalcXorDword(data, whole);
    // A tail of 1 to 3 bytes is padded with zeros, but counts only if its whole dword lies within
    // cover. With len 6 and cover 512, bytes 4 and 5 form a last dword; with cover 6 they are left
    // out.
    if (have > whole && whole + 4 <= cover) {  // have > whole implies data != null
        BYTE tail[4] = {};
        std::memcpy(tail, data + whole, static_cast<std::size_t>(have - whole));
        x ^= GetLe32(tail);
    }
    return x;
}

// The first dword of the item byte-swapped, its low 24 bits shifted left by one.
DWORD MainCodeWord(const BootCodeItem& item) {
    // An item shorter than 4 bytes is padded with zeros, and an empty one, whose data may be null,
    // is not read. Bytes 01 02 03 04 load as 0x04030201, swap to 0x01020304, mask to 0x020304 and
    // shift to 0x040608.
    BYTE first[4] = {};
    if (item.len != 0) std::memcpy(first, item.data, std::min<DWORD>(item.len, 4));
    return (PublicW32::SwapDword(GetLe32(first)) & 0x00FFFFFFu) << 1;
}

bool ItemsReadable(const std::vector<BootCodeItem>& items, const char* where) {
    for (const BootCodeItem& item : items) {
        if (!Check(item.data != nullptr || item.len == 0, where, "code item data present")) return false;
    }
    return true;
}

// Fields shared by the NAND and SPI tables: unit counts, RAM addresses, the
// XOR sum and the main-code word of segment k.
bool PutItemFields(BYTE* head, std::size_t k, const std::vector<BootCodeItem>& items, DWORD unitLen,
                   DWORD sumUnitLen, DWORD* totalUnits, const char* where) {
    // Each segment has four slots, so item 2 of segment 1 lands at UNITS + 12 and RAM_ADDR + 24. A
    // fifth item of segment 0 would overwrite the first slot of segment 1.
    if (items.size() > BOOT_TAB_MAX_ITEMS) {
        LogRefusal(where, "segment " + std::to_string(k) + " has " + std::to_string(items.size()) +
                              " code items, the table holds 4");
        return false;
    }
    if (!ItemsReadable(items, where)) return false;
    DWORD sum = 0;
    DWORD mainCode = 0;
    ULONGLONG total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const BootCodeItem& item = items[i];
        const DWORD units = CeilDiv(item.len, unitLen);
        total += units;
        // The count is stored in 16 bits; a larger one would lose its high bits.
        if (units > 0xFFFF) {
            LogRefusal(where, "code item of " + std::to_string(item.len) + " bytes needs " + std::to_string(units) +
                                  " units");
            return false;
        }
        PutLe16(head + tab::UNITS + 8 * k + 2 * i, static_cast<WORD>(units));
        PutLe32(head + tab::RAM_ADDR + 16 * k + 4 * i, item.ramAddr);
        // A udp or identify item still gets its unit count and RAM address, but stays out of the
        // sum. The extent summed is units times sumUnitLen: 3 units with 512 cover 1536 bytes,
        // whatever unitLen was.
        if (!item.udp && !item.identify) {
            sum ^= XorDwordCovered(item.data, item.len, static_cast<ULONGLONG>(units) * sumUnitLen);
        }
        if (item.mainCode) mainCode = MainCodeWord(item);
    }
    PutLe32(head + tab::XOR_SUM + 4 * k, sum);
    PutLe32(head + tab::MAIN_CODE + 4 * k, mainCode);
    *totalUnits = static_cast<DWORD>(std::min<ULONGLONG>(total, 0xFFFFFFFFu));
    return true;
}

}  // namespace

BYTE EccFlag(const McuConf::_STR_ECC_MODE& entry) { return static_cast<BYTE>(entry.wValue4); }

bool EncodeBootIndex(const BootIndexInput& in, std::array<BYTE, BOOT_INDEX_LEN>& out) {
    const char* where = "EncodeBootIndex";
    if (in.tablePages.empty() || in.tablePages.size() > BOOT_INDEX_MAX_PAGES) {
        LogRefusal(where, std::to_string(in.tablePages.size()) + " boot-table pages, the index holds 1 to 3");
        return false;
    }
    if (!Check(in.tableDmaLen != 0, where, "table DMA length not 0")) return false;
    if (in.eccEntry == nullptr) {
        LogRefusal(where, "no ECC-mode entry for table ECC mode " + std::to_string(in.tableEccMode));
        return false;
    }
    const DWORD units = CeilDiv(in.tableLen, in.tableDmaLen);
    if (units > 0xFF) {
        LogRefusal(where, "table of " + std::to_string(in.tableLen) + " bytes is " + std::to_string(units) +
                              " DMA units, the index holds 255");
        return false;
    }
    out.fill(0);
    PutLe32(&out[idx::SIGNATURE], BOOT_INDEX_SIGNATURE);
    PutLe32(&out[idx::INFO_RAM], in.infoRamAddr);
    for (std::size_t k = 0; k < in.tablePages.size(); ++k) {
        PutLe32(&out[idx::ROWS + 4 * k], in.tablePages[k].row);
        out[idx::UNITS + k] = static_cast<BYTE>(units);
        // The index has one column for up to three pages, so each pass overwrites it and the last
        // page's column remains; pages with different columns cannot be expressed.
        PutLe16(&out[idx::COLUMN], static_cast<WORD>(in.tablePages[k].column));
    }
    PutLe16(&out[idx::DMA_LEN], in.tableDmaLen);
    const bool flagOne = EccFlag(*in.eccEntry) == 1;
    out[idx::FLAGS] = flagOne ? 0x16 : 0x17;
    out[idx::ECC_MODE] = flagOne ? 7 : in.tableEccMode;
    out[idx::CHECK] = PublicW32::CalcXorByte(out.data(), idx::CHECK);
    return true;
}

// out is written only after length, signature and check byte pass. Page slots that EncodeBootIndex
// left empty come back as 0.
bool DecodeBootIndex(const BYTE* data, std::size_t len, BootIndexRecord& out) {
    if (data == nullptr || len < BOOT_INDEX_LEN) return false;
    if (GetLe32(data + idx::SIGNATURE) != BOOT_INDEX_SIGNATURE) return false;
    if (PublicW32::CalcXorByte(data, idx::CHECK) != data[idx::CHECK]) return false;
    out.infoRamAddr = GetLe32(data + idx::INFO_RAM);
    for (std::size_t k = 0; k < BOOT_INDEX_MAX_PAGES; ++k) {
        out.rows[k] = GetLe32(data + idx::ROWS + 4 * k);
        out.units[k] = data[idx::UNITS + k];
    }
    out.column = GetLe16(data + idx::COLUMN);
    out.tableDmaLen = GetLe16(data + idx::DMA_LEN);
    out.flags = data[idx::FLAGS];
    out.eccMode = data[idx::ECC_MODE];
    return true;
}

std::vector<BYTE> BuildBootIndexPage(const std::array<BYTE, BOOT_INDEX_LEN>& index, BYTE sectorOfPage) {
    const std::size_t pageLen = static_cast<std::size_t>(sectorOfPage) * 512;
    if (!Check(pageLen >= BOOT_INDEX_LEN * BOOT_INDEX_SLOTS, "BuildBootIndexPage", "page holds four index slots")) {
        return {};
    }
    std::vector<BYTE> page(pageLen, 0xFF);
    for (std::size_t s = 0; s < BOOT_INDEX_SLOTS; ++s) {
        std::copy(index.begin(), index.end(), page.begin() + static_cast<std::ptrdiff_t>(s * BOOT_INDEX_LEN));
    }
    return page;
}

// First checks every limit and works out the header and list offsets in locals, then writes the
// table. Because out is assigned only after the last refusal, a failed call leaves it unchanged.
bool EncodeBootTable(const BootTableInput& in, std::vector<BYTE>& out) {
    const char* where = "EncodeBootTable";
    if (in.coreType != 0 && in.coreType != 2 && in.coreType != 3) {
        LogRefusal(where, "core type " + std::to_string(in.coreType) + " has no NAND boot table");
        return false;
    }
    if (!in.seg[0].present) {
        LogRefusal(where, "the code map has no segment 0");
        return false;
    }
    if (in.eccEntry == nullptr) {
        LogRefusal(where, "no ECC-mode entry for table ECC mode " + std::to_string(in.tableEccMode));
        return false;
    }
    if (!Check(in.tableDmaLen != 0, where, "table DMA length not 0") ||
        !Check(in.codeDmaLen != 0, where, "code DMA length not 0") ||
        !Check(in.usablePayload != 0, where, "usable page payload not 0")) {
        return false;
    }
    const DWORD unitsPerPage = in.usablePayload / in.codeDmaLen;
    if (unitsPerPage > 0xFF) {
        LogRefusal(where, "payload " + std::to_string(in.usablePayload) + " is " + std::to_string(unitsPerPage) +
                              " code-DMA units per page, the table holds 255");
        return false;
    }

    std::array<BYTE, BOOT_TAB_HEAD_LEN> head{};
    head[tab::BOOT_MODE] = in.coreType == 0 ? 1 : 3;
    head[tab::SEG_PRESENT] = 1;
    // This flag follows the core type, not in.seg[1].present. For core types 2 and 3 a segment 1
    // that is absent from the input is still flagged, with its counts and offsets left at 0.
    head[tab::SEG_PRESENT + 1] = in.coreType == 0 ? 0 : 1;
    PutLe32(&head[tab::MAGIC0], BOOT_TAB_MAGIC0);
    PutLe32(&head[tab::MAGIC1], BOOT_TAB_MAGIC1);

    std::array<DWORD, BOOT_TAB_SEGMENTS> pageCnt{};
    for (std::size_t k = 0; k < BOOT_TAB_SEGMENTS; ++k) {
        const BootSegment& seg = in.seg[k];
        if (!seg.present) continue;
        DWORD totalUnits = 0;
        if (!PutItemFields(head.data(), k, seg.items, in.codeDmaLen, in.tableDmaLen, &totalUnits, where)) return false;
        if (totalUnits > BOOT_TAB_MAX_UNITS) {
            LogRefusal(where, "segment " + std::to_string(k) + " needs " + std::to_string(totalUnits) +
                                  " code-DMA units, at most 1024");
            return false;
        }
        ULONGLONG pages = 0;
        // Pages are counted item by item, as each item starts on a page of its own: 5000 and 100
        // bytes at payload 4096 take 2 + 1 = 3 pages, though 5100 bytes together would fit in 2.
        for (const BootCodeItem& item : seg.items) pages += CeilDiv(item.len, in.usablePayload);
        if (pages > BOOT_TAB_MAX_PAGES) {
            LogRefusal(where, "segment " + std::to_string(k) + " needs " + std::to_string(pages) +
                                  " code pages, the table holds 255");
            return false;
        }
        if (seg.pages.size() < pages) {
            LogRefusal(where, "segment " + std::to_string(k) + " needs " + std::to_string(pages) +
                                  " code pages, " + std::to_string(seg.pages.size()) + " were allocated");
            return false;
        }
        pageCnt[k] = static_cast<DWORD>(pages);
        head[tab::PAGE_CNT + k] = static_cast<BYTE>(pages);
        head[tab::UNITS_PER_PAGE + k] = static_cast<BYTE>(unitsPerPage);
    }

    const bool flagZero = EccFlag(*in.eccEntry) == 0;
    head[tab::ECC_ON] = flagZero ? 1 : 0;
    head[tab::ECC_MODE] = flagZero ? in.tableEccMode : 7;
    PutLe16(&head[tab::DMA_LEN], in.tableDmaLen);

    DWORD pos = BOOT_TAB_HEAD_LEN;
    std::array<DWORD, BOOT_TAB_SEGMENTS> offH{}, offL{}, offC{};
    for (std::size_t k = 0; k < BOOT_TAB_SEGMENTS; ++k) {
        if (!in.seg[k].present) continue;
        // Each present segment gets three adjacent lists of 16-bit words: row high, row low,
        // column. With 3 pages, segment 0 has them at 120, 126 and 132, and segment 1 starts at
        // 138. The offsets count from the start of the table.
        offH[k] = pos;
        offL[k] = offH[k] + 2 * pageCnt[k];
        offC[k] = offL[k] + 2 * pageCnt[k];
        pos = offC[k] + 2 * pageCnt[k];
        PutLe32(&head[tab::LIST_H + 4 * k], offH[k]);
        PutLe32(&head[tab::LIST_L + 4 * k], offL[k]);
        PutLe32(&head[tab::LIST_C + 4 * k], offC[k]);
    }

    const bool withExtra = in.readRetry && in.extraLen != 0;
    if (withExtra && !Check(in.extra != nullptr, where, "extra block data present")) return false;
    const DWORD extraOff = withExtra ? pos : 0;
    PutLe32(&head[tab::EXTRA], extraOff);
    const ULONGLONG content = static_cast<ULONGLONG>(pos) + (withExtra ? in.extraLen : 0);
    // The rounded size is what must fit maxLen: 138 bytes of header and lists plus a 400-byte
    // extra block at DMA length 512 give 1024.
    const ULONGLONG n = static_cast<ULONGLONG>(CeilDiv(content, in.tableDmaLen)) * in.tableDmaLen;
    if (in.maxLen != 0 && n > in.maxLen) {
        LogRefusal(where, "table of " + std::to_string(n) + " bytes exceeds its page of " + std::to_string(in.maxLen));
        return false;
    }

    out.assign(static_cast<std::size_t>(n), 0xFF);
    std::copy(head.begin(), head.end(), out.begin());
    for (std::size_t k = 0; k < BOOT_TAB_SEGMENTS; ++k) {
        for (DWORD p = 0; p < pageCnt[k]; ++p) {
            const BootPage& page = in.seg[k].pages[p];
            PutLe16(&out[offH[k] + 2 * p], static_cast<WORD>(page.row >> 16));
            PutLe16(&out[offL[k] + 2 * p], static_cast<WORD>(page.row));
            PutLe16(&out[offC[k] + 2 * p], static_cast<WORD>(page.column));
        }
    }
    if (withExtra) std::memcpy(&out[extraOff], in.extra, in.extraLen);
    return true;
}

// Does not verify the check byte, only returns it; IsBootTableSealed does that test. out is reset
// once the magic words match, so a false caused by a bad list leaves it partly filled.
bool DecodeBootTable(const BYTE* data, std::size_t len, BootTableInfo& out) {
    if (data == nullptr || len < BOOT_TAB_HEAD_LEN) return false;
    if (GetLe32(data + tab::MAGIC0) != BOOT_TAB_MAGIC0 || GetLe32(data + tab::MAGIC1) != BOOT_TAB_MAGIC1) return false;
    out = BootTableInfo{};
    out.check = data[tab::CHECK];
    out.bootMode = data[tab::BOOT_MODE];
    out.eccOn = data[tab::ECC_ON];
    out.eccMode = data[tab::ECC_MODE];
    out.tableDmaLen = GetLe16(data + tab::DMA_LEN);
    out.extraOff = GetLe32(data + tab::EXTRA);
    for (std::size_t k = 0; k < BOOT_TAB_SEGMENTS; ++k) {
        out.present[k] = data[tab::SEG_PRESENT + k];
        BootTableSegmentInfo& seg = out.seg[k];
        for (std::size_t i = 0; i < BOOT_TAB_MAX_ITEMS; ++i) {
            seg.units[i] = GetLe16(data + tab::UNITS + 8 * k + 2 * i);
            seg.ramAddr[i] = GetLe32(data + tab::RAM_ADDR + 16 * k + 4 * i);
        }
        seg.xorSum = GetLe32(data + tab::XOR_SUM + 4 * k);
        seg.mainCode = GetLe32(data + tab::MAIN_CODE + 4 * k);
        seg.pageCnt = data[tab::PAGE_CNT + k];
        seg.unitsPerPage = data[tab::UNITS_PER_PAGE + k];
        seg.offH = GetLe32(data + tab::LIST_H + 4 * k);
        seg.offL = GetLe32(data + tab::LIST_L + 4 * k);
        seg.offC = GetLe32(data + tab::LIST_C + 4 * k);
        // Must come before the range test: a segment without pages may have list offsets of 0,
        // which lie below the header length and would fail the whole table.
        if (seg.pageCnt == 0) continue;
        // In 64 bits, off + listLen cannot wrap: offset 0xFFFFFFFE with one page sums to
        // 0x100000000 and fails against any smaller len.
        const ULONGLONG listLen = 2ull * seg.pageCnt;
        for (DWORD off : {seg.offH, seg.offL, seg.offC}) {
            if (off < BOOT_TAB_HEAD_LEN || off + listLen > len) return false;
        }
        seg.pages.resize(seg.pageCnt);
        for (std::size_t p = 0; p < seg.pageCnt; ++p) {
            seg.pages[p].row = (static_cast<DWORD>(GetLe16(data + seg.offH + 2 * p)) << 16) |
                               GetLe16(data + seg.offL + 2 * p);
            seg.pages[p].column = GetLe16(data + seg.offC + 2 * p);
        }
    }
    return true;
}

bool SealBootTable(BYTE* table, std::size_t len) {
    if (table == nullptr || len == 0) return false;
    // Padding and the extra block are covered too, so IsBootTableSealed must be given the same
    // length.
    table[tab::CHECK] = PublicW32::CalcXorByte(table + 1, len - 1);
    return true;
}

bool IsBootTableSealed(const BYTE* table, std::size_t len) {
    return table != nullptr && len != 0 && table[tab::CHECK] == PublicW32::CalcXorByte(table + 1, len - 1);
}

// Fills a header without page lists. out is cleared first and written step by step, so after a
// false it holds a partial table, unlike with EncodeBootTable.
bool EncodeSpiBootTable(const SpiBootTableInput& in, std::array<BYTE, BOOT_TAB_HEAD_LEN>& out) {
    const char* where = "EncodeSpiBootTable";
    out.fill(0);
    static constexpr BYTE kCore0[3] = {1, 1, 0};
    static constexpr BYTE kCore1[3] = {2, 0, 1};
    static constexpr BYTE kOther[3] = {1, 1, 1};
    const BYTE* mode = in.coreType == 0 ? kCore0 : in.coreType == 1 ? kCore1 : kOther;
    std::copy(mode, mode + 3, out.begin() + tab::BOOT_MODE);
    const bool magic = in.mcuType >= 3 && in.mcuType <= 5;
    PutLe32(&out[tab::MAGIC0], magic ? BOOT_TAB_MAGIC0 : SPI_TAB_ERR_MAGIC);
    PutLe32(&out[tab::MAGIC1], magic ? BOOT_TAB_MAGIC1 : SPI_TAB_ERR_MAGIC);
    for (std::size_t k = 0; k < BOOT_TAB_SEGMENTS; ++k) {
        DWORD totalUnits = 0;
        if (!PutItemFields(out.data(), k, in.items[k], 512, 512, &totalUnits, where)) return false;
    }
    PutLe16(&out[tab::DMA_LEN], 512);
    // Bytes from 80 on are outside this check; IsBootTableSealed must be given a length of 80 to
    // test the same range.
    out[tab::CHECK] = PublicW32::CalcXorByte(&out[1], SPI_TAB_CHECKED_LEN - 1);
    return true;
}

DWORD UsablePagePayload(DWORD dmaLen, WORD parity, DWORD badColMode, DWORD maxBytePerPage, BYTE sectorOfPage,
                        DWORD badColUnits) {
    ULONGLONG payload = 0;
    if (badColMode == 0) {
        const ULONGLONG frame = static_cast<ULONGLONG>(dmaLen) + parity;
        if (!Check(frame != 0, "UsablePagePayload", "DMA length + parity not 0")) return 0;
        // Only the low 16 bits of maxBytePerPage count. With DMA length 1024, parity 120 and 18432
        // bytes, 16 frames of 1144 fit, giving 16384 bytes.
        payload = static_cast<ULONGLONG>(dmaLen) * ((maxBytePerPage & 0xFFFFu) / frame);
        payload = std::min<ULONGLONG>(payload, static_cast<ULONGLONG>(sectorOfPage) * 512);
    } else {
        payload = static_cast<ULONGLONG>(dmaLen) * badColUnits;
    }
    // For example, 3 units of 700 bytes give 2100, cut to 2048. Less than 512 ends as 0, which
    // EncodeBootTable refuses and CodePagePieces answers with no pieces.
    payload -= payload % 512;
    return static_cast<DWORD>(std::min<ULONGLONG>(payload, 0xFFFFFFFFu));
}

std::vector<CodePiece> CodePagePieces(DWORD itemLen, DWORD payload, DWORD dmaLen) {
    std::vector<CodePiece> pieces;
    if (itemLen == 0 || !Check(payload != 0, "CodePagePieces", "usable page payload not 0")) return pieces;
    const ULONGLONG unit = std::max<DWORD>(dmaLen, 512);
    // An item of 5000 bytes with payload 4096 and DMA length 1024 gives {0, 4096, 4096} and {4096,
    // 904, 1024}. The step is cut to what remains, so offset ends exactly at itemLen and cannot
    // wrap.
    for (DWORD offset = 0; offset < itemLen; offset += std::min(payload, itemLen - offset)) {
        const DWORD bytes = std::min(payload, itemLen - offset);
        pieces.push_back({offset, bytes, static_cast<DWORD>((bytes + unit - 1) / unit * unit)});
    }
    return pieces;
}

DWORD CodeTabKind(std::size_t segment, bool mainCode) {
    if (segment == 0) return mainCode ? 2 : 4;
    return mainCode ? 3 : 7;
}

bool ApplyEmbeddedErrors(BYTE* table, std::size_t len, const BYTE* embedErrTab, DWORD bootNo) {
    const char* where = "ApplyEmbeddedErrors";
    if (!Check(embedErrTab != nullptr, where, "embedded-error table present")) return false;
    BootTableInfo info;
    // Decoding first proves that every column list used below lies inside len, so the writes need
    // only d < pageCnt to stay in bounds.
    if (!DecodeBootTable(table, len, info)) {
        LogRefusal(where, "not a boot table");
        return false;
    }
    if (bootNo >= EMBED_BOOT_NUMS) return true;
    for (std::size_t k = 0; k < BOOT_TAB_SEGMENTS; ++k) {
        if (info.present[k] == 0) continue;
        const BootTableSegmentInfo& seg = info.seg[k];
        for (std::size_t c = 0; c < EMBED_CODE_COPIES; ++c) {
            // Slots are 64 bytes, four per boot number: boot 2, copy 1 starts at (2 * 4 + 1) * 64
            // = 576. A slot ends at EMBED_END or after 64 numbers.
            const BYTE* slot = embedErrTab + (bootNo * EMBED_CODE_COPIES + c) * EMBED_DMA_NUMS;
            for (std::size_t n = 0; n < EMBED_DMA_NUMS && slot[n] != EMBED_END; ++n) {
                const BYTE d = slot[n];
                if (d >= seg.pageCnt) {
                    LogRefusal(where, "boot " + std::to_string(bootNo) + " copy " + std::to_string(c) +
                                          ": DMA number " + std::to_string(d) + " beyond the " +
                                          std::to_string(seg.pageCnt) + " pages of segment " + std::to_string(k));
                    continue;
                }
                BYTE* word = table + seg.offC + 2 * static_cast<std::size_t>(d);
                // The word is read back from the table, not from info, so a number listed in two
                // copy slots raises its column by 2.
                PutLe16(word, static_cast<WORD>(GetLe16(word) + 1));
            }
        }
    }
    return true;
}

}  // namespace boot
