#include "deviceio/SATADeviceIo.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "deviceio/TarqProtocol.h"
#include "platform/clock.h"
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
// The ATA status that reports an error in the error register.
constexpr BYTE kAtaStatusError = 0x51;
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

// ---- CSATADeviceIo ----------------------------------------------------------

CSATADeviceIo::CSATADeviceIo() : m_pBuffer(NewTransferBuffer(DEVIO_BUFFER_SIZE)) {}

CSATADeviceIo::~CSATADeviceIo() {
    // Drop the device before the buffer it may still be writing into goes:
    // the base destructor would do it only after this one.
    Close();
    std::free(m_pBuffer);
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

int CScsiDeviceIo::SendCdb(const BYTE* cdb, BYTE cdbLen, const SataTransfer& t, BYTE* data, DWORD dataLen) {
    plat::ScsiRequest r;
    std::memcpy(r.cdb, cdb, cdbLen);
    r.cdbLen = cdbLen;
    r.dir = DirOf(t);
    r.data = m_pBuffer;
    r.dataLen = t.length;
    r.timeoutMs = TimeoutMs();
    plat::ScsiResult res;
    auto dev = Device();
    if (!dev || !IoControlTimed(*dev, r, res)) {
        SetFirstError(DEVIO_ERR_IO_CONTROL);
        return 0;
    }
    // The SCSI status and sense are not examined: the command set checks the
    // answer itself.
    if (t.direction == 1) return CopyOut(t, res.transferred, data, dataLen) ? 1 : 0;
    return 1;
}

int CScsiDeviceIo::SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    SataTransfer t;
    if (!PrepareTransfer(cmd, cmdLen, data, dataLen, 1, t)) return 0;
    if (Get48BitFlag() != 0) {
        // There is no 48-bit form of this transport's CDB.
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return 0;
    }
    BYTE cdb[12];
    BuildSendRawCdb(t, cdb);
    return SendCdb(cdb, 12, t, data, dataLen);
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
            break;
        }
        case Fixed::Identify:
            Sat12Cdb(t, 0x08, 0xD0, kAtaCmdIdentify, cdb);
            break;
        case Fixed::Trim: {
            // DATA SET MANAGEMENT, TRIM, 8 sectors of range list.
            const BYTE c[12] = {0xA1, 0x16, 0x06, 0x01, 0x08, 0x00, 0x00, 0x00, 0x40, 0x06, 0x00, 0x00};
            std::memcpy(cdb, c, 12);
            break;
        }
    }
    return SendCdb(cdb, 12, t, data, dataLen);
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

void CScsiDirectDeviceIo::BuildCdb(const SataTransfer& t, BYTE cdb[10]) {
    std::memset(cdb, 0, 10);
    cdb[0] = t.direction == 1 ? 0x28 : 0x2A;
    // Only the low 16 address bits reach the bridge.
    cdb[4] = LbaByte(t.lba, 1);
    cdb[5] = LbaByte(t.lba, 0);
    cdb[7] = static_cast<BYTE>((t.sectors >> 8) & 0xFF);
    cdb[8] = static_cast<BYTE>(t.sectors & 0xFF);
}

int CScsiDirectDeviceIo::SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) {
    if (m_pBuffer) std::memset(m_pBuffer, 0, DEVIO_BUFFER_SIZE);
    SataTransfer t;
    if (!PrepareTransfer(cmd, cmdLen, data, dataLen, 1, t)) return 0;
    if (Get48BitFlag() != 0) {
        SetFirstError(DEVIO_ERR_BAD_ARGS);
        return 0;
    }
    BYTE cdb[10];
    BuildCdb(t, cdb);
    return SendCdb(cdb, 10, t, data, dataLen);
}

// ---- CAtaDeviceIo, CAtaDirectDeviceIo (types 2 and 3) ------------------------

plat::AtaRequest CAtaTaskFileIo::BuildRequest(const SataTransfer& t, bool ext48, bool fixed, BYTE command,
                                              BYTE features) {
    plat::AtaRequest r;
    r.dir = DirOf(t);
    r.dataLen = t.length;
    BYTE cmd = fixed ? command : t.ataCmd;
    if (!ext48 || fixed) {
        // 28-bit task file, sent as DMA.
        r.ext48 = false;
        r.protocol = sat::kDma;
        r.current.features = fixed ? features : 0;
        r.current.count = static_cast<BYTE>(t.sectors & 0xFF);
        r.current.lbaLow = LbaByte(t.lba, 0);
        r.current.lbaMid = LbaByte(t.lba, 1);
        r.current.lbaHigh = LbaByte(t.lba, 2);
        r.current.device = static_cast<BYTE>(0x40 | (LbaByte(t.lba, 3) & 0x0F));
        r.current.command = cmd;
        return r;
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
    r.current.features = ncq ? countLo : 0;
    r.current.count = ncq ? static_cast<BYTE>(tag * 8) : countLo;
    r.current.lbaLow = LbaByte(t.lba, 0);
    r.current.lbaMid = LbaByte(t.lba, 1);
    r.current.lbaHigh = LbaByte(t.lba, 2);
    r.current.device = 0x40;
    r.current.command = cmd;
    // The command's own protocol; an unknown command moves its data by PIO.
    BYTE proto = ncq ? sat::kFpdma : AtaProtocolOf(cmd);
    if (proto == 0xFF) {
        proto = r.dir == plat::DataDir::FromDevice ? sat::kPioIn
                : r.dir == plat::DataDir::ToDevice ? sat::kPioOut
                                                   : sat::kNonData;
    }
    r.protocol = proto;
    return r;
}

DWORD CAtaTaskFileIo::StatusError(BYTE status, BYTE error) {
    if (status != kAtaStatusError) return 0;
    if (error & 0x01) return DEVIO_ERR_ATA_BIT0;
    if (error & 0x02) return DEVIO_ERR_ATA_BIT1;
    if (error & 0x04) return DEVIO_ERR_ATA_BIT2;
    if (error & 0x10) return DEVIO_ERR_ATA_BIT4;
    if (error & 0x40) return DEVIO_ERR_ATA_BIT6;
    if (error & 0x80) return DEVIO_ERR_ATA_BIT7;
    return 0;
}

int CAtaTaskFileIo::Send(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen, bool fixed, BYTE command,
                         BYTE features, DWORD scale) {
    // The buffered class clears its whole block before each request.
    if (buffered_ && m_pBuffer) std::memset(m_pBuffer, 0, DEVIO_BUFFER_SIZE);
    SataTransfer t;
    if (!PrepareTransfer(cmd, cmdLen, data, dataLen, scale, t)) return 0;
    plat::AtaRequest req = BuildRequest(t, Get48BitFlag() != 0, fixed, command, features);
    req.data = m_pBuffer;
    req.timeoutMs = TimeoutMs();

    bool ok = false;
    plat::AtaResult res;
    auto dev = Device();
    if (dev && AtaControlTimed(*dev, req, res)) {
        ok = true;
        if (res.registersValid) {
            DWORD e = StatusError(res.current.status(), res.current.error());
            if (e != 0) {
                SetFirstError(e);
                ok = false;
            }
        }
    }
    if (!ok) {
        SetFirstError(DEVIO_ERR_ATA_REQUEST);
        return 0;
    }
    if (t.direction == 1) return CopyOut(t, res.scsi.transferred, data, dataLen) ? 1 : 0;
    return 1;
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
