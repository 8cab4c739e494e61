/*
 * Tests the lookup of a tool's temporary and state folders against real directories, modes and
 * links below a fresh scratch folder. The inputs are process-wide: the base and tool root given to
 * SetTempBase and SetToolRoot, and the environment variables in kVars. The fixture therefore saves
 * and unsets those variables before a test and puts them back afterwards, so that tests sharing a
 * process do not see each other's settings. Within a test the steps build on folders, variables
 * and checks left by earlier ones, so their order matters.
 */
#include "platform/tempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/path.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder and a clean slate: no override, no temp-related variables.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "station-tempdir-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer; afterwards tmpl holds the real path.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_scratch = tmpl;
        for (const char* name : kVars) {
            const char* v = std::getenv(name);
            // nullopt records that the variable was not set at all, which differs from set but
            // empty, and lets TearDown unset it again.
            m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
        plat::SetTempBase(std::string());
    }
    void TearDown() override {
        plat::SetTempBase(std::string());
        plat::SetToolRoot(std::string());
        for (const auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        // The error_code overloads do not throw, so a failed cleanup cannot break a test. Owner
        // rights come back first, because removal needs write and search permission on the folder.
        fs::permissions(m_scratch, fs::perms::owner_all, ec);
        fs::remove_all(m_scratch, ec);
    }
    std::string Scratch(const std::string& rel) const { return m_scratch + "/" + rel; }
    // lstat looks at a link itself, not at its target. The mask keeps the nine permission bits
    // plus setuid, setgid and sticky, at most 0xFFF, so the failure value 0xFFFF can never equal a
    // real mode.
    static unsigned Mode(const std::string& p) {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
    }

    static constexpr const char* kVars[] = {"STATION_TEMP_DIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME",
                                            "XDG_STATE_HOME"};
    std::string m_scratch;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace

TEST(TempToolDirName, ReversedFolderAndCutExecutableName) {
    // The folder name is reversed to "1noitatS". The executable name is cut one character before
    // the '.', "Tool.exe" to "Too", and then reversed to "ooT".
    EXPECT_EQ(plat::TempToolDirName("/opt/Station1", "Tool.exe"), "1noitatSooT");
    EXPECT_EQ(plat::TempToolDirName("/opt/Station1/", "Pelmora"), "1noitatSaromleP");  // no '.': whole name
    // The first '.' decides: it stands at index 1, so the cut leaves nothing of the name. Cutting
    // at the last '.' would leave "x." and give "ba.x".
    EXPECT_EQ(plat::TempToolDirName("/opt/ab", "x.y.z"), "ba");                        // cut before 'x'
}

TEST_F(TempDirTest, OverrideIsCreatedPrivateAndToolFolderFollowsTheNameRule) {
    // Neither a nor a/b exists yet, so the lookup has to create the parents as well.
    const std::string base = Scratch("a/b/base");
    // The trailing slash must not survive into the result, which is expected to have a single
    // slash before the tool folder.
    plat::SetTempBase(base + "/");
    plat::SetToolRoot(Scratch("Station1"));
    std::string dir, error;
    ASSERT_TRUE(plat::TempToolDir(dir, &error)) << error;
    const std::string exe = fs::path(plat::ExecutablePath()).filename().string();
    EXPECT_EQ(dir, base + "/" + plat::TempToolDirName(Scratch("Station1"), exe));
    EXPECT_EQ(Mode(base), 0700u);
    EXPECT_EQ(Mode(dir), 0700u);
}

// Each step adds a source that outranks those set before it and leaves the earlier ones in place,
// so every success also proves the precedence. From strongest to weakest: SetTempBase,
// STATION_TEMP_DIR, XDG_RUNTIME_DIR, XDG_CACHE_HOME, HOME.
TEST_F(TempDirTest, DefaultsInOrderRuntimeThenCacheThenHome) {
    std::string dir, error;
    ::setenv("HOME", Scratch("home").c_str(), 1);
    ASSERT_TRUE(plat::TempBase(dir, &error)) << error;
    // HOME gets ".cache/station" appended and XDG_CACHE_HOME just "station", while the runtime
    // folder and both overrides are used as they are.
    EXPECT_EQ(dir, Scratch("home/.cache/station"));
    EXPECT_EQ(Mode(dir), 0700u);

    ::setenv("XDG_CACHE_HOME", Scratch("cache").c_str(), 1);
    ASSERT_TRUE(plat::TempBase(dir, &error)) << error;
    EXPECT_EQ(dir, Scratch("cache/station"));

    // The runtime folder is the session's; it is used but never made here.
    ::setenv("XDG_RUNTIME_DIR", Scratch("run").c_str(), 1);
    // The cache folder of the previous step is still usable, yet the call fails: a missing runtime
    // folder is an error, not a reason to fall back to a weaker source.
    EXPECT_FALSE(plat::TempBase(dir, &error));
    EXPECT_FALSE(fs::exists(Scratch("run")));
    fs::create_directory(Scratch("run"));
    // The mode create_directory leaves depends on the umask, so it is set outright to keep the
    // check's outcome the same everywhere.
    fs::permissions(Scratch("run"), fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(plat::TempBase(dir, &error)) << error;
    EXPECT_EQ(dir, Scratch("run"));

    ::setenv("STATION_TEMP_DIR", Scratch("env").c_str(), 1);
    ASSERT_TRUE(plat::TempBase(dir, &error)) << error;
    EXPECT_EQ(dir, Scratch("env"));
    plat::SetTempBase(Scratch("call"));
    ASSERT_TRUE(plat::TempBase(dir, &error)) << error;
    EXPECT_EQ(dir, Scratch("call"));
}

TEST_F(TempDirTest, LinkIsRefused) {
    fs::create_directory(Scratch("real"));
    // The target is a private folder that would pass on its own, which leaves the link as the
    // reason for the refusal.
    fs::permissions(Scratch("real"), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(Scratch("real"), Scratch("link"));
    plat::SetTempBase(Scratch("link"));
    // A marker value: a failed lookup must leave the caller's path untouched.
    std::string dir = "unchanged", error;
    EXPECT_FALSE(plat::TempBase(dir, &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_EQ(dir, "unchanged");

    // A link planted where the tool folder goes is refused as well.
    plat::SetTempBase(Scratch("real"));
    plat::SetToolRoot(Scratch("Station1"));
    const std::string exe = fs::path(plat::ExecutablePath()).filename().string();
    // The link dangles, since "elsewhere" was never created. Finding it still absent at the end
    // proves that nothing was made through the link.
    fs::create_directory_symlink(Scratch("elsewhere"),
                                 Scratch("real/" + plat::TempToolDirName(Scratch("Station1"), exe)));
    EXPECT_FALSE(plat::TempToolDir(dir, &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(Scratch("elsewhere")));
}

// What counts is the write bit: 0700 and 0755 pass although others may read the latter, while
// 0720, 0702 and 0777 are refused.
TEST_F(TempDirTest, FolderWritableByOthersIsRefused) {
    struct Case {
        fs::perms perms;
        bool accepted;
    };
    const Case cases[] = {
        {fs::perms::owner_all, true},
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
             fs::perms::others_exec,
         true},
        {fs::perms::owner_all | fs::perms::group_write, false},
        {fs::perms::owner_all | fs::perms::others_write, false},
        {fs::perms::all, false},
    };
    fs::create_directory(Scratch("base"));
    plat::SetTempBase(Scratch("base"));
    for (const auto& c : cases) {
        // One folder serves all cases, with the accepted modes first, so a verdict remembered from
        // them would wrongly let 0720 through.
        fs::permissions(Scratch("base"), c.perms, fs::perm_options::replace);
        std::string dir, error;
        EXPECT_EQ(plat::TempBase(dir, &error), c.accepted) << std::oct << Mode(Scratch("base")) << " " << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("writable by group or others"), std::string::npos) << error;
        }
    }
}

TEST_F(TempDirTest, FolderOfAnotherUserOrAFileIsRefused) {
    std::string dir, error;
    std::string foreign = "/";  // owned by root
    // For root, "/" would be its own folder, so a folder is handed to user 65534 instead. Only a
    // privileged process may chown like this, hence the split.
    if (::geteuid() == 0) {
        foreign = Scratch("foreign");
        fs::create_directory(foreign);
        fs::permissions(foreign, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    EXPECT_FALSE(plat::CheckPrivateDir(foreign, &error));
    EXPECT_NE(error.find("owned by another user"), std::string::npos) << error;

    std::FILE* f = std::fopen(Scratch("file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    plat::SetTempBase(Scratch("file"));
    EXPECT_FALSE(plat::TempBase(dir, &error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

TEST_F(TempDirTest, StateFolderBelowXdgStateOrHomeAndCheckedAtBothLevels) {
    plat::SetToolRoot(Scratch("Station1"));
    const std::string name =
        plat::TempToolDirName(Scratch("Station1"), fs::path(plat::ExecutablePath()).filename().string());
    std::string dir, error;
    ::setenv("HOME", Scratch("home").c_str(), 1);
    ::setenv("XDG_STATE_HOME", "relative", 1);
    // A relative XDG_STATE_HOME is passed over rather than resolved against the working directory,
    // so the path comes from HOME.
    ASSERT_TRUE(plat::StateToolDir(dir, &error)) << error;
    EXPECT_EQ(dir, Scratch("home/.local/state/station/") + name);
    ::setenv("XDG_STATE_HOME", Scratch("state").c_str(), 1);
    ASSERT_TRUE(plat::StateToolDir(dir, &error)) << error;
    EXPECT_EQ(dir, Scratch("state/station/") + name);
    EXPECT_EQ(Mode(Scratch("state/station")), 0700u);
    EXPECT_EQ(Mode(dir), 0700u);

    // The tool's folder opened up, or replaced by a link: refused.
    fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    EXPECT_FALSE(plat::StateToolDir(dir, &error));
    EXPECT_NE(error.find("writable by group or others"), std::string::npos) << error;
    // The folder is empty, so remove succeeds, and it must go first because a link cannot be
    // created over an existing name.
    fs::remove(Scratch("state/station/") + name);
    fs::create_directory_symlink(Scratch("home"), Scratch("state/station/") + name);
    EXPECT_FALSE(plat::StateToolDir(dir, &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    // So is an opened-up station level.
    fs::permissions(Scratch("state/station"), fs::perms::all, fs::perm_options::replace);
    fs::remove(Scratch("state/station/") + name);
    // The tool folder is gone by now and its parent is open to others. The call has to refuse at
    // the parent, before making anything inside it.
    EXPECT_FALSE(plat::StateToolDir(dir, &error));
    EXPECT_FALSE(fs::exists(Scratch("state/station/") + name));
}

// The tool folder is looked up at every settings read, and after the first
// full check only the folder itself is looked at: what may happen to it in
// between is still caught.
TEST_F(TempDirTest, ToolFolderChangedAfterItsCheckIsMadeAgainOrRefused) {
    plat::SetTempBase(Scratch("base"));
    plat::SetToolRoot(Scratch("Station1"));
    std::string dir, error;
    ASSERT_TRUE(plat::TempToolDir(dir, &error)) << error;
    // Kept apart because dir is passed to every later lookup as its output.
    const std::string tool = dir;

    fs::remove_all(tool);  // removed: made again
    ASSERT_TRUE(plat::TempToolDir(dir, &error)) << error;
    EXPECT_EQ(dir, tool);
    EXPECT_EQ(Mode(tool), 0700u);

    fs::permissions(tool, fs::perms::all, fs::perm_options::replace);  // opened to others
    EXPECT_FALSE(plat::TempToolDir(dir, &error));
    EXPECT_NE(error.find("writable by group or others"), std::string::npos) << error;

    fs::remove_all(tool);  // a link in its place
    fs::create_directory(Scratch("elsewhere"));
    fs::create_directory_symlink(Scratch("elsewhere"), tool);
    EXPECT_FALSE(plat::TempToolDir(dir, &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;

    // Another base leads to another folder, checked from the base down.
    fs::create_directory(Scratch("open"));
    fs::permissions(Scratch("open"), fs::perms::all, fs::perm_options::replace);
    // The new base is open and holds no tool folder yet, so the refusal must come from the base;
    // the check passed under the old base must not carry over.
    plat::SetTempBase(Scratch("open"));
    EXPECT_FALSE(plat::TempToolDir(dir, &error));
    EXPECT_NE(error.find("writable by group or others"), std::string::npos) << error;
}
