/*
 * Exercises the steps that fill the regions of the 8296-byte image and the separate 1024-byte G0
 * record, one input structure per step. Builder functions supply an input that the step accepts; a
 * test then changes a few fields and checks the bytes written, or that the step refuses. A step's
 * result carries both a success flag and a reason text, and the text may also be set on success,
 * as a note. Several tests first fill the image with a marker byte, to show that a step stays
 * inside its region and really writes the zeros expected of it.
 */
#include "OfficialAlg/udp/UdpRegions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "deviceio/TarqTableBlock.h"
#include "flashconf/FDL.h"
#include "flashconf/McuConf.h"
#include "tests/support/TempToolRoot.h"

namespace {

using namespace UdpG3;

UDP_HEADER_INPUT HeaderInput() {
    UDP_HEADER_INPUT in;
    in.mcuType = 3;
    in.mpVer = "8.V8.3.17";
    in.productionDate = "2024-03-09";
    // Distinct values make a mix-up visible. Word 0 goes to offset 44 and word 4 to 152; words 1,
    // 2 and 3 go to 224, 220 and 228 and their sum, 10 + 20 + 30 = 60, to 148.
    in.zoneCnt.words = {5, 10, 20, 30, 40};
    in.zoneCnt.byClose = 0x5A;
    in.dwLunBlkCnt = 944;  // p2 = 1024
    in.dwRealPageOfBlk = 256;
    in.byPlanes = 2;
    in.wCustomerInfo = 0x1234;
    in.dwSecCap = 1000000;
    in.flashName = "2CC41832A200";
    in.flashSelect = "0,512,B27A_512Gb_QLC(BGA132),B27A";
    return in;
}

TEST(UdpHeader, FieldsOfATypicalDrive) {
    UDP_HEADER_INPUT in = HeaderInput();
    // In order: present, LUN, block, page word, erase count. With 944 blocks per LUN rounded up to
    // 1024, LUN 1 and block 300 give the address 1324.
    in.slotsA[5] = {true, 1, 300, 12, 777};
    // Each entry is logical channel, logical LUN and block, then the erase count. The table index
    // is channel x 4 + LUN, so these two land at 6 and 15.
    in.usedAlgBlks = {{{1, 2, 100}, 55}, {{3, 3, 200}, 0xFFFF}};
    UNIVERSAL_DISK_PARAM_T u;
    const UDP_STEP_RESULT r = FillUdpHeader(u, in);
    ASSERT_TRUE(r) << r.why;
    EXPECT_TRUE(r.why.empty());

    EXPECT_TRUE(IsUdpTagValid(u));
    EXPECT_EQ(u.Byte(11), 0);
    // The text is a nine-character model prefix followed by the whole of mpVer. That makes 9 + 9 =
    // 18 characters here, so the zero byte checked next is at 12 + 18.
    EXPECT_EQ(GetUdpVersionText(u), "VaqTarqXT8.V8.3.17");
    EXPECT_EQ(u.Byte(12 + 18), 0);
    EXPECT_EQ(u.Word(36), 2024);
    EXPECT_EQ(u.Byte(38), 3);
    EXPECT_EQ(u.Byte(39), 9);
    EXPECT_EQ(u.DWord(44), 5u);
    EXPECT_EQ(u.DWord(148), 60u);
    EXPECT_EQ(u.DWord(152), 40u);
    EXPECT_EQ(u.DWord(220), 20u);
    EXPECT_EQ(u.DWord(224), 10u);
    EXPECT_EQ(u.DWord(228), 30u);
    EXPECT_EQ(u.Byte(232), 0x5A);
    EXPECT_EQ(u.Byte(233), 2);
    EXPECT_EQ(u.Word(240), 0x1234);

    // Slot 5: erase count, LUN x p2(NB) + block, third value; others absent.
    const UDP_TAB_BLK_ENTRY e = GetUdpTabBlkEntryA(u, 5);
    EXPECT_EQ(e.wEraseCnt, 777);
    EXPECT_EQ(e.wAddr, 1 * 1024 + 300);
    EXPECT_EQ(e.wPage, 12);
    for (std::size_t s : {std::size_t{0}, std::size_t{4}, std::size_t{15}}) {
        const UDP_TAB_BLK_ENTRY a = GetUdpTabBlkEntryA(u, s);
        EXPECT_EQ(a.wEraseCnt, 0xFFFF);
        EXPECT_EQ(a.wAddr, 0xFFFF);
        EXPECT_EQ(a.wPage, 0xFFFF);
    }

    // Used algorithm blocks by (lc, ll): erase count and first page row.
    EXPECT_EQ(GetUdpAlgBlkEraseCnt(u, 6), 55);
    EXPECT_EQ(GetUdpAlgBlkFirstRow(u, 6), 100 * 256);
    EXPECT_EQ(GetUdpAlgBlkEraseCnt(u, 15), 0xFFFF);
    EXPECT_EQ(GetUdpAlgBlkFirstRow(u, 15), 200 * 256);
    EXPECT_EQ(GetUdpAlgBlkEraseCnt(u, 0), 0xFFFF);
    // Neither column alone tells an unused entry: a used block 0 also has first row 0, and the
    // used entry 15 above has the erase count 0xFFFF.
    EXPECT_EQ(GetUdpAlgBlkFirstRow(u, 0), 0);

    EXPECT_TRUE(IsUdpFfAreaBlank(u));
    EXPECT_EQ(u.DWord(364), 1000000u);
    // 2048 sectors are taken off the sector capacity, giving 997952, which is stored twice. The
    // amount taken off is stored at 380, so the two add up to the sector capacity again.
    EXPECT_EQ(u.DWord(368), 1000000u - 2048);
    EXPECT_EQ(u.DWord(372), 1000000u - 2048);
    EXPECT_EQ(u.DWord(376), 0xFFFFFFFFu);
    EXPECT_EQ(u.Word(380), 2048);
    EXPECT_EQ(u.Word(382), 0);
    EXPECT_EQ(u.Byte(42), 0);   // record bytes without a rule stay zero
    EXPECT_EQ(u.Byte(255), 0);
}

TEST(UdpHeader, ControllerModelAndVersionText) {
    const struct {
        int mcu;
        const char* subVer;
        bool ok;
        const char* version;
    } cases[] = {
        {3, "8.1", true, "VaqTarqXT8.1"},
        {4, "8.1", true, "VaqVoskXT8.1"},
        {5, "8.1", true, "VaqPellXT8.1"},
        {2, "8.1", false, ""},
        {6, "8.1", false, ""},
        // 9 + 2 + 14 = 25 characters: the field is full and has no zero byte.
        {3, "8.ABCDEFGHIJKLMN", true, "VaqTarqXT8.ABCDEFGHIJKLM"},
    };
    for (const auto& c : cases) {
        UDP_HEADER_INPUT in = HeaderInput();
        in.mcuType = c.mcu;
        in.mpVer = c.subVer;
        UNIVERSAL_DISK_PARAM_T u;
        const UDP_STEP_RESULT r = FillUdpHeader(u, in);
        EXPECT_EQ(r.ok, c.ok) << c.mcu;
        if (!c.ok) {
            // The reason has to contain the rejected controller number, so that the message tells
            // which setting was wrong.
            EXPECT_NE(r.why.find(std::to_string(c.mcu)), std::string::npos) << r.why;
            continue;
        }
        EXPECT_EQ(GetUdpVersionText(u), c.version);
    }
    UDP_HEADER_INPUT in = HeaderInput();
    in.mpVer = "8.ABCDEFGHIJKLMN";
    UNIVERSAL_DISK_PARAM_T u;
    ASSERT_TRUE(FillUdpHeader(u, in));
    // All 24 bytes are in use, so a reader has to stop by length. The 25th character is dropped;
    // written out, it would spoil the year at 36.
    for (std::size_t i = 12; i < 36; ++i) EXPECT_NE(u.Byte(i), 0) << i;
    EXPECT_EQ(u.Word(36), 2024);  // the date is not overwritten
}

// A date of the wrong shape does not fail the step: it succeeds, leaves a note and writes zeros.
// It is all or nothing, so 2024-0x-09 does not keep its year. The accepted shape is four digits,
// two and two, with -, / or . between them in these rows, and text after the day is ignored.
TEST(UdpHeader, ProductionDateNeedsItsShape) {
    const struct {
        const char* text;
        WORD year;
        BYTE month, day;
        bool noted;
    } cases[] = {
        {"2024-03-09", 2024, 3, 9, false},
        {"2024/03/09", 2024, 3, 9, false},
        {"2024.12.31 extra", 2024, 12, 31, false},
        {"2024-3-9", 0, 0, 0, true},
        {"24-03-09", 0, 0, 0, true},
        {"", 0, 0, 0, true},
        {"2024-0x-09", 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        UDP_HEADER_INPUT in = HeaderInput();
        in.productionDate = c.text;
        UNIVERSAL_DISK_PARAM_T u;
        const UDP_STEP_RESULT r = FillUdpHeader(u, in);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(u.Word(36), c.year) << c.text;
        EXPECT_EQ(u.Byte(38), c.month) << c.text;
        EXPECT_EQ(u.Byte(39), c.day) << c.text;
        EXPECT_EQ(!r.why.empty(), c.noted) << c.text;
    }
}

TEST(UdpHeader, TemperatureLlfLayerAndWordLineBytes) {
    // The fixed temperature wins over the 54-degree setting when both are on, and with neither the
    // byte is 0. The second byte is 1 just when LLF and RDT are both on; the rows turn each of
    // them off in turn.
    const struct {
        bool fix, at54, llf, rdt;
        BYTE temp, llfRdt;
    } temps[] = {
        {true, true, true, true, 70, 1},
        {false, true, true, false, 54, 0},
        {false, false, false, true, 0, 0},
    };
    for (const auto& c : temps) {
        UDP_HEADER_INPUT in = HeaderInput();
        in.fixDeviceTemp = c.fix;
        in.maxTempAt54 = c.at54;
        in.byAdjustTemp = 70;
        in.byMaxTemperature = 54;
        in.llf = c.llf;
        in.rdtTest = c.rdt;
        UNIVERSAL_DISK_PARAM_T u;
        ASSERT_TRUE(FillUdpHeader(u, in));
        EXPECT_EQ(u.Byte(40), c.temp);
        EXPECT_EQ(u.Byte(41), c.llfRdt);
    }
    // The layer code follows the flash name: AA05 gives 48 even when the selection text says only
    // x, and AA06 gives 0 although the text has B0KB_28. The word-line count comes from the
    // parentheses in the selection text: 128 from (B0KB128), 96 from (X96), and 0 without
    // parentheses or for (B27A).
    const struct {
        const char* name;
        const char* select;
        BYTE layer, wl;
    } tags[] = {
        {"2CB47832AA04", "0,512,B0KB_28,B0KB(B0KB128)", 28, 128},
        {"2CB47832AA05", "0,512,B0KB_48,B0KB(X96)", 48, 96},
        {"2CB47832AA05", "0,512,x,B0KB", 48, 0},
        {"2CB47832AA06", "0,512,B0KB_28,B0KB", 0, 0},
        {"2CC41832A200", "0,512,B27A(B27A)", 0, 0},
    };
    for (const auto& c : tags) {
        UDP_HEADER_INPUT in = HeaderInput();
        in.flashName = c.name;
        in.flashSelect = c.select;
        UNIVERSAL_DISK_PARAM_T u;
        ASSERT_TRUE(FillUdpHeader(u, in));
        EXPECT_EQ(u.Byte(144), c.layer) << c.name << " " << c.select;
        EXPECT_EQ(u.Byte(145), c.wl) << c.select;
    }
}

TEST(UdpHeader, RefusesWhatItsFieldsCannotHold) {
    // Each change breaks one limit of an otherwise valid input. LUN 64 x 1024 and block 256 x 256
    // pages both give 65536, one more than a word holds. Logical LUN 4 of channel 0 would get
    // index 4, which belongs to channel 1, and channel 4 would get 16, past the table. A capacity
    // of 2047 would wrap below zero when 2048 is subtracted. The lambdas capture nothing, so they
    // convert to plain function pointers.
    const struct {
        const char* what;
        void (*change)(UDP_HEADER_INPUT&);
    } cases[] = {
        {"address past 16 bits", [](UDP_HEADER_INPUT& in) { in.slotsA[0] = {true, 64, 0, 0, 0}; }},
        {"first row past 16 bits", [](UDP_HEADER_INPUT& in) { in.usedAlgBlks = {{{0, 0, 256}, 0}}; }},
        {"logical LUN index 4", [](UDP_HEADER_INPUT& in) { in.usedAlgBlks = {{{0, 4, 1}, 0}}; }},
        {"logical channel 4", [](UDP_HEADER_INPUT& in) { in.usedAlgBlks = {{{4, 0, 1}, 0}}; }},
        {"capacity below 2048", [](UDP_HEADER_INPUT& in) { in.dwSecCap = 2047; }},
    };
    for (const auto& c : cases) {
        UDP_HEADER_INPUT in = HeaderInput();
        c.change(in);
        UNIVERSAL_DISK_PARAM_T u;
        const UDP_STEP_RESULT r = FillUdpHeader(u, in);
        EXPECT_FALSE(r) << c.what;
        EXPECT_FALSE(r.why.empty()) << c.what;
    }
    // The last row that fits: block 255 x 256 pages.
    UDP_HEADER_INPUT in = HeaderInput();
    in.usedAlgBlks = {{{0, 0, 255}, 0}};
    UNIVERSAL_DISK_PARAM_T u;
    ASSERT_TRUE(FillUdpHeader(u, in));
    EXPECT_EQ(GetUdpAlgBlkFirstRow(u, 0), 255 * 256);
}

TEST(UdpBlkMapB, SameRulesFromRecordB) {
    UDP_TAB_BLK_SLOTS slots;
    slots[0] = {true, 0, 7, 3, 100};
    // A present slot may carry the erase count 0xFFFF. Only the address decides presence, here 2 x
    // 2048 + 5 = 4101.
    slots[9] = {true, 2, 5, 0, 0xFFFF};
    UNIVERSAL_DISK_PARAM_T u;
    // The marker lets the last two checks see a write just before or after the 96 bytes of the
    // region, which are three columns of 16 words.
    u.bytes.fill(0x11);
    ASSERT_TRUE(FillUdpBlkMapB(u, slots, 2000));  // p2 = 2048
    EXPECT_EQ(GetUdpTabBlkEntryB(u, 0).wAddr, 7);
    EXPECT_EQ(GetUdpTabBlkEntryB(u, 0).wEraseCnt, 100);
    EXPECT_EQ(GetUdpTabBlkEntryB(u, 0).wPage, 3);
    EXPECT_EQ(GetUdpTabBlkEntryB(u, 9).wAddr, 2 * 2048 + 5);
    EXPECT_FALSE(GetUdpTabBlkEntryB(u, 1).Present());
    EXPECT_EQ(GetUdpTabBlkEntryB(u, 1).wEraseCnt, 0xFFFF);
    EXPECT_EQ(u.Byte(6007), 0x11);  // nothing outside the region
    EXPECT_EQ(u.Byte(6104), 0x11);
}

UDP_TAB_BLK_INPUT TabBlkInput() {
    UDP_TAB_BLK_INPUT in;
    // These ranges set the bit widths of a packed address. 8 needs 3 bits, 4096 x 61 = 249856
    // rounds up to 262144 and needs 18, and each 4 needs 2. The page therefore starts at bit 3,
    // the LUN at bit 21 and the channel at bit 23.
    in.widths = {4, 4, 4096 * 61, 8};
    in.dwAlignedPages = 4096;
    in.firstReserved = {1, 2, 10};
    in.secondReserved = {3, 1, 12};
    in.wFirstReservedEraseCnt = 321;
    in.byDebugMode = 9;
    in.byTabClstSectors = 4;
    in.byPlanes = 2;
    return in;
}

TEST(UdpTabBlkRegion, WithoutBindMapTheAddressListIsClosed) {
    UNIVERSAL_DISK_PARAM_T u;
    u.bytes.fill(0x22);
    ASSERT_TRUE(FillUdpTabBlkRegion(u, TabBlkInput()));
    const std::size_t r = TAB_BLK;
    // ch 1 << 23 | LUN 2 << 21 | page 10 x 4096 << 3
    EXPECT_EQ(u.DWord(r + 0), 0xC50000u);
    // With two planes the first reserved block takes two entries, for blocks 10 and 11. The word
    // at 8 stays all ones, and the second reserved block has its single entry at 12.
    EXPECT_EQ(u.DWord(r + 4), (1u << 23) | (2u << 21) | (11u * 4096 << 3));
    EXPECT_EQ(u.DWord(r + 8), 0xFFFFFFFFu);
    EXPECT_EQ(u.DWord(r + 12), (3u << 23) | (1u << 21) | (12u * 4096 << 3));
    EXPECT_EQ(u.Word(r + 16), 321);
    EXPECT_EQ(u.Byte(r + 63), 9);
    // All ones in the first bind address ends the list at once, and the entry count at 36 is 0 to
    // match.
    EXPECT_EQ(u.DWord(r + 40), 0xFFFFFFFFu);
    EXPECT_EQ(u.Byte(r + 36), 0);
    EXPECT_EQ(u.Byte(r + 37), 0);
    EXPECT_EQ(u.DWord(r + 56), 0u);
    EXPECT_EQ(GetUdpVirtualGroupCnt(u), 0u);
    EXPECT_EQ(u.Byte(r - 1), 0x22);
    EXPECT_EQ(u.Byte(r + 64), 0x22);
}

TEST(UdpTabBlkRegion, BindBlocksOnePerPlane) {
    UDP_TAB_BLK_INPUT in = TabBlkInput();
    in.dwVirtualGroupCnt = 3;
    // Channel, LUN and block. Two planes turn each block into two entries, the second with the
    // block number plus one, so these fill the four address words at 40 to 55 completely.
    in.bindBlks = {{0, 1, 20}, {2, 3, 30}};
    UNIVERSAL_DISK_PARAM_T u;
    ASSERT_TRUE(FillUdpTabBlkRegion(u, in));
    const std::size_t r = TAB_BLK;
    EXPECT_EQ(u.Byte(r + 36), 4);
    EXPECT_EQ(u.Byte(r + 37), 3);  // ceil(5216 / 2048)
    EXPECT_EQ(GetUdpVirtualGroupCnt(u), 3u);
    const DWORD expected[] = {(1u << 21) | (20u * 4096 << 3), (1u << 21) | (21u * 4096 << 3),
                              (2u << 23) | (3u << 21) | (30u * 4096 << 3), (2u << 23) | (3u << 21) | (31u * 4096 << 3)};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(u.DWord(r + 40 + 4 * i), expected[i]) << i;

    // T = 2: ceil(5216 / 1024) = 6.
    in.byTabClstSectors = 2;
    ASSERT_TRUE(FillUdpTabBlkRegion(u, in));
    EXPECT_EQ(u.Byte(r + 37), 6);

    // A fifth entry would land on the group count: refused.
    in.bindBlks.push_back({0, 0, 40});
    // Three blocks x two planes would need six entries. The reason names the number of blocks, as
    // given in the input, not the number of entries.
    const UDP_STEP_RESULT res = FillUdpTabBlkRegion(u, in);
    EXPECT_FALSE(res);
    EXPECT_NE(res.why.find("3 bind blocks"), std::string::npos) << res.why;
}

TEST(UdpTabBlkRegion, NoAddressWithoutWidths) {
    UDP_TAB_BLK_INPUT in = TabBlkInput();
    // Without a page width the LUN and channel shifts cannot be worked out either, so the step
    // fails instead of writing addresses that could not be taken apart again.
    in.widths.dwZonePages = 0x90000000;  // no 32-bit power of two reaches it
    UNIVERSAL_DISK_PARAM_T u;
    EXPECT_FALSE(FillUdpTabBlkRegion(u, in));
}

TEST(UdpSuperIndexRegion, FourPlacesPerSlotAndTheSegmentCountsOfThePlaneCount) {
    UDP_SUPER_INDEX_INPUT in;
    in.byPlanes = 2;
    // Channel, LUN and block. The slot is channel x 4 + LUN, with four words to a slot, so (1, 3)
    // is slot 7 at byte 56. With two planes the stored value is the block number halved: 4, 10, 12
    // and 14 become 2, 5, 6 and 7. Block 16 is the fifth for slot 0 and is left out.
    in.superIndexBlks = {{0, 0, 4}, {0, 0, 10}, {1, 3, 6}, {0, 0, 12}, {0, 0, 14}, {0, 0, 16}};
    in.tuning = {1, 2, 3, 4};
    for (WORD i = 0; i < 16; ++i) {
        // Different bases show from the first stored word which of the three tables was chosen.
        in.segCnt4Plane[i] = static_cast<WORD>(400 + i);
        in.segCnt2Plane[i] = static_cast<WORD>(200 + i);
        in.segCnt1Plane[i] = static_cast<WORD>(100 + i);
    }
    UNIVERSAL_DISK_PARAM_T u;
    const UDP_STEP_RESULT r = FillUdpSuperIndexRegion(u, in);
    // Leaving out a surplus block is a note, not a failure, so success and reason text are checked
    // separately.
    ASSERT_TRUE(r);
    EXPECT_FALSE(r.why.empty());  // the fifth block of slot 0 found no place
    const std::size_t b = SUPER_INDEX;
    EXPECT_EQ(u.Word(b + 0), 2);
    EXPECT_EQ(u.Word(b + 2), 5);
    EXPECT_EQ(u.Word(b + 4), 6);
    EXPECT_EQ(u.Word(b + 6), 7);
    EXPECT_EQ(u.Word(b + 8), 0xFFFF);               // slot 1 untouched
    EXPECT_EQ(u.Word(b + 8 * (1 * 4 + 3)), 3);      // slot (1, 3)
    EXPECT_EQ(u.Word(b + 8 * (1 * 4 + 3) + 2), 0xFFFF);
    EXPECT_EQ(u.Byte(b + 128), 1);
    EXPECT_EQ(u.Byte(b + 131), 4);
    EXPECT_EQ(u.Byte(b + 132), 0);
    // First and last of 16 words: 156 + 2 x 15 = 186. Both must come from the two-plane table.
    EXPECT_EQ(u.Word(b + 156), 200);
    EXPECT_EQ(u.Word(b + 186), 215);

    const struct {
        BYTE planes;
        bool ok;
        // Only 1, 2 and 4 planes have a table of segment counts; the other values tried are
        // refused.
        WORD first;
    } planes[] = {{1, true, 100}, {4, true, 400}, {3, false, 0}, {0, false, 0}, {8, false, 0}};
    for (const auto& p : planes) {
        in.byPlanes = p.planes;
        const UDP_STEP_RESULT rp = FillUdpSuperIndexRegion(u, in);
        EXPECT_EQ(rp.ok, p.ok) << int{p.planes};
        if (p.ok) {
            EXPECT_EQ(u.Word(b + 156), p.first);
        }
    }
    in.byPlanes = 2;
    // LUN 4 of channel 0 would share slot 4 with LUN 0 of channel 1, so it is refused.
    in.superIndexBlks = {{0, 4, 1}};
    EXPECT_FALSE(FillUdpSuperIndexRegion(u, in));
}

// A descriptor with a table of its own, without a part behind it.
struct BareFdl : CFDL {
    BareFdl() {
        m_pFdlTable = std::make_unique<BYTE[]>(FDL_TABLE_SIZE);
        // The pattern gives neighbouring bytes different values, so a byte that the step leaves
        // alone can be recognised by its offset. Words 420 and 432 are overwritten next, as inputs
        // for the blocks-per-target tests.
        for (std::size_t i = 0; i < FDL_TABLE_SIZE; ++i) m_pFdlTable[i] = static_cast<BYTE>(i * 7);
        fdltable::PutU16(m_pFdlTable.get(), 420, 1000);
        fdltable::PutU16(m_pFdlTable.get(), 432, 900);
        // The value encodes the set in its high four bits and the position in its low four, so the
        // first byte copied tells which set was picked.
        for (std::size_t s = 0; s < FDL_MODE_SET_NUM; ++s)
            for (std::size_t k = 0; k < FDL_MODE_SET_LEN; ++k) m_aabyModeSet[s][k] = static_cast<BYTE>(s * 16 + k);
    }
};

UDP_FDL_INPUT FdlInput() {
    UDP_FDL_INPUT in;
    in.tabBlksA = {10, 11, 12};
    in.tabBlksB = {20};
    in.byDataSectors = 32;
    in.byTabSectors = 16;
    // Logical channel 2 is physical channel 3, so code that confuses the two numberings reads a
    // list that holds only 0xFF. The last 0xFF marks an unused place.
    in.runtimeCh = {0, 1, 3, 0xFF};
    for (auto& c : in.phyCeOfLogCe) c.fill(0xFF);
    for (auto& c : in.phyCeOfLogLun) c.fill(0xFF);
    for (auto& c : in.phyLunOfLogLun) c.fill(0xFF);
    in.phyCeOfLogCe[3] = {0, 1, 0xFF, 0xFF};
    for (BYTE ch : {0, 1, 3})
        for (BYTE d = 0; d < 4; ++d) {
            // Four logical LUNs over two CEs with two LUNs each: logical LUN 2 is CE 1, LUN 0, and
            // logical LUN 3 is CE 1, LUN 1.
            in.phyCeOfLogLun[ch][d] = d / 2;
            in.phyLunOfLogLun[ch][d] = d % 2;
        }
    in.byEccThird = 0;
    // Wider than a byte on purpose: the table has one byte for it, so 0x104 must arrive as 0x04.
    in.wDataClstDmaLen = 0x104;
    in.wTabClstDmaLen = 4;
    in.byD = 8;
    in.byT = 4;
    in.byChannels = 3;
    in.byCes = 2;
    in.byLuns = 2;
    in.dwCodeRamAddr = 0x20000000;
    in.phyXcfgd = {1, 2, 3, 4};
    in.phyXcfga = {5, 6, 7, 8};
    in.dwDevHwJointBuffSectCnt = 0x11;
    in.dwPadTselCtrl = 0x22;
    in.byFlashCrcMode = 2;
    in.dwCpmTrxClkPeriod = 0xA1A2A3A4;
    in.dwCpmTrxClkSourSel = 0xB1B2B3B4;
    in.byVdtLevel = 5;
    in.byPadFlashOdt = 6;
    in.byFlashDiffSignalEn = 1;
    in.flashName = "B27A_2Lun_QLC";
    in.wRetrySValue = 0x3344;
    in.byRdtProCacheEn = 1;
    in.bySnapReadEn = 1;
    in.byRdtIgnorProStsEn = 1;
    return in;
}

TEST(UdpFdlBlock, RecordFieldsReachTheirTableBytesAndThePatchesFollow) {
    BareFdl fdl;
    UNIVERSAL_DISK_PARAM_T u;
    const UDP_FDL_INPUT in = FdlInput();
    const UDP_STEP_RESULT r = FillUdpFdlBlock(u, fdl, in);
    ASSERT_TRUE(r) << r.why;
    const std::size_t f = FDL_BLOCK;
    // The step changes the descriptor's own table as well: word 432 starts as 900 in BareFdl, yet
    // block and table agree here with 500 in both. A descriptor that has been through the step is
    // therefore no longer in its starting state.
    EXPECT_EQ(0, std::memcmp(u.bytes.data() + f, fdl.GetFdlTable(), FDL_TABLE_SIZE));
    EXPECT_EQ(u.Word(f + 448), 10);
    EXPECT_EQ(u.Word(f + 452), 12);
    // Each block list has 32 words, map A from 448 and map B from 512. Places without a block hold
    // 0xFFFF up to the last one, at 510.
    EXPECT_EQ(u.Word(f + 454), 0xFFFF);
    EXPECT_EQ(u.Word(f + 510), 0xFFFF);
    EXPECT_EQ(u.Word(f + 512), 20);
    EXPECT_EQ(u.Word(f + 514), 0xFFFF);
    EXPECT_EQ(u.Byte(f + 0x1A6), 32);
    EXPECT_EQ(u.Byte(f + 0x1A7), 16);
    EXPECT_EQ(GetUdpRuntimeCh(u, 2), 3);
    EXPECT_EQ(GetUdpRuntimeCh(u, 3), 0xFF);
    EXPECT_EQ(GetUdpRuntimeCe(u, 3, 1), 1);
    EXPECT_EQ(GetUdpRuntimeCe(u, 3, 2), 0xFF);
    // The drive writing its tables finds every die through the block's maps.
    for (BYTE logCh = 0; logCh < 3; ++logCh)
        for (BYTE logLun = 0; logLun < 5; ++logLun) {
            TarqTableBlock::Die die{};
            const bool found = TarqTableBlock::PhysicalDie(u.bytes.data() + f, logCh, logLun, die);
            // Every channel has four dies, so the fifth logical LUN must be reported as not found
            // and not resolved to a 0xFF entry.
            EXPECT_EQ(found, logLun < 4) << int{logCh} << "/" << int{logLun};
            if (!found) continue;
            EXPECT_EQ(die.channel, in.runtimeCh[logCh]);
            EXPECT_EQ(die.ce, logLun / 2);
            EXPECT_EQ(die.lun, logLun % 2);
        }
    // The CE map starts at 600 and the LUN map at 664, each with 16 bytes per physical channel;
    // channel 3 is thus 48 bytes in.
    EXPECT_EQ(u.Byte(f + 580 + 20 + 48 + 2), 1);  // CE of logical LUN 2 of channel 3
    EXPECT_EQ(u.Byte(f + 580 + 84 + 48 + 1), 1);  // LUN of logical LUN 1 of channel 3
    EXPECT_EQ(u.Byte(f + 0x1AC), 0x04);           // DMA lengths by their low byte
    EXPECT_EQ(u.Byte(f + 0x1A8), 8);
    EXPECT_EQ(u.Byte(f + 0x1A9), 4);
    const UDP_FDL_TOPOLOGY t = GetUdpFdlTopology(u);
    EXPECT_EQ(t.byChannels, 3);
    EXPECT_EQ(t.byCesPerCh, 2);
    EXPECT_EQ(t.byLunsPerCe, 2);
    // The two derived counts: 2 CEs x 2 LUNs = 4 per channel, and 3 channels x 4 = 12 in total.
    EXPECT_EQ(t.byLunsPerCh, 4);
    EXPECT_EQ(t.byLunTotal, 12);
    EXPECT_EQ(u.DWord(f + 0xCC), 0x20000000u + 384);
    EXPECT_EQ(u.DWord(f + 0xD8), 0x20000000u + 3992);
    EXPECT_EQ(u.DWord(f + 0x48), 0x11u);
    EXPECT_EQ(u.DWord(f + 0x18C), 0x22u);
    EXPECT_EQ(u.DWord(f + 0x16C), 1u);
    EXPECT_EQ(u.DWord(f + 0x188), 8u);
    EXPECT_EQ(u.Byte(f + 0x34D), 2);              // the mode and its set (CE x LUN = 4)
    // 48 is the first byte of set 3 in the pattern of BareFdl, so CRC mode 2 with four LUNs per
    // channel picks that set.
    EXPECT_EQ(u.Byte(f + 0x34E), 3 * 16);
    // Direct patches.
    EXPECT_EQ(u.DWord(f + 228), 0xA1A2A3A4u);
    EXPECT_EQ(u.DWord(f + 244), 0xB1B2B3B4u);
    EXPECT_EQ(u.Byte(f + 361), 5);
    EXPECT_EQ(u.Byte(f + 362), 6);
    EXPECT_EQ(u.Byte(f + 363), 1);
    // The name B27A_2Lun_QLC has the digit 2 before Lun, so the 1000 from word 420 is halved to
    // 500, and the next word holds it rounded up to a power of two, 512.
    EXPECT_EQ(u.Word(f + 432), 500);
    EXPECT_EQ(u.Word(f + 434), 512);
    EXPECT_EQ(u.Word(f + 578), 0x3344);
    EXPECT_EQ(u.Byte(f + 756), 1);
    EXPECT_EQ(u.Byte(f + 758), 1);
    EXPECT_EQ(u.Byte(f + 759), 1);
}

// A read is units per read x sectors per unit: once the drive's own sector
// counts are in, the units per read follow them, so that a drive with 1 KB
// table clusters reads its 16 KB pages whole. Sizes that give no whole
// number of units keep the part class's byte.
TEST(UdpFdlBlock, UnitsPerReadFollowTheDrivesSectorCounts) {
    constexpr BYTE kPartEx = static_cast<BYTE>(0x1AA * 7), kPart = static_cast<BYTE>(0x1AB * 7);  // BareFdl's
    // The first result is data sectors over D, the second is table sectors over T. In the first
    // row 32 / 8 = 4 and 32 / 2 = 16. 32 / 3 leaves a remainder, 4 / 8 gives no whole unit and D =
    // 0 cannot divide, so those keep the byte of the BareFdl pattern.
    const struct {
        BYTE dS, tS, D, T;
        BYTE unitsEx, units;
    } cases[] = {
        {32, 32, 8, 2, 4, 16},           // 1 KB table clusters
        {32, 32, 8, 4, 4, 8},            // 2 KB table clusters
        {32, 16, 16, 4, 2, 4},
        {32, 32, 0, 3, kPartEx, kPart},  // no unit; no whole number of units
        {4, 4, 8, 8, kPartEx, kPart},    // a unit larger than the read
    };
    for (const auto& c : cases) {
        // A new descriptor for each case, because the step writes into its table: with a shared
        // one, a case meant to keep the starting byte would find the result of the case before.
        BareFdl fdl;
        UDP_FDL_INPUT in = FdlInput();
        in.byDataSectors = c.dS;
        in.byTabSectors = c.tS;
        in.byD = c.D;
        in.byT = c.T;
        UNIVERSAL_DISK_PARAM_T u;
        ASSERT_TRUE(FillUdpFdlBlock(u, fdl, in));
        EXPECT_EQ(u.Byte(FDL_BLOCK + 0x1AA), c.unitsEx) << int{c.dS} << "/" << int{c.D};
        EXPECT_EQ(u.Byte(FDL_BLOCK + 0x1AB), c.units) << int{c.tS} << "/" << int{c.T};
    }
}

TEST(UdpFdlBlock, BlocksPerTargetFromTheLunDigitOfTheName) {
    // The digit directly before LUN counts, in either letter case, and divides the 1000 from word
    // 420: 4 gives 250, rounded up to 256. With a zero, no digit or the digit after lun, word 432
    // keeps its 900, which rounds up to 1024.
    const struct {
        const char* name;
        WORD w432, w434;
    } cases[] = {
        {"X_4LUN", 250, 256}, {"x_1lun", 1000, 1024}, {"X_0LUN", 900, 1024},
        {"B27A", 900, 1024},  {"lun2", 900, 1024},    {"X_2Lun_511", 500, 512},
    };
    for (const auto& c : cases) {
        BareFdl fdl;
        UDP_FDL_INPUT in = FdlInput();
        in.flashName = c.name;
        UNIVERSAL_DISK_PARAM_T u;
        ASSERT_TRUE(FillUdpFdlBlock(u, fdl, in)) << c.name;
        EXPECT_EQ(u.Word(FDL_BLOCK + 432), c.w432) << c.name;
        EXPECT_EQ(u.Word(FDL_BLOCK + 434), c.w434) << c.name;
    }
}

TEST(UdpFdlBlock, Refusals) {
    // One step past each limit: a block list holds 32 entries, and byLuns = 4 with two CEs makes 8
    // LUNs per channel, for which there is no mode set.
    const struct {
        const char* what;
        void (*change)(UDP_FDL_INPUT&);
    } cases[] = {
        {"33 blocks in map A", [](UDP_FDL_INPUT& in) { in.tabBlksA.assign(33, 1); }},
        {"33 blocks in map B", [](UDP_FDL_INPUT& in) { in.tabBlksB.assign(33, 1); }},
        {"CE x LUN 8 has no mode set", [](UDP_FDL_INPUT& in) { in.byLuns = 4; }},
        {"CRC mode 1", [](UDP_FDL_INPUT& in) { in.byFlashCrcMode = 1; }},
    };
    for (const auto& c : cases) {
        BareFdl fdl;
        UDP_FDL_INPUT in = FdlInput();
        c.change(in);
        UNIVERSAL_DISK_PARAM_T u;
        EXPECT_FALSE(FillUdpFdlBlock(u, fdl, in)) << c.what;
    }
    BareFdl fdl;
    UDP_FDL_INPUT in = FdlInput();
    // Exactly 32 blocks still fit. The last one lands at 448 + 62 = 510, right before map B.
    in.tabBlksA.assign(32, 7);
    UNIVERSAL_DISK_PARAM_T u;
    ASSERT_TRUE(FillUdpFdlBlock(u, fdl, in));
    EXPECT_EQ(u.Word(FDL_BLOCK + 448 + 62), 7);
    // Has no table, unlike BareFdl, which allocates its own; the step must refuse it and not write
    // through it.
    CFDL empty;
    EXPECT_FALSE(FillUdpFdlBlock(u, empty, FdlInput()));
}

// The configuration is one shared instance that the fixture only borrows. Releasing it after each
// test keeps the ECC entries set here from reaching tests that run later.
struct UdpMatrix : testsupport::ToolRootTest {
    CMcuConf* mcu = nullptr;
    void SetUp() override {
        mcu = CMcuConf::GetInstance();
        // The first value is the key, in ascending order, which the search for the first entry not
        // below the wanted mode relies on. The entry for key 50, with 0x107, leads to mtx_7.dat.
        mcu->m_vecEccMode = {{40, 0x105, 0, 0}, {50, 0x107, 100, 1}};
    }
    void TearDown() override { CMcuConf::ReleaseInstance(); }
};

TEST_F(UdpMatrix, LdpcModeCopiesTheFileAsFarAsItGoes) {
    std::string text(100, 'm');
    root.WriteFile("mtx_7.dat", text);
    // This file exists so that the refusal of key 40 below comes from its mode and not from a
    // missing file.
    root.WriteFile("mtx_5.dat", std::string(6000, 'x'));
    UNIVERSAL_DISK_PARAM_T u;
    u.bytes.fill(0xEE);
    // The sum is stored before the matrix is loaded. As the matrix is not covered by it, the same
    // sum must still hold afterwards.
    SetUdpChecksum(u);
    const DWORD sum = u.DWord(0);
    EXPECT_TRUE(LoadUdpLdpcMatrix(u, *mcu, 45, root.Host()));  // first entry not below 45: key 50
    EXPECT_EQ(u.Byte(384), 'm');
    EXPECT_EQ(u.Byte(483), 'm');
    // The 100 bytes of the file end at 483. The rest of the region is zeroed, so nothing of the
    // former content remains behind a short file.
    EXPECT_EQ(u.Byte(484), 0);
    EXPECT_EQ(u.Byte(5591), 0);
    EXPECT_EQ(u.Byte(383), 0xEE);
    EXPECT_EQ(u.Byte(5592), 0xEE);
    EXPECT_EQ(CalcUdpChecksum(u), sum);

    // Key 40 is not an LDPC mode; an ECC mode above every key has no entry.
    for (WORD mode : {WORD{40}, WORD{60}}) {
        // The marker is renewed for each mode, so the zeros show that a refused load also clears
        // the region and leaves no earlier matrix in place.
        u.bytes.fill(0xEE);
        EXPECT_FALSE(LoadUdpLdpcMatrix(u, *mcu, mode, root.Host()));
        EXPECT_EQ(u.Byte(384), 0);
        EXPECT_EQ(u.Byte(5591), 0);
    }
    // A missing file leaves zeros.
    u.bytes.fill(0xEE);
    EXPECT_FALSE(LoadUdpLdpcMatrix(u, *mcu, 50, root.Host() + "/nowhere"));
    EXPECT_EQ(u.Byte(384), 0);
}

TEST(UdpReservedAreas, FixedFills) {
    UNIVERSAL_DISK_PARAM_T u;
    // The marker shows where each fill starts and ends: 0xFF from 5592 to 5847, then zeros to
    // 6007, and a separate run of zeros from 7116 to 7443.
    u.bytes.fill(0x33);
    FillUdpReservedAreas(u);
    EXPECT_EQ(u.Byte(5591), 0x33);
    EXPECT_EQ(u.Byte(5592), 0xFF);
    EXPECT_EQ(u.Byte(5847), 0xFF);
    EXPECT_EQ(u.Byte(5848), 0);
    EXPECT_EQ(u.Byte(6007), 0);
    EXPECT_EQ(u.Byte(6008), 0x33);
    EXPECT_EQ(u.Byte(7115), 0x33);
    EXPECT_EQ(u.Byte(7116), 0);
    EXPECT_EQ(u.Byte(7443), 0);
    EXPECT_EQ(u.Byte(7444), 0x33);
}

TEST(UdpG0, EveryField) {
    UDP_G0_INPUT in;
    in.dwSecCap = 500000;
    in.bySmartC7 = 1;
    in.bySmartC3 = 2;
    in.bySmartC4 = 3;
    in.bySmartC5 = 4;
    in.bySmartC6 = 5;
    in.bySmart05 = 6;
    in.bySmartA3 = 7;
    in.bySmartB5 = 8;
    in.bySmartB6 = 9;
    in.bySmartA9 = 10;
    in.maxTempAt54 = true;
    in.byAdjustTemp = 70;
    in.byMaxTemperature = 54;
    in.phyXcfgd = {0x11, 0x12, 0x13, 0x14};
    in.phyXcfga = {0x21, 0x22, 0x23, 0x24};
    in.dwTotalBlks = 70000;  // 16-bit as the firmware keeps it
    // 70000 - 1000 = 69000 does not fit a word, so 69000 - 65536 = 3464 is stored.
    in.dwLunGapBlks = 1000;
    in.byVendorParam0 = 0x42;
    in.wD2h = 0x0102;
    in.virtualPlaneBind = true;
    in.dwScanType = 1;
    in.dwPhyBistcr = 0xCAFE;
    // The cast wraps every 256 bytes, so the 512 bytes run from 0 to 255 twice and the last byte
    // of the record is 255.
    for (std::size_t i = 0; i < in.identify.size(); ++i) in.identify[i] = static_cast<BYTE>(i);
    T_G0_UDP g0;
    // Bytes that no input sets, such as 4 to 7, 73 and 511, must still come out as 0, so the step
    // has to clear the record and not rely on an empty one.
    g0.bytes.fill(0x77);
    ASSERT_TRUE(FillUdpG0(g0, in));
    using namespace UdpG0;
    EXPECT_EQ(g0.DWord(0), 500000u - 2048);
    EXPECT_EQ(g0.DWord(4), 0u);
    EXPECT_EQ(g0.Word(8), 2048);
    const std::pair<std::size_t, BYTE> bytes[] = {
        {12, 1}, {13, 2}, {14, 54}, {15, 2},  {56, 3},    {57, 4}, {58, 5},
        {59, 6}, {60, 0x42}, {61, 7}, {62, 8}, {63, 9}, {66, 1}, {67, 1}, {72, 10}, {73, 0}, {511, 0},
    };
    for (const auto& [ofs, v] : bytes) EXPECT_EQ(g0.bytes[ofs], v) << ofs;
    EXPECT_EQ(g0.DWord(16), 0x11u);
    EXPECT_EQ(g0.DWord(28), 0x14u);
    EXPECT_EQ(g0.DWord(32), 0x21u);
    EXPECT_EQ(g0.DWord(44), 0x24u);
    EXPECT_EQ(g0.Word(48), static_cast<WORD>(69000));
    EXPECT_EQ(g0.Word(64), 0x0102);
    EXPECT_EQ(g0.DWord(68), 0xCAFEu);
    EXPECT_EQ(g0.bytes[512], 0);
    EXPECT_EQ(g0.bytes[1023], 255);
}

TEST(UdpG0, ModeBytes) {
    const struct {
        bool fix, at54;
        // Unlike the header, this record also says where the temperature came from: 1 for the
        // fixed value, 2 for the 54-degree setting, 0 for neither. The fixed value wins here too.
        BYTE mode, temp;
    } temps[] = {{true, true, 1, 70}, {false, true, 2, 54}, {false, false, 0, 0}};
    for (const auto& c : temps) {
        UDP_G0_INPUT in;
        in.dwSecCap = 4096;
        in.fixDeviceTemp = c.fix;
        in.maxTempAt54 = c.at54;
        in.byAdjustTemp = 70;
        in.byMaxTemperature = 54;
        T_G0_UDP g0;
        ASSERT_TRUE(FillUdpG0(g0, in));
        EXPECT_EQ(g0.bytes[13], c.mode);
        EXPECT_EQ(g0.bytes[14], c.temp);
    }
    // Without binding, the bind byte is 0 whatever the argument; with it, an argument of 0 gives 1
    // and the nonzero ones tried give 2. LLF together with RDT sets the scan byte to 2, even when
    // the scan type is 1. Otherwise scan type 1 gives 1, and types 0 and 2 give 0.
    const struct {
        bool bind;
        DWORD arg;
        bool llf, rdt;
        DWORD scan;
        BYTE bindMode, scanMode;
    } modes[] = {
        {false, 1, true, true, 1, 0, 2}, {true, 0, true, false, 1, 1, 1},
        {true, 5, false, true, 0, 2, 0}, {true, 1, false, false, 2, 2, 0},
    };
    for (const auto& c : modes) {
        UDP_G0_INPUT in;
        in.dwSecCap = 4096;
        in.virtualPlaneBind = c.bind;
        in.dwBindArg = c.arg;
        in.llf = c.llf;
        in.rdtTest = c.rdt;
        in.dwScanType = c.scan;
        T_G0_UDP g0;
        ASSERT_TRUE(FillUdpG0(g0, in));
        EXPECT_EQ(g0.bytes[66], c.bindMode);
        EXPECT_EQ(g0.bytes[67], c.scanMode);
    }
    UDP_G0_INPUT in;
    // Below the 2048 sectors that are subtracted, so the user capacity would wrap; the step
    // refuses, as the header step does.
    in.dwSecCap = 100;
    T_G0_UDP g0;
    EXPECT_FALSE(FillUdpG0(g0, in));
}

}  // namespace
