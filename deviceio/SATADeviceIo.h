// The SATA family of device-I/O objects: ATA commands carried by SAT ATA
// PASS-THROUGH(12) CDBs (type 0), plain READ(10)/WRITE(10) for bridges that
// translate only those (type 1), and ATA task files (types 2 and 3, sent as
// SAT ATA PASS-THROUGH(16) with the registers read back). All of them take
// the 15-byte vendor block as their command record and know the main
// controller's vendor-mode sequence.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>

#include "deviceio/DeviceIo.h"

namespace ZelSATADevIo {

using ZelDeviceIo::CDeviceIo;

// SAT protocol of an ATA command, 0xFF when the command is not known.
BYTE AtaProtocolOf(BYTE ataCommand);
// The protocol an ATA command goes with for a data phase in dir: its own
// from the map; non-data without data; PIO by direction for commands the
// map lists without data or does not know; DMA for the map's Ultra DMA
// commands. 0xFF when a command that moves data has none.
BYTE AtaProtocolFor(BYTE ataCommand, plat::DataDir dir);
// Whether the command goes in a 48-bit task file: 48-bit commands always,
// commands the map does not know when the 48-bit flag is set (and the
// command is not one of the fixed ones).
bool UsesExt48TaskFile(BYTE ataCommand, bool ext48, bool fixed);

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

    // Sends one command for a piece of a transfer into or from buffer on dev
    // (null when the object is closed); moved: the bytes the device moved.
    // False (first error recorded) when it failed. A reference to the
    // caller's callable, which outlives the SendPieces call it is given to:
    // every command goes through one, and a copy or an allocation each time
    // would be waste.
    class PieceSender {
      public:
        template <class F>
            requires(!std::same_as<std::remove_cvref_t<F>, PieceSender>)
        PieceSender(F&& f)  // NOLINT(google-explicit-constructor): takes the lambda in place
            : obj_(static_cast<const void*>(&f)), call_([](const void* o, plat::IPassThrough* dev,
                                                           const SataTransfer& piece, BYTE* buffer, DWORD& moved) {
                  return (*static_cast<std::remove_reference_t<F>*>(const_cast<void*>(o)))(dev, piece, buffer, moved);
              }) {}
        bool operator()(plat::IPassThrough* dev, const SataTransfer& piece, BYTE* buffer, DWORD& moved) const {
            return call_(obj_, dev, piece, buffer, moved);
        }

      private:
        const void* obj_;
        bool (*call_)(const void*, plat::IPassThrough*, const SataTransfer&, BYTE*, DWORD&);
    };
    // The sectors one request may carry by dev's transfer limit (given back
    // in limitBytes, 0 when none is known or there is no device).
    static DWORD SectorsPerCommand(const plat::IPassThrough* dev, DWORD* limitBytes);
    // Sends t through one: in one command when it fits the device's limit,
    // else, for a plain sector read or write (splittable, no vendor sector in
    // its range), in pieces that fit it and formMax, the sectors the
    // command's count field carries; anything else above the limit fails at
    // once (first error 1, a log line naming the limit). Copies data-in out
    // at the end; a drive inside the process reads into data directly when
    // it holds exactly the transfer (after a failure it may hold part of it).
    // A piece that moved fewer bytes than it carries fails (a plain read or
    // write after one more try) with FailedTransferCode and a log line
    // naming the bytes asked and moved.
    // unit: the sectors of one logical block; pieces are whole blocks.
    // The device is taken once for the whole transfer (dev, null when the
    // object is closed) and handed to one for every piece.
    int SendPieces(const SataTransfer& t, bool splittable, DWORD formMax, PieceSender one, BYTE* data,
                   DWORD dataLen, DWORD unit = 1);
    // The first error of a transfer that failed at the device.
    virtual DWORD FailedTransferCode() const { return ZelDeviceIo::DEVIO_ERR_IO_CONTROL; }
    void LogShortTransfer(const SataTransfer& piece, DWORD moved);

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
    // Sends one CDB of cdbLen bytes for the transfer with buffer as its data;
    // a failed call or a command the kernel or the device refused gives
    // first error 0x10001.
    bool SendCdb(plat::IPassThrough* dev, const BYTE* cdb, BYTE cdbLen, const SataTransfer& t, BYTE* buffer,
                 DWORD& moved);
    enum class Fixed { Smart, Identify, Trim };
    int SendFixed(Fixed which, BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen);
};

// Type 1: READ(10)/WRITE(10) with the low 16 address bits, for bridges that
// pass nothing else.
class CScsiDirectDeviceIo : public CScsiDeviceIo {
  public:
    int SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;
    // The record's 512-byte sectors as logical blocks of sectorsPerBlock
    // sectors each (the caller checked that they divide exactly).
    static void BuildCdb(const SataTransfer& t, BYTE cdb[10], DWORD sectorsPerBlock = 1);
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
    // command and features. The form follows the command (UsesExt48TaskFile),
    // the protocol too (AtaProtocolFor). False (with a log line) when the LBA
    // range or the count does not fit the task file, or a data command has
    // no data.
    static bool BuildRequest(const SataTransfer& t, bool ext48, bool fixed, BYTE command, BYTE features,
                             plat::AtaRequest& out);
    // The first error for a returned status/error pair; 0 when the status
    // reports no error (neither ERR nor DF). ERR picks the code by the error
    // register's bits; DF, or ERR with none of them, gives 0x20001.
    static DWORD StatusError(BYTE status, BYTE error);

  protected:
    explicit CAtaTaskFileIo(bool buffered) : buffered_(buffered) {}
    int Send(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen, bool fixed, BYTE command, BYTE features,
             DWORD scale);
    bool SendOne(plat::IPassThrough* dev, const plat::AtaRequest& req, BYTE* buffer, DWORD& moved);
    DWORD FailedTransferCode() const override { return ZelDeviceIo::DEVIO_ERR_ATA_REQUEST; }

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
