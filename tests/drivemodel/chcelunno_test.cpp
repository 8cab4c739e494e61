/*
 * Checks the conversions between physical channel/CE/LUN positions and the gap-free logical
 * numbers given to the populated ones. One group of functions reads a _STR_DEVICE_INFO, which the
 * tests mostly fill from a devgen::Spec listing the positions to switch off; the other reads a
 * channel map and a CE map, with the LUN count taken from the flash parameters. The tests convert
 * in both directions and also pin down what a missing position yields: 255, 0, or output arguments
 * left as they were, depending on the function.
 */
#include "drivemodel/ChCeLunNo.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>

#include "tests/drivemodel/DevModelGen.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/support/ToolTree.h"

namespace {

using devgen::FixtureFlash;
using devgen::Pos;

TEST(ChCeLunNo, ChannelNumbersSkipAbsentChannels) {
    devgen::Spec s;
    s.chNum = 3;
    s.ceNum = 1;
    s.lunNum = 1;
    s.offCh = {1};
    _STR_DEVICE_INFO info;
    devgen::Build(info, s);
    EXPECT_EQ(GetLogChNo(&info, 0), 0);
    EXPECT_EQ(GetLogChNo(&info, 2), 1);
    EXPECT_EQ(GetLogChNo(&info, 1), 255);
    EXPECT_EQ(GetLogChNo(&info, 3), 255);  // beyond the channel count
    EXPECT_EQ(GetPhyChNo(&info, 1), 2);
    EXPECT_EQ(GetPhyChNo(&info, 2), 255);
}

TEST(ChCeLunNo, LunNumbersOfTwoCesWithTwoLunsEach) {
    // CEs 0 and 3 of four populated; LUNs 0 and 2 of three populated.
    devgen::Spec s;
    s.chNum = 1;
    s.ceNum = 4;
    s.lunNum = 3;
    s.offCe = {{0, 1}, {0, 2}};
    s.offLun = {{0, 0, 1}, {0, 3, 1}};
    _STR_DEVICE_INFO info;
    devgen::Build(info, s);

    BYTE ch = 9, ce = 9, lun = 9;
    GetValidChCeLunNum(&info, ch, ce, lun);
    EXPECT_EQ(ch, 1);
    EXPECT_EQ(ce, 2);
    EXPECT_EQ(lun, 2);

    // A logical LUN number counts the populated LUNs before it on the channel. CE 0 takes 0 and 1
    // for its LUNs 0 and 2, so CE 3 goes on with 2 for LUN 0 and 3 for LUN 2.
    EXPECT_EQ(PhyToLogLunNo(&info, 0, 3, 2), 3);
    EXPECT_EQ(PhyToLogLunNo(&info, 0, 0, 0), 0);  // the first populated LUN
    EXPECT_EQ(PhyToLogLunNo(&info, 0, 3, 0), 2);
    // The 0 returned for an absent position is also the number of the first populated LUN, so the
    // result alone does not tell a caller whether the position exists.
    EXPECT_EQ(PhyToLogLunNo(&info, 0, 3, 1), 0);  // absent LUN
    EXPECT_EQ(PhyToLogLunNo(&info, 0, 1, 0), 0);  // absent CE
    EXPECT_EQ(PhyToLogLunNo(&info, 8, 0, 0), 0);

    ce = lun = 0;
    LogToPhyLunNo(&info, 0, 3, ce, lun);
    EXPECT_EQ(ce, 3);
    EXPECT_EQ(lun, 2);
    LogToPhyLunNo(&info, 0, 4, ce, lun);
    EXPECT_EQ(ce, 255);
    EXPECT_EQ(lun, 255);
    // A logical channel that does not exist leaves the outputs alone.
    ce = lun = 7;
    LogToPhyLunNo(&info, 1, 1, ce, lun);
    EXPECT_EQ(ce, 7);
    EXPECT_EQ(lun, 7);

    EXPECT_EQ(GetLogCeNo(0, &info, 3), 1);
    EXPECT_EQ(GetLogCeNo(0, &info, 2), 255);
    EXPECT_EQ(GetPhyCeNo(&info, 0, 1), 3);
    EXPECT_EQ(GetPhyCeNo(&info, 0, 2), 255);
    // The channel argument here is logical, and only logical channel 0 exists; GetLogCeNo above
    // takes the physical channel instead.
    EXPECT_EQ(GetPhyCeNo(&info, 1, 0), 255);
}

TEST(ChCeLunNo, ValidCountsKeepOutputsThatAreNotReached) {
    _STR_DEVICE_INFO info;  // no channel populated
    info.model.byChannelNum = 2;
    info.model.byValidChannelNum = 0;
    BYTE ch = 9, ce = 9, lun = 9;
    GetValidChCeLunNum(&info, ch, ce, lun);
    EXPECT_EQ(ch, 0);
    EXPECT_EQ(ce, 9);
    EXPECT_EQ(lun, 9);

    // A populated channel without CEs: the CE count is read, the LUN count not.
    info.model.abyChannelOff[1] = 0;
    // byValidChannelNum is still 0, so the channel is found by its off flag and not by the count.
    // Its CE flags are all still off, which is why the search never gets to a LUN count.
    info.model.atCe[1].byValidCeNum = 4;
    GetValidChCeLunNum(&info, ch, ce, lun);
    EXPECT_EQ(ce, 4);
    EXPECT_EQ(lun, 9);
}

// Every populated position maps to a logical number and back, over drives
// with holes in different places of every channel and CE.
TEST(ChCeLunNo, RoundTripsOverGeneratedModels) {
    std::mt19937 rng(20240501);
    // Each row pairs a grid size with the number populated in it. {8, 5, 8, 3, 4, 2} has 3 CEs
    // with 2 LUNs on each of 5 channels, so logical LUNs run from 0 to 5.
    const struct {
        BYTE chNum, validCh, ceNum, validCe, lunNum, validLun;
    } shapes[] = {
        {8, 8, 16, 16, 16, 16}, {8, 5, 8, 3, 4, 2}, {4, 3, 16, 7, 2, 1}, {2, 1, 4, 4, 16, 5}, {8, 2, 2, 1, 1, 1},
    };
    for (const auto& sh : shapes) {
        for (int round = 0; round < 5; ++round) {
            const devgen::Spec s =
                devgen::RandomUniform(rng, sh.chNum, sh.validCh, sh.ceNum, sh.validCe, sh.lunNum, sh.validLun);
            _STR_DEVICE_INFO info;
            devgen::Build(info, s);
            std::map<BYTE, std::set<BYTE>> logLunsOfChannel;
            for (const _STR_CH_CE_LUN& p : GetValidChCeLunList(&info)) {
                SCOPED_TRACE(testing::Message() << int(p.byCh) << "/" << int(p.byCe) << "/" << int(p.byLun));
                const BYTE logCh = GetLogChNo(&info, p.byCh);
                ASSERT_LT(logCh, sh.validCh);
                EXPECT_EQ(GetPhyChNo(&info, logCh), p.byCh);
                const BYTE logCe = GetLogCeNo(p.byCh, &info, p.byCe);
                ASSERT_LT(logCe, sh.validCe);
                EXPECT_EQ(GetPhyCeNo(&info, logCh, logCe), p.byCe);
                const BYTE logLun = PhyToLogLunNo(&info, p.byCh, p.byCe, p.byLun);
                // The division works only because every populated CE has the same number of LUNs:
                // with 2 per CE, logical LUN 5 belongs to logical CE 2.
                EXPECT_EQ(logLun / sh.validLun, logCe);
                BYTE ce = 0, lun = 0;
                LogToPhyLunNo(&info, logCh, logLun, ce, lun);
                EXPECT_EQ(ce, p.byCe);
                EXPECT_EQ(lun, p.byLun);
                logLunsOfChannel[logCh].insert(logLun);
            }
            // Each channel's logical LUN numbers run 0 .. CEs x LUNs - 1 without gaps.
            ASSERT_EQ(logLunsOfChannel.size(), sh.validCh);
            for (const auto& [logCh, nums] : logLunsOfChannel) {
                // A set drops duplicates, so the full size together with a highest value of size -
                // 1 leaves no room for a gap. The 16 x 16 shape ends at 255, the largest BYTE.
                EXPECT_EQ(nums.size(), static_cast<std::size_t>(sh.validCe) * sh.validLun);
                EXPECT_EQ(*nums.rbegin(), sh.validCe * sh.validLun - 1);
            }
        }
    }
}

class ChCeLunMapTest : public testsupport::ToolTreeTest {};

TEST_F(ChCeLunMapTest, ModelNumbersUseTheLunsOfTheChip) {
    const auto flash = FixtureFlash("2CC41832A200");  // B27A: 2 LUNs per chip
    ASSERT_EQ(flash->m_tFlashParam.byLunOfChip, 2);
    std::mt19937 rng(77);
    for (int round = 0; round < 10; ++round) {
        _STR_CHANNEL_MODEL chModel;
        _STR_CE_MODEL ceModel;
        InitChannelModel(chModel);
        InitCeModel(ceModel);
        // Only the channel and CE holes of this spec are used, hence the 1, 1 for LUNs; the LUN
        // count comes from the chip, so every present CE counts with 2.
        const devgen::Spec s = devgen::RandomUniform(rng, 8, 3, 16, 5, 1, 1);
        for (BYTE ch = 0; ch < 8; ++ch) {
            if (s.offCh.count(ch)) continue;
            chModel.abyChannel[ch] = 0;
            for (BYTE ce = 0; ce < 16; ++ce) {
                if (!s.offCe.count({ch, ce})) ceModel.abyCe[ch][ce] = 0;
            }
        }
        chModel.byChannelNum = 3;
        ceModel.byCeNum = 5;

        BYTE vCh = 0, vCe = 0, vLun = 0;
        GetValidChCeLunNumOfMap(chModel, ceModel, flash.get(), vCh, vCe, vLun);
        EXPECT_EQ(vCh, 3);
        EXPECT_EQ(vCe, 5);
        EXPECT_EQ(vLun, 2);

        BYTE logCh = 0;
        for (BYTE ch = 0; ch < 8; ++ch) {
            if (chModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
            EXPECT_EQ(GetPhyChNoOfMap(chModel, logCh), ch);
            for (BYTE num = 0; num < 10; ++num) {
                // 0xEE is neither a CE or LUN number of this grid nor the 255 used for absent, so
                // an untouched output can be recognised.
                BYTE ce = 0xEE, lun = 0xEE;
                LogLunNoToCeLun(chModel, logCh, ceModel, flash.get(), num, ce, lun);
                ASSERT_NE(ce, 0xEE) << int(num);
                EXPECT_EQ(ceModel.abyCe[ch][ce], 0);
                // Number 7, for example, is LUN 1 of the fourth present CE: 7 / 2 = 3 and 7 % 2 =
                // 1.
                EXPECT_EQ(GetLogCeNoOfMap(ch, chModel, ceModel, ce), num / 2);
                EXPECT_EQ(lun, num % 2);
            }
            // Ten numbers in all: the tenth and beyond leave the outputs alone.
            for (BYTE num : {BYTE{10}, BYTE{11}}) {
                BYTE ce = 0xEE, lun = 0xEE;
                LogLunNoToCeLun(chModel, logCh, ceModel, flash.get(), num, ce, lun);
                EXPECT_EQ(ce, 0xEE);
                EXPECT_EQ(lun, 0xEE);
            }
            ++logCh;
        }
        // A logical channel with no present channel: outputs untouched.
        BYTE ce = 0xEE, lun = 0xEE;
        LogLunNoToCeLun(chModel, 3, ceModel, flash.get(), 0, ce, lun);
        EXPECT_EQ(ce, 0xEE);
        EXPECT_EQ(GetPhyChNoOfMap(chModel, 3), CHCELUN_NONE);
    }
}

TEST(ChCeLunNo, LogicalCeOfTheModels) {
    _STR_CHANNEL_MODEL chModel;
    _STR_CE_MODEL ceModel;
    InitChannelModel(chModel);
    InitCeModel(ceModel);
    chModel.abyChannel[2] = 0;
    ceModel.abyCe[2][4] = 0;
    ceModel.abyCe[2][9] = 1;  // any value but 0xFF is present
    ceModel.abyCe[3][0] = 0;
    EXPECT_EQ(GetLogCeNoOfMap(2, chModel, ceModel, 4), 0);
    EXPECT_EQ(GetLogCeNoOfMap(2, chModel, ceModel, 9), 1);
    EXPECT_EQ(GetLogCeNoOfMap(2, chModel, ceModel, 5), 255);   // absent CE
    EXPECT_EQ(GetLogCeNoOfMap(3, chModel, ceModel, 0), 255);   // absent channel
    EXPECT_EQ(GetLogCeNoOfMap(8, chModel, ceModel, 0), 255);
    EXPECT_EQ(GetLogCeNoOfMap(2, chModel, ceModel, 16), 255);
}

TEST(ChCeLunNo, PowerOfTwoCeiling) {
    // Zero gives 1, a power of two gives itself, and other values go up to the next one, as 5 to
    // 8. Above 0x80000000 the next power would not fit in 32 bits, so the result stays there.
    const std::pair<DWORD, DWORD> cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024}, {16385, 32768}, {32768, 32768},
        {32769, 65536}, {65537, 131072}, {0x40000001, 0x80000000}, {0x80000000, 0x80000000},
        {0x80000001, 0x80000000}, {0xFFFFFFFF, 0x80000000},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(GetPowerOf2Ceil(value), want) << value;
}

}  // namespace
