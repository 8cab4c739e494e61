#include "deviceio/SATADeviceIo.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "deviceio/TarqProtocol.h"
#include "platform/clock.h"
#include "platform/logsink.h"
#include "platform/sat.h"

namespace ZelSATADevIo {

using namespace ZelDeviceIo;
namespace sat = plat::sat;

namespace {

constexpr DWORD kSector = 512;
constexpr BYTE kAtaCmdSmart = 0xB0;
constexpr BYTE kAtaCmdIdentify = 0xEC;
constexpr BYTE kAtaCmdDsm = 0x06;
constexpr BYTE kAtaCmdFpdmaRead = 0x60;
constexpr BYTE kAtaCmdFpdmaWrite = 0x61;
// Status bits that report a failed command: ERR and DF (device fault).
constexpr BYTE kAtaStatusErr = 0x01;
constexpr BYTE kAtaStatusDf = 0x20;
// What one task file can address: 28 bits of LBA and 256 sectors, or 48
// bits and 65536 sectors (a count of 0 means the largest).
constexpr ULONGLONG kLba28Limit = 1ULL << 28;
constexpr ULONGLONG kLba48Limit = 1ULL << 48;
constexpr DWORD kMaxSectors28 = 256;
constexpr DWORD kMaxSectors48 = 65536;
// READ(10)/WRITE(10) of the type-1 transport carry 16 address bits.
constexpr ULONGLONG kLba16Limit = 1ULL << 16;
// The buffered ATA class sizes a trim's range list eight times over.
constexpr DWORD kBufferedTrimScale = 8;

struct ProtocolTable {
    std::array<BYTE, 256> map;
    ProtocolTable() {
        map.fill(0xFF);
        auto set = [this](BYTE proto, std::initializer_list<BYTE> cmds) {
            for (BYTE c : cmds) map[c] = proto;
        };
        set(sat::kNonData, {0x00, 0x03, 0x0B, 0x27, 0x37, 0x40, 0x42, 0x45, 0x51, 0x5B, 0x92, 0xB0, 0xC0, 0xC6,
                            0xD1, 0xE0, 0xE1, 0xE2, 0xE3, 0xE5, 0xE6, 0xE7, 0xEA, 0xEF, 0xF3, 0xF5, 0xF8, 0xF9});
        set(sat::kPioIn, {0x20, 0x24, 0x29, 0x2B, 0x2F, 0x5C, 0x87, 0xA1, 0xC4, 0xE4, 0xEC});
        set(sat::kPioOut, {0x30, 0x34, 0x38, 0x39, 0x3B, 0x3F, 0x5E, 0xC5, 0xCD, 0xCE, 0xE8, 0xF1, 0xF2, 0xF4, 0xF6});
        set(sat::kDma, {0x06, 0x25, 0x2A, 0x35, 0x3A, 0x3D, 0x47, 0x57, 0x5D, 0x5F, 0x60, 0x61, 0x93, 0xE9, 0xEB});
        set(sat::kDiagnostic, {0x90});
        set(sat::kReset, {0x08});
        set(sat::kUdmaIn, {0xC8});
        set(sat::kUdmaOut, {0xCA});
    }
};

// Commands that take a 48-bit task file: every EXT command of the ATA
// command set's opcode table (ACS-4), whether the station sends it today or
// not. Sent with a 28-bit one, the drive takes LBA bits 24 and up (and the
// high count byte) from the empty high-order registers.
bool IsExt48Command(BYTE c) {
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        for (BYTE op : {
                 0x06, 0x07,                    // DATA SET MANAGEMENT, DATA SET MANAGEMENT XL
                 0x0B,                          // REQUEST SENSE DATA EXT
                 0x12,                          // GET PHYSICAL ELEMENT STATUS
                 0x24, 0x25, 0x26, 0x27,        // READ SECTOR(S) EXT, READ DMA EXT, READ DMA QUEUED EXT, READ NATIVE MAX ADDRESS EXT
                 0x29, 0x2A, 0x2B, 0x2F,        // READ MULTIPLE EXT, READ STREAM DMA EXT, READ STREAM EXT, READ LOG EXT
                 0x34, 0x35, 0x36, 0x37,        // WRITE SECTOR(S) EXT, WRITE DMA EXT, WRITE DMA QUEUED EXT, SET MAX ADDRESS EXT
                 0x39, 0x3A, 0x3B, 0x3D,        // WRITE MULTIPLE EXT, WRITE STREAM DMA EXT, WRITE STREAM EXT, WRITE DMA FUA EXT
                 0x3E, 0x3F,                    // WRITE DMA QUEUED FUA EXT, WRITE LOG EXT
                 0x42, 0x44, 0x45, 0x47,        // READ VERIFY SECTOR(S) EXT, ZERO EXT, WRITE UNCORRECTABLE EXT, READ LOG DMA EXT
                 0x4A,                          // ZAC MANAGEMENT IN
                 0x57,                          // WRITE LOG DMA EXT
                 0x60, 0x61, 0x63, 0x64, 0x65,  // NCQ: READ/WRITE FPDMA QUEUED, NON-DATA, SEND/RECEIVE FPDMA QUEUED
                 0x77, 0x78,                    // SET DATE & TIME EXT, ACCESSIBLE MAX ADDRESS CONFIGURATION
                 0x7C, 0x7D,                    // REMOVE ELEMENT AND TRUNCATE, RESTORE ELEMENTS AND REBUILD
                 0x9F,                          // ZAC MANAGEMENT OUT
                 0xB2,                          // SET SECTOR CONFIGURATION EXT
                 0xB4,                          // SANITIZE DEVICE
                 0xCE,                          // WRITE MULTIPLE FUA EXT
                 0xEA,                          // FLUSH CACHE EXT
             })
            t[op] = true;
        return t;
    }();
    return table[c];
}

// Commands that read or write media sectors at their LBA: a transfer of many
// sectors may go as several commands, each taking its share.
bool IsSectorReadWrite(BYTE c) {
    switch (c) {
        case 0x20: case 0x24: case 0x25: case 0x29: case 0xC4: case 0xC8: case 0x60:
        case 0x30: case 0x34: case 0x35: case 0x39: case 0x3D: case 0xC5: case 0xCA: case 0xCE: case 0x61:
            return true;
        default:
            return false;
    }
}

// True when [lba, lba + sectors) holds a sector at which the main
// controller's firmware takes vendor traffic: such a transfer is one vendor
// exchange, never to be cut into pieces.
bool TouchesVendorSector(ULONGLONG lba, DWORD sectors) {
    auto inside = [&](ULONGLONG v) { return v >= lba && v - lba < sectors; };
    if (inside(TarqProtocol::kVendorLba) || inside(TarqProtocol::kNullCmdLba)) return true;
    for (ULONGLONG v : TarqProtocol::kUnlockLbas)
        if (inside(v)) return true;
    return false;
}

bool IsDataProtocol(BYTE p) {
    return p == sat::kPioIn || p == sat::kPioOut || p == sat::kDma || p == sat::kUdmaIn || p == sat::kUdmaOut ||
           p == sat::kFpdma;
}

std::string Hex(ULONGLONG v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

void LogRefused(BYTE command, const std::string& why) {
    plat::WriteLogLine("ATA command " + Hex(command) + " refused: " + why);
}

// False, with a log line, when the transfer's sectors reach past limit, all
// that its form addresses.
// form is a plain text: it is checked on every command and spelt out only
// when one does not fit.
bool RangeFits(const SataTransfer& t, BYTE command, ULONGLONG limit, const char* form) {
    if (t.lba < limit && t.sectors <= limit - t.lba) return true;
    LogRefused(command, "LBA " + Hex(t.lba) + " and " + std::to_string(t.sectors) + " sectors do not fit " + form);
    return false;
}

BYTE LbaByte(ULONGLONG lba, int index) { return static_cast<BYTE>((lba >> (8 * index)) & 0xFF); }

// An ATA PASS-THROUGH(12) with a 28-bit task file: the sector count (0 from
// 256 sectors on), the LBA and the LBA-mode device byte of the transfer.
void Sat12Cdb(const SataTransfer& t, BYTE protocolByte, BYTE features, BYTE command, BYTE cdb[12]) {
    std::memset(cdb, 0, 12);
    cdb[0] = sat::kOpAtaPassThrough12;
    cdb[1] = protocolByte;
    cdb[2] = t.direction == 1 ? 0x0E : 0x06;
    cdb[3] = features;
    cdb[4] = t.sectors < 256 ? static_cast<BYTE>(t.sectors) : 0;
    cdb[5] = LbaByte(t.lba, 0);
    cdb[6] = LbaByte(t.lba, 1);
    cdb[7] = LbaByte(t.lba, 2);
    cdb[8] = static_cast<BYTE>(0x40 | (LbaByte(t.lba, 3) & 0x0F));
    cdb[9] = command;
}

plat::DataDir DirOf(const SataTransfer& t) {
    if (t.length == 0) return plat::DataDir::None;
    return t.direction == 1 ? plat::DataDir::FromDevice : plat::DataDir::ToDevice;
}

}  // namespace

BYTE AtaProtocolOf(BYTE ataCommand) {
    static const ProtocolTable table;
    return table.map[ataCommand];
}

BYTE AtaProtocolFor(BYTE ataCommand, plat::DataDir dir) {
    if (ataCommand == kAtaCmdFpdmaRead || ataCommand == kAtaCmdFpdmaWrite)
        return dir == plat::DataDir::None ? 0xFF : sat::kFpdma;
    BYTE p = AtaProtocolOf(ataCommand);
    if (dir == plat::DataDir::None) {
        if (IsDataProtocol(p)) return 0xFF;
        return p == 0xFF ? sat::kNonData : p;
    }
    // READ/WRITE DMA go as DMA, as the pass-through tools send them; the
    // Ultra DMA protocols of the map mean the same to a SAT layer.
    if (p == sat::kUdmaIn || p == sat::kUdmaOut) return sat::kDma;
    if (IsDataProtocol(p)) return p;
    // Commands the map lists without data (SMART READ DATA is SMART's 0xB0)
    // and unknown ones move their data by PIO.
    return dir == plat::DataDir::FromDevice ? sat::kPioIn : sat::kPioOut;
}

bool UsesExt48TaskFile(BYTE ataCommand, bool ext48, bool fixed) {
    if (IsExt48Command(ataCommand)) return true;
    // Known 28-bit commands keep their form: sent with EXTEND, LBA bits 24 to
    // 27 would be lost from the device register. Unknown vendor commands
    // follow the object's 48-bit flag.
    return ext48 && !fixed && AtaProtocolOf(ataCommand) == 0xFF;
}

// ---- CSATADeviceIo ----------------------------------------------------------

CSATADeviceIo::CSATADeviceIo() : m_pBuffer(NewTransferBuffer(DEVIO_BUFFER_SIZE)) {}

CSATADeviceIo::~CSATADeviceIo() {
    // Drop the device before the buffer it may still be writing into goes:
    // the base destructor would do it only after this one.
    Close();
    FreeTransferBuffer(m_pBuffer, DEVIO_BUFFER_SIZE);
}

bool CSATADeviceIo::PrepareTransfer(const BYTE* cmd, DWORD cmdLen, const BYTE* data, DWORD dataLen, DWORD scale,
                                    SataTransfer& t) {
    t = SataTransfer{};
    if (cmd == nullptr || cmdLen < sizeof(_STR_VENDOR_BLOCK)) {
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return false;
    }
    _STR_VENDOR_BLOCK b;
    std::memcpy(&b, cmd, sizeof b);
    if (b.dwDirection == 1 && data == nullptr) {
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return false;
    }
    if (b.dwDirection > 1) return false;
    if (m_pBuffer == nullptr) return false;
    if (b.dwDirection == 0 && cmdLen + static_cast<ULONGLONG>(dataLen) > sizeof b &&
        !WritableFor([&] { return "ATA command " + Hex(b.byAtaCmd); }))
        return false;

    DWORD tail = cmdLen - static_cast<DWORD>(sizeof b);
    ULONGLONG total = (static_cast<ULONGLONG>(tail) + dataLen) * scale;
    ULONGLONG length = (total + kSector - 1) / kSector * kSector;
    // Data to the drive must fit the buffer; data from it as well, or the
    // device would write past it.
    if (length > DEVIO_BUFFER_SIZE) {
        SetFirstError(DEVIO_ERR_DATA_TOO_LONG);
        return false;
    }
    if (b.dwDirection == 0) {
        if (dataLen != 0 && data == nullptr) {
            SetFirstError(DEVIO_ERR_BAD_ARGS);
            return false;
        }
        std::memcpy(m_pBuffer, cmd + sizeof b, tail);
        if (dataLen) std::memcpy(m_pBuffer + tail, data, dataLen);
        std::memset(m_pBuffer + tail + dataLen, 0, static_cast<std::size_t>(length) - tail - dataLen);
    }
    t.direction = b.dwDirection;
    t.ataCmd = b.byAtaCmd;
    t.subCode = b.bySubCode;
    t.lba = b.ullLba;
    t.length = static_cast<DWORD>(length);
    t.sectors = t.length / kSector;
    return true;
}

bool CSATADeviceIo::CopyOut(const SataTransfer& t, DWORD transferred, BYTE* data, DWORD dataLen) {
    // What the device did not send must not show an earlier request's bytes.
    if (transferred < t.length) std::memset(m_pBuffer + transferred, 0, t.length - transferred);
    if (dataLen == 0) return true;
    if (data == nullptr) {
        SetFirstError(DEVIO_ERR_NO_DESTINATION);
        return false;
    }
    std::memcpy(data, m_pBuffer, std::min<DWORD>(dataLen, DEVIO_BUFFER_SIZE));
    return true;
}

int CSATADeviceIo::TimedResult(ULONGLONG startMs, plat::PtStatus status) {
    ULONGLONG elapsedSeconds = (plat::NowMs() - startMs) / 1000;
    if (status == plat::PtStatus::Timeout || elapsedSeconds > GetTimeout()) {
        SetFirstError(DEVIO_ERR_TIMEOUT);
        return 0;
    }
    return status == plat::PtStatus::Ok ? 1 : 0;
}

DWORD CSATADeviceIo::SectorsPerCommand(const plat::IPassThrough* dev, DWORD* limitBytes) {
    DWORD limit = dev ? dev->MaxTransfer() : 0;
    if (limitBytes) *limitBytes = limit;
    DWORD bySize = limit / kSector;
    return bySize != 0 ? bySize : DEVIO_BUFFER_SIZE / kSector;
}

int CSATADeviceIo::SendPieces(const SataTransfer& t, bool splittable, DWORD formMax, PieceSender one, BYTE* data,
                              DWORD dataLen, DWORD unit) {
    const std::shared_ptr<plat::IPassThrough> device = Device();
    plat::IPassThrough* const dev = device.get();
    DWORD limit = 0;
    DWORD perCommand = SectorsPerCommand(dev, &limit);
    bool plain = splittable && IsSectorReadWrite(t.ataCmd) && !TouchesVendorSector(t.lba, t.sectors);
    // A plain read or write also keeps to what its count field carries (the
    // drive would move fewer sectors than the buffer holds); a vendor
    // exchange keeps the count its firmware expects.
    if (plain) perCommand = std::min(perCommand, formMax);
    // Pieces are whole logical blocks of the device.
    if (unit > 1) perCommand = std::max(unit, perCommand / unit * unit);
    if (t.sectors > perCommand && !plain) {
        LogRefused(t.ataCmd, std::to_string(t.length) + " bytes are more than one request carries: the device's transfer limit is " +
                                 std::to_string(limit) + " bytes");
        SetFirstError(DEVIO_ERR_DATA_TOO_LONG);
        return 0;
    }
    // A drive inside the process answers straight into a caller's buffer
    // that holds exactly the transfer, sparing the copy out of the object's
    // own; a real device always goes through the aligned buffer.
    const bool direct = t.direction == 1 && data != nullptr && dataLen != 0 && dataLen == t.length && dev != nullptr &&
                        dev->AnswersInProcess();
    BYTE* const base = direct ? data : m_pBuffer;
    DWORD done = 0;
    do {
        SataTransfer piece = t;
        piece.sectors = std::min(t.sectors - done, perCommand);
        piece.lba = t.lba + done;
        piece.length = piece.sectors * kSector;
        BYTE* at = base + static_cast<std::size_t>(done) * kSector;
        DWORD moved = 0;
        if (!one(dev, piece, at, moved)) return 0;
        // A command that moved fewer bytes than asked did not do what it was
        // asked, whatever its status says: a plain read or write is safe to
        // repeat once; a vendor exchange is not.
        if (moved < piece.length) {
            LogShortTransfer(piece, moved);
            if (plain) {
                moved = 0;
                if (!one(dev, piece, at, moved)) return 0;
                if (moved < piece.length) LogShortTransfer(piece, moved);
            }
            if (moved < piece.length) {
                SetFirstError(FailedTransferCode());
                return 0;
            }
        }
        done += piece.sectors;
    } while (done < t.sectors);
    if (t.direction == 1 && !direct) return CopyOut(t, t.length, data, dataLen) ? 1 : 0;
    return 1;
}

void CSATADeviceIo::LogShortTransfer(const SataTransfer& piece, DWORD moved) {
    plat::WriteLogLine(std::string(piece.direction == 1 ? "read" : "write") + " of ATA command " + Hex(piece.ataCmd) +
                       " at LBA " + Hex(piece.lba) + " moved " + std::to_string(moved) + " of " +
                       std::to_string(piece.length) + " bytes");
}

int CSATADeviceIo::IoControlTimed(plat::IPassThrough& dev, const plat::ScsiRequest& req, plat::ScsiResult& res) {
    ULONGLONG start = plat::NowMs();
    dev.ExecScsi(req, res);
    return TimedResult(start, res.status);
}

int CSATADeviceIo::AtaControlTimed(plat::IPassThrough& dev, const plat::AtaRequest& req, plat::AtaResult& res) {
    ULONGLONG start = plat::NowMs();
    dev.ExecAta(req, res);
    return TimedResult(start, res.scsi.status);
}

bool CSATADeviceIo::VendorRead(ULONGLONG lba, BYTE* sector) {
    _STR_VENDOR_BLOCK b{};
    b.dwDirection = 1;
    b.byAtaCmd = TarqProtocol::kAtaReadDma;
    b.ullLba = lba;
    std::memset(sector, 0, kSector);
    return SendRaw(reinterpret_cast<BYTE*>(&b), sizeof b, sector, kSector) != 0;
}

int CSATADeviceIo::EnterVendorMode() {
    BYTE sector[kSector];
    for (ULONGLONG lba : TarqProtocol::kUnlockLbas)
        if (!VendorRead(lba, sector)) return 0;
    return 1;
}

int CSATADeviceIo::SendVendorNullCmd() {
    BYTE sector[kSector];
    return VendorRead(TarqProtocol::kNullCmdLba, sector) ? 1 : 0;
}

int CSATADeviceIo::IsVendorMode() {
    BYTE sector[kSector];
    if (!VendorRead(TarqProtocol::kVendorLba, sector)) return 0;
    return std::memcmp(sector, TarqProtocol::kVendorAnswer.data(), TarqProtocol::kVendorAnswer.size()) == 0 ? 1 : 0;
}

int CSATADeviceIo::IsNormalMode() {
    BYTE sector[kSector];
    if (!VendorRead(TarqProtocol::kVendorLba, sector)) return 1;
    if (std::memcmp(sector, TarqProtocol::kVendorAnswer.data(), TarqProtocol::kVendorAnswer.size()) == 0) return 0;
    DWORD marker;
    std::memcpy(&marker, sector + 256, sizeof marker);
    return marker == TarqProtocol::kVendorMarker ? 0 : 1;
}

// ---- CScsiDeviceIo (type 0) -------------------------------------------------

CScsiDeviceIo::CScsiDeviceIo() = default;

void CScsiDeviceIo::BuildSendRawCdb(const SataTransfer& t, BYTE cdb[12]) {
    // An unknown command gives protocol byte 0xFE.
    Sat12Cdb(t, static_cast<BYTE>(AtaProtocolOf(t.ataCmd) * 2), 0, t.ataCmd, cdb);
}

bool CScsiDeviceIo::SendCdb(plat::IPassThrough* dev, const BYTE* cdb, BYTE cdbLen, const SataTransfer& t,
                            BYTE* buffer, DWORD& moved) {
    plat::ScsiRequest r;
    std::memcpy(r.cdb, cdb, cdbLen);
    r.cdbLen = cdbLen;
    r.dir = DirOf(t);
    r.data = buffer;
    r.dataLen = t.length;
    r.timeoutMs = TimeoutMs();
    plat::ScsiResult res;
    if (!dev || !IoControlTimed(*dev, r, res)) {
        SetFirstError(DEVIO_ERR_IO_CONTROL);
        return false;
    }
    // The command set checks the answer's data itself; a command that the
    // kernel or the device refused has none to check.
    if (plat::ScsiCommandFailed(res)) {
        BYTE key = 0, asc = 0, ascq = 0;
        sat::SenseCodes(res.sense, res.senseLen, key, asc, ascq);
        plat::WriteLogLine("SCSI command " + Hex(cdb[0]) + " for ATA command " + Hex(t.ataCmd) + " failed: status " +
                           Hex(res.scsiStatus) + ", sense " + Hex(key) + "/" + Hex(asc) + "/" + Hex(ascq) +
                           (key == sat::kSenseDataProtect ? " (write-protected)" : ""));
        SetFirstError(key == sat::kSenseDataProtect ? DEVIO_ERR_WRITE_PROTECT : DEVIO_ERR_IO_CONTROL);
        return false;
    }
    moved = res.transferred;
    return true;
}

int CScsiDeviceIo::SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    SataTransfer t;
    if (!PrepareTransfer(cmd, cmdLen, data, dataLen, 1, t)) return 0;
    if (Get48BitFlag() != 0) {
        // There is no 48-bit form of this transport's CDB.
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return 0;
    }
    if (IsExt48Command(t.ataCmd)) {
        LogRefused(t.ataCmd, "a 48-bit command has no 28-bit CDB");
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return 0;
    }
    if (!RangeFits(t, t.ataCmd, kLba28Limit, "a 28-bit task file")) {
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return 0;
    }
    auto one = [this](plat::IPassThrough* dev, const SataTransfer& piece, BYTE* buffer, DWORD& moved) {
        BYTE cdb[12];
        BuildSendRawCdb(piece, cdb);
        return SendCdb(dev, cdb, 12, piece, buffer, moved);
    };
    return SendPieces(t, cmdLen == sizeof(_STR_VENDOR_BLOCK), kMaxSectors28, one, data, dataLen);
}

int CScsiDeviceIo::SendFixed(Fixed which, BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    SataTransfer t;
    if (!PrepareTransfer(cmd, cmdLen, data, dataLen, 1, t)) return 0;
    BYTE cdb[12] = {};
    switch (which) {
        case Fixed::Smart: {
            // SMART READ DATA; the record only sizes the data phase.
            const BYTE c[12] = {0xA1, 0x08, 0x0E, 0xD0, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0xB0, 0x00, 0x00};
            std::memcpy(cdb, c, 12);
            t.ataCmd = kAtaCmdSmart;
            break;
        }
        case Fixed::Identify:
            Sat12Cdb(t, 0x08, 0xD0, kAtaCmdIdentify, cdb);
            t.ataCmd = kAtaCmdIdentify;
            break;
        case Fixed::Trim: {
            // DATA SET MANAGEMENT, TRIM, 8 sectors of range list.
            const BYTE c[12] = {0xA1, 0x16, 0x06, 0x01, 0x08, 0x00, 0x00, 0x00, 0x40, 0x06, 0x00, 0x00};
            std::memcpy(cdb, c, 12);
            t.ataCmd = kAtaCmdDsm;
            break;
        }
    }
    auto one = [&](plat::IPassThrough* dev, const SataTransfer& piece, BYTE* buffer, DWORD& moved) {
        return SendCdb(dev, cdb, 12, piece, buffer, moved);
    };
    return SendPieces(t, false, 0, one, data, dataLen);
}

int CScsiDeviceIo::SmartReadCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    return SendFixed(Fixed::Smart, cmd, cmdLen, data, dataLen);
}

int CScsiDeviceIo::IdentifyCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    return SendFixed(Fixed::Identify, cmd, cmdLen, data, dataLen);
}

int CScsiDeviceIo::TrimCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    return SendFixed(Fixed::Trim, cmd, cmdLen, data, dataLen);
}

// ---- CScsiDirectDeviceIo (type 1) -------------------------------------------

void CScsiDirectDeviceIo::BuildCdb(const SataTransfer& t, BYTE cdb[10], DWORD sectorsPerBlock) {
    std::memset(cdb, 0, 10);
    cdb[0] = t.direction == 1 ? 0x28 : 0x2A;
    ULONGLONG lba = t.lba / sectorsPerBlock;
    DWORD blocks = t.sectors / sectorsPerBlock;
    // Only the low 16 address bits reach the bridge.
    cdb[4] = LbaByte(lba, 1);
    cdb[5] = LbaByte(lba, 0);
    cdb[7] = static_cast<BYTE>((blocks >> 8) & 0xFF);
    cdb[8] = static_cast<BYTE>(blocks & 0xFF);
}

int CScsiDirectDeviceIo::SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    if (m_pBuffer) std::memset(m_pBuffer, 0, DEVIO_BUFFER_SIZE);
    SataTransfer t;
    if (!PrepareTransfer(cmd, cmdLen, data, dataLen, 1, t)) return 0;
    if (Get48BitFlag() != 0) {
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return 0;
    }
    // The record counts 512-byte sectors, READ(10)/WRITE(10) the device's
    // logical blocks: a transfer goes only when it is whole blocks, converted
    // exactly, never at a place 8 times further on a 4 KiB disk.
    DWORD block = LogicalBlock();
    DWORD per = block / kSector;
    if (block % kSector != 0 || t.lba % per != 0 || t.sectors % per != 0) {
        LogRefused(t.ataCmd, "LBA " + Hex(t.lba) + " and " + std::to_string(t.sectors) +
                                 " sectors of 512 bytes are not whole logical blocks of " + std::to_string(block) +
                                 " bytes");
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return 0;
    }
    // Only the low 16 address bits reach the bridge: a higher block would be
    // read or written at another place.
    if (!RangeFits(t, t.ataCmd, kLba16Limit * per, "the 16 address bits of this transport")) {
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return 0;
    }
    auto one = [this, per](plat::IPassThrough* dev, const SataTransfer& piece, BYTE* buffer, DWORD& moved) {
        BYTE cdb[10];
        BuildCdb(piece, cdb, per);
        return SendCdb(dev, cdb, 10, piece, buffer, moved);
    };
    return SendPieces(t, cmdLen == sizeof(_STR_VENDOR_BLOCK), 0xFFFF * per, one, data, dataLen, per);
}

// ---- CAtaDeviceIo, CAtaDirectDeviceIo (types 2 and 3) ------------------------

bool CAtaTaskFileIo::BuildRequest(const SataTransfer& t, bool ext48, bool fixed, BYTE command, BYTE features,
                                  plat::AtaRequest& r) {
    r = plat::AtaRequest{};
    r.dir = DirOf(t);
    r.dataLen = t.length;
    BYTE cmd = fixed ? command : t.ataCmd;
    bool wide = UsesExt48TaskFile(cmd, ext48, fixed);
    if (!RangeFits(t, cmd, wide ? kLba48Limit : kLba28Limit, wide ? "a 48-bit task file" : "a 28-bit task file"))
        return false;
    r.protocol = AtaProtocolFor(cmd, r.dir);
    if (r.protocol == 0xFF) {
        LogRefused(cmd, "it moves data, but the request has none");
        return false;
    }
    if (!wide) {
        r.ext48 = false;
        r.current.features = fixed ? features : 0;
        r.current.count = static_cast<BYTE>(t.sectors & 0xFF);
        r.current.lbaLow = LbaByte(t.lba, 0);
        r.current.lbaMid = LbaByte(t.lba, 1);
        r.current.lbaHigh = LbaByte(t.lba, 2);
        r.current.device = static_cast<BYTE>(0x40 | (LbaByte(t.lba, 3) & 0x0F));
        r.current.command = cmd;
        return true;
    }
    bool ncq = cmd == kAtaCmdFpdmaRead || cmd == kAtaCmdFpdmaWrite;
    BYTE tag = t.subCode < 32 ? t.subCode : 0;
    BYTE countHi = static_cast<BYTE>((t.sectors >> 8) & 0xFF);
    BYTE countLo = static_cast<BYTE>(t.sectors & 0xFF);
    r.ext48 = true;
    r.previous.features = ncq ? countHi : 0;
    r.previous.count = ncq ? 0 : countHi;
    r.previous.lbaLow = LbaByte(t.lba, 3);
    r.previous.lbaMid = LbaByte(t.lba, 4);
    r.previous.lbaHigh = LbaByte(t.lba, 5);
    r.previous.device = 0x40;
    r.previous.command = cmd;
    r.current.features = ncq ? countLo : fixed ? features : 0;
    r.current.count = ncq ? static_cast<BYTE>(tag * 8) : countLo;
    r.current.lbaLow = LbaByte(t.lba, 0);
    r.current.lbaMid = LbaByte(t.lba, 1);
    r.current.lbaHigh = LbaByte(t.lba, 2);
    r.current.device = 0x40;
    r.current.command = cmd;
    return true;
}

DWORD CAtaTaskFileIo::StatusError(BYTE status, BYTE error) {
    if ((status & (kAtaStatusErr | kAtaStatusDf)) == 0) return 0;
    if (status & kAtaStatusErr) {
        if (error & 0x01) return DEVIO_ERR_ATA_BIT0;
        if (error & 0x02) return DEVIO_ERR_ATA_BIT1;
        if (error & 0x04) return DEVIO_ERR_ATA_BIT2;
        if (error & 0x10) return DEVIO_ERR_ATA_BIT4;
        if (error & 0x40) return DEVIO_ERR_ATA_BIT6;
        if (error & 0x80) return DEVIO_ERR_ATA_BIT7;
    }
    // A device fault, or an error the error register names by no bit of the
    // table: failed all the same.
    return DEVIO_ERR_ATA_REQUEST;
}

bool CAtaTaskFileIo::SendOne(plat::IPassThrough* dev, const plat::AtaRequest& req, BYTE* buffer, DWORD& moved) {
    plat::AtaRequest r = req;
    r.data = buffer;
    r.timeoutMs = TimeoutMs();
    plat::AtaResult res;
    bool ok = dev && AtaControlTimed(*dev, r, res);
    if (ok && res.registersValid) {
        DWORD e = StatusError(res.current.status(), res.current.error());
        if (e != 0) {
            SetFirstError(e);
            ok = false;
        }
    }
    if (ok && res.commandFailed) {
        BYTE key = 0, asc = 0, ascq = 0;
        sat::SenseCodes(res.scsi.sense, res.scsi.senseLen, key, asc, ascq);
        std::string regs = res.registersValid ? ", ATA status " + Hex(res.current.status()) + " error " +
                                                    Hex(res.current.error())
                                              : std::string(", no ATA registers");
        std::string raw;
        for (BYTE i = 0; i < res.scsi.senseLen; ++i) raw += (i ? " " : "") + Hex(res.scsi.sense[i]).substr(2);
        LogRefused(r.current.command, "the device or the kernel failed it: status " + Hex(res.scsi.scsiStatus) +
                                          ", sense " + Hex(key) + "/" + Hex(asc) + "/" + Hex(ascq) + regs + " [" +
                                          raw + "]");
        ok = false;
    }
    if (!ok) {
        SetFirstError(DEVIO_ERR_ATA_REQUEST);
        return false;
    }
    moved = res.scsi.transferred;
    return true;
}

int CAtaTaskFileIo::Send(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen, bool fixed, BYTE command,
                         BYTE features, DWORD scale) {
    // The buffered class clears its whole block before each request.
    if (buffered_ && m_pBuffer) std::memset(m_pBuffer, 0, DEVIO_BUFFER_SIZE);
    SataTransfer t;
    if (!PrepareTransfer(cmd, cmdLen, data, dataLen, scale, t)) return 0;
    bool ext48 = Get48BitFlag() != 0;
    BYTE ataCmd = fixed ? command : t.ataCmd;
    t.ataCmd = ataCmd;
    bool wide = UsesExt48TaskFile(ataCmd, ext48, fixed);
    auto one = [&](plat::IPassThrough* dev, const SataTransfer& piece, BYTE* buffer, DWORD& moved) {
        plat::AtaRequest req;
        if (!BuildRequest(piece, ext48, fixed, command, features, req)) {
            SetFirstError(DEVIO_ERR_BAD_ARGS);
            return false;
        }
        return SendOne(dev, req, buffer, moved);
    };
    return SendPieces(t, !fixed && cmdLen == sizeof(_STR_VENDOR_BLOCK), wide ? kMaxSectors48 : kMaxSectors28, one,
                      data, dataLen);
}

int CAtaTaskFileIo::SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    return Send(cmd, cmdLen, data, dataLen, false, 0, 0, 1);
}

int CAtaTaskFileIo::SmartReadCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    return Send(cmd, cmdLen, data, dataLen, true, kAtaCmdSmart, 0xD0, 1);
}

int CAtaTaskFileIo::IdentifyCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    return Send(cmd, cmdLen, data, dataLen, true, kAtaCmdIdentify, 0xD0, 1);
}

int CAtaTaskFileIo::TrimCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    return Send(cmd, cmdLen, data, dataLen, true, kAtaCmdDsm, 0x01, buffered_ ? kBufferedTrimScale : 1);
}

}  // namespace ZelSATADevIo
