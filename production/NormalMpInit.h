// The normal MP flow's initialisation: the run's inputs kept (or restored
// for a recurrence), the configuration checked against the drive and the
// controller, and every working object of the run brought up in a fixed
// order. Runs on the port's production thread inside the normal flow.
//
// The working objects are reached through virtual steps, so that tests can
// put stand-ins in their place: the mirror-data manager, the table
// environment (a simulated one for MP kind 6), the table writer and the
// address manager.
#pragma once

#include <memory>
#include <string>

#include "platform/wintypes.h"

class C4KAlgMirrorDataMgr;
class CAddrManagerBasic;
class CBaseFlashConf;
class CCodeManage;
class CFDLFactory;
class CLogManage;
class CMultiProduction;
class CSSDErrorCode;
class CTarqAdvanceDataManager;
class CWrAlgTabManage;
struct T_LDPC_CODER;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;
struct _STR_FLASH_PARAM;
namespace scan {
class ITableEnvir;
}

// Everything belongs to the calling flow.
struct NormalMpInitInputs {
    CLogManage* log = nullptr;
    CBaseFlashConf* flash = nullptr;
    _STR_FLASH_PARAM* flashParam = nullptr;  // the flow's 316-byte copy
    _STR_EXTEND_FLASH_INFO* ext = nullptr;
    CCodeManage* code = nullptr;
    _STR_DEVICE_INFO* slc = nullptr;
    _STR_DEVICE_INFO* normal = nullptr;
    CFDLFactory* fdl = nullptr;  // its current descriptor is the environment's
    C4KAlgMirrorDataMgr** mirror = nullptr;                   // the flow's holder
    std::unique_ptr<scan::ITableEnvir>* tabEnvir = nullptr;  // the flow's holder
    CWrAlgTabManage* writer = nullptr;
    CTarqAdvanceDataManager* adv = nullptr;  // the primary one
    CAddrManagerBasic* addr = nullptr;
    T_LDPC_CODER* ldpc = nullptr;
    CSSDErrorCode* err = nullptr;
    CMultiProduction* mp = nullptr;
    std::string logName;
    BYTE* out16 = nullptr;  // the B0KB layer reply
};

class CNormalMpInit {
public:
    explicit CNormalMpInit(const NormalMpInitInputs& in) : m_in(in) {}
    virtual ~CNormalMpInit() = default;

    // True when every step passed; otherwise the failing step's index is
    // recorded (the flow adds 56).
    bool NormalMpInit();
    // The configuration against the drive: disk-parameter correction (1)
    // and the configured capacity (71).
    bool NormalMpCfgIsValid();

protected:
    // The mirror-data manager of the run into the flow's holder;
    // rewriteModels: the drive's own channel and CE models replace the
    // record's (SCAN_TYPE 7).
    virtual bool CreateMirrorDataMgr(bool rewriteModels);
    // The table environment of the MP kind into the flow's holder.
    virtual bool CreateTableEnvir();
    // Sends the held environment to the drive (in the write-table code);
    // false (no environment, or refused) records the environment's own
    // error first when it has one.
    virtual bool InitTableEnvir();
    // The table writer, the advance-data manager and the address manager;
    // their results do not stop the run.
    virtual void InitWorkingObjects();

    bool Fail(short index, const std::string& text, int line);
    void Trace(const std::string& text);

    NormalMpInitInputs m_in;
};
