// Readers of the block statuses a scan leaves in the LUN records of a
// device-information record: merging two scans' verdicts, counting and
// listing bad blocks (per block or per plane group), collecting the blocks of
// one mark; the judges of a NAND status byte after a program or erase; and
// the LUNs per target that a part's name states, with the address gaps
// between them.
//
// Walks go channel-major over the populated positions: channels below the
// channel count, CEs below the channel's CE count, LUNs below the CE's LUN
// count. A block beyond the end of a LUN's list reads as 255 (bad).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"
#include "drivemodel/DeviceInfo.h"

class CBaseFlashConf;
struct _STR_FLASH_PARAM;

// The mark CollectBlkByStatus looks for.
constexpr BYTE BLK_STATUS_COLLECT = 0xF2;

struct _STR_BAD_BLK_ITEM {
    BYTE byCh;
    BYTE byCe;
    BYTE byLun;
    BYTE byReserved;  // 0
    WORD wBlk;
};
static_assert(sizeof(_STR_BAD_BLK_ITEM) == 6);

struct _STR_LUN_BLK_LIST {
    BYTE byCh;
    BYTE byCe;
    BYTE byLun;
    std::vector<WORD> blocks;
};

struct _STR_LUN_ADDR_RANGE {
    DWORD dwTargetGap;      // gap blocks of one target
    DWORD dwDriveGap;       // gap blocks of the whole drive
    DWORD adwBoundary[8];   // first and last+1 block of each gap between LUNs, in pairs
};
static_assert(sizeof(_STR_LUN_ADDR_RANGE) == 40);

// Merges the statuses of scan A and scan B block by block (below the flash's
// block count of a LUN): where b is above threshB or a above threshA, two
// counts both become 255 and a count takes the other's mark. 0 without a
// flash configuration, or at the first position of A that B lacks or that has
// no LUN record in either (positions merged before stay merged).
int MergeBlkStatusInfo(const CBaseFlashConf* pFlashConf, BYTE threshA, BYTE threshB, _STR_DEVICE_INFO* pA,
                       _STR_DEVICE_INFO* pB);

// Blocks above the record's bad-block threshold over every populated LUN.
// On parts with flash ID 9BD5588D2000 (the text at (channel, LUN) of the
// record's flash-ID lists) blocks 6 and 7 of every eight are marked 255 first.
DWORD CountBadBlkByLun(_STR_DEVICE_INFO* pDevInfo);
// planeNum x the plane groups (planeNum blocks from block 0 on) that hold a
// bad block. A plane count of 0 counts nothing.
DWORD CountBadBlkByPlane(const _STR_DEVICE_INFO* pDevInfo, BYTE planeNum);
// Appends every bad block.
void GetBadBlkList(const _STR_DEVICE_INFO* pDevInfo, std::vector<_STR_BAD_BLK_ITEM>& list);
// Appends every block of every plane group that holds a bad block, also
// blocks past the end of the list. A plane count of 0 appends nothing.
void GetBadBlkListByPlane(const _STR_DEVICE_INFO* pDevInfo, BYTE planeNum, std::vector<_STR_BAD_BLK_ITEM>& list);
// Replaces the list by the blocks of status 0xF2 (below the flash's block
// count) of every populated position that has any; returns the number of
// populated positions.
DWORD CollectBlkByStatus(const CBaseFlashConf* pFlashConf, const _STR_DEVICE_INFO* pDevInfo,
                         std::vector<_STR_LUN_BLK_LIST>& list);
// The flash-ID text at (channel, index) of the record's lists; empty when
// either is beyond its list.
void GetFlashIdText(const _STR_DEVICE_INFO* pDevInfo, BYTE ch, BYTE index, std::string& text);

// Verdicts of the status judges.
constexpr std::int16_t JUDGE_PROG_FAIL = -5;
constexpr std::int16_t JUDGE_ERASE_FAIL = -6;
constexpr std::int16_t JUDGE_NOT_READY = -7;  // bit 7 clear: not ready or write-protected

// Erase status: bit 0 (or bit 0 or 2 for a few parts) gives -6; then a clear
// bit 7 gives -7. Returns 1.
int JudgeEraseStatus(BYTE status, const std::string& flashId, std::int16_t& verdict);
// The two halves of that judge, for a caller that judges many statuses of
// one part: the status bits that fail an erase of the part, and the verdict
// of one status by them.
BYTE EraseFailBits(std::string_view flashId);
std::int16_t EraseVerdict(BYTE status, BYTE failBits);
// The status against the flash's mask of kind 1-6 (SLC/TLC program, SLC/TLC
// erase, SLC/TLC cache program); then a clear bit 7 gives -7. 0 with verdict
// 0 when the masks cannot be read.
int JudgeFlashStatus(const std::string& flashId, BYTE status, std::int16_t& verdict, int kind);
// The same verdict from the six masks GetJudgeStatusMask gave, for a caller
// that judges many statuses of one flash.
void JudgeStatusByMasks(const std::array<DWORD, 6>& masks, BYTE status, std::int16_t& verdict, int kind);
// The six judge masks of the flash from the text copy of the packed extended
// flash file \ssd\conf\extend flash\flash.dat; kept for the life of the
// process. 0 when the copy does not exist.
int GetJudgeStatusMask(const std::string& flashId, std::array<DWORD, 6>& masks);

// The digit before "lun" in the part name (any case); 0 without "lun".
void GetLunCntFromName(const _STR_FLASH_PARAM* pParam, DWORD& count);
// Gaps of one target and of the drive, and the boundaries of the gaps
// between the LUNs of a target. Without "lun" in the name only the gaps are
// set (0) and the boundaries keep their values.
void CalcLunAddrRange(BYTE chNum, BYTE ceNum, const _STR_FLASH_PARAM* pParam, _STR_LUN_ADDR_RANGE& range);
