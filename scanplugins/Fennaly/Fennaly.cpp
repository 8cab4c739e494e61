/*
 * Erases the dies, then judges how well the erase took from the 0 bits left at the start of each
 * block's first page. ReadPass walks block groups, LUNs, CEs and channels and collects addresses
 * until a transfer is full. ReadBatch reads such a list into one buffer, and CheckReadData goes
 * through list and buffer in step and writes the block statuses. The address list and the visit
 * count are shared by reference, and a batch that succeeds resets both.
 */
#include "scanplugins/Fennaly/Fennaly.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <string>

#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/logsink.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/BaseDev.h"
#include "scan/NorScanEnvir.h"
#include "scan/SSMachanism.h"
#include "scanplugins/common/ScanExport.h"

namespace scanplugins {

namespace {

void Log(const std::string& line) { plat::WriteLogLine("Fennaly: " + line); }

constexpr DWORD kSector = 512;
constexpr DWORD kUnused = 0xFFFFFFFF;

int RdtTestAndLlf() {
    std::lock_guard<std::recursive_mutex> lock(CSettingConf::SettingsLock());
    return CSettingConf::GetInstance()->IsRdtTestAndLlf();
}

// Counts the 1 bits eight bytes at a time, then the last length % 8 bytes singly, and subtracts
// them from the total. 512 bytes of 0xFF give 4096 - 4096 = 0; one 0xFE among them gives 1. memcpy
// is used because data + i need not be aligned for a 64-bit load.
DWORD ZeroBits(const BYTE* data, DWORD length) {
    DWORD ones = 0;
    DWORD i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        ones += static_cast<DWORD>(std::popcount(w));
    }
    for (; i < length; ++i) ones += static_cast<DWORD>(std::popcount(static_cast<unsigned>(data[i])));
    return length * 8 - ones;
}

}  // namespace

int CFennaly::Run() {
    if (m_pDeviceInfo == nullptr || m_pFlashConf == nullptr || m_pNorDev == nullptr || m_pNorEnvir == nullptr)
        return 0;
    ClearBlockStatus();
    if (!ErasePass(RdtTestAndLlf(), 1)) return 0;
    return ReadPass();
}

int CFennaly::ReadPass() {
    const WORD readLength = Threshold16(Threshold::READ_LENGTH);
    if (readLength == 0) {
        Log("read length 0: no read pass");
        return 0;
    }
    // Whole sectors are read, so the length is rounded up: 1000 becomes 1024 bytes, 2 sectors. The
    // zero-bit count later covers the rounded size.
    const DWORD unitBytes = (DWORD{readLength} + kSector - 1) / kSector * kSector;
    const DWORD sectors = unitBytes / kSector;
    DWORD perTransfer = ScanUnitsPerTransfer(unitBytes);
    const DWORD planes = m_pFlashConf->GetPlaneNum(RdtTestAndLlf());
    const DWORD realPages = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    if (planes == 0 || realPages == 0) {
        Log(planes == 0 ? "plane count 0: no read pass" : "REAL_PAGE_OF_BLOCK 0: no read pass");
        return 0;
    }
    // Rounding down to a multiple of the plane count keeps a plane group inside one transfer: room
    // for 10 addresses with 4 planes becomes 8, two groups. With less room than planes, step is 1
    // and blocks go one by one.
    if (perTransfer >= planes) {
        perTransfer = perTransfer / planes * planes;
    } else if (perTransfer == 0) {
        Log("no address fits one transfer: maximum length " + std::to_string(m_pNorDev->GetMaxDataLen()) +
            ", " + std::to_string(unitBytes) + " bytes an address, at most " +
            std::to_string(m_pNorEnvir->GetMaxScanAddrNum()) + " addresses");
        return 0;
    }
    BYTE c0 = 0, e0 = 0;
    if (!FindFirstChCe(c0, e0)) {
        Log("no channel and CE enabled");
        return 0;
    }
    const DWORD blocks = BlockCountOfLun();
    const DWORD step = perTransfer < planes ? 1 : planes;
    const _STR_DEVICE_MODEL& m = m_pDeviceInfo->model;
    const BYTE lunNum = GetLunNum(c0, e0, m_pDeviceInfo);
    const BYTE ceNum = GetCeNum(c0, m_pDeviceInfo);

    std::vector<_STR_SCAN_ADDR> addrs;
    addrs.reserve(perTransfer);
    DWORD visits = 0;
    for (DWORD base = 0; base < blocks; base += step) {
        for (BYTE lun = 0; lun < lunNum; ++lun) {
            for (BYTE ce = 0; ce < ceNum; ++ce) {
                for (BYTE ch = 0; ch < m.byChannelNum; ++ch) {
                    if (!IsValidLun(ch, ce, lun)) continue;
                    // Die visits since the last batch, which MultiAddrRead takes beside the list.
                    ++visits;
                    for (DWORD k = 0; k < step; ++k) {
                        _STR_SCAN_ADDR a{};
                        a.byChannel = ch;
                        a.byCe = ce;
                        a.byLun = lun;
                        // Page 0 of the block. CheckReadData divides by the same page count to get
                        // the block back: with 256 pages, block 5 goes out as 1280 and returns as
                        // 5.
                        a.dwPageAddr = (base + k) * realPages;
                        a.adwDataOffset[0] = 0;
                        a.adwSectorCount[0] = sectors;
                        for (int i = 1; i < 4; ++i) a.adwDataOffset[i] = a.adwSectorCount[i] = kUnused;
                        addrs.push_back(a);
                        if (addrs.size() == perTransfer &&
                            !ReadBatch(addrs, visits, perTransfer, planes, unitBytes))
                            return 0;
                    }
                }
            }
        }
    }
    if (!addrs.empty() && !ReadBatch(addrs, visits, perTransfer, planes, unitBytes)) return 0;
    return 1;
}

bool CFennaly::ReadBatch(std::vector<_STR_SCAN_ADDR>& addrs, DWORD& visits, DWORD perTransfer, DWORD planes,
                         DWORD unitBytes) {
    const DWORD length = static_cast<DWORD>(addrs.size()) * unitBytes;
    std::vector<BYTE> buffer;
    if (!MultiAddrRead(addrs, visits, perTransfer, planes, Threshold16(Threshold::READ_LENGTH), length, buffer,
                       "zero-bit read"))
        return false;
    if (!CheckReadData(addrs, buffer.data(), length)) return false;
    addrs.clear();
    visits = 0;
    return true;
}

bool CFennaly::CheckReadData(const std::vector<_STR_SCAN_ADDR>& addrs, const BYTE* buffer, DWORD length) {
    if (buffer == nullptr || length == 0) return false;
    const WORD threshold = Threshold16(Threshold::ZERO_BITS);
    const auto& t = m_pDeviceInfo->threshold;
    const bool keepPresent = t[Threshold::COLLECT_ERASE_STATUS] != 0 || t[Threshold::KEEP_WORSE] != 0;
    const DWORD realPages = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    if (realPages == 0) return false;
    std::size_t pos = 0;
    for (const _STR_SCAN_ADDR& a : addrs) {
        const std::size_t n = std::size_t{a.adwSectorCount[0]} * kSector;
        if (a.adwSectorCount[0] == kUnused || pos + n > length) {
            Log("address data past the " + std::to_string(length) + "-byte buffer");
            return false;
        }
        // Reaching the threshold is enough to fail, so a threshold of 0 marks all blocks read.
        BYTE grade = ZeroBits(buffer + pos, static_cast<DWORD>(n)) >= threshold ? BLK_READ_FAILED : BLK_GOOD;
        pos += n;
        CLunDevInfo* rec = GetLunDevInfo(m_pDeviceInfo, a.byChannel, a.byCe, a.byLun);
        if (rec == nullptr) {
            Log("read of a LUN that is not valid: channel " + std::to_string(a.byChannel) + ", CE " +
                std::to_string(a.byCe) + ", LUN " + std::to_string(a.byLun));
            return false;
        }
        const DWORD block = a.dwPageAddr / realPages;
        // With either flag set, a good read leaves the status the block already has, such as one
        // from the erase pass; otherwise it is overwritten with BLK_GOOD. A failed read replaces
        // it in both cases.
        if (keepPresent && grade == BLK_GOOD) grade = PresentStatus(rec, block);
        SetBlockStatus(rec, block, grade);
    }
    return true;
}

}  // namespace scanplugins

SCANPLUGIN_NORMAL_SCAN_EXPORTS(scanplugins::CFennaly)
