// Byte-order helpers for the vendor CDBs and request records of the USB
// command sets: requests arrive little-endian; CDB fields go big-endian or
// little-endian as each controller family takes them.
#pragma once

#include <cstring>

#include "common/LeBytes.h"
#include "platform/wintypes.h"

namespace CdbFields {

inline void PutBe16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}
inline void PutBe32(BYTE* p, DWORD v) {
    p[0] = static_cast<BYTE>(v >> 24);
    p[1] = static_cast<BYTE>(v >> 16);
    p[2] = static_cast<BYTE>(v >> 8);
    p[3] = static_cast<BYTE>(v);
}
inline void PutLe16(BYTE* p, WORD v) { LeStore16(p, 0, v); }
inline void PutLe32(BYTE* p, DWORD v) { LeStore32(p, 0, v); }
inline WORD GetBe16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
inline DWORD GetBe32(const BYTE* p) {
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}
inline WORD GetLe16(const BYTE* p) { return LeLoad16(p, 0); }
inline DWORD GetLe32(const BYTE* p) { return LeLoad32(p, 0); }

// Fields of a request record, which may be handed in unaligned.
inline BYTE RecByte(const BYTE* rec, unsigned off) { return rec[off]; }
inline WORD RecWord(const BYTE* rec, unsigned off) { return GetLe16(rec + off); }
inline DWORD RecDword(const BYTE* rec, unsigned off) { return GetLe32(rec + off); }

// Number of 512-byte sectors that len bytes fill, the last one partly.
inline DWORD SectorsOf(DWORD len) { return static_cast<DWORD>((static_cast<ULONGLONG>(len) + 511) / 512); }

// The CDB field positions shared by the USB command sets: opcode, sub-code,
// A (bytes 2-5), B (6), C (7-8), D (9-12), E (13-14), F (15).
struct VendorCdb {
    BYTE op = 0, sub = 0;
    DWORD a = 0;
    BYTE b = 0;
    WORD c = 0;
    DWORD d = 0;
    WORD e = 0;
    BYTE f = 0;
};

// The fields into and out of a CDB, in the byte order of the Put and Get
// functions given.
template <void (*Put16)(BYTE*, WORD), void (*Put32)(BYTE*, DWORD)>
inline void PackCdb(const VendorCdb& v, BYTE cdb[16]) {
    std::memset(cdb, 0, 16);
    cdb[0] = v.op;
    cdb[1] = v.sub;
    Put32(cdb + 2, v.a);
    cdb[6] = v.b;
    Put16(cdb + 7, v.c);
    Put32(cdb + 9, v.d);
    Put16(cdb + 13, v.e);
    cdb[15] = v.f;
}

template <WORD (*Get16)(const BYTE*), DWORD (*Get32)(const BYTE*)>
inline VendorCdb UnpackCdb(const BYTE cdb[16]) {
    VendorCdb v;
    v.op = cdb[0];
    v.sub = cdb[1];
    v.a = Get32(cdb + 2);
    v.b = cdb[6];
    v.c = Get16(cdb + 7);
    v.d = Get32(cdb + 9);
    v.e = Get16(cdb + 13);
    v.f = cdb[15];
    return v;
}

inline void PackCdbBe(const VendorCdb& v, BYTE cdb[16]) { PackCdb<PutBe16, PutBe32>(v, cdb); }
inline void PackCdbLe(const VendorCdb& v, BYTE cdb[16]) { PackCdb<PutLe16, PutLe32>(v, cdb); }
inline VendorCdb UnpackCdbBe(const BYTE cdb[16]) { return UnpackCdb<GetBe16, GetBe32>(cdb); }
inline VendorCdb UnpackCdbLe(const BYTE cdb[16]) { return UnpackCdb<GetLe16, GetLe32>(cdb); }

}  // namespace CdbFields
