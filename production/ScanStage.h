// The scan stage of the flows: the configured SCAN_TYPE picks how the drive's
// bad blocks and per-LUN data reach the device-information records, mostly by
// running one of the Lua scan scripts named in
// \public\Script\scanScriptPath.ini; SaveDevInfo stores the records back
// through another script.
//
// Every object of a stage lives on the calling thread for one call. The
// steps around a script (the pre-stages, the record steps after one, the
// stages of scan types 2, 3, 5 and 7) are virtual so that tests can reach
// the branches behind them.
//
// The inheritance scan of the RDT download flow is this same stage with an
// owner (ScanStageInputs::inheritOwner): its errors go to the owner's store,
// the environments get a fresh extended record, and what follows a passing
// script differs (see RunStage).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "common/SettingRecords.h"
#include "platform/wintypes.h"
#include "production/BadBlkInherit.h"
#include "scan/RdtInfoManage.h"

class C4KAlgMirrorDataMgr;
class CBaseFlashConf;
class CCodeManage;
class CTarqAdvanceDataManager;
class CLogManage;
class CMultiProduction;
class CErrorCode;
class CSlcBlkTable;
struct _STR_DEVICE_INFO;
struct UNIVERSAL_DISK_PARAM_T;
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

// A port's log folder: "<tool>\UI_3\log\<name>".
std::string GetPortLogDir(const std::string& name);

// The folder plug-ins write into for a port: <tool>\UI_3\log\<logName> when
// [DEBUG] LOG_OUTPUT_MODE is 0, else empty.
std::string GetScanPortLogDir(const std::string& logName);

// The port's RDT result record: the 220-byte counter block, then the
// bad-block summary the result views show.
struct RdtResultRecord {
    _STR_RDT_PARAM counters{};
    BYTE summary[3160] = {};
};
static_assert(sizeof(RdtResultRecord) == 3380);

// What a stage works on; everything belongs to the calling flow.
struct ScanStageInputs {
    CCodeManage* code = nullptr;
    CBaseFlashConf* flash = nullptr;
    CErrorCode* err = nullptr;           // the flow's error store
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
    // Scan types 2, 3, 5 and 7: the drive's tables and advance data.
    C4KAlgMirrorDataMgr* mirror = nullptr;   // may be null
    CTarqAdvanceDataManager* adv = nullptr;
    const BufferTable* advanceRdt = nullptr; // the advance RDT data the flow gathered
    RdtResultRecord* rdtResult = nullptr;    // scan type 5
    std::vector<_STR_RDT_INFO_BLK>* rdtList = nullptr;       // scan type 5: the RDT block list
    std::vector<inherit::RunTimeEntry>* blockList = nullptr;  // scan type 7: the inherited blocks
    // Set: the inheritance scan of this owner.
    CBadBlkInherit* inheritOwner = nullptr;
};

class CScanStage {
public:
    explicit CScanStage(const ScanStageInputs& in) : m_in(in) {}
    virtual ~CScanStage() = default;

    // 1 when the stage passed, 0 when it failed (the flow then records 5).
    int RunScanScripts();
    // The stage of one scan type after the pre-stages. With an inheritance
    // owner: types 0, 1, 2, 4 and 6 only; type 2 restores without the
    // table-code switch; type 6 keeps its folder in the owner and loads
    // MaxSlcBlk.bin and WearTab.bin from it; no random bad blocks, record
    // steps or buffer clearing follow a passing script.
    int RunStage(BYTE type);
    // Runs the SAVE_DEVINFO_SCAN script; its outcome is not used.
    void SaveDevInfo();

protected:
    // SCAN_TYPE as the settings give it.
    virtual BYTE ScanType() const;
    virtual bool ShallowGrimpell();
    virtual bool GoCacheScan();
    virtual int TableListStage();         // scan type 3: 1 pass, 0 fail
    // Scan type 2: both records restored from the drive (no error recorded
    // when they cannot be).
    virtual bool RestoreTableLists();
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
    // The drive's user-data parameters; null without a mirror-data manager
    // or when they cannot be read.
    std::unique_ptr<UNIVERSAL_DISK_PARAM_T> ReadUdp();
    // Both records restored from the drive's advance data.
    bool RestoreBoth(const UNIVERSAL_DISK_PARAM_T* udp);
    int Fail(short index, const std::string& text, int line);

    ScanStageInputs m_in;
};
