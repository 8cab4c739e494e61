/*
 * Carries 16-byte CDBs to USB storage devices, either as they stand or, for card readers, inside a
 * 512-byte packet sent as the data of a WRITE(10). SendRaw checks the 20-byte record and puts
 * outgoing data in m_pBuffer; SendCdb and SendCdbOnce then run the exchange and judge its outcome.
 * Packet, data and answer share that one buffer, so each exchange overwrites the last and read
 * data is copied out before SendRaw returns. Failure comes back as 0; a sense error or a wrong
 * answer packet records no first error here.
 */
#include "deviceio/USBDeviceIo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "common/Checksum.h"
#include "deviceio/TarqProtocol.h"
#include "platform/logsink.h"
#include "platform/sat.h"

namespace ZelUSBDeviceIo {

using namespace ZelDeviceIo;

namespace {

constexpr BYTE kOpReadCapacity10 = 0x25;
constexpr BYTE kOpRead10 = 0x28;
constexpr BYTE kOpWrite10 = 0x2A;
// The reader command that is sent as a packet alone, without a data phase.
constexpr BYTE kReaderCmdPacketOnly = 0xA4;

// A READ(10)/WRITE(10) as a disk takes it: nothing in the bytes past its
// ten (the tunnel's and the readers' vendor tags live there) and no group
// or control bits.
bool IsPlainRw10(const BYTE cdb[16]) {
    if (cdb[0] != kOpRead10 && cdb[0] != kOpWrite10) return false;
    // Bytes 7 and 8 hold the block count and may have any value. Byte 1 is not looked at either;
    // SendPlainSplit copies it unchanged into every piece.
    for (int i = 9; i < 16; ++i)
        if (cdb[i] != 0) return false;
    return cdb[6] == 0;
}

// Commands that move media blocks: their data phase is all the count asked
// for, so a residual means blocks not moved. Other commands (READ CAPACITY,
// INQUIRY) may answer with less than their buffer holds.
bool IsMediaReadWrite(BYTE op) {
    // For an opcode that falls to the default, SendCdbOnce accepts a short transfer as Ok.
    switch (op) {
        case 0x08: case 0x0A: case 0x28: case 0x2A: case 0xA8: case 0xAA: case 0x88: case 0x8A:
            return true;
        default:
            return false;
    }
}

void PutBe32(BYTE* p, DWORD v) {
    p[0] = static_cast<BYTE>(v >> 24);
    p[1] = static_cast<BYTE>(v >> 16);
    p[2] = static_cast<BYTE>(v >> 8);
    p[3] = static_cast<BYTE>(v);
}

}  // namespace

WORD ReaderTag(int x) {
    // The sum lies between 15 and 254, so the result is a multiple of 16 from 0 to 240. For x =
    // 1000: 1000 mod 240 is 40, plus 15 is 55, and clearing the low four bits gives 48.
    unsigned v = static_cast<unsigned>(x) % 240u + 15u;
    return static_cast<WORD>(v & ~0xFu);
}

WORD DrawReaderTag() { return ReaderTag(std::rand()); }

void BuildReaderPacket(const BYTE cmd[32], bool sdMarker, BYTE packet[READER_PACKET_SIZE]) {
    _STR_READER_PACKET p;
    std::memset(&p, 0, sizeof p);
    for (std::size_t i = 0; i < TarqProtocol::kReaderSignature.size(); ++i)
        p.adwSignature[i] = TarqProtocol::kReaderSignature[i];
    std::memcpy(&p.tCmd, cmd, sizeof p.tCmd);
    p.dwSdMarker = sdMarker ? TarqProtocol::kSdPacketMarker : 0;
    p.dwMarker = TarqProtocol::kReaderMarker;
    p.dwXor = 0;
    // The checksum covers the whole packet, so every other field must be filled in before this
    // call; a field changed afterwards would leave dwXor stale.
    p.dwXor = PublicW32::CalcXorDword(&p, sizeof p);
    std::memcpy(packet, &p, sizeof p);
}

bool ReaderAnswerMatches(const BYTE packet[READER_PACKET_SIZE], const BYTE answer[READER_PACKET_SIZE]) {
    // These bytes are dwZero2, dwSdMarker, dwXor and dwMarker. dwZero2 goes out as 0 and must come
    // back as four FF bytes, so a reply buffer still holding zeros cannot pass. The cast is needed
    // because ~ works on an int: without it the high bits would be set and no byte would ever
    // match.
    for (DWORD i = 496; i < READER_PACKET_SIZE; ++i)
        if (answer[i] != static_cast<BYTE>(~packet[i])) return false;
    return true;
}

// Rearranges CDB bytes 0 to 14 into the reader's block; byte 15 has no place in it and is not
// carried. dwTag2 stays 0 until the caller sets it.
_STR_READER_CMD MakeReaderCmd(const _STR_CDB_REQUEST& req, WORD tag) {
    _STR_READER_CMD c;
    std::memset(&c, 0, sizeof c);
    const BYTE* cdb = req.abyCdb;
    c.wTag = tag;
    c.byDataIn = req.dwDirection == 1 ? 1 : 0;
    c.byCmd = cdb[0];
    c.byCdb1 = cdb[1];
    c.byCdb6 = cdb[6];
    std::memcpy(c.abyCdb7, cdb + 7, 2);
    std::memcpy(c.abyCdb2, cdb + 2, 4);
    std::memcpy(c.abyCdb9, cdb + 9, 4);
    c.abyCdb13[0] = cdb[13];
    c.abyCdb13[1] = cdb[14];
    return c;
}

bool SenseReportsError(const plat::ScsiResult& res) {
    if (res.senseLen == 0) return false;
    const BYTE* s = res.sense;
    // Bit 7 is not part of the response code: 0xF0 and 0x70 both mean fixed format.
    BYTE format = s[0] & 0x7F;
    if (format == 0x72 || format == 0x73) {
        // Descriptor format: key, code and qualifier in bytes 1 to 3.
        return (s[1] & 0x0F) != 0 || s[2] != 0 || s[3] != 0;
    }
    // Fixed format keeps the key in the low four bits of byte 2; the upper bits are flags and must
    // not count as an error.
    return (s[2] & 0x0F) != 0 || s[12] != 0 || s[13] != 0;
}

// ---- CUSBDeviceIo -------------------------------------------------------------

CUSBDeviceIo::CUSBDeviceIo() : m_pBuffer(NewTransferBuffer(DEVIO_BUFFER_SIZE)) {}

CUSBDeviceIo::~CUSBDeviceIo() {
    // The device goes before the buffer a request may still be using.
    Close();
    FreeTransferBuffer(m_pBuffer, DEVIO_BUFFER_SIZE);
}

bool CUSBDeviceIo::CheckRecord(const BYTE* cmd, DWORD cmdLen, const BYTE* data, _STR_CDB_REQUEST& req) {
    if (cmd == nullptr || cmdLen != sizeof(_STR_CDB_REQUEST)) {
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return false;
    }
    std::memcpy(&req, cmd, sizeof req);
    // Data-in needs a destination even when the length is 0. The length is not known here, so a
    // missing data-out buffer is left for the SendRaw and SendPlain checks.
    if (req.dwDirection == 1 && data == nullptr) {
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return false;
    }
    return true;
}

UsbSend CUSBDeviceIo::SendCdb(const BYTE cdb[16], DWORD direction, DWORD len, DWORD offset, int tries) {
    UsbSend r = UsbSend::Short;
    // Starting from Short lets the loop begin; after that only another Short repeats the command,
    // while a failed call or a sense error ends it at once. The first error is set after the loop,
    // so a short answer cured by a repeat leaves none behind.
    for (int i = 0; i < tries && r == UsbSend::Short; ++i) r = SendCdbOnce(cdb, direction, len, offset);
    if (r == UsbSend::Short) SetFirstError(DEVIO_ERR_IO_CONTROL);
    return r;
}

UsbSend CUSBDeviceIo::SendCdbOnce(const BYTE cdb[16], DWORD direction, DWORD len, DWORD offset) {
    // Asked for every exchange that sends data, before the device is touched. A card reader's
    // wrapped read passes through here too, because its packet goes out as a WRITE(10).
    if (direction == 0 && len != 0) {
        char op[24];
        std::snprintf(op, sizeof op, "SCSI command 0x%02X", cdb[0]);
        if (!WritableFor(op)) return UsbSend::CallFailed;
    }
    plat::ScsiRequest r;
    std::memcpy(r.cdb, cdb, 16);
    // All 16 bytes go even for a ten-byte command: the SD marker that SendRaw puts in bytes 9 to
    // 12 would otherwise be cut.
    r.cdbLen = 16;
    r.dir = len == 0 ? plat::DataDir::None : direction == 1 ? plat::DataDir::FromDevice : plat::DataDir::ToDevice;
    r.data = len == 0 ? nullptr : m_pBuffer + offset;
    r.dataLen = len;
    r.timeoutMs = TimeoutMs();
    plat::ScsiResult res;
    auto dev = Device();
    if (!dev) {
        SetFirstError(DEVIO_ERR_IO_CONTROL);
        return UsbSend::CallFailed;
    }
    dev->ExecScsi(r, res);
    if (res.status != plat::PtStatus::Ok) {
        SetFirstError(DEVIO_ERR_IO_CONTROL);
        return UsbSend::CallFailed;
    }
    if (plat::ScsiCommandFailed(res)) return UsbSend::SenseError;
    if (SenseReportsError(res)) {
        // RECOVERED ERROR: the device carried the command out after a retry
        // or a correction of its own; worth a line, not a failure.
        BYTE key = 0, asc = 0, ascq = 0;
        plat::sat::SenseCodes(res.sense, res.senseLen, key, asc, ascq);
        if (key != plat::sat::kSenseRecovered) return UsbSend::SenseError;
        char line[96];
        std::snprintf(line, sizeof line, "SCSI command 0x%02X recovered: sense %X/%02X/%02X", cdb[0], key, asc, ascq);
        // No return here: the byte count is still checked, so a recovered read that moved too
        // little ends as Short.
        plat::WriteLogLine(line);
    }
    if (len != 0 && res.transferred < len && IsMediaReadWrite(cdb[0])) {
        char op[8];
        std::snprintf(op, sizeof op, "0x%02X", cdb[0]);
        plat::WriteLogLine(std::string("SCSI command ") + op + " moved " + std::to_string(res.transferred) + " of " +
                           std::to_string(len) + " bytes");
        return UsbSend::Short;
    }
    return UsbSend::Ok;
}

// ---- CU20DeviceIo (type 5) ----------------------------------------------------

int CU20DeviceIo::SendPlain(const _STR_CDB_REQUEST& req, BYTE* data, DWORD dataLen) {
    if (req.dwDirection > 1 || m_pBuffer == nullptr) return 0;
    if (dataLen > DEVIO_BUFFER_SIZE) {
        SetFirstError(DEVIO_ERR_DATA_TOO_LONG);
        return 0;
    }
    if (req.dwDirection == 0) {
        if (dataLen != 0 && data == nullptr) {
            SetFirstError(DEVIO_ERR_BAD_ARGS);
            return 0;
        }
        if (dataLen) std::memcpy(m_pBuffer, data, dataLen);
    } else {
        // A command such as INQUIRY may deliver less than dataLen, yet the full length is copied
        // to the caller. Clearing first makes the rest zeros instead of bytes from an earlier
        // exchange.
        std::memset(m_pBuffer, 0, dataLen);
    }
    auto dev = Device();
    // A limit of 0 means no splitting. It also covers a missing device, which SendCdbOnce then
    // reports.
    DWORD limit = dev ? dev->MaxTransfer() : 0;
    if (limit != 0 && dataLen > limit) {
        // A limit smaller than one block would make perPiece 0 in SendPlainSplit, and its loop
        // would never advance.
        if (!IsPlainRw10(req.abyCdb) || limit < LogicalBlock()) {
            char op[8];
            std::snprintf(op, sizeof op, "0x%02X", req.abyCdb[0]);
            plat::WriteLogLine(std::string("SCSI command ") + op + " refused: " + std::to_string(dataLen) +
                               " bytes are more than one request carries: the device's transfer limit is " +
                               std::to_string(limit) + " bytes");
            SetFirstError(DEVIO_ERR_DATA_TOO_LONG);
            return 0;
        }
        if (!SendPlainSplit(req, dataLen)) return 0;
    } else if (SendCdb(req.abyCdb, req.dwDirection, dataLen) != UsbSend::Ok) {
        return 0;
    }
    if (req.dwDirection == 1 && dataLen != 0) {
        if (data == nullptr) {
            SetFirstError(DEVIO_ERR_NO_DESTINATION);
            return 0;
        }
        std::memcpy(data, m_pBuffer, dataLen);
    }
    return 1;
}

int CU20DeviceIo::SendPlainSplit(const _STR_CDB_REQUEST& req, DWORD dataLen) {
    const BYTE* c = req.abyCdb;
    DWORD lba = (DWORD(c[2]) << 24) | (DWORD(c[3]) << 16) | (DWORD(c[4]) << 8) | c[5];
    DWORD blocks = (DWORD(c[7]) << 8) | c[8];
    // The CDB counts the device's logical blocks; the pieces are cut in
    // bytes of those. The length must be the CDB's own, or the pieces would
    // not add up.
    DWORD block = LogicalBlock();
    // Multiplied in 64 bits so that a wrapped product cannot pass for dataLen. A CDB counting 256
    // sectors of 512 bytes for 131072 bytes is refused on a device with 4096-byte blocks, where
    // 256 blocks are 1048576 bytes.
    if (static_cast<ULONGLONG>(blocks) * block != dataLen) {
        char op[8];
        std::snprintf(op, sizeof op, "0x%02X", c[0]);
        plat::WriteLogLine(std::string("SCSI command ") + op + " refused: " + std::to_string(blocks) +
                           " blocks of " + std::to_string(block) + " bytes are not the " + std::to_string(dataLen) +
                           " bytes of its data");
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return 0;
    }
    // Rounds down so that a piece never exceeds the limit. With a limit of 122880 bytes and
    // 512-byte blocks a piece is 240 blocks; 256 blocks at address 1000 go as 240 at 1000 and 16
    // at 1240, the second from buffer offset 122880.
    DWORD perPiece = Device()->MaxTransfer() / block;
    // A failed piece ends the whole request. Pieces already written stay on the medium, while a
    // read hands the caller nothing.
    for (DWORD done = 0; done < blocks;) {
        DWORD n = std::min(blocks - done, perPiece);
        BYTE cdb[16];
        std::memcpy(cdb, c, 16);
        PutBe32(cdb + 2, lba + done);
        // n never exceeds blocks, itself a 16-bit count, so two bytes hold it.
        cdb[7] = static_cast<BYTE>(n >> 8);
        cdb[8] = static_cast<BYTE>(n);
        // A piece is a plain read or write: one that came back short is safe to repeat once.
        if (SendCdb(cdb, req.dwDirection, n * block, done * block, 2) != UsbSend::Ok) return 0;
        done += n;
    }
    return 1;
}

int CU20DeviceIo::SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    _STR_CDB_REQUEST req;
    if (!CheckRecord(cmd, cmdLen, data, req)) return 0;
    return SendPlain(req, data, dataLen);
}

// ---- Card readers (types 6 and 7) ----------------------------------------------

int CReaderDeviceIo::SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    _STR_CDB_REQUEST req;
    if (!CheckRecord(cmd, cmdLen, data, req)) return 0;
    BYTE op = req.abyCdb[0];
    if (op == kOpReadCapacity10 || op == kOpRead10 || op == kOpWrite10) return SendPlain(req, data, dataLen);
    if (req.dwDirection > 1 || m_pBuffer == nullptr) return 0;
    // Packet and data share the working buffer; a larger request would not fit.
    if (static_cast<ULONGLONG>(dataLen) + READER_PACKET_SIZE > READER_WORK_SIZE) {
        // 0x10800 less the packet leaves 67072 data bytes, or 131 sectors.
        SetFirstError(DEVIO_ERR_DATA_TOO_LONG);
        return 0;
    }
    if (req.dwDirection == 0 && dataLen != 0 && data == nullptr) {
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return 0;
    }

    _STR_READER_CMD rc = MakeReaderCmd(req, DrawReaderTag());
    // This tag travels inside the packet and is also the sector address of the data-carrying
    // WRITE(10) or READ(10) below, so both places must use the same value.
    rc.dwTag2 = DrawReaderTag();
    BYTE packet[READER_PACKET_SIZE];
    BuildReaderPacket(reinterpret_cast<const BYTE*>(&rc), sd_, packet);
    // CDB byte 7 is taken as the data sector count, and one is added for the packet: 8 gives 9.
    // The transfer length comes from dataLen instead, so the two must agree.
    BYTE sectors = static_cast<BYTE>(rc.abyCdb7[0] + 1);

    BYTE cdb[16] = {};
    if (op == kReaderCmdPacketOnly) {
        // Sector address 0 is used here, not the tag, and dataLen plays no part.
        std::memcpy(m_pBuffer, packet, READER_PACKET_SIZE);
        cdb[0] = kOpWrite10;
        cdb[8] = 1;
        return SendCdb(cdb, 0, READER_PACKET_SIZE) == UsbSend::Ok ? 1 : 0;
    }
    if (req.dwDirection == 0) {
        std::memcpy(m_pBuffer, packet, READER_PACKET_SIZE);
        if (dataLen) std::memcpy(m_pBuffer + READER_PACKET_SIZE, data, dataLen);
        cdb[0] = kOpWrite10;
        PutBe32(cdb + 2, rc.dwTag2);
        cdb[8] = sectors;
        return SendCdb(cdb, 0, dataLen + READER_PACKET_SIZE) == UsbSend::Ok ? 1 : 0;
    }

    // Data from the device: the packet goes first, then the answer packet and
    // the data come back from the tagged sector.
    std::memcpy(m_pBuffer, packet, READER_PACKET_SIZE);
    cdb[0] = kOpWrite10;
    cdb[8] = 1;
    if (sd_) PutBe32(cdb + 9, TarqProtocol::kSdReadCdbMarker);
    if (SendCdb(cdb, 0, READER_PACKET_SIZE) != UsbSend::Ok) return 0;

    // The READ(10) must not inherit the SD marker or the opcode of the write before it.
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = kOpRead10;
    PutBe32(cdb + 2, rc.dwTag2);
    cdb[8] = sectors;
    DWORD total = dataLen + READER_PACKET_SIZE;
    std::memset(m_pBuffer, 0, total);
    if (SendCdb(cdb, 1, total) != UsbSend::Ok) return 0;
    // The caller's buffer is filled only after the answer packet matches; a mismatch leaves it
    // untouched.
    if (!ReaderAnswerMatches(packet, m_pBuffer)) return 0;
    if (dataLen) std::memcpy(data, m_pBuffer + READER_PACKET_SIZE, dataLen);
    return 1;
}

}  // namespace ZelUSBDeviceIo
