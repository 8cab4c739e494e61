/*
 * Carries ATA commands over a device's SCSI path and supplies the refusals for command kinds a
 * device does not implement. DriveCmdViaSat turns its request into a task file for ExecAta, which
 * wraps it in a 16-byte CDB, runs the object's own ExecScsi and reads the registers back from the
 * sense data. The process-wide opener, guarded by a mutex, is also kept here.
 */
#include "platform/passthrough.h"

#include <cerrno>
#include <mutex>

#include "platform/sat.h"

namespace plat {

const char* PtStatusName(PtStatus s) {
    switch (s) {
        case PtStatus::Ok: return "ok";
        case PtStatus::BadRequest: return "bad request";
        case PtStatus::IoError: return "i/o error";
        case PtStatus::Timeout: return "time-out";
        case PtStatus::NoDevice: return "no device";
    }
    return "?";
}

void IPassThrough::ExecAta(const AtaRequest& req, AtaResult& res) {
    res = AtaResult{};
    ScsiRequest s;
    sat::EncodeAtaPassThrough16(req, false, s.cdb);
    s.cdbLen = 16;
    s.dir = req.dataLen != 0 ? req.dir : DataDir::None;
    s.data = req.data;
    s.dataLen = req.dataLen;
    s.timeoutMs = req.timeoutMs;
    ExecScsi(s, res.scsi);
    // On a transport failure commandFailed and registersValid stay false, so callers must test the
    // status before either flag.
    if (res.scsi.status != PtStatus::Ok) return;

    // GOOD, or the "ATA information available" answer of a layer that brings
    // the registers back anyway, says the command went through; any other
    // answer that it did not.
    res.commandFailed = res.scsi.scsiStatus != kScsiStatusGood &&
                        !(res.scsi.scsiStatus == kScsiStatusCheckCondition &&
                          sat::AtaInfoOnly(res.scsi.sense, res.scsi.senseLen));
    // With registers decoded the status stays Ok even when commandFailed is true; callers have to
    // look at both.
    if (res.scsi.senseLen != 0 &&
            sat::DecodeAtaReturn(res.scsi.sense, res.scsi.senseLen, res.current, res.previous)) {
        res.registersValid = true;
        return;
    }
    // CHECK CONDITION without registers means the command never reached the
    // ATA device as asked (unsupported, bad field).
    if (res.scsi.scsiStatus != kScsiStatusGood) res.scsi.status = PtStatus::IoError;
}

bool ScsiCommandFailed(const ScsiResult& res) {
    if (res.scsiStatus == kScsiStatusGood) return false;
    if (res.scsiStatus != kScsiStatusCheckCondition) return true;
    BYTE key, asc, ascq;
    // Sense data that yields no codes counts as a failure, since nothing shows that the command
    // was carried out.
    if (!sat::SenseCodes(res.sense, res.senseLen, key, asc, ascq)) return true;
    return key != sat::kSenseNoSense && key != sat::kSenseRecovered;
}

void IPassThrough::ExecNvme(const NvmeCommand&, NvmeResult& res) {
    res = NvmeResult{};
    res.status = PtStatus::BadRequest;
}

void IPassThrough::ExecDriveCmd(const DriveCmdRequest&, DriveCmdResult& res) {
    res = DriveCmdResult{};
    res.status = PtStatus::BadRequest;
    res.sysError = ENOTTY;
}

void DriveCmdViaSat(IPassThrough& dev, const DriveCmdRequest& req, DriveCmdResult& res) {
    res = DriveCmdResult{};
    // The length must match the sector count exactly: count 8 needs 4096 bytes, and count 0 needs
    // 0 and allows a null buffer.
    if (req.dataLen != DWORD{req.count} * 512 || (req.dataLen != 0 && req.data == nullptr)) {
        res.status = PtStatus::BadRequest;
        res.sysError = EINVAL;
        return;
    }
    AtaRequest a;
    a.current.command = req.command;
    a.current.features = req.feature;
    a.current.count = req.sector;
    a.protocol = req.count != 0 ? sat::kPioIn : sat::kNonData;
    a.dir = req.count != 0 ? DataDir::FromDevice : DataDir::None;
    a.data = req.data;
    a.dataLen = req.dataLen;
    AtaResult r;
    dev.ExecAta(a, r);
    res.status = r.scsi.status;
    res.sysError = r.scsi.sysError;
    res.registersValid = r.registersValid;
    res.ataStatus = r.current.status();
    res.ataError = r.current.error();
    // A status of 0x51 leaves 0x01 under the mask and becomes EIO, while 0x50 leaves 0 and stays
    // Ok. The registers are already copied, so the caller still sees them.
    if (res.status == PtStatus::Ok && (r.commandFailed || (r.registersValid && (res.ataStatus & 0x21) != 0))) {
        res.status = PtStatus::IoError;
        res.sysError = EIO;
    }
}

bool IPassThrough::LockVolume(bool) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

namespace {

std::mutex g_openerLock;
// Never destroyed: a device source held by a library's own static object
// puts its predecessor back while the process exits.
std::shared_ptr<IDeviceOpener>& g_opener = *new std::shared_ptr<IDeviceOpener>();

}  // namespace

std::shared_ptr<IDeviceOpener> DeviceOpener() {
    std::lock_guard<std::mutex> lk(g_openerLock);
    // Runs on first use and again after a null was installed. The lock is held here, so
    // HostDeviceOpener must not call back into DeviceOpener.
    if (!g_opener) g_opener = HostDeviceOpener();
    return g_opener;
}

void SetDeviceOpener(std::shared_ptr<IDeviceOpener> opener) {
    std::lock_guard<std::mutex> lk(g_openerLock);
    // Callers that already hold the previous opener keep it alive through their own reference.
    g_opener = std::move(opener);
}

}  // namespace plat
