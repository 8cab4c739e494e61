// The boot content as it lies in flash: the 32-byte boot index (and the page
// that carries four copies of it), the boot table with its 120-byte header
// and page lists, the SPI variant of the boot table, the usable payload of a
// boot page and the embedded errors that a boot test plants in a table.
//
// Encoders take plain values and refuse, with a log line naming the cause
// and the values, any layout the record has no room for. Decoders take bytes
// and a length, trust nothing in them and never read outside them.
// All multi-byte fields are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "deviceio/TarqBootRom.h"
#include "flashconf/McuConf.h"
#include "platform/wintypes.h"

namespace boot {

// ---- Boot index -----------------------------------------------------------
using TarqBootRom::BOOT_INDEX_SIGNATURE;
using TarqBootRom::BOOT_INDEX_LEN;
using TarqBootRom::BOOT_INDEX_MAX_PAGES;
using TarqBootRom::BOOT_INDEX_SLOTS;
namespace idx = TarqBootRom::idx;

// A boot-table page (or a code page) as the tables list it.
struct BootPage {
    DWORD row;
    DWORD column;  // byte offset in the page
};

struct BootIndexInput {
    DWORD infoRamAddr = 0;
    std::vector<BootPage> tablePages;  // at most 3
    DWORD tableLen = 0;
    WORD tableDmaLen = 0;
    BYTE tableEccMode = 0;
    // The ECC-mode entry of the table ECC mode (CMcuConf::FindEccMode); null
    // when the MCU configuration has none, which is refused.
    const McuConf::_STR_ECC_MODE* eccEntry = nullptr;
};

struct BootIndexRecord {
    DWORD infoRamAddr = 0;
    std::array<DWORD, BOOT_INDEX_MAX_PAGES> rows{};
    WORD column = 0;
    WORD tableDmaLen = 0;
    std::array<BYTE, BOOT_INDEX_MAX_PAGES> units{};
    BYTE flags = 0;
    BYTE eccMode = 0;
};

// The ECC flag F of an ECC-mode entry: the low byte of its fourth word.
BYTE EccFlag(const McuConf::_STR_ECC_MODE& entry);

bool EncodeBootIndex(const BootIndexInput& in, std::array<BYTE, BOOT_INDEX_LEN>& out);
// False when len < 32, the signature or the check byte is wrong.
bool DecodeBootIndex(const BYTE* data, std::size_t len, BootIndexRecord& out);
// A page of sectorOfPage * 512 bytes of 0xFF whose four 32-byte slots hold the
// index; empty when the page cannot hold them.
std::vector<BYTE> BuildBootIndexPage(const std::array<BYTE, BOOT_INDEX_LEN>& index, BYTE sectorOfPage);

// ---- Boot table -----------------------------------------------------------
using TarqBootRom::BOOT_TAB_MAGIC0;
using TarqBootRom::BOOT_TAB_MAGIC1;
constexpr DWORD SPI_TAB_ERR_MAGIC = 0x00525245;  // "ERR"
using TarqBootRom::BOOT_TAB_HEAD_LEN;
using TarqBootRom::BOOT_TAB_SEGMENTS;
using TarqBootRom::BOOT_TAB_MAX_ITEMS;
constexpr std::size_t BOOT_TAB_MAX_PAGES = 255;
constexpr DWORD BOOT_TAB_MAX_UNITS = 1024;
namespace tab = TarqBootRom::tab;

// One code item of a segment.
struct BootCodeItem {
    const BYTE* data = nullptr;
    DWORD len = 0;
    DWORD ramAddr = 0;  // RAM base + RAM offset
    bool mainCode = false;
    bool udp = false;
    bool identify = false;
};

struct BootSegment {
    bool present = false;
    std::vector<BootCodeItem> items;  // at most 4
    // The segment's code pages in item, copy, page order; the table lists the
    // first page-count of them.
    std::vector<BootPage> pages;
};

struct BootTableInput {
    DWORD coreType = 0;  // 0, 2 or 3
    std::array<BootSegment, BOOT_TAB_SEGMENTS> seg;
    WORD tableDmaLen = 0;
    DWORD codeDmaLen = 0;
    BYTE tableEccMode = 0;
    const McuConf::_STR_ECC_MODE* eccEntry = nullptr;
    // Usable payload of a code page for the code DMA length and the table
    // ECC mode's parity (plane 0), see UsablePagePayload.
    DWORD usablePayload = 0;
    bool readRetry = false;  // the extra block is copied only then
    const BYTE* extra = nullptr;
    DWORD extraLen = 0;
    DWORD maxLen = 0;  // the page buffer the table must fit; 0: no limit
};

struct BootTableSegmentInfo {
    std::array<WORD, BOOT_TAB_MAX_ITEMS> units{};
    std::array<DWORD, BOOT_TAB_MAX_ITEMS> ramAddr{};
    DWORD xorSum = 0;
    DWORD mainCode = 0;
    BYTE pageCnt = 0;
    BYTE unitsPerPage = 0;
    DWORD offH = 0, offL = 0, offC = 0;
    std::vector<BootPage> pages;  // row = H << 16 | L, column = C
};

struct BootTableInfo {
    BYTE check = 0;
    BYTE bootMode = 0;
    std::array<BYTE, BOOT_TAB_SEGMENTS> present{};
    std::array<BootTableSegmentInfo, BOOT_TAB_SEGMENTS> seg;
    BYTE eccOn = 0;
    BYTE eccMode = 0;
    WORD tableDmaLen = 0;
    DWORD extraOff = 0;
};

// The table, rounded up to a multiple of the table DMA length with 0xFF;
// byte 0 left 0.
bool EncodeBootTable(const BootTableInput& in, std::vector<BYTE>& out);
// False when len < 120, a magic word is wrong or a list lies outside len.
bool DecodeBootTable(const BYTE* data, std::size_t len, BootTableInfo& out);
// Byte 0 = XOR of bytes 1 .. len-1; false for len 0.
bool SealBootTable(BYTE* table, std::size_t len);
bool IsBootTableSealed(const BYTE* table, std::size_t len);

// ---- SPI boot table -------------------------------------------------------
struct SpiBootTableInput {
    DWORD coreType = 0;
    int mcuType = 0;  // MCU_TYPE: 3, 4 and 5 carry the magic words
    std::array<std::vector<BootCodeItem>, BOOT_TAB_SEGMENTS> items;
};
constexpr std::size_t SPI_TAB_CHECKED_LEN = 80;  // byte 0 covers bytes 1-79

bool EncodeSpiBootTable(const SpiBootTableInput& in, std::array<BYTE, BOOT_TAB_HEAD_LEN>& out);

// ---- Usable page payload --------------------------------------------------
// Bytes of boot data one page carries for DMA length D and parity E: with the
// bad-column mode off D * floor(maxBytePerPage / (D + E)) capped at the page
// and rounded down to 512; with it on D * badColUnits (the units the
// bad-column analysis laid out) rounded down to 512. 0 when D + E is 0.
DWORD UsablePagePayload(DWORD dmaLen, WORD parity, DWORD badColMode, DWORD maxBytePerPage, BYTE sectorOfPage,
                        DWORD badColUnits);

// ---- Code pages -----------------------------------------------------------
// One page of one copy of a code item: the item bytes from offset on, and
// the request length (bytes rounded up to max(DMA length, 512)).
struct CodePiece {
    DWORD offset;
    DWORD bytes;
    DWORD requestLen;
};
// The pages of one copy of an item of itemLen bytes; empty for an empty item
// or a zero payload.
std::vector<CodePiece> CodePagePieces(DWORD itemLen, DWORD payload, DWORD dmaLen);
// Table kind of a code page: 2 and 3 for the main-code item of segment 0
// and 1, 4 and 7 for another item.
DWORD CodeTabKind(std::size_t segment, bool mainCode);

// ---- Embedded errors ------------------------------------------------------
constexpr std::size_t EMBED_BOOT_NUMS = 16;
constexpr std::size_t EMBED_CODE_COPIES = 4;
constexpr std::size_t EMBED_DMA_NUMS = 64;
constexpr std::size_t EMBED_TAB_LEN = EMBED_BOOT_NUMS * EMBED_CODE_COPIES * EMBED_DMA_NUMS;  // 4096
constexpr BYTE EMBED_END = 0xFF;

// Adds 1 to the column word of every code page that the CE's table lists for
// boot number bootNo (in every code copy slot), in every present segment.
// Numbers at or beyond the segment's page count are skipped; boot numbers
// of 16 and above have no slot. False when the table is not a boot table.
bool ApplyEmbeddedErrors(BYTE* table, std::size_t len, const BYTE* embedErrTab, DWORD bootNo);

}  // namespace boot
