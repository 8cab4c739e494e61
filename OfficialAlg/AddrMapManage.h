// Collects every table cluster the table builder places, assembles the
// clusters of one flash page into one page image and produces, per LUN, the
// page write requests the production flow writes to the drive.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OfficialAlg/BlkHelper.h"
#include "OfficialAlg/TabFormat.h"
#include "boot/TabTypes.h"

class CBaseFlashConf;
class CLogManage;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;

struct ADDR_MAP_CLST {
    DWORD logCh = 0;
    DWORD logLun = 0;
    DWORD slot = 0;
    DWORD linearPage = 0;
    DWORD kind = 0;
    std::vector<BYTE> data;
    std::vector<BYTE> userData;
    DWORD reserved = 0;
};

class CAddrMapManage {
public:
    // Every pointer is borrowed. userDataLen is the table clusters' user-data
    // length; the two values are kept for the owner and not read here.
    CAddrMapManage(const _STR_EXTEND_FLASH_INFO* pExt, BYTE userDataLen, CBaseFlashConf* pFlash,
                   const _STR_DEVICE_INFO* pSlcInfo, const SECTOR_OF_PAGE_MAP* pTabMap, DWORD ownerValue1,
                   DWORD ownerValue2, CLogManage* pLog);

    // Files a copy of the cluster under its kind (11 to 25) with its logical
    // channel, logical LUN, slot and linear page; false for another kind or
    // a missing input. User data shorter than the length is 0xFF-padded.
    bool AddTabClst(const TAB_CLST& clst, WORD pageInBlk, BYTE slot, DWORD packedLun, DWORD block);
    // The same, taking the cluster's buffers over instead of copying them.
    bool AddTabClst(TAB_CLST&& clst, WORD pageInBlk, BYTE slot, DWORD packedLun, DWORD block);
    // One TAB_MAP per logical LUN. False when an input is missing, a page's
    // clusters do not fit the page, or two pages land on one place; the
    // requests built before stay in their sets. *reason says which.
    bool BuildTabMap(std::vector<TAB_MAP>& out, std::string* reason = nullptr);

    // Bytes from p to the end of the page buffer it points into; nullopt when
    // p is in none of them (the table dumps' extent of these requests).
    std::optional<std::size_t> BytesBehind(const BYTE* p) const;

    const std::vector<ADDR_MAP_CLST>& Clusters(DWORD kind) const { return m_lists[kind - TAB_KIND_FIRST]; }
    DWORD OwnerValue1() const { return m_ownerValue1; }
    DWORD OwnerValue2() const { return m_ownerValue2; }

private:
    std::array<std::vector<ADDR_MAP_CLST>, TAB_KIND_LAST - TAB_KIND_FIRST + 1> m_lists;
    struct PageBuf {
        std::unique_ptr<BYTE[]> bytes;
        std::size_t len;
    };
    std::vector<PageBuf> m_pages;
    const _STR_EXTEND_FLASH_INFO* m_pExt;
    BYTE m_byUserDataLen;
    CBaseFlashConf* m_pFlash;
    const _STR_DEVICE_INFO* m_pSlcInfo;
    const SECTOR_OF_PAGE_MAP* m_pTabMap;
    DWORD m_ownerValue1;
    DWORD m_ownerValue2;
    CLogManage* m_pLog;
};
