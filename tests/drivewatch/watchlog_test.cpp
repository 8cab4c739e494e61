/*
 * Runs CWatchLog against a temporary tool root and compares what reaches the day's file and the
 * monitor's datagram socket with the expected text. Each test hands the log a clock as a lambda,
 * so stamps and file names are fixed. The log stores its text complemented, so expectations pass
 * plain lines through ComplementText, and the thread test applies the same function to read the
 * file back. The fixture points XDG_STATE_HOME into the temporary root before a test binds its
 * socket there, and puts the variable back afterwards.
 */
#include "drivewatch/WatchLog.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/heldappend.h"
#include "platform/tempdir.h"
#include "tests/support/TempToolRoot.h"

using drivewatch::CWatchLog;

namespace {

// std::tm counts years from 1900 and months from 0, so At(2026, 12, 14, ...) stores tm_year 126
// and tm_mon 11. The weekday and day of the year stay zero.
std::tm At(int year, int month, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

// A tool root with its log folder, a state folder of its own, and a monitor
// socket that reads only when asked.
class WatchLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* prev = std::getenv("XDG_STATE_HOME");
        if (prev) savedState = prev;
        ::setenv("XDG_STATE_HOME", (root.Host() + "/state").c_str(), 1);
        // The log does not create this folder itself: without it a write fails, which a test below
        // relies on.
        std::filesystem::create_directories(root.HostPath("log"));
    }
    void TearDown() override {
        if (monitor >= 0) ::close(monitor);
        if (savedState) ::setenv("XDG_STATE_HOME", savedState->c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
    }
    // Call this before the first write whose datagram is to be checked. The ASSERT macros return
    // from the function, which is why it has to be void.
    void OpenMonitor() {
        std::string dir, error;
        ASSERT_TRUE(plat::StateToolDir(dir, &error)) << error;
        monitor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = dir + "/" + drivewatch::kLogMonitorSocket;
        // Strictly less, because the copy below takes size() + 1 bytes to bring the closing zero
        // along.
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(monitor, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        ::chmod(path.c_str(), 0600);
    }
    // The next datagram, or nothing when none waits.
    std::optional<std::string> Received() {
        char buf[4096];
        // MSG_DONTWAIT makes an empty queue return -1 at once instead of blocking the test. The
        // length counts a zero byte at the end, so the returned string keeps it.
        ssize_t n = ::recv(monitor, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(n));
    }

    testsupport::TempToolRoot root;
    std::optional<std::string> savedState;
    // -1 means no socket is open. A test that closes the socket itself must set this back, or
    // TearDown closes the same number a second time.
    int monitor = -1;
};

TEST_F(WatchLogTest, LinesAreStampedComplementedAndSentWithTheirZero) {
    OpenMonitor();
    CWatchLog log([] { return At(2026, 12, 14, 9, 5, 7); });
    ASSERT_TRUE(log.WriteInfoLog("RefreshDiskProc", 12, "found 3"));
    ASSERT_TRUE(log.WriteErrorLog("ToStrID", -5, "In Flash.ini Cant find Flash ID:98DE98927257"));
    // The number is padded with zeros to five characters and a minus sign takes one of them: 12
    // gives 00012, -5 gives -0005.
    const std::string first = "[09:05:07]RefreshDiskProc [I](00012) found 3\n";
    const std::string second = "[09:05:07]ToStrID [E](-0005) In Flash.ini Cant find Flash ID:98DE98927257\n";
    EXPECT_EQ(root.ReadFile("log/20261214.log"), CWatchLog::ComplementText(first + second));
    // The newline is complemented as well: 0x0A becomes 0xF5.
    EXPECT_EQ(CWatchLog::ComplementText(first).back(), '\xF5');
    // One datagram per line, ending in a plain zero byte that is not complemented and does not
    // appear in the file.
    EXPECT_EQ(Received(), CWatchLog::ComplementText(first) + std::string(1, '\0'));
    EXPECT_EQ(Received(), CWatchLog::ComplementText(second) + std::string(1, '\0'));
}

TEST_F(WatchLogTest, WithoutLogFolderNothingIsWrittenOrSentAndWithoutMonitorTheFileStillIs) {
    OpenMonitor();
    // remove() takes away only an empty folder, so this has to come before the first successful
    // write.
    std::filesystem::remove(root.HostPath("log"));
    CWatchLog log([] { return At(2026, 12, 14, 9, 0, 0); });
    EXPECT_FALSE(log.WriteInfoLog("f", 1, "lost"));
    EXPECT_FALSE(root.Exists("log"));
    EXPECT_FALSE(Received().has_value());

    ::close(monitor);
    monitor = -1;
    std::filesystem::create_directories(root.HostPath("log"));
    // The same log object works again once the folder is back.
    EXPECT_TRUE(log.WriteInfoLog("f", 1, "kept"));
    EXPECT_EQ(root.ReadFile("log/20261214.log"), CWatchLog::ComplementText("[09:00:00]f [I](00001) kept\n"));
}

TEST_F(WatchLogTest, MidnightStartsTheNextDaysFile) {
    int calls = 0;
    // This clock advances by being asked: calls 0 and 1 give the last second of the year, later
    // ones midnight. The expected files hold only if each write asks for the time exactly once.
    CWatchLog log([&calls] { return calls++ < 2 ? At(2026, 12, 31, 23, 59, 59) : At(2027, 1, 1, 0, 0, 0); });
    // The counter belongs to the class, not to this log, so only its growth is compared.
    const unsigned long opensBefore = plat::HeldAppendFile::Opens();
    ASSERT_TRUE(log.WriteInfoLog("f", 1, "before"));
    ASSERT_TRUE(log.WriteInfoLog("f", 1, "before"));
    ASSERT_TRUE(log.WriteInfoLog("f", 2, "after"));
    ASSERT_TRUE(log.WriteInfoLog("f", 2, "after"));
    // Each day's file is opened once, not for every line.
    EXPECT_EQ(plat::HeldAppendFile::Opens() - opensBefore, 2u);
    EXPECT_EQ(root.ReadFile("log/20261231.log"), CWatchLog::ComplementText("[23:59:59]f [I](00001) before\n"
                                                                          "[23:59:59]f [I](00001) before\n"));
    EXPECT_EQ(root.ReadFile("log/20270101.log"), CWatchLog::ComplementText("[00:00:00]f [I](00002) after\n"
                                                                          "[00:00:00]f [I](00002) after\n"));
}

TEST_F(WatchLogTest, ThreadsLoseNoLineAndAMonitorThatNeverReadsHoldsNoneUp) {
    OpenMonitor();  // never read: its queue fills after a few lines
    constexpr int kThreads = 8, kLines = 1000;
    CWatchLog log([] { return At(2026, 12, 14, 12, 0, 0); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.WriteInfoLog("T" + std::to_string(t), t, "line " + std::to_string(i) + std::string(40, 'x'));
        });
    }
    for (auto& th : threads) th.join();

    // Complementing twice gives the original bytes, so the same function decodes the file.
    std::string text = CWatchLog::ComplementText(root.ReadFile("log/20261214.log"));
    std::set<std::string> seen;
    std::size_t pos = 0;
    int lines = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos) << "the last line is cut";
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lines;
        seen.insert(line);
    }
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            expected.insert("[12:00:00]T" + std::to_string(t) + " [I](0000" + std::to_string(t) + ") line " +
                            std::to_string(i) + std::string(40, 'x'));
    // Count and set are both needed: 8 * 1000 lines could include a repeat in place of a lost one,
    // while the set alone would hide repeats.
    EXPECT_EQ(lines, kThreads * kLines);
    EXPECT_TRUE(seen == expected);
}

}  // namespace
