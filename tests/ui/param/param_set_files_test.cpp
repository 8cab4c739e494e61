// Parameter sets on disk: where a saved-as set goes, where its text comes
// from (a packed set without a start-up copy is unpacked, a damaged one
// stops the save), and how "List No." names map to files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/PublicFun.h"
#include "tests/support/ToolTree.h"
#include "ui/config/PackedCfgFile.h"
#include "ui/param/ParamSetFiles.h"

namespace {

using namespace uiparam;

class ParamSetFilesTest : public testsupport::ToolRootTest {
protected:
    static std::string Set(const std::string& file) { return ParamSetFolder() + file; }
};

TEST_F(ParamSetFilesTest, SaveAsPlanKeepsTheTextOutOfThePackedFile) {
    struct Case {
        const char* old;
        const char* chosen;
        const char* text;
        const char* packed;
        const char* listName;
    };
    const Case cases[] = {
        {"A.conf", "B", "B.conf", "", "B"},
        {"A.conf", "B.dat", "B.dat", "", "B"},  // a text set under another name, not packed
        {"A.dat", "B", "B.conf", "B.dat", "B"},
        {"A.dat", "B.dat", "B.conf", "B.dat", "B"},
        {"A.dat", "B.txt", "B.txt", "B.dat", "B"},
        {"A.ini", "B", "B.conf", "", "B"},
        // The extension in any letter case is the same kind of set: the text
        // never goes into the file that is packed.
        {"A.dat", "B.DAT", "B.conf", "B.DAT", "B"},
        {"A.DAT", "B", "B.conf", "B.dat", "B"},
        {"A.Dat", "B.Dat", "B.conf", "B.Dat", "B"},
        {"A.CONF", "B", "B.conf", "", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.old) + " -> " + c.chosen);
        SaveAsPlan const plan = PlanSaveAs(Set(c.old), Set(c.chosen));
        EXPECT_EQ(plan.textPath, Set(c.text));
        EXPECT_EQ(plan.packedPath, *c.packed ? Set(c.packed) : "");
        EXPECT_EQ(plan.listName, c.listName);
    }
    EXPECT_EQ(CfgPathExt("noext"), "noext");
    EXPECT_EQ(CfgPathExt("a.b.dat"), "dat");
    EXPECT_TRUE(HasSetExt("x\\B.DAT", "dat"));
    EXPECT_FALSE(HasSetExt("x\\B.DAT", "conf"));
}

// Another set beside the chosen file is never written over.
TEST_F(ParamSetFilesTest, ASaveAsPlanNamesTheSetItWouldOverwriteUnasked) {
    for (const char* file : {"B.conf", "B.dat", "C.dat"}) root.WriteFile(std::string("UI_3/Parameter/") + file, "[GENERAL]\r\n");
    struct Case {
        const char* old;
        const char* chosen;
        const char* unchosen;
    };
    const Case cases[] = {
        {"P.dat", "B.dat", "B.conf"},  // the text set of B would take P's text
        {"P.dat", "B.DAT", "B.conf"},
        {"P.dat", "B.conf", "B.dat"},  // B's packed set would be packed over
        {"A.conf", "B", "B.conf"},     // a name typed without extension
        {"A.conf", "B.conf", ""},      // chosen by its name: the dialog asked
        {"A.conf", "b.CONF", ""},
        {"P.dat", "C.dat", ""},
        {"P.dat", "New", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.old) + " -> " + c.chosen);
        EXPECT_EQ(UnchosenFileOfPlan(PlanSaveAs(Set(c.old), Set(c.chosen)), Set(c.chosen)), *c.unchosen ? Set(c.unchosen) : "");
    }
}

TEST_F(ParamSetFilesTest, TextOfTheOldSetComesFromItsCopyOrItsPackedFile) {
    const std::string text = "[GENERAL]\r\nFLASH_SELECT=x\r\n";
    std::string why;

    root.WriteFile("UI_3/Parameter/A.conf", text);
    SaveAsPlan const fromConf = PlanSaveAs(Set("A.conf"), Set("B"));
    ASSERT_TRUE(CopySetText(fromConf, Set("A.conf"), why));
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/B.conf"), text);
    EXPECT_TRUE(PackSavedSet(fromConf));  // nothing to pack
    EXPECT_FALSE(root.Exists("UI_3/Parameter/B.dat"));

    // Packed, no start-up copy: the .dat itself is unpacked into the text.
    testsupport::WritePacked(root, "UI_3/Parameter/P.dat", text);
    SaveAsPlan const fromDat = PlanSaveAs(Set("P.dat"), Set("Q"));
    ASSERT_TRUE(CopySetText(fromDat, Set("P.dat"), why)) << why;
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/Q.conf"), text);
    ASSERT_TRUE(PackSavedSet(fromDat));
    EXPECT_TRUE(IsPackedCfgFile(Set("Q.dat")));
    EXPECT_TRUE(UnpackCfgFile(Set("Q.dat"), Set("check.txt")));
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/check.txt"), text);

    // With a start-up copy the copy wins: it holds the edits of this run.
    std::string copy;
    GetDatTempTxtPath(Set("P.dat"), copy);
    ASSERT_FALSE(copy.empty());
    ASSERT_TRUE(PublicW32::CreateMultiDir(PublicW32::GetParentPath(copy)));
    ASSERT_TRUE(PublicW32::SaveBuffToFile(copy.c_str(), "[GENERAL]\r\nEDITED=1\r\n", 21, true));
    ASSERT_TRUE(CopySetText(PlanSaveAs(Set("P.dat"), Set("R")), Set("P.dat"), why));
    EXPECT_EQ(root.ReadFile("UI_3/Parameter/R.conf"), "[GENERAL]\r\nEDITED=1\r\n");

    // A damaged packed set gives no text: nothing is made, the caller stops.
    std::string damaged = root.ReadFile("UI_3/Parameter/Q.dat");
    damaged[damaged.size() - 3] ^= 0x5A;
    root.WriteFile("UI_3/Parameter/D.dat", damaged);
    EXPECT_FALSE(CopySetText(PlanSaveAs(Set("D.dat"), Set("E")), Set("D.dat"), why));
    EXPECT_NE(why.find("D.dat"), std::string::npos);
    EXPECT_FALSE(root.Exists("UI_3/Parameter/E.conf"));
}

// The sets alone are listed: the station's lock file beside a set, or any
// other file of the folder, is no set to choose.
TEST_F(ParamSetFilesTest, ListedNamesAreSetsAndPreferTheTextSet) {
    root.WriteFile("UI_3/Parameter/A.conf", "[GENERAL]\r\n");
    testsupport::WritePacked(root, "UI_3/Parameter/A.dat", "[GENERAL]\r\n");
    testsupport::WritePacked(root, "UI_3/Parameter/C.dat", "[GENERAL]\r\n");
    root.WriteFile("UI_3/Parameter/D.CONF", "[GENERAL]\r\n");
    root.WriteFile("UI_3/Parameter/A.conf.lock", "");
    root.WriteFile("UI_3/Parameter/notes.txt", "x");

    // By name, each set once: A.dat lies behind the text set A.conf.
    std::vector<ParamSetEntry> const sets = ListParamSets();
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].fileName, "A.conf");
    EXPECT_EQ(sets[1].name, "C");
    EXPECT_EQ(sets[2].name, "D");
    EXPECT_EQ(ParamSetPathOfName("A"), Set("A.conf"));
    EXPECT_EQ(ParamSetPathOfName("C"), Set("C.dat"));
}

}  // namespace
