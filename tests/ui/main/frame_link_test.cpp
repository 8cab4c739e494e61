// The frame with the real link library on its socket and peers of a remote
// controller: requests reach the Main page through the frame, the page's
// notices reach the peers in order, a stuck peer costs the window nothing,
// and a close request ends an idle station.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/SettingConf.h"
#include "platform/message.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/ToolTree.h"
#include "tests/support/WaitUntil.h"
#include "ui/core/App.h"
#include "ui/core/Headless.h"
#include "ui/main/MainFramDlg.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CLinkPeer;
using testsupport::LinkMessage;
using testsupport::MakeLinkMessage;

class FrameLinkTest : public testsupport::ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        Conf()->SetPortNum(0);
        // The built library itself (a link, so the process loads it once).
        fs::path const to = root.HostPath("public/DLL/Release/Communicate/libCommunicate.so");
        fs::create_directories(to.parent_path());
        fs::create_symlink(STATION_COMMUNICATE_LIB, to);
    }

    // Runs the frame; body acts inside its loop. Returns when the frame has
    // closed, by the body (close = false) or here.
    INT_PTR RunFrame(const std::function<void(CMainFramDlg&)>& body, bool close = true) {
        CMainFramDlg frame;
        backend.SetModalHook([&](ui::CWnd& wnd) {
            if (&wnd != &frame) return;
            body(frame);
            if (close) frame.PostMessage(WM_CLOSE);
        });
        return frame.DoModal();
    }

    // Connects the peer and has it speak; the frame's link then knows it.
    static void Speak(CMainFramDlg& frame, CLinkPeer& peer) {
        ASSERT_TRUE(peer.Connect());
        std::size_t const before = frame.Link()->Peers().size();
        ASSERT_TRUE(peer.Send(MakeLinkMessage(0x25)));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return frame.Link()->Peers().size() > before; }));
        LinkMessage m;
        ASSERT_TRUE(peer.Receive(m, 5000));
        EXPECT_EQ(m, MakeLinkMessage(0x05));
    }

    static std::vector<std::string> Handlers(const CPelmoraDlg& page) {
        std::vector<std::string> out;
        for (const PageCall& c : page.m_calls) out.push_back(c.handler);
        return out;
    }

    ui::CHeadlessBackend backend;
};

TEST_F(FrameLinkTest, RequestsReachTheMainPageAndItsNoticesTheAskers) {
    RunFrame([&](CMainFramDlg& frame) {
        ASSERT_NE(frame.Link()->Manager(), nullptr);
        CPelmoraDlg* page = frame.MainPage();
        CLinkPeer a;
        Speak(frame, a);
        page->m_calls.clear();
        std::string lot;
        page->m_onCall = [&](const PageCall& c) {
            if (c.handler == "OnRemoteStart") lot = reinterpret_cast<const char*>(c.lParam);
        };
        LinkMessage start = MakeLinkMessage(0x21, 4);
        std::strcpy(reinterpret_cast<char*>(&start[16]), "LOT7");
        for (const LinkMessage& m : {MakeLinkMessage(0x20), start, MakeLinkMessage(0x06), MakeLinkMessage(0x24),
                                     MakeLinkMessage(0x77), MakeLinkMessage(0x22, 2)}) {
            ASSERT_TRUE(a.Send(m));
        }
        ASSERT_TRUE(testsupport::PumpUntil([&] { return page->m_calls.size() >= 5; }));
        // Kinds 0x06/0x26 and unknown kinds stay with the frame; the remote
        // start runs the page's Start.
        EXPECT_EQ(Handlers(*page), (std::vector<std::string>{"OnRemoteMode", "OnRemoteStart", "OnStart", "OnRemoteStop",
                                                             "OnRemotePoll"}));
        EXPECT_EQ(page->m_calls[1].wParam, 4u);
        EXPECT_EQ(lot, "LOT7");
        EXPECT_EQ(page->m_calls[4].wParam, 2u);
        LinkMessage m;
        ASSERT_TRUE(a.Receive(m, 5000));
        EXPECT_EQ(m, MakeLinkMessage(0x01, 0x01));

        // The framework's text for the controller: only a buffer starting with 0.
        char buffer[64] = {};
        std::strcpy(buffer + 9, "port 3 done");
        EXPECT_EQ(frame.SendMessage(WM_COMM_SEND, reinterpret_cast<WPARAM>(buffer)), 0);
        buffer[0] = 1;
        std::strcpy(buffer + 9, "not sent");
        EXPECT_EQ(frame.SendMessage(WM_COMM_SEND, reinterpret_cast<WPARAM>(buffer)), 0);
        page->m_pLink->SendStateNotice(1);
        ASSERT_TRUE(a.Receive(m, 5000));
        EXPECT_EQ(m[0], 0x04);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[16])), "port 3 done");
        ASSERT_TRUE(a.Receive(m, 5000));
        EXPECT_EQ(m, MakeLinkMessage(0x02, 0x01));
    });
}

// A box the page shows while it handles a remote request runs a nested loop;
// a notice sent from there goes out at once.
TEST_F(FrameLinkTest, NoticeFromABoxInsideARemoteRequestDoesNotDeadlock) {
    RunFrame([&](CMainFramDlg& frame) {
        CLinkPeer a;
        Speak(frame, a);
        CPelmoraDlg* page = frame.MainPage();
        page->m_onCall = [&](const PageCall& c) {
            if (c.handler == "OnRemoteStart") ui::AfxMessageBox("start refused", MB_OK);
        };
        backend.SetBoxHook([&](const ui::BoxRecord&) { page->m_pLink->SendStateNotice(2); });
        ASSERT_TRUE(a.Send(MakeLinkMessage(0x21, 1)));
        LinkMessage m;
        ASSERT_TRUE(testsupport::PumpUntil([&] { return a.Receive(m, 0); }));
        EXPECT_EQ(m, MakeLinkMessage(0x02, 0x02));
        backend.SetBoxHook({});
    });
}

TEST_F(FrameLinkTest, AThousandNoticesArriveInOrderAndAStuckPeerIsDroppedWithoutBlocking) {
    RunFrame([&](CMainFramDlg& frame) {
        CLinkPeer reader, stuck;
        Speak(frame, reader);
        Speak(frame, stuck);
        std::atomic<int> got{0};
        std::atomic<bool> inOrder{true};
        std::thread drain([&] {
            LinkMessage m;
            while (got < 1000 && reader.Receive(m, 10000)) {
                if (m[0] != 0x03 || m[1] != static_cast<BYTE>(got.load())) inOrder = false;
                ++got;
            }
        });
        auto const start = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i) {
            frame.Link()->SendStepNotice(static_cast<BYTE>(i));
            // The reader keeps up; the stuck peer's queue overflows and it goes.
            if (i % 32 == 31) {
                ASSERT_TRUE(testsupport::WaitUntil([&] { return got >= i - 31; }, 10000));
            }
        }
        auto const spent = std::chrono::steady_clock::now() - start;
        drain.join();
        EXPECT_EQ(got.load(), 1000);
        EXPECT_TRUE(inOrder.load());
        EXPECT_EQ(frame.Link()->Peers().size(), 1u);
        EXPECT_TRUE(stuck.WaitClosed(5000));
        EXPECT_LT(spent, std::chrono::seconds(20));
    });
}

TEST_F(FrameLinkTest, CloseRequestEndsAnIdleStation) {
    CLinkPeer a;
    bool closedByPeer = false;
    INT_PTR const result = RunFrame(
        [&](CMainFramDlg& frame) {
            Speak(frame, a);
            ASSERT_TRUE(a.Send(MakeLinkMessage(0x23)));
            closedByPeer = testsupport::PumpUntil([&] { return frame.IsEnded(); }, 10000);
        },
        false);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(closedByPeer);
    EXPECT_TRUE(a.WaitClosed(5000));  // the station's socket went with it
}

}  // namespace
