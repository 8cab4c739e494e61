/*
 * Turns table clusters into page write requests in two stages. AddTabClst files each cluster in
 * the list of its kind, with its place converted to logical channel, logical LUN and linear page.
 * BuildTabMap then walks the lists, joins neighbouring clusters of one page into one page image
 * and inserts a request for it into the map of its LUN. The images live in m_pages and the
 * requests point into them, so this object must outlive their use. File all clusters before the
 * build, which empties their buffers.
 */
#include "OfficialAlg/AddrMapManage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/LogManage.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"

CAddrMapManage::CAddrMapManage(const _STR_EXTEND_FLASH_INFO* pExt, BYTE userDataLen, CBaseFlashConf* pFlash,
                               const _STR_DEVICE_INFO* pSlcInfo, const SECTOR_OF_PAGE_MAP* pTabMap,
                               DWORD ownerValue1, DWORD ownerValue2, CLogManage* pLog)
    : m_pExt(pExt),
      m_byUserDataLen(userDataLen),
      m_pFlash(pFlash),
      m_pSlcInfo(pSlcInfo),
      m_pTabMap(pTabMap),
      m_ownerValue1(ownerValue1),
      m_ownerValue2(ownerValue2),
      m_pLog(pLog) {}

bool CAddrMapManage::AddTabClst(const TAB_CLST& clst, WORD pageInBlk, BYTE slot, DWORD packedLun, DWORD block) {
    return AddTabClst(TAB_CLST(clst), pageInBlk, slot, packedLun, block);
}

bool CAddrMapManage::AddTabClst(TAB_CLST&& clst, WORD pageInBlk, BYTE slot, DWORD packedLun, DWORD block) {
    const DWORD kind = clst.kind;
    if (kind < TAB_KIND_FIRST || kind > TAB_KIND_LAST || m_pFlash == nullptr || m_pSlcInfo == nullptr) return false;
    // Unpacks the layout of PackLunAddr: 0x020103 is channel 3, CE 1, LUN 2.
    const BYTE ch = static_cast<BYTE>(packedLun), ce = static_cast<BYTE>(packedLun >> 8),
               lun = static_cast<BYTE>(packedLun >> 16);
    ADDR_MAP_CLST c;
    c.logCh = GetLogChNo(m_pSlcInfo, ch);
    c.logLun = PhyToLogLunNo(m_pSlcInfo, ch, ce, lun);
    c.slot = slot;
    // The aligned page count is the stride, so BuildTabMap can split the number again: with 256
    // aligned pages, block 5 page 7 becomes 1287, and 1287 / 256 and 1287 % 256 give 5 and 7 back.
    c.linearPage = block * GetAlignedPagesPerBlk(m_pFlash) + pageInBlk;
    c.kind = kind;
    c.data = std::move(clst.data);
    c.userData = std::move(clst.userData);
    // Longer user data is cut to the length here as well, so filed clusters all carry the same
    // amount.
    c.userData.resize(m_byUserDataLen, 0xFF);
    m_lists[kind - TAB_KIND_FIRST].push_back(std::move(c));
    return true;
}

bool CAddrMapManage::BuildTabMap(std::vector<TAB_MAP>& out, std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason != nullptr) *reason = why;
        if (m_pLog != nullptr)
            m_pLog->WriteDebugLog(LOG_ERROR, __FILE__, "CAddrMapManage::BuildTabMap", why, 0, __LINE__);
        return false;
    };
    if (m_pExt == nullptr || m_pSlcInfo == nullptr || m_pFlash == nullptr || m_pTabMap == nullptr)
        return fail("input missing");
    BYTE chNum = 0, ceNum = 0, lunNum = 0;
    GetValidChCeLunNum(m_pSlcInfo, chNum, ceNum, lunNum);
    const DWORD lunsPerCh = DWORD{ceNum} * lunNum;
    // Indexed by logical channel x LUNs per channel + logical LUN. resize keeps maps that out
    // already holds, so a fresh build needs an empty vector.
    out.resize(std::size_t{chNum} * lunsPerCh);
    const _STR_CLST_INFO& ci = m_pExt->tClstInfo;
    // Sectors per table cluster, cut to a byte: a product of 256 becomes 0 and is refused below
    // before anything is divided by it.
    const DWORD tc = static_cast<BYTE>(ci.wTabClstDmaLen * ci.byDmaCntOfTabClst);
    const DWORD udl = m_byUserDataLen;
    const DWORD tS = GetFirstValidMapVal(*m_pTabMap);
    if (tc == 0) return fail("table cluster size 0");
    const _STR_FLASH_PARAM& f = m_pFlash->m_tFlashParam;
    const DWORD aligned = GetAlignedPagesPerBlk(m_pFlash);
    const DWORD pageSize = f.dwMaxBytePerPage;
    const DWORD P = f.byPlaneNum;
    if (aligned == 0 || P == 0) return fail("flash geometry missing");

    for (auto& list : m_lists) {
        for (std::size_t i = 0; i < list.size();) {
            const ADDR_MAP_CLST& head = list[i];
            const bool superIndex = head.kind == TAB_KIND_SUPER_INDEX;
            _STR_TAB_ADDR_INFO req;
            // The length of all clusters a page can take, not of those present: tS 32, tc 8 and
            // udl 16 give 4 x (4096 + 16) = 16448.
            req.dwLen = superIndex ? SUPER_INDEX_CLST_LEN : (tS / tc) * (tc * 512 + udl);
            req.dwTabKind = head.kind;
            req.wDmaLen = static_cast<WORD>(superIndex ? SUPER_INDEX_CLST_LEN : tc * 512);
            req.abyRes38[0] = 1;
            req.dwFlashOpWord = superIndex ? 0 : udl;
            req.byEccMode = static_cast<BYTE>(ci.wTabClstEccMode);
            req.byCh = GetPhyChNo(m_pSlcInfo, static_cast<BYTE>(head.logCh));
            LogToPhyLunNo(m_pSlcInfo, static_cast<BYTE>(head.logCh), static_cast<BYTE>(head.logLun), req.byCe,
                          req.byLun);
            req.dwBlock = head.linearPage / aligned;
            req.byPlane = static_cast<BYTE>(req.dwBlock % P);
            req.dwPage = head.linearPage % aligned;
            // Rows count real pages instead of aligned ones: with 192 real pages, block 5 page 7
            // is row 967.
            req.dwRow = req.dwPage + DWORD{f.wRealPageOfBlock} * req.dwBlock;
            req.dwRowAgain = req.dwRow;
            auto page = std::make_unique_for_overwrite<BYTE[]>(pageSize);
            req.pData = page.get();
            // m_pages takes the buffer over; growing the vector moves only the owning pointers, so
            // req.pData stays valid.
            m_pages.push_back({std::move(page), pageSize});

            DWORD offset = 0;
            std::size_t j = i;
            for (; j < list.size(); ++j) {
                ADDR_MAP_CLST& c = list[j];
                // Only neighbours in filing order share a page image, and slot plays no part in
                // the position. Clusters of a page that comes back after another page start a
                // second request for the same row.
                if (c.logCh != head.logCh || c.logLun != head.logLun || c.linearPage != head.linearPage) break;
                const DWORD dataLen = superIndex ? SUPER_INDEX_CLST_LEN : tc * 512;
                const DWORD chunk = superIndex ? dataLen : dataLen + udl;
                // Super-index clusters carry no user data but must fit the page all the same.
                if (offset + chunk > pageSize)
                    return fail("page overflow: kind " + std::to_string(c.kind) + " page " +
                                std::to_string(c.linearPage) + " at offset " + std::to_string(offset));
                // Every byte of the page is written once: the clusters in
                // turn, whatever a short one leaves and the rest erased (0xFF).
                const std::size_t dataCopied = std::min<std::size_t>(c.data.size(), dataLen);
                std::memcpy(req.pData + offset, c.data.data(), dataCopied);
                std::memset(req.pData + offset + dataCopied, 0xFF, dataLen - dataCopied);
                offset += dataLen;
                if (!superIndex) {
                    const std::size_t userCopied = std::min<std::size_t>(c.userData.size(), udl);
                    std::memcpy(req.pData + offset, c.userData.data(), userCopied);
                    std::memset(req.pData + offset + userCopied, 0xFF, udl - userCopied);
                    offset += udl;
                    if (offset >= pageSize)
                        return fail("page overflow: kind " + std::to_string(c.kind) + " page " +
                                    std::to_string(c.linearPage));
                }
                // Swapping frees the memory at once, which clear() would not; the addresses in the
                // list stay readable through Clusters().
                std::vector<BYTE>().swap(c.data);
                std::vector<BYTE>().swap(c.userData);
            }
            std::memset(req.pData + offset, 0xFF, pageSize - offset);
            const std::size_t idx = std::size_t{head.logCh} * lunsPerCh + head.logLun;
            if (idx >= out.size()) return fail("logical LUN beyond the maps");
            if (!out[idx].Insert(req))
                return fail("two pages for CH" + std::to_string(req.byCh) + " CE" + std::to_string(req.byCe) +
                            " LUN" + std::to_string(req.byLun) + " row " + std::to_string(req.dwRow));
            // The head matches itself, so j is at least i + 1 and the loop moves on.
            i = j;
        }
    }
    return true;
}

std::optional<std::size_t> CAddrMapManage::BytesBehind(const BYTE* p) const {
    for (const PageBuf& b : m_pages)
        if (const auto n = BytesBehindIn(p, b.bytes.get(), b.len)) return n;
    return std::nullopt;
}
