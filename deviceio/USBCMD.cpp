/*
 * Translates packed request records into vendor CDBs and sends them to a USB controller, returning
 * 1 for success and 0 for failure. The request methods check their arguments, pick fields out of
 * the record by byte offset, fill either a raw 16-byte CDB or a VendorCdb, and pass it to SendCdb
 * or SendBe with direction 0 for data going out and 1 for data coming in. Counts that do not fit
 * their CDB field or the caller's buffer are mostly refused before anything is sent. Init stores
 * the scramble flag, which FlashCmd and ReadInfoBlockEx later consult, and creates the device that
 * the open methods need.
 */
#include "deviceio/USBCMD.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace CdbFields;

namespace {

constexpr DWORD kDeviceTimeoutSeconds = 10;
constexpr BYTE kUnwrittenFill = 0xF1;
constexpr BYTE kSelMemory = 0x00;
constexpr BYTE kSel5A = 0x5A;
constexpr BYTE kSel5B = 0x5B;
constexpr BYTE kSel5C = 0x5C;

// The block selectors of WriteBuffer and ReadBuffer, alike in both
// directions: fills the CDB after its opcode and the byte count that moves.
// False for another selector or when the caller's length is short.
bool SelectorCdb(const BYTE* r, DWORD length, BYTE cdb[16], DWORD& bytes) {
    WORD w4 = RecWord(r, 4);
    switch (RecDword(r, 8)) {
        case kSel5A:
        case kSel5C:
            // For these two selectors the record's count is only a lower bound and the whole
            // caller length moves. With w4 = 512 and length = 1024, the CDB says 512 and 1024
            // bytes are transferred; selector 0x5B moves exactly w4 bytes.
            if (length < w4) return false;
            cdb[1] = static_cast<BYTE>(RecDword(r, 8));
            PutBe32(cdb + 2, w4);
            if (cdb[1] == kSel5A) cdb[6] = r[16];
            PutBe16(cdb + 13, RecWord(r, 12));
            bytes = length;
            return true;
        case kSel5B:
            if (length < w4 || w4 > 0xFF) return false;  // the count travels in one byte
            cdb[1] = kSel5B;
            cdb[5] = static_cast<BYTE>(w4);
            bytes = w4;
            return true;
        default: return false;
    }
}

// The parameter CDB of WriteParam and ReadParam: sub-code r0, B r1, A r4, E r8.
VendorCdb ParamCdb(BYTE op, const BYTE* r) {
    VendorCdb v;
    v.op = op;
    v.sub = r[0];
    v.b = r[1];
    v.a = RecDword(r, 4);
    v.e = RecWord(r, 8);
    return v;
}

}  // namespace

void ScrambleUsbData(BYTE* buf, WORD count) {
    // The key restarts every 256 bytes: byte 0 is unchanged, byte 255 is XORed with 0xFF and byte
    // 256 is unchanged again. Because the index is 16 bits wide like count, the loop ends even for
    // 65535.
    for (WORD i = 0; i < count; ++i) buf[i] = static_cast<BYTE>(buf[i] ^ (i & 0xFF));
}

CUSBCMD::~CUSBCMD() { CloseHandleOnly(); }

int CUSBCMD::OpenDevice(int diskNumber, const std::string&, int share) {
    auto dev = holder_.Get();
    // The share mode is the second argument here but the last one of OpenLogical below. The device
    // path is ignored in both methods.
    return dev ? dev->OpenPhysical(diskNumber, share, 1) : 0;
}

int CUSBCMD::OpenLogDevice(int driveLetter, const std::string&, int share) {
    auto dev = holder_.Get();
    return dev && dev->OpenLogical(static_cast<char>(driveLetter & 0xFF), 1, share) ? 1 : 0;
}

int CUSBCMD::Init(void* initBlock) {
    if (initBlock == nullptr) return 0;
    const auto* b = static_cast<const _STR_USBCMD_INIT*>(initBlock);
    // Both settings are stored before the device is created and stay in place if that fails.
    scramble_ = b->dwScramble;
    maxSectors_ = b->dwMaxSectors;
    return CreateDevice(ZelDeviceIo::DEVIO_TYPE_U20, kDeviceTimeoutSeconds, b->dwLockFlag);
}

void CUSBCMD::CloseDevice() { CloseHandleOnly(); }

// Each retry replaces only byte 0, in the caller's array, and resends the same data and length.
// The first success ends the loop, so IdentifyDevice tries 0xA1, then 0xC1, then 0xE1.
int CUSBCMD::SendWithFallback(DWORD direction, BYTE cdb[16], std::initializer_list<BYTE> fallbacks, BYTE* data,
                              DWORD length) {
    if (SendCdb(direction, cdb, data, length)) return 1;
    for (BYTE op : fallbacks) {
        cdb[0] = op;
        if (SendCdb(direction, cdb, data, length)) return 1;
    }
    return 0;
}

int CUSBCMD::IdentifyDevice(BYTE* out, DWORD length) {
    if (!Guarded(out, length)) return 0;
    BYTE cdb[16] = {0xA1};
    return SendWithFallback(1, cdb, {0xC1, 0xE1}, out, length);
}

int CUSBCMD::ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) {
    if (!Guarded(out, length) || selector == nullptr) return 0;
    BYTE cdb[16] = {0xA5};
    // The same selector byte fills CDB bytes 1 and 6. Selector byte 0 is not read, but the
    // selector must be at least four bytes long.
    cdb[1] = selector[1];
    cdb[6] = selector[1];
    // C in the selector's own byte order.
    cdb[7] = selector[2];
    cdb[8] = selector[3];
    return SendWithFallback(1, cdb, {0xCB}, out, length);
}

int CUSBCMD::WriteBuffer(BYTE* r, BYTE* data, DWORD length) {
    if (!Guarded(data, length) || r == nullptr) return 0;
    BYTE cdb[16] = {0xA2};
    DWORD send = length;
    if (RecDword(r, 8) == kSelMemory) {
        PutBe32(cdb + 2, RecDword(r, 0));
        // Mixed byte order: the address before it is big-endian while this count is little-endian,
        // so 0x0102 travels as 02 01. ReadBuffer builds its memory form the same way.
        PutLe16(cdb + 7, RecWord(r, 4));
    } else if (!SelectorCdb(r, length, cdb, send)) {
        return 0;
    }
    return SendCdb(0, cdb, data, send);
}

int CUSBCMD::ReadBuffer(BYTE* r, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || r == nullptr) return 0;
    BYTE cdb[16] = {0xA3};
    if (RecDword(r, 8) == kSelMemory) {
        WORD w4 = RecWord(r, 4);
        // The count is in sectors, so 8 asks for 4096 bytes. Widening first matters, as 65535
        // sectors need more than 16 bits. Exactly this many bytes are read, even into a larger
        // buffer.
        DWORD bytes = static_cast<DWORD>(w4) * 512;
        if (length < bytes) return 0;
        PutBe32(cdb + 2, RecDword(r, 0));
        PutLe16(cdb + 7, w4);
        // Only the memory form has a fall-back opcode; the block selectors below are tried once.
        return SendWithFallback(1, cdb, {0xCA}, buffer, bytes);
    }
    DWORD bytes = 0;
    if (!SelectorCdb(r, length, cdb, bytes)) return 0;
    return SendCdb(1, cdb, buffer, bytes);
}

// Runs in direction 1, like the reads, so data receives bytes. Selector 0 leaves CDB bytes 7 and 8
// zero, selector 1 sets byte 8, and other values are refused.
int CUSBCMD::WriteBufferEx(BYTE* selector, BYTE* data, DWORD length) {
    if (holder_.Empty() || selector == nullptr) return 0;
    BYTE cdb[16] = {0xA4};
    cdb[14] = 0x05;
    cdb[15] = 0x05;
    if (selector[0] == 1) {
        cdb[7] = 0x00;
        cdb[8] = 0x01;
    } else if (selector[0] != 0) {
        return 0;
    }
    BYTE one = 0;
    // Without a caller buffer the exchange still moves one byte, into a local that is then
    // dropped; length is ignored in that case.
    if (data == nullptr) return SendCdb(1, cdb, &one, 1);
    return SendCdb(1, cdb, data, length);
}

int CUSBCMD::WriteParam(BYTE* r, BYTE* data, DWORD length) {
    if (!Guarded(data, length) || r == nullptr) return 0;
    VendorCdb v = ParamCdb(0xB5, r);
    v.d = RecWord(r, 10);  // only the write carries D
    return SendBe(0, v, data, length);
}

int CUSBCMD::ReadParam(BYTE* r, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || r == nullptr) return 0;
    return SendBe(1, ParamCdb(0xB6, r), buffer, length);
}

// Shared path of WriteFlash and ReadFlash. The sector count goes into the CDB as it is, while the
// transfer length is that count times 512; a longer caller buffer is allowed and its tail is not
// touched.
int CUSBCMD::FlashCmd(DWORD direction, BYTE* r, BYTE* data, DWORD length) {
    if (!Guarded(data, length) || r == nullptr) return 0;
    WORD count = RecWord(r, 8);
    // The byte count is 16 bits wide: 128 sectors and more do not fit and
    // are refused rather than sent as a wrapped length.
    DWORD bytes = static_cast<DWORD>(count) * 512;
    if (bytes > 0xFFFF) return 0;
    WORD n = static_cast<WORD>(bytes);
    if (length < n) return 0;
    VendorCdb v;
    v.op = direction == 0 ? 0xC7 : 0xC8;
    v.b = r[0];
    v.a = RecDword(r, 12);
    v.e = RecWord(r, 16);
    v.c = count;
    v.d = RecDword(r, 4);
    if (direction == 0) {
        // The XOR works in place, so the caller's buffer holds the scrambled form after a write.
        if (scramble_) ScrambleUsbData(data, n);
        return SendBe(0, v, data, n);
    }
    // Data is unscrambled only after a successful read; applying the XOR to a buffer that was not
    // filled would alter the caller's old contents.
    if (!SendBe(1, v, data, n)) return 0;
    if (scramble_) ScrambleUsbData(data, n);
    return 1;
}

int CUSBCMD::WriteFlash(BYTE* request, BYTE* data, DWORD length) { return FlashCmd(0, request, data, length); }

int CUSBCMD::ReadFlash(BYTE* request, BYTE* buffer, DWORD length) { return FlashCmd(1, request, buffer, length); }

int CUSBCMD::ExecFlashCmd(BYTE* r, BYTE* status, DWORD length) {
    if (!Guarded(status, length) || r == nullptr) return 0;
    // The whole buffer is filled first, so when fewer bytes than length are requested, the rest
    // reads 0xF1 afterwards.
    std::memset(status, kUnwrittenFill, length);
    WORD field = RecWord(r, 2);
    VendorCdb v;
    v.op = 0xB0;
    // The word at offset 2 serves twice: its low byte is the sub-code and its full value caps the
    // bytes read. A field of 0x0110 with a length of 64 sends sub-code 0x10 and reads 64 bytes.
    v.sub = static_cast<BYTE>(field);
    v.b = r[0];
    v.a = RecDword(r, 4);
    v.c = RecWord(r, 24);
    return SendBe(1, v, status, std::min<DWORD>(field, length));
}

// The type at offset 32 decides both direction and unit. Types 0, 2 and 4 read count bytes, while
// type 1 writes count sectors, so a count of 8 means 8 bytes or 4096.
int CUSBCMD::InfoFamily0(const BYTE* r, BYTE* buffer, DWORD length) {
    DWORD count = RecDword(r, 8);
    if (count > 0xFFFF) return 0;  // the count field holds 16 bits
    DWORD type = RecDword(r, 32);
    BYTE cdb[16] = {0xB1};
    cdb[1] = r[2];
    cdb[6] = r[0];
    PutBe32(cdb + 2, RecDword(r, 4));
    PutBe16(cdb + 9, static_cast<WORD>(count));
    cdb[12] = RecDword(r, 44) != 0 ? 1 : 0;
    switch (type) {
        case 0:
        case 4:
        case 2:
            if (length < count) return 0;
            std::memset(buffer, kUnwrittenFill, length);
            // Type 2 merges an option byte with the type bit: r[40] = 0x10 gives 0x12. Types 0 and
            // 4 go out unchanged.
            cdb[7] = type == 2 ? static_cast<BYTE>(r[40] | 2) : static_cast<BYTE>(type);
            return SendCdb(1, cdb, buffer, count);
        case 1:
            if (static_cast<ULONGLONG>(length) < static_cast<ULONGLONG>(count) * 512) return 0;
            cdb[7] = 1;
            return SendCdb(0, cdb, buffer, count * 512);
        default: return 0;
    }
}

int CUSBCMD::InfoFamily1(const BYTE* r, BYTE* buffer, DWORD length) {
    DWORD count = RecDword(r, 8);
    if (count > 0xFFFF) return 0;  // the count travels in the high half of D
    switch (RecDword(r, 32)) {
        case 0:
        case 2: {
            if (length < count) return 0;
            VendorCdb v;
            v.op = 0xE6;
            v.sub = r[2];
            v.b = r[0];
            v.a = RecDword(r, 4);
            // The count fills the high half and the word at offset 28 the low half: 0x10 and
            // 0x0003 give 0x00100003. A count above 16 bits would lose its top bits in the shift,
            // hence the check at the start.
            v.d = (count << 16) | RecWord(r, 28);
            // The high byte marks type 2 and the low byte carries the option: r[40] = 0x05 gives
            // 0x0205.
            if (RecDword(r, 32) == 2) v.c = static_cast<WORD>(0x0200 | r[40]);
            return SendBe(1, v, buffer, count);
        }
        case 1: {
            if (static_cast<ULONGLONG>(length) < static_cast<ULONGLONG>(count) * 512) return 0;
            BYTE cdb[16] = {0xE5};
            cdb[1] = r[2];
            cdb[6] = r[0];
            PutBe32(cdb + 2, RecDword(r, 4));
            // The sector count has no field in this CDB and shows only in the transfer length. The
            // record words are not in ascending order: offsets 12, 16, 14 and then 2.
            PutBe16(cdb + 7, RecWord(r, 12));
            PutBe16(cdb + 9, RecWord(r, 16));
            PutBe16(cdb + 11, RecWord(r, 14));
            PutBe16(cdb + 13, RecWord(r, 2));
            return SendCdb(0, cdb, buffer, count * 512);
        }
        default: return 0;
    }
}

// The dword at offset 20 picks the family. Despite the name, type 1 in either family sends the
// buffer to the device, so it must then hold valid data.
int CUSBCMD::ReadInfoBlock(BYTE* r, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || r == nullptr) return 0;
    switch (RecDword(r, 20)) {
        case 0: return InfoFamily0(r, buffer, length);
        case 1: return InfoFamily1(r, buffer, length);
        default: return 0;
    }
}

int CUSBCMD::ReadInfoBlockEx(BYTE* r, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || r == nullptr) return 0;
    DWORD family = RecDword(r, 20);
    if (family > 1) return 0;
    DWORD count = RecDword(r, 8);
    DWORD mode = RecDword(r, 36);
    BYTE cdb[16] = {family == 0 ? BYTE{0xB2} : BYTE{0xE7}};
    cdb[1] = r[2];
    cdb[6] = r[0];
    PutBe32(cdb + 2, RecDword(r, 4));
    cdb[7] = static_cast<BYTE>(mode);
    if (family == 0) {
        if (count > 0xFFFF) return 0;
        PutBe16(cdb + 9, static_cast<WORD>(count));
    } else {
        // This family carries the dword at offset 28 where the other puts the count, so here the
        // count sets only the transfer size.
        PutBe32(cdb + 9, RecDword(r, 28));
    }
    if (mode == 2) {
        // Computed in 64 bits because a count of 0x800000 times 512 would wrap to 0 in 32 bits and
        // pass. Once the check holds, the 32-bit product below cannot overflow.
        if (static_cast<ULONGLONG>(length) < static_cast<ULONGLONG>(count) * 512) return 0;
        return SendCdb(1, cdb, buffer, count * 512);
    }
    // The device sends count bytes; the caller gets at most its length.
    if (count > ZelDeviceIo::DEVIO_BUFFER_SIZE) return 0;
    // The exchange needs room for the full count even when the caller has less: with count 512 and
    // length 100, 512 bytes arrive and 100 are copied. The limit above also bounds this
    // allocation.
    std::vector<BYTE> work(count);
    if (!SendCdb(1, cdb, work.data(), count)) return 0;
    DWORD copied = std::min(count, length);
    if (copied != 0) std::memcpy(buffer, work.data(), copied);
    // Capped by copied so that the XOR stays within the bytes just written to the caller's buffer.
    if (scramble_) ScrambleUsbData(buffer, static_cast<WORD>(std::min<DWORD>(RecWord(r, 8), copied)));
    return 1;
}

int CUSBCMD::WriteEx(BYTE* header, BYTE* data, DWORD length) {
    if (holder_.Empty() || data == nullptr || header == nullptr) return 0;
    BYTE op = header[0];
    // Only two pairs of opcode and exact length are accepted: 0xB9 with 512 bytes and 0xEC with
    // 24.
    if (!((op == 0xB9 && length == 512) || (op == 0xEC && length == 24))) return 0;
    BYTE cdb[16] = {op, 0x01};
    return SendCdb(0, cdb, data, length);
}

int CUSBCMD::ReadEx(BYTE* header, BYTE* buffer, DWORD length) {
    if (holder_.Empty() || header == nullptr || buffer == nullptr) return 0;
    BYTE op = header[0];
    // Sizes match WriteEx, but a larger buffer is accepted here and only the fixed size is read.
    // CDB byte 1 stays 0, where the write sets 1.
    DWORD bytes = op == 0xB9 ? 512 : op == 0xEC ? 24 : 0;
    if (bytes == 0 || length < bytes) return 0;
    BYTE cdb[16] = {op};
    return SendCdb(1, cdb, buffer, bytes);
}

int CUSBCMD::WriteRawCmd(BYTE* raw, BYTE* data, DWORD length) {
    if (!Guarded(data, length) || raw == nullptr) return 0;
    // A nonzero first dword selects the standard SCSI WRITE(10) opcode 0x2A, zero selects 0xBE.
    // ReadRawCmd ignores that dword and uses READ(10).
    return SendSectors(0, RecDword(raw, 0) != 0 ? 0x2A : 0xBE, RecDword(raw, 4), RecWord(raw, 8), data, length);
}

int CUSBCMD::ReadRawCmd(BYTE* raw, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || raw == nullptr) return 0;
    return SendSectors(1, 0x28, RecDword(raw, 4), RecWord(raw, 8), buffer, length);
}

int CUSBCMD::GetCapacity(DWORD* value) {
    DWORD last = 0;
    // On failure *value keeps what the caller had in it.
    if (value == nullptr || !ReadCapacity(last)) return 0;
    *value = last;
    return 1;
}

int CUSBCMD::LockVolume(int lock) { return LockThrough(lock); }

int CUSBCMD::ReopenDevice(DWORD target, DWORD flags, int logical) { return ReopenThrough(target, flags, logical); }

// Dispatches on the first record byte. data is not checked for null up front because opcodes 0xBF
// and 0xE1 do not use it.
int CUSBCMD::ExecVendorCmd(BYTE* r, BYTE* data, DWORD length) {
    if (holder_.Empty() || r == nullptr) return 0;
    BYTE op = r[0];
    switch (op) {
        case 0xBF: return SharedRawCommand(r);
        case 0xC1:
        case 0xC2: {
            DWORD count = SectorsOf(length);
            if (count > 0xFF) return 0;  // the count travels in one byte
            BYTE cdb[16] = {op};
            cdb[1] = r[15];
            cdb[6] = r[14];
            cdb[7] = static_cast<BYTE>(count);
            // The two opcodes share one layout and differ only in direction: 0xC1 sends data, 0xC2
            // receives it.
            return SendCdb(op == 0xC1 ? 0 : 1, cdb, data, length);
        }
        case 0xE1: {
            BYTE cdb[16] = {op};
            cdb[1] = RecDword(r, 16) != 0 ? 1 : 0;
            return SendCdb(0, cdb, nullptr, 0);
        }
        default: {
            // The request holds the CDB's fields packed without gaps.
            VendorCdb v;
            v.op = r[0];
            v.sub = r[1];
            v.a = RecDword(r, 6);
            v.b = r[10];
            v.c = RecWord(r, 11);
            v.d = RecDword(r, 13);
            v.e = RecWord(r, 17);
            v.f = r[19];
            // The direction is the dword at offset 2, between the sub-code and A. With F at offset
            // 19, the record must be at least 20 bytes long.
            return SendBe(RecDword(r, 2), v, data, length);
        }
    }
}
