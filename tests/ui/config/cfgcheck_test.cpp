/*
 * Checks the lists of MD5 digests that guard a station's configuration and code files. Packed
 * configuration files are unpacked to temporary copies, a list of FILEn and MD5n pairs is written
 * for those copies, and the check compares the two again later. The tests change a copy, the list
 * or the set of files between writing and checking, and expect the check to notice. Code files are
 * listed in the same way, but are checked one at a time against their list.
 */
#include "ui/config/CfgCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/CodeCheck.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "platform/path.h"
#include "tests/support/ToolTree.h"
#include "ui/config/PackedCfgFile.h"
#include "ui/config/TempCfgCopies.h"

namespace {

namespace fs = std::filesystem;

// Takes a host path, makes missing folders and replaces old content. The stream is a temporary
// that closes at the end of the statement, so the text is in the file before a check reads it.
void WriteHost(const std::string& host, const std::string& content) {
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc) << content;
}

// Turns the station path of a packed file into the host path of its temporary copy. The result is
// ready for file functions and needs no further conversion.
std::string CopyOf(const std::string& station) {
    std::string copy;
    GetDatTempTxtPath(station, copy);
    return plat::ToHostPath(copy);
}

// A station with three packed files in \public\Conf and nothing else listed.
class CfgCheckTest : public testsupport::ToolRootTest {
protected:
    // The copies must exist before a list is written, since the digests are taken from them and
    // not from the packed files.
    void SetUp() override {
        for (const char* name : {"A", "B", "C"}) AddPacked(name, std::string("[") + name + "]\r\nK=1\r\n");
        ASSERT_TRUE(UnpackCfgFilesToTemp());
    }
    void AddPacked(const std::string& name, const std::string& text) {
        root.WriteFile("plain/" + name + ".ini", text);
        ASSERT_TRUE(PackCfgFile(root.Host() + "\\plain\\" + name + ".ini", Station(name)));
    }
    std::string Station(const std::string& name) const { return root.Host() + "\\public\\Conf\\" + name + ".dat"; }
    std::string Copy(const std::string& name) const { return CopyOf(Station(name)); }
    // The list is itself a temporary copy of a packed file. It is opened anew for each access, so
    // a test reads and changes what the last writer left there.
    PublicW32::IIniFile List() const { return PublicW32::IIniFile(CopyOf(CfgCheckListPath())); }
    std::string Read(const std::string& key) const { return List().GetString("CFG_CHECK", key, ""); }
    void Set(const std::string& key, const std::string& value) const {
        ASSERT_TRUE(List().WriteString("CFG_CHECK", key, value));
    }
};

}  // namespace

TEST(StripPathPrefix, CutsThePrefixAndTheSeparatorAfterIt) {
    // A path that does not begin with the prefix gives an empty text, not the path unchanged. An
    // empty prefix, in contrast, leaves the path as it is.
    struct Case {
        const char* path;
        const char* prefix;
        const char* expected;
    } cases[] = {
        {"C:\\t\\bin\\ssd\\Conf\\gfChtaP.txt", "C:\\t\\bin", "ssd\\Conf\\gfChtaP.txt"},
        {"C:\\t\\bin\\x", "", "C:\\t\\bin\\x"},
        {"", "C:\\t", ""},
        {"D:\\other\\x", "C:\\t", ""},
        {"C:\\t\\", "C:\\t", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StripPathPrefix(c.path, c.prefix), c.expected) << c.path << " | " << c.prefix;
}

TEST_F(CfgCheckTest, ListBindsEachDigestToItsOwnCopyOnce) {
    // Each change runs on a freshly written list that would pass, so a failing result comes from
    // that change alone.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool passes;
    };
    const Case cases[] = {
        {"as written", [] {}, true},
        {"entries in another order",
         [&] {
             // The values of entry 0 are saved before they are overwritten. File and digest move
             // together, so each pair stays right and only the order differs.
             const std::string f0 = Read("FILE0"), m0 = Read("MD50");
             Set("FILE0", Read("FILE2"));
             Set("MD50", Read("MD52"));
             Set("FILE2", f0);
             Set("MD52", m0);
         },
         true},
        {"an odd line counts as nothing (7 lines, 3 entries)", [&] { Set("NOTE", "x"); }, true},
        {"a copy edited", [&] { WriteHost(Copy("B"), "[B]\r\nK=2\r\n"); }, false},
        {"a file added",
         [&] {
             // The new file has a copy but no entry: three entries now face four files, which
             // fails even though the three digests are right.
             AddPacked("D", "[D]\r\n");
             ASSERT_TRUE(UnpackCfgFile(Station("D"), plat::ToHostPath(Copy("D"))));
         },
         false},
        {"an empty FILE", [&] { Set("FILE1", ""); }, false},
        {"contents swapped between two copies",
         [&] {
             // The same digests still occur among the copies, but under the wrong names. Comparing
             // just the set of digests would let this pass.
             const std::string a = testsupport::ReadHostFile(Copy("A"));
             WriteHost(Copy("A"), testsupport::ReadHostFile(Copy("B")));
             WriteHost(Copy("B"), a);
         },
         false},
        {"one entry naming a copy twice, with equal contents",
         [&] {
             // With equal contents the digest of entry 1 is also right for A, so after the change
             // both entries match what they name. The failure comes from A being named twice and B
             // not at all.
             WriteHost(Copy("B"), testsupport::ReadHostFile(Copy("A")));
             ASSERT_TRUE(SetCfgFileMd5());
             Set("FILE1", Read("FILE0"));
         },
         false},
        {"a digest in upper case",
         [&] {
             // Digests are compared as text with regard to case, and the list holds them in lower
             // case.
             std::string md5 = Read("MD51");
             std::transform(md5.begin(), md5.end(), md5.begin(), [](unsigned char c) { return std::toupper(c); });
             Set("MD51", md5);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case that adds D leaves its packed file behind. D is removed and the files are
        // unpacked again, so the later cases start from A, B and C; removing a file that is not
        // there is no error.
        ASSERT_TRUE(UnpackCfgFilesToTemp());  // fresh copies from the packed files
        fs::remove(root.HostPath("public/Conf/D.dat"));
        ASSERT_TRUE(UnpackCfgFilesToTemp());
        ASSERT_TRUE(SetCfgFileMd5());
        // FILEn holds the folder relative to the tool folder, with the file name of the copy and
        // not that of the packed file.
        EXPECT_EQ(Read("FILE0"), "public\\Conf\\" + fs::path(plat::ToHostPath(Copy("A"))).filename().string());
        c.change();
        EXPECT_EQ(CheckCfgFileMd5(), c.passes);
    }
}

TEST_F(CfgCheckTest, WritingAgainLeavesOnlyTheNewList) {
    ASSERT_TRUE(SetCfgFileMd5());
    // Only the packed file goes; the test leaves C's copy in place. The second list must still
    // have just two pairs, without FILE2 and MD52 from the first.
    fs::remove(root.HostPath("public/Conf/C.dat"));
    ASSERT_TRUE(SetCfgFileMd5());
    std::vector<std::string> keys, values;
    List().GetSection("CFG_CHECK", keys, values);
    EXPECT_EQ(keys, (std::vector<std::string>{"FILE0", "MD50", "FILE1", "MD51"}));
    EXPECT_TRUE(CheckCfgFileMd5());
}

TEST(CfgCheckEmpty, NoListAndNoFilesPasses) {
    testsupport::TempToolRoot root;
    EXPECT_TRUE(CheckCfgFileMd5());
    // The file is there but was never unpacked. With neither list nor copy for it, the check has
    // to fail, while an empty station passes.
    root.WriteFile("public/Conf/A.dat", "[A]\r\n");
    EXPECT_FALSE(CheckCfgFileMd5()) << "a listed file without a copy";
}

// A code file whose name ends in a blank is listed under its name and passes
// the check.
TEST(CodeCheckListWritten, ACodeFileNamedWithAnEdgeBlankPasses) {
    testsupport::TempToolRoot root;
    root.WriteFile("ssd/Code/G0.BIN", "plain");
    root.WriteFile("ssd/Code/G1.BIN ", "blank at the end");
    ASSERT_TRUE(SetCodeFileMd5());
    for (const char* name : {"G0.BIN", "G1.BIN "})
        EXPECT_EQ(CheckCodeFileMd5(root.Host() + "\\ssd\\Code\\" + name, CodeCheckListPath()), 1) << '[' << name << ']';
}

// The shipped tree with its scan scripts packed too, as a station that
// covers them by the list ships them.
class CfgCheckToolTreeTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        // The base class must set up the tree first, because the scripts are packed inside it.
        ToolTreeTest::SetUp();
        testsupport::PackScanScripts(root);
    }
};

TEST_F(CfgCheckToolTreeTest, ListsOfTheShippedTreePassAndGuardTheCode) {
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    ASSERT_TRUE(SetCfgFileMd5());
    ASSERT_TRUE(SetCodeFileMd5());
    EXPECT_TRUE(CheckCfgFileMd5());

    // The code list is what the production checks code files against.
    const std::string code = root.Host() + "\\ssd\\Code\\B27A\\scan\\RdtScan.bin";
    ASSERT_TRUE(PublicW32::IsFileExist(code));
    EXPECT_EQ(CheckCodeFileMd5(code, CodeCheckListPath()), 1);
    // Entries of the code list begin with a separator, unlike those of the configuration list. The
    // first ten characters are exactly "\ssd\Code\".
    EXPECT_EQ(PublicW32::IIniFile(CopyOf(CodeCheckListPath())).GetString("CODE_CHECK", "FILE0", "").substr(0, 10),
              "\\ssd\\Code\\");
    // One byte added at the end changes the digest, and the result goes from 1 to 0.
    std::ofstream(root.HostPath("ssd/Code/B27A/scan/RdtScan.bin"), std::ios::binary | std::ios::app) << "x";
    EXPECT_EQ(CheckCodeFileMd5(code, CodeCheckListPath()), 0);

    // Both lists reach their packed files at exit and pass at the next start.
    ASSERT_TRUE(PackTempCfgFiles());
    ASSERT_TRUE(UnpackCfgFilesToTemp());
    EXPECT_TRUE(CheckCfgFileMd5());

    // A listed script without a copy fails the writer and the check.
    fs::remove(CopyOf(root.Host() + "\\public\\Script\\ERASE.dat"));
    EXPECT_FALSE(CheckCfgFileMd5());
    EXPECT_FALSE(SetCfgFileMd5());
}
