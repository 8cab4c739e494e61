/*
 * Reads a drive's ATA IDENTIFY page by trying three routes in turn over one shared handle: the ATA
 * command call, the same command inside a SCSI pass-through block, and that block again with
 * direct I/O. ProbeIdentify finds and opens the device node, then stops at the first route that
 * succeeds. Each route fills its own zeroed buffer and copies it to the caller's page only after
 * its checks pass, so a failed attempt leaves the page untouched.
 */
#include "ui/main/Identify.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/driveregistry.h"
#include "platform/logsink.h"
#include "platform/sat.h"

namespace {

constexpr BYTE kAtaIdentify = 0xEC;
constexpr BYTE kAtaStatusErr = 0x01;
constexpr BYTE kAtaStatusDf = 0x20;
constexpr DWORD kScsiTimeoutMs = 2000;
constexpr DWORD kScsiDirectTimeoutMs = 10000;

// ATA PASS-THROUGH(12): PIO data-in, from the device, length in blocks from
// the sector count; one sector; device 0x40; IDENTIFY DEVICE.
constexpr BYTE kIdentifyCdb[12] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, kAtaIdentify, 0x00, 0x00};

void Console(int error) {
    std::printf("DeviceIoControl错误!\nErrorCode=%d\n", error);
    std::fflush(stdout);
}

void Why(const char* path, const std::string& node, const char* what) {
    plat::WriteLogLine(std::string("identify ") + path + " on " + node + ": " + what);
}

// The checks run from the outer layer inwards: the call itself, the SCSI status, the ATA status
// register, then the length. A refusal at any of them is logged with the route and node.
bool ViaScsi(plat::IPassThrough* dev, BYTE* page, bool direct) {
    if (dev == nullptr) return false;
    const char* path = direct ? "SCSI direct" : "SCSI";
    BYTE buf[IDENTIFY_PAGE_LEN] = {};
    plat::ScsiRequest req;
    std::memcpy(req.cdb, kIdentifyCdb, sizeof kIdentifyCdb);
    req.cdbLen = sizeof kIdentifyCdb;
    req.dir = plat::DataDir::FromDevice;
    req.data = buf;
    req.dataLen = IDENTIFY_PAGE_LEN;
    req.timeoutMs = direct ? kScsiDirectTimeoutMs : kScsiTimeoutMs;
    req.directIo = direct;
    plat::ScsiResult res;
    dev->ExecScsi(req, res);
    if (res.status != plat::PtStatus::Ok) {
        // The call itself failed, or the host or driver reported an error.
        Console(res.sysError);
        Why(path, dev->Node(), plat::PtStatusName(res.status));
        return false;
    }
    // A layer that answers with the registers although nobody asked for them
    // says CHECK CONDITION, "ATA information available": only the ATA status
    // register tells then.
    const bool ataInfo = res.scsiStatus == plat::kScsiStatusCheckCondition &&
                         plat::sat::AtaInfoOnly(res.sense, res.senseLen);
    if (plat::ScsiCommandFailed(res) && !ataInfo) {
        Why(path, dev->Node(), "the drive refused the command (SCSI status or sense)");
        return false;
    }
    plat::AtaTaskFile cur, prev;
    // Sense data is examined even after a good SCSI status. With the mask 0x21, status 0x51 is
    // refused and 0x50 passes; sense that does not decode is no reason to fail.
    if (res.senseLen != 0 && plat::sat::DecodeAtaReturn(res.sense, res.senseLen, cur, prev) &&
        (cur.status() & (kAtaStatusErr | kAtaStatusDf)) != 0) {
        Why(path, dev->Node(), "the ATA status register reports an error");
        return false;
    }
    // Without this, the unfilled tail of buf would reach the caller as zeros that look like drive
    // data.
    if (res.transferred < IDENTIFY_PAGE_LEN) {
        Why(path, dev->Node(), "short transfer");
        return false;
    }
    std::memcpy(page, buf, IDENTIFY_PAGE_LEN);
    return true;
}

}  // namespace

bool IdentifyViaAta(plat::IPassThrough* dev, BYTE* page) {
    if (dev == nullptr) return false;
    BYTE buf[IDENTIFY_PAGE_LEN] = {};
    plat::DriveCmdRequest req;
    req.command = kAtaIdentify;
    req.sector = 1;
    req.count = 1;
    req.data = buf;
    req.dataLen = IDENTIFY_PAGE_LEN;
    plat::DriveCmdResult res;
    dev->ExecDriveCmd(req, res);
    if (res.status != plat::PtStatus::Ok) return false;
    // The status bits count only when registers came back; otherwise the call's own result
    // decides.
    if (res.registersValid && (res.ataStatus & (kAtaStatusErr | kAtaStatusDf)) != 0) return false;
    std::memcpy(page, buf, IDENTIFY_PAGE_LEN);
    return true;
}

bool IdentifyViaScsi(plat::IPassThrough* dev, BYTE* page) {
    return ViaScsi(dev, page, false);
}

bool IdentifyViaScsiDirect(plat::IPassThrough* dev, BYTE* page) {
    return ViaScsi(dev, page, true);
}

bool ProbeIdentify(int diskNumber, BYTE* page, int& kind) {
    std::string node;
    // A number known to both lookups gives the physical disk, because the CD-ROM lookup runs only
    // when the first fails.
    if (!plat::Drives().FindPhysical(diskNumber, node) && !plat::Drives().FindCdrom(diskNumber, node)) return false;
    std::shared_ptr<plat::IPassThrough> dev;
    plat::OpenOptions opt;
    opt.share = true;
    if (plat::DeviceOpener()->Open(node, opt, dev) != ERROR_SUCCESS || !dev) return false;
    // The drive closes when dev goes out of scope.
    struct Path {
        bool (*fn)(plat::IPassThrough*, BYTE*);
        int kind;
    };
    for (const Path& p : {Path{IdentifyViaAta, IDENTIFY_KIND_ATA}, Path{IdentifyViaScsi, IDENTIFY_KIND_SCSI},
                          Path{IdentifyViaScsiDirect, IDENTIFY_KIND_SCSI_DIRECT}}) {
        if (p.fn(dev.get(), page)) {
            // Set on success only, so callers must test the return value before reading kind.
            kind = p.kind;
            return true;
        }
    }
    return false;
}
