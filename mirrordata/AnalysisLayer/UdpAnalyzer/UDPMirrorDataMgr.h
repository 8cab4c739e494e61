// The two user-data parameter images of a produced drive as the boot
// analyser cut them out of its fly code: whether the G3 image is one this
// station's firmware wrote (tag, and the tool's sub-version when the field
// engineer asks for it), the drive's run-time channel/CE map, and the block
// ranges of its table, cache and data zones.
//
// One object per facade, on the facade's thread. Init is called once; the
// images never change afterwards. The zone answers count blocks over all
// planes of a LUN (block b of plane p is b x P + p) in 16-bit arithmetic
// that wraps, as the firmware counts them.
#pragma once

#include <memory>
#include <string>

#include "OfficialAlg/udp/UdpImage.h"
#include "common/ErrorCode.h"
#include "mirrordata/MirrorDataDef.h"
#include "platform/wintypes.h"
#include "drivemodel/ChCeModel.h"

class CBaseFlashConf;

namespace osmerel {

class CIODriver;

// Error codes of the UDP analyser (part name "4KAlgMirrorDataMgr").
constexpr short UDP_ERR_VERSION = 8;   // version text lacks the tool's sub-version
constexpr short UDP_ERR_INVALID = 13;  // not this station's image, or a map it cannot hold

class CUDPMirrorDataMgr {
public:
    CUDPMirrorDataMgr();
    virtual ~CUDPMirrorDataMgr();
    CUDPMirrorDataMgr(const CUDPMirrorDataMgr&) = delete;
    CUDPMirrorDataMgr& operator=(const CUDPMirrorDataMgr&) = delete;

    // Keeps driver and conf (neither owned), copies both images, checks the
    // G3 image and only then rebuilds both models from its run-time map. A
    // failed Init leaves the models as they were.
    e_Bool Init(_STR_CE_MODEL& ceModel, CIODriver* driver, CBaseFlashConf* conf, _STR_CHANNEL_MODEL& chModel,
                const AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T& g3, const AnalysisLayerDef::T_G0_UDP& g0,
                const std::string& subVer);

    // 16 regions each, in the order of the image's per-slot table-zone ends.
    void GetTabZoneRegion(MirrorDataMgrDef::_ZONE_REGION regions[MirrorDataMgrDef::ZONE_REGION_NUM]);
    void GetCacheZoneRegion(MirrorDataMgrDef::_ZONE_REGION regions[MirrorDataMgrDef::ZONE_REGION_NUM]);
    // {(C + 1) x P, B + P x E}; afterwards the flash record describes each
    // LUN as its B ordinary blocks padded to the next power of two.
    void GetDataZoneRange(WORD& start, WORD& end);

    short GetFirstErrorCode() const { return m_pErrorCode->GetFirstErrorCode(); }
    std::string GetPartNameOfFirstErr() const { return m_pErrorCode->GetFirstErrorKey(); }

    // The images as Init copied them; the facade answers from them in place.
    const AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T& GetG3Udp() const { return m_tG3Udp; }
    const AnalysisLayerDef::T_G0_UDP& GetG0Udp() const { return m_tG0Udp; }

private:
    // False (models untouched) when the map names a channel or CE the
    // models have no room for.
    bool CheckRuntimeChCeMap() const;
    void LoadRuntimeChCeMap(_STR_CHANNEL_MODEL& chModel, _STR_CE_MODEL& ceModel) const;
    BYTE PlaneNum();

    CIODriver* m_pIODriver = nullptr;
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T m_tG3Udp{};
    AnalysisLayerDef::T_G0_UDP m_tG0Udp{};
    CBaseFlashConf* m_pFlashConf = nullptr;
    std::unique_ptr<CErrorCode> m_pErrorCode;
};

}  // namespace osmerel
