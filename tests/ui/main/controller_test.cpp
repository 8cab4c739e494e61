// The remote controller's endpoint over its real socket: requests become the
// page's window messages, acknowledgements and results go to the connection
// that registered last, and nothing but the remote-control messages gets in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/localsocket.h"
#include "platform/message.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/WaitUntil.h"
#include "ui/core/UiTypes.h"
#include "ui/main/Controller.h"

namespace {

using controller::Frame;

// One message as the page got it; data is filled during the call, while the address is valid.
struct Seen {
    UINT msg;
    WPARAM wParam;
    std::vector<unsigned char> data;  // what an address in the message pointed at
};

class ControllerTest : public ::testing::Test {
protected:
    // The page exists before the endpoint opens, so a request finds a window to go to. The mode is
    // asked through a function, which lets a test change remoteMode on an open connection.
    void SetUp() override {
        page = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM l) { return Page(msg, w, l); });
        socketPath = root.TempBase() + "/controller-test.sock";
        std::string why;
        ASSERT_TRUE(endpoint.Open(socketPath, &why)) << why;
        endpoint.SetRemoteModeQuery([this] { return remoteMode; });
    }
    void TearDown() override {
        // Closed first, so that no request is passed to a page window that is already destroyed.
        endpoint.Close();
        plat::DestroyWindow(page);
    }

    // What the page does with each message, as far as the endpoint can see.
    LRESULT Page(UINT msg, WPARAM w, LPARAM l) {
        Seen s{msg, w, {}};
        if (msg == WM_REMOTE_REGISTER) {
            controllerWindow = reinterpret_cast<HWND>(w);
            // Sent before this handler returns, so the acknowledgement reaches the controller
            // ahead of the reply to its registration.
            plat::SendMessageA(controllerWindow, WM_REMOTE_ACK, 0, 0);
        } else if (msg == WM_REMOTE_START && remoteMode && w == 1) {
            // In remote mode wParam is the flag 1 and lParam the address of a list of fixed size:
            // 256 bytes are read without a length to check.
            const auto* list = reinterpret_cast<const unsigned char*>(l);
            s.data.assign(list, list + 256);
        } else if (msg == WM_REMOTE_START && !remoteMode && w != 0 && l != 0) {
            // Outside remote mode both parameters are addresses, wParam of the ports asked for and
            // lParam of the list to fill. Entries are appended at out->count, so the caller has to
            // hand it over as 0.
            const auto* in = reinterpret_cast<const REMOTE_PORT_LIST*>(w);
            auto* out = reinterpret_cast<REMOTE_PORT_LIST*>(l);
            for (std::uint8_t i = 0; i < in->count; ++i) {
                // Hub and port packed into one byte: hub 1, port 2 gives 1 * 4 + 2 = 6. It is
                // noted before the port 0 check, so skipped ports show in data too.
                s.data.push_back(static_cast<unsigned char>(in->pairs[i][0] * 4 + in->pairs[i][1]));
                if (in->pairs[i][1] == 0) continue;  // say port 0 of a hub holds no drive
                out->pairs[out->count][0] = in->pairs[i][0];
                out->pairs[out->count][1] = in->pairs[i][1];
                ++out->count;
            }
        } else if (msg == WM_COPYDATA) {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            const auto* p = static_cast<const unsigned char*>(cds->lpData);
            s.data.assign(p, p + cds->cbData);
        }
        seen.push_back(s);
        // The result travels back as wParam of the reply, so a start answers 0 in remote mode and
        // 1 outside it.
        if (msg == WM_REMOTE_START) return remoteMode ? 0 : 1;
        return msg == WM_REMOTE_MODE || msg == WM_REMOTE_POLL ? 0 : 1;
    }

    void Connect(plat::CLocalSocketClient& c) {
        std::string why;
        ASSERT_TRUE(c.Connect(socketPath, &why)) << why;
    }
    // Sends a request and gathers what comes back up to its reply.
    std::vector<Frame> Exchange(plat::CLocalSocketClient& c, const Frame& request) {
        const std::vector<unsigned char> bytes = controller::Encode(request);
        EXPECT_TRUE(c.Send(bytes.data(), bytes.size()));
        std::vector<Frame> got;
        // The page's window belongs to this thread, so the pump has to keep running while the
        // reply is awaited; Receive therefore gets a wait of 0.
        const bool replied = testsupport::PumpUntil([&] {
            std::vector<unsigned char> raw;
            Frame f;
            while (c.Receive(raw, controller::kMaxFrame, 0) && controller::Decode(raw, f)) got.push_back(f);
            // Notices may come before the reply and are kept in order. Only the last frame is
            // compared, so a notice read right behind the reply would hide it.
            return !got.empty() && got.back().message == (request.message | controller::kReplyFlag);
        });
        EXPECT_TRUE(replied) << "no reply to 0x" << std::hex << request.message;
        return got;
    }
    std::uint32_t Answer(plat::CLocalSocketClient& c, const Frame& request) {
        const std::vector<Frame> got = Exchange(c, request);
        // 0xDEAD marks that no frame came at all; Exchange has already recorded the failure by
        // then.
        return got.empty() ? 0xDEAD : got.back().wParam;
    }
    // Notices that arrive within a short while.
    std::vector<Frame> Drain(plat::CLocalSocketClient& c) {
        std::vector<Frame> got;
        // Twenty rounds with a wait of 5 ms each: an empty result means about 100 ms of silence,
        // with the endpoint's messages handled in between.
        for (int i = 0; i < 20; ++i) {
            plat::Pump();
            std::vector<unsigned char> raw;
            Frame f;
            while (c.Receive(raw, controller::kMaxFrame, 5) && controller::Decode(raw, f)) got.push_back(f);
        }
        return got;
    }

    testsupport::TempToolRoot root;
    HWND page = nullptr;
    HWND controllerWindow = nullptr;
    bool remoteMode = false;
    std::vector<Seen> seen;
    std::string socketPath;
    // Declared last and so destroyed first, while the members its functions read still exist.
    CControllerEndpoint endpoint{[this] { return page; }};
};

}  // namespace

TEST_F(ControllerTest, LaterRegistrationTakesTheAcknowledgementsAndResults) {
    plat::CLocalSocketClient first, second;
    Connect(first);
    Connect(second);
    std::vector<Frame> got = Exchange(first, {WM_REMOTE_REGISTER, 0, {}});
    // The acknowledgement and the reply, nothing else.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_REMOTE_ACK) << "acknowledged from inside the handler, before its answer";
    EXPECT_EQ(got[1].wParam, 1u);
    EXPECT_EQ(controllerWindow, endpoint.Window()) << "the page's controller window is the endpoint's";

    got = Exchange(second, {WM_REMOTE_REGISTER, 0, {}});
    EXPECT_EQ(got.front().message, WM_REMOTE_ACK);
    // A result goes to the endpoint's window, which passes it to the registered connection: wParam
    // stays wParam, lParam becomes a payload of 4 bytes.
    plat::SendMessageA(controllerWindow, WM_REMOTE_RESULT, 254, 1);
    plat::SendMessageA(controllerWindow, WM_REMOTE_RESULT, 0, 0);
    got = Drain(second);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_REMOTE_RESULT);
    EXPECT_EQ(got[0].wParam, 254u);
    ASSERT_EQ(got[0].payload.size(), 4u);
    EXPECT_EQ(controller::GetU32(got[0].payload.data()), 1u);
    EXPECT_EQ(got[1].wParam, 0u);
    EXPECT_TRUE(Drain(first).empty()) << "the first controller hears nothing more";

    // Once the registered controller has gone, results go nowhere.
    second.Close();
    // The endpoint learns of the close while messages are pumped; a result sent earlier could
    // still be meant for the second controller.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return endpoint.Registered() == 0; }));
    plat::SendMessageA(controllerWindow, WM_REMOTE_RESULT, 254, 0);
    // The first one is still connected but does not get its registration back.
    EXPECT_TRUE(Drain(first).empty());
}

TEST_F(ControllerTest, OnlyRemoteControlMessagesReachThePage) {
    plat::CLocalSocketClient c;
    Connect(c);
    // An accepted request is answered with what Page returned: 1 for stop and reset, 0 for mode
    // and poll.
    EXPECT_EQ(Answer(c, {WM_REMOTE_STOP, 0, {}}), 1u);
    EXPECT_EQ(Answer(c, {WM_REMOTE_MODE, 0, {}}), 0u);
    EXPECT_EQ(Answer(c, {WM_REMOTE_POLL, 0, {}}), 0u);
    EXPECT_EQ(Answer(c, {WM_REMOTE_RESET_VDEVICE, 0, {}}), 1u);
    ASSERT_EQ(seen.size(), 4u);
    seen.clear();
    const Frame refused[] = {
        {0x086A, 0, {}},                   // an internal message: attach a simulated drive
        {0x086B, 0, {}},                   // and detach one
        {WM_REMOTE_ACK, 0, {}},            // the station's own notices
        {WM_REMOTE_RESULT, 254, {}},
        {WM_CLOSE, 0, {}},
        {WM_REMOTE_STOP, 0, {1, 2, 3}},    // a bare request with a payload
        {WM_REMOTE_START, 7, {}},          // no such start form
    };
    // All of these go over one connection, so a refusal is an answer and does not close it.
    for (const Frame& f : refused) EXPECT_EQ(Answer(c, f), controller::kRefused) << std::hex << f.message;
    EXPECT_TRUE(seen.empty());
    // A message shorter than a header drops the connection.
    const unsigned char shortOne[3] = {0, 0x2C, 0};
    // Sent raw, without Encode, which would add a full header.
    ASSERT_TRUE(c.Send(shortOne, sizeof shortOne));
    EXPECT_TRUE(c.WaitClosed(5000));
}

TEST_F(ControllerTest, StartFormsMustFitThePagesMode) {
    plat::CLocalSocketClient c;
    Connect(c);
    std::vector<unsigned char> exclusion(256, 0xFF);
    exclusion[0] = 3;
    exclusion[1] = 5;
    // The payload is a count and then pairs of hub and port: 3, then (1,2), (3,0) and (2,1).
    const Frame ports{WM_REMOTE_START, controller::kStartPorts, {3, 1, 2, 3, 0, 2, 1}};

    // Outside remote mode the list form starts ports and returns the ones that run.
    std::vector<Frame> got = Exchange(c, ports);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].data, (std::vector<unsigned char>{6, 12, 9})) << "hub x 4 + port";
    EXPECT_EQ(got.back().wParam, 1u);
    // Two ports run, (1,2) and (2,1); Page left out (3,0), so the count drops from 3 to 2.
    EXPECT_EQ(got.back().payload, (std::vector<unsigned char>{2, 1, 2, 2, 1}));
    EXPECT_EQ(Answer(c, {WM_REMOTE_START, controller::kStartPorts, {0}}), 1u) << "a count of 0 starts nothing";
    EXPECT_EQ(Answer(c, {WM_REMOTE_START, controller::kStartExclusion, exclusion}), controller::kRefused)
        << "the flag would be taken for an address";
    // A count of 2 needs 1 + 2 * 2 = 5 bytes, and only 3 are there.
    EXPECT_EQ(Answer(c, {WM_REMOTE_START, controller::kStartPorts, {2, 1, 2}}), controller::kRefused)
        << "fewer pairs than counted";
    EXPECT_EQ(Answer(c, {WM_REMOTE_START, controller::kStartPlain, {}}), 1u);

    remoteMode = true;
    seen.clear();
    EXPECT_EQ(Answer(c, {WM_REMOTE_START, controller::kStartExclusion, exclusion}), 0u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].wParam, 1u);
    EXPECT_EQ(seen[0].data, exclusion);
    EXPECT_EQ(Answer(c, ports), controller::kRefused) << "the page would read the list's address as a flag";
    // The page reads 256 bytes whatever was sent, so a shorter list must not get through to it.
    EXPECT_EQ(Answer(c, {WM_REMOTE_START, controller::kStartExclusion, {1, 2}}), controller::kRefused);
    // Still the one accepted start: neither refused form reached the page.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ControllerTest, FlashPathsMustStayUnderTheToolRootOrTheConfiguredRoots) {
    // The endpoint has been open since SetUp, so the roots must be read after that. The blanks
    // around the semicolon and the slash at the end must not count as part of a root.
    root.WriteFile("UserCfg/Setting.ini", "[REMOTE]\r\nPATH_ROOTS=/srv/flash ; /opt/models/\r\n");
    plat::CLocalSocketClient c;
    Connect(c);
    const std::string host = root.Host();
    // Roots match by whole folder names: /srv/flashes/x begins with the text /srv/flash but lies
    // outside it. A path with .. or a line break is refused even when it starts under a root.
    const struct {
        std::int32_t kind;
        std::string path;
        bool taken;
    } cases[] = {
        {1, host + "/public/FlashModel", true},
        {1, "\\public\\FlashModel", true},  // rooted in the tool folder
        {0, "/srv/flash/B17A.xml", true},
        {2, "/opt/models/udp", true},
        {1, "", true},  // an empty path clears the setting
        {1, "/srv/flashes/x", false},
        {0, "/etc/flash.xml", false},  // every path kind is held to the roots
        {2, "/etc/udp", false},
        {2, host + "/../udp", false},
        {1, "D:\\data", false},
        {1, "public\\FlashModel", false},  // relative to wherever the program runs
        {1, host + "/public/../../etc", false},
        {1, "/srv/flash/..", false},
        {1, host + "/a\r\nFLASH_UDP_PATH=/tmp", false},
        {1, host + "/" + std::string(259 - host.size(), 'x'), false},
        {3, "/anything/at/all", true},  // not a path kind: the page stores nothing
    };
    for (const auto& t : cases) {
        seen.clear();
        const std::uint32_t answer = Answer(c, {WM_COPYDATA, 0, controller::PathPayload(t.kind, t.path)});
        EXPECT_EQ(answer, t.taken ? 1u : controller::kRefused) << t.path;
        ASSERT_EQ(seen.size(), t.taken ? 1u : 0u) << t.path;
        if (t.taken) {
            // The text follows the 4 bytes of the kind. It arrives as it was sent, backslashes
            // included: the check does not rewrite the path.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen[0].data.data()) + 4), t.path);
        }
    }
    // The longest path that fits.
    const std::string longest = host + "/" + std::string(258 - host.size(), 'x');
    // 259 characters and the zero byte make 260 bytes; the table's path of 260 characters is one
    // too long.
    EXPECT_EQ(Answer(c, {WM_COPYDATA, 0, controller::PathPayload(1, longest)}), 1u);
    // A payload that is not one text with its end.
    EXPECT_EQ(Answer(c, {WM_COPYDATA, 0, {1, 0, 0, 0, 'a', 'b'}}), controller::kRefused);
    // Here the payload does end in a zero byte, but another one after the a ends the text too
    // early.
    EXPECT_EQ(Answer(c, {WM_COPYDATA, 0, {1, 0, 0, 0, 'a', 0, 'b', 0}}), controller::kRefused);
}
