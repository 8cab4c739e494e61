// The scan stage of the flows: the configured SCAN_TYPE picks how the drive's
// bad blocks and per-LUN data reach the device-information records, mostly by
// running one of the Lua scan scripts named in
// \public\Script\scanScriptPath.ini; SaveDevInfo stores the records back
// through another script.
//
// Every object of a stage lives on the calling thread for one call. The steps
// that belong to other parts of the flows (the pre-stages before a script,
// the record steps after one, the stages of scan types 3, 5 and 7) are
// virtual: where this station does not have them yet they record error
// index 160 and fail the stage, so nothing passes without what it asks; tests
// reach the branches behind them by overriding.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"
#include "production/BadBlkInherit.h"

class CBaseFlashConf;
class CCodeManage;
class CLogManage;
class CMultiProduction;
class CSSDErrorCode;
class CSlcBlkTable;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;
namespace scan {
class ITableEnvir;
}

namespace scanstage {
constexpr const char* SECTION = "SCAN_SCRIPT_FILE";
constexpr DWORD BUFFER_CLEAR_ADDR = 0x453A80;
constexpr DWORD BUFFER_CLEAR_LEN = 27008;
constexpr WORD BUFFER_CLEAR_SECTORS = 53;
}  // namespace scanstage

// The script of a scanScriptPath.ini key: the value without its first three
// characters, below the tool root, as its temporary text copy when there is
// one. False (and no path) for a missing key or a path that does not resolve
// inside the tool root's public\Script.
bool GetScanScriptPath(const std::string& key, std::string& path);

// The folder plug-ins write into for a port: <tool>\UI_3\log\<logName> when
// [DEBUG] LOG_OUTPUT_MODE is 0, else empty.
std::string GetScanPortLogDir(const std::string& logName);

// What a stage works on; everything belongs to the calling flow.
struct ScanStageInputs {
    CCodeManage* code = nullptr;
    CBaseFlashConf* flash = nullptr;
    CSSDErrorCode* err = nullptr;        // the flow's error store
    _STR_DEVICE_INFO* devA = nullptr;    // normal mode
    _STR_DEVICE_INFO* devB = nullptr;    // SLC mode
    CMultiProduction* mp = nullptr;      // disk record: port, disk number, command object
    std::string logName;                 // the port's log name
    CLogManage* log = nullptr;           // the flow's log
    const _STR_EXTEND_FLASH_INFO* ext = nullptr;
    scan::ITableEnvir* tabEnvir = nullptr;  // the flow's table environment
    CSlcBlkTable* slcTable = nullptr;    // the flow's SLC block numbers (scan type 6)
    BufferTable* wearTable = nullptr;    // the flow's wear tables (scan type 6)
    // The random bad blocks' seed; 0 takes a non-deterministic one.
    std::uint32_t randomSeed = 0;
};

class CScanStage {
public:
    explicit CScanStage(const ScanStageInputs& in) : m_in(in) {}
    virtual ~CScanStage() = default;

    // 1 when the stage passed, 0 when it failed (the flow then records 5).
    int RunScanScripts();
    // Runs the SAVE_DEVINFO_SCAN script; its outcome is not used.
    void SaveDevInfo();

protected:
    // SCAN_TYPE as the settings give it.
    virtual BYTE ScanType() const;
    // Steps of other parts: true when done. The defaults record 160 (where
    // the step would run) and fail.
    virtual bool ShallowGrimpell();
    virtual bool GoCacheScan();
    virtual int TableListStage();         // scan type 3: 1 pass, 0 fail
    virtual bool RestoreTableLists();     // scan type 2: both records restored from the drive
    virtual int RdtResultStage();         // scan type 5
    virtual int InheritStage();           // scan type 7
    // Scan type 6: SLC block numbers and wear table from record B into the
    // flow's tables; false (no error code) when either cannot be taken.
    virtual bool DevInfoRecordSteps();
    // ENABLE_RANDOM_BADBLK: RANDOM_BADBLK_NUM marks on record A, then the
    // records merged; false when that failed.
    virtual bool RandomBadBlocks();

    // Records (key, code) and, for a drenvik index, the index.
    void Record(const std::string& key, short code);
    void RecordIndex(short index);
    void RecordCodeError();
    int Unbuilt(const char* step);

    ScanStageInputs m_in;
};
