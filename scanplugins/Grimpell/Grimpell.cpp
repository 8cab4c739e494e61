/*
 * Erases by block group, where group l holds the blocks l x planes to l x planes + planes - 1. Run
 * collects the marked blocks, then picks a path for each group: EraseBlock sets the environment
 * and sends one far-reaching command, while EraseSkippingListed switches the flash operations off
 * and sends single-block commands around the marked blocks. Both end in SendErase, as does
 * EraseTail for blocks past the last whole group. The marked list and the interleave flag must be
 * in place before the walk starts.
 */
#include "scanplugins/Grimpell/Grimpell.h"

#include <algorithm>
#include <string>

#include "deviceio/CdbFields.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/logsink.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/BaseDev.h"
#include "scan/NorScanEnvir.h"
#include "scan/SSMachanism.h"
#include "scan/ScanRequests.h"
#include "scanplugins/common/ScanExport.h"

namespace scanplugins {

namespace {

void Log(const std::string& line) { plat::WriteLogLine("Grimpell: " + line); }

bool LunOn(const _STR_DEVICE_MODEL& m, BYTE ch, BYTE ce, BYTE lun) {
    return ch < DEV_MAX_CHANNEL && ce < DEV_MAX_CE && lun < DEV_MAX_LUN && m.abyChannelOff[ch] == 0 &&
           m.atCe[ch].abyCeOff[ce] == 0 && m.Lun(ch, ce).abyLunOff[lun] == 0;
}

}  // namespace

void CGrimpell::BuildMarkedBlockList() { CollectBlkByStatus(m_pFlashConf, m_pDeviceInfo, m_vMarked); }

// Turns a group into its blocks: l = 3 with 4 planes looks for 12 to 15. The binary search needs
// the block lists in ascending order. A hit on another channel or CE counts too; it merely sends
// the group down the slower path, where IsMarked decides die by die.
bool CGrimpell::IsListedBlock(BYTE lun, DWORD l, DWORD planes) const {
    if (planes == 0) return false;
    for (const _STR_LUN_BLK_LIST& e : m_vMarked) {
        if (!m_bInterleave && e.byLun != lun) continue;
        for (DWORD q = 0; q < planes; ++q) {
            if (std::binary_search(e.blocks.begin(), e.blocks.end(), static_cast<WORD>(l * planes + q))) return true;
        }
    }
    return false;
}

// The first entry for the die decides, so a die's marked blocks have to be in one entry. A die
// without an entry has nothing to skip.
bool CGrimpell::IsMarked(BYTE ch, BYTE ce, BYTE lun, WORD block) const {
    for (const _STR_LUN_BLK_LIST& e : m_vMarked) {
        if (e.byCh == ch && e.byCe == ce && e.byLun == lun)
            return std::binary_search(e.blocks.begin(), e.blocks.end(), block);
    }
    return false;
}

bool CGrimpell::SendErase(BYTE ch, BYTE ce, BYTE lun, WORD block, bool grouped) {
    _STR_SCAN_REQ req;
    BYTE* q = req.raw.data();
    q[ScanReq::CHANNEL] = ch;
    q[ScanReq::CE] = ce;
    q[ScanReq::LUN] = lun;
    // The request takes the block's first page: block 2000 with 256 pages gives 512000. Widening
    // block first keeps the product in unsigned 32 bits.
    CdbFields::PutLe32(q + ScanReq::PAGE_ADDR, DWORD{block} * m_pFlashConf->m_tFlashParam.wRealPageOfBlock);
    CdbFields::PutLe16(q + ScanReq::PLUGIN_MARK, 1);
    q[ScanReq::ERASE_MARK] = 1;
    CdbFields::PutLe32(q + ScanReq::MODE, 1);
    // The simulated drive's switches; the second of each pair marks a
    // command that may reach further than one die and plane.
    q[ScanReq::SIM_FLAG] = 1;
    q[ScanReq::SIM_FLAG + 1] = grouped ? 1 : 0;
    q[ScanReq::SIM_PRESENCE] = 1;
    q[ScanReq::SIM_PRESENCE + 1] = grouped ? 1 : 0;
    BYTE cmd[SCAN_CMD_BUF_LEN] = {};
    if (m_pNorEnvir->BuildScanCmd(&req, cmd) == 0) {
        Log("no command block for block " + std::to_string(block) + " of channel " + std::to_string(ch) + ", CE " +
            std::to_string(ce) + ", LUN " + std::to_string(lun));
        return false;
    }
    BYTE status[ERASE_STATUS_LEN] = {};
    if (m_pNorDev->SendScanCmd(cmd, status, ERASE_STATUS_LEN) == 0) {
        Log("the erase of block " + std::to_string(block) + " of channel " + std::to_string(ch) + ", CE " +
            std::to_string(ce) + ", LUN " + std::to_string(lun) + " failed");
        return false;
    }
    return true;
}

bool CGrimpell::EraseBlock(BYTE ch, BYTE ce, BYTE lun, BYTE plane, DWORD l, DWORD planes) {
    // The switches are set again for each grouped command, because EraseSkippingListed may have
    // reset them for the group before.
    if (m_pNorEnvir->SwitchLunEnvir(ch, ce, lun, plane, 1, 0) == 0) {
        Log("the environment refused channel " + std::to_string(ch) + ", CE " + std::to_string(ce) + ", LUN " +
            std::to_string(lun) + ", plane " + std::to_string(plane));
        return false;
    }
    return SendErase(ch, ce, lun, static_cast<WORD>(l * planes + plane), true);
}

bool CGrimpell::EraseSkippingListed(BYTE ch, BYTE ce, BYTE lun, BYTE plane, DWORD l, DWORD planes,
                                    const LunChars& e0) {
    if (m_pNorEnvir->ResetFlashOp() == 0) {
        Log("the environment refused to switch the flash operations off");
        return false;
    }
    const _STR_DEVICE_MODEL& m = m_pDeviceInfo->model;
    // These ends repeat the reach the grouped command would have had from ch, ce and plane,
    // because Run does not come back for the rest. With 4 planes, multi-plane set and block 13
    // marked on one die, group 3 sends 12, 14 and 15 there, and 12 to 15 on a die where 13 is not
    // marked.
    const DWORD chEnd = e0[LunChar::MULTI_CHANNEL] != 0 ? m.byChannelNum : DWORD{ch} + 1;
    const DWORD planeEnd = e0[LunChar::MULTI_PLANE] != 0 ? planes : DWORD{plane} + 1;
    // An interleaved command reached every LUN of the chip, so the group is
    // erased here on every LUN, not only on the one the walk stands at.
    const DWORD lunFirst = m_bInterleave ? 0 : lun;
    const DWORD lunEnd = m_bInterleave ? m_pFlashConf->m_tFlashParam.byLunOfChip : DWORD{lun} + 1;
    for (DWORD a = ch; a < chEnd && a < DEV_MAX_CHANNEL; ++a) {
        if (m.abyChannelOff[a] != 0) continue;
        const DWORD ceEnd = m_bInterleave ? m.atCe[a].byCeNum : DWORD{ce} + 1;
        for (DWORD i = ce; i < ceEnd; ++i) {
            for (DWORD u = lunFirst; u < lunEnd; ++u) {
                const BYTE ca = static_cast<BYTE>(a), ci = static_cast<BYTE>(i), cu = static_cast<BYTE>(u);
                if (!LunOn(m, ca, ci, cu)) continue;
                for (DWORD j = plane; j < planeEnd; ++j) {
                    const WORD block = static_cast<WORD>(l * planes + j);
                    if (IsMarked(ca, ci, cu, block)) continue;
                    if (!SendErase(ca, ci, cu, block, false)) return false;
                }
            }
        }
    }
    return true;
}

// Visits the enabled dies itself, whatever the multi-channel and interleave settings, since its
// commands are not grouped.
bool CGrimpell::EraseTail(DWORD first, DWORD end) {
    if (m_pNorEnvir->ResetFlashOp() == 0) {
        Log("the environment refused to switch the flash operations off");
        return false;
    }
    const _STR_DEVICE_MODEL& m = m_pDeviceInfo->model;
    const BYTE lunOfChip = m_pFlashConf->m_tFlashParam.byLunOfChip;
    for (BYTE ch = 0; ch < m.byChannelNum && ch < DEV_MAX_CHANNEL; ++ch) {
        for (BYTE ce = 0; ce < DEV_MAX_CE; ++ce) {
            for (BYTE lun = 0; lun < lunOfChip && lun < DEV_MAX_LUN; ++lun) {
                if (!LunOn(m, ch, ce, lun)) continue;
                for (DWORD b = first; b < end; ++b) {
                    const WORD block = static_cast<WORD>(b);
                    if (!IsMarked(ch, ce, lun, block) && !SendErase(ch, ce, lun, block, false)) return false;
                }
            }
        }
    }
    return true;
}

int CGrimpell::Run() {
    if (m_pDeviceInfo == nullptr || m_pFlashConf == nullptr || m_pNorDev == nullptr || m_pNorEnvir == nullptr)
        return 0;
    BYTE c0 = 0, e0 = 0;
    if (!FindFirstChCe(c0, e0)) {
        Log("no channel and CE enabled");
        return 0;
    }
    LunChars e0Chars{};
    // LUN 0 of the first enabled channel and CE stands for the whole drive: its characteristics
    // set the reach used for all dies, so without it nothing is erased.
    if (!IsFirstLunOn(c0, e0) || !GetCharactersByLun(c0, e0, 0, e0Chars)) {
        Log("LUN 0 of channel " + std::to_string(c0) + ", CE " + std::to_string(e0) + " is switched off");
        return 0;
    }
    m_bInterleave = m_pDeviceInfo->threshold[Threshold::INTERLEAVE] != 0;
    BuildMarkedBlockList();
    const DWORD planes = m_pFlashConf->GetPlaneNum(0);
    if (planes == 0) {
        Log("plane count 0: nothing erased");
        return 0;
    }
    const DWORD positions = BlockCountOfLun() / planes;
    // A multi-plane command started at plane 0 covers the group, so going on to plane 1 would
    // erase it again.
    const DWORD planeEnd = e0Chars[LunChar::MULTI_PLANE] != 0 ? 1 : planes;
    const BYTE lunOfChip = m_pFlashConf->m_tFlashParam.byLunOfChip;
    const _STR_DEVICE_MODEL& m = m_pDeviceInfo->model;

    for (BYTE ch = 0; ch < m.byChannelNum && ch < DEV_MAX_CHANNEL; ++ch) {
        if (m.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < DEV_MAX_CE; ++ce) {
            if (m.atCe[ch].abyCeOff[ce] != 0) continue;
            for (BYTE lun = 0; lun < lunOfChip && lun < DEV_MAX_LUN; ++lun) {
                if (m.Lun(ch, ce).abyLunOff[lun] != 0) continue;
                for (DWORD p = 0; p < planeEnd; ++p) {
                    const BYTE plane = static_cast<BYTE>(p);
                    for (DWORD l = 0; l < positions; ++l) {
                        const bool ok = IsListedBlock(lun, l, planes)
                                            ? EraseSkippingListed(ch, ce, lun, plane, l, planes, e0Chars)
                                            : EraseBlock(ch, ce, lun, plane, l, planes);
                        if (!ok) return 0;
                    }
                }
                // Disabled LUNs take the continue above, so the loop ends after the first enabled
                // one, whose commands covered the other LUNs.
                if (m_bInterleave) break;
            }
            // One interleaved command per block group reached every CE of the channel.
            if (m_bInterleave) break;
        }
        if (e0Chars[LunChar::MULTI_CHANNEL] != 0) break;
    }
    // A block count that is not a multiple of the plane count leaves blocks
    // no plane group holds; they are erased too, one at a time.
    const DWORD tail = positions * planes;
    if (tail < BlockCountOfLun() && !EraseTail(tail, BlockCountOfLun())) return 0;
    return 1;
}

}  // namespace scanplugins

SCANPLUGIN_NORMAL_SCAN_EXPORTS(scanplugins::CGrimpell)
