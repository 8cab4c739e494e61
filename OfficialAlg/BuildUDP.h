// The UDP image builder: gathers what the zone plan, the device records, the
// flash, the code manager and the settings say about one drive, hands it to
// the region rules of OfficialAlg/udp/UdpRegions.h and keeps the finished G3
// and G0 images, saving them as files where the MP type asks for it.
//
// The images belong to the builder; the table lists handed to Build and
// BuildG0 point at them, so a list stays valid while the builder lives and
// until the next build of the same image.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OfficialAlg/BindRecord.h"
#include "OfficialAlg/BlkHelper.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "OfficialAlg/udp/UdpRegions.h"
#include "boot/TabTypes.h"
#include "common/SettingRecords.h"
#include "flashconf/ExtendFlashConf.h"

class CAddrMapManage;
class CAlgBlkManage;
class CBaseFlashConf;
class CBuildTable;
class CCodeManage;
class CExtendFlashConf;
class CFDL;
class CLogManage;
class CMcuConf;
class CSettingConf;
class CZone;
struct _STR_DISK_PARAM;

// One entry of a table list: an image the table writer places into the
// firmware it writes. The data is borrowed from the builder.
struct UDP_TAB_ENTRY {
    const BYTE* pData = nullptr;
    DWORD dwLen = 0;
    DWORD dwRes = 0;
    DWORD dwUnit = 2048;
};
using UDP_TAB_LIST = std::vector<UDP_TAB_ENTRY>;

// A table-block map, keyed by physical channel: per logical CE of the
// channel, the address of its table block (LUN, block, third value in
// dwPage).
using UDP_TAB_BLK_MAP = std::map<BYTE, std::vector<ALG_BLK_ADDR>>;

// What Build hands back: the second word is the user capacity the G3 image
// records (sector capacity - 2048).
struct UDP_BUILD_OUT {
    DWORD dwRes = 0;
    DWORD dwUserSecCnt = 0;
};

// The builder's inputs. Every pointer is borrowed and must outlive the
// builder; the two sector-of-page maps are copied.
struct BUILD_UDP_INPUT {
    const _STR_DISK_PARAM* pDisk = nullptr;
    CCodeManage* pCode = nullptr;
    const CZone* pZone = nullptr;
    CAddrMapManage* pAddrMap = nullptr;
    CBaseFlashConf* pFlash = nullptr;
    CSettingConf* pSettings = nullptr;      // also hands out the serial numbers
    const CMcuConf* pMcu = nullptr;
    CExtendFlashConf* pExtFlash = nullptr;  // the record of [GENERAL] FLASH_SELECT is copied
    // The record itself when the caller has it already; it is copied then.
    const _STR_EXTEND_FLASH_INFO* pExt = nullptr;
    const _STR_DEVICE_INFO* pDevA = nullptr;  // SLC record: map A, header, G0
    const _STR_DEVICE_INFO* pDevB = nullptr;  // block map B
    const CAlgBlkManage* pBlkMap = nullptr;
    CFDL* pFdl = nullptr;
    const STR_BIND_RECORD* pBind = nullptr;
    const SECTOR_OF_PAGE_MAP* pSlcMap = nullptr;  // table clusters
    const SECTOR_OF_PAGE_MAP* pTlcMap = nullptr;  // data clusters
    CLogManage* pLog = nullptr;                   // may be null: no log lines
    // FASet.ini [ALG] as the table builder read it, so that tables and image
    // agree; null reads it from the settings.
    const _STR_FAE_SET* pFae = nullptr;
};

// Step codes of Build and BuildG0.
enum : WORD {
    UDP_ERR_BLK_MAP_B = 24,
    UDP_ERR_TAB_BLK = 25,
    UDP_ERR_SUPER_INDEX = 28,
    UDP_ERR_FDL = 29,
    UDP_ERR_GEOMETRY = 30,
    UDP_ERR_LDPC = 31,  // reserved: loading the matrix never fails
    UDP_ERR_SEC_CAP = 32,
    UDP_ERR_HEADER = 33,
    UDP_ERR_SAVE = 34,
    UDP_ERR_NO_SERIAL = 48,
};

class CBuildUDP {
public:
    explicit CBuildUDP(const BUILD_UDP_INPUT& in);
    ~CBuildUDP();
    CBuildUDP(const CBuildUDP&) = delete;
    CBuildUDP& operator=(const CBuildUDP&) = delete;

    // The G3 image. The list is left with one entry describing the image.
    // False with the failing step's code recorded; the image keeps what was
    // filled so far.
    bool Build(UDP_TAB_LIST& list, CBuildTable* pBuildTable, UDP_BUILD_OUT& out, const UDP_TAB_BLK_MAP& mapA,
               const UDP_TAB_BLK_MAP& mapB, const UDP_ZONE_BLK_CNT& zoneCnt);
    // The G0 image for a drive of secCap sectors; the list is left with one
    // entry describing it. A controller type without a G0 rule or a folder
    // that does not exist fails without a code.
    bool BuildG0(UDP_TAB_LIST& list, DWORD secCap, DWORD bindArg);

    const UNIVERSAL_DISK_PARAM_T* G3Image() const { return m_pG3.get(); }
    const T_G0_UDP* G0Image() const { return m_pG0.get(); }
    WORD GetFirstErrorCode() const { return m_wFirstErr; }
    WORD GetLastErrorCode() const { return m_wLastErr; }

private:
    struct Impl;
    bool Fail(WORD code, const char* step, const std::string& why);
    void SetError(WORD code);

    BUILD_UDP_INPUT m_in;
    _STR_EXTEND_FLASH_INFO m_ext{};
    std::string m_flashName;
    SECTOR_OF_PAGE_MAP m_slcMap, m_tlcMap;
    std::unique_ptr<UNIVERSAL_DISK_PARAM_T> m_pG3;
    std::unique_ptr<T_G0_UDP> m_pG0;
    WORD m_wFirstErr = 0;
    WORD m_wLastErr = 0;
};
