/*
 * Turns one packed request record into a series of SCSI exchanges with the bridge. SendRaw copies
 * the record, picks the phases for its opcode, writes the adjusted record back, builds the command
 * block and gives the phases in order to RunPhase, stopping at the first failure. The phases share
 * one transfer buffer, area_, which RunPhase clears and refills each time. lastError_ and
 * bridgeStatus_ are reset only once a request has passed its checks, so one refused earlier leaves
 * the previous values standing.
 */
#include "deviceio/USB2M2DeviceIo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/logsink.h"
#include "platform/sat.h"

namespace ZelPCIEDevIo {

namespace {

constexpr BYTE kPhaseCdbOp = 0xA1;
constexpr BYTE kFixedCdb[12] = {0xFF, 0x04, 0x26, 0x4A, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr DWORD kTimeoutExtraSeconds = 50;
// Byte of the returned status phase that holds the bridge status.
constexpr DWORD kStatusByte = 22;

constexpr BYTE kPhaseCmdOut = 0x80;
constexpr BYTE kPhaseNoData = 0x81;
constexpr BYTE kPhaseDataIn = 0x82;
constexpr BYTE kPhaseDataOut = 0x83;
constexpr BYTE kPhaseStatus = 0x8F;
// The NVM codes are their counterparts above with the top bit clear: 0x80 becomes 0x00, 0x83
// becomes 0x03 and 0x8F becomes 0x0F.
constexpr BYTE kPhaseNvmCmdOut = 0x00;
constexpr BYTE kPhaseNvmDataOut = 0x03;
constexpr BYTE kPhaseNvmStatus = 0x0F;

}  // namespace

// The NVMe command starts at byte 8 of the block, so dword 1 lands at 8 + 4 = 12 and dwords 10 to
// 15 fill bytes 48 to 71. The dwords are copied in host byte order, unlike the length in the phase
// CDB. Everything not set here stays zero.
void BuildM2CommandBlock(const _STR_M2_REQUEST& req, BYTE block[M2_BLOCK_SIZE]) {
    std::memset(block, 0, M2_BLOCK_SIZE);
    std::memcpy(block, "NVME", 4);
    block[8] = req.byOpcode;
    std::memcpy(block + 12, &req.dwCdw1, 4);
    std::memcpy(block + 48, req.adwCdw10, 24);
    block[72] = req.byBlockByte;
}

// The length goes high byte first: 512 (0x000200) becomes 00 02 00 in bytes 3 to 5. Only 24 bits
// travel; SendRaw's limit of M2_DATA_MAX (0x80000) keeps data phases well inside that.
void BuildM2PhaseCdb(BYTE phase, DWORD length, BYTE cdb[12]) {
    std::memset(cdb, 0, 12);
    cdb[0] = kPhaseCdbOp;
    cdb[1] = phase;
    cdb[3] = static_cast<BYTE>(length >> 16);
    cdb[4] = static_cast<BYTE>(length >> 8);
    cdb[5] = static_cast<BYTE>(length);
}

CUSB2M2DeviceIo::CUSB2M2DeviceIo() {
    // Construction goes on if this fails; HasArea then returns false and SendRaw answers 0 without
    // touching the device.
    area_ = ZelDeviceIo::NewTransferBuffer(M2_DATA_MAX);
    if (!area_) plat::WriteLogLine("分配SCSI_PASS_THROUGH_WITH_BUFFERS内存失败");
}

CUSB2M2DeviceIo::~CUSB2M2DeviceIo() {
    Close();
    ZelDeviceIo::FreeTransferBuffer(area_, M2_DATA_MAX);
}

bool CUSB2M2DeviceIo::RunPhase(const Phase& p, const _STR_M2_REQUEST& req, const BYTE block[M2_BLOCK_SIZE]) {
    // At least one full block is cleared even for a shorter or empty phase, because the block copy
    // below writes 512 bytes whatever the phase length is.
    std::memset(area_, 0, p.length < M2_BLOCK_SIZE ? M2_BLOCK_SIZE : p.length);
    if (!p.fixed) {
        if (p.area == Area::Block)
            std::memcpy(area_, block, M2_BLOCK_SIZE);
        else if (p.area == Area::CallerData && p.length)
            std::memcpy(area_, req.pData, p.length);
    }

    plat::ScsiRequest r;
    if (p.fixed)
        std::memcpy(r.cdb, kFixedCdb, sizeof kFixedCdb);
    else
        BuildM2PhaseCdb(p.code, p.length, r.cdb);
    r.cdbLen = 12;
    r.dir = p.length == 0 ? plat::DataDir::None : p.in ? plat::DataDir::FromDevice : plat::DataDir::ToDevice;
    r.data = p.length == 0 ? nullptr : area_;
    r.dataLen = p.length;
    // The base is in seconds: a base of 10 gives (10 + 50) * 1000 = 60000 ms.
    r.timeoutMs = (req.dwTimeoutBase + kTimeoutExtraSeconds) * 1000u;

    plat::ScsiResult res;
    auto dev = Device();
    if (!dev) {
        lastError_ = ERROR_INVALID_HANDLE;
        return false;
    }
    dev->ExecScsi(r, res);
    if (res.status != plat::PtStatus::Ok) {
        // A system error number takes precedence; only without one does the pass-through status
        // decide between time-out and general failure.
        lastError_ = res.sysError != 0 ? plat::ErrnoToWin(res.sysError)
                     : res.status == plat::PtStatus::Timeout ? ERROR_TIMEOUT
                                                               : ERROR_GEN_FAILURE;
        return false;
    }
    // The bridge's refusal is in the SCSI status and sense, as on the other
    // pass-through classes; a phase that moved less than it carries is no
    // complete answer either.
    if (plat::ScsiCommandFailed(res) || res.transferred < p.length) {
        BYTE key = 0, asc = 0, ascq = 0;
        plat::sat::SenseCodes(res.sense, res.senseLen, key, asc, ascq);
        char line[160];
        std::snprintf(line, sizeof line,
                      "USB-to-M.2 phase 0x%02X failed: status 0x%02X, sense %X/%02X/%02X, moved %u of %u bytes",
                      p.fixed ? kFixedCdb[0] : p.code, res.scsiStatus, key, asc, ascq,
                      static_cast<unsigned>(res.transferred), static_cast<unsigned>(p.length));
        plat::WriteLogLine(line);
        lastError_ = ERROR_GEN_FAILURE;
        return false;
    }
    // Cleared before the bridge status is looked at, so a refusal by the bridge shows as false
    // with lastError_ 0 and a nonzero bridgeStatus_.
    lastError_ = 0;
    if (!p.fixed && p.code == kPhaseStatus) {
        // The length check above guarantees that this byte came from the device and is not left
        // from filling the buffer.
        bridgeStatus_ = area_[kStatusByte];
        if (bridgeStatus_ != 0) return false;
    }
    // The caller's buffer is written only after a complete transfer. The status phase comes later,
    // so SendRaw can still return 0 with this data already delivered.
    if (!p.fixed && p.code == kPhaseDataIn && p.length) std::memcpy(req.pData, area_, p.length);
    return true;
}

// The data pointer and length come from the record itself, so the last two parameters are ignored.
// cmd is both input and output: the adjusted record is copied back into it.
int CUSB2M2DeviceIo::SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* /*data*/, DWORD /*dataLen*/) {
    if (cmd == nullptr || cmdLen < sizeof(_STR_M2_REQUEST)) return 0;
    if (area_ == nullptr) return 0;
    _STR_M2_REQUEST req;
    std::memcpy(&req, cmd, sizeof req);
    DWORD len = req.dwDataLen;

    std::vector<Phase> phases;
    bool knownOpcode = true;
    const Phase cmdOut{kPhaseCmdOut, M2_BLOCK_SIZE, false, Area::Block, false};
    const Phase status{kPhaseStatus, M2_BLOCK_SIZE, true, Area::Block, false};
    const Phase noData{kPhaseNoData, 0, false, Area::Block, false};
    // Data phases carry data in the direction the phase moves it: the caller's
    // data goes out in a data-out phase, a data-in phase comes back to it.
    const Phase dataOut{kPhaseDataOut, len, false, Area::CallerData, false};
    const Phase dataIn{kPhaseDataIn, len, true, Area::Zeroed, false};
    bool needsData = false;
    switch (req.byOpcode) {
        case 0x01:
        case 0x09:
            phases = {{kPhaseNvmCmdOut, M2_BLOCK_SIZE, false, Area::Block, false},
                      {kPhaseNvmDataOut, len, false, Area::CallerData, false},
                      {kPhaseNvmStatus, M2_BLOCK_SIZE, true, Area::Block, false}};
            needsData = true;
            break;
        case 0x80:
            req.adwCdw10[0] = 512;
            req.dwCdw1 = 1;
            phases = {cmdOut, noData, status};
            break;
        case 0xC0:
            // The transfer size in dwords, so 4096 bytes give 1024; a remainder below four bytes
            // is dropped.
            req.adwCdw10[0] = len / 4;
            phases = {cmdOut, noData, status};
            break;
        case 0xC1:
        case 0xD1:
            req.adwCdw10[0] = len / 4;
            phases = {cmdOut, dataOut, status};
            needsData = true;
            break;
        case 0xC2:
        case 0xD0:
        case 0xD2:
            req.adwCdw10[0] = len / 4;
            phases = {cmdOut, dataIn, status};
            needsData = true;
            break;
        case 0x06:
            phases = {cmdOut, dataIn, status};
            needsData = true;
            break;
        case M2_OPCODE_FIXED:
            // Both entries send kFixedCdb, first with 512 zero bytes and then without data; their
            // code field is not used.
            phases = {{0, M2_BLOCK_SIZE, false, Area::Zeroed, true}, {0, 0, false, Area::Zeroed, true}};
            break;
        default:
            // An unlisted opcode is still sent, without a data phase, but knownOpcode makes the
            // result 0 even when the phases succeed.
            req.adwCdw10[0] = 1;
            phases = {cmdOut, noData, status};
            knownOpcode = false;
            break;
    }
    // The record shows the dwords as they went to the bridge.
    std::memcpy(cmd, &req, sizeof req);

    // area_ holds M2_DATA_MAX bytes, so a longer data phase would overrun it. A zero length may
    // come with a null pointer, as that phase then moves nothing.
    if (needsData && (len > M2_DATA_MAX || (len != 0 && req.pData == nullptr))) return 0;

    BYTE block[M2_BLOCK_SIZE];
    // Must follow the switch, since the block has to carry the dwords changed there.
    BuildM2CommandBlock(req, block);
    lastError_ = 0;
    bridgeStatus_ = 0;
    for (const Phase& p : phases)
        if (!RunPhase(p, req, block)) return 0;
    if (!knownOpcode) return 0;
    return lastError_ == 0 && bridgeStatus_ == 0 ? 1 : 0;
}

}  // namespace ZelPCIEDevIo
