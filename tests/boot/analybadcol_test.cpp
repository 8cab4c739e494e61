/*
 * Checks how CAnalyBadCol divides a page into units and stretches them over bad columns. A test
 * sets the geometry and a plane's bad columns, runs the analysis and compares the inclusive column
 * range of each unit, with the runs of bad columns inside it. The analyser reads the fixture's
 * flash and record, so both are set before a run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "boot/AnalyBadCol.h"
#include "boot/TabTypes.h"
#include "tests/boot/BootTestDrive.h"

namespace {

using boottest::Geometry;

class AnalyBadColTest : public ::testing::Test {
protected:
    void SetUp() override { Make(g); }
    void Make(const Geometry& geo) {
        flash = boottest::MakeFlash(geo);
        boottest::MakeDevice(dev, geo, boottest::OneLun(), 0, 100);
    }
    void SetBad(BYTE plane, std::vector<WORD> cols) { GetLunDevInfo(&dev, 0, 0, 0)->planeBadColumns[plane] = cols; }
    // A new analyser is made for each run, so changes to flash or dev take effect at once. The
    // expected return value is 1 unless the test says otherwise.
    BAD_COL_MAP Run(const BAD_COL_PARAM& p, BYTE plane = 0, int expect = 1) {
        BAD_COL_MAP map;
        CAnalyBadCol analy(flash.get(), &dev);
        EXPECT_EQ(analy.Analyze(p, MakeLunKey(0, 0, 0, plane), map), expect);
        return map;
    }
    static std::vector<std::pair<DWORD, DWORD>> Units(const BAD_COL_MAP& map) {
        std::vector<std::pair<DWORD, DWORD>> units;
        for (const auto& [unit, runs] : map) units.push_back(unit);
        return units;
    }

    testsupport::TempToolRoot root;
    Geometry g;
    std::unique_ptr<CBaseFlashConf> flash;
    _STR_DEVICE_INFO dev;
};

TEST_F(AnalyBadColTest, WithoutBadColumnsUnitsLieBackToBack) {
    SetBad(0, {5, 6, 2000});
    // K = 0 ignores the bad columns: 16 units of 1144 bytes from 16; the
    // last of the page carries the extra bytes.
    const auto map = Run({1024, 120, 8, 0, 16, 0, 0});
    ASSERT_EQ(map.size(), 16u);
    DWORD pos = 16;
    std::size_t n = 0;
    for (const auto& [unit, runs] : map) {
        const DWORD len = ++n == 16 ? 1152 : 1144;
        EXPECT_EQ(unit, std::make_pair(pos, pos + len - 1));
        EXPECT_TRUE(runs.empty());
        pos += len;
    }
    // A plane beyond the record's plane lists has no bad columns.
    SetBad(1, {5});
    EXPECT_EQ(Run({1024, 120, 8, 0, 16, 0, 1}, 7), map);
}

TEST_F(AnalyBadColTest, UnitsStretchOverBadColumnsAndReportMergedRuns) {
    SetBad(0, {11, 10, 30, 32});
    // Units need 8 good columns from column 8 on. The first spans 8 to 17 because 10 and 11 are
    // bad, and its run starts at offset 10 - 8 = 2. The bad columns were given out of order, yet
    // they form one run.
    const auto map = Run({8, 0, 0, 0, 8, 0, 1});
    auto it = map.begin();
    EXPECT_EQ(it->first, std::make_pair(8u, 17u));
    ASSERT_EQ(it->second.size(), 1u);
    EXPECT_EQ(*it->second.begin(), (BAD_COL_RUN{2, 3, 2, 2, 3, 2}));
    ++it;
    EXPECT_EQ(it->first, std::make_pair(18u, 25u));
    ++it;
    EXPECT_EQ(it->first, std::make_pair(26u, 35u));  // 30 and 32: two runs
    ASSERT_EQ(it->second.size(), 2u);
    EXPECT_EQ(*it->second.begin(), (BAD_COL_RUN{4, 4, 1, 4, 4, 1}));
    EXPECT_EQ(*it->second.rbegin(), (BAD_COL_RUN{6, 6, 1, 6, 6, 1}));
}

TEST_F(AnalyBadColTest, BadColumnAtThePageEndDropsTheLastUnit) {
    g.maxByte = 100;
    g.sectors = 1;
    Make(g);
    SetBad(0, {95});
    // Nine units end at column 89. A tenth would have to skip 95 and reach column 100, but the
    // page ends at 99.
    const auto map = Run({10, 0, 0, 0, 0, 0, 1});
    ASSERT_EQ(map.size(), 9u);
    EXPECT_EQ(map.rbegin()->first, std::make_pair(80u, 89u));
    SetBad(0, {});
    EXPECT_EQ(Run({10, 0, 0, 0, 0, 0, 1}).size(), 10u);
}

TEST_F(AnalyBadColTest, GroupsOfFourCarryTheExtraBytesOnTheirLastUnit) {
    g.maxByte = 1300;
    Make(g);
    // 13 units would fit; grouping lowers the limit to 12.
    const auto units = Units(Run({100, 0, 10, 0, 0, 4, 1}));
    // Twelve units with three extras take 12 * 100 + 3 * 10 = 1230 of the 1300 bytes.
    ASSERT_EQ(units.size(), 12u);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const DWORD len = units[i].second - units[i].first + 1;
        EXPECT_EQ(len, (i + 1) % 4 == 0 ? 110u : 100u) << i + 1;
    }
    // F set: every unit carries them, 11 of 110 bytes fit, 8 by whole groups.
    EXPECT_EQ(Run({100, 0, 10, 1, 0, 4, 1}).size(), 8u);
}

TEST_F(AnalyBadColTest, NothingToLayOut) {
    EXPECT_TRUE(Run({1024, 120, 0, 0, 18336, 0, 1}, 0, 0).empty());  // start at the page end
    EXPECT_TRUE(Run({0, 0, 0, 0, 0, 0, 1}, 0, 0).empty());           // zero unit
    BAD_COL_MAP map;
    CAnalyBadCol analy(flash.get(), &dev);
    // CE 1 does not exist on this drive, so the result is 0 and the map stays empty.
    EXPECT_EQ(analy.Analyze({1024, 120, 0, 0, 0, 0, 1}, MakeLunKey(0, 1, 0, 0), map), 0);  // no such LUN
    EXPECT_TRUE(map.empty());
    CAnalyBadCol noDev(flash.get(), nullptr);
    EXPECT_EQ(noDev.Analyze({1024, 120, 0, 0, 0, 0, 1}, 0, map), 0);
}

}  // namespace
