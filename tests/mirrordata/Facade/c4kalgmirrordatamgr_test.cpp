// The mirror-data facade on drives as production leaves them: a fresh object
// per drive, through the main controller's command set on the simulated
// drive and through the simulated-drive mode's snapshot files, gives back
// what the builders made; stored bytes changed one at a time give the
// documented errors; two objects on two ports in two threads answer as they
// do one after the other; the shared library exports the class only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "OfficialAlg/TabFormat.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "deviceio/SimCMD.h"
#include "flashconf/ExtendFlashConf.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/IODriver/SimIODriver/SimIODriver.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "outside/RamPindrel/PageFiles.h"
#include "tests/mirrordata/MirrorFixture.h"
#include "tests/mirrordata/TabQueries/FacadePeer.h"
#include "tests/mirrordata/AnalysisLayer/LogLines.h"
#include "tests/mirrordata/SimulatedDriveFiles.h"
#include "tests/support/DynamicSymbols.h"
#include "tests/support/ProducedDrive.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/SimulatorLibs.h"
#include "tests/support/ToolTree.h"

namespace {

using mirrortest::Bytes;
using testsupport::ProducedDrive;
using testsupport::Reseal;

constexpr char kPart[] = "4KAlgMirrorDataMgr";

template <typename Image>
Bytes BytesOf(const Image& image) {
    return Bytes(image.bytes.begin(), image.bytes.end());
}

// Which dies a model holds, and how many channels and CEs it counts.
std::string Presence(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce) {
    std::string out = std::to_string(ch.byChannelNum) + "/" + std::to_string(ce.byCeNum) + ":";
    for (BYTE c = 0; c < 8; ++c) {
        out += ch.abyChannel[c] != CHCE_MODEL_ABSENT ? 'C' : '-';
        for (BYTE e = 0; e < 16; ++e) out += ce.abyCe[c][e] != CHCE_MODEL_ABSENT ? 'e' : '.';
    }
    return out;
}

// What a facade answers about a drive.
struct Answers {
    bool valid = false;
    Bytes g3, g0, index, superIndex;
    std::string models;
    std::set<std::tuple<int, int, int, DWORD>> bootIndexes;

    bool operator==(const Answers&) const = default;
};

Answers Ask(C4KAlgMirrorDataMgr& f) {
    Answers a;
    a.valid = f.IsValidMpDisk();
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    AnalysisLayerDef::T_TAB_CLST_2KB_INDEX index;
    AnalysisLayerDef::T_SUPER_INDEX si;
    if (f.GetUdp(g3)) a.g3 = BytesOf(g3);
    if (f.GetG0Udp(g0)) a.g0 = BytesOf(g0);
    if (f.GetIndex(index, false)) a.index = BytesOf(index);
    if (f.GetSuperIndex(si, false)) a.superIndex = BytesOf(si);
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    f.GetRuntimeChCeMap(ch, ce);
    a.models = Presence(ch, ce);
    std::vector<AnalysisLayerDef::_BOOT_PAINT> found;
    if (f.GetAllBootIndexFromFlash(found))
        for (const auto& p : found) a.bootIndexes.insert({p.byChannel, p.byCe, p.byLun, p.dwBlock});
    return a;
}

class FacadeTest : public mirrortest::MirrorTest {
  protected:
    static void SetUpTestSuite() {
        for (const std::string& name : testsupport::ProducibleDriveNames()) testsupport::GetProducedDrive(name);
    }
    void SetUp() override {
        MirrorTest::SetUp();
        osmerel::SetLogModuleFolder(root.Host());
    }
    void TearDown() override {
        facade.reset();
        for (auto& c : moreCmds) c.reset();
        osmerel::SetLogModuleFolder("");
        MirrorTest::TearDown();
    }

    // The produced drive of that name with its settings, on a NAND copy the
    // test may change before Attach.
    void UseProduced(const std::string& name) {
        produced = testsupport::GetProducedDrive(name);
        ASSERT_NE(produced, nullptr);
        Load(name);
        GiveTheCodeTree(drive->part.flashId);
        nand = produced->CopyNand();
        ASSERT_NE(nand, nullptr);
    }
    // The drive's extended flash record points at the fixture's code set.
    void GiveTheCodeTree(const std::string& flashId) {
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, flashId)) << flashId;
        CExtendFlashConf::ReleaseInstance();
    }
    std::shared_ptr<TarqSim::TarqSimDrive> SimDriveOn(std::shared_ptr<pindrel::CNandModel> model, BYTE port) const {
        TarqSim::DriveConfig config;
        config.serial = testsupport::SimulatedSerial(port);
        auto d = std::make_shared<TarqSim::TarqSimDrive>(config, std::make_shared<TarqSim::ModelNandStore>(model));
        d->SetRunningCode(produced->runningCode);
        return d;
    }
    // The drive on the NAND copy under the fixture's disk, with the command set.
    void Attach() {
        cmd.reset();
        simDrive = SimDriveOn(nand, 2);
        OpenCmd();
    }
    // A further drive under disk number disk with a command set of its own.
    CTarqCMD* AttachMore(int disk, std::shared_ptr<TarqSim::TarqSimDrive> d) {
        opener->AttachDisk(disk, d);
        auto c = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        if (c->Init(&b) != 1 || c->OpenDevice(disk, "", 1) != 1) return nullptr;
        moreCmds.push_back(std::move(c));
        return moreCmds.back().get();
    }
    std::unique_ptr<C4KAlgMirrorDataMgr> Make(CBasicCMD* on, std::string flashId = "") {
        if (flashId.empty()) flashId = drive->part.flashId;
        std::string subVer;
        return std::make_unique<C4KAlgMirrorDataMgr>(flashId, on, rec.tChannelModel, rec.tCeModel, subVer);
    }
    std::string Error(const C4KAlgMirrorDataMgr& f) const {
        return f.GetPartNameOfFirstErr() + " " + std::to_string(f.GetFirstErrorCode());
    }

    // The whole index the build made, byte for byte: the read-back covers
    // every cluster of every page the table writer filled.
    bool IndexMatches(const AnalysisLayerDef::T_TAB_CLST_2KB_INDEX& idx) const {
        return produced->index.size() > 8 && produced->index.size() <= idx.bytes.size() &&
               std::equal(produced->index.begin(), produced->index.end(), idx.bytes.begin());
    }

    // The wear table of the drive, sized as the facade fills it: false when
    // the facade refuses.
    bool ReadWearTab(C4KAlgMirrorDataMgr& f, C4KAlgMirrorDataMgr::WearTab& tab) const {
        AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
        if (!f.GetUdp(g3)) return false;
        const std::size_t C = rec.tChannelModel.byChannelNum;
        const std::size_t M = std::size_t{flash->m_tFlashParam.byLunOfChip} * rec.tCeModel.byCeNum;
        const std::size_t entries =
            flash->m_tFlashParam.wTotalBlock + drive->Planes() * g3.Word(UdpG3::VIRTUAL_GROUP_CNT);
        tab.assign(C, std::vector<std::vector<WORD>>(M, std::vector<WORD>(entries, 0)));
        return f.GetWearTab(tab);
    }

    // Every answer equals what the build made.
    void ExpectBuiltAnswers(C4KAlgMirrorDataMgr& f) {
        ASSERT_TRUE(f.IsValidMpDisk()) << Error(f);
        const Answers a = Ask(f);
        EXPECT_EQ(a.g3, produced->g3Udp);
        EXPECT_EQ(a.g0, produced->g0Udp);
        ASSERT_GE(a.index.size(), produced->index.size());
        EXPECT_EQ(Bytes(a.index.begin(), a.index.begin() + static_cast<std::ptrdiff_t>(produced->index.size())),
                  produced->index);
        EXPECT_EQ(a.superIndex, produced->superIndex);
        EXPECT_EQ(a.models, Presence(rec.tChannelModel, rec.tCeModel));
        std::set<std::tuple<int, int, int, DWORD>> placed;
        for (const auto* p : produced->Pieces(0)) placed.insert({p->ch, p->ce, p->lun, p->block});
        EXPECT_EQ(a.bootIndexes, placed);
        EXPECT_TRUE(f.bExistSuperIndex());
        EXPECT_TRUE(f.bExistIndex());

        AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
        ASSERT_TRUE(f.GetUdp(g3));
        EXPECT_TRUE(f.IsVersionMatched(GetUdpVersionText(g3)));
        EXPECT_FALSE(f.IsVersionMatched("no such version"));
        // The raw fly-code item starts with the image.
        Bytes raw;
        ASSERT_TRUE(f.GetUdp(raw));
        ASSERT_GE(raw.size(), produced->g3Udp.size());
        EXPECT_TRUE(std::equal(produced->g3Udp.begin(), produced->g3Udp.end(), raw.begin()));
        EXPECT_EQ(f.GetFirstErrorCode(), 0) << Error(f);
    }

    const ProducedDrive* produced = nullptr;
    std::shared_ptr<pindrel::CNandModel> nand;
    std::unique_ptr<C4KAlgMirrorDataMgr> facade;
    std::vector<std::unique_ptr<CTarqCMD>> moreCmds;
};

TEST_F(FacadeTest, FreshFacadeReadsBackWhatTheBuildMadeThroughTheCommandSet) {
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        SCOPED_TRACE(name);
        UseProduced(name);
        Attach();
        facade = Make(cmd.get());
        // A 1 KB-cluster index spans more than one read of 8 KB.
        if (produced->tabSectors == 2) {
            EXPECT_EQ(produced->index.size(), 0x4000u);
        }
        ExpectBuiltAnswers(*facade);

        // Levels once reached are kept: asking again sends nothing.
        const std::size_t before = simDrive->Headers().size();
        AnalysisLayerDef::T_TAB_CLST_2KB_INDEX idx;
        AnalysisLayerDef::T_SUPER_INDEX si;
        ASSERT_TRUE(facade->IsValidMpDisk());
        ASSERT_TRUE(facade->GetIndex(idx, false));
        ASSERT_TRUE(facade->GetSuperIndex(si, false));
        EXPECT_EQ(simDrive->Headers().size(), before);

        // The write count and a logical address the index maps to nothing:
        // answered from the index, no flash read.
        C4KAlgMirrorDataMgr::u64 written = 0;
        ASSERT_TRUE(facade->GetLgWrCont(written)) << Error(*facade);
        EXPECT_EQ(written, LeLoad64(produced->index.data(), Index2K::SEQUENCE));
        const DWORD E = produced->g3Udp[UdpG3::GEOMETRY + UdpG3::Geo::T] * 128u;
        DWORD i0 = 0;
        while (i0 < 512 && LeLoad32(produced->index.data(), 8 + 4 * i0) != 0xFFFFFFFF) ++i0;
        ASSERT_TRUE(i0 < 512 && 8ull * i0 * E * E <= 0xFFFFFFFFull) << i0;
        ULONG phy = 0;
        EXPECT_TRUE(facade->GetPhyAddrByLgAddr(static_cast<ULONG>(8ull * i0 * E * E), phy));
        EXPECT_EQ(phy, 0xFFFFFFFFu);
        EXPECT_EQ(simDrive->Headers().size(), before);

        // What the running firmware keeps in RAM, read again on request.
        simDrive->PokeMemory(osmerel::RAM_INDEX, produced->index);
        simDrive->PokeMemory(osmerel::RAM_SUPER_INDEX, produced->superIndex);
        ASSERT_TRUE(facade->GetIndex(idx, true)) << Error(*facade);
        EXPECT_TRUE(std::equal(produced->index.begin(), produced->index.end(), idx.bytes.begin()));
        ASSERT_TRUE(facade->GetSuperIndex(si, true)) << Error(*facade);
        EXPECT_EQ(BytesOf(si), produced->superIndex);

        // The analysis environment goes out again on request.
        const std::size_t envirs = simDrive->EnvirReceipts().size();
        EXPECT_TRUE(facade->SwitchAnalyzeEnvir()) << Error(*facade);
        EXPECT_GT(simDrive->EnvirReceipts().size(), envirs);
        facade.reset();
    }
}

// The wear readers of the alg-table level, through the facade: the table
// with and without sources agree, and the bad-block list is exactly the
// entries the table marks unusable.
TEST_F(FacadeTest, WearTableAndBadBlocksThroughTheFacade) {
    UseProduced(testsupport::ProducibleDriveNames().front());
    Attach();
    facade = Make(cmd.get());
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    ASSERT_TRUE(facade->GetUdp(g3)) << Error(*facade);
    const std::size_t C = rec.tChannelModel.byChannelNum;
    const std::size_t M = std::size_t{flash->m_tFlashParam.byLunOfChip} * rec.tCeModel.byCeNum;
    const std::size_t entries = flash->m_tFlashParam.wTotalBlock + drive->Planes() * g3.Word(UdpG3::VIRTUAL_GROUP_CNT);
    C4KAlgMirrorDataMgr::WearTab tab(C, std::vector<std::vector<WORD>>(M, std::vector<WORD>(entries, 0)));
    ASSERT_TRUE(facade->GetWearTab(tab)) << Error(*facade);
    C4KAlgMirrorDataMgr::WearTab again(C, std::vector<std::vector<WORD>>(M, std::vector<WORD>(entries, 0)));
    C4KAlgMirrorDataMgr::WearTabType type(
        C, std::vector<std::vector<MirrorDataMgrDef::E_WEAR_TAB_TYPE>>(
               M, std::vector<MirrorDataMgrDef::E_WEAR_TAB_TYPE>(entries, MirrorDataMgrDef::WEAR_TAB_TZ)));
    ASSERT_TRUE(facade->GetWearTab(again, type)) << Error(*facade);
    EXPECT_EQ(again, tab);

    std::size_t unusable = 0, worn = 0;
    for (const auto& lun : tab)
        for (const auto& blocks : lun)
            for (WORD w : blocks) {
                unusable += w > 65519;
                worn += w != 0;
            }
    EXPECT_GT(worn, 0u);
    std::vector<MirrorDataMgrDef::_BLK_ADDR> bad(C * M * entries);
    ASSERT_TRUE(facade->GetBadBlk(bad));
    EXPECT_EQ(bad.size(), unusable);
    EXPECT_GT(unusable, 0u) << "the drive was produced with factory-bad blocks";
    for (const auto& a : bad) EXPECT_LT(a.wBlock, entries);
    EXPECT_EQ(facade->GetFirstErrorCode(), 0) << Error(*facade);
}

// What the facade read stands in for another read only while nothing went to
// the drive through the command set: the bad-block list takes the wear table
// just read, the analysis environment is not sent twice; a reopened drive
// (which may be another one, or changed) is read and sent to again.
TEST_F(FacadeTest, ReadsAreReusedOnlyWhileNothingWasSentToTheDrive) {
    UseProduced(testsupport::ProducibleDriveNames().front());
    Attach();
    facade = Make(cmd.get());
    C4KAlgMirrorDataMgr::WearTab tab;
    ASSERT_TRUE(ReadWearTab(*facade, tab)) << Error(*facade);
    std::set<std::tuple<std::size_t, std::size_t, std::size_t>> unusable;
    for (std::size_t i = 0; i < tab.size(); ++i)
        for (std::size_t j = 0; j < tab[i].size(); ++j)
            for (std::size_t k = 0; k < tab[i][j].size(); ++k)
                if (tab[i][j][k] > 65519) unusable.insert({i, j, k});
    ASSERT_FALSE(unusable.empty()) << "the drive was produced with factory-bad blocks";
    const std::size_t room = tab.size() * tab[0].size() * tab[0][0].size();
    auto badList = [&](std::size_t& sent) {
        std::vector<MirrorDataMgrDef::_BLK_ADDR> bad(room);
        const std::size_t before = simDrive->Headers().size();
        EXPECT_TRUE(facade->GetBadBlk(bad)) << Error(*facade);
        sent = simDrive->Headers().size() - before;
        std::set<std::tuple<int, int, int, int>> out;
        for (const auto& a : bad) out.insert({a.byChannel, a.byCe, a.byLun, a.wBlock});
        return out;
    };
    std::size_t sent = 0;
    const auto first = badList(sent);
    EXPECT_EQ(sent, 0u) << "the wear table just read serves the list";
    EXPECT_EQ(first.size(), unusable.size());

    // The newest super index the levels were built on answers again.
    osmerel::CSuperBlkMirrorDataMgr* superBlk = C4KAlgMirrorDataMgrPeer::SuperBlk(*facade);
    ASSERT_NE(superBlk, nullptr);
    auto latestSuperIndex = [&](std::size_t& n) {
        AnalysisLayerDef::T_SUPER_INDEX si;
        const std::size_t before = simDrive->Headers().size();
        EXPECT_TRUE(superBlk->GetLatestSuperIndex(si));
        n = simDrive->Headers().size() - before;
        return BytesOf(si);
    };
    AnalysisLayerDef::T_SUPER_INDEX held;
    ASSERT_TRUE(facade->GetSuperIndex(held, false));
    EXPECT_EQ(latestSuperIndex(sent), BytesOf(held));
    EXPECT_EQ(sent, 0u);

    osmerel::CIODriver* driver = facade->GetIoDriver();
    ASSERT_NE(driver, nullptr);
    // Parameters given to the driver, even the same ones, may change a read.
    driver->SetChCeModel(rec.tChannelModel, rec.tCeModel);
    EXPECT_EQ(badList(sent), first);
    EXPECT_GT(sent, 0u) << "the driver's parameters changed";

    const std::size_t envirs = simDrive->EnvirReceipts().size();
    ASSERT_TRUE(driver->SendAnalyzeEnvir());
    EXPECT_EQ(simDrive->EnvirReceipts().size(), envirs) << "the drive holds this environment";

    cmd->CloseDevice();
    ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
    EXPECT_EQ(badList(sent), first);
    EXPECT_GT(sent, 0u) << "a reopened drive is read again";
    ASSERT_TRUE(driver->SendAnalyzeEnvir());
    EXPECT_EQ(simDrive->EnvirReceipts().size(), envirs + 1) << "a reopened drive is sent the environment again";
    EXPECT_EQ(latestSuperIndex(sent), BytesOf(held));
    EXPECT_GT(sent, 0u) << "a reopened drive is searched again";

    // Other bytes go out whatever the drive was sent before.
    const Bytes fdl(osmerel::FDL_PARAM_SIZE, 0x5A);
    driver->SetFdlParam(fdl.data());
    ASSERT_TRUE(driver->SendAnalyzeEnvir());
    EXPECT_EQ(simDrive->EnvirReceipts().size(), envirs + 2);
}

// MP kind 6: the NAND in the flash simulator's files, the drive's RAM as the
// snapshot files, read through the simulated command set.
TEST_F(FacadeTest, FreshFacadeReadsBackWhatTheBuildMadeInTheSimulatedDriveMode) {
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        SCOPED_TRACE(name);
        UseProduced(name);
        std::string ref;
        mirrortest::SaveSimulatedDrive(root, *produced, *nand, ref);
        if (HasFatalFailure()) return;

        CSimCMD simCmd(root.Host());
        simCmd.SetRamModel(0);  // the build that keeps its flash in files
        ASSERT_EQ(simCmd.OpenDevice(0, ref, 0), 1);
        facade = Make(&simCmd);
        // The whole chain: UDP, boot indexes, super index, the whole index.
        ExpectBuiltAnswers(*facade);
        // The wear table equals the one the command set reads off the same drive.
        C4KAlgMirrorDataMgr::WearTab simTab, cmdTab;
        ASSERT_TRUE(ReadWearTab(*facade, simTab)) << Error(*facade);
        ASSERT_NE(facade->GetIoDriver(), nullptr);
        EXPECT_FALSE(facade->GetIoDriver()->IsRealDriver());
        EXPECT_EQ(facade->GetFirstErrorCode(), 0) << Error(*facade);
        facade.reset();
        simCmd.CloseDevice();

        Attach();
        facade = Make(cmd.get());
        ASSERT_TRUE(ReadWearTab(*facade, cmdTab)) << Error(*facade);
        EXPECT_EQ(simTab, cmdTab);
        facade.reset();
    }
}

// ---- changed drives ----

// The stored raw page at, empty when it is not programmed.
Bytes StoredPage(pindrel::CNandModel& nand, const pindrel::PageAddr& at) {
    Bytes page;
    const DWORD raw = nand.GetGeometry().RawPageBytes();
    nand.ForEachPage(at.Die(), [&](DWORD block, DWORD p, const BYTE* stored) {
        if (block == at.block && p == at.page) page.assign(stored, stored + raw);
    });
    return page;
}

// The first piece of a table kind that starts with its magic word.
const testsupport::WrittenPiece* FirstCopy(const ProducedDrive& d, DWORD kind, DWORD magic) {
    for (const auto* p : d.Pieces(kind))
        if (p->bytes.size() >= 8 && LeLoad32(p->bytes.data(), 0) == magic) return p;
    return nullptr;
}

// The only index copy's counter set to 0.
void ZeroIndexCounter(const ProducedDrive& d, pindrel::CNandModel& nand) {
    const auto* p = FirstCopy(d, TAB_KIND_INDEX, Index2K::MAGIC_VAL);
    ASSERT_NE(p, nullptr);
    const Bytes page = StoredPage(nand, p->At());
    // The copy's first cluster opens the page's data area.
    ASSERT_GE(page.size(), p->column + 8u);
    ASSERT_EQ(LeLoad32(page.data(), p->column), Index2K::MAGIC_VAL);
    ASSERT_NE(LeLoad32(page.data(), p->column + Index2K::VERSION), 0u);
    ASSERT_TRUE(testsupport::RewriteStoredBytes(nand, p->At(), p->column + Index2K::VERSION, {0, 0, 0, 0}));
}

// The copy in another listed super block given a higher counter, and as
// index op-block a block nothing was written to.
void NewerSuperIndexNamingAnEmptyOpBlock(const ProducedDrive& d, pindrel::CNandModel& nand) {
    const DWORD P = d.geometry.planes;
    const auto first = d.Pieces(TAB_KIND_SUPER_INDEX);
    ASSERT_FALSE(first.empty());
    const testsupport::WrittenPiece* other = nullptr;
    for (const auto* p : first)
        if (p->block / P != first.front()->block / P && p->page == 0 && p->block % P == 0) other = p;
    ASSERT_NE(other, nullptr) << "the drive keeps its super index in one block only";
    const auto used = [&](DWORD perPlane) {
        bool any = false;
        for (BYTE c = 0; c < d.geometry.channels; ++c)
            for (BYTE e = 0; e < d.geometry.cesPerChannel; ++e)
                for (BYTE l = 0; l < d.geometry.lunsPerCe; ++l)
                    nand.ForEachPage({c, e, l}, [&](DWORD block, DWORD, const BYTE*) {
                        any = any || block / P == perPlane;
                    });
        return any;
    };
    DWORD empty = d.geometry.blocksPerLun / P;
    while (empty > 0 && used(empty - 1)) --empty;
    ASSERT_GT(empty, 0u);
    Bytes page = StoredPage(nand, other->At());
    ASSERT_GE(page.size(), other->column + SuperIndex::SIZE);
    BYTE* si = page.data() + other->column;
    ASSERT_EQ(LeLoad32(si, 0), SuperIndex::MAGIC_VAL);
    Bytes changed(si, si + SuperIndex::SIZE);
    LeStore32(changed.data(), 4, LeLoad32(si, 4) + 1);
    for (std::size_t c = 0; c < SuperIndex::CHANNELS; ++c)
        LeStore16(changed.data(), SuperIndex::INDEX_BLKS + 2 * c, static_cast<WORD>(empty - 1));
    ASSERT_TRUE(testsupport::RewriteStoredBytes(nand, other->At(), other->column, changed));
}

void WrongUdpTag(const ProducedDrive& d, pindrel::CNandModel& nand) {
    ASSERT_TRUE(testsupport::RewriteFlyCode(d, nand, 0, UdpG3::Hdr::TAG, {'X'}, Reseal::Yes));
}

TEST_F(FacadeTest, ChangedDrivesFailWithTheirErrors) {
    struct Case {
        const char* what;
        void (*change)(const ProducedDrive&, pindrel::CNandModel&);
        short code;
    } const cases[] = {
        {"UDP tag changed, checks resealed", WrongUdpTag, osmerel::UDP_ERR_INVALID},
        {"the only index copy with counter 0", ZeroIndexCounter, osmerel::ALG_TAB_ERR_NO_INDEX},
        {"a newer super index naming an empty op-block", NewerSuperIndexNamingAnEmptyOpBlock,
         osmerel::ALG_TAB_ERR_NO_INDEX},
    };
    for (const std::string& name : testsupport::ProducibleDriveNames())
        for (const Case& k : cases) {
            SCOPED_TRACE(name + ": " + k.what);
            UseProduced(name);
            k.change(*produced, *nand);
            if (HasFatalFailure()) return;
            Attach();
            facade = Make(cmd.get());
            EXPECT_FALSE(facade->IsValidMpDisk());
            EXPECT_EQ(facade->GetFirstErrorCode(), k.code) << Error(*facade);
            EXPECT_EQ(facade->GetPartNameOfFirstErr(), kPart);
            // The raw fly-code item is read all the same, unvalidated.
            Bytes raw;
            EXPECT_TRUE(facade->GetUdp(raw));
            EXPECT_EQ(facade->GetFirstErrorCode(), k.code);
            // The caller's models stay as they were.
            _STR_CHANNEL_MODEL ch;
            _STR_CE_MODEL ce;
            std::memset(&ch, 0x5A, sizeof ch);
            std::memset(&ce, 0x5A, sizeof ce);
            facade->GetRuntimeChCeMap(ch, ce);
            EXPECT_EQ(ch.byChannelNum, 0x5A);
            EXPECT_EQ(ce.abyCe[7][15], 0x5A);
            facade.reset();
        }
}

// Data in RAM without its magic: 3 for the index, 1 for the super index.
TEST_F(FacadeTest, RamCopiesWithoutMagicFail) {
    const std::string name = testsupport::ProducibleDriveNames().front();
    for (const bool index : {true, false}) {
        SCOPED_TRACE(index ? "index" : "super index");
        UseProduced(name);
        Attach();
        facade = Make(cmd.get());
        ASSERT_TRUE(facade->IsValidMpDisk()) << Error(*facade);
        Bytes bytes = index ? produced->index : produced->superIndex;
        bytes[0] ^= 0xFF;
        simDrive->PokeMemory(index ? osmerel::RAM_INDEX : osmerel::RAM_SUPER_INDEX, bytes);
        AnalysisLayerDef::T_TAB_CLST_2KB_INDEX idx;
        AnalysisLayerDef::T_SUPER_INDEX si;
        EXPECT_FALSE(index ? facade->GetIndex(idx, true) : facade->GetSuperIndex(si, true));
        EXPECT_EQ(facade->GetFirstErrorCode(), index ? short{osmerel::ALG_TAB_ERR_RAM_INDEX} : short{osmerel::SUPER_BLK_ERR_RAM})
            << Error(*facade);
        EXPECT_EQ(facade->GetPartNameOfFirstErr(), kPart);
        // The copy found in flash is still there.
        EXPECT_TRUE(index ? facade->GetIndex(idx, false) : facade->GetSuperIndex(si, false));
        facade.reset();
    }
}

// Nothing to read from: code 6 before any command goes out.
TEST_F(FacadeTest, NoDriveToReadFailsWithSixSendingNothing) {
    UseProduced(testsupport::ProducibleDriveNames().front());
    Attach();
    const std::size_t sent = simDrive->Headers().size();
    struct Case {
        const char* what;
        std::unique_ptr<C4KAlgMirrorDataMgr> f;
    } cases[] = {
        {"unknown flash ID", Make(cmd.get(), "AABBCCDDEEFF")},
        {"no command object", Make(nullptr)},
        {"no channel", nullptr},
    };
    {
        _STR_CHANNEL_MODEL ch = rec.tChannelModel;
        ch.byChannelNum = 0;
        std::string id = drive->part.flashId, sub;
        cases[2].f = std::make_unique<C4KAlgMirrorDataMgr>(id, cmd.get(), ch, rec.tCeModel, sub);
    }
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
        EXPECT_FALSE(k.f->GetUdp(g3));
        EXPECT_FALSE(k.f->IsValidMpDisk());
        EXPECT_EQ(k.f->GetFirstErrorCode(), MIRROR_ERR_BASE);
        EXPECT_EQ(k.f->GetPartNameOfFirstErr(), kPart);
        EXPECT_EQ(k.f->GetIoDriver(), nullptr);
    }
    EXPECT_EQ(simDrive->Headers().size(), sent);
}

// The firmware's reserved UDP bytes 256-363 are 0xFF in every image this
// station builds; any other value there is not its image.
TEST_F(FacadeTest, UdpValidityLooksAtTheReservedBytes) {
    UseProduced(testsupport::ProducibleDriveNames().front());
    Attach();
    facade = Make(cmd.get());
    mirrortest::LogLines log;
    EXPECT_FALSE(C4KAlgMirrorDataMgrPeer::IsValidUdp(*facade));
    EXPECT_TRUE(log.Has("Get UDP manager fail!"));
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    ASSERT_TRUE(facade->GetUdp(g3)) << Error(*facade);
    EXPECT_TRUE(C4KAlgMirrorDataMgrPeer::IsValidUdp(*facade)) << log.All();
    facade.reset();

    for (const DWORD at : {DWORD{UdpG3::Hdr::FF_AREA}, DWORD{UdpG3::Hdr::FF_AREA + UdpG3::Hdr::FF_AREA_SIZE - 1}}) {
        SCOPED_TRACE(at);
        UseProduced(testsupport::ProducibleDriveNames().front());
        ASSERT_TRUE(testsupport::RewriteFlyCode(*produced, *nand, 0, at, {0x00}, Reseal::Yes));
        Attach();
        facade = Make(cmd.get());
        log.Clear();
        ASSERT_TRUE(facade->GetUdp(g3)) << Error(*facade);
        EXPECT_FALSE(C4KAlgMirrorDataMgrPeer::IsValidUdp(*facade));
        EXPECT_TRUE(log.Has("g3Udp.m_tDiskParam.m_bFwRes check error!")) << log.All();
        facade.reset();
    }
}

// Driver parameters from a raw UDP image laid out as a settings file says:
// an image too short for any of the three blocks is refused.
TEST_F(FacadeTest, DriverParametersFromARawImageMustFitIt) {
    UseProduced(testsupport::ProducibleDriveNames().front());
    Attach();
    facade = Make(cmd.get());
    std::vector<BYTE> image(produced->g3Udp);
    PublicW32::IIniFile ini(root.HostPath("udp_layout.ini"));
    ASSERT_TRUE(ini.WriteHex("UDP", "FDL_OFFS", static_cast<std::int32_t>(UdpG3::FDL_BLOCK)));
    ASSERT_TRUE(ini.WriteHex("UDP", "UDP_BOOT_RECLAIM_OFF", 0));
    ASSERT_TRUE(ini.WriteHex("UDP", "LDPC_MATRIX_OFF", static_cast<std::int32_t>(UdpG3::LDPC_MATRIX)));
    // No driver before the base level.
    EXPECT_FALSE(C4KAlgMirrorDataMgrPeer::UpdataDriverParam(*facade, &ini, image));
    ASSERT_TRUE(facade->IsValidMpDisk()) << Error(*facade);
    EXPECT_TRUE(C4KAlgMirrorDataMgrPeer::UpdataDriverParam(*facade, &ini, image));
    EXPECT_FALSE(C4KAlgMirrorDataMgrPeer::UpdataDriverParam(*facade, nullptr, image));
    struct Case {
        const char* key;
        std::int32_t value;
    } const cases[] = {
        {"FDL_OFFS", static_cast<std::int32_t>(UdpG3::SIZE - 851)},
        {"UDP_BOOT_RECLAIM_OFF", static_cast<std::int32_t>(UdpG3::SIZE - 255)},
        {"LDPC_MATRIX_OFF", static_cast<std::int32_t>(UdpG3::SIZE - 5207)},
        {"FDL_OFFS", -4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        PublicW32::IIniFile bad(root.HostPath(std::string("udp_layout_") + k.key + std::to_string(k.value) + ".ini"));
        ASSERT_TRUE(bad.WriteHex("UDP", "FDL_OFFS", static_cast<std::int32_t>(UdpG3::FDL_BLOCK)));
        ASSERT_TRUE(bad.WriteHex("UDP", "UDP_BOOT_RECLAIM_OFF", 0));
        ASSERT_TRUE(bad.WriteHex("UDP", "LDPC_MATRIX_OFF", static_cast<std::int32_t>(UdpG3::LDPC_MATRIX)));
        ASSERT_TRUE(bad.WriteHex("UDP", k.key, k.value));
        EXPECT_FALSE(C4KAlgMirrorDataMgrPeer::UpdataDriverParam(*facade, &bad, image));
    }
}

TEST_F(FacadeTest, AnalysisEnvironmentNeedsTheUdpLevel) {
    UseProduced(testsupport::ProducibleDriveNames().front());
    Attach();
    facade = Make(cmd.get());
    const std::size_t sent = simDrive->Headers().size();
    EXPECT_FALSE(facade->SwitchAnalyzeEnvir());
    EXPECT_EQ(simDrive->Headers().size(), sent);
    // The thin address forwards need the alg-table level too.
    ULONG page = 0, row = 0;
    EXPECT_FALSE(facade->RowAddressConversion(false, 1, page, row));
    EXPECT_EQ(simDrive->Headers().size(), sent);
}

TEST_F(FacadeTest, MoveHandsOverEverythingAndLeavesAnEmptyFacade) {
    UseProduced(testsupport::ProducibleDriveNames().front());
    Attach();
    C4KAlgMirrorDataMgr first = std::move(*Make(cmd.get()));
    ASSERT_TRUE(first.IsValidMpDisk()) << Error(first);
    const std::size_t sent = simDrive->Headers().size();

    C4KAlgMirrorDataMgr second(std::move(first));
    AnalysisLayerDef::T_TAB_CLST_2KB_INDEX idx;
    ASSERT_TRUE(second.GetIndex(idx, false));
    EXPECT_TRUE(IndexMatches(idx));
    EXPECT_NE(second.GetIoDriver(), nullptr);
    EXPECT_EQ(simDrive->Headers().size(), sent) << "the levels went along";

    // The moved-from object owns nothing and fails with 6.
    EXPECT_EQ(first.GetIoDriver(), nullptr);
    EXPECT_FALSE(first.GetIndex(idx, false));
    EXPECT_EQ(first.GetFirstErrorCode(), MIRROR_ERR_BASE);
    EXPECT_EQ(first.GetPartNameOfFirstErr(), kPart);

    // Assignment onto a live object releases what it held.
    std::unique_ptr<C4KAlgMirrorDataMgr> third = Make(cmd.get());
    *third = std::move(second);
    EXPECT_TRUE(third->GetIndex(idx, false));
    EXPECT_FALSE(second.IsValidMpDisk());
    EXPECT_EQ(second.GetFirstErrorCode(), MIRROR_ERR_BASE);
    EXPECT_EQ(simDrive->Headers().size(), sent);
}

// Two ports, two drives, two objects: in two threads they answer what they
// answer one after the other.
TEST_F(FacadeTest, TwoPortsInTwoThreadsAnswerAsSerialRuns) {
    UseProduced(testsupport::ProducibleDriveNames().front());
    const std::shared_ptr<pindrel::CNandModel> nands[2] = {produced->CopyNand(), produced->CopyNand()};
    ZeroIndexCounter(*produced, *nands[1]);  // the second drive answers differently
    CBasicCMD* cmds[2] = {};
    for (int i = 0; i < 2; ++i) {
        cmds[i] = AttachMore(kDisk + 1 + i, SimDriveOn(nands[i], static_cast<BYTE>(3 + i)));
        ASSERT_NE(cmds[i], nullptr);
    }
    Answers serial[2], parallel[2];
    for (int i = 0; i < 2; ++i) serial[i] = Ask(*Make(cmds[i]));
    ASSERT_TRUE(serial[0].valid);
    ASSERT_FALSE(serial[1].valid);

    std::unique_ptr<C4KAlgMirrorDataMgr> objs[2] = {Make(cmds[0]), Make(cmds[1])};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) threads[i] = std::thread([&, i] { parallel[i] = Ask(*objs[i]); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(parallel[i] == serial[i]) << i;
}

// libOsmerel.so gives its callers the facade and nothing else.
TEST(Osmerel, DynamicSymbolsAreTheFacadeOnly) {
    const std::vector<std::string> symbols = testsupport::DefinedDynamicSymbols(OSMEREL_LIBRARY);
    ASSERT_FALSE(symbols.empty()) << OSMEREL_LIBRARY;
    std::string foreign;
    for (const std::string& s : symbols)
        if (s.rfind("C4KAlgMirrorDataMgr::", 0) != 0) foreign += "  " + s + "\n";
    EXPECT_TRUE(foreign.empty()) << "more exported:\n" << foreign;
    const std::set<std::string> have(symbols.begin(), symbols.end());
    for (const char* name : {"C4KAlgMirrorDataMgr::~C4KAlgMirrorDataMgr()", "C4KAlgMirrorDataMgr::IsValidMpDisk()",
                             "C4KAlgMirrorDataMgr::GetFirstErrorCode() const",
                             "C4KAlgMirrorDataMgr::GetPartNameOfFirstErr[abi:cxx11]() const",
                             "C4KAlgMirrorDataMgr::GetUdp(UNIVERSAL_DISK_PARAM_T&)",
                             "C4KAlgMirrorDataMgr::InitBase()",
                             "C4KAlgMirrorDataMgr::GetPhyAddrByLgAddr(unsigned int, unsigned int&)"})
        EXPECT_EQ(have.count(name), 1u) << name;
    EXPECT_TRUE(std::any_of(symbols.begin(), symbols.end(), [](const std::string& s) {
        return s.rfind("C4KAlgMirrorDataMgr::C4KAlgMirrorDataMgr(std::", 0) == 0;
    }));
}

}  // namespace
