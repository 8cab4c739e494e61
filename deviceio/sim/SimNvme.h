// A simulated NVMe drive behind the NVMe pass-through seam, and a simulated
// USB-to-M.2 bridge that carries NVMe commands to such a drive in its
// phases (command block, data, status).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "deviceio/sim/SimScsiDevice.h"
#include "platform/threadsafety.h"

namespace devsim {

// The one namespace of a simulated NVMe drive.
constexpr DWORD kSimNamespaceId = 1;

// The NVMe controller model: answers identify (opcode 0x06) with its texts,
// keeps data written by a command for the read of the same opcode family, and
// lets a test preset an opcode's status, result and data.
class SimNvmeController {
  public:
    struct Answer {
        WORD status = 0;   // NVMe status field; 0 success
        DWORD result = 0;  // completion dword 0
        Bytes data;        // data returned to the host
    };
    struct Executed {
        plat::NvmeCommand cmd;  // data pointer cleared
        Bytes dataOut;
    };

    SimNvmeController();
    void SetAnswer(BYTE opcode, Answer a);
    std::string model = "SIM NVME DRIVE";
    std::string serial = "SIMNVME0001";
    std::string firmware = "1.0";

    // Runs one command: data moves as the opcode's two low bits say
    // (01 host to device, 10 device to host).
    void Execute(const plat::NvmeCommand& cmd, plat::NvmeResult& res);
    std::vector<Executed> Log() const { return log_; }

  private:
    std::map<BYTE, Answer> answers_;
    std::map<BYTE, Bytes> written_;
    std::vector<Executed> log_;
};

class SimNvmeDrive : public plat::IPassThrough {
  public:
    explicit SimNvmeDrive(std::string node = "/dev/nvme0") : node_(std::move(node)) {}
    std::string Node() const override { return node_; }
    void ExecScsi(const plat::ScsiRequest& req, plat::ScsiResult& res) override;
    void ExecNvme(const plat::NvmeCommand& cmd, plat::NvmeResult& res) override;
    DWORD NamespaceId() const override { return kSimNamespaceId; }

    // The controller for a test to set up before the drive is shared with a
    // worker; commands from then on reach it under the drive's lock.
    SimNvmeController& Controller() NO_THREAD_SAFETY_ANALYSIS { return ctl_; }
    // The next request fails in the transport (IoError, Timeout or NoDevice).
    void FailNext(plat::PtStatus status) EXCLUDES(lock_);
    std::vector<SimNvmeController::Executed> Log() const EXCLUDES(lock_);

  private:
    mutable plat::Mutex lock_;
    std::string node_;
    SimNvmeController ctl_ GUARDED_BY(lock_);
    std::vector<plat::PtStatus> failures_ GUARDED_BY(lock_);
};

// The USB-to-M.2 bridge: phase CDBs 0xA1 with the phase code in byte 1.
class SimM2Bridge : public SimScsiDevice {
  public:
    explicit SimM2Bridge(std::string node = "sim-m2") : SimScsiDevice(std::move(node)) {}
    SimNvmeController& Controller() { return ctl_; }
    // The next status phase reports this bridge status (then 0 again).
    void SetNextBridgeStatus(BYTE status) {
        plat::MutexLock lk(lock_);
        nextStatus_ = status;
    }
    int FixedSequences() const {
        plat::MutexLock lk(lock_);
        return fixed_;
    }
    // Command blocks that failed the bridge's check ("NVME" at byte 0).
    int BadBlocks() const {
        plat::MutexLock lk(lock_);
        return badBlocks_;
    }

  protected:
    void Handle(const plat::ScsiRequest& req, plat::ScsiResult& res) REQUIRES(lock_) override;

  private:
    void Run() REQUIRES(lock_);

    SimNvmeController ctl_;
    Bytes block_ GUARDED_BY(lock_);
    Bytes dataOut_ GUARDED_BY(lock_);
    Bytes dataIn_ GUARDED_BY(lock_);
    bool ran_ GUARDED_BY(lock_) = false;
    plat::NvmeResult last_ GUARDED_BY(lock_);
    BYTE nextStatus_ GUARDED_BY(lock_) = 0;
    int fixed_ GUARDED_BY(lock_) = 0;
    int badBlocks_ GUARDED_BY(lock_) = 0;
};

}  // namespace devsim
