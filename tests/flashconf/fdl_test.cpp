/*
 * Tests the descriptor tables that the part classes build from their own constants, the flash
 * configuration and the operator's choice of planes. Init fills a table of FDL_TABLE_SIZE bytes,
 * and CFDLFactory finds the descriptor for a flash ID and runs its Init. GetFdlData and SetFdlData
 * then exchange that table with a record, so Init has to succeed before either is useful. The
 * expected tables are put together here from field lists and compared byte by byte. Later tests
 * cover lookup, release and the point at which a refused write stops.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "flashconf/FDL.h"
#include "flashconf/FDLFactory.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace {

// The data folder is set by the build, so the tests do not depend on the working directory.
std::string ReadDataFile(const std::string& rel) {
    return testsupport::ReadHostFile(std::string(STATION_TEST_DATA) + "/" + rel);
}

// A tool root one level down (<temp>/bin), so that the default flash
// parameter file "\..\public\Conf\flash.ini" lies inside the test's folder.
// It holds the descriptor-table test parts (tests/data/fdl/flash.ini).
class FdlRoot : public ::testing::Test {
protected:
    // UI.conf leads to MP.conf, where the choice of planes is read, so both must lie under bin,
    // while the flash file lies beside it.
    void SetUp() override {
        root.WriteFile("bin/UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\ssd\\conf\\MP.conf\r\n");
        // A choice of 4 leaves the part's own number in place: parts with 2 planes still get 2 in
        // their tables.
        SetPlaneChoice("4");
        root.WriteFile("public/Conf/flash.ini", ReadDataFile("fdl/flash.ini"));
        // Replaces the root with its bin subfolder, so that "\..\public" leads back into the
        // temporary folder.
        plat::SetToolRoot(root.HostPath("bin"));
    }
    void SetPlaneChoice(const std::string& value) const {
        root.WriteFile("bin/ssd/conf/MP.conf", "[TEST_PROCEDURE]\r\nPLANE_NUM=" + value + "\r\n");
    }

    testsupport::TempToolRoot root;
};

// Bytes are combined one at a time, low byte first, so the result depends on neither alignment nor
// the host's byte order. The top byte is widened before the shift because shifting it as an int
// could reach the sign bit.
DWORD U32(const BYTE* t, std::size_t off) {
    return t[off] | (t[off + 1] << 8) | (t[off + 2] << 16) | (static_cast<DWORD>(t[off + 3]) << 24);
}
WORD U16(const BYTE* t, std::size_t off) { return static_cast<WORD>(t[off] | (t[off + 1] << 8)); }

// One table entry: where it starts, how many bytes it takes and its number. Sizes of 1, 2 and 4
// are used.
struct Field {
    std::size_t off;
    int size;
    DWORD value;
};

// The table's fields as every part class writes them, in offset order.
const Field kCommonFields[] = {
    {0x000, 4, 0x20021},    {0x004, 4, 0},          {0x00C, 4, 0x400000},   {0x010, 4, 2},
    {0x014, 4, 0},          {0x01C, 4, 0},          {0x020, 4, 0x440800},   {0x024, 4, 0x37},
    {0x028, 4, 0x47FFFF},   {0x02C, 4, 0xC1},       {0x030, 4, 0x1A},       {0x034, 4, 0},
    {0x048, 4, 0x180},      {0x04C, 4, 0x200},      {0x054, 4, 0x8000800},  {0x058, 4, 0x2003F28},
    {0x05C, 4, 0x703},      {0x060, 4, 1},          {0x064, 4, 0},          {0x078, 4, 0},
    {0x07C, 4, 0},          {0x080, 4, 0},          {0x0E4, 1, 2},          {0x0E5, 1, 2},
    {0x0E6, 1, 2},          {0x0E7, 1, 2},          {0x0E8, 4, 2},          {0x0F8, 4, 8},
    {0x104, 4, 0x1000000},  {0x124, 4, 0},          {0x128, 4, 0},          {0x12C, 4, 0},
    {0x140, 4, 0x5555555},  {0x144, 4, 0x11111111}, {0x148, 4, 0xFFF},      {0x14C, 4, 0xFFFFA7},
    {0x150, 4, 0xFFF},      {0x154, 4, 0x59F},      {0x158, 4, 0xFFFFA3},   {0x15C, 4, 0x330},
    {0x164, 4, 0x6FFFF3},   {0x16C, 4, 2},          {0x170, 4, 0x30},       {0x174, 4, 0},
    {0x178, 4, 0},          {0x17C, 4, 0xE0020706}, {0x180, 4, 0x4010C000}, {0x184, 4, 0x40878680},
    {0x188, 4, 0x84},       {0x18C, 4, 0},          {0x190, 1, 4},          {0x191, 1, 4},
    {0x1A6, 1, 0x20},       {0x1A7, 1, 0x20},       {0x1A8, 1, 8},          {0x1A9, 1, 4},
    {0x1AA, 1, 4},          {0x1AB, 1, 8},          {0x1AC, 1, 4},          {0x1AD, 1, 4},
    {0x1AE, 1, 2},          {0x1AF, 1, 1},          {0x1B8, 1, 4},          {0x1B9, 1, 4},
    {0x1BA, 1, 1},          {0x1BB, 1, 1},          {0x1BC, 1, 3},          {0x1BD, 1, 4},
    {0x2E8, 1, 1},          {0x2EC, 1, 0x80},       {0x2ED, 1, 0x30},       {0x2EE, 1, 0x81},
    {0x2EF, 1, 0x32},       {0x2F0, 1, 0},          {0x2F1, 1, 1},          {0x2F2, 1, 1},
    {0x2F4, 1, 1},          {0x2F5, 1, 1},          {0x2F6, 1, 1},          {0x2F8, 1, 1},
    {0x2F9, 1, 0},          {0x2FA, 1, 0},          {0x2FC, 4, 0xDA},       {0x304, 1, 1},
    {0x308, 4, 0xDA},       {0x30C, 1, 1},          {0x310, 4, 0xDA},       {0x314, 1, 1},
    {0x315, 1, 1},          {0x316, 1, 1},          {0x317, 1, 0},          {0x318, 4, 0xBF},
    {0x31C, 4, 0},          {0x324, 4, 0},          {0x32C, 4, 0x800000},   {0x330, 2, 0x100},
    {0x342, 1, 1},          {0x343, 1, 1},          {0x344, 1, 0},          {0x346, 1, 3},
    {0x348, 1, 3},          {0x34C, 1, 1},
};

// Stores the low byte first. The value 0x1000000 at 0x104 becomes the bytes 0, 0, 0, 1. Bits
// beyond the given size are dropped.
void Put(std::vector<BYTE>& t, const Field& f) {
    for (int i = 0; i < f.size; ++i) t[f.off + i] = static_cast<BYTE>(f.value >> (8 * i));
}

// A part as the flash file describes it, and where its class differs.
struct PartCase {
    const char* flashId;
    const char* className;
    BYTE luns;
    WORD blocks;  // BLOCK_OF_LUN + EXTEND_BLOCK_OF_LUN
    WORD pages;
    // Goes to 0x240. Most parts here have a third of their page count, but the 64-page part has
    // all 64.
    WORD slcPages;
    // The page count per block for classes that take it from the flash file. A class with a
    // constant replaces it through an entry for 0x198 in diff.
    WORD realPages;
    BYTE planes;
    WORD maxBytes;            // low 16 bits of MAX_BYTE_PERPAGE
    std::vector<Field> diff;  // 0x198 and 0x1A0 listed only when constant
    // For example, 1000 blocks of 2304 pages give 2304000.
    DWORD pagesPerLun;        // 0x1A0 when a multiple of the block count; 0 when constant
};

// Each row gives what the flash file says about a part and then the places where its class departs
// from the common fields. The fifth part takes 0x1A0 from 1048 * 1536, whereas the second has the
// constant 0x448000 there and therefore ends with 0.
const PartCase kParts[] = {
    {"2CD31C32C600", "CN28AFDL", 2, 1000, 2304, 768, 2304, 2, 0x2345,
     {{0x048, 4, 0x100}, {0x104, 4, 0x100}}, 2304000},
    {"2CB47832AA04", "CB0KBFDL", 4, 1096, 1632, 544, 1632, 4, 18336,
     {{0x130, 2, 0xA0}, {0x132, 2, 0}, {0x134, 2, 0xE0}, {0x136, 2, 0x100}, {0x13C, 1, 2}, {0x191, 1, 3},
      {0x198, 2, 0x800}, {0x1A0, 4, 0x448000}, {0x317, 1, 1}},
     0},
    {"AD3A18030050", "C8NDBFDL", 1, 1366, 768, 256, 768, 2, 18592,
     {{0x130, 2, 0xA0}, {0x132, 2, 0}, {0x134, 2, 0xE0}, {0x136, 2, 0x100}, {0x13C, 1, 2}, {0x191, 1, 2},
      {0x198, 2, 0x100}, {0x1A0, 4, 0xAAC00}, {0x2F4, 1, 0}, {0x2F9, 1, 1}, {0x2FC, 4, 0xA2}, {0x308, 4, 0xA2},
      {0x310, 4, 0xA2}, {0x315, 1, 0}},
     0},
    {"ECDC189D5ECE", "CK9F4FDL", 1, 4096, 64, 64, 64, 2, 2112,
     {{0x198, 2, 0x40}, {0x1A6, 1, 4}, {0x1A7, 1, 4}, {0x1A8, 1, 4}, {0x1AA, 1, 1}, {0x1AB, 1, 1}, {0x1AC, 1, 1},
      {0x1AD, 1, 1}, {0x1AE, 1, 4}, {0x1AF, 1, 4}, {0x1BC, 1, 1}},
     4096u * 64},
    {"AD5E28221090", "C8A1AFDL", 2, 1048, 1536, 512, 1536, 4, 18352,
     {{0x1A6, 1, 0x10}, {0x1A7, 1, 0x10}, {0x1A8, 1, 4}, {0x1A9, 1, 2}, {0x1AA, 1, 2}, {0x1AB, 1, 4},
      {0x1AC, 1, 2}, {0x1AD, 1, 2}, {0x2F6, 1, 0}, {0x2FC, 4, 0xA2}, {0x308, 4, 0xA2}, {0x310, 4, 0xA2}},
     1048u * 1536},
    {"2CC37832EA10", "CB37RFDL", 4, 1912, 2112, 704, 2112, 4, 18592,
     {{0x2EE, 1, 0x80}, {0x2F6, 1, 0}, {0x2FC, 4, 0x3B}, {0x308, 4, 0x3B}, {0x310, 4, 0x3B}},
     1912u * 2112},
    {"ECB694BF64C8", "CADGAFDL", 1, 1000, 1152, 384, 1152, 2, 18336, {{0x198, 2, 0x100}, {0x1BC, 1, 2}},
     1000u * 256},
    {"EC5C98BF84CC", "C3DV5_AFGBFDL", 1, 1620, 1152, 384, 1152, 4, 18336, {{0x1A0, 4, 0x1648000}}, 0},
    {"2C845832A100", "CB05AFDL", 1, 1008, 816, 272, 816, 2, 18592, {{0x198, 2, 0x400}, {0x1A0, 4, 0x3F0000}}, 0},
};

// The table a part should get: the common fields, the class's own values,
// then the values taken from the flash configuration.
std::vector<BYTE> ExpectedTable(const PartCase& c) {
    // Starting from zeros means that a byte named by no list must be zero in the real table too.
    std::vector<BYTE> t(FDL_TABLE_SIZE, 0);
    for (const Field& f : kCommonFields) Put(t, f);
    // Has to be written before the differences are applied, so that a class constant for 0x198 can
    // replace it.
    t[0x198] = static_cast<BYTE>(c.realPages);
    t[0x199] = static_cast<BYTE>(c.realPages >> 8);
    for (const Field& f : c.diff) Put(t, f);
    // Read back after the differences, because later fields depend on the final value. For B0KB
    // that is 0x800, although the part has 1632 pages.
    const WORD pagesPerBlock = U16(t.data(), 0x198);
    Put(t, {0x19C, 4, pagesPerBlock});
    // Zero means that the constant from the difference list stays.
    if (c.pagesPerLun) Put(t, {0x1A0, 4, c.pagesPerLun});
    // B0KB has 4 LUNs and 3 at 0x191, which gives 12 here and 12 * 4 = 48 at 0x194. The products
    // are cut to 8 bits like the table's own.
    const BYTE lunsPerCe = static_cast<BYTE>(c.luns * t[0x191]);
    Put(t, {0x192, 1, c.luns});
    Put(t, {0x193, 1, lunsPerCe});
    Put(t, {0x194, 1, static_cast<BYTE>(lunsPerCe * 4)});
    Put(t, {0x195, 1, c.planes});
    Put(t, {0x196, 2, c.pages});
    Put(t, {0x1A4, 2, c.blocks});
    // For B0KB this is 4 planes times 0x800 pages, or 0x2000.
    Put(t, {0x1B4, 4, static_cast<DWORD>(c.planes) * pagesPerBlock});
    Put(t, {0x1BE, 2, c.maxBytes});
    Put(t, {0x240, 2, c.slcPages});
    return t;
}

// Lists the differing offsets, since a failed memcmp alone would not say which field is wrong. The
// casts to int make the bytes print as numbers instead of characters.
std::string Diffs(const BYTE* got, const std::vector<BYTE>& want) {
    std::ostringstream s;
    for (std::size_t i = 0; i < FDL_TABLE_SIZE; ++i)
        if (got[i] != want[i]) s << std::hex << " [0x" << i << "] 0x" << int(got[i]) << " != 0x" << int(want[i]);
    return s.str();
}

// typeid on the object itself gives its actual class behind the base pointer. GCC and Clang put
// the length of the name in front, as in "8CN28AFDL", and the digits are removed to leave the
// plain name.
std::string ClassName(const CFDL* fdl) {
    std::string n = typeid(*fdl).name();
    while (!n.empty() && std::isdigit(static_cast<unsigned char>(n.front()))) n.erase(n.begin());
    return n;
}

}  // namespace

TEST_F(FdlRoot, TablesOfSeveralPartsHoldEveryStatedField) {
    // One factory serves all parts, so values left over from an earlier lookup would show up in a
    // later comparison.
    CFDLFactory factory;
    for (const PartCase& c : kParts) {
        SCOPED_TRACE(c.flashId);
        ASSERT_EQ(factory.GetFDL(c.flashId, "", "", "", ""), 1);
        ASSERT_NE(factory.m_pCurFdl, nullptr);
        EXPECT_EQ(ClassName(factory.m_pCurFdl), c.className);
        const BYTE* table = factory.m_pCurFdl->GetFdlTable();
        ASSERT_NE(table, nullptr);
        const std::vector<BYTE> want = ExpectedTable(c);
        // Diffs is evaluated when the comparison fails and costs nothing otherwise.
        EXPECT_EQ(0, std::memcmp(table, want.data(), FDL_TABLE_SIZE)) << Diffs(table, want);
    }
}

TEST_F(FdlRoot, DerivedFieldsFollowTheFlashFileAndThePlaneChoice) {
    // The class is used without the factory here, which shows that Init alone builds the complete
    // table.
    CN28AFDL n28a;
    ASSERT_EQ(n28a.Init("2CD31C32C600", "", "", "", ""), 1);
    const BYTE* t = n28a.GetFdlTable();
    EXPECT_EQ(U16(t, 0x198), 2304);
    // 1000 blocks times the 2304 pages read above.
    EXPECT_EQ(U32(t, 0x1A0), 2304000u);
    EXPECT_EQ(U16(t, 0x1BE), 0x2345);  // MAX_BYTE_PERPAGE 0x12345

    CB0KBFDL b0kb;
    ASSERT_EQ(b0kb.Init("2CB47832AA04", "", "", "", ""), 1);
    t = b0kb.GetFdlTable();
    // 4 LUNs times the 3 at offset 0x191, and then times 4 for the next byte.
    EXPECT_EQ(t[0x193], 12);
    EXPECT_EQ(t[0x194], 48);
    EXPECT_EQ(U16(t, 0x130), 0xA0);
    EXPECT_EQ(U16(t, 0x132), 0);
    EXPECT_EQ(U16(t, 0x134), 0xE0);
    EXPECT_EQ(U16(t, 0x136), 0x100);
    EXPECT_EQ(t[0x13C], 2);

    // The operator's choice of planes replaces the part's in 0x195 and 0x1B4.
    SetPlaneChoice("1");
    // The choice is read during Init, so the changed file has no effect on the table until Init
    // runs again. The pointer is fetched anew afterwards.
    ASSERT_EQ(b0kb.Init("2CB47832AA04", "", "", "", ""), 1);
    t = b0kb.GetFdlTable();
    EXPECT_EQ(t[0x195], 1);
    // One plane times 0x800 pages; with the part's 4 planes it would be 0x2000.
    EXPECT_EQ(U32(t, 0x1B4), 0x800u);
}

TEST_F(FdlRoot, AnUnknownPartGetsZerosFromTheFlashConfiguration) {
    CB27AFDL b27a;
    // A flash ID without a section is no error for Init: it succeeds with zeros, so a caller
    // cannot tell from the result that the part is unknown.
    ASSERT_EQ(b27a.Init("2CC41832A201", "", "", "", ""), 1);  // no section in the flash file
    const BYTE* t = b27a.GetFdlTable();
    EXPECT_EQ(t[0x192], 0);
    EXPECT_EQ(U16(t, 0x1A4), 0);
    EXPECT_EQ(U16(t, 0x198), 0x2000);       // the class's own constants stay
    EXPECT_EQ(U32(t, 0x1A0), 0x760000u);
    EXPECT_EQ(U32(t, 0x020), 0x440800u);
}

// The fixture tool tree's parts, found through the packed flash file.
class FdlToolTree : public testsupport::ToolTreeTest {};

TEST_F(FdlToolTree, FixturePartsGetTheirTables) {
    CFDLFactory factory;
    // 2 LUNs times 4 gives 8, and times 4 again gives 32. 2 planes times 0x2000 pages gives the
    // 0x4000 at 0x1B4.
    ASSERT_EQ(factory.GetFDL("2CC41832A200", "", "", "", ""), 1);  // B27A: 2 LUNs, 2 planes
    const BYTE* t = factory.m_pCurFdl->GetFdlTable();
    EXPECT_EQ(ClassName(factory.m_pCurFdl), "CB27AFDL");
    EXPECT_EQ(t[0x191], 4);
    EXPECT_EQ(t[0x192], 2);
    EXPECT_EQ(t[0x193], 8);
    EXPECT_EQ(t[0x194], 32);
    EXPECT_EQ(t[0x195], 2);
    EXPECT_EQ(U16(t, 0x198), 0x2000);
    EXPECT_EQ(U32(t, 0x1A0), 0x760000u);
    EXPECT_EQ(U32(t, 0x1B4), 0x4000u);
    EXPECT_EQ(U16(t, 0x1A4), 944);

    ASSERT_EQ(factory.GetFDL("2CD40C32AA00", "", "", "", ""), 1);  // read as M16: 4 planes
    // The lookup has made another descriptor current, so the old pointer would still show the
    // table of B27A.
    t = factory.m_pCurFdl->GetFdlTable();
    EXPECT_EQ(ClassName(factory.m_pCurFdl), "CM16FDL");
    EXPECT_EQ(t[0x195], 4);
    EXPECT_EQ(U16(t, 0x198), 0x1000);
    EXPECT_EQ(U32(t, 0x1A0), 0x7E0000u);
    // 4 planes times 0x1000 pages gives the same 0x4000 as B27A's 2 times 0x2000, which is why the
    // two factors are checked separately.
    EXPECT_EQ(U32(t, 0x1B4), 0x4000u);
    EXPECT_EQ(U32(t, 0x104), 0x100u);

    // The lower-case ID must lead to the section with the upper-case name in the packed file as
    // well.
    ASSERT_EQ(factory.GetFDL("2cc40832a600", "", "", "", ""), 1);  // B17A
    t = factory.m_pCurFdl->GetFdlTable();
    EXPECT_EQ(ClassName(factory.m_pCurFdl), "CB17AFDL");
    EXPECT_EQ(t[0x193], 4);
    EXPECT_EQ(t[0x194], 16);
    EXPECT_EQ(U32(t, 0x1B4), 0x2000u);
    EXPECT_EQ(U16(t, 0x1A4), 2016);
}

TEST_F(FdlRoot, RegistryFindsDescriptorsByFlashId) {
    CFDLFactory factory;
    // ASSERT, because entries are addressed by index further down.
    ASSERT_EQ(factory.m_vecFdl.size(), 132u);
    EXPECT_EQ(factory.m_pCurFdl, nullptr);

    std::set<std::string> classes;
    for (const _STR_FDL_ENTRY& e : factory.m_vecFdl) {
        ASSERT_NE(e.pFdl, nullptr);
        EXPECT_EQ(std::strlen(e.szFlashId), 12u);
        // The set keeps one name per class, so it shows how many classes share the 132 entries.
        classes.insert(ClassName(e.pFdl.get()));
    }
    EXPECT_EQ(classes.size(), 29u);

    // Unknown or shortened IDs find nothing and leave the current descriptor.
    EXPECT_EQ(factory.GetFDL("2CB47832AA0", "", "", "", ""), 0);
    EXPECT_EQ(factory.m_pCurFdl, nullptr);

    // Lower-case letters find the entry; its Init gets the upper-case ID.
    ASSERT_EQ(factory.GetFDL("2cb47832aa04", "", "", "", ""), 1);
    CFDL* found = factory.m_pCurFdl;
    // The factory hands out a plain pointer to the object held by the entry, so it is valid no
    // longer than the entry's descriptor.
    EXPECT_EQ(found, factory.m_vecFdl[4].pFdl.get());
    EXPECT_EQ(ClassName(found), "CB0KBFDL");
    EXPECT_EQ(found->m_pFlashConf->GetFlashId(), "2CB47832AA04");
    EXPECT_EQ(found->m_pFlashConf->m_tFlashParam.byLunOfChip, 4);

    EXPECT_EQ(factory.GetFDL("FFFFFFFFFFFF", "", "", "", ""), 0);
    // A failed lookup keeps the earlier descriptor current, so callers have to look at the result
    // and not at the pointer.
    EXPECT_EQ(factory.m_pCurFdl, found);

    // The ID registered twice always finds its first entry.
    int firstIndex = -1, count = 0;
    for (std::size_t i = 0; i < factory.m_vecFdl.size(); ++i) {
        if (std::string(factory.m_vecFdl[i].szFlashId) != "AD3C16AB464A") continue;
        if (firstIndex < 0) firstIndex = static_cast<int>(i);
        ++count;
    }
    ASSERT_EQ(count, 2);
    // The second round starts with the first entry already current and must not move on to the
    // duplicate.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(factory.GetFDL("AD3C16AB464A", "", "", "", ""), 1);
        EXPECT_EQ(factory.m_pCurFdl, factory.m_vecFdl[firstIndex].pFdl.get());
    }
}

TEST_F(FdlRoot, ReleasedDescriptorsAreNotHandedOutAndRegisteringAgainWorks) {
    CFDLFactory factory;
    ASSERT_EQ(factory.GetFDL("2C845832A100", "", "", "", ""), 1);
    // Releasing frees the descriptors but keeps their entries, and clears the current pointer,
    // which would otherwise refer to a destroyed object.
    factory.ReleaseAllFDL();
    EXPECT_EQ(factory.m_vecFdl.size(), 132u);
    EXPECT_EQ(factory.m_pCurFdl, nullptr);
    for (const _STR_FDL_ENTRY& e : factory.m_vecFdl) EXPECT_EQ(e.pFdl, nullptr);
    // The entry still matches by ID but has no descriptor, so the lookup reports that nothing was
    // found.
    EXPECT_EQ(factory.GetFDL("2C845832A100", "", "", "", ""), 0);

    // A second registration appends behind the released entries, beyond an
    // 8-bit entry count; the lookup reaches it.
    factory.RegisterAllFDL();
    ASSERT_EQ(factory.m_vecFdl.size(), 264u);
    // This ID now stands at index 131 without a descriptor and again at index 263. The search has
    // to pass the empty entry, and an index cut to 8 bits would end at 7 instead.
    ASSERT_EQ(factory.GetFDL("AD89280B00C0", "", "", "", ""), 1);  // the last registration
    EXPECT_EQ(factory.m_pCurFdl, factory.m_vecFdl.back().pFdl.get());
}

TEST_F(FdlRoot, ModeParameterSetsOfEachClassGroup) {
    // Sets are numbered from 1 in the record but stored from index 0, so set1 is compared with row
    // 0 and set4 with row 3.
    struct Case {
        const char* flashId;
        BYTE set1[6];
        BYTE set4[6];
    };
    const Case cases[] = {
        {"2CB47832AA04", {0x70, 0x60, 0x80, 0x40, 0x50, 0xC0}, {0x70, 0x60, 0xE0, 0x40, 0x50, 0xE0}},  // B0KB
        {"2CC4E532AA04", {0x70, 0x60, 0x80, 0x40, 0x50, 0xC0}, {0x70, 0x60, 0xE0, 0x40, 0x50, 0xE0}},  // L06B
        {"2C845832A100", {0x70, 0x60, 0x80, 0x40, 0x50, 0xC0}, {0x70, 0x60, 0xB0, 0x40, 0x50, 0xC0}},  // B05A
        {"AD3A18030050", {0x40, 0x50, 0x60, 0x40, 0x50, 0x90}, {0x40, 0x50, 0x60, 0x40, 0x50, 0x90}},  // 8NDB
        {"89D3AC32C600", {0x40, 0x50, 0xA0, 0x40, 0x50, 0xE0}, {0x40, 0x50, 0xE0, 0x40, 0x50, 0xE0}},  // N38A
        {"2CD40C32AA00", {0x40, 0x50, 0xA0, 0x40, 0x50, 0xE0}, {0x40, 0x50, 0xE0, 0x40, 0x50, 0xE0}},  // M16
        {"2CD31C32C600", {0x40, 0x50, 0xA0, 0x40, 0x50, 0xE0}, {0x40, 0x50, 0xE0, 0x40, 0x50, 0xE0}},  // N28A
        {"2CC40832A600", {0x40, 0x50, 0xA0, 0x40, 0x50, 0xE0}, {0x40, 0x50, 0xF0, 0x40, 0x50, 0xE0}},  // B17A
        {"2CC41832A200", {0x40, 0x50, 0x80, 0x40, 0x50, 0xE0}, {0x40, 0x50, 0xE0, 0x40, 0x50, 0xE0}},  // B27A
    };
    // The ID selects the class, and the class brings its own parameter sets, so parts that share a
    // class group expect equal bytes.
    CFDLFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flashId);
        ASSERT_EQ(factory.GetFDL(c.flashId, "", "", "", ""), 1);
        EXPECT_EQ(0, std::memcmp(factory.m_pCurFdl->m_aabyModeSet[0], c.set1, 6));
        EXPECT_EQ(0, std::memcmp(factory.m_pCurFdl->m_aabyModeSet[3], c.set4, 6));
    }
}

TEST_F(FdlRoot, RecordReadRightAfterInit) {
    CN28AFDL fdl;
    ASSERT_EQ(fdl.Init("2CD31C32C600", "", "", "", ""), 1);
    _STR_FDL_PARAM prm;
    // The fill shows that GetFdlData writes zeros into fields it has no value for, instead of
    // leaving them alone.
    std::memset(&prm, 0xCC, sizeof prm);
    fdl.GetFdlData(&prm);
    EXPECT_EQ(prm.dwEccKind, 0u);
    // The new table holds 0x703 at 0x5C. For kind 0 the level sits in bits 8 to 11, which gives 7.
    EXPECT_EQ(prm.byEccLevel, 7);
    // This field and the four after it are inputs for SetFdlData and read back as zero.
    EXPECT_EQ(prm.byTab1BD, 0);
    EXPECT_EQ(prm.byTab60Bit4, 0);
    EXPECT_EQ(prm.byTab1CBit1, 0);
    EXPECT_EQ(prm.byMode, 0);
    EXPECT_EQ(prm.byModeSetNo, 0);
    EXPECT_EQ(prm.abyRsv116[0] | prm.abyRsv116[1], 0);
    EXPECT_EQ(prm.byTab1A6, 0x20);
    EXPECT_EQ(prm.byLunOfChip, 2);
    EXPECT_EQ(prm.byTab190, 4);
    EXPECT_EQ(prm.byTab191, 4);
    // The common value is 0x180; this class replaces it with 0x100.
    EXPECT_EQ(prm.dwTab48, 0x100u);
    EXPECT_EQ(prm.dwTab24, 0x37u);
    EXPECT_EQ(prm.dwTab0C, 0x400000u);
    EXPECT_EQ(prm.dwTab104, 0x100u);
    EXPECT_EQ(prm.adwTab16C[0], 2u);
    // Element 7 lies at 0x16C + 7 * 4 = 0x188.
    EXPECT_EQ(prm.adwTab16C[7], 0x84u);
    EXPECT_EQ(prm.abyTabE4[3], 2);
    EXPECT_EQ(prm.byTab34C, 1);
    // The first DWORD is 0x20021, so its bytes 1 and 3 are both zero.
    EXPECT_EQ(prm.byTab01, 0);
    EXPECT_EQ(prm.byTab03, 0);

    // Before Init there is no table: zeros, and nothing is written.
    CB27AFDL empty;
    std::memset(&prm, 0xCC, sizeof prm);
    empty.GetFdlData(&prm);
    EXPECT_EQ(prm.byEccLevel, 0);
    // Mode 0 and set 1 are acceptable values, so the refusal below comes from the absent table.
    prm.byMode = 0;
    prm.byModeSetNo = 1;
    EXPECT_EQ(empty.SetFdlData(&prm), 0);
}

TEST_F(FdlRoot, SetFdlDataWritesTheTableAndReadsBack) {
    CB05AFDL fdl;
    ASSERT_EQ(fdl.Init("2C845832A100", "", "", "", ""), 1);
    _STR_FDL_PARAM in{};
    // Starting from the current contents keeps valid values in the fields that the test does not
    // change.
    fdl.GetFdlData(&in);
    for (int i = 0; i < 32; ++i) {
        // Each element gets a number of its own, so a shifted or swapped entry would be noticed.
        in.awTab1C0[i] = static_cast<WORD>(0x1000 + i);
        in.awTab200[i] = static_cast<WORD>(0x2000 + i);
    }
    // The values run from 1 to 148 and are never zero, so the end of the copied range can be seen
    // against the zero byte behind it.
    for (int i = 0; i < 148; ++i) in.abyTab244[i] = static_cast<BYTE>(i + 1);
    in.byTab1A6 = 0x11;
    in.byTab1B9 = 5;
    in.byTab190 = 2;
    in.byTab191 = 3;
    in.byLunOfChip = 2;
    in.byTab1BD = 9;
    in.byTab60Bit4 = 1;
    in.byTab1CBit1 = 1;
    in.dwEccKind = 1;
    in.byEccLevel = 30;
    in.adwTabCC[2] = 0xCAFE;
    in.dwTab48 = 0x123;
    in.dwTab140 = 0x77;
    in.adwTab16C[7] = 0xABCDEF;
    in.abyTabE4[1] = 9;
    in.byTab34C = 3;
    in.byTab01 = 0x55;
    in.byTab03 = 0x66;
    in.byMode = 4;
    in.byModeSetNo = 2;
    ASSERT_EQ(fdl.SetFdlData(&in), 1);

    const BYTE* t = fdl.GetFdlTable();
    EXPECT_EQ(U16(t, 0x1C0), 0x1000);
    // The last of the 32 words: 0x200 + 31 * 2 = 0x23E, holding 0x2000 + 31.
    EXPECT_EQ(U16(t, 0x23E), 0x201F);
    EXPECT_EQ(t[0x244], 1);
    // 0x244 + 147 = 0x2D7 is the last byte of the list, and the next one must stay zero.
    EXPECT_EQ(t[0x2D7], 148);
    EXPECT_EQ(t[0x2D8], 0);
    // Recalculated from the record: 2 LUNs times 3 gives 6, and times the 2 at 0x190 gives 12.
    EXPECT_EQ(t[0x193], 6);
    EXPECT_EQ(t[0x194], 12);
    EXPECT_EQ(t[0x1BD], 9);
    EXPECT_EQ(t[0x34D], 4);
    // Set 2 of this class, copied directly behind the mode byte at 0x34D.
    const BYTE set2[] = {0x70, 0x60, 0x90, 0x40, 0x50, 0xC0};
    EXPECT_EQ(0, std::memcmp(t + 0x34E, set2, 6));
    // The record's flag is 1 and goes to bit 1, so the register reads 2.
    EXPECT_EQ(U32(t, 0x1C), 2u);
    // Bit 0 was already set in the new table and is kept: 0x01 + 0x10 + 0x60 = 0x71.
    EXPECT_EQ(U32(t, 0x60), 0x71u);  // bit 4 from the record, bits 5 and 6 from mode 4
    // Kind 1, level 30.
    EXPECT_EQ(U32(t, 0x5C) & 3, 1u);
    // Kind 1 keeps its level in the low six bits of 0x58, not in 0x5C as kind 0 does.
    EXPECT_EQ(U32(t, 0x58) & 0x3F, 30u);
    EXPECT_EQ(t[0x13C], 3);
    const WORD steps[] = {14, 28, 42, 54, 64, 70};
    // Kind 1 fills six words from 0x130 up to 0x13B, while the kind 0 values checked further down
    // are smaller in number and different.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(U16(t, 0x130 + 2 * i), steps[i]);
    // The table started with 0x00020021. Byte 1 becomes 0x55 and byte 3 becomes 0x66, while the
    // other two stay.
    EXPECT_EQ(U32(t, 0x000), 0x66025521u);  // bytes 1 and 3 from the record
    EXPECT_EQ(U32(t, 0x188), 0xABCDEFu);

    // What is read back equals what went in, except the write-only fields.
    _STR_FDL_PARAM out{};
    fdl.GetFdlData(&out);
    _STR_FDL_PARAM expect = in;
    // GetFdlData returns these as zero, so a caller that reads a record and writes it back has to
    // fill them in again.
    expect.byTab1BD = expect.byTab60Bit4 = expect.byTab1CBit1 = 0;
    expect.byMode = expect.byModeSetNo = 0;
    EXPECT_EQ(0, std::memcmp(&out, &expect, sizeof out));

    // 8-bit products wrap as the firmware keeps them.
    in.byLunOfChip = 16;
    in.byTab191 = 16;
    // 16 * 16 is 256, which leaves 0 in a byte. The write goes into the same table, so the pointer
    // fetched earlier stays usable.
    ASSERT_EQ(fdl.SetFdlData(&in), 1);
    EXPECT_EQ(t[0x193], 0);

    // Kind 0, level 6; the other mode bits of 0x60 are cleared with mode 0.
    in.dwEccKind = 0;
    in.byEccLevel = 6;
    in.byMode = 0;
    in.byTab60Bit4 = 0;
    ASSERT_EQ(fdl.SetFdlData(&in), 1);
    // Level 6 in bits 8 to 11 and both low bits set give 0x603; the mask leaves the other bits out
    // of the comparison.
    EXPECT_EQ(U32(t, 0x5C) & 0xF03, 0x603u);
    EXPECT_EQ(t[0x13C], 1);
    EXPECT_EQ(U16(t, 0x130), 0xA0);
    EXPECT_EQ(U16(t, 0x136), 0x100);
    // Bit 0 survives, while bits 4, 5 and 6 from the earlier write are gone, so each write
    // replaces them and does not add to them.
    EXPECT_EQ(U32(t, 0x60), 0x01u);

    // Level 0 switches correction off.
    in.byEccLevel = 0;
    ASSERT_EQ(fdl.SetFdlData(&in), 1);
    EXPECT_EQ(U32(t, 0x5C) & 1, 0u);
}

TEST_F(FdlRoot, SetFdlDataRefusals) {
    CB05AFDL fdl;
    ASSERT_EQ(fdl.Init("2C845832A100", "", "", "", ""), 1);
    BYTE* t = fdl.GetFdlTable();
    _STR_FDL_PARAM base{};
    fdl.GetFdlData(&base);
    // GetFdlData leaves the set number at 0, which is refused, so a valid one is needed to make
    // each case fail for its own reason.
    base.byModeSetNo = 1;

    // A refusal does not undo earlier steps. modeWritten tells the early refusals, for a bad mode
    // or set number, from the late ones for a bad kind or level.
    struct Case {
        const char* what;
        BYTE mode;
        BYTE setNo;
        DWORD kind;
        BYTE level;
        bool modeWritten;  // steps 3 to 6 ran before the refusal
    };
    // The levels lie just outside what is accepted: kind 0 takes 6 in the test above but not 4 or
    // 9, and kind 1 takes 30 but not 32.
    const Case cases[] = {
        {"mode 1", 1, 1, 0, 7, false},
        {"mode 3", 3, 1, 0, 7, false},
        {"set number 0", 2, 0, 0, 7, false},
        {"set number 5", 2, 5, 0, 7, false},
        {"kind 0, level 9", 2, 1, 0, 9, true},
        {"kind 0, level 4", 2, 1, 0, 4, true},
        {"kind 1, level 32", 2, 1, 1, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case has left a partly written table, so each case starts with a rebuilt
        // one and fetches the pointer again.
        ASSERT_EQ(fdl.Init("2C845832A100", "", "", "", ""), 1);
        t = fdl.GetFdlTable();
        _STR_FDL_PARAM prm = base;
        prm.byMode = c.mode;
        prm.byModeSetNo = c.setNo;
        prm.dwEccKind = c.kind;
        prm.byEccLevel = c.level;
        // This value and the two below belong to different steps, so the table shows afterwards
        // how far the call got.
        prm.awTab1C0[0] = 0xBEEF;
        prm.byTab1BD = 7;
        prm.dwTab48 = 0x999;
        EXPECT_EQ(fdl.SetFdlData(&prm), 0);
        EXPECT_EQ(U16(t, 0x1C0), 0xBEEF);  // step 1 ran
        EXPECT_EQ(t[0x1BD], 7);            // step 2 ran
        // A new table holds zero here, so a nonzero byte proves that the mode step ran.
        EXPECT_EQ(t[0x34D], c.modeWritten ? c.mode : 0);
        // 0x70 is the first byte of this class's set 1.
        EXPECT_EQ(t[0x34E], c.modeWritten ? 0x70 : 0);
        EXPECT_EQ(U32(t, 0x5C), 0x703u);   // correction untouched
        // 0x180 is the value from Init. Had the step run, the record's 0x999 would stand here.
        EXPECT_EQ(U32(t, 0x48), 0x180u);   // step 8 did not run
    }
    // A null record is refused even though the table exists.
    EXPECT_EQ(fdl.SetFdlData(nullptr), 0);
}
