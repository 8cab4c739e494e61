// The boot and UDP analysers on drives as production leaves them, through the
// real driver and the main controller's command set on the simulated drive:
// every boot index the boot writer placed, both UDP images as built, the
// drive's run-time map in the models, and stored bytes rewritten so that they
// no longer fit or check, each refused without reading past a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "OfficialAlg/udp/UdpImage.h"
#include "boot/BootTableFormat.h"
#include "common/FileOp/FileOp.h"
#include "deviceio/SimCMD.h"
#include "deviceio/TarqMirrorForm.h"
#include "mirrordata/IODriver/SimIODriver/SimIODriver.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "outside/RamPindrel/PageFiles.h"
#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "mirrordata/AnalysisLayer/BootAnalyzer/BootMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/IODriver/RealIODriver/RealIODriver.h"
#include "tests/mirrordata/AnalysisLayer/LogLines.h"
#include "tests/mirrordata/MirrorFixture.h"
#include "tests/mirrordata/SimulatedDriveFiles.h"
#include "tests/support/ProducedDrive.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/SimulatorLibs.h"

namespace {

using osmerel::CBootMirrorDataMgr;
using osmerel::CUDPMirrorDataMgr;
using testsupport::ProducedDrive;
using testsupport::Reseal;

class ProducedBootTest : public mirrortest::MirrorTest {
protected:
    static void SetUpTestSuite() {
        for (const std::string& name : testsupport::ProducibleDriveNames()) testsupport::GetProducedDrive(name);
    }
    void SetUp() override {
        MirrorTest::SetUp();
        osmerel::SetLogModuleFolder(root.Host());
    }
    // The produced drive of that name with its settings and flash configuration.
    bool UseProduced(const std::string& name) {
        produced = testsupport::GetProducedDrive(name);
        if (produced == nullptr) return false;
        Load(name);
        nand = produced->CopyNand();
        return nand != nullptr;
    }
    void TearDown() override {
        boot.reset();
        driver.reset();
        osmerel::SetLogModuleFolder("");
        MirrorTest::TearDown();
    }

    // The drive on its (possibly rewritten) NAND copy, read through the real driver.
    void Attach() {
        TarqSim::DriveConfig config;
        config.serial = testsupport::SimulatedSerial(2);
        simDrive = std::make_shared<TarqSim::TarqSimDrive>(config, std::make_shared<TarqSim::ModelNandStore>(nand));
        simDrive->SetRunningCode(produced->runningCode);
        OpenCmd();
        driver = std::make_unique<osmerel::CRealIODriver>(cmd.get(), rec.tChannelModel, rec.tCeModel, flash.get());
        boot = std::make_unique<CBootMirrorDataMgr>();
        boot->SetIODriver(driver.get());
        boot->SetFlashConf(flash.get());
        boot->SetChCeModel(rec.tChannelModel, rec.tCeModel);
    }

    const ProducedDrive* produced = nullptr;
    std::shared_ptr<pindrel::CNandModel> nand;
    std::unique_ptr<osmerel::CRealIODriver> driver;
    std::unique_ptr<CBootMirrorDataMgr> boot;
    mirrortest::LogLines log;
};

TEST_F(ProducedBootTest, FindsEveryBootIndexAndBothUdpImages) {
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(UseProduced(name));
        Attach();
        std::vector<AnalysisLayerDef::_BOOT_PAINT> found;
        ASSERT_TRUE(boot->GetAllBootIndexFromFlash(found));
        std::set<std::tuple<int, int, int, DWORD>> got, placed;
        for (const auto& p : found) got.insert({p.byChannel, p.byCe, p.byLun, p.dwBlock});
        for (const auto* piece : produced->Pieces(0)) placed.insert({piece->ch, piece->ce, piece->lun, piece->block});
        EXPECT_EQ(got, placed);

        AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
        AnalysisLayerDef::T_G0_UDP g0;
        ASSERT_TRUE(boot->GetG3Udp(g3));
        ASSERT_TRUE(boot->GetG0Udp(g0));
        EXPECT_EQ(std::vector<BYTE>(g3.bytes.begin(), g3.bytes.end()), produced->g3Udp);
        EXPECT_EQ(std::vector<BYTE>(g0.bytes.begin(), g0.bytes.end()), produced->g0Udp);

        // The models take the drive's run-time map: the drive's own populated dies.
        _STR_CHANNEL_MODEL ch;
        _STR_CE_MODEL ce;
        InitChannelModel(ch);
        InitCeModel(ce);
        CUDPMirrorDataMgr udp;
        ASSERT_TRUE(udp.Init(ce, driver.get(), flash.get(), ch, g3, g0, ""));
        for (BYTE c = 0; c < 8; ++c) {
            EXPECT_EQ(ch.abyChannel[c] != CHCE_MODEL_ABSENT, rec.tChannelModel.abyChannel[c] != CHCE_MODEL_ABSENT)
                << int{c};
            for (BYTE e = 0; e < 16; ++e) {
                EXPECT_EQ(ce.abyCe[c][e] != CHCE_MODEL_ABSENT, rec.tCeModel.abyCe[c][e] != CHCE_MODEL_ABSENT)
                    << int{c} << "," << int{e};
            }
        }
        EXPECT_EQ(ch.byChannelNum, rec.tChannelModel.byChannelNum);
    }
}

// Stored bytes rewritten: each is refused for its own reason, nothing is
// copied out, and an image the boot analyser still hands over is refused by
// the UDP analyser with the models untouched.
TEST_F(ProducedBootTest, RewrittenBootContentIsRefused) {
    enum Where { INDEX, TABLE, FLY };
    struct Rewrite {
        Where where;
        DWORD offset;
        std::vector<BYTE> bytes;
        Reseal reseal;
    };
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(UseProduced(name));
        const auto& items = produced->codeItems[0];
        ASSERT_GE(items.size(), 2u);
        // The sum of segment 0 when its UDP item is one unit long.
        const WORD dma = produced->bootTabDmaLen;
        std::vector<BYTE> shortSum(4);
        LeStore32(shortSum.data(), 0,
                  PublicW32::CalcXorDword(items[0].data(), items[0].size()) ^
                      PublicW32::CalcXorDword(items[1].data(), dma));
        const WORD unitsOfItem1 = static_cast<WORD>((items[1].size() + dma - 1) / dma);
        const struct {
            const char* name;
            std::vector<Rewrite> rewrites;
            bool udpRead;  // the boot analyser still hands the image over
            const char* line;
        } cases[] = {
            {"boot-table piece over its page", {{INDEX, boot::idx::UNITS, {0xFF}, Reseal::Yes}}, false, "does not fit"},
            {"code read over its page",
             {{TABLE, boot::tab::UNITS_PER_PAGE, {0xFF}, Reseal::No},
              {TABLE, boot::tab::UNITS + 2, {0x40, 0}, Reseal::Yes}},
             false, "is over its page"},
            // Read a page's worth at a time, the item ends beyond the code read.
            {"UDP item outside the fly code", {{TABLE, boot::tab::UNITS + 2, {0x40, 0}, Reseal::Yes}}, false,
             "does not hold the 8296-byte image"},
            {"short UDP item",
             {{TABLE, boot::tab::UNITS + 2, {1, 0}, Reseal::No}, {TABLE, boot::tab::XOR_SUM, shortSum, Reseal::Yes}},
             false, "does not hold the 8296-byte image"},
            {"wrong tag, checks as written", {{FLY, UdpG3::Hdr::TAG, {'X'}, Reseal::No}}, false,
             "Code data checksum fail when gets FlyCode!"},
            {"wrong tag, checks resealed", {{FLY, UdpG3::Hdr::TAG, {'X'}, Reseal::Yes}}, true,
             "Check G3UDP's validation fail when init UDP manager object!"},
            {"run-time map names channel 9", {{FLY, UdpG3::RUNTIME_CH + 1, {9}, Reseal::Yes}}, true,
             "names channel 9"},
        };
        ASSERT_GT(unitsOfItem1, 1) << "the UDP item is longer than one unit";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            nand = produced->CopyNand();
            for (const Rewrite& r : c.rewrites) {
                bool ok = false;
                switch (r.where) {
                    case INDEX:
                        ok = testsupport::RewriteBootIndex(*produced, *nand, r.offset, r.bytes, r.reseal);
                        break;
                    case TABLE:
                        ok = testsupport::RewriteBootTable(*produced, *nand, r.offset, r.bytes, r.reseal);
                        break;
                    case FLY:
                        ok = testsupport::RewriteFlyCode(*produced, *nand, 0, r.offset, r.bytes, r.reseal);
                        break;
                }
                ASSERT_TRUE(ok);
            }
            Attach();
            log.Clear();
            AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
            g3.bytes.fill(0x77);
            EXPECT_EQ(boot->GetG3Udp(g3), c.udpRead);
            if (!c.udpRead) {
                EXPECT_EQ(g3.bytes[0], 0x77) << "nothing copied out";
                EXPECT_TRUE(log.Has(c.line)) << log.All();
                continue;
            }
            _STR_CHANNEL_MODEL ch = rec.tChannelModel;
            _STR_CE_MODEL ce = rec.tCeModel;
            AnalysisLayerDef::T_G0_UDP g0{};
            CUDPMirrorDataMgr udp;
            EXPECT_FALSE(udp.Init(ce, driver.get(), flash.get(), ch, g3, g0, ""));
            EXPECT_EQ(udp.GetFirstErrorCode(), osmerel::UDP_ERR_INVALID);
            EXPECT_TRUE(log.Has(c.line)) << log.All();
            EXPECT_EQ(std::memcmp(&ch, &rec.tChannelModel, sizeof ch), 0) << "models untouched";
            EXPECT_EQ(std::memcmp(&ce, &rec.tCeModel, sizeof ce), 0) << "models untouched";
        }
    }
}

}  // namespace

// The kept-location form answers as the plain search does, with fewer
// commands for the UDP fetches and the table copy, and a drive whose boot
// index changed under it is searched again.
TEST_F(ProducedBootTest, KeptBootLocationAnswersAsTheSearch) {
    const std::string name = testsupport::ProducibleDriveNames().front();
    ASSERT_TRUE(UseProduced(name));
    Attach();
    CBootMirrorDataMgr kept;
    kept.SetIODriver(driver.get());
    kept.SetFlashConf(flash.get());
    kept.SetChCeModel(rec.tChannelModel, rec.tCeModel);
    kept.SetKeepBootLocation(true);

    struct Answers {
        bool g3ok = false, g0ok = false, tabOk = false;
        std::vector<BYTE> g3, g0, table;
        std::size_t commands = 0;
    };
    auto fetch = [&](CBootMirrorDataMgr& m) {
        Answers a;
        const std::size_t before = simDrive->Headers().size();
        AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3{};
        AnalysisLayerDef::T_G0_UDP g0{};
        a.g3ok = m.GetG3Udp(g3);
        a.g0ok = m.GetG0Udp(g0);
        a.tabOk = m.GetBootTabCopy(a.table);
        a.g3.assign(g3.bytes.begin(), g3.bytes.end());
        a.g0.assign(g0.bytes.begin(), g0.bytes.end());
        a.commands = simDrive->Headers().size() - before;
        return a;
    };
    const Answers plain = fetch(*boot);
    const Answers fast = fetch(kept);
    ASSERT_TRUE(plain.g3ok && plain.g0ok && plain.tabOk);
    EXPECT_TRUE(fast.g3ok && fast.g0ok && fast.tabOk);
    EXPECT_EQ(fast.g3, plain.g3);
    EXPECT_EQ(fast.g0, plain.g0);
    EXPECT_EQ(fast.table, plain.table);
    EXPECT_LT(fast.commands, plain.commands);
    // No more than one search, the table and the two codes read once each:
    // the code read at the kept location is the re-read.
    {
        const std::size_t before = simDrive->Headers().size();
        CBootMirrorDataMgr once;
        once.SetIODriver(driver.get());
        once.SetFlashConf(flash.get());
        once.SetChCeModel(rec.tChannelModel, rec.tCeModel);
        std::vector<BYTE> table, g3Code, g0Code;
        ASSERT_TRUE(once.GetBootTab(table, osmerel::BOOT_ANY, osmerel::BOOT_ANY, osmerel::BOOT_ANY));
        ASSERT_TRUE(once.GetFlyCode(table, 0, g3Code));
        ASSERT_TRUE(once.GetFlyCode(table, 1, g0Code));
        EXPECT_EQ(fast.commands, simDrive->Headers().size() - before);
    }

    // The G0 code rewritten under the kept location (tables resealed): its
    // code no longer gives the kept sum, so the drive is searched again and
    // the new image comes back, as a plain search gives it.
    {
        const Answers warm = fetch(kept);
        ASSERT_TRUE(warm.g0ok);
        const std::size_t at = produced->g0Udp.size() / 2;
        ASSERT_TRUE(testsupport::RewriteFlyCode(*produced, *nand, 1, static_cast<DWORD>(at),
                                                {static_cast<BYTE>(warm.g0[at] ^ 0x3C)}, Reseal::Yes));
        AnalysisLayerDef::T_G0_UDP keptG0{}, plainG0{};
        ASSERT_TRUE(kept.GetG0Udp(keptG0));
        ASSERT_TRUE(boot->GetG0Udp(plainG0));
        EXPECT_EQ(keptG0.bytes, plainG0.bytes);
        EXPECT_EQ(keptG0.bytes[at], static_cast<BYTE>(warm.g0[at] ^ 0x3C));
    }

    // The stored index rewritten (still valid): the kept one no longer reads
    // the same, so the drive is searched again and the new bytes come back.
    BYTE before[32], after[32], fresh[32];
    ASSERT_TRUE(kept.FindBootIndex(before, osmerel::BOOT_ANY, osmerel::BOOT_ANY, osmerel::BOOT_ANY));
    ASSERT_TRUE(testsupport::RewriteBootIndex(*produced, *nand, 29, {static_cast<BYTE>(before[29] ^ 0x5A)},
                                              Reseal::Yes));
    ASSERT_TRUE(kept.FindBootIndex(after, osmerel::BOOT_ANY, osmerel::BOOT_ANY, osmerel::BOOT_ANY));
    ASSERT_TRUE(boot->FindBootIndex(fresh, osmerel::BOOT_ANY, osmerel::BOOT_ANY, osmerel::BOOT_ANY));
    EXPECT_EQ(after[29], static_cast<BYTE>(before[29] ^ 0x5A));
    EXPECT_EQ(0, std::memcmp(after, fresh, sizeof after));
    EXPECT_EQ(kept.GetBootLocation(), boot->GetBootLocation());

    // No valid index left: both find none.
    ASSERT_TRUE(testsupport::RewriteBootIndex(*produced, *nand, 0, {0, 0, 0, 0}, Reseal::No));
    EXPECT_FALSE(kept.FindBootIndex(after, osmerel::BOOT_ANY, osmerel::BOOT_ANY, osmerel::BOOT_ANY));
    EXPECT_FALSE(boot->FindBootIndex(fresh, osmerel::BOOT_ANY, osmerel::BOOT_ANY, osmerel::BOOT_ANY));
}

// MP kind 6: the produced drive as the simulated-drive mode keeps it, its
// NAND in the flash simulator's files and its RAM as the snapshot files, read
// through the simulated driver on the simulated command set.
TEST_F(ProducedBootTest, SimulatedDriveModeReadsTheSnapshots) {
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(UseProduced(name));
        std::string ref;
        mirrortest::SaveSimulatedDrive(root, *produced, *nand, ref);
        if (HasFatalFailure()) return;

        CSimCMD simCmd(root.Host());
        simCmd.SetRamModel(0);  // the build that keeps its flash in files
        ASSERT_EQ(simCmd.OpenDevice(0, ref, 0), 1);
        osmerel::CSimIODriver simDriver(&simCmd, rec.tChannelModel, rec.tCeModel, flash.get());
        CBootMirrorDataMgr reader;
        reader.SetIODriver(&simDriver);
        reader.SetFlashConf(flash.get());
        reader.SetChCeModel(rec.tChannelModel, rec.tCeModel);

        std::vector<AnalysisLayerDef::_BOOT_PAINT> found;
        ASSERT_TRUE(reader.GetAllBootIndexFromFlash(found));
        std::set<std::tuple<int, int, int, DWORD>> got, placed;
        for (const auto& p : found) got.insert({p.byChannel, p.byCe, p.byLun, p.dwBlock});
        for (const auto* piece : produced->Pieces(0)) placed.insert({piece->ch, piece->ce, piece->lun, piece->block});
        EXPECT_EQ(got, placed);
        BYTE index[32];
        EXPECT_TRUE(reader.FindBootIndex(index, osmerel::BOOT_ANY, osmerel::BOOT_ANY, osmerel::BOOT_ANY));

        AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3{};
        AnalysisLayerDef::T_G0_UDP g0{};
        ASSERT_TRUE(reader.GetG3Udp(g3));
        ASSERT_TRUE(reader.GetG0Udp(g0));
        EXPECT_EQ(std::vector<BYTE>(g3.bytes.begin(), g3.bytes.end()), produced->g3Udp);
        EXPECT_EQ(std::vector<BYTE>(g0.bytes.begin(), g0.bytes.end()), produced->g0Udp);

        // Drive RAM comes from the snapshots.
        for (const auto& [addr, bytes] : {std::pair{osmerel::G3_UDP_RAM_ADDR, &produced->g3Udp},
                                          std::pair{osmerel::G0_UDP_RAM_ADDR, &produced->g0Udp}}) {
            MirrorDataMgrDef::_RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_RAM, 0, 0, 0, addr, 0,
                                                       static_cast<DWORD>(bytes->size()));
            r.AllocData(r.dwDataLen);
            ASSERT_TRUE(simDriver.Read(r)) << std::hex << addr;
            EXPECT_EQ(std::vector<BYTE>(r.pDataBuff, r.pDataBuff + r.dwDataLen), *bytes) << std::hex << addr;
        }

        // A table page split into every one of its clusters: where they are
        // more than one read's units, each read brings its own units' data
        // and user bytes (the writer's, at the start of the page's spare),
        // not the first units again.
        // The drive's descriptor gives 32 sectors per read (byte 423) against
        // 8 units of 2 sectors (bytes 427, 429); the simulator's record takes
        // its sector count from the first, the driver reads the second, so
        // the record is made to ask for what the driver reads.
        std::vector<BYTE> fdl(produced->g3Udp.begin() + UdpG3::FDL_BLOCK,
                              produced->g3Udp.begin() + UdpG3::FDL_BLOCK + UdpG3::FDL_BLOCK_SIZE);
        fdl[TarqMirrorForm::Fdl::READ_SECTORS] =
            static_cast<BYTE>(fdl[TarqMirrorForm::Fdl::UNITS_PER_READ] * fdl[TarqMirrorForm::Fdl::UNIT_SPAN]);
        simDriver.SetFdlParam(fdl.data());
        const testsupport::WrittenPiece* table = nullptr;
        for (const auto& p : produced->pieces)
            if (p.kind >= 11 && p.clusterBytes != 0 && (table == nullptr || p.bytes.size() > table->bytes.size()))
                table = &p;
        ASSERT_NE(table, nullptr);
        const DWORD D = simDriver.GetDataUnitSize(), L = simDriver.GetUserDataSize();
        ASSERT_EQ(D, table->clusterBytes);
        const DWORD written = table->userLen;
        const DWORD clusters = static_cast<DWORD>(table->bytes.size() / (D + written));
        ASSERT_NE(clusters, 0u);
        MirrorDataMgrDef::_RWE_REQUEST split =
            Request(MirrorDataMgrDef::RWE_SPLIT, table->ch, table->ce, table->lun,
                    table->block * drive->part.realPages + table->page, 0, clusters * D);
        split.AllocData(split.dwDataLen);
        ASSERT_TRUE(simDriver.Read(split));
        ASSERT_EQ(split.userData.size(), std::size_t{clusters} * L);
        std::vector<BYTE> spare;
        for (DWORD k = 0; k < clusters; ++k) {
            const auto at = table->bytes.begin() + static_cast<std::ptrdiff_t>(k * (D + written));
            EXPECT_EQ(std::vector<BYTE>(split.pDataBuff + k * D, split.pDataBuff + (k + 1) * D),
                      std::vector<BYTE>(at, at + D))
                << k;
            spare.insert(spare.end(), at + D, at + D + written);
        }
        const auto n = static_cast<std::ptrdiff_t>(std::min(spare.size(), split.userData.size()));
        EXPECT_EQ(std::vector<BYTE>(split.userData.begin(), split.userData.begin() + n),
                  std::vector<BYTE>(spare.begin(), spare.begin() + n));

        // The models take the drive's run-time map.
        _STR_CHANNEL_MODEL ch;
        _STR_CE_MODEL ce;
        InitChannelModel(ch);
        InitCeModel(ce);
        CUDPMirrorDataMgr udp;
        ASSERT_TRUE(udp.Init(ce, &simDriver, flash.get(), ch, g3, g0, ""));
        for (BYTE c = 0; c < 8; ++c) {
            EXPECT_EQ(ch.abyChannel[c] != CHCE_MODEL_ABSENT, rec.tChannelModel.abyChannel[c] != CHCE_MODEL_ABSENT);
            for (BYTE e = 0; e < 16; ++e)
                EXPECT_EQ(ce.abyCe[c][e] != CHCE_MODEL_ABSENT, rec.tCeModel.abyCe[c][e] != CHCE_MODEL_ABSENT);
        }
        simCmd.CloseDevice();
    }
}
