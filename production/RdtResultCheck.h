// Judging what an earlier RDT run left on a drive before a production builds
// anything: the capacity BIN of an RDT test drive, the advance RDT result
// checks of an RDT-result production and the cache read-back speed of one
// good block group per LUN.
//
// The RDT parameter block of a record, and the verdict byte at record byte
// 32, are used only when the record holds the whole block before its
// closing XOR word; a record that does not is never written, and a check
// that needs it fails (logged).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "scan/RdtRecord.h"
#include "scan/RdtRecordTable.h"

class CBaseFlashConf;
class CCodeManage;
class CErrorCode;
class CRDTInfoManage;
class CSettingConf;
struct _STR_DEVICE_INFO;
struct _STR_DISK_PARAM;
struct _STR_EXTEND_FLASH_INFO;
struct _STR_FLASH_PARAM;

namespace rdtcheck {
constexpr std::size_t PARAM_LEN = 84;
constexpr std::size_t OLD_PARAM_AT = 96;
constexpr std::size_t VERDICT_AT = 32;
constexpr BYTE CACHE_RB_OPCODE = 0x85;
constexpr std::size_t CACHE_RB_REQUEST_LEN = 32;
constexpr std::size_t CACHE_RB_REPLY_LEN = 1536;
constexpr std::size_t CACHE_RB_SPEED_AT = 1024;
constexpr BYTE BIN_COUNT = 9;
constexpr char FLASH_INI[] = "\\public\\Conf\\flash.ini";
constexpr char FLASH_DAT[] = "\\public\\Conf\\flash.dat";
}  // namespace rdtcheck

// Where the record's RDT parameter block starts (RDT1: 516 + its header
// length; older layout: 96); none when the block does not end before the
// record's XOR word.
std::optional<std::size_t> RdtParamBlockAt(const scan::RdtRecordEntry& e);

// Whether (ch, ce) is present in the disk record's channel and CE models.
bool IsPresentChCe(const _STR_DISK_PARAM* disk, std::size_t ch, std::size_t ce);

// The parameter block of the first present CH/CE (channel-major, 8 x 16)
// whose entry has a length; false when there is none or it lacks the block.
bool GetFirstRdtParamBlock(const _STR_DISK_PARAM* disk, const scan::RdtRecordTable& advanceRdt, BYTE* out84);

// Check kinds of CheckAdvanceRdtResult.
namespace rdtcheck {
constexpr int KIND_LAST_LOOP = 0;
constexpr int KIND_ERASE_AGAIN = 1;
constexpr int KIND_SLC_READ = 2;
}  // namespace rdtcheck

// True = pass. failCh/failCe name the CH/CE examined last (the failing one
// on false).
bool CheckAdvanceRdtResult(const std::vector<scan::RdtBlkEntry>& list, int kind, BYTE& failCh, BYTE& failCe,
                           const scan::RdtRecordTable& advanceRdt, const _STR_DISK_PARAM* disk);

// The loop-consistency verdicts of the present CH/CEs 0-3 stored into their
// records (byte 32, XOR word renewed); fails when one is 0xFF. When the
// drive cannot be asked, the verdicts stored earlier decide.
bool CheckAdvanceRdtAllLoop(const _STR_DISK_PARAM* disk, CBaseFlashConf* flash, scan::RdtRecordTable& advanceRdt,
                            CRDTInfoManage* mgr);

// PLANE_NUM of the flash's section in the tool's flash list; 0 when none.
DWORD ReadFlashListPlaneNum(const std::string& flashId);

// The lost-block count of each plane mode (0-3), as the grading uses it.
struct BinCounts {
    std::array<DWORD, 4> v{};
    DWORD n = 0, p = 0, r = 0;
};
BinCounts CountBinLosses(const _STR_FLASH_PARAM& fp, const _STR_DISK_PARAM* disk, const _STR_EXTEND_FLASH_INFO& ext,
                         const std::vector<scan::RdtBlkEntry>& list, bool virtualBind);

// Writes the first fitting bin (1-9) into binResult[0] and its binding loss;
// both stay untouched when no bin fits.
void GradeDriveBin(const _STR_FLASH_PARAM& fp, BYTE* binResult, const _STR_DISK_PARAM* disk, CSettingConf* conf,
                   const _STR_EXTEND_FLASH_INFO& ext, const std::vector<scan::RdtBlkEntry>& list, WORD& bindingLoss);

// The 32-byte cache read-back request of (ch, ce) and a group start.
std::array<BYTE, rdtcheck::CACHE_RB_REQUEST_LEN> BuildCacheReadBackRequest(BYTE ch, BYTE ce, WORD block,
                                                                           WORD rdtFlashTypeId);

// The first block s (from the top, in steps of g) whose g block flags are all
// below threshold; none when the LUN has no such group.
std::optional<DWORD> FindTopGoodGroup(const class CLunDevInfo* lun, DWORD blocks, DWORD g, WORD threshold);

// True = pass. result: 16 u32 at channel x 4 + CE, the measured speeds.
bool CheckCacheReadBackSpeed(_STR_DISK_PARAM* disk, DWORD* result, CBaseFlashConf* flash,
                             const _STR_EXTEND_FLASH_INFO* ext, const std::string& logName, _STR_DEVICE_INFO* devA,
                             _STR_DEVICE_INFO* devB, WORD threshold, CCodeManage* code, CErrorCode* err);
