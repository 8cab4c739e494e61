// Little-endian field access to the flash descriptor table by byte offset.
// The table is a byte block the firmware reads as it stands, so fields are
// read and written through these helpers, never through a cast.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/LeBytes.h"
#include "platform/wintypes.h"

namespace fdltable {

inline BYTE GetU8(const BYTE* table, std::size_t off) { return table[off]; }
inline WORD GetU16(const BYTE* table, std::size_t off) { return LeLoad16(table, off); }
inline DWORD GetU32(const BYTE* table, std::size_t off) { return LeLoad32(table, off); }

inline void PutU8(BYTE* table, std::size_t off, BYTE value) { table[off] = value; }
inline void PutU16(BYTE* table, std::size_t off, WORD value) { LeStore16(table, off, value); }
inline void PutU32(BYTE* table, std::size_t off, DWORD value) { LeStore32(table, off, value); }

// A read moves (units per read) x (sectors per unit) sectors, and the
// drive's firmware and the host size a page by that product. The part
// classes give units per read for their own unit size; once the caller has
// written the sectors per read and per unit the drive uses (bytes 0x1A6 to
// 0x1A9), the units per read of both sets (0x1AA multi-plane, 0x1AB normal)
// must follow, or a drive with smaller table clusters reads only part of
// each page. A set whose sizes give no whole number of units keeps the part
// class's value.
inline void MatchUnitsPerRead(BYTE* table) {
    constexpr std::size_t kReadSectors[2] = {0x1A6, 0x1A7};
    constexpr std::size_t kUnitSectors[2] = {0x1A8, 0x1A9};
    constexpr std::size_t kUnitsPerRead[2] = {0x1AA, 0x1AB};
    for (std::size_t i = 0; i < 2; ++i) {
        const unsigned read = table[kReadSectors[i]];
        const unsigned unit = table[kUnitSectors[i]];
        if (unit == 0 || read < unit || read % unit != 0) continue;
        table[kUnitsPerRead[i]] = static_cast<BYTE>(read / unit);
    }
}

}  // namespace fdltable
