#include "deviceio/DevIoThread.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/notify.h"

namespace ZelDeviceIo {

namespace {

bool UsesBuffers(DWORD kind) {
    return kind == DEVIO_REQ_SMART_READ || kind == DEVIO_REQ_IDENTIFY || kind == DEVIO_REQ_TRIM ||
           kind == DEVIO_REQ_SEND_RAW;
}

bool StartDetached(std::function<void()> fn) {
    try {
        std::thread(std::move(fn)).detach();
        return true;
    } catch (...) {
        return false;
    }
}

struct Request {
    DWORD kind;
    std::intptr_t a1, a2, a3, a4;
};

int Perform(BYTE* cmd, BYTE* data, CDeviceIo* dev, const Request& r) {
    if (!dev) return 0;
    auto cmdLen = static_cast<DWORD>(r.a2);
    auto dataLen = static_cast<DWORD>(r.a4);
    switch (r.kind) {
        case DEVIO_REQ_SMART_READ: return dev->SmartReadCmd(cmd, cmdLen, data, dataLen);
        case DEVIO_REQ_IDENTIFY: return dev->IdentifyCmd(cmd, cmdLen, data, dataLen);
        case DEVIO_REQ_TRIM: return dev->TrimCmd(cmd, cmdLen, data, dataLen);
        case DEVIO_REQ_ENTER_VENDOR: return dev->EnterVendorMode();
        case DEVIO_REQ_VENDOR_NULL: return dev->SendVendorNullCmd();
        case DEVIO_REQ_LOCK_VOLUME: return dev->LockVolume(static_cast<int>(r.a1));
        case DEVIO_REQ_REOPEN:
            return dev->Reopen(static_cast<DWORD>(r.a1), static_cast<DWORD>(r.a2), static_cast<int>(r.a3),
                               static_cast<BYTE>(r.a4));
        case DEVIO_REQ_SEND_RAW: return dev->SendRaw(cmd, cmdLen, data, dataLen);
        case DEVIO_REQ_IS_VENDOR: return dev->IsVendorMode();
        case DEVIO_REQ_IS_NORMAL: return dev->IsNormalMode();
        default: return 0;  // not a request: nothing done, nothing succeeded
    }
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Watches for ready() without the lock for a short while; true once it holds.
template <class Ready>
bool Watch(const Ready& ready) {
    for (unsigned i = 0; i < DEVIO_WATCH_PAUSES; ++i) {
        if (ready()) return true;
        CpuRelax();
    }
    return ready();
}

// The holder's object when its open device answers inside the process
// (asked before every request: armed faults change the answer), else
// nullptr. The object is taken from the holder again only when the holder
// changed since the last request, and stays referenced by the channel.
CDeviceIo* InProcessDevice(_STR_DEVIO_THREAD* ch) REQUIRES(ch->lock) {
    const unsigned holderGen = ch->holder.Generation();
    if (!ch->seenValid || holderGen != ch->seenHolderGen) {
        // The generation is read first: a change after it is seen next time.
        ch->seenDevice = ch->holder.Get();
        ch->seenHolderGen = holderGen;
        ch->seenValid = true;
    }
    CDeviceIo* dev = ch->seenDevice.get();
    return dev != nullptr && dev->AnswersInProcess() ? dev : nullptr;
}

void CopyBack(_STR_DEVIO_THREAD* ch, int copy, BYTE* callerCmd, std::intptr_t cmdLen, BYTE* callerData,
              std::intptr_t dataLen) {
    if (!copy) return;
    if (callerData && dataLen > 0) std::memcpy(callerData, ch->pDataBuffer.get(), static_cast<std::size_t>(dataLen));
    // The device-I/O object may have changed the command.
    if (callerCmd && cmdLen > 0) std::memcpy(callerCmd, ch->pCmdBuffer.get(), static_cast<std::size_t>(cmdLen));
}

}  // namespace

int CreateDevIoThread(const std::shared_ptr<_STR_DEVIO_THREAD>& channel, const DevIoThreadStarter& starter) {
    if (!channel) return 0;
    _STR_DEVIO_THREAD& ch = *channel;
    ch.dwRequestKind = DEVIO_REQ_FREE;
    {
        // No worker runs yet: the lock only keeps the hand-over fields' rule.
        plat::MutexLock lk(ch.lock);
        ch.nCopy = -1;
        ch.nArg1 = ch.nArg2 = ch.nArg3 = ch.nArg4 = -1;
        ch.nResult = 1;
        ch.seenDevice.reset();
        ch.seenValid = false;
    }
    ch.nClosed = 1;
    ch.nQuit = 0;
    ch.dwTimeoutMs = DEVIO_WAIT_MS;
    ch.dwChannelError = 0;
    ch.holder.Set(nullptr);
    ch.pDataBuffer.reset(new BYTE[DEVIO_COPY_DATA_SIZE]());
    ch.pCmdBuffer.reset(new BYTE[DEVIO_COPY_CMD_SIZE]());

    // The thread holds its own reference: once the owner lets go, the thread
    // is the last holder and frees the channel when it ends.
    std::shared_ptr<_STR_DEVIO_THREAD> mine = channel;
    ch.bThreadRunning = true;
    bool started = starter ? starter([mine] { DevIoThreadProc(mine); }) : StartDetached([mine] {
        DevIoThreadProc(mine);
    });
    ch.bStarted = started;
    if (!started) ch.bThreadRunning = false;
    return started ? 1 : 0;
}

int SubmitDevIoRequest(_STR_DEVIO_THREAD* ch, DWORD kind, int copy, std::intptr_t arg1, std::intptr_t arg2,
                       std::intptr_t arg3, std::intptr_t arg4) {
    if (ch == nullptr) return 0;
    if (!ch->bThreadRunning) {
        plat::MessageBoxA(nullptr, "Device Io Thread Not Exsit!", "Error", MB_OK);
        return 0;
    }
    if (ch->nClosed) return 0;

    plat::MutexLock lk(ch->lock);
    if (ch->dwRequestKind != DEVIO_REQ_FREE) {
        // An earlier request that its submitter gave up on is still running.
        ch->dwChannelError = DEVIO_CHANNEL_TIMEOUT;
        return 0;
    }
    // The buffer-passing kinds always hand the worker the channel's own
    // buffers, so their lengths are bounded whether or not they are copied.
    if ((copy || UsesBuffers(kind)) &&
        (arg4 < 0 || arg4 > static_cast<std::intptr_t>(DEVIO_COPY_DATA_SIZE) || arg2 < 0 ||
         arg2 > static_cast<std::intptr_t>(DEVIO_COPY_CMD_SIZE))) {
        ch->dwChannelError = DEVIO_CHANNEL_TOO_LARGE;
        return 0;
    }
    ch->nCopy = copy;
    ch->nArg1 = arg1;
    ch->nArg2 = arg2;
    ch->nArg3 = arg3;
    ch->nArg4 = arg4;
    auto* callerCmd = reinterpret_cast<BYTE*>(arg1);
    auto* callerData = reinterpret_cast<BYTE*>(arg3);
    CDeviceIo* const inProcess = InProcessDevice(ch);
    if (copy && !inProcess) {
        if (callerData && arg4 > 0) std::memcpy(ch->pDataBuffer.get(), callerData, static_cast<std::size_t>(arg4));
        if (callerCmd && arg2 > 0) std::memcpy(ch->pCmdBuffer.get(), callerCmd, static_cast<std::size_t>(arg2));
    }
    // The lock orders the busy mark for every reader that takes it; a plain
    // release store spares each request a locked instruction.
    ch->dwRequestKind.store(kind, std::memory_order_release);
    if (inProcess) {
        // Nothing can hang here, so the request runs on this thread: a
        // crossing to the worker and back would cost more than the request.
        // The channel stays marked busy meanwhile, as for the worker. A copied
        // request works on the caller's own buffers: the copies only keep a
        // worker that runs on after its submitter gave up away from them, and
        // this call cannot be given up on.
        lk.Unlock();
        BYTE* cmd = copy && callerCmd && arg2 > 0 ? callerCmd : ch->pCmdBuffer.get();
        BYTE* data = copy && callerData && arg4 > 0 ? callerData : ch->pDataBuffer.get();
        const int result = Perform(cmd, data, inProcess, Request{kind, arg1, arg2, arg3, arg4});
        // The result goes straight back, and the busy mark is read by a later
        // submitter only, under the lock: a release store frees the channel
        // without the lock taken a second time.
        ch->dwRequestKind.store(DEVIO_REQ_FREE, std::memory_order_release);
        return result;
    }
    const ULONGLONG seq = ch->ullSubmitted.load(std::memory_order_relaxed) + 1;
    ch->ullSubmitted.store(seq, std::memory_order_release);
    lk.Unlock();
    // Outside the lock, so a worker woken here does not run into it.
    ch->requestCv.notify_one();

    auto completed = [ch, seq] { return ch->ullCompleted.load(std::memory_order_acquire) >= seq; };
    bool done = Watch(completed);
    lk.Lock();
    if (!done) done = plat::Clock().WaitFor(lk.Native(), ch->doneCv, ch->dwTimeoutMs, completed);
    if (!done) {
        // Abandoned, not cancelled: the worker goes on with it and the channel
        // stays busy until it ends. Its buffers are not touched from here.
        ch->dwChannelError = DEVIO_CHANNEL_TIMEOUT;
        return 0;
    }
    CopyBack(ch, copy, callerCmd, arg2, callerData, arg4);
    return ch->nResult;
}

void DevIoThreadProc(std::shared_ptr<_STR_DEVIO_THREAD> channel) {
    _STR_DEVIO_THREAD* ch = channel.get();
    // ullTaken is the worker's own: it may read it without the lock.
    auto pending = [ch] {
        return ch->nQuit != 0 || ch->ullTaken < ch->ullSubmitted.load(std::memory_order_acquire);
    };
    for (;;) {
        Watch(pending);
        plat::MutexLock lk(ch->lock);
        ch->requestCv.wait(lk.Native(), pending);
        const ULONGLONG seq = ch->ullSubmitted.load(std::memory_order_relaxed);
        if (ch->ullTaken >= seq) break;  // quit, nothing pending
        ch->ullTaken = seq;
        Request r{ch->dwRequestKind.load(), ch->nArg1, ch->nArg2, ch->nArg3, ch->nArg4};
        lk.Unlock();
        const std::shared_ptr<CDeviceIo> dev = ch->holder.Get();
        int result = Perform(ch->pCmdBuffer.get(), ch->pDataBuffer.get(), dev.get(), r);
        lk.Lock();
        ch->nResult = result;
        ch->dwRequestKind = DEVIO_REQ_FREE;
        ch->ullCompleted.store(seq, std::memory_order_release);
        lk.Unlock();
        ch->doneCv.notify_all();
    }
    {
        plat::MutexLock lk(ch->lock);
        ch->nResult = 0;
        ch->bThreadRunning = false;
    }
    ch->doneCv.notify_all();
    ReleaseDevIoThread(ch);
    // channel, the thread's reference, goes here; the owner has let go already.
}

void ReleaseDevIoThread(_STR_DEVIO_THREAD* ch) {
    if (ch == nullptr) return;
    std::shared_ptr<CDeviceIo> dev = ch->holder.Get();
    if (dev && ch->nClosed == 0) dev->Close();
    ch->holder.Set(nullptr);
}

void StopDevIoThread(std::shared_ptr<_STR_DEVIO_THREAD>& channel) {
    if (!channel) return;
    {
        plat::MutexLock lk(channel->lock);
        channel->nQuit = 1;
    }
    channel->requestCv.notify_all();
    // A thread that never ran cannot release the channel's device.
    if (!channel->bStarted) ReleaseDevIoThread(channel.get());
    plat::Sleep(1);
    channel.reset();
}

}  // namespace ZelDeviceIo
