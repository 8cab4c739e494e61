// The normal MP flow of one run and the closing sequence the NAND download
// flows share. The flow owns every object of the run and releases it on
// every exit path; a failing step records its index and ends the flow
// through the closing sequence.
//
// The flow's opening with the SMART summary of an inheriting run,
// initialisation, the advance RDT information, its checks and the BIN
// grading of an RDT test drive, per-CE checks, the scan of every kind, the
// bad-block picture, the checks after it (the cache read-back speed among
// them), the scan report, the saved device information and the RDT
// statistics line; then the boot (SPI and NAND), the drive's GUID, the
// advance data, the tables and UDP images, the backup then the official
// table set, the SATA log, the SMART check, the write report and the FAT
// formatting. The factory methods let tests put stand-ins in the places of
// working objects.
#pragma once

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "production/CeStatusCheck.h"
#include "production/BadBlkInherit.h"
#include "production/NormalMpInit.h"
#include "production/ScanStage.h"

class CAddrManagerBasic;
class IFatFormatter;
class CCodeManage;
class CFDLFactory;
class CFlashMpLog;
class CLogManage;
class CSlcBlkTable;
class CTarqAdvanceDataManager;
class CWrAlgTabManage;
struct T_LDPC_CODER;
struct _STR_BAD_BLK_ITEM;
struct _STR_RDT_INFO_BLK;
class CMultiProduction;
class CSSDErrorCode;
struct _STR_DEVICE_INFO;
struct _STR_DRIVE_GUID;
struct _STR_EXTEND_FLASH_INFO;
struct _STR_FLOW_STATUS;

// What the closing sequence works on; guid is null for the RDT flow.
struct ClosingInputs {
    CMultiProduction* mp = nullptr;
    _STR_FLOW_STATUS* st = nullptr;
    CLogManage* log = nullptr;
    CFlashMpLog* fml = nullptr;
    CSSDErrorCode* err = nullptr;
    _STR_DRIVE_GUID* guid = nullptr;
};

// GUID log; for a failed run the controller dumps into the log folder
// (before packing, so that they travel in the packed log); packing (49);
// for a failed run the packed log to the drive's flash (the command
// object's error, else 49) and the result to the drive (the command
// object's error, else 69); the final log name; the result message.
void RunClosingSequence(const ClosingInputs& in);

class CNormalMpFlowRun {
public:
    explicit CNormalMpFlowRun(CMultiProduction* mp) : m_mp(mp) {}
    virtual ~CNormalMpFlowRun() = default;
    CNormalMpFlowRun(const CNormalMpFlowRun&) = delete;
    CNormalMpFlowRun& operator=(const CNormalMpFlowRun&) = delete;

    // True exactly when no error was recorded.
    e_Bool Run();

protected:
    virtual std::unique_ptr<CNormalMpInit> MakeInit(const NormalMpInitInputs& in);
    virtual std::unique_ptr<CScanStage> MakeScanStage(const ScanStageInputs& in);
    // The flow's table environment (null when none was made) as the
    // table-code check reaches it: sent again with the records of the run.
    virtual TabCeEnvirPort TableEnvirPort(scan::ITableEnvir* envir, _STR_DEVICE_INFO* normal, _STR_DEVICE_INFO* slc,
                                          CBaseFlashConf* flash, const _STR_EXTEND_FLASH_INFO* ext);

    // What steps 25 on work with, all owned by Run.
    struct BootTableState {
        BootTableState(_STR_FLOW_STATUS& st_, CLogManage& log_, CSSDErrorCode& err_, CCodeManage& code_,
                       CFlashMpLog& fml_, _STR_EXTEND_FLASH_INFO& ext_)
            : st(st_), log(log_), err(err_), code(code_), fml(fml_), ext(ext_) {}
        _STR_FLOW_STATUS& st;
        CLogManage& log;
        CSSDErrorCode& err;
        CCodeManage& code;
        CFlashMpLog& fml;
        _STR_EXTEND_FLASH_INFO& ext;
        CBaseFlashConf* flash = nullptr;
        _STR_DEVICE_INFO* slc = nullptr;
        _STR_DEVICE_INFO* normal = nullptr;
        scan::ITableEnvir* tabEnvir = nullptr;
        CWrAlgTabManage* writer = nullptr;
        CTarqAdvanceDataManager* adv = nullptr;
        CAddrManagerBasic* addr = nullptr;
        T_LDPC_CODER* ldpc = nullptr;
        CFDLFactory* fdl = nullptr;
        _STR_DRIVE_GUID* guid = nullptr;
        std::string logName;
        CSlcBlkTable* slcBlkNo = nullptr;
        const BufferTable* wearTable = nullptr;
        const BufferTable* advanceRdt = nullptr;
        const std::vector<_STR_RDT_INFO_BLK>* rdtList = nullptr;
        const std::vector<_STR_BAD_BLK_ITEM>* slcBadList = nullptr;
        WORD blockTh = 0;
        bool reinitCode = false;
    };
    // index 0: passed; -1: a step this station does not have (text names it).
    struct BootTableResult {
        short index = 0;
        std::string text;
        int line = 0;
    };
    // The formatter of step 45; null: the library's.
    virtual IFatFormatter* FatFormatter() { return nullptr; }
    // Steps 25 to 45: boot, tables, writing and finishing.
    BootTableResult BootAndTables(BootTableState& s);

    CMultiProduction* m_mp;
};
