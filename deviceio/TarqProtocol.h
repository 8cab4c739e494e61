// Fixed values of the main controller's vendor protocol that its firmware
// defines: the unlock sequence that switches a drive into vendor mode, the
// answer that proves vendor mode, the signatures of the 512-byte request and
// reply headers and the seed of the reply's data checksum. The command set and
// the simulated drive both take them from here; they are part of the wire
// protocol, not settings.
#pragma once

#include <array>

#include "platform/wintypes.h"

namespace TarqProtocol {

// ATA commands that carry the vendor traffic.
constexpr BYTE kAtaReadDma = 0xC8;
constexpr BYTE kAtaWriteDma = 0xCA;

// The sector address at which the firmware takes vendor requests and replies.
constexpr ULONGLONG kVendorLba = 0x55AA;

// Single-sector reads of these sectors, in this order, switch the firmware
// into vendor mode. All of them lie below 0x10000, so that the READ(10)
// transport, which sends only the low 16 address bits, reaches them as well.
constexpr std::array<ULONGLONG, 5> kUnlockLbas = {0xA55A, 0x5AA5, 0x3CC3, 0xC33C, 0x0FF0};

// A single-sector read of this sector is the firmware's no-operation.
constexpr ULONGLONG kNullCmdLba = 0xF00F;

// What a read of kVendorLba returns in its first 32 bytes while the drive is
// in vendor mode.
constexpr std::array<BYTE, 32> kVendorAnswer = {
    'T', 'A', 'R', 'Q', '-', 'V', 'E', 'N', 'D', 'O', 'R', '-', 'M', 'O', 'D', 'E',
    0x5A, 0xA5, 0x0F, 0xF0, 0x3C, 0xC3, 0x69, 0x96, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// A 32-bit word at byte 256 of that read which, with a different answer in
// the first 32 bytes, still says the drive is not in normal mode.
constexpr DWORD kVendorMarker = 0x4D444E56;  // "VNDM" in memory order

// The first 32 bytes of every request header.
constexpr std::array<BYTE, 32> kRequestSignature = {
    'T', 'Q', 'R', 'E', 'Q', '0', '1', 0x00, 0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0, 0x0F,
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};

// The first 32 bytes of every reply header; the command set compares the
// first 8.
constexpr std::array<BYTE, 32> kReplySignature = {
    'T', 'Q', 'R', 'P', 'L', '0', '1', 0x00, 0x5A, 0xA5, 0x3C, 0xC3, 0x69, 0x96, 0x0F, 0xF0,
    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99};

// Seed of the reply's data checksum (CalcHash33 over the data).
constexpr DWORD kReplySeed = 0x1505A5C3;

// ---- USB card readers and the USB-bridge tunnel ---------------------------
// A card reader (and the tunnel of the USB-bridge controllers) recognises a
// sector as a vendor packet by the signature at its byte 4 and the marker at
// byte 508; the reader firmware defines them. The readers of SD cards also
// expect a marker at packet byte 500 and in CDB bytes 9 to 12 of the WRITE(10)
// that precedes a read; the tunnel marks both of its transfers with its tag in
// CDB bytes 9 to 12, where standard READ(10)/WRITE(10) CDBs carry zeros.

// Seven 32-bit words at packet byte 4 (stored little-endian).
constexpr std::array<DWORD, 7> kReaderSignature = {0x4B505243, 0x3130444D, 0xA55A3CC3, 0x0FF05AA5,
                                                   0x96696996, 0x13572468, 0xC0DEFACE};
// Packet byte 508, every reader.
constexpr DWORD kReaderMarker = 0x5244524B;       // "KRDR" in memory order
// Packet byte 500, readers of SD cards only.
constexpr DWORD kSdPacketMarker = 0x44534B50;     // "PKSD" in memory order
// CDB bytes 9 to 12 of the packet write that precedes an SD reader's read, most significant byte first.
constexpr DWORD kSdReadCdbMarker = 0x53445244;    // "SDRD"
// CDB bytes 9 to 12 of every tunnel transfer, most significant byte first.
constexpr DWORD kTunnelVendorTag = 0x464E4E54;    // "FNNT"

}  // namespace TarqProtocol
