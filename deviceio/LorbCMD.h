// Command set of the USB flash-disk controllers: every operation is one
// vendor CDB with big-endian fields, sent through a CU20DeviceIo with the
// caller's buffer as its data phase.
#pragma once

#include "deviceio/UsbCmdCommon.h"

class CLorbCMD : public CUsbCmdCommon {
  public:
    // The init block the drive watcher's factory passes.
    static _STR_USB_CMD_INIT InitBlock(DWORD lockFlag, const std::string& name) { return {0x40000, lockFlag, name}; }

    CLorbCMD() = default;
    ~CLorbCMD() override;

    int OpenDevice(int diskNumber, const std::string& devicePath, int share) override;
    int OpenLogDevice(int driveLetter, const std::string& devicePath, int share) override;
    // Takes a _STR_USB_CMD_INIT.
    int Init(void* initBlock) override;
    void CloseDevice() override;
    int IdentifyDevice(BYTE* out, DWORD length) override;
    int ReadExtStatus(BYTE* buffer, DWORD length) override;
    int ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) override;
    int WriteBuffer(BYTE* request, BYTE* data, DWORD length) override;
    int ReadBuffer(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteBufferEx(BYTE* pair, BYTE* data, DWORD length) override;
    int WriteParam(BYTE* request, BYTE* data, DWORD length) override;
    int ReadParam(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteFlash(BYTE* request, BYTE* data, DWORD length) override;
    int ReadFlash(BYTE* request, BYTE* buffer, DWORD length) override;
    int ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) override;
    int ReadInfoBlock(BYTE* request, BYTE* buffer, DWORD length) override;
    int ReadInfoBlockEx(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteEx(BYTE* header, BYTE* data, DWORD length) override;
    int ReadEx(BYTE* header, BYTE* buffer, DWORD length) override;
    int WriteRawCmd(BYTE* rawCommand, BYTE* data, DWORD length) override;
    int ReadRawCmd(BYTE* rawCommand, BYTE* buffer, DWORD length) override;
    // The last block address that the device reports.
    int GetCapacity(DWORD* value) override;
    int LockVolume(int lock) override;
    int ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) override;
    int ReopenDevice(DWORD target, DWORD flags, int logical) override;

  private:
    enum class FlashCmd { D2Write, D2Read, D3Read, D4Read, D5Read, D6Read };
    int SendFlashCmd(FlashCmd which, const BYTE* request, BYTE* data, DWORD length);
    int ParamCmd(DWORD direction, DWORD selector, const BYTE* request, BYTE* data, DWORD length);
    int GenericCmd(const BYTE* request, BYTE* data, DWORD length);
};
