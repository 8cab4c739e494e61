#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>
#include <cstring>
#include <thread>

#include "deviceio/DevIoThread.h"
#include "deviceio/SATADeviceIo.h"
#include "deviceio/TarqProtocol.h"
#include "platform/notify.h"
#include "tests/deviceio/DevIoTestSupport.h"
#include "tests/support/WaitUntil.h"

using namespace ZelDeviceIo;
using namespace devio_test;
using plat::FakePassThrough;
using plat::PtStatus;
using testsupport::WaitUntil;

namespace {

// A request the test holds inside the device until it lets it go.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::function<void()> Hook() {
        return [this] {
            entered = true;
            while (!open) std::this_thread::sleep_for(std::chrono::microseconds(100));
        };
    }
};

// A device that says whether it answers inside the process, as a simulated
// drive does while no hang or latency is armed on it.
class InProcessDevice final : public plat::IPassThrough {
  public:
    explicit InProcessDevice(std::shared_ptr<FakePassThrough> inner) : inner_(std::move(inner)) {}
    std::string Node() const override { return inner_->Node(); }
    void ExecScsi(const plat::ScsiRequest& req, plat::ScsiResult& res) override { inner_->ExecScsi(req, res); }
    bool AnswersInProcess() const override { return inProcess; }
    std::atomic<bool> inProcess{true};

  private:
    std::shared_ptr<FakePassThrough> inner_;
};

class DevIoThreadTest : public DevIoFixture {
  protected:
    void SetUp() override {
        DevIoFixture::SetUp();
        disk = AddDisk(0, "sg0");
        ch = std::make_shared<_STR_DEVIO_THREAD>();
        ASSERT_EQ(CreateDevIoThread(ch), 1);
        ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_SCSI, ch->holder, 0, 0, 20), 1);
        ASSERT_EQ(ch->holder.Get()->OpenPhysical(0, 1, 1), 1);
        ch->nClosed = 0;
    }
    void TearDown() override {
        StopDevIoThread(ch);
        DevIoFixture::TearDown();
    }

    // A one-sector vendor read through the worker.
    int Read(Bytes& buf) {
        Bytes rd = Block(1, 0xC8, 0x55AA);
        return SubmitDevIoRequest(ch.get(), DEVIO_REQ_SEND_RAW, 1, reinterpret_cast<std::intptr_t>(rd.data()), 15,
                                  reinterpret_cast<std::intptr_t>(buf.data()), static_cast<std::intptr_t>(buf.size()));
    }

    std::shared_ptr<FakePassThrough> disk;
    std::shared_ptr<_STR_DEVIO_THREAD> ch;
};

}  // namespace

TEST_F(DevIoThreadTest, RequestsRunOnTheWorker) {
    std::thread::id worker;
    disk->Expect().Data(Bytes(512, 0x42)).During([&] { worker = std::this_thread::get_id(); });
    Bytes buf(512);
    EXPECT_EQ(Read(buf), 1);
    EXPECT_EQ(buf[0], 0x42);
    EXPECT_NE(worker, std::this_thread::get_id());

    // Requests without buffers reach their operations: the unlock sequence,
    // and a reopen with its four arguments.
    for (size_t i = 0; i < TarqProtocol::kUnlockLbas.size(); ++i) disk->Expect();
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_ENTER_VENDOR, 0, 0, 0, 0, 0), 1);
    auto other = AddDisk(2, "sg2");
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_REOPEN, 0, 2, 0x20000000, 0, 1), 1);
    EXPECT_EQ(ch->holder.Get()->GetHandle(), static_cast<HANDLE>(other.get()));
    EXPECT_EQ(ch->holder.Get()->GetReopenFlags(), 0x20000000u);
    // Not a request kind: nothing done, nothing succeeds.
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), 10, 0, 0, 0, 0, 0), 0);
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
    EXPECT_EQ(ch->dwChannelError.load(), 0u);
}

TEST_F(DevIoThreadTest, InProcessDeviceRunsOnTheSubmitterButNeverBesideAnAbandonedRequest) {
    auto dev = std::make_shared<InProcessDevice>(disk);
    ASSERT_EQ(ch->holder.Get()->DetachHandle(), 1);
    ASSERT_EQ(ch->holder.Get()->AttachHandle(dev), 1);

    // On the caller's own thread, with the data and result a worker would give.
    std::thread::id ran;
    disk->Expect().Data(Bytes(512, 0x42)).During([&] { ran = std::this_thread::get_id(); });
    Bytes buf(512);
    EXPECT_EQ(Read(buf), 1);
    EXPECT_EQ(buf, Bytes(512, 0x42));
    EXPECT_EQ(ran, std::this_thread::get_id());

    // Once it may hang, the worker carries its requests again, time-out included.
    dev->inProcess = false;
    Gate hang;
    disk->Expect().Data(Bytes(512, 0xAA)).During(hang.Hook());
    Bytes late(512, 0xEE);
    std::atomic<int> result{-1};
    std::thread a([&] { result = Read(late); });
    ASSERT_TRUE(WaitUntil([&] { return hang.entered.load(); }));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(DEVIO_WAIT_MS);
    a.join();
    EXPECT_EQ(result.load(), 0);

    // While the abandoned request runs, an in-process one is refused as busy
    // and reaches nothing; once it ended, requests run on the caller again.
    dev->inProcess = true;
    ch->dwChannelError = 0;
    EXPECT_EQ(Read(buf), 0);
    EXPECT_EQ(ch->dwChannelError.load(), DEVIO_CHANNEL_TIMEOUT);
    EXPECT_EQ(disk->RequestCount(), 2u);
    hang.open = true;
    ASSERT_TRUE(WaitUntil([&] { return ch->dwRequestKind.load() == DEVIO_REQ_FREE; }));
    disk->Expect().Data(Bytes(512, 0x43)).During([&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(Read(buf), 1);
    EXPECT_EQ(buf, Bytes(512, 0x43));
    EXPECT_EQ(ran, std::this_thread::get_id());
    EXPECT_EQ(late, Bytes(512, 0xEE));
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
}

TEST_F(DevIoThreadTest, InProcessDeviceAnswersIntoTheCallersOwnBuffer) {
    auto dev = std::make_shared<InProcessDevice>(disk);
    ASSERT_EQ(ch->holder.Get()->DetachHandle(), 1);
    ASSERT_EQ(ch->holder.Get()->AttachHandle(dev), 1);
    const BYTE* seen = nullptr;
    auto answer = [&](BYTE fill) {
        return [&, fill](const plat::ScsiRequest& req, plat::ScsiResult& res) {
            seen = static_cast<const BYTE*>(req.data);
            std::memset(req.data, fill, req.dataLen);
            res.status = plat::PtStatus::Ok;
            res.transferred = req.dataLen;
        };
    };
    // Whole sectors: the drive writes where the caller reads, no copy between.
    disk->Expect().Respond(answer(0x42));
    Bytes buf(1024);
    Bytes rd = Block(1, 0xC8, 0x55AA);
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_SEND_RAW, 1, reinterpret_cast<std::intptr_t>(rd.data()), 15,
                                 reinterpret_cast<std::intptr_t>(buf.data()), static_cast<std::intptr_t>(buf.size())),
              1);
    EXPECT_EQ(seen, buf.data());
    EXPECT_EQ(buf, Bytes(1024, 0x42));

    // A length short of a sector still goes through the object's own buffer,
    // and only the caller's bytes come back.
    disk->Expect().Respond(answer(0x43));
    Bytes part(100, 0xEE);
    part.resize(120, 0x11);
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_SEND_RAW, 1, reinterpret_cast<std::intptr_t>(rd.data()), 15,
                                 reinterpret_cast<std::intptr_t>(part.data()), 100),
              1);
    EXPECT_NE(seen, part.data());
    EXPECT_EQ(Bytes(part.begin(), part.begin() + 100), Bytes(100, 0x43));
    EXPECT_EQ(Bytes(part.begin() + 100, part.end()), Bytes(20, 0x11));

    // A worker never gets the caller's buffer: it may run on after a time-out.
    dev->inProcess = false;
    disk->Expect().Respond(answer(0x44));
    EXPECT_EQ(Read(buf), 1);
    EXPECT_NE(seen, buf.data());
    EXPECT_EQ(buf, Bytes(1024, 0x44));
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
}

TEST_F(DevIoThreadTest, BufferLimits) {
    // 1024 bytes of record and 0x20000 bytes of data fit exactly.
    Bytes rec = Block(0, 0xCA, 0x55AA);
    rec.resize(DEVIO_COPY_CMD_SIZE + 1, 0x5A);
    Bytes data(DEVIO_COPY_DATA_SIZE + 1, 0x3C);
    auto cmdArg = reinterpret_cast<std::intptr_t>(rec.data());
    auto dataArg = reinterpret_cast<std::intptr_t>(data.data());
    disk->Expect().Length(0x20400);
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_SEND_RAW, 1, cmdArg, 1024, dataArg, 0x20000), 1);
    EXPECT_EQ(ch->dwChannelError.load(), 0u);

    // One byte more in either is refused, nothing is sent, and the channel stays free.
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_SEND_RAW, 1, cmdArg, 1025, dataArg, 0x20000), 0);
    EXPECT_EQ(ch->dwChannelError.load(), DEVIO_CHANNEL_TOO_LARGE);
    ch->dwChannelError = 0;
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_SEND_RAW, 1, cmdArg, 1024, dataArg, 0x20001), 0);
    EXPECT_EQ(ch->dwChannelError.load(), DEVIO_CHANNEL_TOO_LARGE);
    // The buffer kinds always use the channel's buffers, copied or not.
    ch->dwChannelError = 0;
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_SEND_RAW, 0, cmdArg, 1024, dataArg, 0x20001), 0);
    EXPECT_EQ(ch->dwChannelError.load(), DEVIO_CHANNEL_TOO_LARGE);
    EXPECT_EQ(disk->RequestCount(), 1u);

    Bytes buf(512);
    disk->Expect();
    EXPECT_EQ(Read(buf), 1);
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
}

TEST_F(DevIoThreadTest, RefusesWhileClosedOrWithoutDevice) {
    ch->dwChannelError = 77;
    ch->nClosed = 1;
    Bytes buf(512);
    EXPECT_EQ(Read(buf), 0);
    EXPECT_EQ(ch->dwChannelError.load(), 77u);  // unchanged
    EXPECT_EQ(disk->RequestCount(), 0u);

    ch->nClosed = 0;
    ch->holder.Set(nullptr);
    EXPECT_EQ(Read(buf), 0);
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_IS_VENDOR, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_LOCK_VOLUME, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(ch->dwChannelError.load(), 77u);
    EXPECT_EQ(disk->RequestCount(), 0u);
}

TEST_F(DevIoThreadTest, HungRequestTimesOutOnTheClockAndNeverCompletesALaterOne) {
    Gate hangA;
    disk->Expect().Data(Bytes(512, 0xAA)).During(hangA.Hook());
    Bytes bufA(512, 0xEE);
    std::atomic<int> resultA{-1};
    std::thread a([&] { resultA = Read(bufA); });
    ASSERT_TRUE(WaitUntil([&] { return hangA.entered.load(); }));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(DEVIO_WAIT_MS - 1);
    EXPECT_EQ(resultA.load(), -1);
    clock.Advance(1);  // 10000 ms of clock time, no real wait
    a.join();
    EXPECT_EQ(resultA.load(), 0);
    EXPECT_EQ(ch->dwChannelError.load(), DEVIO_CHANNEL_TIMEOUT);

    // While it still runs, the next request is refused at once as busy.
    ch->dwChannelError = 0;
    Bytes buf(512);
    EXPECT_EQ(Read(buf), 0);
    EXPECT_EQ(ch->dwChannelError.load(), DEVIO_CHANNEL_TIMEOUT);
    EXPECT_EQ(disk->RequestCount(), 1u);

    // It ends late: its data never reaches the caller that gave up.
    hangA.open = true;
    ASSERT_TRUE(WaitUntil([&] { return ch->dwRequestKind.load() == DEVIO_REQ_FREE; }));
    EXPECT_EQ(bufA, Bytes(512, 0xEE));

    // The next request waits for its own completion, not the late one's.
    Gate holdB;
    disk->Expect().Data(Bytes(512, 0xBB)).During(holdB.Hook());
    Bytes bufB(512);
    std::atomic<int> resultB{-1};
    std::thread b([&] { resultB = Read(bufB); });
    ASSERT_TRUE(WaitUntil([&] { return holdB.entered.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(resultB.load(), -1);
    holdB.open = true;
    b.join();
    EXPECT_EQ(resultB.load(), 1);
    EXPECT_EQ(bufB, Bytes(512, 0xBB));
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
}

TEST_F(DevIoThreadTest, BackToBackRequestsEachGetTheirOwnReplyWhetherSlowOrFast) {
    // Replies that outlast the submitter's watch (it sleeps before the device
    // answers), mixed with replies at once (caught by watching): each request
    // gets its own data.
    constexpr int kRequests = 24;
    const auto slow = [](int i) { return i % 3 != 2; };
    for (int i = 0; i < kRequests; ++i) {
        auto& step = disk->Expect().Data(Bytes(512, static_cast<BYTE>(i)));
        if (slow(i)) step.During([this] { EXPECT_TRUE(clock.WaitForWaiters(1)); });
    }
    for (int i = 0; i < kRequests; ++i) {
        Bytes buf(512, 0xEE);
        ASSERT_EQ(Read(buf), 1) << "request " << i;
        EXPECT_EQ(buf, Bytes(512, static_cast<BYTE>(i))) << "request " << i;
    }
    EXPECT_TRUE(disk->AllDone()) << ::testing::PrintToString(disk->Mismatches());
}

namespace {

double ProcessCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

// 32 ports whose workers wait for a request, then 32 whose submitters wait on
// a drive that holds its reply: neither side may keep a processor busy while
// it waits.
TEST_F(DevIoThreadTest, WaitingPortsUseNoProcessorTime) {
    constexpr int kPorts = 32;
    static constexpr int kWindowMs = 200;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> entered{0};
    std::vector<std::shared_ptr<_STR_DEVIO_THREAD>> channels;
    for (int p = 0; p < kPorts; ++p) {
        auto dev = AddDisk(10 + p, "sg" + std::to_string(10 + p));
        dev->Expect().Data(Bytes(512, static_cast<BYTE>(p))).During([&] {
            ++entered;
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return release; });
        });
        auto c = std::make_shared<_STR_DEVIO_THREAD>();
        ASSERT_EQ(CreateDevIoThread(c), 1);
        ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_SCSI, c->holder, 10 + p, 0, 20), 1);
        ASSERT_EQ(c->holder.Get()->OpenPhysical(10 + p, 1, 1), 1);
        c->nClosed = 0;
        channels.push_back(c);
    }
    // Spent by the whole process while this thread sleeps for the window:
    // only the waiting ports run meanwhile.
    const auto spentMs = [] {
        const double before = ProcessCpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
        return ProcessCpuMs() - before;
    };
    // The least of three windows: threads just started, or a race checker's
    // own bookkeeping on a loaded machine, can spend one window's worth once,
    // while a port that watched instead of sleeping spends every window whole.
    const auto leastSpentMs = [&] {
        double least = spentMs();
        for (int i = 0; i < 2; ++i) least = std::min(least, spentMs());
        return least;
    };
    // Under a millisecond per port over the window, most of it the wake-ups of
    // a machine shared with other work.
    const double limitMs = 0.1 * kWindowMs;
    EXPECT_LT(leastSpentMs(), limitMs) << "idle workers";

    std::vector<std::thread> submitters;
    std::vector<int> results(kPorts, -1);
    std::vector<Bytes> bufs(kPorts, Bytes(512));
    for (int p = 0; p < kPorts; ++p) {
        submitters.emplace_back([&, p] {
            Bytes rd = Block(1, 0xC8, 0x55AA);
            results[p] = SubmitDevIoRequest(channels[p].get(), DEVIO_REQ_SEND_RAW, 1,
                                            reinterpret_cast<std::intptr_t>(rd.data()), 15,
                                            reinterpret_cast<std::intptr_t>(bufs[p].data()), 512);
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return entered.load() == kPorts; }));
    ASSERT_TRUE(clock.WaitForWaiters(kPorts));
    EXPECT_LT(leastSpentMs(), limitMs) << "submitters waiting on their drives";
    {
        std::lock_guard<std::mutex> lk(m);
        release = true;
    }
    cv.notify_all();
    for (auto& t : submitters) t.join();
    for (int p = 0; p < kPorts; ++p) {
        EXPECT_EQ(results[p], 1) << "port " << p;
        EXPECT_EQ(bufs[p], Bytes(512, static_cast<BYTE>(p))) << "port " << p;
    }
    for (auto& c : channels) {
        c->holder.Get()->Close();
        c->nClosed = 1;
        StopDevIoThread(c);
    }
}

TEST_F(DevIoThreadTest, CloseDuringARequestKeepsTheDeviceUntilItReturns) {
    Gate hang;
    disk->Expect().Data(Bytes(512, 0x11)).During(hang.Hook());
    std::weak_ptr<FakePassThrough> weak = disk;
    opener->Remove("sg0");
    disk.reset();

    Bytes buf(512);
    std::atomic<int> result{-1};
    std::thread t([&] { result = Read(buf); });
    ASSERT_TRUE(WaitUntil([&] { return hang.entered.load(); }));

    // Another thread closes the drive (the thread manager's stop, a force-close).
    ch->holder.Get()->Close();
    ch->nClosed = 1;
    EXPECT_EQ(ch->holder.Get()->GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(weak.expired());  // the request in flight still holds it open
    Bytes other(512);
    EXPECT_EQ(Read(other), 0);     // new requests are refused

    hang.open = true;
    t.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));  // closed once the request returned
}

TEST_F(DevIoThreadTest, StopWhileARequestRunsLetsTheWorkerFinishAndRelease) {
    Gate hang;
    disk->Expect().During(hang.Hook());
    std::weak_ptr<FakePassThrough> weakDisk = disk;
    opener->Remove("sg0");
    disk.reset();
    std::weak_ptr<_STR_DEVIO_THREAD> weakChannel = ch;

    std::thread t([c = ch.get()] {
        Bytes rd = Block(1, 0xC8, 0x55AA);
        Bytes buf(512);
        SubmitDevIoRequest(c, DEVIO_REQ_SEND_RAW, 1, reinterpret_cast<std::intptr_t>(rd.data()), 15,
                           reinterpret_cast<std::intptr_t>(buf.data()), 512);
    });
    ASSERT_TRUE(WaitUntil([&] { return hang.entered.load(); }));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(DEVIO_WAIT_MS);
    t.join();

    StopDevIoThread(ch);  // returns at once
    EXPECT_EQ(ch, nullptr);
    EXPECT_FALSE(weakChannel.expired());
    EXPECT_FALSE(weakDisk.expired());
    hang.open = true;
    EXPECT_TRUE(WaitUntil([&] { return weakChannel.expired(); }));
    EXPECT_TRUE(weakDisk.expired());  // released and closed by the worker on its way out
}

TEST(DevIoThreadStart, FailingToStartFailsCreationAndRefusesRequests) {
    std::vector<std::string> boxes;
    plat::SetNotifier([&](HWND, const std::string& text, const std::string& caption, UINT) {
        boxes.push_back(caption + ": " + text);
        return IDOK;
    });
    auto ch = std::make_shared<_STR_DEVIO_THREAD>();
    EXPECT_EQ(CreateDevIoThread(ch, [](std::function<void()>) { return false; }), 0);
    EXPECT_FALSE(ch->bThreadRunning.load());
    ch->nClosed = 0;
    EXPECT_EQ(SubmitDevIoRequest(ch.get(), DEVIO_REQ_IS_VENDOR, 0, 0, 0, 0, 0), 0);
    EXPECT_THAT(boxes, ::testing::ElementsAre("Error: Device Io Thread Not Exsit!"));
    plat::SetNotifier({});

    // The owner's stop releases what the thread never could.
    auto dev = std::make_shared<ZelSATADevIo::CScsiDeviceIo>();
    ch->holder.Set(dev);
    std::weak_ptr<CDeviceIo> weak = dev;
    dev.reset();
    StopDevIoThread(ch);
    EXPECT_TRUE(weak.expired());
}
