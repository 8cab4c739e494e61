// Little-endian field access to the flash descriptor table by byte offset.
// The table is a byte block the firmware reads as it stands, so fields are
// read and written through these helpers, never through a cast.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/wintypes.h"

namespace fdltable {

inline BYTE GetU8(const BYTE* table, std::size_t off) { return table[off]; }
inline WORD GetU16(const BYTE* table, std::size_t off) {
    return static_cast<WORD>(table[off] | (table[off + 1] << 8));
}
inline DWORD GetU32(const BYTE* table, std::size_t off) {
    return static_cast<DWORD>(table[off]) | (static_cast<DWORD>(table[off + 1]) << 8) |
           (static_cast<DWORD>(table[off + 2]) << 16) | (static_cast<DWORD>(table[off + 3]) << 24);
}

inline void PutU8(BYTE* table, std::size_t off, BYTE value) { table[off] = value; }
inline void PutU16(BYTE* table, std::size_t off, WORD value) {
    table[off] = static_cast<BYTE>(value);
    table[off + 1] = static_cast<BYTE>(value >> 8);
}
inline void PutU32(BYTE* table, std::size_t off, DWORD value) {
    for (int i = 0; i < 4; ++i) table[off + i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace fdltable
