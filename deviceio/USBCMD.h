// Command set of plain USB mass-storage controllers: one vendor CDB with
// big-endian fields per exchange, opcode fall-backs for controllers that know
// another form, and byte-index scrambling of flash data on the wire.
#pragma once

#include "deviceio/UsbCmdCommon.h"

// XORs byte i of buf with (i mod 256), i counted in 16 bits; its own inverse.
void ScrambleUsbData(BYTE* buf, WORD count);

class CUSBCMD : public CUsbCmdCommon {
  public:
    static _STR_USBCMD_INIT InitBlock(DWORD lockFlag, const std::string& name) { return {1, 0x10000, lockFlag, name}; }

    CUSBCMD() { maxSectors_ = 0x10000; }
    ~CUSBCMD() override;

    int OpenDevice(int diskNumber, const std::string& devicePath, int share) override;
    int OpenLogDevice(int driveLetter, const std::string& devicePath, int share) override;
    // Takes a _STR_USBCMD_INIT.
    int Init(void* initBlock) override;
    void CloseDevice() override;
    int IdentifyDevice(BYTE* out, DWORD length) override;
    int ReadExtStatus(BYTE*, DWORD) override { return 1; }
    int ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) override;
    int WriteBuffer(BYTE* request, BYTE* data, DWORD length) override;
    int ReadBuffer(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteBufferEx(BYTE* selector, BYTE* data, DWORD length) override;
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

    DWORD ScrambleFlag() const { return scramble_; }

  private:
    // Sends cdb; on failure the same CDB with each fall-back opcode in turn.
    int SendWithFallback(DWORD direction, BYTE cdb[16], std::initializer_list<BYTE> fallbacks, BYTE* data,
                         DWORD length);
    int FlashCmd(DWORD direction, BYTE* request, BYTE* data, DWORD length);
    int InfoFamily0(const BYTE* r, BYTE* buffer, DWORD length);
    int InfoFamily1(const BYTE* r, BYTE* buffer, DWORD length);

    DWORD scramble_ = 0;
};
