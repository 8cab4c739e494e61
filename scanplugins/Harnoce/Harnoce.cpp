/*
 * Erases the dies, compares chosen byte ranges of certain pages in each block, marks the blocks
 * that fail and erases again. CheckPagePass groups the check addresses by page and builds one scan
 * address per block and page, carrying up to four check reads. ReadBatch fetches a list into one
 * buffer, and CheckPageData goes through it in the same order, address by address and read by
 * read. These steps all rely on m_tCheck, which SetCheckPoint has to fill first.
 */
#include "scanplugins/Harnoce/Harnoce.h"

#include <string>

#include "flashconf/BaseFlashConf.h"
#include "platform/logsink.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/BaseDev.h"
#include "scan/NorScanEnvir.h"
#include "scan/SSMachanism.h"
#include "scanplugins/common/ScanExport.h"

namespace scanplugins {

namespace {

void Log(const std::string& line) { plat::WriteLogLine("Harnoce: " + line); }

constexpr DWORD kSector = 512;
constexpr DWORD kUnused = 0xFFFFFFFF;
constexpr std::size_t kSlots = 4;  // check reads one scan address carries

// The check addresses grouped by page, groups in the order their pages first
// appear, each keeping list order.
std::vector<std::vector<_STR_CHECK_ADDR>> GroupByPage(const std::vector<_STR_CHECK_ADDR>& addrs) {
    std::vector<std::vector<_STR_CHECK_ADDR>> groups;
    for (const _STR_CHECK_ADDR& a : addrs) {
        auto it = groups.begin();
        while (it != groups.end() && it->front().wPage != a.wPage) ++it;
        if (it == groups.end())
            groups.push_back({a});
        else
            it->push_back(a);
    }
    return groups;
}

}  // namespace

int CHarnoce::Run() {
    if (m_pDeviceInfo == nullptr || m_pFlashConf == nullptr || m_pNorDev == nullptr || m_pNorEnvir == nullptr)
        return 0;
    ClearBlockStatus();
    m_sCheckType = m_pFlashConf->m_tFlashParam.byHighScanFlag;
    // The check type is settled ahead of the erase, so an unknown one leaves the flash as it was,
    // though the block statuses are already cleared.
    if (!SetCheckPoint(m_sCheckType)) {
        Log("HIGH_SCAN_FLAG " + std::to_string(m_sCheckType) + " names no check: nothing erased");
        return 0;
    }
    if (!ErasePass(0, 1) || !CheckPagePass()) return 0;
    // Blocks that fail their compare do not stop this second erase; an error in the check pass
    // does.
    return ErasePass(0, 0) ? 1 : 0;
}

bool CHarnoce::SetCheckPoint(int type) {
    const _STR_FLASH_PARAM& f = m_pFlashConf->m_tFlashParam;
    // The page size is passed in bytes: 32 sectors give 16384. The WORD holds up to 127 sectors,
    // 65024 bytes.
    return SetCheckPointTable(type, static_cast<WORD>(f.bySectorOfPage * kSector),
                              static_cast<WORD>(f.wSlcPageOfBlock - 1), static_cast<WORD>(f.dwMaxBytePerPage),
                              m_tCheck);
}

bool CHarnoce::CheckPagePass() {
    const auto groups = GroupByPage(m_tCheck.addrs);
    const WORD unitBytes = static_cast<WORD>((m_tCheck.wCompareLen + kSector - 1) / kSector * kSector);
    if (unitBytes == 0) {
        Log("compare length 0: no check read");
        return false;
    }
    DWORD perTransfer = ScanUnitsPerTransfer(unitBytes);
    const DWORD planes = m_pFlashConf->GetPlaneNum(0);
    const DWORD realPages = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    if (planes == 0 || realPages == 0) {
        Log(planes == 0 ? "plane count 0: no check pass" : "REAL_PAGE_OF_BLOCK 0: no check pass");
        return false;
    }
    if (perTransfer >= planes) {
        // perTransfer counts check reads, not addresses, and an address takes one per member of
        // its group. It is cut for each group in turn to a multiple of planes x group size: 30
        // with 4 planes and groups of 2 and 1 becomes 24, room for 12 or 24 addresses, so a
        // transfer ends between plane groups.
        for (const auto& g : groups) perTransfer -= perTransfer % (planes * static_cast<DWORD>(g.size()));
    } else if (perTransfer == 0) {
        Log("no check read fits one transfer: maximum length " + std::to_string(m_pNorDev->GetMaxDataLen()) +
            ", at most " + std::to_string(m_pNorEnvir->GetMaxScanAddrNum()) + " addresses");
        return false;
    }
    BYTE c0 = 0, e0 = 0;
    if (!FindFirstChCe(c0, e0)) {
        Log("no channel and CE enabled");
        return false;
    }
    for (const _STR_CHECK_ADDR& a : m_tCheck.addrs) {
        // CheckPageData looks for the bytes at column % 512 of the data read, so a range may not
        // cross into the next sector: column 520 with 16 bytes stays in sector 1, while column
        // 1020 with 16 runs from 1 into 2 and is refused.
        if (a.wColumn / kSector != (a.wColumn + m_tCheck.wCompareLen) / kSector) {
            Log("check column " + std::to_string(a.wColumn) + " with " + std::to_string(m_tCheck.wCompareLen) +
                " bytes does not lie in one sector");
            return false;
        }
    }
    const DWORD blocks = BlockCountOfLun();
    const DWORD step = perTransfer < planes ? 1 : planes;
    const DWORD sectors = unitBytes / kSector;
    const BYTE lunNum = GetLunNum(c0, e0, m_pDeviceInfo);
    const BYTE ceNum = GetCeNum(c0, m_pDeviceInfo);
    const BYTE chNum = m_pDeviceInfo->model.byChannelNum;

    std::vector<_STR_SCAN_ADDR> pending;
    DWORD visits = 0;
    for (const auto& group : groups) {
        const DWORD h = static_cast<DWORD>(group.size());
        for (DWORD base = 0; base < blocks; base += step) {
            for (BYTE lun = 0; lun < lunNum; ++lun) {
                for (BYTE ce = 0; ce < ceNum; ++ce) {
                    for (BYTE ch = 0; ch < chNum; ++ch) {
                        if (!IsValidLun(ch, ce, lun)) continue;
                        ++visits;
                        for (DWORD k = 0; k < step; ++k) {
                            if (h > kSlots) {
                                Log(std::to_string(h) + " check addresses on page " +
                                    std::to_string(group.front().wPage));
                                return false;
                            }
                            _STR_SCAN_ADDR a{};
                            a.byChannel = ch;
                            a.byCe = ce;
                            a.byLun = lun;
                            a.dwPageAddr = (base + k) * realPages + group.front().wPage;
                            // Offsets are in sectors: column 1040 becomes sector 2, and
                            // CheckPageData adds the remaining 16 bytes. Slots past the group's
                            // size get the unused mark in both fields.
                            for (std::size_t j = 0; j < kSlots; ++j) {
                                a.adwDataOffset[j] = j < h ? group[j].wColumn / kSector : kUnused;
                                a.adwSectorCount[j] = j < h ? sectors : kUnused;
                            }
                            pending.push_back(a);
                            const DWORD n = static_cast<DWORD>(pending.size());
                            // Sends the list when it is full or one more address would overshoot:
                            // with room for 8 reads and 3 an address, two addresses take 6 and a
                            // third would need 9.
                            if ((n * h == perTransfer || (n + 1) * h > perTransfer) &&
                                !ReadBatch(group, pending, visits, perTransfer, planes, unitBytes))
                                return false;
                        }
                    }
                }
            }
        }
        // Flushed before the next page group, because a batch is checked against the columns of
        // one group.
        if (!pending.empty() && !ReadBatch(group, pending, visits, perTransfer, planes, unitBytes)) return false;
    }
    return true;
}

bool CHarnoce::ReadBatch(const std::vector<_STR_CHECK_ADDR>& group, std::vector<_STR_SCAN_ADDR>& pending,
                         DWORD& visits, DWORD perTransfer, DWORD planes, WORD unitBytes) {
    const DWORD length = static_cast<DWORD>(group.size() * pending.size()) * unitBytes;
    std::vector<BYTE> buffer;
    if (!MultiAddrRead(pending, visits, perTransfer, planes, unitBytes, length, buffer, "check read")) return false;
    if (!CheckPageData(group, pending, buffer.data(), length)) return false;
    pending.clear();
    visits = 0;
    return true;
}

bool CHarnoce::CheckPageData(const std::vector<_STR_CHECK_ADDR>& group, const std::vector<_STR_SCAN_ADDR>& addrs,
                             const BYTE* buffer, DWORD length) {
    const DWORD realPages = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    if (buffer == nullptr || length == 0 || realPages == 0) return false;
    std::size_t pos = 0;
    for (const _STR_SCAN_ADDR& a : addrs) {
        bool failed = false;
        // The loop goes on after a failed compare, since pos must still move past the remaining
        // reads: with two one-sector reads an address, the second address starts at byte 1024.
        for (std::size_t j = 0; j < group.size() && j < kSlots; ++j) {
            const std::size_t at = pos + group[j].wColumn % kSector;
            if (a.adwDataOffset[j] == kUnused || at + m_tCheck.wCompareLen > length) {
                Log("check data past the " + std::to_string(length) + "-byte buffer");
                return false;
            }
            if (!CheckBytesPass(buffer + at, m_tCheck)) failed = true;
            pos += std::size_t{a.adwSectorCount[j]} * kSector;
            if (pos > length) return false;
        }
        // A pass writes nothing, so a failure found on an earlier page stays. The division drops
        // the page number: with 256 pages, address 1283 is page 3 of block 5.
        if (failed) SetBlockStatus(GetLunDevInfo(m_pDeviceInfo, a.byChannel, a.byCe, a.byLun),
                                   a.dwPageAddr / realPages, BLK_READ_FAILED);
    }
    return true;
}

}  // namespace scanplugins

SCANPLUGIN_NORMAL_SCAN_EXPORTS(scanplugins::CHarnoce)
