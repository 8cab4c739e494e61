// How the main controller's firmware is told to run another code: the 8-byte
// RAM request header that goes with the RAM commands, the 512-byte jump block
// sent behind it, the entry address a code image carries in its first bytes,
// the load addresses of the two codes the station downloads, and the names
// the identify block shows for each running code. The code manager builds and
// sends these; the simulated drive decodes them with the same helpers, so both
// sides agree byte for byte.
#pragma once

#include <array>
#include <cstring>
#include <string_view>

#include "common/Checksum.h"
#include "deviceio/TarqHeader.h"
#include "platform/wintypes.h"

namespace TarqJump {

// ---- RAM request header {u32 RAM address, u16 512-byte sectors, u16 0} ----
constexpr DWORD kRamHeaderSize = 8;
constexpr DWORD kRamSector = 512;

inline std::array<BYTE, kRamHeaderSize> RamHeader(DWORD address, DWORD length) {
    std::array<BYTE, kRamHeaderSize> h{};
    TarqHeader::Put32(h.data(), 0, address);
    // The count field is 16 bits wide; the command object re-counts each 32 KB
    // piece itself, so a wrap here never reaches the drive.
    TarqHeader::Put16(h.data(), 4, static_cast<WORD>((static_cast<ULONGLONG>(length) + kRamSector - 1) / kRamSector));
    return h;
}

// ---- the jump block -------------------------------------------------------
constexpr DWORD kBlockSize = 512;
constexpr DWORD kOffFlag = 12;   // u8, 1
constexpr DWORD kOffEntry = 16;  // u32 entry address
constexpr DWORD kOffMode = 24;   // u32 jump mode
constexpr DWORD kOffXor = 508;   // u32 XOR of the 127 dwords before it

// Jump modes.
constexpr DWORD kModeRun = 3;          // run the code at the entry: boot code or a downloaded code
constexpr DWORD kModeNormal = 2;       // normal code
constexpr DWORD kModeNormalEx = 0xC002;  // normal code, second form

// The entry address a code image announces: bytes 1 to 3 as a big-endian
// 24-bit number, doubled. The caller guarantees four readable bytes.
inline DWORD EntryOf(const BYTE* image) {
    return 2u * ((DWORD{image[1]} << 16) | (DWORD{image[2]} << 8) | DWORD{image[3]});
}

inline std::array<BYTE, kBlockSize> Build(DWORD entry, DWORD mode) {
    std::array<BYTE, kBlockSize> b{};
    b[kOffFlag] = 1;
    TarqHeader::Put32(b.data(), kOffEntry, entry);
    TarqHeader::Put32(b.data(), kOffMode, mode);
    TarqHeader::Put32(b.data(), kOffXor, PublicW32::CalcXorDword(b.data(), kOffXor));
    return b;
}

// True when len bytes at block form a jump block the firmware acts on: the
// flag byte set and the XOR word right.
inline bool IsValid(const BYTE* block, DWORD len) {
    if (block == nullptr || len < kBlockSize) return false;
    return block[kOffFlag] == 1 && TarqHeader::Get32(block, kOffXor) == PublicW32::CalcXorDword(block, kOffXor);
}

// ---- codes the station downloads -----------------------------------------
constexpr DWORD kWriteTabLoadAddr = 0x420000;  // table-writing scan code
constexpr DWORD kScanLoadAddr = 0x3E0000;      // scan code

// ---- an image that names itself -------------------------------------------
// Our own convention, not the firmware's: an image whose bytes 4 to 11 hold
// kImageNameMarker carries from byte 12 the name (up to kImageNameMax
// characters, ended by a 0 byte or the field's end) under which the simulated
// drive runs it, whatever its load address.
constexpr std::string_view kImageNameMarker = "CODENAME";
constexpr DWORD kOffImageMarker = 4;
constexpr DWORD kOffImageName = 12;
constexpr DWORD kImageNameMax = 20;

// ---- names the identify block's firmware texts show ---------------------
constexpr std::string_view kNameBoot = "BOOT";
constexpr std::string_view kNameCode = "CODE";
constexpr std::string_view kNameWriteTab = "G3 SCAN";
// The scan code shows this; the station looks for "SCAN" (or this name) and
// does not take the tail of "G3 SCAN" for it.
constexpr std::string_view kNameScan = "RDT_SCAN";

}  // namespace TarqJump
