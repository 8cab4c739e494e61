// A press on a push button reaches its parent as the button's command, as the
// class library's buttons report a click; a disabled button stays silent.
#include <gtest/gtest.h>

#include <vector>

#include "ui/core/Controls.h"
#include "ui/core/Headless.h"

namespace {

using namespace ui;

class Parent : public CWnd {
public:
    std::vector<std::pair<WPARAM, LPARAM>> commands;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        commands.push_back({wParam, lParam});
        return TRUE;
    }
};

TEST(ButtonTest, PressOnAnEnabledButtonIsItsClick) {
    CHeadlessBackend backend;
    Parent parent;
    ASSERT_TRUE(parent.Create("Dialog", "", WS_VISIBLE, {0, 0, 200, 100}, nullptr, 0));
    CButton button;
    ASSERT_TRUE(button.Create("Button", "Go", WS_CHILD | WS_VISIBLE, {10, 10, 60, 30}, &parent, 1678));
    button.SendMessage(WM_LBUTTONDOWN);
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0].first, 1678u);  // BN_CLICKED (0) in the high word
    EXPECT_EQ(parent.commands[0].second, reinterpret_cast<LPARAM>(button.m_hWnd));
    button.EnableWindow(false);
    button.SendMessage(WM_LBUTTONDOWN);
    EXPECT_EQ(parent.commands.size(), 1u);
}

}  // namespace
