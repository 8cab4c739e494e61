// The facade's table queries on drives as production leaves them, through
// the real driver and the main controller's command set on the simulated
// drive, the analysers set up from the drive's own UDP: the logical write
// count the table builder stored, the bind map where the drive has one (no
// example drive has one today: the query then says so), and an L2P lookup
// that needs no flash.
#include <gtest/gtest.h>

#include <string>

#include "OfficialAlg/BindRecord.h"
#include "OfficialAlg/TabFormat.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "mirrordata/IODriver/RealIODriver/RealIODriver.h"
#include "tests/mirrordata/TabQueries/FacadePeer.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/mirrordata/MirrorFixture.h"
#include "tests/support/ProducedDrive.h"

namespace {

using testsupport::ProducedDrive;

class ProducedQueriesTest : public mirrortest::MirrorTest {
  protected:
    static void SetUpTestSuite() {
        for (const std::string& name : testsupport::ProducibleDriveNames()) testsupport::GetProducedDrive(name);
    }
    void TearDown() override {
        mgr.reset();
        MirrorTest::TearDown();
    }
    // A fresh facade on the produced drive of that name (its NAND as given, or as produced).
    void Attach(const std::string& name, std::shared_ptr<pindrel::CNandModel> nand = nullptr) {
        produced = testsupport::GetProducedDrive(name);
        ASSERT_NE(produced, nullptr);
        Load(name);
        mgr.reset();
        cmd.reset();
        if (nand) {
            TarqSim::DriveConfig config;
            config.serial = testsupport::SimulatedSerial(2);
            simDrive = std::make_shared<TarqSim::TarqSimDrive>(config, std::make_shared<TarqSim::ModelNandStore>(nand));
            simDrive->SetRunningCode(produced->runningCode);
        } else {
            simDrive = produced->MakeSimDrive(2);
        }
        OpenCmd();
        // One microsecond a command: the charged total counts them.
        simDrive->SetCommandLatency(1);

        const UNIVERSAL_DISK_PARAM_T udp = Udp();
        AnalysisLayerDef::T_G0_UDP g0;
        std::copy_n(produced->g0Udp.begin(), g0.bytes.size(), g0.bytes.begin());
        auto drv = std::make_unique<osmerel::CRealIODriver>(cmd.get(), rec.tChannelModel, rec.tCeModel, flash.get());
        drv->SetFdlParam(udp.bytes.data() + UdpG3::FDL_BLOCK);
        drv->SetLdpcMatrix(udp.bytes.data() + UdpG3::LDPC_MATRIX);
        mirrortest::MakeFacadeOver(std::move(drv), std::move(flash), udp, g0, rec.tChannelModel, rec.tCeModel,
                                   drive->part.flashId, cmd.get(), true, mgr, analyser);
    }
    UNIVERSAL_DISK_PARAM_T Udp() const {
        UNIVERSAL_DISK_PARAM_T u;
        std::copy_n(produced->g3Udp.begin(), u.bytes.size(), u.bytes.begin());
        return u;
    }

    const ProducedDrive* produced = nullptr;
    osmerel::CAlgTabMirrorDataMgr* analyser = nullptr;
    std::unique_ptr<C4KAlgMirrorDataMgr> mgr;
};

TEST_F(ProducedQueriesTest, QueriesAnswerWhatTheBuildStored) {
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        SCOPED_TRACE(name);
        Attach(name);
        ASSERT_NE(mgr, nullptr);

        C4KAlgMirrorDataMgr::u64 n = 0;
        EXPECT_TRUE(mgr->GetLgWrCont(n));
        EXPECT_EQ(n, LeLoad64(produced->index.data(), Index2K::SEQUENCE));

        // A logical address whose first-level entry is none: answered from the index alone.
        const UNIVERSAL_DISK_PARAM_T udp = Udp();
        const DWORD E = udp.Byte(UdpG3::GEOMETRY + UdpG3::Geo::T) * 128u;
        DWORD i0 = 0;
        while (i0 < 512 && LeLoad32(produced->index.data(), 8 + 4 * i0) != 0xFFFFFFFF) ++i0;
        ASSERT_TRUE(i0 < 512 && 1ull * i0 * E * E * 8 <= 0xFFFFFFFFull) << i0;
        const ULONGLONG before = simDrive->LatencyChargedUs();
        EXPECT_GT(before, 0u);  // the set-up's reads were counted
        ULONG phy = 0;
        EXPECT_TRUE(mgr->GetPhyAddrByLgAddr(static_cast<ULONG>(i0 * E * E * 8), phy));
        EXPECT_EQ(phy, 0xFFFFFFFFu);
        EXPECT_EQ(simDrive->LatencyChargedUs(), before);

        // The bind map where the build made one.
        T_BADBLK_BINDMAP_DATA m;
        const bool hasMap = udp.DWord(UdpG3::VIRTUAL_GROUP_CNT) != 0;
        EXPECT_EQ(bool(mgr->GetVirtualBindMapInfo(m)), hasMap);
        if (hasMap) {
            EXPECT_EQ(m.DWord(BindMap::HASH1), PublicW32::CalcHash33(m.bytes.data(), BindMap::HASH1, BindMap::HASH_SEED));
            EXPECT_EQ(m.DWord(BindMap::TAG), BindMap::BIND_TAG);
        }
    }
}

}  // namespace
