// The fly-code replacement through libDrenvik.so on a drive a fast scan
// produced in the same way: the next firmware version's code goes on, the
// UDP takes the new MP version, the IDENTIFY page the new firmware version.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "OfficialAlg/udp/UdpImage.h"
#include "common/INI/IniFile.h"
#include "common/ProtocolAnalyze.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "production/SataLog.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/support/ScanPlugins.h"

namespace drenviktest {
namespace {

constexpr const char* kNewFwVersion = "V1.3";
constexpr const char* kNewMpVersion = "VaqTarqXT8.V8.4.01";
constexpr const char* kNewSubVersion = "V8.4.01";

class DrenvikReplaceTest : public DrenvikRunTest {
protected:
    std::unique_ptr<Port> Prepare(const testsupport::ExampleDrive& d) { return PrepareFastScan(d); }
    // One run on the port: the kinds of its reports and its result's text.
    std::vector<int> Produce(Port& p, std::string& result) {
        window->Clear();
        {
            CMultiProduction mp;
            EXPECT_TRUE(mp.Init(&p.rec));
            (void)mp.Production();
        }
        std::vector<int> kinds;
        const auto steps = window->Steps();
        for (const auto& st : steps) kinds.push_back(st.kind);
        result = steps.empty() ? std::string() : steps.back().Text(2, 128);
        return kinds;
    }
    static std::unique_ptr<C4KAlgMirrorDataMgr> Facade(const testsupport::ExampleDrive& d, Port& p, std::string subVer) {
        std::string flashId = d.part.flashId;
        return std::make_unique<C4KAlgMirrorDataMgr>(flashId, p.cmd.get(), p.rec.tChannelModel, p.rec.tCeModel, subVer);
    }
    static std::set<std::tuple<int, int, int, DWORD>> BootIndexes(C4KAlgMirrorDataMgr& facade) {
        std::vector<AnalysisLayerDef::_BOOT_PAINT> paints;
        EXPECT_TRUE(facade.GetAllBootIndexFromFlash(paints)) << facade.GetFirstErrorCode();
        std::set<std::tuple<int, int, int, DWORD>> out;
        for (const auto& b : paints) out.emplace(b.byChannel, b.byCe, b.byLun, b.dwBlock);
        return out;
    }
    static std::vector<BYTE> CodeFile(const std::string& rel) {
        const std::string text = testsupport::ReadHostFile(std::string(STATION_TEST_DATA) + "/tool/ssd/Code/" + rel);
        return std::vector<BYTE>(text.begin(), text.end());
    }
};

TEST_F(DrenvikReplaceTest, TheNextVersionGoesOnAProducedDrive) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    auto p = Prepare(d);
    std::string result;
    Produce(*p, result);
    ASSERT_EQ(result, "PASS !");
    Reopen(*p);
    if (HasFatalFailure()) return;

    // What the production left: its boot indexes, UDP and G0 UDP; the
    // drive's user capacity is the one its IDENTIFY copy names.
    std::set<std::tuple<int, int, int, DWORD>> produced;
    std::vector<BYTE> udpBefore, g0Before;
    {
        const auto facade = Facade(d, *p, CSettingConf::GetInstance()->GetSubVer());
        produced = BootIndexes(*facade);
        ASSERT_TRUE(facade->GetUdp(udpBefore));
        ASSERT_TRUE(facade->GetG0Udp(g0Before));
    }
    ASSERT_FALSE(produced.empty());
    ASSERT_GE(udpBefore.size(), UdpG3::SIZE);
    ASSERT_GE(g0Before.size(), UdpG0::SIZE);
    const ULONGLONG capacity = SataLogCapacity(g0Before.data() + UdpG0::IDENTIFY);
    TarqSim::DriveConfig config = p->drive->Config();
    config.sectors = capacity;
    p->drive->SetConfig(config);

    SetPrivate("DEBUG", "MP_TYPE", "3");
    PublicW32::IIniFile fw(root.HostPath("FWupdateTool/Param.ini"));
    ASSERT_TRUE(fw.WriteString("UI", "FW_VERSION", kNewFwVersion));
    ASSERT_TRUE(fw.WriteString("UI", "MP_NEW_VERSION", kNewMpVersion));
    EXPECT_EQ(Produce(*p, result), (std::vector<int>{0, 36, 37, 38, 39, 40, 254}));
    EXPECT_EQ(result, "PASS !");
    Reopen(*p);
    if (HasFatalFailure()) return;

    const auto facade = Facade(d, *p, kNewSubVersion);
    EXPECT_EQ(BootIndexes(*facade), produced);
    // The fly code is the next version's, its UDP segment starting with the
    // drive's UDP.
    std::vector<BYTE> segment;
    ASSERT_TRUE(facade->GetUdp(segment)) << facade->GetFirstErrorCode();
    const std::vector<BYTE> next = CodeFile("SSD.xxx/V1.3_x/B27A/mp/dual/g3_udp.bin");
    ASSERT_EQ(segment.size(), next.size());
    EXPECT_TRUE(std::equal(segment.begin() + UdpG3::SIZE, segment.end(), next.begin() + UdpG3::SIZE));
    EXPECT_FALSE(std::equal(udpBefore.begin() + UdpG3::SIZE, udpBefore.end(), next.begin() + UdpG3::SIZE));
    // The new MP version with a checksum the firmware accepts; the rest as produced.
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T udp;
    std::copy_n(segment.begin(), udp.bytes.size(), udp.bytes.begin());
    EXPECT_EQ(GetUdpVersionText(udp), kNewMpVersion);
    EXPECT_TRUE(IsUdpChecksumValid(udp));
    EXPECT_TRUE(std::equal(udp.bytes.begin() + UdpG3::Hdr::VERSION + UdpG3::Hdr::VERSION_SIZE, udp.bytes.end(),
                           udpBefore.begin() + UdpG3::Hdr::VERSION + UdpG3::Hdr::VERSION_SIZE));
    // The firmware version in the G0 UDP's IDENTIFY copy and in the IDENTIFY
    // sector behind the user capacity.
    AnalysisLayerDef::T_G0_UDP g0;
    ASSERT_TRUE(facade->GetG0Udp(g0));
    const BYTE* identify = g0.bytes.data() + UdpG0::IDENTIFY;
    char version[8] = {};
    GetIdentifyFirmwareVer(identify, version);
    EXPECT_EQ(std::string(version, sizeof version), std::string(kNewFwVersion) + "    ");
    const std::vector<BYTE> sector = p->drive->UserSectors(capacity + SATA_LOG_IDENTIFY_SECTOR, 1);
    ASSERT_EQ(sector.size(), 512u);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), identify));
}

}  // namespace
}  // namespace drenviktest
