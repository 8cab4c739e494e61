// Scan devices: the thin objects through which scan plug-ins and the blank
// check reach the drive while it runs its scan firmware. A device owns no
// protocol: each operation forwards to one operation of the port's command
// object and, when that fails, copies the command object's first error into
// the device's own store, so the caller can ask the device why.
//
// The virtual operations keep their declaration order: plug-ins are built
// against it. The unnamed placeholders only keep their arity and constant
// results. A device is used by the one production thread that built it.
#pragma once

#include <string>

#include "common/ErrorCode.h"
#include "platform/wintypes.h"

namespace scan {

// The common base: one error store.
class CBaseDev {
  public:
    virtual ~CBaseDev() = default;
    std::string GetFirstErrorKey() const { return m_ErrorCode.GetFirstErrorKey(); }
    short GetFirstErrorCode() const { return m_ErrorCode.GetFirstErrorCode(); }
    short GetLastErrorCode() const { return m_ErrorCode.GetLastErrorCode(); }

  protected:
    CErrorCode m_ErrorCode;
};

// What a normal-scan plug-in sees (the fourth argument of Scan).
class CNorScanBaseDev {
  public:
    virtual ~CNorScanBaseDev() = default;
    // The largest number of bytes one data transfer may carry.
    virtual DWORD GetMaxDataLen() { return 0; }
    virtual int ScanDataOut(BYTE* block, BYTE* data, DWORD length) = 0;
    virtual int ScanDataIn(BYTE* block, BYTE* buffer, DWORD length) = 0;
    virtual int ScanParamOp1(BYTE* param, BYTE* buffer, DWORD length) = 0;
    virtual int ScanParamOp2(BYTE* param, BYTE* buffer, DWORD length, DWORD unused) = 0;
    virtual int Placeholder5(BYTE*, BYTE*, DWORD) = 0;
    // Erase and other block commands: command out, status or data back.
    virtual int SendScanCmd(BYTE* block, BYTE* buffer, DWORD length) = 0;
    virtual int Placeholder7(BYTE*, BYTE*, DWORD, DWORD) = 0;
    virtual int Placeholder8(BYTE*, BYTE*, DWORD) = 0;
    virtual int Placeholder9(BYTE*, BYTE*, DWORD) = 0;
    virtual int Placeholder10(BYTE*, BYTE*, DWORD) = 0;
    virtual int Placeholder11(BYTE*, DWORD) = 0;
    virtual int Placeholder12(BYTE*, BYTE*, DWORD, DWORD) { return 0; }
    virtual int Placeholder13(BYTE*, BYTE*, DWORD, DWORD) { return 0; }
    virtual int Placeholder14(BYTE*, DWORD) { return 0; }
    virtual int Placeholder15(BYTE*, BYTE*, DWORD, DWORD) { return 0; }
    virtual int Placeholder16(BYTE*, BYTE*, DWORD, DWORD) { return 0; }
    virtual int Placeholder17(BYTE*, BYTE*, DWORD, DWORD) { return 0; }
};

// What a pre-scan plug-in sees (the first argument of its Scan).
class CPreScanBaseDev {
  public:
    virtual ~CPreScanBaseDev() = default;
    virtual int ScanDataIn(BYTE* block, BYTE* buffer, DWORD length) = 0;
    virtual int ScanParamOp2(BYTE* param, BYTE* buffer, DWORD length) = 0;
    virtual int ScanDataOut(BYTE* block, BYTE* data, DWORD length) = 0;
    virtual int ScanParamOp1(BYTE* param) = 0;
    virtual int SendScanCmd(BYTE* block, BYTE* buffer, DWORD length) = 0;
    virtual int SendScanCmd2(BYTE* block, BYTE* buffer, DWORD length) = 0;
};

}  // namespace scan
