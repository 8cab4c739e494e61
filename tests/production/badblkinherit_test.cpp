// The inheritance object's state: per-CE maps for the present pairs only,
// counters at 4 x channel + CE within their fixed width, the wear tables
// and the SLC block-number table.
#include "production/BadBlkInherit.h"

#include <gtest/gtest.h>

#include "drivemodel/ChCeModel.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"
#include "production/SlcBlkTable.h"
#include "tests/production/ProductionFixture.h"
#include "tests/drivemodel/DevModelGen.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/support/RdtInfoFiles.h"
#include "common/SettingRecords.h"
#include "drivemodel/DeviceInfo.h"
#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "production/ScanRecordOps.h"
#include "scan/AdvanceDataManager.h"
#include "common/SettingConf.h"
#include <functional>

namespace {

// ProductionTest has already put the N18A-2x2x2x4 drive on port 3, disk 7 when a test body starts;
// a test that needs another geometry calls UseDrive itself.
class BadBlkInheritTest : public prodtest::ProductionTest {};

TEST_F(BadBlkInheritTest, MapsForPresentPairsOnly) {
    UseDrive("N18A-4x2-gap", 3, 7);
    auto flash = devgen::FixtureFlash(drive->part.flashId);
    CBadBlkInherit inherit(flash.get(), &rec, nullptr, nullptr);
    // One map covers a whole CE: a byte per block, with the blocks of all its LUNs one after
    // another.
    const DWORD expect = DWORD{drive->part.blocks} * drive->part.lunsPerChip;
    for (BYTE ch = 0; ch < 8; ++ch) {
        for (BYTE ce = 0; ce < 16; ++ce) {
            // Both models must agree: a CE marked present on an absent channel still gets no map.
            const bool present = rec.tChannelModel.abyChannel[ch] != CHCE_MODEL_ABSENT &&
                                 rec.tCeModel.abyCe[ch][ce] != CHCE_MODEL_ABSENT;
            EXPECT_EQ(inherit.MapLength(ch, ce), present ? expect : 0u) << int(ch) << "/" << int(ce);
            EXPECT_EQ(inherit.BadBlkMap(ch, ce) != nullptr, present);
            if (present) {
                // Reading the last byte shows that the map has its full length and starts out
                // cleared.
                EXPECT_EQ(inherit.BadBlkMap(ch, ce)[expect - 1], 0);
            }
        }
    }
    EXPECT_EQ(inherit.MapLength(2, 0), 0u) << "channel 2 is absent on this drive";
    EXPECT_EQ(inherit.BadBlkMap(8, 0), nullptr);
    EXPECT_TRUE(inherit.DataDir().empty());

    // Without a flash configuration nothing is sized.
    CBadBlkInherit bare(nullptr, &rec, nullptr, nullptr);
    EXPECT_EQ(bare.MapLength(0, 0), 0u);
}

TEST_F(BadBlkInheritTest, CountersKeepToTheirWidth) {
    CBadBlkInherit inherit(nullptr, nullptr, nullptr, nullptr);
    inherit.SetBadBlkCount(3, 3, 7);
    inherit.SetBadSuperBlkCount(1, 2, 9);
    inherit.SetBadBlkCount(4, 0, 5);  // past the 4 x 4 counters: ignored
    // CE 4 of channel 0 would land on slot 4 x 0 + 4 = 4, which is inside the array but belongs to
    // channel 1, CE 0. Channel and CE must therefore be checked separately, not just the computed
    // slot.
    inherit.SetBadBlkCount(0, 4, 5);
    EXPECT_EQ(inherit.BadBlkCount(3, 3), 7u);
    EXPECT_EQ(inherit.BadSuperBlkCount(1, 2), 9u);
    // The value 9 went to the super-block counter of this same pair, so the two kinds of counter
    // must not share storage.
    EXPECT_EQ(inherit.BadBlkCount(1, 2), 0u);
    EXPECT_EQ(inherit.BadBlkCount(4, 0), 0u);
    EXPECT_EQ(inherit.BadBlkCount(0, 4), 0u);
    EXPECT_EQ(inherit.BadBlkCount(0, 0), 0u);

    // Row 0 stays empty while row 1 has three entries: rows may differ in length, and lookups have
    // to allow for that.
    BufferTable wear(2);
    wear[1].resize(3);
    wear[1][2].dwLen = 4;
    wear[1][2].data = {1, 2, 3, 4};
    inherit.SetWearTables(wear);
    ASSERT_NE(scan::RdtTableEntry(inherit.WearTables(), 1, 2), nullptr);
    EXPECT_EQ(inherit.WearTables()[1][2].data[3], 4);
}

TEST(SlcBlkTable, IndexAndImage) {
    CSlcBlkTable t;
    EXPECT_TRUE(t.Set(7, 15, 3, 0xA1B2C3D4));
    EXPECT_TRUE(t.Set(1, 2, 3, 11));
    // Each of the next three calls puts one index just past its range: channels end at 7, CEs at
    // 15 and LUNs at 3.
    EXPECT_FALSE(t.Set(8, 0, 0, 1));
    EXPECT_FALSE(t.Set(0, 16, 0, 1));
    EXPECT_FALSE(t.Set(0, 0, 4, 1));
    EXPECT_EQ(t.Get(0, 0, 4), 0u);
    std::array<BYTE, CSlcBlkTable::kBytes> img{};
    t.ToBytes(img.data());
    // channel x 64 + CE x 4 + LUN, four bytes each, little-endian.
    EXPECT_EQ(img[4 * (1 * 64 + 2 * 4 + 3)], 11);
    // Channel 7, CE 15, LUN 3 is entry 7 x 64 + 15 x 4 + 3 = 511, the last one, so its lowest byte
    // starts four bytes before the end of the image.
    EXPECT_EQ(img[CSlcBlkTable::kBytes - 4], 0xD4);
    EXPECT_EQ(img[CSlcBlkTable::kBytes - 1], 0xA1);
    CSlcBlkTable back;
    back.FromBytes(img.data());
    EXPECT_EQ(back.Get(7, 15, 3), 0xA1B2C3D4u);
    EXPECT_EQ(back.Get(1, 2, 3), 11u);
}

// Two channels of two CEs of two LUNs, `blocks` blocks each; ch 1 CE 1 off.
void Grid(_STR_DEVICE_INFO& info, WORD blocks) {
    devgen::Spec s;
    s.chNum = 2;
    s.ceNum = 2;
    s.lunNum = 2;
    s.offCe = {{1, 1}};
    s.blocks = blocks;
    devgen::Build(info, s);
}

// The LUN record is dereferenced without a check, so callers must name a die that the record
// holds.
std::vector<BYTE> Flags(const _STR_DEVICE_INFO& info, BYTE ch, BYTE ce, BYTE lun) {
    std::vector<BYTE> out;
    for (const auto& b : GetLunDevInfo(&info, ch, ce, lun)->blocks) out.push_back(b.byFlag);
    return out;
}

// Surplus values are dropped, and blocks beyond the end of v keep the flag they had.
void SetFlags(_STR_DEVICE_INFO& info, BYTE ch, BYTE ce, BYTE lun, const std::vector<BYTE>& v) {
    auto& blocks = GetLunDevInfo(&info, ch, ce, lun)->blocks;
    for (std::size_t i = 0; i < v.size() && i < blocks.size(); ++i) blocks[i].byFlag = v[i];
}

TEST(InheritRecordOps, EccMarksCopiedAtThresholdAndCounted) {
    _STR_DEVICE_INFO a, b;
    Grid(a, 6);
    Grid(b, 5);  // one block shorter: the copy stops at the shorter record
    // With the low byte 0x1E = 30 as threshold, 0 and 29 become 0, while 30, 31 and 0xEF become
    // 0xFF. The sixth value, 200, has no block to go to in b.
    SetFlags(a, 0, 1, 1, {0, 29, 30, 31, 0xEF, 200});
    SetFlags(b, 0, 1, 1, {7, 7, 7, 7, 7});
    // These flags must be cleared: the copy overwrites the target with 0 where the source is below
    // the threshold, and does not merely add marks.
    SetFlags(b, 1, 0, 0, {0xEF, 0xEF, 0xEF, 0xEF, 0xEF});
    // The TLC threshold is 16 bits; only its low byte takes part in the copy.
    EXPECT_EQ(CopyEccBadMarks(&b, 0x011E, &a), 1);
    EXPECT_EQ(Flags(b, 0, 1, 1), (std::vector<BYTE>{0, 0, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Flags(b, 1, 0, 0), (std::vector<BYTE>{0, 0, 0, 0, 0}));

    // Together with the three 0xFF marks left on channel 0, CE 1, LUN 1 by the copy, these flags
    // are what the counts below work on.
    SetFlags(b, 1, 0, 1, {0xEF, 0xEF, 240, 30, 29});
    // 0xEF is never counted, not even with threshold 0.
    const struct {
        WORD t;
        DWORD want;
    } cases[] = {{30, 3 + 2}, {0xFF, 3}, {0x100, 0}, {0, 6 * 5 - 2}};
    // Threshold 30 finds the three 0xFF marks plus 240 and 30. With 0, all 6 present LUNs x 5
    // blocks count except the two 0xEF. 0x100 finds none, so counting compares the full 16 bits,
    // unlike the copy.
    for (const auto& c : cases) EXPECT_EQ(CountBadBlocks(&b, c.t), c.want) << c.t;
}

TEST(InheritRecordOps, ListedBlocksOnlyOnPresentDiesWithinTheFlash) {
    _STR_DEVICE_INFO rec;
    Grid(rec, 8);
    GetLunDevInfo(&rec, 0, 0, 1)->blocks[3].byFlag = 5;
    rec.model.Lun(1, 0).abyLunOff[1] = DEV_POSITION_OFF;  // off, though it has a record
    _STR_FLASH_PARAM p{};
    // Fewer than the 8 blocks in the record, so the flash's limit and the record's own length can
    // be told apart.
    p.wBlockOfLun = 6;
    p.byLunOfChip = 2;
    using inherit::MakeRunTimeEntry;
    const std::vector<inherit::RunTimeEntry> list = {
        MakeRunTimeEntry(0, 0, 1, 3),  // marked
        MakeRunTimeEntry(1, 0, 0, 5),  // marked: last block within the flash
        MakeRunTimeEntry(1, 0, 0, 6),  // at the flash's blocks per LUN
        MakeRunTimeEntry(2, 0, 0, 0),  // channel beyond the record
        MakeRunTimeEntry(1, 1, 0, 0),  // CE off
        MakeRunTimeEntry(0, 2, 0, 0),  // CE beyond the channel's count
        MakeRunTimeEntry(0, 0, 2, 0),  // LUN beyond LUN_OF_CHIP
        MakeRunTimeEntry(1, 0, 1, 0),  // LUN off
    };
    // Entries that name no usable block are skipped without turning the result into a failure.
    EXPECT_EQ(MarkListedBlocks(&rec, p, list), 1);
    EXPECT_EQ(CountBadBlocks(&rec, 0xFF), 2u);
    // The earlier flag 5 is replaced outright, not kept or combined.
    EXPECT_EQ(GetLunDevInfo(&rec, 0, 0, 1)->blocks[3].byFlag, 0xFF);
    EXPECT_EQ(GetLunDevInfo(&rec, 1, 0, 0)->blocks[5].byFlag, 0xFF);
    // Block 6 exists in the record but lies past the flash's 6 blocks per LUN, so it stays
    // unmarked.
    EXPECT_EQ(GetLunDevInfo(&rec, 1, 0, 0)->blocks[6].byFlag, 0);
    // The block number has to survive in 16 bits; one byte would return 0xEF.
    EXPECT_EQ(inherit::RunTimeBlock(MakeRunTimeEntry(0, 0, 0, 0xBEEF)), 0xBEEF);
}

class InheritFilesTest : public testsupport::ToolRootTest {
  protected:
    std::string Folder() const { return root.Host() + "/scan"; }
};

TEST_F(InheritFilesTest, MaxSlcBlkFillsWhatTheFileHolds) {
    std::array<BYTE, 2048> buf{};
    // A filler that tells bytes the load wrote, zeros included, from bytes it left alone.
    buf.fill(0xAA);
    EXPECT_EQ(LoadMaxSlcBlk(Folder(), 2048, buf.data()), 1) << "a missing file is no failure";
    EXPECT_EQ(buf[0], 0xAA);
    // There is still no file here, and a missing file passed just above, so this failure comes
    // from the length alone.
    EXPECT_EQ(LoadMaxSlcBlk(Folder(), 511, buf.data()), 0);

    // Only 6 bytes are written: the first value in full as 44 33 22 11, then the low half of the
    // second, 07 00.
    testsupport::WriteMaxSlcBlk(Folder(), {0x11223344, 7}, 6);
    EXPECT_EQ(LoadMaxSlcBlk(Folder(), 2048, buf.data()), 1);
    EXPECT_EQ(buf[0], 0x44);
    EXPECT_EQ(buf[3], 0x11);
    EXPECT_EQ(buf[4], 7);
    EXPECT_EQ(buf[5], 0);
    EXPECT_EQ(buf[6], 0xAA) << "past a short file the table stays as it was";
    EXPECT_EQ(buf[2047], 0xAA);
}

TEST_F(InheritFilesTest, WearTablesAllOrNothing) {
    _STR_DEVICE_INFO rec;
    Grid(rec, 4);
    const WORD blocks = 4;
    const BYTE luns = 2;
    // The pairs Grid leaves switched on; channel 1, CE 1 is off and gets no file.
    const std::vector<std::pair<int, int>> present = {{0, 0}, {0, 1}, {1, 0}};
    // Writes a good file of 8 words for each present CE, 4 blocks x 2 LUNs, or 16 bytes. Calling
    // it again repairs whatever an earlier case damaged.
    const auto writeAll = [&] {
        for (auto [ch, ce] : present)
            testsupport::WriteWearTab(Folder(), ch, ce, {WORD(ch), WORD(ce), 3, 4, 5, 6, 7, 0xFFFF});
    };
    writeAll();
    BufferTable t;
    ASSERT_EQ(LoadWearTabs(Folder(), &rec, blocks, luns, t), 1);
    ASSERT_EQ(t.size(), 2u);
    ASSERT_EQ(t[1].size(), 2u);
    EXPECT_EQ(scan::RdtTableEntry(t, 1, 1), nullptr) << "CE off";
    const scan::RdtRecordEntry* e = scan::RdtTableEntry(t, 1, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dwLen, 16u);
    // The first word is the channel number, 1, stored low byte first; the last word is 0xFFFF, so
    // byte 15 is 0xFF.
    EXPECT_EQ(e->data[0], 1);
    EXPECT_EQ(e->data[15], 0xFF);

    // Each failure that trusts nothing of the table.
    const struct {
        const char* what;
        bool remove;
        std::vector<WORD> values;
        // The length the file declares, which may differ from the bytes it holds. Four words are 8
        // bytes but declare 10; nine words declare their true 18, which is over the 16 that 4
        // blocks x 2 LUNs allow.
        long long length;
    } emptying[] = {
        {"missing file", true, {}, -1},
        {"length above the bytes in the file", false, {1, 2, 3, 4}, 10},
        {"length above the blocks' size", false, std::vector<WORD>(9, 1), 18},
    };
    for (const auto& c : emptying) {
        writeAll();
        if (c.remove) {
            std::filesystem::remove(plat::ToHostPath(inherit::WearTabPath(Folder(), 0, 1)));
        } else {
            testsupport::WriteWearTab(Folder(), 0, 1, c.values, "WEAR", c.length);
        }
        t.clear();
        // The damaged file belongs to channel 0, CE 1, while the one for CE 0 is good. The table
        // must still come back empty, with nothing kept from the good file.
        EXPECT_EQ(LoadWearTabs(Folder(), &rec, blocks, luns, t), 0) << c.what;
        EXPECT_TRUE(t.empty()) << c.what;
    }

    writeAll();
    // The table is empty from the last case, so the entry found for channel 0, CE 0 was read by
    // this very load. A caller must go by the result, because a filled table does not mean
    // success.
    testsupport::WriteWearTab(Folder(), 0, 1, {1, 2}, "WAER");
    EXPECT_EQ(LoadWearTabs(Folder(), &rec, blocks, luns, t), 0);
    EXPECT_NE(scan::RdtTableEntry(t, 0, 0), nullptr) << "a wrong tag keeps what was read before it";
}

TEST(InheritRecordOps, BufferTableCopyIsIndependent) {
    BufferTable src(2);
    src[1].resize(2);
    src[1][1] = {3, {1, 2, 3, 4}};  // a buffer longer than its length
    // Larger than the source on purpose: the copy has to shrink it to 2 rows, not just fill the
    // first ones.
    BufferTable dst(5);
    CopyBufferTable(src, dst);
    ASSERT_EQ(dst.size(), 2u);
    ASSERT_EQ(dst[1].size(), 2u);
    // Only dwLen bytes are copied, so the fourth byte of the source buffer is left behind.
    EXPECT_EQ(dst[1][1].data, (std::vector<BYTE>{1, 2, 3}));
    src[1][1].data[0] = 9;
    EXPECT_EQ(dst[1][1].data[0], 1);

    CBadBlkInherit inherit(nullptr, nullptr, nullptr, nullptr);
    inherit.SetWearTabs(dst);
    // Freeing empties the entries but keeps the rows. The object must hold its own copy, or its
    // wear table would be emptied along with dst.
    FreeBufferTable(dst);
    EXPECT_EQ(dst[1][1].dwLen, 0u);
    EXPECT_TRUE(dst[1][1].data.empty());
    EXPECT_EQ(dst.size(), 2u);
    EXPECT_EQ(inherit.WearTables()[1][1].data, (std::vector<BYTE>{1, 2, 3}));
}

TEST_F(BadBlkInheritTest, CountByCeFromBothRecords) {
    auto flash = std::make_unique<CBaseFlashConf>("0000000000AA", "", "", "", "");
    flash->m_tFlashParam.wBlockOfLun = 6;
    flash->m_tFlashParam.wExtendBlockOfLun = 0;
    flash->m_tFlashParam.byLunOfChip = 2;
    std::fill(std::begin(rec.tChannelModel.abyChannel), std::end(rec.tChannelModel.abyChannel), CHCE_MODEL_ABSENT);
    for (auto& row : rec.tCeModel.abyCe) std::fill(std::begin(row), std::end(row), CHCE_MODEL_ABSENT);
    // Any value other than CHCE_MODEL_ABSENT marks a position as present, so 0 switches it on.
    rec.tChannelModel.abyChannel[0] = 0;
    rec.tCeModel.abyCe[0][0] = 0;
    rec.tCeModel.abyCe[0][1] = 0;
    CBadBlkInherit inherit(flash.get(), &rec, nullptr, nullptr);

    _STR_DEVICE_INFO a, b;
    devgen::Spec s;
    s.chNum = 1;
    s.ceNum = 2;
    s.lunNum = 2;
    s.blocks = 6;
    devgen::Build(a, s);
    s.blocks = 5;  // B lacks block 5: it counts as 0xFF there
    devgen::Build(b, s);
    SetFlags(a, 0, 0, 0, {40, 0, 0, 40, 0, 0});  // TLC: blocks 0 and 3
    SetFlags(b, 0, 0, 1, {0, 20, 0, 0, 0});      // SLC: block 1, and 5 (absent)

    _STR_RDT_PARAM rdt{};
    rdt.SLC_LOOP = 1;
    rdt.TLC_LOOP = 2;
    rdt.SLC_ECC_TH = 20;
    rdt.TLC_ECC_TH = 40;
    // Record a is held against the TLC threshold and b against the SLC one; a block bad in either
    // is marked. LUN 1 starts at map byte 6, so its blocks 1 and 5 are bytes 7 and 11, next to
    // bytes 0, 3 and 5 from LUN 0.
    inherit.CountBadBlkByCe(&a, &b, rdt, 2);
    const BYTE* map = inherit.BadBlkMap(0, 0);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::vector<BYTE>(map, map + 12),
              (std::vector<BYTE>{0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0xFF}));
    EXPECT_EQ(inherit.BadBlkCount(0, 0), 5u);
    // LUN 0: super blocks 0, 1 and 2; LUN 1: super blocks 0 and 2. Each adds the planes.
    EXPECT_EQ(inherit.BadSuperBlkCount(0, 0), 5u * 2);
    EXPECT_EQ(inherit.BadBlkCount(0, 1), 2u) << "only block 5, absent from B, on both LUNs";

    // A loop count of 0 switches its threshold off; recounting starts from 0.
    rdt.SLC_LOOP = 0;
    inherit.CountBadBlkByCe(&a, &b, rdt, 2);
    // Without the SLC side only blocks 0 and 3 of record a remain. They lie in super blocks 0 and
    // 1, and at 2 planes each that gives 4.
    EXPECT_EQ(inherit.BadBlkCount(0, 0), 2u);
    EXPECT_EQ(inherit.BadSuperBlkCount(0, 0), 4u);
    EXPECT_EQ(inherit.BadBlkCount(0, 1), 0u);
    // Block 5 was marked for being absent from b, which no longer counts; the old 0xFF must be
    // gone from the map too.
    EXPECT_EQ(inherit.BadBlkMap(0, 0)[5], 0);
}

// Channels 0 and 2 present (ordinals 0 and 1), two CEs on each, 2 LUNs per chip.
struct TabBlkIndex {
    // Raw images of the two tables, zeroed so that every list count starts at 0 and a test fills
    // in just what it needs.
    std::vector<BYTE> index = std::vector<BYTE>(inherit::kIndexSize, 0);
    std::vector<BYTE> bindMap = std::vector<BYTE>(inherit::kBindMapSize, 0);
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    std::unique_ptr<CBaseFlashConf> flash = std::make_unique<CBaseFlashConf>("0000000000AA", "", "", "", "");

    TabBlkIndex() {
        std::fill(std::begin(ch.abyChannel), std::end(ch.abyChannel), CHCE_MODEL_ABSENT);
        for (auto& row : ce.abyCe) std::fill(std::begin(row), std::end(row), CHCE_MODEL_ABSENT);
        ch.byChannelNum = 2;
        ce.byCeNum = 2;
        // The gap at channel 1 makes ordinal and channel number differ: ordinal 1 is channel 2, so
        // mixing them up shows in the results.
        for (BYTE c : {0, 2}) {
            ch.abyChannel[c] = 0;
            ce.abyCe[c][0] = ce.abyCe[c][1] = 0;
        }
        flash->m_tFlashParam.byLunOfChip = 2;
    }
    // Appends one entry as the collector reads it: ordinal, logical LUN, then the plane group in
    // two little-endian bytes.
    void Add(std::size_t list, BYTE ordinal, BYTE logLun, WORD block) {
        const inherit::TabBlkList& l = inherit::kTabBlkLists[list];
        // The count byte gives the next free entry and is raised in the same step: with 2 entries
        // present, the new one starts 8 bytes into the list. Room is not checked here.
        const std::size_t at = l.entries + 4 * index[l.count]++;
        index[at] = ordinal;
        index[at + 1] = logLun;
        LeStore16(index.data(), at + 2, block);
    }
    int Collect(std::vector<inherit::RunTimeEntry>& out, bool withBindMap = true, BYTE planes = 2,
                std::string* why = nullptr) {
        // 100 is the number of blocks per LUN that can be addressed directly. Divided by the
        // planes it gives the first group that must go through the bind map, 50 with 2 planes.
        return inherit::CollectTabBlkEntries(index.data(), withBindMap ? bindMap.data() : nullptr, ch, ce, flash.get(), 100,
                                    planes, out, why);
    }
};

// Turns entries into channel, CE, LUN and block as plain numbers, which compare easily and print
// readably when a test fails.
std::vector<std::array<int, 4>> Plain(const std::vector<inherit::RunTimeEntry>& v) {
    std::vector<std::array<int, 4>> out;
    for (const auto& e : v) out.push_back({e[0], e[1], e[2], inherit::RunTimeBlock(e)});
    return out;
}

TEST(InheritTabBlocks, DirectAndBoundBlocksInListOrder) {
    TabBlkIndex t;
    // Limit 100 / 2 = 50 plane groups. Logical LUN 3 of ordinal 1 is CE 1, LUN 1 of channel 2.
    t.Add(0, 0, 0, 49);   // last direct group
    t.Add(0, 0, 1, 51);   // bound: second group above the limit
    t.Add(0, 1, 3, 7);
    t.Add(0, 2, 0, 0);    // ordinal 2: no such channel, passed over
    // The start positions begin at byte 12, two bytes per slot, with four slots for each ordinal.
    LeStore16(t.bindMap.data(), 12 + 2 * (4 * 0 + 1), 10);  // slot of ordinal 0, LUN 1 starts at 10
    // The block numbers begin at byte 44, two bytes each. Group 51 is 51 - 50 = 1 above the limit,
    // so its position is 10 + 1 x 2 planes = 12, and the pair 12 and 13 names its blocks.
    LeStore16(t.bindMap.data(), 44 + 2 * 12, 900);
    LeStore16(t.bindMap.data(), 44 + 2 * 13, 901);
    std::vector<inherit::RunTimeEntry> out;
    // A direct group g covers blocks 2g and 2g + 1: group 49 gives 98 and 99, group 7 gives 14 and
    // 15. Logical LUN 3 splits by the 2 LUNs per chip into CE 1, LUN 1. The entry for ordinal 2
    // yields nothing but does not fail the call.
    ASSERT_EQ(t.Collect(out), 1);
    EXPECT_EQ(Plain(out), (std::vector<std::array<int, 4>>{
                              {0, 0, 0, 98}, {0, 0, 0, 99}, {0, 0, 1, 900}, {0, 0, 1, 901}, {2, 1, 1, 14}, {2, 1, 1, 15}}));
}

TEST(InheritTabBlocks, RefusesWhatDoesNotFit) {
    const struct {
        const char* what;
        std::function<void(TabBlkIndex&)> setup;
        bool bindMap;
        // Zero planes has to be refused before the block limit is divided by it.
        BYTE planes;
    } cases[] = {
        {"bound block without a bind map", [](TabBlkIndex& t) { t.Add(0, 0, 0, 50); }, false, 2},
        {"list count above its room",
         [](TabBlkIndex& t) { t.index[inherit::kTabBlkLists[0].count] = inherit::kTabBlkListRoom + 1; }, true, 2},
        {"bind-map slot outside the map",
         [](TabBlkIndex& t) {
             // Four channels of three CEs: ordinal 3, logical LUN 4 is a real die, slot 16.
             for (BYTE c = 0; c < 4; ++c) {
                 t.ch.abyChannel[c] = 0;
                 for (BYTE e = 0; e < 3; ++e) t.ce.abyCe[c][e] = 0;
             }
             // Three CEs of 2 LUNs make 6 logical LUNs, so LUN 4 is valid here. Its slot is 4 x 3
             // + 4 = 16, though, and the 16 slots between bytes 12 and 44 end at 15.
             t.ch.byChannelNum = 4;
             t.ce.byCeNum = 3;
             t.Add(0, 3, 4, 60);
         },
         true, 2},
        {"bind-map position outside the map",
         [](TabBlkIndex& t) {
             t.Add(0, 0, 0, 60);
             // Group 60 is 10 above the limit, so its position is 2550 + 10 x 2 = 2570, past the
             // 2560 entries although the start itself is inside.
             LeStore16(t.bindMap.data(), 12, 2550);
         },
         true, 2},
        {"no planes", [](TabBlkIndex&) {}, true, 0},
    };
    for (const auto& c : cases) {
        // A fresh index for each case, because the setups change the models as well as the tables.
        TabBlkIndex t;
        c.setup(t);
        std::vector<inherit::RunTimeEntry> out;
        std::string why;
        EXPECT_EQ(t.Collect(out, c.bindMap, c.planes, &why), 0) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    // Position 2549 + 2 planes still fits the 2560 entries.
    TabBlkIndex edge;
    edge.Add(0, 0, 0, 50);
    // Group 50 is the first bound one, so nothing is added to the start: it uses positions 2558
    // and 2559, the last two of the map.
    LeStore16(edge.bindMap.data(), 12, 2558);
    std::vector<inherit::RunTimeEntry> out;
    EXPECT_EQ(edge.Collect(out), 1);
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(BadBlkInheritTest, NoProducedDriveRecordsItsCode) {
    // Declared before the object that is handed its address, so it is destroyed after it.
    CErrorCode err;
    CBadBlkInherit inherit(nullptr, &rec, nullptr, &err);
    std::vector<inherit::RunTimeEntry> out{inherit::MakeRunTimeEntry(0, 0, 0, 1)};
    EXPECT_EQ(inherit.GetRunTimeInfo(nullptr, out), 0);
    // Checked before the second query runs, so the code and key come from GetRunTimeInfo.
    EXPECT_EQ(err.GetLastErrorCode(), 25);
    EXPECT_EQ(err.GetFirstErrorKey(), "drenvik");
    std::array<BYTE, prevprod::kSize> record{};
    EXPECT_EQ(inherit.GetPrevProductionInfo(nullptr, record.data()), 0);
}

}  // namespace

namespace {

// The two gates of the inheritance stage over the previous-production record
// the advance-data manager holds (no drive index to read).
TEST_F(BadBlkInheritTest, GatesReadThePreviousProductionRecord) {
    CTarqAdvanceDataManager adv(0, nullptr);
    std::array<BYTE, prevprod::kSize> record{};
    // Builds a whole record from zero each time, so nothing of an earlier version text stays
    // behind. The two size words take 64 bits and the G0 word 32.
    const auto store = [&](DWORD w1, DWORD w2, DWORD g0, const std::string& version) {
        record.fill(0);
        LeStore64(record.data(), prevprod::kV1, prevprod::SizeWord(w1));
        LeStore64(record.data(), prevprod::kV2, prevprod::SizeWord(w2));
        LeStore32(record.data(), prevprod::kG0, g0);
        std::copy(version.begin(), version.end(), record.begin() + prevprod::kVersion);
        adv.SetBlock48(record);
    };
    // Both size words are below this G0 word, so a comparison would fail; passing with the option
    // off shows that none is made.
    store(0, 0, 0x7FFFFFFF, "");
    SetUserCfg("OPTION", "RW_CHECK", "0");
    EXPECT_EQ(GetRwCheckCfg(nullptr, &adv), 1) << "switched off: nothing is compared";
    // 256 is 0x100 and its low byte is 0, so the check stays off although the number is not zero.
    SetUserCfg("OPTION", "RW_CHECK", "256");
    EXPECT_EQ(GetRwCheckCfg(nullptr, &adv), 1) << "only the low byte switches";
    SetUserCfg("OPTION", "RW_CHECK", "1");
    EXPECT_EQ(GetRwCheckCfg(nullptr, &adv), 0);
    // 65535 becomes a size word of 2^32. Cut to 32 bits it would be 0 and fall below the G0 word,
    // so the comparison has to keep all 64 bits.
    store(65535, 65535, 0xFFFFFFFF, "");
    EXPECT_EQ(GetRwCheckCfg(nullptr, &adv), 1) << "2^32 is below no 32-bit word";
    // The first size word is again 2^32 and passes, so the refusal is due to the second one alone.
    store(65535, 0, 65537, "");
    EXPECT_EQ(GetRwCheckCfg(nullptr, &adv), 0) << "either word below the G0 word";

    Conf()->SetScanType(7);
    const std::string sub = Conf()->GetSubVer();
    ASSERT_FALSE(sub.empty());
    // With scan type 7 set, the version in the record has to match "V", the sub-version and ".7".
    store(0, 0, 0, "V" + sub + ".7");
    EXPECT_EQ(CheckPrevVersion(&adv), 1);
    store(0, 0, 0, "other");
    EXPECT_EQ(CheckPrevVersion(&adv), 0);
    // The record still holds "other", which was just refused under type 7; under type 1 the same
    // text passes.
    Conf()->SetScanType(1);
    EXPECT_EQ(CheckPrevVersion(&adv), 1);
}

}  // namespace
