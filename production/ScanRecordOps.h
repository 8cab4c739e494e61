// Small operations with which the scan stages finish their work on the
// device-information records and the flow's tables: the SLC block numbers
// and wear values a device-information load left in a record, randomly
// injected bad blocks for debugging, and the two gates of the inheritance
// stage. None records an error; each caller maps 0 to its own code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/wintypes.h"
#include "production/BadBlkInherit.h"

class CBaseFlashConf;
class CSlcBlkTable;
struct _STR_DEVICE_INFO;

// The record's SLC block number of every enabled die into the table. 0 at
// the first die without a record or whose number is not below its block
// count (entries written before stay).
int GetSlcBlkNoFromDevInfo(const _STR_DEVICE_INFO* rec, CSlcBlkTable& table);

// Replaces table by the record's wear values: per enabled CE a buffer of
// blocksPerLun x lunOfChip 16-bit values, the k-th enabled LUN at k x
// blocksPerLun; a block the LUN record lacks reads 0xFFFF. 0 when an enabled
// LUN has no record.
int BuildWearTabFromDevInfo(WORD blocksPerLun, BYTE lunOfChip, const _STR_DEVICE_INFO* rec, BufferTable& table);

// The die selection of the random marks: 0xFF for "any".
struct RandomBadBlkSelect {
    BYTE ch = 0xFF;
    BYTE ce = 0xFF;
    BYTE lun = 0xFF;
};

// Spreads n marks (flag 0xFD) over the selected dies of rec, each on a
// random block at or below the record's threshold (the next such block up,
// else down, when the drawn one is above it). seed drives the generator;
// the flows give a non-deterministic one. 0 when there are no valid dies,
// or a visited LUN is off or has no record. A LUN whose blocks all lie above
// the threshold takes no mark.
int MarkRandomBadBlocks(_STR_DEVICE_INFO* rec, WORD n, RandomBadBlkSelect sel, WORD blocksPerLun, BYTE lunOfChip,
                        std::uint32_t seed);

// A non-deterministic seed for MarkRandomBadBlocks.
std::uint32_t RandomBadBlkSeed();

// The debug switch's selection (CREATE_BADBLK with SELECT_CH/CE/LUN of
// [DEBUG]) marks n blocks of record A, then the two records' block states
// are merged under the RDT thresholds (16-bit values above 255 pass as 255).
int CreateRandomBadBlocks(WORD n, _STR_DEVICE_INFO* recB, CBaseFlashConf* flash, _STR_DEVICE_INFO* recA,
                          std::uint32_t seed);

// The 48-byte previous-production record.
namespace prevprod {
constexpr std::size_t kSize = 48;
constexpr std::size_t kV1 = 0;
constexpr std::size_t kV2 = 8;
constexpr std::size_t kG0 = 16;
constexpr std::size_t kVersion = 24;
constexpr std::size_t kVersionLen = 24;
// (w + 1) x 65536 in 64 bits.
inline std::uint64_t SizeWord(DWORD w) { return (std::uint64_t{w} + 1) * 65536u; }
}  // namespace prevprod

// For scan kind 7: subVer must occur within the record's version text (read
// to its NUL, at most 24 bytes). Other kinds pass.
int CheckPrevVersion(int scanType, const std::string& subVer, const BYTE* prevRecord);
// Neither size word may lie below the G0 word.
int CheckRwSizes(std::uint64_t v1, std::uint64_t v2, DWORD g0);

struct _STR_RDT_PARAM;
struct _STR_CHANNEL_MODEL;
struct _STR_CE_MODEL;
class CBasicCMD;

// The current thresholds (ECC, temperature and failure counts) into params
// read from a drive, every other field as the drive had it.
void CopyCurRdtThresholds(_STR_RDT_PARAM& params, const _STR_RDT_PARAM& current);
// CopyCurRdtThresholds with the configured RDT parameters, then the
// cache-program switch from the extended record of the record's flash; 0
// when there is no such record (the thresholds stay copied).
int ApplyCurRdtThreshold(_STR_RDT_PARAM* params, const _STR_DEVICE_INFO* rec);

// The loop counts of an RDT record decide: no loop gives 0; a TLC-only run
// carries A's marks at the TLC threshold into B; an SLC-only one carries B's
// into A at the SLC threshold; count is B's blocks at the threshold of the
// loop that ran (SLC when both did).
int InheritEccBadMarks(const _STR_RDT_PARAM& rdt, _STR_DEVICE_INFO* recB, _STR_DEVICE_INFO* recA, DWORD& count);
// InheritEccBadMarks on the drive's RDT record, or on the port's counter
// block when the drive's cannot be read.
int GetInheritBadBlk(DWORD& count, CBasicCMD* cmd, const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel,
                     _STR_DEVICE_INFO* recB, _STR_DEVICE_INFO* recA, CBaseFlashConf* flash,
                     const _STR_RDT_PARAM& portCounters, const std::string& logPath);

// The flow's SLC block numbers into every enabled LUN record of rec. False
// at a LUN without a record, a number not below its block count, or a LUN
// beyond the table's four slots per CE (records set before stay set).
bool SetDeviceSlcBlkNo(_STR_DEVICE_INFO* rec, const CSlcBlkTable& table);
// The wear values of the flow's table into the block entries: the k-th
// enabled LUN of a CE takes values k x blocksPerLun on. A CE without an entry
// is skipped; false at an enabled LUN without a record, or one whose slice
// lies beyond its entry's length.
bool SetDeviceWearTab(WORD blocksPerLun, _STR_DEVICE_INFO* rec, const BufferTable& wear);

class C4KAlgMirrorDataMgr;
class CTarqAdvanceDataManager;

// RW_CHECK of [OPTION] (UserCfg\Setting.ini) set: the drive's size words
// (its index and G0 parameters, or the previous-production record the
// advance-data manager holds when the index cannot be read) must not lie
// below its G0 word. 0 when they do or the G0 parameters cannot be read.
// A drive whose index has the 1 KB layout keeps no size words: the check is
// skipped (a line in log, when given) and passes.
int GetRwCheckCfg(C4KAlgMirrorDataMgr* mirror, const CTarqAdvanceDataManager* adv, CLogManage* log = nullptr);
// CheckPrevVersion for the configured scan kind and sub-version over the
// previous-production record the advance-data manager holds.
int CheckPrevVersion(const CTarqAdvanceDataManager* adv);
