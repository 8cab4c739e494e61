// Simulated devices behind the pass-through seam. A simulated device answers
// the commands of its controller family as the firmware would, records every
// request it received, and fails requests on demand (host errors, time-outs,
// CHECK CONDITION, the device going away) so that the command sets' error
// paths can be run without hardware.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/passthrough.h"
#include "platform/threadsafety.h"

namespace devsim {

using Bytes = std::vector<BYTE>;
constexpr DWORD kSector = 512;

// How an injected fault ends a request.
enum class Fault {
    IoError,     // the host reports an error
    Timeout,     // the request runs past its time-out
    Gone,        // the device is gone (this and every later request)
    CheckCondition,  // the device answers CHECK CONDITION, ILLEGAL REQUEST
};

// One request as the device received it.
struct ScsiRecord {
    Bytes cdb;                 // cdbLen bytes
    plat::DataDir dir = plat::DataDir::None;
    DWORD dataLen = 0;
    DWORD timeoutMs = 0;
    Bytes dataOut;             // what came to the device
};

// Copies src into the len bytes at out, zero-padded.
void FillFrom(const Bytes& src, BYTE* out, std::size_t len);

// Sense of a CHECK CONDITION in fixed format.
void SetCheckCondition(plat::ScsiResult& res, BYTE key, BYTE asc, BYTE ascq);

// The sectors of a simulated medium; unwritten sectors read as zeros.
class SimDisk {
  public:
    explicit SimDisk(ULONGLONG sectors = 0x200000) : sectors_(sectors) {}
    ULONGLONG Sectors() const { return sectors_; }
    void SetSectors(ULONGLONG n) { sectors_ = n; }
    void Read(ULONGLONG lba, DWORD count, BYTE* out) const;
    void Write(ULONGLONG lba, DWORD count, const BYTE* in);

  private:
    ULONGLONG sectors_;
    std::map<ULONGLONG, std::array<BYTE, kSector>> data_;
};

// Byte-addressed memory of a simulated controller; unwritten bytes read as zeros.
class SimMemory {
  public:
    void Write(ULONGLONG addr, const BYTE* in, std::size_t len);
    void Read(ULONGLONG addr, BYTE* out, std::size_t len) const;
    Bytes Read(ULONGLONG addr, std::size_t len) const;

  private:
    static constexpr std::size_t kPage = 4096;
    std::map<ULONGLONG, std::array<BYTE, kPage>> pages_;
};

class SimScsiDevice : public plat::IPassThrough {
  public:
    explicit SimScsiDevice(std::string node) : node_(std::move(node)) {}

    std::string Node() const override { return node_; }
    void ExecScsi(const plat::ScsiRequest& req, plat::ScsiResult& res) final;
    bool LockVolume(bool lock) override;

    // Fails the next `times` requests for which match(cdb) holds (every
    // request when match is empty) with the fault.
    void InjectFault(Fault fault, std::function<bool(const Bytes& cdb)> match = {}, int times = 1);
    // Fails every request whose opcode is op with CHECK CONDITION, ILLEGAL
    // REQUEST (a controller that does not know the command).
    void RejectOpcode(BYTE op);
    void SetLockResult(bool ok);

    std::vector<ScsiRecord> Log() const;
    std::size_t RequestCount() const;
    void ClearLog();
    int LockCalls() const;

  protected:
    // Answers one request with the lock held: fills req.data for data-in and
    // sets res.transferred; the base has already set status Ok.
    virtual void Handle(const plat::ScsiRequest& req, plat::ScsiResult& res) REQUIRES(lock_) = 0;

    mutable plat::Mutex lock_;

  private:
    struct Injection {
        Fault fault;
        std::function<bool(const Bytes&)> match;
        int times;
    };

    std::string node_;
    std::vector<ScsiRecord> log_ GUARDED_BY(lock_);
    std::vector<Injection> faults_ GUARDED_BY(lock_);
    std::vector<BYTE> rejected_ GUARDED_BY(lock_);
    bool gone_ GUARDED_BY(lock_) = false;
    bool lockOk_ GUARDED_BY(lock_) = true;
    int lockCalls_ GUARDED_BY(lock_) = 0;
};

}  // namespace devsim
