/*
 * Turns a list of candidate boot points into the full set of page requests for one channel, CE and
 * LUN. MakeBootTable drives the work: it groups the points by block and page, picks the blocks to
 * boot from, then builds one boot per block. Each boot takes its code pages first, then its table
 * pages, then its index, because each step needs the addresses or length the step before produced.
 * Requests carry bare pointers into the padded code items and the table and index buffers, so
 * those must outlive the requests. Wire has to run before any of this.
 */
#include "boot/BootTableManager/BootTableManagerBasic.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "boot/AnalyBadCol.h"
#include "boot/BootCheck.h"

using boot::Check;
using boot::LogRefusal;

namespace {

// The sum is formed in 64 bits so that a length close to the DWORD limit does not wrap. A zero
// divisor gives 0 instead of a fault, so callers that divide by a payload test it for zero
// themselves. CeilDiv(10000, 4096) is 3.
DWORD CeilDiv(DWORD a, DWORD b) { return b == 0 ? 0 : static_cast<DWORD>((static_cast<ULONGLONG>(a) + b - 1) / b); }
DWORD RoundUp(DWORD a, DWORD m) { return CeilDiv(a, m) * m; }

// Any key other than CORE_G3 lands in slot 1.
std::size_t SegIndex(ZelTableManager::CORE_TYPE key) { return key == ZelTableManager::CORE_G3 ? 0 : 1; }

}  // namespace

// Items keep the order they have in the segment map, so an index into the result matches the item
// index used by CodePageMaps and PaddedItem. Only the data pointer is taken over, so the code
// bytes must stay alive while the result is used.
std::array<std::vector<boot::BootCodeItem>, boot::BOOT_TAB_SEGMENTS> BootItemsOf(
    const ZelTableManager::CODE_SEG_MAP& segMap) {
    std::array<std::vector<boot::BootCodeItem>, boot::BOOT_TAB_SEGMENTS> out;
    for (const auto& [key, items] : segMap) {
        for (const auto& d : items) {
            boot::BootCodeItem item;
            item.data = d.pData;
            item.len = d.dwDataLen;
            item.ramAddr = d.segInfo.RamAddr();
            item.mainCode = d.segInfo.byMainCode == 1;
            item.udp = d.segInfo.byUdpFlag == 1;
            item.identify = d.segInfo.byIdentifyFlag == 1;
            out[SegIndex(key)].push_back(item);
        }
    }
    return out;
}

void CBootTableManagerBasic::Wire(const Wiring& w) {
    m_pAddrManage = w.pAddrManage;
    m_chNo = w.ch;
    m_ceNo = w.ce;
    m_lunNo = w.lun;
    m_pBasicFlashInfo = w.pBasicFlashInfo;
    m_pFlashOpInfo = w.pFlashOpInfo;
    m_pBootCfgInfo = w.pBootCfgInfo;
    m_pEmbedErrTab = w.pEmbedErrTab;
    m_pSlcDevInfo = w.pSlcDevInfo;
    m_pErrManage = w.pErrManage;
    m_managerParam = w.managerParam;
    // This comes last because SetCodeMap pads the items at once, and the padding is sized from the
    // DMA lengths in m_pBootCfgInfo.
    SetCodeMap(w.codeMap);
}

void CBootTableManagerBasic::SetCodeMap(ZelTableManager::CODE_MAP codeMap) {
    m_codeMap = std::move(codeMap);
    PadItems();
}

void CBootTableManagerBasic::PadItems() {
    // The last piece of a copy is rounded up to the DMA length and the table
    // sums cover whole DMA units, so both read past the item's end; the
    // padding makes those bytes zero, as the drive counts them.
    for (auto& seg : m_padded) seg.clear();
    for (const auto& [key, items] : m_codeMap.segMap) {
        for (const auto& d : items) {
            const DWORD codeDma = m_pBootCfgInfo != nullptr ? m_pBootCfgInfo->dwCodeDmaLen : 0;
            const DWORD tabDma = m_pBootCfgInfo != nullptr ? m_pBootCfgInfo->wTabDmaLen : 0;
            // Two units of the largest DMA length leave room for rounding up, and 512 is the floor
            // when the configuration is absent or holds smaller values. With a code DMA length of
            // 2048, a table DMA length of 1024 and 5000 data bytes, the slack is 4096 and the item
            // needs 9096 bytes.
            const DWORD slack = std::max<DWORD>({codeDma, tabDma, 512}) * 2;
            const std::size_t need = static_cast<std::size_t>(d.dwDataLen) + slack;
            PaddedBytes item;
            if (d.pData != nullptr && d.dwRoom >= need) {
                item.data = d.pData;
                item.room = d.dwRoom;
            } else {
                item.copy.assign(need, 0);
                if (d.pData != nullptr && d.dwDataLen != 0) std::memcpy(item.copy.data(), d.pData, d.dwDataLen);
                // The pointer is into the vector's heap block, which moves along with the vector,
                // so it stays valid when the item is moved into m_padded and when m_padded grows.
                // Copying a PaddedBytes instead would leave data pointing at the source's buffer.
                item.data = item.copy.data();
                item.room = item.copy.size();
            }
            m_padded[SegIndex(key)].push_back(std::move(item));
        }
    }
}

// The limit is the item's room, not its data length, so the zero padding counts as readable.
std::optional<std::size_t> CBootTableManagerBasic::BytesBehind(const BYTE* p) const {
    for (const auto& seg : m_padded)
        for (const PaddedBytes& item : seg)
            if (const auto n = BytesBehindIn(p, item.data, item.room)) return n;
    return std::nullopt;
}

const BYTE* CBootTableManagerBasic::PaddedItem(std::size_t seg, std::size_t item) const {
    return seg < m_padded.size() && item < m_padded[seg].size() ? m_padded[seg][item].data : nullptr;
}

void CBootTableManagerBasic::RecordBootError(short index) {
    if (m_pErrManage != nullptr) m_pErrManage->SetErrorCode("Boot", index);
}

// The order matters: the pointer tests come before the geometry tests, which read through
// m_pBasicFlashInfo, and && stops at the first failure. The nonzero geometry is what lets later
// code divide by the pages of a block and take the remainder by the plane number without testing
// again.
bool CBootTableManagerBasic::Wired(const char* where) const {
    return Check(m_pAddrManage != nullptr, where, "NULL != m_pAddrManage") &&
           Check(m_pBasicFlashInfo != nullptr, where, "NULL != _pBasicFlashInfo") &&
           Check(m_pFlashOpInfo != nullptr, where, "NULL != m_pFlashOpInfo") &&
           Check(m_pBootCfgInfo != nullptr, where, "NULL != m_pBootCfgInfo") &&
           Check(m_pSlcDevInfo != nullptr, where, "NULL != _pDevInfo") &&
           Check(m_pErrManage != nullptr, where, "NULL != m_pErrManage") &&
           Check(m_pBasicFlashInfo->m_tFlashParam.wRealPageOfBlock != 0, where, "0 != realPageOfBlk") &&
           Check(m_pBasicFlashInfo->m_tFlashParam.bySectorOfPage != 0, where, "0 != secOfPage") &&
           Check(m_pBasicFlashInfo->m_tFlashParam.byPlaneNum != 0, where, "0 != phyPlnNum");
}

// The key names a plane, not a block: with 2 planes, blocks 1, 3 and 5 share one key. The plane
// number must not be zero.
DWORD CBootTableManagerBasic::LunKey(DWORD block) const {
    return MakeLunKey(m_chNo, m_ceNo, m_lunNo, static_cast<BYTE>(block % Fp().byPlaneNum));
}

// The padded items are rebuilt on each call, which frees earlier copies. Requests from a previous
// call that point into such a copy are therefore invalid once this runs again or the code map is
// replaced. On failure out is left untouched, even if some boots had already been put into
// m_tabMap.
int CBootTableManagerBasic::MakeBootTable(TAB_MAP& out) {
    if (!Wired("CBootTableManagerBasic::MakeBootTable")) return 0;
    PadItems();  // the configuration may have been wired after the code map
    m_bootPoints.clear();
    m_validBootBlks.clear();
    m_tabMap.clear();
    const int got = GetBootPoint(m_bootPoints);
    // The hook receives the list by non-const reference before grouping, so what it changes there
    // decides which points are considered. It also runs when no points were found.
    LoadFlashCfg(m_bootPoints);
    if (got == 0) return 0;
    const std::vector<BlockGroup> groups = GroupBootPoints(m_bootPoints, Fp().wRealPageOfBlock);
    DumpBpInfo(groups, "allBpInfo.csv");
    if (FindValidBootPoints(groups) == 0) {
        m_pErrManage->SetErrorCode(BOOT_ERR_NO_BOOT_BLOCK);
        return 0;
    }
    DumpBpInfo(m_validBootBlks, "allValidBpInfo.csv");
    if (BuildAllBootTabs() == 0) return 0;
    out = m_tabMap;
    return 1;
}

// Each point is compared only with the one before it, so the points of a block, and those of a
// page, must be adjacent in the list. With 256 pages per block, the pages 0, 0, 64, 256 give two
// blocks: the first with the page groups {0, 0} and {64}, the second with {256}.
std::vector<BlockGroup> CBootTableManagerBasic::GroupBootPoints(const std::vector<_STR_BOOT_POINT>& points,
                                                                DWORD realPageOfBlk) {
    std::vector<BlockGroup> groups;
    if (!Check(realPageOfBlk != 0, "CBootTableManagerBasic::GroupBootPoints", "0 != realPageOfBlk")) return groups;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const _STR_BOOT_POINT& p = points[i];
        if (i == 0 || p.dwPage / realPageOfBlk != points[i - 1].dwPage / realPageOfBlk) {
            groups.emplace_back();
            groups.back().emplace_back();
        } else if (p.dwPage != points[i - 1].dwPage) {
            groups.back().emplace_back();
        }
        groups.back().back().push_back(p);
    }
    return groups;
}

int CBootTableManagerBasic::FindValidBootPoints(const std::vector<BlockGroup>& groups) {
    const char* where = "CBootTableManagerBasic::FindValidBootPoints";
    m_validBootBlks.clear();
    m_badColAnalyses = 0;
    if (!Wired(where)) return 0;
    // The range tests come first so that the channel and CE arrays are indexed only with a channel
    // below 8 and a CE below 16.
    if (m_chNo >= 8 || m_pSlcDevInfo->model.abyChannelOff[m_chNo] != 0 || m_ceNo >= 16 ||
        m_pSlcDevInfo->model.atCe[m_chNo].abyCeOff[m_ceNo] != 0) {
        LogRefusal(where, "channel " + std::to_string(m_chNo) + " CE " + std::to_string(m_ceNo) + " is not usable");
        return 0;
    }
    const CLunDevInfo* lun = GetLunDevInfo(m_pSlcDevInfo, m_chNo, m_ceNo, m_lunNo);
    auto quality = [&](DWORD block) -> BYTE {
        return lun != nullptr && block < lun->blocks.size() ? lun->blocks[block].byFlag : 0xFF;
    };
    const _STR_FLASH_PARAM& fp = Fp();
    const DWORD R = fp.wRealPageOfBlock;
    const DWORD lunBlocks = static_cast<DWORD>(fp.wBlockOfLun) + fp.wExtendBlockOfLun;
    const DWORD pageBytes = static_cast<DWORD>(fp.bySectorOfPage) * 512;
    // T bounds the bad columns tolerated at a point, and the passes run from 0 to T - 1. A
    // byTabEcc of 40 gives T = 24, so at most 23 bad columns are ever accepted.
    const WORD T = static_cast<WORD>(m_pBootCfgInfo->byTabEcc * 6 / 10);
    const DWORD Q = GetBadBlkThreshold(m_pSlcDevInfo);
    const DWORD blkNum = m_pBootCfgInfo->dwBootBlkNum;
    const DWORD pointNo = m_pBootCfgInfo->byBootPointNo;

    // The count at a point depends only on the plane and the column: the
    // analysis runs once for each and the passes reuse it.
    std::map<std::pair<DWORD, DWORD>, DWORD> badCols;
    // A failed analysis counts as 65535 bad columns. T cannot exceed 153, since byTabEcc is a
    // byte, so such a point fails each pass that tests bad columns.
    auto badColsAt = [&](const _STR_BOOT_POINT& p, DWORD block) {
        if (!m_memoBadCols) {
            const int n = CountBadColAtPoint(p);
            return n < 0 ? 65535u : static_cast<DWORD>(n);
        }
        const auto key = std::make_pair(LunKey(block), p.dwColumn);
        auto it = badCols.find(key);
        if (it == badCols.end()) {
            const int n = CountBadColAtPoint(p);
            it = badCols.emplace(key, n < 0 ? 65535u : static_cast<DWORD>(n)).first;
        }
        return it->second;
    };
    auto pageUsable = [&](DWORD block, DWORD pageInBlk) {
        if (lun == nullptr) return false;
        const std::size_t plane = block % fp.byPlaneNum;
        return plane < lun->planePageMaps.size() && pageInBlk < lun->planePageMaps[plane].size() &&
               lun->planePageMaps[plane][pageInBlk] != 0xFF;
    };

    // Blocks already taken are remembered, since a block that passes under strict limits passes
    // under the looser ones too and would otherwise be added again.
    std::set<DWORD> chosen;
    // The limits loosen step by step, so the best blocks are taken first. The quality limit is the
    // inner loop: a worse block quality is accepted before one more bad column is. With Q = 10 the
    // quality limits are 6, 7, 8 and 9 for each t. Within one pass the blocks are taken in the
    // order of the groups.
    for (DWORD t = 0; t < T; ++t) {
        for (DWORD q = Q * 6 / 10; q < Q; ++q) {
            const BYTE qLimit = static_cast<BYTE>(q);
            for (const BlockGroup& bg : groups) {
                BlockGroup kept;
                DWORD block = 0;
                for (const PageGroup& pg : bg) {
                    PageGroup keptPoints;
                    bool beyond = false;
                    for (const _STR_BOOT_POINT& p : pg) {
                        block = p.dwPage / R;
                        const DWORD pageInBlk = p.dwPage % R;
                        if (block >= lunBlocks) {
                            beyond = true;
                            break;
                        }
                        // The cheap tests stand before badColsAt, so no analysis runs for a column
                        // outside the page or a block of poor quality. When blkNum is 0 the bad
                        // columns are not tested at all.
                        if (p.dwColumn < pageBytes && quality(block) <= qLimit &&
                            (blkNum == 0 || badColsAt(p, block) <= t) && pageUsable(block, pageInBlk)) {
                            keptPoints.push_back(p);
                        }
                    }
                    if (!keptPoints.empty()) kept.push_back(std::move(keptPoints));
                    if (beyond) break;
                }
                // All points of a group lie in one block, so block holds the group's block here
                // whichever point was seen last. A group beyond the end of the LUN has kept
                // nothing and drops out here.
                if (chosen.count(block) != 0 || kept.empty()) continue;
                chosen.insert(block);
                if (pointNo == 0) {
                    m_validBootBlks.push_back(std::move(kept));
                } else {
                    // pointNo counts from 1 among the page groups that passed, not among all those
                    // of the block. If groups 1 and 3 passed, pointNo 2 selects group 3, and
                    // pointNo 3 falls back to group 1.
                    m_validBootBlks.push_back({pointNo <= kept.size() ? kept[pointNo - 1] : kept[0]});
                }
                if (m_validBootBlks.size() == blkNum) return 1;
            }
        }
        // With no block count to reach, further values of t would change nothing, because the bad
        // columns are not tested, so one round over the quality limits is enough.
        if (blkNum == 0) break;
    }
    // Reaching this point with a nonzero blkNum means that too few blocks were found. That is a
    // failure even if m_validBootBlks holds some.
    return blkNum == 0 && !m_validBootBlks.empty() ? 1 : 0;
}

int CBootTableManagerBasic::CountBadColAtPoint(const _STR_BOOT_POINT& point) const {
    if (!Check(m_pSlcDevInfo != nullptr, "CountBadColAtPoint", "NULL != _pDevInfo") ||
        !Check(m_pBasicFlashInfo != nullptr, "CountBadColAtPoint", "NULL != _pBasicFlashInfo") ||
        !Check(m_pBootCfgInfo != nullptr, "CountBadColAtPoint", "NULL != m_pBootCfgInfo")) {
        return -1;
    }
    const DWORD block = point.dwPage / Fp().wRealPageOfBlock;
    const BAD_COL_PARAM param{m_pBootCfgInfo->wTabDmaLen,
                              const_cast<CBootTableManagerBasic*>(this)->GetEccByLen(m_pBootCfgInfo->byTabEcc),
                              0,
                              0,
                              static_cast<WORD>(point.dwColumn),
                              0,
                              1};
    BAD_COL_MAP map;
    ++m_badColAnalyses;
    if (CAnalyBadCol(m_pBasicFlashInfo, m_pSlcDevInfo).Analyze(param, LunKey(block), map) == 0) return -1;
    DWORD sum = 0;
    for (const auto& [unit, runs] : map) {
        for (const BAD_COL_RUN& r : runs) sum += r.dwLen;
    }
    // The clamp keeps a huge sum from turning negative, which callers would read as a failed
    // analysis.
    return static_cast<int>(std::min<DWORD>(sum, 0x7FFFFFFF));
}

// Bad-column mode 0 needs no analysis, so the unit count passed on is 0; it is also 0 when the
// analysis fails. Allocation and request building both get their payload here, so the page count
// of a copy and its split into pieces rest on the same figure.
DWORD CBootTableManagerBasic::GetUsablePayload(DWORD dmaLen, DWORD lunKey, WORD parity) const {
    const _STR_FLASH_PARAM& fp = Fp();
    const DWORD mode = static_cast<DWORD>(m_pFlashOpInfo->iBadColMode);
    DWORD units = 0;
    if (mode != 0) {
        const BAD_COL_PARAM param{static_cast<WORD>(dmaLen), parity, 0, 0, 0, 0, 1};
        BAD_COL_MAP map;
        ++m_badColAnalyses;
        if (CAnalyBadCol(m_pBasicFlashInfo, m_pSlcDevInfo).Analyze(param, lunKey, map) != 0) {
            units = static_cast<DWORD>(map.size());
        }
    }
    return boot::UsablePagePayload(dmaLen, parity, mode, fp.dwMaxBytePerPage, fp.bySectorOfPage, units);
}

// A point that is not in the list also gives 0, the same as the first point, so the result means
// something only for points taken from m_bootPoints. BuildOneBoot passes points that come from
// there by way of the groups.
DWORD CBootTableManagerBasic::FindBootPointIndex(DWORD page, DWORD column) const {
    for (std::size_t i = 0; i < m_bootPoints.size(); ++i) {
        if (m_bootPoints[i].dwPage == page && m_bootPoints[i].dwColumn == column) return static_cast<DWORD>(i);
    }
    return 0;
}

std::vector<_STR_TAB_ADDR_INFO> CBootTableManagerBasic::GetTabEntries() const {
    std::vector<_STR_TAB_ADDR_INFO> out;
    for (const auto& r : m_tabMap) {
        if (r.dwTabKind == TAB_KIND_BOOT_TAB) out.push_back(r);
    }
    return out;
}

// Collects the pages of the block that may hold code or tables: those not flagged 0xFF and not
// carrying one of the given points. With 4 pages per block, block 2, page 1 flagged 0xFF and a
// point at row 8, rows 10 and 11 remain. An unknown LUN or plane still returns 1 but adds no
// pages, so the caller must also check for an empty list.
int CBootTableManagerBasic::CalcBadColCap(const std::vector<_STR_BOOT_POINT>& points,
                                          std::vector<TAB_PAGE_ADDR>& pages) {
    if (points.empty()) return 0;
    const DWORD R = Fp().wRealPageOfBlock;
    const DWORD block = points[0].dwPage / R;
    const DWORD key = LunKey(block);
    const CLunDevInfo* lun = GetLunDevInfo(m_pSlcDevInfo, m_chNo, m_ceNo, m_lunNo);
    if (lun == nullptr || LunKeyPlane(key) >= lun->planePageMaps.size()) return 1;
    const std::vector<BYTE>& flags = lun->planePageMaps[LunKeyPlane(key)];
    for (DWORD i = 0; i < flags.size() && i < R; ++i) {
        const DWORD row = block * R + i;
        const bool isPoint = std::any_of(points.begin(), points.end(), [&](const auto& p) { return p.dwPage == row; });
        if (flags[i] != 0xFF && !isPoint) pages.push_back({key, block, i, row, 0});
    }
    return 1;
}

bool CBootTableManagerBasic::AllocCodePages(DWORD lunKey, DWORD block, DWORD page, CodePageMaps& out) {
    const WORD parity = GetEccByLen(m_pBootCfgInfo->byCodeEcc);
    for (const auto& [key, items] : m_codeMap.segMap) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const DWORD len = items[i].dwDataLen;
            if (len == 0) return true;  // later items and segments get no pages
            const DWORD payload = GetUsablePayload(m_pBootCfgInfo->dwCodeDmaLen, lunKey, parity);
            // A zero payload has to stop here, as CeilDiv would turn it into a request for 0
            // pages.
            if (payload == 0) {
                LogRefusal("AllocCodePages", "no usable payload for code DMA length " +
                                                 std::to_string(m_pBootCfgInfo->dwCodeDmaLen));
                RecordBootError(BOOT_ERR_ALLOC);
                return false;
            }
            auto& copies = out[SegIndex(key)][i];
            for (DWORD c = 0; c < m_pBootCfgInfo->byCodeNum; ++c) {
                // Each copy is requested separately and gets enough pages for the whole item:
                // 10000 bytes at a payload of 4096 take 3 pages per copy.
                const TAB_BLK_REQ req{CeilDiv(len, payload), 1, 0, 2, lunKey, block, page};
                std::vector<TAB_PAGE_ADDR> got;
                if (!m_pAddrManage->AllocTabPage(req, got)) {
                    RecordBootError(BOOT_ERR_ALLOC);
                    return false;
                }
                copies.push_back(std::move(got));
            }
        }
    }
    return true;
}

bool CBootTableManagerBasic::AllocTabPages(DWORD lunKey, DWORD block, DWORD page, DWORD tabLen,
                                           std::vector<TAB_PAGE_ADDR>& out) {
    const DWORD payload = GetUsablePayload(m_pBootCfgInfo->wTabDmaLen, lunKey, GetEccByLen(m_pBootCfgInfo->byTabEcc));
    if (payload == 0) {
        RecordBootError(BOOT_ERR_ALLOC);
        return false;
    }
    const DWORD perCopy = CeilDiv(tabLen, payload);
    // The pages of all copies together must fit into the index, which has a fixed number of page
    // entries. Two tables of two pages make 4 and are refused, while three tables of one page fit.
    // The product is formed in 64 bits so that it cannot wrap and slip past the test.
    if (static_cast<ULONGLONG>(perCopy) * m_pBootCfgInfo->byBootTabNum > boot::BOOT_INDEX_MAX_PAGES) {
        LogRefusal("AllocTabPages", std::to_string(m_pBootCfgInfo->byBootTabNum) + " boot tables of " +
                                        std::to_string(perCopy) + " pages, the boot index holds 3");
        RecordBootError(BOOT_ERR_LAYOUT);
        return false;
    }
    for (DWORD c = 0; c < m_pBootCfgInfo->byBootTabNum; ++c) {
        if (!m_pAddrManage->AllocTabPage({perCopy, 1, 0, 2, lunKey, block, page}, out)) {
            RecordBootError(BOOT_ERR_ALLOC);
            return false;
        }
    }
    return true;
}

// Fills what all kinds of request share. The piece count of 1, the block in dwBlkOrPoint and the
// unset DMA length, ECC mode and data pointer are starting values that callers override where
// their kind needs it.
_STR_TAB_ADDR_INFO CBootTableManagerBasic::BaseRequest(const TAB_PAGE_ADDR& page, DWORD len, DWORD bootNo,
                                                       DWORD kind) const {
    _STR_TAB_ADDR_INFO r;
    r.dwLen = len;
    r.dwBlkOrPoint = page.dwBlock;
    r.dwBootNo = bootNo;
    r.dwRow = page.dwRow;
    r.dwTabKind = kind;
    r.wPieceCnt = 1;
    r.dwFlashOpWord = static_cast<DWORD>(m_pFlashOpInfo->iReserved);
    r.dwRandomize = static_cast<DWORD>(m_pFlashOpInfo->iRandomize);
    r.byCh = m_chNo;
    r.byCe = m_ceNo;
    r.byLun = m_lunNo;
    r.byPlane = static_cast<BYTE>(page.dwBlock % Fp().byPlaneNum);
    r.dwBlock = page.dwBlock;
    r.dwPage = page.dwPage;
    r.dwRowAgain = page.dwRow;
    r.dwColumn = page.dwSlotOffset;
    return r;
}

void CBootTableManagerBasic::CalcBootPageAddr(DWORD kind, DWORD bootNo, const BYTE* data, DWORD len,
                                              const std::vector<std::vector<TAB_PAGE_ADDR>>& copies,
                                              std::vector<_STR_TAB_ADDR_INFO>& out) {
    const DWORD codeDma = m_pBootCfgInfo->dwCodeDmaLen;
    const WORD parity = GetEccByLen(m_pBootCfgInfo->byCodeEcc);
    for (const auto& copy : copies) {
        if (copy.empty()) continue;
        const DWORD payload = GetUsablePayload(codeDma, copy[0].dwLunKey, parity);
        const std::vector<boot::CodePiece> pieces = boot::CodePagePieces(len, payload, codeDma);
        // Page j of a copy carries piece j, so the allocation order of the pages is the order of
        // the data. Both bounds are tested, and a page without a matching piece gets no request.
        // The data pointer goes into the padded item, because a rounded-up last piece reads past
        // the item's own length.
        for (std::size_t j = 0; j < copy.size() && j < pieces.size(); ++j) {
            _STR_TAB_ADDR_INFO r = BaseRequest(copy[j], pieces[j].requestLen, bootNo, kind);
            r.wPieceCnt = static_cast<WORD>(copy.size());
            r.wPieceNo = static_cast<WORD>(j);
            r.wDmaLen = static_cast<WORD>(codeDma);
            r.byEccMode = m_pBootCfgInfo->byCodeEcc;
            r.dwBadColMode = static_cast<DWORD>(m_pFlashOpInfo->iBadColMode);
            r.pData = const_cast<BYTE*>(data) + pieces[j].offset;
            out.push_back(r);
        }
    }
}

int CBootTableManagerBasic::CalcTabLayout(const CodePageMaps& codePages, DWORD bootNo,
                                          std::vector<_STR_TAB_ADDR_INFO>& out) {
    for (const auto& [key, items] : m_codeMap.segMap) {
        const std::size_t k = SegIndex(key);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto it = codePages[k].find(i);
            // Items without pages are normal here: AllocCodePages stops at the first item of zero
            // length, and what follows it has no entry.
            if (it == codePages[k].end()) continue;
            const DWORD kind = boot::CodeTabKind(k, items[i].segInfo.byMainCode == 1);
            CalcBootPageAddr(kind, bootNo, PaddedItem(k, i), items[i].dwDataLen, it->second, out);
        }
    }
    return 1;
}

// The position in m_validBootBlks becomes the boot number. The first boot that fails ends the run,
// and the requests of the boots before it stay in m_tabMap.
int CBootTableManagerBasic::BuildAllBootTabs() {
    for (std::size_t b = 0; b < m_validBootBlks.size(); ++b) {
        if (!BuildOneBoot(m_validBootBlks[b], static_cast<DWORD>(b))) return 0;
    }
    return 1;
}

bool CBootTableManagerBasic::BuildOneBoot(const BlockGroup& entry, DWORD bootNo) {
    const char* where = "CBootTableManagerBasic::BuildAllBootTabs";
    std::vector<_STR_BOOT_POINT> firsts;
    for (const PageGroup& pg : entry) {
        // The points of a page group share one page, so the first of each is enough to exclude
        // that page from the free ones.
        if (!pg.empty()) firsts.push_back(pg.front());
    }
    std::vector<TAB_PAGE_ADDR> free;
    if (CalcBadColCap(firsts, free) == 0 || free.empty()) {
        LogRefusal(where, "boot " + std::to_string(bootNo) + " has no free page in its block");
        RecordBootError(BOOT_ERR_ALLOC);
        return false;
    }
    // The address manager must be given this block's free pages before any allocation, since the
    // code and table pages below are drawn from it.
    if (!m_pAddrManage->SetCurTabBlk(free)) {
        m_pErrManage->SetErrorCode(BOOT_ERR_TAB_BLK_REFUSED);
        return false;
    }
    const TAB_PAGE_ADDR& first = free.front();
    CodePageMaps codePages;
    if (!AllocCodePages(first.dwLunKey, first.dwBlock, first.dwPage, codePages)) return false;
    BYTE* tabBuf = nullptr;
    DWORD tabLen = 0;
    // The table is built from the code page addresses, and its length is known only afterwards.
    // The table pages can therefore be taken only after this call, and the index, which is built
    // from the table pages, comes last.
    if (BuildBootTab(codePages, tabBuf, tabLen) == 0) return false;
    std::vector<TAB_PAGE_ADDR> tabPages;
    if (!AllocTabPages(first.dwLunKey, first.dwBlock, first.dwPage, tabLen, tabPages)) return false;
    BYTE* idxBuf = nullptr;
    DWORD idxLen = 0;
    if (WriteBootTab(tabPages, tabLen, idxBuf, idxLen) == 0) return false;

    const DWORD R = Fp().wRealPageOfBlock;
    std::vector<_STR_TAB_ADDR_INFO> indexReqs;
    for (const PageGroup& pg : entry) {
        for (const _STR_BOOT_POINT& p : pg) {
            const DWORD block = p.dwPage / R;
            _STR_TAB_ADDR_INFO r =
                BaseRequest({LunKey(block), block, p.dwPage % R, p.dwPage, p.dwColumn}, idxLen, bootNo,
                            TAB_KIND_BOOT_INDEX);
            // For an index request this field holds the position of the point in m_bootPoints,
            // replacing the block number that BaseRequest put there.
            r.dwBlkOrPoint = FindBootPointIndex(p.dwPage, p.dwColumn);
            r.wDmaLen = m_pBootCfgInfo->wTabDmaLen;
            r.byEccMode = m_pBootCfgInfo->byTabEcc;
            r.pData = idxBuf;
            indexReqs.push_back(r);
        }
    }
    std::vector<_STR_TAB_ADDR_INFO> tabReqs;
    // Table requests cover whole DMA units: a table of 5000 bytes with a DMA length of 1024 is
    // requested as 5120. The floor of 512 also keeps a zero DMA length from rounding the request
    // to 0.
    const DWORD tabReqLen = RoundUp(tabLen, std::max<DWORD>(m_pBootCfgInfo->wTabDmaLen, 512));
    for (std::size_t j = 0; j < tabPages.size(); ++j) {
        _STR_TAB_ADDR_INFO r = BaseRequest(tabPages[j], tabReqLen, bootNo, TAB_KIND_BOOT_TAB);
        r.wPieceCnt = static_cast<WORD>(tabPages.size());
        r.wPieceNo = static_cast<WORD>(j);
        r.wDmaLen = m_pBootCfgInfo->wTabDmaLen;
        r.byEccMode = m_pBootCfgInfo->byTabEcc;
        r.pData = tabBuf;
        tabReqs.push_back(r);
    }
    std::vector<_STR_TAB_ADDR_INFO> codeReqs;
    CalcTabLayout(codePages, bootNo, codeReqs);
    IsSupport(codeReqs);
    // This must run before the rows are collected below, so that index requests it adds or changes
    // take part in the collision test.
    DupTabCopy(indexReqs);

    // A code or table page on a boot-index page of the block would overwrite
    // the index the ROM looks for.
    std::set<DWORD> indexRows;
    for (const auto& r : indexReqs) indexRows.insert(r.dwRow);
    for (const auto* reqs : {&tabReqs, &codeReqs}) {
        for (const auto& r : *reqs) {
            if (indexRows.count(r.dwRow) != 0) {
                LogRefusal(where, "kind " + std::to_string(r.dwTabKind) + " page at row " + std::to_string(r.dwRow) +
                                      " is also a boot-index page");
                RecordBootError(BOOT_ERR_COLLISION);
                return false;
            }
        }
    }
    // Nothing of this boot enters the map until the row test has passed for all its table and code
    // requests. A refused insert can still leave part of the boot in m_tabMap, but MakeBootTable
    // then returns 0 without handing the map out.
    for (const auto* reqs : {&indexReqs, &tabReqs, &codeReqs}) {
        for (const auto& r : *reqs) {
            if (!m_tabMap.Insert(r)) {
                LogRefusal(where, "kind " + std::to_string(r.dwTabKind) + " request at row " + std::to_string(r.dwRow) +
                                      " column " + std::to_string(r.dwColumn) + " collides in the map");
                RecordBootError(BOOT_ERR_COLLISION);
                return false;
            }
        }
    }
    return true;
}
