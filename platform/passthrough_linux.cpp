/*
 * Carries SCSI, ATA drive and NVMe requests to Linux device nodes through ioctls. For each kind a
 * Fill function turns the request into what the kernel takes, and a Read function turns the return
 * value, errno and written-back fields into a result; neither touches the device. The pass-through
 * classes own the descriptor and join the two halves around the ioctl. The opener opens the node,
 * makes it blocking again and picks the class by the node's name. Block sizes and transfer limits
 * that cannot be learned are given as 0.
 */
#include "platform/passthrough_linux.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/logsink.h"

namespace plat::lnx {

namespace {

// Host status values of the SCSI mid-layer.
constexpr unsigned kDidNoConnect = 0x01;
constexpr unsigned kDidTimeOut = 0x03;
constexpr unsigned kDidBadTarget = 0x04;
// Driver byte values (low nibble of driver_status); DRIVER_SENSE only says
// that sense data is there.
constexpr unsigned kDriverTimeout = 0x06;
constexpr unsigned kDriverSense = 0x08;
// NVMe opcodes from here on are the vendor's.
constexpr BYTE kNvmeVendorOpcodes = 0x80;

PtStatus StatusFromErrno(int err) {
    switch (err) {
        case ENODEV:
        case ENXIO:
        case ENOENT:
            return PtStatus::NoDevice;
        case ETIMEDOUT:
            return PtStatus::Timeout;
        default:
            return PtStatus::IoError;
    }
}

// Tests the half-open range from..to. An empty range is false, so a bare "/dev/nvme" without a
// number does not pass as a controller.
bool AllDigits(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

}  // namespace

// The header only borrows req.cdb, req.data and senseBuf: all three must live until the ioctl has
// returned and ReadSgIoResult has copied the sense.
void FillSgIoHdr(const ScsiRequest& req, BYTE* senseBuf, sg_io_hdr_t& h) {
    std::memset(&h, 0, sizeof h);
    h.interface_id = 'S';
    h.cmd_len = req.cdbLen;
    h.cmdp = const_cast<unsigned char*>(req.cdb);
    if (req.dataLen == 0 || req.data == nullptr || req.dir == DataDir::None) {
        h.dxfer_direction = SG_DXFER_NONE;
    } else {
        h.dxfer_direction = req.dir == DataDir::FromDevice ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        h.dxferp = req.data;
        h.dxfer_len = req.dataLen;
    }
    h.sbp = senseBuf;
    h.mx_sb_len = static_cast<unsigned char>(kSenseMax);
    h.timeout = req.timeoutMs;
    if (req.directIo) h.flags |= SG_FLAG_DIRECT_IO;
}

// The resulting status covers the transport only. A CHECK CONDITION gives Ok with scsiStatus and
// sense filled in, so callers must look at both.
void ReadSgIoResult(int ioctlResult, int err, const sg_io_hdr_t& h, ScsiResult& res) {
    res = ScsiResult{};
    if (ioctlResult < 0) {
        res.status = StatusFromErrno(err);
        res.sysError = err;
        return;
    }
    res.scsiStatus = h.status;
    res.hostStatus = static_cast<BYTE>(h.host_status);
    res.driverStatus = static_cast<BYTE>(h.driver_status);
    res.senseLen = h.sb_len_wr > kSenseMax ? static_cast<BYTE>(kSenseMax) : h.sb_len_wr;
    if (res.senseLen != 0 && h.sbp != nullptr) std::memcpy(res.sense, h.sbp, res.senseLen);
    // resid is the part that was not moved: dxfer_len 512 with resid 112 gives 400. A negative
    // resid counts as 0, and one of 512 or more gives 0 instead of wrapping around.
    int resid = h.resid < 0 ? 0 : h.resid;
    res.transferred = static_cast<unsigned>(resid) >= h.dxfer_len ? 0 : h.dxfer_len - static_cast<unsigned>(resid);

    unsigned host = h.host_status;
    unsigned driver = h.driver_status & 0x0F;
    // Time-outs are tested first, so they win over another host code. With host 0, driver 0x08 is
    // Ok because it only announces sense, while 0x06 is Timeout.
    if (host == kDidTimeOut || driver == kDriverTimeout)
        res.status = PtStatus::Timeout;
    else if (host == kDidNoConnect || host == kDidBadTarget)
        res.status = PtStatus::NoDevice;
    else if (host != 0 || (driver != 0 && driver != kDriverSense))
        res.status = PtStatus::IoError;
    else
        res.status = PtStatus::Ok;
}

// The ioctl takes one buffer, four register bytes followed by the data, and sizes the transfer
// from args[3]. dataLen must therefore be count times 512, or the kernel could write past the
// vector: count 1 gives 516 bytes, count 0 gives 4. On false, args is left unchanged.
bool FillDriveCmdArgs(const DriveCmdRequest& req, std::vector<BYTE>& args) {
    if (req.dataLen != DWORD{req.count} * 512 || (req.dataLen != 0 && req.data == nullptr)) return false;
    args.assign(4 + req.dataLen, 0);
    args[0] = req.command;
    args[1] = req.sector;
    args[2] = req.feature;
    args[3] = req.count;
    return true;
}

// args must be the very buffer the ioctl worked on, since the kernel writes registers and data
// back into it.
void ReadDriveCmdResult(int ioctlResult, int err, const std::vector<BYTE>& args, const DriveCmdRequest& req,
                        DriveCmdResult& res) {
    res = DriveCmdResult{};
    if (ioctlResult < 0) {
        res.status = StatusFromErrno(err);
        res.sysError = err;
        // On EIO the drive answered and refused: libata puts its status and
        // error registers where the command and sector number went.
        if (err == EIO && args.size() >= 2 && args[0] != req.command) {
            res.registersValid = true;
            res.ataStatus = args[0];
            res.ataError = args[1];
        }
        return;
    }
    res.status = PtStatus::Ok;
    // A command with data asks for no check condition, so libata writes no
    // registers back and the first two bytes still hold the command and the
    // sector number: only bytes it overwrote are registers.
    if (args.size() >= 2 && args[0] != req.command) {
        res.registersValid = true;
        res.ataStatus = args[0];
        res.ataError = args[1];
    }
    if (req.data != nullptr && req.dataLen != 0 && args.size() >= 4 + std::size_t{req.dataLen})
        std::memcpy(req.data, args.data() + 4, req.dataLen);
}

void FillNvmePassthru(const NvmeCommand& cmd, DWORD namespaceId, nvme_passthru_cmd& p) {
    std::memset(&p, 0, sizeof p);
    p.opcode = cmd.opcode;
    p.flags = cmd.flags;
    p.nsid = cmd.nsid;
    // Only standard I/O commands get the node's namespace filled in: opcode 0x02 with nsid 0 on
    // namespace 3 goes out with nsid 3. Admin and vendor commands keep their 0, which can be
    // deliberate.
    if (!cmd.admin && cmd.opcode < kNvmeVendorOpcodes && cmd.nsid == 0) p.nsid = namespaceId;
    p.cdw2 = cmd.cdw2;
    p.cdw3 = cmd.cdw3;
    p.addr = reinterpret_cast<std::uintptr_t>(cmd.data);
    p.data_len = cmd.data == nullptr ? 0 : cmd.dataLen;
    p.cdw10 = cmd.cdw10;
    p.cdw11 = cmd.cdw11;
    p.cdw12 = cmd.cdw12;
    p.cdw13 = cmd.cdw13;
    p.cdw14 = cmd.cdw14;
    p.cdw15 = cmd.cdw15;
    p.timeout_ms = cmd.timeoutMs;
}

void ReadNvmeResult(int ioctlResult, int err, const nvme_passthru_cmd& p, NvmeResult& res) {
    res = NvmeResult{};
    if (ioctlResult < 0) {
        res.status = StatusFromErrno(err);
        res.sysError = err;
        return;
    }
    // A positive result is the completion's status field (the command ran
    // and the controller refused it); the transport itself went fine.
    res.status = PtStatus::Ok;
    // The mask keeps the low 15 bits, so 0x4002 stays 0x4002. Callers must check this field as
    // well as status, which is Ok even for a refused command.
    res.nvmeStatus = static_cast<WORD>(ioctlResult & 0x7FFF);
    res.result = p.result;
}

// Goes by the name alone: /dev/nvme0 is a controller and /dev/nvme0n1 a namespace. The partition
// /dev/nvme0n1p1 fails the digit test after the n and falls to Scsi, as /dev/sda does.
NodeKind ClassifyNode(const std::string& node) {
    static const std::string kPrefix = "/dev/nvme";
    if (node.compare(0, kPrefix.size(), kPrefix) != 0) return NodeKind::Scsi;
    std::size_t n = node.find('n', kPrefix.size());
    if (n == std::string::npos) {
        return AllDigits(node, kPrefix.size(), node.size()) ? NodeKind::NvmeController : NodeKind::Scsi;
    }
    if (AllDigits(node, kPrefix.size(), n) && AllDigits(node, n + 1, node.size())) return NodeKind::NvmeNamespace;
    return NodeKind::Scsi;
}

DWORD QueryMaxTransfer(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return 0;
    // An sg node answers BLKSECTGET with an int in bytes, a block device with an unsigned short in
    // 512-byte sectors, so the branches need different variables. 256 sectors become 131072 bytes.
    if (S_ISCHR(st.st_mode)) {
        int bytes = 0;
        if (::ioctl(fd, BLKSECTGET, &bytes) != 0 || bytes <= 0) return 0;
        return static_cast<DWORD>(bytes);
    }
    if (S_ISBLK(st.st_mode)) {
        unsigned short sectors = 0;
        if (::ioctl(fd, BLKSECTGET, &sectors) != 0) return 0;
        return static_cast<DWORD>(sectors) * 512;
    }
    return 0;
}

DWORD BlockSizeFromReadCapacity16(const BYTE* data, std::size_t len) {
    if (data == nullptr || len < 12) return 0;
    // The block length is big-endian in bytes 8 to 11: 00 00 10 00 is 4096, while a length of 520
    // is rejected below. The casts keep a high first byte from being shifted into the sign bit of
    // an int.
    DWORD size = (DWORD(data[8]) << 24) | (DWORD(data[9]) << 16) | (DWORD(data[10]) << 8) | data[11];
    // Logical blocks are 512 bytes or a power of two above it, up to 64 KiB.
    if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return 0;
    return size;
}

namespace {

DWORD ReadNumberFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // The last byte stays zero as the terminator, and strtoul stops at the newline: "4096\n" gives
    // 4096, text without a number gives 0.
    char buf[32] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    return static_cast<DWORD>(std::strtoul(buf, nullptr, 10));
}

// The logical block size sysfs gives for the block device behind an sg node.
DWORD SysfsBlockSizeOfSg(const struct stat& st, const std::string& sysRoot) {
    // The node is looked up by device number, not by name: 21:3 leads to
    // dev/char/21:3/device/block, which lists the disk.
    std::string blockDir = sysRoot + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev)) + "/device/block";
    DIR* d = ::opendir(blockDir.c_str());
    if (d == nullptr) return 0;
    DWORD size = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        size = ReadNumberFile(blockDir + "/" + e->d_name + "/queue/logical_block_size");
        break;
    }
    ::closedir(d);
    return size;
}

DWORD ReadCapacity16BlockSize(int fd) {
    BYTE cdb[16] = {0x9E, 0x10};
    BYTE answer[32] = {};
    // This is the low byte of the big-endian allocation length in bytes 10 to 13; it limits the
    // answer to 32 bytes.
    cdb[13] = sizeof answer;
    BYTE sense[kSenseMax] = {};
    sg_io_hdr_t h;
    std::memset(&h, 0, sizeof h);
    h.interface_id = 'S';
    h.cmd_len = sizeof cdb;
    h.cmdp = cdb;
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.dxferp = answer;
    h.dxfer_len = sizeof answer;
    h.sbp = sense;
    h.mx_sb_len = sizeof sense;
    h.timeout = 5000;
    if (::ioctl(fd, SG_IO, &h) != 0) return 0;
    if (h.status != 0 || h.host_status != 0 || (h.driver_status & 0x0F) != 0) return 0;
    // A resid of 20 leaves 12 bytes, just enough to reach the block length; 24 leaves 8, which
    // BlockSizeFromReadCapacity16 turns down. A resid of 32 or more counts as nothing received.
    std::size_t got = h.resid > 0 && static_cast<unsigned>(h.resid) < sizeof answer ? sizeof answer - h.resid
                      : h.resid > 0                                                  ? 0
                                                                                     : sizeof answer;
    return BlockSizeFromReadCapacity16(answer, got);
}

}  // namespace

DWORD QueryLogicalBlockSize(int fd, const std::string& sysRoot) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return 0;
    if (S_ISBLK(st.st_mode)) {
        int size = 0;
        if (::ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0) return 0;
        return static_cast<DWORD>(size);
    }
    if (!S_ISCHR(st.st_mode)) return 0;
    // Sysfs is tried first because it needs no command to the device; the device is asked only
    // when sysfs gives 0.
    DWORD size = SysfsBlockSizeOfSg(st, sysRoot);
    return size != 0 ? size : ReadCapacity16BlockSize(fd);
}

// Takes over fd. The limits are read once, through the parameter and not fd_, so they do not
// depend on the order in which members are initialized. For an sg node without a usable sysfs
// entry this sends a command to the device.
SgPassThrough::SgPassThrough(int fd, std::string node, std::string volumeNode, bool readOnly)
    : fd_(fd),
      maxTransfer_(QueryMaxTransfer(fd)),
      blockSize_(QueryLogicalBlockSize(fd)),
      readOnly_(readOnly),
      node_(std::move(node)),
      volumeNode_(std::move(volumeNode)) {}

SgPassThrough::~SgPassThrough() {
    // Closing this descriptor is also what releases a volume lock still held.
    if (lockFd_ >= 0) ::close(lockFd_);
    if (fd_ >= 0) ::close(fd_);
}

void SgPassThrough::ExecScsi(const ScsiRequest& req, ScsiResult& res) {
    if (req.cdbLen < 6 || req.cdbLen > 16 || (req.dataLen != 0 && req.data == nullptr && req.dir != DataDir::None)) {
        res = ScsiResult{};
        res.status = PtStatus::BadRequest;
        return;
    }
    BYTE sense[kSenseMax] = {};
    sg_io_hdr_t h;
    FillSgIoHdr(req, sense, h);
    int r = ::ioctl(fd_, SG_IO, &h);
    // errno is read right after the ioctl, before another call can change it. sense must still be
    // in scope, as h points into it.
    ReadSgIoResult(r, r < 0 ? errno : 0, h, res);
}

void SgPassThrough::ExecDriveCmd(const DriveCmdRequest& req, DriveCmdResult& res) {
    std::vector<BYTE> args;
    if (!FillDriveCmdArgs(req, args)) {
        res = DriveCmdResult{};
        res.status = PtStatus::BadRequest;
        res.sysError = EINVAL;
        return;
    }
    int r = ::ioctl(fd_, HDIO_DRIVE_CMD, args.data());
    ReadDriveCmdResult(r, r < 0 ? errno : 0, args, req, res);
}

// Both directions can be repeated: a second lock keeps the first descriptor, and unlocking without
// a lock succeeds. The lock has its own descriptor, so releasing it leaves fd_ open for requests.
bool SgPassThrough::LockVolume(bool lock) {
    if (!lock) {
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        return true;
    }
    if (lockFd_ >= 0) return true;
    if (volumeNode_.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // An exclusive open of a block device fails while a file system has it
    // mounted or another exclusive holder has it, and keeps both away while
    // it is held: the nearest thing to locking a Windows volume.
    int fd = ::open(volumeNode_.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == EBUSY ? ERROR_SHARING_VIOLATION : ErrnoToWin(errno));
        return false;
    }
    lockFd_ = fd;
    return true;
}

NvmePassThrough::NvmePassThrough(int fd, std::string node) : fd_(fd), node_(std::move(node)) {
    if (ClassifyNode(node_) == NodeKind::NvmeNamespace) {
        // The ioctl gives the namespace number as its return value, so only a positive one is
        // used.
        int id = ::ioctl(fd_, NVME_IOCTL_ID);
        if (id > 0) namespaceId_ = static_cast<DWORD>(id);
    } else {
        namespaceId_ = FirstNamespaceOfController(CSysfs(), node_);
    }
}

// Returns the lowest usable nsid, or 0 if there is none, whatever order List gives: entries with 5
// and 2 give 2.
DWORD FirstNamespaceOfController(const CSysfs& fs, const std::string& node) {
    const std::string name = SysfsBaseName(node);
    const std::string dir = "class/nvme/" + name;
    DWORD first = 0;
    for (const std::string& entry : fs.List(dir)) {
        // Namespaces are "nvme3n1", or "nvme3c3n1" as a path of a shared one.
        if (entry.rfind(name, 0) != 0 || entry.size() == name.size()) continue;
        unsigned long nsid = 0;
        // 0 names no namespace and 0xFFFFFFFF is the broadcast value, so neither may be returned.
        if (!fs.ReadNumber(dir + "/" + entry + "/nsid", 10, nsid) || nsid == 0 || nsid > 0xFFFFFFFEul) continue;
        if (first == 0 || nsid < first) first = static_cast<DWORD>(nsid);
    }
    return first;
}

NvmePassThrough::~NvmePassThrough() {
    if (fd_ >= 0) ::close(fd_);
}

void NvmePassThrough::ExecScsi(const ScsiRequest&, ScsiResult& res) {
    res = ScsiResult{};
    res.status = PtStatus::BadRequest;
}

void NvmePassThrough::ExecNvme(const NvmeCommand& cmd, NvmeResult& res) {
    if (!cmd.admin && ClassifyNode(node_) != NodeKind::NvmeNamespace) {
        // I/O commands need the namespace node; the controller node's I/O
        // ioctl only works with exactly one namespace and is deprecated.
        res = NvmeResult{};
        res.status = PtStatus::BadRequest;
        return;
    }
    nvme_passthru_cmd p;
    FillNvmePassthru(cmd, namespaceId_, p);
    int r = ::ioctl(fd_, cmd.admin ? NVME_IOCTL_ADMIN_CMD : NVME_IOCTL_IO_CMD, &p);
    ReadNvmeResult(r, r < 0 ? errno : 0, p, res);
}

// openFn must report failure as open does, with a negative value and errno set, because both the
// retry and the caller read errno. Only EROFS leads to the second, read-only attempt; EBUSY or
// EACCES comes back at once. The caller owns the descriptor.
int OpenDeviceNode(const std::string& node, bool share, bool& readOnly,
                   const std::function<int(const char*, int)>& openFn) {
    readOnly = false;
    int flags = O_NONBLOCK | O_CLOEXEC;
    // On a block device O_EXCL without O_CREAT asks for an exclusive hold and fails with EBUSY if
    // the device is in use.
    if (!share) flags |= O_EXCL;
    int fd = openFn(node.c_str(), flags | O_RDWR);
    if (fd >= 0 || errno != EROFS) return fd;
    fd = openFn(node.c_str(), flags | O_RDONLY);
    if (fd < 0) return fd;
    readOnly = true;
    WriteLogLine(node + " is write-protected: opened for reading only");
    return fd;
}

namespace {

class HostOpener : public IDeviceOpener {
  public:
    DWORD Open(const std::string& node, const OpenOptions& opt, std::shared_ptr<IPassThrough>& out) override {
        out.reset();
        bool readOnly = false;
        int fd = OpenDeviceNode(node, opt.share, readOnly,
                                [](const char* path, int flags) { return ::open(path, flags); });
        // errno still comes from the last open attempt here, so no other call may be put in
        // between.
        if (fd < 0) return errno == EBUSY ? ERROR_SHARING_VIOLATION : ErrnoToWin(errno);
        // Requests block in the ioctl; O_NONBLOCK only served the open.
        int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        if (ClassifyNode(node) == NodeKind::Scsi)
            out = std::make_shared<SgPassThrough>(fd, node, opt.volumeNode, readOnly);
        else
            out = std::make_shared<NvmePassThrough>(fd, node);
        return ERROR_SUCCESS;
    }
};

}  // namespace

}  // namespace plat::lnx

namespace plat {

// The static is built on the first call, which the language makes thread-safe, and later calls
// share that one opener.
std::shared_ptr<IDeviceOpener> HostDeviceOpener() {
    static std::shared_ptr<IDeviceOpener> opener = std::make_shared<lnx::HostOpener>();
    return opener;
}

}  // namespace plat
