#include "deviceio/NVMeDeviceIo.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/logsink.h"

namespace ZelNVMEDevIo {

plat::NvmeCommand MakeNvmeCommand(const _STR_NVME_REQUEST& req) {
    plat::NvmeCommand c;
    c.admin = req.byQueueId == 0;
    c.opcode = req.byOpcode;
    // The namespace field stays 0, as the station's NVMe requests have none.
    c.nsid = 0;
    c.cdw2 = req.dwCdw2;
    c.cdw3 = req.dwCdw3;
    const bool vendor = c.admin ? req.byOpcode >= 0xC0 : req.byOpcode >= 0x80;
    c.cdw10 = vendor ? req.dwDataLen / 4 : req.dwCdw10;
    c.cdw11 = req.adwCdw11[0];
    c.cdw12 = req.adwCdw11[1];
    c.cdw13 = req.adwCdw11[2];
    c.cdw14 = req.adwCdw11[3];
    c.cdw15 = req.adwCdw11[4];
    c.timeoutMs = ZelDeviceIo::SecondsToMs(req.dwTimeout);
    return c;
}

void MakeNvmeCompletion(const plat::NvmeResult& res, DWORD out[4]) {
    std::memset(out, 0, 4 * sizeof(DWORD));
    if (res.status != plat::PtStatus::Ok) return;
    out[0] = res.result;
    // Dword 3: command identifier in bits 0-15, phase bit 16, status 17-31.
    out[3] = static_cast<DWORD>(res.nvmeStatus & 0x7FFF) << 17;
}

NVMeDeviceIo::~NVMeDeviceIo() {
    // This class never unlocks a volume on its way out.
    DetachHandle();
}

int NVMeDeviceIo::Close() {
    DetachHandle();
    return 1;
}

int NVMeDeviceIo::SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* /*data*/, DWORD /*dataLen*/) {
    if (cmd == nullptr || cmdLen < sizeof(_STR_NVME_REQUEST)) return 0;
    _STR_NVME_REQUEST req;
    std::memcpy(&req, cmd, sizeof req);

    plat::NvmeCommand c = MakeNvmeCommand(req);
    bool moves = req.dwDataLen != 0 && (req.byDirection == NVME_DIR_TO_DEVICE || req.byDirection == NVME_DIR_FROM_DEVICE);
    std::vector<BYTE> buf;
    if (moves) {
        if (req.pData == nullptr) return 0;
        try {
            buf.resize(req.dwDataLen);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (req.byDirection == NVME_DIR_TO_DEVICE) std::memcpy(buf.data(), req.pData, req.dwDataLen);
        c.data = buf.data();
        c.dataLen = req.dwDataLen;
    }

    plat::NvmeResult res;
    auto dev = Device();
    ULONGLONG start = plat::NowMs();
    if (dev) dev->ExecNvme(c, res);
    ULONGLONG elapsedMs = plat::NowMs() - start;
    bool ok = dev && res.status == plat::PtStatus::Ok;
    // A command the kernel gave up on comes back late, after the driver's
    // abort and often a controller reset, with whatever status that left:
    // it timed out, so that the worker's rule for hung requests takes it.
    if (dev && (res.status == plat::PtStatus::Timeout || (c.timeoutMs != 0 && elapsedMs > c.timeoutMs))) {
        char line[160];
        std::snprintf(line, sizeof line, "NVMe command 0x%02X timed out: %llu ms for a time-out of %u ms (%s)",
                      c.opcode, static_cast<unsigned long long>(elapsedMs), static_cast<unsigned>(c.timeoutMs),
                      plat::PtStatusName(res.status));
        plat::WriteLogLine(line);
        SetFirstError(ZelDeviceIo::DEVIO_ERR_TIMEOUT);
        ok = false;
    }

    DWORD completion[4];
    MakeNvmeCompletion(res, completion);
    std::memcpy(cmd + offsetof(_STR_NVME_REQUEST, adwCompletion), completion, sizeof completion);
    if (ok && moves && req.byDirection == NVME_DIR_FROM_DEVICE) std::memcpy(req.pData, buf.data(), req.dwDataLen);
    return ok ? 1 : 0;
}

int NVMeDeviceIo::OpenScsiPort(DWORD port) {
    if (IsOpen()) Close();
    std::string node = "/dev/nvme" + std::to_string(port & 0xFF);
    plat::OpenOptions opt;
    opt.share = true;
    std::shared_ptr<plat::IPassThrough> dev;
    DWORD err = plat::DeviceOpener()->Open(node, opt, dev);
    if (err != ERROR_SUCCESS || !dev) {
        plat::SetLastError(err != ERROR_SUCCESS ? err : ERROR_GEN_FAILURE);
        return 0;
    }
    return AttachHandle(std::move(dev));
}

}  // namespace ZelNVMEDevIo
