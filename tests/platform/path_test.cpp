#include "platform/path.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempToolRoot.h"
#include "tests/support/UnderSanitizer.h"

using testsupport::ToolRootTest;
// A suite name of this file's own over the shared fixture.
class PathInToolRootTest : public ToolRootTest {};

TEST(StationPath, AbsoluteForms) {
    EXPECT_TRUE(plat::IsAbsoluteStationPath("D:\\data"));
    EXPECT_TRUE(plat::IsAbsoluteStationPath("/opt/tool"));
    EXPECT_FALSE(plat::IsAbsoluteStationPath("\\UI_3\\a.ini"));
    EXPECT_FALSE(plat::IsAbsoluteStationPath("UI_3\\a.ini"));
    EXPECT_FALSE(plat::IsAbsoluteStationPath(""));
}

TEST_F(PathInToolRootTest, RootOverrideAndLeadingBackslash) {
    EXPECT_EQ(plat::ToolRoot(), root.Host());
    EXPECT_EQ(plat::ToHostPath("\\UI_3\\log\\"), root.Host() + "/UI_3/log/");
    EXPECT_EQ(plat::ToHostPath(root.Host() + "\\UI_3\\\\a.ini"), root.Host() + "/UI_3/a.ini");
}

TEST(StationPath, DriveLetterSitsAtHostRoot) {
    EXPECT_EQ(plat::ToHostPath("D:\\data\\x.bin"), "/data/x.bin");
    EXPECT_EQ(plat::ToHostPath("D:"), "/");
}

TEST_F(PathInToolRootTest, ResolvesExistingComponentsWithoutRegardToCase) {
    root.WriteFile("ssd/conf/Setting/PrivateCfg.ini", "x");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\Conf\\setting\\privatecfg.ini"),
              root.Host() + "/ssd/conf/Setting/PrivateCfg.ini");
    // A missing tail keeps its spelling below the last component that exists.
    EXPECT_EQ(plat::ToHostPath("\\SSD\\CONF\\New\\File.ini"), root.Host() + "/ssd/conf/New/File.ini");
}

// Folders that differ only in case stand side by side here: a path reaches
// the file in whichever of them holds it, as the one folder would.
TEST_F(PathInToolRootTest, CaseTwinFoldersAreSearchedForTheRestOfThePath) {
    root.WriteFile("public/dll/release/scan/libA.so", "x");
    root.WriteFile("public/DLL/Release/libK.so", "x");
    root.WriteFile("public/DLL/Release/ThreadManage/libT.so", "x");
    for (int again = 0; again < 2; ++again) {  // the second time from what was kept
        EXPECT_EQ(plat::ToHostPath("\\Public\\Dll\\Release\\libK.so"), root.Host() + "/public/DLL/Release/libK.so");
        EXPECT_EQ(plat::ToHostPath("\\Public\\Dll\\Release\\scan\\libA.so"),
                  root.Host() + "/public/dll/release/scan/libA.so");
        EXPECT_EQ(plat::ToHostPath("\\PUBLIC\\dll\\Release\\threadmanage\\libT.so"),
                  root.Host() + "/public/DLL/Release/ThreadManage/libT.so");
    }
    // Nothing holds it: the walk's answer, the tail as asked.
    std::string const none = plat::ToHostPath("\\Public\\Dll\\Release\\libNone.so");
    EXPECT_TRUE(none == root.Host() + "/public/dll/release/libNone.so" ||
                none == root.Host() + "/public/DLL/Release/libNone.so")
        << none;
}

TEST_F(PathInToolRootTest, EnvironmentIsOverriddenByCall) {
    // The call made by the fixture wins over STATION_TOOL_ROOT.
    ::setenv("STATION_TOOL_ROOT", "/nonexistent-root", 1);
    EXPECT_EQ(plat::ToolRoot(), root.Host());
    ::unsetenv("STATION_TOOL_ROOT");
}

// Folder listings are kept between lookups: what changes in a folder after it
// was listed (renames, new and removed entries) must show at the next lookup.
TEST_F(PathInToolRootTest, CaseLookupsSeeFolderChangesAfterTheFolderWasListed) {
    root.WriteFile("ssd/conf/Setting/PrivateCfg.ini", "x");
    const std::string setting = root.Host() + "/ssd/conf/Setting";
    // Past the file systems' time step, so that the listings are kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\privatecfg.ini"), setting + "/PrivateCfg.ini");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\extra.ini"), setting + "/extra.ini");

    ASSERT_EQ(::rename((setting + "/PrivateCfg.ini").c_str(), (setting + "/PRIVATECFG.INI").c_str()), 0);
    root.WriteFile("ssd/conf/Setting/Extra.INI", "y");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\privatecfg.ini"), setting + "/PRIVATECFG.INI");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\extra.ini"), setting + "/Extra.INI");
    ASSERT_EQ(::unlink((setting + "/Extra.INI").c_str()), 0);
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\extra.ini"), setting + "/extra.ini");
    // A name found once is not kept against the disk: the exact spelling,
    // once it exists, and a renamed folder on the way are found.
    root.WriteFile("ssd/conf/Setting/privatecfg.ini", "z");
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\privatecfg.ini"), setting + "/privatecfg.ini");
    ASSERT_EQ(::unlink((setting + "/privatecfg.ini").c_str()), 0);
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\privatecfg.ini"), setting + "/PRIVATECFG.INI");
    ASSERT_EQ(::rename(setting.c_str(), (root.Host() + "/ssd/conf/SETTING").c_str()), 0);
    EXPECT_EQ(plat::ToHostPath("\\ssd\\conf\\setting\\privatecfg.ini"),
              root.Host() + "/ssd/conf/SETTING/PRIVATECFG.INI");
}

namespace {

void Touch(const std::string& hostPath) {
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << hostPath;
    ::close(fd);
}

}  // namespace

// A folder being written to, as a dump fills a log folder, is looked up again
// and again without a pause: whatever was made or removed in it before a
// lookup shows in it at once, whoever made it.
TEST_F(PathInToolRootTest, CaseLookupsFollowAFolderBeingWritten) {
    root.WriteFile("log/first.bin", "x");
    const std::string log = root.Host() + "/log";
    EXPECT_EQ(plat::ToHostPath("\\log\\new.bin"), log + "/new.bin");
    Touch(log + "/New.BIN");
    EXPECT_EQ(plat::ToHostPath("\\log\\new.bin"), log + "/New.BIN");
    ASSERT_EQ(::unlink((log + "/New.BIN").c_str()), 0);
    EXPECT_EQ(plat::ToHostPath("\\log\\new.bin"), log + "/new.bin");

    // A file moved in under another name, and one moved out.
    Touch(log + "/x.tmp");
    EXPECT_EQ(plat::ToHostPath("\\log\\X.TMP"), log + "/x.tmp");
    ASSERT_EQ(::rename((log + "/x.tmp").c_str(), (log + "/Target.Ini").c_str()), 0);
    EXPECT_EQ(plat::ToHostPath("\\log\\target.ini"), log + "/Target.Ini");
    EXPECT_EQ(plat::ToHostPath("\\log\\X.TMP"), log + "/X.TMP");

    // Two spellings of one name: either is found, and once it goes, the other.
    Touch(log + "/Twice.txt");
    Touch(log + "/TWICE.txt");
    const std::string one = plat::ToHostPath("\\log\\twice.txt");
    ASSERT_TRUE(one == log + "/Twice.txt" || one == log + "/TWICE.txt") << one;
    ASSERT_EQ(::unlink(one.c_str()), 0);
    const std::string other = one == log + "/Twice.txt" ? log + "/TWICE.txt" : log + "/Twice.txt";
    EXPECT_EQ(plat::ToHostPath("\\log\\twice.txt"), other);

    // The folder replaced by another of the same name.
    ASSERT_EQ(::rename(log.c_str(), (root.Host() + "/old-log").c_str()), 0);
    ASSERT_EQ(::mkdir(log.c_str(), 0755), 0);
    Touch(log + "/Other.bin");
    EXPECT_EQ(plat::ToHostPath("\\log\\other.bin"), log + "/Other.bin");
    EXPECT_EQ(plat::ToHostPath("\\log\\target.ini"), log + "/target.ini");
}

// Ports make files in one folder at once: each port's lookup sees every file
// made before it, whichever thread made it.
TEST_F(PathInToolRootTest, CaseLookupsSeeFilesOtherThreadsJustMade) {
    root.WriteFile("shared/seed.bin", "x");
    const std::string dir = root.Host() + "/shared";
    constexpr int kThreads = 8;
    constexpr int kFiles = 40;
    auto spelt = [](int t, int i) { return "Port" + std::to_string(t) + "_File" + std::to_string(i) + ".Bin"; };
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::array<std::atomic<int>, kThreads> made{};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                // The name is looked up before it exists, as a new file is.
                if (plat::ToHostPath("\\shared\\" + lower(spelt(t, i))) != dir + "/" + lower(spelt(t, i))) ++wrong;
                const int fd = ::open((dir + "/" + spelt(t, i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0) {
                    ++wrong;
                    return;
                }
                ::close(fd);
                made[t].store(i + 1, std::memory_order_release);
                for (int u = 0; u < kThreads; ++u) {
                    const int n = made[u].load(std::memory_order_acquire);
                    if (n == 0) continue;
                    const std::string name = spelt(u, n - 1);
                    if (plat::ToHostPath("\\shared\\" + lower(name)) != dir + "/" + name) ++wrong;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

#ifndef STATION_UNDER_SANITIZER
namespace {

// The folders opened for reading while a test counts them.
std::atomic<bool> g_countFolderReads{false};
std::mutex g_folderReadsMutex;
std::vector<std::string> g_folderReads;

}  // namespace

// In the place of the C library's for the station's code in this program: it
// notes the folder while a test counts, then opens it as the library does.
extern "C" __attribute__((visibility("default"))) DIR* opendir(const char* name) {
    using Fn = DIR* (*)(const char*);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "opendir"));
    if (g_countFolderReads.load() && name != nullptr) {
        std::lock_guard<std::mutex> lock(g_folderReadsMutex);
        g_folderReads.emplace_back(name);
    }
    return real(name);
}
#endif

// A path missing in every spelling (a log nobody made, looked for at each
// line) is searched for below every folder of it in all their spellings: the
// folders are read once while they stay as they were, not at each lookup, and
// the file is found once it is made.
TEST_F(PathInToolRootTest, APathMissingInEverySpellingReadsItsFoldersOnce) {
#ifdef STATION_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers take the folder calls themselves";
#else
    root.WriteFile("log/other.txt", "x");
    // Past the file systems' time step, so that the listings are kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const std::string asked = "\\Log\\debuglog.txt";
    EXPECT_EQ(plat::ToHostPath(asked), root.Host() + "/log/debuglog.txt");
    {
        std::lock_guard<std::mutex> lock(g_folderReadsMutex);
        g_folderReads.clear();
    }
    g_countFolderReads = true;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plat::ToHostPath(asked), root.Host() + "/log/debuglog.txt");
    g_countFolderReads = false;
    {
        // Only the tool root's own folders stay as they were: the shared
        // temporary folder above it changes while other tests make their
        // roots there, and is then rightly read again.
        std::lock_guard<std::mutex> lock(g_folderReadsMutex);
        std::string list;
        for (const std::string& f : g_folderReads)
            if (f.rfind(root.Host(), 0) == 0) list += f + "\n";
        EXPECT_TRUE(list.empty()) << "read again:\n" << list;
    }
    root.WriteFile("log/DebugLog.txt", "y");
    EXPECT_EQ(plat::ToHostPath(asked), root.Host() + "/log/DebugLog.txt");
#endif
}
