// Erasing before the official tables are written: the blocks of every die up
// to its table zone's end (and RDT-listed blocks beyond it) under the
// table-writing scan code, then the build's erase list; or, with the erase of
// every block configured, a block range of the first die under the scan code.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/wintypes.h"

class CBaseFlashConf;
class CBuildTable;
class CBasicCMD;
class CCodeManage;
class CErrorCode;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;
struct _STR_RDT_INFO_BLK;
namespace scan {
class ITableEnvir;
}

namespace tableerase {
// An entry of the build's erase list.
struct EraseEntry {
    BYTE ch, ce, lun;
    DWORD superBlock;
};
// The zone table: per (channel x 16 + CE) x 16 + LUN, the last block of the
// die's table zone.
constexpr std::size_t kZoneEntries = 8 * 16 * 16;
using ZoneEnds = std::array<DWORD, kZoneEntries>;
// The erase list of a table build: for every enabled LUN in physical order,
// the free blocks of its cache-zone entry, as super-block numbers; empty
// without an index.
std::vector<EraseEntry> CollectEraseList(const CBuildTable& build);
}  // namespace tableerase

// Erases the blocks of the flash's range on LUN 0 of the first record's first
// enabled die under the scan code (the code on entry): plane groups from the
// one holding a up to the one holding b - 1, one command per group. 0 when
// the die is off or a command fails (the status bytes are not judged).
int EraseFirstDieBlkRange(CBaseFlashConf* flash, _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second, CBasicCMD* cmd,
                          const _STR_EXTEND_FLASH_INFO* ext, DWORD a, DWORD b, const std::string& envirName);

// Switches to the table-writing scan code (its failure recorded) and erases
// every block of each enabled die of the SLC record up to the die's zone end,
// beyond it only the blocks the RDT list names, never a block flagged 0xF2;
// then, unless IS_ERASE_ALL_BLK or rangeFlag is set, the super blocks of the
// erase list on every plane. With either set, the first die's range from
// the smallest zone end to the LUN's end instead, under the scan code.
int SwitchCodeForTable(CCodeManage* code, CBaseFlashConf* flash, CErrorCode* err, scan::ITableEnvir* envir,
                       const _STR_EXTEND_FLASH_INFO* ext, _STR_DEVICE_INFO* slc, CBasicCMD* cmd, int rangeFlag,
                       const tableerase::ZoneEnds& zones, const std::vector<_STR_RDT_INFO_BLK>& rdtList,
                       const std::string& logName, const std::vector<tableerase::EraseEntry>& eraseList);
