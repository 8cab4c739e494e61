// A lent flash configuration comes back as a fresh build would be, and only
// while every file the build read is unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "flashconf/FlashConfLending.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"

namespace {

using flashconf::FlashConfBuilds;
using flashconf::LendFlashConf;

constexpr char kId[] = "2CC41832A200";

// Holds one small set of tool files per test. The lending call gets four of their paths directly,
// while the two settings files under bin are found through the tool root.
class FlashConfLendingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The shelf outlives a single test, so it is emptied before the files are written; a
        // configuration left there would upset the build counts.
        flashconf::ClearFlashConfShelf();
        // UI.conf names the settings file that holds PLANE_NUM, so a build depends on both files,
        // and the change list below edits each one.
        root.WriteFile("bin/UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\ssd\\conf\\MP.conf\r\n");
        root.WriteFile("bin/ssd/conf/MP.conf", "[TEST_PROCEDURE]\r\nPLANE_NUM=4\r\n");
        plat::SetToolRoot(root.HostPath("bin"));
        type = root.WriteFile("conf/FlashType.ini", std::string("[") + kId + "]\r\nFLASH_TYPE=A_ED3_15NM_X&B0KB_Y_Z\r\n");
        ini = root.WriteFile("conf/Flash.ini", Params("1000", "2"));
        cq = root.WriteFile("conf/FlashCQ.ini", std::string("[") + kId + "]\r\nPROG_CQ_IS_WL_ADD=1\r\n");
        wl = root.WriteFile("conf/WordLineMap.txt", Records(3));
        // Past the file system's time step: unchanged files may be trusted.
        Age();
    }
    void TearDown() override { flashconf::ClearFlashConfShelf(); }

    static void Age() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }
    static std::string Params(const char* blocks, const char* planes) {
        return std::string("[") + kId + "]\r\nFLASH_NAME=B27A\r\nBLOCK_OF_LUN=" + blocks +
               "\r\nLUN_OF_CHIP=2\r\nWL_OF_BLOCK=792\r\nORDER_TYPE=0\r\nPLANE_NUM=" + planes + "\r\n";
    }
    // Each line is one record, and the tests expect the program order list to hold n entries, so
    // the list's size shows which version of the map was read.
    static std::string Records(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "01 02 03 04 05 06 07 08 \r\n";
        return s;
    }
    flashconf::FlashConfLease Lend() const { return LendFlashConf(kId, type, ini, cq, wl); }

    // What a holder sees of a configuration, against a fresh build.
    static void ExpectAsBuilt(CBaseFlashConf& lent, const std::string& what) {
        // Built directly from the lent object's own ID and paths, so it does not raise
        // FlashConfBuilds. The word-line map path is left empty, so the map is not compared here.
        CBaseFlashConf fresh(lent.GetFlashId(), lent.m_pFlashTypeIni ? lent.m_pFlashTypeIni->GetFilePath() : "",
                             lent.m_strFlashIniPath, lent.m_strFlashCqPath, "");
        // memcmp also covers any padding, so a reused object must match a fresh one byte for byte,
        // not just field by field.
        EXPECT_EQ(std::memcmp(&lent.m_tFlashParam, &fresh.m_tFlashParam, sizeof fresh.m_tFlashParam), 0) << what;
        EXPECT_EQ(std::memcmp(&lent.m_tFlashCq, &fresh.m_tFlashCq, sizeof fresh.m_tFlashCq), 0) << what;
        for (std::size_t i = 0; i < FLASH_TYPE_FIELD_NUM; ++i)
            EXPECT_EQ(lent.m_astrFlashType[i], fresh.m_astrFlashType[i]) << what << " " << i;
        EXPECT_EQ(lent.GetFlashTypeField4(), fresh.GetFlashTypeField4()) << what;
    }

    testsupport::TempToolRoot root;
    std::string type, ini, cq, wl;
};

TEST_F(FlashConfLendingTest, ReturnedConfigurationIsLentAgainAsBuilt) {
    // The counter is a running total, so the tests check only how far it rises from this value.
    const unsigned long before = FlashConfBuilds();
    // Kept after the lease has ended only to compare addresses; it is not dereferenced.
    CBaseFlashConf* first = nullptr;
    {
        auto lent = Lend();
        first = lent.get();
        ASSERT_EQ(lent->m_WordLineMap.GetPrgOrderList()->size(), 3u);
        // What holders do to their object: block counts, another part's type, the plane count.
        SetBlkNumInfo(lent.get(), 77);
        lent->GetFlashTypeField4ById("OTHER");
        lent->LoadFlashParam("OTHER");
    }
    EXPECT_EQ(FlashConfBuilds(), before + 1);
    {
        auto again = Lend();
        EXPECT_EQ(again.get(), first);
        EXPECT_EQ(FlashConfBuilds(), before + 1);
        // The block count is back to the 1000 from Flash.ini, although the previous holder set 77
        // and then loaded another part's parameters.
        EXPECT_EQ(again->m_tFlashParam.wBlockOfLun, 1000);
        ExpectAsBuilt(*again, "lent again");
        // Held at once: never the same object.
        auto other = Lend();
        EXPECT_NE(other.get(), again.get());
        // The shelved object is still held by again, so this second lease needs its own build: one
        // for first, one for other.
        EXPECT_EQ(FlashConfBuilds(), before + 2);
    }
}

TEST_F(FlashConfLendingTest, AnyFileChangedSinceTheBuildGivesANewOne) {
    struct Change {
        const char* what;
        std::function<void()> apply;
        std::function<bool(CBaseFlashConf&)> shows;
    };
    const Change changes[] = {
        {"parameter file", [&] { root.WriteFile("conf/Flash.ini", Params("900", "2")); },
         [](CBaseFlashConf& c) { return c.m_tFlashParam.wBlockOfLun == 900; }},
        {"operator's plane choice", [&] { root.WriteFile("bin/ssd/conf/MP.conf", "[TEST_PROCEDURE]\r\nPLANE_NUM=1\r\n"); },
         [](CBaseFlashConf& c) { return c.m_tFlashParam.byPlaneNum == 1; }},
        {"settings naming another parameter file",
         [&] {
             // MP.conf stays untouched here, so only the edit to UI.conf can reveal that the old
             // configuration is stale.
             root.WriteFile("bin/ssd/conf/Other.conf", "[TEST_PROCEDURE]\r\nPLANE_NUM=2\r\n");
             root.WriteFile("bin/UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\ssd\\conf\\Other.conf\r\n");
         },
         [](CBaseFlashConf& c) { return c.m_tFlashParam.byPlaneNum == 2; }},
        {"flash type", [&] { root.WriteFile("conf/FlashType.ini", std::string("[") + kId + "]\r\nFLASH_TYPE=A_OBP\r\n"); },
         [](CBaseFlashConf& c) { return c.IsOBP() != 0; }},
        {"command queue", [&] { root.WriteFile("conf/FlashCQ.ini", std::string("[") + kId + "]\r\nPROG_CQ_IS_WL_ADD=5\r\n"); },
         [](CBaseFlashConf& c) { return c.m_tFlashCq.abyCq[0] == 5; }},
        {"word-line map", [&] { root.WriteFile("conf/WordLineMap.txt", Records(5)); },
         [](CBaseFlashConf& c) { return c.m_WordLineMap.GetPrgOrderList()->size() == 5; }},
    };
    for (const Change& c : changes) {
        // Called by hand because the fixture runs it once per test, not per case. It restores the
        // files edited by the previous case, empties the shelf and waits again.
        SetUp();
        { auto warm = Lend(); }
        const unsigned long before = FlashConfBuilds();
        { auto kept = Lend(); }
        // Proves that the unchanged files allow reuse; without this, the extra build after the
        // edit would say nothing about the edit.
        ASSERT_EQ(FlashConfBuilds(), before) << c.what;
        // No wait follows the edit, so a change made just before lending must be noticed too.
        c.apply();
        auto lent = Lend();
        EXPECT_EQ(FlashConfBuilds(), before + 1) << c.what;
        EXPECT_TRUE(c.shows(*lent)) << c.what;
    }
}

TEST_F(FlashConfLendingTest, ConfigurationFromDefaultPlacesIsNeverShelved) {
    // No command-queue file where named: the build searched the default place.
    const std::string missing = root.HostPath("conf/NoSuchCQ.ini");
    const unsigned long before = FlashConfBuilds();
    // Each lease ends with its round, so the second build cannot be put down to the first object
    // still being held.
    for (int i = 0; i < 2; ++i) {
        auto lent = LendFlashConf(kId, type, ini, missing, wl);
        ASSERT_NE(lent, nullptr);
    }
    EXPECT_EQ(FlashConfBuilds(), before + 2);
}

}  // namespace
