// Reading the pages the RDT-scan firmware wrote into flash (bad-block maps,
// SLC and TLC status pages, the summary page, the loop pages) and assembling
// one RDT1 record per present CH/CE. Runs on the manager's command object
// after the environment switch; every page is one round trip and each record
// is allocated once at its final size.
//
// Every count the drive hands over (page-location group counts, map pages,
// summary counts) is checked against its row slots and every length against
// the buffer before a page is read into it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/SettingRecords.h"
#include "platform/wintypes.h"
#include "drivemodel/ChCeModel.h"
#include "scan/RdtRecord.h"
#include "scan/RdtRecordTable.h"

class CRDTInfoManage;
struct _STR_FLASH_PARAM;
struct _STR_EXTEND_FLASH_INFO;

// The 437-byte page-read request for row on (ch, ce). False (request left
// zeroed) when REAL_PAGE_OF_BLOCK, PLANE_NUM or TAB_CLST_DMA_LEN is 0.
bool BuildRdtReadCmd(BYTE* req437, const _STR_FLASH_PARAM& param, DWORD row, BYTE ch, BYTE ce,
                     const _STR_EXTEND_FLASH_INFO& ex, DWORD length);

// One page read of length bytes; the sector count is ceil(length / 512).
// Failure records the command's error or ("RDT", 4).
bool ReadRdtPage(CRDTInfoManage& mgr, DWORD row, BYTE ch, BYTE ce, BYTE* buf, DWORD length);

// The three groups of a page-location record end to end, 4096 bytes a page,
// into dest (destLen bytes). Failure records the command's error or
// ("RDT", 2); counts past their slots or pages past destLen fail first,
// without a read.
bool ReadRdtPageGroups(CRDTInfoManage& mgr, BYTE ch, BYTE ce, const BYTE* loc84, BYTE* dest, DWORD destLen);

// The loop pages the summary page lists (SLC groups 1-3, then TLC groups
// 1-3) into consecutive 4096-byte slots of dest; each must end within limit
// and begin with "POOL".
bool ReadRdtPoolPages(CRDTInfoManage& mgr, const BYTE* summary, BYTE ch, BYTE ce, BYTE* dest, DWORD limit);

// The 8 x 16 table of RDT1 records of every present (ch, ce). A failure
// leaves the records built so far in the table.
bool BuildRdtRecordTable(_STR_CHANNEL_MODEL chModel, _STR_CE_MODEL ceModel, CRDTInfoManage& mgr,
                         scan::RdtRecordTable& records);

namespace scan {
// The kind one SLC status value of a group (0 erase, 1 program, 2 read)
// gives when status pages are merged: a failing erase 4, a failing program
// 2, a read at or above SLC_ECC_TH 3, an uncorrectable read 4; 0 otherwise
// and for blocks not tested.
DWORD SlcMergeKind(std::size_t group, BYTE value, const _STR_RDT_PARAM& params, const std::string& flashId);
// Merges one judged value into its entry found in the list (null: none
// yet): the kind only where the entry had none, the value as its status;
// a new entry {ch, ce, LUN, plane, block, value, kind, loop 0xFF} is
// appended otherwise.
void MergeSlcValue(RdtBlkEntry* found, std::vector<RdtBlkEntry>& list, BYTE ch, BYTE ce, DWORD lun, DWORD plane,
                   DWORD block, BYTE value, DWORD kind);
}  // namespace scan

// Judges SLC status pages (laid out by loc84, dataLen bytes) block by block
// into list: an entry already there for the same (ch, ce, LUN, plane, block)
// takes the kind only when it had none and the value as its status; other
// blocks are appended. The first failing group decides a block's kind.
void MergeRdtStatusEntries(const CRDTInfoManage& mgr, BYTE ch, BYTE ce, const _STR_RDT_PARAM& params,
                           const BYTE* loc84, const BYTE* data, DWORD dataLen, std::vector<scan::RdtBlkEntry>& list);
