// Device-I/O objects: one per attached drive (or drive letter). An object
// owns the open device and turns one command record into the pass-through
// requests of its transport. The command sets build the records; the main
// controller's set sends them through its worker thread (DevIoThread.h).
//
// On this host the "handle" of a device is its open pass-through object
// (platform/passthrough.h). Disk numbers and drive letters are looked up in
// the drive registry (platform/driveregistry.h) and opened through the
// process-wide device opener, which tests and simulations replace.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/passthrough.h"
#include "platform/wintypes.h"

namespace ZelDeviceIo {

// First errors a device-I/O object records (the first one stays).
constexpr DWORD DEVIO_ERR_DATA_TOO_LONG = 1;     // the data does not fit the transfer buffer
constexpr DWORD DEVIO_ERR_NO_DESTINATION = 2;    // data came back but there is nowhere to put it
constexpr DWORD DEVIO_ERR_TIMEOUT = 3;           // the control call took longer than the time-out
constexpr DWORD DEVIO_ERR_BAD_ARGS = 240;        // missing or short record, direction 1 without a buffer
constexpr DWORD DEVIO_ERR_IO_CONTROL = 0x10001;  // the pass-through call failed (SCSI and USB classes)
constexpr DWORD DEVIO_ERR_LOCK_VOLUME = 0x10002;
constexpr DWORD DEVIO_ERR_WRITE_PROTECT = 0x10003;  // data to a disk that is write-protected
constexpr DWORD DEVIO_ERR_ATA_REQUEST = 0x20001;  // an ATA request failed (call failed or status error)
constexpr DWORD DEVIO_ERR_ATA_BIT0 = 0x20002;     // status 0x51, error register bit 0
constexpr DWORD DEVIO_ERR_ATA_BIT1 = 0x20003;
constexpr DWORD DEVIO_ERR_ATA_BIT2 = 0x20004;
constexpr DWORD DEVIO_ERR_ATA_BIT4 = 0x20005;
constexpr DWORD DEVIO_ERR_ATA_BIT6 = 0x20006;
constexpr DWORD DEVIO_ERR_ATA_BIT7 = 0x20007;

// Size of the transfer buffer every SATA-family object carries.
constexpr DWORD DEVIO_BUFFER_SIZE = 0x80000;

// A time-out in seconds as the milliseconds of a pass-through request, held
// at the largest 32-bit value.
inline DWORD SecondsToMs(DWORD seconds) {
    ULONGLONG ms = static_cast<ULONGLONG>(seconds) * 1000;
    return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(ms);
}

// A zero-filled transfer buffer of size bytes (a multiple of 4096), 4096-byte
// aligned, to be given back with FreeTransferBuffer and the same size;
// nullptr when memory is short.
BYTE* NewTransferBuffer(std::size_t size);
void FreeTransferBuffer(BYTE* buffer, std::size_t size);

#pragma pack(push, 1)
// The command record of the SATA family.
struct _STR_VENDOR_BLOCK {
    DWORD dwDirection;  // 1 data from the drive, 0 data to the drive
    BYTE byAtaCmd;      // 0xC8 READ DMA, 0xCA WRITE DMA (0x60/0x61 in 48-bit mode)
    BYTE byGroup;       // command group; carried to the firmware in the request header
    BYTE bySubCode;     // sub-code; the NCQ tag of an FPDMA command when below 32
    ULONGLONG ullLba;
};
#pragma pack(pop)
static_assert(sizeof(_STR_VENDOR_BLOCK) == 15, "the vendor block is 15 bytes on the wire");

class CDeviceIo {
  public:
    CDeviceIo();
    CDeviceIo(const CDeviceIo&) = delete;
    CDeviceIo& operator=(const CDeviceIo&) = delete;
    // Unlocks the volume when the lock flag is set and drops the device.
    virtual ~CDeviceIo();

    // Opens the volume of a drive letter; with the lock flag set, locks it in
    // up to lockTries tries 100 ms apart (failure: first error 0x10002, the
    // device stays open).
    virtual int OpenLogical(char letter, BYTE lockTries, int share);
    // Opens disk number (low 8 bits) n, falling back to CD-ROM n. The
    // overlapped flag has no meaning here: requests are synchronous calls on
    // the caller's (the worker's) thread.
    virtual int OpenPhysical(int number, int share, int overlapped);
    // Unlocks (lock flag set, opened by letter) and drops the device. A request
    // still running on another thread keeps the device open until it returns.
    virtual int Close();
    // The open pass-through object as an opaque handle; INVALID_HANDLE_VALUE when closed.
    virtual HANDLE GetHandle();
    virtual int EnterVendorMode() { return 1; }
    virtual int SendVendorNullCmd() { return 1; }
    virtual int IsVendorMode() { return 0; }
    virtual int IsNormalMode() { return 0; }
    virtual int SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) = 0;
    virtual int SmartReadCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen);
    virtual int IdentifyCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen);
    virtual int TrimCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen);
    // Adopts an open device; refused unless this object is closed.
    virtual int AttachHandle(std::shared_ptr<plat::IPassThrough> device);
    // Lets go of the device without unlocking it; 0 when there is none.
    virtual int DetachHandle();
    // Reopens with new file flags (bit 0 overlapped, bit 29 no buffering; on
    // this host they change nothing but are remembered): by letter when
    // logical is non-zero, else by number. Same flags as last time: nothing.
    virtual int Reopen(DWORD target, DWORD flags, int logical, BYTE lockTries);

    // Locks (1) or unlocks (0) the volume and records the state in the lock flag.
    int LockVolume(int lock);

    DWORD GetFirstError() const { return firstError_.load(); }
    DWORD GetTimeout() const { return timeout_.load(); }
    void SetTimeout(DWORD seconds) { timeout_.store(seconds); }
    DWORD Get48BitFlag() const { return use48Bit_.load(); }
    void Set48BitFlag(DWORD flag) { use48Bit_.store(flag); }
    DWORD GetLockFlag() const { return lockFlag_.load(); }
    void SetLockFlag(DWORD flag) { lockFlag_.store(flag); }
    DWORD GetReopenFlags() const { return reopenFlags_.load(); }
    void SetAddress(BYTE pathId, BYTE targetId, BYTE lun);
    bool IsOpen() const;
    // The open device answers inside the process (IPassThrough::AnswersInProcess).
    bool AnswersInProcess() const;

  protected:
    // Records code unless an error is already recorded.
    void SetFirstError(DWORD code);
    // The device's data-phase time-out in milliseconds.
    DWORD TimeoutMs() const { return SecondsToMs(GetTimeout()); }
    // The open device for one request; the reference keeps it open until the
    // request is done even if another thread closes this object meanwhile.
    std::shared_ptr<plat::IPassThrough> Device() const;
    // The open device's logical block in bytes (512 when it does not say).
    DWORD LogicalBlock() const;
    // False, with first error 0x10003 and a log line, when data is to go to
    // a device that could only be opened for reading.
    bool WritableFor(const char* what);
    // The same, what is refused named (by name(), a string) only for the
    // log line of a refusal: the common write builds no text.
    template <class Name>
        requires std::invocable<Name&>
    bool WritableFor(Name&& name) {
        return !WriteProtected() || WritableFor(std::string(name()).c_str());
    }

    BYTE m_byPathId = 0;
    BYTE m_byTargetId = 0;
    BYTE m_byLun = 0;

  private:
    // Whether the open device could only be opened for reading.
    bool WriteProtected() const;
    bool OpenNode(const std::string& node, bool share, const std::string& volumeNode);
    bool OpenVolume(char letter, bool share);
    bool OpenNumber(int number, bool share);
    bool LockWithTries(BYTE lockTries);
    void DropDevice(bool unlock);

    mutable std::mutex devLock_;
    std::shared_ptr<plat::IPassThrough> device_;
    bool byLetter_ = false;
    std::atomic<DWORD> timeout_{60};
    std::atomic<DWORD> use48Bit_{0};
    std::atomic<DWORD> firstError_{0};
    std::atomic<DWORD> lockFlag_{1};
    std::atomic<DWORD> reopenFlags_{0};
};

// The slot that holds one device-I/O object. A worker that performs a request
// takes its own reference, so replacing the object (a new Init) while an
// abandoned request still runs on it does not destroy it under the worker.
class CDevIoHolder {
  public:
    std::shared_ptr<CDeviceIo> Get() const;
    void Set(std::shared_ptr<CDeviceIo> device);
    bool Empty() const { return Get() == nullptr; }
    // Moves on with every Set: a reference taken under one value is the
    // object the slot holds while the value stays.
    unsigned Generation() const { return gen_.load(std::memory_order_acquire); }

  private:
    mutable std::mutex lock_;
    std::shared_ptr<CDeviceIo> device_;
    std::atomic<unsigned> gen_{0};
};

// Factory types.
constexpr DWORD DEVIO_TYPE_SCSI = 0;
constexpr DWORD DEVIO_TYPE_SCSI_DIRECT = 1;
constexpr DWORD DEVIO_TYPE_ATA = 2;
constexpr DWORD DEVIO_TYPE_ATA_DIRECT = 3;
constexpr DWORD DEVIO_TYPE_NVME = 4;
constexpr DWORD DEVIO_TYPE_U20 = 5;
constexpr DWORD DEVIO_TYPE_EMMC = 6;
constexpr DWORD DEVIO_TYPE_SD = 7;
constexpr DWORD DEVIO_TYPE_USB2M2 = 9;

// Closes and drops the object in the holder, creates the class of type and
// sets its time-out (seconds), 48-bit flag and lock flag. Type 8 and unknown
// types leave the holder empty and give 0.
int CreateDeviceIo(DWORD type, CDevIoHolder& holder, DWORD lockFlag, DWORD use48Bit, DWORD timeoutSeconds);

}  // namespace ZelDeviceIo
