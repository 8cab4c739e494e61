#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "flashconf/BaseFlashConf.h"
#include "flashconf/FlashCQ.h"
#include "flashconf/FlashSelect.h"
#include "tests/support/ToolTree.h"

namespace {

using namespace FlashCq;

std::vector<BYTE> Bytes(const _STR_FLASH_CQ& cq, std::size_t at, std::size_t count) {
    return std::vector<BYTE>(cq.abyCq + at, cq.abyCq + at + count);
}

// A configuration whose command-queue file is the given text (section "ID").
class FlashCqFile : public testsupport::ToolRootTest {
protected:
    _STR_FLASH_CQ Load(const std::string& text) {
        const std::string path = root.WriteFile("FlashCQ_TwoPlane.ini", text);
        CBaseFlashConf conf("ID", "", "", path, "");
        return conf.m_tFlashCq;
    }
};

}  // namespace

TEST(ParseByteList, PiecesBasesAndLimits) {
    const struct {
        const char* text;
        std::vector<BYTE> bytes;  // 4 bytes, starting from 0xFF
    } cases[] = {
        {"0x80,0x11", {0x80, 0x11, 0xFF, 0xFF}},
        {"0x80,17,0x10,0x20,0x30", {0x80, 17, 0x10, 0x20}},  // fifth piece dropped
        {"0X1A", {0, 0xFF, 0xFF, 0xFF}},                      // upper-case X: base 10, stops at X
        {"-1, 12 ,x,0x1ff", {0xFF, 12, 0, 0xFF}},            // sign, blanks, no digits, low 8 bits
        {"1a", {1, 0xFF, 0xFF, 0xFF}},
        {"", {0xFF, 0xFF, 0xFF, 0xFF}},
        {",,5", {0, 0, 5, 0xFF}},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> dest(4, 0xFF);
        ParseByteList(c.text, dest.data(), 4);
        EXPECT_EQ(dest, c.bytes) << c.text;
    }
}

TEST(FlashCqLayout, EntryPositions) {
    EXPECT_EQ(ProgEntry(1, 0, 0), 56u);
    EXPECT_EQ(ProgEntry(2, 1, 1), 312u);
    EXPECT_EQ(ProgEntry(3, 3, 2) + PROG_ENTRY_SIZE, 632u);
}

TEST_F(FlashCqFile, LoneCacheCommandLeavesGetterDefaultsAndUnfilledBytes) {
    const _STR_FLASH_CQ cq = Load("[ID]\r\nPROG_CACHE_CMD=80\r\n");
    EXPECT_EQ(cq.abyCq[PROG_CACHE_CMD], 0x80);
    // Single-byte keys read their default 0; lists and reserved bytes keep 0xFF.
    const std::pair<std::size_t, std::size_t> zero[] = {{0, 3}, {7, 4}, {13, 2}, {632, 3}, {640, 7}, {648, 8}, {660, 6}};
    const std::pair<std::size_t, std::size_t> ff[] = {{3, 4}, {11, 2}, {15, 2}, {18, 614}, {635, 5}, {647, 1}, {656, 4}};
    for (auto [at, n] : zero) EXPECT_EQ(Bytes(cq, at, n), std::vector<BYTE>(n, 0)) << at;
    for (auto [at, n] : ff) EXPECT_EQ(Bytes(cq, at, n), std::vector<BYTE>(n, 0xFF)) << at;
}

TEST_F(FlashCqFile, KeysLandOnTheirBytes) {
    const _STR_FLASH_CQ cq = Load(
        "[ID]\r\n"
        "PROG_CQ_FIRST=0x80,0x11\r\n"
        "PROG_CQ_EXTRA_PLANE1_2NDPROG_CMD=0x1A\r\n"
        "PROG_CQ_EXTRA_PLANE2_1STPROG_CMD=0x55\r\n"
        "PROG_CQ_PROG2_PLANE1_CSB_PAGE_AFT_DATA=0x1A,0x2B\r\n"
        "PROG_CQ_PROG3_PLANE3_MSB_PAGE_CMDADDR_ARRAY=1,2,3,4,5,6,7,8,9\r\n"
        "PROG_CQ_IS_WL_ADD=0x10\r\n"
        "READ_CQ_IS_WL_ADDR=10\r\n"
        "SET_FEATURE_PX_DATA=4\r\n");
    EXPECT_EQ(Bytes(cq, PROG_FIRST, 4), (std::vector<BYTE>{0x80, 0x11, 0xFF, 0xFF}));
    EXPECT_EQ(cq.abyCq[14], 0x1A);
    // Planes 2 and 3 have no extra program command keys.
    EXPECT_EQ(Bytes(cq, 11, 2), (std::vector<BYTE>{0xFF, 0xFF}));
    EXPECT_EQ(Bytes(cq, 312 + PROG_ENTRY_AFT_DATA, 4), (std::vector<BYTE>{0x1A, 0x2B, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(cq, 312, 4), std::vector<BYTE>(4, 0xFF));
    EXPECT_EQ(Bytes(cq, 624, 8), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(cq.abyCq[PROG_IS_WL_ADD], 0);     // decimal: "0x10" reads 0
    EXPECT_EQ(cq.abyCq[READ_IS_WL_ADDR], 0x10);  // hex: "10" reads 0x10
    EXPECT_EQ(Bytes(cq, SET_FEATURE_PX_DATA, 4), (std::vector<BYTE>{4, 0xFF, 0xFF, 0xFF}));
}

TEST_F(FlashCqFile, MissingFileGivesTheDefaults) {
    CBaseFlashConf conf("ID", "", "", "", "");
    EXPECT_EQ(Bytes(conf.m_tFlashCq, 0, 3), std::vector<BYTE>(3, 0));
    EXPECT_EQ(Bytes(conf.m_tFlashCq, 3, 4), std::vector<BYTE>(4, 0xFF));
    EXPECT_EQ(conf.m_tFlashCq.abyCq[MODE_SWITCH_SLC_DISABLE_CMD], 0);
}

// The table is kept between loads; a template edited since, even to the
// same size and with old times put back, gives the new values.
TEST_F(FlashCqFile, EditedTemplateIsReadAgain) {
    const auto writeOld = [&](const char* cacheCmd) {
        const std::string path =
            root.WriteFile("FlashCQ_TwoPlane.ini", std::string("[ID]\r\nPROG_CACHE_CMD=") + cacheCmd + "\r\n");
        // Old enough times that the file's stamp can be trusted.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        return path;
    };
    const std::string path = writeOld("80");
    CBaseFlashConf conf("ID", "", "", path, "");
    _STR_FLASH_CQ again{};
    conf.LoadFlashCQ("ID", again);
    EXPECT_EQ(again.abyCq[PROG_CACHE_CMD], 0x80);
    EXPECT_EQ(Bytes(again, 0, FLASH_CQ_SIZE), Bytes(conf.m_tFlashCq, 0, FLASH_CQ_SIZE));

    writeOld("81");
    _STR_FLASH_CQ edited{};
    conf.LoadFlashCQ("ID", edited);
    EXPECT_EQ(edited.abyCq[PROG_CACHE_CMD], 0x81);
    // Another part of the same file has its own record.
    _STR_FLASH_CQ other{};
    conf.LoadFlashCQ("OTHER", other);
    EXPECT_EQ(other.abyCq[PROG_CACHE_CMD], 0);
}

class FlashCqTree : public testsupport::ToolTreeTest {};

// The whole record of the B17A part from the shipped two-plane templates.
TEST_F(FlashCqTree, RecordOfTheB17aTwoPlaneTemplates) {
    const _STR_FLASH_SELECT select = GetFlashSelect("2CC40832A600", "0,2CC40832A600,B17A_256GB");
    std::string cqPath, wlPath, typePath, iniPath;
    GetFlashCfgPaths(select, cqPath, wlPath, typePath, iniPath);
    ASSERT_FALSE(cqPath.empty());
    auto conf = std::make_unique<CBaseFlashConf>("2CC40832A600", typePath, iniPath, cqPath, wlPath);
    const _STR_FLASH_CQ& cq = conf->m_tFlashCq;

    std::vector<BYTE> expected(FLASH_CQ_SIZE, 0xFF);
    auto put = [&](std::size_t at, std::vector<BYTE> v) { std::copy(v.begin(), v.end(), expected.begin() + at); };
    put(0, {1, 0x11, 0x10, 0x80, 0x85, 0xFF, 0xFF, 0, 0, 0x80, 0x80, 0xFF, 0xFF, 0x11, 0x10, 0xFF, 0xFF, 0x15});
    // Pass 1 only: plane 0 ends each page with 11h (next plane), plane 1
    // with 1Ah (next page of the word line) and 10h after its upper page.
    for (std::size_t plane = 0; plane < 2; ++plane)
        for (std::size_t level = 0; level < 3; ++level) {
            const BYTE after = plane == 0 ? 0x11 : level < 2 ? 0x1A : 0x10;
            put(ProgEntry(1, plane, level), {0x80, 0xFF, 0xFF, 0xFF, after, 0xFF, 0xFF, 0xFF, 1, 2, 2, 2, 2, 2, 3, 1});
        }
    put(632, {0x60, 0xD1, 0xD0});
    put(640, {0x01, 0x00, 0x32, 0x30, 0, 0, 0});  // no page prefixes for this part: 0
    put(648, {0x70, 0x78, 0x06, 0xE0, 0x05, 0xEF, 0xEF, 0x01, 0x04, 0x00, 0x00, 0x00, 0x89, 0x0F, 1, 1, 0xDA, 0xDF});
    EXPECT_EQ(Bytes(cq, 0, FLASH_CQ_SIZE), expected);

    // Another flash ID's record from the same file, as the scan environments
    // load it: the two-pass part ends its first pass with the middle page.
    _STR_FLASH_CQ other{};
    conf->LoadFlashCQ("2CD40C32AA00", other);
    EXPECT_EQ(other.abyCq[PROG_CACHE_CMD], 0x15);
    EXPECT_EQ(Bytes(other, ProgEntry(1, 1, 1), 5), (std::vector<BYTE>{0x80, 0xFF, 0xFF, 0xFF, 0x10}));
    EXPECT_EQ(Bytes(other, ProgEntry(1, 1, 2), 16), std::vector<BYTE>(16, 0xFF));
    EXPECT_EQ(Bytes(other, ProgEntry(2, 1, 2), 5), (std::vector<BYTE>{0x80, 0xFF, 0xFF, 0xFF, 0x10}));
}
