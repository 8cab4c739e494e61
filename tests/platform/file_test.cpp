/*
 * Runs the Windows-style file calls of plat on a Linux folder that stands in as the tool root.
 * Paths such as \a.bin go in through those calls, while root.WriteFile, root.ReadFile and plain
 * POSIX calls prepare and inspect the same files from the host's side. Failures show as a false or
 * invalid result plus a code from GetLastError, which has to be read before another plat call can
 * replace it. A handle left open may block later opens of the same file, so the tests close theirs
 * before they open it anew.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempToolRoot.h"

using testsupport::ToolRootTest;
// A suite name of this file's own over the shared fixture.
class FileInToolRootTest : public ToolRootTest {};

namespace {

// Puts the inheritable flag last so that it can default to false; CreateFile itself takes it
// before the disposition.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0,
            bool inheritable = false) {
    return plat::CreateFile(path, access, share, inheritable, disposition, flags);
}

constexpr DWORD kRW = plat::GENERIC_READ | plat::GENERIC_WRITE;
constexpr DWORD kShareAll = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE;

// Collects the names a search yields. A search that fails and one that matches nothing both give
// an empty list, so tests that care about the error code call FindFirstFile themselves.
std::vector<std::string> FindAll(const std::string& pattern) {
    std::vector<std::string> names;
    plat::FindData d;
    HANDLE h = plat::FindFirstFile(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFile has already filled d with the first entry, so it is stored before the next one
    // is asked for.
    do {
        names.push_back(d.name);
    } while (plat::FindNextFile(h, &d));
    // Checked before FindClose, which might set a code of its own; it tells a search that ran to
    // its end from one that broke off.
    EXPECT_EQ(plat::GetLastError(), ERROR_NO_MORE_FILES);
    plat::FindClose(h);
    // Folders are read in no set order, so the names are sorted to make the comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The pattern *.* also takes names without a dot, while *.ini does insist on one. A question mark
// stands for exactly one character, so a?c refuses ac. In s*g.i?i the star covers "ettin" and the
// question mark the n of Setting.ini.
TEST(FindPattern, MatchesAsFolderSearchesDo) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "noext", true},      {"*.*", "a.b.c", true},     {"*", ".", true},
        {"*.ini", "A.INI", true},    {"*.ini", "a.inix", false}, {"*.ini", "ini", false},
        {"a?c", "abc", true},        {"a?c", "ac", false},       {"*b*", "abc", true},
        {"*.txt", "a.txt.bak", false}, {"Setting.ini", "setting.INI", true}, {"s*g.i?i", "Setting.ini", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::MatchFindPattern(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST_F(FileInToolRootTest, ExclusiveOpenRefusesEveryOtherOpenAndKeepsTheContent) {
    root.WriteFile("a.bin", "content");
    // A share mode of 0 makes this open exclusive until the handle is closed.
    HANDLE first = Open("\\a.bin", plat::GENERIC_WRITE, 0, plat::OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);

    // A second writer that would empty the file is refused before it does.
    EXPECT_EQ(Open("\\a.bin", plat::GENERIC_WRITE, 0, plat::CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_SHARING_VIOLATION);
    // The sharing check has to come before the truncation. An open that emptied the file at once
    // would destroy the content even though the call then fails.
    EXPECT_EQ(root.ReadFile("a.bin"), "content");
    // Offering to share everything does not help the newcomer, because the first handle shares
    // nothing.
    EXPECT_EQ(Open("\\a.bin", plat::GENERIC_READ, kShareAll, plat::OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_SHARING_VIOLATION);

    // Another process is held back the same way.
    pid_t pid = ::fork();
    // The child inherits the descriptor behind first, and its own open must be refused even so. It
    // reports through its exit status and leaves by _exit, so that it does not run the test
    // program's exit handlers.
    if (pid == 0) {
        HANDLE h = Open("\\a.bin", plat::GENERIC_READ, 0, plat::OPEN_EXISTING);
        ::_exit(h == INVALID_HANDLE_VALUE && plat::GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // An open without access rights takes no part.
    HANDLE bare = Open("\\a.bin", 0, 0, plat::OPEN_EXISTING);
    EXPECT_NE(bare, INVALID_HANDLE_VALUE);
    plat::CloseHandle(bare);

    ASSERT_TRUE(plat::CloseHandle(first));
    // The same request that was held back above succeeds once the exclusive handle is closed.
    HANDLE again = Open("\\a.bin", plat::GENERIC_WRITE, 0, plat::OPEN_EXISTING);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    plat::CloseHandle(again);
}

TEST_F(FileInToolRootTest, SharedOpensLiveTogetherButKeepExclusiveOnesOut) {
    root.WriteFile("a.bin", "x");
    HANDLE r1 = Open("\\a.bin", plat::GENERIC_READ, kShareAll, plat::OPEN_EXISTING);
    // The share modes need not be equal: both handles just read, and both allow reading.
    HANDLE r2 = Open("\\a.bin", plat::GENERIC_READ, plat::FILE_SHARE_READ, plat::OPEN_EXISTING);
    ASSERT_NE(r1, INVALID_HANDLE_VALUE);
    ASSERT_NE(r2, INVALID_HANDLE_VALUE);
    // Here the newcomer asks for exclusivity, which cannot be granted while the two readers are
    // open, although r1 would share writing.
    EXPECT_EQ(Open("\\a.bin", plat::GENERIC_WRITE, 0, plat::OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_SHARING_VIOLATION);
    plat::CloseHandle(r1);
    plat::CloseHandle(r2);
}

TEST_F(FileInToolRootTest, CreationDispositions) {
    root.WriteFile("old.bin", "12345");

    EXPECT_EQ(Open("\\old.bin", kRW, 0, plat::CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Open("\\none.bin", kRW, 0, plat::OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_FILE_NOT_FOUND);
    // OPEN_ALWAYS may create the file but not the folder above it, and the missing folder has its
    // own code, distinct from that of a missing file.
    EXPECT_EQ(Open("\\nofolder\\none.bin", kRW, 0, plat::OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_PATH_NOT_FOUND);

    HANDLE h = Open("\\old.bin", kRW, 0, plat::OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The call succeeds and still sets a code: this is how a caller learns that the file was
    // opened and not created. The five bytes stay.
    EXPECT_EQ(plat::GetLastError(), ERROR_ALREADY_EXISTS);
    ULONGLONG size = 0;
    EXPECT_TRUE(plat::GetFileSize(h, &size));
    EXPECT_EQ(size, 5u);
    plat::CloseHandle(h);

    h = Open("\\old.bin", kRW, 0, plat::CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(plat::GetFileSize(h, &size));
    // CREATE_ALWAYS reports the existing file in the same way but empties it, so the size drops
    // from 5 to 0.
    EXPECT_EQ(size, 0u);
    plat::CloseHandle(h);

    h = Open("\\new.bin", plat::GENERIC_WRITE, 0, plat::CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Creating a file has to set the code to success, or a caller could take an older
    // ERROR_ALREADY_EXISTS for an answer about this file.
    EXPECT_EQ(plat::GetLastError(), ERROR_SUCCESS);
    plat::CloseHandle(h);
    EXPECT_TRUE(root.Exists("new.bin"));

    // Truncating needs write access, and this handle asks for reading alone.
    EXPECT_EQ(Open("\\new.bin", plat::GENERIC_READ, 0, plat::TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_ACCESS_DENIED);

    std::filesystem::create_directories(root.HostPath("dir"));
    // A folder exists but cannot be opened as a file with these flags, so the answer is access
    // denied, not file not found.
    EXPECT_EQ(Open("\\dir", plat::GENERIC_READ, kShareAll, plat::OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileInToolRootTest, ReadWriteSeekAndLength) {
    HANDLE h = Open("\\f.bin", kRW, 0, plat::CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(plat::WriteFile(h, "abcdefgh", 8, &done));
    EXPECT_EQ(done, 8u);

    ULONGLONG pos = 0;
    // Three back from the end of eight bytes is position 5, which leaves "fgh" to read.
    EXPECT_TRUE(plat::SetFilePointer(h, -3, plat::FILE_END, &pos));
    EXPECT_EQ(pos, 5u);
    char buf[16] = {};
    EXPECT_TRUE(plat::ReadFile(h, buf, sizeof buf, &done));
    EXPECT_EQ(std::string(buf, done), "fgh");
    // Reading at the end is a success with zero bytes; callers detect the end by the count, not by
    // a failure.
    EXPECT_TRUE(plat::ReadFile(h, buf, sizeof buf, &done));
    EXPECT_EQ(done, 0u);

    // A position before the start is refused as an error, not clamped to 0.
    EXPECT_FALSE(plat::SetFilePointer(h, -1, plat::FILE_BEGIN, &pos));
    EXPECT_EQ(plat::GetLastError(), ERROR_NEGATIVE_SEEK);

    // The end of the file moves to the position, either way.
    EXPECT_TRUE(plat::SetFilePointer(h, 2, plat::FILE_BEGIN, &pos));
    EXPECT_TRUE(plat::SetEndOfFile(h));
    EXPECT_TRUE(plat::SetFilePointer(h, 4, plat::FILE_BEGIN, &pos));
    EXPECT_TRUE(plat::SetEndOfFile(h));
    EXPECT_TRUE(plat::FlushFileBuffers(h));
    plat::CloseHandle(h);
    // Cutting at 2 leaves "ab", and moving the end to 4 adds two zero bytes. The length is given
    // explicitly because the string would otherwise stop at the first zero.
    EXPECT_EQ(root.ReadFile("f.bin"), std::string("ab\0\0", 4));

    HANDLE ro = Open("\\f.bin", plat::GENERIC_READ, kShareAll, plat::OPEN_EXISTING);
    // The open itself was fine; the missing write right shows up at the write.
    EXPECT_FALSE(plat::WriteFile(ro, "x", 1, &done));
    EXPECT_EQ(plat::GetLastError(), ERROR_ACCESS_DENIED);
    plat::CloseHandle(ro);

    EXPECT_FALSE(plat::ReadFile(INVALID_HANDLE_VALUE, buf, 1, &done));
    EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileInToolRootTest, HandlesAreInheritedOnlyWhenAskedFor) {
    root.WriteFile("a.bin", "x");
    // Which descriptors are open on the file, and whether they close on exec.
    auto cloexecOf = [&]() {
        std::vector<bool> flags;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            // A descriptor can be gone by the time its link is read, so such an error skips the
            // entry instead of throwing.
            std::error_code ec;
            auto target = std::filesystem::read_symlink(e.path(), ec);
            if (!ec && target == root.HostPath("a.bin")) {
                int fd = std::atoi(e.path().filename().c_str());
                flags.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
            }
        }
        return flags;
    };
    HANDLE h = Open("\\a.bin", plat::GENERIC_READ, kShareAll, plat::OPEN_EXISTING, 0, false);
    // Comparing the whole vector also proves that exactly one descriptor is open on the file; a
    // second one would add an element.
    EXPECT_EQ(cloexecOf(), std::vector<bool>{true});
    plat::CloseHandle(h);
    h = Open("\\a.bin", plat::GENERIC_READ, kShareAll, plat::OPEN_EXISTING, 0, true);
    EXPECT_EQ(cloexecOf(), std::vector<bool>{false});
    plat::CloseHandle(h);
}

TEST_F(FileInToolRootTest, NoBufferingTakesAlignedAndUnalignedTransfers) {
    const DWORD flags = plat::FILE_FLAG_NO_BUFFERING | plat::FILE_FLAG_WRITE_THROUGH | plat::FILE_FLAG_SEQUENTIAL_SCAN;
    HANDLE h = Open("\\d.bin", kRW, 0, plat::CREATE_ALWAYS, flags);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    void* block = nullptr;
    // Unbuffered transfers on Linux usually need the buffer address, the length and the file
    // position to be multiples of a block size. A buffer aligned to 4096 and 8192 bytes long meets
    // that for the first write.
    ASSERT_EQ(::posix_memalign(&block, 4096, 8192), 0);
    std::fill_n(static_cast<char*>(block), 8192, 'A');
    DWORD done = 0;
    EXPECT_TRUE(plat::WriteFile(h, block, 8192, &done));  // aligned
    EXPECT_EQ(done, 8192u);
    // Four bytes are no whole block, yet the caller sees an ordinary successful write.
    EXPECT_TRUE(plat::WriteFile(h, "tail", 4, &done));  // unaligned size and position
    EXPECT_EQ(done, 4u);

    ULONGLONG pos = 0;
    EXPECT_TRUE(plat::SetFilePointer(h, 0, plat::FILE_BEGIN, &pos));
    // Wiped first, so that an A found afterwards must have come from the file.
    std::fill_n(static_cast<char*>(block), 8192, 0);
    EXPECT_TRUE(plat::ReadFile(h, block, 8192, &done));
    EXPECT_EQ(done, 8192u);
    EXPECT_EQ(static_cast<char*>(block)[8191], 'A');
    char tail[8] = {};
    // Eight bytes are asked for and four are left after position 8192, so a short count comes back
    // with success.
    EXPECT_TRUE(plat::ReadFile(h, tail, sizeof tail, &done));
    EXPECT_EQ(std::string(tail, done), "tail");
    std::free(block);
    plat::CloseHandle(h);
}

TEST_F(FileInToolRootTest, FolderSearch) {
    root.WriteFile("dir/One.txt", "1");
    root.WriteFile("dir/two.ini", "22");
    std::filesystem::create_directories(root.HostPath("dir/sub"));

    // The sort goes by byte value, which puts the dots first and the capital O before the small
    // letters.
    EXPECT_EQ(FindAll("\\dir\\*.*"), (std::vector<std::string>{".", "..", "One.txt", "sub", "two.ini"}));
    // Folder and pattern are both spelt in another case, but the name comes back as it is on disk.
    EXPECT_EQ(FindAll("\\DIR\\*.TXT"), (std::vector<std::string>{"One.txt"}));
    EXPECT_EQ(FindAll(root.Host() + "/dir/t?o.*"), (std::vector<std::string>{"two.ini"}));

    plat::FindData d;
    HANDLE h = plat::FindFirstFile("\\dir\\two.ini", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.name, "two.ini");
    EXPECT_EQ(d.size, 2u);
    EXPECT_EQ(d.attributes & plat::FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_LE(std::abs(d.creationTime.tv_sec - std::time(nullptr)), 60);
    // A name without wildcards yields a single entry, so the next step ends the search.
    EXPECT_FALSE(plat::FindNextFile(h, &d));
    EXPECT_EQ(plat::GetLastError(), ERROR_NO_MORE_FILES);
    plat::FindClose(h);

    // A name without wildcards finds a folder too, spelt as on disk.
    h = plat::FindFirstFile("\\dir\\SUB", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.name, "sub");
    EXPECT_NE(d.attributes & plat::FILE_ATTRIBUTE_DIRECTORY, 0u);
    plat::FindClose(h);

    // A folder without a match and a folder that does not exist give different codes, as the next
    // pair shows.
    EXPECT_EQ(plat::FindFirstFile("\\dir\\*.bin", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat::FindFirstFile("\\nodir\\*.*", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileInToolRootTest, AttributesFoldersAndLinks) {
    root.WriteFile("f.txt", "x");
    // NORMAL stands for having no other attribute, so the value is compared whole and not tested
    // as a bit.
    EXPECT_EQ(plat::GetFileAttributes("\\f.txt"), plat::FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(plat::GetFileAttributes("\\missing"), plat::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(plat::GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_TRUE(plat::CreateDirectory("\\d"));
    EXPECT_FALSE(plat::CreateDirectory("\\d"));
    EXPECT_EQ(plat::GetLastError(), ERROR_ALREADY_EXISTS);
    // One level is made per call; the missing parent x is not created along the way.
    EXPECT_FALSE(plat::CreateDirectory("\\x\\y"));
    EXPECT_EQ(plat::GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(plat::GetFileAttributes("\\d"), plat::FILE_ATTRIBUTE_DIRECTORY);

    ::chmod(root.HostPath("f.txt").c_str(), 0444);
    // Without any write permission the file turns read-only, and that value takes the place of
    // NORMAL.
    EXPECT_EQ(plat::GetFileAttributes("\\f.txt"), plat::FILE_ATTRIBUTE_READONLY);

    ASSERT_EQ(::symlink(root.HostPath("d").c_str(), root.HostPath("link").c_str()), 0);
    // A link shows its target's folder attribute plus a mark of its own, by which a caller can
    // tell it from a real folder.
    EXPECT_EQ(plat::GetFileAttributes("\\link"), plat::FILE_ATTRIBUTE_DIRECTORY | plat::FILE_ATTRIBUTE_REPARSE_POINT);

    root.WriteFile("d/in.txt", "x");
    EXPECT_FALSE(plat::RemoveDirectory("\\d"));
    EXPECT_EQ(plat::GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(plat::DeleteFile("\\d\\in.txt"));
    EXPECT_FALSE(plat::DeleteFile("\\d\\in.txt"));
    EXPECT_EQ(plat::GetLastError(), ERROR_FILE_NOT_FOUND);
    // A name spelt in another case than on disk is found all the same.
    root.WriteFile("d/Other.TXT", "y");
    EXPECT_TRUE(plat::DeleteFile("\\D\\other.txt"));
    EXPECT_FALSE(root.Exists("d/Other.TXT"));
    // The folder is empty again by now; the link that still points at it does not hinder the
    // removal.
    EXPECT_TRUE(plat::RemoveDirectory("\\d"));
}

TEST_F(FileInToolRootTest, CopyFileReplacesButNeverEmptiesItsSource) {
    root.WriteFile("src.bin", "source data");
    // Longer than the source on purpose, 24 characters against 11: a copy that did not shorten the
    // target would leave the old tail behind.
    root.WriteFile("dst.bin", "older and longer content");
    ::chmod(root.HostPath("src.bin").c_str(), 0640);

    // With the last argument true an existing target is refused; with false it is replaced.
    EXPECT_FALSE(plat::CopyFile("\\src.bin", "\\dst.bin", true));
    EXPECT_EQ(plat::GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(plat::CopyFile("\\src.bin", "\\dst.bin", false));
    EXPECT_EQ(root.ReadFile("dst.bin"), "source data");
    struct stat s1, s2;
    ::stat(root.HostPath("src.bin").c_str(), &s1);
    ::stat(root.HostPath("dst.bin").c_str(), &s2);
    // The copy takes over the source's permissions and its modification time, the latter compared
    // in whole seconds.
    EXPECT_EQ(s2.st_mode & 0777, 0640u);
    EXPECT_EQ(s2.st_mtim.tv_sec, s1.st_mtim.tv_sec);

    // Names are matched regardless of case, so both paths mean one file. Emptying the target
    // before noticing this would lose the source, which is why the content is read back
    // afterwards.
    EXPECT_FALSE(plat::CopyFile("\\src.bin", "\\SRC.BIN", false));
    EXPECT_EQ(plat::GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(root.ReadFile("src.bin"), "source data");

    EXPECT_FALSE(plat::CopyFile("\\none.bin", "\\x.bin", false));
    EXPECT_EQ(plat::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileInToolRootTest, FullPathIsAbsoluteAndFolded) {
    // The single dot drops out and b is cancelled by the two dots after it, which leaves a and
    // c.txt below the tool root.
    EXPECT_EQ(plat::FullPath("\\a\\.\\b\\..\\c.txt"), root.Host() + "/a/c.txt");
    // A path with this drive letter loses the letter and is not placed under the tool root; the
    // trailing separator is kept.
    EXPECT_EQ(plat::FullPath("D:\\x\\"), "/x/");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // A relative path is joined to the current folder. If that folder is "/" it is left out, since
    // the join would otherwise expect two slashes at the start.
    EXPECT_EQ(plat::FullPath("rel\\f"), std::string(cwd == std::string("/") ? "" : cwd) + "/rel/f");
}
