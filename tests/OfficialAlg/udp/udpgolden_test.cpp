// The geometry and table-block regions of two example drives, one per table
// cluster size, checked field by field against values worked out by hand
// from the drives' parts; then every table address the regions hold is split
// again with the masks and shifts the image carries.
#include <gtest/gtest.h>

#include "OfficialAlg/udp/UdpRegions.h"
#include "drivemodel/ChCeLunNo.h"
#include "tests/support/ExampleDrives.h"

namespace {

using namespace UdpG3;

// One expected value. The offset counts from the start of the geometry region; ExpectFields adds
// GEOMETRY to reach the place in the image.
struct Field {
    std::size_t ofs;  // in the geometry region
    int width;        // 1, 2 or 4 bytes
    DWORD value;
};

// The width picks the accessor, so a field is compared at its own size and its neighbours do not
// disturb the result. EXPECT_EQ lets the loop go on after a mismatch, so one run names each wrong
// field by its offset.
void ExpectFields(const UNIVERSAL_DISK_PARAM_T& u, const std::vector<Field>& fields) {
    for (const Field& f : fields) {
        const std::size_t o = GEOMETRY + f.ofs;
        const DWORD got = f.width == 1 ? u.Byte(o) : f.width == 2 ? u.Word(o) : u.DWord(o);
        EXPECT_EQ(got, f.value) << "geometry byte " << f.ofs;
    }
}

// What the gathering side takes from a drive's part, as the table builder
// has it for a flash that is not of the "ED3" kind.
UDP_GEOMETRY_INPUT PartGeometry(const testsupport::ExampleDrive& d, BYTE tabDmaLen) {
    UDP_GEOMETRY_INPUT in;
    // Data clusters are 2 x 4 = 8 sectors, called D in the tests; table clusters are 1 x tabDmaLen
    // sectors, called T. With two planes of 16 sectors a page holds 32 / 8 = 4 data clusters, and
    // 32 / 4 = 8 or 32 / 2 = 16 table clusters.
    in.byDmaCntOfDataClst = 2;
    in.wDataClstDmaLen = 4;
    in.byDmaCntOfTabClst = 1;
    in.wTabClstDmaLen = tabDmaLen;
    in.byPlanes = d.part.planes;
    in.dwLunBlkCnt = d.part.blocks;
    // Rounded up to a power of two so that block and page occupy separate bits of an address: 3072
    // pages and 2304 pages both become 4096, which is 12 bits.
    in.dwAlignedPages = GetPowerOf2Ceil(d.part.pages);
    in.dwSlcLayoutPages = d.part.slcPages;
    in.byDataSectors = d.part.sectorsPerPage;
    in.byTabSectors = d.part.sectorsPerPage;
    // Absent channels are not counted, so the channel bits follow the channels in use.
    in.byChannels = static_cast<BYTE>(d.channels - d.absentChannels.size());
    in.byCes = d.ces;
    in.byLuns = d.Luns();
    in.byLunOfChip = d.part.lunsPerChip;
    in.wSlcPageOfBlk = d.part.slcPages;
    in.wPageOfBlk = d.part.pages;
    in.wAlgUsePageOfBlk = 768;
    // This and the next threshold are taken off the first LUN's cache blocks: the field at 444
    // uses 140 - 4 - 6.
    in.dwOpSeqBindBlk = 4;
    in.dwDzCacheExitTh = 6;
    in.dwDzTlcExitTh = 10;
    // 12 here and 8 below are the highest values accepted; RefusedLayouts shows 13 and 9 being
    // turned down.
    in.dwFreeBlkCntMax = 12;
    in.dwWasteBlkCntMax = 8;
    in.flashSelect = d.FlashSelect();
    return in;
}

TEST(UdpGolden, FourChannelDriveWithFourSectorTableClusters) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B27A-4x2x2x2");
    // The expected values below were worked out from these part figures, so a changed part stops
    // the test here rather than in a long list of wrong fields.
    ASSERT_EQ(d.part.blocks, 944);
    ASSERT_EQ(d.part.pages, 3072);
    ASSERT_EQ(d.part.slcPages, 792);
    UDP_GEOMETRY_INPUT in = PartGeometry(d, 4);  // D = 8, T = 4, dC = 4, tC = 8
    // The last block of the table zone, counted from 0: the zone has 61 blocks, so its block
    // number needs 6 bits.
    in.dwMaxTabZoneEnd = 60;
    // Each slot gets the same figures, so the first and the last entry of a table can be checked
    // with one value. Most zone ends are stored per plane pair: 60 becomes 30, 200 becomes 100.
    // The good block count, 900, is stored as it is.
    for (std::size_t s = 0; s < SLOT_NUM; ++s) {
        in.tabZoneEnd[s] = 60;
        in.cacheZoneEnd[s] = 200;
        in.lunBlkCnt[s] = 800;
        in.goodBlks[s] = 900;
    }
    in.dwaLast[0] = 300;
    in.dwMaxCacheEnd = 200;
    in.dwMaxDwaEnd = 300;
    // Halved for the two planes, the counts 100 and 40 appear as 50 and 20; the second lands at
    // entry 7 and the entries between stay 0.
    in.dwaGood = {{0, 0, 0, 100}, {1, 1, 1, 40}};
    // Also halved: 280 gives the 140 at offset 604 and in the cache formula at 444.
    in.dwFirstLunCacheGood = 280;
    in.dwMaxGoodBlks = 300;
    in.wWearClassDat = 3;
    in.wWearClassTab = 4;
    in.wWearClassCache = 5;
    in.flashTypeText = "TLC,B27A,x,y,4M";
    in.byK2BadBlkQueueMark = 7;

    UNIVERSAL_DISK_PARAM_T u;
    const UDP_STEP_RESULT r = FillUdpGeometry(u, in);
    ASSERT_TRUE(r) << r.why;
    // Addresses are laid out from the top as channel, LUN, page and cluster. For data, 2 cluster
    // bits and 22 row bits put the LUN at bit 24 and the channel at bit 26, which gives the masks
    // at offsets 28 to 40. For tables, 3 cluster bits and 18 page bits put them at bits 21 and 23,
    // with the masks at 44 to 56. A change of one width therefore moves each field above it, and
    // its shift and mask have to move together.
    ExpectFields(u, {
        {0, 1, 8}, {1, 1, 4}, {2, 1, 4}, {3, 1, 8},
        {4, 1, 2}, {5, 1, 2}, {6, 1, 2}, {7, 1, 3}, {8, 1, 22},  // 4096 pages x 1024 blocks = 2^22 rows
        {9, 1, 2}, {10, 1, 26}, {11, 1, 24},
        {12, 1, 18}, {13, 1, 3}, {14, 1, 23}, {15, 1, 21},      // 61 x 4096 table-zone pages: 18 bits
        {16, 4, 0xFFFF0000}, {20, 4, 1023u << 14}, {24, 4, 63u << 15},
        {28, 4, 0x0C000000}, {32, 4, 0x03000000}, {36, 4, 0x00FFFFFC}, {40, 4, 3},
        {44, 4, 0x01800000}, {48, 4, 0x00600000}, {52, 4, 0x001FFFF8}, {56, 4, 7},
        {60, 4, 0x3FFF}, {64, 4, 0xFFFF},                          // s = 12 - 10 = 2
        {68, 4, 0x7FFFC000}, {72, 4, 0x7FFF0000}, {76, 4, 0x8000}, {80, 4, 0x1FFF}, {84, 4, 0x6000},
        {88, 2, 31}, {90, 2, 0}, {92, 4, 0}, {152, 4, 0},
        {156, 1, 16}, {157, 1, 15}, {158, 1, 5}, {159, 1, 9}, {160, 2, 512}, {162, 2, 128},
        {164, 4, 0xFFFF}, {168, 4, 0x8000FFFF}, {172, 4, 0x7FFF}, {176, 4, 0x80007FFF},
        {180, 1, 14}, {181, 1, 16}, {182, 1, 10}, {183, 1, 5}, {184, 1, 2}, {185, 1, 13},
        {186, 1, 13}, {187, 1, 1}, {188, 2, 4096}, {190, 2, 2048},
        {192, 4, 12672}, {196, 2, 512}, {198, 2, 1536}, {200, 2, 1584}, {202, 2, 1584},
        {204, 2, 6336}, {206, 2, 6336},
        {208, 1, 2}, {209, 1, 0}, {210, 2, 8192}, {212, 2, 792}, {214, 2, 200}, {216, 2, 8}, {218, 2, 8192},
        {220, 4, 32768}, {224, 4, 16384}, {228, 2, 0}, {230, 2, 1}, {232, 2, 4096}, {234, 2, 2048},
        {236, 1, 2}, {237, 1, 16}, {238, 1, 2}, {239, 1, 2},
        {240, 4, 30}, {240 + 60, 4, 30}, {304, 4, 471}, {308, 4, 100}, {312, 4, 100}, {312 + 60, 4, 100},
        {376, 4, 150}, {380, 4, 0}, {440, 4, 150},
        {444, 4, 411840}, {444 + 60, 4, 411840},                  // 4 x 1584 x (140 - 4 - 6) / 2
        {508, 4, 2457600},                                        // 400 x 4 x 1536
        {572, 2, 50}, {572 + 14, 2, 20}, {574, 2, 0},             // index 1 x 2 + 1 x 4 + 1 = 7
        {604, 2, 140}, {636, 2, 900}, {666, 2, 900},
        {668, 4, 31u << 16}, {672, 2, 1024}, {674, 1, 1}, {675, 1, 1},
        {676, 2, 3}, {678, 2, 4}, {680, 2, 5}, {682, 1, 1}, {683, 1, 0}, {684, 4, 0xFFFFFFFF}, {688, 1, 1},
        {690, 2, 1023}, {692, 4, 255}, {696, 4, 24576},
        {700, 1, 1}, {703, 1, 1}, {704, 1, 0}, {707, 1, 3}, {708, 1, 1}, {709, 1, 1}, {710, 2, 140},
        {712, 1, 4}, {713, 1, 1}, {714, 1, 1}, {715, 1, 0}, {716, 4, 0x04040404},
        {720, 4, 0x1000}, {724, 1, 0}, {725, 1, 12}, {726, 1, 20}, {727, 1, 14}, {728, 1, 1}, {729, 1, 1},
        {730, 2, 4096}, {732, 2, 0x2000}, {734, 1, 0}, {735, 2, 0}, {737, 1, 7}, {738, 2, 4096},
        {740, 4, 0x03020100}, {744, 4, 0x07060504}, {752, 4, 0x0F0E0D0C},
    });

    // The table-block region of the same drive, and the split of its
    // addresses with the masks and shifts above.
    UDP_TAB_BLK_INPUT tb;
    // The counts behind the address fields: channels, LUNs over all CEs, table-zone pages and
    // clusters per page. They must agree with the geometry written above, since the addresses are
    // split with the masks from there.
    tb.widths = {in.byChannels, DWORD{in.byCes} * in.byLuns, in.dwAlignedPages * (in.dwMaxTabZoneEnd + 1), 8};
    tb.dwAlignedPages = in.dwAlignedPages;
    tb.firstReserved = {1, 2, 10};
    tb.secondReserved = {3, 3, 58};
    tb.dwVirtualGroupCnt = 2;
    tb.byTabClstSectors = 4;
    tb.byPlanes = 2;
    // Each bound pair takes two addresses, one per plane: block 40 is followed by 41, and 44 by
    // 45.
    tb.bindBlks = {{2, 1, 40}, {0, 3, 44}};
    ASSERT_TRUE(FillUdpTabBlkRegion(u, tb));
    const struct {
        std::size_t ofs;
        UDP_LOG_BLK blk;
    } addrs[] = {
        {0, {1, 2, 10}}, {4, {1, 2, 11}}, {12, {3, 3, 58}},
        {40, {2, 1, 40}}, {44, {2, 1, 41}}, {48, {0, 3, 44}}, {52, {0, 3, 45}},
    };
    // The first address worked out: channel 1 at bit 23, LUN 2 at bit 21 and page 10 x 4096 at bit
    // 3 give 0x800000 + 0x400000 + 0x50000 = 0xC50000. Splitting it must return those parts, and
    // the cluster is 0 because a block starts at its first cluster.
    for (const auto& a : addrs) {
        const TAB_ADDR_FIELDS f = SplitTabAddr(u, u.DWord(TAB_BLK + a.ofs));
        EXPECT_EQ(f.ch, a.blk.byLogCh) << a.ofs;
        EXPECT_EQ(f.lun, a.blk.byLogLun) << a.ofs;
        EXPECT_EQ(f.page, a.blk.dwBlk * 4096) << a.ofs;
        EXPECT_EQ(f.slot, 0u) << a.ofs;
    }
    // A cluster in the middle of the last table-zone page splits back too.
    const DWORD last = PackTabAddr(4, 4096 * 61, 8, 3, 3, 7, 61 * 4096 - 1);
    const TAB_ADDR_FIELDS f = SplitTabAddr(u, last);
    EXPECT_EQ(f.ch, 3u);
    EXPECT_EQ(f.lun, 3u);
    EXPECT_EQ(f.page, 61u * 4096 - 1);
    EXPECT_EQ(f.slot, 7u);
}

TEST(UdpGolden, SmallestDriveWithTwoSectorTableClusters) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    ASSERT_EQ(d.part.blocks, 2016);
    ASSERT_EQ(d.part.pages, 2304);
    UDP_GEOMETRY_INPUT in = PartGeometry(d, 2);  // D = 8, T = 2, dC = 4, tC = 16
    in.dwMaxTabZoneEnd = 40;
    // Only slot 0 is filled, as the drive has one LUN; entries for the others must come out as 0,
    // such as offsets 244 and 606.
    in.tabZoneEnd[0] = 40;
    in.cacheZoneEnd[0] = 90;
    in.lunBlkCnt[0] = 1900;
    in.goodBlks[0] = 1990;
    in.dwMaxCacheEnd = 90;
    in.dwFirstLunCacheGood = 48;
    in.dwMaxGoodBlks = 900;
    // With this switch the cache figure at 444 is 0 instead of a computed one.
    in.slcAlgDebug = true;
    in.flashSelect = "0,128GB,B17A(B17A)";
    in.wWearClassDat = 1;
    in.wWearClassTab = 2;
    in.wWearClassCache = 3;
    // The area switch and its size come out at 683 and 684. The drive above leaves them unset and
    // gets 0 and all ones there.
    in.dwDwaAreaCfgEn = 1;
    in.dwDwaAreaSize = 0x1234;
    in.flashTypeText = "TLC,B17A,x,y,8M3M";
    in.dwTlcOpAddrType = 1;

    UNIVERSAL_DISK_PARAM_T u;
    const UDP_STEP_RESULT r = FillUdpGeometry(u, in);
    ASSERT_TRUE(r) << r.why;
    // A single channel and a single LUN still take one bit each, so no mask is empty. 2016 blocks
    // need 11 bits, and with 12 page bits the row has 23. In the table address 4 cluster bits and
    // 18 page bits put the LUN at bit 22 and the channel at bit 23.
    ExpectFields(u, {
        {0, 1, 8}, {1, 1, 2}, {2, 1, 4}, {3, 1, 16},
        {4, 1, 1}, {5, 1, 1}, {6, 1, 2}, {7, 1, 4}, {8, 1, 23},
        {9, 1, 2}, {10, 1, 26}, {11, 1, 25}, {12, 1, 18}, {13, 1, 4}, {14, 1, 23}, {15, 1, 22},
        {20, 4, 2047u << 14}, {24, 4, 63u << 16},
        {28, 4, 0x04000000}, {32, 4, 0x02000000}, {36, 4, 0x01FFFFFC}, {40, 4, 3},
        {44, 4, 0x00800000}, {48, 4, 0x00400000}, {52, 4, 0x003FFFF0}, {56, 4, 0xF},
        {60, 4, 0x1FFF}, {64, 4, 0x7FFF}, {68, 4, 0x7FFFE000}, {72, 4, 0x7FFF8000},
        {76, 4, 0x8000}, {80, 4, 0x3FFF}, {84, 4, 0x4000}, {88, 2, 82},
        {156, 1, 17}, {157, 1, 15}, {158, 1, 5}, {159, 1, 10}, {160, 2, 1024}, {162, 2, 256},
        {164, 4, 0x1FFFF}, {168, 4, 0x8001FFFF}, {172, 4, 0x7FFF}, {176, 4, 0x80007FFF},
        {180, 1, 13}, {181, 1, 15}, {182, 1, 12}, {183, 1, 7}, {184, 1, 2}, {185, 1, 14},
        {186, 1, 25}, {187, 1, 2}, {188, 2, 4096}, {190, 2, 1024}, {192, 4, 25344}, {196, 2, 256},
        {208, 1, 4}, {209, 1, 4}, {210, 2, 16384}, {214, 2, 50}, {220, 4, 32768}, {224, 4, 32768},
        {228, 2, 0}, {230, 2, 0}, {232, 2, 4096}, {234, 2, 4096}, {236, 1, 1},
        {240, 4, 20}, {244, 4, 0}, {304, 4, 1007}, {308, 4, 45}, {312, 4, 45}, {376, 4, 0}, {440, 4, 0},
        {444, 4, 0},                                  // left to the firmware with the SLC debug switch
        {508, 4, 6019200},                            // 950 x 4 x 1536 x 792 / 768
        {512, 4, 0}, {572, 2, 0}, {604, 2, 24}, {606, 2, 0}, {636, 2, 1990},
        {668, 4, 127u << 15}, {672, 2, 512}, {674, 1, 1}, {675, 1, 2},
        {676, 2, 1}, {678, 2, 2}, {680, 2, 3}, {683, 1, 1}, {684, 4, 0x1234},
        {692, 4, 255}, {696, 4, 18432},
        {700, 4, 0x00000001}, {704, 4, 0xFFFFFF00}, {708, 1, 1}, {709, 1, 1}, {710, 2, 24}, {712, 1, 1},
        {714, 1, 3}, {715, 1, 1}, {716, 4, 0x00000001}, {720, 4, 0x1000}, {725, 1, 12},
        {726, 1, 6}, {727, 1, 12},                    // z = 3 stays under 6; y = 61 / 5
        {732, 2, 0x0100}, {734, 1, 1}, {735, 2, 0x0001},
        {740, 4, 0xFFFFFF00}, {744, 4, 0xFFFFFFFF}, {752, 4, 0xFFFFFFFF},
    });

    // One LUN, no bind map: 1 channel bit, 1 LUN bit, 18 page bits, 4 cluster bits.
    UDP_TAB_BLK_INPUT tb;
    // 41 blocks are table-zone blocks 0 to 40, and 16 is the number of 2-sector clusters in a page
    // of both planes.
    tb.widths = {1, 1, in.dwAlignedPages * 41, 16};
    tb.dwAlignedPages = in.dwAlignedPages;
    tb.firstReserved = {0, 0, 5};
    tb.secondReserved = {0, 0, 7};
    tb.wFirstReservedEraseCnt = 12;
    tb.byTabClstSectors = 2;
    tb.byPlanes = 2;
    ASSERT_TRUE(FillUdpTabBlkRegion(u, tb));
    // Channel and LUN are 0, so the address is just the first page of the block above the 4
    // cluster bits: 5 x 4096 x 16 = 0x50000. The next entry is the neighbouring block in the
    // second plane.
    EXPECT_EQ(u.DWord(TAB_BLK + 0), 5u * 4096 << 4);
    EXPECT_EQ(u.DWord(TAB_BLK + 4), 6u * 4096 << 4);
    EXPECT_EQ(u.DWord(TAB_BLK + 12), 7u * 4096 << 4);
    EXPECT_EQ(u.Word(TAB_BLK + 16), 12);
    // Without bound blocks the bind entries read all ones, while the word at 56 is 0.
    EXPECT_EQ(u.DWord(TAB_BLK + 40), 0xFFFFFFFFu);
    EXPECT_EQ(u.DWord(TAB_BLK + 56), 0u);
    for (std::size_t ofs : {std::size_t{0}, std::size_t{4}, std::size_t{12}}) {
        const TAB_ADDR_FIELDS f = SplitTabAddr(u, u.DWord(TAB_BLK + ofs));
        EXPECT_EQ(f.ch, 0u);
        EXPECT_EQ(f.lun, 0u);
        EXPECT_EQ(f.page % 4096, 0u);
        EXPECT_EQ(f.slot, 0u);
    }
    // The last cluster of the last table-zone page: 15 fills the cluster bits, and page 167935
    // needs the top page bit.
    EXPECT_EQ(SplitTabAddr(u, PackTabAddr(1, 4096 * 41, 16, 0, 0, 15, 41 * 4096 - 1)).slot, 15u);
    EXPECT_EQ(SplitTabAddr(u, PackTabAddr(1, 4096 * 41, 16, 0, 0, 15, 41 * 4096 - 1)).page, 41u * 4096 - 1);
}

TEST(UdpGeometry, RefusedLayouts) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    const struct {
        const char* what;
        // Spoils one value of an input built anew for each case, so that a refusal is not carried
        // over from the case before. Some limits are reached through arithmetic: a table cluster
        // of 256 sectors becomes 0 in a byte, 20 good cache blocks leave 20 / 2 - 4 - 6 = 0, and
        // 40000 SLC pages times 8 clusters do not fit in 16 bits.
        void (*change)(UDP_GEOMETRY_INPUT&);
    } cases[] = {
        {"T = 1", [](UDP_GEOMETRY_INPUT& in) { in.wTabClstDmaLen = 1; }},
        {"T = 8", [](UDP_GEOMETRY_INPUT& in) { in.wTabClstDmaLen = 8; }},
        {"T wraps to 0", [](UDP_GEOMETRY_INPUT& in) { in.wTabClstDmaLen = 256; }},
        {"no planes", [](UDP_GEOMETRY_INPUT& in) { in.byPlanes = 0; }},
        {"no data sectors", [](UDP_GEOMETRY_INPUT& in) { in.byDataSectors = 4; }},
        {"no cache room", [](UDP_GEOMETRY_INPUT& in) { in.dwFirstLunCacheGood = 20; }},
        {"LUN without a count", [](UDP_GEOMETRY_INPUT& in) { in.lunBlkCnt[0].reset(); }},
        {"free blocks above 12", [](UDP_GEOMETRY_INPUT& in) { in.dwFreeBlkCntMax = 13; }},
        {"waste blocks above 8", [](UDP_GEOMETRY_INPUT& in) { in.dwWasteBlkCntMax = 9; }},
        {"SLC pages x table clusters past 16 bits", [](UDP_GEOMETRY_INPUT& in) { in.wSlcPageOfBlk = 40000; }},
        {"table zone narrower than a cluster", [](UDP_GEOMETRY_INPUT& in) { in.dwMaxTabZoneEnd = 0; }},
        {"DWA entry past the table", [](UDP_GEOMETRY_INPUT& in) { in.dwaGood = {{3, 3, 1, 10}}; }},
    };
    for (const auto& c : cases) {
        UDP_GEOMETRY_INPUT in = PartGeometry(d, 4);
        in.dwMaxTabZoneEnd = 40;
        in.tabZoneEnd[0] = 40;
        in.lunBlkCnt[0] = 1900;
        in.dwFirstLunCacheGood = 100;
        c.change(in);
        UNIVERSAL_DISK_PARAM_T u;
        const UDP_STEP_RESULT r = FillUdpGeometry(u, in);
        EXPECT_FALSE(r) << c.what;
        // A refusal must also say why, since callers print that text.
        EXPECT_FALSE(r.why.empty()) << c.what;
    }
}

TEST(UdpGeometry, DieLayoutAndWearThresholdTables) {
    const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    const struct {
        BYTE ch, ce, lun;
        // The expected code, count and flags follow from the number of dies, channels x CEs x
        // LUNs. The high byte of the code repeats the count, as in 0x0C02 with 12; 16 dies have
        // code 0x2000 and count 0 instead. 5 and 7 dies have no layout, and their three fields are
        // all ones.
        WORD code;
        BYTE cnt;
        WORD flags;
    } layouts[] = {
        {1, 1, 1, 0x0100, 1, 0x0001}, {2, 1, 1, 0x0601, 6, 0x0101}, {3, 1, 1, 0x0901, 9, 0x0102},
        {2, 2, 1, 0x0C02, 12, 0x0102}, {5, 1, 1, 0xFFFF, 0xFF, 0xFFFF}, {3, 2, 1, 0x0C03, 12, 0x0102},
        {7, 1, 1, 0xFFFF, 0xFF, 0xFFFF}, {4, 2, 1, 0x0C04, 12, 0x0001}, {3, 3, 1, 0x0B04, 11, 0x0001},
        {5, 2, 1, 0x0B05, 11, 0x0001}, {4, 2, 2, 0x2000, 0, 0x0000}, {0, 1, 1, 0x2000, 0, 0x0000},
    };
    for (const auto& l : layouts) {
        UDP_GEOMETRY_INPUT in = PartGeometry(d, 4);
        in.byChannels = l.ch;
        in.byCes = l.ce;
        in.byLuns = l.lun;
        in.dwMaxTabZoneEnd = 40;
        in.dwFirstLunCacheGood = 100;
        UNIVERSAL_DISK_PARAM_T u;
        const UDP_STEP_RESULT r = FillUdpGeometry(u, in);
        // The row with no channel is refused before a layout matters, so its expected values are
        // not compared.
        if (l.ch == 0) {
            EXPECT_FALSE(r);  // no channel, no width for it
            continue;
        }
        ASSERT_TRUE(r) << r.why;
        const int dies = l.ch * l.ce * l.lun;
        EXPECT_EQ(u.Word(GEOMETRY + 732), l.code) << dies;
        EXPECT_EQ(u.Byte(GEOMETRY + 734), l.cnt) << dies;
        EXPECT_EQ(u.Word(GEOMETRY + 735), l.flags) << dies;
    }
    const struct {
        bool zero;
        // 0xFFFF stands for no threshold given; the value then depends on the capacity in the
        // flash selection, 50 for 128GB and 200 for 256GB. A given number such as 300 is taken as
        // it is, and the zero switch wins over both.
        WORD h;
        const char* select;
        WORD threshold;
    } wear[] = {
        {false, 0xFFFF, "0,128GB,B17A", 50}, {false, 0xFFFF, "0,256GB,B17A", 200},
        {false, 300, "0,128GB,B17A", 300},   {true, 300, "0,128GB,B17A", 0},
    };
    for (const auto& w : wear) {
        UDP_GEOMETRY_INPUT in = PartGeometry(d, 4);
        in.dwMaxTabZoneEnd = 40;
        in.dwFirstLunCacheGood = 100;
        in.dwaWearZero = w.zero;
        in.wDwaThresholdH = w.h;
        in.flashSelect = w.select;
        UNIVERSAL_DISK_PARAM_T u;
        ASSERT_TRUE(FillUdpGeometry(u, in));
        EXPECT_EQ(u.Word(GEOMETRY + 214), w.threshold) << w.select;
    }
}

}  // namespace
