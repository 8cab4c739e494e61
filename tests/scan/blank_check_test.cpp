// The blank-page check on a simulated example drive: erase and judge, pattern
// write and read-back, and the zero-bit count of one page.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "deviceio/CdbFields.h"
#include "deviceio/TarqScrambler.h"
#include "scan/BlankCheck.h"
#include "tests/scan/ScanFixture.h"

namespace {

using Bytes = std::vector<BYTE>;
using CdbFields::GetLe16;
using CdbFields::GetLe32;
using namespace scan;

class BlankCheckTest : public scantest::ScanTest {
  protected:
    void SetUp() override {
        ScanTest::SetUp();
        AttachExampleDrive(kSeed, 0);
        envir = std::make_unique<CTarqNorScanEnvir>(cmd.get(), "Port2");
        envir->InitEnvir(flash.get(), &ext, normal.get(), slc.get());
        BlankCheckInit(ctx, envir.get(), cmd.get(), flash.get());
        ASSERT_EQ(ctx.tFlashParam.wRealPageOfBlock, drive->part.realPages);
        // The fixture parts leave the cluster formats unset; the tests give
        // them the table cluster of a 2 KB DMA unit, four to a cluster.
        BYTE out[SCAN_CMD_SIZE] = {};
        EXPECT_FALSE(BuildBlankCheckCmd(ctx, out, 0, 0, 0, 4096));  // no divisor: no block
        ctx.tExtInfo.tClstInfo.wTabClstDmaLen = 4;
        ctx.tExtInfo.tClstInfo.byDmaCntOfTabClst = 4;
        ctx.tExtInfo.tClstInfo.wDataClstDmaLen = 2;
        ctx.tExtInfo.tClstInfo.byDmaCntOfDataClst = 8;
    }
    void TearDown() override {
        envir.reset();
        ScanTest::TearDown();
    }
    // Data-length fields of the scan blocks the drive got on group 0x50.
    std::vector<DWORD> PageLengths() const {
        std::vector<DWORD> out;
        for (const auto& h : simDrive->Headers())
            if (h.group == 0x50) out.push_back(GetLe32(h.params.data() + 12));
        return out;
    }

    static constexpr std::uint64_t kSeed = 11;
    std::unique_ptr<CTarqNorScanEnvir> envir;
    BlankCheckContext ctx;
};

TEST_F(BlankCheckTest, TheBlockLayout) {
    const auto& part = drive->part;
    BYTE out[SCAN_CMD_SIZE];
    std::memset(out, 0xEE, sizeof out);
    const DWORD page = 813u * part.realPages + 3;
    ASSERT_TRUE(BuildBlankCheckCmd(ctx, out, page, 1, 1, 4096));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(GetLe32(out + 1), page);
    EXPECT_EQ(GetLe16(out + 5), 813);
    EXPECT_EQ(GetLe16(out + 7), 3);
    EXPECT_EQ(out[9], 1);
    EXPECT_EQ(out[10], 1);
    EXPECT_EQ(out[11], 0);
    EXPECT_EQ(out[12], 813 % part.planes);
    EXPECT_EQ(GetLe32(out + 13), 4096u);
    const WORD dma = ctx.tExtInfo.tClstInfo.wTabClstDmaLen;
    EXPECT_EQ(GetLe16(out + 17), static_cast<BYTE>(dma * ((4096 + dma * 512 - 1) / (dma * 512))));
    EXPECT_EQ(GetLe16(out + 19), TarqScrambler::ScanSeed(page));
    EXPECT_EQ(Bytes(out + 21, out + 281), Bytes(260, 0));
    EXPECT_EQ(out[281], 16);
    EXPECT_EQ(out[282], 16);
    EXPECT_EQ(Bytes(out + 283, out + SCAN_CMD_SIZE), Bytes(SCAN_CMD_SIZE - 283, 0));
}

TEST_F(BlankCheckTest, ErasedGoodAndFactoryBad) {
    testsupport::CExampleDefects defects(*drive, kSeed);
    WORD good = 5;
    while (defects.IsFactoryBad(1, 1, 1, good)) ++good;
    int result = -1;
    ASSERT_EQ(CheckPageErased(ctx, 1, 1, 1, good, 3, result), 1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(simDrive->EraseCount(1, 1, 1, good), 1u);
    // Three pattern pages went out and came back, 25 sectors each.
    EXPECT_EQ(PageLengths(), std::vector<DWORD>(6, 25 * 512));
    // Each names LUN 1's page in its page address too: the LUN's rows lie
    // above the smallest power of two of blocks not below the LUN's count.
    DWORD lunSpan = 1;
    while (lunSpan < drive->part.blocks) lunSpan *= 2;
    std::vector<DWORD> rows;
    for (const auto& h : simDrive->Headers())
        if (h.group == 0x50) rows.push_back(GetLe32(h.params.data()));
    const DWORD r = drive->part.realPages, first = good * r + r * lunSpan;
    EXPECT_EQ(rows, (std::vector<DWORD>{first, first, first + 1, first + 1, first + 2, first + 2}));

    // The drive's sections told it the geometry, and the blank page counts 0 bits.
    int blank = -1;
    WORD fresh = static_cast<WORD>(good + 1);
    while (defects.IsFactoryBad(1, 1, 1, fresh)) ++fresh;
    int erased = -1;
    ASSERT_EQ(EraseBlockAndCheck(ctx, 1, 1, 1, fresh, erased), 1);
    ASSERT_EQ(IsPageBlank(ctx, 1, 1, 1, fresh, 1, blank), 1);
    EXPECT_EQ(blank, 1);
    ASSERT_EQ(IsPageBlank(ctx, 1, 1, 1, fresh, 0, blank), 1);
    EXPECT_EQ(blank, 0);
    // The programmed page is far from blank.
    ASSERT_EQ(IsPageBlank(ctx, 1, 1, 1, good, 1000, blank), 1);
    EXPECT_EQ(blank, 0);

    const WORD bad = defects.FactoryBadBlocks(0, 0, 0).front();
    ASSERT_EQ(EraseBlockAndCheck(ctx, 0, 0, 0, bad, erased), 1);
    EXPECT_EQ(erased, 0);
}

// The pattern reads back through the drive's ECC: only bit errors beyond
// its 40 a 1 KiB frame fail it.
TEST_F(BlankCheckTest, BitErrorsFailThePatternAndTheBlankCount) {
    AttachExampleDrive(kSeed, 2000);
    envir = std::make_unique<CTarqNorScanEnvir>(cmd.get(), "Port2");
    envir->InitEnvir(flash.get(), &ext, normal.get(), slc.get());
    ctx.pEnvir = envir.get();
    ctx.pCmd = cmd.get();
    int result = -1;
    ASSERT_EQ(CheckPageErased(ctx, 0, 0, 0, 9, 2, result), 1);
    EXPECT_EQ(result, 0);
    int blank = -1;
    ASSERT_EQ(IsPageBlank(ctx, 0, 1, 0, 10, 1, blank), 1);
    EXPECT_EQ(blank, 0);
    ASSERT_EQ(IsPageBlank(ctx, 0, 1, 0, 10, 10000, blank), 1);
    EXPECT_EQ(blank, 1);
}

TEST_F(BlankCheckTest, MpKindSixJudgesByTheEraseAlone) {
    SetPrivate("DEBUG", "MP_TYPE", "1");
    CSettingConf::ReleaseInstance();
    ASSERT_EQ(CSettingConf::GetInstance()->GetMpType(), 6);
    int result = -1;
    ASSERT_EQ(CheckPageErased(ctx, 0, 0, 0, 9, 4, result), 1);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(PageLengths().empty());
}

TEST_F(BlankCheckTest, PatternLimitsAndNoPages) {
    int good = -1;
    simDrive->ClearLog();
    ASSERT_EQ(CheckPageByPattern(ctx, 0, 1, 0, 9, 0, 0, good), 1);
    EXPECT_EQ(good, 1);
    EXPECT_TRUE(simDrive->Commands().empty());
    ASSERT_EQ(CheckPageByPattern(ctx, 0, 1, 0, 9, 1, 1, good), 1);
    EXPECT_EQ(good, 1);
    EXPECT_EQ(PageLengths(), std::vector<DWORD>(2, 8 * 512));
}

TEST_F(BlankCheckTest, FailedTransfersReturnZero) {
    int erased = -1;
    simDrive->InjectFault(TarqSim::Fault::StatusFailed, 1, 0x52);
    EXPECT_EQ(EraseBlockAndCheck(ctx, 0, 0, 0, 9, erased), 0);
    EXPECT_EQ(erased, -1);
    int blank = -1;
    simDrive->InjectFault(TarqSim::Fault::StatusFailed, 1, 0x50);
    EXPECT_EQ(IsPageBlank(ctx, 0, 0, 0, 9, 10, blank), 0);
    EXPECT_EQ(blank, -1);
    // The next call goes through.
    ASSERT_EQ(EraseBlockAndCheck(ctx, 0, 0, 0, 9, erased), 1);
    EXPECT_EQ(erased, 1);
}

TEST_F(BlankCheckTest, ASeedThatIsNotTheScramblersFailsTheRead) {
    int erased = -1;
    ASSERT_EQ(EraseBlockAndCheck(ctx, 0, 0, 0, 9, erased), 1);
    BYTE block[SCAN_CMD_SIZE];
    ASSERT_TRUE(BuildBlankCheckCmd(ctx, block, 9u * drive->part.realPages, 0, 0, 4096));
    Bytes buf(4096);
    ASSERT_EQ(cmd->ReadFlash(block, buf.data(), 4096), 1);
    block[19] ^= 1;
    EXPECT_EQ(cmd->ReadFlash(block, buf.data(), 4096), 0);
}

}  // namespace
