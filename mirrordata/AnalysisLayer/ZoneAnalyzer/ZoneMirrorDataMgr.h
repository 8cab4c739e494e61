// The zone-region analyser: the zone picture of a drive as its G3 UDP gives
// it - the table-zone and cache-zone regions, the data-zone range, where
// the super blocks lie and the UDP's zone entries - kept for one facade.
//
// The facade stores driver, configuration and models first (SetEnvir) and
// then fills the object once with Init. Used on the facade's thread.
#pragma once

#include <array>
#include <vector>

#include "mirrordata/MirrorDataDef.h"

class CBaseFlashConf;

namespace osmerel {

class CIODriver;

class CZoneMirrorDataMgr {
  public:
    CZoneMirrorDataMgr();
    virtual ~CZoneMirrorDataMgr();
    CZoneMirrorDataMgr(const CZoneMirrorDataMgr&) = delete;
    CZoneMirrorDataMgr& operator=(const CZoneMirrorDataMgr&) = delete;

    // Neither pointer is owned; the models are copied.
    void SetEnvir(CIODriver* driver, CBaseFlashConf* conf, const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce);
    // The zone entries, the super-block list of the UDP (128 bytes, UDP
    // bytes 6168-6295, little-endian words), 16 regions each and the range.
    // Each listed super block becomes an address on the die its channel
    // index and logical LUN map to (0xFF where none is present).
    void Init(const std::vector<MirrorDataMgrDef::_BLK_ADDR>& zoneEntries, const BYTE* superBlkList,
              const MirrorDataMgrDef::_ZONE_REGION tabRegions[MirrorDataMgrDef::ZONE_REGION_NUM],
              const MirrorDataMgrDef::_ZONE_REGION cacheRegions[MirrorDataMgrDef::ZONE_REGION_NUM], WORD dataStart,
              WORD dataEnd);

    const std::vector<MirrorDataMgrDef::_BLK_ADDR>& GetZoneEntries() const { return m_zoneEntries; }
    const std::vector<MirrorDataMgrDef::_BLK_ADDR>& GetSuperBlkAddrs() const { return m_superBlkAddrs; }
    const MirrorDataMgrDef::_ZONE_REGION& GetTabZoneRegion(std::size_t n) const { return m_tabRegions.at(n); }
    const MirrorDataMgrDef::_ZONE_REGION& GetCacheZoneRegion(std::size_t n) const { return m_cacheRegions.at(n); }
    WORD GetDataZoneStart() const { return m_wDataStart; }
    WORD GetDataZoneEnd() const { return m_wDataEnd; }

  private:
    CIODriver* m_pDriver = nullptr;
    std::vector<MirrorDataMgrDef::_BLK_ADDR> m_zoneEntries;
    std::vector<MirrorDataMgrDef::_BLK_ADDR> m_superBlkAddrs;
    std::array<MirrorDataMgrDef::_ZONE_REGION, MirrorDataMgrDef::ZONE_REGION_NUM> m_tabRegions{};
    std::array<MirrorDataMgrDef::_ZONE_REGION, MirrorDataMgrDef::ZONE_REGION_NUM> m_cacheRegions{};
    WORD m_wDataStart = 0;
    WORD m_wDataEnd = 0;
    CBaseFlashConf* m_pFlashConf = nullptr;
    _STR_CHANNEL_MODEL m_tChannelModel{};
    _STR_CE_MODEL m_tCeModel{};
};

}  // namespace osmerel
