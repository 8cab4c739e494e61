/*
 * Turns request records from the caller into tunnel commands for a USB-bridge controller and
 * brings back status and data. Most command methods pick fields out of a record by byte offset,
 * pack them into a TunnelBlock and pass it to TunnelWrite, TunnelRead or ReadSingle, which end in
 * SendCdb; the two raw commands skip the tunnel header. Init comes first, then an open call, then
 * commands. Two fields carry state between calls: WriteEx sets flashMode_, which steers
 * ExecFlashCmd and InfoRead, and vendor kind 16 sets closeArmed_, which changes what CloseDevice
 * does. Results are 1 for success and 0 for failure or refusal.
 */
#include "deviceio/FennCMD.h"

#include <cstring>
#include <string>
#include <vector>

#include "deviceio/TarqProtocol.h"
#include "deviceio/USBDeviceIo.h"
#include "platform/clock.h"

using namespace CdbFields;
using ZelUSBDeviceIo::DrawReaderTag;

namespace {

constexpr DWORD kDeviceTimeoutSeconds = 60;
constexpr DWORD kLockTries = 10;
constexpr DWORD kSector = 512;
// Reply buffer of the commands that answer with one sector.
constexpr DWORD kSingleReply = 1024;
// Offsets into the reply of a read. 512 is the first byte behind the status sector and 516 lies
// four bytes further, so with the 1024-byte single reply a command can return at most 512 or 508
// bytes.
constexpr DWORD kData512 = 512;
constexpr DWORD kData516 = 516;
constexpr DWORD kChunk = 1024;

constexpr BYTE kVendor = 0xF3;
constexpr BYTE kIdentify = 0xA1;
constexpr BYTE kDownloadImage = 0xA2;
constexpr BYTE kDownloadParams = 0xA3;
constexpr BYTE kDownloadControl = 0xA4;
constexpr BYTE kReadByAddress = 0x08;
constexpr BYTE kSubStatus = 0x06;

constexpr BYTE kStatusBitWriteFlash = 8;
constexpr BYTE kStatusBitFlashCmd = 4;
// This mark and the next go into the first byte of the caller's buffer beside a 0 result: 2 when a
// status bit reported failure, 1 when polling ran out. A failed exchange writes neither.
constexpr BYTE kStatusFailedMark = 2;
constexpr BYTE kNoCompletionMark = 1;

// Picks the commands whose block gets a drawn tag in bytes 0 and 1; for the others those bytes
// stay zero.
bool IsDownloadCommand(BYTE code) {
    return code == kDownloadImage || code == kDownloadParams || code == kDownloadControl;
}

// The address and sector count are big-endian here, while the same address is little-endian in the
// command block: 0x12345678 is 12 34 56 78 in CDB bytes 2 to 5 but 78 56 34 12 in block bytes 20
// to 23.
void TunnelCdb(BYTE op, DWORD address, WORD sectors, BYTE cdb[16]) {
    std::memset(cdb, 0, 16);
    cdb[0] = op;
    PutBe32(cdb + 2, address);
    PutBe16(cdb + 7, sectors);
    PutBe32(cdb + 9, TarqProtocol::kTunnelVendorTag);
}

// The block's count field has 16 bits, so just the low 16 bits of the sector count are kept.
WORD Sectors16(DWORD len) { return static_cast<WORD>(SectorsOf(len)); }

}  // namespace

// Fills block bytes 20 to 23, the gap between P3 (16 to 19) and P4 (24 to 27), with the address.
// The block is passed by value, so the caller's copy stays without it.
void BuildTunnelHeader(TunnelBlock block, DWORD address, BYTE header[512]) {
    PutLe32(&block.b[20], address);
    ZelUSBDeviceIo::BuildReaderPacket(block.b.data(), false, header);
}

// The identify exchange in CloseDevice needs the holder and the base class alive, so it has to run
// here and not in a base destructor. The virtual call resolves to this class's version.
CFennCMD::~CFennCMD() { CloseDevice(); }

// Gives 0 while the holder is empty. A device that is already open is kept whatever number is
// asked for, and an armed close then stays armed; a fresh open clears it.
int CFennCMD::OpenDevice(int diskNumber, const std::string&, int share) {
    auto dev = holder_.Get();
    if (!dev) return 0;
    if (dev->IsOpen()) return 1;
    if (!dev->OpenPhysical(diskNumber, share, 0)) return 0;
    closeArmed_ = 0;
    return 1;
}

int CFennCMD::OpenLogDevice(int driveLetter, const std::string&, int share) {
    auto dev = holder_.Get();
    if (!dev) return 0;
    if (dev->IsOpen()) return 1;
    // Just the low 8 bits of the letter count. Ten lock tries 100 ms apart can hold the caller for
    // about a second when the volume is busy.
    if (!dev->OpenLogical(static_cast<char>(driveLetter & 0xFF), kLockTries, share)) return 0;
    closeArmed_ = 0;
    return 1;
}

// Stores the sector limit that TunnelWrite checks, header sector included, and creates the device
// object without opening a drive.
int CFennCMD::Init(void* initBlock) {
    if (initBlock == nullptr) return 0;
    const auto* b = static_cast<const _STR_USB_CMD_INIT*>(initBlock);
    maxSectors_ = b->dwMaxSectors;
    return CreateDevice(ZelDeviceIo::DEVIO_TYPE_U20, kDeviceTimeoutSeconds, b->dwLockFlag);
}

void CFennCMD::CloseDevice() {
    if (!HasDevice()) return;
    // An armed close skips the identify, so the drive is closed even if its firmware would answer
    // with the signature. kScanSignature begins with kFirmwareSignature, so without arming a drive
    // running the scan firmware stays open as well.
    if (closeArmed_) {
        CloseHandleOnly();
        UsbCmd::SettleAfterClose();
        return;
    }
    // The extra zero byte ends the string even when all 512 answer bytes are non-zero. The text
    // stops at the first zero byte, so the signature has to come before it.
    BYTE answer[kSector + 1] = {};
    if (!IdentifyDevice(answer, kSector)) CloseHandleOnly();
    std::string text(reinterpret_cast<const char*>(answer));
    if (text.find(kFirmwareSignature) == std::string::npos) CloseHandleOnly();
}

// ---- the tunnel ----------------------------------------------------------------

int CFennCMD::TunnelWrite(TunnelBlock block, const BYTE* data, DWORD length) {
    if (!HasDevice() || (length != 0 && data == nullptr)) return 0;
    DWORD address = DrawReaderTag();
    if (IsDownloadCommand(block.b[3])) block.Tag(DrawReaderTag());
    // One header sector plus the data rounded up to whole sectors: length 0 gives 1, 512 gives 2
    // and 513 gives 3. The 64-bit sum keeps a length near the 32-bit limit from wrapping to a
    // small count.
    DWORD n = static_cast<DWORD>((static_cast<ULONGLONG>(length) + 1023) / kSector);
    if (n > maxSectors_ || n > 0xFFFF) return 0;
    // The zero fill pads the last sector when length is not a multiple of 512.
    std::vector<BYTE> buf(static_cast<std::size_t>(n) * kSector, 0);
    BuildTunnelHeader(block, address, buf.data());
    if (length) std::memcpy(buf.data() + kSector, data, length);
    BYTE cdb[16];
    TunnelCdb(0x2A, address, static_cast<WORD>(n), cdb);
    return SendCdb(0, cdb, buf.data(), static_cast<DWORD>(buf.size()));
}

// Two transfers make one exchange: the header goes out in a one-sector WRITE(10), then a READ(10)
// of the same address fetches the status sector and the data. The caller's buffer is written after
// both transfers and the match check have passed, so a failure leaves it unchanged.
int CFennCMD::TunnelRead(TunnelBlock block, DWORD replySize, DWORD dataOffset, BYTE* out, DWORD length) {
    if (!HasDevice() || (length != 0 && out == nullptr)) return 0;
    // Status sector plus data rounded up, so 508 bytes need 2 sectors. The two limits below
    // differ: 512 bytes at offset 516 also need 2 sectors, which fit 1024 bytes, but would end at
    // byte 1028 and are refused.
    ULONGLONG sectors = (static_cast<ULONGLONG>(length) + kSector + kSector - 1) / kSector;
    // The reply must fit the buffer the command has for it.
    if (sectors * kSector > replySize || static_cast<ULONGLONG>(dataOffset) + length > replySize) return 0;
    DWORD address = DrawReaderTag();
    if (IsDownloadCommand(block.b[3])) block.Tag(DrawReaderTag());
    BYTE header[kSector];
    BuildTunnelHeader(block, address, header);
    BYTE cdb[16];
    TunnelCdb(0x2A, address, 1, cdb);
    if (!SendCdb(0, cdb, header, kSector)) return 0;

    std::vector<BYTE> reply(replySize, 0);
    TunnelCdb(0x28, address, static_cast<WORD>(sectors), cdb);
    if (!SendCdb(1, cdb, reply.data(), static_cast<DWORD>(sectors * kSector))) return 0;
    // The header that was sent is checked against the first reply sector before any data is taken
    // from the reply.
    if (!ZelUSBDeviceIo::ReaderAnswerMatches(header, reply.data())) return 0;
    if (length) std::memcpy(out, reply.data() + dataOffset, length);
    return 1;
}

int CFennCMD::ReadSingle(TunnelBlock block, DWORD dataOffset, BYTE* out, DWORD length) {
    return TunnelRead(block, kSingleReply, dataOffset, out, length);
}

bool CFennCMD::QueryStatus(BYTE& status) {
    status = 0;
    return ReadSingle(TunnelBlock(kVendor, kSubStatus).Dir(1).Sectors(1), kData512, &status, 1) != 0;
}

// A failed query and a set bit both give 0; the mark in out tells them apart. The write commands
// pass their own data buffer as out, so a reported failure overwrites its first byte. A null out
// is allowed.
int CFennCMD::CheckStatusBit(BYTE bit, BYTE* out) {
    BYTE status = 0;
    if (!QueryStatus(status)) return 0;
    if (status & bit) {
        if (out) out[0] = kStatusFailedMark;
        return 0;
    }
    return 1;
}

// ---- slots ----------------------------------------------------------------------

int CFennCMD::IdentifyDevice(BYTE* out, DWORD length) {
    if (!HasDevice() || out == nullptr || length == 0) return 0;
    return ReadSingle(TunnelBlock(kIdentify, 0).Dir(1).Sectors(1), kData512, out, length);
}

int CFennCMD::ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) {
    if (!HasDevice() || selector == nullptr || out == nullptr || length == 0) return 0;
    // Word 2 of the selector chooses the sub-code. Data starts at reply byte 516, so a length
    // above 508 is refused.
    BYTE sub = RecWord(selector, 2) == 1 ? 0x12 : 0x16;
    return ReadSingle(TunnelBlock(kVendor, sub).Dir(1).Sectors(1), kData516, out, length);
}

int CFennCMD::WriteBuffer(BYTE* address, BYTE* data, DWORD length) {
    if (!HasDevice() || address == nullptr) return 0;
    return TunnelWrite(TunnelBlock(kVendor, 0x09).Sectors(Sectors16(length)).P1(RecDword(address, 0)), data, length);
}

// Dword 0 of the record selects the kind. Kind 0 is the one that asks for the status after the
// write; the others report just whether the transfer went through.
int CFennCMD::WriteFlash(BYTE* r, BYTE* data, DWORD length) {
    if (!HasDevice() || r == nullptr) return 0;
    switch (RecDword(r, 0)) {
        case 0:
            if (!TunnelWrite(TunnelBlock(kVendor, 0x07).Sectors(Sectors16(length)).P1(RecDword(r, 20)).P2(length), data,
                             length))
                return 0;
            return CheckStatusBit(kStatusBitWriteFlash, data);
        case 1: return TunnelWrite(TunnelBlock(kVendor, 0x0D).Sectors(2), data, length);
        case 2: {
            // Whole 1024-byte chunks only: a partial last chunk would be read
            // past the caller's data.
            if (length % kChunk != 0 || (length != 0 && data == nullptr)) return 0;
            // Each chunk is a separate exchange with its index in block byte 5: 4096 bytes become
            // four writes with indexes 0 to 3, each of a header and two data sectors. A failure
            // stops the loop with the earlier chunks already sent, and length 0 sends nothing and
            // succeeds.
            for (DWORD i = 0; i < length / kChunk; ++i)
                if (!TunnelWrite(TunnelBlock(kVendor, 0x0F).At5(static_cast<BYTE>(i)).Sectors(3), data + i * kChunk,
                                 kChunk))
                    return 0;
            return 1;
        }
        case 3: return TunnelWrite(TunnelBlock(kVendor, 0x0E).Sectors(1), data, length);
        case 4: return TunnelWrite(TunnelBlock(kVendor, 0x10).Sectors(1), data, length);
        case 5: return TunnelWrite(TunnelBlock(kVendor, 0x11).Sectors(2), data, length);
        default: return TunnelWrite(TunnelBlock(0, 0), data, length);
    }
}

int CFennCMD::ReadFlash(BYTE* r, BYTE* buffer, DWORD length) {
    if (!HasDevice() || r == nullptr) return 0;
    switch (RecDword(r, 0)) {
        case 0: {
            TunnelBlock b = TunnelBlock(kVendor, 0x08).Dir(1).Sectors(Sectors16(length)).P1(RecDword(r, 20)).P2(length);
            // The reply buffer holds the status sector and the counted data sectors: a count of 8
            // gives 9 * 512 = 4608 bytes.
            return TunnelRead(b, (static_cast<DWORD>(b.SectorCount()) + 1) * kSector, kData512, buffer, length);
        }
        case 6: return ReadSingle(TunnelBlock(kVendor, 0x06).Dir(1).Sectors(1), kData512, buffer, length);
        default: return 0;  // no exchange is defined for the other kinds
    }
}

// The exchange depends on the mode last set by WriteEx, not on the record: mode 0 reads into the
// buffer, mode 1 writes from it and then checks the status bit.
int CFennCMD::ExecFlashCmd(BYTE* r, BYTE* buffer, DWORD length) {
    if (!HasDevice() || r == nullptr) return 0;
    switch (flashMode_) {
        case 0:
            return ReadSingle(TunnelBlock(kVendor, 0x01).Dir(1).At5(r[16]).Sectors(1).P1(RecDword(r, 20)), kData512,
                              buffer, length);
        case 1:
            if (!TunnelWrite(TunnelBlock(kVendor, 0x05).Sectors(1).P1(RecDword(r, 20)), buffer, length)) return 0;
            return CheckStatusBit(kStatusBitFlashCmd, buffer);
        default: return 0;  // no exchange is defined for the other modes
    }
}

// Shared by both info-block reads, which differ in sub-code. Mode 1 is refused; modes other than 0
// and 1 return 1 with nothing sent and the buffer untouched.
int CFennCMD::InfoRead(BYTE sub, const BYTE* r, BYTE* buffer, DWORD length) {
    if (!HasDevice() || r == nullptr) return 0;
    if (flashMode_ == 1) return 0;
    if (flashMode_ != 0) return 1;
    TunnelBlock b = TunnelBlock(kVendor, sub)
                        .Dir(1)
                        .At5(r[16])
                        .Sectors(1)
                        .P1(RecDword(r, 20))
                        .P2(RecWord(r, 28))
                        .P3((static_cast<DWORD>(RecWord(r, 10)) << 16) | RecWord(r, 12));
    return ReadSingle(b, kData512, buffer, length);
}

int CFennCMD::ReadInfoBlock(BYTE* r, BYTE* buffer, DWORD length) { return InfoRead(0x02, r, buffer, length); }

int CFennCMD::ReadInfoBlockEx(BYTE* r, BYTE* buffer, DWORD length) { return InfoRead(0x03, r, buffer, length); }

// Despite the name, data comes back into the buffer, so a buffer and a non-zero length are
// required. Calls refused by the checks at the top leave the mode as it was.
int CFennCMD::WriteEx(BYTE* r, BYTE* buffer, DWORD length) {
    if (!HasDevice() || r == nullptr || buffer == nullptr || length == 0) return 0;
    if (RecDword(r, 0) != 1) return 0;
    DWORD r4 = RecDword(r, 4);
    DWORD r8 = RecWord(r, 8), r10 = RecWord(r, 10), r12 = RecWord(r, 12), r18 = RecWord(r, 18);
    // The mode changes whether or not the exchange goes through.
    flashMode_ = static_cast<int>(r4);
    // Packs record words into the two parameters. With r4 = 1, r8 = 3, r10 = 2, r12 = 1 and r18 =
    // 0x0200, p1 is 0x01020200 and p3 is 0x00010301: r8 starts at bit 8, and bits 9 to 15 of r18
    // move to bits 16 to 22.
    DWORD p1 = (((r12 << 8) | r10) << 16) | r18;
    DWORD p3 = r4 | (((r8 * 2) | (r18 & 0xFE00)) << 7);
    return ReadSingle(TunnelBlock(kVendor, 0x04).Dir(1).At5(r[20]).Sectors(1).P1(p1).P3(p3), kData512, buffer,
                      length);
}

int CFennCMD::ReadEx(BYTE* r, BYTE* buffer, DWORD length) {
    if (!HasDevice() || r == nullptr || buffer == nullptr || length == 0) return 0;
    switch (RecDword(r, 0)) {
        case 0: return ReadSingle(TunnelBlock(kVendor, kSubStatus).Dir(1).Sectors(1), kData512, buffer, length);
        case 5:
            return ReadSingle(TunnelBlock(kReadByAddress, 0).Dir(1).Sectors(1).P1(RecDword(r, 24)), kData512, buffer,
                              length);
        default: return 0;  // no exchange is defined for the other selectors
    }
}

// Goes out without a tunnel header: address and sector count come straight from the record, and a
// non-zero first dword selects WRITE(10) instead of opcode 0xCE.
int CFennCMD::WriteRawCmd(BYTE* raw, BYTE* data, DWORD length) {
    if (!HasDevice() || raw == nullptr || data == nullptr || length == 0) return 0;
    return WriteSectorsAsGiven(RecDword(raw, 0) != 0 ? 0x2A : 0xCE, RecDword(raw, 4), RecWord(raw, 8), data, length);
}

int CFennCMD::ReadRawCmd(BYTE* raw, BYTE* buffer, DWORD length) {
    if (!HasDevice() || raw == nullptr || buffer == nullptr || length == 0) return 0;
    return SendSectors(1, 0x28, RecDword(raw, 4), RecWord(raw, 8), buffer, length);
}

// ---- vendor kinds -----------------------------------------------------------------

int CFennCMD::PollCompletion(BYTE* buffer, DWORD length) {
    for (int queries = 0;; ++queries) {
        plat::Sleep(kPollPauseMs);
        if (queries == kMaxStatusQueries) {
            if (buffer) buffer[0] = kNoCompletionMark;
            return 0;
        }
        BYTE status = 0;
        if (!QueryStatus(status)) return 0;
        if (status == 0)
            return ReadSingle(TunnelBlock(kVendor, 0x18).Dir(1).Sectors(1), kData516, buffer, length);
    }
}

int CFennCMD::DownloadScanFirmware(const BYTE* image, DWORD length) {
    if (image == nullptr || length == 0 || length > kMaxImage) return 0;
    // The full-size zeroed copy lets the last sector be sent whole and makes bytes 1 to 3 readable
    // even for a shorter image.
    std::vector<BYTE> work(kMaxImage, 0);
    std::memcpy(work.data(), image, length);
    BYTE id[kSector];
    // The content of this answer and of the next one in id is not examined; the download just
    // stops if the exchange fails.
    if (!IdentifyDevice(id, kSector)) return 0;

    BYTE params[128] = {};
    if (!ReadSingle(TunnelBlock(kDownloadParams, 1).Dir(1).Sectors(1).P1(4).P2(0xFFFF), kData512, params,
                    sizeof params))
        return 0;
    // The first dword of the parameters read above becomes P1 of the control command, so that read
    // has to come first.
    DWORD p = GetLe32(params);
    if (!TunnelWrite(TunnelBlock(kDownloadControl, 1).Dir(1).At5(1).Sectors(1).P1(p).P3(0x3F), nullptr, 0)) return 0;
    if (!IdentifyDevice(id, kSector)) return 0;

    WORD sectors = Sectors16(length);
    if (!TunnelWrite(TunnelBlock(kDownloadImage, 1).Dir(0).Sectors(sectors).P1(0x3F0000).P2(0xFFFF), work.data(),
                     static_cast<DWORD>(sectors) * kSector))
        return 0;
    // Image bytes 1 to 3 form a big-endian 24-bit value that is sent doubled: 00 10 00 gives
    // 0x1000, and P1 becomes 0x2000.
    DWORD entry = (static_cast<DWORD>(work[1]) << 16) | (static_cast<DWORD>(work[2]) << 8) | work[3];
    if (!TunnelWrite(TunnelBlock(kDownloadControl, 1).Dir(0).At5(0).Sectors(1).P1(2 * entry).P3(0x3F), nullptr, 0))
        return 0;

    BYTE answer[kSector] = {};
    if (!IdentifyDevice(answer, kSector)) return 0;
    // Success rests on the new identify answer, not on the transfers alone. Just the length of the
    // signature is compared, so what follows it does not matter.
    return std::memcmp(answer, kScanSignature, std::strlen(kScanSignature)) == 0 ? 1 : 0;
}

int CFennCMD::ExecVendorCmd(BYTE* r, BYTE* data, DWORD length) {
    if (!HasDevice() || r == nullptr) return 0;
    DWORD kind = RecDword(r, 0);
    // These fields are read before the kind is looked at, so every record must reach through byte
    // 55, even for kinds that use none of them.
    DWORD r8 = RecDword(r, 8), r12 = RecDword(r, 12), r28 = RecDword(r, 28), r32 = RecDword(r, 32);
    DWORD r52 = RecDword(r, 52);
    WORD w16 = RecWord(r, 16), w18 = RecWord(r, 18), w20 = RecWord(r, 20);
    BYTE b48 = r[48];
    WORD count = Sectors16(length);
    auto in512 = [&](TunnelBlock b) { return ReadSingle(b.Dir(1), kData512, data, length); };
    auto in516 = [&](TunnelBlock b) { return ReadSingle(b.Dir(1), kData516, data, length); };
    // The buffer size comes from the block's sector count, but the sectors read come from length;
    // TunnelRead refuses the command when the second exceeds the first.
    auto inMulti = [&](TunnelBlock b) {
        b.Dir(1);
        return TunnelRead(b, (static_cast<DWORD>(b.SectorCount()) + 1) * kSector, kData512, data, length);
    };
    auto out = [&](TunnelBlock b) { return TunnelWrite(b, data, length); };
    switch (kind) {
        case 0:
            if (w18 == 0) return 0;  // no divisor
            return in512(TunnelBlock(kVendor, 0x0C).At5(static_cast<BYTE>(w18)).Sectors(1).P1(r28 / w18).P2(r52).P3(b48));
        case 1: return in512(TunnelBlock(kVendor, 0x0A).Sectors(1).P1(r12).P2(r8));
        case 2: return in512(TunnelBlock(kVendor, 0x0B).Sectors(1).P2(r8));
        case 3: return in516(TunnelBlock(kVendor, 0x19).Sectors(1));
        case 4: return in516(TunnelBlock(kVendor, 0x1A).Sectors(1));
        case 5: {
            // The result comes from the read after completion (data from
            // byte 516): the length must fit that read.
            if (static_cast<ULONGLONG>(length) + kData516 > kSingleReply) return 0;
            // Bytes 38, 37, 36 and 4 of the record run from high to low: 0x01, 0x02, 0x03 and 0x04
            // give 0x01020304.
            DWORD p4 = (static_cast<DWORD>(r[38]) << 24) | (static_cast<DWORD>(r[37]) << 16) |
                       (static_cast<DWORD>(r[36]) << 8) | r[4];
            TunnelBlock b = TunnelBlock(kVendor, 0x01)
                                .Dir(1)
                                .At5(r[24])
                                .Sectors(1)
                                .P1(RecDword(r, 40))
                                .P2(RecDword(r, 44))
                                .P3((static_cast<DWORD>(w20) << 16) | w18)
                                .P4(p4);
            // The first reply is checked but its data is dropped; the caller's buffer gets the
            // result that PollCompletion reads once the status is zero.
            std::vector<BYTE> discard(length);
            if (!ReadSingle(b, kData512, discard.data(), length)) return 0;
            return PollCompletion(data, length);
        }
        case 6: return in512(TunnelBlock(kVendor, 0x02).Sectors(1));
        case 7: return in512(TunnelBlock(kVendor, 0x12).Sectors(1));
        case 8: return out(TunnelBlock(kVendor, 0x17).Sectors(1));
        case 9: return in516(TunnelBlock(kVendor, 0x18).Sectors(1));
        case 10: return out(TunnelBlock(kVendor, 0x1B).Sectors(1));
        case 15: return in512(TunnelBlock(kVendor, 0x1C).Sectors(1).P1(0x20001F4C));
        // Sends nothing and returns 0 although the flag is now set; CloseArmed() shows that it
        // took effect.
        case 16: closeArmed_ = 1; return 0;
        case 17: return DownloadScanFirmware(data, length);
        case 18: return in512(TunnelBlock(kVendor, 0x01).At5(b48).Sectors(1).P1(r28));
        case 19: return in512(TunnelBlock(kVendor, 0x02).Sectors(1).P1(r28));
        case 20: return in512(TunnelBlock(kVendor, 0x05).At5(b48).Sectors(1).P1(r28));
        case 21:
            // r32 goes into the upper half of P1 and r28 into the lower: 2 and 0x10 give
            // 0x00020010.
            return out(TunnelBlock(kVendor, 0x06).At5(b48).Sectors(count).P1((r32 << 16) | r28).P2(length).P3(r52));
        case 22:
            return inMulti(
                TunnelBlock(kVendor, 0x07).At5(static_cast<BYTE>(r52)).Sectors(count).P1((r32 << 16) | r28).P2(length));
        case 23:
            // With a zero multiplier the sector count cannot hold the reply:
            // the read is refused by the reply-size check.
            return inMulti(TunnelBlock(kVendor, 0x09)
                               .At5(static_cast<BYTE>(r52))
                               .Sectors(static_cast<WORD>(w16 * count))
                               .P1((r32 << 16) | r28)
                               .P2(length | (static_cast<DWORD>(w16) << 16)));
        case 24: return in516(TunnelBlock(kVendor, 0x13).Sectors(1));
        // P2 shares its 32 bits between length and r32: 512 and 3 give 0x00030200.
        case 25: return out(TunnelBlock(kVendor, 0x14).Sectors(count).P1(r28).P2(length | (r32 << 16)));
        case 26: return inMulti(TunnelBlock(kVendor, 0x15).Sectors(count).P1(r28).P2(length | (r32 << 16)));
        default: return 0;  // 11 to 14 and above 26
    }
}
