/*
 * Keeps the zone picture of one drive as plain values for the getters; nothing here reads flash.
 * Init turns the packed super-block list into block addresses through the channel and CE models
 * and the configuration, so SetEnvir has to run before it. The other inputs are copied as given.
 */
#include "mirrordata/AnalysisLayer/ZoneAnalyzer/ZoneMirrorDataMgr.h"

#include <algorithm>

#include "common/LeBytes.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/PublicFunc.h"
#include "drivemodel/ChCeLunNo.h"

namespace osmerel {

using MirrorDataMgrDef::_BLK_ADDR;
using MirrorDataMgrDef::_ZONE_REGION;
using MirrorDataMgrDef::ZONE_REGION_NUM;

CZoneMirrorDataMgr::CZoneMirrorDataMgr() {
    InitChannelModel(m_tChannelModel);
    InitCeModel(m_tCeModel);
}

CZoneMirrorDataMgr::~CZoneMirrorDataMgr() = default;

void CZoneMirrorDataMgr::SetEnvir(CIODriver* driver, CBaseFlashConf* conf, const _STR_CHANNEL_MODEL& ch,
                                  const _STR_CE_MODEL& ce) {
    m_pDriver = driver;
    m_pFlashConf = conf;
    m_tChannelModel = ch;
    m_tCeModel = ce;
}

void CZoneMirrorDataMgr::Init(const std::vector<_BLK_ADDR>& zoneEntries, const BYTE* superBlkList,
                              const _ZONE_REGION tabRegions[ZONE_REGION_NUM],
                              const _ZONE_REGION cacheRegions[ZONE_REGION_NUM], WORD dataStart, WORD dataEnd) {
    m_zoneEntries = zoneEntries;
    m_superBlkAddrs.clear();
    for (BYTE c = 0; superBlkList != nullptr && c < SUPER_BLK_CH_NUM; ++c)
        for (BYTE l = 0; l < SUPER_BLK_LUN_NUM; ++l)
            for (BYTE s = 0; s < SUPER_BLK_SLOT_NUM; ++s) {
                // The list is a flat array of 16-bit words ordered by channel, LUN and slot. If
                // there were 2 LUNs of 4 slots, channel 1, LUN 1, slot 2 would be word 14, at byte
                // 28.
                const WORD blk = LeLoad16(superBlkList, 2 * (SUPER_BLK_LUN_NUM * SUPER_BLK_SLOT_NUM * c +
                                                             SUPER_BLK_SLOT_NUM * l + s));
                // An empty slot ends the list of this LUN only; the next LUN is still read.
                if (blk == SUPER_BLK_NONE) break;
                _BLK_ADDR a;
                a.byChannel = GetPhyChNoOfMap(m_tChannelModel, c);
                a.byCe = CHCELUN_NONE;
                a.byLun = CHCELUN_NONE;
                // For an unmapped channel, CE and LUN stay CHCELUN_NONE, yet the block is still
                // listed.
                if (a.byChannel != CHCELUN_NONE) MapLogicalLun(m_tChannelModel, m_tCeModel, m_pFlashConf, c, l, a.byCe, a.byLun);
                a.wBlock = blk;
                m_superBlkAddrs.push_back(a);
            }
    if (tabRegions != nullptr) std::copy_n(tabRegions, ZONE_REGION_NUM, m_tabRegions.begin());
    if (cacheRegions != nullptr) std::copy_n(cacheRegions, ZONE_REGION_NUM, m_cacheRegions.begin());
    m_wDataStart = dataStart;
    m_wDataEnd = dataEnd;
}

}  // namespace osmerel
