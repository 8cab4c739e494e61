/*
 * Checks where a message box ends up: as one line in the log sink when no notifier is set,
 * otherwise in the notifier alone, whose return value becomes the caller's answer.
 */
#include "platform/notify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/logsink.h"

namespace {

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    // The sink captures this and a test's notifier may capture locals, so neither may stay
    // installed once the test is over.
    void TearDown() override {
        plat::SetLogSink(nullptr);
        plat::SetNotifier(nullptr);
    }
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(NotifyTest, WithoutANotifierTheBoxGoesToTheLog) {
    EXPECT_EQ(plat::MessageBoxA(nullptr, "\\ssd\\conf\\a.conf File not exist\xA3\xA1", "err", MB_OK | MB_ICONERROR),
              IDOK);
    ASSERT_EQ(lines.size(), 1u);
    // The bytes above 0x7F must reach the log unchanged.
    EXPECT_EQ(lines[0], "[error box] err: \\ssd\\conf\\a.conf File not exist\xA3\xA1");
    // Null text and caption still give IDOK and one more log line.
    EXPECT_EQ(plat::MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(NotifyTest, TheProgramsNotifierGetsTheBoxAndAnswers) {
    struct Box {
        HWND owner;
        std::string text, caption;
        UINT type;
    } box{};
    plat::SetNotifier([&](HWND owner, const std::string& text, const std::string& caption, UINT type) {
        box = Box{owner, text, caption, type};
        // Differs from IDOK, so the default answer cannot pass for this one.
        return 7;
    });
    EXPECT_EQ(plat::MessageBoxA(nullptr, "text", "caption", MB_ICONWARNING), 7);
    EXPECT_EQ(box.text, "text");
    EXPECT_EQ(box.caption, "caption");
    EXPECT_EQ(box.type, MB_ICONWARNING);
    EXPECT_TRUE(lines.empty());
}
