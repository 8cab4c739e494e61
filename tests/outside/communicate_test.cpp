// The remote-link library on its real socket, with real peers.
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "outside/Communicate/CommunicateMag.h"
#include "platform/message.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::CLinkPeer;
using testsupport::LinkMessage;
using testsupport::MakeLinkMessage;

// The number sits in bytes 16 to 19 in the machine's own byte order, which suffices as both ends
// run here. Copying the bytes avoids an unaligned read.
std::uint32_t Index(const LinkMessage& m) {
    std::uint32_t v;
    std::memcpy(&v, m.data() + 16, sizeof v);
    return v;
}

LinkMessage Numbered(std::uint8_t kind, std::uint32_t i) {
    LinkMessage m = MakeLinkMessage(kind);
    std::memcpy(m.data() + 16, &i, sizeof i);
    return m;
}

// A started manager, and a main window on the test thread that takes every
// announced message (peer, message) into `received`; echo sends each back.
class CommunicateTest : public ::testing::Test {
protected:
    void SetUp() override {
        mag = GetCommunicateManger();
        ASSERT_NE(mag, nullptr);
        ASSERT_TRUE(mag->Init());
        // This handler runs on the test thread while messages are pumped, so `received` needs no
        // lock. The message parameter carries only the peer's id; the content has to be fetched
        // with Receive.
        window = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
            if (!mag->IsCommMessage(msg, wp)) return 0;
            LinkMessage m;
            const auto peer = static_cast<std::uint32_t>(wp);
            if (mag->Receive(peer, m.data())) {
                received.emplace_back(peer, m);
                if (echo) mag->Send(peer, m.data());
            }
            return 0;
        });
        plat::SetMainWindow(window);
    }
    void TearDown() override {
        // The main window is unset before it is destroyed, and the manager goes last, so it is not
        // left announcing to a dead window.
        plat::SetMainWindow(nullptr);
        plat::DestroyWindow(window);
        ReleaseCommunicateManger();
    }


    // Connects a peer and learns its id from a first message.
    std::uint32_t Introduce(CLinkPeer& peer) {
        EXPECT_TRUE(peer.Connect());
        // A connection alone does not tell the test its id; only an announced message does. The
        // count is taken before sending so that an earlier peer's message cannot end the wait.
        const std::size_t before = received.size();
        EXPECT_TRUE(peer.Send(MakeLinkMessage(0x25)));
        EXPECT_TRUE(testsupport::PumpUntil([&] { return received.size() > before; }));
        return received.empty() ? 0 : received.back().first;
    }

    testsupport::TempToolRoot root;
    ICommunicateMag* mag = nullptr;
    HWND window = nullptr;
    bool echo = false;
    std::vector<std::pair<std::uint32_t, LinkMessage>> received;
};

TEST_F(CommunicateTest, MessagesTravelInOrderBothWaysWithPeersApart) {
    CLinkPeer a, b;
    const std::uint32_t idA = Introduce(a);
    const std::uint32_t idB = Introduce(b);
    EXPECT_NE(idA, idB);
    // A known peer id is not enough: the message number must match too.
    EXPECT_FALSE(mag->IsCommMessage(WM_MP_STATUS, idA));

    // The peer writes faster than the window takes: its socket holds the rest.
    std::atomic<bool> allSent{true};
    std::thread writer([&] {
        // After one failed send the short circuit skips the rest, and the flag stays false.
        for (std::uint32_t i = 0; i < 1000; ++i) allSent = allSent && a.Send(Numbered(0x22, i));
    });
    // 1002 is the thousand numbered messages plus the two introductions, which is why the checks
    // below start at element 2.
    const bool all = testsupport::PumpUntil([&] { return received.size() == 1002; });
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_TRUE(allSent);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(received[2 + i].first, idA);
        ASSERT_EQ(Index(received[2 + i].second), i);
    }

    // Station to peer: bursts below the queue bound, read as they come.
    std::atomic<std::uint32_t> got{0};
    // The counter is also the next expected index: with two messages taken, fetch_add returns 2
    // for the third. The plain flag is read only after the join.
    bool inOrder = true;
    std::thread reader([&] {
        LinkMessage m;
        while (got < 1000 && b.Receive(m, 2000)) inOrder = inOrder && Index(m) == got.fetch_add(1);
    });
    for (std::uint32_t i = 0; i < 1000; ++i) {
        // Before every 32nd send the reader must have caught up: at 64 it must have taken 64. So
        // at most 32 messages are outstanding, which keeps a slow reader from being dropped. After
        // two seconds the loop goes on regardless.
        if (i % 32 == 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (got < i && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        }
        const LinkMessage m = Numbered(0x03, i);
        ASSERT_TRUE(mag->Send(idB, m.data()));
    }
    reader.join();
    EXPECT_EQ(got.load(), 1000u);
    EXPECT_TRUE(inOrder);

    LinkMessage none;
    EXPECT_FALSE(a.Receive(none, 50));  // nothing of B's went to A
    EXPECT_FALSE(mag->Receive(idA, none.data()));
}

TEST_F(CommunicateTest, MessageOfAnotherSizeDropsThePeerAndIdsAreNotReused) {
    CLinkPeer peer;
    const std::uint32_t id = Introduce(peer);
    // Ten bytes are not a whole message, so the peer is dropped, not waited on for the rest.
    const char shortOne[10] = {0x21};
    ASSERT_TRUE(peer.SendRaw(shortOne, sizeof shortOne));
    EXPECT_TRUE(peer.WaitClosed(2000));
    const LinkMessage m = MakeLinkMessage(0x05);
    EXPECT_FALSE(mag->Send(id, m.data()));

    CLinkPeer again;
    // A larger id means that a send still holding the old one cannot reach the new peer.
    EXPECT_GT(Introduce(again), id);
}

TEST_F(CommunicateTest, PeerThatStopsReadingIsDroppedWithoutBlockingTheSender) {
    CLinkPeer peer;
    const std::uint32_t id = Introduce(peer);
    const LinkMessage m = MakeLinkMessage(0x03, 7);
    const auto start = std::chrono::steady_clock::now();
    // The peer never reads, so the sends must be refused at some point. The bound only ends the
    // loop if they never are.
    int sent = 0;
    while (sent < 100000 && mag->Send(id, m.data())) ++sent;
    EXPECT_LT(sent, 100000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(mag->Send(id, m.data()));
    EXPECT_TRUE(peer.WaitClosed(2000));
}

// The socket's folder keeps other users out; a peer that reaches the socket
// anyway (here: a process holding the folder rights of the owner but running
// as another user) is refused unless the setting names its user.
TEST_F(CommunicateTest, OnlyTheStationsUserAndListedUsersAreAccepted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    echo = true;
    std::string path;
    ASSERT_TRUE(CommunicateSocketPath(path));
    const uid_t other = 65534;
    auto answeredAsOther = [&]() -> bool {
        const pid_t child = fork();
        if (child == 0) {
            if (setresuid(other, other, 0) != 0) _exit(3);
            // Changing the user ids also moved the file system id, so this has to come second. It
            // is allowed because the saved id is still 0. The child can then pass the private
            // folder while its effective user remains the other one.
            setfsuid(0);
            CLinkPeer p;
            if (!p.Connect(path)) _exit(4);
            LinkMessage m = MakeLinkMessage(0x25);
            p.Send(m);
            // _exit keeps the child from running the parent's test cleanup. Status 0 needs the
            // echoed message back; 3 and 4 mark failures before any message was sent.
            _exit(p.Receive(m, 2000) && m[0] == 0x25 ? 0 : 1);
        }
        int status = -1;
        // The echo is sent from the window handler, so the test must keep pumping while it waits.
        // A blocking wait would starve the child of its answer.
        testsupport::PumpUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
        EXPECT_TRUE(WIFEXITED(status));
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(answeredAsOther());
    // The manager is already running, so the list has to take effect without another Init. The
    // blank after the comma is accepted as well.
    root.WriteFile("UserCfg/Setting.ini", "[REMOTE]\r\nPEER_UIDS=12, 65534\r\n");
    EXPECT_TRUE(answeredAsOther());
}

TEST_F(CommunicateTest, SocketIsPrivate) {
    std::string path;
    ASSERT_TRUE(CommunicateSocketPath(path));
    struct stat st{};
    // lstat does not follow links, so a symbolic link to a socket would fail the type check.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(path.substr(0, path.rfind('/')).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
