/*
 * Checks the G3 image, turns its run-time map into the channel and CE models, and derives zone
 * borders from the image and the plane count. Init has to come first: the zone methods work on the
 * image copy and the configuration pointer it stores. The table and cache ranges only read that
 * state, whereas the data zone range passes through the shared flash record and changes it on the
 * way.
 */
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"

#include <cstring>

#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"

namespace osmerel {

namespace {

constexpr char kPartName[] = "4KAlgMirrorDataMgr";
constexpr std::size_t kRuntimeChannels = 4;  // entries of the run-time channel list
constexpr std::size_t kRuntimeCes = 4;       // CE entries per channel
constexpr std::size_t kModelChannels = sizeof(_STR_CHANNEL_MODEL::abyChannel);
constexpr std::size_t kModelCes = sizeof(_STR_CE_MODEL::abyCe[0]);

// The tag is exactly "TarqUDP": its seven characters and the NUL that ends it
// within the 8-byte field.
bool IsTagExact(const AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T& udp) {
    return IsUdpTagValid(udp) && udp.Byte(UdpG3::Hdr::TAG + sizeof UdpG3::Hdr::TAG_TEXT - 1) == 0;
}

}  // namespace

CUDPMirrorDataMgr::CUDPMirrorDataMgr() : m_pErrorCode(std::make_unique<CErrorCode>()) {}

CUDPMirrorDataMgr::~CUDPMirrorDataMgr() = default;

// Checks run from version to tag to map, and the first that fails sets the code, so a wrong
// version gives 8 even if the tag is wrong too. Both images are copied before any check and stay
// readable through the getters after a failure.
e_Bool CUDPMirrorDataMgr::Init(_STR_CE_MODEL& ceModel, CIODriver* driver, CBaseFlashConf* conf,
                               _STR_CHANNEL_MODEL& chModel, const AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T& g3,
                               const AnalysisLayerDef::T_G0_UDP& g0, const std::string& subVer) {
    m_pIODriver = driver;
    m_pFlashConf = conf;
    m_tG3Udp = g3;
    m_tG0Udp = g0;

    // The version text has no terminator when it fills its 24 bytes.
    const std::string version = GetUdpVersionText(m_tG3Udp);
    // An empty subVer is found in any text and so passes.
    if (CSettingConf::GetInstance()->GetFaeSet().CHECK_VERSION != 0 && version.find(subVer) == std::string::npos) {
        m_pErrorCode->SetErrorCode(kPartName, UDP_ERR_VERSION);
        return false;
    }
    if (!IsTagExact(m_tG3Udp)) {
        LogError("Check G3UDP's validation fail when init UDP manager object!");
        m_pErrorCode->SetErrorCode(kPartName, UDP_ERR_INVALID);
        return false;
    }
    if (!CheckRuntimeChCeMap()) {
        m_pErrorCode->SetErrorCode(kPartName, UDP_ERR_INVALID);
        return false;
    }
    LoadRuntimeChCeMap(chModel, ceModel);
    return true;
}

// Has to pass before LoadRuntimeChCeMap, which uses the channel and CE numbers as array indexes
// without testing them again.
bool CUDPMirrorDataMgr::CheckRuntimeChCeMap() const {
    for (std::size_t i = 0; i < kRuntimeChannels; ++i) {
        const BYTE ch = GetUdpRuntimeCh(m_tG3Udp, i);
        if (ch == CHCE_MODEL_ABSENT) continue;
        if (ch >= kModelChannels) {
            LogError("Runtime map of the G3 UDP names channel %u in entry %zu, the models hold %zu channels!",
                     unsigned{ch}, i, kModelChannels);
            return false;
        }
        for (std::size_t k = 0; k < kRuntimeCes; ++k) {
            // The CE row is chosen by the channel number, not by the list entry i: channel 2, k =
            // 1 reads byte 4 x 2 + 1 = 9 of the CE map.
            const BYTE ce = m_tG3Udp.Byte(UdpG3::RUNTIME_CE + kRuntimeCes * ch + k);
            if (ce != CHCE_MODEL_ABSENT && ce >= kModelCes) {
                LogError("Runtime map of the G3 UDP names CE %u of channel %u, the models hold %zu CEs!",
                         unsigned{ce}, unsigned{ch}, kModelCes);
                return false;
            }
        }
    }
    return true;
}

void CUDPMirrorDataMgr::LoadRuntimeChCeMap(_STR_CHANNEL_MODEL& chModel, _STR_CE_MODEL& ceModel) const {
    InitChannelModel(chModel);
    InitCeModel(ceModel);
    for (std::size_t i = 0; i < kRuntimeChannels; ++i) {
        const BYTE ch = GetUdpRuntimeCh(m_tG3Udp, i);
        if (ch == CHCE_MODEL_ABSENT) continue;
        // Zero marks the channel as present; entries not named by the map keep the value
        // InitChannelModel gave them. The CE model works the same way.
        chModel.abyChannel[ch] = 0;
        ++chModel.byChannelNum;
        for (std::size_t k = 0; k < kRuntimeCes; ++k) {
            const BYTE ce = m_tG3Udp.Byte(UdpG3::RUNTIME_CE + kRuntimeCes * ch + k);
            if (ce == CHCE_MODEL_ABSENT) continue;
            ceModel.abyCe[ch][ce] = 0;
            // The CE count is that of the first listed channel.
            if (i == 0) ++ceModel.byCeNum;
        }
    }
}

BYTE CUDPMirrorDataMgr::PlaneNum() { return m_pFlashConf->GetPlaneNum(0); }

void CUDPMirrorDataMgr::GetTabZoneRegion(MirrorDataMgrDef::_ZONE_REGION regions[MirrorDataMgrDef::ZONE_REGION_NUM]) {
    const WORD p = PlaneNum();
    for (std::size_t n = 0; n < MirrorDataMgrDef::ZONE_REGION_NUM; ++n) {
        const WORD w = static_cast<WORD>(GetUdpTabZoneEnd(m_tG3Udp, n));
        regions[n].wStartBlk = 0;
        // The image gives the last block per plane, inclusive. With w = 9 and 4 planes the region
        // ends at (9 + 1) x 4 - 1 = 39, the last plane's block 9.
        regions[n].wEndBlk = static_cast<WORD>((w + 1) * p - 1);
    }
}

void CUDPMirrorDataMgr::GetCacheZoneRegion(MirrorDataMgrDef::_ZONE_REGION regions[MirrorDataMgrDef::ZONE_REGION_NUM]) {
    const WORD p = PlaneNum();
    const WORD c = m_tG3Udp.Word(UdpG3::MAX_CACHE_END);
    for (std::size_t n = 0; n < MirrorDataMgrDef::ZONE_REGION_NUM; ++n) {
        const WORD w = static_cast<WORD>(GetUdpTabZoneEnd(m_tG3Udp, n));
        // Starts right behind table region n, and all regions share one end. With w = 9, c = 19
        // and 4 planes the region is 40 to 79; with w = c the start lies one past the end, which
        // means an empty region.
        regions[n].wStartBlk = static_cast<WORD>((w + 1) * p);
        regions[n].wEndBlk = static_cast<WORD>((c + 1) * p - 1);
    }
}

void CUDPMirrorDataMgr::GetDataZoneRange(WORD& start, WORD& end) {
    const WORD p = PlaneNum();
    const WORD c = m_tG3Udp.Word(UdpG3::MAX_CACHE_END);
    // The low half of the virtual group count: extra blocks per plane.
    const WORD e = m_tG3Udp.Word(UdpG3::VIRTUAL_GROUP_CNT);
    const WORD extra = static_cast<WORD>(p * e);
    start = static_cast<WORD>((c + 1) * p);
    const WORD withExtra = static_cast<WORD>(m_pFlashConf->m_tFlashParam.wTotalBlock + extra);
    // The flash record is enlarged for a moment, end is read from it, and the second call takes
    // the extra blocks off again. End must be read between the two calls. Example: 1000 blocks, 4
    // planes and e = 10 give extra = 40 and end = 1040, then the record goes back to 1000.
    SetBlkNumInfo(m_pFlashConf, withExtra);
    end = m_pFlashConf->m_tFlashParam.wTotalBlock;
    SetBlkNumInfo(m_pFlashConf, static_cast<WORD>(end - extra));
}

}  // namespace osmerel
