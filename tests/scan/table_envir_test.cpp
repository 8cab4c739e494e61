// Table environments: the 6072-byte table environment (what Init fills, when
// it is sent, what a failed send leaves), the command blocks of each request
// form, and table pages written, read and erased on the simulated drive.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "deviceio/SimCMD.h"
#include "deviceio/SimCmdRecord.h"
#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqScrambler.h"
#include "deviceio/TarqTableBlock.h"
#include "flashconf/FDLFactory.h"
#include "flashconf/McuConf.h"
#include "platform/path.h"
#include "drivemodel/ChCeLunNo.h"
#include "scan/SimTableEnvir.h"
#include "scan/TableEnvir.h"
#include "tests/scan/TableEnvirFixture.h"
#include "tests/support/ExampleDrives.h"
#include "tests/support/GoldenFiles.h"
#include "tests/support/SimulatorLibs.h"

namespace {

using Bytes = std::vector<BYTE>;
using CdbFields::GetLe16;
using CdbFields::GetLe32;
using CdbFields::PutLe16;
using CdbFields::PutLe32;
using scan::CEnvirSetTarq;
namespace tb = TarqTableBlock;

using tabletest::TableEnvirTest;
using tabletest::TableOnDriveTest;

TEST_F(TableEnvirTest, InitFillsTheDescriptorAndSendsTheEnvironmentOnce) {
    CEnvirSetTarq e(&fdl, "Port2", 0);
    EXPECT_NE(e.LogFolder().find("\\TabEnvir\\TabEnvir.bin"), std::string::npos);
    ASSERT_EQ(InitEnvir(e), 1);
    ASSERT_EQ(TabEnvirSends(), 1u);
    EXPECT_EQ(simDrive->EnvirSection(TarqEnvir::kTableEnvirType), Envir(e));
    EXPECT_EQ(FileBytes(e.LogFolder()), Envir(e));

    const Bytes env = Envir(e);
    EXPECT_EQ(env[tb::Envir::TAB_ECC], 40);
    EXPECT_EQ(env[tb::Envir::TAB_ECC_OFF], 0);  // the fixture's modes are all enabled
    EXPECT_EQ(GetLe16(env.data() + tb::Envir::TAB_DMA_LEN), 1024);
    EXPECT_EQ(GetLe16(env.data() + tb::Envir::TAB_ECC_THR), 6);
    EXPECT_EQ(Bytes(env.begin(), env.begin() + 852), Bytes(fdl->GetFdlTable(), fdl->GetFdlTable() + 852));
    // The matrix file of the table cluster's ECC mode.
    const auto* m = CMcuConf::GetInstance()->FindEccMode(static_cast<std::int16_t>(ext.tClstInfo.wTabClstEccMode));
    ASSERT_NE(m, nullptr);
    const Bytes mtx = FileBytes(PublicW32::GetModulePath() + "\\ssd\\conf\\mcu\\mtx_" +
                                std::to_string(static_cast<BYTE>(m->wCode)) + ".dat");
    ASSERT_EQ(mtx.size(), tb::Envir::MATRIX_SIZE);
    EXPECT_EQ(Bytes(env.begin() + 852, env.begin() + 6060), mtx);

    // N18A-2x2x2x4: channels 0 and 1, CEs 0 and 1, LUNs 0 and 1.
    const Bytes r = Record();
    EXPECT_EQ(r[128], drive->part.sectorsPerPage);
    EXPECT_EQ(Bytes(r.begin() + 130, r.begin() + 134), (Bytes{0, 1, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(r.begin() + 134, r.begin() + 142), (Bytes{0, 1, 0xFF, 0xFF, 0, 1, 0xFF, 0xFF}));
    for (std::size_t ch : {0u, 1u}) {
        EXPECT_EQ(Bytes(r.begin() + 150 + 16 * ch, r.begin() + 155 + 16 * ch), (Bytes{0, 0, 1, 1, 0xFF}));
        EXPECT_EQ(Bytes(r.begin() + 214 + 16 * ch, r.begin() + 219 + 16 * ch), (Bytes{0, 1, 0, 1, 0xFF}));
    }
    EXPECT_EQ(r[291], 2);
    EXPECT_EQ(r[292], 2);
    EXPECT_EQ(r[293], drive->part.lunsPerChip);
    EXPECT_EQ(r[288], CSettingConf::GetInstance()->GetTabzoneUserDataLen());
    EXPECT_EQ(r[290], static_cast<BYTE>(ext.tClstInfo.byDmaCntOfTabClst * ext.tClstInfo.wTabClstDmaLen));
    EXPECT_EQ(GetLe32(r.data() + 352), ext.dwDqsDelayCtrl);
    EXPECT_EQ(GetLe32(fdl->GetFdlTable() + 228), ext.dwCpmTrxClkPeriod);
    EXPECT_EQ(fdl->GetFdlTable()[361], static_cast<BYTE>(CSettingConf::GetInstance()->GetVdtLevel()));

    // Unchanged: no second send, however many blocks are built.
    BYTE out[tb::kSize];
    _STR_TAB_REQ req = Request(255, 1, 1, 1, 5, 0);
    ASSERT_EQ(e.BuildTabCmdParam(&req, out), 1);
    req = Request(0, 0, 0, 0, 5, 1);
    ASSERT_EQ(e.BuildTabCmdParam(&req, out), 1);
    EXPECT_EQ(TabEnvirSends(), 1u);
    EXPECT_EQ(e.LastRequest(), &req);

    // Sent again after the cache is cleared, after a change, never twice for one.
    e.ClearEnvirCache();
    ASSERT_EQ(e.BuildTabCmdParam(&req, out), 1);
    ASSERT_EQ(e.BuildTabCmdParam(&req, out), 1);
    EXPECT_EQ(TabEnvirSends(), 2u);
    ASSERT_EQ(e.LoadTabEnvir(200), 1);
    const Bytes loaded = Record();
    EXPECT_EQ(Bytes(loaded.begin() + 344, loaded.begin() + 348), Bytes(4, 1));
    EXPECT_EQ(TabEnvirSends(), 2u);  // loading sends nothing
    ASSERT_EQ(e.BuildTabCmdParam(&req, out), 1);
    EXPECT_EQ(TabEnvirSends(), 3u);
    const BYTE words[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    e.SetTabEnvirInput(fdl->GetFdlTable(), words);
    ASSERT_EQ(e.SendTabEnvir(), 1);
    EXPECT_EQ(TabEnvirSends(), 4u);
    EXPECT_EQ(simDrive->EnvirSection(TarqEnvir::kTableEnvirType)->at(6071), 12);
    // The same input again changes nothing: not sent.
    e.SetTabEnvirInput(fdl->GetFdlTable(), words);
    ASSERT_EQ(e.BuildTabCmdParam(&req, out), 1);
    EXPECT_EQ(TabEnvirSends(), 4u);
    const Bytes file = FileBytes(e.LogFolder());
    ASSERT_EQ(file.size(), 4u * tb::Envir::kSize);
    EXPECT_EQ(Bytes(file.end() - tb::Envir::kSize, file.end()), Envir(e));
}

// The table environment of every example drive: its die maps as the drive
// reads them, the descriptor's counts and the table-ECC words; the file then
// holds the one attempt, which is what the drive got, and equals
// tests/data/envir/<drive>/TabEnvir.bin (written anew with
// STATION_WRITE_GOLDEN=1).
TEST_F(TableEnvirTest, TheTableEnvironmentOfEveryExampleDrive) {
    for (const testsupport::ExampleDrive& d : testsupport::SupportedExampleDrives()) {
        SCOPED_TRACE(d.name);
        Load(d.name);
        ext.tClstInfo.wDataClstEccMode = 120;
        ext.tClstInfo.wTabClstEccMode = 120;
        LoadFdl();
        CEnvirSetTarq e(&fdl, d.name, 0);
        ASSERT_EQ(InitEnvir(e), 1);
        const Bytes env = Envir(e);
        EXPECT_EQ(env[tb::Envir::TAB_ECC], 40);
        EXPECT_EQ(GetLe16(env.data() + tb::Envir::TAB_DMA_LEN), 1024);
        EXPECT_EQ(GetLe16(env.data() + tb::Envir::TAB_ECC_THR), 6);

        // Logical channel n is the n-th present channel, logical LUN n of a
        // channel its n-th die, CE by CE.
        BYTE logCh = 0;
        for (BYTE ch = 0; ch < d.channels; ++ch) {
            if (!d.ChannelPresent(ch)) continue;
            EXPECT_EQ(env[tb::FdlMap::InTable(tb::FdlMap::PHY_CH) + logCh], ch);
            for (BYTE ce = 0; ce < d.ces; ++ce) {
                EXPECT_EQ(env[tb::FdlMap::InTable(tb::FdlMap::PHY_CE) + 4 * logCh + ce], ce);
                for (BYTE lun = 0; lun < d.Luns(); ++lun) {
                    tb::Die die{};
                    ASSERT_TRUE(tb::PhysicalDie(env.data(), logCh, static_cast<BYTE>(ce * d.Luns() + lun), die));
                    EXPECT_EQ(die.channel, ch);
                    EXPECT_EQ(die.ce, ce);
                    EXPECT_EQ(die.lun, lun);
                }
            }
            tb::Die none{};
            EXPECT_FALSE(tb::PhysicalDie(env.data(), logCh, static_cast<BYTE>(d.ces * d.Luns()), none));
            ++logCh;
        }
        if (logCh < tb::FdlMap::MAP_CHANNELS) {
            EXPECT_EQ(env[tb::FdlMap::InTable(tb::FdlMap::PHY_CH) + logCh], 0xFF);
        }
        const Bytes r = Record();
        EXPECT_EQ(r[291], logCh);  // channels
        EXPECT_EQ(r[292], d.ces);  // CEs of the last channel
        EXPECT_EQ(r[293], d.Luns());
        EXPECT_EQ(r[128], d.part.sectorsPerPage);
        EXPECT_EQ(Bytes(env.begin(), env.begin() + 852), Bytes(fdl->GetFdlTable(), fdl->GetFdlTable() + 852));
        if (HasFailure()) continue;
        const Bytes onFile = FileBytes(e.LogFolder());
        EXPECT_EQ(onFile, env);
        EXPECT_EQ(simDrive->EnvirSection(TarqEnvir::kTableEnvirType), onFile);
        if (!HasFailure())
            testsupport::CheckGoldenFile("envir/" + d.name + "/TabEnvir.bin", std::string(onFile.begin(), onFile.end()));
    }
}

TEST_F(TableEnvirTest, WithTheSkipFlagNothingIsSent) {
    CEnvirSetTarq e(&fdl, "Port2", 1);
    ASSERT_EQ(InitEnvir(e), 1);
    BYTE out[tb::kSize];
    _STR_TAB_REQ req = Request(30, 0, 0, 0, 5, 0);
    EXPECT_EQ(e.BuildTabCmdParam(&req, out), 1);
    EXPECT_EQ(e.SendTabEnvir(), 1);
    EXPECT_EQ(TabEnvirSends(), 0u);
    EXPECT_FALSE(PublicW32::IsFileExist(e.LogFolder()));
}

TEST_F(TableEnvirTest, AFailedSendRecordsBothErrorsAndIsRetried) {
    CEnvirSetTarq e(&fdl, "Port2", 0);
    simDrive->InjectFault(TarqSim::Fault::LeaveVendorMode, -1, 0x60);
    EXPECT_EQ(InitEnvir(e), 0);
    EXPECT_EQ(e.GetFirstErrorKey(), cmd->GetPartNameOfFirstErr());
    EXPECT_EQ(e.GetFirstErrorCode(), cmd->GetFirstErrorCode());
    EXPECT_NE(e.GetFirstErrorCode(), 0);
    EXPECT_EQ(FileBytes(e.LogFolder()), Envir(e));  // the attempt is on file all the same

    simDrive->ClearFaults();
    BYTE out[tb::kSize];
    _STR_TAB_REQ req = Request(255, 0, 0, 0, 5, 0);
    ASSERT_EQ(e.BuildTabCmdParam(&req, out), 1);
    EXPECT_EQ(simDrive->EnvirSection(TarqEnvir::kTableEnvirType), Envir(e));
    EXPECT_EQ(FileBytes(e.LogFolder()).size(), 2u * tb::Envir::kSize);

    // A command object that failed without a reason of its own: "Envir" 12.
    struct Silent : CTarqCMD {
        int WriteEx(BYTE*, BYTE*, DWORD) override { return 0; }
        std::string GetPartNameOfFirstErr() override { return "Silent"; }
    } silent;
    CEnvirSetTarq quiet(&fdl, "Port2b", 0);
    EXPECT_EQ(quiet.Init(&silent, normal.get(), slc.get(), flash.get(), &ext), 0);
    EXPECT_EQ(quiet.GetFirstErrorKey(), scan::ENVIR_ERROR_KEY);
    EXPECT_EQ(quiet.GetFirstErrorCode(), 12);
}

TEST_F(TableEnvirTest, InitRefusesWhatTheDescriptorCannotHold) {
    auto init = [&](_STR_DEVICE_INFO* second) {
        CEnvirSetTarq e(&fdl, "Port2", 1);
        return e.Init(cmd.get(), normal.get(), second, flash.get(), &ext);
    };
    auto addDies = [](_STR_DEVICE_INFO& d, BYTE ch, BYTE ces, BYTE luns) {
        d.model.atCe[ch].byCeNum = ces;
        for (BYTE ce = 0; ce < ces; ++ce) {
            d.model.atCe[ch].abyCeOff[ce] = 0;
            d.model.Lun(ch, ce).byLunNum = luns;
            for (BYTE lun = 0; lun < luns; ++lun) d.model.Lun(ch, ce).abyLunOff[lun] = 0;
        }
    };
    ASSERT_EQ(init(slc.get()), 1);
    _STR_DEVICE_INFO fiveCes;
    fiveCes.model = slc->model;
    addDies(fiveCes, 1, 5, 1);
    EXPECT_EQ(init(&fiveCes), 0);
    _STR_DEVICE_INFO manyDies;
    manyDies.model = slc->model;
    addDies(manyDies, 0, 4, 5);
    EXPECT_EQ(init(&manyDies), 0);
    // Six dies on the last channel: the descriptor takes at most 4 there.
    _STR_DEVICE_INFO sixDies;
    sixDies.model = slc->model;
    addDies(sixDies, 1, 3, 2);
    EXPECT_EQ(init(&sixDies), 0);
    EXPECT_EQ(init(nullptr), 0);
    CFDL* none = nullptr;
    CEnvirSetTarq noFdl(&none, "Port2", 1);
    EXPECT_EQ(noFdl.Init(cmd.get(), normal.get(), slc.get(), flash.get(), &ext), 0);
    // A data-cluster matrix number the descriptor does not take as its level.
    ext.tClstInfo.wDataClstEccMode = 40;
    EXPECT_EQ(init(slc.get()), 0);
    ext.tClstInfo.wDataClstEccMode = 120;
    // A table ECC mode the MCU does not offer.
    SetPrivate("BOOT_CFG", "CS_BT_TAB_ECC", "200");
    EXPECT_EQ(init(slc.get()), 0);
    SetPrivate("BOOT_CFG", "CS_BT_TAB_ECC", "40");

    // A channel beyond 3.
    _STR_DEVICE_INFO fifthChannel;
    fifthChannel.model = slc->model;
    fifthChannel.model.byChannelNum = 5;
    fifthChannel.model.abyChannelOff[4] = 0;
    addDies(fifthChannel, 4, 1, 1);
    EXPECT_EQ(init(&fifthChannel), 0);
}

TEST_F(TableEnvirTest, BlockOperationBlocks) {
    CEnvirSetTarq e(&fdl, "Port2", 1);
    ASSERT_EQ(InitEnvir(e), 1);
    const struct {
        DWORD type;
        BYTE kind;
    } kinds[] = {{20, 4}, {21, 2}, {11, 2}, {25, 2}, {26, 1}, {30, 1}, {60, 1}, {255, 1}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        Bytes out(tb::kSize, 0xAA);
        _STR_TAB_REQ req = Request(k.type, 1, 1, 1, 77, 91, 3000, 1024);
        req.byPlane = 1;
        ASSERT_EQ(e.BuildTabCmd(&req, out.data()), 1);
        EXPECT_EQ(out[tb::BlockOp::KIND], k.kind);
        EXPECT_EQ(out[tb::BlockOp::KIND_AGAIN], k.kind);
        EXPECT_EQ(GetLe32(out.data() + tb::BlockOp::ROW), 77u * drive->part.realPages + 91);
        EXPECT_EQ(GetLe16(out.data() + tb::BlockOp::BLOCK), 77);
        EXPECT_EQ(GetLe16(out.data() + tb::BlockOp::PAGE), 91);
        EXPECT_EQ(out[tb::BlockOp::LOG_CH], 1);
        EXPECT_EQ(out[tb::BlockOp::LOG_CE], 1);
        EXPECT_EQ(out[tb::BlockOp::LOG_LUN], 3);  // second CE's second LUN
        EXPECT_EQ(out[tb::BlockOp::PLANE], 1);
        EXPECT_EQ(GetLe32(out.data() + tb::BlockOp::DATA_LEN), 3000u);
        EXPECT_EQ(GetLe16(out.data() + tb::BlockOp::SECTORS), 6);  // 3 units of 1024
        EXPECT_EQ(GetLe16(out.data() + tb::BlockOp::SEED),
                  TarqScrambler::TableSeed(flash->GetFlashKind() == "SLC", 91));
        EXPECT_EQ(GetLe16(out.data() + tb::BlockOp::USER_LEN), CSettingConf::GetInstance()->GetTabzoneUserDataLen());
        EXPECT_EQ(out[tb::BlockOp::TAB_SECTORS],
                  static_cast<BYTE>(ext.tClstInfo.byDmaCntOfTabClst * ext.tClstInfo.wTabClstDmaLen));
        EXPECT_EQ(Bytes(out.begin() + 283, out.begin() + 287), Bytes(4, 0));
        EXPECT_EQ(Bytes(out.begin() + 288, out.end()), Bytes(tb::kSize - 288, 0));
    }
    // A table-cluster request carries the table cluster's ECC into the descriptor.
    _STR_TAB_REQ req = Request(21, 0, 0, 0, 5, 0);
    Bytes out(tb::kSize);
    ASSERT_EQ(e.BuildTabCmd(&req, out.data()), 1);
    const auto* m = CMcuConf::GetInstance()->FindEccMode(static_cast<std::int16_t>(ext.tClstInfo.wTabClstEccMode));
    EXPECT_EQ(Record()[284], static_cast<BYTE>(m->wCode));
    EXPECT_EQ(GetLe16(Record().data() + 286), ext.tClstInfo.wTabClstDmaLen);
    EXPECT_EQ(Bytes(e.TabEnvir().begin(), e.TabEnvir().begin() + 852),
              Bytes(fdl->GetFdlTable(), fdl->GetFdlTable() + 852));
    // A matrix number the descriptor refuses as its level still gives the
    // block; the refusal is logged once while every block repeats it, and
    // again after the descriptor took a value in between.
    auto refusals = [] {
        const Bytes log = FileBytes(PublicW32::GetModulePath() + "\\UI_3\\log\\TabEnvir\\debuglog.txt");
        const std::string text(log.begin(), log.end());
        std::size_t n = 0;
        for (auto at = text.find("descriptor refused ECC"); at != std::string::npos;
             at = text.find("descriptor refused ECC", at + 1))
            ++n;
        return n;
    };
    const std::size_t before = refusals();
    ext.tClstInfo.wTabClstEccMode = 40;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(e.BuildTabCmd(&req, out.data()), 1);
        EXPECT_EQ(out[tb::BlockOp::KIND], tb::kKindTabPages);
    }
    EXPECT_EQ(refusals(), before + 1);
    ext.tClstInfo.wTabClstEccMode = 120;
    ASSERT_EQ(e.BuildTabCmd(&req, out.data()), 1);
    ext.tClstInfo.wTabClstEccMode = 40;
    ASSERT_EQ(e.BuildTabCmd(&req, out.data()), 1);
    EXPECT_EQ(refusals(), before + 2);

    // The seed table follows the page; a zero unit is one sector.
    req = Request(30, 0, 0, 0, 5, 300, 3000, 0);
    ASSERT_EQ(e.BuildTabCmd(&req, out.data()), 1);
    EXPECT_EQ(GetLe16(out.data() + tb::BlockOp::SEED), TarqScrambler::TableSeed(false, 300));
    EXPECT_EQ(GetLe16(out.data() + tb::BlockOp::SECTORS), 1);
}

TEST_F(TableEnvirTest, PageAndAdvanceBlocks) {
    CEnvirSetTarq e(&fdl, "Port2", 1);
    ASSERT_EQ(InitEnvir(e), 1);
    const DWORD maxBytes = flash->m_tFlashParam.dwMaxBytePerPage;
    auto* mcu = CMcuConf::GetInstance();

    Bytes out(tb::kSize, 0xAA);
    _STR_TAB_REQ req = Request(3, 1, 0, 1, 9, 4, 4000, 1024);
    req.byEccMode = 72;
    req.dwColumn = 16;  // user-data length
    ASSERT_EQ(e.BuildTabCmdParam(&req, out.data()), 1);
    EXPECT_EQ(out[tb::Page::KIND], 0);
    EXPECT_EQ(GetLe32(out.data() + tb::Page::ROW), 9u * drive->part.realPages + 4);
    EXPECT_EQ(GetLe16(out.data() + tb::Page::USER_LEN), 16);
    EXPECT_EQ(out[tb::Page::LOG_CH], 1);
    EXPECT_EQ(out[tb::Page::LOG_LUN], 1);
    EXPECT_EQ(GetLe32(out.data() + tb::Page::SECTORS), 8u);
    EXPECT_EQ(out[tb::Page::ECC_OFF], 0);
    EXPECT_EQ(out[tb::Page::ECC_VALUE], static_cast<BYTE>(mcu->FindEccMode(72)->wCode));
    EXPECT_EQ(GetLe16(out.data() + tb::Page::UNIT_LEN), 1024);
    EXPECT_EQ(GetLe16(out.data() + tb::Page::ECC_STRENGTH), 57);  // 72 x 80 / 100
    EXPECT_EQ(GetLe16(out.data() + tb::Page::SPARE_LEFT),
              static_cast<WORD>(maxBytes - 4 * (1024 + mcu->FindEccMode(72)->wValue3) - 16));
    EXPECT_EQ(GetLe32(out.data() + tb::Page::DATA_LEN), 4000u);
    EXPECT_EQ(Bytes(out.begin() + 25, out.end()), Bytes(tb::kSize - 25, 0));

    for (BYTE ecc : {BYTE{40}, BYTE{0}}) {
        SCOPED_TRACE(int(ecc));
        std::fill(out.begin(), out.end(), 0xAA);
        req = Request(150, 0, 1, 0, 3, 2, 2048, 512);
        req.byEccMode = ecc;
        req.dwColumn = 8;
        req.dwBadColMode = 0x11;
        req.dwRandomize = 0x22;
        ASSERT_EQ(e.BuildTabCmdParam(&req, out.data()), 1);
        EXPECT_EQ(out[tb::Page::KIND], 5);
        EXPECT_EQ(out[tb::Page::LOG_LUN], 2);
        EXPECT_EQ(out[tb::Page::ECC_VALUE], ecc);
        EXPECT_EQ(out[tb::Page::OPTION_72], 0x22);
        EXPECT_EQ(out[tb::Page::OPTION_68], 0x11);
        const DWORD f = 512 + (ecc != 0 ? mcu->FindEccMode(ecc)->wValue3 : 0);
        EXPECT_EQ(GetLe16(out.data() + tb::Page::SPARE_LEFT), static_cast<WORD>(maxBytes - 8 - 4 * f));
    }

    // Nothing to build: unserved types, an ECC mode the MCU lacks, a zero unit.
    for (DWORD type : {10u, 61u, 99u, 121u, 139u, 167u, 254u, 256u}) {
        Bytes untouched(tb::kSize, 0xAA);
        req = Request(type, 0, 0, 0, 3, 2);
        EXPECT_EQ(e.BuildTabCmdParam(&req, untouched.data()), 0) << type;
        EXPECT_EQ(untouched, Bytes(tb::kSize, 0xAA)) << type;
    }
    for (DWORD type : {0u, 150u}) {
        Bytes untouched(tb::kSize, 0xAA);
        req = Request(type, 0, 0, 0, 3, 2);
        req.byEccMode = 200;
        EXPECT_EQ(e.BuildTabCmdParam(&req, untouched.data()), 0) << type;
        req = Request(type, 0, 0, 0, 3, 2, 3000, 0);
        EXPECT_EQ(e.BuildTabCmdParam(&req, untouched.data()), 0) << type;
        EXPECT_EQ(untouched, Bytes(tb::kSize, 0xAA)) << type;
    }
}

// MP kind 6: the simulated environments' records, run by the simulated
// command set on the flash simulator.
TEST_F(TableEnvirTest, TheSimulatedCommandSetRunsTheTableRecords) {
    testsupport::InstallSimulator(root);
    const std::string ref = root.Host() + "/public/FlashModel";
    pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, 3);
    for (auto& d : setup.defects) d.badColumns.clear();
    ASSERT_TRUE(pindrel::WriteSetupFile(ref, setup));
    CSimCMD sim(root.Host());
    sim.SetRamModel(1);
    ASSERT_EQ(sim.OpenDevice(0, ref, 0), 1);

    scan::CSimTableEnvir e;
    ASSERT_EQ(e.Init(nullptr, normal.get(), slc.get(), flash.get(), &ext), 1);
    EXPECT_EQ(e.IsEnvirReady(), 1);
    const DWORD r = drive->part.realPages;
    const DWORD q = scan::LunRowSpan(drive->part.blocks);
    // A raw page of LUN 1.
    _STR_TAB_REQ req = Request(0, 1, 0, 1, 6, 3, 4096, 1024);
    req.byPlane = 1;
    BYTE blk[SimCmdRecord::kBlockSize] = {};
    ASSERT_EQ(e.BuildTabCmdParam(&req, blk), 1);
    SimCmdRecord::Record sr = SimCmdRecord::Load(blk);
    EXPECT_EQ(sr.channel, 1);
    EXPECT_EQ(sr.addressByte, 1);
    EXPECT_EQ(sr.plane, 1);
    EXPECT_EQ(sr.block, 6u);
    EXPECT_EQ(sr.page, 3u);
    EXPECT_EQ(sr.pageAddress, 6 * r + 3 + r * q);
    EXPECT_EQ(sr.planeCount, drive->part.planes);
    EXPECT_EQ(sr.pagesPerBlock, r);
    EXPECT_EQ(sr.raw, 1u);
    Bytes data(4096), back(4096);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + 1);
    ASSERT_EQ(sim.WriteFlash(blk, data.data(), 4096), 1);
    ASSERT_EQ(sim.ReadFlash(blk, back.data(), 4096), 1);
    EXPECT_EQ(back, data);

    // The sector form: the request's unit flag, units of 1024 bytes, 8 spare bytes each.
    req = Request(0, 0, 1, 0, 7, 0, 2048, 1024);
    const DWORD unitFlag = 1;
    std::memcpy(req.abyRes38 + 2, &unitFlag, 4);
    req.dwFlashOpWord = 8;
    std::memset(blk, 0, sizeof blk);
    ASSERT_EQ(e.BuildTabCmdParam(&req, blk), 1);
    sr = SimCmdRecord::Load(blk);
    EXPECT_EQ(sr.raw, 0u);
    EXPECT_EQ(GetLe16(blk + 44), 2);
    EXPECT_EQ(GetLe16(blk + 46), 1024);
    EXPECT_EQ(GetLe32(blk + 48), 8u);
    Bytes sectors(2 * (1024 + 8)), sectorsBack(sectors.size());
    for (std::size_t i = 0; i < sectors.size(); ++i) sectors[i] = static_cast<BYTE>(i * 5 + 3);
    ASSERT_EQ(sim.WriteFlash(blk, sectors.data(), static_cast<DWORD>(sectors.size())), 1);
    ASSERT_EQ(sim.ReadFlash(blk, sectorsBack.data(), static_cast<DWORD>(sectorsBack.size())), 1);
    EXPECT_EQ(sectorsBack, sectors);
    // A zero unit with the flag set builds nothing.
    req.wDmaLen = 0;
    EXPECT_EQ(e.BuildTabCmdParam(&req, blk), 0);
    sim.CloseDevice();

    // The plain simulated environment: the address and the ED3/OBP flag.
    scan::CSimEnvir plain;
    ASSERT_EQ(plain.Init(nullptr, nullptr, nullptr, flash.get(), nullptr), 1);
    req = Request(0, 1, 1, 1, 9, 2);
    req.dwColumn = 24;
    BYTE out[SimCmdRecord::kSize];
    std::memset(out, 0xAA, sizeof out);
    ASSERT_EQ(plain.BuildTabCmdParam(&req, out), 1);
    sr = SimCmdRecord::Load(out);
    EXPECT_EQ(sr.ce, 1);
    EXPECT_EQ(sr.block, 9u);
    EXPECT_EQ(sr.pageAddress, 9 * r + 2);
    EXPECT_EQ(sr.dataArgument, 24u);
    EXPECT_EQ(sr.modeFlag, flash->IsNotED3OrOBP() ? 0u : 1u);
    EXPECT_EQ(sr.page, 0u);
}

TEST_F(TableOnDriveTest, EveryPageFormReadsBackFromTheRightDie) {
    const DWORD full = geometry.pageBytes + geometry.spareBytes;
    const struct {
        DWORD type;
        BYTE ch, ce, lun;
        DWORD len;
    } cases[] = {
        {30, 1, 1, 1, full},             // block operation, data and spare
        {3, 0, 1, 0, geometry.pageBytes},  // page transfer
        {150, 1, 0, 1, full},            // advance table
    };
    BYTE seed = 0x10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        _STR_TAB_REQ req = Request(c.type, c.ch, c.ce, c.lun, 6, 2, c.len, 1024);
        Bytes blk = Block(req);
        Bytes data = Pattern(c.len, seed++);
        ASSERT_EQ(cmd->WriteFlash(blk.data(), data.data(), c.len), 1);
        Bytes back(c.len);
        ASSERT_EQ(cmd->ReadFlash(blk.data(), back.data(), c.len), 1);
        EXPECT_EQ(back, data);
        const Bytes onNand = PageOnNand(c.ch, c.ce, c.lun, 6, 2);
        EXPECT_EQ(Bytes(onNand.begin(), onNand.begin() + c.len), data);
        // The same page of every other die is still erased.
        for (BYTE ch = 0; ch < 2; ++ch)
            for (BYTE ce = 0; ce < 2; ++ce)
                for (BYTE lun = 0; lun < 2; ++lun) {
                    if (ch == c.ch && ce == c.ce && lun == c.lun) continue;
                    const bool written = (ch == 1 && ce == 1 && lun == 1 && c.type != 30) ||
                                         (ch == 0 && ce == 1 && lun == 0 && c.type == 150);
                    if (!written) {
                        EXPECT_EQ(PageOnNand(ch, ce, lun, 6, 2)[0], 0xFF) << int(ch) << int(ce) << int(lun);
                    }
                }
    }

    // A seed that is not the table's for the page fails the command.
    _STR_TAB_REQ req = Request(30, 0, 0, 0, 7, 1, full, 1024);
    Bytes blk = Block(req);
    PutLe16(blk.data() + tb::BlockOp::SEED, static_cast<WORD>(GetLe16(blk.data() + tb::BlockOp::SEED) + 1));
    Bytes data = Pattern(full, 0x70);
    EXPECT_EQ(cmd->WriteFlash(blk.data(), data.data(), full), 0);
    EXPECT_EQ(PageOnNand(0, 0, 0, 7, 1)[0], 0xFF);
}

TEST_F(TableOnDriveTest, EraseAnswersGoodFailedAndWaitsForItsDie) {
    const DWORD full = geometry.pageBytes + geometry.spareBytes;
    _STR_TAB_REQ write = Request(30, 1, 0, 1, 8, 0, full, 1024);
    Bytes data = Pattern(full, 0x33);
    Bytes wblk = Block(write);
    ASSERT_EQ(cmd->WriteFlash(wblk.data(), data.data(), full), 1);

    Bytes erase = Block(Request(255, 1, 0, 1, 8, 0, 512, 512));
    Bytes status(512, 0);
    ASSERT_EQ(cmd->ExecFlashCmd(erase.data(), status.data(), 512), 1);
    EXPECT_EQ(status[0], 0xE0);
    EXPECT_EQ(PageOnNand(1, 0, 1, 8, 0)[0], 0xFF);
    EXPECT_EQ(simDrive->EraseCount(1, 0, 1, 8), 1u);

    Nand().Model().FailNextErase(pindrel::DieAddr{1, 0, 1}, 8);
    ASSERT_EQ(cmd->ExecFlashCmd(erase.data(), status.data(), 512), 1);
    EXPECT_EQ(status[0], 0xE1);

    EXPECT_EQ(simDrive->EraseCount(1, 0, 1, 8), 2u);

    // The erase's row and plane must name its block (row 9 x R + 0, plane
    // 9 mod the planes); a block whose fields disagree erases nothing.
    Bytes nine = Block(Request(255, 1, 0, 1, 9, 0, 512, 512));
    const DWORD r = drive->part.realPages;
    ASSERT_EQ(GetLe32(nine.data() + tb::BlockOp::ROW), 9 * r);
    ASSERT_EQ(nine[tb::BlockOp::PLANE], 9 % drive->part.planes);
    const struct {
        const char* what;
        std::size_t at;
        DWORD value;
        bool word;
    } spoiled[] = {
        {"row of block 8", tb::BlockOp::ROW, 8 * r, true},
        {"row a page further", tb::BlockOp::ROW, 9 * r + 1, true},
        {"plane 0", tb::BlockOp::PLANE, 0, false},
    };
    for (const auto& c : spoiled) {
        SCOPED_TRACE(c.what);
        Bytes blk = nine;
        if (c.word)
            PutLe32(blk.data() + c.at, c.value);
        else
            blk[c.at] = static_cast<BYTE>(c.value);
        EXPECT_EQ(cmd->ExecFlashCmd(blk.data(), status.data(), 512), 0);
    }
    EXPECT_EQ(simDrive->EraseCount(1, 0, 1, 9), 0u);
    EXPECT_EQ(simDrive->EraseCount(1, 0, 1, 8), 2u);
    ASSERT_EQ(cmd->ExecFlashCmd(nine.data(), status.data(), 512), 1);
    EXPECT_EQ(simDrive->EraseCount(1, 0, 1, 9), 1u);

    // The firmware waits for its die: one that never comes ready outlasts
    // the command's time-out, and nothing is erased.
    Nand().Model().HoldBusy(pindrel::DieAddr{1, 0, 1}, true);
    EXPECT_EQ(cmd->ExecFlashCmd(erase.data(), status.data(), 512), 0);
    Nand().Model().HoldBusy(pindrel::DieAddr{1, 0, 1}, false);
    EXPECT_EQ(simDrive->EraseCount(1, 0, 1, 8), 2u);
}

TEST_F(TableOnDriveTest, WithoutATableEnvironmentTableBlocksFail) {
    AttachExampleDrive(6, 0);
    CEnvirSetTarq skip(&fdl, "Port2", 1);
    ASSERT_EQ(InitEnvir(skip), 1);
    Bytes blk(tb::kSize);
    _STR_TAB_REQ req = Request(255, 0, 0, 0, 3, 0, 512, 512);
    ASSERT_EQ(skip.BuildTabCmdParam(&req, blk.data()), 1);
    Bytes status(512, 0);
    EXPECT_EQ(cmd->ExecFlashCmd(blk.data(), status.data(), 512), 0);
    EXPECT_EQ(simDrive->EraseCount(0, 0, 0, 3), 0u);
}

// Channel 2 of N18A-4x2-gap is absent: logical channel 2 is physical channel
// 3, and a channel's logical LUN n is its n-th die (CE n / 2, LUN n % 2), so
// neither field of a table block names its die physically.
class GapTableOnDriveTest : public TableOnDriveTest {
  protected:
    void SetUp() override {
        TableEnvirTest::SetUp();
        Load("N18A-4x2-gap");
        ext.tClstInfo.wDataClstEccMode = 120;
        ext.tClstInfo.wTabClstEccMode = 120;
        // One table cluster fills one page of the flash, as the simulated
        // drive programs whole pages.
        ext.tClstInfo.byDmaCntOfTabClst = 1;
        ext.tClstInfo.wTabClstDmaLen = drive->part.sectorsPerPage;
        LoadFdl();
        AttachAndInit();
    }
    // Every page (block, page) of the drive's dies but one is still erased.
    void OnlyDieWritten(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page) {
        for (const auto& [c, e] : drive->PopulatedCes())
            for (BYTE l = 0; l < drive->Luns(); ++l) {
                if (c == ch && e == ce && l == lun) continue;
                EXPECT_EQ(PageOnNand(c, e, l, block, page)[0], 0xFF) << int(c) << int(e) << int(l);
            }
    }
};

TEST_F(GapTableOnDriveTest, TablePagesAndTypeTwentyPagesLandOnTheMappedDie) {
    const DWORD user = CSettingConf::GetInstance()->GetTabzoneUserDataLen();
    // Table-cluster pages (kind 2): each page with its user-data bytes behind it.
    _STR_TAB_REQ req = Request(21, 3, 1, 1, 6, 2, geometry.pageBytes, 1024);
    Bytes blk = Block(req);
    ASSERT_EQ(blk[tb::BlockOp::KIND], tb::kKindTabPages);
    EXPECT_EQ(blk[tb::BlockOp::LOG_CH], 2);
    EXPECT_EQ(blk[tb::BlockOp::LOG_LUN], 3);
    const DWORD withUser = geometry.pageBytes + user;
    Bytes data = Pattern(withUser, 0x21);
    ASSERT_EQ(cmd->WriteFlash(blk.data(), data.data(), withUser), 1);
    Bytes status(4, 0xAA);
    EXPECT_EQ(cmd->ExecFlashCmd(blk.data(), status.data(), 4), 1);  // the status of the die written
    EXPECT_EQ(status[0], 0);
    Bytes back(withUser + 2 + 132, 0);
    ASSERT_EQ(cmd->ReadFlash(blk.data(), back.data(), static_cast<DWORD>(back.size())), 1);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + withUser), data);
    Bytes onNand = PageOnNand(3, 1, 1, 6, 2);
    EXPECT_EQ(Bytes(onNand.begin(), onNand.begin() + withUser), data);
    OnlyDieWritten(3, 1, 1, 6, 2);
    // A second program of the page fails, and the status read finds it on the same die.
    EXPECT_EQ(cmd->WriteFlash(blk.data(), data.data(), withUser), 0);
    EXPECT_EQ(cmd->ExecFlashCmd(blk.data(), status.data(), 4), 0);
    EXPECT_EQ(status[0], 1);

    // Type 20 (kind 4): data only.
    req = Request(20, 1, 0, 1, 7, 3, geometry.pageBytes, 1024);
    blk = Block(req);
    ASSERT_EQ(blk[tb::BlockOp::KIND], tb::kKindType20);
    EXPECT_EQ(blk[tb::BlockOp::LOG_LUN], 1);
    data = Pattern(geometry.pageBytes, 0x40);
    ASSERT_EQ(cmd->WriteFlash(blk.data(), data.data(), geometry.pageBytes), 1);
    back.assign(geometry.pageBytes, 0);
    ASSERT_EQ(cmd->ReadFlash(blk.data(), back.data(), geometry.pageBytes), 1);
    EXPECT_EQ(back, data);
    onNand = PageOnNand(1, 0, 1, 7, 3);
    EXPECT_EQ(Bytes(onNand.begin(), onNand.begin() + geometry.pageBytes), data);
    OnlyDieWritten(1, 0, 1, 7, 3);

    // A logical LUN the maps do not name fails either form and writes nothing.
    for (DWORD type : {21u, 20u}) {
        SCOPED_TRACE(type);
        blk = Block(Request(type, 0, 0, 0, 8, 0, geometry.pageBytes, 1024));
        blk[tb::BlockOp::LOG_LUN] = 4;
        data = Pattern(withUser, 0x60);
        EXPECT_EQ(cmd->WriteFlash(blk.data(), data.data(), type == 20 ? geometry.pageBytes : withUser), 0);
        OnlyDieWritten(0xFF, 0, 0, 8, 0);
    }
}

TEST(TableBlockRules, PhysicalDieThroughTheMaps) {
    Bytes envir(tb::Envir::FDL_SIZE, 0xFF);
    envir[tb::FdlMap::InTable(tb::FdlMap::PHY_CH) + 0] = 0;
    envir[tb::FdlMap::InTable(tb::FdlMap::PHY_CH) + 1] = 2;
    envir[tb::FdlMap::InTable(tb::FdlMap::DIE_CE) + 16 * 2 + 3] = 1;
    envir[tb::FdlMap::InTable(tb::FdlMap::DIE_LUN) + 16 * 2 + 3] = 1;
    tb::Die die{};
    ASSERT_TRUE(tb::PhysicalDie(envir.data(), 1, 3, die));
    EXPECT_EQ(die.channel, 2);
    EXPECT_EQ(die.ce, 1);
    EXPECT_EQ(die.lun, 1);
    EXPECT_FALSE(tb::PhysicalDie(envir.data(), 1, 4, die));   // no such die
    EXPECT_FALSE(tb::PhysicalDie(envir.data(), 2, 0, die));   // no such channel
    EXPECT_FALSE(tb::PhysicalDie(envir.data(), 4, 0, die));   // beyond the maps
    EXPECT_FALSE(tb::PhysicalDie(envir.data(), 0, 16, die));
}

}  // namespace
