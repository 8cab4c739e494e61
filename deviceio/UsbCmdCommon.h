// Common ground of the command sets for USB-attached controllers (the
// USB-bridge tunnel, USB flash-disk, USB-disk and eMMC-reader sets): the
// device-I/O object they own, one 16-byte CDB per exchange, and the
// operations they share (READ CAPACITY, volume lock, reopen, the raw command
// without data). None of them keeps an error store, a lock or a worker
// thread: one thread uses an object at a time, except that CloseDevice may
// come from another thread to stop a running flow.
#pragma once

#include <memory>
#include <string>

#include "deviceio/BasicCMD.h"
#include "deviceio/CdbFields.h"
#include "deviceio/DeviceIo.h"

// Init block of the tunnel, USB flash-disk and eMMC-reader sets: the
// maximum sector count, the lock-volume flag of the device-I/O object and
// the drive's name (not used).
struct _STR_USB_CMD_INIT {
    DWORD dwMaxSectors;
    DWORD dwLockFlag;
    std::string strName;
};

// Init block of the USB-disk set: the data scrambling flag comes first.
struct _STR_USBCMD_INIT {
    DWORD dwScramble;
    DWORD dwMaxSectors;
    DWORD dwLockFlag;
    std::string strName;
};

namespace UsbCmd {

// The operating system's major version as these sets see it. Closing waits
// 2000 ms after the handle is closed where it is 10 (a drive that was just
// closed re-enumerates there); this host needs no such pause, so the value is
// 6 unless a setting or a test changes it.
DWORD OsMajorVersion();
void SetOsMajorVersion(DWORD major);
// The pause after closing on such a system.
constexpr DWORD kCloseSettleMs = 2000;
void SettleAfterClose();

}  // namespace UsbCmd

class CUsbCmdCommon : public CBasicCMD {
  public:
    ~CUsbCmdCommon() override;

    std::string GetDevicePath() override { return std::string(); }
    HANDLE GetHandle() override;
    int IsRealDevice() override { return 1; }

    // The device-I/O object (tests and the drive watcher's diagnostics).
    std::shared_ptr<ZelDeviceIo::CDeviceIo> DeviceIo() const { return holder_.Get(); }
    DWORD MaxSectors() const { return maxSectors_; }

  protected:
    // Closes and drops any object, then creates the set's class with the
    // given time-out and lock flag; 0 when it cannot be made.
    int CreateDevice(DWORD type, DWORD timeoutSeconds, DWORD lockFlag);
    // Closes the device-I/O object's handle (when there is one).
    void CloseHandleOnly();
    // What a data slot needs before it sends: a device-I/O object, a buffer
    // and a length other than 0.
    bool Guarded(const BYTE* buffer, DWORD length) const {
        return !holder_.Empty() && buffer != nullptr && length != 0;
    }

    // One CDB with the caller's data phase. A command without data (len 0)
    // goes with an empty buffer, so that a data-in direction is not taken for
    // a missing destination.
    int SendCdb(DWORD direction, const BYTE cdb[16], BYTE* data, DWORD len);
    int SendBe(DWORD direction, const CdbFields::VendorCdb& v, BYTE* data, DWORD len);
    int SendLe(DWORD direction, const CdbFields::VendorCdb& v, BYTE* data, DWORD len);
    // count sectors at lba with the opcode given (A = lba, C = count), the
    // fields big-endian unless littleEndian. The whole transfer comes from or
    // lands in the caller's buffer: refused when length cannot hold count *
    // 512 bytes or count exceeds the set's maximum.
    int SendSectors(DWORD direction, BYTE op, DWORD lba, WORD count, BYTE* data, DWORD length,
                    bool littleEndian = false);
    // The sector write of the flash-disk and tunnel sets: fields big-endian,
    // refused only when count exceeds the set's maximum; the caller's length
    // goes as it is, whatever count says.
    int WriteSectorsAsGiven(BYTE op, DWORD lba, WORD count, BYTE* data, DWORD length);

    // READ CAPACITY(10): the last block address the device reports.
    int ReadCapacity(DWORD& lastLba);
    int LockThrough(int lock);
    int ReopenThrough(DWORD target, DWORD flags, int logical);
    // The raw command without data: direction r4, opcode byte 0, CDB byte 2 =
    // 1 when r8 is 0, bytes 3 and 4 = request bytes 12 and 13.
    int SharedRawCommand(const BYTE* request);

    ZelDeviceIo::CDevIoHolder holder_;
    DWORD maxSectors_ = 0;
};
