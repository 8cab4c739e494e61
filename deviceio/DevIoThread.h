// The device-I/O worker channel: one thread per main-controller command
// object performs every pass-through request, so that a caller can give up on
// a request that hangs in the driver (after 10 s) without hanging itself.
//
// Requests are numbered: a submitter waits for the completion of its own
// number, so a request that completes after its submitter gave up can never
// pass for a later one. A channel whose thread could not be started says so
// at creation and refuses every request at once.
//
// A scan pass sends tens of thousands of short requests back to back, each
// a few microseconds of work on the worker when the drive answers at once.
// Putting both threads to sleep and waking them for every request would cost
// more than the request itself, so each side first watches the other's
// counter for a microsecond or two with processor pauses (never giving the
// processor away, which under load is a system call per round) and then
// sleeps on the condition variables, which also carry every time-out and
// stop; a port waiting on its drive or for its next request costs nothing. A
// device that answers inside the process and cannot hang
// (IPassThrough::AnswersInProcess: a simulated drive) gains nothing from the
// worker: its requests run on the submitter's thread, under the same busy
// mark, buffers and results, and never cross.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "deviceio/DeviceIo.h"
#include "platform/threadsafety.h"

namespace ZelDeviceIo {

// Request kinds; each runs one operation of the device-I/O object.
constexpr DWORD DEVIO_REQ_SMART_READ = 0;    // SmartReadCmd (command and data buffers)
constexpr DWORD DEVIO_REQ_IDENTIFY = 1;      // IdentifyCmd
constexpr DWORD DEVIO_REQ_TRIM = 2;          // TrimCmd
constexpr DWORD DEVIO_REQ_ENTER_VENDOR = 3;  // EnterVendorMode
constexpr DWORD DEVIO_REQ_VENDOR_NULL = 4;   // SendVendorNullCmd
constexpr DWORD DEVIO_REQ_LOCK_VOLUME = 5;   // LockVolume (argument 1)
constexpr DWORD DEVIO_REQ_REOPEN = 6;        // Reopen (target, flags, logical, lock tries)
constexpr DWORD DEVIO_REQ_SEND_RAW = 7;      // SendRaw
constexpr DWORD DEVIO_REQ_IS_VENDOR = 8;     // IsVendorMode
constexpr DWORD DEVIO_REQ_IS_NORMAL = 9;     // IsNormalMode
constexpr DWORD DEVIO_REQ_FREE = 255;

constexpr DWORD DEVIO_WAIT_MS = 10000;           // how long a submitter waits
constexpr DWORD DEVIO_COPY_DATA_SIZE = 0x20000;  // the channel's data buffer
constexpr DWORD DEVIO_COPY_CMD_SIZE = 1024;      // the channel's command buffer
// Channel errors.
constexpr DWORD DEVIO_CHANNEL_TIMEOUT = 3;     // time-out, or a request still running
constexpr DWORD DEVIO_CHANNEL_TOO_LARGE = 240;

struct _STR_DEVIO_THREAD {
    std::atomic<DWORD> dwRequestKind{DEVIO_REQ_FREE};
    int nCopy GUARDED_BY(lock) = -1;
    std::intptr_t nArg1 GUARDED_BY(lock) = -1;  // command pointer; kinds 5 and 6: lock state, reopen target
    std::intptr_t nArg2 GUARDED_BY(lock) = -1;  // command length; kind 6: flags
    std::intptr_t nArg3 GUARDED_BY(lock) = -1;  // data pointer; kind 6: logical selector
    std::intptr_t nArg4 GUARDED_BY(lock) = -1;  // data length; kind 6: lock tries
    // 1 while the drive is closed: requests are refused. The command set
    // clears it when it opens the drive and sets it when it closes it.
    std::atomic<int> nClosed{1};
    int nResult GUARDED_BY(lock) = 1;
    std::atomic<int> nQuit{0};
    // False when the thread never started or has ended.
    std::atomic<bool> bThreadRunning{false};
    bool bStarted = false;
    CDevIoHolder holder;
    DWORD dwTimeoutMs = DEVIO_WAIT_MS;
    std::atomic<DWORD> dwChannelError{0};
    std::unique_ptr<BYTE[]> pDataBuffer;
    std::unique_ptr<BYTE[]> pCmdBuffer;

    // Hand-over between the submitter and the worker. The counters change
    // under the lock; the atomics let the other side watch them without it.
    plat::Mutex lock;
    std::condition_variable requestCv;
    std::condition_variable doneCv;
    std::atomic<ULONGLONG> ullSubmitted{0};  // number of the last request handed over
    ULONGLONG ullTaken = 0;                  // number of the last request the worker took
    std::atomic<ULONGLONG> ullCompleted{0};  // number of the last request performed

    // The holder's object as the submitter last took it, kept while the
    // holder's generation stays, so that a request does not take the
    // holder's lock and a reference of its own each time; it also keeps an
    // object replaced in the holder alive under a request that runs on it.
    std::shared_ptr<CDeviceIo> seenDevice GUARDED_BY(lock);
    bool seenValid GUARDED_BY(lock) = false;
    unsigned seenHolderGen GUARDED_BY(lock) = 0;
};

// How long each side of the hand-over watches before it sleeps, in processor
// pauses (a microsecond or two in all): a reply or a next request that comes
// later is slow enough that a wake-up is cheap beside it.
constexpr unsigned DEVIO_WATCH_PAUSES = 128;

// Starts fn on a new thread; false when no thread could be started.
using DevIoThreadStarter = std::function<bool(std::function<void()>)>;

// Sets up the channel (buffers, empty holder) and starts its worker. Returns
// 0 when the thread could not be started; the channel then refuses requests.
int CreateDevIoThread(const std::shared_ptr<_STR_DEVIO_THREAD>& channel, const DevIoThreadStarter& starter = {});

// Hands one request to the worker and waits up to the channel's time-out.
// Returns the request's result, or 0 when refused or timed out (channel
// error 3 for a time-out or a request still running, 240 for a request over
// the channel's buffers).
int SubmitDevIoRequest(_STR_DEVIO_THREAD* channel, DWORD kind, int copy, std::intptr_t arg1, std::intptr_t arg2,
                       std::intptr_t arg3, std::intptr_t arg4);

// The owner's end of the channel: sets the quit flag, wakes the worker and
// lets go. The worker finishes a request it is inside, releases what the
// channel holds and ends; the owner does not wait for it.
void StopDevIoThread(std::shared_ptr<_STR_DEVIO_THREAD>& channel);

void DevIoThreadProc(std::shared_ptr<_STR_DEVIO_THREAD> channel);

// Closes the device unless the channel is marked closed and drops it.
void ReleaseDevIoThread(_STR_DEVIO_THREAD* channel);

}  // namespace ZelDeviceIo
