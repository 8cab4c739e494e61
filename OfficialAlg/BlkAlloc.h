// The per-die table-block pools (big, small and single blocks) filled from
// the zone plan, and the operations with which the table builder takes
// blocks out of them.
#pragma once

#include <vector>

#include "OfficialAlg/BindRecord.h"
#include "OfficialAlg/zone/Zone.h"

class CBaseFlashConf;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;

enum : WORD {
    BLKALLOC_ERR_COUNT = 8,   // big-block count: no usable extended record
    BLKALLOC_ERR_BIG = 9,     // a LUN's table range is empty or has no free group left
    BLKALLOC_ERR_SMALL = 10,  // the chosen LUN's range is empty or has no free group left
    BLKALLOC_ERR_SINGLE = 11, // a LUN's table range is empty
};
enum : DWORD { VBB_STATE_ZONE_COUNTER = 17, VBB_STATE_INDEX = 19 };

// Virtual big blocks a drive needs for its big tables.
bool CalcBigBlkCount(const CBaseFlashConf& flash, const _STR_EXTEND_FLASH_INFO* pExt, DWORD luns, BYTE& count);

// Fills the three pools; 0 on success, else the failing step's code.
WORD BuildBlkAlloc(STR_DIE_BLK_ALLOC& alloc, CBaseFlashConf* pFlash, const CZone& zone,
                   const _STR_EXTEND_FLASH_INFO* pExt, const _STR_DEVICE_INFO* pSlcInfo);

bool GetABigBlk(std::vector<STR_VIRTUAL_BIG_BLK>& bigBlks, DWORD kind, STR_VIRTUAL_BIG_BLK& out);
// Takes free small blocks in order until result holds exactly one; a result
// that already holds one takes every remaining free block and gives false.
bool GetSmallBlk(std::vector<STR_VIRTUAL_BIG_BLK>& result, std::vector<STR_VIRTUAL_BIG_BLK>& smallBlks, DWORD kind);
bool CollectIndexSmallBlks(std::vector<STR_VIRTUAL_BIG_BLK>& result, const std::vector<STR_VIRTUAL_BIG_BLK>& smallBlks);
bool TakeSingleBlk(BYTE ch, BYTE ce, BYTE lun, STR_DIE_BLK_ALLOC& alloc, DWORD& blk);
// The lowest free group of n blocks in [first, last] not taken before.
bool TakeFreeTabBlk(const ZONE_RANGE& range, STR_DIE_BLK_ALLOC& alloc, const CZone& zone, bool shareWithCache,
                    DWORD n, BYTE ch, BYTE ce, BYTE lun, DWORD& blk);
bool TakeReservedListBlk(STR_DIE_BLK_ALLOC& alloc, const CZone& zone, const std::vector<LUN_ENTRY>& list, DWORD n,
                         BYTE ch, BYTE ce, BYTE lun, DWORD& blk);
