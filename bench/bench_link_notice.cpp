// The remote link's notices and the frame's forwarding, each against its
// floor in the same run:
// - a step notice through the program's link to 8 peers that spoke, against
//   8 plain 1024-byte sends of the link library to the same peers (goal <= 2);
// - a WM_MP_STATUS sent to the frame, which forwards it to the Main page and
//   sets the port's in-production flags, against the same message sent
//   straight to the page (goal <= 1.3).
// Peers read on threads of their own, so no queue fills.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "common/SettingConf.h"
#include "common/UIProcessMSG.h"
#include "platform/message.h"
#include "tests/support/LinkPeer.h"
#include "tests/support/TempToolRoot.h"
#include "tests/support/ToolTree.h"
#include "ui/core/Headless.h"
#include "ui/main/CommunicateLink.h"
#include "ui/main/MainFramDlg.h"

namespace {

constexpr int kPeers = 8;

// Eight peers that spoke to a link, each drained by a thread.
struct LinkRig {
    CCommunicateLink link{STATION_COMMUNICATE_LIB};
    HWND window = nullptr;
    std::vector<std::unique_ptr<testsupport::CLinkPeer>> peers;
    std::vector<std::thread> readers;
    std::vector<std::unique_ptr<std::atomic<std::uint64_t>>> received;
    std::uint64_t sent = 0;  // messages to each peer so far
    std::atomic<bool> stop{false};
    bool ok = false;

    LinkRig() {
        if (!link.Manager() || !link.Manager()->Init()) return;
        window = plat::CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
            return link.HandleWindowMessage(msg, w);
        });
        plat::SetMainWindow(window);
        for (int i = 0; i < kPeers; ++i) {
            peers.push_back(std::make_unique<testsupport::CLinkPeer>());
            if (!peers.back()->Connect() || !peers.back()->Send(testsupport::MakeLinkMessage(0x25))) return;
        }
        for (int spins = 0; link.Peers().size() < kPeers && spins < 100000; ++spins) {
            MSG m;
            while (plat::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) plat::DispatchMessageA(&m);
            std::this_thread::yield();
        }
        if (link.Peers().size() != kPeers) return;
        for (auto& p : peers) {
            received.push_back(std::make_unique<std::atomic<std::uint64_t>>(0));
            readers.emplace_back([this, peer = p.get(), count = received.back().get()] {
                testsupport::LinkMessage m;
                while (!stop) {
                    if (peer->Receive(m, 50)) ++*count;
                }
            });
        }
        ok = true;
    }
    // Each peer's queue holds 64 messages: the senders wait while any peer is
    // 32 behind, so the library never drops a peer for being slow.
    void Pace() {
        ++sent;
        for (auto& r : received) {
            while (sent > r->load() + 32) std::this_thread::yield();
        }
    }
    ~LinkRig() {
        stop = true;
        for (auto& t : readers) t.join();
        plat::SetMainWindow(nullptr);
        if (window) plat::DestroyWindow(window);
    }
};

LinkRig& Rig() {
    static LinkRig rig;
    return rig;
}

void BM_StepNoticeToEightPeers(benchmark::State& state) {
    LinkRig& rig = Rig();
    if (!rig.ok) {
        state.SkipWithError("link or peers not up");
        return;
    }
    BYTE step = 0;
    for (auto _ : state) {
        if (!rig.link.SendStepNotice(step++)) state.SkipWithError("a peer was dropped");
        rig.Pace();
    }
}
BENCHMARK(BM_StepNoticeToEightPeers);

void BM_EightPlainSends(benchmark::State& state) {
    LinkRig& rig = Rig();
    if (!rig.ok) {
        state.SkipWithError("link or peers not up");
        return;
    }
    std::vector<std::uint32_t> const peers = rig.link.Peers();
    testsupport::LinkMessage m = testsupport::MakeLinkMessage(0x03);
    for (auto _ : state) {
        ++m[1];
        for (std::uint32_t peer : peers) {
            if (!rig.link.Manager()->Send(peer, m.data())) state.SkipWithError("a peer was dropped");
        }
        rig.Pace();
    }
}
BENCHMARK(BM_EightPlainSends);

// A frame on the headless backend over a tool tree, with a drive on port 5.
struct FrameRig {
    testsupport::TempToolRoot root;
    std::unique_ptr<ui::CHeadlessBackend> backend;
    std::unique_ptr<CMainFramDlg> frame;
    FrameRig() {
        testsupport::InstallToolTree(root);
        backend = std::make_unique<ui::CHeadlessBackend>();
        frame = std::make_unique<CMainFramDlg>();
        if (!frame->Create(nullptr)) return;
        InitDiskParam(&frame->MainPage()->m_diskParams[7]);
        frame->MainPage()->m_diskParams[7].byPortNo = 5;
        frame->MainPage()->m_diskParams[7].byPhyDiskNo = 3;
    }
};

FrameRig& Frames() {
    static FrameRig rig;
    return rig;
}

void SendStatus(benchmark::State& state, bool throughFrame) {
    FrameRig& rig = Frames();
    if (!rig.frame->m_hWnd) {
        state.SkipWithError("no frame");
        return;
    }
    CPelmoraDlg* page = rig.frame->MainPage();
    HWND const to = throughFrame ? rig.frame->m_hWnd : page->m_hWnd;
    _STR_UI_PROCESS_MSG step{};
    step.byDisk = 3;
    _STR_UI_PROGRESS range{};
    std::size_t n = 0;
    for (auto _ : state) {
        plat::SendMessageA(to, WM_MP_STATUS, reinterpret_cast<WPARAM>(&step), reinterpret_cast<LPARAM>(&range));
        if (++n % 4096 == 0) page->m_calls.clear();
    }
    if (throughFrame && !rig.frame->ParameterPage()->m_portInProduction.Get(5)) state.SkipWithError("flag not set");
}

void BM_MpStatusThroughFrame(benchmark::State& state) { SendStatus(state, true); }
BENCHMARK(BM_MpStatusThroughFrame);
void BM_MpStatusToPage(benchmark::State& state) { SendStatus(state, false); }
BENCHMARK(BM_MpStatusToPage);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("step notice to 8 peers / 8 plain sends (goal <= 2)", "BM_StepNoticeToEightPeers",
                        "BM_EightPlainSends");
    reporter.PrintRatio("WM_MP_STATUS through the frame / straight to the page (goal <= 1.3)",
                        "BM_MpStatusThroughFrame", "BM_MpStatusToPage");
    benchmark::Shutdown();
    return 0;
}
