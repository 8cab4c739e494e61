// The mirror-data facade's chain on the largest drive production makes, at
// 100 us per command and a simulated link rate: IsValidMpDisk, GetWearTab and
// GetBadBlk on a fresh facade, against the floor of the reads that chain
// cannot do without. Commands and time of both.
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/ProducedDriveRig.h"
#include "bench/ScanBenchRig.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "flashconf/ExtendFlashConf.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "tests/support/ProducedDrive.h"
#include "tests/support/ToolTree.h"

namespace {

constexpr DWORD kCommandUs = 100;
// The link between station and drive: a USB 3 bridge's effective rate.
constexpr std::uint64_t kLinkBytesPerSecond = 200'000'000;

// Charges every transfer's bytes at the link rate on the station clock (in
// whole milliseconds, the rest carried, as the drive charges its latency),
// and tells a watcher of each transfer when one is set.
class LinkPassThrough final : public plat::IPassThrough {
  public:
    using Watch = std::function<void(const plat::ScsiRequest&)>;
    LinkPassThrough(std::shared_ptr<plat::IPassThrough> inner, std::shared_ptr<Watch> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    std::string Node() const override { return inner_->Node(); }
    void ExecScsi(const plat::ScsiRequest& req, plat::ScsiResult& res) override {
        inner_->ExecScsi(req, res);
        if (*watch_) (*watch_)(req);
        owedNs_ += std::uint64_t{req.dataLen} * 1'000'000'000 / kLinkBytesPerSecond;
        if (owedNs_ >= 1'000'000) {
            plat::Sleep(static_cast<DWORD>(owedNs_ / 1'000'000));
            owedNs_ %= 1'000'000;
        }
    }
    bool LockVolume(bool lock) override { return inner_->LockVolume(lock); }
    DWORD MaxTransfer() const override { return inner_->MaxTransfer(); }

  private:
    std::shared_ptr<plat::IPassThrough> inner_;
    std::shared_ptr<Watch> watch_;
    std::uint64_t owedNs_ = 0;
};

class LinkOpener final : public plat::IDeviceOpener {
  public:
    explicit LinkOpener(std::shared_ptr<plat::IDeviceOpener> inner) : inner_(std::move(inner)) {}
    DWORD Open(const std::string& node, const plat::OpenOptions& opt,
               std::shared_ptr<plat::IPassThrough>& out) override {
        std::shared_ptr<plat::IPassThrough> dev;
        const DWORD err = inner_->Open(node, opt, dev);
        if (err == ERROR_SUCCESS && dev) out = std::make_shared<LinkPassThrough>(std::move(dev), watch);
        return err;
    }
    std::shared_ptr<LinkPassThrough::Watch> watch = std::make_shared<LinkPassThrough::Watch>();

  private:
    std::shared_ptr<plat::IDeviceOpener> inner_;
};

struct ChainRig {
    ChainRig() {
        produced = bench::LargestProducedDrive();
        if (produced == nullptr) return;
        scan = std::make_unique<bench::ScanRig>(produced->drive);
        if (!scan->ok) return;
        // The facade loads the part's codes; the fixture tree has one set.
        if (!testsupport::GiveTheCodeTree(scan->root, produced->drive.part.flashId)) return;
        CExtendFlashConf::ReleaseInstance();
        realGuard = std::make_unique<plat::ScopedClock>(realClock);
        nand = produced->CopyNand();
        if (!nand) return;
        sim = bench::AttachProducedDrive(*produced, *scan, nand, kCommandUs, 4);
        link = std::make_shared<LinkOpener>(scan->timed);
        linkGuard = std::make_unique<plat::ScopedDeviceOpener>(link);
        cmd = bench::OpenTarqCmd(4);
        if (!cmd) return;
        ok = true;
    }
    std::unique_ptr<C4KAlgMirrorDataMgr> Facade() {
        std::string id = produced->drive.part.flashId, sub;
        return std::make_unique<C4KAlgMirrorDataMgr>(id, cmd.get(), scan->rec.tChannelModel, scan->rec.tCeModel, sub);
    }

    const testsupport::ProducedDrive* produced = nullptr;
    std::unique_ptr<bench::ScanRig> scan;
    plat::RealClock realClock;
    std::unique_ptr<plat::ScopedClock> realGuard;
    std::shared_ptr<pindrel::CNandModel> nand;
    std::shared_ptr<TarqSim::TarqSimDrive> sim;
    std::shared_ptr<LinkOpener> link;
    std::unique_ptr<plat::ScopedDeviceOpener> linkGuard;
    std::unique_ptr<CTarqCMD> cmd;
    bool ok = false;
};

ChainRig& TheRig() {
    static ChainRig rig;
    return rig;
}

bool RunChain() {
    ChainRig& rig = TheRig();
    auto f = rig.Facade();
    if (!f->IsValidMpDisk()) {
        std::printf("chain failed: %s %u\n", f->GetPartNameOfFirstErr().c_str(), f->GetFirstErrorCode());
        return false;
    }
    // Sized as the caller's table: every channel, logical LUN and entry.
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    if (!f->GetUdp(g3)) return false;
    const auto& p = rig.scan->flash->m_tFlashParam;
    const std::size_t C = rig.scan->rec.tChannelModel.byChannelNum;
    const std::size_t M = std::size_t{p.byLunOfChip} * rig.scan->rec.tCeModel.byCeNum;
    const std::size_t entries = p.wTotalBlock + std::size_t{p.byPlaneNum} * g3.Word(UdpG3::VIRTUAL_GROUP_CNT);
    C4KAlgMirrorDataMgr::WearTab tab(C, std::vector<std::vector<WORD>>(M, std::vector<WORD>(entries, 0)));
    std::vector<MirrorDataMgrDef::_BLK_ADDR> bad(C * M * entries);
    const bool ok = f->GetWearTab(tab) && f->GetBadBlk(bad);
    if (!ok) std::printf("wear failed: %s %u\n", f->GetPartNameOfFirstErr().c_str(), f->GetFirstErrorCode());
    return ok;
}

// What one chain asks of the drive: every request with the bytes that
// crossed the link for it, and the floor: each distinct request once (a
// request repeated on an unchanged drive gives what it gave before).
struct ChainTraffic {
    bool ok = false;
    std::size_t commands = 0, floorCommands = 0;
    std::uint64_t bytes = 0, floorBytes = 0;
    struct Kind {
        std::size_t commands = 0, distinct = 0;
        std::uint64_t bytes = 0;
    };
    std::map<std::pair<int, int>, Kind> kinds;

    double FloorNs() const {
        return 1e3 * kCommandUs * static_cast<double>(floorCommands) +
               1e9 * static_cast<double>(floorBytes) / static_cast<double>(kLinkBytesPerSecond);
    }
};

ChainTraffic Trace() {
    ChainRig& rig = TheRig();
    rig.sim->ClearLog();
    // Bytes of each transfer, under the number of requests the drive had
    // received when it went (0: before the first).
    std::vector<std::uint64_t> bytesAfter(1, 0);
    *rig.link->watch = [&](const plat::ScsiRequest& req) {
        const std::size_t n = rig.sim->Headers().size();
        if (bytesAfter.size() <= n) bytesAfter.resize(n + 1, 0);
        bytesAfter[n] += req.dataLen;
    };
    ChainTraffic t;
    t.ok = RunChain();
    *rig.link->watch = nullptr;
    const auto headers = rig.sim->Headers();
    bytesAfter.resize(headers.size() + 1, 0);
    using Key = std::tuple<BYTE, BYTE, BYTE, std::array<BYTE, 444>, DWORD>;
    std::map<Key, std::uint64_t> distinct;
    t.commands = headers.size();
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto& h = headers[i];
        // The request block itself crosses the link before the header counts.
        const std::uint64_t b = bytesAfter[i + 1];
        t.bytes += b;
        auto& k = t.kinds[{h.group, h.subCode}];
        ++k.commands;
        k.bytes += b;
        if (distinct.emplace(Key{h.group, h.subCode, h.sectors, h.params, h.payload}, b).second) {
            ++k.distinct;
            ++t.floorCommands;
            t.floorBytes += b;
        }
    }
    t.bytes += bytesAfter[0];
    t.floorBytes += bytesAfter[0];
    return t;
}

void BM_FreshFacadeChain(benchmark::State& state) {
    ChainRig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("no produced drive");
        return;
    }
    const ULONGLONG start = rig.sim->LatencyChargedUs();
    for (auto _ : state) {
        // The drive's log of what it received is the tests', not the chain's:
        // left to grow over thousands of chains, its copying would count too.
        rig.sim->ClearLog();
        benchmark::DoNotOptimize(RunChain());
    }
    state.counters["commands"] = static_cast<double>(rig.sim->LatencyChargedUs() - start) / kCommandUs /
                                 static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_FreshFacadeChain)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The drive's latency and the link are paid in sleeps; the scheduler's
    // default slack (50 us) would stretch each 1 ms sleep well past the time
    // the floor counts. Threads made from here on inherit the setting.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    ChainRig& rig = TheRig();
    if (!rig.ok) {
        std::printf("no produced drive could be attached\n");
        return 1;
    }
    const ChainTraffic t = Trace();
    std::printf("chain on %s: %s; %zu commands, %llu bytes; floor %zu commands, %llu bytes, %s\n",
                rig.produced->drive.name.c_str(), t.ok ? "ok" : "FAILED", t.commands,
                static_cast<unsigned long long>(t.bytes), t.floorCommands,
                static_cast<unsigned long long>(t.floorBytes), bench::RatioReporter::TimeText(t.FloorNs()).c_str());
    for (const auto& [k, v] : t.kinds)
        std::printf("  group %02X/%02X: %zu commands (%zu distinct), %llu bytes\n", k.first, k.second, v.commands,
                    v.distinct, static_cast<unsigned long long>(v.bytes));
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double chain = reporter.Time("BM_FreshFacadeChain");
    if (chain > 0)
        std::printf("fresh-facade chain vs its floor: %.2f (%s / %s)\n", chain / t.FloorNs(),
                    bench::RatioReporter::TimeText(chain).c_str(), bench::RatioReporter::TimeText(t.FloorNs()).c_str());
    return 0;
}
