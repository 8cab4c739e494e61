/*
 * Answers device requests from a script, so code that talks to drives can run without one. Each
 * Exec call and LockVolume fills a Received record and hands it to Take, which logs it, picks a
 * step and checks the step's expectations; the caller then turns that step into a result. Every
 * object guards its script, log and settings with one mutex, which is free again while an answer
 * is being produced. The opener maps node names to such devices, and the scoped guard swaps an
 * opener in and back out.
 */
#include "platform/passthrough_fake.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/sat.h"

namespace plat {

namespace {

// Joins two-digit hex values with blanks, so {0x12, 0x00} gives "12 00" and empty input an empty
// string. The four bytes of b hold two digits, the blank and the terminator.
std::string Hex(const std::vector<BYTE>& bytes) {
    std::string s;
    char b[4];
    for (BYTE v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

const char* KindName(FakePassThrough::Kind k) {
    switch (k) {
        case FakePassThrough::Kind::Scsi: return "SCSI";
        case FakePassThrough::Kind::Nvme: return "NVMe";
        case FakePassThrough::Kind::Lock: return "lock";
        case FakePassThrough::Kind::DriveCmd: return "drive command";
    }
    return "?";
}

}  // namespace

// The step answers CHECK CONDITION even for a good status. 0x50 & 0x21 is 0, which selects the
// recovered key with kAscqAtaInfo; 0x51 & 0x21 is 1, which selects the aborted key with a zero
// qualifier.
FakePassThrough::Step& FakePassThrough::Step::AtaRegisters(BYTE ataStatus, BYTE ataError) {
    AtaTaskFile cur;
    cur.command = ataStatus;
    cur.features = ataError;
    bool failed = (ataStatus & 0x21) != 0;  // ERR or DF
    std::vector<BYTE> s(kSenseMax);
    std::size_t n = sat::EncodeAtaReturnSense(cur, AtaTaskFile{}, false,
                                              failed ? sat::kSenseAborted : sat::kSenseRecovered, 0x00,
                                              failed ? 0x00 : sat::kAscqAtaInfo, s.data(), s.size());
    s.resize(n);
    return Check(std::move(s));
}

FakePassThrough::FakePassThrough(std::string node) : node_(std::move(node)) {}

// Adding further steps leaves the returned reference valid, because emplace_back on a deque does
// not move existing elements; it ends when Take pops this step.
FakePassThrough::Step& FakePassThrough::Expect(Kind kind) {
    std::lock_guard<std::mutex> lk(lock_);
    script_.emplace_back();
    script_.back().kind = kind;
    return script_.back();
}

void FakePassThrough::SetFallback(const Step& step) {
    std::lock_guard<std::mutex> lk(lock_);
    fallback_ = step;
}

DWORD FakePassThrough::MaxTransfer() const {
    std::lock_guard<std::mutex> lk(lock_);
    return maxTransfer_;
}

void FakePassThrough::SetMaxTransfer(DWORD bytes) {
    std::lock_guard<std::mutex> lk(lock_);
    maxTransfer_ = bytes;
}

DWORD FakePassThrough::LogicalBlockSize() const {
    std::lock_guard<std::mutex> lk(lock_);
    return blockSize_;
}

void FakePassThrough::SetLogicalBlockSize(DWORD bytes) {
    std::lock_guard<std::mutex> lk(lock_);
    blockSize_ = bytes;
}

bool FakePassThrough::ReadOnly() const {
    std::lock_guard<std::mutex> lk(lock_);
    return readOnly_;
}

void FakePassThrough::SetReadOnly(bool readOnly) {
    std::lock_guard<std::mutex> lk(lock_);
    readOnly_ = readOnly;
}

void FakePassThrough::SetGone(bool gone) {
    std::lock_guard<std::mutex> lk(lock_);
    gone_ = gone;
}

// Returns true when step holds the answer to give, false when the request must fail and a mismatch
// was noted. The record is logged first, so failed requests count too, and index is its zero-based
// place in the log.
bool FakePassThrough::Take(Kind kind, Step& step, const Received& rec) {
    std::lock_guard<std::mutex> lk(lock_);
    log_.push_back(rec);
    std::size_t index = log_.size() - 1;
    // A gone device leaves the script alone: Pending still counts the steps not reached, and no
    // mismatch is noted.
    if (gone_) {
        step = Step{};
        step.status = PtStatus::NoDevice;
        step.sysError = ENODEV;
        return true;
    }
    if (script_.empty()) {
        // The fallback is copied, not used up, and its expectations are not checked, so it answers
        // any kind of request.
        if (fallback_) {
            step = *fallback_;
            return true;
        }
        mismatches_.push_back("request " + std::to_string(index) + ": unscripted " + KindName(kind) + " " +
                              Hex(rec.cdb));
        return false;
    }
    // The step is popped before it is checked. A request that does not match still uses it up, and
    // the next request meets the following step.
    step = std::move(script_.front());
    script_.pop_front();
    std::string why;
    // Only the first difference found is reported, with the kind tested ahead of the fields that
    // belong to one kind.
    if (step.kind != kind) why = std::string("expected a ") + KindName(step.kind) + " request";
    else if (!step.cdb.empty() && step.cdb != rec.cdb) why = "CDB " + Hex(rec.cdb) + ", expected " + Hex(step.cdb);
    else if (step.dir && *step.dir != rec.dir) why = "wrong data direction";
    else if (step.dataLen && *step.dataLen != rec.dataLen)
        why = "data length " + std::to_string(rec.dataLen) + ", expected " + std::to_string(*step.dataLen);
    else if (step.nvmeOpcode && *step.nvmeOpcode != rec.nvme.opcode) why = "wrong NVMe opcode";
    else if (step.lock && *step.lock != rec.lock) why = "wrong lock state";
    else if (step.driveCommand && *step.driveCommand != rec.driveRegs[0]) why = "wrong drive command";
    if (!why.empty()) {
        mismatches_.push_back("request " + std::to_string(index) + ": " + why);
        return false;
    }
    return true;
}

void FakePassThrough::ExecScsi(const ScsiRequest& req, ScsiResult& res) {
    res = ScsiResult{};
    Received rec;
    rec.kind = Kind::Scsi;
    rec.cdb.assign(req.cdb, req.cdb + std::min<std::size_t>(req.cdbLen, 16));
    rec.dir = req.dir;
    rec.dataLen = req.dataLen;
    rec.timeoutMs = req.timeoutMs;
    rec.directIo = req.directIo;
    if (req.dir == DataDir::ToDevice && req.data != nullptr)
        rec.dataOut.assign(static_cast<const BYTE*>(req.data), static_cast<const BYTE*>(req.data) + req.dataLen);

    Step step;
    if (!Take(Kind::Scsi, step, rec)) {
        res.status = PtStatus::IoError;
        res.sysError = EIO;
        return;
    }
    // Take has released the mutex by now, so the hook may block while another thread reads the log
    // or adds steps.
    if (step.during) step.during();
    // The callback starts from a cleared result and fills it alone: the step's own status, sense
    // and data are not used.
    if (step.respond) {
        step.respond(req, res);
        return;
    }
    res.status = step.status;
    res.sysError = step.sysError;
    if (step.status != PtStatus::Ok) return;
    res.scsiStatus = step.scsiStatus;
    res.senseLen = static_cast<BYTE>(std::min<std::size_t>(step.sense.size(), kSenseMax));
    if (res.senseLen) std::memcpy(res.sense, step.sense.data(), res.senseLen);

    // A scripted count can only lower the request's length: dataLen 512 with Short(100) copies and
    // reports 100. dataIn limits the copy alone, so with just 64 bytes of it, 64 are copied, the
    // rest of the buffer stays as it was, and 100 is still reported.
    DWORD moved = req.dataLen;
    if (step.transferred) moved = std::min(moved, *step.transferred);
    if (req.dir == DataDir::FromDevice && req.data != nullptr) {
        std::size_t n = std::min<std::size_t>(moved, step.dataIn.size());
        if (n) std::memcpy(req.data, step.dataIn.data(), n);
    }
    res.transferred = req.dir == DataDir::None ? 0 : moved;
}

void FakePassThrough::ExecNvme(const NvmeCommand& cmd, NvmeResult& res) {
    res = NvmeResult{};
    Received rec;
    rec.kind = Kind::Nvme;
    rec.nvme = cmd;
    rec.dataLen = cmd.dataLen;
    rec.timeoutMs = cmd.timeoutMs;
    // NVMe opcodes say their direction in the two low bits: bit 0 host to
    // controller, bit 1 controller to host.
    bool toDevice = (cmd.opcode & 0x01) != 0;
    bool fromDevice = (cmd.opcode & 0x02) != 0;
    if (toDevice && cmd.data != nullptr)
        rec.dataOut.assign(static_cast<const BYTE*>(cmd.data), static_cast<const BYTE*>(cmd.data) + cmd.dataLen);
    Step step;
    if (!Take(Kind::Nvme, step, rec)) {
        res.status = PtStatus::IoError;
        res.sysError = EIO;
        return;
    }
    if (step.during) step.during();
    res.status = step.status;
    res.sysError = step.sysError;
    if (step.status != PtStatus::Ok) return;
    res.result = step.nvmeResult;
    // A command refused by the controller is scripted here while status stays Ok, the same split
    // ReadNvmeResult makes for a real device.
    res.nvmeStatus = step.nvmeStatus;
    if (fromDevice && cmd.data != nullptr) {
        std::size_t n = std::min<std::size_t>(cmd.dataLen, step.dataIn.size());
        if (n) std::memcpy(cmd.data, step.dataIn.data(), n);
    }
}

void FakePassThrough::ExecDriveCmd(const DriveCmdRequest& req, DriveCmdResult& res) {
    res = DriveCmdResult{};
    Received rec;
    rec.kind = Kind::DriveCmd;
    rec.driveRegs[0] = req.command;
    rec.driveRegs[1] = req.sector;
    rec.driveRegs[2] = req.feature;
    rec.driveRegs[3] = req.count;
    // The direction is derived from the count: non-zero means data comes from the device. A Dir
    // expectation is compared with this value.
    rec.dir = req.count != 0 ? DataDir::FromDevice : DataDir::None;
    rec.dataLen = req.dataLen;
    Step step;
    if (!Take(Kind::DriveCmd, step, rec)) {
        res.status = PtStatus::IoError;
        res.sysError = EIO;
        return;
    }
    if (step.during) step.during();
    res.status = step.status;
    res.sysError = step.sysError;
    if (step.status != PtStatus::Ok) return;
    // The registers are valid for a refusal too: driveStatus 0x51 has bit 0 set, so the caller
    // gets IoError with EIO, both registers and no data.
    res.registersValid = true;
    res.ataStatus = step.driveStatus;
    res.ataError = step.driveError;
    if ((step.driveStatus & 0x21) != 0) {
        res.status = PtStatus::IoError;
        res.sysError = EIO;
        return;
    }
    if (req.data != nullptr) {
        std::size_t n = std::min<std::size_t>(req.dataLen, step.dataIn.size());
        if (n) std::memcpy(req.data, step.dataIn.data(), n);
    }
}

// Unlocking takes a step as well. A mismatch, a failing status and lockOk set to false look the
// same to the caller.
bool FakePassThrough::LockVolume(bool lock) {
    Received rec;
    rec.kind = Kind::Lock;
    rec.lock = lock;
    Step step;
    if (!Take(Kind::Lock, step, rec) || step.status != PtStatus::Ok || !step.lockOk) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    return true;
}

std::vector<FakePassThrough::Received> FakePassThrough::Log() const {
    std::lock_guard<std::mutex> lk(lock_);
    return log_;
}

std::size_t FakePassThrough::RequestCount() const {
    std::lock_guard<std::mutex> lk(lock_);
    return log_.size();
}

std::vector<std::string> FakePassThrough::Mismatches() const {
    std::lock_guard<std::mutex> lk(lock_);
    return mismatches_;
}

std::size_t FakePassThrough::Pending() const {
    std::lock_guard<std::mutex> lk(lock_);
    return script_.size();
}

// A failure set by FailOpen wins over a registered device. Repeated opens of a node hand out the
// same object, so they share its script and log.
DWORD FakeDeviceOpener::Open(const std::string& node, const OpenOptions& opt, std::shared_ptr<IPassThrough>& out) {
    std::lock_guard<std::mutex> lk(lock_);
    out.reset();
    // Options are recorded for failed opens as well, whereas opens_ counts successes only.
    options_[node] = opt;
    auto f = failures_.find(node);
    if (f != failures_.end()) return f->second;
    auto it = devices_.find(node);
    if (it == devices_.end()) return ERROR_FILE_NOT_FOUND;
    ++opens_[node];
    out = it->second;
    return ERROR_SUCCESS;
}

void FakeDeviceOpener::Add(const std::string& node, std::shared_ptr<IPassThrough> device) {
    std::lock_guard<std::mutex> lk(lock_);
    devices_[node] = std::move(device);
    failures_.erase(node);
}

void FakeDeviceOpener::FailOpen(const std::string& node, DWORD winError) {
    std::lock_guard<std::mutex> lk(lock_);
    failures_[node] = winError;
}

// The open count and last options survive, so a test can still read them after the removal.
void FakeDeviceOpener::Remove(const std::string& node) {
    std::lock_guard<std::mutex> lk(lock_);
    devices_.erase(node);
    failures_.erase(node);
}

int FakeDeviceOpener::OpenCount(const std::string& node) const {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = opens_.find(node);
    return it == opens_.end() ? 0 : it->second;
}

OpenOptions FakeDeviceOpener::LastOptions(const std::string& node) const {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = options_.find(node);
    return it == options_.end() ? OpenOptions{} : it->second;
}

// The current opener is saved in the initializer list, before the body replaces it. Nested guards
// must end in reverse order, or the wrong opener is left installed.
ScopedDeviceOpener::ScopedDeviceOpener(std::shared_ptr<IDeviceOpener> opener) : previous_(DeviceOpener()) {
    SetDeviceOpener(std::move(opener));
}

ScopedDeviceOpener::~ScopedDeviceOpener() { SetDeviceOpener(std::move(previous_)); }

}  // namespace plat
