// The scan stages' record operations on made-up records: SLC numbers and
// wear values out of a record, random bad marks and the inheritance gates.
#include "production/ScanRecordOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "common/LeBytes.h"
#include "drivemodel/DeviceInfo.h"
#include "common/SettingRecords.h"
#include "production/SlcBlkTable.h"
#include "tests/drivemodel/DevModelGen.h"

namespace {

// Only the four sizes are set here. A test that needs a die switched off adds it to the returned
// spec's offLun before calling Build.
devgen::Spec Grid(BYTE ch, BYTE ce, BYTE lun, WORD blocks) {
    devgen::Spec s;
    s.chNum = ch;
    s.ceNum = ce;
    s.lunNum = lun;
    s.blocks = blocks;
    return s;
}

// The threshold is a 16-bit value stored low byte first in bytes 7 and 8, so 100 is stored as 100,
// 0.
void SetThreshold(_STR_DEVICE_INFO& info, WORD t) {
    info.threshold[7] = static_cast<BYTE>(t);
    info.threshold[8] = static_cast<BYTE>(t >> 8);
}

// Counts the blocks flagged 0xFD, the value MarkRandomBadBlocks writes. The die must have a
// record, since the pointer is used without a null check.
std::size_t Marks(const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce, BYTE lun) {
    std::size_t n = 0;
    for (const auto& b : GetLunDevInfo(&info, ch, ce, lun)->blocks) n += b.byFlag == 0xFD;
    return n;
}

// Covers the way from the record into the table, and what is left in the table when the walk stops
// halfway.
TEST(ScanRecordOps, SlcNumbersLandAtTheirDieAndStopAtABadOne) {
    _STR_DEVICE_INFO rec;
    devgen::Build(rec, Grid(2, 3, 2, 10));
    ForEachPopulated(&rec, [&](BYTE ch, BYTE ce, BYTE lun) {
        // The largest number is 1 * 3 + 2 + 1 = 6, below the 10 blocks of a LUN, so the first walk
        // accepts every die.
        GetLunDevInfo(&rec, ch, ce, lun)->wSlcBlkNo = static_cast<WORD>(ch * 3 + ce + lun);
        return true;
    });
    CSlcBlkTable table;
    ASSERT_EQ(GetSlcBlkNoFromDevInfo(&rec, table), 1);
    std::array<BYTE, CSlcBlkTable::kBytes> img{};
    table.ToBytes(img.data());
    // A CE takes four slots and a channel 64, so channel 1, CE 2, LUN 1 sits at 64 + 2 * 4 + 1 =
    // 73, each slot being a 32-bit little-endian number.
    EXPECT_EQ(LeLoad32(img.data(), 73 * 4), 1u * 3 + 2 + 1) << "channel 1, CE 2, LUN 1";
    EXPECT_EQ(table.Get(0, 0, 0), 0u);

    // A number not below the block count stops the walk; earlier dies stay.
    table.Clear();
    // The walk reaches channel 1 only after all of channel 0. So (0, 2, 1) already holds its 3
    // when this die fails, while (1, 2, 1) keeps the zero left by Clear.
    GetLunDevInfo(&rec, 1, 0, 0)->wSlcBlkNo = 10;
    EXPECT_EQ(GetSlcBlkNoFromDevInfo(&rec, table), 0);
    EXPECT_EQ(table.Get(0, 2, 1), 3u);
    EXPECT_EQ(table.Get(1, 2, 1), 0u);
}

TEST(ScanRecordOps, WearTableTakesEnabledLunsInOrder) {
    _STR_DEVICE_INFO rec;
    devgen::Spec s = Grid(1, 2, 2, 1000);
    s.offLun = {{0, 0, 0}};  // CE 0: LUN 1 only
    devgen::Build(rec, s);
    // Steps of 4000 per CE and 2000 per LUN keep the value ranges apart, so a value read from the
    // table tells which block it came from. The null check skips the LUN that is off.
    for (BYTE ce = 0; ce < 2; ++ce)
        for (BYTE lun = 0; lun < 2; ++lun)
            if (CLunDevInfo* l = GetLunDevInfo(&rec, 0, ce, lun))
                for (auto& b : l->blocks) b.wWearCnt = static_cast<WORD>(ce * 4000 + lun * 2000 + b.wBlkNo);
    BufferTable table(3);  // replaced whole
    // Each LUN's part has 1024 entries although the records hold 1000 blocks. The 24 entries left
    // over at the end of a written part read 0xFFFF.
    const WORD blocks = 1024;
    ASSERT_EQ(BuildWearTabFromDevInfo(blocks, 2, &rec, table), 1);
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table[0].size(), 2u);
    const auto value = [&](BYTE ce, std::size_t i) { return LeLoad16(table[0][ce].data.data(), i * 2); };
    // 1024 entries for each of two LUNs at two bytes each make 4096 bytes. The length does not
    // shrink when a LUN is off.
    EXPECT_EQ(table[0][0].dwLen, blocks * 2u * 2);
    EXPECT_EQ(value(0, 0), 2000) << "LUN 1 first when LUN 0 is off";
    EXPECT_EQ(value(0, 999), 2999);
    for (std::size_t i = 1000; i < blocks; ++i) ASSERT_EQ(value(0, i), 0xFFFF) << i;
    EXPECT_EQ(value(0, blocks), 0) << "the second LUN's part stays unwritten";
    // With both LUNs on, LUN 1 starts at entry 1024, so entry 1029 is its block 5 and holds 6005.
    EXPECT_EQ(value(1, blocks + 5), 4000 + 2000 + 5);

    GetLunDevInfo(&rec, 0, 1, 1);
    // The model still has this LUN enabled, but its record is gone. That is an error, unlike a LUN
    // that is switched off, which is passed over.
    rec.lunRecords[0][1][1].reset();
    EXPECT_EQ(BuildWearTabFromDevInfo(blocks, 2, &rec, table), 0);
}

TEST(ScanRecordOps, RandomMarksOnASelectedDie) {
    _STR_DEVICE_INFO rec;
    devgen::Build(rec, Grid(2, 2, 2, 64));
    SetThreshold(rec, 100);
    // The braces name channel, CE and LUN of the one die to mark. Empty braces, as in the tests
    // below, spread the marks over the valid dies.
    ASSERT_EQ(MarkRandomBadBlocks(&rec, 10, {0, 0, 0}, 64, 2, 1234), 1);
    EXPECT_EQ(Marks(rec, 0, 0, 0), 10u);
    std::size_t elsewhere = 0;
    ForEachPopulated(&rec, [&](BYTE ch, BYTE ce, BYTE lun) {
        if (ch || ce || lun) elsewhere += Marks(rec, ch, ce, lun);
        return true;
    });
    EXPECT_EQ(elsewhere, 0u);
}

TEST(ScanRecordOps, RandomMarksSpreadOverFourDies) {
    // n = 4, N = 100: lo 12, hi 50; the last LUN takes what is left. A block
    // already marked (0xFD) lies above the threshold, so a repeated draw
    // moves on and every mark lands on a block of its own.
    std::map<std::size_t, int> lastCounts;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        _STR_DEVICE_INFO rec;
        devgen::Build(rec, Grid(1, 2, 2, 400));
        SetThreshold(rec, 100);
        ASSERT_EQ(MarkRandomBadBlocks(&rec, 100, {}, 400, 2, seed), 1);
        std::vector<std::size_t> per;
        ForEachPopulated(&rec, [&](BYTE ch, BYTE ce, BYTE lun) {
            per.push_back(Marks(rec, ch, ce, lun));
            return true;
        });
        ASSERT_EQ(per.size(), 4u);
        // Replays the spread: `left` is what remains of the 100 marks before each LUN. After 50
        // and 45 only 5 remain, so the third LUN may fall short of 12; the lower bound is
        // therefore checked only while at least 12 are left.
        std::size_t left = 100;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t want = std::min<std::size_t>(per[i], left);
            EXPECT_EQ(per[i], want) << seed << " LUN " << i << " beyond the remainder";
            if (left >= 12) {
                EXPECT_GE(per[i], 12u) << seed << " LUN " << i;
            }
            EXPECT_LE(per[i], 50u) << seed << " LUN " << i;
            left -= per[i];
        }
        // The last LUN has no upper bound of its own: after 12, 12 and 12 it takes 64, more than
        // the 50 allowed to the others.
        EXPECT_EQ(per[3], left) << seed;
        ++lastCounts[per[3]];
    }
    EXPECT_GT(lastCounts.size(), 5u) << "the seed drives the spread";

    _STR_DEVICE_INFO again;
    devgen::Build(again, Grid(1, 2, 2, 400));
    SetThreshold(again, 100);
    _STR_DEVICE_INFO same;
    devgen::Build(same, Grid(1, 2, 2, 400));
    SetThreshold(same, 100);
    // Two equal records and the same seed must give the same marks, so that a run can be repeated.
    MarkRandomBadBlocks(&again, 100, {}, 400, 2, 5);
    MarkRandomBadBlocks(&same, 100, {}, 400, 2, 5);
    for (std::size_t i = 0; i < 400; ++i)
        ASSERT_EQ(GetLunDevInfo(&again, 0, 1, 0)->blocks[i].byFlag, GetLunDevInfo(&same, 0, 1, 0)->blocks[i].byFlag);
}

TEST(ScanRecordOps, RandomMarkMovesToABlockAtOrBelowTheThreshold) {
    // Every block above the threshold but one: wherever the draw lands the
    // mark goes there (up from below it, down from above it).
    const struct {
        // Index of the one block that can be marked: the first, one in the middle and the last, so
        // the search has to work in both directions and up to both ends.
        std::size_t good;
    } cases[] = {{0}, {5}, {15}};
    for (const auto& c : cases) {
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            _STR_DEVICE_INFO rec;
            devgen::Build(rec, Grid(1, 1, 1, 16));
            SetThreshold(rec, 100);
            auto& blocks = GetLunDevInfo(&rec, 0, 0, 0)->blocks;
            for (auto& b : blocks) b.byFlag = 200;
            // Exactly the threshold, which still counts as markable; 200 does not.
            blocks[c.good].byFlag = 100;
            // Three marks are asked for but only one block can take one. Once it holds 0xFD (253)
            // it is above the threshold too, so the other two marks are dropped and the call still
            // returns 1.
            ASSERT_EQ(MarkRandomBadBlocks(&rec, 3, {}, 16, 1, seed), 1);
            for (std::size_t i = 0; i < blocks.size(); ++i)
                EXPECT_EQ(blocks[i].byFlag, i == c.good ? 0xFD : 200) << c.good << "/" << i;
        }
    }

    // No block at or below the threshold: nothing is marked, nothing fails.
    _STR_DEVICE_INFO rec;
    devgen::Build(rec, Grid(1, 1, 1, 16));
    SetThreshold(rec, 100);
    for (auto& b : GetLunDevInfo(&rec, 0, 0, 0)->blocks) b.byFlag = 200;
    EXPECT_EQ(MarkRandomBadBlocks(&rec, 5, {}, 16, 1, 9), 1);
    EXPECT_EQ(Marks(rec, 0, 0, 0), 0u);
}

TEST(ScanRecordOps, RandomMarksRefuseWhatTheyCannotSpread) {
    _STR_DEVICE_INFO empty;
    devgen::Build(empty, Grid(1, 1, 1, 8));
    empty.model.abyChannelOff[0] = DEV_POSITION_OFF;
    // The counts must be taken again after the only channel is switched off, so that the model
    // shows no valid die.
    CountValidChCeLun(empty.model, empty.model);
    EXPECT_EQ(MarkRandomBadBlocks(&empty, 5, {}, 8, 1, 1), 0) << "no valid die";

    _STR_DEVICE_INFO rec;
    devgen::Build(rec, Grid(1, 1, 2, 8));
    EXPECT_EQ(MarkRandomBadBlocks(&rec, 0, {}, 8, 2, 1), 1);
    EXPECT_EQ(Marks(rec, 0, 0, 0) + Marks(rec, 0, 0, 1), 0u);
    EXPECT_EQ(MarkRandomBadBlocks(&rec, 5, {}, 8, 4, 1), 0) << "LUN_OF_CHIP reaches a LUN without a record";
}

TEST(ScanRecordOps, PreviousVersionAndSizeGates) {
    std::array<BYTE, prevprod::kSize> record{};
    // Clears the record first so nothing of a longer earlier version remains, and cuts the text to
    // the field's length. The returned pointer is to the shared record, so the next call
    // overwrites what it shows.
    const auto withVersion = [&](const std::string& v) {
        record.fill(0);
        std::memcpy(record.data() + prevprod::kVersion, v.data(), std::min(v.size(), prevprod::kVersionLen));
        return record.data();
    };
    const struct {
        int kind;
        const char* sub;
        std::string stored;
        int want;
    } cases[] = {
        {7, "1.2", "V1.2.7", 1},
        {7, "1.2", "V1.3.0", 0},
        {5, "1.2", "V1.3.0", 1},                    // only kind 7 checks
        {7, "X", std::string(24, 'a') + "X", 0},   // read no further than 24 bytes
        {7, "aX", std::string(23, 'a') + "X", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckPrevVersion(c.kind, c.sub, withVersion(c.stored)), c.want) << c.stored;

    // The stored word counts from zero in units of 65536: (65535 + 1) * 65536 is 2^32, which would
    // wrap to 0 in 32 bits.
    EXPECT_EQ(prevprod::SizeWord(65535), std::uint64_t{1} << 32);
    EXPECT_EQ(CheckRwSizes(prevprod::SizeWord(65535), prevprod::SizeWord(0xFFFFFFFF), 0xFFFFFFFF), 1);
    // The smaller of the two sizes decides, and it is inclusive: word 0 stands for 65536, so 65537
    // is refused and 65536 passes, although word 9 would allow far more.
    EXPECT_EQ(CheckRwSizes(prevprod::SizeWord(0), prevprod::SizeWord(9), 65537), 0);
    EXPECT_EQ(CheckRwSizes(prevprod::SizeWord(0), prevprod::SizeWord(9), 65536), 1);
}

}  // namespace

namespace {

TEST(ScanRecordOps, LoopCountsDecideWhichRecordInherits) {
    const auto build = [](_STR_DEVICE_INFO& a, _STR_DEVICE_INFO& b) {
        devgen::Build(a, Grid(1, 1, 1, 6));
        devgen::Build(b, Grid(1, 1, 1, 6));
        // A's flags lie around the TLC threshold of 30 and B's around the SLC threshold of 10, one
        // below, one equal and one above. Each also has a 0xEF at a place where the other has 0.
        const BYTE fa[] = {0, 29, 30, 31, 0xEF, 5};
        const BYTE fb[] = {0xEF, 9, 10, 0, 0, 11};
        for (std::size_t i = 0; i < 6; ++i) {
            GetLunDevInfo(&a, 0, 0, 0)->blocks[i].byFlag = fa[i];
            GetLunDevInfo(&b, 0, 0, 0)->blocks[i].byFlag = fb[i];
        }
    };
    const auto flags = [](const _STR_DEVICE_INFO& r) {
        std::vector<BYTE> v;
        for (const auto& blk : GetLunDevInfo(&r, 0, 0, 0)->blocks) v.push_back(blk.byFlag);
        return v;
    };
    // The record whose loops ran is the source and the other one is rewritten whole: values below
    // the threshold become 0, even over an old 0xEF. With both loops set neither record changes
    // and only B's blocks at 10 or more are counted, here 10 and 11.
    const struct {
        BYTE slc, tlc;
        int result;
        DWORD count;
        std::vector<BYTE> wantA, wantB;
    } cases[] = {
        {0, 0, 0, 99, {0, 29, 30, 31, 0xEF, 5}, {0xEF, 9, 10, 0, 0, 11}},
        // TLC only: B is 0xFF exactly where A reaches 30 (0xEF included, as a value).
        {0, 3, 1, 3, {0, 29, 30, 31, 0xEF, 5}, {0, 0, 0xFF, 0xFF, 0xFF, 0}},
        // SLC only: A takes B's marks at 10; B's 0xEF is never counted.
        {2, 0, 1, 2, {0xFF, 0, 0xFF, 0, 0, 0xFF}, {0xEF, 9, 10, 0, 0, 11}},
        {2, 3, 1, 2, {0, 29, 30, 31, 0xEF, 5}, {0xEF, 9, 10, 0, 0, 11}},
    };
    for (const auto& c : cases) {
        _STR_DEVICE_INFO a, b;
        build(a, b);
        _STR_RDT_PARAM rdt{};
        rdt.SLC_LOOP = c.slc;
        rdt.TLC_LOOP = c.tlc;
        rdt.SLC_ECC_TH = 10;
        rdt.TLC_ECC_TH = 30;
        // A start value no case produces, so the row without loops shows that the count is left
        // unwritten.
        DWORD count = 99;
        EXPECT_EQ(InheritEccBadMarks(rdt, &b, &a, count), c.result) << int(c.slc) << "/" << int(c.tlc);
        EXPECT_EQ(count, c.count) << int(c.slc) << "/" << int(c.tlc);
        EXPECT_EQ(flags(a), c.wantA) << int(c.slc) << "/" << int(c.tlc);
        EXPECT_EQ(flags(b), c.wantB) << int(c.slc) << "/" << int(c.tlc);
    }
}

TEST(ScanRecordOps, CurrentThresholdsReplaceTheDrivesOnly) {
    _STR_RDT_PARAM drive{}, cur{};
    drive.SLC_LOOP = 4;
    drive.TLC_LOOP = 5;
    drive.SLC_ECC_TH = 1;
    drive.LED_MODE = 7;
    cur.SLC_LOOP = 9;
    // 300 and 301 do not fit in a byte, so a copy that narrowed the thresholds would show.
    cur.SLC_ECC_TH = 300;
    cur.TLC_ECC_TH = 301;
    cur.TEMP_TH = 3;
    cur.VDT_CNT_TH = 8;
    cur.READ_FAIL_CNT_TH_LUN = 6;
    cur.LED_MODE = 1;
    CopyCurRdtThresholds(drive, cur);
    EXPECT_EQ(drive.SLC_ECC_TH, 300);
    EXPECT_EQ(drive.TLC_ECC_TH, 301);
    EXPECT_EQ(drive.TEMP_TH, 3);
    EXPECT_EQ(drive.VDT_CNT_TH, 8);
    EXPECT_EQ(drive.READ_FAIL_CNT_TH_LUN, 6);
    EXPECT_EQ(drive.SLC_LOOP, 4) << "loop counts stay the drive's";
    EXPECT_EQ(drive.TLC_LOOP, 5);
    EXPECT_EQ(drive.LED_MODE, 7u);
}

}  // namespace

namespace {

TEST(ScanRecordOps, SlcNumbersBackIntoTheRecord) {
    _STR_DEVICE_INFO rec;
    devgen::Spec s = Grid(2, 2, 2, 10);
    s.offLun = {{1, 1, 0}};
    devgen::Build(rec, s);
    // Cleared first, so the 9 expected below can only have come from the table.
    GetLunDevInfo(&rec, 1, 1, 1)->wSlcBlkNo = 0;
    CSlcBlkTable table;
    table.Set(1, 1, 0, 7);  // for an off LUN: not taken
    table.Set(1, 1, 1, 9);  // block count - 1
    ASSERT_TRUE(SetDeviceSlcBlkNo(&rec, table));
    EXPECT_EQ(GetLunDevInfo(&rec, 1, 1, 1)->wSlcBlkNo, 9);
    EXPECT_EQ(GetLunDevInfo(&rec, 0, 0, 0)->wSlcBlkNo, 0);

    table.Set(1, 1, 1, 10);
    EXPECT_FALSE(SetDeviceSlcBlkNo(&rec, table)) << "the block count itself";
    GetLunDevInfo(&rec, 0, 1, 0)->blocks.clear();
    // Back to a valid number, so the refusal can only come from the LUN whose blocks were cleared:
    // with a block count of 0 not even number 0 is below it.
    table.Set(1, 1, 1, 0);
    EXPECT_FALSE(SetDeviceSlcBlkNo(&rec, table)) << "a LUN without blocks";

    // A fifth LUN has no slot of its own: refused rather than read from the next CE.
    _STR_DEVICE_INFO five;
    devgen::Build(five, Grid(1, 1, 5, 10));
    // With four slots per CE, LUN 4 of CE 0 would fall on the slot of CE 1, LUN 0.
    EXPECT_FALSE(SetDeviceSlcBlkNo(&five, CSlcBlkTable{}));
}

TEST(ScanRecordOps, WearValuesRoundTripThroughTheTable) {
    _STR_DEVICE_INFO src, dst;
    devgen::Spec s = Grid(2, 2, 2, 6);
    s.offLun = {{0, 1, 0}};
    devgen::Build(src, s);
    s.blocks = 4;  // fewer blocks: takes the front of its slice only
    devgen::Build(dst, s);
    // The value spells out its place: channel 1, CE 0, LUN 1, block 2 gives 1012.
    ForEachPopulated(&src, [&](BYTE ch, BYTE ce, BYTE lun) {
        for (auto& b : GetLunDevInfo(&src, ch, ce, lun)->blocks)
            b.wWearCnt = static_cast<WORD>(1000 * ch + 100 * ce + 10 * lun + b.wBlkNo);
        return true;
    });
    BufferTable wear;
    // Eight entries per LUN, more than either record has blocks. The same number must be passed
    // when reading back, as it sets where the second LUN's slice begins.
    ASSERT_EQ(BuildWearTabFromDevInfo(8, 2, &src, wear), 1);
    wear[1][1] = {};  // a CE without its entry: skipped
    ASSERT_TRUE(SetDeviceWearTab(8, &dst, wear));
    EXPECT_EQ(GetLunDevInfo(&dst, 0, 1, 1)->blocks[3].wWearCnt, 113) << "LUN 1 first when LUN 0 is off";
    EXPECT_EQ(GetLunDevInfo(&dst, 1, 0, 1)->blocks[2].wWearCnt, 1012);
    EXPECT_EQ(GetLunDevInfo(&dst, 1, 1, 0)->blocks[2].wWearCnt, 0);

    BufferTable empty;
    // A table without rows is no error, just as a missing entry is not.
    EXPECT_TRUE(SetDeviceWearTab(8, &dst, empty));

    // A slice past the entry's length is refused, not read.
    wear[0][0].dwLen = 8 * 2 + 3 * 2;
    EXPECT_FALSE(SetDeviceWearTab(8, &dst, wear));

    FreeBufferTable(wear);
    // The second call meets entries that are already released and must leave them empty.
    FreeBufferTable(wear);
    for (const auto& row : wear)
        for (const auto& e : row) EXPECT_TRUE(e.dwLen == 0 && e.data.empty());
}

}  // namespace
