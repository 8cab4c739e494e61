#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/wordline/WordLineMap.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"

namespace {

// A tool root one level down (<temp>/bin), so that the default flash
// parameter file "\..\public\Conf\flash.ini" lies inside the test's folder.
class FlashListRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root.WriteFile("bin/UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\ssd\\conf\\MP.conf\r\n");
        root.WriteFile("bin/ssd/conf/MP.conf", "[TEST_PROCEDURE]\r\nPLANE_NUM=4\r\n");
        plat::SetToolRoot(root.HostPath("bin"));
    }

    // Writes the text copy that the station reads for a packed file at rel
    // below the tool folder (the packed file itself only has to exist).
    std::string WritePackedCopy(const std::string& rel, const std::string& text) const {
        root.WriteFile("bin/" + rel, "packed");
        std::string copy;
        EXPECT_TRUE(MapDatToTempTxtEx(PublicW32::GetModulePath() + "\\" + rel, copy));
        const std::string host = plat::ToHostPath(copy);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host, std::ios::binary) << text;
        return copy;
    }

    testsupport::TempToolRoot root;
};

TEST_F(FlashListRoot, NameAndCapacityListsFollowTheCount) {
    // Name 2 is missing; the capacity keys after the first are asked for with
    // a leading blank, which matches a file line with or without it.
    root.WriteFile("public/Conf/flash.ini",
                   "[98DE98927257]\r\nFLASH_NAME_CNT=3\r\nFLASH_NAME=First\r\nFLASH_NAME_1=Second\r\n"
                   "CAPACITY=70000\r\n CAPACITY_1=128\r\nCAPACITY_2=64\r\n"
                   "[AD3A14A36208]\r\nFLASH_NAME=Only\r\nCAPACITY=256\r\n"
                   "[NOCOUNT]\r\nFLASH_NAME_CNT=0\r\nFLASH_NAME=Hidden\r\nCAPACITY=1\r\n");
    std::vector<std::string> names{"kept"};
    std::vector<WORD> caps{7};
    EXPECT_EQ(CBaseFlashConf::GetFlashNameList("98DE98927257", names), 1);
    EXPECT_EQ(CBaseFlashConf::GetCapacityList("98DE98927257", caps), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "First", "Second", ""}));
    EXPECT_EQ(caps, (std::vector<WORD>{7, 4464, 128, 64}));  // 70000 keeps its low 16 bits

    // No count, a count of 0, no section: the lists stay as given.
    for (const char* id : {"AD3A14A36208", "NOCOUNT", "FFFFFFFFFFFF"}) {
        std::vector<std::string> n{"kept"};
        std::vector<WORD> c{7};
        EXPECT_EQ(CBaseFlashConf::GetFlashNameList(id, n), 1);
        EXPECT_EQ(CBaseFlashConf::GetCapacityList(id, c), 1);
        EXPECT_EQ(n, std::vector<std::string>{"kept"}) << id;
        EXPECT_EQ(c, std::vector<WORD>{7}) << id;
    }
}

TEST_F(FlashListRoot, ListsReadTheDefaultFileNotTheObjectsOwn) {
    root.WriteFile("public/Conf/flash.ini", "[ID]\r\nFLASH_NAME_CNT=1\r\nFLASH_NAME=Default\r\n");
    const std::string own = root.WriteFile("own.ini", "[ID]\r\nFLASH_NAME_CNT=1\r\nFLASH_NAME=Own\r\n");
    CBaseFlashConf conf("ID", "", own, "", "");
    EXPECT_TRUE(conf.IsFlashInList("id"));
    std::vector<std::string> names;
    CBaseFlashConf::GetFlashNameList("ID", names);
    EXPECT_EQ(names, std::vector<std::string>{"Default"});
}

TEST_F(FlashListRoot, FieldFourIsCachedPerFlashId) {
    const std::string typeHost = root.HostPath("FlashType.ini");
    auto writeTypes = [&](const std::string& layersOfA) {
        std::ofstream(typeHost, std::ios::binary)
            << "[AAAA]\r\nFLASH_TYPE=NAND_TLC_20NM_" << layersOfA << "&B17A_BGA132\r\n"
            << "[BBBB]\r\nFLASH_TYPE=NAND_QLC_96L&N18A_BGA152\r\n[CCCC]\r\nFLASH_TYPE=NAND_QLC\r\n";
    };
    writeTypes("64L");
    CBaseFlashConf conf("AAAA", typeHost, "", "", "");
    EXPECT_EQ(conf.GetFlashTypeField4(), "64L");

    // The same flash ID again is answered from the cache, so a changed file
    // shows only once another flash ID has been asked about.
    writeTypes("48L");
    EXPECT_EQ(conf.GetFlashTypeField4ById("AAAA"), "64L");
    EXPECT_EQ(conf.GetFlashTypeField4ById("BBBB"), "96L");  // no node piece
    EXPECT_EQ(conf.GetFlashTypeField4ById("AAAA"), "48L");
    EXPECT_EQ(conf.GetFlashTypeField5(), "B17A");  // shares the cache
    EXPECT_EQ(conf.GetFlashTypeField4ById("CCCC"), "");
    EXPECT_EQ(conf.GetFlashTypeField4ById("NONE"), "");
}

TEST_F(FlashListRoot, ExtendFlashListPrefersThePackedCopy) {
    std::vector<std::string> names{"kept"};
    std::string path;
    EXPECT_FALSE(CBaseFlashConf::GetExtendFlashListPath(path));
    EXPECT_FALSE(CBaseFlashConf::GetExtendFlashNameList(names));
    EXPECT_EQ(names, std::vector<std::string>{"kept"});

    root.WriteFile("bin/ssd/Conf/extend flash/Flash.ini", "[2CC41832a200]\r\nA=1\r\n[Plain]\r\n");
    ASSERT_TRUE(CBaseFlashConf::GetExtendFlashListPath(path));
    EXPECT_EQ(plat::ToHostPath(path), root.HostPath("bin/ssd/Conf/extend flash/Flash.ini"));
    ASSERT_TRUE(CBaseFlashConf::GetExtendFlashNameList(names));
    EXPECT_EQ(names, (std::vector<std::string>{"2CC41832a200", "Plain"}));  // case kept

    const std::string copy = WritePackedCopy("ssd/Conf/extend flash/Flash.dat", "[FromPacked]\r\n");
    ASSERT_TRUE(CBaseFlashConf::GetExtendFlashListPath(path));
    EXPECT_EQ(plat::ToHostPath(path), plat::ToHostPath(copy));
    ASSERT_TRUE(CBaseFlashConf::GetExtendFlashNameList(names));
    EXPECT_EQ(names, std::vector<std::string>{"FromPacked"});
}

}  // namespace
