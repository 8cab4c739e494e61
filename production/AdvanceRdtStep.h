// The advance RDT information step of a normal production: whatever an
// earlier RDT run left on the drive (its RDT pool, or the advance data an
// earlier production stored) becomes the run's advance RDT data, with the
// station's current thresholds, the RDT summary stamped into every LUN
// record, the RDT bad-block counts and list, and the logical write count to
// inherit. The data is saved beside the run's log so that a re-run can take
// it back. Also here: registering the advance-data blocks with the block
// manager.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "scan/AdvanceUnit.h"
#include "scan/RdtRecord.h"
#include "scan/RdtRecordTable.h"

class C4KAlgMirrorDataMgr;
class CAlgBlkManage;
class CBaseFlashConf;
class CCodeManage;
class CLogManage;
class CRDTInfoManage;
class CTarqAdvanceDataManager;
struct _STR_DEVICE_INFO;
struct _STR_DISK_PARAM;
struct _STR_RDT_STATISTIC;
namespace scan {
class ITableEnvir;
}

namespace advrdt {
constexpr ULONGLONG NO_LG_WR_CNT = ~ULONGLONG{0};
constexpr std::size_t SUMMARY_BLOCK_LEN = 508;
constexpr std::size_t SUMMARY_AT = 4;
constexpr std::size_t UDP_PLANE_NUM_AT = 7849;
constexpr std::int32_t ADVANCE_BLOCK_KIND = 0xA0;
constexpr char SETTING_INI[] = "\\UserCfg\\Setting.ini";
}  // namespace advrdt

struct AdvanceRdtInputs {
    CRDTInfoManage* rdt = nullptr;
    CTarqAdvanceDataManager* adv = nullptr;
    C4KAlgMirrorDataMgr* mirror = nullptr;  // may be null
    CCodeManage* code = nullptr;
    scan::ITableEnvir* envir = nullptr;
    _STR_DEVICE_INFO* devA = nullptr;  // normal record
    _STR_DEVICE_INFO* devB = nullptr;  // SLC record
    CBaseFlashConf* flash = nullptr;
    CLogManage* log = nullptr;
    _STR_DISK_PARAM* disk = nullptr;
    // Outputs, the flow's.
    scan::RdtRecordTable* advanceRdt = nullptr;
    _STR_RDT_STATISTIC* stat = nullptr;
    ULONGLONG* lgWrCnt = nullptr;
    std::int32_t* inheritFail = nullptr;  // set to 1, never cleared
    std::vector<scan::RdtBlkEntry>* blockList = nullptr;
};

// False makes the flow record 64.
bool GetRdtAdvanceInfo(const AdvanceRdtInputs& in);

// The current thresholds into the records of the present CH/CEs 0-3 that
// hold their parameter block (the others are skipped, logged); each
// written record gets its XOR word renewed.
void RefreshRdtThresholds(const _STR_DISK_PARAM* disk, scan::RdtRecordTable& table);

// The 508-byte RDT summary block (summary at byte 4) into the
// characterisation block and hash of every LUN valid in both records.
void StoreRdtSummaryInLuns(_STR_DEVICE_INFO* devB, _STR_DEVICE_INFO* devA, const BYTE* summary32);

// Registers every index-row block of the map with kind 0xA0, each
// (first four bytes, block) once, in walk order.
void AddAdvanceMapBlks(const adv::AllocMap& map, CAlgBlkManage& blocks);
