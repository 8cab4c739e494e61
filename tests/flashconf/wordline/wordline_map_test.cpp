/*
 * Checks CWordLineMap, which BuildWordLineMap fills with two page tables, an order object and a
 * list of entries read from a map file. The tables depend on the programming model, the order
 * object on the flash ID and the map-file path, and the list on the file that is found, so the
 * parts are tested apart and one may come out empty while the others are built. Test files go
 * below a temporary tool root, as plain text or as the reversed-name copy of a packed .dat. The
 * last tests hold the shipped fixtures against the order records of their parts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "flashconf/wordline/WordLineMap.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "platform/tempdir.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"

namespace fs = std::filesystem;

namespace {

using Table = CWordLineMap::PageTable;

// Collects the log sink's lines for the life of the object.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        // The sink holds this object's address, so a LogCapture must stay where it was built.
        plat::SetLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    // Runs before lines is destroyed, so the sink is not left writing to a dead vector. It clears
    // the sink rather than restoring an earlier one, so captures are not to be nested.
    ~LogCapture() { plat::SetLogSink(nullptr); }
};

std::vector<WORD> Row(const Table& t, int w) { return t.at(w); }
std::vector<WORD> R(WORD a, WORD b, WORD c) { return {a, b, c}; }
constexpr WORD NO = WL_NO_PAGE;

// ---------------------------------------------------------------------------
// Page tables of the programming models

struct ModelCase {
    BYTE orderType;
    // Sets the row count for model 2; the other models are given 0 here and come out with a row
    // count of their own.
    WORD wlNum;
    const char* kind;
    const char* partCode;
    std::size_t rows;
    // Pages in the whole table, fewer than 3 * rows when some word lines lack a level. Model 0 has
    // 260 * 3 = 780 cells for 768 pages, so 12 cells hold WL_NO_PAGE.
    unsigned pages;
};

TEST(WordLineMapModels, EveryModelNumbersItsPagesInBothTables) {
    const ModelCase cases[] = {
        {0, 0, "", "", 260, 768},      {1, 0, "", "", 128, 384},       {2, 4, "", "", 4, 12},
        {2, 792, "", "", 792, 2376},   {3, 0, "OBP", "ACG", 88, 256},  {3, 0, "OBP", "ADG", 88, 256},
        {4, 0, "", "", 132, 384},      {5, 0, "", "", 64, 192},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.orderType) + " wl " + std::to_string(c.wlNum));
        CWordLineMap map;
        map.BuildWordLineMap(c.orderType, "000000000000", c.wlNum, c.kind, c.partCode, "");
        const Table& addr = map.GetPrgAddrTbl();
        const Table& order = map.GetPrgOrderTbl();
        ASSERT_EQ(addr.size(), c.rows);
        ASSERT_EQ(order.size(), c.rows);

        // Counted word line by word line, the address table runs 0, 1, 2, ...
        WORD expect = 0;
        std::vector<int> seen(c.pages, 0);
        for (std::size_t w = 0; w < c.rows; ++w) {
            ASSERT_EQ(addr[w].size(), 3u);
            ASSERT_EQ(order[w].size(), 3u);
            WORD lastPos = 0;
            // Lets position 0 through: the first level present has no earlier one to compare with,
            // and 0 would not be greater than the initial lastPos.
            bool first = true;
            for (int k = 0; k < 3; ++k) {
                // Both tables name the same pages.
                ASSERT_EQ(addr[w][k] == NO, order[w][k] == NO) << "wl " << w << " level " << k;
                if (addr[w][k] == NO) continue;
                EXPECT_EQ(addr[w][k], expect++) << "wl " << w << " level " << k;
                ASSERT_LT(order[w][k], c.pages);
                ++seen[order[w][k]];
                // A word line's levels are programmed lower first.
                if (!first) {
                    EXPECT_GT(order[w][k], lastPos) << "wl " << w;
                }
                lastPos = order[w][k];
                first = false;
            }
        }
        EXPECT_EQ(expect, c.pages);
        // Every position of the program sequence is taken exactly once.
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
    }
}

TEST(WordLineMapModels, StaggeredOrderOfModel2) {
    CWordLineMap map;
    map.BuildWordLineMap(2, "", 4, "", "", "");
    const Table& order = map.GetPrgOrderTbl();
    EXPECT_EQ(order, (Table{R(0, 2, 5), R(1, 4, 8), R(3, 7, 10), R(6, 9, 11)}));
    EXPECT_EQ(map.GetPrgAddrTbl(), (Table{R(0, 1, 2), R(3, 4, 5), R(6, 7, 8), R(9, 10, 11)}));

    // Model 2 over 64 word lines is model 5.
    CWordLineMap m2, m5;
    m2.BuildWordLineMap(2, "", 64, "", "", "");
    m5.BuildWordLineMap(5, "", 64, "", "", "");
    EXPECT_EQ(m2.GetPrgOrderTbl(), m5.GetPrgOrderTbl());
    EXPECT_EQ(m2.GetPrgAddrTbl(), m5.GetPrgAddrTbl());

    // Model 1: the middle rows follow {3w-3, 3w+1, 3w+5}, the last two close the sequence.
    CWordLineMap m1;
    m1.BuildWordLineMap(1, "", 0, "", "", "");
    EXPECT_EQ(Row(m1.GetPrgOrderTbl(), 2), R(3, 7, 11));
    EXPECT_EQ(Row(m1.GetPrgOrderTbl(), 125), R(372, 376, 380));
    EXPECT_EQ(Row(m1.GetPrgOrderTbl(), 126), R(375, 379, 382));
    EXPECT_EQ(Row(m1.GetPrgOrderTbl(), 127), R(378, 381, 383));
}

TEST(WordLineMapModels, Model2WithFewerThanFourWordLinesGivesEmptyTables) {
    for (WORD n : {0, 1, 2, 3}) {
        CWordLineMap map;
        map.BuildWordLineMap(2, "", n, "", "", "");
        EXPECT_TRUE(map.GetPrgAddrTbl().empty()) << n;
        EXPECT_TRUE(map.GetPrgOrderTbl().empty()) << n;
    }
}

TEST(WordLineMapModels, Model0EdgesAndHead) {
    CWordLineMap map;
    map.BuildWordLineMap(0, "", 0, "", "", "");
    const Table& addr = map.GetPrgAddrTbl();
    const Table& order = map.GetPrgOrderTbl();
    EXPECT_EQ(Row(addr, 0), R(0, NO, NO));
    EXPECT_EQ(Row(addr, 2), R(2, 3, 4));
    EXPECT_EQ(Row(addr, 254), R(758, 759, NO));
    EXPECT_EQ(Row(addr, 259), R(767, NO, NO));
    EXPECT_EQ(Row(order, 7), R(7, 17, 25));
    EXPECT_EQ(Row(order, 8), R(14, 22, 30));
    EXPECT_EQ(Row(order, 9), R(15, 23, 31));
    for (int w = 254; w <= 257; ++w) EXPECT_EQ(order[w][2], NO) << w;
    EXPECT_EQ(Row(order, 256), R(758, 766, NO));
    EXPECT_EQ(Row(order, 257), R(759, 767, NO));
    EXPECT_EQ(Row(order, 258), R(764, NO, NO));
    EXPECT_EQ(Row(order, 259), R(765, NO, NO));
}

TEST(WordLineMapModels, Model3EdgeWordLinesFollowKindAndPartCode) {
    CWordLineMap acg, adg, ed3, obpOther;
    acg.BuildWordLineMap(3, "", 0, "OBP", "ACG", "");
    adg.BuildWordLineMap(3, "", 0, "OBP", "ADG", "");
    ed3.BuildWordLineMap(3, "", 0, "ED3", "ACG", "");
    obpOther.BuildWordLineMap(3, "", 0, "OBP", "B0KB", "");

    EXPECT_EQ(Row(acg.GetPrgAddrTbl(), 0), R(0, NO, NO));
    EXPECT_EQ(Row(acg.GetPrgAddrTbl(), 87), R(255, NO, NO));
    EXPECT_EQ(Row(acg.GetPrgOrderTbl(), 87), R(254, NO, NO));
    EXPECT_EQ(Row(adg.GetPrgAddrTbl(), 0), R(NO, NO, 0));
    EXPECT_EQ(Row(adg.GetPrgOrderTbl(), 87), R(NO, NO, 254));
    EXPECT_EQ(Row(acg.GetPrgOrderTbl(), 3), R(4, 6, 10));
    EXPECT_EQ(Row(acg.GetPrgOrderTbl(), 84), R(245, 249, 253));

    // Without pages 0 and 255 the numbering no longer starts at 0, so these two variants do not
    // fit the count made in EveryModelNumbersItsPagesInBothTables.
    for (const CWordLineMap* m : {&ed3, &obpOther}) {
        const Table& addr = m->GetPrgAddrTbl();
        EXPECT_EQ(Row(addr, 0), R(NO, NO, NO));
        EXPECT_EQ(Row(addr, 87), R(NO, NO, NO));
        EXPECT_EQ(Row(m->GetPrgOrderTbl(), 0), R(NO, NO, NO));
        EXPECT_EQ(Row(m->GetPrgOrderTbl(), 87), R(NO, NO, NO));
        // The remaining 254 pages keep their numbers 1 .. 254.
        EXPECT_EQ(Row(addr, 1), R(1, NO, 2));
        EXPECT_EQ(Row(addr, 86), R(253, NO, 254));
    }
}

TEST(WordLineMapModels, Model4ProgramSequence) {
    CWordLineMap map;
    map.BuildWordLineMap(4, "", 0, "", "", "");
    const Table& order = map.GetPrgOrderTbl();
    EXPECT_EQ(Row(order, 0), R(0, NO, NO));
    EXPECT_EQ(Row(order, 1), R(1, NO, 4));
    EXPECT_EQ(Row(order, 2), R(2, NO, 7));    // U2 is the third step of e = 4
    EXPECT_EQ(Row(order, 3), R(3, 6, 10));
    EXPECT_EQ(Row(order, 124), R(365, 369, 373));
    EXPECT_EQ(Row(order, 125), R(368, NO, 372));
    EXPECT_EQ(Row(order, 126), R(371, NO, 375));
    EXPECT_EQ(Row(order, 131), R(382, NO, NO));
    EXPECT_EQ(Row(order, 130), R(380, NO, 383));
    EXPECT_EQ(Row(map.GetPrgAddrTbl(), 125), R(371, NO, 372));
    EXPECT_EQ(Row(map.GetPrgAddrTbl(), 131), R(383, NO, NO));
}

TEST(WordLineMapModels, UnknownModelLeavesTablesEmptyAndSaysSo) {
    LogCapture log;
    CWordLineMap map;
    map.BuildWordLineMap(6, "2CC41832A200", 792, "ED3", "", "");
    EXPECT_TRUE(map.GetPrgAddrTbl().empty());
    EXPECT_TRUE(map.GetPrgOrderTbl().empty());
    // The order object is still made.
    ASSERT_NE(map.GetOrderInfo(), nullptr);
    const CWordLineInfo& made = *map.GetOrderInfo();
    EXPECT_EQ(typeid(made), typeid(CB27AOrderInfo));
    ASSERT_EQ(log.lines.size(), 1u);
    // "Unsupported programming model!" in code page 936.
    EXPECT_EQ(log.lines[0], "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xB1\xE0\xB3\xCC\xC4\xA3\xD0\xCD\xA3\xA1");
}

// ---------------------------------------------------------------------------
// Order object chosen through the map-file path

TEST(WordLineMapOrderInfo, FamilyComesFromTheMapFilePath) {
    struct Case {
        const char* id;
        const char* path;
        const std::type_info* cls;
    };
    // The path text alone selects the family, as no file is written for these cases. 2CB47832AA04
    // needs _28 in it to become CB0KB28OrderInfo, and 2CD40C32AA00 becomes CN18AOrderInfo for N18
    // but CM16OrderInfo with M16 or an empty path.
    const Case cases[] = {
        {"2CB47832AA04", "\\public\\Conf\\WordLineMap\\2CB47832AA04_28.txt", &typeid(CB0KB28OrderInfo)},
        {"2CB47832AA04", "\\x_N18\\2CB47832AA04_28.txt", &typeid(CB0KB28OrderInfo)},  // "_28" first
        {"2CB47832AA04", "\\public\\Conf\\WordLineMap\\2CB47832AA04_48.txt", &typeid(CB0KBOrderInfo)},
        {"2CB47832AA04", "", &typeid(CB0KBOrderInfo)},
        {"2CD40C32AA00", "\\public\\Conf\\WordLineMap\\2CD40C32AA00_N18.txt", &typeid(CN18AOrderInfo)},
        {"2CD40C32AA00", "\\public\\Conf\\WordLineMap\\2CD40C32AA00_M16.txt", &typeid(CM16OrderInfo)},
        {"2CD40C32AA00", "\\N18\\M16.txt", &typeid(CM16OrderInfo)},  // "M16" is tested before "N18"
        {"2CD40C32AA00", "", &typeid(CM16OrderInfo)},
        {"123456789ABC", "\\x_N18.txt", nullptr},
    };
    testsupport::TempToolRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.path);
        CWordLineMap map;
        map.BuildWordLineMap(1, c.id, 0, "", "", c.path);
        if (!c.cls) {
            EXPECT_EQ(map.GetOrderInfo(), nullptr);
            continue;
        }
        ASSERT_NE(map.GetOrderInfo(), nullptr);
        const CWordLineInfo& made = *map.GetOrderInfo();
        EXPECT_EQ(typeid(made), *c.cls);
        // Init has run.
        EXPECT_NE(map.GetOrderInfo()->GetOrder().byRegionNum, 0xFF);
    }
}

// ---------------------------------------------------------------------------
// The word-line map file

// One 26-character record: the 8 bytes, ',' after each, CR LF.
std::string Record(const BYTE (&b)[8]) {
    char line[32];
    std::snprintf(line, sizeof line, "%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,\r\n", b[0], b[1], b[2], b[3], b[4],
                  b[5], b[6], b[7]);
    return line;
}

std::string Records(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        // The index goes low byte first into the first and third words, so an entry can be matched
        // to its record: i = 2047 gives FF 07, which reads back as 2047. The second word is the
        // constant 0x1234, and 2047 % 2 gives byWlTime 1.
        const BYTE b[8] = {static_cast<BYTE>(i % 3 + 1), static_cast<BYTE>(i % 2), static_cast<BYTE>(i),
                           static_cast<BYTE>(i >> 8), 0x34, 0x12, static_cast<BYTE>(i), static_cast<BYTE>(i >> 8)};
        text += Record(b);
    }
    return text;
}

std::vector<BYTE> Bytes(const _PROGRAM_ORDER_INFO& e) {
    const auto* p = reinterpret_cast<const BYTE*>(&e);
    return {p, p + sizeof e};
}

class WordLineMapFile : public testsupport::ToolRootTest {
protected:
    // Goes through LoadWordLineMapFile directly, without tables or order object, and returns a
    // copy of the list. A null result fails the test but still yields an empty list, so the caller
    // can go on.
    CWordLineMap::OrderList Load(const std::string& content) {
        const std::string path = root.WriteFile("map.txt", content);
        auto list = map.LoadWordLineMapFile("2CC41832A200", path);
        EXPECT_NE(list, nullptr);
        return list ? *list : CWordLineMap::OrderList{};
    }
    CWordLineMap map;
};

TEST_F(WordLineMapFile, RecordReadsOnlyTheLowDigitOfItsFirstTwoBytes) {
    // Characters 1-2, 4-5, ... (counted from 1) hold 0A 0B 34 12 78 56 BC 9A.
    auto list = Load("0A-0B-34-12-78-56-BC-9A-\r\n");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Bytes(list[0]), (std::vector<BYTE>{0x0A, 0x0B, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}));
    EXPECT_EQ(list[0].awValue[0], 0x1234);

    // The high digits 1 and 2 of the first two bytes are dropped, giving 0A and 0B, and lower-case
    // hex is accepted. The text is 27 characters long, so one is left over after the record and
    // ignored.
    list = Load("1A 2B 34 12 78 56 bc 9a  \r\n");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Bytes(list[0]), (std::vector<BYTE>{0x0A, 0x0B, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}));
}

TEST_F(WordLineMapFile, RecordsAreTakenEvery26CharactersAndAShortTailIsIgnored) {
    const std::string two = Records(2);
    ASSERT_EQ(two.size(), 52u);
    EXPECT_EQ(Load(two).size(), 2u);
    // A last record cut short (here a line without its CR LF) is left out.
    EXPECT_EQ(Load(two + two.substr(0, 24)).size(), 2u);
    EXPECT_EQ(Load(two.substr(0, 25)).size(), 0u);
    EXPECT_EQ(Load("").size(), 0u);
}

TEST_F(WordLineMapFile, OutgoingRecordHoldsTheListAndItsCount) {
    // 2048 is the most the outgoing record holds: 2048 entries of 8 bytes fill the 16384 bytes in
    // front of the count.
    const std::string path = root.WriteFile("full.txt", Records(2048));
    LogCapture log;
    map.BuildWordLineMap(5, "2CC40832A600", 0, "", "", path);
    const _STR_WORDLINE_MAP out = map.GetWordLineMap();
    EXPECT_EQ(out.dwEntryNum, 2048u);
    EXPECT_EQ(out.atEntry[0].byPrgPageNum, 1);
    EXPECT_EQ(out.atEntry[2047].awValue[0], 2047);
    EXPECT_EQ(out.atEntry[2047].awValue[1], 0x1234);
    EXPECT_EQ(out.atEntry[2047].byWlTime, 1);
    EXPECT_TRUE(log.lines.empty());

    // Slots beyond a shorter list are zero; the count sits at offset 16384.
    CWordLineMap small;
    small.BuildWordLineMap(5, "2CC40832A600", 0, "", "", root.WriteFile("small.txt", Records(3)));
    const _STR_WORDLINE_MAP s = small.GetWordLineMap();
    const auto* bytes = reinterpret_cast<const BYTE*>(&s);
    EXPECT_EQ(s.atEntry[2].awValue[2], 2);
    EXPECT_TRUE(std::all_of(bytes + 24, bytes + 16384, [](BYTE b) { return b == 0; }));
    DWORD count;
    std::memcpy(&count, bytes + 16384, sizeof count);
    EXPECT_EQ(count, 3u);
}

TEST_F(WordLineMapFile, MoreRecordsThanTheDriveTakesAreRefused) {
    const std::string path = root.WriteFile("long.txt", Records(2049));
    LogCapture log;
    map.BuildWordLineMap(5, "2CC40832A600", 0, "", "", path);
    // The list is refused as a whole, not cut to 2048: it exists but is empty, and the log line
    // names the file and the count.
    ASSERT_NE(map.GetPrgOrderList(), nullptr);
    EXPECT_TRUE(map.GetPrgOrderList()->empty());
    EXPECT_EQ(map.GetWordLineMap().dwEntryNum, 0u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("long.txt"), std::string::npos);
    EXPECT_NE(log.lines[0].find("2049"), std::string::npos);
    // The rest of the map is built as usual.
    EXPECT_EQ(map.GetPrgAddrTbl().size(), 64u);
    EXPECT_NE(map.GetOrderInfo(), nullptr);
}

TEST_F(WordLineMapFile, MissingFileGivesAnEmptyListSilently) {
    LogCapture log;
    EXPECT_EQ(map.GetWordLineMap().dwEntryNum, 0u);  // nothing built yet
    map.BuildWordLineMap(1, "2CC41832A200", 0, "", "", root.HostPath("none\\2CC41832A200.txt"));
    ASSERT_NE(map.GetPrgOrderList(), nullptr);
    EXPECT_TRUE(map.GetPrgOrderList()->empty());
    EXPECT_EQ(map.GetWordLineMap().dwEntryNum, 0u);
    // To the caller a missing file looks the same as an empty one, unlike an overlong file, which
    // is logged.
    EXPECT_TRUE(log.lines.empty());
}

// ---------------------------------------------------------------------------
// Where the file is found

// A tool root one level down, so that "\..\" stays inside the test's folder.
class WordLineMapPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root.HostPath("tool"));
        plat::SetToolRoot(root.HostPath("tool"));
        std::string error;
        ASSERT_TRUE(plat::TempToolDir(tempTool, &error)) << error;
    }
    // Host path of the text copy the operator program makes of a .dat below
    // the tool root's parent, named by the station's copy rule.
    std::string CopyOfParentDat(const std::string& relFolder, std::string reversedBase) const {
        // The packed file lies beside the tool folder, so its path relative to that folder begins
        // with "..", which is kept below bin. The base name is reversed: 2CC41832A200 becomes
        // 002A23814CC2.
        return tempTool + "/bin/../" + relFolder + "/" + reversedBase + ".txt";
    }
    static void Write(const std::string& hostPath, const std::string& text) {
        fs::create_directories(fs::path(hostPath).parent_path());
        // Binary mode keeps the text byte for byte, as records are counted in 26 characters with
        // their CR LF. The temporary stream closes at the end of the statement, so the file is
        // complete before it is loaded.
        std::ofstream(hostPath, std::ios::binary) << text;
    }
    std::size_t LoadedCount(const std::string& id, const std::string& path) {
        CWordLineMap map;
        auto list = map.LoadWordLineMapFile(id, path);
        // 9999 sets a null list apart from an empty one, which counts 0.
        return list ? list->size() : 9999;
    }

    testsupport::TempToolRoot root;
    std::string tempTool;
};

TEST_F(WordLineMapPlaces, DefaultPlaceIsBesideTheToolFolder) {
    Write(root.HostPath("public/Conf/WordLineMap/2CC41832A200.txt"), Records(5));
    EXPECT_EQ(LoadedCount("2CC41832A200", ""), 5u);
    EXPECT_EQ(LoadedCount("2CC40832A600", ""), 0u);
}

TEST_F(WordLineMapPlaces, PackedFileIsReadThroughItsTextCopy) {
    // Only the packed file ships; its text copy lies in the temporary tool folder.
    Write(root.HostPath("public/Conf/WordLineMap/2CC41832A200.dat"), "packed");
    EXPECT_EQ(LoadedCount("2CC41832A200", ""), 0u);  // not unpacked yet
    Write(CopyOfParentDat("public/Conf/WordLineMap", "002A23814CC2"), Records(7));
    EXPECT_EQ(LoadedCount("2CC41832A200", ""), 7u);

    // A plain .txt beside the packed file wins.
    Write(root.HostPath("public/Conf/WordLineMap/2CC41832A200.txt"), Records(2));
    EXPECT_EQ(LoadedCount("2CC41832A200", ""), 2u);

    // A given path without its file falls back to the copy of its .dat too.
    Write(root.HostPath("tool/public/Conf/WordLineMap/2CD40C32AA00_N18.dat"), "packed");
    // This .dat lies inside the tool folder, so its copy sits straight below bin without the ".."
    // part. The suffix is reversed along with the ID.
    Write(tempTool + "/bin/public/Conf/WordLineMap/81N_00AA23C04DC2.txt", Records(3));
    EXPECT_EQ(LoadedCount("2CD40C32AA00", plat::ToolRoot() + "\\public\\Conf\\WordLineMap\\2CD40C32AA00_N18.txt"),
              3u);
}

TEST_F(WordLineMapPlaces, MapDatToTempTxtExNamesTheCopyOfAnExistingDat) {
    std::string out = "unchanged";
    // Without the .dat the call returns false and leaves its output argument alone.
    EXPECT_FALSE(MapDatToTempTxtEx(plat::ToolRoot() + "\\public\\Conf\\flash.dat", out));
    EXPECT_EQ(out, "unchanged");

    Write(root.HostPath("tool/public/Conf/flash.dat"), "x");
    ASSERT_TRUE(MapDatToTempTxtEx(plat::ToolRoot() + "\\public\\Conf\\flash.dat", out));
    EXPECT_EQ(fs::path(plat::ToHostPath(out)).lexically_normal(),
              fs::path(tempTool + "/bin/public/Conf/hsalf.txt").lexically_normal());

    // A file outside the tool folder maps straight into bin.
    Write(root.HostPath("elsewhere/FlashType.dat"), "x");
    ASSERT_TRUE(MapDatToTempTxtEx(root.HostPath("elsewhere/FlashType.dat"), out));
    EXPECT_EQ(fs::path(plat::ToHostPath(out)).lexically_normal(),
              fs::path(tempTool + "/bin/epyThsalF.txt").lexically_normal());
}

// ---------------------------------------------------------------------------
// The shipped fixtures agree with the order records of their parts

TEST(WordLineMapFixtures, EachPartsMapWalksItsOrderRecord) {
    struct Part {
        const char* file;
        const char* id;
        WORD wlOfBlock;
    };
    const Part parts[] = {
        {"2CC41832A200.dat", "2CC41832A200", 792},          // B27A
        {"2CD40C32AA00_N18.dat", "2CD40C32AA00", 792},      // N18A
        {"2CD40C32AA00_M16.dat", "2CD40C32AA00", 792},      // N18A, 96GB
        {"2CC40832A600.dat", "2CC40832A600", 792},          // B17A
    };
    const std::string folder = std::string(STATION_TEST_DATA) + "/tool-dat/public/Conf/WordLineMap/";
    for (const Part& p : parts) {
        SCOPED_TRACE(p.file);
        CWordLineMap map;
        // The path names the file to load and also selects the family for the order object, so
        // list and order record both hang on the same name.
        map.BuildWordLineMap(2, p.id, p.wlOfBlock, "", "", folder + p.file);
        ASSERT_NE(map.GetOrderInfo(), nullptr);
        const _STR_WORDLINE_ORDER& o = map.GetOrderInfo()->GetOrder();
        EXPECT_EQ(o.wWlNum, p.wlOfBlock);
        EXPECT_EQ(map.GetPrgAddrTbl().size(), p.wlOfBlock);
        const _STR_WORDLINE_MAP out = map.GetWordLineMap();
        // Entries are one per pass, not one per word line: B17A has 1536 for 792 word lines, so
        // 744 of them take two passes and 48 take one.
        ASSERT_EQ(out.dwEntryNum, o.wPassNum);

        // Entry i is step i of the program sequence: word line, pass and its
        // page count as the order record has them.
        std::set<std::pair<int, int>> steps;
        for (DWORD i = 0; i < out.dwEntryNum; ++i) {
            const _PROGRAM_ORDER_INFO& e = out.atEntry[i];
            ASSERT_EQ(e.awValue[2], i);
            const WORD wl = e.awValue[0];
            ASSERT_LT(wl, o.wWlNum);
            const _STR_WORDLINE_REGION* region = nullptr;
            for (int r = 0; r < o.byRegionNum; ++r)
                if (wl >= o.atRegion[r].wStartWl && wl <= o.atRegion[r].wEndWl) region = &o.atRegion[r];
            ASSERT_NE(region, nullptr);
            ASSERT_LT(e.byWlTime, region->byPassNum);
            EXPECT_EQ(e.byPrgPageNum, region->abyPassPageNum[e.byWlTime]);
            // Turns word line and pass back into a step through the region's start and step, which
            // has to give i again. With start 1512 and step 1, the second word line of a region
            // gives 1512 + 1 * 1 = 1513.
            EXPECT_EQ(region->awPassStart[e.byWlTime] + region->abyPassStep[e.byWlTime] * (wl - region->wStartWl),
                      static_cast<int>(i));
            steps.insert({wl, e.byWlTime});
        }
        // A repeated pair of word line and pass would leave the set smaller than the number of
        // passes, so this proves that each pair occurs once.
        EXPECT_EQ(steps.size(), o.wPassNum);
    }
}

TEST(WordLineMapFixtures, InstalledPackedMapsAreReadThroughTheirCopies) {
    testsupport::TempToolRoot root;
    testsupport::InstallToolTree(root);
    struct Part {
        const char* rel;
        const char* id;
        DWORD entries;
    };
    const Part parts[] = {
        {"public/Conf/WordLineMap/2CC41832A200.dat", "2CC41832A200", 792},
        {"public/Conf/WordLineMap/2CD40C32AA00_N18.dat", "2CD40C32AA00", 792},
        {"public/Conf/WordLineMap/2CC40832A600.dat", "2CC40832A600", 1536},
    };
    for (const Part& p : parts) {
        SCOPED_TRACE(p.rel);
        // The text copy itself, as the flash selection hands it over.
        CWordLineMap byCopy;
        byCopy.BuildWordLineMap(2, p.id, 792, "", "", testsupport::TextCopyHostPath(root, p.rel));
        EXPECT_EQ(byCopy.GetWordLineMap().dwEntryNum, p.entries);
        // The plain name of the file, which is not shipped: its packed form is found.
        std::string txt = std::string("\\") + p.rel;
        txt.replace(txt.size() - 4, 4, ".txt");
        CWordLineMap byName;
        byName.BuildWordLineMap(2, p.id, 792, "", "", plat::ToolRoot() + txt);
        EXPECT_EQ(byName.GetWordLineMap().dwEntryNum, p.entries);
        // Equal counts do not prove equal content, so the entries in use are compared too, 1536 *
        // 8 = 12288 bytes for the last part.
        EXPECT_EQ(std::memcmp(byCopy.GetWordLineMap().atEntry, byName.GetWordLineMap().atEntry,
                              sizeof(_PROGRAM_ORDER_INFO) * p.entries),
                  0);
    }
}

}  // namespace
