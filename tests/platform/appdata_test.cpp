/*
 * Tests the application data helpers against real files in a temporary folder made afresh for each
 * test. They cover the choice of the data folder from the environment, which files ReadOwnedFile
 * refuses, and how file replacement treats content, permissions and durability. The durability
 * tests watch the calls beneath the helpers through a seam::Recorder, so they can ask what a power
 * cut would lose without causing one. Where a test prepares a file with Write, the Recorder is
 * created afterwards, so that the preparation leaves no marks of its own.
 */
#include "platform/appdata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/wintypes.h"
#include "tests/platform/SysCallSeam.h"
#include "tests/support/TempToolRoot.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable (nullptr: removes it) and restores it at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // Copied at once, since setenv may invalidate the pointer getenv returned. An unset
        // variable leaves m_saved empty, which the destructor tells apart from one set to an empty
        // string.
        if (const char* v = std::getenv(name)) m_saved = v;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_saved) ::setenv(m_name.c_str(), m_saved->c_str(), 1);
        else ::unsetenv(m_name.c_str());
    }
    // A copy would restore the variable a second time, at the end of its own life.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

class AppDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "station-appdata-XXXXXX").string();
        // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not report a failed removal by throwing out of TearDown.
        fs::remove_all(dir, ec);
    }
    std::string Write(const std::string& name, const std::string& content, mode_t mode) {
        const std::string p = dir + "/" + name;
        // The unnamed stream closes at the end of this statement, so the content is written before
        // chmod. Setting the mode last makes it exact whatever the umask, and lets a 0444 file be
        // filled first.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
        ::chmod(p.c_str(), mode);
        return p;
    }
    static std::string Read(const std::string& p) { return testsupport::ReadHostFile(p); }
    std::string dir;
};

TEST_F(AppDataTest, LocalAppDataFollowsXdgDataHomeElseTheHomeFolder) {
    ScopedEnv home("HOME", "/home/operator");
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/station/data/");
        // The trailing slash of the variable is dropped.
        EXPECT_EQ(plat::LocalAppDataDir(), "/srv/station/data");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
        EXPECT_EQ(plat::LocalAppDataDir(), "/home/operator/.local/share");
    }
    // The scoped settings above have been undone by now; this one covers the case of no variable
    // at all.
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(plat::LocalAppDataDir(), "/home/operator/.local/share");
}

TEST_F(AppDataTest, OnlyARegularFileOfThisUserThatNoOneElseCanWriteIsRead) {
    const std::string good = Write("good.ini", "[A]\r\nK=1\r\n", 0644);
    const std::string link = dir + "/link.ini";
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    const std::string fifo = dir + "/fifo.ini";
    // The pipe has no writer, so a blocking open for reading would hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        bool accepted;
        // A fragment looked for in the refusal text; accepted files have none to check.
        const char* reason;
    } cases[] = {
        {good, true, ""},
        {Write("private.ini", "x", 0600), true, ""},
        {Write("readonly.ini", "x", 0444), true, ""},
        {Write("group.ini", "x", 0664), false, "writable by group or others"},
        {Write("others.ini", "x", 0646), false, "writable by group or others"},
        {link, false, "is a link"},
        {fifo, false, "not a regular file"},  // opened without blocking
        {dir, false, "not a regular file"},
        {dir + "/missing.ini", false, "cannot be opened"},
    };
    for (const auto& tc : cases) {
        // A marker value: a refused read must leave the caller's string untouched.
        std::string content = "unchanged";
        std::string refusal;
        // Cleared before each case, so that an error found afterwards comes from this case and not
        // an earlier one.
        plat::SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(plat::ReadOwnedFile(tc.path, content, &refusal), tc.accepted) << tc.path;
        if (tc.accepted) {
            EXPECT_EQ(content, Read(tc.path)) << tc.path;
        } else {
            EXPECT_EQ(content, "unchanged") << tc.path;
            EXPECT_NE(refusal.find(tc.reason), std::string::npos) << tc.path << ": " << refusal;
            EXPECT_NE(plat::GetLastError(), ERROR_SUCCESS) << tc.path;
        }
    }
}

TEST_F(AppDataTest, AFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    // Mode 0644 is accepted for a file of one's own, as the "good.ini" case shows, so the owner is
    // what causes the refusal here.
    const std::string p = Write("foreign.ini", "x", 0644);
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    std::string content, refusal;
    EXPECT_FALSE(plat::ReadOwnedFile(p, content, &refusal));
    EXPECT_NE(refusal.find("another user"), std::string::npos) << refusal;
}

// Files replaced without waiting for the disk are what a power cut would lose
// until SyncFiles has synced them; a file whose sync fails is named as such
// and stays at risk.
TEST_F(AppDataTest, UnsyncedReplacementsAreDurableOnlyOnceSynced) {
    seam::Recorder rec;
    std::vector<std::string> files;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        files.push_back(dir + "/" + name);
        // Each file's content is its own name, which the check of files[0] below relies on.
        ASSERT_TRUE(plat::ReplaceFileContentUnsynced(files.back(), name));
    }
    // Files holding data not yet synced (the seam names a file by the path it
    // was written under, the scratch file renamed into place since).
    auto atRisk = [&] {
        std::size_t n = 0;
        // Unsynced ends folders with '/', so this counts files and leaves out the folder the
        // renames marked.
        for (const std::string& p : rec.Unsynced()) n += p.back() != '/' ? 1 : 0;
        return n;
    };
    EXPECT_EQ(atRisk(), 3u);

    // The seam matches the path the descriptor has at the time of the sync, so the final name is
    // used here even though the data was written under a scratch name.
    rec.FailNext(seam::Call::Fsync, EIO, "b.txt");
    std::vector<bool> synced;
    EXPECT_FALSE(plat::SyncFiles(files, &synced));
    // The failure of b.txt must not stop the work: c.txt comes after it and is still synced.
    EXPECT_EQ(synced, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(atRisk(), 1u);

    // The planned failure was used up by the first call, so the same list now succeeds and b.txt
    // loses its mark.
    EXPECT_TRUE(plat::SyncFiles(files, &synced));
    EXPECT_EQ(atRisk(), 0u);
    EXPECT_EQ(Read(files[0]), "a.txt");
    EXPECT_FALSE(plat::SyncFiles({dir + "/missing.txt"}, &synced));
    // The result vector held three entries before; it must come back with one for the single file
    // asked about.
    EXPECT_EQ(synced, std::vector<bool>{false});
}

// A synced replacement is on the disk when it returns: the new content and
// the rename that put it in place (the folder synced after it).
TEST_F(AppDataTest, ReplaceFileContentIsDurableWithItsRename) {
    const std::string p = Write("Setting.ini", "old", 0644);
    // Created after the old file is written, so that only the replacement's own writes and renames
    // can appear in Unsynced.
    seam::Recorder rec;
    ASSERT_TRUE(plat::ReplaceFileContent(p, "new"));
    // An empty list needs both syncs: the file's for its data, and the folder's after the rename
    // for its entry.
    EXPECT_EQ(rec.Unsynced(), std::vector<std::string>{}) << "a power cut now could bring the old file back";
    EXPECT_EQ(Read(p), "new");
}

TEST_F(AppDataTest, ReplaceFileContentSwapsTheWholeFileAndKeepsItsPermissions) {
    // The old content is longer than the new, so a file overwritten in place without being cut
    // would show a leftover tail. Mode 0600 differs from the 0644 expected of a new file below, so
    // kept permissions can be told from default ones.
    const std::string p = Write("Setting.ini", "old content that is longer", 0600);
    ASSERT_TRUE(plat::ReplaceFileContent(p, "new"));
    EXPECT_EQ(Read(p), "new");
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const std::string fresh = dir + "/fresh.ini";
    // Empty content must still create the file, and with no earlier file to copy from it gets mode
    // 0644.
    ASSERT_TRUE(plat::ReplaceFileContent(fresh, ""));
    EXPECT_TRUE(fs::is_regular_file(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A missing parent folder makes the call fail.
    EXPECT_FALSE(plat::ReplaceFileContent(dir + "/no/such/folder/x.ini", "x"));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    // The two are Setting.ini and fresh.ini; a scratch file left in this folder by either
    // replacement would raise the count.
    EXPECT_EQ(entries, 2);  // no scratch file left behind
}

}  // namespace
