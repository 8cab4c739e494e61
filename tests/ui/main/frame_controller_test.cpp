// The frame opens the controller socket: a local controller's requests reach
// the Main page through the frame, and the page's controller window is the
// endpoint's.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/SettingConf.h"
#include "platform/localsocket.h"
#include "platform/message.h"
#include "tests/support/ToolTree.h"
#include "tests/support/WaitUntil.h"
#include "ui/core/Headless.h"
#include "ui/main/MainFramDlg.h"

namespace {

class FrameControllerTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        // Set before a frame is built, because the pages and their port tiles are made to this
        // count.
        Conf()->SetPortNum(0);
    }
    INT_PTR RunFrame(const std::function<void(CMainFramDlg&)>& body) {
        CMainFramDlg frame;
        backend.SetModalHook([&](ui::CWnd& wnd) {
            // Another modal window that reaches the hook is left alone, so body runs for this
            // frame only.
            if (&wnd != &frame) return;
            body(frame);
            // Posted rather than sent, so the frame's own loop handles the close after the hook
            // has returned.
            frame.PostMessage(WM_CLOSE);
        });
        return frame.DoModal();
    }
    ui::CHeadlessBackend backend;
};

}  // namespace

TEST_F(FrameControllerTest, RequestsReachThePageThroughTheFrame) {
    RunFrame([&](CMainFramDlg& frame) {
        CPelmoraDlg* page = frame.MainPage();
        ASSERT_NE(page, nullptr);
        ASSERT_NE(frame.Controller().Window(), nullptr) << "the socket is open with the frame";
        std::string path, why;
        ASSERT_TRUE(plat::LocalSocketPath(controller::kSocketName, path, &why)) << why;
        plat::CLocalSocketClient c;
        ASSERT_TRUE(c.Connect(path, &why)) << why;
        // Drops what the page recorded while the frame was opening; the count of exactly one call
        // below depends on it.
        page->m_calls.clear();
        const std::vector<unsigned char> reg = controller::Encode({WM_REMOTE_REGISTER, 0, {}});
        ASSERT_TRUE(c.Send(reg.data(), reg.size()));
        controller::Frame ack, reply;
        auto next = [&c](controller::Frame& f) {
            // The frame and page answer on this same thread, so a blocking receive would wait for
            // a reply nobody can send. Receive is polled with a zero timeout while messages are
            // pumped.
            return testsupport::PumpUntil([&] {
                std::vector<unsigned char> raw;
                return c.Receive(raw, controller::kMaxFrame, 0) && controller::Decode(raw, f);
            });
        };
        // The page acknowledges on the registered connection before the frame answers.
        ASSERT_TRUE(next(ack));
        EXPECT_EQ(ack.message, WM_REMOTE_ACK);
        ASSERT_TRUE(next(reply));
        // A reply repeats the request's message number with the reply flag set, which tells it
        // from the page's acknowledgement.
        EXPECT_EQ(reply.message, WM_REMOTE_REGISTER | controller::kReplyFlag);
        EXPECT_EQ(reply.wParam, 1u) << "the frame's answer";
        ASSERT_EQ(page->m_calls.size(), 1u);
        EXPECT_EQ(page->m_calls[0].handler, "OnRemoteRegister");
        // The request was sent with 0 here; the page sees the window of the frame's endpoint
        // instead.
        EXPECT_EQ(page->m_calls[0].wParam, reinterpret_cast<WPARAM>(frame.Controller().Window()));
    });
}
