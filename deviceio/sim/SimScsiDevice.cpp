/*
 * Does the work common to the simulated SCSI devices and holds their sparse storage. ExecScsi is
 * the single way in: under lock_ it logs the request, then tries the gone state, the injected
 * faults and the rejected opcodes in that order, and only a request that passes them reaches the
 * derived class's Handle. SimDisk and SimMemory keep just the sectors and pages that were written.
 */
#include "deviceio/sim/SimScsiDevice.h"

#include <algorithm>
#include <cstring>

namespace devsim {

void FillFrom(const Bytes& src, BYTE* out, std::size_t len) {
    if (!out) return;
    std::size_t n = std::min(src.size(), len);
    if (n) std::memcpy(out, src.data(), n);
    if (len > n) std::memset(out + n, 0, len - n);
}

// Only the SCSI outcome is set; res.status is left alone, because a CHECK CONDITION still arrives
// over a working transport.
void SetCheckCondition(plat::ScsiResult& res, BYTE key, BYTE asc, BYTE ascq) {
    res.scsiStatus = plat::kScsiStatusCheckCondition;
    std::memset(res.sense, 0, sizeof res.sense);
    res.sense[0] = 0x70;
    res.sense[2] = key;
    // The additional length counts the bytes after byte 7, so 10 gives the 18 bytes reported in
    // senseLen.
    res.sense[7] = 10;
    res.sense[12] = asc;
    res.sense[13] = ascq;
    res.senseLen = 18;
    res.transferred = 0;
}

void SimDisk::Read(ULONGLONG lba, DWORD count, BYTE* out) const {
    for (DWORD i = 0; i < count; ++i) {
        auto it = data_.find(lba + i);
        if (it == data_.end())
            std::memset(out + static_cast<std::size_t>(i) * kSector, 0, kSector);
        else
            std::memcpy(out + static_cast<std::size_t>(i) * kSector, it->second.data(), kSector);
    }
}

void SimDisk::Write(ULONGLONG lba, DWORD count, const BYTE* in) {
    for (DWORD i = 0; i < count; ++i) std::memcpy(data_[lba + i].data(), in + static_cast<std::size_t>(i) * kSector, kSector);
}

// Splits the range at page borders: 0x20 bytes at 0x1FF0 put 0x10 bytes at offset 0xFF0 of page
// 0x1000 and 0x10 at the start of page 0x2000. The map key is the page's base address, a - off.
void SimMemory::Write(ULONGLONG addr, const BYTE* in, std::size_t len) {
    for (std::size_t i = 0; i < len;) {
        ULONGLONG a = addr + i;
        std::size_t off = static_cast<std::size_t>(a % kPage);
        std::size_t n = std::min(kPage - off, len - i);
        auto [it, fresh] = pages_.try_emplace(a - off);
        if (fresh) it->second.fill(0);
        std::memcpy(it->second.data() + off, in + i, n);
        i += n;
    }
}

void SimMemory::Read(ULONGLONG addr, BYTE* out, std::size_t len) const {
    for (std::size_t i = 0; i < len;) {
        ULONGLONG a = addr + i;
        std::size_t off = static_cast<std::size_t>(a % kPage);
        std::size_t n = std::min(kPage - off, len - i);
        // A lookup with find creates no page, so reading leaves the memory as it was.
        auto it = pages_.find(a - off);
        if (it == pages_.end())
            std::memset(out + i, 0, n);
        else
            std::memcpy(out + i, it->second.data() + off, n);
        i += n;
    }
}

Bytes SimMemory::Read(ULONGLONG addr, std::size_t len) const {
    Bytes out(len);
    Read(addr, out.data(), len);
    return out;
}

void SimScsiDevice::ExecScsi(const plat::ScsiRequest& req, plat::ScsiResult& res) {
    plat::MutexLock lk(lock_);
    res = plat::ScsiResult{};
    ScsiRecord rec;
    rec.cdb.assign(req.cdb, req.cdb + std::min<BYTE>(req.cdbLen, 16));
    rec.dir = req.dir;
    rec.dataLen = req.dataLen;
    rec.timeoutMs = req.timeoutMs;
    if (req.dir == plat::DataDir::ToDevice && req.data && req.dataLen)
        rec.dataOut.assign(static_cast<const BYTE*>(req.data), static_cast<const BYTE*>(req.data) + req.dataLen);
    // Logging comes before the failure checks, so Log() and RequestCount() include requests that
    // fail.
    log_.push_back(rec);

    if (gone_) {
        res.status = plat::PtStatus::NoDevice;
        return;
    }
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // The first injection that matches, in the order they were added, decides the request;
        // those behind it keep their counts.
        if (it->match && !it->match(rec.cdb)) continue;
        // The fault is copied first because erase invalidates the iterator. With times at 2, the
        // first hit leaves 1 and the second removes the entry.
        Fault f = it->fault;
        if (--it->times <= 0) faults_.erase(it);
        switch (f) {
            case Fault::IoError: res.status = plat::PtStatus::IoError; res.sysError = 5; return;
            case Fault::Timeout: res.status = plat::PtStatus::Timeout; return;
            // gone_ stays set, so later requests end at the check above without using up other
            // injections.
            case Fault::Gone: gone_ = true; res.status = plat::PtStatus::NoDevice; return;
            case Fault::CheckCondition:
                res.status = plat::PtStatus::Ok;
                SetCheckCondition(res, 0x05, 0x24, 0x00);
                return;
        }
    }
    res.status = plat::PtStatus::Ok;
    if (!rec.cdb.empty() && std::find(rejected_.begin(), rejected_.end(), rec.cdb[0]) != rejected_.end()) {
        SetCheckCondition(res, 0x05, 0x20, 0x00);  // invalid command operation code
        return;
    }
    Handle(req, res);
}

// Counts lock and unlock calls alike. Unlocking succeeds whatever SetLockResult chose; only a
// refused lock sets the last error.
bool SimScsiDevice::LockVolume(bool lock) {
    plat::MutexLock lk(lock_);
    ++lockCalls_;
    if (!lock) return true;
    if (!lockOk_) plat::SetLastError(ERROR_SHARING_VIOLATION);
    return lockOk_;
}

void SimScsiDevice::InjectFault(Fault fault, std::function<bool(const Bytes&)> match, int times) {
    plat::MutexLock lk(lock_);
    faults_.push_back({fault, std::move(match), times});
}

void SimScsiDevice::RejectOpcode(BYTE op) {
    plat::MutexLock lk(lock_);
    rejected_.push_back(op);
}

void SimScsiDevice::SetLockResult(bool ok) {
    plat::MutexLock lk(lock_);
    lockOk_ = ok;
}

std::vector<ScsiRecord> SimScsiDevice::Log() const {
    plat::MutexLock lk(lock_);
    return log_;
}

std::size_t SimScsiDevice::RequestCount() const {
    plat::MutexLock lk(lock_);
    return log_.size();
}

void SimScsiDevice::ClearLog() {
    plat::MutexLock lk(lock_);
    log_.clear();
}

int SimScsiDevice::LockCalls() const {
    plat::MutexLock lk(lock_);
    return lockCalls_;
}

}  // namespace devsim
