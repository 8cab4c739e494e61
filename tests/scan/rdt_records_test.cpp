// RDT page reading, record assembly and judgement on a scripted firmware
// with a small geometry: the size and tag checks, the checked record view,
// the judgement's thresholds and precedence, counting, the verdict rules and
// the loop check.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "scan/RdtEvaluate.h"
#include "scan/RdtJudge.h"
#include "scan/RdtLoopCheck.h"
#include "scan/RdtPageRead.h"
#include "deviceio/TarqScrambler.h"
#include "tests/production/ProductionFixture.h"
#include "tests/scan/RdtScripted.h"

namespace {

using namespace rdttest;

// Runs RDT evaluation without a device. A scripted command object serves information blocks and
// pages by channel, CE and row; BuildRdtRecordTable assembles them into records, ParseRdtRecord
// gives a checked view of one, and the evaluators turn the table into pass or fail. Other tests
// enter further down and hand made-up status pages or entry lists straight to the judging,
// counting and verdict functions. Status data is laid out as erase, program and read pages in that
// order, with the page counts in a location block.
constexpr DWORD kBlocks = 64;

// Sets up one present CE with one LUN, 64 blocks and two planes. Info, Script and Params agree
// with each other: one SLC loop, all three operations on and a read threshold of 20 bits, so a
// test can change one of them and see the effect of that alone.
class RdtRecordsTest : public prodtest::ProductionTest {
  protected:
    void SetUp() override {
        ProductionTest::SetUp();
        // The arguments are LUNs, blocks per LUN and planes. Tests that need another geometry call
        // this again before judging.
        mgr.SetGeometry(1, kBlocks, 2);
        // Only channel 0, CE 0 is present. The two models are copied into the fixture because this
        // helper ends with SetUp.
        const PresentModels one{{0, 0}};
        chModel = one.ch;
        ceModel = one.ce;
    }
    // An information block: SLC pages {1,1,1} at rows 100.., TLC none, one
    // map page at row 90, summary at summaryRow (pool pages from row 200).
    Bytes Info(DWORD summaryRow = 0xFFFFFFFF) {
        Bytes b(F::Info::SIZE, 0);
        LeStore32(b.data(), 0, F::Info::TAG0);
        LeStore32(b.data(), 4, F::Info::TAG1);
        BYTE* slc = b.data() + F::Info::SLC_LOC;
        // Group g has one page at row 100 + g: erase at 100, program at 101 and read at 102, the
        // rows that Script fills.
        for (int g = 0; g < 3; ++g) {
            slc[g] = 1;
            LeStore32(slc, F::PageLoc::kRowsAt[g], 100 + g);
        }
        b[F::Info::MAP_PAGES] = 1;
        LeStore32(b.data(), F::Info::MAP_ROWS, 90);
        LeStore32(b.data(), F::Info::SUMMARY_ROW, summaryRow);
        BYTE* p = b.data() + F::Info::PARAM;
        p[F::Param::IS_ERASE] = p[F::Param::IS_PROGRAM] = p[F::Param::IS_READ] = 1;
        LeStore16(p, F::Param::SLC_LOOP, 1);
        LeStore16(p, F::Param::SLC_ECC_TH, 20);
        b[F::Info::LOOPS_DONE] = 1;
        return b;
    }
    // Pages: map all good, erase all 0xE0 but block 5 (0xE1), program all
    // 0xE0, read 3 bits but block 9 (25 bits).
    void Script(const Bytes& info) {
        // The information block is copied here, so a later change to the caller's info has no
        // effect until it is stored in cmd.info again.
        cmd.info[{0, 0}] = info;
        cmd.pages[{0, 0, 90}] = Bytes(F::kPageSize, 0);
        cmd.pages[{0, 0, 100}] = StatusPage(1, kBlocks, 0, [](DWORD, DWORD b) -> BYTE { return b == 5 ? 0xE1 : 0xE0; });
        cmd.pages[{0, 0, 101}] = StatusPage(1, kBlocks, 0, [](DWORD, DWORD) -> BYTE { return 0xE0; });
        cmd.pages[{0, 0, 102}] = StatusPage(1, kBlocks, 0, [](DWORD, DWORD b) -> BYTE { return b == 9 ? 25 : 3; });
    }
    // The evaluation side of what Info writes into the block: the same switches, loop count and
    // threshold. A TEMP_TH of 0xFF turns the temperature rule off.
    _STR_RDT_PARAM Params() const {
        _STR_RDT_PARAM p;
        p.IS_ERASE = p.IS_PROGRAM = p.IS_READ = 1;
        p.SLC_LOOP = 1;
        p.SLC_ECC_TH = 20;
        p.TEMP_TH = 0xFF;
        return p;
    }
    CScriptedRdtCmd cmd;
    // Takes the address of cmd and is declared after it, so cmd is still alive when mgr is
    // destroyed. What a test scripts in cmd is what mgr's reads return.
    CScriptedRdtManage mgr{&cmd};
    _STR_CHANNEL_MODEL chModel{};
    _STR_CE_MODEL ceModel{};
};

TEST_F(RdtRecordsTest, RecordWithoutSummaryIsItsFixedPartAndPages) {
    Script(Info());
    scan::RdtRecordTable table;
    ASSERT_TRUE(BuildRdtRecordTable(chModel, ceModel, mgr, table));
    // The table has its full shape of 8 by 16 entries although a single CE is present.
    ASSERT_EQ(table.size(), 8u);
    ASSERT_EQ(table[0].size(), 16u);
    const scan::RdtRecordEntry& e = table[0][0];
    EXPECT_EQ(e.dwLen, F::Rdt1::kFixed + F::kPageSize + 3 * F::kPageSize);  // map + S, no U or P
    EXPECT_TRUE(scan::RdtRecordXorOk(e));
    scan::RdtRecordView v;
    ASSERT_TRUE(scan::ParseRdtRecord(e, v));
    EXPECT_EQ(v.summaryLen, 0u);
    EXPECT_EQ(v.poolLen, 0u);
    // The erase failure of block 5 is bad in the map although later groups passed it.
    EXPECT_EQ(v.Map()[5], 0xFF);
    // Block 9 read 25 bits, over the threshold of 20, yet stays good in the record's map. The read
    // limit comes in only when the record is evaluated.
    EXPECT_EQ(v.Map()[9], 0);
    // Map pages read with 8 sectors, seeds of the row.
    for (const Bytes& r : cmd.reads) {
        const DWORD row = LeLoad32(r.data(), F::ReadCmd::ROW);
        EXPECT_EQ(LeLoad16(r.data(), F::ReadCmd::SEED), TarqScrambler::ScanSeed(row & 0xFFFF));
        EXPECT_EQ(r[F::ReadCmd::KIND], 1);
    }
    // The first read is the map page, ahead of the status pages.
    EXPECT_EQ(LeLoad16(cmd.reads[0].data(), F::ReadCmd::SECTORS), 8);

    // One changed byte: the checksum no longer holds and nothing is evaluated.
    scan::RdtRecordTable bad = table;
    // The byte is flipped in a copy, so the untouched table can show below that the same
    // parameters pass and that the checksum alone caused the refusal.
    bad[0][0].data[700] ^= 1;
    EXPECT_FALSE(scan::RdtRecordXorOk(bad[0][0]));
    const _STR_RDT_PARAM p = Params();
    EXPECT_FALSE(BuildBadBlkListFromRdtInfo(bad, &chModel, mgr, &ceModel, &p, 0));
    EXPECT_TRUE(BuildBadBlkListFromRdtInfo(table, &chModel, mgr, &ceModel, &p, 0));
}

TEST_F(RdtRecordsTest, BuildRefusals) {
    struct Case {
        const char* what;
        // Gets the local information block and the command object after Script has filled both
        // with a good set, so a case states only what it breaks.
        std::function<void(Bytes& info, CScriptedRdtCmd& c)> change;
        bool ok;
    };
    const Case cases[] = {
        {"no SLC or TLC group-1 pages", [](Bytes& i, CScriptedRdtCmd&) { i[F::Info::SLC_LOC] = 0; }, false},
        {"SLC group-1 count 0xFF", [](Bytes& i, CScriptedRdtCmd&) { i[F::Info::SLC_LOC] = 0xFF; }, false},
        {"group 1 past its two slots", [](Bytes& i, CScriptedRdtCmd&) { i[F::Info::SLC_LOC] = 3; }, false},
        {"group 3 past its 16 slots", [](Bytes& i, CScriptedRdtCmd&) { i[F::Info::SLC_LOC + 2] = 17; }, false},
        {"ten map pages", [](Bytes& i, CScriptedRdtCmd&) { i[F::Info::MAP_PAGES] = 10; }, false},
        {"summary without its tags",
         [](Bytes& i, CScriptedRdtCmd& c) {
             LeStore32(i.data(), F::Info::SUMMARY_ROW, 150);
             // Row 150 can be read but holds zeros, so the refusal comes from the missing tags and
             // not from a failed read.
             c.pages[{0, 0, 150}] = Bytes(F::kPageSize, 0);
         },
         false},
        {"loop page without POOL",
         [](Bytes& i, CScriptedRdtCmd& c) {
             LeStore32(i.data(), F::Info::SUMMARY_ROW, 150);
             // A valid summary at row 150 that points to row 200 for its loop page, so the check
             // moves on to that page.
             c.pages[{0, 0, 150}] = SummaryNaming(200);
             c.pages[{0, 0, 200}] = Bytes(F::kPageSize, 0);
         },
         false},
        {"summary with one POOL page",
         [](Bytes& i, CScriptedRdtCmd& c) {
             LeStore32(i.data(), F::Info::SUMMARY_ROW, 150);
             c.pages[{0, 0, 150}] = SummaryNaming(200);
             // The final true is what separates this page from the refused one above: row 200 now
             // counts as a POOL page and the record gains one page of pool data.
             c.pages[{0, 0, 200}] = StatusPage(1, kBlocks, 0, [](DWORD, DWORD) -> BYTE { return 0; }, true);
         },
         true},
        {"a page read fails", [](Bytes&, CScriptedRdtCmd& c) { c.failReads = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows 150 and 200 of an earlier case would otherwise still answer in the next one.
        cmd.pages.clear();
        cmd.failReads = false;
        Bytes info = Info();
        Script(info);
        c.change(info, cmd);
        // Script stored the block before the case changed it, so it has to be stored again or the
        // change would go unseen.
        cmd.info[{0, 0}] = info;
        scan::RdtRecordTable table;
        EXPECT_EQ(BuildRdtRecordTable(chModel, ceModel, mgr, table), c.ok);
        if (c.ok) {
            scan::RdtRecordView v;
            ASSERT_TRUE(scan::ParseRdtRecord(table[0][0], v));
            EXPECT_EQ(v.summaryLen, F::Summary::SIZE);
            EXPECT_EQ(v.poolLen, F::kPageSize);
        } else {
            EXPECT_EQ(scan::RdtTableEntry(table, 0, 0), nullptr) << "a failed record is not left half-built";
        }
    }
    // A failing read records the page-read code when the command has none.
    EXPECT_EQ(mgr.GetFirstErrorCode(), RdtErr::PAGE_READ);
}

TEST_F(RdtRecordsTest, RecordViewRefusesLengthsThatDoNotFit) {
    Script(Info());
    scan::RdtRecordTable table;
    ASSERT_TRUE(BuildRdtRecordTable(chModel, ceModel, mgr, table));
    // Each case below works on a fresh copy, so the broken lengths do not add up.
    const scan::RdtRecordEntry good = table[0][0];
    struct Case {
        const char* what;
        std::size_t at;
        DWORD value;
    };
    // Each value breaks one length. The SLC area really holds three pages, so a length of two
    // leaves the sum one page short. 0xFFFFF000 lies so close to the 32-bit limit that adding 4096
    // wraps to 0, which a plain sum check could take for a fit.
    const Case cases[] = {
        {"lengths not summing to the record", F::Rdt1::SLC_LEN, 2 * F::kPageSize},
        {"area of part pages", F::Rdt1::MAP_LEN, F::kPageSize - 1},
        {"summary length not 0 or 1028", F::Rdt1::SUMMARY_LEN, 1000},
        {"header length not 92", F::Rdt1::HEADER_LEN, 90},
        {"map length past the record", F::Rdt1::MAP_LEN, 0xFFFFF000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scan::RdtRecordEntry e = good;
        LeStore32(e.data.data(), c.at, c.value);
        scan::RdtRecordView v;
        EXPECT_FALSE(scan::ParseRdtRecord(e, v));
    }
    // The older layout: length-prefixed areas, each checked against the bytes left.
    scan::RdtRecordEntry old;
    // 184 + 12 + 8 = 204 bytes, zeroed, so only the lengths written below are non-zero.
    old.data.assign(184 + 3 * 4 + 8, 0);
    LeStore32(old.data.data(), F::Old::MAP_LEN, 4);
    LeStore32(old.data.data(), 188, 0);
    LeStore32(old.data.data(), 192, 0);
    old.dwLen = static_cast<DWORD>(old.data.size());
    scan::RdtRecordView v;
    EXPECT_TRUE(scan::ParseRdtRecord(old, v));
    EXPECT_FALSE(v.rdt1);
    EXPECT_EQ(v.mapLen, 4u);
    // The area would begin at 196, and of the 204 bytes only 8 are left, so a length of 100 cannot
    // fit.
    LeStore32(old.data.data(), 192, 100);  // TLC area past the end
    EXPECT_FALSE(scan::ParseRdtRecord(old, v));
}

TEST_F(RdtRecordsTest, StatusJudgementEdges) {
    // Page values: block 0 exactly the threshold, 1 one under, 2 and 3 (5 and
    // 0 bits: average rounded up over judged blocks), 4 not tested, 6 0xF2.
    const BYTE th = 20;
    const auto read = [&](DWORD, DWORD b) -> BYTE {
        switch (b) {
            case 0: return th;
            case 1: return th - 1;
            case 4: return F::Status::kNotTested;
            case 6: return F::Status::kUncorrectable2;
            default: return b == 2 ? 5 : 0;
        }
    };
    // Builds the three status pages end to end, erase, program, read. The first two report success
    // throughout, so any failure found comes from the read page or the map.
    Bytes data = StatusPage(1, kBlocks, 0, [](DWORD, DWORD) -> BYTE { return 0xE0; });
    const Bytes prog = data;
    const Bytes rd = StatusPage(1, kBlocks, 0, read);
    data.insert(data.end(), prog.begin(), prog.end());
    data.insert(data.end(), rd.begin(), rd.end());
    // One page for each of the three groups, matching the three pages in data.
    BYTE loc[84] = {1, 1, 1};
    _STR_RDT_PARAM p = Params();
    p.SLC_ECC_TH = th;
    auto table = scan::MakeRdtBlkTable(0, 0, kBlocks);
    // Block 7 is original bad (map), and reads over the threshold: stays 4 with its map byte.
    Bytes map(kBlocks, 0);
    map[7] = 0x5A;
    // Runs before the status judgement, so block 7 is already marked as original bad when its
    // status is looked at and the later step has to leave the entry alone.
    ASSERT_TRUE(JudgeRdtBlk(mgr, 0, 0, map.data(), kBlocks, table));
    // A start value that the average cannot have here, so a call that leaves it unwritten is
    // noticed.
    WORD avg = 0xFFFF;
    ASSERT_TRUE(GetBadBlkFromRdtStatus(avg, mgr, 0, 0, p, loc, data.data(), static_cast<DWORD>(data.size()), 0, table));
    // The threshold counts as a failure: 20 bits against 20 is bad, while 19 in block 1 is still
    // good.
    EXPECT_EQ(table[0].kind, scan::RdtKind::READ);
    EXPECT_EQ(table[0].value, th);
    EXPECT_EQ(table[1].kind, scan::RdtKind::GOOD);
    EXPECT_EQ(table[4].mode, 0) << "not tested: untouched";
    // An uncorrectable status is not an ordinary read failure: the block becomes original bad with
    // value 0xFF instead of a bit count.
    EXPECT_EQ(table[6].kind, scan::RdtKind::ORIGINAL);
    EXPECT_EQ(table[6].value, 0xFF);
    EXPECT_EQ(table[7].kind, scan::RdtKind::ORIGINAL);
    EXPECT_EQ(table[7].value, 0x5A);
    // Judged values: 20, 19, 5, 0 x 58 more... the sum over the count, rounded up.
    DWORD sum = 0, count = 0;
    // Blocks 4 and 6 carry a marker instead of a bit count, so neither the sum nor the count
    // includes them.
    for (DWORD b = 0; b < kBlocks; ++b) {
        const BYTE v = read(0, b);
        if (v == F::Status::kNotTested || v == F::Status::kUncorrectable2) continue;
        sum += v;
        ++count;
    }
    // 20 + 19 + 5 = 44 bits over 62 blocks: (44 + 61) / 62 = 1, where plain division would give 0.
    EXPECT_EQ(avg, (sum + count - 1) / count);

    // Loops off, switches off, or data shorter than the counts say.
    auto t2 = scan::MakeRdtBlkTable(0, 0, kBlocks);
    _STR_RDT_PARAM off = p;
    off.SLC_LOOP = 0;
    // Having nothing to judge is a success, not an error.
    EXPECT_TRUE(GetBadBlkFromRdtStatus(avg, mgr, 0, 0, off, loc, data.data(), static_cast<DWORD>(data.size()), 0, t2));
    off = p;
    off.IS_ERASE = off.IS_PROGRAM = off.IS_READ = 0;
    EXPECT_TRUE(GetBadBlkFromRdtStatus(avg, mgr, 0, 0, off, loc, data.data(), static_cast<DWORD>(data.size()), 1, t2));
    // Both calls wrote to the same t2, so this one check shows that neither of them touched an
    // entry.
    EXPECT_TRUE(std::all_of(t2.begin(), t2.end(), [](const auto& e) { return e.mode == 0 && e.kind == 0; }));
    // The counts in loc ask for three pages and only two are offered; the length is checked
    // instead of reading past it.
    EXPECT_FALSE(GetBadBlkFromRdtStatus(avg, mgr, 0, 0, p, loc, data.data(), 2 * F::kPageSize, 0, t2));

    // A zero LUN or plane count fails before dividing.
    mgr.SetGeometry(0, kBlocks, 2);
    EXPECT_FALSE(GetBadBlkFromRdtStatus(avg, mgr, 0, 0, p, loc, data.data(), static_cast<DWORD>(data.size()), 0, t2));
    mgr.SetGeometry(1, kBlocks, 0);
    EXPECT_FALSE(GetBadBlkFromRdtStatus(avg, mgr, 0, 0, p, loc, data.data(), static_cast<DWORD>(data.size()), 0, t2));
}

// Two LUNs share each status page, and a plane count that does not divide a
// section: the second page's blocks take their planes from that page's first
// block, and a LUN number judges that LUN alone.
TEST_F(RdtRecordsTest, StatusWalkPlacesLunsPlanesAndPages) {
    constexpr DWORD kLuns = 2, kMany = 2100, kPlanes = 7;
    const DWORD cap = F::Status::Cap(kLuns);
    // If seven planes divided a section evenly, counting planes from block 0 and from the page's
    // first block would agree, and the test could not tell them apart.
    ASSERT_NE(cap % kPlanes, 0u);
    mgr.SetGeometry(kLuns, kMany, kPlanes);
    // A failing block with the plane it is expected to get.
    struct Bad {
        DWORD lun, block, plane;
    };
    // Chosen around the page boundary. On the first page block 9 gives 9 mod 7 = plane 2. On the
    // second page counting restarts, so block cap + 1 is plane 1 and the last block is (2099 -
    // cap) mod 7.
    const Bad bad[] = {
        {0, 0, 0}, {1, 9, 2}, {0, cap - 1, (cap - 1) % kPlanes}, {1, cap + 1, 1}, {0, kMany - 1, (kMany - 1 - cap) % kPlanes},
    };
    const auto value = [&](DWORD n, DWORD b) -> BYTE {
        for (const Bad& x : bad)
            if (x.lun == n && x.block == b) return 0xE1;
        return 0xE0;
    };
    Bytes data = StatusPage(kLuns, kMany, 0, value);
    const Bytes second = StatusPage(kLuns, kMany, 1, value);
    data.insert(data.end(), second.begin(), second.end());
    // Two erase pages and none for program or read, which is why those two switches are turned off
    // below.
    const BYTE loc[84] = {2, 0, 0};
    _STR_RDT_PARAM p = Params();
    p.IS_PROGRAM = p.IS_READ = 0;
    for (const DWORD only : {scan::kAllLuns, DWORD{1}}) {
        auto table = scan::MakeRdtBlkTable(0, 0, kMany);
        WORD avg = 0;
        ASSERT_TRUE(GetBadBlkFromRdtStatus(avg, mgr, 0, 0, p, loc, data.data(), static_cast<DWORD>(data.size()), 0,
                                           table, only));
        std::size_t marked = 0;
        for (const Bad& x : bad) {
            // The table has one entry per block, whatever the LUN, so the failing blocks of the
            // two LUNs must not coincide here.
            const auto& e = table[x.block];
            if (only != scan::kAllLuns && x.lun != only) continue;
            ++marked;
            EXPECT_EQ(e.kind, scan::RdtKind::ORIGINAL) << x.block;
            EXPECT_EQ(e.lun, x.lun) << x.block;
            EXPECT_EQ(e.plane, x.plane) << x.block;
            EXPECT_EQ(e.block, x.block);
        }
        // Catches marks on blocks that should be untouched: five entries for all LUNs, two when
        // only LUN 1 is judged.
        EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const auto& e) { return e.kind != 0; }),
                  static_cast<std::ptrdiff_t>(marked))
            << "only " << only;
    }
}

TEST_F(RdtRecordsTest, PlaneGroupingCountsTheWholeGroup) {
    mgr.SetGeometry(1, kBlocks, 4);
    auto table = scan::MakeRdtBlkTable(0, 0, kBlocks);
    // One failed block. With four planes its group is blocks 8 to 11, so grouping reports four bad
    // blocks where the plain count reports one.
    table[9].kind = scan::RdtKind::PROGRAM;
    table[9].block = 9;
    _STR_RDT_STATISTIC grouped{}, single{};
    std::vector<scan::RdtBlkEntry> l1, l2;
    ASSERT_TRUE(CountRdtPlaneGroups(grouped, l1, mgr, 0, 0, kBlocks, table, nullptr));
    ASSERT_TRUE(CountRdtBlkEntries(single, l2, mgr, 0, 0, kBlocks, table, nullptr));
    EXPECT_EQ(grouped.programBad, 4);
    EXPECT_EQ(l1.size(), 4u);
    EXPECT_EQ(single.programBad, 1);
    EXPECT_EQ(l2.size(), 1u);
}

TEST_F(RdtRecordsTest, VerdictRules) {
    // Entries: kind per block of (0, 0, LUN 0) unless given.
    const auto list = [](std::initializer_list<std::pair<DWORD, DWORD>> blocks, BYTE lun = 0) {
        std::vector<scan::RdtBlkEntry> out;
        for (auto [block, kind] : blocks) {
            // Channel and CE keep their defaults; only the LUN, block and kind matter to the rules
            // tested here.
            scan::RdtBlkEntry e;
            e.lun = lun;
            e.block = block;
            e.kind = kind;
            out.push_back(e);
        }
        return out;
    };
    struct Case {
        const char* what;
        std::function<void(_STR_RDT_PARAM&)> th;
        std::vector<scan::RdtBlkEntry> entries;
        BYTE temperature, vdt;
        DWORD verdict;
    };
    // In each pair the first number is the block and the second its kind: 1 erase, 2 program, 3
    // read, 4 original bad. Count thresholds are met when reached, so two read failures fail a
    // limit of 2 and pass a limit of 3. The temperature works the other way: 59 is too cold for
    // 60, and 60 itself passes. Where the LUN and total limits are both reached, the LUN verdict
    // wins.
    const Case cases[] = {
        {"no thresholds", [](auto&) {}, list({{1, 2}, {2, 3}}), 40, 0, RdtVerdict::PASS},
        {"LUN rule first", [](auto& p) { p.BAD_BLOCK_CNT_TH = 2; p.TOTAL_FAIL_CNT_TH = 2; }, list({{1, 4}, {2, 4}}), 40, 0, RdtVerdict::LUN_BAD},
        {"total", [](auto& p) { p.TOTAL_FAIL_CNT_TH = 2; }, list({{1, 4}, {2, 2}}), 40, 0, RdtVerdict::TOTAL},
        {"erase", [](auto& p) { p.ERASE_FAIL_CNT_TH = 1; }, list({{1, 1}}), 40, 0, RdtVerdict::ERASE},
        {"program", [](auto& p) { p.PROGRAM_FAIL_CNT_TH = 1; }, list({{1, 2}}), 40, 0, RdtVerdict::PROGRAM},
        {"read", [](auto& p) { p.READ_FAIL_CNT_TH = 2; }, list({{1, 3}, {2, 3}}), 40, 0, RdtVerdict::READ},
        {"read under", [](auto& p) { p.READ_FAIL_CNT_TH = 3; }, list({{1, 3}, {2, 3}}), 40, 0, RdtVerdict::PASS},
        {"cold", [](auto& p) { p.TEMP_TH = 60; }, list({}), 59, 0, RdtVerdict::TEMPERATURE},
        {"warm enough", [](auto& p) { p.TEMP_TH = 60; }, list({}), 60, 0, RdtVerdict::PASS},
        {"temperature off", [](auto& p) { p.TEMP_TH = 0xFF; }, list({}), 10, 0, RdtVerdict::PASS},
        {"VDT", [](auto& p) { p.VDT_CNT_TH = 2; }, list({}), 40, 3, RdtVerdict::VDT},
        {"erase per LUN", [](auto& p) { p.ERASE_FAIL_CNT_TH_LUN = 1; }, list({{1, 1}}, 1), 40, 0, RdtVerdict::ERASE},
        {"program per LUN", [](auto& p) { p.PROGRAM_FAIL_CNT_TH_LUN = 1; }, list({{1, 2}}), 40, 0, RdtVerdict::PROGRAM},
        {"read per LUN", [](auto& p) { p.READ_FAIL_CNT_TH_LUN = 1; }, list({{1, 3}}), 40, 0, RdtVerdict::READ},
        // A block listed again (another plane copy, another kind) counts once in the total.
        {"duplicates once", [](auto& p) { p.TOTAL_FAIL_CNT_TH = 2; }, list({{1, 2}, {1, 2}, {1, 3}}), 40, 0, RdtVerdict::PASS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _STR_RDT_PARAM p = Params();
        // No temperature is below 0, so a case that sets no limit cannot end as too cold. The
        // case's own thresholds are applied afterwards and may replace this.
        p.TEMP_TH = 0;
        c.th(p);
        // The temperature is byte 0 of the run data and the VDT count byte 48; the rest stays
        // zero.
        BYTE run[RdtSummary::RUN_SIZE] = {c.temperature};
        run[48] = c.vdt;
        std::vector<BYTE> s(RdtSummary::SIZE, 0);
        ASSERT_TRUE(EvaluateRdtResult(&chModel, &ceModel, mgr, run, p, c.entries, s.data()));
        EXPECT_EQ(LeLoad32(s.data(), RdtSummary::VERDICT), c.verdict);
        EXPECT_EQ(LeLoad32(s.data(), RdtSummary::PASS), c.verdict == RdtVerdict::PASS ? 1u : 0u);
    }
    // Entries the block table cannot hold are refused.
    std::vector<BYTE> s(RdtSummary::SIZE, 0);
    BYTE run[RdtSummary::RUN_SIZE] = {};
    // The geometry has one LUN, so LUN 4 has no place in the block table. In the next call block
    // 64 is one past the last block, 63.
    EXPECT_FALSE(EvaluateRdtResult(&chModel, &ceModel, mgr, run, Params(), list({{1, 2}}, 4), s.data()));
    EXPECT_FALSE(EvaluateRdtResult(&chModel, &ceModel, mgr, run, Params(), list({{kBlocks, 2}}), s.data()));
}

TEST_F(RdtRecordsTest, ProgramFailureAllowance) {
    const auto programFails = [](DWORD n) {
        // Every failure gets a block of its own, since repeated blocks would count once in the
        // total.
        std::vector<scan::RdtBlkEntry> out(n);
        for (DWORD i = 0; i < n; ++i) {
            out[i].block = i;
            out[i].kind = scan::RdtKind::PROGRAM;
        }
        return out;
    };
    // A limit of 1 is normally reached by a single program failure. With this setting at 2, two
    // failures still pass and the third brings the program verdict.
    SetUserCfg("OPTION", "SPECIAL_PARAM", "2");
    _STR_RDT_PARAM p = Params();
    p.PROGRAM_FAIL_CNT_TH = 1;
    BYTE run[RdtSummary::RUN_SIZE] = {};
    for (auto [n, verdict] : {std::pair<DWORD, DWORD>{2, RdtVerdict::PASS}, {3, RdtVerdict::PROGRAM}}) {
        std::vector<BYTE> s(RdtSummary::SIZE, 0);
        ASSERT_TRUE(EvaluateRdtResult(&chModel, &ceModel, mgr, run, p, programFails(n), s.data()));
        EXPECT_EQ(LeLoad32(s.data(), RdtSummary::VERDICT), verdict) << n;
    }
}

TEST_F(RdtRecordsTest, StoppedScanFailsAndSkippedEvaluationPasses) {
    Bytes info = Info();
    Script(info);
    scan::RdtRecordTable table;
    ASSERT_TRUE(BuildRdtRecordTable(chModel, ceModel, mgr, table));
    _STR_RDT_PARAM p = Params();
    p.READ_FAIL_CNT_TH = 1;  // block 9 read 25 bits: verdict 4
    // The last argument decides: with 0 the read verdict fails the scan, with 1 the same table and
    // thresholds pass because the verdict is skipped.
    EXPECT_FALSE(BuildBadBlkListFromRdtInfo(table, &chModel, mgr, &ceModel, &p, 0));
    EXPECT_TRUE(BuildBadBlkListFromRdtInfo(table, &chModel, mgr, &ceModel, &p, 1));

    // The scan stopped before its loops were done (end marker).
    LeStore32(info.data(), F::Info::END_MARKER, F::Info::kIncompleteMarker);
    // The scripted command holds its own copy of the block, so the marker has to be stored before
    // the table is built again.
    cmd.info[{0, 0}] = info;
    ASSERT_TRUE(BuildRdtRecordTable(chModel, ceModel, mgr, table));
    EXPECT_EQ(table[0][0].data[F::Rdt1::HEADER + F::Header::INCOMPLETE], 1);
    // Skipping the evaluation does not help a scan that stopped early: it fails even with the last
    // argument 1.
    EXPECT_FALSE(BuildBadBlkListFromRdtInfo(table, &chModel, mgr, &ceModel, &p, 1));
    // The summary does not look at the flag.
    std::vector<BYTE> s(RdtSummary::SIZE, 0);
    // Without a read limit block 9 does no harm, so the summary passes although the record is
    // marked incomplete.
    _STR_RDT_PARAM none = Params();
    ASSERT_NE(BuildBadBlkSummaryFromRdtInfo(s.data(), table, mgr, &chModel, &ceModel, &none), nullptr);
    EXPECT_EQ(LeLoad32(s.data(), RdtSummary::PASS), 1u);

    // A present CE without a record fails every evaluator but the summary copy.
    scan::RdtRecordTable empty;
    EXPECT_FALSE(BuildBadBlkListFromRdtInfo(empty, &chModel, mgr, &ceModel, &p, 1));
    EXPECT_EQ(BuildBadBlkSummaryFromRdtInfo(s.data(), empty, mgr, &chModel, &ceModel, &p), nullptr);
    // The 7 is there to be found again: with no record to copy from, the caller's buffer is left
    // as it was.
    BYTE text[32] = {7};
    CopyRdtSummary(empty, text);
    EXPECT_EQ(text[0], 7);
}

TEST_F(RdtRecordsTest, LoopCheckFlagsAFailureThatDoesNotRecur) {
    const scan::RdtGeometry g = mgr.Geometry();
    BYTE param[84] = {};
    param[F::Param::IS_ERASE] = param[F::Param::IS_PROGRAM] = param[F::Param::IS_READ] = 1;
    BYTE loc[84] = {1, 1, 1};
    // One loop's three pages: erase fails for the given blocks.
    const auto loopData = [&](const std::vector<DWORD>& fails) {
        // Only the erase page varies between loops. The program page reports success and the read
        // page one bit for every block, so the listed blocks are the only failures.
        Bytes d = StatusPage(1, kBlocks, 0, [&](DWORD, DWORD b) -> BYTE {
            return std::find(fails.begin(), fails.end(), b) != fails.end() ? 0xE1 : 0xE0;
        });
        const Bytes ok = StatusPage(1, kBlocks, 0, [](DWORD, DWORD) -> BYTE { return 0xE0; });
        const Bytes rd = StatusPage(1, kBlocks, 0, [](DWORD, DWORD) -> BYTE { return 1; });
        d.insert(d.end(), ok.begin(), ok.end());
        d.insert(d.end(), rd.begin(), rd.end());
        return d;
    };
    // The earlier loop's failures not seen again after the last loop.
    const auto carried = [&](const std::vector<std::vector<DWORD>>& loops) {
        // Plays the loops in order. prev holds the marks of the loop before, cur those of the
        // current one, and carried starts each loop as the number of failures the previous loop
        // found.
        scan::RdtLoopTables t;
        t.blocks = kBlocks;
        t.prev.assign(kBlocks, 0);
        DWORD left = 0;
        for (const auto& fails : loops) {
            t.cur.assign(kBlocks, 0);
            t.newFails = 0;
            const Bytes d = loopData(fails);
            JudgeRdtLoopStatus(0, d.data(), static_cast<DWORD>(d.size()), loc, param, g, "2CC40832A600", 50, t);
            // Read before carried is overwritten two lines below; what is left here are earlier
            // failures that this loop did not repeat.
            left = t.carried;
            // Swapping makes this loop's marks the earlier ones for the next loop; the other
            // buffer is cleared by the assign at the top.
            t.prev.swap(t.cur);
            t.carried = t.newFails;
        }
        return left;
    };
    // Traced for {3, 4} then {4}: the first loop carries 2, the second sees block 4 again and
    // takes one off, so 1 is left. In the last case block 5 fails only in the final loop, and
    // nothing was carried into it.
    EXPECT_EQ(carried({{3}, {3}}), 0u) << "failing in loops 0 and 1";
    EXPECT_EQ(carried({{3}, {}}), 1u) << "failing in loop 0 only";
    EXPECT_EQ(carried({{3, 4}, {4}}), 1u);
    EXPECT_EQ(carried({{}, {5}}), 0u) << "a new failure is not an unstable one";

    // Loop locations: past loop 3 or the mode's loops, or all groups empty.
    Bytes info(F::Info::SIZE, 0);
    info[F::Info::SLC_LOOP_LOC] = 1;
    // Five loops are allowed here, so the refusal of loop 4 below comes from there being places
    // only for loops 0 to 3.
    LeStore16(param, F::Param::SLC_LOOP, 5);
    BYTE out[84];
    std::array<DWORD, 3> sizes{};
    EXPECT_TRUE(GetRdtLoopPageLoc(0, param, info.data(), 0, out, sizes));
    EXPECT_EQ(sizes[0], F::kPageSize);
    EXPECT_FALSE(GetRdtLoopPageLoc(1, param, info.data(), 0, out, sizes)) << "loop 1 has no pages";
    EXPECT_FALSE(GetRdtLoopPageLoc(4, param, info.data(), 0, out, sizes));
    LeStore16(param, F::Param::SLC_LOOP, 1);
    // Each loop's location takes 84 bytes, so this gives loop 1 a page. The refusal can then come
    // only from SLC_LOOP being 1.
    info[F::Info::SLC_LOOP_LOC + 84] = 1;
    EXPECT_FALSE(GetRdtLoopPageLoc(1, param, info.data(), 0, out, sizes)) << "past SLC_LOOP";
}

}  // namespace

// The judge that looks the masks up once judges every status and kind as
// the per-status lookup does, and judges nothing for a flash whose masks
// cannot be read.
TEST_F(RdtRecordsTest, OneLookupJudgeAgreesWithThePerStatusJudge) {
    for (const char* id : {"2CC41832A200", "2CD40C32AA00", "123456789ABC"}) {
        const scan::CRdtStatusJudge judge(id);
        // All 256 status values for each of eight kinds, so the two judges are compared on 2048
        // inputs per flash id.
        for (int kind = 0; kind <= 7; ++kind) {
            for (int s = 0; s < 256; ++s) {
                const auto status = static_cast<BYTE>(s);
                ASSERT_EQ(judge.Fails(status, kind), scan::RdtStatusFails(id, status, kind))
                    << id << " kind " << kind << " status " << s;
            }
        }
    }
    EXPECT_TRUE(scan::CRdtStatusJudge("2CC41832A200").Fails(0x7F, scan::JudgeKind::SLC_ERASE)) << "not ready";
    // From here on the tool root is a new, empty one without mask files. The judge is constructed
    // afresh below, and the call that returned true just above now returns false, so masks read
    // earlier are not carried over.
    testsupport::TempToolRoot empty;
    EXPECT_FALSE(scan::CRdtStatusJudge("2CC41832A200").Fails(0x7F, scan::JudgeKind::SLC_ERASE)) << "no masks, no verdict";
}
