// The I/O driver interface of the mirror-data library. The analysers never
// talk to the drive themselves: they describe each flash or RAM access as a
// MirrorDataMgrDef::_RWE_REQUEST and hand it to a driver. CRealIODriver
// serves a real drive through the caller's CBasicCMD, CSimIODriver the
// station's simulated drive and its snapshot files; CDriverFactor picks one.
//
// A driver is used by one thread (its facade's). Every failure is a false
// result; buffers a failed read allocated are freed before it returns.
#pragma once

#include <string>
#include <vector>

#include "mirrordata/MirrorDataDef.h"

namespace osmerel {

class CIODriver {
  public:
    CIODriver() = default;
    CIODriver(const CIODriver&) = delete;
    CIODriver& operator=(const CIODriver&) = delete;
    virtual ~CIODriver() = default;

    // A set of type-5 requests as one multi-plane operation.
    virtual e_Bool MultiPageWrite(std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs) = 0;
    virtual e_Bool Write(MirrorDataMgrDef::_RWE_REQUEST& req) = 0;
    virtual e_Bool MultiPageRead(std::vector<MirrorDataMgrDef::_RWE_REQUEST>& reqs) = 0;
    virtual e_Bool Read(MirrorDataMgrDef::_RWE_REQUEST& req) = 0;
    // Parameter blocks into the environment: the read settings, the 852-byte
    // flash-descriptor block and the 5208-byte LDPC matrix block.
    virtual void SetReadSetting(const READ_SETTING* setting) = 0;
    virtual void SetFdlParam(const BYTE* fdl) = 0;
    virtual void SetLdpcMatrix(const BYTE* matrix) = 0;
    // Sends the analysis environment (FDL block and matrix) to the drive.
    virtual e_Bool SendAnalyzeEnvir() = 0;
    // The next SendAnalyzeEnvir sends, whatever the driver last sent.
    virtual void ForgetSentEnvir() {}
    // The environment's geometry: data bytes per DMA unit, units per read,
    // user-data bytes per unit (normal and multi-plane).
    virtual DWORD GetDataUnitSize() = 0;
    virtual DWORD GetUnitsPerRead() = 0;
    virtual DWORD GetUserDataSize() = 0;
    virtual DWORD GetUserDataSizeEx() = 0;
    // Replaces both models in the driver and its environment.
    virtual void SetChCeModel(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce) = 0;
    virtual e_Bool IsRealDriver() = 0;
    // The command object's change count (CBasicCMD::GetChangeCount), moved on
    // also by every parameter the driver is given: what a caller compares to
    // know that a read now would read as before. False when there is none.
    virtual bool GetChangeCount(ULONGLONG& count) {
        (void)count;
        return false;
    }
    // While on, a split read takes a page piece from the driver's previous
    // split read when it asks with the very same command block and nothing
    // was sent to the drive since: a load of table clusters, several to a
    // page, reads each page piece once. Off drops what was kept.
    virtual void KeepReadPieces(bool on) { (void)on; }
    // Records code under the part name "TarqCMD" in the driver's error store.
    virtual void SetCmdError(WORD code) = 0;
    virtual WORD GetFirstErrorCode() = 0;
    virtual std::string GetPartNameOfFirstErr() = 0;
};

// Keeps a driver's read pieces for the life of one load.
class ScopedKeptPieces {
  public:
    explicit ScopedKeptPieces(CIODriver* driver) : m_pDriver(driver) {
        if (m_pDriver != nullptr) m_pDriver->KeepReadPieces(true);
    }
    ~ScopedKeptPieces() {
        if (m_pDriver != nullptr) m_pDriver->KeepReadPieces(false);
    }
    ScopedKeptPieces(const ScopedKeptPieces&) = delete;
    ScopedKeptPieces& operator=(const ScopedKeptPieces&) = delete;

  private:
    CIODriver* m_pDriver;
};

}  // namespace osmerel
