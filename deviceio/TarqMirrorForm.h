// The mirror-data reader's 512-byte command blocks and its analysis
// environment, as the station's real I/O driver builds them and the simulated
// drive reads them. Multi-byte fields are little-endian (common/LeBytes.h);
// "block byte n" is byte n of the 512 bytes. Every byte not named is 0.
//
// How the blocks travel through the main controller's command set:
//   - drive RAM (no kind byte; RAM address at bytes 0-3, sectors at 4-5):
//     ReadBuffer / WriteBuffer, group 0x11;
//   - kind 0 (parameter page, raw page): ReadParam on group 0x51, ReadFlash
//     on group 0x50; block bytes 1 onwards are the request header's
//     parameters, so block byte n arrives as parameter byte n - 1;
//   - kind 4 (page read whole): ReadFlash on group 0x63 (channel p[5], die
//     p[6], row p[8..11]);
//   - kinds 2 and 3 (page split into data units, normal and multi-plane
//     sizes): ReadFlash on group 0x62 in the page-with-spare layout, one
//     entry per data unit (mode byte 1 for kind 2, 0 for kind 3), numbered
//     from the unit at the block's piece column (Page::PIECE_COLUMN);
//   - kind 5 (raw units): ReadFlash on group 0x5A, parameters as kind 0;
//   - 0x70 (multi-plane address list) and 0x71 (multi-plane user data):
//     ExecVendorCmd, block bytes 4-7 as the parameters.
//
// Kind 0 and kind 5 share the table page form's shape (TarqTableBlock::Page):
// data length at block bytes 21-24, sector count at 9-12. The firmware takes
// a block of that shape as a mirror read when the sector count is the data
// length's and the transfer is not empty (IsMirrorForm); a transfer shorter
// than the data length is one piece of a read that the driver repeats with
// the same block (the raw-unit read), and the firmware answers the pieces in
// order.
//
// On group 0x62 a read is a split read when its shape is the analysis
// environment's unit set: data bytes = units x D and the sector count that of
// units x (D + L); other reads of the group keep their older meaning (the
// table writer's cluster read, the page-with-spare read).
//
// Channel and die are logical, as in the table forms: the firmware maps them
// onto physical dies through the maps of the analysis environment
// (TarqTableBlock::PhysicalDie), which is the table environment's shape.
#pragma once

#include <cstddef>

#include "common/LeBytes.h"
#include "deviceio/TarqTableBlock.h"
#include "platform/wintypes.h"

namespace TarqMirrorForm {

constexpr std::size_t kSize = 512;

// Block byte 0, by request type.
constexpr BYTE kKindParam = 0;   // types 1 and 2
constexpr BYTE kKindSplit = 2;   // type 4: page split into data units
constexpr BYTE kKindMulti = 3;   // type 5: the same with multi-plane sizes
constexpr BYTE kKindPage = 4;    // type 3: page read whole
constexpr BYTE kKindRaw = 5;     // type 6: page read in raw units
constexpr BYTE kKindMultiAddr = 0x70;
constexpr BYTE kKindMultiUser = 0x71;

// Drive RAM block (request type 0): no kind byte.
namespace Ram {
constexpr std::size_t ADDRESS = 0;  // 32 bits
constexpr std::size_t SECTORS = 4;  // 16 bits: (data length + 511) / 512
}  // namespace Ram

// Parameter and raw-page block (kind 0, request types 1 and 2).
namespace Param {
constexpr std::size_t KIND = 0;
constexpr std::size_t ROW = 1;         // 32 bits
constexpr std::size_t COLUMN = 5;      // 16 bits: byte offset in the page
constexpr std::size_t LOG_CH = 7;
constexpr std::size_t LOG_DIE = 8;
constexpr std::size_t SECTORS = 9;     // 32 bits: (data length + 511) / 512
constexpr std::size_t ECC_OFF = 13;    // 1 when the ECC-mode entry's fourth value is 0
constexpr std::size_t ECC_CODE = 14;
constexpr std::size_t UNIT_SIZE = 15;  // 16 bits: the read settings' unit size
constexpr std::size_t SETTING = 17;    // 16 bits: low word of the read settings' second dword
constexpr std::size_t SPARE_LEFT = 19; // 16 bits
constexpr std::size_t DATA_LEN = 21;   // 32 bits
}  // namespace Param

// Page block (kinds 2, 3 and 4, request types 4, 5 and 3).
namespace Page {
constexpr std::size_t KIND = 0;
constexpr std::size_t ROW = 1;         // 32 bits
constexpr std::size_t BLOCK = 5;       // 16 bits: row / REAL_PAGE_OF_BLOCK
constexpr std::size_t PAGE = 7;        // 16 bits: row mod REAL_PAGE_OF_BLOCK
constexpr std::size_t LOG_CH = 9;
constexpr std::size_t LOG_CE = 10;     // 0xFF when the CE is absent
constexpr std::size_t LOG_DIE = 11;
constexpr std::size_t PLANE = 12;
constexpr std::size_t DATA_LEN = 13;   // 32 bits
constexpr std::size_t SECTORS = 17;    // 16 bits
constexpr std::size_t SEED = 19;       // 16 bits: TarqScrambler seed of the page
// 16 bits: byte column, in the page's data area, of the read's first unit.
// A split read of more than U units is K commands of the same row; piece k
// names column k x U x D here, which the command set turns into the unit
// numbers of its entries, so that the drive answers each piece's own units.
constexpr std::size_t PIECE_COLUMN = 21;
constexpr std::size_t USER_LEN = 23;   // 16 bits: user-data bytes per unit (environment byte 441, multi-plane 440)
constexpr std::size_t UNIT_SECTORS = 281;     // environment byte 425
constexpr std::size_t UNIT_SECTORS_EX = 282;  // environment byte 424
constexpr std::size_t ZERO = 283;      // 4 bytes, 0
constexpr std::size_t KIND_AGAIN = 287;
constexpr std::size_t OPTION = 288;    // the request's option byte
}  // namespace Page

// Raw-unit block (kind 5, request type 6).
namespace Raw {
constexpr std::size_t KIND = 0;
constexpr std::size_t ROW = 1;         // 32 bits
constexpr std::size_t COLUMN = 5;      // 16 bits
constexpr std::size_t LOG_CH = 7;
constexpr std::size_t LOG_DIE = 8;
constexpr std::size_t SECTORS = 9;     // 32 bits
constexpr std::size_t MARK = 13;       // 32 bits: kRawMark
constexpr std::size_t ZERO = 17;       // 4 bytes, 0
constexpr std::size_t DATA_LEN = 21;   // 32 bits
constexpr DWORD kRawMark = 0x02000000;
}  // namespace Raw

// Multi-plane address-list block (0x70).
namespace MultiAddr {
constexpr std::size_t KIND = 0;
constexpr std::size_t COUNT = 4;       // 16 bits: address entries that follow
constexpr std::size_t WRITE_FORM = 6;  // 0 read form, 1 write form
constexpr std::size_t ONE = 7;         // 1
constexpr std::size_t kReadEntry = 8;
constexpr std::size_t kWriteEntry = 20;
}  // namespace MultiAddr

// Multi-plane user-data block (0x71).
namespace MultiUser {
constexpr std::size_t KIND = 0;
constexpr std::size_t READ_USER = 1;   // 1 when reading user data (mode 2)
constexpr std::size_t COUNT = 4;       // 16 bits
constexpr std::size_t USER_BYTES = 6;  // low byte of the count x user bytes per unit, 8 bits
}  // namespace MultiUser

// One address entry of a multi-plane operation.
namespace MultiEntry {
// Read form, 8 bytes.
constexpr std::size_t R_ZERO = 0;
constexpr std::size_t R_LOG_CH = 1;
constexpr std::size_t R_LOG_DIE = 2;
constexpr std::size_t R_UNIT = 3;
constexpr std::size_t R_ROW = 4;       // 32 bits
// Write form, 20 bytes.
constexpr std::size_t W_LOG_CH = 0;
constexpr std::size_t W_LOG_DIE = 1;
constexpr std::size_t W_MAP_BYTE1 = 4;  // the word-line map entry's second byte
constexpr std::size_t W_MAP_BYTE0 = 5;  // and its first byte
constexpr std::size_t W_MAP_INDEX = 6;  // 16 bits
constexpr std::size_t W_MAP_DWORD = 8;  // 32 bits
constexpr std::size_t W_MAP_LAST = 12;  // 16 bits: the entry's last word
constexpr std::size_t W_LUNS = 16;      // 32 bits: LUN_OF_CHIP
}  // namespace MultiEntry

// ---- the analysis environment ---------------------------------------------------------

// Sent with WriteEx and this header (its third byte selects group 0x60): the
// descriptor block, the LDPC matrix and 12 zero bytes, the table
// environment's shape (TarqTableBlock::Envir).
inline constexpr const BYTE (&kEnvirHeader)[4] = TarqTableBlock::Envir::kHeader;
namespace Envir {
constexpr DWORD kSize = TarqTableBlock::Envir::kSize;  // 6072
constexpr std::size_t FDL = TarqTableBlock::Envir::FDL;
constexpr std::size_t FDL_SIZE = TarqTableBlock::Envir::FDL_SIZE;        // 852
constexpr std::size_t MATRIX = TarqTableBlock::Envir::MATRIX;
constexpr std::size_t MATRIX_SIZE = TarqTableBlock::Envir::MATRIX_SIZE;  // 5208
constexpr std::size_t TAIL = 6060;     // 12 zero bytes
}  // namespace Envir

// Descriptor-block bytes that give the unit geometry (the block lies at
// environment byte 0, so these are environment bytes too).
namespace Fdl {
constexpr std::size_t MULTI_SECTOR_TOTAL = 422;
constexpr std::size_t READ_SECTORS = 423;       // sectors per read of a split read
constexpr std::size_t UNIT_SECTORS_EX = 424;    // sectors per data unit, multi-plane
constexpr std::size_t UNIT_SECTORS = 425;       // sectors per data unit
constexpr std::size_t UNITS_PER_READ_EX = 426;
constexpr std::size_t UNITS_PER_READ = 427;
constexpr std::size_t UNIT_SPAN_EX = 428;       // sectors per unit, multi-plane
constexpr std::size_t UNIT_SPAN = 429;          // sectors per unit
constexpr std::size_t ECC_WORDS_EX = 430;       // ECC-status words per unit, multi-plane
constexpr std::size_t ECC_WORDS = 431;
constexpr std::size_t USER_BYTES_EX = 440;      // user-data bytes per unit, multi-plane
constexpr std::size_t USER_BYTES = 441;
constexpr std::size_t RAW_UNIT_SIZE = 446;      // 16 bits, bytes
constexpr std::size_t kFirst = 422;
constexpr std::size_t kEnd = 448;               // one past the raw-unit size
}  // namespace Fdl

// The data-unit geometry of one set (normal or multi-plane).
struct UnitGeometry {
    DWORD dataBytes = 0;      // D
    DWORD userBytes = 0;      // L
    DWORD unitsPerRead = 0;   // U
    DWORD eccWords = 0;       // W
    DWORD Stride() const { return dataBytes + userBytes + 2 * eccWords; }
};

// env: at least the descriptor block. multiPlane picks the multi-plane set.
inline UnitGeometry GeometryOf(const BYTE* env, bool multiPlane) {
    UnitGeometry g;
    g.dataBytes = DWORD{env[multiPlane ? Fdl::UNIT_SECTORS_EX : Fdl::UNIT_SECTORS]} * 512;
    g.userBytes = env[multiPlane ? Fdl::USER_BYTES_EX : Fdl::USER_BYTES];
    g.unitsPerRead = env[multiPlane ? Fdl::UNITS_PER_READ_EX : Fdl::UNITS_PER_READ];
    g.eccWords = env[multiPlane ? Fdl::ECC_WORDS_EX : Fdl::ECC_WORDS];
    return g;
}
inline DWORD RawUnitSizeOf(const BYTE* env) { return LeLoad16(env, Fdl::RAW_UNIT_SIZE); }

// Status words per unit in the command set's page-with-spare answer (group
// 0x62): one for kind 2 (entry mode 1, the normal set), two for kind 3
// (entry mode 0, the multi-plane set). The command set cuts the answer with
// these counts whatever the environment says, so the firmware refuses a
// split read whose set has another W (environment byte 431 or 430): the
// host would take other units' words as this unit's.
constexpr DWORD kSplitStatusWords = 1;
constexpr DWORD kSplitStatusWordsEx = 2;
inline DWORD SplitStatusWordsOf(bool multiPlane) { return multiPlane ? kSplitStatusWordsEx : kSplitStatusWords; }

// ---- ECC-status words -------------------------------------------------------------------

// The two top bits of a data unit's status word.
constexpr WORD kEccMask = 0xC000;
constexpr WORD kEccClean = 0x0000;      // corrected or clean
constexpr WORD kEccAllZero = 0x4000;    // the unit read as all zero bits
constexpr WORD kEccAllOne = 0x8000;     // the unit read as all one bits
constexpr WORD kEccUncorrectable = 0xC000;

// ---- the shape rule ---------------------------------------------------------------------

// params: the request header's parameter bytes (block byte n at n - 1) of a
// kind-0 or kind-5 block; transfer: the bytes the request moves.
inline bool IsMirrorForm(const BYTE* params, DWORD transfer) {
    const DWORD len = LeLoad32(params, Param::DATA_LEN - 1);
    const DWORD sectors = LeLoad32(params, Param::SECTORS - 1);
    return len != 0 && transfer != 0 && sectors == (ULONGLONG{len} + 511) / 512;
}

// A kind-5 block also carries kRawMark at block bytes 13-16.
inline bool IsRawForm(const BYTE* params, DWORD transfer) {
    return IsMirrorForm(params, transfer) && LeLoad32(params, Raw::MARK - 1) == Raw::kRawMark;
}

}  // namespace TarqMirrorForm
