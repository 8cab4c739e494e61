/*
 * Checks how configuration files are packed into checksummed blocks, unpacked to text copies, and
 * found again from the path of a copy. Each test works in a temporary tool folder and compares the
 * files and return values. Failures are tested as closely as successes: a refused operation must
 * leave its target file or output text as it was. The last tests cover the path rules that keep a
 * copy's packed file inside the tool folder.
 */
#include "ui/config/PackedCfgFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/CompressBlock.h"
#include "common/FileOp/FileOp.h"
#include "common/FileOp/PathScope.h"
#include "common/PublicFun.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"

namespace {

class PackedCfgFileTest : public testsupport::ToolRootTest {
protected:
    // Gives the full path with backslashes that the tested functions take, while the root's own
    // file helpers take relative paths with forward slashes.
    std::string Station(const std::string& rel) const { return root.Host() + "\\" + rel; }
    // The result is still a station path, as the functions under test expect, and not a host path.
    std::string CopyOf(const std::string& rel) const {
        std::string copy;
        GetDatTempTxtPath(Station(rel), copy);
        return copy;
    }
};

const std::string kText = "[APP]\r\nSUB_VER=1.2\r\n[DEBUG]\r\nMP_TYPE=1\r\n";

}  // namespace

TEST_F(PackedCfgFileTest, PackedOnlyWhenTheWholeFileIsAValidBlock) {
    root.WriteFile("a/plain.ini", kText);
    root.WriteFile("a/empty.ini", "");
    ASSERT_TRUE(PackCfgFile(Station("a\\plain.ini"), Station("a\\packed.dat")));
    // Changing bits of the first byte after the header keeps the length and the header intact, so
    // only the checksum can show the damage.
    std::string damaged = root.ReadFile("a/packed.dat");
    damaged[PublicW32::QVOB_HEADER_SIZE] ^= 0x5A;  // the stream's first word is in the checksum
    root.WriteFile("a/damaged.dat", damaged);

    EXPECT_FALSE(IsPackedCfgFile(Station("a\\plain.ini")));
    EXPECT_FALSE(IsPackedCfgFile(Station("a\\empty.ini")));
    EXPECT_FALSE(IsPackedCfgFile(Station("a\\missing.dat")));
    EXPECT_TRUE(IsPackedCfgFile(Station("a\\packed.dat")));
    EXPECT_FALSE(IsPackedCfgFile(Station("a\\damaged.dat")));
}

TEST_F(PackedCfgFileTest, PackThenUnpackRestoresTheTextAndPackingReplaces) {
    // The first content is much longer than the second. If packing left part of the older file in
    // place, the text unpacked below would not equal kText.
    root.WriteFile("big.ini", std::string(5000, 'x'));
    ASSERT_TRUE(PackCfgFile(Station("big.ini"), Station("conf\\new\\A.dat")));  // folder made
    root.WriteFile("A.ini", kText);
    ASSERT_TRUE(PackCfgFile(Station("A.ini"), Station("conf\\new\\A.dat")));
    ASSERT_TRUE(UnpackCfgFile(Station("conf\\new\\A.dat"), Station("out\\A.txt")));
    EXPECT_EQ(root.ReadFile("out/A.txt"), kText);

    // A plain file is taken as it is.
    ASSERT_TRUE(UnpackCfgFile(Station("A.ini"), Station("out\\plain.txt")));
    EXPECT_EQ(root.ReadFile("out/plain.txt"), kText);
}

TEST_F(PackedCfgFileTest, NothingIsWrittenFromWhatCannotBeRead) {
    root.WriteFile("A.ini", kText);
    ASSERT_TRUE(PackCfgFile(Station("A.ini"), Station("A.dat")));
    const std::string good = root.ReadFile("A.dat");

    // The source cannot be read, so the packing must fail before it touches the packed file
    // already there.
    EXPECT_FALSE(PackCfgFile(Station("missing.ini"), Station("A.dat")));
    EXPECT_EQ(root.ReadFile("A.dat"), good);

    // A damaged block (checksum or stream) is neither text nor a block: the
    // copy it would have given is not written, an existing one stays.
    root.WriteFile("out/A.txt", "earlier copy");
    std::string badSum = good;
    // Flips one bit inside the header and leaves the stream alone. The next case does the reverse:
    // it keeps the header and puts 16 zero bytes in place of the stream.
    badSum[5] ^= 1;
    root.WriteFile("badsum.dat", badSum);
    EXPECT_FALSE(UnpackCfgFile(Station("badsum.dat"), Station("out\\A.txt")));
    std::string badStream(good.substr(0, PublicW32::QVOB_HEADER_SIZE) + std::string(16, '\0'));
    root.WriteFile("badstream.dat", badStream);
    EXPECT_FALSE(UnpackCfgFile(Station("badstream.dat"), Station("out\\A.txt")));
    EXPECT_EQ(root.ReadFile("out/A.txt"), "earlier copy");
    EXPECT_FALSE(UnpackCfgFile(Station("missing.dat"), Station("out\\B.txt")));
    EXPECT_FALSE(root.Exists("out/B.txt"));
}

TEST_F(PackedCfgFileTest, FilesOverTheLimitAreRefused) {
    const std::string host = root.WriteFile("huge.dat", "QVOB");
    // The file grows to one byte over the limit without its data being written, so the test stays
    // quick. It is refused for unpacking as well as for packing, and no target file may appear.
    ASSERT_EQ(::truncate(host.c_str(), static_cast<off_t>(MAX_PACKED_CFG_FILE + 1)), 0);  // sparse
    EXPECT_FALSE(IsPackedCfgFile(Station("huge.dat")));
    EXPECT_FALSE(UnpackCfgFile(Station("huge.dat"), Station("huge.txt")));
    EXPECT_FALSE(PackCfgFile(Station("huge.dat"), Station("again.dat")));
    EXPECT_FALSE(root.Exists("huge.txt"));
    EXPECT_FALSE(root.Exists("again.dat"));
}

TEST_F(PackedCfgFileTest, DatPathOfACopyInvertsTheCopyMapping) {
    // A copy has the name of its packed file reversed and the ending .txt, so FASet.dat becomes
    // teSAF.txt. The names cover capitals, a blank in a folder, a file at the top and a name
    // without an ending.
    for (const char* rel : {"UI_3\\Conf\\FAE\\FASet.dat", "ssd\\conf\\Setting\\PrivateCfg.dat",
                            "ssd\\conf\\extend flash\\ssd\\flash.dat", "top.dat", "x\\no_ext"}) {
        SCOPED_TRACE(rel);
        const std::string copy = CopyOf(rel);
        ASSERT_FALSE(copy.empty());
        std::string dat = "untouched";
        // A path is mapped back only when the copy exists. On failure the output keeps its old
        // value, which the marker text makes visible.
        EXPECT_FALSE(GetDatPathOfTempTxt(copy, dat)) << "the copy does not exist yet";
        EXPECT_EQ(dat, "untouched");
        root.WriteFile("x.txt", "");  // any file will do as the copy's text
        ASSERT_TRUE(UnpackCfgFile(Station("x.txt"), copy));
        ASSERT_TRUE(GetDatPathOfTempTxt(copy, dat));
        std::string expected = Station(rel);
        // A dot before the last separator belongs to a folder, so cutting there would lose the
        // file name. The packed file of "x\no_ext" is therefore expected as "x\no_ext.dat".
        if (expected.rfind('.') < expected.rfind('\\')) expected += ".dat";
        else expected = expected.substr(0, expected.rfind('.')) + ".dat";
        EXPECT_EQ(dat, expected);
    }
    // A text outside the temporary bin folder stands for no packed file.
    root.WriteFile("elsewhere/teSAF.txt", "");
    std::string dat = "untouched";
    EXPECT_FALSE(GetDatPathOfTempTxt(Station("elsewhere\\teSAF.txt"), dat));
    EXPECT_EQ(dat, "untouched");
}

TEST_F(PackedCfgFileTest, DatPathOfACopyStaysInsideTheToolFolder) {
    std::string bin;
    GetTempBinDir(bin);
    ASSERT_FALSE(bin.empty());
    const std::filesystem::path binHost = plat::ToHostPath(bin);
    // The files outside the bin folder really exist, so the refusals below come from where they
    // lie and not from a missing file.
    const auto put = [](const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    put(binHost / "a" / "b" / "tsil.txt");
    put(binHost.parent_path() / "out" / "evil.txt");
    std::filesystem::create_directories(binHost.parent_path() / "outlink");
    put(binHost.parent_path() / "outlink" / "knil.txt");
    std::filesystem::create_directory_symlink(binHost.parent_path() / "outlink", binHost / "link");
    // Steps such as "." and ".." are allowed as long as the result stays in the bin folder:
    // "\a\..\a\b" is "\a\b". "\a\..\..\out" climbs one level too far, and the link looks inside by
    // its spelling but leads outside.
    const struct {
        const char* below;  // below the bin folder, as a copy's path might spell it
        const char* dat;    // below the tool folder; "" when refused
    } cases[] = {
        {"\\a\\b\\tsil.txt", "a\\b\\list.dat"},
        {"/a/./b//tsil.txt", "a\\b\\list.dat"},
        {"\\a\\..\\a\\b\\tsil.txt", "a\\b\\list.dat"},
        {"\\..\\out\\evil.txt", ""},
        {"\\a\\..\\..\\out\\evil.txt", ""},
        {"\\link\\knil.txt", ""},  // a link in the bin folder that leads out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.below);
        std::string dat = "untouched";
        const bool ok = GetDatPathOfTempTxt(bin + c.below, dat);
        if (*c.dat == '\0') {
            EXPECT_FALSE(ok);
            EXPECT_EQ(dat, "untouched");
        } else {
            ASSERT_TRUE(ok);
            EXPECT_EQ(dat, PublicW32::GetModulePath() + "\\" + c.dat);
        }
    }
}

TEST(PathBelowTest, ComparesNormalisedComponents) {
    // An empty result means that the path is not below the folder, and the folder itself gives it
    // too. Whole components are compared, so "toolbox" is not inside "tool". "C:\tool\.\a\..\b"
    // loses the dot and the pair "a\..", which leaves "b", while a step above the root is refused
    // even if the rest would match.
    const struct {
        const char* path;
        const char* folder;
        const char* below;
    } cases[] = {
        {"C:\\tool\\a\\b.txt", "C:\\tool", "a\\b.txt"},
        {"c:/TOOL/a/b.txt", "C:\\tool\\", "a\\b.txt"},
        {"C:\\tool\\.\\a\\..\\b", "C:\\tool", "b"},
        {"C:\\tool", "C:\\tool", ""},
        {"C:\\tool\\", "C:\\tool", ""},
        {"C:\\tool\\a\\..", "C:\\tool", ""},
        {"C:\\tool\\..\\x", "C:\\tool", ""},
        {"C:\\tool\\a\\..\\..\\tool2\\x", "C:\\tool", ""},
        {"C:\\toolbox\\x", "C:\\tool", ""},
        {"C:\\..\\tool\\x", "C:\\tool", ""},
        {"/root/tool/x", "/root/tool", "x"},
        {"/root/tool/../../etc/x", "/root/tool", ""},
        {"/../root/tool/x", "/root/tool", ""},
        {"root/tool/x", "/root/tool", ""},
        {"", "/root", ""},
        {"/root/x", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PublicW32::PathBelow(c.path, c.folder), c.below) << c.path << " in " << c.folder;
}
