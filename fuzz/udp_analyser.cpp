// The UDP analyser on the images a drive's fly code holds: the G3 image from
// the front of the input (an OriginalUDP.ram file serves as a seed), the G0
// image after it, the choices (version check, sub-version, planes, blocks)
// at the end. Init either refuses and leaves both models as they were, or
// takes the run-time map into them; the zone queries then run on any image.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "fuzz/FuzzSupport.h"
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"

namespace {

// The version check and the planes come from the tool root's files: they are
// written again only when an input asks for other values.
void UseSettings(bool checkVersion, int planes) {
    static int lastCheck = -1;
    const std::string& root = fuzzsupport::ToolRoot();
    if (lastCheck != int{checkVersion}) {
        fuzzsupport::WriteHostFile(root + "/UI_3/Conf/FAE/FASet.ini",
                                   std::string("[K3]\r\nCHECK_VERSION=") + (checkVersion ? "1" : "0") + "\r\n");
        CSettingConf::ReleaseInstance();
        lastCheck = checkVersion;
    }
    fuzzsupport::UsePlaneChoice(planes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::SilenceLogSink();
    fuzzsupport::Input in(data, size);
    const std::vector<BYTE> tail = in.Tail(16);
    fuzzsupport::Input choices(tail.data(), tail.size());

    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    const std::vector<BYTE> g3Bytes = in.Bytes(g3.bytes.size());
    std::copy(g3Bytes.begin(), g3Bytes.end(), g3.bytes.begin());
    const std::vector<BYTE> g0Bytes = in.Bytes(g0.bytes.size());
    std::copy(g0Bytes.begin(), g0Bytes.end(), g0.bytes.begin());

    const BYTE flags = choices.U8();
    UseSettings((flags & 1) != 0, choices.U8() % 5);
    const std::string subVer = choices.Text(8);
    const WORD blocks = choices.U16();

    CBaseFlashConf flash("", "", "", "", "");
    flash.m_tFlashParam.wTotalBlock = blocks;
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    InitChannelModel(ch);
    InitCeModel(ce);
    ch.byChannelNum = 0x5A;
    ce.byCeNum = 0x5A;
    const _STR_CHANNEL_MODEL chBefore = ch;
    const _STR_CE_MODEL ceBefore = ce;

    osmerel::CUDPMirrorDataMgr mgr;
    if (mgr.Init(ce, nullptr, &flash, ch, g3, g0, subVer)) {
        // Every channel of the map is present in the model, with the CEs it lists.
        for (std::size_t i = 0; i < 4; ++i) {
            const BYTE c = GetUdpRuntimeCh(g3, i);
            if (c == CHCE_MODEL_ABSENT) continue;
            FUZZ_CHECK(c < sizeof ch.abyChannel && ch.abyChannel[c] == 0);
        }
        FUZZ_CHECK(mgr.GetG3Udp().bytes == g3.bytes && mgr.GetG0Udp().bytes == g0.bytes);
    } else {
        FUZZ_CHECK(std::memcmp(&ch, &chBefore, sizeof ch) == 0 && std::memcmp(&ce, &ceBefore, sizeof ce) == 0);
    }

    MirrorDataMgrDef::_ZONE_REGION regions[MirrorDataMgrDef::ZONE_REGION_NUM];
    mgr.GetTabZoneRegion(regions);
    mgr.GetCacheZoneRegion(regions);
    WORD start = 0, end = 0;
    mgr.GetDataZoneRange(start, end);
    return 0;
}
