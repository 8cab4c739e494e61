// The interface to one attached drive. Every component that talks to a drive
// holds a CBasicCMD*: the drive watcher creates the object for the drive's
// controller family, calls Init and owns it; everybody else only uses it.
//
// The 36 operations keep this order. Results are 1 for success and 0 for
// failure unless stated otherwise; lengths are byte counts of caller-owned
// buffers. Request records (from WriteParam to ReadRawCmd, and ExecVendorCmd)
// are byte records whose first byte or word selects the variant; their layout
// belongs to each command set. After a failure the caller reads
// GetFirstErrorCode and GetPartNameOfFirstErr; command sets without an error
// store answer 0 and an empty text.
//
// Callers do not lock: the main controller's command set serialises its
// exchanges itself; the others are used by one thread at a time, except that
// CloseDevice may come from another thread to stop a running flow.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CBasicCMD {
  public:
    CBasicCMD() = default;
    CBasicCMD(const CBasicCMD&) = delete;
    CBasicCMD& operator=(const CBasicCMD&) = delete;

    // Closes what the command set holds.
    virtual ~CBasicCMD() = default;

    // Opens the drive by physical disk number. Every successful call is
    // matched by one CloseDevice. The path (empty: none) serves command sets
    // that address the drive by path.
    virtual int OpenDevice(int diskNumber, const std::string& devicePath, int share) = 0;
    // Opens the drive through its drive letter (the letter in the low byte).
    virtual int OpenLogDevice(int driveLetter, const std::string& devicePath, int share) = 0;
    // The base path the command set works on: empty for real drives, the
    // simulation folder for the simulated one.
    virtual std::string GetDevicePath() = 0;
    // Prepares the command set for one drive; the block's layout is the set's
    // own. Failure makes the factory delete the object.
    virtual int Init(void* initBlock) = 0;
    // The handle of the open drive (its pass-through object).
    virtual HANDLE GetHandle() = 0;
    // Undoes one open; the drive is closed when the count of opens reaches 0.
    virtual void CloseDevice() = 0;
    // 1 for a real drive, 0 for the simulated one.
    virtual int IsRealDevice() = 0;
    // Closes at once whatever the open count (after a time-out).
    virtual void ForceCloseDevice() {}
    // Reads a vendor data block through the drive's SMART command path (length >= 512).
    virtual int VendorDataIn(BYTE* /*buffer*/, DWORD /*length*/) { return 0; }
    // Reads data through the drive's IDENTIFY command path (length >= 512).
    virtual int ReadIdentifyData(BYTE* /*buffer*/, DWORD /*length*/) { return 0; }
    // Trims (ATA DATA SET MANAGEMENT) the sector range.
    virtual int TrimSectors(ULONGLONG /*startLba*/, ULONGLONG /*sectorCount*/) { return 0; }
    // The drive's identification: firmware version texts and related fields.
    virtual int IdentifyDevice(BYTE* out, DWORD length) = 0;
    // 1 when the drive runs the RDT-scan firmware.
    virtual int IsRdtScanCode() { return 1; }
    // The extended status block, where the command set has one.
    virtual int ReadExtStatus(BYTE* buffer, DWORD length) = 0;
    // Firmware and flash information chosen by the selector bytes.
    virtual int ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) = 0;
    // Controller memory at the address of the 8-byte header {u32 address, u16 sectors, 2 bytes}.
    virtual int WriteBuffer(BYTE* address, BYTE* data, DWORD length) = 0;
    virtual int ReadBuffer(BYTE* address, BYTE* buffer, DWORD length) = 0;
    // A data block with an 8-byte parameter (jump blocks, boot data).
    virtual int WriteBufferEx(BYTE* parameter, BYTE* data, DWORD length) = 0;
    virtual int WriteParam(BYTE* request, BYTE* data, DWORD length) = 0;
    virtual int ReadParam(BYTE* request, BYTE* buffer, DWORD length) = 0;
    // Flash access; the request's kind byte selects the form.
    virtual int WriteFlash(BYTE* request, BYTE* data, DWORD length) = 0;
    virtual int ReadFlash(BYTE* request, BYTE* buffer, DWORD length) = 0;
    // Runs a flash command (erase, scan command) and returns its status.
    virtual int ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) = 0;
    virtual int ReadInfoBlock(BYTE* request, BYTE* buffer, DWORD length) = 0;
    virtual int ReadInfoBlockEx(BYTE* request, BYTE* buffer, DWORD length) = 0;
    // Transfers behind a 4-byte header whose third byte selects the form.
    virtual int WriteEx(BYTE* header, BYTE* data, DWORD length) = 0;
    virtual int ReadEx(BYTE* header, BYTE* buffer, DWORD length) = 0;
    virtual int WriteRawCmd(BYTE* rawCommand, BYTE* data, DWORD length) = 0;
    virtual int ReadRawCmd(BYTE* rawCommand, BYTE* buffer, DWORD length) = 0;
    // The drive's size as the command set counts it.
    virtual int GetCapacity(DWORD* value) = 0;
    // Locks (non-zero) or unlocks (0) the drive's volume.
    virtual int LockVolume(int lock) = 0;
    // The general vendor command; the record's first field selects the operation.
    virtual int ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) = 0;
    // Reopens the drive with new file flags (after its volume went offline).
    virtual int ReopenDevice(DWORD target, DWORD flags, int logical) = 0;
    // How many commands that may change what the drive holds or runs the set
    // has sent: every command but its pure reads, and every open, close and
    // reopen. A caller that keeps what it read compares two counts to know
    // that nothing went to the drive through this object in between. False
    // (and count untouched) for a set that does not count them.
    virtual bool GetChangeCount(ULONGLONG& count) {
        (void)count;
        return false;
    }
    // The first error the command set recorded, and its module key.
    virtual WORD GetFirstErrorCode() { return 0; }
    virtual std::string GetPartNameOfFirstErr() { return std::string(); }
    // An operator's stop of the run this object serves (true), or the start
    // of the next run (false). While a stop holds, the drive is closed
    // whatever its open count and every open and reopen fails, so a flow that
    // closes and opens the drive again cannot step past it. A command set
    // without a form of its own undoes one open, as a stop always did.
    virtual void SetRunStopped(bool stopped) {
        if (stopped) CloseDevice();
    }
};
