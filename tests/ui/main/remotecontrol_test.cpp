// The page's remote control: registration, the two start forms with the
// exclusion list, stop, mode and the flash-path hand-over.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/SettingConf.h"
#include "platform/message.h"
#include "tests/support/ToolTree.h"
#include "ui/main/Controller.h"
#include "ui/main/RemoteControl.h"

namespace {

// A controller window that counts what it is sent.
struct ControllerWindow {
    std::vector<std::pair<UINT, WPARAM>> got;
    // The callback writes to got through this, so got is declared first and the window is
    // destroyed before got goes away. The captured address also means the object must stay where
    // it was built.
    HWND hWnd = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        got.emplace_back(msg, w);
        return 0;
    });
    ~ControllerWindow() { plat::DestroyWindow(hWnd); }
};

class RemoteControlTest : public testsupport::ToolTreeTest {
protected:
    // The hooks record calls in the fixture's members instead of running a page. They capture
    // this, so a change to withSettings after the CRemoteControl was made still takes effect at
    // its next settings call.
    CRemoteControl MakeRemote() {
        CRemoteControl::PageHooks h;
        h.startAll = [this] { ++startAlls; };
        h.startPort = [this](BYTE p) { started.push_back(p); };
        h.portIdle = [](BYTE p) { return !(p == 6 || p == 9); };  // ports 6 and 9 run
        h.stopAll = [this] { ++stops; };
        h.vdeviceDown = [this] { order += "down "; };
        h.vdeviceUp = [this] { order += "up "; };
        h.settings = [this] { return withSettings ? Conf() : nullptr; };
        return CRemoteControl(h);
    }
    // The list form as the controller endpoint hands it over.
    LRESULT ListStart(CRemoteControl& rc, std::vector<std::array<BYTE, 2>> pairs, REMOTE_PORT_LIST& out) {
        REMOTE_PORT_LIST in{static_cast<BYTE>(pairs.size()), reinterpret_cast<BYTE(*)[2]>(pairs.data())};
        // Announces the two lists for the length of the call. OnStart gets them as bare words and
        // treats them as lists only while such an object names them, so it has to live until
        // OnStart returns.
        const CControllerEndpoint::PassingPortLists passing(&in, &out);
        return rc.OnStart(reinterpret_cast<WPARAM>(&in), reinterpret_cast<LPARAM>(&out));
    }
    // The block is a 4-byte kind, the path and a closing zero: "/x" makes 4 + 2 + 1 = 7 bytes. The
    // kind travels inside the data, while the structure's first field stays 0.
    LRESULT CopyData(CRemoteControl& rc, std::int32_t kind, const std::string& path) {
        std::vector<char> data(4 + path.size() + 1, 0);
        std::memcpy(data.data(), &kind, 4);
        std::memcpy(data.data() + 4, path.data(), path.size());
        COPYDATASTRUCT cds{0, static_cast<DWORD>(data.size()), data.data()};
        return rc.OnCopyData(reinterpret_cast<LPARAM>(&cds));
    }

    int startAlls = 0, stops = 0;
    std::vector<BYTE> started;
    std::string order;
    bool withSettings = true;
};

}  // namespace

TEST_F(RemoteControlTest, AcknowledgementsAndResultsGoToTheLastRegisteredWindow) {
    CRemoteControl rc = MakeRemote();
    rc.SendResult(254, 1);  // nobody registered yet: goes nowhere
    ControllerWindow first, second;
    EXPECT_EQ(rc.OnRegister(reinterpret_cast<WPARAM>(first.hWnd)), 1);
    EXPECT_EQ(rc.OnRegister(reinterpret_cast<WPARAM>(second.hWnd)), 1);
    rc.SendResult(254, 1);
    EXPECT_EQ(rc.OnResetVDevice(), 1);
    EXPECT_EQ(order, "down up ");
    EXPECT_EQ(first.got.size(), 1u) << "only its own registration's acknowledgement";
    // The second window gets its registration's acknowledgement, the result 254 and the reset's
    // acknowledgement, in that order. The result sent before any registration is not kept for
    // later.
    ASSERT_EQ(second.got.size(), 3u);
    EXPECT_EQ(second.got[1], std::make_pair(WM_REMOTE_RESULT, WPARAM{254}));
    EXPECT_EQ(second.got[2].first, WM_REMOTE_ACK);
    EXPECT_EQ(rc.OnPoll(), 0);
}

TEST_F(RemoteControlTest, ExclusionListOnlyInRemoteModeAndKeptForLaterStarts) {
    CRemoteControl rc = MakeRemote();
    std::array<BYTE, 256> list;
    // 0xFF marks an empty entry, so only ports 3 and 5 are named.
    list.fill(0xFF);
    list[0] = 3;
    list[1] = 5;
    EXPECT_FALSE(rc.IsExcluded(3));
    EXPECT_EQ(rc.OnMode(), 0);
    EXPECT_FALSE(rc.IsExcluded(3)) << "no list received yet: nothing skipped";
    EXPECT_FALSE(rc.IsExcluded(0xFF)) << "empty entries name no port the page has";
    // A first word of 1 says that the second word points to the list; with 0 no list is read.
    EXPECT_EQ(rc.OnStart(1, reinterpret_cast<LPARAM>(list.data())), 0);
    EXPECT_TRUE(rc.IsExcluded(3));
    EXPECT_TRUE(rc.IsExcluded(5));
    EXPECT_FALSE(rc.IsExcluded(4));
    EXPECT_EQ(rc.OnStart(0, 0), 0);
    EXPECT_TRUE(rc.IsExcluded(5)) << "a start without a list keeps the last one";
    // Both starts go through startAll, and no port is started singly. The list is only remembered
    // here; skipping a port depends on the caller asking IsExcluded.
    EXPECT_EQ(startAlls, 2);
    EXPECT_TRUE(started.empty());
}

TEST_F(RemoteControlTest, ListFormStartsPortsAndReportsThoseThatRun) {
    CRemoteControl rc = MakeRemote();
    std::array<std::array<BYTE, 2>, 4> room{};
    REMOTE_PORT_LIST out{0, reinterpret_cast<BYTE(*)[2]>(room.data())};
    EXPECT_EQ(ListStart(rc, {{1, 2}, {0, 3}, {2, 1}}, out), 1);
    // Each pair is hub and port, joined as hub x 4 + port: {1,2} is 6, {0,3} is 3, {2,1} is 9. All
    // three are started, and then those that are no longer idle, 6 and 9, are written back as
    // their pairs into the caller's room.
    EXPECT_EQ(started, (std::vector<BYTE>{6, 3, 9}));
    ASSERT_EQ(out.count, 2) << "port 3 has no drive: it runs not and is not listed";
    EXPECT_EQ(room[0], (std::array<BYTE, 2>{1, 2}));
    EXPECT_EQ(room[1], (std::array<BYTE, 2>{2, 1}));
    started.clear();
    EXPECT_EQ(ListStart(rc, {}, out), 1);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(out.count, 2) << "a count of 0 leaves the output as it was";
    started.clear();
    out.count = 0;
    EXPECT_EQ(ListStart(rc, {{64, 0}}, out), 1);
    // 64 x 4 is 256, which wraps to 0 in a BYTE.
    EXPECT_EQ(started, (std::vector<BYTE>{0})) << "hub x 4 + port in 8 bits";

    // Two words nobody handed over are never read as lists.
    REMOTE_PORT_LIST stray{1, nullptr};
    started.clear();
    // The first word is neither 0 nor 1 and was not announced through PassingPortLists, so the
    // call returns 0 and starts nothing; the null pair pointer is not followed.
    EXPECT_EQ(rc.OnStart(reinterpret_cast<WPARAM>(&stray), 1), 0);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(startAlls, 0);
    EXPECT_EQ(rc.OnStart(0, 7), 1) << "a plain start";
    EXPECT_EQ(startAlls, 1);
    EXPECT_EQ(rc.OnStop(), 1);
    EXPECT_EQ(stops, 1);
}

TEST_F(RemoteControlTest, PathKindsAreStoredAndAcknowledged) {
    CRemoteControl rc = MakeRemote();
    ControllerWindow controller;
    rc.OnRegister(reinterpret_cast<WPARAM>(controller.hWnd));
    // Drops the registration's acknowledgement so that the counts below cover path messages alone.
    controller.got.clear();
    EXPECT_EQ(rc.OnCopyData(0), 0);
    EXPECT_EQ(CopyData(rc, 3, "/x"), 1);
    EXPECT_TRUE(controller.got.empty()) << "kind 3 stores nothing and is not acknowledged";
    ASSERT_EQ(CopyData(rc, 1, root.Host() + "/public/FlashModel/B17A"), 1);
    // The slashes sent after the root come back as backslashes, while the root's own part is
    // unchanged.
    EXPECT_EQ(Conf()->GetPindrelPath(), root.Host() + "\\public\\FlashModel\\B17A");
    // An empty path is a valid value: it replaces the stored one and is acknowledged.
    EXPECT_EQ(CopyData(rc, 1, ""), 1);
    EXPECT_EQ(Conf()->GetPindrelPath(), "");
    EXPECT_EQ(controller.got.size(), 2u);
    withSettings = false;
    EXPECT_EQ(CopyData(rc, 0, "/y"), 1);
    EXPECT_EQ(controller.got.size(), 3u) << "acknowledged also without a configuration manager";
}
