// Command set of the USB-bridge controllers reached through the tunnel: each
// vendor command travels as a 512-byte header sector (the card-reader packet
// with the 32-byte command block) in a WRITE(10), with its data behind it; a
// command that returns data reads the status sector and the data back with a
// READ(10) of the same sector. Both transfers carry the tunnel's vendor tag
// in CDB bytes 9 to 12, and the sector address is drawn at random for each
// command.
#pragma once

#include <array>

#include "deviceio/UsbCmdCommon.h"

// A tunnel command block (little-endian fields).
struct TunnelBlock {
    std::array<BYTE, 32> b{};

    TunnelBlock(BYTE code, BYTE sub) {
        b[3] = code;
        b[4] = sub;
    }
    TunnelBlock& Dir(BYTE v) { b[2] = v; return *this; }
    TunnelBlock& At5(BYTE v) { b[5] = v; return *this; }
    TunnelBlock& Sectors(WORD v) { CdbFields::PutLe16(&b[6], v); return *this; }
    TunnelBlock& P1(DWORD v) { CdbFields::PutLe32(&b[8], v); return *this; }
    TunnelBlock& P2(DWORD v) { CdbFields::PutLe32(&b[12], v); return *this; }
    TunnelBlock& P3(DWORD v) { CdbFields::PutLe32(&b[16], v); return *this; }
    TunnelBlock& P4(DWORD v) { CdbFields::PutLe32(&b[24], v); return *this; }
    TunnelBlock& Tag(WORD v) { CdbFields::PutLe16(&b[0], v); return *this; }
    WORD SectorCount() const { return CdbFields::GetLe16(&b[6]); }
};

// The 512-byte header sector of a block at a tunnel address.
void BuildTunnelHeader(TunnelBlock block, DWORD address, BYTE header[512]);

class CFennCMD : public CUsbCmdCommon {
  public:
    // Text in the controller firmware's identify answer.
    static constexpr const char* kFirmwareSignature = "TARNWICK-HASK";
    // Start of the scan firmware's identify answer.
    static constexpr const char* kScanSignature = "TARNWICK-HASK-CORVANTSCAN V1.00";
    // Largest scan-firmware image.
    static constexpr DWORD kMaxImage = 204800;
    static constexpr int kMaxStatusQueries = 41;
    static constexpr DWORD kPollPauseMs = 500;

    static _STR_USB_CMD_INIT InitBlock(const std::string& name) { return {0x40000, 1, name}; }

    CFennCMD() = default;
    ~CFennCMD() override;

    int OpenDevice(int diskNumber, const std::string& devicePath, int share) override;
    int OpenLogDevice(int driveLetter, const std::string& devicePath, int share) override;
    // Takes a _STR_USB_CMD_INIT.
    int Init(void* initBlock) override;
    // Closes the drive unless it answers with the controller firmware's
    // identify (a drive that runs it stays open) and closing was not armed.
    void CloseDevice() override;
    int IdentifyDevice(BYTE* out, DWORD length) override;
    int ReadExtStatus(BYTE*, DWORD) override { return 0; }
    int ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) override;
    int WriteBuffer(BYTE* address, BYTE* data, DWORD length) override;
    int ReadBuffer(BYTE*, BYTE*, DWORD) override { return 0; }
    int WriteBufferEx(BYTE*, BYTE*, DWORD) override { return 0; }
    int WriteParam(BYTE*, BYTE*, DWORD) override { return 0; }
    int ReadParam(BYTE*, BYTE*, DWORD) override { return 0; }
    int WriteFlash(BYTE* request, BYTE* data, DWORD length) override;
    int ReadFlash(BYTE* request, BYTE* buffer, DWORD length) override;
    int ExecFlashCmd(BYTE* request, BYTE* buffer, DWORD length) override;
    int ReadInfoBlock(BYTE* request, BYTE* buffer, DWORD length) override;
    int ReadInfoBlockEx(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteEx(BYTE* request, BYTE* buffer, DWORD length) override;
    int ReadEx(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteRawCmd(BYTE* rawCommand, BYTE* data, DWORD length) override;
    int ReadRawCmd(BYTE* rawCommand, BYTE* buffer, DWORD length) override;
    int GetCapacity(DWORD*) override { return 0; }
    int LockVolume(int) override { return 0; }
    int ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) override;
    int ReopenDevice(DWORD, DWORD, int) override { return 0; }

    int FlashCommandMode() const { return flashMode_; }
    bool CloseArmed() const { return closeArmed_ != 0; }

  private:
    // Sends the header and len bytes of data in one WRITE(10).
    int TunnelWrite(TunnelBlock block, const BYTE* data, DWORD length);
    // Sends the header, reads the status sector and the reply into a buffer
    // of replySize bytes, checks the status sector's trailer and copies len
    // bytes from reply byte dataOffset. Refused when the reply does not fit.
    int TunnelRead(TunnelBlock block, DWORD replySize, DWORD dataOffset, BYTE* out, DWORD length);
    // A single-sector command: a 1024-byte reply buffer.
    int ReadSingle(TunnelBlock block, DWORD dataOffset, BYTE* out, DWORD length);
    // One status byte (0xF3/0x06); false when the query failed.
    bool QueryStatus(BYTE& status);
    // After a write: fails (2 in out[0]) when the status has the bit.
    int CheckStatusBit(BYTE bit, BYTE* out);
    int InfoRead(BYTE sub, const BYTE* request, BYTE* buffer, DWORD length);
    int DownloadScanFirmware(const BYTE* image, DWORD length);
    int PollCompletion(BYTE* buffer, DWORD length);
    bool HasDevice() const { return !holder_.Empty(); }

    int flashMode_ = 0;
    DWORD closeArmed_ = 0;
};
