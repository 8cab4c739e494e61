// The pass-through seam: every command the station sends to a drive, a USB
// bridge or a card reader goes through one IPassThrough object, which carries
// a SCSI CDB, an ATA task file or an NVMe command to the device and brings its
// answer back. The device-I/O classes build the commands; the backends only
// move them: SG_IO on Linux SCSI/SATA nodes, the NVMe pass-through ioctls, a
// scripted fake for tests and the simulated drives.
//
// Real pass-through of vendor and ATA commands needs CAP_SYS_RAWIO (the kernel
// passes only a short list of harmless SCSI commands without it).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/wintypes.h"

namespace plat {

enum class DataDir : BYTE {
    None = 0,
    FromDevice = 1,  // data in
    ToDevice = 2,    // data out
};

// How a request ended, seen from the transport. Ok means the device answered:
// the SCSI status and sense (or the ATA registers, or the NVMe status) say
// how the command itself went.
enum class PtStatus : BYTE {
    Ok = 0,
    BadRequest,  // refused before it reached the device (bad length, closed object)
    IoError,     // the host or the driver reported an error
    Timeout,     // the command ran past its time-out
    NoDevice,    // the device went away
};

const char* PtStatusName(PtStatus s);

constexpr BYTE kScsiStatusGood = 0x00;
constexpr BYTE kScsiStatusCheckCondition = 0x02;
constexpr std::size_t kSenseMax = 32;

struct ScsiRequest {
    BYTE cdb[16] = {};
    BYTE cdbLen = 0;  // 6 to 16
    DataDir dir = DataDir::None;
    void* data = nullptr;
    DWORD dataLen = 0;
    DWORD timeoutMs = 60000;
    // Ask the kernel to move the data straight to and from the caller's
    // buffer instead of through its own (SG_FLAG_DIRECT_IO); it falls back
    // to its own buffer where it cannot.
    bool directIo = false;
};

struct ScsiResult {
    PtStatus status = PtStatus::BadRequest;
    int sysError = 0;  // errno of a failed call, 0 otherwise
    BYTE scsiStatus = 0;
    BYTE sense[kSenseMax] = {};
    BYTE senseLen = 0;
    DWORD transferred = 0;  // bytes actually moved in the data phase
    BYTE hostStatus = 0;
    BYTE driverStatus = 0;
};

// True when a request that reached the device came back refused or failed:
// a status other than GOOD, except CHECK CONDITION whose sense key is NO
// SENSE or RECOVERED ERROR (the command was carried out).
bool ScsiCommandFailed(const ScsiResult& res);

// The eight task-file registers in the order of the station's ATA records:
// features (error on return), sector count, LBA low, mid, high, device,
// command (status on return), reserved.
struct AtaTaskFile {
    BYTE features = 0;
    BYTE count = 0;
    BYTE lbaLow = 0;
    BYTE lbaMid = 0;
    BYTE lbaHigh = 0;
    BYTE device = 0;
    BYTE command = 0;
    BYTE reserved = 0;

    BYTE error() const { return features; }
    BYTE status() const { return command; }
};

// SAT protocol numbers of the ATA PASS-THROUGH CDBs.
namespace sat {
constexpr BYTE kNonData = 3;
constexpr BYTE kPioIn = 4;
constexpr BYTE kPioOut = 5;
constexpr BYTE kDma = 6;
constexpr BYTE kDiagnostic = 8;
constexpr BYTE kReset = 9;
constexpr BYTE kUdmaIn = 10;
constexpr BYTE kUdmaOut = 11;
constexpr BYTE kFpdma = 12;
}  // namespace sat

// One ATA command by task file. With ext48 set, previous holds the high-order
// bytes (the "HOB" registers) of a 48-bit command.
struct AtaRequest {
    AtaTaskFile previous;
    AtaTaskFile current;
    bool ext48 = false;
    BYTE protocol = sat::kNonData;
    DataDir dir = DataDir::None;
    void* data = nullptr;
    DWORD dataLen = 0;  // a multiple of 512 when data moves
    DWORD timeoutMs = 60000;
};

struct AtaResult {
    ScsiResult scsi;            // how the carrying SCSI command went
    // The SCSI layer reported the command as failed: any CHECK CONDITION but
    // the "ATA information available" answer to CK_COND, or another status
    // than GOOD. The registers, when valid, may tell more.
    bool commandFailed = false;
    bool registersValid = false;
    AtaTaskFile current;        // error in features, status in command
    AtaTaskFile previous;       // high-order bytes of a 48-bit answer
};

// One command through the kernel's legacy ATA command ioctl (HDIO_DRIVE_CMD),
// which only disks that libata drives answer: the command, the sector number
// register (the sector count for most commands), the features register and
// the number of 512-byte sectors read back into data.
struct DriveCmdRequest {
    BYTE command = 0;
    BYTE sector = 0;
    BYTE feature = 0;
    BYTE count = 0;
    void* data = nullptr;
    DWORD dataLen = 0;  // count * 512
};

struct DriveCmdResult {
    PtStatus status = PtStatus::BadRequest;
    int sysError = 0;
    // The registers the kernel gave back (valid when registersValid): a
    // command the drive refused comes back as IoError with them set.
    bool registersValid = false;
    BYTE ataStatus = 0;
    BYTE ataError = 0;
};

// NVMe admin or I/O command, in the form of the Linux pass-through ioctls.
// The data direction follows from the opcode's two low bits (NVMe's rule).
struct NvmeCommand {
    bool admin = true;
    BYTE opcode = 0;
    BYTE flags = 0;
    DWORD nsid = 0;
    DWORD cdw2 = 0;
    DWORD cdw3 = 0;
    DWORD cdw10 = 0;
    DWORD cdw11 = 0;
    DWORD cdw12 = 0;
    DWORD cdw13 = 0;
    DWORD cdw14 = 0;
    DWORD cdw15 = 0;
    void* data = nullptr;
    DWORD dataLen = 0;
    DWORD timeoutMs = 60000;
};

struct NvmeResult {
    PtStatus status = PtStatus::BadRequest;
    int sysError = 0;
    DWORD result = 0;      // completion dword 0
    WORD nvmeStatus = 0;   // status field of the completion (without the phase bit); 0 = success
};

// One open device. Requests on one object come from one thread at a time; the
// object closes its device when the last reference to it goes away, so a
// request in flight keeps the file descriptor alive while another thread has
// already dropped the device.
class IPassThrough {
  public:
    virtual ~IPassThrough() = default;

    // The device node this object was opened on.
    virtual std::string Node() const = 0;

    virtual void ExecScsi(const ScsiRequest& req, ScsiResult& res) = 0;

    // By default an ATA command goes as SAT ATA PASS-THROUGH(16) without
    // CK_COND: a clean completion answers GOOD, a failed one CHECK CONDITION
    // with the registers in its sense data. (Asked for on every command, the
    // registers of a PIO data-in command on AHCI come back from Linux 6.1
    // with DRQ still set, and the kernel reports the command aborted.)
    virtual void ExecAta(const AtaRequest& req, AtaResult& res);

    // Default: the device does not speak NVMe (BadRequest).
    virtual void ExecNvme(const NvmeCommand& cmd, NvmeResult& res);

    // Default: the device is not an ATA disk of libata (BadRequest, as the
    // kernel refuses the ioctl on USB, NVMe and other SCSI devices).
    virtual void ExecDriveCmd(const DriveCmdRequest& req, DriveCmdResult& res);

    // Holds (or releases) the volume this object was opened through exclusively,
    // so that no file system has it mounted and nobody else opens it
    // exclusively. Returns false with plat::GetLastError set when refused.
    virtual bool LockVolume(bool lock);

    // The largest data phase one request may carry on this device (the
    // queue's transfer limit, read when the device was opened); 0 when no
    // limit is known.
    virtual DWORD MaxTransfer() const { return 0; }

    // The device's logical block in bytes, read when it was opened: the unit
    // of the LBA and the count of a SCSI READ/WRITE. 0 when it is not known
    // (512 is meant then).
    virtual DWORD LogicalBlockSize() const { return 0; }

    // True when the device could only be opened for reading (a
    // write-protected disk).
    virtual bool ReadOnly() const { return false; }

    // The NVMe namespace the node stands for: a namespace node's own ID, a
    // controller node's lowest; 0 when it has none or it is not known.
    virtual DWORD NamespaceId() const { return 0; }

    // True when this object answers inside the process, at once and without
    // a driver that could hang (a simulated drive with no hang or latency
    // armed): a request may then run on the caller's own thread instead of
    // a worker that guards the caller against a hung driver. Asked before
    // every request, since armed faults change the answer.
    virtual bool AnswersInProcess() const { return false; }
};

// What an open asks for.
struct OpenOptions {
    bool share = true;   // false: refuse while someone else holds the device exclusively
    // The volume node to lock through LockVolume (empty when opened by number).
    std::string volumeNode;
};

// Opens device nodes. The station's default opener serves host nodes
// ("/dev/sg2", "/dev/nvme0"); tests and simulations install their own.
class IDeviceOpener {
  public:
    virtual ~IDeviceOpener() = default;
    // Returns ERROR_SUCCESS and the object, or a Windows error number.
    virtual DWORD Open(const std::string& node, const OpenOptions& opt,
                                          std::shared_ptr<IPassThrough>& out) = 0;
};

// What libata does with HDIO_DRIVE_CMD, for simulated ATA disks: the command
// goes to dev as an ATA PASS-THROUGH(16); a refusal comes back as IoError
// (EIO) with the registers, as the kernel reports it.
void DriveCmdViaSat(IPassThrough& dev, const DriveCmdRequest& req, DriveCmdResult& res);

// The process-wide opener the device-I/O classes use.
std::shared_ptr<IDeviceOpener> DeviceOpener();
// Installs another opener; null restores the host opener.
void SetDeviceOpener(std::shared_ptr<IDeviceOpener> opener);
// The opener of host nodes: NVMe nodes get the NVMe backend, the others SG_IO.
std::shared_ptr<IDeviceOpener> HostDeviceOpener();

}  // namespace plat
