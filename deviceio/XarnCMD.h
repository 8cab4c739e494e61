// Command set of eMMC devices behind a USB card reader. The reader object
// (CEMMCDeviceIo) wraps every vendor CDB into a packet and copies it byte for
// byte, so this set lays its multi-byte CDB fields little-endian; only the
// standard READ(10)/WRITE(10) CDBs are big-endian. Identify and
// firmware-information reads are framed by a save and a restore of the
// medium's first sectors, which the reader firmware may overwrite.
#pragma once

#include "deviceio/UsbCmdCommon.h"

class CXarnCMD : public CUsbCmdCommon {
  public:
    static _STR_USB_CMD_INIT InitBlock(DWORD lockFlag, const std::string& name) { return {0x10000, lockFlag, name}; }

    CXarnCMD() = default;
    ~CXarnCMD() override;

    int OpenDevice(int diskNumber, const std::string& devicePath, int share) override;
    int OpenLogDevice(int driveLetter, const std::string& devicePath, int share) override;
    // Takes a _STR_USB_CMD_INIT.
    int Init(void* initBlock) override;
    void CloseDevice() override;
    // The first byte of out, read before anything is sent, is the pause in
    // tenths of a second between saving the first sectors and the identify.
    int IdentifyDevice(BYTE* out, DWORD length) override;
    int ReadExtStatus(BYTE*, DWORD) override { return 1; }
    int ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) override;
    int WriteBuffer(BYTE* address, BYTE* data, DWORD length) override;
    int ReadBuffer(BYTE* address, BYTE* buffer, DWORD length) override;
    int WriteBufferEx(BYTE* pair, BYTE* data, DWORD length) override;
    int WriteParam(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadParam(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteFlash(BYTE* request, BYTE* data, DWORD length) override;
    int ReadFlash(BYTE* request, BYTE* buffer, DWORD length) override;
    int ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) override;
    int ReadInfoBlock(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadInfoBlockEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteRawCmd(BYTE* rawCommand, BYTE* data, DWORD length) override;
    int ReadRawCmd(BYTE* rawCommand, BYTE* buffer, DWORD length) override;
    // The number of blocks: the last block address reported plus 1.
    int GetCapacity(DWORD* value) override;
    int LockVolume(int lock) override;
    int ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) override;
    int ReopenDevice(DWORD target, DWORD flags, int logical) override;

    // The identify read without the save and restore of the first sectors.
    int ReadIdentifyDirect(BYTE* buffer, DWORD length);
    // Any CDB from a generic request (opcode 0, sub-code 1, direction 4, A 8,
    // B 12, C 14, D 16, E 20, F 22), fields sent in the request's byte order.
    int ExecRawCdb(BYTE* request, BYTE* buffer, DWORD length);

  private:
    int RawTransfer(DWORD direction, DWORD flag, DWORD lba, WORD count, BYTE* buffer, DWORD length);
    // Saves the first n sectors, sends the vendor read (n sectors, the
    // caller's length copied out), restores the sectors.
    int GuardedRead(const CdbFields::VendorCdb& v, bool withPauses, BYTE* out, DWORD length);
};
