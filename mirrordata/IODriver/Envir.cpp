#include "mirrordata/IODriver/Envir.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FDL.h"
#include "flashconf/FDLFactory.h"
#include "flashconf/FlashSelect.h"
#include "flashconf/McuConf.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "production/ChCeLunNo.h"

namespace osmerel {

namespace {

// Offsets of the 400-byte descriptor record (_STR_FDL_PARAM) the environment sets.
namespace Rec {
constexpr std::size_t SECTOR_OF_PAGE = 128;  // and 129
constexpr std::size_t CH_MAP = TarqTableBlock::FdlMap::PHY_CH;  // 4: physical channel of logical channel k
constexpr std::size_t CE_MAP = TarqTableBlock::FdlMap::PHY_CE;  // 4 x 4: physical channel c, its i-th present CE
constexpr std::size_t DIE_CE = TarqTableBlock::FdlMap::DIE_CE;
constexpr std::size_t DIE_LUN = TarqTableBlock::FdlMap::DIE_LUN;
constexpr std::size_t ECC_KIND = 280;        // u32
constexpr std::size_t ECC_CODE = 284;        // then nine more bytes
constexpr std::size_t HW_JOINT = 316;        // u32 each from here
constexpr std::size_t ALE_CLE = 320;
constexpr std::size_t DDR_TIMING = 324;
constexpr std::size_t PAD_SSEL = 328;
constexpr std::size_t PAD_PE4 = 332;
constexpr std::size_t SYS_CLK_SOUR = 336;
constexpr std::size_t SYS_CLK_PERIOD = 340;
constexpr std::size_t PAD_TSEL = 348;  // the dword between is left alone
constexpr std::size_t DQS_DELAY = 352;
constexpr std::size_t PHY_XCFGD = 356;
constexpr std::size_t PHY_XCFGA = 372;
constexpr std::size_t PHY_PARAM_EN = 388;
constexpr std::size_t ALL_00 = 392;
constexpr std::size_t ALL_FF = 393;
constexpr std::size_t CRC_MODE = 394;
constexpr std::size_t LAST_CH_DIES = 395;
constexpr BYTE MAP_CHANNELS = TarqTableBlock::FdlMap::MAP_CHANNELS;
constexpr BYTE MAP_CES = 4;
constexpr BYTE MAP_DIES = TarqTableBlock::FdlMap::DIES_PER_CH;
}  // namespace Rec

// Bytes of the 852-byte block set from the extended record after the record went in.
namespace Tab {
constexpr std::size_t CPM_CLK_PERIOD = 0xE4;  // u32
constexpr std::size_t CPM_CLK_SOUR = 0xF4;    // u32
constexpr std::size_t VDT_LEVEL = 0x169;
constexpr std::size_t PAD_ODT = 0x16A;
constexpr std::size_t DIFF_SIGNAL = 0x16B;
constexpr std::size_t RETRY_SVALUE = 0x242;   // u16
constexpr std::size_t PRO_CACHE = 0x2F4;
constexpr std::size_t SNAP_READ = 0x2F6;
constexpr std::size_t IGNORE_PRO_STS = 0x2F7;
}  // namespace Tab

bool ChannelOn(const _STR_CHANNEL_MODEL& m, BYTE ch) { return ch < 8 && m.abyChannel[ch] != CHCE_MODEL_ABSENT; }
bool CeOn(const _STR_CE_MODEL& m, BYTE ch, BYTE ce) { return ch < 8 && ce < 16 && m.abyCe[ch][ce] != CHCE_MODEL_ABSENT; }

}  // namespace

CEnvir::CEnvir(CBaseFlashConf* conf, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce)
    : m_pFlashConf(conf), m_chModel(ch), m_ceModel(ce) {
    if (m_pFlashConf == nullptr) {
        LogError("%s", "No flash configuration when creates driver envir class!");
        return;
    }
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
    fdl->GetFdlData(&param);
    BYTE* r = reinterpret_cast<BYTE*>(&param);
    std::memset(r + Rec::CH_MAP, 0xFF, Rec::DIE_LUN + 4 * Rec::MAP_DIES - Rec::CH_MAP);
    const BYTE lunOfChip = m_pFlashConf->m_tFlashParam.byLunOfChip;
    BYTE channels = 0, lastCes = 0, lastDies = 0;
    for (BYTE c = 0; c < 8; ++c) {
        if (!ChannelOn(m_chModel, c)) continue;
        if (c >= Rec::MAP_CHANNELS) {
            LogError("Channel %u lies beyond the descriptor's maps when creates driver envir class!", unsigned{c});
            return;
        }
        BYTE ces = 0, dies = 0;
        for (BYTE e = 0; e < 16; ++e) {
            if (!CeOn(m_ceModel, c, e)) continue;
            if (ces == Rec::MAP_CES || dies + lunOfChip > Rec::MAP_DIES) {
                LogError("Channel %u has more CEs or dies than the descriptor's maps hold (CE %u, %u LUNs a CE)!",
                         unsigned{c}, unsigned{e}, unsigned{lunOfChip});
                return;
            }
            r[Rec::CE_MAP + 4 * c + ces] = e;
            ++ces;
            for (BYTE l = 0; l < lunOfChip; ++l, ++dies) {
                r[Rec::DIE_CE + Rec::MAP_DIES * c + dies] = e;
                r[Rec::DIE_LUN + Rec::MAP_DIES * c + dies] = l;
            }
        }
        r[Rec::CH_MAP + channels] = c;
        ++channels;
        lastCes = ces;
        lastDies = dies;
    }

    _STR_DRIVER_PARAM dp;
    s->GetDriverParam(dp);
    const _STR_CLST_INFO& ci = ext.tClstInfo;
    r[Rec::SECTOR_OF_PAGE] = r[Rec::SECTOR_OF_PAGE + 1] = m_pFlashConf->m_tFlashParam.bySectorOfPage;
    LeStore32(r, Rec::ECC_KIND, ecc->wEccMode == 0 ? 1u : 0u);
    const BYTE tenBytes[10] = {static_cast<BYTE>(ecc->wCode),
                               static_cast<BYTE>(ci.wDataClstDmaLen),
                               static_cast<BYTE>(ci.wTabClstDmaLen),
                               s->GetDatazoneUserDataLen(),
                               s->GetTabzoneUserDataLen(),
                               static_cast<BYTE>(ci.byDmaCntOfDataClst * ci.wDataClstDmaLen),
                               static_cast<BYTE>(ci.byDmaCntOfTabClst * ci.wTabClstDmaLen),
                               channels,
                               lastCes,
                               lunOfChip};
    std::memcpy(r + Rec::ECC_CODE, tenBytes, sizeof tenBytes);
    LeStore32(r, Rec::HW_JOINT, ext.dwDevHwJointBuffSectCnt);
    LeStore32(r, Rec::ALE_CLE, dp.ALE_CLE_TIMING);
    LeStore32(r, Rec::DDR_TIMING, dp.DDR_TIMING_CFG);
    LeStore32(r, Rec::PAD_SSEL, ext.dwPadSselCtrl);
    LeStore32(r, Rec::PAD_PE4, dp.PAD_PE_CTRL4);
    LeStore32(r, Rec::SYS_CLK_SOUR, dp.SYS_CLK_SOUR_SEL);
    LeStore32(r, Rec::SYS_CLK_PERIOD, dp.SYS_CLK_PERIOD);
    LeStore32(r, Rec::PAD_TSEL, ext.dwPadTselCtrl);
    LeStore32(r, Rec::DQS_DELAY, ext.dwDqsDelayCtrl);
    const DWORD xd[4] = {dp.PHY_XCFGD0, dp.PHY_XCFGD1, dp.PHY_XCFGD2, dp.PHY_XCFGD3};
    const DWORD xa[4] = {dp.PHY_XCFGA0, dp.PHY_XCFGA1, dp.PHY_XCFGA2, dp.PHY_XCFGA3};
    for (int i = 0; i < 4; ++i) {
        LeStore32(r, Rec::PHY_XCFGD + 4 * i, xd[i]);
        LeStore32(r, Rec::PHY_XCFGA + 4 * i, xa[i]);
    }
    r[Rec::PHY_PARAM_EN] = static_cast<BYTE>(dp.PHY_PARAM_EN);
    r[Rec::ALL_00] = static_cast<BYTE>(dp.ALL_00_THRESHOLD);
    r[Rec::ALL_FF] = static_cast<BYTE>(dp.ALL_FF_THRESHOLD);
    r[Rec::CRC_MODE] = ext.byFlashCrcMode;
    r[Rec::LAST_CH_DIES] = lastDies;
    // The descriptor takes the maps and bytes before it checks the mode
    // byte; a CRC mode it does not know leaves the rest of its block as the
    // part class built it, which the drive's own block replaces before any
    // table read.
    if (fdl->SetFdlData(&param) == 0)
        LogInfo("The descriptor kept its mode fields (CRC mode %u, %u dies on the last channel)",
                unsigned{ext.byFlashCrcMode}, unsigned{lastDies});
    BYTE* t = fdl->GetFdlTable();
    LeStore32(t, Tab::CPM_CLK_SOUR, ext.dwCpmTrxClkSourSel);
    LeStore32(t, Tab::CPM_CLK_PERIOD, ext.dwCpmTrxClkPeriod);
    t[Tab::PRO_CACHE] = ext.byRdtProCacheEn;
    t[Tab::SNAP_READ] = ext.bySnapReadEn;
    t[Tab::IGNORE_PRO_STS] = ext.byRdtIgnorProStsEn;
    LeStore16(t, Tab::RETRY_SVALUE, ext.wRetrySValue);
    t[Tab::PAD_ODT] = ext.byPadFlashOdt;
    t[Tab::DIFF_SIGNAL] = ext.byFlashDiffSignalEn;
    t[Tab::VDT_LEVEL] = static_cast<BYTE>(s->GetVdtLevel());
    std::memcpy(m_fdl.data(), t, FDL_PARAM_SIZE);

    // The matrix file is the drive's LDPC engine's own block, copied whole;
    // without one the block stays zero until the drive's UDP replaces it.
    if (ecc->wEccMode != 0) {
        const std::string file = PublicW32::GetModulePath() + "\\ssd\\conf\\mcu\\mtx_" +
                                 std::to_string(static_cast<BYTE>(ecc->wCode)) + ".dat";
        if (!PublicW32::LoadFileToBuff(file.c_str(), m_matrix.data(), static_cast<DWORD>(m_matrix.size())))
            m_matrix.fill(0);
    }
    m_bUsable = true;
}

DWORD CEnvir::GetRawUnitSize() const { return LeLoad16(m_fdl.data(), FdlByte::RAW_UNIT_SIZE); }

void CEnvir::SetFdlParam(const BYTE* fdl) {
    if (fdl != nullptr) std::memcpy(m_fdl.data(), fdl, m_fdl.size());
}

void CEnvir::SetLdpcMatrix(const BYTE* matrix) {
    if (matrix != nullptr) std::memcpy(m_matrix.data(), matrix, m_matrix.size());
}

void CEnvir::SetChCeModel(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce) {
    m_chModel = ch;
    m_ceModel = ce;
}

BYTE CEnvir::GetLogicalChannelIndex(BYTE ch) const {
    if (!ChannelOn(m_chModel, ch)) return 0xFF;
    BYTE n = 0;
    for (BYTE c = 0; c < ch; ++c) n += ChannelOn(m_chModel, c) ? 1 : 0;
    return n;
}

BYTE CEnvir::GetLogicalCeIndex(BYTE ch, BYTE ce) const { return GetLogCeNoOfMap(ch, m_chModel, m_ceModel, ce); }

BYTE CEnvir::GetLogicalDieIndex(BYTE ch, BYTE ce, BYTE lun) const {
    const BYTE lunOfChip = m_pFlashConf != nullptr ? m_pFlashConf->m_tFlashParam.byLunOfChip : 0;
    const BYTE logCe = GetLogicalCeIndex(ch, ce);
    if (logCe == 0xFF || lun >= lunOfChip) return 0;
    return static_cast<BYTE>(logCe * lunOfChip + lun);
}

}  // namespace osmerel
