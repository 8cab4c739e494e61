/*
 * Checks helpers for temporary paths, hexadecimal text, string splitting, line counting and table
 * labels. The file tests run in a fixture that supplies a tool folder and a temporary base, and
 * they mix the station's backslash paths with host paths. Expected copy paths are built on the
 * temporary root that GetTempRootDir returns, so a test asks for that root before it checks a copy
 * path. The remaining tests are plain calls on fixed inputs.
 */
#include "common/PublicFun.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/tempdir.h"
#include "tests/support/TempToolRoot.h"

namespace fs = std::filesystem;
using testsupport::ToolRootTest;
// A suite name of this file's own over the shared fixture.
class PublicFunFileTest : public ToolRootTest {};

namespace {

// Writes a file at a station path (host form after mapping), folders included.
void Touch(const std::string& stationPath) {
    // Without the mapping, a POSIX host would take the backslashes as part of one file name.
    const fs::path p = plat::ToHostPath(stationPath);
    fs::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

}  // namespace

TEST_F(PublicFunFileTest, TempRootIsTheToolFolderBelowThePrivateBase) {
    std::string tempRoot, bin;
    GetTempRootDir(tempRoot);
    GetTempBinDir(bin);
    const std::string exe = fs::path(plat::ExecutablePath()).filename().string();
    EXPECT_EQ(tempRoot, root.TempBase() + "/" + plat::TempToolDirName(root.Host(), exe));
    EXPECT_EQ(bin, tempRoot + "\\bin");
    EXPECT_TRUE(fs::is_directory(tempRoot));
}

TEST_F(PublicFunFileTest, TextCopyKeepsTheFoldersBelowTheToolDirectory) {
    std::string tempRoot;
    GetTempRootDir(tempRoot);
    // The copy's name is the file name reversed without its extension, plus .txt: PrivateCfg.dat
    // turns into gfCetavirP.txt. Folders below the tool directory are kept under bin.
    const std::string copy = tempRoot + "\\bin\\ssd\\conf\\Setting\\gfCetavirP.txt";
    const std::string dat = root.Host() + "\\ssd\\conf\\Setting\\PrivateCfg.dat";

    std::string out;
    EXPECT_FALSE(GetDatTempTxtPath(dat, out));
    EXPECT_EQ(out, copy);  // set even when the copy is missing
    Touch(copy);
    out.clear();
    EXPECT_TRUE(GetDatTempTxtPath(dat, out));
    EXPECT_EQ(out, copy);

    // The station's relative form names the same file.
    EXPECT_TRUE(GetDatTempTxtPath("\\ssd\\conf\\Setting\\PrivateCfg.dat", out));
    EXPECT_EQ(out, copy);
    // Only the last extension goes; a name without one is reversed whole.
    GetDatTempTxtPath(root.Host() + "\\public\\Conf\\a.b.dat", out);
    EXPECT_EQ(out, tempRoot + "\\bin\\public\\Conf\\b.a.txt");
    // The caller's separators in the folder part stay as they are; a backslash is put only before
    // the reversed name.
    GetDatTempTxtPath(root.Host() + "/UserCfg/Setting", out);
    EXPECT_EQ(out, tempRoot + "\\bin/UserCfg\\gnitteS.txt");
}

TEST_F(PublicFunFileTest, PathOutsideTheToolDirectoryMapsIntoBin) {
    std::string tempRoot, out;
    GetTempRootDir(tempRoot);
    EXPECT_FALSE(GetDatTempTxtPath("E:\\x\\y.dat", out));
    // No folder of the outside path is kept, so files of the same name from different outside
    // folders share one copy path.
    EXPECT_EQ(out, tempRoot + "\\bin\\y.txt");
}

TEST_F(PublicFunFileTest, MapNeedsAReadableFileButNotItsCopy) {
    std::string tempRoot;
    GetTempRootDir(tempRoot);
    std::string out = "unchanged";
    EXPECT_FALSE(MapDatToTempTxt(root.Host() + "\\ssd\\Conf\\flash.dat", out));
    EXPECT_EQ(out, "unchanged");

    // Created as conf but asked for as Conf: the file is found regardless of case, and the result
    // keeps the caller's spelling.
    root.WriteFile("ssd/conf/flash.dat", "QVOB");
    EXPECT_TRUE(MapDatToTempTxt(root.Host() + "\\ssd\\Conf\\flash.dat", out));
    EXPECT_EQ(out, tempRoot + "\\bin\\ssd\\Conf\\hsalf.txt");
}

TEST_F(PublicFunFileTest, UnsafeTempFolderGivesNoCopyPath) {
    ::chmod(root.TempBase().c_str(), 0777);
    // The source file exists, so the refusals below come from the open mode of the base alone.
    // GetDatTempTxtPath empties its output then, while MapDatToTempTxt leaves it untouched.
    root.WriteFile("ssd/conf/flash.dat", "QVOB");
    std::string out = "unchanged", rootDir = "x";
    GetTempRootDir(rootDir);
    EXPECT_EQ(rootDir, "");
    EXPECT_FALSE(GetDatTempTxtPath(root.Host() + "\\ssd\\conf\\flash.dat", out));
    EXPECT_EQ(out, "");
    out = "unchanged";
    EXPECT_FALSE(MapDatToTempTxt(root.Host() + "\\ssd\\conf\\flash.dat", out));
    EXPECT_EQ(out, "unchanged");
    ::chmod(root.TempBase().c_str(), 0700);
}

TEST_F(PublicFunFileTest, TestScanFolderOfPort) {
    const std::string t = root.Host() + "\\UI_3\\log\\testScanDir\\";
    std::string out = "stale";
    GetTestScanDirOfPort(out, 3, true);
    EXPECT_EQ(out, "");  // no folder T at all

    fs::create_directories(root.HostPath("UI_3/log/testScanDir/run_03"));
    GetTestScanDirOfPort(out, 3, false);
    EXPECT_EQ(out, "");  // "03" is not "3"

    fs::create_directories(root.HostPath("UI_3/log/testScanDir/20231212_1"));
    fs::create_directories(root.HostPath("UI_3/log/testScanDir/20231212_3"));
    // This name sorts before 20231212_3 and ends in the same number, so it would be taken if files
    // counted.
    root.WriteFile("UI_3/log/testScanDir/0_3", "a file, not a folder");
    GetTestScanDirOfPort(out, 3, false);
    EXPECT_EQ(out, t + "20231212_3");
    GetTestScanDirOfPort(out, 1, false);
    EXPECT_EQ(out, t + "20231212_1");
    GetTestScanDirOfPort(out, 7, true);
    EXPECT_EQ(out, t + "20231212_1");  // the first folder by name
    GetTestScanDirOfPort(out, 7, false);
    EXPECT_EQ(out, "");
}

TEST(HexDigitValue, BothLetterCasesAndNothingElse) {
    const std::string digits = "0123456789abcdef", upper = "ABCDEF";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(HexDigitValue(digits[i]), i) << digits[i];
    for (int i = 0; i < 6; ++i) EXPECT_EQ(HexDigitValue(upper[i]), 10 + i) << upper[i];
    // The punctuation marks are the neighbours of the digit and letter ranges, where an off-by-one
    // in a range test would show. '\xff' is negative where char is signed.
    for (char c : {'g', 'G', ' ', '/', ':', '@', '`', '\0', '\xff'}) EXPECT_EQ(HexDigitValue(c), -1) << int(c);
}

TEST(HexStrToBytes, PairsOfDigits) {
    BYTE out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(HexStrToBytes("A1b2C", out, sizeof out), 2u);  // the odd last digit is ignored
    EXPECT_EQ(out[0], 0xA1);
    EXPECT_EQ(out[1], 0xB2);
    EXPECT_EQ(out[2], 0xEE);
    EXPECT_EQ(HexStrToBytes("zF0g", out, sizeof out), 2u);  // non-digits count as 0
    EXPECT_EQ(out[0], 0x0F);
    EXPECT_EQ(out[1], 0x00);
}

// At most 50 bytes are produced, and no more than the caller's room. The byte count wraps at 256
// before these limits apply: 520 digits are 260 bytes, and 260 - 256 = 4 is returned, not 50.
TEST(HexStrToBytes, StopsAtTheWorkBufferAndTheCallersRoom) {
    std::vector<BYTE> out(80, 0xEE);
    const std::string hex(120, 'a');  // 60 bytes' worth
    EXPECT_EQ(HexStrToBytes(hex, out.data(), out.size()), 50u);
    EXPECT_EQ(out[49], 0xAA);
    EXPECT_EQ(out[50], 0xEE);

    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(HexStrToBytes("0102030405", out.data(), 3), 3u);
    EXPECT_EQ(out[2], 0x03);
    EXPECT_EQ(out[3], 0xEE);

    // The count is 8 bits wide: 260 bytes' worth of text gives 4.
    EXPECT_EQ(HexStrToBytes(std::string(520, '1'), out.data(), out.size()), 4u);
}

TEST(SplitString, Pieces) {
    struct Case {
        std::string text, sep;
        std::vector<std::string> pieces;
    };
    // Empty pieces at the start and between separators are kept, one after a final separator is
    // dropped, and an empty text still gives a single empty piece.
    const Case cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,", ",", {"a"}},
        {"", ",", {""}},
        {",a", ",", {"", "a"}},
        {"1::2::", "::", {"1", "2"}},
        {"no separator", ",", {"no separator"}},
        {"a,b", "", {"a,b"}},  // an empty separator must end
    };
    for (const auto& c : cases) EXPECT_EQ(SplitString(c.text, c.sep), c.pieces) << '"' << c.text << '"';
}

TEST_F(PublicFunFileTest, CountTextLines) {
    EXPECT_EQ(CountTextLines(root.Host() + "\\missing.txt"), 0);
    root.WriteFile("a.txt", "one\r\ntwo\r\nthree\r\n");
    // A last line without a newline counts too, while an empty file has none; a missing file gives
    // the same 0 as an empty one.
    root.WriteFile("b.txt", "one\nlast without newline");
    root.WriteFile("c.txt", "");
    root.WriteFile("d.txt", "\n\n");
    EXPECT_EQ(CountTextLines("\\a.txt"), 3);
    EXPECT_EQ(CountTextLines(root.Host() + "\\b.txt"), 2);
    EXPECT_EQ(CountTextLines(root.Host() + "\\c.txt"), 0);
    EXPECT_EQ(CountTextLines(root.Host() + "\\d.txt"), 2);
}

TEST(TabKindName, TableAndLabels) {
    ASSERT_EQ(TAB_KIND_NAME_COUNT, 22u);
    // Kind 10 has no row in the table; its label is then just the colon and the number.
    for (const auto& row : g_tabKindName) EXPECT_NE(row.dwKind, 10u);
    EXPECT_EQ(GetTabKindLabel(0), "bootIndex:0");
    EXPECT_EQ(GetTabKindLabel(3), "G0_CODE:3");
    EXPECT_EQ(GetTabKindLabel(6), "G3_CODE:6");
    EXPECT_EQ(GetTabKindLabel(16), "TableZoneWearTab:16");
    EXPECT_EQ(GetTabKindLabel(101), "RDTCfg:101");
    EXPECT_EQ(GetTabKindLabel(140), "High_Tab:140");
    EXPECT_EQ(GetTabKindLabel(10), ":10");
    EXPECT_EQ(GetTabKindLabel(21), ":21");
}
