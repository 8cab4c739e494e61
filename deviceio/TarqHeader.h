// The 512-byte request and reply headers of the main controller's vendor
// protocol: field offsets, checksums and small accessors. The command set
// builds and checks headers with these; the simulated drive parses and
// answers them with the same ones, so both sides agree byte for byte.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "deviceio/TarqProtocol.h"
#include "platform/wintypes.h"

namespace TarqHeader {

constexpr DWORD kSize = 512;
constexpr DWORD kOffSignature = 0;
constexpr DWORD kOffGroup = 32;      // command group (sub-op) of a request
constexpr DWORD kOffSubCode = 33;
constexpr DWORD kOffSectors = 34;    // 1; the raw-header requests put data sectors + 1 here
constexpr DWORD kOffParams = 40;
constexpr DWORD kParamSize = 444;
constexpr DWORD kOffSequence = 484;
constexpr DWORD kOffDataSumNot = 488;
constexpr DWORD kOffDataSum = 492;
constexpr DWORD kOffStatusNot = 496;  // reply only
constexpr DWORD kOffStatus = 500;     // reply only
constexpr DWORD kOffChecksum = 508;
// Bit of the reply's status word that reports a failed command.
constexpr DWORD kStatusFailed = 0x800;
// A request header and the vendor block in front of it.
constexpr DWORD kRecordSize = 15 + kSize;

inline DWORD Get32(const BYTE* p, DWORD off) { return LeLoad32(p, off); }
inline void Put32(BYTE* p, DWORD off, DWORD v) { LeStore32(p, off, v); }
inline WORD Get16(const BYTE* p, DWORD off) { return LeLoad16(p, off); }
inline void Put16(BYTE* p, DWORD off, WORD v) { LeStore16(p, off, v); }

// XOR of the header's first 508 bytes, the word at 508 of both headers.
inline DWORD Checksum(const BYTE* header) { return PublicW32::CalcXorDword(header, kOffChecksum); }
inline void Seal(BYTE* header) { Put32(header, kOffChecksum, Checksum(header)); }
inline bool Sealed(const BYTE* header) { return Get32(header, kOffChecksum) == Checksum(header); }

// Checksum of the data behind a request header: the XOR of its words (zero
// padding to whole sectors does not change it).
inline DWORD RequestDataSum(const BYTE* data, std::size_t len) { return PublicW32::CalcXorDword(data, len); }

// Checksum of the data behind a reply header, over the data padded to whole
// sectors; the count is 16 bits wide, as the firmware takes it.
inline DWORD ReplyDataSum(const BYTE* data, std::size_t paddedLen) {
    return PublicW32::CalcHash33(data, static_cast<WORD>(paddedLen), TarqProtocol::kReplySeed);
}

// True when the words at 488 and 492 form a checksum and its complement.
inline bool HasDataSum(const BYTE* header) {
    return Get32(header, kOffDataSumNot) == static_cast<DWORD>(~Get32(header, kOffDataSum));
}

}  // namespace TarqHeader
