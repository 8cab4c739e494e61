// The fly-code replacement whole, on copies of a produced drive running its
// normal firmware: the next firmware version's code goes into the drive's
// boot, the drive's own UDP keeps everything but the MP version, and the
// IDENTIFY page behind the user capacity names the new firmware version.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstring>
#include <set>
#include <tuple>

#include "OfficialAlg/udp/UdpImage.h"
#include "boot/TabTypes.h"
#include "common/INI/IniFile.h"
#include "common/ProtocolAnalyze.h"
#include "common/SettingConf.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "production/QcTestFlow.h"
#include "production/SataLog.h"
#include "tests/production/MultiProductionPeer.h"
#include "tests/production/UpgradeFixture.h"

namespace {

using namespace upgradetest;

// MP_TYPE as stored for the fly-code replacement.
constexpr const char* kStoredReplace = "3";
// The next firmware version of the fixture tree and the MP version it brings.
constexpr const char* kNewFwVersion = "V1.3";
constexpr const char* kNewMpVersion = "VaqTarqXT8.V8.4.01";
constexpr const char* kNewSubVersion = "V8.4.01";  // of the station that reads such drives

class ReplaceDrive : public ProducedUpgradeRun {
protected:
    static constexpr const char* kName = "B17A-1x1x1x2";
    static void SetUpTestSuite() { testsupport::GetProducedDrive(kName); }
    const testsupport::ProducedDrive* Produced() const override { return testsupport::GetProducedDrive(kName); }

    void SetUp() override {
        ProducedUpgradeRun::SetUp();
        if (HasFatalFailure()) return;
        SetPrivate("DEBUG", "MP_TYPE", kStoredReplace);
    }
    void FwUpdate(const char* key, const std::string& value) {
        ASSERT_TRUE(PublicW32::IIniFile(root.HostPath("FWupdateTool/Param.ini")).WriteString("UI", key, value));
    }
    // The kinds of the run's reports, in order.
    std::vector<int> Kinds() const {
        std::vector<int> out;
        for (const auto& st : window->Steps()) out.push_back(st.kind);
        return out;
    }
    // A segment file of the fixture tree's code, as the code manager reads it.
    static std::vector<BYTE> CodeFile(const std::string& rel) {
        const std::string text = testsupport::ReadHostFile(std::string(STATION_TEST_DATA) + "/tool/ssd/Code/" + rel);
        return std::vector<BYTE>(text.begin(), text.end());
    }
    // A copy of the produced drive running its normal code, whose user
    // capacity is the one its IDENTIFY copy names (the sectors behind it are
    // the drive's raw area).
    void AttachCopy(std::shared_ptr<pindrel::CNandModel> nand) {
        Attach(std::move(nand));
        if (HasFatalFailure()) return;
        TarqSim::DriveConfig config = simDrive->Config();
        config.sectors = Capacity();
        simDrive->SetConfig(config);
    }
    ULONGLONG Capacity() const { return SataLogCapacity(produced->g0Udp.data() + UdpG0::IDENTIFY); }
    // Plugged in again: a fresh command set, the drive's normal code started
    // from what its NAND holds now, and a fresh facade over it of the station
    // with that sub-version (the UDP's version text must hold it).
    std::unique_ptr<C4KAlgMirrorDataMgr> Restart(std::string subVer) {
        OpenCmd();
        rec.pCmd = cmd.get();
        std::string why;
        EXPECT_TRUE(testsupport::StartProducedNormalCode(*produced, *simDrive, cmd.get(), why)) << why;
        std::string flashId = produced->drive.part.flashId;
        return std::make_unique<C4KAlgMirrorDataMgr>(flashId, cmd.get(), rec.tChannelModel, rec.tCeModel, subVer);
    }
    // The facade finds the boot indexes where the first production put them
    // and the UDP segment of the fly code.
    void ReadBack(C4KAlgMirrorDataMgr& facade, std::vector<BYTE>& segment) {
        std::vector<AnalysisLayerDef::_BOOT_PAINT> paints;
        ASSERT_TRUE(facade.GetAllBootIndexFromFlash(paints)) << facade.GetPartNameOfFirstErr() << " "
                                                             << facade.GetFirstErrorCode();
        std::set<std::tuple<int, int, int, DWORD>> found, written;
        for (const auto& p : paints) found.emplace(p.byChannel, p.byCe, p.byLun, p.dwBlock);
        for (const testsupport::WrittenPiece* p : produced->Pieces(TAB_KIND_BOOT_INDEX))
            written.emplace(p->ch, p->ce, p->lun, p->block);
        EXPECT_EQ(found, written);
        ASSERT_TRUE(facade.GetUdp(segment)) << facade.GetPartNameOfFirstErr() << " " << facade.GetFirstErrorCode();
    }
    // The segment's code past the UDP is that of the segment file.
    static void ExpectCodeOf(const std::vector<BYTE>& segment, const std::string& file) {
        const std::vector<BYTE> code = CodeFile(file);
        ASSERT_EQ(segment.size(), code.size());
        ASSERT_GT(code.size(), UdpG3::SIZE);
        EXPECT_TRUE(std::equal(segment.begin() + UdpG3::SIZE, segment.end(), code.begin() + UdpG3::SIZE)) << file;
    }
};

// A produced drive is taken at the start by every flow that asks its NAND,
// whatever code an earlier run left it in, without a word to the page; one
// that ran its normal code still runs it after the question.
TEST_F(ReplaceDrive, AProducedDriveIsTakenWhateverCodeItRuns) {
    AttachCopy(produced->CopyNand());
    if (HasFatalFailure()) return;
    rec.pCmd = cmd.get();
    rec.byPhyDiskNo = kDisk;
    const struct {
        const char* stored;  // stored MP_TYPE
        const char* scan;    // stored SCAN_TYPE
        const char* flow;
    } cases[] = {{kStoredReplace, "0", "fly-code replacement"},
                 {"6", "0", "product update"},
                 {"0", "2", "scan on the run-time bad blocks"}};
    for (const char* running : {"CODE", "G3 SCAN"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.flow) + " on a drive running " + running);
            SetPrivate("DEBUG", "MP_TYPE", c.stored);
            SetParam("TEST_PROCEDURE", "SCAN_TYPE", c.scan);
            simDrive->SetRunningCode(running);
            window->Clear();
            CMultiProduction mp;
            ASSERT_TRUE(mp.Init(&rec));
            EXPECT_FALSE(CMultiProductionTestPeer::RefusedUnfitDrive(mp));
            EXPECT_TRUE(window->Steps().empty());
            if (std::string(running) == "CODE") {
                EXPECT_EQ(simDrive->RunningCode(), "CODE");
            }
        }
    }
}

TEST_F(ReplaceDrive, TheNextVersionGoesOnWithTheNewMpAndFirmwareVersions) {
    FwUpdate("FW_VERSION", kNewFwVersion);
    FwUpdate("MP_NEW_VERSION", kNewMpVersion);
    AttachCopy(produced->CopyNand());
    if (HasFatalFailure()) return;
    bool passed = false;
    EXPECT_EQ(Run(passed), "PASS !");
    EXPECT_TRUE(passed);
    EXPECT_EQ(Kinds(), (std::vector<int>{0, 36, 37, 38, 39, 40, 254}));

    const auto facade = Restart(kNewSubVersion);
    if (HasFatalFailure()) return;
    std::vector<BYTE> segment;
    ReadBack(*facade, segment);
    if (HasFatalFailure()) return;
    // The fly code is the next version's: its UDP segment carries the
    // drive's UDP, then the rest of the new segment file.
    const std::string next = "SSD.xxx/V1.3_x/B27A/mp/dual/g3_udp.bin";
    ExpectCodeOf(segment, next);
    EXPECT_NE(CodeFile(next), CodeFile("B27A/mp/dual/g3_udp.bin"));

    // The UDP: the new MP version, a checksum the firmware accepts, every
    // other byte as produced.
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T udp;
    std::memcpy(udp.bytes.data(), segment.data(), udp.bytes.size());
    EXPECT_EQ(GetUdpVersionText(udp), kNewMpVersion);
    EXPECT_TRUE(IsUdpChecksumValid(udp));
    std::vector<BYTE> expected = produced->g3Udp;
    std::memset(expected.data() + UdpG3::Hdr::VERSION, 0, UdpG3::Hdr::VERSION_SIZE);
    std::memcpy(expected.data() + UdpG3::Hdr::VERSION, kNewMpVersion, std::strlen(kNewMpVersion));
    EXPECT_TRUE(std::equal(expected.begin() + UdpG3::Hdr::TAG, expected.end(), udp.bytes.begin() + UdpG3::Hdr::TAG));
    EXPECT_TRUE(facade->IsVersionMatched(kNewMpVersion));

    // The G0 UDP's IDENTIFY copy and the IDENTIFY sector behind the user
    // capacity name the new firmware version; nothing else of the copy changed.
    AnalysisLayerDef::T_G0_UDP g0;
    ASSERT_TRUE(facade->GetG0Udp(g0));
    const BYTE* identify = g0.bytes.data() + UdpG0::IDENTIFY;
    char fw[8] = {};
    GetIdentifyFirmwareVer(identify, fw);
    EXPECT_EQ(std::string(fw, sizeof fw), std::string(kNewFwVersion) + "    ");
    std::vector<BYTE> g0Expected = produced->g0Udp;
    SetIdentifyFirmwareVer(g0Expected.data() + UdpG0::IDENTIFY, kNewFwVersion);
    SetIdentifyChecksum(g0Expected.data() + UdpG0::IDENTIFY);
    EXPECT_TRUE(std::equal(g0Expected.begin(), g0Expected.end(), g0.bytes.begin()));
    ASSERT_EQ(SataLogCapacity(identify), Capacity());
    const std::vector<BYTE> sector = simDrive->UserSectors(Capacity() + SATA_LOG_IDENTIFY_SECTOR, 1);
    ASSERT_EQ(sector.size(), 512u);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), identify));

    // Powered on again, the drive answers IDENTIFY with that page: the model,
    // serial and capacity it was produced with, the new firmware version.
    std::string why;
    ASSERT_TRUE(simDrive->PowerCycle(&why)) << why;
    OpenCmd();
    std::array<BYTE, 512> answer{};
    ASSERT_EQ(cmd->ReadIdentifyData(answer.data(), static_cast<DWORD>(answer.size())), 1);
    const BYTE* made = produced->g0Udp.data() + UdpG0::IDENTIFY;
    EXPECT_NE(QcSerialText(made), TarqSim::DriveConfig{}.serial);
    EXPECT_EQ(QcModelText(answer.data()), QcModelText(made));
    EXPECT_EQ(QcSerialText(answer.data()), QcSerialText(made));
    EXPECT_EQ(QcCapacityText(answer.data()), QcCapacityText(made));
    EXPECT_EQ(QcFwVersionText(answer.data()), std::string(kNewFwVersion) + "    ");
}

// The code replacement on a drive that carries other code: the tree's code
// goes on, the drive's UDP and G0 UDP stay byte for byte, and the IDENTIFY
// sector behind the user capacity is left alone.
TEST_F(ReplaceDrive, TheCodeReplacementPutsTheTreesCodeOnAndKeepsTheUdp) {
    auto nand = produced->CopyNand();
    const std::vector<BYTE> other(256, 0x5C);
    ASSERT_TRUE(testsupport::RewriteFlyCode(*produced, *nand, 0, UdpG3::SIZE, other, testsupport::Reseal::Yes));
    AttachCopy(nand);
    if (HasFatalFailure()) return;
    rec.pCmd = cmd.get();
    rec.byPhyDiskNo = kDisk;
    window->Clear();
    CMultiProduction mp;
    ASSERT_TRUE(mp.Init(&rec));
    EXPECT_TRUE(CMultiProductionTestPeer::ReplaceCode(mp));
    const auto steps = window->Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().Text(2, 128), "PASS !");
    EXPECT_EQ(Kinds(), (std::vector<int>{0, 2, 5, 254}));

    const auto facade = Restart(CSettingConf::GetInstance()->GetSubVer());
    if (HasFatalFailure()) return;
    std::vector<BYTE> segment;
    ReadBack(*facade, segment);
    if (HasFatalFailure()) return;
    ExpectCodeOf(segment, "B27A/mp/dual/g3_udp.bin");
    EXPECT_TRUE(std::equal(produced->g3Udp.begin(), produced->g3Udp.end(), segment.begin()));
    AnalysisLayerDef::T_G0_UDP g0;
    ASSERT_TRUE(facade->GetG0Udp(g0));
    EXPECT_TRUE(std::equal(produced->g0Udp.begin(), produced->g0Udp.end(), g0.bytes.begin()));
    const std::vector<BYTE> sector = simDrive->UserSectors(Capacity() + SATA_LOG_IDENTIFY_SECTOR, 1);
    EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](BYTE b) { return b == 0; }));
}

}  // namespace
