/*
 * Pins down the byte layout of two binary records and the helpers that read them. The layout tests
 * check that the regions of the 8296-byte image follow each other without a gap and that named
 * offsets equal fixed numbers. The remaining tests write bytes at literal offsets and read them
 * back through the accessors, so a constant that moves shows up even where writer and reader share
 * it. Images filled from a fixed seed give the checksum and accessor tests surroundings that are
 * neither zero nor blank.
 */
#include "OfficialAlg/udp/UdpImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using namespace UdpG3;

TEST(UdpImageLayout, RegionsCoverTheG3ImageInOrder) {
    const struct {
        std::size_t ofs, size;
    } regions[] = {
        {HEADER, HEADER_SIZE},           {LDPC_MATRIX, LDPC_MATRIX_SIZE}, {RESERVED_FF, RESERVED_FF_SIZE},
        {RESERVED_ZERO, RESERVED_ZERO_SIZE}, {BLK_MAP_B, BLK_MAP_B_SIZE}, {TAB_BLK, TAB_BLK_SIZE},
        {SUPER_INDEX, SUPER_INDEX_SIZE}, {GEOMETRY, GEOMETRY_SIZE},       {RESERVED_ZERO2, RESERVED_ZERO2_SIZE},
        {FDL_BLOCK, FDL_BLOCK_SIZE},
    };
    // Holds the end of the region before, so a gap or an overlap fails at the first region out of
    // place. The header ends at 0 + 384, where the matrix must start; the matrix ends at 384 +
    // 5208 = 5592.
    std::size_t next = 0;
    for (const auto& r : regions) {
        EXPECT_EQ(r.ofs, next);
        next = r.ofs + r.size;
    }
    EXPECT_EQ(next, 8296u);
    // The size equals the end of the last region, so the type has no padding or extra member
    // beyond the image bytes.
    EXPECT_EQ(sizeof(UNIVERSAL_DISK_PARAM_T), 8296u);
    EXPECT_EQ(sizeof(T_G0_UDP), 1024u);
    EXPECT_EQ(HEADER_SIZE, 384u);
    EXPECT_EQ(LDPC_MATRIX_SIZE, 5208u);
}

// The absolute offsets the rest of the station reads.
TEST(UdpImageLayout, FieldsOtherPartsReadSitWhereTheyLookForThem) {
    // Mixes two kinds of constant. Some are absolute already, such as the header and FDL ones;
    // those of the inner regions are relative and need their base added, so the map B addresses
    // are 6008 + 32 = 6040.
    const struct {
        const char* name;
        std::size_t ofs, expected;
    } fields[] = {
        {"checksum", Hdr::CHECKSUM, 0},
        {"tag", Hdr::TAG, 4},
        {"version", Hdr::VERSION, 12},
        {"production year", Hdr::PROD_YEAR, 36},
        {"production month", Hdr::PROD_MONTH, 38},
        {"production day", Hdr::PROD_DAY, 39},
        {"temperature", Hdr::TEMPERATURE, 40},
        {"LLF and RDT", Hdr::LLF_RDT, 41},
        {"bad-block count", Hdr::ZONE_WORD0, 44},
        {"table-block erase counts", Hdr::TAB_BLK_ERASE_CNT, 48},
        {"table-block addresses", Hdr::TAB_BLK_ADDR, 80},
        {"table-block pages", Hdr::TAB_BLK_PAGE, 112},
        {"layer code", Hdr::LAYER_CODE, 144},
        {"word-line layers", Hdr::WL_LAYERS, 145},
        {"zone words 1+2+3", Hdr::ZONE_WORDS123, 148},
        {"zone word 4", Hdr::ZONE_WORD4, 152},
        {"algorithm-block erase counts", Hdr::ALG_BLK_ERASE_CNT, 156},
        {"algorithm-block first rows", Hdr::ALG_BLK_FIRST_ROW, 188},
        {"zone word 2", Hdr::ZONE_WORD2, 220},
        {"zone word 1", Hdr::ZONE_WORD1, 224},
        {"zone word 3", Hdr::ZONE_WORD3, 228},
        {"zone closing byte", Hdr::ZONE_CLOSE, 232},
        {"planes", Hdr::PLANES, 233},
        {"customer info", Hdr::CUSTOMER_INFO, 240},
        {"0xFF area", Hdr::FF_AREA, 256},
        {"sector capacity", Hdr::SEC_CAP, 364},
        {"user capacity", Hdr::USER_CAP, 368},
        {"user capacity again", Hdr::USER_CAP2, 372},
        {"all ones", Hdr::ALL_ONES, 376},
        {"extern capacity", Hdr::EXTERN_CAP, 380},
        {"block map B erase counts", BLK_MAP_B + MapB::ERASE_CNT, 6008},
        {"block map B addresses", BLK_MAP_B + MapB::ADDR, 6040},
        {"block map B pages", BLK_MAP_B + MapB::PAGE, 6072},
        {"bind entry count", TAB_BLK + TabBlk::BIND_ENTRY_CNT, 6140},
        {"bind addresses", TAB_BLK + TabBlk::BIND_ADDRS, 6144},
        {"virtual group count", VIRTUAL_GROUP_CNT, 6160},
        {"debug mode", TAB_BLK + TabBlk::DEBUG_MODE, 6167},
        {"super-index blocks", SUPER_INDEX + SuperIdx::BLOCKS, 6168},
        {"tuning", SUPER_INDEX + SuperIdx::TUNING, 6296},
        {"segment counts", SUPER_INDEX + SuperIdx::SEG_CNT, 6324},
        {"table channel mask", GEOMETRY + Geo::TAB_CH_MASK, 6404},
        {"table cluster mask", GEOMETRY + Geo::TAB_CLST_MASK, 6416},
        {"table-zone ends", TAB_ZONE_END, 6600},
        {"largest cache-zone end", MAX_CACHE_END, 6668},
        {"die-layout flags", GEOMETRY + Geo::DIE_LAYOUT_FLAGS, 7095},
        {"die table", GEOMETRY + Geo::DIE_TABLE, 7100},
        {"FDL channels", FDL_CHANNELS, 7844},
        {"FDL CEs per channel", FDL_CES_PER_CH, 7845},
        {"FDL LUNs per CE", FDL_LUNS_PER_CE, 7846},
        {"FDL LUNs per channel", FDL_LUNS_PER_CH, 7847},
        {"FDL LUN total", FDL_LUN_TOTAL, 7848},
        {"FDL planes", FDL_PLANES, 7849},
        {"FDL block limit", FDL_BLOCK_LIMIT, 7864},
        {"runtime channel list", RUNTIME_CH, 8024},
        {"runtime CE lists", RUNTIME_CE, 8028},
    };
    for (const auto& f : fields) EXPECT_EQ(f.ofs, f.expected) << f.name;
}

TEST(UdpImageLayout, G0Fields) {
    using namespace UdpG0;
    const struct {
        std::size_t ofs, expected;
    } fields[] = {
        {USER_CAP, 0},      {EXTERN_CAP, 8},  {SMART_C7, 12},    {TEMP_MODE, 13},     {TEMPERATURE, 14},
        {SMART_C3, 15},     {PHY_XCFGD, 16},  {PHY_XCFGA, 32},   {USABLE_BLKS, 48},   {SMART_C4, 56},
        {SMART_C5, 57},     {SMART_C6, 58},   {SMART_05, 59},    {VENDOR_PARAM0, 60}, {SMART_A3, 61},
        {SMART_B5, 62},     {SMART_B6, 63},   {D2H, 64},         {BIND_MODE, 66},     {SCAN_MODE, 67},
        {PHY_BISTCR, 68},   {SMART_A9, 72},   {IDENTIFY, 512},
    };
    for (const auto& f : fields) EXPECT_EQ(f.ofs, f.expected);
    // The identify data fills the record to its last byte, so it cannot grow without changing the
    // record size.
    EXPECT_EQ(IDENTIFY + IDENTIFY_SIZE, UdpG0::SIZE);
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same image on each
// run and a failure can be repeated. The cast keeps the low eight bits of each draw.
UNIVERSAL_DISK_PARAM_T RandomImage(unsigned seed) {
    UNIVERSAL_DISK_PARAM_T u;
    std::mt19937 rng(seed);
    for (BYTE& b : u.bytes) b = static_cast<BYTE>(rng());
    return u;
}

TEST(UdpChecksum, XorOfTheHeaderAfterWordZeroAndOfEverythingFromTheReservedArea) {
    UNIVERSAL_DISK_PARAM_T u = RandomImage(7);
    DWORD expected = 0;
    // Starts at 4 because word 0 stores the sum itself: were it included, storing the result would
    // change what is summed. The second loop resumes at 5592, just after the matrix.
    for (std::size_t o = 4; o < 384; o += 4) expected ^= u.DWord(o);
    for (std::size_t o = 5592; o < 8296; o += 4) expected ^= u.DWord(o);
    EXPECT_EQ(CalcUdpChecksum(u), expected);

    SetUdpChecksum(u);
    EXPECT_EQ(u.DWord(0), expected);
    EXPECT_TRUE(IsUdpChecksumValid(u));

    // The LDPC matrix is not covered; every other byte after word 0 is.
    for (std::size_t o : {std::size_t{384}, std::size_t{3000}, std::size_t{5591}}) {
        // Works on a copy so that changes don't add up between rounds. XOR with a nonzero value
        // alters the byte whatever the random fill put there, and one altered byte in a covered
        // word must alter the sum.
        UNIVERSAL_DISK_PARAM_T v = u;
        v.bytes[o] ^= 0x5A;
        EXPECT_TRUE(IsUdpChecksumValid(v)) << o;
    }
    // The edges of the covered ranges: the first byte after the sum, the last header byte, the
    // first byte after the matrix and the last byte of the image.
    for (std::size_t o : {std::size_t{4}, std::size_t{383}, std::size_t{5592}, std::size_t{7000}, std::size_t{8295}}) {
        UNIVERSAL_DISK_PARAM_T v = u;
        v.bytes[o] ^= 0x5A;
        EXPECT_FALSE(IsUdpChecksumValid(v)) << o;
    }
}

TEST(UdpAccessors, TagVersionAndFfArea) {
    UNIVERSAL_DISK_PARAM_T u;
    std::memcpy(u.bytes.data() + 4, "TarqUDPx", 8);  // readers compare seven characters
    EXPECT_TRUE(IsUdpTagValid(u));
    // Byte 10 is 4 + 6, the seventh and last character compared. The x at byte 11 made no
    // difference above.
    u.bytes[10] = 'Q';
    EXPECT_FALSE(IsUdpTagValid(u));

    // A full version field has no terminator; the reader stops at 24.
    std::memcpy(u.bytes.data() + 12, "VaqTarqXT8.ABCDEFGHIJKLMN", 25);
    // The copy above wrote 25 characters from byte 12, so its final N lies on byte 36, the low
    // byte of the production year. A reader that ran on to a zero byte would return it as text.
    EXPECT_EQ(GetUdpVersionText(u), "VaqTarqXT8.ABCDEFGHIJKLM");
    u.bytes[12 + 10] = 0;
    EXPECT_EQ(GetUdpVersionText(u), "VaqTarqXT8");

    u.Fill(Hdr::FF_AREA, Hdr::FF_AREA_SIZE, 0xFF);
    EXPECT_TRUE(IsUdpFfAreaBlank(u));
    // Byte 363 is the last one of the area, which starts at 256; sector capacity follows at 364.
    u.bytes[363] = 0;
    EXPECT_FALSE(IsUdpFfAreaBlank(u));
}

TEST(UdpAccessors, SlotEntriesCapacityAndTopology) {
    // Slot data lies in three parallel columns of 16 words, not in records: slot 5 has its erase
    // count at 58, its address at 90 and its page at 122. Random surroundings make a read from a
    // wrong place show.
    UNIVERSAL_DISK_PARAM_T u = RandomImage(3);
    u.SetWord(48 + 2 * 5, 1234);
    u.SetWord(80 + 2 * 5, 0x0203);
    u.SetWord(112 + 2 * 5, 77);
    const UDP_TAB_BLK_ENTRY a = GetUdpTabBlkEntryA(u, 5);
    EXPECT_EQ(a.wEraseCnt, 1234);
    EXPECT_EQ(a.wAddr, 0x0203);
    EXPECT_EQ(a.wPage, 77);
    EXPECT_TRUE(a.Present());
    // An address of 0xFFFF is enough to mark a slot absent; the slot's other two words keep their
    // random values here.
    u.SetWord(6040 + 2 * 15, 0xFFFF);
    EXPECT_FALSE(GetUdpTabBlkEntryB(u, 15).Present());
    EXPECT_FALSE(GetUdpTabBlkEntryA(u, 16).Present());  // past the table

    u.SetDWord(44, 11);
    u.SetDWord(148, 22);
    u.SetDWord(152, 33);
    u.SetDWord(364, 100000);
    u.SetDWord(368, 97952);
    u.SetDWord(6160, 3);
    u.SetDWord(6600 + 4 * 2, 99);
    u.SetDWord(6668, 199);
    EXPECT_EQ(GetUdpZoneBadBlkCnt(u), 11u);
    EXPECT_EQ(GetUdpZoneWords123(u), 22u);
    EXPECT_EQ(GetUdpZoneWord4(u), 33u);
    EXPECT_EQ(GetUdpSecCap(u), 100000u);
    EXPECT_EQ(GetUdpUserCap(u), 97952u);
    EXPECT_EQ(GetUdpVirtualGroupCnt(u), 3u);
    EXPECT_EQ(GetUdpTabZoneEnd(u, 2), 99u);
    EXPECT_EQ(GetUdpMaxCacheEnd(u), 199u);

    // Six bytes in the order of the structure, and consistent with each other: 2 CEs x 2 LUNs give
    // 4 LUNs per channel, and 4 channels x 4 give 16.
    const BYTE topo[] = {4, 2, 2, 4, 16, 2};
    std::memcpy(u.bytes.data() + 7844, topo, sizeof topo);
    u.SetWord(7864, 1000);
    const UDP_FDL_TOPOLOGY t = GetUdpFdlTopology(u);
    EXPECT_EQ(t.byChannels, 4);
    EXPECT_EQ(t.byCesPerCh, 2);
    EXPECT_EQ(t.byLunsPerCe, 2);
    EXPECT_EQ(t.byLunsPerCh, 4);
    EXPECT_EQ(t.byLunTotal, 16);
    EXPECT_EQ(t.byPlanes, 2);
    EXPECT_EQ(t.wBlockLimit, 1000);
    u.bytes[8024 + 1] = 3;
    // The CE lists have four bytes per channel, so entry 2 of channel 3 is at 8028 + 12 + 2 =
    // 8042.
    u.bytes[8028 + 4 * 3 + 2] = 9;
    EXPECT_EQ(GetUdpRuntimeCh(u, 1), 3);
    EXPECT_EQ(GetUdpRuntimeCe(u, 3, 2), 9);
}

}  // namespace
