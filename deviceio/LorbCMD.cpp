/*
 * Turns fixed-offset request records into 16-byte command blocks for a USB flash controller and
 * sends each with the caller's buffer as its data. Init has to come first, because it creates the
 * device object that the open calls and the commands look up in holder_; without one they return
 * 0. Most methods fill a VendorCdb and hand it to SendBe, while those that need a byte order of
 * their own build the block by hand and use SendCdb. Direction 1 reads from the device and 0
 * writes to it. Results are 1 or 0 style flags, and a record of an unknown kind is refused before
 * anything is sent.
 */
#include "deviceio/LorbCMD.h"

#include <cstring>
#include <vector>

#include "deviceio/USBDeviceIo.h"

using namespace CdbFields;

namespace {

constexpr DWORD kDeviceTimeoutSeconds = 60;
constexpr DWORD kAddressAll = 0xFFFFFFFF;
// Counts that travel in the low seven bits of the CDB's count field.
constexpr DWORD kSevenBitCount = 0x7F;

}  // namespace

// Within a destructor the call binds to this class's CloseDevice, so deleting an object takes the
// same close and settle path as an explicit close.
CLorbCMD::~CLorbCMD() { CloseDevice(); }

int CLorbCMD::OpenDevice(int diskNumber, const std::string&, int) {
    auto dev = holder_.Get();
    return dev ? dev->OpenPhysical(diskNumber, 1, 1) : 0;
}

// The mask keeps the low byte of the integer, so 0x45 becomes 'E'. The path and share arguments
// are ignored, and whatever OpenLogical returns is reduced to 1 or 0.
int CLorbCMD::OpenLogDevice(int driveLetter, const std::string&, int) {
    auto dev = holder_.Get();
    return dev && dev->OpenLogical(static_cast<char>(driveLetter & 0xFF), 1, 1) ? 1 : 0;
}

int CLorbCMD::Init(void* initBlock) {
    if (initBlock == nullptr) return 0;
    const auto* b = static_cast<const _STR_USB_CMD_INIT*>(initBlock);
    // Kept for the sector limit that ExecvendorCmd applies to 0xD0, 0xD1 and 0xD5. It is stored
    // before the device is created, so it stays set even if CreateDevice fails.
    maxSectors_ = b->dwMaxSectors;
    return CreateDevice(ZelDeviceIo::DEVIO_TYPE_U20, kDeviceTimeoutSeconds, b->dwLockFlag);
}

// The handle goes first and the settling step follows. Neither depends on a device having been
// opened, so a second close runs both again.
void CLorbCMD::CloseDevice() {
    CloseHandleOnly();
    UsbCmd::SettleAfterClose();
}

int CLorbCMD::IdentifyDevice(BYTE* out, DWORD length) {
    if (!Guarded(out, length)) return 0;
    VendorCdb v;
    v.op = 0xC5;
    return SendBe(1, v, out, length);
}

int CLorbCMD::ReadExtStatus(BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length)) return 0;
    VendorCdb v;
    v.op = 0xD2;
    v.sub = 0x55;
    return SendBe(1, v, buffer, length);
}

// The selector must hold at least two bytes: byte 1 goes into the command and byte 0 is not looked
// at.
int CLorbCMD::ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) {
    if (!Guarded(out, length) || selector == nullptr) return 0;
    VendorCdb v;
    v.op = 0xC6;
    v.sub = 0x01;
    v.b = selector[1];
    v.c = 0x0100;  // CDB byte 7 = 0x01, byte 8 = 0x00
    return SendBe(1, v, out, length);
}

// The dword at offset 0 picks the form: kind 0 carries a 32-bit address from offset 4, kind 1 a
// single byte from offset 12. The count comes from the record at offset 8 and not from length, so
// the caller has to keep the two in step.
int CLorbCMD::WriteBuffer(BYTE* request, BYTE* data, DWORD length) {
    if (!Guarded(data, length) || request == nullptr) return 0;
    VendorCdb v;
    v.c = RecWord(request, 8);
    switch (RecDword(request, 0)) {
        case 0:
            v.op = 0xC0;
            v.a = RecDword(request, 4);
            break;
        case 1:
            v.op = 0xED;
            v.sub = 0x01;
            v.b = request[12];
            break;
        default: return 0;
    }
    return SendBe(0, v, data, length);
}

int CLorbCMD::ReadBuffer(BYTE* request, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || request == nullptr) return 0;
    DWORD kind = RecDword(request, 0);
    DWORD count = RecWord(request, 8);
    // The count is at most 65535, so count * 512 cannot overflow a DWORD. The buffer may be larger
    // than the transfer, but not smaller.
    if (kind > 1 || length < count * 512) return 0;
    VendorCdb v;
    if (kind == 1) {
        v.op = 0xED;
        v.b = request[12];
        v.c = static_cast<WORD>(count);
        // Kind 1 is read straight into the caller's buffer with the count as given; the rounding
        // to pairs below applies to kind 0.
        return SendBe(1, v, buffer, count * 512);
    }
    // The controller reads memory in pairs of sectors.
    DWORD even = count + (count & 1);
    if (even > 0xFFFF) return 0;  // does not fit the count field
    // A separate buffer takes the extra sector, which the caller's may have no room for. A count
    // of 3 reads 4 sectors, 2048 bytes, and copies back 1536. A count of 65535 would round up to
    // 65536 and has already been refused.
    std::vector<BYTE> work(static_cast<std::size_t>(even) * 512);
    v.op = 0xC1;
    v.a = RecDword(request, 4);
    v.c = static_cast<WORD>(even);
    if (!SendBe(1, v, work.data(), static_cast<DWORD>(work.size()))) return 0;
    // With a count of 0 the vector is empty and its data pointer may be null, so the copy is
    // skipped; the command itself has still been sent.
    if (count != 0) std::memcpy(buffer, work.data(), static_cast<std::size_t>(count) * 512);
    return 1;
}

// Works in two steps: it reads two sectors at the address in the pair's second dword, then sends
// 0xC3 with an address found in that data. The data and length arguments are unused, and a failed
// read stops the second command.
int CLorbCMD::WriteBufferEx(BYTE* pair, BYTE*, DWORD) {
    if (holder_.Empty() || pair == nullptr) return 0;
    DWORD p0 = RecDword(pair, 0);
    DWORD p1 = RecDword(pair, 4);
    BYTE work[1024] = {};
    VendorCdb rd;
    rd.op = 0xC1;
    rd.a = p1;
    rd.c = 2;
    if (!SendBe(1, rd, work, sizeof work)) return 0;
    VendorCdb jump;
    jump.op = 0xC3;
    jump.sub = 0x01;
    // The target is the second dword of the block just read, at byte offset 4, not a value from
    // the caller. The pair's first dword travels along in d.
    jump.a = RecDword(work, 4);
    jump.b = 1;
    jump.d = p0;
    return SendBe(1, jump, nullptr, 0);
}

// Shared by the parameter calls and by kind 3 of the flash calls. It does not test request for
// null, so callers do that first. The selector decides where the sector count travels: in the
// 16-bit c for 0xD1, or in the one-byte f for 0xD7, whose c and e then come from the record. Thus
// 300 sectors pass with selector 0 and are refused with selector 1.
int CLorbCMD::ParamCmd(DWORD direction, DWORD selector, const BYTE* request, BYTE* data, DWORD length) {
    DWORD sectors = SectorsOf(length);
    VendorCdb v;
    v.sub = direction == 0 ? 0x01 : 0x00;
    v.a = RecDword(request, 8);
    v.b = request[0];
    if (selector == 0) {
        if (sectors > 0xFFFF) return 0;
        v.op = 0xD1;
        v.c = static_cast<WORD>(sectors);
        v.e = RecWord(request, 12);
    } else if (selector == 1) {
        if (sectors > 0xFF) return 0;  // the count travels in one byte
        v.op = 0xD7;
        v.c = RecWord(request, 14);
        v.e = RecWord(request, 16);
        v.f = static_cast<BYTE>(sectors);
    } else {
        return 0;
    }
    return SendBe(direction, v, data, length);
}

int CLorbCMD::WriteParam(BYTE* request, BYTE* data, DWORD length) {
    if (!Guarded(data, length) || request == nullptr) return 0;
    return ParamCmd(0, RecDword(request, 4), request, data, length);
}

int CLorbCMD::ReadParam(BYTE* request, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || request == nullptr) return 0;
    return ParamCmd(1, RecDword(request, 4), request, buffer, length);
}

// Builds the flash commands that share one record layout; the callers check the record and choose
// the command. Address, b and c sit at the same offsets for all of them, and each case adds its
// own fields. Direction starts as a read, and D2Write is the one case that changes it.
int CLorbCMD::SendFlashCmd(FlashCmd which, const BYTE* r, BYTE* data, DWORD length) {
    VendorCdb v;
    v.a = RecDword(r, 12);
    v.b = r[8];
    v.c = RecWord(r, 16);
    DWORD direction = 1;
    switch (which) {
        case FlashCmd::D2Write: {
            direction = 0;
            v.op = 0xD2;
            // An address of 0xFFFFFFFF selects sub-code 0; any other address selects 1.
            v.sub = v.a == kAddressAll ? 0x00 : 0x01;
            v.e = RecWord(r, 24);
            BYTE cdb[16];
            // Packing has to come before the copy below, since it writes all the fields big-endian
            // and would overwrite bytes 9 to 12.
            PackCdbBe(v, cdb);
            // D goes in the request's own (little-endian) byte order.
            std::memcpy(cdb + 9, r + 44, 4);
            return SendCdb(direction, cdb, data, length);
        }
        case FlashCmd::D2Read:
            v.op = 0xD2;
            v.e = RecWord(r, 24);
            v.f = r[36];
            break;
        case FlashCmd::D3Read:
        case FlashCmd::D4Read: {
            v.op = which == FlashCmd::D3Read ? 0xD3 : 0xD4;
            v.sub = r[4];
            v.d = RecDword(r, 24);
            // Only the exact value 1 sets the flag; 2, for example, gives 0.
            if (which == FlashCmd::D4Read) v.f = RecDword(r, 36) == 1 ? 1 : 0;
            BYTE cdb[16];
            PackCdbBe(v, cdb);
            // Bytes 13 and 14 are set after packing. The record's dword is inverted on the way: 0
            // sends 1, and anything else sends 0.
            cdb[13] = RecDword(r, 20) == 0 ? 1 : 0;
            cdb[14] = 0;
            return SendCdb(direction, cdb, data, length);
        }
        case FlashCmd::D5Read:
            v.op = 0xD5;
            v.sub = r[4];
            v.d = RecDword(r, 24);
            v.f = r[40];
            break;
        case FlashCmd::D6Read:
            v.op = 0xD6;
            v.sub = r[36];
            v.d = RecDword(r, 28);
            v.e = r[48];
            // Inverted like byte 13 of the D3 and D4 reads: a record byte of 0 sends 1, and 5
            // sends 0.
            v.f = r[40] == 0 ? 1 : 0;
            break;
    }
    return SendBe(direction, v, data, length);
}

int CLorbCMD::WriteFlash(BYTE* request, BYTE* data, DWORD length) {
    if (holder_.Empty() || request == nullptr) return 0;
    switch (RecDword(request, 0)) {
        case 0: return SendFlashCmd(FlashCmd::D2Write, request, data, length);
        case 1: return SendFlashCmd(FlashCmd::D3Read, request, data, length);
        // ParamCmd's record is embedded at offset 52, so its offsets count from there and the
        // whole request must reach at least 70 bytes. The selector is fixed at 1 here instead of
        // being read from the record.
        case 3: return ParamCmd(0, 1, request + 52, data, length);
        default: return 0;
    }
}

int CLorbCMD::ReadFlash(BYTE* request, BYTE* buffer, DWORD length) {
    if (holder_.Empty() || request == nullptr) return 0;
    switch (RecDword(request, 0)) {
        case 0: return SendFlashCmd(FlashCmd::D2Read, request, buffer, length);
        case 1: return SendFlashCmd(FlashCmd::D4Read, request, buffer, length);
        case 3: return ParamCmd(1, 1, request + 52, buffer, length);
        default: return 0;
    }
}

// The count is fixed at 1 whatever length says, while length still sizes the data phase.
int CLorbCMD::ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) {
    if (holder_.Empty() || request == nullptr) return 0;
    VendorCdb v;
    v.op = 0xD0;
    v.sub = request[44];
    v.a = RecDword(request, 12);
    v.b = request[8];
    v.c = 1;
    return SendBe(1, v, status, length);
}

int CLorbCMD::ReadInfoBlock(BYTE* request, BYTE* buffer, DWORD length) {
    if (holder_.Empty() || request == nullptr) return 0;
    switch (RecDword(request, 0)) {
        case 1: return SendFlashCmd(FlashCmd::D3Read, request, buffer, length);
        case 2: return SendFlashCmd(FlashCmd::D5Read, request, buffer, length);
        default: return 0;
    }
}

// Takes the same kinds 1 and 2 as ReadInfoBlock, but maps them to the D4 and D6 reads instead of
// D3 and D5.
int CLorbCMD::ReadInfoBlockEx(BYTE* request, BYTE* buffer, DWORD length) {
    if (holder_.Empty() || request == nullptr) return 0;
    switch (RecDword(request, 0)) {
        case 1: return SendFlashCmd(FlashCmd::D4Read, request, buffer, length);
        case 2: return SendFlashCmd(FlashCmd::D6Read, request, buffer, length);
        default: return 0;
    }
}

int CLorbCMD::WriteEx(BYTE* header, BYTE* data, DWORD length) {
    if (!Guarded(data, length) || header == nullptr) return 0;
    BYTE cdb[16] = {};
    cdb[0] = 0xEC;
    cdb[1] = 0x01;
    cdb[6] = header[0];
    // These two bytes are copied in the order they stand in the header, unlike counts read with
    // RecWord. Header bytes 0x12 0x34 go out as 0x12 0x34, where a little-endian word packed
    // big-endian would go out as 0x34 0x12.
    cdb[7] = header[8];
    cdb[8] = header[9];
    cdb[15] = header[4];
    return SendCdb(0, cdb, data, length);
}

int CLorbCMD::ReadEx(BYTE* header, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || header == nullptr) return 0;
    VendorCdb v;
    v.op = 0xEC;
    v.b = header[0];
    v.c = 1;
    return SendBe(1, v, buffer, length);
}

int CLorbCMD::WriteRawCmd(BYTE* raw, BYTE* data, DWORD length) {
    if (!Guarded(data, length) || raw == nullptr) return 0;
    // A non-zero first dword selects the standard WRITE(10) opcode 0x2A, zero the vendor opcode
    // 0xCE. Address and count are taken from the same offsets either way.
    return WriteSectorsAsGiven(RecDword(raw, 0) != 0 ? 0x2A : 0xCE, RecDword(raw, 4), RecWord(raw, 8), data, length);
}

int CLorbCMD::ReadRawCmd(BYTE* raw, BYTE* buffer, DWORD length) {
    if (!Guarded(buffer, length) || raw == nullptr) return 0;
    return SendSectors(1, 0x28, RecDword(raw, 4), RecWord(raw, 8), buffer, length);
}

int CLorbCMD::GetCapacity(DWORD* value) {
    DWORD last = 0;
    // The caller's value is left untouched on failure. As this is the last address, a device with
    // 1000 blocks gives 999.
    if (value == nullptr || !ReadCapacity(last)) return 0;
    *value = last;
    return 1;
}

int CLorbCMD::LockVolume(int lock) { return LockThrough(lock); }

int CLorbCMD::ReopenDevice(DWORD target, DWORD flags, int logical) { return ReopenThrough(target, flags, logical); }

// Passes a record through field by field, with the direction in the dword at offset 4. It reads up
// to byte 22 and does not test for null; ExecVendorCmd has done so before calling it.
int CLorbCMD::GenericCmd(const BYTE* r, BYTE* data, DWORD length) {
    VendorCdb v;
    v.op = r[0];
    v.sub = r[1];
    v.a = RecDword(r, 8);
    v.b = r[12];
    v.c = RecWord(r, 14);
    v.d = RecDword(r, 16);
    v.e = RecWord(r, 20);
    v.f = r[22];
    return SendBe(RecDword(r, 4), v, data, length);
}

// Byte 0 of the record is the opcode and also decides how the other bytes are laid out, so an
// offset means different things in different cases. The dword at offset 4, for instance, is the
// direction for 0xB8 or 0xC5 but an address for 0xD2 to 0xD4. Opcodes without a case of their own
// use GenericCmd's layout.
int CLorbCMD::ExecVendorCmd(BYTE* r, BYTE* data, DWORD length) {
    if (holder_.Empty() || r == nullptr) return 0;
    BYTE op = r[0];
    DWORD count = SectorsOf(length);
    DWORD r4 = RecDword(r, 4);
    VendorCdb v;
    v.op = op;
    auto countFits = [&](DWORD limit) { return count <= limit; };
    switch (op) {
        case 0x11: {
            BYTE cdb[16] = {};
            // Here 0x11 serves to pick this layout; the opcode that goes to the device is byte 31
            // of the record. No data moves.
            cdb[0] = r[31];
            cdb[1] = 0x01;
            cdb[2] = 0x01;
            cdb[3] = 0xFF;
            cdb[4] = 0x01;
            cdb[6] = 1;
            cdb[15] = r[1];
            return SendCdb(0, cdb, nullptr, 0);
        }
        case 0xB8:
        case 0xC7:
        case 0xF5:
        case 0xF6:
            if (data == nullptr || !countFits(0xFFFF)) return 0;
            v.sub = r[1];
            v.a = RecDword(r, 16);
            v.b = r[28];
            v.c = static_cast<WORD>(count);
            v.d = RecDword(r, 20);
            v.f = r[29];
            return SendBe(r4, v, data, length);
        case 0xBC: {
            // A bare 0xBC first; only the second command's result counts.
            VendorCdb bare;
            bare.op = 0xBC;
            SendBe(1, bare, data, length);
            return GenericCmd(r, data, length);
        }
        case 0xC5:
            if (data == nullptr || length == 0) return 0;
            v.sub = r[1];
            return SendBe(r4, v, data, length);
        case 0xC8:
            // Byte 12 chooses between a bare read and the generic form. Since GenericCmd sends
            // that same byte as b, b is 0 whenever the generic form is used.
            if (r[12] != 0) {
                VendorCdb bare;
                bare.op = 0xC8;
                return SendBe(1, bare, data, length);
            }
            return GenericCmd(r, data, length);
        case 0xCB:
        // Only the record is handed on, so data and length play no part for these two opcodes.
        case 0xCF: return SharedRawCommand(r);
        case 0xD0:
        case 0xD1:
        case 0xD5:
            // The count field keeps seven bits: a larger count is refused
            // rather than sent truncated.
            if (data == nullptr || length == 0 || count > maxSectors_ || !countFits(kSevenBitCount)) return 0;
            v.c = static_cast<WORD>(count & kSevenBitCount);
            if (op == 0xD1) {
                v.sub = r[12];
                v.d = RecDword(r, 8);
            }
            return SendBe(1, v, data, length);
        case 0xD2:
            if (data == nullptr) return 0;
            v.a = r4;
            v.b = r[1];
            return SendBe(1, v, data, length);
        case 0xD3:
        case 0xD4:
            if (data == nullptr || !countFits(0xFFFF)) return 0;
            v.a = r4;
            v.b = r[1];
            v.c = static_cast<WORD>(count);
            v.d = RecDword(r, 8);
            v.e = RecWord(r, 12);
            // The two opcodes share a layout and differ in direction: 0xD3 writes and 0xD4 reads.
            return SendBe(op == 0xD3 ? 0 : 1, v, data, length);
        case 0xD8:
        case 0xDE:
            if (data == nullptr) return 0;
            v.sub = r[1];
            v.a = RecDword(r, 16);
            v.b = r[28];
            v.f = r[29];
            return SendBe(r4, v, data, length);
        case 0xD9:
            v.a = RecDword(r, 16);
            v.c = RecWord(r, 28);
            v.d = RecDword(r, 12);
            return SendBe(1, v, data, length);
        case 0xDA:
        case 0xDB:
            v.a = RecDword(r, 20);
            v.b = r[9];
            v.c = RecWord(r, 28);
            v.d = RecDword(r, 12);
            if (op == 0xDB) v.e = RecWord(r, 26);
            return SendBe(1, v, data, length);
        case 0xDC:
            v.sub = r[33];
            v.a = RecDword(r, 20);
            v.b = r[9];
            v.c = RecWord(r, 28);
            v.d = RecDword(r, 12);
            v.e = RecWord(r, 24);
            return SendBe(1, v, data, length);
        case 0xDD:
            // Byte 32 becomes the top byte and the word at offset 30 the low half, leaving bits 16
            // to 23 zero: 0x01 and 0x2345 give 0x01002345.
            v.a = (static_cast<DWORD>(r[32]) << 24) | RecWord(r, 30);
            v.c = RecWord(r, 28);
            return SendBe(1, v, data, length);
        case 0xEA:
        case 0xEB:
        case 0xEC:
        case 0xED:
        case 0xEE:
        case 0xEF:
            v.a = RecDword(r, 16);
            v.c = RecWord(r, 24);
            v.d = RecDword(r, 20);
            // 0xEA is the one write in this group; the other five opcodes read.
            return SendBe(op == 0xEA ? 0 : 1, v, data, length);
        case 0xF0:
            v.sub = r[1];
            v.a = RecDword(r, 16);
            v.b = r[30];
            v.f = r[31];
            return SendBe(0, v, data, length);
        case 0xF1:
        case 0xF2:
            v.a = RecDword(r, 16);
            v.c = RecWord(r, 24);
            v.d = RecDword(r, 20);
            v.f = r[31];
            return SendBe(op == 0xF1 ? 0 : 1, v, data, length);
        case 0xF3:
            // 0xF3 and 0xF4 take the same record, but the write is held to 127 sectors while the
            // read may use the full 16-bit count.
            if (!countFits(kSevenBitCount)) return 0;
            v.b = r[14];
            v.c = static_cast<WORD>(count & kSevenBitCount);
            return SendBe(0, v, data, length);
        case 0xF4:
            if (!countFits(0xFFFF)) return 0;
            v.b = r[14];
            v.c = static_cast<WORD>(count);
            return SendBe(1, v, data, length);
        default: return GenericCmd(r, data, length);
    }
}
