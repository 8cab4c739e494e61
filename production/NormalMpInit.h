// The normal MP flow's initialisation: the run's inputs kept (or restored
// for a recurrence), the configuration checked against the drive and the
// controller, and every working object of the run brought up in a fixed
// order. Runs on the port's production thread inside the normal flow.
//
// The objects of later parts of the station (the mirror-data manager, the
// table environment, the table writer, the advance-data and address
// managers) are reached through virtual steps: where the station does not
// have them yet the step records error index 160 and the initialisation
// fails, so nothing passes without what it asks; tests reach the steps
// behind them by overriding.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CBaseFlashConf;
class CCodeManage;
class CFDLFactory;
class CLogManage;
class CMultiProduction;
class CSSDErrorCode;
struct T_LDPC_CODER;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;
struct _STR_FLASH_PARAM;

// Everything belongs to the calling flow.
struct NormalMpInitInputs {
    CLogManage* log = nullptr;
    CBaseFlashConf* flash = nullptr;
    _STR_FLASH_PARAM* flashParam = nullptr;  // the flow's 316-byte copy
    _STR_EXTEND_FLASH_INFO* ext = nullptr;
    CCodeManage* code = nullptr;
    _STR_DEVICE_INFO* slc = nullptr;
    _STR_DEVICE_INFO* normal = nullptr;
    CFDLFactory* fdl = nullptr;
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
    // The mirror-data manager of the run; rewriteModels: the drive's own
    // channel and CE models replace the record's (SCAN_TYPE 7).
    virtual bool CreateMirrorDataMgr(bool rewriteModels);
    // The table environment of the MP kind, created and sent to the drive
    // (in the write-table code); false records its own error first.
    virtual bool CreateTableEnvir();
    virtual bool InitTableEnvir();
    // The table writer, advance-data and address managers; their results
    // do not stop the run.
    virtual void InitWorkingObjects() {}

    int Unbuilt(const char* step);
    bool Fail(short index, const std::string& text, int line);
    void Trace(const std::string& text);

    NormalMpInitInputs m_in;
    bool m_unbuilt = false;
};
