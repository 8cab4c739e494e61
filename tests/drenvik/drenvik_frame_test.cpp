// The operator program's frame and Main page over the real deliverables:
// the page binds libSorveth.so and libTessoly.so from the tool tree (the
// virtual watcher in MP type 6), a simulated drive is attached through the
// page's thread manager and its erase scan runs on libDrenvik.so while the
// frame forwards the run's notices to the page and keeps the other pages'
// in-production flags. A close, local or remote, is refused while the port
// runs and ends the idle station afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/UIProcessMSG.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "production/ProgressReport.h"
#include "tests/drenvik/DrenvikRunFixture.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/SimulatedDrives.h"
#include "tests/support/SimulatorLibs.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/VirtualDrive.h"
#include "tests/support/WaitUntil.h"
#include "ui/core/Headless.h"
#include "ui/main/MainFramDlg.h"

namespace {

using drenviktest::DrenvikRunTest;
namespace fs = std::filesystem;
constexpr BYTE kPort = 0;

class FrameRunTest : public DrenvikRunTest {
protected:
    void TearDown() override {
        if (manager != nullptr) manager->RemoveDisk(kPort);
        DrenvikRunTest::TearDown();
    }

    // The simulated drive's files, the simulator and the two libraries in
    // the tool tree, MP type 6, 8 ports.
    void Prepare() {
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
        SetPrivate("DEBUG", "MP_TYPE", "1");  // the simulated-drive kind
        CSettingConf::GetInstance()->SetPortNum(0);
        d.SelectParamFile(root);
        std::ifstream xml(std::string(STATION_TEST_DATA) + "/flash-struct/" + d.name + ".xml", std::ios::binary);
        root.WriteFile("public/FlashStruct.xml", std::string(std::istreambuf_iterator<char>(xml), {}));
        testsupport::InstallSimulator(root);
        ASSERT_TRUE(pindrel::WriteSetupFile(plat::ToHostPath(CSettingConf::GetInstance()->GetPindrelPath()),
                                            testsupport::ExampleModelSetup(d, 0x51A7)));
        libs = std::make_unique<testsupport::CStationLibraries>(root);
        ASSERT_TRUE(libs->Error().empty()) << libs->Error();
        manager = libs->ThreadManage();
        fs::path const link = root.HostPath("public/DLL/Release/Communicate/libCommunicate.so");
        fs::create_directories(link.parent_path());
        fs::create_symlink(STATION_COMMUNICATE_LIB, link);
    }

    // Attaches the drive through the page's bindings to port 0.
    void Attach(CMainFramDlg& frame) {
        CPelmoraDlg* page = frame.MainPage();
        _STR_MONITOR_CFG cfg{};
        cfg.hWnd = frame.m_hWnd;
        cfg.toolDir = root.Host();
        page->m_pVTessoly->Init(cfg);
        std::string why;
        ASSERT_TRUE(testsupport::AttachVirtualDrive(*page->m_pVTessoly, *page->m_pThreadManage, kPort, frame.m_hWnd,
                                                    drive, why))
            << why;
        page->m_diskParams[0] = drive.rec;  // the record slot the page keeps for the drive
    }

    ui::CHeadlessBackend backend;
    std::unique_ptr<testsupport::CStationLibraries> libs;
    IThreadManage* manager = nullptr;
    testsupport::VirtualDrive drive;
};

TEST_F(FrameRunTest, SimulatedDriveRunsThroughThePagesThreadManagerWhileTheFrameForwards) {
    Prepare();
    if (HasFatalFailure()) return;
    CMainFramDlg frame;
    std::vector<std::string> order;
    std::string lastResult;
    bool flaggedWhileRunning = false;
    bool closedAfterRun = false;
    backend.SetModalHook([&](ui::CWnd& wnd) {
        if (&wnd != &frame) return;
        CPelmoraDlg* page = frame.MainPage();
        // The page's own bindings: the same thread manager, the virtual watcher, no Refresh, no drive timer.
        ASSERT_EQ(page->m_pThreadManage, manager);
        ASSERT_NE(page->m_pVTessoly, nullptr);
        EXPECT_EQ(page->m_pTessoly, nullptr);
        EXPECT_FALSE(page->m_bDriveTimerStarted);
        for (const PageCall& c : page->m_calls) EXPECT_NE(c.handler, "OnRefresh");

        Attach(frame);
        if (HasFatalFailure()) return;
        page->m_calls.clear();
        page->m_onCall = [&](const PageCall& c) {
            if (c.handler != "OnMpStatus" && c.handler != "OnPortDone" && c.handler != "OnAllPortsDone") return;
            order.push_back(c.handler);
            if (c.handler == "OnMpStatus") {
                const auto* step = reinterpret_cast<const _STR_UI_PROCESS_MSG*>(c.wParam);
                if (step->nStepKind == MP_STEP_RESULT && step->pData) {
                    const auto* block = static_cast<const MpResultBlock*>(step->pData);
                    lastResult.assign(block->szText, strnlen(block->szText, 6));
                }
            }
            // The frame forwards first: the flags of a status are set after
            // the page saw it, and cleared after it saw the port's end.
            if (c.handler == "OnPortDone") {
                flaggedWhileRunning =
                    frame.ParameterPage()->m_portInProduction.Get(kPort) && frame.RdtDetailPage()->m_inProduction.Get(kPort);
            }
        };
        testsupport::CLinkPeer peer;
        ASSERT_TRUE(peer.Connect());
        ASSERT_TRUE(peer.Send(testsupport::MakeLinkMessage(0x25)));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !frame.Link()->Peers().empty(); }));

        ASSERT_TRUE(manager->StartProduction(kPort));
        // Closing now is refused, by the operator and by the controller.
        frame.SendMessage(WM_CLOSE);
        ASSERT_FALSE(backend.Boxes().empty());
        EXPECT_FALSE(frame.IsEnded());
        ASSERT_TRUE(peer.Send(testsupport::MakeLinkMessage(0x23)));
        ASSERT_TRUE(testsupport::PumpUntil(
            [&] { return !order.empty() && order.back() == "OnAllPortsDone"; }, 240000));
        EXPECT_FALSE(frame.IsEnded());

        // Idle again: the controller's close ends the station.
        ASSERT_TRUE(peer.Send(testsupport::MakeLinkMessage(0x23)));
        closedAfterRun = testsupport::PumpUntil([&] { return frame.IsEnded(); }, 10000);
        if (!closedAfterRun) frame.PostMessage(WM_CLOSE);
    });
    frame.DoModal();

    EXPECT_TRUE(closedAfterRun);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[order.size() - 2], "OnPortDone");
    EXPECT_EQ(order.back(), "OnAllPortsDone");
    for (std::size_t i = 0; i + 2 < order.size(); ++i) EXPECT_EQ(order[i], "OnMpStatus") << i;
    EXPECT_EQ(lastResult, "PASS !");
    EXPECT_TRUE(manager->IsPortFinished(kPort));
    EXPECT_TRUE(flaggedWhileRunning);
    EXPECT_FALSE(frame.ParameterPage()->m_portInProduction.Get(kPort));
    EXPECT_FALSE(frame.RdtDetailPage()->m_inProduction.Get(kPort));
}

// A page that goes while its port runs (here: the port count changes) stops
// the port and waits for it, handling the run's notices meanwhile.
TEST_F(FrameRunTest, PageDeletedMidRunStopsItsPortAndWaits) {
    Prepare();
    if (HasFatalFailure()) return;
    CMainFramDlg frame;
    bool idleAfter = false;
    backend.SetModalHook([&](ui::CWnd& wnd) {
        if (&wnd != &frame) return;
        Attach(frame);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(manager->StartProduction(kPort));
        EXPECT_FALSE(manager->IsAllIdle());
        CSettingConf::GetInstance()->SetPortNum(1);
        EXPECT_EQ(frame.SendMessage(WM_PORT_NUM_CHANGE), 1);
        idleAfter = manager->IsAllIdle();
        EXPECT_EQ(frame.PortCount(), 16);
        frame.PostMessage(WM_CLOSE);
    });
    frame.DoModal();
    // The run may have reached its end before the stop took: either way the
    // port is idle once the old page is gone.
    EXPECT_TRUE(idleAfter);
}

// In the simulated-drive mode Refresh attaches the simulated drive on port 0
// once (a second Refresh keeps it), Start runs it to a pass, and the
// controller's reset detaches it and attaches a fresh one.
TEST_F(FrameRunTest, RefreshAttachesTheSimulatedDriveOnceAndResetAttachesAgain) {
    Prepare();
    if (HasFatalFailure()) return;
    CMainFramDlg frame;
    backend.SetModalHook([&](ui::CWnd& wnd) {
        if (&wnd != &frame) return;
        CPelmoraDlg* page = frame.MainPage();
        auto occupied = [page] {
            int n = 0;
            for (const _STR_DISK_PARAM& slot : page->m_diskParams) n += slot.byPhyDiskNo != 0xFF ? 1 : 0;
            return n;
        };
        page->SendMessage(WM_COMMAND, mainres::IDC_REFRESH, 0);
        BYTE port = 0xFF;
        ASSERT_TRUE(page->FindPortOfDisk(0, port));
        EXPECT_EQ(port, kPort);
        CBasicCMD* const first = page->m_diskParams[0].pCmd;
        ASSERT_NE(first, nullptr);
        EXPECT_NE(page->m_tiles[kPort]->m_strStatus.find(":Ready"), std::string::npos)
            << page->m_tiles[kPort]->m_strStatus;
        page->SendMessage(WM_COMMAND, mainres::IDC_REFRESH, 0);
        EXPECT_EQ(occupied(), 1);
        EXPECT_EQ(page->m_diskParams[0].pCmd, first);

        CSettingConf::GetInstance()->SetIsParameterSave(1);
        page->SendMessage(WM_COMMAND, mainres::IDC_START, 0);
        ASSERT_TRUE(page->m_bInProduction) << (backend.Boxes().empty() ? "" : backend.Boxes().back().text);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !page->m_bInProduction; }, 240000));
        EXPECT_EQ(page->m_nSuccessCount, 1u);
        EXPECT_EQ(page->m_nFailCount, 0u);

        frame.SendMessage(WM_REMOTE_RESET_VDEVICE, 0, 0);
        EXPECT_EQ(occupied(), 1);
        ASSERT_TRUE(page->FindPortOfDisk(0, port));
        EXPECT_EQ(port, kPort);
        EXPECT_NE(page->m_diskParams[0].pCmd, nullptr);
        EXPECT_EQ(page->m_pSimCmd, page->m_diskParams[0].pCmd);
        EXPECT_TRUE(manager->IsPortIdle(kPort));
        frame.PostMessage(WM_CLOSE);
    });
    frame.DoModal();
}

}  // namespace
