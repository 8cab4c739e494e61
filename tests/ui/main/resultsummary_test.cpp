// The remote result line of a finished drive, sent over the real link library to a peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/message.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/WaitUntil.h"
#include "ui/core/Headless.h"
#include "ui/core/UiTypes.h"
#include "ui/core/Wnd.h"
#include "ui/main/CommunicateLink.h"
#include "ui/main/ReportTable.h"

using namespace uimain;
using testsupport::CLinkPeer;
using testsupport::LinkMessage;

namespace {

// The main window offers every message to the link first, as the frame does.
class LinkWindow : public ui::CWnd {
public:
    explicit LinkWindow(CCommunicateLink& link) : m_link(link) {}

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (m_link.HandleWindowMessage(msg, wParam)) return 0;
        return ui::CWnd::WindowProc(msg, wParam, lParam);
    }

private:
    CCommunicateLink& m_link;
};

}  // namespace

TEST(ResultSummary, FailedDriveReachesALinkPeer) {
    testsupport::TempToolRoot root;
    ui::CHeadlessBackend backend;
    CCommunicateLink link{STATION_COMMUNICATE_LIB};
    LinkWindow window{link};
    ASSERT_NE(link.Manager(), nullptr);
    ASSERT_TRUE(link.Manager()->Init());
    ASSERT_TRUE(window.Create("Dialog", "", WS_VISIBLE, {0, 0, 10, 10}, nullptr, 0));
    plat::SetMainWindow(window.m_hWnd);

    CLinkPeer peer;
    ASSERT_TRUE(peer.Connect());
    ASSERT_TRUE(peer.Send(testsupport::MakeLinkMessage(0x25)));  // a presence check makes it known
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !link.Peers().empty(); }));
    LinkMessage m;
    ASSERT_TRUE(peer.Receive(m, 5000));

    std::vector<BYTE> udp(UDP_BLOCK_SIZE, 0);
    CResultSummaryInput in;
    in.port = 12;
    in.instanceId = "USB\\VID_1234&PID_5678\\0012";
    in.disk = 3;
    in.stage = "K3";
    in.errorCode = 4001;
    in.passed = false;
    in.now = 1700000000;
    EXPECT_FALSE(SendResultSummary(link, CResultSummaryInput{})) << "nothing without a parameter block";
    in.udp = udp.data();
    ASSERT_TRUE(SendResultSummary(link, in));

    // First the failed drive's port, with its zero byte, then the two lines.
    ASSERT_TRUE(peer.Receive(m, 5000));
    EXPECT_EQ(m[0], 0x07);
    EXPECT_EQ(m[1], 5);
    EXPECT_EQ(std::memcmp(&m[16], "12\0", 3), 0);
    ASSERT_TRUE(peer.Receive(m, 5000));
    EXPECT_EQ(m[0], 0x07);
    EXPECT_EQ(m[1], 0);
    const std::string sent(reinterpret_cast<const char*>(&m[16]));
    EXPECT_EQ(sent, BuildResultSummary(in));
    EXPECT_NE(sent.find("\r\n12,USB\\VID_1234&PID_5678\\0012,3, , ,"), std::string::npos) << sent;
    EXPECT_NE(sent.find(",4001,"), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 5), ",FAIL");

    // Line ends in the drive's texts, of every form: a peer reading the link
    // line by line still sees the title line and the value line only.
    const char version[] = "V1\r\nX";
    std::memcpy(udp.data() + 12, version, sizeof version);
    in.flashId = "98\nDE";
    in.flashName = "N1\r";
    in.controller = "\r\nT1,\rT2";
    ASSERT_TRUE(SendResultSummary(link, in));
    ASSERT_TRUE(peer.Receive(m, 5000));
    ASSERT_TRUE(peer.Receive(m, 5000));
    const std::string lines(reinterpret_cast<const char*>(&m[16]));
    const std::size_t brk = lines.find("\r\n");
    ASSERT_NE(brk, std::string::npos);
    EXPECT_EQ(lines.find_first_of("\r\n", brk + 2), std::string::npos) << lines;
    EXPECT_NE(lines.find(",3,98 DE,N1 ,\"' T1, T2\",K3,V1 X,4001,"), std::string::npos) << lines;
    plat::SetMainWindow(nullptr);
}
