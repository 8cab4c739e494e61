// The table builder: every algorithm table of a new drive as clusters
// (OfficialAlg/TabFormat.h), each placed at a flash address through the
// address map, then the index and the super index with their dumps, the
// drive's sector capacity and the blocks the firmware expects erased.
// Runs on one port's thread; one object per build.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OfficialAlg/AddrMapManage.h"
#include "OfficialAlg/BindRecord.h"
#include "OfficialAlg/TabFormat.h"
#include "OfficialAlg/zone/Zone.h"
#include "codemanage/CodeManage.h"
#include "common/SettingRecords.h"

class CAlgBlkManage;
class CLogManage;
class CSettingConf;

// What the builder reads of the settings, gathered once per build.
struct BUILD_TABLE_SETTINGS {
    bool bBuildCsBs = false;           // [DEBUG] IS_BUILD_CS_BS
    bool bTableShareWithCache = false; // [DEBUG] IS_TABLE_SHARE_WITH_CACHE
    bool bEnableDwa = false;           // [DEBUG] ENABLE_DWA
    bool bSlcAlgDebug = false;         // [DEBUG] ENABLE_SLC_ALG_DEBUG
    int algType = 0;                   // [APP_CFG] ALG_TYPE
    _STR_FAE_SET fae;                  // FASet.ini [ALG]
    BYTE mpType = 0;                   // the dumps are written for MP kinds 5 and 6
    std::string udpPath;               // [PATH] FLASH_UDP_PATH
    _STR_CAPACITY_INFO cap;
    DWORD dwConfiguredSectors = 0;     // GetDiskCapSectors: 0 when refused
    _STR_BIN_LEVEL_UI bin;
};
BUILD_TABLE_SETTINGS ReadBuildTableSettings(const CSettingConf& settings);

// The data zone's sectors as the plan gives them: tlcSectors (the data
// clusters' sectors of a page) x the pages of a data block (SLC_PAGE_OF_BLOCK
// when the SLC debug algorithm is on) x the data blocks. 0 for a map without
// a value (tlcSectors 0xFF).
ULONGLONG DataZoneSectors(const CZone& zone, const CBaseFlashConf& flash, bool slcAlgDebug, BYTE tlcSectors);

// The builder's inputs; every pointer is borrowed, the maps and the
// extended record are copied.
struct BUILD_TABLE_INPUT {
    const CZone* pZone = nullptr;
    STR_DIE_BLK_ALLOC* pAlloc = nullptr;
    CAddrMapManage* pAddrMap = nullptr;
    const SECTOR_OF_PAGE_MAP* pSlcMap = nullptr;   // table clusters
    const SECTOR_OF_PAGE_MAP* pTlcMap = nullptr;   // data clusters
    const _STR_DEVICE_INFO* pSlcInfo = nullptr;
    const _STR_DEVICE_INFO* pTlcInfo = nullptr;
    CBaseFlashConf* pFlash = nullptr;
    const _STR_EXTEND_FLASH_INFO* pExt = nullptr;  // the record of the FLASH_SELECT flash
    const CAlgBlkManage* pBlkMap = nullptr;        // checked for presence only
    const BUILD_TABLE_SETTINGS* pSet = nullptr;
    CLogManage* pLog = nullptr;                    // may be null: no log lines
    const STR_BIND_RECORD* pBind = nullptr;
    // The code manager's loaded VMC tables (CCodeManage::VmcData()); null
    // when the drive has no code manager.
    const std::map<BYTE, CCodeManage::CodeSlot>* pVmcData = nullptr;
    BYTE tabUserDataLen = 0;                       // TABZONE_USER_DATA_LEN
};

// Step codes of BuildTable.
enum : WORD {
    BT_ERR_CS = 13,
    BT_ERR_WEAR = 14,
    BT_ERR_TAB1 = 15,
    BT_ERR_BITMAP = 16,
    BT_ERR_TZ_WEAR = 17,
    BT_ERR_INDEX_ARRAYS = 18,
    BT_ERR_TAB2 = 19,
    BT_ERR_INDEX = 20,
    BT_ERR_SUPER_INDEX = 21,
};

constexpr DWORD TZ_WEAR_CLST_MAX = 1024;

class CBuildTable {
public:
    explicit CBuildTable(const BUILD_TABLE_INPUT& in);
    ~CBuildTable();
    CBuildTable(const CBuildTable&) = delete;
    CBuildTable& operator=(const CBuildTable&) = delete;

    // The eleven steps; false with the failing step's code recorded (the bind
    // map and VMC steps fail without one). seqLow and seqHigh form the 64-bit
    // sequence of the 2 KB index.
    bool BuildTable(DWORD seqLow, DWORD seqHigh);
    // The drive's capacity in sectors. False when no candidate fits, the
    // configured capacity is 0, or a count leaves 32 bits.
    bool GetSecCap(DWORD& sectors) const;
    // Appends the free blocks of every enabled LUN's cache-zone entry of the
    // data-zone counter record as stored (block / plane count), physical LUN
    // order. Nothing without an index, and nothing for a 1 KB index, which
    // has no data-zone counter record.
    void CollectEraseBlkList(std::vector<LUN_ENTRY>& out) const;

    const std::vector<BYTE>& IndexImage() const { return m_index; }
    const std::vector<BYTE>& SuperIndexImage() const { return m_superIndex; }
    // The wear-table build's count of usable groups outside the cache zone.
    DWORD OutsideCacheCnt(BYTE logCh, BYTE logLun) const;
    WORD GetFirstErrorCode() const { return m_wFirstErr; }
    WORD GetLastErrorCode() const { return m_wLastErr; }

private:
    struct Lun;
    struct Geo;
    struct Placed {
        DWORD number;  // the cluster's tag minus its kind's base
        DWORD addr;    // the packed table address
        BYTE logCh, logLun;
        DWORD linearPage, slot;
    };
    using Recs = std::vector<TAB_CLST>;

    // A data block group the CS and wear tables mark unusable.
    bool DataGroupBad(const Lun& l, DWORD grp) const;
    bool BuildCsTable(Recs& out);
    bool BuildWearTable(Recs& out);
    bool BuildTabWearTable(Recs& out);
    bool BuildBitMapTable(Recs& out);
    bool SetBitmapForTab1(Recs& bitmap, DWORD kind, const char* what);
    bool BuildIndexArrays(Recs& out);
    // Both take the clusters' buffers over into the address map.
    bool FindTableAddrFromBigBlk(Recs&& recs);
    bool FindTableAddrFromSmallBlk(Recs&& recs);
    bool BuildIndexTable(ULONGLONG sequence);
    bool FillIndexArrays(bool k2);
    bool BuildZoneCounters();
    bool BuildSuperIndexTable();
    bool BuildBindMap();
    bool BuildVmc();
    bool Place(const TAB_CLST& c, DWORD page, DWORD slot, DWORD packedLun, DWORD blk);
    bool Place(TAB_CLST&& c, DWORD page, DWORD slot, DWORD packedLun, DWORD blk);
    void SaveDump(const char* name, const std::vector<BYTE>& image, const char* func, const char* failText);
    // Logs the line (with the caller's source line) and gives false.
    bool Fail(const char* func, const std::string& msg, WORD code = 0, int line = __builtin_LINE());
    void SetError(WORD code);

    BUILD_TABLE_INPUT m_in;
    SECTOR_OF_PAGE_MAP m_slcMap, m_tlcMap;
    _STR_EXTEND_FLASH_INFO m_ext{};
    std::vector<BYTE> m_index;
    std::vector<BYTE> m_superIndex;
    std::array<std::array<std::array<DWORD, 4>, 16>, 8> m_outsideCache{};
    std::unique_ptr<Geo> m_geo;
    std::vector<Lun> m_luns;
    std::array<std::vector<Placed>, TAB_KIND_LAST - TAB_KIND_FIRST + 1> m_placed;
    DWORD m_bitmapPerLun = 0;
    WORD m_wFirstErr = 0;
    WORD m_wLastErr = 0;
};
