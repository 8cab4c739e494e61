// The fly-code step: the UDP images into the two fly-code images, their sums
// into every boot table, the check byte on request; the images each core
// type takes; the ways it refuses.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "boot/BootTableFormat.h"
#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "production/FlyCodeBuild.h"
#include "tests/OfficialAlg/UdpTestInputs.h"

namespace {

using Bytes = std::vector<BYTE>;

// The odd step runs through all 256 byte values before repeating, so shifted data does not match;
// the seed tells buffers apart.
Bytes Pattern(std::size_t n, BYTE seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 29);
    return b;
}

// The sum as the firmware takes it: the image zero-padded to whole units.
DWORD UnitSum(const CODE_DATA_INFO& image, WORD unit) {
    Bytes padded(image.pData, image.pData + image.dwLen);
    // Rounds up to whole units: 1024 bytes with a unit of 1536 become 1536. The zeros do not alter
    // an XOR, they just complete the last unit.
    padded.resize((padded.size() + unit - 1) / unit * unit, 0);
    return PublicW32::CalcXorDword(padded.data(), padded.size());
}

// Holds the code images, the UDP buffers and two boot points with their boot tables. Lists, maps
// and image records point into buffers owned here or by codes, so those buffers must not be
// resized while a test uses them.
class FlyCodeBuildTest : public codetest::CodeTreeTest {
  protected:
    void SetUp() override {
        CodeTreeTest::SetUp();
        // Core type 2 takes the dual images, the set written on the next line and looked up below.
        SetPrivate("BOOT_CFG", "CS_BT_CORE_TYPE", "2");
        testsupport::WriteDualFlyCodeSet(root);
        codes = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(codes->Init(&record, &cmd, 0));
        // g3 and g0 show the code manager's own image bytes: what BuildFlycode writes there is
        // seen through them without another lookup.
        ASSERT_TRUE(codes->GetCodeDataInfo(E_MP_DUAL_UDP, g3));
        ASSERT_TRUE(codes->GetCodeDataInfo(E_MP_DUAL_IDENTIFY, g0));
        // The core number decides where the image's sum goes: core 0 into the word at XOR_SUM,
        // core 1 into the next one.
        ASSERT_EQ(g3.dwCore, 0u);
        ASSERT_EQ(g0.dwCore, 1u);
        udp = Pattern(8296, 3);
        g0Udp = Pattern(1024, 5);
        udpList = {{udp.data(), 8296, 0, 2048}};
        g0List = {{g0Udp.data(), 1024, 0, 2048}};
        // Two boot points, each a boot table of two DMA units of 1536 bytes
        // (the image sums cover the images up to whole units).
        for (int b = 0; b < 2; ++b) {
            tables[b] = Pattern(3072, static_cast<BYTE>(9 + b));
            // The table states its unit length in its own header, apart from the wDmaLen of its
            // map entry; the refusal test breaks the two separately.
            LeStore16(tables[b].data(), boot::tab::DMA_LEN, 1536);
            maps.emplace_back();
            ASSERT_TRUE(maps.back().Insert(Entry(TAB_KIND_BOOT_TAB, 0, tables[b], 1536, 10)));
            // A later piece of the same table and a code page are passed by.
            ASSERT_TRUE(maps.back().Insert(Entry(TAB_KIND_BOOT_TAB, 1, tables[b], 1536, 11)));
            // These entries point at the same bytes as the first piece. If the sums were applied
            // through a second entry as well, the two XORs would cancel out and the table would
            // look untouched.
            ASSERT_TRUE(maps.back().Insert(Entry(TAB_KIND_CODE_SEG0, 0, tables[b], 1536, 12)));
        }
        // A deep copy, made once the unit length is stored, so that later differences come from
        // the build alone.
        original = tables;
    }
    void TearDown() override {
        // The code manager was initialised with the base fixture's record and command object, so
        // it goes before they are torn down.
        codes.reset();
        CodeTreeTest::TearDown();
    }
    // Stores a pointer to data, not a copy, so changes made through the map show up in the
    // caller's buffer.
    static _STR_TAB_ADDR_INFO Entry(DWORD kind, WORD piece, Bytes& data, WORD dma, DWORD row) {
        _STR_TAB_ADDR_INFO e;
        e.dwTabKind = kind;
        e.wPieceNo = piece;
        e.wDmaLen = dma;
        e.dwLen = static_cast<DWORD>(data.size());
        e.dwRow = e.dwRowAgain = row;
        e.pData = data.data();
        return e;
    }
    static DWORD Word(const Bytes& t, std::size_t at) { return LeLoad32(t.data(), at); }
    Bytes Image(const CODE_DATA_INFO& i) const { return Bytes(i.pData, i.pData + i.dwLen); }

    std::unique_ptr<CCodeManage> codes;
    CODE_DATA_INFO g3, g0;
    Bytes udp, g0Udp;
    UDP_TAB_LIST udpList, g0List;
    std::array<Bytes, 2> tables, original;
    std::vector<TAB_MAP> maps;
};

}  // namespace

TEST_F(FlyCodeBuildTest, UdpsGoIntoTheImagesAndTheirSumsIntoEveryBootTable) {
    // Saved before the build, since g3 shows the live image and the UDP covers its first 8296
    // bytes.
    const Bytes g3Tail(g3.pData + 8296, g3.pData + g3.dwLen);
    ASSERT_TRUE(BuildFlycode(codes.get(), maps, udpList, g0List, 1));
    EXPECT_EQ(Bytes(g3.pData, g3.pData + 8296), udp);
    EXPECT_EQ(Bytes(g3.pData + 8296, g3.pData + g3.dwLen), g3Tail);  // the rest of the segment kept
    EXPECT_EQ(Image(g0), g0Udp);
    const DWORD s3 = UnitSum(g3, 1536), s0 = UnitSum(g0, 1536);
    for (std::size_t b = 0; b < tables.size(); ++b) {
        const Bytes &t = tables[b], &o = original[b];
        // The sum is XORed into the word already there, not stored over it.
        EXPECT_EQ(Word(t, boot::tab::XOR_SUM), Word(o, boot::tab::XOR_SUM) ^ s3);
        EXPECT_EQ(Word(t, boot::tab::XOR_SUM + 4), Word(o, boot::tab::XOR_SUM + 4) ^ s0);
        // Byte 0 is the XOR of the bytes after it, so it has to be computed after both sums are
        // in.
        EXPECT_EQ(t[0], PublicW32::CalcXorByte(t.data() + 1, t.size() - 1));
        // Beyond the first 36 bytes the table must not change.
        EXPECT_EQ(Bytes(t.begin() + 36, t.end()), Bytes(o.begin() + 36, o.end()));
    }
    // A second run takes the sums out again.
    ASSERT_TRUE(BuildFlycode(codes.get(), maps, udpList, g0List, 1));
    for (std::size_t b = 0; b < tables.size(); ++b) {
        const Bytes &t = tables[b], &o = original[b];
        // The images are the same in both runs, so each sum meets itself and old ^ s ^ s gives old
        // again. Building twice on the same tables therefore leaves them without sums. Byte 0 is
        // left out because it is computed anew each time.
        EXPECT_EQ(Bytes(t.begin() + 1, t.end()), Bytes(o.begin() + 1, o.end()));
    }
}

TEST_F(FlyCodeBuildTest, WithoutTheCheckByteFlagByteZeroStays) {
    ASSERT_TRUE(BuildFlycode(codes.get(), maps, udpList, g0List, 0));
    for (std::size_t b = 0; b < tables.size(); ++b) EXPECT_EQ(tables[b][0], original[b][0]);
    // The flag governs the check byte alone; the sums go in either way.
    EXPECT_NE(Word(tables[0], boot::tab::XOR_SUM), Word(original[0], boot::tab::XOR_SUM));
}

// Finding no boot table counts as success, but then the UDPs are not copied into the images
// either.
TEST_F(FlyCodeBuildTest, MapsWithoutABootTableChangeNothing) {
    const Bytes before3 = Image(g3), before0 = Image(g0);
    std::vector<TAB_MAP> noTable(1);
    ASSERT_TRUE(noTable[0].Insert(Entry(TAB_KIND_CODE_SEG0, 0, tables[0], 1536, 12)));
    EXPECT_TRUE(BuildFlycode(codes.get(), noTable, udpList, g0List, 1));
    EXPECT_TRUE(BuildFlycode(codes.get(), {}, udpList, g0List, 1));
    EXPECT_EQ(Image(g3), before3);
    EXPECT_EQ(Image(g0), before0);
    EXPECT_EQ(tables[0], original[0]);
}

TEST_F(FlyCodeBuildTest, RefusesWhatDoesNotFit) {
    const Bytes before3 = Image(g3), before0 = Image(g0);
    // One byte more than the image holds, the smallest size that must be refused.
    Bytes longG0 = Pattern(g0.dwLen + 1, 1);
    Bytes shortTable(100, 0);
    // 3000 bytes are one unit of 1536 and 1464 left over.
    Bytes oddTable = Pattern(3000, 2);
    LeStore16(oddTable.data(), boot::tab::DMA_LEN, 1536);
    Bytes noUnit = Pattern(3072, 3);
    // A unit length of 0 cannot divide the table or round an image up, so it has to be caught
    // first.
    LeStore16(noUnit.data(), boot::tab::DMA_LEN, 0);
    const struct {
        const char* what;
        UDP_TAB_LIST g3List, g0List;
        Bytes* table;
        WORD dma;
    } cases[] = {
        {"a G0 UDP longer than its image", udpList, {{longG0.data(), static_cast<DWORD>(longG0.size()), 0, 2048}},
         &tables[0], 1536},
        {"no UDP", {}, g0List, &tables[0], 1536},
        {"a table without room for its header", udpList, g0List, &shortTable, 1536},
        {"a table that is not whole DMA units", udpList, g0List, &oddTable, 1536},
        {"a table request without a DMA length", udpList, g0List, &tables[0], 0},
        {"a table whose units are 0 long", udpList, g0List, &noUnit, 1536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TAB_MAP> m(1);
        ASSERT_TRUE(m[0].Insert(Entry(TAB_KIND_BOOT_TAB, 0, *c.table, c.dma, 10)));
        // Several cases use tables[0] in turn, so a refusal that altered it would also spoil the
        // cases after it.
        const Bytes tableBefore = *c.table;
        EXPECT_FALSE(BuildFlycode(codes.get(), m, c.g3List, c.g0List, 1));
        // Refused before anything changed, nothing copied past an image.
        EXPECT_EQ(Image(g3), before3);
        EXPECT_EQ(Image(g0), before0);
        EXPECT_EQ(*c.table, tableBefore);
    }
    EXPECT_FALSE(BuildFlycode(nullptr, maps, udpList, g0List, 1));
}

TEST(FlyCodeKinds, EachCoreTypeTakesItsImages) {
    const struct {
        DWORD core;
        CODE_TYPE udp, g0;
    } cases[] = {{0, E_MP_SINGLE_UDP, E_MP_SINGLE_IDENTIFY},   {1, E_MP_SINGLE_UDP, E_MP_SINGLE_IDENTIFY},
                 {2, E_MP_DUAL_UDP, E_MP_DUAL_IDENTIFY},       {3, E_MP_GOCACHE_UDP, E_MP_GOCACHE_IDENTIFY},
                 {7, E_MP_DUAL_UDP, E_MP_DUAL_IDENTIFY}};
    // Core type 7 gets the dual images just as 2 does, while 0 and 1 share the single ones.
    for (const auto& c : cases) {
        EXPECT_EQ(GetFlyCodeKinds(c.core).udp, c.udp) << c.core;
        EXPECT_EQ(GetFlyCodeKinds(c.core).g0Udp, c.g0) << c.core;
    }
}
