// The table-writing firmware's 437-byte command blocks and the table
// environment's descriptor maps, as the station's table environments build
// them and the simulated drive reads them. Multi-byte fields are
// little-endian; "block byte n" is byte n of the 437 bytes, and the command
// set sends block bytes 1 onwards as the request header's parameters (the
// kind byte 0 selects the command form and is not sent), so block byte n
// arrives as parameter byte n - 1.
//
// How the firmware tells the forms apart, since the kind byte does not reach
// it (the one rule the station and the simulated drive share):
//   - a block-operation block carries its kind again in block byte 287; scan
//     blocks, whose shape is the same up to byte 24, leave it 0
//     (IsTableBlockOp);
//   - a page-transfer or advance-table block (groups 0x50, 0x51 and 0x5A,
//     24 parameter bytes) is one whose data length (block bytes 21-24) and
//     sector count (block bytes 9-12) fit the transfer (IsTablePageForm).
// The boot index goes by the parameter write and read (group 0x51, 32
// parameter bytes) in the page-transfer form; its data lies in the page at
// the byte column of block bytes 5-6 (Page::INDEX_COLUMN), which the
// environment fills from the request's column word. Table pieces of the
// table-page kind (types 11-25) go in the command set's page-with-spare
// layout, a cluster for a "page" and its user data for the spare: the
// firmware keeps one flash page of clusters, the user data of each in the
// page's spare area in cluster order. The super index (type 20, block kind
// 4) is the exception: nothing in its parameters tells it from a raw page,
// and it is one. It carries no user data, so its bytes as sent (whole
// sectors) go to the data area from column 0, which is slot 0 where the
// firmware reads it, and the rest of the page and the spare stay erased.
//
// Table blocks name a logical channel and a logical LUN (the die's index
// among the channel's populated CEs and LUNs); the firmware maps them onto
// physical dies through the maps of the table environment it last received
// (PhysicalDie).
#pragma once

#include <cstddef>

#include "deviceio/CdbFields.h"
#include "deviceio/TarqEnvirSections.h"
#include "platform/wintypes.h"

namespace TarqTableBlock {

constexpr std::size_t kSize = 437;
// Block-operation blocks deliver only their first 288 bytes.
constexpr std::size_t kBlockOpSize = 288;

// Block byte 0 of the page forms.
constexpr BYTE kKindPage = 0;
constexpr BYTE kKindAdvance = 5;
// Block bytes 0 and 287 of a block operation: request type 20, the other
// types 11 to 25, types 26 to 60 and 255.
constexpr BYTE kKindType20 = 4;
constexpr BYTE kKindTabPages = 2;
constexpr BYTE kKindBlockOp = 1;

// Page-transfer block (request types 0-9 and 100-120) and advance-table block
// (types 140-166): block byte offsets.
namespace Page {
constexpr std::size_t KIND = 0;
constexpr std::size_t ROW = 1;         // 32 bits
constexpr std::size_t USER_LEN = 5;    // 16 bits
constexpr std::size_t INDEX_COLUMN = 5;  // the same 16 bits: the boot index's column
constexpr std::size_t LOG_CH = 7;
constexpr std::size_t LOG_LUN = 8;
constexpr std::size_t SECTORS = 9;     // 32 bits
constexpr std::size_t ECC_OFF = 13;    // 1: the ECC mode's MCU entry is not enabled
constexpr std::size_t ECC_VALUE = 14;  // page form: the entry's value byte; advance form: the ECC mode
constexpr std::size_t UNIT_LEN = 15;   // 16 bits
constexpr std::size_t ECC_STRENGTH = 17;  // page form, 16 bits: ECC mode x 80 / 100
constexpr std::size_t OPTION_72 = 17;  // advance form
constexpr std::size_t OPTION_68 = 18;  // advance form
constexpr std::size_t SPARE_LEFT = 19; // 16 bits: bytes of the page beyond data, parity and user data
constexpr std::size_t DATA_LEN = 21;   // 32 bits
}  // namespace Page

// Block-operation block (types 11-60 and 255).
namespace BlockOp {
constexpr std::size_t KIND = 0;
constexpr std::size_t ROW = 1;         // 32 bits
constexpr std::size_t BLOCK = 5;       // 16 bits
constexpr std::size_t PAGE = 7;        // 16 bits
constexpr std::size_t LOG_CH = 9;
constexpr std::size_t LOG_CE = 10;
constexpr std::size_t LOG_LUN = 11;
constexpr std::size_t PLANE = 12;
constexpr std::size_t DATA_LEN = 13;   // 32 bits
constexpr std::size_t SECTORS = 17;    // 16 bits
constexpr std::size_t SEED = 19;       // 16 bits (TarqScrambler::TableSeed)
constexpr std::size_t USER_LEN = 23;   // 16 bits, table-zone user-data length
constexpr std::size_t TAB_SECTORS = 281;   // table cluster: DMA count x DMA length
constexpr std::size_t DATA_SECTORS = 282;  // data cluster: DMA count x DMA length
constexpr std::size_t KIND_AGAIN = 287;
}  // namespace BlockOp

// params: the request header's parameter bytes (block byte n at n - 1).
inline bool IsTableBlockOp(const BYTE* params) {
    const BYTE kind = params[BlockOp::KIND_AGAIN - 1];
    return kind == kKindBlockOp || kind == kKindTabPages || kind == kKindType20;
}

inline bool IsTablePageForm(const BYTE* params, DWORD transfer) {
    const DWORD len = CdbFields::GetLe32(params + Page::DATA_LEN - 1);
    const DWORD sectors = CdbFields::GetLe32(params + Page::SECTORS - 1);
    return len != 0 && transfer != 0 && (len + 511) / 512 * 512 == transfer && sectors == transfer / 512;
}

// ---- the table environment ------------------------------------------------------------

// The 6072-byte table environment: the descriptor table, the MCU matrix file
// and the table-ECC settings.
namespace Envir {
// The WriteEx header it is sent with (its third byte selects group 0x60).
constexpr BYTE kHeader[4] = {0x01, 0x0C, 0x01, 0x00};
constexpr DWORD kSize = TarqEnvir::kTableEnvirSize;
constexpr std::size_t FDL = 0;          // 852 bytes
constexpr std::size_t FDL_SIZE = 852;
constexpr std::size_t MATRIX = 852;     // 5208 bytes
constexpr std::size_t MATRIX_SIZE = 5208;
constexpr std::size_t TAB_ECC_OFF = 6060;
constexpr std::size_t TAB_ECC = 6061;
constexpr std::size_t TAB_DMA_LEN = 6062;  // 16 bits
constexpr std::size_t TAB_ECC_THR = 6064;  // 16 bits
constexpr std::size_t INPUT_WORDS = 6060;  // 12 bytes the caller may set
}  // namespace Envir

// The maps inside the descriptor table: offsets of the 400-byte descriptor
// record (the table holds record bytes 130 to 277 from table byte 0x244 on).
namespace FdlMap {
constexpr std::size_t PHY_CH = 130;      // 4: physical channel of logical channel 0 to 3, 0xFF none
constexpr std::size_t PHY_CE = 134;      // 4 x 4: physical CE of logical channel, logical CE
constexpr std::size_t DIE_CE = 150;      // 16 per physical channel 0 to 3: CE of the n-th die
constexpr std::size_t DIE_LUN = 214;     // 16 per physical channel 0 to 3: LUN of the n-th die
constexpr std::size_t DIES_PER_CH = 16;
constexpr std::size_t MAP_CHANNELS = 4;
constexpr std::size_t TABLE_AT = 0x244;  // where record byte 130 lies in the table
constexpr std::size_t RECORD_AT = 130;
constexpr std::size_t InTable(std::size_t recordOffset) { return TABLE_AT + recordOffset - RECORD_AT; }
}  // namespace FdlMap

struct Die {
    BYTE channel;
    BYTE ce;
    BYTE lun;
};

// The physical die of a logical channel and logical LUN through the maps of
// a table environment (at least its first 852 bytes); false when the maps
// name none.
inline bool PhysicalDie(const BYTE* envir, BYTE logCh, BYTE logLun, Die& die) {
    if (logCh >= FdlMap::MAP_CHANNELS || logLun >= FdlMap::DIES_PER_CH) return false;
    const BYTE ch = envir[FdlMap::InTable(FdlMap::PHY_CH) + logCh];
    if (ch >= FdlMap::MAP_CHANNELS) return false;
    const BYTE ce = envir[FdlMap::InTable(FdlMap::DIE_CE) + FdlMap::DIES_PER_CH * ch + logLun];
    const BYTE lun = envir[FdlMap::InTable(FdlMap::DIE_LUN) + FdlMap::DIES_PER_CH * ch + logLun];
    if (ce == 0xFF || lun == 0xFF) return false;
    die = Die{ch, ce, lun};
    return true;
}

}  // namespace TarqTableBlock
