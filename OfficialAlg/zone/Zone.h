// The zone plan of a drive being produced: for every enabled LUN the
// super-index blocks, the VMC block, the reserved and bind blocks, the table,
// cache and DWA ranges and the spare groups at the top, sized from the
// capacity the settings ask for. Built once; afterwards a read-only plan for
// the block allocation, the table builder and the UDP image.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "OfficialAlg/BlkHelper.h"
#include "common/SettingRecords.h"
#include "flashconf/ExtendFlashConf.h"

class CAlgBlkManage;
class CBaseFlashConf;
class CSettingConf;
class CLogManage;

// What the planner reads of the settings, gathered once per build.
struct ZONE_SETTINGS {
    bool bSlcAlgDebug = false;         // [DEBUG] ENABLE_SLC_ALG_DEBUG
    bool bVirtualPlaneBind = false;    // [DEBUG] IS_VIRTUAL_PLAEN_BIND_BLK
    bool bVmcTable = false;            // [DEBUG] IS_VMC_TABLE
    bool bTableShareWithCache = false; // [DEBUG] IS_TABLE_SHARE_WITH_CACHE
    int algType = 0;                   // [APP_CFG] ALG_TYPE
    _STR_CAPACITY_INFO cap;
    DWORD dwConfiguredSectors = 0;     // GetDiskCapSectors: 0 when refused
    _STR_BIN_LEVEL_UI bin;
    _STR_FAE_SET fae;                  // FASet.ini [ALG]
    std::string zoneIniFolder;         // [PATH] FLASH_MODEL_PATH
};
ZONE_SETTINGS ReadZoneSettings(const CSettingConf& settings);

// The planner's inputs; every pointer is borrowed.
struct ZONE_INPUT {
    const _STR_DEVICE_INFO* pSlcInfo = nullptr;
    const CAlgBlkManage* pBlkMap = nullptr;
    CBaseFlashConf* pFlash = nullptr;
    const _STR_EXTEND_FLASH_INFO* pExt = nullptr;  // the record of the drive's flash
    const ZONE_SETTINGS* pSet = nullptr;
    const STR_BIND_RECORD* pBind = nullptr;
    const SECTOR_OF_PAGE_MAP* pSlcMap = nullptr;   // table clusters
    const SECTOR_OF_PAGE_MAP* pTlcMap = nullptr;   // data clusters
    CLogManage* pLog = nullptr;                    // the run's debug log; none: failures only recorded
};

struct ZONE_RANGE {
    DWORD first = 0;
    DWORD last = 0xFFFFFFFF;
    bool Empty() const { return last == first - 1 || last == 0xFFFFFFFF; }
    // Holds blocks and does not start at block 0: how cache and DWA ranges count.
    bool Placed() const { return first < last && last != 0xFFFFFFFF && first != 0; }
};

struct ZONE_RESERVED_BLK {
    BYTE byCh = 0xFF;
    BYTE byCe = 0xFF;
    BYTE byLun = 0xFF;
    BYTE byPad = 0xFF;
    DWORD dwBlk = 0xFFFFFFFF;
};
static_assert(sizeof(ZONE_RESERVED_BLK) == 8);

struct ZONE_ADDR {
    BYTE byCh = 0xFF;
    BYTE byCe = 0xFF;
    BYTE byLun = 0xFF;
    DWORD dwBlk = 0xFFFFFFFF;
};

constexpr std::size_t ZONE_SLOT_NUM = 2048;
constexpr BYTE ZF_UNUSABLE = 0x01;
constexpr BYTE ZF_VMC = 0x02;
constexpr BYTE ZF_SUPER_INDEX = 0x04;
constexpr BYTE ZF_RESERVED_LIST = 0x08;
constexpr std::size_t SLC_MAX_BLK_NO_NUM = 8 * 64;

inline DWORD ZoneSlot(BYTE ch, BYTE ce, BYTE lun) { return (DWORD{ch} * 16 + ce) * 16 + lun; }

class CZone {
public:
    CZone();
    virtual ~CZone() = default;

    virtual bool Build(const ZONE_INPUT& in);

    bool GetMaxTabZoneBlkNo(DWORD& out) const;
    bool GetMaxCacheZoneBlkNo(DWORD& out) const;
    bool GetMaxDwaBlkNo(DWORD& out) const;
    DWORD GetCacheZoneGoodBlkCnt() const;
    DWORD GetDwaGoodBlkCnt(BYTE ch, BYTE ce, BYTE lun) const;
    std::vector<LUN_ENTRY> GetVmcBlkList() const { return m_vmcList; }
    bool IsBlkInUse(const LUN_ENTRY& e) const;
    bool IsTabZoneBlk(const LUN_ENTRY& e) const;
    bool IsBindBlk(DWORD packedLun, DWORD blk) const;
    // Either of the two reserved blocks.
    bool IsReservedBlk(BYTE ch, BYTE ce, BYTE lun, DWORD blk) const;
    // Per enabled channel and CE, every LUN index below the CE's LUN count:
    // out[ch * 64 + CE * 4 + LUN] = the zone end; false without an array.
    bool GetNewSlcMaxBlkNo(const _STR_DEVICE_INFO* pDevInfo, WORD* out) const;
    void SetError(WORD code);

    // The plan, read by the table builder, UDP image, flows and checks.
    std::vector<std::vector<BYTE>> m_zoneFlags;  // per slot; empty for LUNs not enabled
    std::array<ZONE_RANGE, ZONE_SLOT_NUM> m_tabRange{};
    std::array<ZONE_RANGE, ZONE_SLOT_NUM> m_cacheRange{};
    std::array<ZONE_RANGE, ZONE_SLOT_NUM> m_dwaRange{};
    std::vector<LUN_ENTRY> m_reservedList;
    DWORD m_dwDataBlkCnt = 0;    // N
    DWORD m_dwPlannedTotal = 0;
    std::vector<LUN_ENTRY> m_superIndexList;
    ZONE_RESERVED_BLK m_firstReserved;
    ZONE_RESERVED_BLK m_secondReserved;
    std::vector<LUN_ENTRY> m_bindBlkList;
    CBaseFlashConf* m_pFlash = nullptr;
    _STR_EXTEND_FLASH_INFO m_ext{};
    WORD m_wFirstErr = 0;
    WORD m_wLastErr = 0;
    ZONE_ADDR m_resultAddr;
    DWORD m_dwTabBlksPerLun = 0xFFFFFFFF;
    std::vector<LUN_ENTRY> m_lunBlkCntList;
    std::vector<LUN_ENTRY> m_dataShareList;
    std::vector<LUN_ENTRY> m_vmcList;  // the second reserved-block list
    DWORD m_dwDataBlkPages = 0;        // U

    // Sizes the build chose (blocks over all LUNs).
    DWORD m_dwTabBlks = 0;
    DWORD m_dwCacheBlks = 0;
    DWORD m_dwOpBlks = 0;
    DWORD m_dwDwaBlks = 0xFFFFFFFF;
    DWORD m_dwGoodTotal = 0;  // A: good blocks once the fixed blocks are taken

protected:
    // The in-use test searches the lists themselves instead of the per-block
    // marks: the reference the benchmark holds the marks against.
    bool m_bListSearchInUse = false;

private:
    struct Sizing;
    // Which of the block lists hold a block, per slot and block, so that the
    // in-use test does not walk lists that grow with the drive.
    enum : BYTE { LM_SUPER_INDEX = 0x01, LM_VMC = 0x02, LM_BIND = 0x04, LM_RESERVED_LIST = 0x08 };
    void AddListed(std::vector<LUN_ENTRY>& list, BYTE mark, const LUN_ENTRY& e);
    void ClearListed(std::vector<LUN_ENTRY>& list, BYTE mark);
    bool IsBlkInUseByListSearch(const LUN_ENTRY& e) const;
    bool Flags(DWORD slot, DWORD blk, BYTE mask) const;
    bool HasFlags(DWORD slot, DWORD blk) const;
    bool GroupFree(DWORD slot, DWORD start, bool cacheCountsFree = false) const;
    bool GroupSpare(DWORD slot, DWORD start) const;  // bits 0-2 clear, not reserved, not bind
    void MarkGroup(DWORD slot, DWORD start, BYTE bit);
    bool LowestFreeGroup(DWORD slot, DWORD& start) const;
    bool ChooseReserved(LUN_ENTRY& out);
    bool SizeZones(DWORD n, Sizing& s);
    bool ChooseCapacity(Sizing& s);
    bool AllocRanges(DWORD target, const std::array<ZONE_RANGE, ZONE_SLOT_NUM>* prev,
                     std::array<ZONE_RANGE, ZONE_SLOT_NUM>& out);
    bool RaiseToSlcMax();
    bool DistributeData();
    bool PlaceDwa();
    void WriteZoneIni() const;
    // Records code and writes one debug-log line with the cause (the code
    // alone does not tell the causes of one step apart).
    bool Fail(WORD code, const std::string& why);
    // Keeps the cause of a step's refusal for Fail; false.
    bool Why(std::string why);
    static std::string LunText(BYTE ch, BYTE ce, BYTE lun);
    std::string m_why;

    std::vector<std::vector<BYTE>> m_listMarks;  // per slot, like the zone flags
    ZONE_INPUT m_in;
    ZONE_SETTINGS m_set;
    std::vector<_STR_CH_CE_LUN> m_luns;
    std::vector<long long> m_goodCnt;  // per slot
    long long m_total = 0;
    DWORD m_P = 0, m_NB = 0, m_G = 0, m_dies = 0;
    BYTE m_CH = 0, m_CE = 0, m_LUN = 0;
};
