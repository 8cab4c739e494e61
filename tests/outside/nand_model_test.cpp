// The NAND model: its rules, its ready line and times, and that threads on
// distinct dies (or distinct instances) see what a serial run sees.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "outside/RamPindrel/ModelSetup.h"
#include "outside/RamPindrel/NandModel.h"
#include "platform/clock.h"
#include "tests/support/TempToolRoot.h"

using namespace pindrel;

namespace {

using Bytes = std::vector<BYTE>;

Geometry Small() {
    Geometry g;
    g.channels = 2;
    g.cesPerChannel = 2;
    g.lunsPerCe = 2;
    g.planes = 2;
    g.blocksPerLun = 12;  // span rounds up to 16 blocks
    g.pagesPerBlock = 6;
    g.addressStep = 8;
    g.pageBytes = 32;
    g.spareBytes = 8;
    return g;
}

Bytes Pattern(DWORD n, BYTE seed) {
    Bytes b(n);
    for (DWORD i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed * 31 + i * 7);
    return b;
}

Bytes ReadRaw(CNandModel& m, const PageAddr& at, Status* st = nullptr) {
    Bytes b(m.GetGeometry().RawPageBytes());
    Status s = m.Read(at, b.data());
    if (st) *st = s;
    return b;
}

int Differences(const Bytes& a, const Bytes& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
    return n;
}

struct RuleCase {
    const char* name;
    Params params;
    std::function<void(CNandModel&)> check;
};

}  // namespace

TEST(NandModel, Rules) {
    const DieAddr die{1, 0, 1};
    const PageAddr page{1, 0, 1, 3, 2};
    const Bytes data = Pattern(40, 5);
    Params flips;
    flips.seed = 77;
    flips.flipRate = 2.5;
    Params wearing;
    wearing.seed = 3;
    wearing.endurance = 4;

    const std::vector<RuleCase> cases = {
        {"erased pages read 0xFF; erase empties a block", {},
         [&](CNandModel& m) {
             EXPECT_EQ(ReadRaw(m, page), Bytes(40, 0xFF));
             ASSERT_EQ(m.Program(page, data.data()), Status::Ok);
             EXPECT_EQ(ReadRaw(m, page), data);
             EXPECT_EQ(m.ProgrammedPages(), 1u);
             ASSERT_EQ(m.Erase(die, 3), Status::Ok);
             EXPECT_EQ(ReadRaw(m, page), Bytes(40, 0xFF));
             EXPECT_EQ(m.ProgrammedPages(), 0u);
             EXPECT_EQ(m.EraseCount(die, 3), 1u);
         }},
        {"a page is programmed once per erase", {},
         [&](CNandModel& m) {
             ASSERT_EQ(m.Program(page, data.data()), Status::Ok);
             Bytes other = Pattern(40, 9);
             EXPECT_EQ(m.Program(page, other.data()), Status::Failed);
             EXPECT_EQ(ReadRaw(m, page), data);
             ASSERT_EQ(m.Erase(die, 3), Status::Ok);
             EXPECT_EQ(m.Program(page, other.data()), Status::Ok);
         }},
        {"factory-bad: page 0 spare byte 0 reads 0x00, erase and program fail", {},
         [&](CNandModel& m) {
             m.SetFactoryBad(die, 5);
             EXPECT_TRUE(m.IsBadBlock(die, 5));
             Bytes b = ReadRaw(m, {1, 0, 1, 5, 0});
             EXPECT_EQ(b[32], 0x00);
             b[32] = 0xFF;
             EXPECT_EQ(b, Bytes(40, 0xFF));
             EXPECT_EQ(ReadRaw(m, {1, 0, 1, 5, 1}), Bytes(40, 0xFF));
             EXPECT_EQ(m.Erase(die, 5), Status::Failed);
             EXPECT_EQ(m.Program({1, 0, 1, 5, 1}, data.data()), Status::Failed);
             EXPECT_FALSE(m.IsBadBlock({1, 0, 0}, 5));
         }},
        {"grown failure: erase fails for good once the endurance is reached", wearing,
         [&](CNandModel& m) {
             const DWORD endurance = m.EnduranceOf(die, 3);
             ASSERT_GE(endurance, 2u);
             ASSERT_LE(endurance, 6u);
             m.SetWear(die, 3, endurance - 1);
             EXPECT_EQ(m.Erase(die, 3), Status::Ok);
             EXPECT_FALSE(m.IsBadBlock(die, 3));
             EXPECT_EQ(m.Erase(die, 3), Status::Failed);
             EXPECT_TRUE(m.IsBadBlock(die, 3));
             EXPECT_EQ(m.Erase(die, 3), Status::Failed);
         }},
        {"flips repeat for the same seed and reads, stored bytes unchanged", flips,
         [&](CNandModel& m) {
             ASSERT_EQ(m.Program(page, data.data()), Status::Ok);
             CNandModel twin(m.GetGeometry(), m.GetParams());
             ASSERT_EQ(twin.Program(page, data.data()), Status::Ok);
             int total = 0;
             for (int i = 0; i < 20; ++i) {
                 Bytes a = ReadRaw(m, page), b = ReadRaw(twin, page);
                 EXPECT_EQ(a, b) << "read " << i;
                 total += Differences(a, data);
             }
             EXPECT_GT(total, 20);  // about 2.5 a read
             EXPECT_LT(total, 120);
             m.ForEachPage(die, [&](DWORD, DWORD, const BYTE* raw) { EXPECT_EQ(Bytes(raw, raw + 40), data); });
         }},
        {"no flips at rate 0, however worn", {},
         [&](CNandModel& m) {
             m.SetWear(die, 3, 100000);
             ASSERT_EQ(m.Program(page, data.data()), Status::Ok);
             for (int i = 0; i < 50; ++i) ASSERT_EQ(ReadRaw(m, page), data);
         }},
        {"bad columns read inverted on their plane only", {},
         [&](CNandModel& m) {
             m.SetBadColumn(die, 1, 4);
             m.SetBadColumn(die, 1, 33);
             Bytes odd = ReadRaw(m, {1, 0, 1, 3, 0});  // block 3: plane 1
             EXPECT_EQ(odd[4], 0x00);
             EXPECT_EQ(odd[33], 0x00);
             EXPECT_EQ(odd[5], 0xFF);
             EXPECT_EQ(ReadRaw(m, {1, 0, 1, 2, 0}), Bytes(40, 0xFF));
             ASSERT_EQ(m.Program(page, data.data()), Status::Ok);
             EXPECT_EQ(ReadRaw(m, page)[4], static_cast<BYTE>(~data[4]));
         }},
        {"injected faults: next erase or program fails once, a flip until erase", {},
         [&](CNandModel& m) {
             m.FailNextProgram(die, 3);
             EXPECT_EQ(m.Program(page, data.data()), Status::Failed);
             EXPECT_EQ(m.Program(page, data.data()), Status::Ok);
             m.InjectFlip(page, 9);
             Bytes b = ReadRaw(m, page);
             EXPECT_EQ(b[1], data[1] ^ 0x02);
             m.FailNextErase(die, 3);
             EXPECT_EQ(m.Erase(die, 3), Status::Failed);
             EXPECT_FALSE(m.IsBadBlock(die, 3));
             ASSERT_EQ(m.Erase(die, 3), Status::Ok);
             ASSERT_EQ(m.Program(page, data.data()), Status::Ok);
             EXPECT_EQ(ReadRaw(m, page), data);
         }},
        {"late flips, weak cells and dead pages", {},
         [&](CNandModel& m) {
             ASSERT_EQ(m.Program(page, data.data()), Status::Ok);
             m.InjectFlip(page, 9, 1);         // hidden from the next read
             m.InjectFlip(page, 16, 0, true);  // a weak cell
             EXPECT_EQ(ReadRaw(m, page)[1], data[1]);
             EXPECT_EQ(ReadRaw(m, page)[1], data[1] ^ 0x02);
             ASSERT_EQ(m.Erase(die, 3), Status::Ok);
             // Only the weak cell stays, on the erased page as well.
             Bytes erased(data.size(), 0xFF);
             erased[2] ^= 0x01;
             EXPECT_EQ(ReadRaw(m, page), erased);
             const PageAddr next{page.channel, page.ce, page.lun, page.block, page.page + 1};
             m.KillPage(next);
             EXPECT_EQ(m.Program(next, data.data()), Status::Failed);
             Status st;
             EXPECT_EQ(ReadRaw(m, next, &st), Bytes(data.size(), 0xFF));
             EXPECT_EQ(st, Status::Failed);
             ASSERT_EQ(m.Erase(die, 3), Status::Ok);
             EXPECT_EQ(m.Program(next, data.data()), Status::Failed);  // dead for good
             EXPECT_EQ(m.Program(page, data.data()), Status::Ok);
         }},
        {"refused addresses", {},
         [&](CNandModel& m) {
             for (const PageAddr& bad : {PageAddr{2, 0, 0, 0, 0}, PageAddr{0, 2, 0, 0, 0}, PageAddr{0, 0, 2, 0, 0},
                                         PageAddr{0, 0, 0, 12, 0}, PageAddr{0, 0, 0, 0, 6}}) {
                 Status st;
                 ReadRaw(m, bad, &st);
                 EXPECT_EQ(st, Status::BadAddress);
                 EXPECT_EQ(m.Program(bad, data.data()), Status::BadAddress);
             }
             EXPECT_EQ(m.Erase({0, 0, 0}, 12), Status::BadAddress);
             // CE page addresses: LUN x 128 + block x 8 + page.
             PageAddr at{0, 1};
             ASSERT_TRUE(m.SplitPageAddress(128 + 3 * 8 + 5, at));
             EXPECT_EQ(at.lun, 1);
             EXPECT_EQ(at.block, 3u);
             EXPECT_EQ(at.page, 5u);
             EXPECT_FALSE(m.SplitPageAddress(3 * 8 + 6, at));     // page 6 of a 6-page block
             EXPECT_FALSE(m.SplitPageAddress(12 * 8, at));        // block 12 of 12
             EXPECT_FALSE(m.SplitPageAddress(2 * 128, at));       // LUN 2 of 2
         }},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNandModel m(Small(), c.params);
        c.check(m);
    }
}

// The controllers' ECC over the model: a frame of a programmed page comes
// back as programmed while at most its strength of bits read otherwise; past
// that, and on an erased page, the read shows what the die shows.
TEST(NandModel, DecodedReadsCorrectEachFrameWithinItsStrength) {
    const Ecc ecc{16, 8};  // the small page's 40 raw bytes: frames of 16, 16 and 8
    const PageAddr at{0, 0, 0, 2, 1};
    const struct {
        const char* name;
        std::vector<DWORD> badColumns;  // of plane 0 (block 2)
        std::vector<DWORD> flips;       // bits of the page
        bool programmed;
        std::vector<DWORD> uncorrected;  // frames, by their first bytes
        std::vector<DWORD> shownBytes;  // bytes that still read otherwise
    } cases[] = {
        {"a bad column in each frame", {3, 20, 39}, {}, true, {}, {}},
        {"two bad columns in one frame: 16 bits", {3, 4}, {}, true, {0}, {3, 4}},
        {"a bad column and a flip: 9 bits in one frame", {5}, {8 * 6 + 1}, true, {0}, {5, 6}},
        {"two of three frames past the strength", {3, 4, 33, 34}, {}, true, {0, 32}, {3, 4, 33, 34}},
        {"the strength exactly, in the last frame", {33}, {}, true, {}, {}},
        {"an erased page is not decoded", {3}, {}, false, {}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNandModel m(Small());
        for (DWORD col : c.badColumns) m.SetBadColumn(at.Die(), 0, col);
        for (DWORD bit : c.flips) m.InjectFlip(at, bit);
        const Bytes data = Pattern(m.GetGeometry().RawPageBytes(), 3);
        if (c.programmed) {
            ASSERT_EQ(m.Program(at, data.data()), Status::Ok);
        }
        const Bytes shown = ReadRaw(m, at);
        Bytes decoded(data.size());
        DWORD bad = 99;
        std::vector<DWORD> uncorrected{7};
        ASSERT_EQ(m.ReadDecoded(at, decoded.data(), ecc, false, &bad, &uncorrected), Status::Ok);
        EXPECT_EQ(bad, c.uncorrected.size());
        EXPECT_EQ(uncorrected, c.uncorrected);
        const Bytes& expected = c.programmed ? data : Bytes(data.size(), 0xFF);
        std::vector<DWORD> differ;
        for (DWORD i = 0; i < decoded.size(); ++i)
            if (decoded[i] != expected[i]) differ.push_back(i);
        EXPECT_EQ(differ, c.shownBytes);
        for (DWORD i : differ) EXPECT_EQ(decoded[i], shown[i]) << i;
    }
}

// Operations shorter than a millisecond hold the line for their own time,
// not to the next millisecond.
TEST(NandModel, ReadyLineKeepsMicroseconds) {
    Params p;
    p.timing.enabled = true;
    p.timing.readUs = 60;
    CNandModel m(Small(), p);
    Bytes b(40);
    ASSERT_EQ(m.Read({0, 0, 0, 0, 0}, b.data()), Status::Ok);
    const std::uint64_t busy = m.BusyForUs(0, 0);
    EXPECT_LE(busy, 60u);
    plat::SleepUs(busy);
    EXPECT_TRUE(m.IsReady(0, 0));
}

TEST(NandModel, ReadyLineAndTimesOnTheStationClock) {
    plat::FakeClock clock(1000);
    plat::ScopedClock use(clock);
    Params p;
    p.timing.enabled = true;
    p.timing.eraseUs = 3500;
    p.timing.slcEraseUs = 2000;
    p.timing.readUs = 60;
    CNandModel m(Small(), p);
    const DieAddr lun0{0, 1, 0}, lun1{0, 1, 1};

    ASSERT_EQ(m.Erase(lun0, 2), Status::Ok);
    EXPECT_FALSE(m.IsDieReady(lun0));
    EXPECT_TRUE(m.IsDieReady(lun1));
    EXPECT_EQ(m.BusyForUs(0, 1), 3500u);  // what a waiter sleeps through
    EXPECT_EQ(m.BusyForUs(0, 0), 0u);
    EXPECT_FALSE(m.IsReady(0, 1));  // a CE is ready when all its dies are
    EXPECT_TRUE(m.IsReady(0, 0));
    EXPECT_EQ(m.Erase(lun0, 3), Status::Busy);
    ASSERT_EQ(m.Erase(lun1, 3, true), Status::Ok);  // the other die works meanwhile
    clock.Advance(2);
    EXPECT_FALSE(m.IsDieReady(lun0));  // 3.5 ms
    EXPECT_TRUE(m.IsDieReady(lun1));   // 2 ms (SLC)
    EXPECT_EQ(m.BusyForUs(0, 1), 1500u);  // the CE's slowest die
    clock.Advance(2);
    EXPECT_TRUE(m.IsReady(0, 1));
    EXPECT_EQ(m.DieTimeUs(lun0), 3500u);
    EXPECT_EQ(m.DieTimeUs(lun1), 2000u);

    // A held die stays busy whatever the clock does.
    m.HoldBusy(lun1, true);
    clock.Advance(100000);
    EXPECT_FALSE(m.IsReady(0, 1));
    EXPECT_EQ(m.BusyForUs(0, 1), CNandModel::kHeldBusyUs);  // no end in sight: look again
    Bytes b(40);
    EXPECT_EQ(m.Read({0, 1, 1, 0, 0}, b.data()), Status::Busy);
    m.HoldBusy(lun1, false);
    EXPECT_EQ(m.Read({0, 1, 1, 0, 0}, b.data()), Status::Ok);

    // Timing off: the line stays high, the time is still counted.
    CNandModel fast(Small());
    ASSERT_EQ(fast.Erase(lun0, 2), Status::Ok);
    ASSERT_EQ(fast.Erase(lun0, 3, true), Status::Ok);
    EXPECT_TRUE(fast.IsDieReady(lun0));
    EXPECT_EQ(fast.BusyForUs(0, 1), 0u);
    EXPECT_EQ(fast.TotalTimeUs(), Timing().eraseUs + Timing().slcEraseUs);
}

// A waiter that wakes late does not put the die's next operation off: the
// firmware sees its ready line at once, whatever the station's scheduler
// does to the thread that plays it. Time the die sat idle with nobody
// waiting for it is not taken back.
TEST(NandModel, AWaitersLateWakeDoesNotDelayTheNextOperation) {
    plat::FakeClock clock(1000);
    plat::ScopedClock use(clock);
    Params p;
    p.timing.enabled = true;
    p.timing.eraseUs = 5000;
    CNandModel m(Small(), p);
    const DieAddr die{0, 0, 0};
    ASSERT_EQ(m.Erase(die, 2), Status::Ok);
    EXPECT_EQ(m.BusyForUs(0, 0), 5000u);  // the waiter sleeps
    clock.Advance(7);                      // and wakes 2 ms after the end
    EXPECT_EQ(m.BusyForUs(0, 0), 0u);
    ASSERT_EQ(m.Erase(die, 3), Status::Ok);
    EXPECT_EQ(m.BusyForUs(0, 0), 3000u);  // started at the first one's end
    clock.Advance(20);                     // idle, nobody looking
    ASSERT_EQ(m.Erase(die, 4), Status::Ok);
    EXPECT_EQ(m.BusyForUs(0, 0), 5000u);  // starts now
    EXPECT_EQ(m.DieTimeUs(die), 15000u);
}

namespace {

// A fixed mix of operations on one die; returns everything the die answered.
Bytes Workload(CNandModel& m, const DieAddr& die) {
    Bytes out;
    const Geometry& g = m.GetGeometry();
    Bytes raw(g.RawPageBytes());
    for (int round = 0; round < 6; ++round) {
        for (DWORD block = 0; block < g.blocksPerLun; ++block) {
            out.push_back(static_cast<BYTE>(m.Erase(die, block)));
            for (DWORD page = 0; page < g.pagesPerBlock; ++page) {
                Bytes data = Pattern(g.RawPageBytes(), static_cast<BYTE>(block * 16 + page + round));
                out.push_back(static_cast<BYTE>(m.Program({die.channel, die.ce, die.lun, block, page}, data.data())));
                for (int r = 0; r < 3; ++r) {
                    out.push_back(static_cast<BYTE>(m.Read({die.channel, die.ce, die.lun, block, page}, raw.data())));
                    out.insert(out.end(), raw.begin(), raw.end());
                }
            }
        }
    }
    return out;
}

ModelSetup SeededSetup() {
    ModelSetup s;
    s.geometry = Small();
    s.params.seed = 0x5EED;
    s.params.endurance = 8;
    s.params.flipRate = 1.5;
    DieDefects d;
    d.die = {1, 1, 0};
    d.factoryBad = {4, 9};
    d.badColumns = {{3}, {10, 38}};
    d.wear = {0, 5, 2};
    s.defects.push_back(d);
    return s;
}

std::vector<DieAddr> AllDies(const Geometry& g) {
    std::vector<DieAddr> dies;
    for (BYTE c = 0; c < g.channels; ++c)
        for (BYTE e = 0; e < g.cesPerChannel; ++e)
            for (BYTE l = 0; l < g.lunsPerCe; ++l) dies.push_back({c, e, l});
    return dies;
}

}  // namespace

TEST(NandModel, ThreadsOnDistinctDiesAndInstancesMatchASerialRun) {
    const ModelSetup setup = SeededSetup();
    const std::vector<DieAddr> dies = AllDies(setup.geometry);
    ASSERT_EQ(dies.size(), 8u);

    std::vector<Bytes> serial;
    auto one = BuildModel(setup);
    for (const DieAddr& d : dies) serial.push_back(Workload(*one, d));

    std::vector<Bytes> shared(dies.size());
    auto model = BuildModel(setup);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < dies.size(); ++i)
        threads.emplace_back([&, i] { shared[i] = Workload(*model, dies[i]); });
    for (auto& t : threads) t.join();
    threads.clear();

    // Eight instances, each worked on one die by its own thread.
    std::vector<Bytes> separate(dies.size());
    for (std::size_t i = 0; i < dies.size(); ++i) {
        threads.emplace_back([&, i] {
            auto own = BuildModel(setup);
            separate[i] = Workload(*own, dies[i]);
        });
    }
    for (auto& t : threads) t.join();

    for (std::size_t i = 0; i < dies.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shared[i], serial[i]);
        EXPECT_EQ(separate[i], serial[i]);
    }
    EXPECT_EQ(model->TotalTimeUs(), one->TotalTimeUs());
    // The seed's failures show: worn blocks fail and the dies differ.
    EXPECT_NE(serial[0], serial[1]);
}

// Copies share their stored pages; neither side's later erases, programs or
// restores may show through the other (an erased shared buffer must not be
// recycled into the next program).
TEST(NandModel, SharedPagesStayEachModelsOwn) {
    const Geometry g = Small();
    CNandModel a(g);
    const DieAddr die{1, 1, 0};
    const PageAddr p0{1, 1, 0, 4, 0}, p1{1, 1, 0, 4, 1}, other{0, 1, 1, 7, 5};
    const Bytes old0 = Pattern(40, 1), old1 = Pattern(40, 2), oldOther = Pattern(40, 3);
    ASSERT_EQ(a.Program(p0, old0.data()), Status::Ok);
    ASSERT_EQ(a.Program(p1, old1.data()), Status::Ok);
    ASSERT_EQ(a.Program(other, oldOther.data()), Status::Ok);

    CNandModel b(g);
    ASSERT_EQ(b.Program(PageAddr{0, 0, 0, 1, 1}, old0.data()), Status::Ok);  // replaced by the share
    ASSERT_TRUE(b.SharePagesOf(a));
    EXPECT_EQ(b.ProgrammedPages(), 3u);
    EXPECT_EQ(ReadRaw(b, PageAddr{0, 0, 0, 1, 1}), Bytes(40, 0xFF));
    EXPECT_EQ(ReadRaw(b, p0), old0);
    EXPECT_EQ(ReadRaw(b, other), oldOther);
    EXPECT_EQ(b.Program(p0, old1.data()), Status::Failed);  // programmed once per erase, in the copy too

    // The original erases and programs the block again with new bytes.
    const Bytes new0 = Pattern(40, 9), new1 = Pattern(40, 10);
    ASSERT_EQ(a.Erase(die, 4), Status::Ok);
    ASSERT_EQ(a.Program(p0, new0.data()), Status::Ok);
    ASSERT_EQ(a.Program(p1, new1.data()), Status::Ok);
    EXPECT_EQ(ReadRaw(b, p0), old0);
    EXPECT_EQ(ReadRaw(b, p1), old1);
    // A restore in the copy replaces the copy's page only.
    ASSERT_TRUE(b.RestorePage(other, new1.data()));
    EXPECT_EQ(ReadRaw(b, other), new1);
    EXPECT_EQ(ReadRaw(a, other), oldOther);
    EXPECT_EQ(ReadRaw(a, p0), new0);

    Geometry wider = g;
    wider.pageBytes = 64;
    CNandModel c(wider);
    EXPECT_FALSE(c.SharePagesOf(a));
    EXPECT_EQ(c.ProgrammedPages(), 0u);
}

TEST(NandModel, SetupFileRoundTripAndRefusals) {
    testsupport::TempToolRoot root;
    ModelSetup setup = SeededSetup();
    setup.params.timing.enabled = true;
    setup.params.timing.slcProgramUs = 123;
    setup.geometry.id = {0x98, 0x3C, 0x99, 0xB3, 0x7A, 0xF2, 0x08, 0x16};
    ASSERT_TRUE(WriteSetupFile(root.Host(), setup));

    ModelSetup back;
    std::string why;
    ASSERT_TRUE(ReadSetupFile(root.Host(), back, why)) << why;
    EXPECT_EQ(SetupFileText(back), SetupFileText(setup));
    ASSERT_EQ(back.defects.size(), 1u);
    EXPECT_EQ(back.defects[0].badColumns[1], (std::vector<DWORD>{10, 38}));

    const std::string text = SetupFileText(setup);
    struct Bad {
        std::string from, to;
    };
    for (const Bad& b : {Bad{"PAGE_BYTES=32", "PAGE_BYTES=3x2"}, Bad{"ADDRESS_STEP=8", "ADDRESS_STEP=4"},
                         Bad{"CHANNELS=2", "CHANNELS=0"}, Bad{"FACTORY_BAD=4,9", "FACTORY_BAD=4,,9"},
                         Bad{"[DIE_1_1_0]", "[DIE_1_1_2]"}, Bad{"FLIP_RATE=1.5", "FLIP_RATE=-1"}}) {
        std::string t = text;
        t.replace(t.find(b.from), b.from.size(), b.to);
        root.WriteFile(kSetupFileName, t);
        ModelSetup s;
        why.clear();
        EXPECT_FALSE(ReadSetupFile(root.Host(), s, why)) << b.to;
        EXPECT_FALSE(why.empty());
    }
    ModelSetup none;
    EXPECT_FALSE(ReadSetupFile(root.Host() + "/missing", none, why));
}
