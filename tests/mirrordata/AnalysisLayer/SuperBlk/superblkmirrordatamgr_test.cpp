// The super-block analyser on the analysers' fake driver, serving
// super-index images (the table builder's super-index layout) at the rows an
// example drive's super blocks occupy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "OfficialAlg/BlkHelper.h"
#include "OfficialAlg/BuildTable.h"
#include "OfficialAlg/udp/UdpRegions.h"
#include "common/LeBytes.h"
#include "flashconf/McuConf.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/IODriver/IODriver.h"
#include "platform/logsink.h"
#include "drivemodel/ChCeLunNo.h"
#include "tests/support/FakeFlashDriver.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/TableDrives.h"

namespace {

using AnalysisLayerDef::T_SUPER_INDEX;
using MirrorDataMgrDef::_RWE_REQUEST;
using osmerel::CSuperBlkMirrorDataMgr;

using mirrortest::DIE_ROW;

// The analysers' fake driver, serving the 80-byte page starts a whole-page
// read returns, and the super index the firmware keeps in RAM.
class CSuperIndexDriver : public mirrortest::FakeFlashDriver {
  public:
    CSuperIndexDriver() : FakeFlashDriver(SuperIndex::SIZE) {}

    std::optional<T_SUPER_INDEX> ram;  // none: the RAM read fails
    WORD ramError = 0;                 // what the command object records then (0: nothing)

    // RAM requests are answered here from the ram member; page requests go through the base class,
    // which holds the stored images and the failing rows. Another request type fails the test
    // instead of being served quietly.
    e_Bool Read(_RWE_REQUEST& req) override {
        if (req.dwType == MirrorDataMgrDef::RWE_RAM) {
            // The entry is made before the outcome is known, so a failed RAM read still shows in
            // reads. The request's row is kept in at.row with channel, CE and LUN 0, which is
            // where SuperIndexInRam looks for it.
            reads.push_back({req.dwType, {0, 0, 0, req.dwRow}, req.dwColumn, req.dwDataLen});
            EXPECT_LE(req.dwDataLen, req.dwDataBuffSize);
            if (!ram) {
                if (ramError != 0) SetCmdError(ramError);
                return false;
            }
            // The cap keeps a request longer than the image from reading past its end.
            std::copy_n(ram->bytes.begin(), std::min<DWORD>(req.dwDataLen, SuperIndex::SIZE), req.pDataBuff);
            return true;
        }
        if (req.dwType != MirrorDataMgrDef::RWE_PAGE) {
            ADD_FAILURE() << "request type " << req.dwType;
            return false;
        }
        // The base class is asked in its raw-page form. The type is then put back in the request,
        // so the caller sees it unchanged, and in the entry the base has just added to reads, so
        // that ReadsOf(RWE_PAGE) finds it. This has to happen for a failed read too, hence ok is
        // returned last.
        req.dwType = MirrorDataMgrDef::RWE_RAW_PAGE;
        const e_Bool ok = FakeFlashDriver::Read(req);
        req.dwType = MirrorDataMgrDef::RWE_PAGE;
        reads.back().type = MirrorDataMgrDef::RWE_PAGE;
        return ok;
    }
    void Put(const DIE_ROW& at, const T_SUPER_INDEX& si) { FakeFlashDriver::Put(at, 0, si.bytes.data(), si.bytes.size()); }
};

// A super index as the table builder lays it out, with its counter and an
// op-block part that tells copies apart.
T_SUPER_INDEX SuperIndexImage(DWORD counter) {
    T_SUPER_INDEX si;
    si.Fill(0, SuperIndex::SIZE, 0xFF);
    si.SetDWord(SuperIndex::MAGIC, SuperIndex::MAGIC_VAL);
    si.SetDWord(SuperIndex::SIX, counter);
    si.SetDWord(SuperIndex::EIGHT, 8);
    si.SetByte(SuperIndex::ONE, 1);
    si.SetByte(SuperIndex::FIRST_LUN, static_cast<BYTE>(counter % 4));
    // Counter 7 gives the words 700, 701 and so on, and counter 8 gives 800, 801, so comparing
    // whole images also catches a right counter with the wrong copy's contents.
    for (std::size_t c = 0; c < SuperIndex::CHANNELS; ++c)
        si.SetWord(SuperIndex::INDEX_BLKS + 2 * c, static_cast<WORD>(100 * counter + c));
    return si;
}

// One super block of the list and what its pages hold, in the order the
// firmware writes them (page-major, then plane).
struct Block {
    BYTE c, l, s;      // logical channel, logical LUN, slot
    WORD blk;          // per-plane block number
    std::vector<DWORD> counters;  // one copy each; the rest stays erased
    // Indexes into counters. Such a copy is stored as usual and its row is then made to fail; an
    // index past the end of counters has no effect, because Put walks counters only.
    std::set<std::size_t> failingCopies = {};
};

// Holds one drive with its flash parameters, block list, fake driver and analyser. A test calls
// Use for a drive, Put for each super block, then Init; the analyser reads through the driver the
// images Put stored.
class SuperBlkTest : public prodtest::ProductionTest {
  protected:
    void SetUp() override {
        ProductionTest::SetUp();
        osmerel::ResetLogInterfaceForTest();
        plat::SetLogSink([this](std::string_view line) { log.emplace_back(line); });
        Use("N18A-2x2x2x4");
    }
    // The sink captures this fixture, so it is detached first. The analyser goes before the driver
    // and flash objects, whose raw pointers Init handed to it.
    void TearDown() override {
        plat::SetLogSink(nullptr);
        osmerel::ResetLogInterfaceForTest();
        mgr.reset();
        driver.reset();
        flash.reset();
        ProductionTest::TearDown();
    }

    // Starts over with a drive that holds no super block: the 0xFF fill makes every 16-bit list
    // entry 0xFFFF, the end mark. The drive is set first because the flash parameters are looked
    // up by its flash id. The collected log is not cleared, so lines from before a second Use
    // still satisfy Logged.
    void Use(const std::string& name) {
        UseDrive(name, 3, 7);
        flash = devgen::FixtureFlash(drive->part.flashId);
        list.fill(0xFF);
        driver = std::make_unique<CSuperIndexDriver>();
        mgr = std::make_unique<CSuperBlkMirrorDataMgr>();
    }
    DWORD P() const { return drive->Planes(); }

    // The physical die of logical channel c and logical LUN l on the drive.
    DIE_ROW Die(BYTE c, BYTE l) const {
        // n advances on present channels only, because the second operand is skipped for an absent
        // one. With channel 2 absent, index 2 passes channels 0 and 1 and stops at physical
        // channel 3. c must be below the number of present channels, since nothing else ends the
        // loop.
        BYTE phy = 0;
        for (BYTE n = 0;; ++phy)
            if (drive->ChannelPresent(phy) && n++ == c) break;
        // Logical LUNs run through one CE before the next: with 2 LUNs per CE, logical LUN 3 is CE
        // 1, LUN 1.
        return {phy, static_cast<BYTE>(l / drive->Luns()), static_cast<BYTE>(l % drive->Luns()), 0};
    }
    // Turns copy number k into its row, going over the planes of a page before the next page. With
    // 4 planes, copy 6 is page 1 on plane 2; for block 10 the row is (10 * 4 + 2) * pages per
    // block + 1.
    DIE_ROW Copy(BYTE c, BYTE l, WORD blk, std::size_t k) const {
        DIE_ROW a = Die(c, l);
        const DWORD page = static_cast<DWORD>(k / P()), plane = static_cast<DWORD>(k % P());
        a.row = (blk * P() + plane) * flash->m_tFlashParam.wRealPageOfBlock + page;
        return a;
    }
    void Put(const Block& b) {
        // The list has 4 slots per LUN and 4 LUNs per channel, 2 bytes each: channel 1, LUN 3,
        // slot 0 is entry 16 + 12 + 0 = 28, at byte 56. An analyser already initialised does not
        // see a new entry until the next Init, while the pages stored below are visible to its
        // next read.
        LeStore16(list.data(), 2 * (16u * b.c + 4u * b.l + b.s), b.blk);
        for (std::size_t k = 0; k < b.counters.size(); ++k) {
            driver->Put(Copy(b.c, b.l, b.blk, k), SuperIndexImage(b.counters[k]));
            if (b.failingCopies.count(k)) driver->failRows.insert(Copy(b.c, b.l, b.blk, k));
        }
    }
    e_Bool Init() { return mgr->Init(rec.tChannelModel, driver.get(), flash.get(), list.data(), rec.tCeModel); }
    bool Logged(const std::string& text) const {
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<CBaseFlashConf> flash;
    std::array<BYTE, osmerel::SUPER_BLK_LIST_SIZE> list{};
    std::unique_ptr<CSuperIndexDriver> driver;
    std::unique_ptr<CSuperBlkMirrorDataMgr> mgr;
    std::vector<std::string> log;
};

// The search has two stages: the first pages pick the block with the highest counter, then that
// block's copies are followed to the newest one.
TEST_F(SuperBlkTest, NewestSuperBlockThenItsNewestCopy) {
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        DWORD counter;       // of the copy found; 0: none found
        std::tuple<int, int, int> place;  // FindLatestSuperBlk's answer from (9, 9, 9)
    };
    std::vector<DWORD> rising;
    for (DWORD k = 1; k <= 6 * P(); ++k) rising.push_back(k);  // pages 0-5 on every plane; page 6 erased
    // An erased page and a failed read act differently: an erased one ends the walk, a failed one
    // is passed over. In the failed first page case the 9 in slot 0 cannot be read, so slot 1 wins
    // with 4 and its second copy gives 5. In the failed copy case copy 1 is skipped and copy 2
    // still gives 3.
    const std::vector<Case> cases = {
        {"first pages 7 and 9", {{0, 0, 0, 10, {7, 8}}, {0, 0, 1, 20, {9}}}, 9, {0, 0, 1}},
        {"rising copies up to an erased page", {{0, 0, 0, 10, rising}}, 6 * P(), {0, 0, 0}},
        {"a higher counter in another list", {{0, 0, 0, 10, {3, 4, 5}}, {1, 3, 0, 30, {8, 9}}}, 9, {1, 3, 0}},
        {"an erased first page ends its list", {{0, 0, 0, 10, {}}, {0, 0, 1, 20, {9}}}, 0, {9, 9, 9}},
        {"the list ends at 0xFFFF", {{0, 0, 1, 20, {9}}}, 0, {9, 9, 9}},
        {"counter 0 is never taken", {{0, 0, 0, 10, {0}}}, 0, {9, 9, 9}},
        {"a failed first page goes to the next slot", {{0, 0, 0, 10, {9}, {0}}, {0, 0, 1, 20, {4, 5}}}, 5, {0, 0, 1}},
        {"a failed copy goes to the next plane", {{0, 0, 0, 10, {1, 2, 3}, {1}}}, 3, {0, 0, 0}},
        {"no super block at all", {}, 0, {9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver and list for each case keep the blocks of the previous one from being
        // found.
        Use("N18A-2x2x2x4");
        for (const Block& b : c.blocks) Put(b);
        EXPECT_EQ(Init(), c.counter != 0);
        EXPECT_EQ(mgr->IsSuperIndexValid(), c.counter != 0);
        if (c.counter != 0) {
            EXPECT_EQ(mgr->GetSuperIndex().bytes, SuperIndexImage(c.counter).bytes);
            EXPECT_EQ(mgr->GetFirstErrorCode(), 0);
        } else {
            EXPECT_EQ(mgr->GetSuperIndex().DWord(SuperIndex::MAGIC), 0u);
            EXPECT_EQ(mgr->GetFirstErrorCode(), osmerel::SUPER_BLK_ERR_NO_SUPER_IDX);
            EXPECT_EQ(mgr->GetPartNameOfFirstErr(), osmerel::SUPER_BLK_ERR_PART);
        }
        // 9 is no valid channel, LUN or slot here, so it shows whether the outputs were written.
        // The call returns true even when no block is found and then leaves them alone; its result
        // by itself does not mean that a block exists.
        BYTE ch = 9, lun = 9, slot = 9;
        EXPECT_TRUE(mgr->FindLatestSuperBlk(ch, lun, slot));
        EXPECT_EQ(std::make_tuple(int{ch}, int{lun}, int{slot}), c.place);
    }
}

// The table builder's super index, at the places it put it and in the list
// its UDP region records, is what the analyser finds.
TEST_F(SuperBlkTest, FindsTheBuiltSuperIndexWhereTheBuilderPlacedIt) {
    struct Case {
        const char* name;
        BYTE tabSectors;
        WORD blocks;
    } const cases[] = {{"B17A-1x1x1x2", 2, 0}, {"N18A-2x2x2x4", 4, 512}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Use(k.name);
        CMcuConf* mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}};
        testsupport::TableDrive rig(*drive, 18, k.tabSectors, k.blocks);
        ASSERT_TRUE(rig.Plan(*mcu, root.Host())) << rig.run.code;
        CBuildTable bt(rig.Input());
        ASSERT_TRUE(bt.BuildTable(0, 0)) << bt.GetFirstErrorCode();

        UNIVERSAL_DISK_PARAM_T udp;
        UDP_SUPER_INDEX_INPUT in;
        in.byPlanes = static_cast<BYTE>(P());
        // The planned list names physical dies while the UDP region takes logical channel and LUN
        // numbers, so each entry is converted. The loop over placed below converts back the other
        // way.
        for (const LUN_ENTRY& e : rig.run.Zone().m_superIndexList)
            in.superIndexBlks.push_back({GetLogChNo(&rig.slcInfo, e.byCh),
                                         PhyToLogLunNo(&rig.slcInfo, e.byCh, e.byCe, e.byLun), e.dwVal});
        // With an empty list the checks below would have nothing to compare.
        ASSERT_FALSE(in.superIndexBlks.empty());
        ASSERT_TRUE(FillUdpSuperIndexRegion(udp, in));

        const DWORD aligned = GetAlignedPagesPerBlk(flash.get());
        const auto& placed = rig.addrMap->Clusters(TAB_KIND_SUPER_INDEX);
        // Each listed block carries one copy per plane.
        ASSERT_EQ(placed.size(), in.superIndexBlks.size() * P());
        for (const ADDR_MAP_CLST& c : placed) {
            DIE_ROW at{GetPhyChNo(&rig.slcInfo, static_cast<BYTE>(c.logCh)), 0, 0, 0};
            LogToPhyLunNo(&rig.slcInfo, static_cast<BYTE>(c.logCh), static_cast<BYTE>(c.logLun), at.ce, at.lun);
            // linearPage counts aligned pages per block, but a row counts the real ones, so block
            // and page are split and joined again. With 1024 aligned and 768 real pages, linear
            // page 2050 is block 2, page 2, and becomes row 2 * 768 + 2 = 1538.
            at.row = c.linearPage / aligned * flash->m_tFlashParam.wRealPageOfBlock + c.linearPage % aligned;
            ASSERT_EQ(c.slot, 0u);
            // The base class must be named because this driver's own Put hides the overload taking
            // raw bytes.
            driver->FakeFlashDriver::Put(at, 0, c.data.data(), SuperIndex::SIZE);
        }
        // The list comes straight from the UDP image's super-index region instead of the fixture's
        // list, so the region's layout is checked along with the search.
        ASSERT_TRUE(mgr->Init(rec.tChannelModel, driver.get(), flash.get(), udp.bytes.data() + UdpG3::SUPER_INDEX,
                              rec.tCeModel));
        EXPECT_TRUE(std::equal(bt.SuperIndexImage().begin(), bt.SuperIndexImage().end(),
                               mgr->GetSuperIndex().bytes.begin()));
        // Every listed block's first page, then the newest block's copies up
        // to the first erased page start.
        EXPECT_EQ(driver->ReadsOf(MirrorDataMgrDef::RWE_PAGE).size(), in.superIndexBlks.size() + P() + 1);
    }
}

TEST_F(SuperBlkTest, ReadsWholePageStartsOnPresentDiesOnly) {
    // Channel 2 of this drive is absent: channel index 2 is physical channel
    // 3, and channel index 3 names no channel at all.
    Use("N18A-4x2-gap");
    Put({2, 1, 0, 40, {5, 6}});
    // Just the list entry is written, block 50 at byte 96: Die has no answer for channel index 3,
    // so there is no row to store an image at.
    LeStore16(list.data(), 2 * (16 * 3), 50);
    ASSERT_TRUE(Init());
    EXPECT_EQ(mgr->GetSuperIndex().Counter(), 6);
    const DIE_ROW die = Die(2, 1);
    EXPECT_EQ(die.ch, 3);
    ASSERT_FALSE(driver->reads.empty());
    // Block 50 must not have caused a read on some other die, so every read has to be on the die
    // of block 40.
    for (const mirrortest::SEEN_READ& r : driver->reads) {
        EXPECT_EQ(r.type, MirrorDataMgrDef::RWE_PAGE);
        EXPECT_EQ(r.column, 0u);
        EXPECT_EQ(r.len, SuperIndex::SIZE);
        EXPECT_EQ(std::make_tuple(r.at.ch, r.at.ce, r.at.lun), std::make_tuple(die.ch, die.ce, die.lun));
    }
    EXPECT_TRUE(Logged("channel index 3, logical LUN 0: no present die"));

    // One die only: logical LUN 1 is refused before anything is sent.
    Use("B17A-1x1x1x2");
    // The image does exist in the fake driver, on a CE this drive lacks. Init therefore fails
    // because the die is refused, not because the data is missing.
    Put({0, 1, 0, 12, {4}});
    EXPECT_FALSE(Init());
    EXPECT_EQ(driver->ReadsOf(MirrorDataMgrDef::RWE_PAGE).size(), 0u);
    EXPECT_TRUE(Logged("channel index 0, logical LUN 1: no present die"));
}

TEST_F(SuperBlkTest, EnvironmentGoesOutOnceAndItsFailureReadsNothing) {
    Put({0, 0, 0, 10, {1, 2}});
    ASSERT_TRUE(Init());
    // Init reads several pages here, yet the environment is sent once for the whole search.
    EXPECT_EQ(driver->envirSent, 1);

    driver->reads.clear();
    driver->envirOk = false;
    // A filled image goes in, so a call that fails without clearing its output would be noticed.
    T_SUPER_INDEX si = SuperIndexImage(77);
    EXPECT_FALSE(mgr->GetLatestSuperIndex(si));
    EXPECT_NE(si.DWord(SuperIndex::MAGIC), SuperIndex::MAGIC_VAL);  // nothing left from before
    BYTE ch = 9, lun = 9, slot = 9;
    EXPECT_FALSE(mgr->FindLatestSuperBlk(ch, lun, slot));
    EXPECT_FALSE(mgr->FindSuperBlkByCounter(2, ch, lun, slot));
    EXPECT_FALSE(mgr->GetSuperIndexByCounter(2, si));
    EXPECT_EQ(ch, 9);
    EXPECT_TRUE(driver->reads.empty());
    // The two texts differ in letter case only, and the search is case-sensitive, so both lines
    // must have been logged exactly as written.
    EXPECT_TRUE(Logged("Set envir fail when gets superIndex from flash!"));
    EXPECT_TRUE(Logged("Set Envir fail when gets SuperIndex from flash!"));
    // The held super index stays the one found at Init.
    EXPECT_EQ(mgr->GetSuperIndex().Counter(), 2);
}

// Every slot holds 0xFFFF after Use, so the search ends without sending a page read.
TEST_F(SuperBlkTest, NoSuperBlockIsLoggedAndFails) {
    EXPECT_FALSE(Init());
    EXPECT_TRUE(Logged("Get the latest SuperBlk fail when gets SuperIndex from flash!"));
    EXPECT_EQ(driver->ReadsOf(MirrorDataMgrDef::RWE_PAGE).size(), 0u);
}

TEST_F(SuperBlkTest, SuperIndexByCounter) {
    // Block A took counters 1-5, block B 6-8, the firmware's order.
    Put({0, 0, 0, 10, {1, 2, 3, 4, 5}});
    Put({1, 2, 0, 20, {6, 7, 8}});
    ASSERT_TRUE(Init());
    EXPECT_EQ(mgr->GetSuperIndex().Counter(), 8);
    // The block chosen is the one with the highest first-page counter not above the one asked for.
    // The first pages hold 1 and 6: counter 4 leads to block A and 7 to block B. Counter 9 also
    // leads to B, whose copies end at 8, so a place is given but no super index. Counter 0 lies
    // below both first pages and leaves the place untouched.
    struct Case {
        DWORD counter;
        bool found;
        std::tuple<int, int, int> place;  // from (9, 9, 9)
    } const cases[] = {
        {8, true, {1, 2, 0}}, {6, true, {1, 2, 0}}, {1, true, {0, 0, 0}},
        // Not on a first page: the block written before the next one started.
        {4, true, {0, 0, 0}}, {7, true, {1, 2, 0}},
        {9, false, {1, 2, 0}}, {0, false, {9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        // The image for 99 must be gone afterwards: a miss leaves the output equal to a
        // default-constructed super index, not to the caller's old contents.
        T_SUPER_INDEX si = SuperIndexImage(99);
        EXPECT_EQ(mgr->GetSuperIndexByCounter(c.counter, si), c.found);
        EXPECT_EQ(si.bytes, c.found ? SuperIndexImage(c.counter).bytes : T_SUPER_INDEX{}.bytes);
        BYTE ch = 9, lun = 9, slot = 9;
        EXPECT_TRUE(mgr->FindSuperBlkByCounter(c.counter, ch, lun, slot));
        EXPECT_EQ(std::make_tuple(int{ch}, int{lun}, int{slot}), c.place);
    }
    // Two first pages with the same counter: the last in walk order.
    Put({1, 3, 0, 30, {6}});
    BYTE ch = 9, lun = 9, slot = 9;
    ASSERT_TRUE(Init());  // the list is taken at Init
    EXPECT_TRUE(mgr->FindSuperBlkByCounter(6, ch, lun, slot));
    EXPECT_EQ(std::make_tuple(int{ch}, int{lun}, int{slot}), std::make_tuple(1, 3, 0));
}

TEST_F(SuperBlkTest, IndexOpBlockIsReadAgainFromFlash) {
    Put({0, 0, 0, 10, {3}});
    ASSERT_TRUE(Init());
    // Copy 1 is added after Init in a block already on the list, so finding it needs a new read of
    // the flash but no new list.
    Put({0, 0, 0, 10, {3, 4}});
    std::array<BYTE, osmerel::INDEX_OP_BLK_SIZE> op{};
    ASSERT_TRUE(mgr->GetIndexOpBlk(op.data()));
    const T_SUPER_INDEX newest = SuperIndexImage(4);
    // The index op-block is the part of the super index that starts at byte 16. Its block words
    // are 300 and up for counter 3 but 400 and up for counter 4, so an answer taken from the held
    // copy would not match.
    EXPECT_TRUE(std::equal(op.begin(), op.end(), newest.bytes.begin() + 16));
    EXPECT_EQ(mgr->GetSuperIndex().Counter(), 3);  // the held one is not refreshed
}

TEST_F(SuperBlkTest, SuperIndexInRam) {
    T_SUPER_INDEX blank;
    blank.Fill(0, SuperIndex::SIZE, 0xFF);
    // When the command object recorded an error, its code and part name are passed on. Otherwise,
    // for a missing magic as well as for a failed read without a code, the analyser reports its
    // own error 1.
    struct Case {
        const char* name;
        std::optional<T_SUPER_INDEX> ram;
        WORD driverError;
        bool ok;
        short code;
        const char* part;
    } const cases[] = {
        {"with magic", SuperIndexImage(12), 0, true, 0, ""},
        {"without magic", blank, 0, false, 1, "4KAlgMirrorDataMgr"},
        {"failed read, the command object's error", std::nullopt, 0x35, false, 0x35, "TarqCMD"},
        {"failed read without one", std::nullopt, 0, false, 1, "4KAlgMirrorDataMgr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new analyser per case, because it keeps its first error and an earlier case's code
        // would otherwise remain.
        CSuperBlkMirrorDataMgr fresh;
        driver = std::make_unique<CSuperIndexDriver>();
        // Init needs a super block in flash to succeed, even though this test is about the copy in
        // RAM.
        Put({0, 0, 0, 10, {3}});
        driver->ram = c.ram;
        driver->ramError = c.driverError;
        ASSERT_TRUE(fresh.Init(rec.tChannelModel, driver.get(), flash.get(), list.data(), rec.tCeModel));
        driver->reads.clear();
        T_SUPER_INDEX si = SuperIndexImage(1);
        EXPECT_EQ(fresh.ReadSuperIndexFromRam(si), c.ok);
        ASSERT_EQ(driver->reads.size(), 1u);
        EXPECT_EQ(driver->reads[0].type, MirrorDataMgrDef::RWE_RAM);
        EXPECT_EQ(driver->reads[0].at.row, 0x470040u);
        EXPECT_EQ(driver->reads[0].len, 80u);
        // The output takes whatever the RAM read returned, even without the magic, where the call
        // reports failure. A failed read leaves the caller's contents as they were, here the image
        // for counter 1.
        EXPECT_EQ(si.bytes, c.ram ? c.ram->bytes : SuperIndexImage(1).bytes);
        EXPECT_EQ(fresh.GetFirstErrorCode(), c.code);
        EXPECT_EQ(fresh.GetPartNameOfFirstErr(), c.part);
    }
}

TEST_F(SuperBlkTest, SuperBlockListIsTakenLittleEndian) {
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<BYTE>(i);
    // The result is not checked, as no super index is stored on this drive; the list is kept even
    // when the search fails.
    Init();
    // Each byte equals its own offset, so a value shows where it was read. Entry 0 is bytes 00 01,
    // giving 0x0100; channel 1, LUN 2, slot 3 is entry 27, bytes 36 37, giving 0x3736; the last is
    // entry 63, bytes 7E 7F. Channel 4 is outside the list and gives SUPER_BLK_NONE.
    EXPECT_EQ(mgr->GetSuperBlk(0, 0, 0), 0x0100);
    EXPECT_EQ(mgr->GetSuperBlk(1, 2, 3), LeLoad16(list.data(), 2 * (16 + 8 + 3)));
    EXPECT_EQ(mgr->GetSuperBlk(3, 3, 3), 0x7F7E);
    EXPECT_EQ(mgr->GetSuperBlk(4, 0, 0), osmerel::SUPER_BLK_NONE);
}

TEST_F(SuperBlkTest, RowsThatCannotBeAddressedAreNotRead) {
    // No pages per block: nothing is read at all.
    Put({0, 0, 0, 10, {3}});
    // Cleared after Put, which needs the real value to work out the row it stores the image at.
    flash->m_tFlashParam.wRealPageOfBlock = 0;
    EXPECT_FALSE(Init());
    EXPECT_EQ(driver->ReadsOf(MirrorDataMgrDef::RWE_PAGE).size(), 0u);
    EXPECT_TRUE(Logged("REAL_PAGE_OF_BLOCK 0"));

    // A listed block whose rows pass 32 bits is skipped; the next slot is read.
    Use("N18A-2x2x2x4");
    // Set before Put this time, so that the test and the analyser work out the same row for block
    // 10.
    flash->m_tFlashParam.wRealPageOfBlock = 0xFFFF;
    // 0xFFFE is the highest number that is not the end mark. Even with 2 planes its first row
    // would be 0xFFFE * 2 * 0xFFFF, about 8.6 billion, while 32 bits end near 4.3 billion. Block
    // 10 in the next slot stays far below that.
    LeStore16(list.data(), 0, 0xFFFE);
    Put({0, 0, 1, 10, {3}});
    ASSERT_TRUE(Init());
    EXPECT_EQ(mgr->GetSuperIndex().Counter(), 3);
    EXPECT_TRUE(Logged("beyond 32 bits"));
}

}  // namespace
