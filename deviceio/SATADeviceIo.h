// The SATA family of device-I/O objects: ATA commands carried by SAT ATA
// PASS-THROUGH(12) CDBs (type 0), plain READ(10)/WRITE(10) for bridges that
// translate only those (type 1), and ATA task files (types 2 and 3, sent as
// SAT ATA PASS-THROUGH(16) with the registers read back). All of them take
// the 15-byte vendor block as their command record and know the main
// controller's vendor-mode sequence.
#pragma once

#include <memory>

#include "deviceio/DeviceIo.h"

namespace ZelSATADevIo {

using ZelDeviceIo::CDeviceIo;

// SAT protocol of an ATA command, 0xFF when the command is not known.
BYTE AtaProtocolOf(BYTE ataCommand);

// What a command record asks for, checked and sized.
struct SataTransfer {
    DWORD direction = 0;   // 1 from the drive, 0 to the drive
    BYTE ataCmd = 0;
    BYTE subCode = 0;
    ULONGLONG lba = 0;
    DWORD length = 0;      // data phase in bytes, a multiple of 512
    DWORD sectors = 0;
};

class CSATADeviceIo : public CDeviceIo {
  public:
    CSATADeviceIo();
    ~CSATADeviceIo() override;

    int EnterVendorMode() override;
    int SendVendorNullCmd() override;
    int IsVendorMode() override;
    int IsNormalMode() override;

    // One pass-through call, timed: when it took more whole seconds than the
    // time-out (or the kernel gave up on it), first error 3 and 0. Returns 1
    // when the device answered.
    virtual int IoControlTimed(plat::IPassThrough& dev, const plat::ScsiRequest& req, plat::ScsiResult& res);
    virtual int AtaControlTimed(plat::IPassThrough& dev, const plat::AtaRequest& req, plat::AtaResult& res);

    bool HasBuffer() const { return m_pBuffer != nullptr; }

  protected:
    // Checks the record (first error 240), sizes the data phase from the
    // record's tail and the data, scaled by scale (first error 1 when it does
    // not fit the buffer), and for direction 0 fills the buffer with the tail,
    // the data and zero padding.
    bool PrepareTransfer(const BYTE* cmd, DWORD cmdLen, const BYTE* data, DWORD dataLen, DWORD scale,
                         SataTransfer& t);
    // After a data-in request: bytes the device did not send read as zero,
    // then the caller's dataLen bytes are copied out (first error 2 without a
    // destination).
    bool CopyOut(const SataTransfer& t, DWORD transferred, BYTE* data, DWORD dataLen);
    // One single-sector read of a vendor address through this class's SendRaw.
    bool VendorRead(ULONGLONG lba, BYTE* sector);
    // The result of a timed call that began at startMs and ended with status.
    int TimedResult(ULONGLONG startMs, plat::PtStatus status);

    BYTE* m_pBuffer = nullptr;  // DEVIO_BUFFER_SIZE bytes, 4096-aligned
};

// Type 0: SAT ATA PASS-THROUGH(12).
class CScsiDeviceIo : public CSATADeviceIo {
  public:
    CScsiDeviceIo();
    int SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;
    int SmartReadCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;
    int IdentifyCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;
    int TrimCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;

    // The CDB that SendRaw sends for a checked transfer.
    static void BuildSendRawCdb(const SataTransfer& t, BYTE cdb[12]);

  protected:
    // Sends one CDB of cdbLen bytes for the transfer (failed call: first error 0x10001).
    int SendCdb(const BYTE* cdb, BYTE cdbLen, const SataTransfer& t, BYTE* data, DWORD dataLen);
    enum class Fixed { Smart, Identify, Trim };
    int SendFixed(Fixed which, BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen);
};

// Type 1: READ(10)/WRITE(10) with the low 16 address bits, for bridges that
// pass nothing else.
class CScsiDirectDeviceIo : public CScsiDeviceIo {
  public:
    int SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;
    static void BuildCdb(const SataTransfer& t, BYTE cdb[10]);
};

// Types 2 and 3: ATA task files. The two differ in how much they clear before
// a request and in how the buffered one sizes a trim's range list.
class CAtaTaskFileIo : public CSATADeviceIo {
  public:
    int SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;
    int SmartReadCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;
    int IdentifyCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;
    int TrimCmd(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;

    // The task-file request for a checked transfer; fixed commands replace
    // command and features and always go as 28-bit DMA.
    static plat::AtaRequest BuildRequest(const SataTransfer& t, bool ext48, bool fixed, BYTE command,
                                         BYTE features);
    // The first error for a returned status/error pair; 0 when the status
    // reports no error.
    static DWORD StatusError(BYTE status, BYTE error);

  protected:
    explicit CAtaTaskFileIo(bool buffered) : buffered_(buffered) {}
    int Send(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen, bool fixed, BYTE command, BYTE features,
             DWORD scale);

  private:
    bool buffered_;
};

class CAtaDeviceIo : public CAtaTaskFileIo {
  public:
    CAtaDeviceIo() : CAtaTaskFileIo(true) {}
};

class CAtaDirectDeviceIo : public CAtaTaskFileIo {
  public:
    CAtaDirectDeviceIo() : CAtaTaskFileIo(false) {}
};

}  // namespace ZelSATADevIo
