/*
 * Writes small configuration files into a temporary tool root, builds a CBaseFlashConf from them
 * and checks the parameter record, type fields, plane count and section lookups it yields. The
 * constructor reads the files, so a test writes them first; GetPlaneNum reads them again later and
 * changes the record, so the order of checks matters. SetBlkNumInfo and CopyFlashParamBlock work
 * on the same record from outside the class. The last two tests take their paths from
 * GetFlashSelect and GetFlashCfgPaths over a prepared tree and compare the record with the
 * word-line map and the page groups.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "flashconf/GroupInfo.h"
#include "platform/path.h"
#include "tests/support/ToolTree.h"

namespace {

// A tool root one level down (<temp>/bin), so that the default places
// "\..\public\Conf\" lie inside the test's own folder.
class FlashConfRoot : public ::testing::Test {
protected:
    // The operator's plane choice is reached in two steps: CFG_PATH in UI.conf names the parameter
    // file, and that file holds PLANE_NUM. Starting with choice 4 leaves the part's own plane
    // count in force unless a test changes it.
    void SetUp() override {
        root.WriteFile("bin/UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\ssd\\conf\\MP.conf\r\n");
        SetChoice("4");
        plat::SetToolRoot(root.HostPath("bin"));
    }

    // [TEST_PROCEDURE] PLANE_NUM of the parameter file; nullptr leaves the key out.
    void SetChoice(const char* value) const {
        // The whole file is written anew, so a later call replaces the earlier choice, and nullptr
        // really removes the key instead of leaving the old value behind.
        std::string text = "[TEST_PROCEDURE]\r\n";
        if (value) text += std::string("PLANE_NUM=") + value + "\r\n";
        root.WriteFile("bin/ssd/conf/MP.conf", text);
    }

    // The default flash parameter file, beside the tool folder.
    void WriteDefaultFlashIni(const std::string& text) const { root.WriteFile("public/Conf/flash.ini", text); }

    // An empty typePath or iniPath sends the object to the default places. Write the files before
    // calling this, since the record is loaded during construction.
    std::unique_ptr<CBaseFlashConf> Make(const std::string& id, const std::string& typePath = "",
                                         const std::string& iniPath = "") const {
        return std::make_unique<CBaseFlashConf>(id, typePath, iniPath, "", "");
    }

    testsupport::TempToolRoot root;
};

// strnlen stops at the end of the field, so a text that fills its field without a closing zero can
// still be read.
std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

// Several values are too large for their fields on purpose, to show that the low bits are kept:
// 257 in a byte gives 257 - 256 = 1, and 70000 in a word gives 70000 - 65536 = 4464.
TEST_F(FlashConfRoot, ParametersAreStoredWithTheirWidths) {
    WriteDefaultFlashIni(
        "[2CC41832A200]\r\n"
        "FLASH_NAME=B27A_512Gb_TLC\r\nFLASH_TAG=B27A\r\nIS_SUPPORT_SLC_MODE=TRUE\r\nTLC_OP_ADDR_TYPE=257\r\n"
        "BLOCK_OF_LUN=1000\r\nEXTEND_BLOCK_OF_LUN=10\r\nGAPS_BETWEEN_LUN=24\r\nLUN_OF_CHIP=2\r\nPAGE_OF_WL=3\r\n"
        "WL_OF_BLOCK=792\r\nPAGE_OF_BLOCK=2304\r\nSLC_PAGE_OF_BLOCK=792\r\nREAL_PAGE_OF_BLOCK=70000\r\n"
        "SECTOR_OF_PAGE=32\r\nPLANE_NUM=2\r\nMAX_BYTE_PERPAGE=70000\r\nHIGH_SCAN_FLAG=1\r\nGROUP_TYPE=29\r\n"
        "ORDER_TYPE=2\r\nPGM_SUSPEND=1\r\nERASE_SUSPEND=-1\r\nPGM_MODE=3\r\nFLASH_NAME_CNT=4\r\nCELL_TYPE=3\r\n"
        "SECTION=7\r\n");
    auto conf = Make("2CC41832A200");
    const _STR_FLASH_PARAM& p = conf->m_tFlashParam;
    EXPECT_EQ(Text(p.szFlashId, sizeof p.szFlashId), "2CC41832A200");
    EXPECT_EQ(Text(p.szFlashName, sizeof p.szFlashName), "B27A_512Gb_TLC");
    EXPECT_EQ(Text(p.szFlashTag, sizeof p.szFlashTag), "B27A");
    EXPECT_EQ(p.dwIsSupportSlcMode, 1u);
    EXPECT_EQ(p.byTlcOpAddrType, 1);
    EXPECT_EQ(p.wBlockOfLun, 1000);
    EXPECT_EQ(p.wExtendBlockOfLun, 10);
    // No key gives this total; it is the sum of both block counts, 1000 + 10.
    EXPECT_EQ(p.wTotalBlock, 1010);
    EXPECT_EQ(p.wGapsBetweenLun, 24);
    EXPECT_EQ(p.byLunOfChip, 2);
    EXPECT_EQ(p.byPageOfWl, 3);
    EXPECT_EQ(p.wWlOfBlock, 792);
    EXPECT_EQ(p.wPageOfBlock, 2304);
    EXPECT_EQ(p.wSlcPageOfBlock, 792);
    EXPECT_EQ(p.wRealPageOfBlock, 70000 & 0xFFFF);
    EXPECT_EQ(p.bySectorOfPage, 32);
    EXPECT_EQ(p.byPlaneNum, 2);  // choice 4 keeps the part's
    // The field is wider than a word, yet the value is still cut to 16 bits: 70000 becomes 4464
    // here too.
    EXPECT_EQ(p.dwMaxBytePerPage, 4464u);
    EXPECT_EQ(p.byHighScanFlag, 1);
    EXPECT_EQ(p.byGroupType, 29);
    EXPECT_EQ(p.byOrderType, 2);
    EXPECT_EQ(p.byPgmSuspend, 1);
    // -1 keeps its low eight bits, 0xFF.
    EXPECT_EQ(p.byEraseSuspend, 0xFF);
    EXPECT_EQ(p.byPgmMode, 3);
    EXPECT_EQ(p.byFlashNameCnt, 4);
    EXPECT_EQ(p.byCellType, 3);
    EXPECT_EQ(p.bySection, 7);
    // The word-line map was built last, from ORDER_TYPE 2 and WL_OF_BLOCK.
    EXPECT_EQ(conf->m_WordLineMap.GetPrgAddrTbl().size(), 792u);

    _STR_FLASH_PARAM copy{};
    EXPECT_EQ(CopyFlashParamBlock(conf.get(), &copy), 1);
    // memcmp also compares padding between the fields, so the block has to arrive byte for byte.
    // The copy starts zeroed, so a copy that did nothing would show up.
    EXPECT_EQ(std::memcmp(&copy, &p, sizeof copy), 0);
    // Without an object the function reports 0 instead of reading through the null pointer.
    EXPECT_EQ(CopyFlashParamBlock(nullptr, &copy), 0);
}

TEST_F(FlashConfRoot, LongTextsAreCutToTheirFields) {
    const std::string name(200, 'N'), tag(200, 'T'), id = "2CC41832A200ABCDEFGH";
    WriteDefaultFlashIni("[" + id + "]\r\nFLASH_NAME=" + name + "\r\nFLASH_TAG=" + tag +
                         "\r\nIS_SUPPORT_SLC_MODE=true\r\n");
    auto conf = Make(id);
    const _STR_FLASH_PARAM& p = conf->m_tFlashParam;
    // The ID has 20 characters and the field 17, so the cut text fills it with no closing zero.
    // That is why the full field size is given here instead of calling Text.
    EXPECT_EQ(std::string(p.szFlashId, sizeof p.szFlashId), id.substr(0, 17));
    // The two limits differ: of 200 characters the name keeps 127 and the tag 128.
    EXPECT_EQ(Text(p.szFlashName, sizeof p.szFlashName), name.substr(0, 127));
    EXPECT_EQ(Text(p.szFlashTag, sizeof p.szFlashTag), tag.substr(0, 128));
    EXPECT_EQ(p.dwIsSupportSlcMode, 0u);  // only "True" and "TRUE"
    // The next field is untouched by the cut texts.
    EXPECT_EQ(p.wBlockOfLun, 0);
}

TEST_F(FlashConfRoot, OperatorsPlaneChoice) {
    WriteDefaultFlashIni("[ID]\r\nPLANE_NUM=4\r\n");
    // The part has 4 planes in each case. Choice 4 keeps them, 2 and 1 replace them, and a missing
    // key gives 0 rather than the part's count.
    const struct {
        const char* choice;
        BYTE built;      // after construction
        BYTE effective;  // GetPlaneNum(0)
    } cases[] = {{"4", 4, 4}, {"2", 2, 2}, {"1", 1, 1}, {nullptr, 0, 0}};
    for (const auto& c : cases) {
        SetChoice(c.choice);
        auto conf = Make("ID");
        // Has to be checked before the GetPlaneNum calls below, because they write their result
        // into the same field.
        EXPECT_EQ(conf->m_tFlashParam.byPlaneNum, c.built) << (c.choice ? c.choice : "none");
        EXPECT_EQ(conf->GetPlaneNum(0), c.effective);
        // Argument 1 passes over the operator's choice, so the answer is 4 even with choice 1 or
        // none.
        EXPECT_EQ(conf->GetPlaneNum(1), 4) << "the part's own count";
        // GetPlaneNum stores what it returns: with choice 2 the record held 2 after construction
        // and holds 4 after the call with argument 1.
        EXPECT_EQ(conf->m_tFlashParam.byPlaneNum, 4);
    }
}

// One object is kept through the whole test while the files change beneath it. A plane count
// remembered from construction would fail the second check.
TEST_F(FlashConfRoot, PlaneCountIsReadAgainAtEveryCall) {
    WriteDefaultFlashIni("[ID]\r\nPLANE_NUM=4\r\n");
    auto conf = Make("ID");
    EXPECT_EQ(conf->GetPlaneNum(0), 4);
    SetChoice("2");
    EXPECT_EQ(conf->GetPlaneNum(0), 2);
    // Another parameter file chosen in UI.conf is seen as well.
    root.WriteFile("bin/ssd/conf/Other.conf", "[TEST_PROCEDURE]\r\nPLANE_NUM=1\r\n");
    // UI.conf itself is followed again, not only the file it named when the object was built.
    // MP.conf still says 2, so the 1 below can come only from Other.conf.
    root.WriteFile("bin/UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\ssd\\conf\\Other.conf\r\n");
    EXPECT_EQ(conf->GetPlaneNum(0), 1);
    WriteDefaultFlashIni("[ID]\r\nPLANE_NUM=2\r\n");
    // The part's own count is read afresh from the flash parameter file as well, which now says 2
    // instead of 4.
    EXPECT_EQ(conf->GetPlaneNum(1), 2);
}

TEST_F(FlashConfRoot, GetPlaneNumReadsTheDefaultFileNotTheOneGiven) {
    WriteDefaultFlashIni("[ID]\r\nPLANE_NUM=4\r\n");
    const std::string given = root.WriteFile("given/flash.ini", "[ID]\r\nPLANE_NUM=2\r\n");
    auto conf = Make("ID", "", given);
    // Construction takes the count from the given file. The next call answers from the default
    // file and overwrites the record, so this check must stand first.
    EXPECT_EQ(conf->m_tFlashParam.byPlaneNum, 2);
    EXPECT_EQ(conf->GetPlaneNum(0), 4);
    EXPECT_EQ(conf->m_tFlashParam.byPlaneNum, 4);
}

// Files are added from the last place searched to the first, so each new one has to win over those
// already there. The resulting order is \..\public\Conf\flash.ini, then flash.dat beside it, then
// \public\Conf\flash.dat.
TEST_F(FlashConfRoot, DefaultFlashFileSearch) {
    const std::string id = "ID";
    // Nothing there, and a plain \public\Conf\flash.ini is not a place searched.
    root.WriteFile("bin/public/Conf/flash.ini", "[ID]\r\nPLANE_NUM=1\r\n");
    EXPECT_EQ(Make(id)->GetFlashIniPath(), "");

    // A packed \public\Conf\flash.dat: its text copy.
    root.WriteFile("bin/public/Conf/flash.dat", "packed");
    std::string copy;
    // The copy's path depends on the packed file's path, so the two packed files can be told apart
    // by comparing paths alone; the content plays no part.
    ASSERT_TRUE(MapDatToTempTxtEx(PublicW32::GetModulePath() + "\\public\\Conf\\flash.dat", copy));
    EXPECT_EQ(Make(id)->GetFlashIniPath(), copy);

    // A packed \..\public\Conf\flash.dat comes before it.
    root.WriteFile("public/Conf/flash.dat", "packed");
    std::string upperCopy;
    ASSERT_TRUE(MapDatToTempTxtEx(PublicW32::GetModulePath() + "\\..\\public\\Conf\\flash.dat", upperCopy));
    EXPECT_EQ(Make(id)->GetFlashIniPath(), upperCopy);

    // And the plain \..\public\Conf\flash.ini before both.
    WriteDefaultFlashIni("[ID]\r\nPLANE_NUM=2\r\n");
    // The path found still contains the step up from the tool folder. lexically_normal folds
    // "bin/../public" into "public" so that it can equal the expected path.
    const std::filesystem::path found = plat::ToHostPath(Make(id)->GetFlashIniPath());
    EXPECT_EQ(found.lexically_normal(), std::filesystem::path(root.HostPath("public/Conf/flash.ini")));
    EXPECT_EQ(Make(id)->m_tFlashParam.byPlaneNum, 2);
}

TEST_F(FlashConfRoot, FlashTypeFields) {
    // FLASH_TYPE is split at underscores into six fields. A piece with one "&" fills fields 4 and
    // 5 with its halves, even when it stands third: "A_OBP_T&B" leaves field 3 empty and gives "T"
    // and "B". A fourth piece without "&" fills field 4 and leaves 5 empty, and the piece after it
    // goes to field 6.
    const std::string typePath = root.WriteFile("FlashType.ini",
                                                "[ED3]\r\nFLASH_TYPE=A_ED3\r\n"
                                                "[ED3LOWER]\r\nFLASH_TYPE=A_ed3\r\n"
                                                "[OBP]\r\nFLASH_TYPE=A_OBP_T&B\r\n"
                                                "[FULL]\r\nFLASH_TYPE=A_ED3_15NM_X&B0KB_Y_Z\r\n"
                                                "[THREEAMP]\r\nFLASH_TYPE=A_B_C&D&E\r\n"
                                                "[EMPTYPIECE]\r\nFLASH_TYPE=A__15NM_X_Y\r\n"
                                                "[ONE]\r\nFLASH_TYPE=A\r\n"
                                                "[SLC]\r\nFLASH_TYPE=K_SLC_2XNM_X&8M3M_\r\n");
    // Edge cases: a seventh part such as "Z" in FULL is dropped, a piece with two "&" in THREEAMP
    // fills nothing, two underscores in a row keep an empty field 2, and an ID without a section
    // empties all six. Kinds are compared with their case, so "ed3" is not ED3.
    const struct {
        const char* id;
        const char* fields[6];
        bool ed3, obp;
    } cases[] = {
        {"ED3", {"A", "ED3", "", "", "", ""}, true, false},
        {"ED3LOWER", {"A", "ed3", "", "", "", ""}, false, false},
        {"OBP", {"A", "OBP", "", "T", "B", ""}, false, true},
        {"FULL", {"A", "ED3", "15NM", "X", "B0KB", "Y"}, true, false},
        {"THREEAMP", {"A", "B", "", "", "", ""}, false, false},
        {"EMPTYPIECE", {"A", "", "15NM", "X", "", "Y"}, false, false},
        {"ONE", {"A", "", "", "", "", ""}, false, false},
        {"SLC", {"K", "SLC", "2XNM", "X", "8M3M", ""}, false, false},
        {"NOSECTION", {"", "", "", "", "", ""}, false, false},
    };
    // One object goes through all the cases, so fields left over from the part before would be
    // noticed: FULL fills all six, and THREEAMP right after it must show four empty ones.
    auto conf = Make("ED3", typePath);
    for (const auto& c : cases) {
        // The queries follow the record's flash ID, which LoadFlashParam replaces.
        conf->LoadFlashParam(c.id);
        EXPECT_EQ(conf->IsED3(), c.ed3) << c.id;
        EXPECT_EQ(conf->IsOBP(), c.obp) << c.id;
        EXPECT_EQ(conf->IsED3OrOBP(), c.ed3 || c.obp) << c.id;
        EXPECT_EQ(conf->IsNotED3OrOBP(), !c.ed3 && !c.obp) << c.id;
        EXPECT_EQ(conf->GetFlashKind(), c.fields[1]) << c.id;
        EXPECT_EQ(conf->GetFlashTypeField5(), c.fields[4]) << c.id;
        for (int f = 0; f < 6; ++f) EXPECT_EQ(conf->m_astrFlashType[f], c.fields[f]) << c.id << " field " << f + 1;
        // Two IDs are kept apart: the one the type fields were read for moves with each load,
        // while GetFlashId stays with the constructor's.
        EXPECT_EQ(conf->m_strTypeFlashId, c.id);
        EXPECT_EQ(conf->GetFlashId(), "ED3");
    }
}

TEST_F(FlashConfRoot, MissingFlashTypeFileGivesEmptyTypeFields) {
    WriteDefaultFlashIni("[2CD40C32AA00]\r\nORDER_TYPE=3\r\n");
    // No file at the given path, none at the default place: the object is built.
    auto conf = Make("2CD40C32AA00", root.HostPath("nowhere/FlashType.ini"));
    // The missing file leaves this pointer null, and the queries below must still answer, with
    // empty texts and as neither kind.
    EXPECT_EQ(conf->m_pFlashTypeIni, nullptr);
    EXPECT_EQ(conf->GetFlashKind(), "");
    EXPECT_EQ(conf->GetFlashTypeField5(), "");
    EXPECT_FALSE(conf->IsED3());
    EXPECT_FALSE(conf->IsOBP());
    EXPECT_FALSE(conf->IsED3OrOBP());
    EXPECT_TRUE(conf->IsNotED3OrOBP());
    // Model 3 without kind "OBP" leaves its first and last word lines empty.
    ASSERT_EQ(conf->m_WordLineMap.GetPrgAddrTbl().size(), 88u);
    EXPECT_EQ(conf->m_WordLineMap.GetPrgAddrTbl()[0], (std::vector<WORD>{0xFFFF, 0xFFFF, 0xFFFF}));

    auto byDefault = Make("2CD40C32AA00");
    EXPECT_EQ(byDefault->m_pFlashTypeIni, nullptr);
    EXPECT_TRUE(byDefault->IsNotED3OrOBP());
}

TEST_F(FlashConfRoot, FlashTypeAtTheDefaultPlace) {
    // "X&ACG" puts "ACG" into field 5, the part code that the word-line map is given together with
    // the kind "OBP".
    root.WriteFile("public/Conf/FlashType.ini", "[ID]\r\nFLASH_TYPE=A_OBP_15NM_X&ACG_Y\r\n");
    WriteDefaultFlashIni("[ID]\r\nORDER_TYPE=3\r\n");
    auto conf = Make("ID");
    EXPECT_TRUE(conf->IsOBP());
    // Kind and part code reached the word-line map: model 3 with OBP/ACG numbers all 256 pages.
    EXPECT_EQ(conf->m_WordLineMap.GetPrgAddrTbl()[0][0], 0);
    EXPECT_EQ(conf->m_WordLineMap.GetPrgAddrTbl()[87][0], 255);
}

TEST_F(FlashConfRoot, SetBlkNumInfo) {
    WriteDefaultFlashIni("[ID]\r\nBLOCK_OF_LUN=1000\r\nEXTEND_BLOCK_OF_LUN=10\r\nGAPS_BETWEEN_LUN=7\r\n");
    auto conf = Make("ID");
    // A count of 0 means no change: the loaded 1000, 10 and 7 all stay. The gap of 7 is not what
    // the calculation would give for 1000 blocks, so a recalculation would show.
    SetBlkNumInfo(conf.get(), 0);
    EXPECT_EQ(conf->m_tFlashParam.wBlockOfLun, 1000);
    EXPECT_EQ(conf->m_tFlashParam.wExtendBlockOfLun, 10);
    EXPECT_EQ(conf->m_tFlashParam.wGapsBetweenLun, 7);

    // The gap fills the block count up to the next power of two, with 2 as the smallest: 1000
    // needs 24 to reach 1024, 1025 needs 1023 to reach 2048, and 1 needs 1. Counts above 32768 are
    // measured against 65536, which no longer fits in a WORD: 65536 - 40000 = 25536.
    const struct {
        WORD n, gap;
    } cases[] = {{1000, 24}, {1, 1}, {2, 0}, {3, 1}, {1024, 0}, {1025, 1023}, {32768, 0}, {40000, 25536}, {65535, 1}};
    for (const auto& c : cases) {
        SetBlkNumInfo(conf.get(), c.n);
        const _STR_FLASH_PARAM& p = conf->m_tFlashParam;
        EXPECT_EQ(p.wGapsBetweenLun, c.gap) << c.n;
        EXPECT_EQ(p.wBlockOfLun, c.n);
        EXPECT_EQ(p.wTotalBlock, c.n);
        // The new count replaces both parts of the old total, so the extension drops to 0 and the
        // total equals the count.
        EXPECT_EQ(p.wExtendBlockOfLun, 0);
    }
}

TEST_F(FlashConfRoot, FindFlashSection) {
    WriteDefaultFlashIni(
        "[AAA]\r\nFLASH_NAME=B17A_256Gb_TLC\r\n"
        "[BBB]\r\nFLASH_TAG=B27A_512Gb_TLC\r\nOLD_FLASH_NAME=B27A_512Gb_TLC\r\n"
        "[CCC]\r\nFLASH_NAME=B27A_512Gb_TLC\r\n");
    auto conf = Make("AAA");
    std::string section = "untouched";
    // BBB is found through OLD_FLASH_NAME, ahead of CCC whose key is exactly FLASH_NAME.
    EXPECT_TRUE(conf->FindFlashSection(section, "B27A_512Gb_TLC"));
    EXPECT_EQ(section, "BBB");  // first in file order, any key holding FLASH_NAME
    EXPECT_TRUE(conf->FindFlashSection(section, "B17A_256Gb_TLC"));
    EXPECT_EQ(section, "AAA");
    section = "untouched";
    // The value must match in full and in the same case: neither the lower-case name nor the
    // beginning "B17A" is found. On failure the output text is left as it was, so callers have to
    // look at the return value.
    EXPECT_FALSE(conf->FindFlashSection(section, "b17a_256gb_tlc"));
    EXPECT_FALSE(conf->FindFlashSection(section, "B17A"));
    EXPECT_EQ(section, "untouched");
}

TEST_F(FlashConfRoot, IsFlashInListAsksTheFileTheObjectWasBuiltWith) {
    // The default file knows other parts: only the object's own file counts.
    WriteDefaultFlashIni("[AD3A14A36209]\r\nPLANE_NUM=2\r\n");
    const std::string own = root.WriteFile("own/flash.ini",
                                           "[98DE98927257]\r\nPLANE_NUM=2\r\n[ad3a14a36208]\r\nPLANE_NUM=4\r\n");
    auto conf = Make("98DE98927257", "", own);
    // Case is ignored on both sides, but the whole name must match: an ID two characters shorter
    // or longer is not found, nor is an empty one. AD3A14A36209 stands only in the default file
    // and so does not count here.
    struct Case {
        const char* id;
        bool found;
    } const cases[] = {
        {"98de98927257", true}, {"98DE98927257", true}, {"98DE989272", false},  {"98DE9892725700", false},
        {"AD3A14A36208", true}, {"Ad3a14A36208", true}, {"AD3A14A36209", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(conf->IsFlashInList(c.id), c.found) << c.id;

    // Built without a path: the default file.
    auto byDefault = Make("AD3A14A36209");
    EXPECT_TRUE(byDefault->IsFlashInList("ad3a14a36209"));
    EXPECT_FALSE(byDefault->IsFlashInList("98DE98927257"));
}

TEST_F(FlashConfRoot, IsFlashInListFindsTheLastOf300Sections) {
    std::string text;
    // Names mix upper and lower case, so the lookups below also show that case is ignored at the
    // far end of a long list.
    for (int i = 0; i < 300; ++i) text += "[Part" + std::to_string(i) + "ABCdef]\r\nPLANE_NUM=2\r\n";
    WriteDefaultFlashIni(text);
    auto conf = Make("Part0ABCdef");
    EXPECT_TRUE(conf->IsFlashInList("PART299ABCDEF"));
    EXPECT_TRUE(conf->IsFlashInList("part299abcdef"));
    const std::vector<std::string> names = conf->GetFlashSectionNames("");
    // All sections come back in file order with their names in lower case. The ASSERT guards
    // front() and back(), which must not be called on an empty vector.
    ASSERT_EQ(names.size(), 300u);
    EXPECT_EQ(names.front(), "part0abcdef");
    EXPECT_EQ(names.back(), "part299abcdef");
}

TEST_F(FlashConfRoot, FlashSectionNamesChooseTheFile) {
    auto conf = Make("ID");
    // No default file, no path: nothing, and no flash ID is in the list.
    EXPECT_TRUE(conf->GetFlashSectionNames("").empty());
    EXPECT_FALSE(conf->IsFlashInList("ID"));

    // A packed file and its text copy; the plain name of a missing file
    // leads to the same copy.
    const std::string dat = PublicW32::GetModulePath() + "\\conf\\Flash.dat";
    root.WriteFile("bin/conf/Flash.dat", "packed");
    std::string copy;
    // Only the place of the text copy is wanted from this call. The test then writes its own
    // content there, so the call has to come first.
    ASSERT_TRUE(MapDatToTempTxtEx(dat, copy));
    const std::string copyHost = plat::ToHostPath(copy);
    std::filesystem::create_directories(std::filesystem::path(copyHost).parent_path());
    {
        // The inner block closes the stream, which puts the text on disk before the object reads
        // it. In "\xC4Id" the hex escape ends at "I" because that is not a hex digit.
        std::ofstream out(copyHost, std::ios::binary);
        out << "[Packed\xC4Id]\r\nA=1\r\n";
    }
    const std::vector<std::string> packed = {"packed\xC4id"};  // only A to Z change
    EXPECT_EQ(conf->GetFlashSectionNames(dat), packed);
    EXPECT_EQ(conf->GetFlashSectionNames(PublicW32::GetModulePath() + "\\conf\\Flash.ini"), packed);

    // A plain file that exists is read as it is, even beside a packed one.
    root.WriteFile("bin/conf/Flash.ini", "[Plain]\r\n");
    // The answer changes from the packed names to "plain" for the same path, so the choice between
    // the files is made at each call.
    EXPECT_EQ(conf->GetFlashSectionNames(PublicW32::GetModulePath() + "\\conf\\Flash.ini"),
              std::vector<std::string>{"plain"});

    // Neither the file nor a packed sibling: nothing.
    EXPECT_TRUE(conf->GetFlashSectionNames(PublicW32::GetModulePath() + "\\conf\\None.ini").empty());
    EXPECT_TRUE(conf->GetFlashSectionNames(PublicW32::GetModulePath() + "\\conf\\None.dat").empty());
}

TEST_F(FlashConfRoot, AnotherFlashIdReloadsTheRecordOnly) {
    WriteDefaultFlashIni("[ONE]\r\nPLANE_NUM=4\r\nWL_OF_BLOCK=64\r\n[TWO]\r\nPLANE_NUM=2\r\nWL_OF_BLOCK=96\r\n");
    const std::string typePath =
        root.WriteFile("FlashType.ini", "[ONE]\r\nFLASH_TYPE=A_ED3\r\n[TWO]\r\nFLASH_TYPE=A_OBP\r\n");
    auto conf = Make("ONE", typePath);
    EXPECT_TRUE(conf->IsED3());
    // Replaces the record and, with it, the ID that the kind queries follow. The ID given at
    // construction stays, and GetPlaneNum goes on using it: the 4 below is ONE's count, although
    // the record now describes TWO.
    conf->LoadFlashParam("TWO");
    EXPECT_EQ(conf->m_tFlashParam.wWlOfBlock, 96);
    EXPECT_TRUE(conf->IsOBP());
    EXPECT_EQ(conf->GetFlashId(), "ONE");
    EXPECT_EQ(conf->GetPlaneNum(0), 4);  // still the constructor's flash ID
}

// The three parts of the fixture tree, built the way the production steps build them.
class FlashConfTree : public testsupport::ToolTreeTest {};

TEST_F(FlashConfTree, FixturePartsAgreeWithTheirGroupsAndOrderRecords) {
    // The last two rows share one flash ID. Only the selection text tells them apart, and it leads
    // to other files with another part code and plane count, 4 against 2.
    const struct {
        const char* id;
        const char* select;
        const char* kind;
        const char* partCode;
        WORD blocks, pages, realPages;
        BYTE planes;
    } parts[] = {
        {"2CC41832A200", "0,2CC41832A200,B27A_512GB,B27A_512Gb_QLC", "QLC", "B27A", 944, 3072, 8192, 2},
        {"2CC40832A600", "0,2CC40832A600,B17A_256GB,B17A_256Gb_TLC", "TLC", "B17A", 2016, 2304, 4096, 2},
        {"2CD40C32AA00", "0,2CD40C32AA00,N18A_1TB,N18A_1Tb_QLC", "QLC", "N18A", 2016, 3072, 4096, 4},
        {"2CD40C32AA00", "0,2CD40C32AA00,M16_96GB,M16_96GB_QLC", "QLC", "M16", 2016, 3072, 4096, 2},
    };
    for (const auto& part : parts) {
        std::string cq, wl, type, ini;
        // The paths come out as cq, wl, type, ini, but the constructor takes type, ini, cq, wl.
        // All four are strings, so the compiler would not notice a swap.
        GetFlashCfgPaths(GetFlashSelect(part.id, part.select), cq, wl, type, ini);
        auto conf = std::make_unique<CBaseFlashConf>(part.id, type, ini, cq, wl);
        const _STR_FLASH_PARAM& p = conf->m_tFlashParam;
        EXPECT_EQ(conf->GetFlashKind(), part.kind) << part.select;
        EXPECT_EQ(conf->GetFlashTypeField5(), part.partCode) << part.select;
        EXPECT_EQ(p.wTotalBlock, part.blocks) << part.select;
        EXPECT_EQ(p.wBlockOfLun + p.wExtendBlockOfLun, part.blocks) << part.select;
        EXPECT_EQ(p.wPageOfBlock, part.pages) << part.select;
        EXPECT_EQ(p.wRealPageOfBlock, part.realPages) << part.select;
        EXPECT_GE(p.wRealPageOfBlock, p.wPageOfBlock) << part.select;
        EXPECT_EQ(p.byPlaneNum, part.planes) << part.select;
        // For the M16 row the record held 2 from its own file, while this call answers 4 from the
        // default one. It also rewrites the record that p refers to, so the check of byPlaneNum
        // has to come before it. The ID is wrapped in std::string because comparing two char
        // pointers would compare addresses.
        EXPECT_EQ(conf->GetPlaneNum(1), part.id == std::string("2CD40C32AA00") ? 4 : part.planes)
            << "the default file is the main folder's";

        // The order record's word lines are the part's, and its page groups cover every page once.
        ASSERT_NE(conf->m_WordLineMap.GetOrderInfo(), nullptr) << part.select;
        EXPECT_EQ(p.wWlOfBlock, 792) << part.select;
        EXPECT_EQ(conf->m_WordLineMap.GetPrgAddrTbl().size(), p.wWlOfBlock);
        // The fixture map files carry word line and page in their first two values.
        const _STR_WORDLINE_MAP map = conf->m_WordLineMap.GetWordLineMap();
        // With no entries the loop below would pass without checking anything.
        EXPECT_GT(map.dwEntryNum, 0u) << part.select;
        for (DWORD e = 0; e < map.dwEntryNum; ++e) {
            ASSERT_LT(map.atEntry[e].awValue[0], p.wWlOfBlock) << part.select << " entry " << e;
            ASSERT_LT(map.atEntry[e].awValue[1], p.wPageOfBlock) << part.select << " entry " << e;
        }

        auto groups = std::make_unique<CGroupInfo>();
        // The group type and page count are the inputs of BuildGroupInfo and must be set before it
        // is called.
        groups->m_byGroupType = p.byGroupType;
        groups->m_wPageNum = p.wPageOfBlock;
        ASSERT_TRUE(groups->BuildGroupInfo());
        EXPECT_EQ(groups->m_dwGroupNum, p.wWlOfBlock) << "one group per word line";
        // Counts how often each page turns up. 2304 pages in 792 groups is fewer than three per
        // group, so group slots may hold values that are no page; the range check below skips
        // these and keeps the index inside the vector.
        std::vector<int> seen(p.wPageOfBlock, 0);
        for (DWORD g = 0; g < groups->m_dwGroupNum; ++g)
            for (WORD page : groups->m_awGroup[g])
                if (page < p.wPageOfBlock) ++seen[page];
        // Exactly one hit for each page: a page left out counts 0 and a repeated one 2, and either
        // would make the number of ones fall short of the page count.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), p.wPageOfBlock) << part.select;
    }
}

// The fixture's part of the "ED3" kind: REAL_PAGE_OF_BLOCK counts its word lines.
TEST_F(FlashConfTree, Ed3FixturePart) {
    const char* id = "98DE94937650";
    std::string cq, wl, type, ini;
    GetFlashCfgPaths(GetFlashSelect(id, "0,98DE94937650,E3T1_256GB,E3T1_256Gb_ED3"), cq, wl, type, ini);
    auto conf = std::make_unique<CBaseFlashConf>(id, type, ini, cq, wl);
    const _STR_FLASH_PARAM& p = conf->m_tFlashParam;
    EXPECT_TRUE(conf->IsED3());
    EXPECT_EQ(conf->GetFlashKind(), "ED3");
    EXPECT_EQ(p.byPageOfWl, 3);
    // Here the real page count is below the page count, unlike the parts in the test above: 768
    // word lines with 3 pages each give the 2304 pages of the block.
    EXPECT_EQ(p.wRealPageOfBlock, 768);
    EXPECT_EQ(p.wSlcPageOfBlock, 768);
    EXPECT_EQ(p.wPageOfBlock, 2304);
    EXPECT_EQ(p.wTotalBlock, 1024);
    EXPECT_EQ(p.byPlaneNum, 2);
}
