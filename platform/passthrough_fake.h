// A scripted pass-through device for tests: the test lists the commands it
// expects and how each is answered (data, short transfers, CHECK CONDITION
// with sense, ATA registers, time-outs, the device going away, a request that
// blocks until the test lets it go); the fake answers them in order, records
// everything it received and notes every command that did not match.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/passthrough.h"

namespace plat {

class FakePassThrough : public IPassThrough {
  public:
    enum class Kind { Scsi, Nvme, Lock, DriveCmd };

    struct Step {
        Kind kind = Kind::Scsi;
        // Expectations; an empty CDB or an unset field matches anything.
        std::vector<BYTE> cdb;
        std::optional<DataDir> dir;
        std::optional<DWORD> dataLen;
        std::optional<BYTE> nvmeOpcode;
        std::optional<bool> lock;
        std::optional<BYTE> driveCommand;  // the command register of a DriveCmd request

        // The answer.
        PtStatus status = PtStatus::Ok;
        int sysError = 0;
        BYTE scsiStatus = kScsiStatusGood;
        std::vector<BYTE> sense;
        std::vector<BYTE> dataIn;            // copied into the caller's buffer (data from the device)
        std::optional<DWORD> transferred;    // bytes reported moved; data-in is copied up to this count
        DWORD nvmeResult = 0;
        WORD nvmeStatus = 0;
        bool lockOk = true;
        BYTE driveStatus = 0x50;  // registers of a DriveCmd answer; ERR or DF set: refused (EIO)
        BYTE driveError = 0;
        std::function<void()> during;        // runs inside the request, before the answer (block, count)
        std::function<void(const ScsiRequest&, ScsiResult&)> respond;  // computes the answer instead

        Step& Cdb(std::vector<BYTE> bytes) { cdb = std::move(bytes); return *this; }
        Step& Dir(DataDir d) { dir = d; return *this; }
        Step& Length(DWORD n) { dataLen = n; return *this; }
        Step& Data(std::vector<BYTE> bytes) { dataIn = std::move(bytes); return *this; }
        Step& Short(DWORD n) { transferred = n; return *this; }
        Step& Fail(PtStatus s, int err = 0) { status = s; sysError = err; return *this; }
        Step& Check(std::vector<BYTE> senseBytes) {
            scsiStatus = kScsiStatusCheckCondition;
            sense = std::move(senseBytes);
            return *this;
        }
        // CHECK CONDITION carrying the ATA registers, as a SAT layer answers an
        // ATA PASS-THROUGH with CK_COND: status 0x50 for a clean completion.
        Step& AtaRegisters(BYTE ataStatus, BYTE ataError = 0);
        Step& DriveCommand(BYTE command) { driveCommand = command; return *this; }
        Step& Registers(BYTE ataStatus, BYTE ataError = 0) { driveStatus = ataStatus; driveError = ataError; return *this; }
        Step& During(std::function<void()> fn) { during = std::move(fn); return *this; }
        Step& Respond(std::function<void(const ScsiRequest&, ScsiResult&)> fn) { respond = std::move(fn); return *this; }
    };

    struct Received {
        Kind kind = Kind::Scsi;
        std::vector<BYTE> cdb;
        DataDir dir = DataDir::None;
        DWORD dataLen = 0;
        DWORD timeoutMs = 0;
        std::vector<BYTE> dataOut;  // what was sent to the device
        NvmeCommand nvme;
        bool lock = false;
        bool directIo = false;
        BYTE driveRegs[4] = {};  // command, sector, feature, count of a DriveCmd request
    };

    explicit FakePassThrough(std::string node = "fake");

    std::string Node() const override { return node_; }
    void ExecScsi(const ScsiRequest& req, ScsiResult& res) override;
    void ExecNvme(const NvmeCommand& cmd, NvmeResult& res) override;
    void ExecDriveCmd(const DriveCmdRequest& req, DriveCmdResult& res) override;
    bool LockVolume(bool lock) override;
    DWORD MaxTransfer() const override;
    // The transfer limit the device reports (0: none).
    void SetMaxTransfer(DWORD bytes);
    DWORD LogicalBlockSize() const override;
    // The logical block size the device reports (0: not known).
    void SetLogicalBlockSize(DWORD bytes);
    bool ReadOnly() const override;
    // Opened for reading only, as a write-protected disk is.
    void SetReadOnly(bool readOnly);

    // Script. Fill in a step before requests that may reach it run: the
    // reference is not guarded against the thread that takes the step.
    Step& Expect(Kind kind = Kind::Scsi);
    Step& ExpectCdb(std::vector<BYTE> cdb) { return Expect(Kind::Scsi).Cdb(std::move(cdb)); }
    // Used when the script is exhausted; without it an unscripted command is a
    // mismatch and fails with IoError.
    void SetFallback(const Step& step);
    // From now on every request fails with NoDevice (the drive was pulled).
    void SetGone(bool gone);

    // What happened.
    std::vector<Received> Log() const;
    std::size_t RequestCount() const;
    std::vector<std::string> Mismatches() const;
    std::size_t Pending() const;
    bool AllDone() const { return Mismatches().empty() && Pending() == 0; }

  private:
    bool Take(Kind kind, Step& step, const Received& rec);

    std::string node_;
    mutable std::mutex lock_;
    std::deque<Step> script_;
    std::optional<Step> fallback_;
    bool gone_ = false;
    DWORD maxTransfer_ = 0;
    DWORD blockSize_ = 0;
    bool readOnly_ = false;
    std::vector<Received> log_;
    std::vector<std::string> mismatches_;
};

// Opens named fake devices: tests register a node name and the object behind it.
class FakeDeviceOpener : public IDeviceOpener {
  public:
    DWORD Open(const std::string& node, const OpenOptions& opt, std::shared_ptr<IPassThrough>& out) override;

    void Add(const std::string& node, std::shared_ptr<IPassThrough> device);
    // Opening node fails with the given Windows error.
    void FailOpen(const std::string& node, DWORD winError);
    void Remove(const std::string& node);
    int OpenCount(const std::string& node) const;
    OpenOptions LastOptions(const std::string& node) const;

  private:
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<IPassThrough>> devices_;
    std::map<std::string, DWORD> failures_;
    std::map<std::string, int> opens_;
    std::map<std::string, OpenOptions> options_;
};

// Installs an opener for the life of the guard and restores the previous one.
class ScopedDeviceOpener {
  public:
    explicit ScopedDeviceOpener(std::shared_ptr<IDeviceOpener> opener);
    ~ScopedDeviceOpener();
    ScopedDeviceOpener(const ScopedDeviceOpener&) = delete;
    ScopedDeviceOpener& operator=(const ScopedDeviceOpener&) = delete;

  private:
    std::shared_ptr<IDeviceOpener> previous_;
};

}  // namespace plat
