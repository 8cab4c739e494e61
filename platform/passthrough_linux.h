// Linux backends of the pass-through seam: SG_IO on SCSI generic and block
// nodes (/dev/sg*, /dev/sd*) and the NVMe pass-through ioctls on /dev/nvme*.
// The translations between the seam's records and the kernel's are pure
// functions so that they are checked without a device.
#pragma once

#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/passthrough.h"
#include "platform/sysfs.h"

namespace plat::lnx {

// Fills an sg_io_hdr for the request; sense goes to senseBuf (kSenseMax bytes).
void FillSgIoHdr(const ScsiRequest& req, BYTE* senseBuf, sg_io_hdr_t& h);

// Turns what the kernel gave back (ioctl result, errno, the header) into the
// seam's result; the sense bytes are copied from the header's sense buffer.
void ReadSgIoResult(int ioctlResult, int err, const sg_io_hdr_t& h, ScsiResult& res);

// namespaceId: the namespace the node stands for (0 on a controller node).
// I/O commands of the command set (opcodes below 0x80) that name no
// namespace go to it: the kernel refuses namespace 0 on a namespace node.
// Admin and vendor commands keep their own field.
// The HDIO_DRIVE_CMD argument block: 4 register bytes, then the data
// sectors. False for a request whose length does not match its count.
bool FillDriveCmdArgs(const DriveCmdRequest& req, std::vector<BYTE>& args);
// The result of the ioctl; on success the data sectors are copied from the
// argument block into req.data. The kernel fills the registers back into the
// first bytes when the drive answered (also on EIO).
void ReadDriveCmdResult(int ioctlResult, int err, const std::vector<BYTE>& args, const DriveCmdRequest& req,
                        DriveCmdResult& res);

void FillNvmePassthru(const NvmeCommand& cmd, DWORD namespaceId, nvme_passthru_cmd& p);
void ReadNvmeResult(int ioctlResult, int err, const nvme_passthru_cmd& p, NvmeResult& res);

// Kind of a host node by its name.
enum class NodeKind { Scsi, NvmeController, NvmeNamespace };
NodeKind ClassifyNode(const std::string& node);

// The lowest namespace ID of an NVMe controller node ("/dev/nvme3"), from the
// nsid attributes of its namespaces in the kernel's tree (class/nvme/nvme3);
// 0 when it has none.
DWORD FirstNamespaceOfController(const CSysfs& fs, const std::string& node);

// The largest data phase of one SG_IO request on an open node, in bytes, as
// BLKSECTGET gives it: sg nodes answer in bytes, block nodes in sectors
// (capped at 65535). 0 when the node does not say.
DWORD QueryMaxTransfer(int fd);

// The logical block size (bytes) in a READ CAPACITY(16) answer of len
// bytes; 0 when the answer is too short or names no plausible size.
DWORD BlockSizeFromReadCapacity16(const BYTE* data, std::size_t len);

// The logical block size of an open node: BLKSSZGET on a block node; on an
// sg node the block device's size from sysfs (under sysRoot), else a READ
// CAPACITY(16) through SG_IO. 0 when the node does not say.
DWORD QueryLogicalBlockSize(int fd, const std::string& sysRoot = "/sys");

// Opens a device node for the host opener through openFn (open(2) in
// production): read-write, and read-only when the node refuses writing
// (EROFS, a write-protected disk), so that such a disk can still be read.
// Returns the descriptor, or -1 with errno set; readOnly tells which open
// succeeded.
int OpenDeviceNode(const std::string& node, bool share, bool& readOnly,
                   const std::function<int(const char*, int)>& openFn);

// SG_IO on one open node.
class SgPassThrough : public IPassThrough {
  public:
    // readOnly: fd was opened for reading only (the device refused writing).
    SgPassThrough(int fd, std::string node, std::string volumeNode, bool readOnly = false);
    ~SgPassThrough() override;
    std::string Node() const override { return node_; }
    void ExecScsi(const ScsiRequest& req, ScsiResult& res) override;
    void ExecDriveCmd(const DriveCmdRequest& req, DriveCmdResult& res) override;
    bool LockVolume(bool lock) override;
    DWORD MaxTransfer() const override { return maxTransfer_; }
    DWORD LogicalBlockSize() const override { return blockSize_; }
    bool ReadOnly() const override { return readOnly_; }

  private:
    int fd_;
    DWORD maxTransfer_ = 0;
    DWORD blockSize_ = 0;
    bool readOnly_ = false;
    int lockFd_ = -1;
    std::string node_;
    std::string volumeNode_;
};

// NVMe admin commands on a controller node (/dev/nvme0) or a namespace node
// (/dev/nvme0n1), I/O commands on a namespace node.
class NvmePassThrough : public IPassThrough {
  public:
    NvmePassThrough(int fd, std::string node);
    ~NvmePassThrough() override;
    std::string Node() const override { return node_; }
    // NVMe devices take no SCSI commands here (BadRequest).
    void ExecScsi(const ScsiRequest& req, ScsiResult& res) override;
    void ExecNvme(const NvmeCommand& cmd, NvmeResult& res) override;
    DWORD NamespaceId() const override { return namespaceId_; }

  private:
    int fd_;
    std::string node_;
    DWORD namespaceId_ = 0;
};

}  // namespace plat::lnx
