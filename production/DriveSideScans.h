// Single vendor-command checks around the scan stages, under the
// table-writing scan code: the cache scan and the shallow erase check of
// every die. Each records its failure in the flow's error store under
// "drenvik" (or the command set's own first error) and returns 0; the
// callers add their own index.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/wintypes.h"

class CBaseFlashConf;
class CBasicCMD;
class CCodeManage;
class CErrorCode;
class CLogManage;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;
namespace scan {
class ITableEnvir;
}

namespace drivescan {
constexpr BYTE kCacheScanStart = 0x5C;
constexpr BYTE kCacheScanResult = 0x5D;
constexpr BYTE kShallowErase = 0x5E;
constexpr DWORD kReplyLen = 512;
constexpr DWORD kCheckWordAt = 508;
// The shallow check reads channels 0-3, dies 0-3: four bytes each.
constexpr BYTE kShallowChannels = 4;
constexpr BYTE kShallowDies = 4;
}  // namespace drivescan

// Starts the cache scan (0x5C) and judges its result (0x5D): 1 only for a
// result word of 0 under a sound check word. A failing result is kept as
// GoCacheScan.bin in the flow's log folder.
int GoCacheScan(CBasicCMD* cmd, scan::ITableEnvir* envir, CCodeManage* code, CErrorCode* err, CLogManage* log);

// The shallow erase check (0x5E) into result (512 bytes, also kept as
// ShallowErase.bin): 0 when a checked die of record A is marked failed
// (63), or lies beyond the four dies per channel the reply holds (logged).
int ShallowGrimpell(CCodeManage* code, CErrorCode* err, _STR_DEVICE_INFO* devA, _STR_DEVICE_INFO* devB, BYTE* result,
                    CBasicCMD* cmd, const _STR_EXTEND_FLASH_INFO* ext, scan::ITableEnvir* envir, CLogManage* log,
                    CBaseFlashConf* flash);

// ---- Top-block checks and the transfer-adjust check ----

class CBadBlkInherit;
struct ScanStageInputs;

namespace drivescan {
constexpr BYTE kTransferAdjust = 0x65;
constexpr std::size_t kAdjListLen = 264;
constexpr std::size_t kAdjMaxBlocks = 64;
constexpr std::size_t kAdjCountAt = 256;
constexpr std::size_t kAdjSelectorAt = 258;
constexpr std::size_t kAdjRequestListAt = 4;
constexpr DWORD kAdjReplyLen = 128;
constexpr std::size_t kRwResultLen = 16;
constexpr DWORD kRwCheckPages = 3;

// Where the result tables that hold four of each (channels, CEs, planes)
// keep (ch, ce, plane): plane + 4 x ce + 16 x ch. False for anything
// beyond four, which the tables have no room for.
bool FourWideIndex(BYTE ch, BYTE ce, BYTE plane, std::size_t& at);

// One candidate the top-block search judged usable.
struct TopBlock {
    BYTE ch, ce, lun, plane;
    WORD block;
};
enum class SearchMode : int { Drive = 0, Record = 1 };
enum class SearchResult { Done, PlaneFailed, TransferFailed, Stopped };

// The candidates of plane k for blocks c = B - P, B - 2P, ... down to 0:
// the block of plane k in the plane group at c, then at c / 2.
std::vector<WORD> TopBlockCandidates(WORD blocksPerLun, BYTE planes, BYTE plane);

// For every enabled die of rec and every plane, the first usable candidate
// goes to found (which may stop the search by returning false). Record mode
// judges the record's flag bytes against threshold (a block the LUN record
// lacks counts 0xFF); drive mode erases the candidate and reads it blank.
// failedCh/failedCe/failedPlane name the plane with no usable block.
struct TopBlockSearch {
    CBasicCMD* cmd = nullptr;
    CBaseFlashConf* flash = nullptr;
    const _STR_EXTEND_FLASH_INFO* ext = nullptr;
    _STR_DEVICE_INFO* devA = nullptr;
    _STR_DEVICE_INFO* devB = nullptr;
    SearchMode mode = SearchMode::Record;
    WORD threshold = 0;
    std::string envirName;
};
SearchResult RunTopBlockSearch(const TopBlockSearch& s, const std::function<bool(const TopBlock&)>& found,
                               TopBlock& failedAt);
}  // namespace drivescan

// The transfer-adjust check under the table-writing scan code: the top
// blocks found go to the drive (0x65) for three passes, five with
// IS_ADJ_RANDOM_ENABLE; a reply value above adjLimit fails the pass (66 for
// passes 0-1, 169 for 2-3, 170 for 4) with the reply kept in result (128
// bytes). A failed search marks the plane's entry 0xFFFF; a 65th block is
// refused (logged).
int AdjScan(CErrorCode* err, scan::ITableEnvir* envir, CCodeManage* code, WORD adjLimit, CBaseFlashConf* flash,
            _STR_DEVICE_INFO* devA, _STR_DEVICE_INFO* devB, int searchMode, const _STR_EXTEND_FLASH_INFO* ext,
            CBasicCMD* cmd, WORD threshold, BYTE* result, const std::string& envirName, CLogManage* log = nullptr);

// Every top block found erases and holds a test pattern over its first
// pages; a CE whose block fails gets 0xFF at byte 4 x channel + CE of result
// (16 bytes). The simulated kind (MP kind 6) passes untouched.
int ReadWriteCheck(CBaseFlashConf* flash, BYTE* result, CCodeManage* code, CErrorCode* err, _STR_DEVICE_INFO* devA,
                   _STR_DEVICE_INFO* devB, int searchMode, const _STR_EXTEND_FLASH_INFO* ext, CBasicCMD* cmd,
                   WORD threshold, const std::string& envirName);

// The pre-scan of the RDT download flow: the shallow erase check (63), the
// cache scan for boot core type 3 (55), and with IS_PRETEST the inheritance
// scan (16).
int RdtPreScan(CCodeManage* code, CErrorCode* err, CBaseFlashConf* flash, _STR_DEVICE_INFO* devA,
               _STR_DEVICE_INFO* devB, BYTE* result, CBasicCMD* cmd, const _STR_EXTEND_FLASH_INFO* ext,
               scan::ITableEnvir* envir, CLogManage* log, CBadBlkInherit& inherit, const ScanStageInputs& scanIn);
