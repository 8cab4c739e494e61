// The program's side of the remote link, over the real library and socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/message.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/WaitUntil.h"
#include "ui/core/Headless.h"
#include "ui/core/UiTypes.h"
#include "ui/core/Wnd.h"
#include "ui/main/CommunicateLink.h"

namespace {

using testsupport::CLinkPeer;
using testsupport::LinkMessage;
using testsupport::MakeLinkMessage;

// Only the number in lParam is kept. Where it is an address, the text behind it has to be copied
// in onMessage while the message is handled, not read from here later.
struct Seen {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// The main window: offers every message to the link first, as the frame does,
// and records the rest.
class MainWindow : public ui::CWnd {
public:
    explicit MainWindow(CCommunicateLink& link) : m_link(link) {}
    std::vector<Seen> seen;
    // Runs after the message was recorded, so a hook can read it as seen.back().
    std::function<void(UINT)> onMessage;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        // A non-zero result means the link took the message. The requests it raises come back
        // through here as messages of their own, get 0 and are recorded below.
        if (m_link.HandleWindowMessage(msg, wParam)) return 0;
        // The request test expects WM_LINK_KIND_06 and WM_LINK_KIND_26 in seen too, so their
        // values have to lie between these bounds.
        if (msg >= WM_REMOTE_REGISTER && msg <= WM_REMOTE_POLL) {
            seen.push_back({msg, wParam, lParam});
            if (onMessage) onMessage(msg);
        }
        if (msg == WM_CLOSE) seen.push_back({msg, wParam, lParam});
        return ui::CWnd::WindowProc(msg, wParam, lParam);
    }

private:
    CCommunicateLink& m_link;
};

class CommunicateLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manager is null when the library could not be loaded; the fatal check stops before
        // Init is called through it.
        ASSERT_NE(link.Manager(), nullptr);
        ASSERT_TRUE(link.Manager()->Init());
        ASSERT_TRUE(window.Create("Dialog", "", WS_VISIBLE, {0, 0, 10, 10}, nullptr, 0));
        plat::SetMainWindow(window.m_hWnd);
    }
    // Members are destroyed after TearDown, so the main window is unset while its handle is still
    // valid.
    void TearDown() override { plat::SetMainWindow(nullptr); }


    // Connects a peer and has it speak (a presence check, answered).
    void Speak(CLinkPeer& peer) {
        ASSERT_TRUE(peer.Connect());
        // Counted before the peer speaks, so that growth of the list shows this peer was added by
        // its message.
        const std::size_t before = link.Peers().size();
        ASSERT_TRUE(peer.Send(MakeLinkMessage(0x25)));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return link.Peers().size() > before; }));
        LinkMessage answer;
        // Taking the answer here leaves the peer's queue empty: the next Receive in a test gets
        // what that test caused.
        ASSERT_TRUE(peer.Receive(answer, 5000));
        EXPECT_EQ(answer, MakeLinkMessage(0x05));
    }

    // The order matters: window holds a reference to link and needs the backend, so it is built
    // last and destroyed first.
    testsupport::TempToolRoot root;
    ui::CHeadlessBackend backend;
    CCommunicateLink link{STATION_COMMUNICATE_LIB};
    MainWindow window{link};
};

TEST(CommunicateLinkNoLibrary, EveryOperationFailsQuietly) {
    CCommunicateLink link("/nonexistent/libCommunicate.so");
    EXPECT_EQ(link.Manager(), nullptr);
    EXPECT_EQ(link.HandleWindowMessage(WM_COMMUNICATE_NOTICE, 1), 0);
    EXPECT_FALSE(link.SendStateNotice(1));
    EXPECT_FALSE(link.SendTextNotice("x"));
}

TEST_F(CommunicateLinkTest, NoticesGoToEveryPeerThatSpokeAndOnlyThen) {
    EXPECT_TRUE(link.SendStateNotice(1));  // nobody to tell
    // Without peers the length does not count: 2000 characters succeed here, while 1007 fail below
    // once somebody listens.
    EXPECT_TRUE(link.SendTextNotice(std::string(2000, 'x').c_str()));

    CLinkPeer a, b;
    Speak(a);
    Speak(b);
    EXPECT_TRUE(link.SendStateNotice(1));
    for (CLinkPeer* p : {&a, &b}) {
        LinkMessage m;
        ASSERT_TRUE(p->Receive(m, 5000));
        EXPECT_EQ(m, MakeLinkMessage(0x02, 0x01));
    }

    // Payload bounds: text with its zero byte at 1022, longer refused;
    // data cut at 1008 bytes, short data followed by zeros.
    EXPECT_TRUE(link.SendTextNotice(std::string(1006, 't').c_str()));
    // The text starts at byte 16, so 1006 characters put the zero byte at 16 + 1006 = 1022; one
    // more would move it to 1023.
    EXPECT_FALSE(link.SendTextNotice(std::string(1007, 't').c_str()));
    std::vector<BYTE> big(2000);
    // The pattern repeats only every 256 bytes, so shifted data shows. It also holds zeros (i = 73
    // gives 512, byte 0), so a copy that stops at a zero byte fails.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7 + 1);
    EXPECT_TRUE(link.SendDataNotice(5, big.data(), static_cast<std::uint16_t>(big.size())));
    const BYTE three[3] = {9, 8, 7};
    EXPECT_TRUE(link.SendDataNotice(0, three, 3));

    LinkMessage m;
    ASSERT_TRUE(a.Receive(m, 5000));
    EXPECT_EQ(m[0], 0x04);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[16])), std::string(1006, 't'));
    EXPECT_EQ(m[1022], 0);
    // The data notice comes straight after the text: the refused text of 1007 characters sent
    // nothing.
    ASSERT_TRUE(a.Receive(m, 5000));
    EXPECT_EQ(m[0], 0x07);
    EXPECT_EQ(m[1], 5);
    EXPECT_EQ(std::memcmp(&m[16], big.data(), 1008), 0);
    ASSERT_TRUE(a.Receive(m, 5000));
    LinkMessage expect = MakeLinkMessage(0x07, 0);
    expect[16] = 9, expect[17] = 8, expect[18] = 7;
    // Comparing the whole message also checks that zeros follow the three bytes.
    EXPECT_EQ(m, expect);

    // A peer that went away leaves the list; the others still get notices.
    b.Close();
    // The link may learn of the close only after some tries, so each try sends another notice
    // before it counts the peers.
    EXPECT_TRUE(testsupport::PumpUntil([&] {
        link.SendStepNotice(3);
        return link.Peers().size() == 1;
    }));
}

TEST_F(CommunicateLinkTest, RequestsBecomeWindowMessagesAndAnswersGoToTheAskerAlone) {
    CLinkPeer a, b;
    Speak(a);
    Speak(b);

    LinkMessage start = MakeLinkMessage(0x21, 4);
    std::strcpy(reinterpret_cast<char*>(&start[16]), "LOT1");
    std::string startText;
    window.onMessage = [&](UINT msg) {
        // Copied during the call, because seen keeps just the address.
        if (msg == WM_REMOTE_START) startText = reinterpret_cast<const char*>(window.seen.back().lParam);
    };
    LinkMessage k06 = MakeLinkMessage(0x06);
    k06[16] = 0x33;
    k06[18] = 0x44;
    ASSERT_TRUE(a.Send(MakeLinkMessage(0x20)));
    ASSERT_TRUE(a.Send(start));
    ASSERT_TRUE(a.Send(k06));
    ASSERT_TRUE(a.Send(MakeLinkMessage(0x24)));
    ASSERT_TRUE(a.Send(MakeLinkMessage(0x77)));  // unknown: consumed, nothing raised
    ASSERT_TRUE(a.Send(MakeLinkMessage(0x22, 2)));
    // The poll comes from the last request sent, so once it is here the earlier ones have been
    // handled too.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !window.seen.empty() && window.seen.back().msg == WM_REMOTE_POLL; }));

    std::vector<UINT> order;
    for (const Seen& s : window.seen) order.push_back(s.msg);
    EXPECT_EQ(order, (std::vector<UINT>{WM_REMOTE_MODE, WM_REMOTE_START, WM_LINK_KIND_06, WM_LINK_KIND_26,
                                         WM_REMOTE_STOP, WM_REMOTE_POLL}));
    EXPECT_EQ(window.seen[1].wParam, 4u);
    EXPECT_EQ(startText, "LOT1");
    EXPECT_EQ(window.seen[2].wParam, 0x33u);
    EXPECT_EQ(window.seen[3].wParam, 0x33u);
    // 0x33 and 0x44 occur only in k06, at bytes 16 and 18, so both link kinds take their values
    // from that one message.
    EXPECT_EQ(window.seen[3].lParam, 0x44);
    EXPECT_EQ(window.seen[5].wParam, 2u);

    LinkMessage m;
    ASSERT_TRUE(a.Receive(m, 5000));
    EXPECT_EQ(m, MakeLinkMessage(0x01, 0x01));
    EXPECT_FALSE(b.Receive(m, 100));  // the answer went to the asker alone
}

// A request handler that sends a notice (as one inside a box's message loop
// does) must not wait for the link's own lock.
TEST_F(CommunicateLinkTest, NoticeFromInsideARequestDoesNotDeadlock) {
    CLinkPeer a;
    Speak(a);
    window.onMessage = [&](UINT msg) {
        if (msg == WM_REMOTE_START) link.SendStateNotice(2);
    };
    ASSERT_TRUE(a.Send(MakeLinkMessage(0x21, 1)));
    LinkMessage m;
    // The hook sends its notice from inside this pump; if it waited for the link's lock, the test
    // would hang here rather than fail.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !window.seen.empty(); }));
    ASSERT_TRUE(a.Receive(m, 5000));
    EXPECT_EQ(m, MakeLinkMessage(0x02, 0x02));
}

TEST_F(CommunicateLinkTest, OtherMessagesAreLeftToTheWindow) {
    // The link raises this message itself. If it also claimed it, the window would not get to see
    // the request.
    EXPECT_EQ(link.HandleWindowMessage(WM_REMOTE_START, 1), 0);
    EXPECT_EQ(link.HandleWindowMessage(WM_COMMUNICATE_NOTICE, 999), 0);  // nothing waits
}

}  // namespace
