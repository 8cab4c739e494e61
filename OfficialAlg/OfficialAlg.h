// The table-building driver: one object per build of a new drive's initial
// flash-translation state. Init measures the page layouts of table and data
// clusters, prepares the bind record, plans the zones, fills the table-block
// pools and creates the address map, the table builder and the UDP builder;
// BuildAlgTable builds the tables and both UDP images, checks them against
// each other, computes the capacity and turns the placed clusters into the
// per-LUN page requests the table writer sends.
//
// While a build is under way the flash record reports the LUN's blocks plus
// the virtual groups of the bind record; the saved figures come back as soon
// as the tables are checked, when a step before fails, when Init fails, and
// at the latest when the object is destroyed.
//
// Runs on one port's thread; the object is not shared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OfficialAlg/BindRecord.h"
#include "OfficialAlg/BlkHelper.h"
#include "OfficialAlg/BuildTable.h"
#include "OfficialAlg/BuildUDP.h"
#include "OfficialAlg/zone/Zone.h"
#include "boot/TabTypes.h"

class CAddrMapManage;
class CAlgBlkManage;
class CBaseFlashConf;
class CCodeManage;
class CExtendFlashConf;
class CFDLFactory;
class CLogManage;
class CMcuConf;
class CSettingConf;
struct _STR_DEVICE_INFO;
struct _STR_DISK_PARAM;

// What the build reads of the settings, gathered once.
struct OFFICIAL_ALG_SETTINGS {
    ZONE_SETTINGS zone;
    BUILD_TABLE_SETTINGS table;
    BYTE tabUserDataLen = 0;    // [DEBUG] TABZONE_USER_DATA_LEN
    BYTE dataUserDataLen = 0;   // [DEBUG] DATAZONE_USER_DATA_LEN
    std::string matrixFolder;   // the LDPC matrix files of the bind record
};
OFFICIAL_ALG_SETTINGS ReadOfficialAlgSettings(const CSettingConf& settings);

// Init's inputs. Every pointer is borrowed and must outlive the object.
struct OFFICIAL_ALG_INPUT {
    const CMcuConf* pMcu = nullptr;
    const _STR_DEVICE_INFO* pSlcInfo = nullptr;  // topology, page quality, index erase counts
    const _STR_DEVICE_INFO* pTlcInfo = nullptr;  // erase counts of the wear tables
    CBaseFlashConf* pFlash = nullptr;            // its block count is enlarged during the build
    const _STR_EXTEND_FLASH_INFO* pExt = nullptr; // the record of [GENERAL] FLASH_SELECT
    CExtendFlashConf* pExtFlash = nullptr;       // handed to the UDP builder
    CSettingConf* pSettings = nullptr;           // handed to the UDP builder
    // The settings the build goes by; null: read from pSettings.
    const OFFICIAL_ALG_SETTINGS* pSet = nullptr;
    CLogManage* pLog = nullptr;                  // may be null: no log lines
    const CAlgBlkManage* pBlkMap = nullptr;
    CCodeManage* pCode = nullptr;                // null: no VMC tables, no code segment for the UDP
    const _STR_DISK_PARAM* pDisk = nullptr;
    CFDLFactory* pFdlFactory = nullptr;          // its current descriptor goes into the UDP
    bool bCapList = false;                       // a capacity list is configured (the flow's check)
};

// BuildAlgTable's arguments; outputs are filled, inputs handed on unchanged.
struct BUILD_ALG_TABLE_ARGS {
    std::vector<TAB_MAP>* pTabMaps = nullptr;   // one request set per logical LUN
    UDP_TAB_LIST* pG3List = nullptr;
    UDP_TAB_LIST* pG0List = nullptr;
    UDP_BUILD_OUT* pOut = nullptr;
    const UDP_TAB_BLK_MAP* pMapA = nullptr;
    const UDP_TAB_BLK_MAP* pMapB = nullptr;
    const UDP_ZONE_BLK_CNT* pZoneCnt = nullptr;
    DWORD dwBindArg = 0;
    CLogManage* pLog = nullptr;                 // receives "GetSecCap Fail"
    DWORD dwSeqLow = 0;                         // the index's 64-bit sequence
    DWORD dwSeqHigh = 0;
};

// Codes of the driver in its first/last error store.
enum : WORD {
    OA_ERR_SECTOR_OF_PAGE = 1,
    OA_ERR_ZONE = 7,
    OA_ERR_BLK_ALLOC = 12,
    OA_ERR_BUILD_TABLE = 22,
    OA_ERR_BUILD_UDP = 35,
    OA_ERR_ADDR_MAP = 37,
    OA_ERR_CHECK = 41,
    OA_ERR_CAP_ECC = 53,  // recorded by the flow when its capacity-and-ECC check failed
};

const char* GetOfficialAlgPartName();

class COfficialAlg {
public:
    COfficialAlg();
    ~COfficialAlg();
    COfficialAlg(const COfficialAlg&) = delete;
    COfficialAlg& operator=(const COfficialAlg&) = delete;

    bool Init(const OFFICIAL_ALG_INPUT& in);
    bool BuildAlgTable(const BUILD_ALG_TABLE_ARGS& args);

    // The data zone's sectors: the data clusters' sectors of a page x the
    // pages of a data block x the data blocks. 0 before Init.
    ULONGLONG GetBlkSecCnt() const;
    // The zone plan's result address and table blocks per LUN; outputs
    // untouched without a plan.
    void GetZoneAddrInfo(BYTE& ch, BYTE& ce, BYTE& lun, DWORD& blk, DWORD& tabBlksPerLun) const;

    // Sets the last code, and the first while none is set.
    void SetError(WORD code);
    WORD GetFirstErrorCode() const { return m_wFirstErr; }
    WORD GetLastErrorCode() const { return m_wLastErr; }

    // What the build made, for the flow, the consistency check and the tests.
    WORD BoundBlkCnt() const { return m_wBoundBlkCnt; }
    const SECTOR_OF_PAGE_MAP& SlcMap() const { return m_slcMap; }
    const SECTOR_OF_PAGE_MAP& TlcMap() const { return m_tlcMap; }
    const SOP_BADCOL_MAP& SlcBadCols() const { return m_slcCols; }
    const SOP_BADCOL_MAP& TlcBadCols() const { return m_tlcCols; }
    const STR_BIND_RECORD* Bind() const { return m_pBind.get(); }
    STR_DIE_BLK_ALLOC* BlkAlloc() const { return m_pAlloc.get(); }
    const CZone* Zone() const { return m_pZone.get(); }
    CZone* Zone() { return m_pZone.get(); }
    CAddrMapManage* AddrMap() const { return m_pAddrMapManage.get(); }
    CBuildTable* TableBuilder() const { return m_pBuildTable.get(); }
    CBuildUDP* UdpBuilder() const { return m_pBuildUDP.get(); }
    const OFFICIAL_ALG_SETTINGS& Settings() const { return m_set; }
    const OFFICIAL_ALG_INPUT& Inputs() const { return m_in; }

private:
    // Holds the flash record's block figures from before the build and puts
    // them back once.
    class CBlkNumGuard {
    public:
        void Enlarge(CBaseFlashConf* pFlash, WORD addBlks);
        void Restore();
        ~CBlkNumGuard() { Restore(); }

    private:
        CBaseFlashConf* m_pFlash = nullptr;
        WORD m_wGaps = 0, m_wBlockOfLun = 0, m_wTotal = 0, m_wExtend = 0;
    };

    bool InitFail(const char* msg, WORD code, const std::string& why = {}, int line = __builtin_LINE());
    bool BuildFail(WORD firstOfStep, WORD code);
    void Log(CLogManage* pLog, const char* func, const std::string& msg, WORD code, int line) const;

    SECTOR_OF_PAGE_MAP m_slcMap;
    SOP_BADCOL_MAP m_slcCols;
    SECTOR_OF_PAGE_MAP m_tlcMap;
    SOP_BADCOL_MAP m_tlcCols;
    std::unique_ptr<CZone> m_pZone;
    std::unique_ptr<CBuildUDP> m_pBuildUDP;
    std::unique_ptr<CAddrMapManage> m_pAddrMapManage;
    std::unique_ptr<CBuildTable> m_pBuildTable;
    std::unique_ptr<STR_DIE_BLK_ALLOC> m_pAlloc;
    std::unique_ptr<STR_BIND_RECORD> m_pBind;
    WORD m_wBoundBlkCnt = 0;
    WORD m_wFirstErr = 0;
    WORD m_wLastErr = 0;
    OFFICIAL_ALG_INPUT m_in;
    OFFICIAL_ALG_SETTINGS m_set;
    DWORD m_dwBindValue = 0;
    CBlkNumGuard m_blkNum;
};
