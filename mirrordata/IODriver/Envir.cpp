/*
 * Builds the flash descriptor and the LDPC matrix block a driver reads with, from the flash
 * configuration, the settings and the channel and CE models. The constructor runs the whole build;
 * each early exit logs its reason and skips the usable flag, which is set last. Afterwards the
 * setters replace descriptor, matrix or models independently of one another, while the index
 * functions number channels, CEs and dies from the current models and not from the descriptor's
 * maps.
 */
#include "mirrordata/IODriver/Envir.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FDL.h"
#include "flashconf/FDLFactory.h"
#include "flashconf/FDLTable.h"
#include "flashconf/FlashSelect.h"
#include "flashconf/McuConf.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "deviceio/TarqTableBlock.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "drivemodel/ChCeLunNo.h"

namespace osmerel {

namespace {

// The descriptor's maps: 4 logical channels, 4 CEs and 16 dies a physical channel.
namespace fm = TarqTableBlock::FdlMap;
constexpr BYTE MAP_CES = 4;
namespace fdlt = UdpG3::Fdl;

bool ChannelOn(const _STR_CHANNEL_MODEL& m, BYTE ch) { return ch < 8 && m.abyChannel[ch] != CHCE_MODEL_ABSENT; }
// Tests the CE entry alone, not whether its channel is present; the build loop checks ChannelOn
// first. The range tests come before the array access.
bool CeOn(const _STR_CE_MODEL& m, BYTE ch, BYTE ce) { return ch < 8 && ce < 16 && m.abyCe[ch][ce] != CHCE_MODEL_ABSENT; }

}  // namespace

CEnvir::CEnvir(CBaseFlashConf* conf, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce)
    : m_pFlashConf(conf), m_chModel(ch), m_ceModel(ce) {
    if (m_pFlashConf == nullptr) {
        LogError("%s", "No flash configuration when creates driver envir class!");
        return;
    }
    // Points into the borrowed configuration, so it is valid only as long as conf lives.
    m_pWordLineMap = &m_pFlashConf->m_WordLineMap;
    BuildFromDescriptor();
}

void CEnvir::BuildFromDescriptor() {
    const std::string flashId = m_pFlashConf->GetFlashId();
    // The operator's flash entry chooses the files, as for every reader of the drive.
    CSettingConf* s = CSettingConf::GetInstance();
    const std::string flashSelect = s->GetFlashSelect();
    CFDLFactory factory;
    factory.RegisterAllFDL();
    std::string cq, wordLine, type, ini;
    GetFlashCfgPaths(GetFlashSelect(flashId, flashSelect), cq, wordLine, type, ini);
    CFDL* fdl = factory.GetFDL(flashId, type, ini, cq, wordLine) != 0 ? factory.m_pCurFdl : nullptr;
    if (fdl == nullptr || fdl->GetFdlTable() == nullptr) {
        LogError("%s", "Init FDL config interface object fail when creates driver envir class!");
        return;
    }
    _STR_EXTEND_FLASH_INFO ext{};
    if (!CExtendFlashConf::GetInstance()->CopyFlashInfo(flashSelect, &ext, flashId.c_str())) {
        LogError("No extended flash record of %s when creates driver envir class!", flashId.c_str());
        return;
    }
    // SLC mode needs both the extended record's switch and the flash's own support.
    m_bSlcMode = ext.dwIsUseSlcMode != 0 && m_pFlashConf->m_tFlashParam.dwIsSupportSlcMode != 0;
    const CMcuConf* mcu = CMcuConf::GetInstance();
    const McuConf::_STR_ECC_MODE* ecc =
        mcu != nullptr ? mcu->FindEccMode(static_cast<std::int16_t>(ext.tClstInfo.wDataClstEccMode)) : nullptr;
    if (ecc == nullptr) {
        LogError("No ECC mode reaches DATA_CLST_ECC_MODE %u when creates driver envir class!",
                 unsigned{ext.tClstInfo.wDataClstEccMode});
        return;
    }

    _STR_FDL_PARAM param;
    // Starts from the part's current values, so fields not assigned below go back unchanged
    // through SetFdlData.
    fdl->GetFdlData(&param);
    BYTE* r = reinterpret_cast<BYTE*>(&param);
    // One fill covers everything from PHY_CH to the end of the DIE_LUN map, so slots that no
    // present channel, CE or die claims read 0xFF. It must run before the loop that writes the
    // maps.
    std::memset(r + fm::PHY_CH, 0xFF, fm::DIE_LUN + fm::MAP_CHANNELS * fm::DIES_PER_CH - fm::PHY_CH);
    const BYTE lunOfChip = m_pFlashConf->m_tFlashParam.byLunOfChip;
    BYTE channels = 0, lastCes = 0, lastDies = 0;
    for (BYTE c = 0; c < 8; ++c) {
        if (!ChannelOn(m_chModel, c)) continue;
        if (c >= fm::MAP_CHANNELS) {
            LogError("Channel %u lies beyond the descriptor's maps when creates driver envir class!", unsigned{c});
            return;
        }
        BYTE ces = 0, dies = 0;
        for (BYTE e = 0; e < 16; ++e) {
            if (!CeOn(m_ceModel, c, e)) continue;
            // Checked before the CE is written, so no row runs into the next channel's. With 8
            // LUNs a CE, two CEs fill the 16 dies and a third (16 + 8 = 24) ends the build.
            if (ces == MAP_CES || dies + lunOfChip > fm::DIES_PER_CH) {
                LogError("Channel %u has more CEs or dies than the descriptor's maps hold (CE %u, %u LUNs a CE)!",
                         unsigned{c}, unsigned{e}, unsigned{lunOfChip});
                return;
            }
            r[fm::PHY_CE + MAP_CES * c + ces] = e;
            ++ces;
            // Dies are numbered CE by CE, LUNs innermost: with 2 LUNs and CEs 0 and 3 present,
            // dies 0 and 1 are on CE 0, dies 2 and 3 on CE 3. GetLogicalDieIndex counts in the
            // same order.
            for (BYTE l = 0; l < lunOfChip; ++l, ++dies) {
                r[fm::DIE_CE + fm::DIES_PER_CH * c + dies] = e;
                r[fm::DIE_LUN + fm::DIES_PER_CH * c + dies] = l;
            }
        }
        // PHY_CH is packed by logical channel, whereas the CE and die maps are indexed by physical
        // channel. With channels 0 and 2 present, PHY_CH begins 0, 2, and channel 2's CE row
        // starts 8 bytes into PHY_CE.
        r[fm::PHY_CH + channels] = c;
        ++channels;
        // Overwritten by each present channel, so the counts stored below are those of the last
        // one, not a sum or a maximum.
        lastCes = ces;
        lastDies = dies;
    }

    _STR_DRIVER_PARAM dp;
    s->GetDriverParam(dp);
    const _STR_CLST_INFO& ci = ext.tClstInfo;
    param.byTab1A6 = param.byTab1A7 = m_pFlashConf->m_tFlashParam.bySectorOfPage;
    // The kind is 1 exactly when wEccMode is 0; any other mode gives 0 and also makes the matrix
    // file load further down.
    param.dwEccKind = ecc->wEccMode == 0 ? 1u : 0u;
    param.byEccLevel = static_cast<BYTE>(ecc->wCode);
    param.byTab1AC = static_cast<BYTE>(ci.wDataClstDmaLen);
    param.byTab1AD = static_cast<BYTE>(ci.wTabClstDmaLen);
    param.byTab1B9 = s->GetDatazoneUserDataLen();
    param.byTab1B8 = s->GetTabzoneUserDataLen();
    // DMA count times DMA length: 2 transfers of 8 store 16. The product has to stay within 255 to
    // fit the byte.
    param.byTab1A8 = static_cast<BYTE>(ci.byDmaCntOfDataClst * ci.wDataClstDmaLen);
    param.byTab1A9 = static_cast<BYTE>(ci.byDmaCntOfTabClst * ci.wTabClstDmaLen);
    param.byTab190 = channels;
    param.byTab191 = lastCes;
    param.byLunOfChip = lunOfChip;
    param.dwTab48 = ext.dwDevHwJointBuffSectCnt;
    param.dwTab24 = dp.ALE_CLE_TIMING;
    param.dwTab0C = dp.DDR_TIMING_CFG;
    param.dwTab140 = ext.dwPadSselCtrl;
    param.dwTab14C = dp.PAD_PE_CTRL4;
    param.dwTabF8 = dp.SYS_CLK_SOUR_SEL;
    param.dwTabE8 = dp.SYS_CLK_PERIOD;
    param.dwTab18C = ext.dwPadTselCtrl;
    param.dwTab104 = ext.dwDqsDelayCtrl;
    // The order matters, as the array is copied by position: the four D words first, then the four
    // A words.
    const DWORD phy[8] = {dp.PHY_XCFGD0, dp.PHY_XCFGD1, dp.PHY_XCFGD2, dp.PHY_XCFGD3,
                          dp.PHY_XCFGA0, dp.PHY_XCFGA1, dp.PHY_XCFGA2, dp.PHY_XCFGA3};
    std::copy(std::begin(phy), std::end(phy), param.adwTab16C);
    param.byTab34C = static_cast<BYTE>(dp.PHY_PARAM_EN);
    param.byTab01 = static_cast<BYTE>(dp.ALL_00_THRESHOLD);
    param.byTab03 = static_cast<BYTE>(dp.ALL_FF_THRESHOLD);
    param.byMode = ext.byFlashCrcMode;
    param.byModeSetNo = lastDies;
    // The descriptor takes the maps and bytes before it checks the mode
    // byte; a CRC mode it does not know leaves the rest of its block as the
    // part class built it, which the drive's own block replaces before any
    // table read.
    if (fdl->SetFdlData(&param) == 0)
        LogInfo("The descriptor kept its mode fields (CRC mode %u, %u dies on the last channel)",
                unsigned{ext.byFlashCrcMode}, unsigned{lastDies});
    BYTE* t = fdl->GetFdlTable();
    // From here the table itself is patched, after SetFdlData so that the call cannot overwrite
    // these values, and before the copy into m_fdl, which is what the driver uses from then on.
    fdltable::MatchUnitsPerRead(t);
    LeStore32(t, fdlt::CPM_TRX_CLK_SOUR_SEL, ext.dwCpmTrxClkSourSel);
    LeStore32(t, fdlt::CPM_TRX_CLK_PERIOD, ext.dwCpmTrxClkPeriod);
    t[fdlt::RDT_PRO_CACHE_EN] = ext.byRdtProCacheEn;
    t[fdlt::SNAP_READ_EN] = ext.bySnapReadEn;
    t[fdlt::RDT_IGNOR_PRO_STS_EN] = ext.byRdtIgnorProStsEn;
    LeStore16(t, fdlt::RETRY_SVALUE, ext.wRetrySValue);
    t[fdlt::PAD_FLASH_ODT] = ext.byPadFlashOdt;
    t[fdlt::FLASH_DIFF_SIGNAL_EN] = ext.byFlashDiffSignalEn;
    t[fdlt::VDT_LEVEL] = static_cast<BYTE>(s->GetVdtLevel());
    std::memcpy(m_fdl.data(), t, FDL_PARAM_SIZE);

    // The matrix file is the drive's LDPC engine's own block, copied whole;
    // without one the block stays zero until the drive's UDP replaces it.
    if (ecc->wEccMode != 0) {
        // The name carries the low byte of the ECC code in decimal, the same value as byEccLevel:
        // code 3 loads mtx_3.dat. A failed load does not stop the build; the fill clears whatever
        // the buffer holds.
        const std::string file = PublicW32::GetModulePath() + "\\ssd\\conf\\mcu\\mtx_" +
                                 std::to_string(static_cast<BYTE>(ecc->wCode)) + ".dat";
        if (!PublicW32::LoadFileToBuff(file.c_str(), m_matrix.data(), static_cast<DWORD>(m_matrix.size())))
            m_matrix.fill(0);
    }
    m_bUsable = true;
}

// Read from the descriptor at each call, so a block given to SetFdlParam changes the size at once.
DWORD CEnvir::GetRawUnitSize() const { return LeLoad16(m_fdl.data(), FdlByte::RAW_UNIT_SIZE); }

// Null keeps the present descriptor. Otherwise the source must hold at least m_fdl.size() bytes,
// and the block replaces all that the build wrote, maps included.
void CEnvir::SetFdlParam(const BYTE* fdl) {
    if (fdl != nullptr) std::memcpy(m_fdl.data(), fdl, m_fdl.size());
}

void CEnvir::SetLdpcMatrix(const BYTE* matrix) {
    if (matrix != nullptr) std::memcpy(m_matrix.data(), matrix, m_matrix.size());
}

// Only the models change: the index functions follow at once, but the maps inside m_fdl stay as
// they are until SetFdlParam replaces them.
void CEnvir::SetChCeModel(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce) {
    m_chModel = ch;
    m_ceModel = ce;
}

// Counts the present channels below ch: with 0, 2 and 5 present, channel 5 gives 2. An absent
// channel, or one of 8 and above, gives 0xFF.
BYTE CEnvir::GetLogicalChannelIndex(BYTE ch) const {
    if (!ChannelOn(m_chModel, ch)) return 0xFF;
    BYTE n = 0;
    for (BYTE c = 0; c < ch; ++c) n += ChannelOn(m_chModel, c) ? 1 : 0;
    return n;
}

BYTE CEnvir::GetLogicalCeIndex(BYTE ch, BYTE ce) const { return GetLogCeNoOfMap(ch, m_chModel, m_ceModel, ce); }

// With 4 LUNs a CE, LUN 2 of logical CE 1 is die 6. An unmatched CE or a LUN out of range gives 0,
// the same as the first die, so callers cannot tell them apart; without a configuration the LUN
// count is 0 and each call ends that way.
BYTE CEnvir::GetLogicalDieIndex(BYTE ch, BYTE ce, BYTE lun) const {
    const BYTE lunOfChip = m_pFlashConf != nullptr ? m_pFlashConf->m_tFlashParam.byLunOfChip : 0;
    const BYTE logCe = GetLogicalCeIndex(ch, ce);
    if (logCe == 0xFF || lun >= lunOfChip) return 0;
    return static_cast<BYTE>(logCe * lunOfChip + lun);
}

}  // namespace osmerel
