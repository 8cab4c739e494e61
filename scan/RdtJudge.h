// Judging one CH/CE's RDT data block by block: the original bad blocks of
// its map, the status pages of one mode, the loop a failure happened in,
// counting into the RDT statistics and marking original bad blocks in the
// device information. The evaluation calls these once per CH/CE.
//
// A block-entry table holds one entry per block number of a LUN; every LUN
// of the CE shares it, and an entry records the LUN and plane of the result
// that set it (an erase failure overrides a program or read failure, a
// program failure a read failure, a read result no failure).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/SettingRecords.h"
#include "platform/wintypes.h"
#include "scan/RdtRecord.h"
#include "drivemodel/RdtStatistic.h"

class CRDTInfoManage;
struct _STR_DEVICE_INFO;

namespace scan {

using RdtBlkTable = std::vector<RdtBlkEntry>;

// One entry per block of a LUN, each {ch, ce, LUN 0, plane 0, block 0, no
// status, kind 0, loop 0}.
RdtBlkTable MakeRdtBlkTable(BYTE ch, BYTE ce, DWORD blocks);

// The status-judge kinds of JudgeFlashStatus.
namespace JudgeKind {
constexpr int SLC_PROGRAM = 1;
constexpr int TLC_PROGRAM = 2;
constexpr int SLC_ERASE = 3;
constexpr int TLC_ERASE = 4;
constexpr int SLC_CACHE_PROGRAM = 5;
constexpr int TLC_CACHE_PROGRAM = 6;
}  // namespace JudgeKind
// Whether the flash's judge reports a failure for status of the kind.
bool RdtStatusFails(const std::string& flashId, BYTE status, int kind);
// The flash's judge with its masks looked up once: a walk over every status
// of a drive judges them without finding the tool folder and taking the
// mask cache's lock at each one (readers of many drives at once queued
// there). Fails nothing when the masks cannot be read, as RdtStatusFails.
class CRdtStatusJudge {
public:
    explicit CRdtStatusJudge(const std::string& flashId);
    bool Fails(BYTE status, int kind) const;

private:
    bool m_haveMasks = false;
    std::array<DWORD, 6> m_masks{};
};

// The page-location record a stored status area (areaLen bytes) is judged
// by: each enabled group of params gets the area's pages divided by the
// enabled groups, a disabled group none, so that the groups lie end to end
// inside the area.
std::array<BYTE, 84> RdtAreaLoc(const _STR_RDT_PARAM& params, DWORD areaLen);

// Every LUN of the CE into one table (the counts and views); a LUN number
// judges that LUN alone.
inline constexpr DWORD kAllLuns = 0xFFFFFFFF;

}  // namespace scan

// Original bad blocks from the map (length mapLen, LUN after LUN): every
// non-zero byte of a block whose entry is still good makes it kind 4 with the
// map byte as its value. Nothing for a flash whose name states more than one
// LUN per target, or an empty map. False only for an invalid geometry. The
// LUNs of a CE share the table's entries (block numbers); onlyLun judges one.
bool JudgeRdtBlk(const CRDTInfoManage& mgr, BYTE ch, BYTE ce, const BYTE* map, DWORD mapLen, scan::RdtBlkTable& table,
                 DWORD onlyLun = scan::kAllLuns);

// One mode's status pages (mode 0 SLC, 1 TLC) into the table. loc: the
// page-location record the data is laid out by (only its three counts are
// used); data: dataLen bytes. avgReadErrors: the read error bits averaged
// over the judged blocks, rounded up (unchanged when none were). False for a
// geometry with a zero divisor, counts past the slots, or data shorter than
// the counts say. onlyLun as in JudgeRdtBlk.
bool GetBadBlkFromRdtStatus(WORD& avgReadErrors, const CRDTInfoManage& mgr, BYTE ch, BYTE ce,
                            const _STR_RDT_PARAM& params, const BYTE* loc84, const BYTE* data, DWORD dataLen,
                            int mode, scan::RdtBlkTable& table, DWORD onlyLun = scan::kAllLuns);

// The loop a block failed in, from the loop pages: summary is the 1028-byte
// summary page, pool the loop pages (poolLen bytes). mode 1 SLC, 2 TLC. False
// when the value lies at or past poolLen or the summary's counts do not fit.
bool GetRdtBlkStatusByte(const BYTE* summary, const BYTE* pool, DWORD poolLen, DWORD kind, BYTE lun, BYTE mode,
                         DWORD index, const CRDTInfoManage& mgr, BYTE& out);

// Counting the first n entries of the table into stat and list, without and
// with plane grouping (groups of planes entries; 0: the manager's PLANE_NUM). rec: the CE's record (its summary and loop pages give
// the loop values); null or without loop pages: no loop values are read.
bool CountRdtBlkEntries(_STR_RDT_STATISTIC& stat, std::vector<scan::RdtBlkEntry>& list, const CRDTInfoManage& mgr,
                        BYTE ch, BYTE ce, DWORD n, const scan::RdtBlkTable& table, const scan::RdtRecordView* rec);
bool CountRdtPlaneGroups(_STR_RDT_STATISTIC& stat, std::vector<scan::RdtBlkEntry>& list, const CRDTInfoManage& mgr,
                         BYTE ch, BYTE ce, DWORD n, const scan::RdtBlkTable& table, const scan::RdtRecordView* rec,
                         DWORD planes = 0);

// Marks the map's original bad blocks 253 in the device information for
// enabled (ch, ce, LUN) and blocks below the LUN's count, each LUN judged on
// its own: a block bad on two LUNs of the CE is marked on both.
bool MarkLunBadBlocks(const CRDTInfoManage& mgr, BYTE ch, BYTE ce, const BYTE* map, DWORD mapLen,
                      _STR_DEVICE_INFO* devInfo);
