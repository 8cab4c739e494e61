// The 120-byte request record of a simulated drive: what the mirror-data and
// scan environments put at the start of a zeroed 512-byte block for the
// simulated command set (CSimCMD), which reads it back field by field. The
// fields lie at their natural alignment, little-endian.
//
// Types 3 and 4 of the mirror-data environment put the sector count in byte
// 44 and the main bytes per sector in bytes 46-47; type 5 puts one 32-bit word
// over bytes 44-47 (StoreWord). The CE mask holds one 32-bit entry per
// channel x 4 + CE.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#include "common/LeBytes.h"
#include "platform/wintypes.h"

namespace SimCmdRecord {

static_assert(std::endian::native == std::endian::little, "the record is copied in host order");

constexpr DWORD kSize = 120;
constexpr DWORD kBlockSize = 512;
constexpr DWORD kCeMaskEntries = 16;

struct Record {
    BYTE channel = 0;
    BYTE ce = 0;
    BYTE addressByte = 0;  // the LUN
    BYTE plane = 0;
    DWORD block = 0;
    DWORD page = 0;
    DWORD pageAddress = 0;  // row within the CE
    DWORD dataArgument = 0;  // column
    DWORD reserved20 = 0;
    DWORD modeFlag = 0;  // SLC
    BYTE planeCount = 0;
    BYTE reserved29[3] = {};
    DWORD multiPlane = 0;
    DWORD pagesPerBlock = 0;
    DWORD raw = 0;
    BYTE sectorCount = 0;
    BYTE reserved45 = 0;
    WORD sectorDataLength = 0;
    BYTE spareLength = 0;
    BYTE reserved49[3] = {};
    DWORD allCe = 0;
    DWORD ceMask[kCeMaskEntries] = {};
};

static_assert(sizeof(Record) == kSize);
static_assert(offsetof(Record, block) == 4 && offsetof(Record, page) == 8 && offsetof(Record, pageAddress) == 12 &&
              offsetof(Record, dataArgument) == 16 && offsetof(Record, modeFlag) == 24 &&
              offsetof(Record, planeCount) == 28 && offsetof(Record, multiPlane) == 32 &&
              offsetof(Record, pagesPerBlock) == 36 && offsetof(Record, raw) == 40 &&
              offsetof(Record, sectorCount) == 44 && offsetof(Record, sectorDataLength) == 46 &&
              offsetof(Record, spareLength) == 48 && offsetof(Record, allCe) == 52 && offsetof(Record, ceMask) == 56);

// The record handed in by address (which may be unaligned).
inline Record Load(const BYTE* block) {
    Record r;
    std::memcpy(&r, block, kSize);
    return r;
}
inline void Store(const Record& r, BYTE* block) { std::memcpy(block, &r, kSize); }
// A 32-bit word at an offset of the record (type 5's word at 44).
inline void StoreWord(BYTE* block, DWORD offset, DWORD value) { LeStore32(block, offset, value); }
inline DWORD CeMaskIndex(BYTE channel, BYTE ce) { return DWORD{channel} * 4 + ce; }

}  // namespace SimCmdRecord
