#include <gtest/gtest.h>

#include <string>

#include "common/INI/IniFile.h"
#include "flashconf/FlashSelect.h"
#include "platform/path.h"
#include "tests/support/ToolTree.h"

namespace {

constexpr char kB27A[] = "2CC41832A200";
constexpr char kN18A[] = "2CD40C32AA00";  // also the 96GB part read as M16
constexpr char kB0KB[] = "2CB47832AA04";

// Resolver results on the fixture tree, against the text copies the
// operator program unpacked the shipped .dat files to.
class FlashSelectTree : public testsupport::ToolTreeTest {
protected:
    std::string Copy(const std::string& rel) const { return testsupport::TextCopyHostPath(root, rel); }
    static std::string Host(const std::string& path) { return path.empty() ? path : plat::ToHostPath(path); }

    void SetParam(const std::string& section, const std::string& key, const std::string& value) const {
        PublicW32::IIniFile param(root.Host() + "\\ssd\\conf\\MP_B47R_1TB.conf");
        ASSERT_TRUE(param.WriteString(section, key, value));
    }
};

}  // namespace

TEST(FlashSelect, CapacityTagIsTheThirdField) {
    const struct {
        const char* value;
        const char* tag;
    } cases[] = {
        {"0,2CC41832A200,B27A_512GB,B27A_512Gb_TLC", "B27A_512GB"},
        {"a,b,96GB", "96GB"},
        {"a,b,", ""},
        {"a,b", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        _STR_FLASH_SELECT select;
        select.strCapacityTag = "old";
        select.SetCapacityTag(c.value);
        EXPECT_EQ(select.strCapacityTag, c.tag) << c.value;
    }
}

TEST_F(FlashSelectTree, EmptyValueTakesTheConfiguredFlashSelect) {
    EXPECT_EQ(GetFlashSelect(kB27A, "").strCapacityTag, "B47R_1TB");
    const _STR_FLASH_SELECT given = GetFlashSelect(kB27A, "0,2CC41832A200,B27A_512GB");
    EXPECT_EQ(given.strFlashId, kB27A);
    EXPECT_EQ(given.strCapacityTag, "B27A_512GB");

    SetParam("GENERAL", "FLASH_SELECT", "");
    EXPECT_EQ(GetFlashSelect(kB27A, "").strCapacityTag, "");
}

TEST_F(FlashSelectTree, OrdinaryPartResolvesToTheMainFolderWithOrWithoutTag) {
    for (const char* value : {"0,2CC41832A200,B27A_512GB,B27A_512Gb_TLC", "0,2CC41832A200"}) {
        std::string cq, wl, type, ini;
        GetFlashCfgPaths(GetFlashSelect(kB27A, value), cq, wl, type, ini);
        EXPECT_EQ(Host(ini), Copy("public/Conf/Flash.dat")) << value;
        EXPECT_EQ(Host(type), Copy("public/Conf/FlashType.dat")) << value;
        // The parameter file asks for all planes (4): the part's own two.
        EXPECT_EQ(Host(cq), Copy("public/Conf/FlashCQ_TwoPlane.dat")) << value;
        EXPECT_EQ(Host(wl), Copy("public/Conf/WordLineMap/2CC41832A200.dat")) << value;
        EXPECT_EQ(GetExtendFlashIniPath(GetFlashSelect(kB27A, value)), "") << "no extended flash file shipped";
    }
}

TEST_F(FlashSelectTree, The96GbTagSwitchesToTheSsdFolderAndTheM16Map) {
    std::string cq, wl, type, ini;
    GetFlashCfgPaths(GetFlashSelect(kN18A, "a,b,96GB"), cq, wl, type, ini);
    EXPECT_EQ(Host(ini), Copy("public/Conf/ssd/Flash.dat"));
    EXPECT_EQ(Host(type), Copy("public/Conf/ssd/FlashType.dat"));
    EXPECT_EQ(Host(cq), Copy("public/Conf/ssd/FlashCQ_TwoPlane.dat"));  // the 96GB part has two planes
    EXPECT_EQ(Host(wl), Copy("public/Conf/WordLineMap/2CD40C32AA00_M16.dat"));

    GetFlashCfgPaths(GetFlashSelect(kN18A, "a,b,128GB"), cq, wl, type, ini);
    EXPECT_EQ(Host(ini), Copy("public/Conf/Flash.dat"));
    EXPECT_EQ(Host(type), Copy("public/Conf/FlashType.dat"));
    EXPECT_EQ(Host(cq), Copy("public/Conf/FlashCQ_MultiPlane.dat"));
    EXPECT_EQ(Host(wl), Copy("public/Conf/WordLineMap/2CD40C32AA00_N18.dat"));

    // The tag is looked for anywhere, case-sensitively.
    EXPECT_EQ(Host(GetFlashIniPathBySelect(GetFlashSelect(kN18A, "a,b,x96GBy"))), Copy("public/Conf/ssd/Flash.dat"));
    EXPECT_EQ(Host(GetFlashIniPathBySelect(GetFlashSelect(kN18A, "a,b,96gb"))), Copy("public/Conf/Flash.dat"));
    // Fewer than three fields: no tag, main folder.
    EXPECT_EQ(Host(GetFlashIniPathBySelect(GetFlashSelect(kN18A, "a,96GB"))), Copy("public/Conf/Flash.dat"));
}

TEST_F(FlashSelectTree, ExtendedFileAndMapOfTheB0kbPartHaveTheirOwnTags) {
    testsupport::WritePacked(root, "ssd/conf/extend flash/flash.dat", "[2CB47832AA04]\r\nECC_MODE=60\r\n");
    testsupport::WritePacked(root, "ssd/conf/extend flash/ssd/flash.dat", "[2CB47832AA04]\r\nECC_MODE=72\r\n");
    testsupport::WritePacked(root, "public/Conf/WordLineMap/2CB47832AA04_28.dat", "");
    testsupport::WritePacked(root, "public/Conf/WordLineMap/2CB47832AA04_48.dat", "");
    testsupport::UnpackToolTree(root);

    const _STR_FLASH_SELECT with48 = GetFlashSelect(kB0KB, "a,b,x_48x");
    EXPECT_EQ(Host(GetExtendFlashIniPath(with48)), Copy("ssd/conf/extend flash/flash.dat"));
    EXPECT_EQ(Host(GetWordLineMapPathBySelect(with48)), Copy("public/Conf/WordLineMap/2CB47832AA04_48.dat"));

    const _STR_FLASH_SELECT with28 = GetFlashSelect(kB0KB, "a,b,x_28x");
    EXPECT_EQ(Host(GetExtendFlashIniPath(with28)), Copy("ssd/conf/extend flash/ssd/flash.dat"));
    EXPECT_EQ(Host(GetWordLineMapPathBySelect(with28)), Copy("public/Conf/WordLineMap/2CB47832AA04_28.dat"));

    // Its flash, type and command-queue files never leave the main folder.
    EXPECT_EQ(Host(GetFlashIniPathBySelect(with28)), Copy("public/Conf/Flash.dat"));
    // An ordinary part always reads the main extended file.
    EXPECT_EQ(Host(GetExtendFlashIniPath(GetFlashSelect(kB27A, "a,b,x_28x"))), Copy("ssd/conf/extend flash/flash.dat"));
}

TEST_F(FlashSelectTree, CommandQueueFileFollowsThePlaneCountInUse) {
    const struct {
        const char* flashId;
        const char* planeChoice;  // nullptr: key removed
        bool rdtAndLlf;
        const char* file;         // empty: no file
    } cases[] = {
        {kN18A, "2", false, "FlashCQ_TwoPlane.dat"},     // the operator's choice, whatever the part has
        {kB27A, "4", false, "FlashCQ_TwoPlane.dat"},     // 4 = the part's own count
        {kN18A, "4", false, "FlashCQ_MultiPlane.dat"},
        {kB27A, "1", false, "FlashCQ_SignalPlane.dat"},
        {kB27A, "3", false, ""},
        {kB27A, nullptr, false, ""},                      // no choice reads 0
        {kN18A, "1", true, "FlashCQ_MultiPlane.dat"},    // an RDT test with low-level format: the part's
    };
    for (const auto& c : cases) {
        SetParam("TEST_PROCEDURE", "IS_RDT_TEST", c.rdtAndLlf ? "True" : "False");
        if (c.planeChoice) {
            SetParam("TEST_PROCEDURE", "PLANE_NUM", c.planeChoice);
        } else {
            PublicW32::IIniFile param(root.Host() + "\\ssd\\conf\\MP_B47R_1TB.conf");
            param.WriteString("TEST_PROCEDURE", "PLANE_NUM", std::string());
        }
        const std::string path = GetFlashCqPathBySelect(GetFlashSelect(c.flashId, "a,b,c"));
        const std::string expected = *c.file ? Copy(std::string("public/Conf/") + c.file) : std::string();
        EXPECT_EQ(Host(path), expected) << c.flashId << " choice " << (c.planeChoice ? c.planeChoice : "none");
    }
}

TEST_F(FlashSelectTree, MissingCopyGivesTheEmptyPath) {
    // Only copies of packed files count; a plain .ini beside them is not used.
    root.WriteFile("public/Conf/Flash.ini", "[2CC41832A200]\r\nPLANE_NUM=2\r\n");
    testsupport::RemoveTempToolFolder();
    const _STR_FLASH_SELECT select = GetFlashSelect(kB27A, "a,b,c");
    EXPECT_EQ(GetFlashIniPathBySelect(select), "");
    EXPECT_EQ(GetFlashTypePathBySelect(select), "");
    EXPECT_EQ(GetWordLineMapPathBySelect(select), "");
    // Without the flash file the part's plane count is 0; the choice 4 then names no file.
    EXPECT_EQ(GetFlashCqPathBySelect(select), "");
}
