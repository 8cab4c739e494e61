#include "deviceio/NVMeDeviceIo.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/logsink.h"

namespace ZelNVMEDevIo {

namespace {

constexpr BYTE kOpIdentify = 0x06;
constexpr DWORD kCnsNamespace = 0;

}  // namespace

plat::NvmeCommand MakeNvmeCommand(const _STR_NVME_REQUEST& req, DWORD namespaceId) {
    plat::NvmeCommand c;
    c.admin = req.byQueueId == 0;
    c.opcode = req.byOpcode;
    c.cdw2 = req.dwCdw2;
    c.cdw3 = req.dwCdw3;
    const bool vendor = c.admin ? req.byOpcode >= 0xC0 : req.byOpcode >= 0x80;
    c.cdw10 = vendor ? req.dwDataLen / 4 : req.dwCdw10;
    // The station's requests carry no namespace field: the namespace page of
    // IDENTIFY names the device's namespace, since firmware refuses ID 0 for it.
    c.nsid = c.admin && c.opcode == kOpIdentify && (c.cdw10 & 0xFF) == kCnsNamespace ? namespaceId : 0;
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

// One command on its way through the kernel: the thread that waits in the
// ioctl keeps it (and the device and the buffer) alive, so its caller may go
// at its deadline.
struct NVMeDeviceIo::InFlight {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;  // guarded by lock
    plat::NvmeCommand cmd;
    plat::NvmeResult res;
    std::vector<BYTE> buf;
    std::shared_ptr<plat::IPassThrough> dev;
};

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
    DWORD completion[4];

    if (m_late) {
        std::lock_guard<std::mutex> lk(m_late->lock);
        if (!m_late->done) {
            // The device has not given the late command back: nothing goes
            // behind it, and the caller hears at once what it would hear later.
            plat::WriteLogLine("NVMe command refused: an earlier command that timed out has not come back");
            SetFirstError(ZelDeviceIo::DEVIO_ERR_TIMEOUT);
            MakeNvmeCompletion(plat::NvmeResult{}, completion);
            std::memcpy(cmd + offsetof(_STR_NVME_REQUEST, adwCompletion), completion, sizeof completion);
            return 0;
        }
    }
    m_late.reset();

    auto f = std::make_shared<InFlight>();
    f->dev = Device();
    f->cmd = MakeNvmeCommand(req, f->dev ? f->dev->NamespaceId() : 0);
    plat::NvmeCommand& c = f->cmd;
    bool moves = req.dwDataLen != 0 && (req.byDirection == NVME_DIR_TO_DEVICE || req.byDirection == NVME_DIR_FROM_DEVICE);
    if (moves) {
        if (req.pData == nullptr) return 0;
        try {
            f->buf.resize(req.dwDataLen);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (req.byDirection == NVME_DIR_TO_DEVICE) std::memcpy(f->buf.data(), req.pData, req.dwDataLen);
        c.data = f->buf.data();
        c.dataLen = req.dwDataLen;
    }

    const auto& dev = f->dev;
    ULONGLONG start = plat::NowMs();
    bool late = false;
    if (dev && c.timeoutMs == 0) {
        dev->ExecNvme(c, f->res);
    } else if (dev) {
        bool started = true;
        try {
            std::thread([f] {
                f->dev->ExecNvme(f->cmd, f->res);
                std::lock_guard<std::mutex> lk(f->lock);
                f->done = true;
                f->cv.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            started = false;
        }
        if (!started) {
            dev->ExecNvme(c, f->res);
        } else {
            std::unique_lock<std::mutex> lk(f->lock);
            late = !plat::Clock().WaitUntil(lk, f->cv, start + c.timeoutMs, [&f] { return f->done; });
        }
    }
    ULONGLONG elapsedMs = plat::NowMs() - start;
    if (late) {
        char line[160];
        std::snprintf(line, sizeof line, "NVMe command 0x%02X timed out: no answer within %u ms; the device is left alone until it answers",
                      c.opcode, static_cast<unsigned>(c.timeoutMs));
        plat::WriteLogLine(line);
        SetFirstError(ZelDeviceIo::DEVIO_ERR_TIMEOUT);
        m_late = f;
        MakeNvmeCompletion(plat::NvmeResult{}, completion);
        std::memcpy(cmd + offsetof(_STR_NVME_REQUEST, adwCompletion), completion, sizeof completion);
        return 0;
    }
    const plat::NvmeResult& res = f->res;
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

    MakeNvmeCompletion(res, completion);
    std::memcpy(cmd + offsetof(_STR_NVME_REQUEST, adwCompletion), completion, sizeof completion);
    if (ok && moves && req.byDirection == NVME_DIR_FROM_DEVICE) std::memcpy(req.pData, f->buf.data(), req.dwDataLen);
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
