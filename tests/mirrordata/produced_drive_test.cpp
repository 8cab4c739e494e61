// The real I/O driver on produced drives, through the main controller's
// command set and the simulated drive: the analysis environment from the
// drive's own UDP, then every kind of read finds what the table writer put
// on the physical die the request names.
#include <gtest/gtest.h>

#include <algorithm>

#include "OfficialAlg/udp/UdpImage.h"
#include "common/LeBytes.h"
#include "deviceio/TarqMirrorForm.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "mirrordata/DriverFactor/DriverFactor.h"
#include "mirrordata/IODriver/RealIODriver/RealIODriver.h"
#include "tests/mirrordata/MirrorFixture.h"
#include "tests/support/ProducedDrive.h"

namespace {

using namespace mirrortest;
using MirrorDataMgrDef::_RWE_REQUEST;
using osmerel::CRealIODriver;
using testsupport::ProducedDrive;
namespace mf = TarqMirrorForm;

class ProducedDriveTest : public MirrorTest {
  protected:
    static void SetUpTestSuite() {
        for (const std::string& name : testsupport::ProducibleDriveNames()) testsupport::GetProducedDrive(name);
    }
    // The produced drive of that name on a fresh simulated drive, with its driver.
    void Attach(const std::string& name) {
        produced = testsupport::GetProducedDrive(name);
        ASSERT_NE(produced, nullptr);
        Load(name);
        cmd.reset();
        simDrive = produced->MakeSimDrive(2);
        OpenCmd();
        driver = std::make_unique<CRealIODriver>(cmd.get(), rec.tChannelModel, rec.tCeModel, flash.get());
        ASSERT_TRUE(driver->Envir().IsUsable());
        // The drive's own descriptor and matrix, as the facade hands them over.
        driver->SetFdlParam(produced->g3Udp.data() + UdpG3::FDL_BLOCK);
        driver->SetLdpcMatrix(produced->g3Udp.data() + UdpG3::LDPC_MATRIX);
    }
    DWORD Row(const testsupport::WrittenPiece& p) const { return p.block * drive->part.realPages + p.page; }
    _RWE_REQUEST At(DWORD type, const testsupport::WrittenPiece& p, DWORD column, DWORD len) const {
        return Request(type, p.ch, p.ce, p.lun, Row(p), column, len);
    }

    const ProducedDrive* produced = nullptr;
    std::unique_ptr<CRealIODriver> driver;
};

TEST_F(ProducedDriveTest, ReadsFindWhatTheTableWriterPutOnEachDie) {
  for (const std::string& name : testsupport::ProducibleDriveNames()) {
    SCOPED_TRACE(name);
    Attach(name);
    // No split read before the analysis environment.
    const testsupport::WrittenPiece* table = nullptr;
    for (const auto& p : produced->pieces)
        if (p.kind >= 11 && p.clusterBytes != 0 && (table == nullptr || p.bytes.size() > table->bytes.size()))
            table = &p;
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(driver->SendAnalyzeEnvir());

    // Boot indexes at their columns through the parameter form, on every die.
    const auto indexes = produced->Pieces(0);
    ASSERT_FALSE(indexes.empty());
    for (const auto* p : indexes) {
        _RWE_REQUEST r = At(MirrorDataMgrDef::RWE_PARAM, *p, p->column, static_cast<DWORD>(p->bytes.size()));
        r.AllocData(r.dwDataLen);
        ASSERT_TRUE(driver->Read(r)) << int{p->ch} << "/" << int{p->ce} << "/" << int{p->lun} << " " << p->block;
        EXPECT_EQ(Bytes(r.pDataBuff, r.pDataBuff + r.dwDataLen), p->bytes);
    }

    // Code pages as raw units: whole units, the request's bytes first.
    const auto code = produced->Pieces(2);
    ASSERT_FALSE(code.empty());
    const auto* c = code.front();
    const DWORD unit = driver->Envir().GetRawUnitSize();
    ASSERT_NE(unit, 0u);
    _RWE_REQUEST raw = At(MirrorDataMgrDef::RWE_RAW_UNITS, *c, c->column, static_cast<DWORD>(c->bytes.size()));
    raw.AllocData((raw.dwDataLen + unit - 1) / unit * unit);
    ASSERT_TRUE(driver->Read(raw));
    EXPECT_EQ(Bytes(raw.pDataBuff, raw.pDataBuff + raw.dwDataLen), c->bytes);

    // A table page split into units: the clusters' data, and as user data the
    // page's spare, where the writer put the clusters' user bytes in order.
    const DWORD D = driver->GetDataUnitSize(), L = driver->GetUserDataSize();
    ASSERT_EQ(D, table->clusterBytes);
    const DWORD U = table->userLen;
    // Every cluster of the page, in one read whatever the cluster size: the
    // drive's descriptor gives as many units per read as its page holds.
    const DWORD clusters = static_cast<DWORD>(table->bytes.size() / (D + U));
    EXPECT_EQ(clusters, driver->GetUnitsPerRead()) << "one read covers the table page";
    Bytes spare;
    for (DWORD k = 0; k < table->bytes.size() / (D + U); ++k) {
        const auto at = table->bytes.begin() + static_cast<std::ptrdiff_t>(k * (D + U) + D);
        spare.insert(spare.end(), at, at + U);
    }
    _RWE_REQUEST split = At(MirrorDataMgrDef::RWE_SPLIT, *table, 0, clusters * D);
    split.AllocData(split.dwDataLen);
    ASSERT_TRUE(driver->Read(split));
    for (DWORD k = 0; k < clusters; ++k) {
        const auto at = table->bytes.begin() + static_cast<std::ptrdiff_t>(k * (D + U));
        EXPECT_EQ(Bytes(split.pDataBuff + k * D, split.pDataBuff + (k + 1) * D), Bytes(at, at + D)) << k;
    }
    // The writer's user bytes fill the start of the spare; what follows them
    // is the page's own spare, not the writer's.
    ASSERT_EQ(split.userData.size(), std::size_t{clusters} * L);
    const std::size_t written = std::min(spare.size(), std::size_t{clusters} * U);
    EXPECT_EQ(Bytes(split.userData.begin(), split.userData.begin() + static_cast<std::ptrdiff_t>(written)),
              Bytes(spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(written)));
    for (WORD w : split.eccStatus) EXPECT_NE(MirrorDataMgrDef::EccOutcomeOf(w), MirrorDataMgrDef::EccOutcome::Uncorrectable);

    // An injected uncorrectable unit shows in its own status words and
    // nowhere else, the page's last unit included.
    const DWORD late = clusters - 1;
    const TarqSim::NandAddress page{table->ch, table->ce, table->block, table->page, table->lun};
    simDrive->InjectUncorrectable(page, 1);
    simDrive->InjectUncorrectable(page, late);
    ASSERT_TRUE(driver->Read(split));
    const DWORD W = driver->Envir().GetEccWordsPerUnit();
    ASSERT_EQ(split.eccStatus.size(), std::size_t{clusters} * W);
    for (DWORD k = 0; k < clusters; ++k)
        EXPECT_EQ(MirrorDataMgrDef::EccOutcomeOf(split.eccStatus[k * W]) == MirrorDataMgrDef::EccOutcome::Uncorrectable,
                  k == 1 || k == late)
            << k;
  }
}

// Table clusters lie several to a page: while a load keeps read pieces, a
// second cluster of the page is cut from the piece read for the first, until
// anything is sent to the drive; outside a load every read goes out.
TEST_F(ProducedDriveTest, KeptPiecesServeALoadUntilTheDriveIsSentSomething) {
    Attach(testsupport::ProducibleDriveNames().front());
    const testsupport::WrittenPiece* table = nullptr;
    for (const auto& p : produced->pieces)
        if (p.kind >= 11 && p.clusterBytes != 0 && p.bytes.size() >= 2 * (p.clusterBytes + p.userLen)) table = &p;
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(driver->SendAnalyzeEnvir());
    const DWORD D = driver->GetDataUnitSize(), U = table->userLen;
    auto cluster = [&](DWORD k, std::size_t& sent) {
        _RWE_REQUEST r = At(MirrorDataMgrDef::RWE_SPLIT, *table, k * D, D);
        r.AllocData(D);
        const std::size_t before = simDrive->Headers().size();
        EXPECT_TRUE(driver->Read(r));
        sent = simDrive->Headers().size() - before;
        return Bytes(r.pDataBuff, r.pDataBuff + D);
    };
    auto written = [&](DWORD k) {
        const auto at = table->bytes.begin() + static_cast<std::ptrdiff_t>(k * (D + U));
        return Bytes(at, at + D);
    };
    std::size_t sent = 0;
    EXPECT_EQ(cluster(0, sent), written(0));
    EXPECT_EQ(cluster(1, sent), written(1));
    EXPECT_EQ(sent, 1u) << "no load keeps pieces: every read goes out";
    {
        const osmerel::ScopedKeptPieces load(driver.get());
        EXPECT_EQ(cluster(0, sent), written(0));
        EXPECT_EQ(sent, 1u);
        EXPECT_EQ(cluster(1, sent), written(1));
        EXPECT_EQ(sent, 0u) << "the piece read for cluster 0 holds cluster 1";

        // Something sent to the drive: the page is read again and shows what
        // the drive holds now.
        simDrive->InjectUncorrectable(TarqSim::NandAddress{table->ch, table->ce, table->block, table->page, table->lun}, 1);
        driver->ForgetSentEnvir();
        ASSERT_TRUE(driver->SendAnalyzeEnvir());
        _RWE_REQUEST r = At(MirrorDataMgrDef::RWE_SPLIT, *table, D, D);
        r.AllocData(D);
        const std::size_t before = simDrive->Headers().size();
        ASSERT_TRUE(driver->Read(r));
        EXPECT_EQ(simDrive->Headers().size() - before, 1u);
        ASSERT_FALSE(r.eccStatus.empty());
        EXPECT_EQ(MirrorDataMgrDef::EccOutcomeOf(r.eccStatus[0]), MirrorDataMgrDef::EccOutcome::Uncorrectable);
    }
    cluster(1, sent);
    EXPECT_EQ(sent, 1u) << "the load is over";
}

TEST_F(ProducedDriveTest, MultiPlaneOperationsEndFalseAfterTheList) {
    Attach(testsupport::ProducibleDriveNames().front());
    ASSERT_TRUE(driver->SendAnalyzeEnvir());
    flash->m_tFlashParam.wPageOfBlock = 1;  // a short list
    std::vector<_RWE_REQUEST> reqs{Request(MirrorDataMgrDef::RWE_MULTI, 0, 0, 0, 0, 0, 4096)};
    reqs[0].AllocData(4096);
    EXPECT_FALSE(driver->MultiPageRead(reqs));
    const auto lists = simDrive->MultiPlaneLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].group, 0x70);
}

}  // namespace
