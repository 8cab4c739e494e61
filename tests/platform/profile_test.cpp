#include "platform/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempToolRoot.h"

using testsupport::ToolRootTest;

namespace {

std::string Get(const std::string& file, const std::string& section, const std::string& key,
                const std::string& def = "<def>") {
    char buf[512];
    plat::GetPrivateProfileString(section, key, def, buf, sizeof buf, file);
    return buf;
}

std::vector<std::string> List(const char* buf) {
    std::vector<std::string> out;
    for (const char* p = buf; *p; p += out.back().size() + 1) out.emplace_back(p);
    return out;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Rewrites a file in place (same inode), as an editor or another tool might.
void RewriteInPlace(const std::string& host, const std::string& content) {
    int fd = ::open(host.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

const char kSample[] =
    "\xEF\xBB\xBF"
    "orphan=before any section\r\n"
    "[General]\r\n"
    "  Name =  Station One  \r\n"
    "; Name=commented out\r\n"
    "name=second wins not\r\n"
    "Empty=\r\n"
    "Quoted=\"a b\"\r\n"
    "Expr=a=b=c\r\n"
    "Bare line\r\n"
    "\r\n"
    "[ Spaced Section ]\r\n"
    "KEY =1\r\n"
    "[general]\r\n"
    "Late=from the second [General]\r\n"
    "Name=not this one\r\n";

}  // namespace

TEST_F(ToolRootTest, ReadsNamesWithoutCaseAndBlanksFirstKeyWins) {
    root.WriteFile("s.ini", kSample);
    const std::string f = "\\s.ini";
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"General", "Name", "Station One"},
        {"GENERAL", " name ", "Station One"},
        {"General", "Empty", ""},
        {"General", "Quoted", "\"a b\""},
        {"General", "Expr", "a=b=c"},
        {"General", "Bare line", ""},
        {"General", "Late", "from the second [General]"},
        {"Spaced Section", "key", "1"},
        {"General", "orphan", "<def>"},
        {"General", "Missing", "<def>"},
        {"Missing", "Name", "<def>"},
        {"General", "; Name", "<def>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Get(f, c.section, c.key), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(Get("\\none.ini", "General", "Name"), "<def>");
}

TEST_F(ToolRootTest, ValueBufferIsCutAndCounted) {
    root.WriteFile("s.ini", "[S]\nk=0123456789\n");
    char buf[5];
    EXPECT_EQ(plat::GetPrivateProfileString("S", "k", "", buf, sizeof buf, "\\s.ini"), 4u);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(plat::GetPrivateProfileString("S", "none", "default", buf, sizeof buf, "\\s.ini"), 4u);
    EXPECT_STREQ(buf, "defa");
}

TEST_F(ToolRootTest, SectionAndNameListsAndTheirOverflow) {
    root.WriteFile("s.ini", kSample);
    char buf[256];
    DWORD n = plat::GetPrivateProfileSection("general", buf, sizeof buf, "\\s.ini");
    std::vector<std::string> lines = List(buf);
    EXPECT_EQ(lines, (std::vector<std::string>{"Name=Station One", "name=second wins not", "Empty=",
                                               "Quoted=\"a b\"", "Expr=a=b=c", "Bare line",
                                               "Late=from the second [General]", "Name=not this one"}));
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size() + 1;
    EXPECT_EQ(n, total);

    n = plat::GetPrivateProfileSectionNames(buf, sizeof buf, "\\s.ini");
    EXPECT_EQ(List(buf), (std::vector<std::string>{"General", "Spaced Section"}));
    EXPECT_EQ(n, 8u + 15u);

    // Too small: what fits, two NULs, size - 2.
    char small[12];
    EXPECT_EQ(plat::GetPrivateProfileSection("General", small, sizeof small, "\\s.ini"), 10u);
    EXPECT_EQ(std::string(small, 12), std::string("Name=Stati\0\0", 12));
    EXPECT_EQ(plat::GetPrivateProfileSectionNames(small, 10, "\\s.ini"), 8u);
    EXPECT_EQ(std::string(small, 10), std::string("General\0\0\0", 10));

    EXPECT_EQ(plat::GetPrivateProfileSection("none", buf, sizeof buf, "\\s.ini"), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(plat::GetPrivateProfileSectionNames(buf, sizeof buf, "\\none.ini"), 0u);
}

TEST_F(ToolRootTest, WriteKeepsEveryOtherByteOfTheFile) {
    const std::string before =
        "; station settings\r\n"
        "[A]\r\n"
        "  Key = old   \r\n"
        "Other=1\r\n"
        "\r\n"
        "; B follows\r\n"
        "[B]\r\n"
        "x=y";
    root.WriteFile("w.ini", before);
    const std::string f = "\\w.ini";
    ASSERT_TRUE(plat::WritePrivateProfileString("a", "KEY", "new value", f));
    ASSERT_TRUE(plat::WritePrivateProfileString("A", "Added", "2", f));
    ASSERT_TRUE(plat::WritePrivateProfileString("B", "z", "3", f));
    ASSERT_TRUE(plat::WritePrivateProfileString("C", "k", "v", f));
    EXPECT_EQ(root.ReadFile("w.ini"),
              "; station settings\r\n"
              "[A]\r\n"
              "  Key = new value\r\n"
              "Other=1\r\n"
              "Added=2\r\n"
              "\r\n"
              "; B follows\r\n"
              "[B]\r\n"
              "x=y\r\n"
              "z=3\r\n"
              "\r\n"
              "[C]\r\n"
              "k=v\r\n");
    EXPECT_EQ(Get(f, "A", "key"), "new value");
}

TEST_F(ToolRootTest, WriteFollowsTheFileLineEndingsAndCreatesFiles) {
    root.WriteFile("lf.ini", "[S]\nk=1\n");
    ASSERT_TRUE(plat::WritePrivateProfileString("S", "j", "2", "\\lf.ini"));
    EXPECT_EQ(root.ReadFile("lf.ini"), "[S]\nk=1\nj=2\n");

    ASSERT_TRUE(plat::WritePrivateProfileString("S", "k", "v", "\\new.ini"));
    EXPECT_EQ(root.ReadFile("new.ini"), "[S]\r\nk=v\r\n");

    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "v", "\\nofolder\\x.ini"));
    EXPECT_EQ(plat::GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(root.Exists("nofolder"));
}

TEST_F(ToolRootTest, WritesThatWouldBreakTheFileAreRefused) {
    root.WriteFile("w.ini", "[S]\r\nk=1\r\n");
    const char* bad[][3] = {{"S", "k", "1\r\n[X]\r\ny=2"}, {"S\n", "k", "1"}, {"S", "a=b", "1"},
                            {"S", ";k", "1"},             {"S", "[k", "1"}};
    for (const auto& b : bad) {
        EXPECT_FALSE(plat::WritePrivateProfileString(b[0], b[1], b[2], "\\w.ini")) << b[1];
        EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(root.ReadFile("w.ini"), "[S]\r\nk=1\r\n");
}

TEST_F(ToolRootTest, WriteReplacesTheFileAtomicallyAndKeepsItsMode) {
    const std::string host = root.WriteFile("cfg/w.ini", "[S]\nk=1\n");
    ::chmod(host.c_str(), 0640);
    struct stat st1, st2;
    ::stat(host.c_str(), &st1);
    ASSERT_TRUE(plat::WritePrivateProfileString("S", "k", "2", "\\cfg\\w.ini"));
    ::stat(host.c_str(), &st2);
    EXPECT_NE(st1.st_ino, st2.st_ino);  // a new file renamed into place
    EXPECT_EQ(st2.st_mode & 07777, 0640u);
    EXPECT_EQ(FolderEntries(root.HostPath("cfg")), std::vector<std::string>{"w.ini"});

    // Readers running beside a writer see the old file or the new one, never a part.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            if (Get("\\cfg\\w.ini", "S", "k") == "<def>") ++torn;
        }
    });
    for (int i = 0; i < 200; ++i) plat::WritePrivateProfileString("S", "n" + std::to_string(i), "v", "\\cfg\\w.ini");
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(ToolRootTest, WriteToAReadOnlyFileIsRefused) {
    const std::string host = root.WriteFile("ro.ini", "[S]\nk=1\n");
    ::chmod(host.c_str(), 0444);
    auto tryWrite = [] {
        return !plat::WritePrivateProfileString("S", "k", "2", "\\ro.ini") &&
               plat::GetLastError() == ERROR_ACCESS_DENIED;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(tryWrite());
    } else {
        // Root may write any file: the attempt is made as an ordinary user,
        // who could replace the file in its folder but may not write the file.
        ::chmod(root.Host().c_str(), 0777);
        pid_t pid = ::fork();
        if (pid == 0) {
            bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            ::_exit(dropped && tryWrite() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(root.ReadFile("ro.ini"), "[S]\nk=1\n");
}

TEST_F(ToolRootTest, ConcurrentWritersOfOneFileLoseNothing) {
    root.WriteFile("c.ini", "[S]\r\n");
    const std::string f = "\\c.ini";
    constexpr int kKeys = 60;
    auto writeKeys = [&](const std::string& prefix) {
        bool ok = true;
        for (int i = 0; i < kKeys; ++i) ok &= plat::WritePrivateProfileString("S", prefix + std::to_string(i), "v", f);
        return ok;
    };
    std::vector<pid_t> children;
    for (const char* prefix : {"p1_", "p2_"}) {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(writeKeys(prefix) ? 0 : 1);
        children.push_back(pid);
    }
    std::thread t1([&] { EXPECT_TRUE(writeKeys("t1_")); });
    std::thread t2([&] { EXPECT_TRUE(writeKeys("t2_")); });
    t1.join();
    t2.join();
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const char* prefix : {"p1_", "p2_", "t1_", "t2_"})
        for (int i = 0; i < kKeys; ++i) EXPECT_EQ(Get(f, "S", prefix + std::to_string(i)), "v") << prefix << i;
}

TEST_F(ToolRootTest, ReadSeesAChangeMadeBesideItWithinTheSameSecond) {
    const std::string host = root.WriteFile("x.ini", "[S]\nk=1\n");
    // Make the file old enough for its parse to be kept.
    struct timespec old[2] = {{std::time(nullptr) - 100, 0}, {std::time(nullptr) - 100, 0}};
    ::utimensat(AT_FDCWD, host.c_str(), old, 0);
    ::sleep(1);  // the change time, which cannot be set back, must age too
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "1");
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "1");

    // Same inode, same size, and the last write time put back: only the
    // change time differs.
    RewriteInPlace(host, "[S]\nk=2\n");
    ::utimensat(AT_FDCWD, host.c_str(), old, 0);
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "2");

    // Two rewrites of equal size in quick succession.
    RewriteInPlace(host, "[S]\nk=3\n");
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "3");
    RewriteInPlace(host, "[S]\nk=4\n");
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "4");

    // Another process changes it.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(plat::WritePrivateProfileString("S", "k", "5", "\\x.ini") ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "5");

    ::unlink(host.c_str());
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "<def>");
}
