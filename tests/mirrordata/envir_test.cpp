// Driver environments: the descriptor block completed with the drive's
// layout, the drives it refuses, the 512-byte command blocks of every request
// type and the simulator records, byte for byte.
#include <gtest/gtest.h>

#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "platform/logsink.h"

#include <fstream>
#include <iterator>

#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "deviceio/SimCmdRecord.h"
#include "deviceio/TarqMirrorForm.h"
#include "deviceio/TarqScrambler.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "mirrordata/DriverFactor/DriverFactor.h"
#include "mirrordata/FtlAnalyzePublicFunc/PublicFunc.h"
#include "platform/path.h"
#include "scan/BaseEnvir.h"
#include "tests/mirrordata/MirrorFixture.h"

namespace {

using namespace mirrortest;
using MirrorDataMgrDef::_RWE_REQUEST;
using osmerel::CRealEnvir;
using osmerel::CSimEnvir;
namespace mf = TarqMirrorForm;
namespace fm = TarqTableBlock::FdlMap;

using EnvirTest = MirrorTest;

// Copies n bytes of a raw block into a Bytes, so that a whole field compares by value in one
// check. Nothing bounds ofs + n, so the caller has to keep the range inside the block.
Bytes Slice(const BYTE* p, std::size_t ofs, std::size_t n) { return Bytes(p + ofs, p + ofs + n); }

// Compares the descriptor block with the layout, the extended flash settings and the matrix file,
// reading the expected settings from the same configuration singletons instead of repeating their
// numbers here.
TEST_F(EnvirTest, ConstructionCompletesTheDescriptorWithTheDrivesLayoutAndMatrix) {
    auto env = MakeEnvir<CRealEnvir>();
    ASSERT_TRUE(env->IsUsable());
    // t points into the storage of env, so env has to stay alive for as long as t is read.
    const BYTE* t = env->FdlParam().data();
    // N18A-2x2x2x4: channels 0 and 1, CEs 0 and 1 on each, two LUNs a CE.
    EXPECT_EQ(Slice(t, fm::InTable(fm::PHY_CH), 4), (Bytes{0, 1, 0xFF, 0xFF}));
    // Each channel has four CE bytes, and 0xFF marks a slot without a CE.
    EXPECT_EQ(Slice(t, fm::InTable(fm::PHY_CE), 8), (Bytes{0, 1, 0xFF, 0xFF, 0, 1, 0xFF, 0xFF}));
    // The next eight bytes belong to channels 2 and 3, which this drive does not have.
    EXPECT_EQ(Slice(t, fm::InTable(fm::PHY_CE) + 8, 8), Bytes(8, 0xFF));
    // Each channel has a 16-byte row in both die tables. Dies run through the LUNs of one CE
    // before the next CE, so die 2 is CE 1, LUN 0, and the fifth byte is already unused.
    for (std::size_t ch : {0u, 1u}) {
        EXPECT_EQ(Slice(t, fm::InTable(fm::DIE_CE) + 16 * ch, 5), (Bytes{0, 0, 1, 1, 0xFF}));
        EXPECT_EQ(Slice(t, fm::InTable(fm::DIE_LUN) + 16 * ch, 5), (Bytes{0, 1, 0, 1, 0xFF}));
    }
    // The lookup has to succeed before the comparisons, or they would run against the zeros of x.
    _STR_EXTEND_FLASH_INFO x{};
    ASSERT_TRUE(CExtendFlashConf::GetInstance()->CopyFlashInfo(drive->FlashSelect(), &x, drive->part.flashId.c_str()));
    EXPECT_EQ(LeLoad32(t, 0xE4), x.dwCpmTrxClkPeriod);
    EXPECT_EQ(LeLoad32(t, 0xF4), x.dwCpmTrxClkSourSel);
    EXPECT_EQ(LeLoad16(t, 0x242), x.wRetrySValue);
    EXPECT_EQ(t[0x16A], x.byPadFlashOdt);
    EXPECT_EQ(t[0x169], static_cast<BYTE>(CSettingConf::GetInstance()->GetVdtLevel()));
    // The matrix of the data cluster's ECC mode, copied whole.
    const McuConf::_STR_ECC_MODE* m =
        CMcuConf::GetInstance()->FindEccMode(static_cast<std::int16_t>(x.tClstInfo.wDataClstEccMode));
    ASSERT_NE(m, nullptr);
    // The file name carries the low byte of the mode's code in decimal, because to_string promotes
    // the BYTE to an int.
    std::ifstream in(plat::ToHostPath("\\ssd\\conf\\mcu\\mtx_" + std::to_string(static_cast<BYTE>(m->wCode)) + ".dat"),
                     std::ios::binary);
    // A file that cannot be opened gives an empty buffer, which the size check below turns into a
    // failure.
    const Bytes mtx((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(mtx.size(), osmerel::LDPC_MATRIX_SIZE);
    EXPECT_EQ(Bytes(env->LdpcMatrix().begin(), env->LdpcMatrix().end()), mtx);
    // Read settings start unset.
    EXPECT_EQ(env->ReadSetting().byEccCode, 0xFF);
    EXPECT_EQ(env->ReadSetting().dwReserved, 0xFFFFFFFFu);
}

// Each case spoils one input and expects the refusal in two forms: IsUsable() is false on the
// environment, and the factory returns null.
TEST_F(EnvirTest, NoDescriptorNoEccModeOrALayoutBeyondTheMapsGivesNoDriver) {
    // A command object is passed in each factory call here, so a null result comes from the
    // environment and not from the factory's own refusal of a null command.
    CRecordingCMD fake;
    // A flash no descriptor class knows.
    CBaseFlashConf unknown("ZZ9999999999", "", "", "", "");
    EXPECT_FALSE(CRealEnvir(&unknown, rec.tChannelModel, rec.tCeModel).IsUsable());
    EXPECT_EQ(osmerel::CDriverFactor::CreateDriver(&fake, rec.tChannelModel, rec.tCeModel, &unknown), nullptr);
    // A channel beyond the descriptor's four, five CEs on a channel.
    _STR_CHANNEL_MODEL wide = rec.tChannelModel;
    _STR_CE_MODEL wideCe = rec.tCeModel;
    // Only the entry is marked present and byChannelNum keeps its old value, so the refusal cannot
    // depend on that count.
    wide.abyChannel[5] = 0;
    wideCe.abyCe[5][0] = 0;
    EXPECT_FALSE(CRealEnvir(flash.get(), wide, wideCe).IsUsable());
    EXPECT_EQ(osmerel::CDriverFactor::CreateDriver(&fake, wide, wideCe, flash.get()), nullptr);
    // The CE model starts again from the drive's own, so the entry on channel 5 cannot cause the
    // next refusal.
    wideCe = rec.tCeModel;
    // CEs 0 to 4 need five bytes, but a channel has only four in the CE map.
    for (int ce = 0; ce < 5; ++ce) wideCe.abyCe[0][ce] = 0;
    EXPECT_FALSE(CRealEnvir(flash.get(), rec.tChannelModel, wideCe).IsUsable());
    // The unchanged models are still accepted, which ties the refusals above to the edits.
    EXPECT_TRUE(CRealEnvir(flash.get(), rec.tChannelModel, rec.tCeModel).IsUsable());
    // The MCU offers no ECC mode as strong as the data cluster's.
    Load("N18A-2x2x2x4");
    // The MCU configuration is a singleton, so each environment built from here on sees the empty
    // list. This case therefore comes last.
    CMcuConf::GetInstance()->m_vecEccMode.clear();
    EXPECT_FALSE(MakeEnvir<CRealEnvir>()->IsUsable());
    EXPECT_EQ(osmerel::CDriverFactor::CreateDriver(&fake, rec.tChannelModel, rec.tCeModel, flash.get()), nullptr);
}

TEST_F(EnvirTest, TheFactoryChoosesByTheCommandObject) {
    // The constructor argument decides the outcome: 1 leads to the real driver and 0 to the
    // simulator.
    CRecordingCMD real(1), simulated(0);
    auto a = osmerel::CDriverFactor::CreateDriver(&real, rec.tChannelModel, rec.tCeModel, flash.get());
    auto b = osmerel::CDriverFactor::CreateDriver(&simulated, rec.tChannelModel, rec.tCeModel, flash.get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a->IsRealDriver());
    EXPECT_FALSE(b->IsRealDriver());
    EXPECT_EQ(osmerel::CDriverFactor::CreateDriver(nullptr, rec.tChannelModel, rec.tCeModel, flash.get()), nullptr);
}

// Physical numbers turn into logical ones by counting the present entries before them, so an
// absent channel shifts those that follow.
TEST_F(EnvirTest, LogicalNumberingCountsPresentEntriesOnly) {
    Load("N18A-4x2-gap");  // channel 2 absent
    auto env = MakeEnvir<CRealEnvir>();
    ASSERT_TRUE(env->IsUsable());
    // Channels 0, 1 and 3 are present, so physical channel 3 is the third and gets index 2.
    EXPECT_EQ(env->GetLogicalChannelIndex(3), 2);
    EXPECT_EQ(env->GetLogicalChannelIndex(2), 0xFF);
    // With two LUNs a CE, CE 1 and LUN 1 give die 1 * 2 + 1 = 3.
    EXPECT_EQ(env->GetLogicalDieIndex(3, 1, 1), 3);
    // An invalid die yields 0 and not 0xFF, so the result alone does not tell it from the first
    // die.
    EXPECT_EQ(env->GetLogicalDieIndex(3, 1, 2), 0);  // LUN not below LUN_OF_CHIP
    EXPECT_EQ(env->GetLogicalDieIndex(2, 0, 0), 0);  // absent CE
    // The block is still built for the absent channel. Channel and CE carry the 0xFF mark, while
    // the die reads 0.
    const Bytes b = Block(*env, Request(MirrorDataMgrDef::RWE_SPLIT, 2, 0, 1, 5, 0, 512));
    EXPECT_EQ(b[mf::Page::LOG_CH], 0xFF);
    EXPECT_EQ(b[mf::Page::LOG_CE], 0xFF);
    EXPECT_EQ(b[mf::Page::LOG_DIE], 0);
}

// Builds each expected block from zeros and compares all 512 bytes, so a stray byte outside the
// named fields fails as well.
TEST_F(EnvirTest, CommandBlocksByRequestType) {
    auto env = MakeEnvir<CRealEnvir>();
    ASSERT_TRUE(env->IsUsable());
    const DWORD P = drive->part.realPages;
    const DWORD planes = flash->GetPlaneNum(0);
    const BYTE* fdl = env->FdlParam().data();
    bool ok = false;

    // Drive RAM: address and sectors, no kind byte.
    Bytes b = Block(*env, Request(MirrorDataMgrDef::RWE_RAM, 0, 0, 0, 0x45A800, 0, 8296), &ok);
    ASSERT_TRUE(ok);
    Bytes want(512, 0);
    LeStore32(want.data(), 0, 0x45A800);
    // Sectors round up: 8296 bytes are 16 * 512 = 8192 and 104 more, hence 17.
    LeStore16(want.data(), 4, 17);
    EXPECT_EQ(b, want);

    // Split page on (1, 1, 1), page 90 of block 3.
    _RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_SPLIT, 1, 1, 1, 3 * P + 90, 0, 3000);
    r.byOption = 0x5C;
    // The three page types share one layout. They differ in the kind, written at 0 and again at
    // 287, and in the descriptor byte taken for offset 23.
    for (DWORD type : {MirrorDataMgrDef::RWE_PAGE, MirrorDataMgrDef::RWE_SPLIT, MirrorDataMgrDef::RWE_MULTI}) {
        r.dwType = type;
        const BYTE kind = type == 3 ? mf::kKindPage : (type == 4 ? mf::kKindSplit : mf::kKindMulti);
        want.assign(512, 0);
        want[0] = kind;
        // The row is stored whole and then split again into block 3 and page 90.
        LeStore32(want.data(), 1, 3 * P + 90);
        LeStore16(want.data(), 5, 3);
        LeStore16(want.data(), 7, 90);
        want[9] = 1;
        want[10] = 1;
        // CE 1 and LUN 1 make die 1 * 2 + 1 = 3.
        want[11] = 3;
        want[12] = static_cast<BYTE>(3 % planes);
        LeStore32(want.data(), 13, 3000);
        // 3000 bytes are five full sectors, 2560 bytes, and 440 more, so six.
        LeStore16(want.data(), 17, 6);
        // The seed follows the page within its block, 90, and not the whole row.
        LeStore16(want.data(), 19, TarqScrambler::TableSeed(false, 90));
        // One descriptor byte is widened to 16 bits, so offset 24 stays zero.
        LeStore16(want.data(), 23, type == 5 ? fdl[440] : fdl[441]);
        want[281] = fdl[425];
        want[282] = fdl[424];
        want[287] = kind;
        want[288] = 0x5C;
        EXPECT_EQ(Block(*env, r, &ok), want) << "type " << type;
        EXPECT_TRUE(ok);
    }

    // Raw units.
    r = Request(MirrorDataMgrDef::RWE_RAW_UNITS, 0, 1, 0, 0x1234, 0x10020, 5000);
    want.assign(512, 0);
    want[0] = mf::kKindRaw;
    LeStore32(want.data(), 1, 0x1234);
    // Only the low 16 bits of the data argument 0x10020 fit this field.
    LeStore16(want.data(), 5, 0x0020);
    want[7] = 0;
    // CE 1 and LUN 0 make die 1 * 2 + 0 = 2.
    want[8] = 2;
    // 5000 bytes round up to ten sectors, while offset 21 keeps the exact length.
    LeStore32(want.data(), 9, 10);
    LeStore32(want.data(), 13, 0x02000000);
    LeStore32(want.data(), 21, 5000);
    EXPECT_EQ(Block(*env, r), want);

    // An unknown type reports failure and leaves the block all zero.
    EXPECT_EQ(Block(*env, Request(7, 0, 0, 0, 0, 0, 512), &ok), Bytes(512, 0));
    EXPECT_FALSE(ok);
}

// The ECC fields come from the read settings of the environment and not from the request, so the
// same request gives different blocks as the settings change.
TEST_F(EnvirTest, ParameterBlocksTakeTheEccModeOfTheReadSettings) {
    auto env = MakeEnvir<CRealEnvir>();
    ASSERT_TRUE(env->IsUsable());
    _RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_PARAM, 1, 0, 1, 0x8000, 0x40, 2500);
    // Unset read settings name no ECC mode: a parameter block without ECC
    // fields, no raw-page block.
    bool ok = false;
    Bytes b = Block(*env, r, &ok);
    EXPECT_TRUE(ok);
    Bytes want(512, 0);
    LeStore32(want.data(), 1, 0x8000);
    LeStore16(want.data(), 5, 0x40);
    want[7] = 1;
    want[8] = 1;
    // 2500 bytes are four full sectors, 2048 bytes, and 452 more, so five.
    LeStore32(want.data(), 9, 5);
    LeStore32(want.data(), 21, 2500);
    EXPECT_EQ(b, want);
    // A boot read asks for many raw pages: the missing mode is logged once.
    int missing = 0;
    osmerel::ResetLogInterfaceForTest();  // no log library under this tool root: lines go to the sink
    // The sink holds a reference to missing, so it has to be removed before that variable goes out
    // of scope.
    plat::SetLogSink([&](std::string_view line) {
        if (line.find("No ECC mode of code") != std::string_view::npos) ++missing;
    });
    // A raw-page request needs an ECC mode, so it fails here, although the parameter request with
    // the same settings went through.
    r.dwType = MirrorDataMgrDef::RWE_RAW_PAGE;
    for (int i = 0; i < 3; ++i) {
        Block(*env, r, &ok);
        EXPECT_FALSE(ok);
    }
    plat::SetLogSink(nullptr);
    EXPECT_EQ(missing, 1);

    // Code 3 is the MCU's mode 72: parity 126, LDPC enabled.
    osmerel::READ_SETTING s;
    s.byFlag = 1;
    s.byEccCode = 3;
    s.wUnitSize = 1024;
    s.dwSetting = 0x12345678;
    env->SetReadSetting(s);
    b = Block(*env, r, &ok);
    ASSERT_TRUE(ok);
    // want still holds the parameter block. The raw-page block agrees with it up to offset 12 and
    // adds the ECC fields from 13 on.
    want[13] = 0;
    want[14] = 3;
    LeStore16(want.data(), 15, 1024);
    // Only the low word of dwSetting, 0x5678, goes into the block.
    LeStore16(want.data(), 17, 0x5678);
    // What is left of the page after three units and the data offset: (126 + 1024) * 3 = 3450, and
    // 0x40 more makes 3514 bytes to subtract. Three units of 1024 bytes cover the 2500 requested.
    LeStore16(want.data(), 19, static_cast<WORD>(flash->m_tFlashParam.dwMaxBytePerPage - (126 + 1024) * 3 - 0x40));
    EXPECT_EQ(b, want);

    // Code 7, which a boot index names for LDPC tables, reads like mode 72.
    s.byEccCode = 7;
    env->SetReadSetting(s);
    b = Block(*env, r, &ok);
    ASSERT_TRUE(ok);
    // Only the code byte changes. The parity is still 126, so the remainder of the page stays the
    // same.
    want[14] = 7;
    EXPECT_EQ(b, want);
}

TEST_F(EnvirTest, AnSlcFlashTakesItsSeedFromTheShortTable) {
    auto env = MakeEnvir<CRealEnvir>();
    // Page 90 of block 2: the seed has to ignore the block part of the row.
    const DWORD row = 2 * drive->part.realPages + 90;
    const Bytes normalBlock = Block(*env, Request(MirrorDataMgrDef::RWE_SPLIT, 0, 0, 0, row, 0, 512));
    EXPECT_EQ(LeLoad16(normalBlock.data(), mf::Page::SEED), TarqScrambler::kTableSeeds[90]);
    flash->GetFlashKind();
    // The same environment is used again below, so the flash kind has to be looked up for each
    // block and not kept from construction.
    flash->m_astrFlashType[1] = "SLC";
    const Bytes slcBlock = Block(*env, Request(MirrorDataMgrDef::RWE_SPLIT, 0, 0, 0, row, 0, 512));
    EXPECT_EQ(LeLoad16(slcBlock.data(), mf::Page::SEED), TarqScrambler::kSlcTableSeeds[4]);
}

// Runs one address through types 1 to 5 and decodes each record, so that differences between the
// records come from the type alone.
TEST_F(EnvirTest, SimulatorRecordsByRequestType) {
    auto env = MakeEnvir<CSimEnvir>();
    ASSERT_TRUE(env->IsUsable());
    // The descriptor is changed in a copy and handed back through SetFdlParam, which fixes the
    // bytes that the size fields are worked out from, whatever the drive's own values are.
    Bytes fdl(env->FdlParam().begin(), env->FdlParam().end());
    fdl[422] = 16;
    fdl[423] = 8;
    fdl[428] = 4;
    fdl[429] = 2;
    fdl[440] = 12;
    fdl[441] = 8;
    env->SetFdlParam(fdl.data());
    const DWORD P = drive->part.realPages;
    const DWORD planes = flash->GetPlaneNum(0);
    const DWORD span = scan::LunRowSpan(drive->part.blocks);
    const DWORD row = 7 * P + 11;
    for (DWORD type : {1u, 2u, 3u, 4u, 5u}) {
        bool ok = false;
        const Bytes b = Block(*env, Request(type, 1, 1, 1, row, 0x200, 4096), &ok);
        ASSERT_TRUE(ok) << type;
        const SimCmdRecord::Record got = SimCmdRecord::Load(b.data());
        EXPECT_EQ(got.channel, 1);
        EXPECT_EQ(got.ce, 1);
        EXPECT_EQ(got.addressByte, 1);
        EXPECT_EQ(got.plane, 7 % planes);
        EXPECT_EQ(got.block, 7u);
        EXPECT_EQ(got.page, 11u);
        // LUN 1 begins span blocks after LUN 0, so its rows are offset by span * P pages.
        EXPECT_EQ(got.pageAddress, span * P + row);
        // Types 3 and 4 drop the data argument, while the others pass 0x200 on.
        EXPECT_EQ(got.dataArgument, type == 3 || type == 4 ? 0u : 0x200u);
        // Only types 1 and 2 are raw, and only they carry the geometry. For the others these
        // fields stay zero.
        EXPECT_EQ(got.planeCount, type <= 2 ? planes : 0u);
        EXPECT_EQ(got.pagesPerBlock, type <= 2 ? P : 0u);
        EXPECT_EQ(got.raw, type <= 2 ? 1u : 0u);
        if (type == 3 || type == 4) {
            EXPECT_EQ(got.sectorCount, 4);
            EXPECT_EQ(got.sectorDataLength, 1024);
            EXPECT_EQ(got.spareLength, 8);
        } else if (type == 5) {
            // Read as one little-endian number, the field is 0x08000004.
            EXPECT_EQ(LeLoad32(b.data(), 44), (4u << 25) | 4u);
            // 12 was set only at descriptor byte 440, which shows where this byte comes from.
            EXPECT_EQ(b[48], 12);
        } else {
            EXPECT_EQ(LeLoad32(b.data(), 44), 0u);
            EXPECT_EQ(b[48], 0);
        }
        EXPECT_EQ(Bytes(b.begin() + SimCmdRecord::kSize, b.end()), Bytes(512 - SimCmdRecord::kSize, 0));
    }
    // ok starts true, so the checks below show that a refused request clears it.
    bool ok = true;
    Block(*env, Request(0, 0, 0, 0, 0x45A800, 0, 512), &ok);
    EXPECT_FALSE(ok);
    Block(*env, Request(6, 0, 0, 0, 0, 0, 512), &ok);
    EXPECT_FALSE(ok);
}

TEST(PublicFuncTest, MapLogicalLunAndTheLargestTableEntry) {
    _STR_CHANNEL_MODEL ch;
    _STR_CE_MODEL ce;
    // Both models are plain locals, so they have to be initialized before single entries are
    // marked present.
    InitChannelModel(ch);
    InitCeModel(ce);
    ch.byChannelNum = 1;
    ch.abyChannel[2] = 0;
    ce.byCeNum = 2;
    ce.abyCe[2][1] = 0;
    ce.abyCe[2][3] = 0;
    CBaseFlashConf conf("X", "", "", "", "");
    conf.m_tFlashParam.byLunOfChip = 2;
    // 0xEE is no valid result here, so it shows whether the outputs were written.
    BYTE pce = 0xEE, lun = 0xEE;
    // Logical LUN 3 splits by two LUNs a CE: 3 / 2 = 1 picks the second present CE, which is 3,
    // and 3 % 2 = 1 is the LUN.
    osmerel::MapLogicalLun(ch, ce, &conf, 0, 3, pce, lun);
    EXPECT_EQ(pce, 3);
    EXPECT_EQ(lun, 1);
    pce = lun = 0xEE;
    osmerel::MapLogicalLun(ch, ce, &conf, 0, 4, pce, lun);  // CE count x LUN_OF_CHIP
    EXPECT_EQ(pce, 0xEE);
    EXPECT_EQ(lun, 0xEE);

    const DWORD zeros[4][4] = {};
    // The start value 99 has to be overwritten even when the largest entry is 0.
    DWORD max = 99;
    EXPECT_TRUE(osmerel::GetMaxOf4x4Table(zeros, max));
    EXPECT_EQ(max, 0u);
    // 70, 80 and 0xFF are larger than 12 but are passed over as not valid, so 12 is the result.
    const DWORD t[4][4] = {{5, 9, 0, 70}, {0xFF, 80, 1, 1}, {12, 3, 4, 0xFF}, {0, 0, 0, 0}};
    EXPECT_TRUE(osmerel::GetMaxOf4x4Table(t, max));
    EXPECT_EQ(max, 12u);
    EXPECT_FALSE(osmerel::GetMaxOf4x4Table(nullptr, max));
}

}  // namespace
