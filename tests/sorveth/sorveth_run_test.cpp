// Whole station runs through the operator program's libraries: the thread
// manager of libSorveth.so, loaded from the test's tool root, runs the
// framework's production of libDrenvik.so on every port's thread against
// simulated drives and reports each port's end and the batch's end to the
// main window. As with the framework's own runs, each test needs a process
// of its own (CTest runs them so).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <dlfcn.h>
#include <vector>

#include "deviceio/TarqCMD.h"
#include "drivemodel/DiskParam.h"
#include "drivewatch/DiskInfo.h"
#include "platform/message.h"
#include "tests/support/ProductionRunFixture.h"
#include "tests/support/DynamicSymbols.h"
#include "tests/support/ScanPlugins.h"
#include "tests/support/StationLibraries.h"
#include "tests/support/ToolTree.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::RecordedNotice;
using testsupport::WaitUntil;

constexpr BYTE kPorts = 8;
constexpr BYTE kEraseGroup = 0x52;

// One port: its simulated drive, the drive's command set (not open: the
// port's thread opens it) and the record the drive watcher hands over.
struct Port {
    std::shared_ptr<TarqSim::TarqSimDrive> drive;
    std::unique_ptr<CTarqCMD> cmd;
    _STR_DISK_INFO info{};
};

class SorvethRunTest : public testsupport::ProductionRunTest {
protected:
    void SetUp() override {
        ProductionRunTest::SetUp();
        libs = std::make_unique<testsupport::CStationLibraries>(root);
        ASSERT_NE(libs->ThreadManage(), nullptr) << libs->Error();
        tm = libs->ThreadManage();
        const testsupport::ExampleDrive& d = testsupport::ExampleDriveByName("B17A-1x1x1x2");
        d.SelectParamFile(root);
        for (BYTE port = 0; port < kPorts; ++port) ports.push_back(MakePort(d, port));
    }
    void TearDown() override {
        for (auto& p : ports) p->drive->ReleaseHang();
        libs.reset();
        ports.clear();
        ProductionRunTest::TearDown();
    }

    std::unique_ptr<Port> MakePort(const testsupport::ExampleDrive& d, BYTE port) {
        auto p = std::make_unique<Port>();
        p->drive = testsupport::MakeSimDrive(testsupport::ExampleModelSetup(d, 0x5EED + port), port);
        p->drive->SetRunningCode("CODE");
        const BYTE disk = static_cast<BYTE>(10 + port);
        opener->AttachDisk(disk, p->drive);
        p->cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        EXPECT_EQ(p->cmd->Init(&b), 1);
        // What the watcher found, by way of the example drive's record.
        _STR_DISK_PARAM found{};
        InitDiskParam(&found);
        d.FillDiskParam(found, port, disk, static_cast<char>('E' + port));
        _STR_DISK_INFO& info = p->info;
        InitDiskInfo(info, disk);
        info.diskPortNo = port;
        std::memcpy(info.diskLetters, found.szDevName, sizeof(info.diskLetters));
        std::memcpy(info.chMap, found.tChannelModel.abyChannel, sizeof(info.chMap));
        std::memcpy(info.ceMap, found.tCeModel.abyCe, sizeof(info.ceMap));
        std::memcpy(info.flashId, found.aszFlashId, sizeof(info.flashId));
        info.pCmd = p->cmd.get();
        info.hWnd = window->Handle();
        // The main page gives the watcher's free texts their values.
        SetFieldText(info.reservedText, DISK_INFO_TEXT_LEN, "");
        SetFieldText(info.reservedPath, DISK_INFO_TEXT_LEN, "");
        info.reserved1 = 0;
        return p;
    }

    void AddAll() {
        for (BYTE port = 0; port < kPorts; ++port) {
            ASSERT_TRUE(tm->AddDisk(&ports[port]->info, ""));
            tm->SetPortPath(port, testsupport::SimulatedSerial(port));
        }
    }

    bool WaitNotices(std::size_t n, int realMs = 120000) {
        return WaitUntil([&] { return window->Notices().size() >= n; }, realMs);
    }

    // Results of the runs' closing steps by disk: "PASS !" or the error text.
    std::vector<std::string> ResultsOf(BYTE disk) {
        std::vector<std::string> out;
        for (const auto& s : window->StepsOf(disk))
            if (s.kind == 254) out.push_back(s.Text(2, 6));
        return out;
    }

    // One batch's notices: a port-done per port in `expected`, then one
    // all-done naming the disk of the port whose port-done came last.
    void ExpectBatch(const std::vector<RecordedNotice>& n, std::set<BYTE> expected) {
        ASSERT_EQ(n.size(), expected.size() + 1);
        for (std::size_t i = 0; i + 1 < n.size(); ++i) {
            ASSERT_EQ(n[i].msg, WM_PORT_DONE) << i;
            EXPECT_EQ(n[i].wParam, 0u);
            EXPECT_EQ(expected.erase(static_cast<BYTE>(n[i].lParam)), 1u) << "port " << n[i].lParam;
        }
        EXPECT_EQ(n.back().msg, WM_ALL_PORTS_DONE);
        EXPECT_EQ(n.back().wParam, static_cast<WPARAM>(10 + n[n.size() - 2].lParam));
        EXPECT_EQ(n.back().lParam, 0);
    }

    std::unique_ptr<testsupport::CStationLibraries> libs;
    IThreadManage* tm = nullptr;
    std::vector<std::unique_ptr<Port>> ports;
};

TEST(SorvethLibrary, ExportsOnlyItsEntryAndFindsTheFrameworkBesideTheProgram) {
    testsupport::TempToolRoot root;
    testsupport::CStationLibraries libs(root);
    ASSERT_NE(libs.ThreadManage(), nullptr) << libs.Error();
    ASSERT_NE(libs.Tessoly(), nullptr);
    ASSERT_NE(libs.VTessoly(), nullptr);
    EXPECT_NE(libs.Tessoly(), libs.VTessoly());
    for (const std::string& path : {libs.ThreadManagePath(), libs.TessolyPath()}) {
        for (const std::string& sym : testsupport::DefinedDynamicSymbols(path))
            EXPECT_TRUE(sym == "GetThreadManage" || sym == "GetTessoly" || sym == "GetVTessoly" ||
                        sym.rfind("plat::", 0) == 0)
                << path << ": " << sym;
    }
    EXPECT_TRUE(libs.ThreadManage()->IsAllIdle());
}

// Eight drives added as the watcher hands them over and started together:
// each is erase-scanned to "PASS !" on its own thread, every port reports
// once and the batch once, after the last port. Finished ports start again
// only after the refresh that makes them ready, and then pass again.
TEST_F(SorvethRunTest, EightPortsPassReportEachAndTheBatchTwice) {
    AddAll();
    for (BYTE port = 0; port < kPorts; ++port) ASSERT_TRUE(tm->StartProduction(port));
    ASSERT_TRUE(WaitNotices(kPorts + 1));
    ExpectBatch(window->Notices(), {0, 1, 2, 3, 4, 5, 6, 7});
    for (BYTE port = 0; port < kPorts; ++port) {
        SCOPED_TRACE(int(port));
        EXPECT_FALSE(tm->IsPortFailed(port));
        EXPECT_TRUE(tm->IsPortFinished(port));
        EXPECT_EQ(ResultsOf(static_cast<BYTE>(10 + port)), std::vector<std::string>{"PASS !"});
        EXPECT_FALSE(tm->StartProduction(port)) << "passed, not ready";
        EXPECT_EQ(ports[port]->cmd->GetHandle(), INVALID_HANDLE_VALUE) << "closed after the run";
    }
    EXPECT_TRUE(tm->IsAllIdle());

    window->Clear();
    tm->RefreshDisk(nullptr);
    for (BYTE port = 0; port < kPorts; ++port) {
        ASSERT_TRUE(tm->IsPortReady(port));
        ASSERT_TRUE(tm->StartProduction(port));
    }
    ASSERT_TRUE(WaitNotices(kPorts + 1));
    ExpectBatch(window->Notices(), {0, 1, 2, 3, 4, 5, 6, 7});
    for (BYTE port = 0; port < kPorts; ++port)
        EXPECT_EQ(ResultsOf(static_cast<BYTE>(10 + port)), std::vector<std::string>{"PASS !"}) << int(port);
}

// A port stopped while its drive holds an erase request fails at its next
// exchange and reports; a running port removed is gone only once its thread
// has ended (its notice already out); the others pass, and the batch ends once.
TEST_F(SorvethRunTest, StopAndRemoveMidRun) {
    AddAll();
    for (auto& p : ports) p->drive->SetCommandLatency(300);  // station-clock time per request
    ports[3]->drive->InjectFault(TarqSim::Fault::Hang, 1, kEraseGroup);
    ports[5]->drive->InjectFault(TarqSim::Fault::Hang, 1, kEraseGroup);
    for (BYTE port = 0; port < kPorts; ++port) ASSERT_TRUE(tm->StartProduction(port));
    ASSERT_TRUE(ports[3]->drive->WaitHung());
    ASSERT_TRUE(ports[5]->drive->WaitHung());

    ASSERT_TRUE(tm->StopProduction(3));
    ASSERT_TRUE(WaitUntil([&] { return ports[3]->cmd->GetHandle() == INVALID_HANDLE_VALUE; }));
    ports[3]->drive->ReleaseHang();

    // The removal waits (answering the window's messages meanwhile) for the
    // thread the drive holds; the drive lets go a little later.
    std::thread release([&] {
        WaitUntil([&] { return ports[5]->cmd->GetHandle() == INVALID_HANDLE_VALUE; });
        ports[5]->drive->ReleaseHang();
    });
    tm->RemoveDisk(5);
    release.join();
    EXPECT_EQ(tm->GetDiskParam(5), nullptr);
    const auto atRemoval = window->Notices();
    EXPECT_TRUE(std::any_of(atRemoval.begin(), atRemoval.end(), [](const RecordedNotice& n) {
        return n.msg == WM_PORT_DONE && n.lParam == 5;
    })) << "the removed port's thread had ended";

    ASSERT_TRUE(WaitNotices(kPorts + 1));
    ExpectBatch(window->Notices(), {0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_TRUE(tm->IsPortFailed(3));
    const auto stopped = ResultsOf(13);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_NE(stopped[0], "PASS !");
    for (BYTE port : {0, 1, 2, 4, 6, 7}) {
        EXPECT_FALSE(tm->IsPortFailed(port)) << int(port);
        EXPECT_EQ(ResultsOf(static_cast<BYTE>(10 + port)), std::vector<std::string>{"PASS !"}) << int(port);
    }
}

// The main window goes while every port's drive holds a request: the runs
// end, their notices find no window, and nothing waits for it.
TEST_F(SorvethRunTest, MainWindowDestroyedMidRunHangsNothing) {
    AddAll();
    for (auto& p : ports) p->drive->InjectFault(TarqSim::Fault::Hang, 1, kEraseGroup);
    for (BYTE port = 0; port < kPorts; ++port) ASSERT_TRUE(tm->StartProduction(port));
    for (auto& p : ports) ASSERT_TRUE(p->drive->WaitHung());
    const HWND gone = window->Handle();
    window.reset();
    EXPECT_FALSE(plat::IsWindow(gone));
    for (auto& p : ports) p->drive->ReleaseHang();
    ASSERT_TRUE(WaitUntil([&] { return tm->IsAllIdle(); }, 120000));
    for (BYTE port = 0; port < kPorts; ++port) EXPECT_TRUE(tm->IsPortFinished(port)) << int(port);
    window = std::make_unique<testsupport::CRecordingMainWindow>();
}

// Giving the library back while every port runs takes nothing from under
// the ports' threads: the library stays loaded (its manager lives as long as
// the process), the call returns at once, and the program's own way out,
// stopping every port and waiting until all are idle, ends every run with
// its notices.
TEST_F(SorvethRunTest, UnloadMidRunHangsNothing) {
    AddAll();
    for (auto& p : ports) p->drive->InjectFault(TarqSim::Fault::Hang, 1, kEraseGroup);
    for (BYTE port = 0; port < kPorts; ++port) ASSERT_TRUE(tm->StartProduction(port));
    for (auto& p : ports) ASSERT_TRUE(p->drive->WaitHung());
    const std::string path = libs->ThreadManagePath();
    libs->UnloadThreadManage();
    void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(still, nullptr) << "the library stays while the process lives";
    dlclose(still);

    std::thread release([&] {
        for (auto& p : ports) {
            WaitUntil([&] { return p->cmd->GetHandle() == INVALID_HANDLE_VALUE; });
            p->drive->ReleaseHang();
        }
    });
    for (BYTE port = 0; port < kPorts; ++port) EXPECT_TRUE(tm->StopProduction(port));
    release.join();
    ASSERT_TRUE(WaitNotices(kPorts + 1));
    ExpectBatch(window->Notices(), {0, 1, 2, 3, 4, 5, 6, 7});
    for (BYTE port = 0; port < kPorts; ++port) EXPECT_TRUE(tm->IsPortFailed(port)) << int(port);
}

}  // namespace
