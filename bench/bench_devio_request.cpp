// One device-I/O request handed to the worker thread against the same request
// called directly on the device-I/O object over the simulated transport, in
// the same run. Every main-controller exchange crosses to the worker, so the
// difference is what the worker costs each of them; the figure printed at the
// end should stay under 20 us per request.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deviceio/DevIoThread.h"
#include "deviceio/TarqProtocol.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "platform/driveregistry.h"
#include "platform/passthrough_fake.h"

using namespace ZelDeviceIo;

namespace {

// A simulated drive in vendor mode, opened by a worker channel's type-0 object.
struct Rig {
    std::shared_ptr<TarqSim::TarqSimOpener> opener = std::make_shared<TarqSim::TarqSimOpener>();
    plat::ScopedDeviceOpener guard{opener};
    std::shared_ptr<TarqSim::TarqSimDrive> drive = std::make_shared<TarqSim::TarqSimDrive>();
    std::shared_ptr<_STR_DEVIO_THREAD> channel = std::make_shared<_STR_DEVIO_THREAD>();
    _STR_VENDOR_BLOCK block{};

    Rig() {
        opener->AttachDisk(0, drive);
        drive->SetVendorMode(true);
        CreateDevIoThread(channel);
        CreateDeviceIo(DEVIO_TYPE_SCSI, channel->holder, 0, 0, 20);
        channel->holder.Get()->OpenPhysical(0, 1, 1);
        channel->nClosed = 0;
        // A read of the vendor address: the vendor-mode probe, or a reply.
        block.dwDirection = 1;
        block.byAtaCmd = TarqProtocol::kAtaReadDma;
        block.ullLba = TarqProtocol::kVendorLba;
    }
    ~Rig() {
        channel->holder.Get()->Close();
        StopDevIoThread(channel);
        plat::Drives().RemovePhysical(0);
    }
    BYTE* Block() { return reinterpret_cast<BYTE*>(&block); }
};

Rig* g_rig = nullptr;

Rig& TheRig() { return *g_rig; }

void Direct(benchmark::State& state) {
    Rig& rig = TheRig();
    std::vector<BYTE> buf(static_cast<std::size_t>(state.range(0)));
    auto dev = rig.channel->holder.Get();
    for (auto _ : state) {
        int r = dev->SendRaw(rig.Block(), sizeof rig.block, buf.data(), static_cast<DWORD>(buf.size()));
        benchmark::DoNotOptimize(r);
        if (!r) state.SkipWithError("request failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Worker(benchmark::State& state) {
    Rig& rig = TheRig();
    std::vector<BYTE> buf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        int r = SubmitDevIoRequest(rig.channel.get(), DEVIO_REQ_SEND_RAW, 1, reinterpret_cast<std::intptr_t>(rig.Block()),
                                   sizeof rig.block, reinterpret_cast<std::intptr_t>(buf.data()),
                                   static_cast<std::intptr_t>(buf.size()));
        benchmark::DoNotOptimize(r);
        if (!r) state.SkipWithError("request failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The floor of any blocking hand-over on this host: one request and one
// completion between two threads through a mutex and two condition variables.
void HandOff(benchmark::State& state) {
    std::mutex m;
    std::condition_variable requestCv, doneCv;
    unsigned long requested = 0, done = 0;
    bool quit = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            requestCv.wait(lk, [&] { return quit || requested > done; });
            if (quit) break;
            done = requested;
            doneCv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lk(m);
        ++requested;
        requestCv.notify_one();
        doneCv.wait(lk, [&] { return done >= requested; });
    }
    {
        std::lock_guard<std::mutex> lk(m);
        quit = true;
    }
    requestCv.notify_all();
    worker.join();
}

// The worker's time goes by on another thread: wall time is what a caller waits.
BENCHMARK(Direct)->Arg(512)->Arg(64 * 1024)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(Worker)->Arg(512)->Arg(64 * 1024)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(HandOff)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(false);

class AddedReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            std::string name = r.run_name.function_name + "/" + r.run_name.args;
            double ns = r.GetAdjustedRealTime();  // in the run's time unit (ns by default)
            auto& best = fastest_[name];
            if (best == 0 || ns < best) best = ns;
        }
    }
    void PrintAdded() const {
        std::printf("\nadded by the worker (fastest repetition, wall time per request; target < 20 us)\n");
        for (const char* size : {"512", "65536"}) {
            auto d = fastest_.find(std::string("Direct/") + size);
            auto w = fastest_.find(std::string("Worker/") + size);
            if (d == fastest_.end() || w == fastest_.end()) continue;
            std::printf("  %6s bytes: direct %8.2f us, worker %8.2f us, added %8.2f us\n", size, d->second / 1000,
                        w->second / 1000, (w->second - d->second) / 1000);
        }
        auto f = fastest_.find("HandOff/");
        if (f != fastest_.end())
            std::printf("  reference: one bare mutex/condition-variable round trip between two threads %8.2f us\n",
                        f->second / 1000);
    }

  private:
    std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto rig = std::make_unique<Rig>();
    g_rig = rig.get();
    AddedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_rig = nullptr;
    rig.reset();
    reporter.PrintAdded();
    benchmark::Shutdown();
    return 0;
}
