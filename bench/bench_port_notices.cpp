// Progress notices of 32 ports reaching the main window: 32 threads each
// sending WM_MP_STATUS-sized messages (a step record, its progress range and
// a data block the handler copies) with plat::SendMessageA to one window
// whose thread runs GetMessageA, against the same hand-over through a bare
// mutex/condition-variable queue with a reply, in the same run. Each sender
// waits for its handler, as the production threads do. Besides the time per
// message of each, the latencies a sender sees (p50 and p99) are printed; the
// window's figure should stay within 1.3x the bare queue's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "common/UIProcessMSG.h"
#include "platform/message.h"

namespace {

constexpr int kSenders = 32;
constexpr int kPerSender = 100;
constexpr std::size_t kDataLen = 96;  // a text step's data block

struct Notice {
    _STR_UI_PROCESS_MSG step;
    _STR_UI_PROGRESS range;
    BYTE data[kDataLen];
};

// What the window's handler does with a notice: copies what it keeps.
struct Sink {
    _STR_UI_PROCESS_MSG step{};
    _STR_UI_PROGRESS range{};
    BYTE data[kDataLen]{};
    std::uint64_t count = 0;
    void Take(const _STR_UI_PROCESS_MSG* s, const _STR_UI_PROGRESS* r) {
        step = *s;
        range = *r;
        std::memcpy(data, s->pData, kDataLen);
        ++count;
    }
};

using Clock = std::chrono::steady_clock;

struct Latencies {
    std::mutex m;
    std::vector<double> us;
    void Add(const std::vector<double>& v) {
        std::lock_guard<std::mutex> lk(m);
        us.insert(us.end(), v.begin(), v.end());
    }
};
Latencies g_window, g_queue;

// Runs kSenders threads of kPerSender sends each; send(notice) blocks until handled.
template <typename Send>
void RunSenders(Latencies& lat, Send send) {
    std::vector<std::thread> senders;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            Notice n{};
            n.step.nStepKind = 10;
            n.step.byDisk = static_cast<BYTE>(s);
            n.step.pData = n.data;
            std::memset(n.data, 'a' + s % 26, kDataLen);
            std::vector<double> mine;
            mine.reserve(kPerSender);
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kPerSender; ++i) {
                n.range.byStart = static_cast<BYTE>(i);
                const auto t0 = Clock::now();
                send(n);
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            lat.Add(mine);
        });
    while (ready < kSenders) std::this_thread::yield();
    go = true;
    for (auto& t : senders) t.join();
}

void BM_WindowSendMessage(benchmark::State& state) {
    Sink sink;
    std::promise<HWND> made;
    auto handle = made.get_future();
    std::thread owner([&] {
        HWND h = plat::CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            if (msg != WM_MP_STATUS) return 0;
            sink.Take(reinterpret_cast<const _STR_UI_PROCESS_MSG*>(w), reinterpret_cast<const _STR_UI_PROGRESS*>(l));
            return 1;
        });
        made.set_value(h);
        MSG m;
        while (plat::GetMessageA(&m, nullptr, 0, 0)) plat::DispatchMessageA(&m);
        plat::DestroyWindow(h);
    });
    const HWND h = handle.get();
    for (auto _ : state)
        RunSenders(g_window, [h](Notice& n) {
            plat::SendMessageA(h, WM_MP_STATUS, reinterpret_cast<WPARAM>(&n.step), reinterpret_cast<LPARAM>(&n.range));
        });
    plat::PostMessageA(h, WM_QUIT, 0, 0);
    owner.join();
    state.SetItemsProcessed(state.iterations() * kSenders * kPerSender);
    benchmark::DoNotOptimize(sink.count);
}

// The reference: one queue, one consumer thread, a reply flag per item.
class BareQueue {
public:
    BareQueue() : m_consumer([this] { Consume(); }) {}
    ~BareQueue() {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_consumer.join();
    }
    void Send(Notice& n) {
        Item item{&n, false, {}};
        std::unique_lock<std::mutex> lk(m_mutex);
        m_items.push_back(&item);
        m_cv.notify_one();
        item.reply.wait(lk, [&] { return item.done; });
    }
    std::uint64_t Count() const { return m_sink.count; }

private:
    struct Item {
        Notice* n;
        bool done;
        std::condition_variable reply;  // the sender's own, as each sending thread has one
    };
    void Consume() {
        std::unique_lock<std::mutex> lk(m_mutex);
        for (;;) {
            m_cv.wait(lk, [&] { return m_stop || !m_items.empty(); });
            if (m_items.empty()) return;
            Item* item = m_items.front();
            m_items.pop_front();
            lk.unlock();
            m_sink.Take(&item->n->step, &item->n->range);
            lk.lock();
            item->done = true;
            item->reply.notify_one();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item*> m_items;
    bool m_stop = false;
    Sink m_sink;
    std::thread m_consumer;
};

void BM_BareQueueWithReply(benchmark::State& state) {
    BareQueue q;
    for (auto _ : state) RunSenders(g_queue, [&q](Notice& n) { q.Send(n); });
    state.SetItemsProcessed(state.iterations() * kSenders * kPerSender);
    benchmark::DoNotOptimize(q.Count());
}

BENCHMARK(BM_WindowSendMessage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQueueWithReply)->UseRealTime()->Unit(benchmark::kMillisecond);

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    constexpr double kPerBatch = kSenders * kPerSender;
    const double window = reporter.Time("BM_WindowSendMessage") / kPerBatch;
    const double queue = reporter.Time("BM_BareQueueWithReply") / kPerBatch;
    if (window > 0 && queue > 0)
        std::printf("per message: window %s, bare queue %s: %.2fx (target: at most 1.3x)\n",
                    bench::RatioReporter::TimeText(window).c_str(), bench::RatioReporter::TimeText(queue).c_str(),
                    window / queue);
    for (auto* l : {&g_window, &g_queue})
        std::printf("%s latency seen by a sender: p50 %.1f us, p99 %.1f us (%zu sends)\n",
                    l == &g_window ? "window" : "bare queue", Percentile(l->us, 0.50), Percentile(l->us, 0.99),
                    l->us.size());
    benchmark::Shutdown();
    return 0;
}
