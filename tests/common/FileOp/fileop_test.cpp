/*
 * Exercises path splitting, reads and writes, folder creation, copying, deletion, directory
 * listings and the CZelFile and CZelFileFind classes on real files. Tests on the shared fixture
 * build a tree through root with forward-slash relative names, call the functions with paths such
 * as \d\f.txt that resolve below the tool root, then check return values or read the result back
 * through root. Several functions add to a list or string they are given, so their tests seed it
 * with an entry that has to survive. Directory order is not fixed, so listings with several
 * entries are sorted before comparing.
 */
#include "common/FileOp/FileOp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/FileOp/ZelFile.h"
#include "common/FileOp/ZelFileFind.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"

using namespace PublicW32;
using testsupport::ToolRootTest;
// A suite name of this file's own over the shared fixture.
class FileOpTest : public ToolRootTest {};
using namespace std::string_literals;

namespace {

// Works on a copy, so the caller's vector keeps its order and a brace list can be passed directly
// as the expected value.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Makes a folder with nothing in it, which writing a file would not give. create_directories
// throws on failure, so a bad setup stops the test here.
void MakeDir(const testsupport::TempToolRoot& root, const std::string& rel) {
    std::filesystem::create_directories(root.HostPath(rel));
}

}  // namespace

TEST(PathText, SplitsAtEitherSeparator) {
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    } cases[] = {
        {"b.txt", "", ""},
        {"C:\\a\\b.txt", "C:\\a", "b.txt"},
        {"C:\\a\\", "C:\\a", ""},
        {"/tmp/x/y.ini", "/tmp/x", "y.ini"},
        {"a\\b/c", "a\\b", "c"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // The last separator of either kind is the cut: "a\\b/c" gives "a\\b" and "c". Without a
        // separator both parts are empty, so plain "b.txt" yields no file name.
        EXPECT_EQ(GetParentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(GetFileNameFromPath(c.path), c.name) << c.path;
    }
    // The cut is at the last dot of the whole text, even one in a folder name, so "C:\\x.y\\file"
    // loses "y\\file" too. One extension goes per call: "b.tar.gz" keeps ".tar".
    EXPECT_EQ(RemoveExtension("C:\\x.y\\file"), "C:\\x");
    EXPECT_EQ(RemoveExtension("C:\\a\\b.tar.gz"), "C:\\a\\b.tar");
    EXPECT_EQ(RemoveExtension("C:\\a\\b"), "C:\\a\\b");
    EXPECT_TRUE(IsAbsolutePath("D:\\data"));
    // A letter and a colon are enough; no separator has to follow.
    EXPECT_TRUE(IsAbsolutePath("x:y"));
    EXPECT_TRUE(IsAbsolutePath("/opt/tool"));
    // A leading backslash means "below the tool root" here, unlike a leading slash, which starts a
    // host path.
    EXPECT_FALSE(IsAbsolutePath("\\UI_3\\a.ini"));
    EXPECT_FALSE(IsAbsolutePath("UI_3"));
}

TEST_F(FileOpTest, ExistenceTests) {
    root.WriteFile("d/f.txt", "x");
    // The empty path and a bare drive name count as existing folders although the test makes
    // nothing for them.
    EXPECT_TRUE(IsDirExist(""));
    EXPECT_TRUE(IsDirExist("Q:"));
    EXPECT_TRUE(IsDirExist("\\d"));
    // The folder was made as "d": neither letter case nor a trailing separator may keep it from
    // being found.
    EXPECT_TRUE(IsDirExist("\\D\\"));
    EXPECT_FALSE(IsDirExist("\\d\\f.txt"));
    EXPECT_FALSE(IsDirExist("\\none"));

    EXPECT_TRUE(IsFileExist("\\d\\f.txt"));
    EXPECT_TRUE(IsFileExist(root.Host() + "/d/F.TXT"));
    EXPECT_FALSE(IsFileExist("\\d"));
    EXPECT_FALSE(IsFileExist("\\d\\none.txt"));
    EXPECT_FALSE(IsFileExist("\\D\\none\\f.txt"));
    // A link counts as what it leads to; one that leads nowhere is still an entry.
    ASSERT_EQ(::symlink(root.HostPath("d/f.txt").c_str(), root.HostPath("d/to-file").c_str()), 0);
    ASSERT_EQ(::symlink(root.HostPath("d").c_str(), root.HostPath("d/to-dir").c_str()), 0);
    ASSERT_EQ(::symlink(root.HostPath("d/gone").c_str(), root.HostPath("d/dangling").c_str()), 0);
    EXPECT_TRUE(IsFileExist("\\d\\to-file"));
    EXPECT_TRUE(IsFileExist("\\D\\TO-FILE"));
    EXPECT_FALSE(IsFileExist("\\d\\to-dir"));
    EXPECT_TRUE(IsFileExist("\\d\\dangling"));

    EXPECT_TRUE(IsFolderExist("\\d"));
    EXPECT_TRUE(IsFolderExist("\\d\\"));
    EXPECT_TRUE(IsFolderExist("D:"));
    EXPECT_FALSE(IsFolderExist("\\d\\f.txt"));
    EXPECT_FALSE(IsFolderExist("\\none"));

    // A true result means a file that opens; an existing folder is refused just like a missing
    // path.
    EXPECT_TRUE(CanOpenFile("\\d\\f.txt"));
    EXPECT_FALSE(CanOpenFile("\\d"));
    EXPECT_FALSE(CanOpenFile("\\none"));
}

TEST_F(FileOpTest, CreateMultiDirMakesTheWholeChain) {
    EXPECT_TRUE(CreateMultiDir("\\a\\b\\c"));
    EXPECT_TRUE(IsDirExist("\\a\\b\\c"));
    // Asking again for a chain that is already there succeeds, so callers need no existence check
    // first.
    EXPECT_TRUE(CreateMultiDir("\\a\\b\\c"));
    EXPECT_TRUE(CreateMultiDir(root.Host() + "\\x\\y"));
    EXPECT_TRUE(root.Exists("x/y"));
    root.WriteFile("file", "x");
    // "file" is a regular file, so no folder can be made below it and the call has to report that.
    EXPECT_FALSE(CreateMultiDir("\\file\\sub"));
}

TEST_F(FileOpTest, ModuleAndRelativePaths) {
    EXPECT_EQ(GetModulePath(), root.Host());
    EXPECT_EQ(GetModulePath(nullptr), plat::ToolRoot());
    // A module named by an address inside it: this test program.
    auto* inside = reinterpret_cast<HMODULE>(reinterpret_cast<std::uintptr_t>(&GetModulePath));
    // The result is the folder of the running test binary, not the tool root that a null module
    // gives.
    EXPECT_EQ(GetModulePath(inside), GetParentPath(plat::ExecutablePath()));

    const std::string exe = root.Host();
    // The executable folder is cut off and the separator after it stays, in whichever form it was
    // written. A path elsewhere comes back unchanged.
    EXPECT_EQ(GetRelativePath(exe + "\\UI_3\\a.conf"), "\\UI_3\\a.conf");
    EXPECT_EQ(GetRelativePath(exe + "/UI_3/a.conf"), "/UI_3/a.conf");
    EXPECT_EQ(GetRelativePath("D:\\x"), "D:\\x");
    // Only a path that begins with the whole executable folder lies below it.
    EXPECT_EQ(GetRelativePath(exe + "2\\x"), exe + "2\\x");
    EXPECT_EQ(GetRelativePath("/backup" + exe + "\\x"), "/backup" + exe + "\\x");
}

TEST_F(FileOpTest, SaveBuffToFileCreatesAppendsAndReplaces) {
    // The last argument chooses between appending (false) and replacing (true): "abc" and then
    // "de" give "abcde", and "Z" with true leaves one byte. The first call also has to make the
    // folders out and deep.
    EXPECT_TRUE(SaveBuffToFile("\\out\\deep\\f.bin", "abc", 3, false));
    EXPECT_EQ(root.ReadFile("out/deep/f.bin"), "abc");
    EXPECT_TRUE(SaveBuffToFile("\\out\\deep\\f.bin", "de", 2, false));
    EXPECT_EQ(root.ReadFile("out/deep/f.bin"), "abcde");
    EXPECT_TRUE(SaveBuffToFile("\\out\\deep\\f.bin", "Z", 1, true));
    EXPECT_EQ(root.ReadFile("out/deep/f.bin"), "Z");
    // Zero bytes are a valid save: the file must still come into being.
    EXPECT_TRUE(SaveBuffToFile("\\out\\empty.bin", "", 0, true));
    EXPECT_TRUE(root.Exists("out/empty.bin"));
    EXPECT_FALSE(SaveBuffToFile(nullptr, "x", 1, true));
    root.WriteFile("blocker", "x");
    EXPECT_FALSE(SaveBuffToFile("\\blocker\\f.bin", "x", 1, true));

    // A writer holds the file without sharing: a second writer and a reader are refused.
    CZelFile holder;
    // modeNoTruncate matters here: with modeCreate alone this open would empty the file, and the
    // closing check for "Z" could not show that the refused save left the content alone.
    ASSERT_TRUE(holder.Open("\\out\\deep\\f.bin", CZelFile::typeBinary | CZelFile::modeCreate |
                                                      CZelFile::modeNoTruncate | CZelFile::modeWrite));
    EXPECT_FALSE(SaveBuffToFile("\\out\\deep\\f.bin", "lost", 4, true));
    char buf[4];
    EXPECT_FALSE(LoadFileToBuff("\\out\\deep\\f.bin", buf, sizeof buf));
    holder.Close();
    EXPECT_EQ(root.ReadFile("out/deep/f.bin"), "Z");
}

TEST_F(FileOpTest, WholeAndOffsetReads) {
    root.WriteFile("f.bin", "0123456789");
    char buf[16] = {};
    EXPECT_TRUE(LoadFileToBuff("\\f.bin", buf, 4));
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_FALSE(LoadFileToBuff("\\f.bin", buf, sizeof buf));  // the file holds fewer bytes than asked
    EXPECT_FALSE(LoadFileToBuff("\\none.bin", buf, 4));
    EXPECT_FALSE(LoadFileToBuff(nullptr, buf, 4));
    EXPECT_FALSE(LoadFileToBuff("\\f.bin", nullptr, 4));

    EXPECT_EQ(GetFileLength("\\f.bin"), 10u);
    // A missing file and a null path give length 0, so the result alone does not tell them from an
    // empty file.
    EXPECT_EQ(GetFileLength("\\none.bin"), 0u);
    EXPECT_EQ(GetFileLength(nullptr), 0u);

    // Starts at a value no read below can give, so a count left unset would show.
    DWORD count = 99;
    // Offset 7 of 10 bytes leaves 3, so a request for 4 succeeds with a count of 3. Starting past
    // the end, at 50, is also a success, with a count of 0; callers must look at the count.
    EXPECT_TRUE(ReadFileAtEx("\\f.bin", buf, 4, count, 7));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_TRUE(ReadFileAtEx("\\f.bin", buf, 4, count, 50));
    EXPECT_EQ(count, 0u);
    // The arguments are length, then offset: 2 bytes from offset 1 are "12". Having no count to
    // report, this form fails when fewer bytes are left than asked for.
    EXPECT_TRUE(ReadFileAt("\\f.bin", buf, 2, 1));
    EXPECT_EQ(std::string(buf, 2), "12");
    EXPECT_FALSE(ReadFileAt("\\none.bin", buf, 2, 0));
    EXPECT_FALSE(ReadFileAt("\\f.bin", buf, 4, 7));  // three bytes are left there
    EXPECT_TRUE(ReadFileAt("\\f.bin", buf, 3, 7));
}

TEST_F(FileOpTest, LoadFileToStringReadsBlocksAndCutsAtNul) {
    // The sizes follow a block of 1023 bytes: 1023 fills one exactly, and 2500 takes two full
    // blocks and 454 bytes more. In the last case 5 + 1018 bytes fill the first block, so "next"
    // begins the second and survives the NUL.
    struct Case {
        std::string content;
        std::string expected;
    } cases[] = {
        {std::string(1023, 'a'), std::string(1023, 'a')},
        {std::string(2500, 'b'), std::string(2500, 'b')},
        {""s, ""s},
        // A NUL drops the rest of its block only; the next block is read whole.
        {std::string("ab\0cd", 5) + std::string(1018, 'x') + "next", "ab" + std::string("next")},
    };
    for (const auto& c : cases) {
        root.WriteFile("t.txt", c.content);
        std::string text = "prefix:";
        EXPECT_TRUE(LoadFileToString("\\t.txt", text));
        EXPECT_EQ(text, "prefix:" + c.expected) << c.content.size();
    }
    std::string text;
    EXPECT_FALSE(LoadFileToString("\\none.txt", text));
}

TEST_F(FileOpTest, CopyFileToPathReportsOnlyTheFolderChain) {
    root.WriteFile("src.txt", "data");
    EXPECT_TRUE(CopyFileToPath("\\src.txt", "\\a\\b\\dst.txt"));
    EXPECT_EQ(root.ReadFile("a/b/dst.txt"), "data");
    // Longer than the source, so a copy that did not truncate the target would leave a visible
    // tail.
    root.WriteFile("a/b/dst.txt", "older, longer");
    EXPECT_TRUE(CopyFileToPath("\\src.txt", "\\a\\b\\dst.txt"));
    EXPECT_EQ(root.ReadFile("a/b/dst.txt"), "data");
    // A failed copy still gives true; a folder chain that cannot be made gives false.
    EXPECT_TRUE(CopyFileToPath("\\none.txt", "\\a\\b\\other.txt"));
    EXPECT_FALSE(root.Exists("a/b/other.txt"));
    EXPECT_FALSE(CopyFileToPath("\\src.txt", "\\src.txt\\sub\\x.txt"));
}

TEST_F(FileOpTest, FolderSearchWalk) {
    root.WriteFile("w/one.txt", "1");
    root.WriteFile("w/two.txt", "22");
    CZelFileFind finder;
    ASSERT_TRUE(finder.FindFile((root.Host() + "\\w\\*.*").c_str()));
    // The pattern was given with backslashes, but the root comes back with a slash at its end,
    // ready for a name to be appended.
    EXPECT_EQ(finder.GetRoot(), root.Host() + "/w/");
    EXPECT_EQ(finder.GetFileName(), "");  // nothing found until the first FindNextFile

    std::vector<std::string> names, files;
    bool working = true;
    // FindNextFile tells whether more entries follow, not whether the current one is valid. The
    // call that returns false still delivers the last entry, so the body has to use it before the
    // loop condition is tested.
    while (working) {
        working = finder.FindNextFile();
        names.push_back(finder.GetFileName());
        // The dot entries are counted among the names but leave before the checks meant for files.
        if (finder.IsDots()) continue;
        EXPECT_FALSE(finder.IsDirectory());
        files.push_back(finder.GetFilePath());
        std::time_t created = 0;
        EXPECT_TRUE(finder.GetCreationTime(created));
        // The files were made moments ago; the 60 seconds allow for a slow run.
        EXPECT_LE(std::abs(created - std::time(nullptr)), 60);
    }
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{".", "..", "one.txt", "two.txt"}));
    EXPECT_EQ(Sorted(files), (std::vector<std::string>{root.Host() + "/w/one.txt", root.Host() + "/w/two.txt"}));

    finder.Close();
    std::time_t t = 0;
    // A closed finder refuses both calls but can be used again, as the next FindFile calls do.
    EXPECT_FALSE(finder.GetCreationTime(t));
    EXPECT_FALSE(finder.FindNextFile());

    EXPECT_FALSE(finder.FindFile("\\w\\*.bin"));
    EXPECT_EQ(plat::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(finder.FindNextFile());

    // 260 characters are refused as a bad argument. 259 pass the length check and fail for another
    // reason, so the two cases pin the limit from both sides.
    EXPECT_FALSE(finder.FindFile(std::string(260, 'a').c_str()));
    EXPECT_EQ(plat::GetLastError(), ERROR_BAD_ARGUMENTS);
    EXPECT_FALSE(finder.FindFile(std::string(259, 'a').c_str()));
    EXPECT_NE(plat::GetLastError(), ERROR_BAD_ARGUMENTS);

    // A relative pattern: the working folder is the root.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The working folder belongs to the whole process, so it has to be put back for later tests.
    // The checks in between use EXPECT, which lets a failure still reach the chdir that restores
    // it.
    ASSERT_EQ(::chdir(root.HostPath("w").c_str()), 0);
    EXPECT_TRUE(finder.FindFile());
    EXPECT_EQ(finder.GetRoot(), root.Host() + "/w/");
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(FileOpTest, DeleteDirectoryRemovesTheTreeButNotWhatLinksLeadTo) {
    root.WriteFile("t/a.txt", "x");
    root.WriteFile("t/sub/b.txt", "x");
    root.WriteFile("t/sub/deeper/c.txt", "x");
    root.WriteFile("outside/keep.txt", "keep");
    // The link points out of the tree. Deletion has to remove the link itself and not walk through
    // it, or keep.txt would be lost.
    ASSERT_EQ(::symlink(root.HostPath("outside").c_str(), root.HostPath("t/sub/link").c_str()), 0);
    EXPECT_TRUE(DeleteDirectory("\\t\\"));
    EXPECT_FALSE(root.Exists("t"));
    EXPECT_EQ(root.ReadFile("outside/keep.txt"), "keep");
    // The tree is already gone, and deleting a missing folder is a failure.
    EXPECT_FALSE(DeleteDirectory("\\t"));
}

TEST_F(FileOpTest, RecursiveListing) {
    root.WriteFile("l/a.ini", "");
    root.WriteFile("l/b.txt", "");
    root.WriteFile("l/n/c.ini", "");
    root.WriteFile("l/n/m/d.ini", "");
    const std::string base = root.Host() + "\\l";

    std::vector<std::string> paths = {"kept"};
    // "*" takes files of every type at each depth; the folders n and m themselves are not listed.
    // The trailing separator must not double up in the results.
    EXPECT_TRUE(GetAllFilePathsEx("\\l\\", paths, "*"));
    EXPECT_EQ(Sorted(paths), Sorted({"kept", base + "\\a.ini", base + "\\b.txt", base + "\\n\\c.ini",
                                     base + "\\n\\m\\d.ini"}));

    paths.clear();
    EXPECT_TRUE(GetAllFilePathsEx(base, paths, ".ini"));
    EXPECT_EQ(Sorted(paths), Sorted({base + "\\a.ini", base + "\\n\\c.ini", base + "\\n\\m\\d.ini"}));

    paths.clear();
    // A path that names a file is added as it is, without the type filter: b.txt is listed
    // although ".ini" was asked for.
    EXPECT_TRUE(GetAllFilePathsEx("\\l\\b.txt", paths, ".ini"));
    EXPECT_EQ(paths, std::vector<std::string>{base + "\\b.txt"});

    paths.clear();
    EXPECT_FALSE(GetAllFilePathsEx("\\none", paths, "*"));
    EXPECT_TRUE(paths.empty());
}

TEST_F(FileOpTest, OneLevelListing) {
    root.WriteFile("l/a.ini", "");
    root.WriteFile("l/a.inix", "");
    root.WriteFile("l/n/c.ini", "");
    MakeDir(root, "l/xini");
    const std::string base = root.Host() + "\\l";

    std::vector<std::string> paths;
    // The filter is compared with the end of the name and folders are tested too. So "xini" is
    // listed without having a dot, "a.inix" is not, and n/c.ini stays out because this listing
    // does not descend.
    EXPECT_TRUE(GetAllFilePaths("\\l", paths, "ini"));
    EXPECT_EQ(Sorted(paths), Sorted({base + "\\a.ini", base + "\\xini"}));

    paths.clear();
    EXPECT_TRUE(GetAllFilePaths("\\l\\a.inix", paths, "ini"));
    EXPECT_EQ(paths, std::vector<std::string>{base + "\\a.inix"});

    paths.clear();
    // A missing folder counts as success with nothing added, whereas GetAllFilePathsEx returns
    // false for it.
    EXPECT_TRUE(GetAllFilePaths("\\none", paths, "*"));
    EXPECT_TRUE(paths.empty());

    std::vector<std::string> names = {"kept"};
    // This function and GetFileNames give bare names, without the folder in front.
    EXPECT_TRUE(GetSubDirNames("\\l", names));
    EXPECT_EQ(Sorted(names), Sorted({"kept", "n", "xini"}));
    names.clear();
    EXPECT_TRUE(GetFileNames("\\l\\", names));
    EXPECT_EQ(Sorted(names), Sorted({"a.ini", "a.inix"}));
    EXPECT_FALSE(GetFileNames("\\none", names));
    EXPECT_FALSE(GetSubDirNames("\\l\\a.ini", names));
}

TEST_F(FileOpTest, ZelFileOperations) {
    CZelFile f;
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.Open("\\none.bin", CZelFile::modeRead));
    // The name is kept even though the open failed.
    EXPECT_EQ(f.GetFileName(), "\\none.bin");
    // Text mode is what gets refused: the same flags without typeText open this file at the end of
    // the test.
    EXPECT_FALSE(f.Open("\\x.bin", CZelFile::modeCreate | CZelFile::modeWrite | CZelFile::typeText));

    ASSERT_TRUE(f.Open("\\x.bin", CZelFile::modeCreate | CZelFile::modeReadWrite | CZelFile::modeNoInherit |
                                      CZelFile::osRandomAccess));
    f.Write("hello world", 11);
    f.Write(nullptr, 0);
    EXPECT_EQ(f.GetLength(), 11u);
    EXPECT_EQ(f.GetPosition(), 11u);
    // Seek returns the new position: 11 - 5 = 6. The read then asks for 8 bytes and gets the 5
    // that are left, which puts the position back at 11.
    EXPECT_EQ(f.Seek(-5, CZelFile::end), 6u);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 0), 0u);
    EXPECT_EQ(f.Read(buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(f.Seek(-100, CZelFile::begin), 11u);  // refused: the position stays
    EXPECT_TRUE(f.SetLength(5));
    EXPECT_EQ(f.GetLength(), 5u);
    f.Flush();
    f.Close();
    // A second Close on a closed file must do no harm.
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(root.ReadFile("x.bin"), "hello");

    // modeNoTruncate with modeCreate keeps the content; modeCreate alone empties it.
    ASSERT_TRUE(f.Open("\\x.bin", CZelFile::modeCreate | CZelFile::modeNoTruncate | CZelFile::modeWrite));
    EXPECT_EQ(f.GetLength(), 5u);
    ASSERT_TRUE(f.Open("\\x.bin", CZelFile::modeCreate | CZelFile::modeWrite));  // reopening closes first
    EXPECT_EQ(f.GetLength(), 0u);
}
