// The object the flows create to carry an earlier production's or RDT run's
// knowledge of a drive's blocks into the device-information records: per-CE
// bad-block maps, bad and bad super-block counters, the per-CE wear tables,
// and the port's test-scan folder once an inheritance scan ran there. This
// holds its state and lifetime; the inheritance steps build on it.
//
// A step creates one on its stack for its port; nothing here is shared
// between threads.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "OfficialAlg/TabFormat.h"
#include "drivemodel/ChCeModel.h"
#include "platform/wintypes.h"
#include "scan/RdtRecordTable.h"

class CBaseFlashConf;
class CErrorCode;
class CLogManage;
class C4KAlgMirrorDataMgr;
struct _STR_DISK_PARAM;
struct _STR_DEVICE_INFO;
struct _STR_RDT_PARAM;
struct ScanStageInputs;

// Per channel, per CE: {length, owned bytes}; the advance RDT data and the
// wear tables travel in this shape.
using BufferTable = scan::RdtRecordTable;

class CBadBlkInherit {
  public:
    static constexpr std::size_t kChannels = 8;
    static constexpr std::size_t kCes = 16;
    static constexpr std::size_t kCounters = 16;  // index 4 x channel + CE
    static constexpr std::size_t kScratchSize = 2048;

    // Makes a zeroed map of (blocks per LUN) x LUN_OF_CHIP bytes for every
    // (channel, CE) the disk record's models mark present. flashConf, log
    // and errStore are the flow's (not owned); a missing flash configuration
    // or disk record leaves every map empty.
    CBadBlkInherit(CBaseFlashConf* flashConf, const _STR_DISK_PARAM* disk, CLogManage* log, CErrorCode* errStore);
    ~CBadBlkInherit();
    CBadBlkInherit(const CBadBlkInherit&) = delete;
    CBadBlkInherit& operator=(const CBadBlkInherit&) = delete;

    CBaseFlashConf* FlashConf() const { return m_pFlashConf; }
    CErrorCode* ErrorStore() const { return m_pErrCode; }
    CLogManage* Log() const { return m_pLog; }

    // The map of (ch, ce), LUN-major, one byte per block (0xFF bad, 0
    // good); null for an absent or out-of-range pair.
    BYTE* BadBlkMap(BYTE ch, BYTE ce);
    DWORD MapLength(BYTE ch, BYTE ce) const;

    // Counters at 4 x channel + CE; out-of-range positions read 0 and
    // ignore writes.
    DWORD BadBlkCount(BYTE ch, BYTE ce) const;
    void SetBadBlkCount(BYTE ch, BYTE ce, DWORD n);
    DWORD BadSuperBlkCount(BYTE ch, BYTE ce) const;
    void SetBadSuperBlkCount(BYTE ch, BYTE ce, DWORD n);

    // The wear tables, copied in from the flow's.
    void SetWearTables(const BufferTable& tables) { m_wearTables = tables; }
    const BufferTable& WearTables() const { return m_wearTables; }

    BYTE* Scratch() { return m_scratch.data(); }

    // Per (channel, CE) map and counters from the two records: a block is bad
    // when a loop count and its threshold are set and A's flag (TLC) or B's
    // (SLC; 0xFF where B has no entry) reaches it. The current RDT settings
    // decide when none are given.
    void CountBadBlkByCe(const _STR_DEVICE_INFO* a, const _STR_DEVICE_INFO* b);
    void CountBadBlkByCe(const _STR_DEVICE_INFO* a, const _STR_DEVICE_INFO* b, const _STR_RDT_PARAM& rdt, BYTE planes);

    // An independent copy of the flow's wear tables.
    void SetWearTabs(const BufferTable& tables);

    // The blocks the drive's firmware tables occupy, read from its index and
    // bind map, as run-time entries. 0 with the flow's error recorded (no
    // produced drive 25, no analysis switch 26, unreadable index 23) or,
    // without a code, when the lists do not fit the drive.
    int GetRunTimeInfo(C4KAlgMirrorDataMgr* mirror, std::vector<std::array<BYTE, 6>>& out);
    // The 48-byte previous-production record from the drive; 0 when the
    // index or either parameter block cannot be read.
    int GetPrevProductionInfo(C4KAlgMirrorDataMgr* mirror, BYTE* record);

    // Scan kind 7: the blocks the drive's advance data lists (a drive
    // without a UDP) into in.blockList (a produced drive's table blocks are
    // good and stay out of it), the previous-production record into the
    // advance-data manager, records A and B restored from the advance data
    // (or marked from the advance RDT data when the drive's parameters say
    // an RDT run left it) and every listed block marked bad in both. 0 with
    // 15 recorded (without a code when there is no mirror-data manager).
    int InheritFromDrive(const ScanStageInputs& in);
    // The RDT download flow's inheritance: scan kinds 1, 2 and 6 only, run
    // as the scan stage (16 when it fails), then the ECC marks carried from
    // A into B, the per-CE counts and a copy of the flow's wear tables.
    int GetAllInHeritBadBlk(const ScanStageInputs& in);
    // The scan stage of one kind with this object as its owner; its errors
    // go to this object's store.
    int RunInheritScan(BYTE type, const ScanStageInputs& in);

    std::string CopyMemberString() const { return m_strDataDir; }
    const std::string& DataDir() const { return m_strDataDir; }
    void SetDataDir(const std::string& dir) { m_strDataDir = dir; }

  private:
    static bool CounterIndex(BYTE ch, BYTE ce, std::size_t& at);

    CBaseFlashConf* m_pFlashConf = nullptr;
    CErrorCode* m_pErrCode = nullptr;
    CLogManage* m_pLog = nullptr;
    std::vector<std::vector<std::vector<BYTE>>> m_badBlkMaps;  // [8][16], empty: absent
    std::array<DWORD, kCounters> m_badBlkCnt{};
    std::array<DWORD, kCounters> m_badSuperBlkCnt{};
    BufferTable m_wearTables;
    std::array<BYTE, kScratchSize> m_scratch{};
    std::string m_strDataDir;
    _STR_CHANNEL_MODEL m_chModel{};
    _STR_CE_MODEL m_ceModel{};
};

// ---- Record operations of the inheritance steps ----

struct _STR_DEVICE_INFO;
struct _STR_FLASH_PARAM;
struct _STR_RDT_PARAM;

namespace inherit {

// A run-time entry of the flow's block list: {channel, CE, LUN, unused,
// u16 block}, the six-byte form the advance data's entries share.
using RunTimeEntry = std::array<BYTE, 6>;
RunTimeEntry MakeRunTimeEntry(BYTE ch, BYTE ce, BYTE lun, WORD block);
WORD RunTimeBlock(const RunTimeEntry& e);

// Where a produced drive's index keeps its table-block list: the layout the
// table builder writes (one list of {logical channel, logical LUN, u16 block
// group}, its count byte after it), and the words the drive's firmware keeps
// in the index's run-time area.
constexpr std::size_t kIndexSize = Index2K::SIZE;
constexpr std::size_t kBindMapSize = 13592;
struct TabBlkList {
    std::size_t entries;
    std::size_t count;
};
constexpr std::array<TabBlkList, 1> kTabBlkLists = {{{Index2K::TAB2_BLKS, Index2K::TAB2_BLK_CNT}}};
// The 1 KB index of 2-sector table clusters keeps its list in a place of its own.
constexpr BYTE kIndex1KTabSectors = 2;
constexpr std::array<TabBlkList, 1> kTabBlkLists1K = {{{Index1K::TAB2_BLKS, Index1K::TAB2_BLK_CNT}}};
constexpr std::size_t kTabBlkListRoom = IndexCommon::TAB2_BLK_ROOM;
constexpr std::size_t kIndexWearTab = Index2K::RT_TZ_WEAR_TAB;  // W1
constexpr std::size_t kIndexWear2 = Index2K::RT_WEAR_TAB2;      // W2
constexpr std::size_t kIndexSaveCnt = Index2K::RT_SAVE_CNT;
constexpr std::size_t kG0SizeWord = 712;
// Only the 2 KB index has the run-time area: the 1 KB one ends before it.
constexpr bool HasRunTimeWords(BYTE tabSectors) { return tabSectors != kIndex1KTabSectors; }

// The table blocks of an index as run-time entries: a block below
// blocksPerLun / planes stands for its plane group, one above it is looked
// up in the bind map (null when it could not be read). Channel, CE and LUN
// come through the present channels and the CE map; an entry that names
// none is passed over. 0, with the reason in *why, on 0 planes, a list
// count above its room, a bind-map slot or position outside the map, or a
// bound block without a bind map. tabSectors, the sectors of a table cluster
// (the UDP's table geometry), picks the index layout's lists.
int CollectTabBlkEntries(const BYTE* index, const BYTE* bindMap, const _STR_CHANNEL_MODEL& chModel,
                         const _STR_CE_MODEL& ceModel,
                         const CBaseFlashConf* flash, WORD blocksPerLun, BYTE planes, std::vector<RunTimeEntry>& out,
                         std::string* why, BYTE tabSectors = 4);
// The sectors of the drive's table clusters (the UDP's table geometry),
// which pick its index layout; 4, the 2 KB layout, when the UDP cannot be read.
BYTE IndexTabSectors(C4KAlgMirrorDataMgr& mirror);

// Under the test-scan folder.
std::string MaxSlcBlkPath(const std::string& folder);
std::string WearTabPath(const std::string& folder, BYTE ch, BYTE ce);
constexpr DWORD kWearTag = 0x52414557;  // "WEAR"
constexpr std::size_t kWearHeader = 8;

}  // namespace inherit

// For every LUN enabled in dst's model with a record in both: dst's flag of
// each block both records hold becomes 0xFF where src's flag reaches the low
// byte of threshold, else 0. Returns 1.
int CopyEccBadMarks(_STR_DEVICE_INFO* dst, WORD threshold, const _STR_DEVICE_INFO* src);

// Blocks of every enabled LUN whose flag reaches threshold, never counting
// the 0xEF mark.
DWORD CountBadBlocks(const _STR_DEVICE_INFO* rec, WORD threshold);

// Gives 0xFF to every listed block that lies on a present, valid die of the
// record and below the flash's blocks per LUN; others are passed over.
int MarkListedBlocks(_STR_DEVICE_INFO* rec, const _STR_FLASH_PARAM& param,
                     const std::vector<inherit::RunTimeEntry>& list);

// Reads up to size bytes of MaxSlcBlk.bin into buf (a short file fills the
// front only; a missing one leaves buf alone). 0 when size is below 512.
int LoadMaxSlcBlk(const std::string& folder, DWORD size, BYTE* buf);

// One WearTab.bin per present (channel, CE) of the record into table, sized
// to the record's channels and CEs. A missing file, or a length beyond the
// bytes read or the blocks' own size, empties the whole table and gives 0;
// a wrong tag gives 0 with the entries read so far kept.
int LoadWearTabs(const std::string& folder, const _STR_DEVICE_INFO* rec, WORD blocksPerLun, BYTE lunOfChip,
                 BufferTable& table);

// dst becomes an independent copy of src, each entry holding exactly its
// length in bytes.
void CopyBufferTable(const BufferTable& src, BufferTable& dst);
// Every buffer released, every length 0; the shape stays.
void FreeBufferTable(BufferTable& table);
