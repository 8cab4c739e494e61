// The UDP analyser: which G3 images it accepts (tag, sub-version), the
// run-time channel/CE map it writes into the models, and the zone ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "tests/mirrordata/AnalysisLayer/LogLines.h"
#include "tests/support/TempToolRoot.h"

namespace {

using osmerel::CUDPMirrorDataMgr;
using AnalysisLayerDef::T_G0_UDP;
using AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T;
using MirrorDataMgrDef::_ZONE_REGION;

// Byte offsets of the G3 image's fields the reader takes, written out from
// the format rather than taken from the writer's constants, so that a wrong
// shared offset cannot agree with itself.
constexpr std::size_t kVirtualGroupCnt = 6160;  // extra blocks per plane
constexpr std::size_t kTabZoneEnd = 6600;       // 16 x 32 bits, by slot
constexpr std::size_t kMaxCacheEnd = 6668;
constexpr std::size_t kRuntimeCh = 8024;        // 4 physical channels
constexpr std::size_t kRuntimeCe = 8028;        // 4 CEs of each physical channel

class UdpMirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        osmerel::SetLogModuleFolder(root.Host());
        osmerel::ResetLogInterfaceForTest();
        CSettingConf::ReleaseInstance();
        SetPlanes(2);
        SetCheckVersion("0");
        flash = std::make_unique<CBaseFlashConf>("", "", "", "", "");
        std::memcpy(g3.bytes.data() + UdpG3::Hdr::TAG, "TarqUDP", 8);
        std::memcpy(g3.bytes.data() + UdpG3::Hdr::VERSION, "MODEL-X V1.2.3", 14);
        // Run-time map of a 2 x 2 drive: channels 0 and 1, CEs 0 and 1 each.
        std::memset(g3.bytes.data() + kRuntimeCh, 0xFF, 4 + 8 * 4);
        SetMap({0, 1, 0xFF, 0xFF}, {{0, {0, 1, 0xFF, 0xFF}}, {1, {0, 1, 0xFF, 0xFF}}});
        InitChannelModel(ch);
        InitCeModel(ce);
        ch.byChannelNum = 0x5A;
        ce.byCeNum = 0x5A;
    }
    void TearDown() override {
        CSettingConf::ReleaseInstance();
        osmerel::SetLogModuleFolder("");
    }

    // [TEST_PROCEDURE] PLANE_NUM of the parameter file UI.conf names.
    void SetPlanes(int planes) {
        const std::string param = root.WriteFile("ssd/conf/MP_TEST.conf", "[TEST_PROCEDURE]\r\nPLANE_NUM=" +
                                                                               std::to_string(planes) + "\r\n");
        root.WriteFile("UI_3/UI.conf", "[CFG]\r\nCFG_PATH=" + param + "\r\n");
    }
    void SetCheckVersion(const std::string& value) {
        root.WriteFile("UI_3/Conf/FAE/FASet.ini", "[K3]\r\nCHECK_VERSION=" + value + "\r\n");
        CSettingConf::ReleaseInstance();
    }
    void SetMap(std::vector<BYTE> channels, std::vector<std::pair<BYTE, std::vector<BYTE>>> ces) {
        std::copy(channels.begin(), channels.end(), g3.bytes.begin() + kRuntimeCh);
        for (auto& [c, list] : ces) std::copy(list.begin(), list.end(), g3.bytes.begin() + kRuntimeCe + 4 * c);
    }
    e_Bool Init(CUDPMirrorDataMgr& m, const std::string& subVer = "") {
        return m.Init(ce, nullptr, flash.get(), ch, g3, g0, subVer);
    }
    bool Logged(const std::string& text) const { return log.Has(text); }
    bool ModelsUntouched() const { return ch.byChannelNum == 0x5A && ce.byCeNum == 0x5A; }

    testsupport::TempToolRoot root;
    std::unique_ptr<CBaseFlashConf> flash;
    UNIVERSAL_DISK_PARAM_T g3;
    T_G0_UDP g0;
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    mirrortest::LogLines log;
};

TEST_F(UdpMirrorTest, TagMustBeExactlyTheStationsOwn) {
    const struct {
        const char* tag;  // 8 bytes as stored
        bool ok;
    } cases[] = {
        {"TarqUDP\0", true},
        {"TarqUDPx", false},  // no NUL within the field
        {"TarqUD\0\0", false},
        {"tarqUDP\0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag, 8));
        std::memcpy(g3.bytes.data() + UdpG3::Hdr::TAG, c.tag, 8);
        InitChannelModel(ch);
        ch.byChannelNum = 0x5A;
        ce.byCeNum = 0x5A;
        log.Clear();
        CUDPMirrorDataMgr m;
        EXPECT_EQ(Init(m), c.ok);
        if (c.ok) continue;
        EXPECT_EQ(m.GetFirstErrorCode(), osmerel::UDP_ERR_INVALID);
        EXPECT_EQ(m.GetPartNameOfFirstErr(), "4KAlgMirrorDataMgr");
        EXPECT_TRUE(Logged("Check G3UDP's validation fail when init UDP manager object!"));
        EXPECT_TRUE(ModelsUntouched());
    }
}

TEST_F(UdpMirrorTest, SubVersionIsCheckedOnlyWhenAsked) {
    // The version text fills its 24 bytes, the date follows without a NUL.
    std::memcpy(g3.bytes.data() + UdpG3::Hdr::VERSION, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
    g3.bytes[UdpG3::Hdr::PROD_YEAR] = 'Y';
    g3.bytes[UdpG3::Hdr::PROD_YEAR + 1] = 0;
    const struct {
        const char* check;
        const char* subVer;
        bool ok;
    } cases[] = {
        // The switch follows the settings' boolean rule: only "True" and "TRUE" set it.
        {"0", "NOT-THERE", true},
        {"true", "NOT-THERE", true},
        {"True", "", true},
        {"True", "KLM", true},
        {"True", "VWX", true},
        {"True", "NOT-THERE", false},
        {"TRUE", "XY", false},  // the date byte after a full text is not part of it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.check) + " / " + c.subVer);
        SetCheckVersion(c.check);
        CUDPMirrorDataMgr m;
        EXPECT_EQ(Init(m, c.subVer), c.ok);
        if (!c.ok) {
            EXPECT_EQ(m.GetFirstErrorCode(), osmerel::UDP_ERR_VERSION);
            EXPECT_EQ(m.GetPartNameOfFirstErr(), "4KAlgMirrorDataMgr");
        }
    }
}

TEST_F(UdpMirrorTest, RuntimeMapRebuildsTheModels) {
    std::memset(g3.bytes.data() + kRuntimeCh, 0xFF, 4 + 8 * 4);
    SetMap({2, 0xFF, 5, 0xFF}, {{2, {0, 1, 0xFF, 0xFF}}, {5, {3, 0xFF, 0xFF, 15}}});
    CUDPMirrorDataMgr m;
    ASSERT_TRUE(Init(m));
    EXPECT_EQ(ch.byChannelNum, 2);
    for (BYTE c = 0; c < 8; ++c) EXPECT_EQ(ch.abyChannel[c], (c == 2 || c == 5) ? 0 : 0xFF) << int{c};
    // The CE count is that of the first listed channel only.
    EXPECT_EQ(ce.byCeNum, 2);
    for (BYTE c = 0; c < 8; ++c) {
        for (BYTE e = 0; e < 16; ++e) {
            const bool present = (c == 2 && e < 2) || (c == 5 && (e == 3 || e == 15));
            EXPECT_EQ(ce.abyCe[c][e], present ? 0 : 0xFF) << int{c} << "," << int{e};
        }
    }
}

TEST_F(UdpMirrorTest, RuntimeMapBeyondTheModelsIsRefused) {
    const struct {
        const char* name;
        std::vector<BYTE> channels;
        std::vector<std::pair<BYTE, std::vector<BYTE>>> ces;
    } cases[] = {
        {"channel 9", {0, 9, 0xFF, 0xFF}, {{0, {0, 0xFF, 0xFF, 0xFF}}}},
        {"channel 8", {8, 0xFF, 0xFF, 0xFF}, {}},
        {"CE 16", {1, 0xFF, 0xFF, 0xFF}, {{1, {0, 16, 0xFF, 0xFF}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(g3.bytes.data() + kRuntimeCh, 0xFF, 4 + 8 * 4);
        SetMap(c.channels, c.ces);
        log.Clear();
        CUDPMirrorDataMgr m;
        EXPECT_FALSE(Init(m));
        EXPECT_EQ(m.GetFirstErrorCode(), osmerel::UDP_ERR_INVALID);
        EXPECT_TRUE(Logged("Runtime map of the G3 UDP names"));
        EXPECT_TRUE(ModelsUntouched());
    }
}

TEST_F(UdpMirrorTest, ZoneRegionsCountBlocksOverAllPlanes) {
    for (std::size_t n = 0; n < 16; ++n) g3.SetDWord(kTabZoneEnd + 4 * n, 99 + n);
    g3.SetDWord(kMaxCacheEnd, 199);
    CUDPMirrorDataMgr m;
    ASSERT_TRUE(Init(m));
    _ZONE_REGION tab[16], cache[16];
    m.GetTabZoneRegion(tab);
    m.GetCacheZoneRegion(cache);
    EXPECT_EQ(tab[0].wStartBlk, 0);
    EXPECT_EQ(tab[0].wEndBlk, 199);
    EXPECT_EQ(cache[0].wStartBlk, 200);
    EXPECT_EQ(cache[0].wEndBlk, 399);
    EXPECT_EQ(tab[15].wEndBlk, (99 + 15 + 1) * 2 - 1);
    EXPECT_EQ(cache[15].wStartBlk, (99 + 15 + 1) * 2);

    // The plane count is read anew: four planes, and 16-bit wrap at the top.
    SetPlanes(3);
    g3.SetDWord(kTabZoneEnd, 0x12345);  // only the low 16 bits count
    CUDPMirrorDataMgr m3;
    ASSERT_TRUE(Init(m3));
    m3.GetTabZoneRegion(tab);
    EXPECT_EQ(tab[0].wEndBlk, static_cast<WORD>((0x2345 + 1) * 3 - 1));
}

TEST_F(UdpMirrorTest, DataZoneRangeRewritesTheLunGeometry) {
    const struct {
        WORD blocks, extend;  // the part's BLOCK_OF_LUN and EXTEND_BLOCK_OF_LUN
        WORD e;               // extra blocks per plane (UDP 6160)
        WORD end, gap;
    } cases[] = {
        {1000, 0, 0, 1000, 24},
        {1000, 24, 0, 1024, 0},  // extended blocks become ordinary ones
        {1000, 0, 5, 1010, 24},
        {2048, 0, 3, 2054, 0},
    };
    g3.SetDWord(kMaxCacheEnd, 199);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        _STR_FLASH_PARAM& p = flash->m_tFlashParam;
        p.wBlockOfLun = c.blocks;
        p.wExtendBlockOfLun = c.extend;
        p.wTotalBlock = static_cast<WORD>(c.blocks + c.extend);
        p.wGapsBetweenLun = 7;
        g3.SetWord(kVirtualGroupCnt, c.e);
        CUDPMirrorDataMgr m;
        ASSERT_TRUE(Init(m));
        WORD start = 0, end = 0;
        m.GetDataZoneRange(start, end);
        EXPECT_EQ(start, 400);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(p.wBlockOfLun, c.blocks + c.extend);
        EXPECT_EQ(p.wTotalBlock, c.blocks + c.extend);
        EXPECT_EQ(p.wExtendBlockOfLun, 0);
        EXPECT_EQ(p.wGapsBetweenLun, c.gap);
    }
}

}  // namespace
