/*
 * Checks blocks by reading whole pages at a few addresses and marks a block that fails. Run turns
 * the flash's check type into m_tCheck and m_dwEraseFirst, which the passes then use, so
 * SetCheckPoint has to come before them. ErasePass and CheckPagePass both walk the dies through
 * ForEachLun and switch the read environment before addressing a plane. CheckBlockPages builds and
 * reads one page per check address and leaves the compare to CheckBytesPass. A failed command ends
 * the run, while a failed compare just marks the block.
 */
#include "scanplugins/Ulvaste/Ulvaste.h"

#include <algorithm>
#include <string>
#include <vector>

#include "deviceio/CdbFields.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/logsink.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/BaseDev.h"
#include "scan/NorScanEnvir.h"
#include "scan/SSMachanism.h"
#include "scanplugins/common/ScanExport.h"

namespace scanplugins {

namespace {

void Log(const std::string& line) { plat::WriteLogLine("Ulvaste: " + line); }

std::string Where(BYTE ch, BYTE ce, BYTE lun) {
    return "channel " + std::to_string(ch) + ", CE " + std::to_string(ce) + ", LUN " + std::to_string(lun);
}

constexpr DWORD kSector = 512;
constexpr DWORD kEraseStatusLen = 512;

}  // namespace

using CdbFields::PutLe16;
using CdbFields::PutLe32;

int CUlvaste::Run() {
    if (m_pDeviceInfo == nullptr || m_pFlashConf == nullptr || m_pNorDev == nullptr || m_pNorEnvir == nullptr)
        return 0;
    // The statuses are reset before the settings are tested, so a run refused further down still
    // leaves the flags cleared.
    ClearBlockStatus();
    const _STR_FLASH_PARAM& f = m_pFlashConf->m_tFlashParam;
    m_sCheckType = f.byHighScanFlag;
    if (!SetCheckPoint(m_sCheckType)) {
        Log("HIGH_SCAN_FLAG " + std::to_string(m_sCheckType) + " names no check");
        return 0;
    }
    // A check past the page buffer would judge bytes no read delivered.
    const DWORD bufferLen = PageBufferLen();
    // Type 6 places its column right behind the page's last byte, so it passes here only when
    // rounding left room: 18336 bytes round up to 18432 and column 18336 fits, but 17920 is
    // already a multiple of 512 and column 17920 is refused.
    for (const _STR_CHECK_ADDR& a : m_tCheck.addrs) {
        if (DWORD{a.wColumn} + m_tCheck.wCompareLen > bufferLen) {
            Log("check column " + std::to_string(a.wColumn) + " with " + std::to_string(m_tCheck.wCompareLen) +
                " bytes lies past the " + std::to_string(bufferLen) + "-byte page buffer");
            return 0;
        }
    }
    if (f.byPageOfWl == 0) {
        Log("PAGE_OF_WL 0: no page address");
        return 0;
    }
    // Blocks the erase did not reach would be checked for erased bytes and
    // marked bad for nothing.
    if (m_dwEraseFirst == 1 && !ErasePass()) return 0;
    return CheckPagePass() ? 1 : 0;
}

// Derives the table's inputs from the flash parameters: 32 sectors put the end of the data at 32 *
// 512 = 16384, and 256 pages make 255 the last page. An unknown type returns false and leaves the
// address list empty.
bool CUlvaste::SetCheckPoint(int type) {
    const _STR_FLASH_PARAM& f = m_pFlashConf->m_tFlashParam;
    m_dwEraseFirst = type == 2 ? 1 : 0;
    return SetCheckPointTable(type, static_cast<WORD>(f.bySectorOfPage * kSector),
                              static_cast<WORD>(f.wPageOfBlock - 1), static_cast<WORD>(f.dwMaxBytePerPage), m_tCheck);
}

DWORD CUlvaste::PageBufferLen() const {
    return (m_pFlashConf->m_tFlashParam.dwMaxBytePerPage + kSector - 1) / kSector * kSector;
}

// Passes flag 0 and rawSelect true to the base method, so byte 54 of the environment request is
// set while the plane setting stays as the characteristics give it.
bool CUlvaste::SwitchLun(BYTE ch, BYTE ce, BYTE lun, BYTE plane) {
    return CScanHelpers::SwitchLun(ch, ce, lun, plane, 0, true);
}

// c0 and e0 are already filled in when the LUN 0 test fails, so callers must go by the result and
// not by the values.
bool CUlvaste::FindFirstDie(BYTE& c0, BYTE& e0) const {
    if (!FindFirstChCe(c0, e0)) {
        Log("no channel and CE enabled");
        return false;
    }
    if (IsFirstLunOn(c0, e0)) return true;
    Log("LUN 0 of the first enabled CE is off: " + Where(c0, e0, 0));
    return false;
}

// LUNs are not tested for being switched off here; one without a record makes the callers'
// SwitchLun fail, which ends the walk with false.
template <typename F>
bool CUlvaste::ForEachLun(bool firstChannelOnly, F&& f) {
    const _STR_DEVICE_MODEL& m = m_pDeviceInfo->model;
    const BYTE luns = m_pFlashConf->m_tFlashParam.byLunOfChip;
    for (BYTE ch = 0; ch < m.byChannelNum && ch < DEV_MAX_CHANNEL; ++ch) {
        if (m.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < m.atCe[ch].byCeNum && ce < DEV_MAX_CE; ++ce) {
            if (m.atCe[ch].abyCeOff[ce] != 0) continue;
            for (BYTE lun = 0; lun < luns; ++lun)
                if (!f(ch, ce, lun)) return false;
        }
        // Disabled channels have already left through continue, so this break follows the first
        // enabled one.
        if (firstChannelOnly) break;
    }
    return true;
}

// The characteristics of the first die set the shape of the whole pass: MULTI_CHANNEL limits the
// walk to one channel, and MULTI_PLANE lets one command stand for a block of each plane.
bool CUlvaste::ErasePass() {
    BYTE c0 = 0, e0 = 0;
    if (!FindFirstDie(c0, e0)) return false;
    LunChars e{};
    if (!GetCharactersByLun(c0, e0, 0, e)) return false;
    const DWORD planes = m_pFlashConf->GetPlaneNum(0);
    if (planes == 0) {
        Log("plane count 0: no erase");
        return false;
    }
    // Whole division: with 2134 blocks and 4 planes, 533 rounds cover blocks 0 to 2131 and the
    // last two are not visited.
    const DWORD perPlane = BlockCountOfLun() / planes;
    const DWORD realPages = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    const DWORD planeWalk = e[LunChar::MULTI_PLANE] != 0 ? 1 : planes;
    return ForEachLun(e[LunChar::MULTI_CHANNEL] != 0, [&](BYTE ch, BYTE ce, BYTE lun) {
        for (DWORD p = 0; p < planeWalk; ++p) {
            if (!SwitchLun(ch, ce, lun, static_cast<BYTE>(p))) return false;
            for (DWORD n = 0; n < perPlane; ++n) {
                // Blocks are interleaved over the planes: with 4 planes, round 5 on plane 2 is
                // block 4 * 5 + 2 = 22. In a multi-plane erase p stays 0, so the command names the
                // group's first block, 20.
                const WORD block = static_cast<WORD>(planes * n + p);
                _STR_SCAN_REQ req;
                BYTE* q = req.raw.data();
                q[ScanReq::CHANNEL] = ch;
                q[ScanReq::CE] = ce;
                q[ScanReq::LUN] = lun;
                // The address counts wRealPageOfBlock pages per block, the same stride
                // BuildCheckPageReq uses; the two must agree or the check would read other blocks
                // than were erased.
                PutLe32(q + ScanReq::PAGE_ADDR, DWORD{block} * realPages);
                PutLe16(q + ScanReq::PLUGIN_MARK, 1);
                q[ScanReq::ERASE_MARK] = 1;
                PutLe32(q + ScanReq::MODE, 1);
                BYTE cmd[SCAN_CMD_BUF_LEN] = {};
                BYTE status[kEraseStatusLen] = {};
                if (m_pNorEnvir->BuildScanCmd(&req, cmd) == 0) {
                    Log("no erase block for block " + std::to_string(block) + " at " + Where(ch, ce, lun));
                    return false;
                }
                // The result of the command decides here; the status bytes are received but not
                // turned into block flags.
                if (m_pNorDev->SendScanCmd(cmd, status, kEraseStatusLen) == 0) {
                    Log("the erase of block " + std::to_string(block) + " at " + Where(ch, ce, lun) + " failed");
                    return false;
                }
            }
        }
        return true;
    });
}

// Unlike the erase, the check visits every enabled channel and every plane, since each read covers
// a single page of one die.
bool CUlvaste::CheckPagePass() {
    BYTE c0 = 0, e0 = 0;
    if (!FindFirstDie(c0, e0)) return false;
    const DWORD planes = m_pFlashConf->GetPlaneNum(0);
    if (planes == 0) {
        Log("plane count 0: no check");
        return false;
    }
    const DWORD perPlane = BlockCountOfLun() / planes;
    return ForEachLun(false, [&](BYTE ch, BYTE ce, BYTE lun) {
        for (DWORD p = 0; p < planes; ++p) {
            if (!SwitchLun(ch, ce, lun, static_cast<BYTE>(p))) return false;
            for (DWORD t = 0; t < perPlane; ++t) {
                const WORD block = static_cast<WORD>(t * planes + p);
                bool passed = true;
                if (!CheckBlockPages(ch, ce, lun, block, passed)) return false;
                // A failed verdict is recorded and the walk goes on with the next block, whereas a
                // read that could not be made has already returned false above.
                if (!passed) SetBlockStatus(GetLunDevInfo(m_pDeviceInfo, ch, ce, lun), block, BLK_READ_FAILED);
            }
        }
        return true;
    });
}

// The result and passed answer different questions: false means a page could not be read, and
// passed then holds no verdict.
bool CUlvaste::CheckBlockPages(BYTE ch, BYTE ce, BYTE lun, WORD block, bool& passed) {
    passed = true;
    const DWORD length = PageBufferLen();
    std::vector<BYTE> page(length);
    for (const _STR_CHECK_ADDR& a : m_tCheck.addrs) {
        // Repeats Run's test because this method is public and the compare indexes straight into
        // the page buffer.
        if (DWORD{a.wColumn} + m_tCheck.wCompareLen > length) return false;
        _STR_SCAN_REQ req;
        BuildCheckPageReq(ch, ce, lun, block, a.wPage, req);
        BYTE cmd[SCAN_CMD_BUF_LEN] = {};
        if (m_pNorEnvir->BuildScanCmd(&req, cmd) == 0) {
            Log("no read block for page " + std::to_string(a.wPage) + " of block " + std::to_string(block) + " at " +
                Where(ch, ce, lun));
            return false;
        }
        // Clearing the buffer keeps bytes of the previous page out of the compare should a read
        // deliver less than a full page.
        std::fill(page.begin(), page.end(), BYTE{0});
        if (m_pNorDev->ScanDataIn(cmd, page.data(), length) == 0) {
            Log("the read of page " + std::to_string(a.wPage) + " of block " + std::to_string(block) + " at " +
                Where(ch, ce, lun) + " failed");
            return false;
        }
        if (!CheckBytesPass(page.data() + a.wColumn, m_tCheck)) {
            passed = false;
            // One failed address settles the verdict, so the block's remaining pages need not be
            // read.
            break;
        }
    }
    return true;
}

void CUlvaste::BuildCheckPageReq(BYTE ch, BYTE ce, BYTE lun, WORD block, WORD page, _STR_SCAN_REQ& req) {
    const _STR_FLASH_PARAM& f = m_pFlashConf->m_tFlashParam;
    // Run refuses a PAGE_OF_WL of 0 before any request is built.
    const DWORD wlPages = std::max<DWORD>(f.byPageOfWl, 1);
    req = _STR_SCAN_REQ();
    BYTE* q = req.raw.data();
    q[ScanReq::CHANNEL] = ch;
    q[ScanReq::CE] = ce;
    q[ScanReq::LUN] = lun;
    // Rounds up as PageBufferLen does, so the sectors asked for match the buffer length passed to
    // the read.
    q[ScanReq::SECTORS] = static_cast<BYTE>((f.dwMaxBytePerPage + kSector - 1) / kSector);
    // "ED3" and "OBP" parts address a word line; the page within it goes at 18.
    const DWORD inBlock = m_pFlashConf->IsNotED3OrOBP() ? page : page / wlPages;
    PutLe32(q + ScanReq::PAGE_ADDR, inBlock + DWORD{block} * f.wRealPageOfBlock);
    PutLe16(q + ScanReq::EXTRA, 0);
    PutLe16(q + ScanReq::PLUGIN_MARK, 1);
    q[ScanReq::ERASE_MARK] = 0;
    // The position within the word line counts from 1: page 7 with 3 pages gives 7 % 3 + 1 = 2. It
    // is written for all parts, whichever address form was chosen above.
    PutLe16(q + 18, static_cast<WORD>(page % wlPages + 1));
    PutLe32(q + ScanReq::SECTOR_FLAG, 2);
    PutLe32(q + ScanReq::MODE, 1);
    PutLe32(q + 32, 0);
    PutLe16(q + ScanReq::SIM_FLAG, 1);
    PutLe16(q + 43, 1);
}

}  // namespace scanplugins

// Each call of Scan builds a new CUlvaste, so no check settings carry over from one run to the
// next.
SCANPLUGIN_NORMAL_SCAN_EXPORTS(scanplugins::CUlvaste)
