/*
 * Drives an eMMC card reader with vendor commands for sectors, flash pages, buffers and identify
 * data. Init must come first, as it stores the sector maximum and creates the device-I/O object;
 * an Open call then selects the drive. Most methods check their pointers, fill a VendorCdb from
 * the request bytes and send it little-endian, while READ(10), WRITE(10) and the capacity query
 * are big-endian. IdentifyDevice and ReadFwInfo go through GuardedRead, which saves sectors from
 * address 0 before the command and writes them back after it.
 */
#include "deviceio/XarnCMD.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"

using namespace CdbFields;

namespace {

constexpr DWORD kDeviceTimeoutSeconds = 60;
constexpr DWORD kLockTries = 10;
constexpr DWORD kPauseUnitMs = 100;
constexpr DWORD kSevenBitCount = 0x7F;

// The flash page CDB of WriteFlash and ReadFlash: B r0, A r4, D r8, E r12 and
// the length in sectors as C.
VendorCdb FlashCdb(BYTE op, const BYTE* r, DWORD length) {
    // Reads r up to byte 13, so the request needs at least 14 bytes; bytes 1 to 3 are ignored.
    VendorCdb v;
    v.op = op;
    v.b = r[0];
    v.a = RecDword(r, 4);
    v.d = RecDword(r, 8);
    v.c = static_cast<WORD>(SectorsOf(length));
    v.e = RecWord(r, 12);
    return v;
}

}  // namespace

CXarnCMD::~CXarnCMD() { CloseHandleOnly(); }

int CXarnCMD::OpenDevice(int diskNumber, const std::string&, int share) {
    auto dev = holder_.Get();
    return dev ? dev->OpenPhysical(diskNumber, share, 1) : 0;
}

int CXarnCMD::OpenLogDevice(int driveLetter, const std::string&, int share) {
    auto dev = holder_.Get();
    return dev && dev->OpenLogical(static_cast<char>(driveLetter & 0xFF), kLockTries, share) ? 1 : 0;
}

int CXarnCMD::Init(void* initBlock) {
    if (initBlock == nullptr) return 0;
    // The cast is unchecked, so the block must be a _STR_USB_CMD_INIT. A _STR_USBCMD_INIT starts
    // with its scrambling flag, which would be read here as the sector maximum.
    const auto* b = static_cast<const _STR_USB_CMD_INIT*>(initBlock);
    maxSectors_ = b->dwMaxSectors;
    return CreateDevice(ZelDeviceIo::DEVIO_TYPE_EMMC, kDeviceTimeoutSeconds, b->dwLockFlag);
}

void CXarnCMD::CloseDevice() { CloseHandleOnly(); }

// A flag other than 0 picks READ(10)/WRITE(10), which the reader class sends as they are; 0 picks
// 0xBD/0xBE, which travel in a packet. Direction 0 writes.
int CXarnCMD::RawTransfer(DWORD direction, DWORD flag, DWORD lba, WORD count, BYTE* buffer, DWORD length) {
    // The SCSI pair takes its fields big-endian, the vendor pair little-endian.
    if (flag != 0) return SendSectors(direction, direction == 0 ? 0x2A : 0x28, lba, count, buffer, length);
    return SendSectors(direction, direction == 0 ? 0xBE : 0xBD, lba, count, buffer, length, true);
}

int CXarnCMD::WriteRawCmd(BYTE* raw, BYTE* data, DWORD length) {
    if (!Guarded(data, length) || raw == nullptr) return 0;
    // The raw record is 10 bytes: flag at 0, sector address at 4, count at 8. SendSectors refuses
    // a length too small for the count.
    return RawTransfer(0, RecDword(raw, 0), RecDword(raw, 4), RecWord(raw, 8), data, length);
}

int CXarnCMD::ReadRawCmd(BYTE* raw, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || raw == nullptr) return 0;
    return RawTransfer(1, RecDword(raw, 0), RecDword(raw, 4), RecWord(raw, 8), buffer, length);
}

int CXarnCMD::GuardedRead(const VendorCdb& cmd, bool withPauses, BYTE* out, DWORD length) {
    WORD n = static_cast<WORD>(SectorsOf(length));
    DWORD bytes = static_cast<DWORD>(n) * 512;
    // For IdentifyDevice the output buffer is also an input: its first byte gives the pause in
    // tenths of a second, so 5 waits 500 ms. It has to be read before the reply overwrites it.
    DWORD pauseTenths = out[0];
    std::vector<BYTE> saved(bytes);
    BYTE raw[10] = {};
    // Builds the record that ReadRawCmd and WriteRawCmd take: flag 1 for the SCSI pair, address 0
    // from the zeroed bytes, count n. The same record serves the save and the write-back, so both
    // cover the same sectors.
    PutLe32(raw, 1);
    PutLe16(raw + 8, n);
    // Without a saved copy there is nothing to write back, so a failed read stops before the
    // vendor command is sent.
    if (!ReadRawCmd(raw, saved.data(), bytes)) return 0;
    if (withPauses) plat::Sleep(pauseTenths * kPauseUnitMs);

    VendorCdb v = cmd;
    v.c = n;
    std::vector<BYTE> reply(bytes);
    int result = SendLe(1, v, reply.data(), bytes);
    // The device answers whole sectors; the caller gets its length.
    if (result) std::memcpy(out, reply.data(), length);

    if (withPauses) plat::Sleep(kPauseUnitMs);
    // Runs even when the vendor command failed, which is why its result is kept until here. A
    // failed write-back returns 0 although out may already be filled.
    if (!WriteRawCmd(raw, saved.data(), bytes)) return 0;
    return result;
}

int CXarnCMD::IdentifyDevice(BYTE* out, DWORD length) {
    if (holder_.Empty() || out == nullptr || length == 0) return 0;
    VendorCdb v;
    v.op = 0xA1;
    return GuardedRead(v, true, out, length);
}

int CXarnCMD::ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) {
    if (!Guarded(out, length) || selector == nullptr) return 0;
    VendorCdb v;
    v.op = 0xA5;
    v.a = 0x00000101;  // CDB bytes 2-5: 01 01 00 00
    // Only the second selector byte is used, so the selector needs two bytes.
    v.b = selector[1];
    return GuardedRead(v, false, out, length);
}

int CXarnCMD::ReadIdentifyDirect(BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length)) return 0;
    DWORD n = SectorsOf(length);
    if (n > 0xFFFF) return 0;
    // Unlike IdentifyDevice, this sends 0xA1 without saving sectors or pausing. The reply is taken
    // as whole sectors here and only length bytes are copied, which keeps the caller's buffer from
    // being overrun and relies on SectorsOf rounding up.
    std::vector<BYTE> reply(static_cast<std::size_t>(n) * 512);
    VendorCdb v;
    v.op = 0xA1;
    v.c = static_cast<WORD>(n);
    if (!SendLe(1, v, reply.data(), static_cast<DWORD>(reply.size()))) return 0;
    std::memcpy(buffer, reply.data(), length);
    return 1;
}

int CXarnCMD::WriteBuffer(BYTE*, BYTE* data, DWORD length) {
    if (holder_.Empty() || data == nullptr) return 0;
    VendorCdb v;
    // The same opcode as the identify read; direction 0 sets it apart. A length of 700 sends the
    // first 512 bytes, and a length of 0 sends a sector of zeros.
    v.op = 0xA1;
    v.c = 1;
    // One sector goes out whatever the length; a shorter buffer is padded
    // with zeros instead of being read past.
    BYTE sector[512] = {};
    std::memcpy(sector, data, std::min<DWORD>(length, sizeof sector));
    return SendLe(0, v, sector, sizeof sector);
}

int CXarnCMD::ReadBuffer(BYTE* address, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || address == nullptr) return 0;
    DWORD n = SectorsOf(length);
    if (n > maxSectors_ || n > 0xFFFF) return 0;
    VendorCdb v;
    v.op = 0xA3;
    v.sub = 0x01;
    v.a = RecDword(address, 0);
    v.c = static_cast<WORD>(n);
    v.d = 0x0000FFFF;
    // The caller's length goes unrounded, so it should be a multiple of 512 to agree with the
    // sector count in the CDB.
    return SendLe(1, v, buffer, length);
}

int CXarnCMD::WriteBufferEx(BYTE* pair, BYTE*, DWORD) {
    if (holder_.Empty() || pair == nullptr) return 0;
    VendorCdb v;
    // CReaderDeviceIo sends this opcode as a packet alone, so no data follows and the data and
    // length arguments are unused. The pair needs 8 bytes: a flag, where any value but 0 counts as
    // 1, then the address.
    v.op = 0xA4;
    v.sub = 0x01;
    v.a = RecDword(pair, 4);
    v.b = RecDword(pair, 0) != 0 ? 1 : 0;
    v.c = 1;
    v.d = 0x0000FFFF;
    return SendLe(1, v, nullptr, 0);
}

int CXarnCMD::WriteFlash(BYTE* r, BYTE* data, DWORD length) {
    if (holder_.Empty() || r == nullptr || data == nullptr) return 0;
    return SendLe(0, FlashCdb(0xD3, r, length), data, length);
}

int CXarnCMD::ReadFlash(BYTE* r, BYTE* buffer, DWORD length) {
    if (holder_.Empty() || r == nullptr || buffer == nullptr) return 0;
    return SendLe(1, FlashCdb(0xD4, r, length), buffer, length);
}

int CXarnCMD::ExecFlashCmd(BYTE* r, BYTE* status, DWORD length) {
    if (holder_.Empty() || r == nullptr || status == nullptr) return 0;
    VendorCdb v;
    v.op = 0xD2;
    v.b = r[0];
    v.a = RecDword(r, 4);
    // The count is fixed at one sector, which a 512-byte status buffer matches.
    v.c = 1;
    return SendLe(1, v, status, length);
}

int CXarnCMD::GetCapacity(DWORD* value) {
    DWORD last = 0;
    // Addresses start at 0, so a last address of 999 gives 1000 blocks. *value is unchanged on
    // failure.
    if (value == nullptr || !ReadCapacity(last)) return 0;
    *value = last + 1;
    return 1;
}

int CXarnCMD::LockVolume(int lock) { return LockThrough(lock); }

int CXarnCMD::ReopenDevice(DWORD target, DWORD flags, int logical) { return ReopenThrough(target, flags, logical); }

int CXarnCMD::ExecVendorCmd(BYTE* r, BYTE* data, DWORD length) {
    if (holder_.Empty() || r == nullptr) return 0;
    DWORD kind = RecDword(r, 0);
    DWORD count = SectorsOf(length);
    VendorCdb v;
    // The kind decides how much of r is read: 4 bytes for 0, 9 for 1 and 8 for 2. Kind 2 is
    // accepted only when the DWORD at offset 4 is 3.
    switch (kind) {
        case 0: v.op = 0xD0; break;
        case 1:
            v.op = 0xD1;
            v.sub = r[8];
            v.d = RecDword(r, 4);
            break;
        case 2:
            if (RecDword(r, 4) != 3) return 0;
            v.op = 0xD5;
            break;
        default: return 0;
    }
    // The count keeps seven bits: a larger one is refused, not truncated.
    if (data == nullptr || length == 0 || count > maxSectors_ || count > kSevenBitCount) return 0;
    // 127 sectors, or 65024 bytes, is the most that gets here, and less when maxSectors_ is lower.
    v.c = static_cast<WORD>(count & kSevenBitCount);
    return SendLe(1, v, data, length);
}

int CXarnCMD::ExecRawCdb(BYTE* r, BYTE* buffer, DWORD length) {
    if (holder_.Empty() || r == nullptr) return 0;
    // Request bytes 2, 3 and 13 are skipped: CDB bytes 2 to 6 come from r six places further on,
    // bytes 7 to 15 from seven. The request needs 23 bytes, and its fields are copied without
    // swapping.
    BYTE cdb[16] = {};
    cdb[0] = r[0];
    cdb[1] = r[1];
    std::memcpy(cdb + 2, r + 8, 4);
    cdb[6] = r[12];
    std::memcpy(cdb + 7, r + 14, 2);
    std::memcpy(cdb + 9, r + 16, 4);
    std::memcpy(cdb + 13, r + 20, 2);
    cdb[15] = r[22];
    return SendCdb(RecDword(r, 4), cdb, buffer, length);
}
