// The algorithm-table and zone-region analysers on the analysers' fake
// driver: index copies laid out in an index op-block in the firmware's page
// order, found through a super index the super-block analyser reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "OfficialAlg/BlkHelper.h"
#include "OfficialAlg/BuildTable.h"
#include "OfficialAlg/udp/UdpRegions.h"
#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "flashconf/McuConf.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/ZoneAnalyzer/ZoneMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "platform/logsink.h"
#include "drivemodel/ChCeLunNo.h"
#include "tests/support/FakeFlashDriver.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/TableDrives.h"

namespace {

using AnalysisLayerDef::T_SUPER_INDEX;
using AnalysisLayerDef::T_TAB_CLST_2KB_INDEX;
using MirrorDataMgrDef::_RWE_REQUEST;
using mirrortest::DIE_ROW;
using osmerel::CAlgTabMirrorDataMgr;

// An index copy of Index2K::SIZE, 0x8000 bytes, takes 0x8000 / 0x2000 = 4 pages, so copies start
// at op-block pages 0, 4, 8 and so on.
constexpr DWORD kPageBytes = 0x2000;  // 4 pages a copy
constexpr DWORD kG = Index2K::SIZE / kPageBytes;
// Per-plane block number. PutSuperIndex multiplies it by the plane count to get a row, so with two
// planes the super index sits in block 20 of its LUN.
constexpr WORD kSuperBlk = 10;
constexpr WORD kOpBlk = 20;  // + channel index

// Whole pages for split reads and the first 80 bytes for whole-page reads;
// the RAM index when set.
class CIndexDriver : public mirrortest::FakeFlashDriver {
  public:
    // The page size must match the bytes stored with Put. GetDataUnitSize and GetUnitsPerRead are
    // derived from it, and the analyser's split reads are expected to be one such page long.
    explicit CIndexDriver(DWORD pageBytes = kPageBytes) : FakeFlashDriver(pageBytes), m_pageBytes(pageBytes) {}
    std::optional<T_TAB_CLST_2KB_INDEX> ram;
    // Set as the command error when a RAM read finds no image. Zero leaves the driver without an
    // error, which lets a test tell a failure that carries a code from one that does not.
    WORD ramError = 0;
    CBaseFlashConf* watch = nullptr;  // its total block count is noted at every split read
    std::vector<WORD> totals;

    // RAM requests are answered here and noted by hand, because they don't reach the base class,
    // which would otherwise record them. Page and split reads are handed to the base as raw-page
    // reads, so the fake's stored pages and its failRows apply to them too.
    e_Bool Read(_RWE_REQUEST& req) override {
        if (req.dwType == MirrorDataMgrDef::RWE_RAM) {
            reads.push_back({req.dwType, {0, 0, 0, req.dwRow}, req.dwColumn, req.dwDataLen});
            if (!ram) {
                if (ramError != 0) SetCmdError(ramError);
                return false;
            }
            std::copy_n(ram->bytes.begin(), std::min<DWORD>(req.dwDataLen, Index2K::SIZE), req.pDataBuff);
            return true;
        }
        // Sampled before the read is served, so the totals show the block count in force while the
        // analyser is searching and not what it leaves behind.
        if (req.dwType == MirrorDataMgrDef::RWE_SPLIT && watch != nullptr)
            totals.push_back(watch->m_tFlashParam.wTotalBlock);
        const DWORD type = req.dwType;
        // A request of another type fails the test but is still served, so the caller runs on to
        // its own checks.
        EXPECT_TRUE(type == MirrorDataMgrDef::RWE_PAGE || type == MirrorDataMgrDef::RWE_SPLIT) << type;
        req.dwType = MirrorDataMgrDef::RWE_RAW_PAGE;
        const e_Bool ok = FakeFlashDriver::Read(req);
        // The caller's request gets its type back, and so does the entry the base has just
        // recorded. Without the second step ReadsOf(RWE_SPLIT) would find nothing, as each entry
        // would be marked raw.
        req.dwType = type;
        reads.back().type = type;
        return ok;
    }
    // A quarter of the page, with four units to a read, so one read covers the whole page: 0x2000
    // bytes are 4 units of 2048.
    DWORD GetDataUnitSize() override { return m_pageBytes / 4; }
    DWORD GetUnitsPerRead() override { return 4; }

  private:
    DWORD m_pageBytes;
};

// Counter goes into the version field and also shifts the byte pattern, so images with counters 1
// to 100 differ throughout and a copy stitched together from two versions would not compare equal.
// Magic and version are written last because the pattern covers their places.
T_TAB_CLST_2KB_INDEX IndexImage(DWORD counter) {
    T_TAB_CLST_2KB_INDEX ix;
    for (std::size_t i = 0; i < ix.bytes.size(); ++i) ix.bytes[i] = static_cast<BYTE>(i * 7 + counter);
    ix.SetDWord(Index2K::MAGIC, Index2K::MAGIC_VAL);
    ix.SetDWord(Index2K::VERSION, counter);
    return ix;
}

class AlgTabTest : public prodtest::ProductionTest {
  protected:
    // The log state is reset before the sink is installed, and the sink before the drive is built,
    // so lines logged while building it are captured as well.
    void SetUp() override {
        ProductionTest::SetUp();
        osmerel::ResetLogInterfaceForTest();
        plat::SetLogSink([this](std::string_view line) { log.emplace_back(line); });
        Use("N18A-2x2x2x4");
    }
    // The sink holds a pointer to this fixture and has to go first. The manager was given raw
    // pointers to the super-block analyser, the driver and the flash configuration, so it is
    // destroyed before them.
    void TearDown() override {
        plat::SetLogSink(nullptr);
        osmerel::ResetLogInterfaceForTest();
        mgr.reset();
        superBlk.reset();
        driver.reset();
        flash.reset();
        ProductionTest::TearDown();
    }
    // Rebuilds drive, flash configuration, driver, both analysers and the UDP image, which lets a
    // table-driven test call it once per case and start without the pages, errors or UDP edits of
    // the case before. Anything a test changes in these has to be changed after this call. The
    // captured log is not cleared.
    void Use(const std::string& name, bool smallOpBlk = true) {
        UseDrive(name, 3, 7);
        // Taken from the drive UseDrive has just set up, so the order of these lines matters. C is
        // copied from the channel model here, and a later change to the model does not move the
        // pages OpPage computes.
        flash = devgen::FixtureFlash(drive->part.flashId);
        C = rec.tChannelModel.byChannelNum;
        // An op-block of T = 1024 pages.
        if (smallOpBlk) flash->m_tFlashParam.wSlcPageOfBlock = static_cast<WORD>(1024 / (P() * C));
        driver = std::make_unique<CIndexDriver>();
        superBlk = std::make_unique<osmerel::CSuperBlkMirrorDataMgr>();
        mgr = std::make_unique<CAlgTabMirrorDataMgr>();
        // Zero everywhere except the reserved area and the super-block list, which are 0xFF. A
        // list word of 0xFFFF names no block, so writing the first word leaves exactly one super
        // block, for the first position in the list.
        udp.Fill(0, UdpG3::SIZE, 0);
        udp.Fill(UdpG3::RESERVED_FF, UdpG3::RESERVED_FF_SIZE, 0xFF);
        udp.Fill(UdpG3::SUPER_INDEX, osmerel::SUPER_BLK_LIST_SIZE, 0xFF);
        udp.SetWord(UdpG3::SUPER_INDEX, kSuperBlk);
    }
    DWORD P() const { return drive->Planes(); }
    // Maps a channel index and a logical LUN to physical numbers. Absent channels are skipped
    // without being counted, as n advances on present ones alone: if channels 0 and 2 are present,
    // index 1 gives channel 2. The index must be below the number of present channels, since the
    // loop has no other way out. The LUN splits into CE and LUN by quotient and remainder.
    DIE_ROW Die(BYTE c, BYTE l) const {
        BYTE phy = 0;
        for (BYTE n = 0;; ++phy)
            if (drive->ChannelPresent(phy) && n++ == c) break;
        return {phy, static_cast<BYTE>(l / drive->Luns()), static_cast<BYTE>(l % drive->Luns()), 0};
    }
    // The super index naming the op-block on logical LUN lun. Its fields go
    // at the format's own byte offsets, written out here rather than taken
    // from the reader's constants, so that a wrong constant cannot agree
    // with itself: magic at 0, counter at 4, the op-block's LUN at 18, the
    // op-block of channel c at 24 + 2c.
    void PutSuperIndex(BYTE lun) {
        // The first 80 bytes start as 0xFF, then the fields are set over them. Channels 0 to 3 get
        // op-blocks 20 to 23, whether or not the drive has that many channels.
        T_SUPER_INDEX si;
        si.Fill(0, 80, 0xFF);
        si.SetDWord(0, 0xAAAAAAAA);
        si.SetDWord(4, 6);
        si.SetByte(18, lun);
        for (std::size_t c = 0; c < 4; ++c) si.SetWord(24 + 2 * c, static_cast<WORD>(kOpBlk + c));
        // The super index itself lies on the first die, in the first page of plane 0 of its block,
        // whichever LUN it names for the op-block.
        DIE_ROW at = Die(0, 0);
        at.row = kSuperBlk * P() * flash->m_tFlashParam.wRealPageOfBlock;
        driver->Put(at, 0, si.bytes.data(), si.bytes.size());
        // OpPage takes its LUN from here, so this method has to run before PutCopy or the copies
        // land on the LUN of an earlier call.
        opLun = lun;
    }
    // Turns an op-block page number into a place: planes vary fastest, then channels, then the
    // page in the block. With two planes and two channels, page 397 is plane 397 % 2 = 1, channel
    // index 198 % 2 = 0 and page 397 / 4 = 99 of its block.
    DIE_ROW OpPage(DWORD o) const {
        const DWORD plane = o % P(), c = (o / P()) % C, page = o / (P() * C);
        DIE_ROW at = Die(static_cast<BYTE>(c), opLun);
        at.row = ((kOpBlk + c) * P() + plane) * flash->m_tFlashParam.wRealPageOfBlock + page;
        return at;
    }
    // The argument is a page of the op-block and not the number of the copy. Consecutive pages go
    // to different planes and channels, so with two of each a copy occupies the same page number
    // in four blocks.
    void PutCopy(DWORD first, const T_TAB_CLST_2KB_INDEX& ix) {
        for (DWORD k = 0; k < kG; ++k) driver->Put(OpPage(first + k), 0, ix.bytes.data() + k * kPageBytes, kPageBytes);
    }
    // Initialises the super-block analyser first, because the manager looks up the op-block
    // through it. The pieces are pointers into the fixture's UDP image, and tests that edit the
    // image afterwards call this again. The result tells whether an index was found; the address
    // tests ignore it, as they put no index on the flash and need just the geometry.
    e_Bool Init() {
        superBlk->Init(rec.tChannelModel, driver.get(), flash.get(), udp.bytes.data() + UdpG3::SUPER_INDEX,
                       rec.tCeModel);
        osmerel::ALG_TAB_UDP_PIECES pieces;
        pieces.geometry = udp.bytes.data() + UdpG3::GEOMETRY;
        pieces.blkMapB = udp.bytes.data() + UdpG3::BLK_MAP_B;
        pieces.header = udp.bytes.data();
        pieces.reserved = udp.bytes.data() + UdpG3::RESERVED_FF;
        pieces.tabBlk = udp.bytes.data() + UdpG3::TAB_BLK;
        pieces.fdl = udp.bytes.data() + UdpG3::FDL_BLOCK;
        return mgr->Init(flash.get(), rec.tChannelModel, rec.tCeModel, driver.get(), pieces, superBlk.get());
    }
    // Matches a piece of any line captured since the log was last cleared, including lines of
    // earlier cases in the same test.
    bool Logged(const std::string& text) const {
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    DWORD C = 0;
    BYTE opLun = 0;
    UNIVERSAL_DISK_PARAM_T udp;
    std::unique_ptr<CBaseFlashConf> flash;
    std::unique_ptr<CIndexDriver> driver;
    std::unique_ptr<osmerel::CSuperBlkMirrorDataMgr> superBlk;
    std::unique_ptr<CAlgTabMirrorDataMgr> mgr;
    std::vector<std::string> log;
};

// Each case fills the op-block with copies and checks which one ends up held. The manager must
// return the highest readable counter, and with no usable copy it must hold a default image and
// report its own error code and part name.
TEST_F(AlgTabTest, BinarySearchFindsTheNewestCopy) {
    struct Case {
        const char* name;
        DWORD copies;                 // counters 1.. at pages 0, G, 2G, ...
        std::vector<DWORD> counters;  // explicit counters instead (when not empty)
        // Page 397 is the second of the pages 396 to 399 that hold counter 100. One unreadable
        // page spoils the copy, so the search has to turn back and settle on counter 99 at page
        // 392.
        DWORD failPage;               // an op-block page that cannot be read (0: none)
        // Zero doubles as "none", which fits the rule under test: a lone copy whose counter is 0
        // counts as no index, although its magic is right.
        DWORD found;                  // counter found; 0: none
    };
    // In the unsigned case the halving search meets page 4, counter 0x80000000, before page 8,
    // counter 7. A signed comparison would take the first for negative and end with 7.
    const std::vector<Case> cases = {
        {"copies in pages 0-399", 100, {}, 0, 100},
        {"no copy at all", 0, {}, 0, 0},
        {"one copy at page 0", 1, {}, 0, 1},
        {"the op-block full", 1024 / kG, {}, 0, 1024 / kG},
        {"the newest copy unreadable", 100, {}, 397, 99},
        {"an only copy with counter 0", 0, {0}, 0, 0},
        {"counters compare unsigned", 0, {5, 0x80000000u, 7}, 0, 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use("N18A-2x2x2x4");
        PutSuperIndex(1);
        std::vector<DWORD> counters = c.counters;
        for (DWORD k = 1; k <= c.copies; ++k) counters.push_back(k);
        // Copy k starts at page 4k, so the list order is the order in the op-block. In the full
        // case, 256 copies of 4 pages fill all 1024 pages.
        for (std::size_t k = 0; k < counters.size(); ++k) PutCopy(static_cast<DWORD>(k * kG), IndexImage(counters[k]));
        if (c.failPage != 0) driver->failRows.insert(OpPage(c.failPage));
        EXPECT_EQ(Init(), c.found != 0);
        EXPECT_EQ(mgr->IsIndexValid(), c.found != 0);
        if (c.found != 0) {
            EXPECT_EQ(mgr->GetIndex().bytes, IndexImage(c.found).bytes);
            EXPECT_EQ(mgr->GetFirstErrorCode(), 0);
        } else {
            // The held image must equal a freshly constructed one, so a copy rejected during the
            // search leaves no bytes behind.
            EXPECT_EQ(mgr->GetIndex().bytes, T_TAB_CLST_2KB_INDEX{}.bytes);
            EXPECT_EQ(mgr->GetFirstErrorCode(), osmerel::ALG_TAB_ERR_NO_INDEX);
            EXPECT_EQ(mgr->GetPartNameOfFirstErr(), "4KAlgMirrorDataMgr");
        }
        // Every split read is a whole page at column 0 on the op-block's die.
        for (const mirrortest::SEEN_READ& r : driver->ReadsOf(MirrorDataMgrDef::RWE_SPLIT)) {
            // The CE and LUN must be those of logical LUN 1, as named by the super index, while
            // the channel is left out of the comparison because a copy is spread over the
            // channels.
            EXPECT_EQ(r.column, 0u);
            EXPECT_EQ(r.len, kPageBytes);
            EXPECT_EQ(std::make_tuple(r.at.ce, r.at.lun), std::make_tuple(Die(0, 1).ce, Die(0, 1).lun));
        }
    }
}

// 2-sector table clusters make the 1 KB index, which takes half the pages a
// copy: the search steps by that, or it would skip every other copy.
TEST_F(AlgTabTest, OneKilobyteCopiesAreSearchedAtTheirOwnStride) {
    // Half of the four pages of the 2 KB index, so copies start at pages 0, 2, 4 and 6.
    constexpr DWORD kG1K = Index1K::SIZE / kPageBytes;
    static_assert(kG1K * 2 == kG);
    // The cluster size in sectors is what selects the index format, so it has to be in the UDP
    // image before Init.
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::T, 2);
    PutSuperIndex(1);
    // Counters 1 to 4: the newest starts at a page the 2 KB stride never tries.
    for (DWORD k = 0; k < 4; ++k) {
        // Counter 4 lies at pages 6 and 7. A search stepping by 4 would try pages 0 and 4 and end
        // with counter 3.
        const T_TAB_CLST_2KB_INDEX ix = IndexImage(k + 1);
        for (DWORD p = 0; p < kG1K; ++p)
            driver->Put(OpPage(k * kG1K + p), 0, ix.bytes.data() + p * kPageBytes, kPageBytes);
    }
    ASSERT_TRUE(Init());
    const auto& got = mgr->GetIndex().bytes;
    const auto want = IndexImage(4).bytes;
    // The held image is as large as the 2 KB index, but a 1 KB copy fills its first Index1K::SIZE
    // bytes, so the comparison stops there.
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + Index1K::SIZE, got.begin()));
}

// The table builder's index, at the places it put it and through the super
// index it wrote, is what the analyser reads back, byte for byte.
TEST_F(AlgTabTest, ReadsTheBuiltIndexBack) {
    struct Case {
        const char* name;
        BYTE tabSectors;
        WORD blocks;
    } const cases[] = {{"B17A-1x1x1x2", 2, 0}, {"N18A-2x2x2x4", 4, 512}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // False keeps the block size of the flash configuration itself, since the builder places
        // its copies by the real geometry and not by the 1024-page op-block of the other tests.
        Use(k.name, false);
        CMcuConf* mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}};
        testsupport::TableDrive rig(*drive, 18, k.tabSectors, k.blocks);
        // Planning has to succeed before BuildTable, which works on the input the rig hands over.
        // The assertions print the error code, as a failure here lies in the builder and not in
        // the analyser.
        ASSERT_TRUE(rig.Plan(*mcu, root.Host())) << rig.run.code;
        CBuildTable bt(rig.Input());
        ASSERT_TRUE(bt.BuildTable(0, 0)) << bt.GetFirstErrorCode();

        UDP_SUPER_INDEX_INPUT in;
        // The planned super-index blocks carry physical channel, CE and LUN numbers, while the UDP
        // region is filled by logical channel and LUN, hence the conversion of each entry.
        in.byPlanes = static_cast<BYTE>(P());
        for (const LUN_ENTRY& e : rig.run.Zone().m_superIndexList)
            in.superIndexBlks.push_back({GetLogChNo(&rig.slcInfo, e.byCh),
                                         PhyToLogLunNo(&rig.slcInfo, e.byCh, e.byCe, e.byLun), e.dwVal});
        // Overwrites the list Use had prepared with block 10, so the analyser is led to the block
        // the builder chose.
        ASSERT_TRUE(FillUdpSuperIndexRegion(udp, in));
        udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::T, k.tabSectors);

        // Cluster places count pages with each block padded to an aligned size, whereas rows count
        // real pages. With 512 aligned and 384 real pages, linear page 3 * 512 + 5 becomes row 3 *
        // 384 + 5 = 1157.
        const DWORD aligned = GetAlignedPagesPerBlk(flash.get());
        auto placeOf = [&](const ADDR_MAP_CLST& c) {
            DIE_ROW at{GetPhyChNo(&rig.slcInfo, static_cast<BYTE>(c.logCh)), 0, 0, 0};
            LogToPhyLunNo(&rig.slcInfo, static_cast<BYTE>(c.logCh), static_cast<BYTE>(c.logLun), at.ce, at.lun);
            at.row = c.linearPage / aligned * flash->m_tFlashParam.wRealPageOfBlock + c.linearPage % aligned;
            return at;
        };
        // A split read hands back the clusters of a page without their user data.
        std::map<DIE_ROW, std::vector<BYTE>> indexPages;
        const DWORD clstBytes = k.tabSectors * 512u;
        // Clusters that share a page are joined in the order the map lists them. After each one
        // the page is padded with 0xFF to a whole cluster, so the next starts on a boundary: 1000
        // bytes become 1024 when a cluster has 2 sectors.
        for (const ADDR_MAP_CLST& c : rig.addrMap->Clusters(TAB_KIND_INDEX)) {
            std::vector<BYTE>& page = indexPages[placeOf(c)];
            page.insert(page.end(), c.data.begin(), c.data.end());
            page.resize((page.size() + clstBytes - 1) / clstBytes * clstBytes, 0xFF);
        }
        // Without this check a builder that placed no index would give a page size of 0 to the
        // driver made below.
        ASSERT_FALSE(indexPages.empty());
        std::size_t pageBytes = 0;
        for (const auto& [at, page] : indexPages) pageBytes = std::max(pageBytes, page.size());
        // The page size is known at this point and not earlier, so the driver made by Use is
        // replaced. This must come before Init, which passes the driver's address to both
        // analysers.
        driver = std::make_unique<CIndexDriver>(static_cast<DWORD>(pageBytes));
        for (auto& [at, page] : indexPages) {
            // Shorter pages are filled up to the common size, because the analyser reads whole
            // pages of the size the driver reports.
            page.resize(pageBytes, 0xFF);
            driver->Put(at, 0, page);
        }
        for (const ADDR_MAP_CLST& c : rig.addrMap->Clusters(TAB_KIND_SUPER_INDEX))
            driver->Put(placeOf(c), 0, c.data.data(), SuperIndex::SIZE);

        ASSERT_TRUE(Init()) << mgr->GetFirstErrorCode();
        const std::vector<BYTE>& built = bt.IndexImage();
        // The built index may be shorter than the buffer, so its length decides how much is
        // compared.
        ASSERT_LE(built.size(), Index2K::SIZE);
        EXPECT_TRUE(std::equal(built.begin(), built.end(), mgr->GetIndex().bytes.begin()));
    }
}

// Checks the cost of the search and its side effect on the flash configuration. While it reads,
// the total block count is raised by the plane count times the virtual group count, and all four
// block-count words must be as before afterwards, whether the search succeeds or not.
TEST_F(AlgTabTest, SearchReadsAboutLog2CopiesAndSetsLunWordsBack) {
    PutSuperIndex(0);
    for (DWORD k = 0; k < 100; ++k) PutCopy(k * kG, IndexImage(k + 1));
    udp.SetWord(UdpG3::VIRTUAL_GROUP_CNT, 3);
    const WORD total = flash->m_tFlashParam.wTotalBlock;
    // An extended block count must come back as it was, not folded into the
    // total.
    flash->m_tFlashParam.wExtendBlockOfLun = 6;
    const _STR_FLASH_PARAM before = flash->m_tFlashParam;
    auto wordsAsBefore = [&] {
        const _STR_FLASH_PARAM& now = flash->m_tFlashParam;
        EXPECT_EQ(now.wTotalBlock, before.wTotalBlock);
        EXPECT_EQ(now.wBlockOfLun, before.wBlockOfLun);
        EXPECT_EQ(now.wExtendBlockOfLun, before.wExtendBlockOfLun);
        EXPECT_EQ(now.wGapsBetweenLun, before.wGapsBetweenLun);
    };
    // Set before Init so the driver notes the total at each split read.
    driver->watch = flash.get();
    ASSERT_TRUE(Init());
    // 508, 252, 380, 444, 412, 396, 404, 400: eight probes of G pages.
    EXPECT_EQ(driver->ReadsOf(MirrorDataMgrDef::RWE_SPLIT).size(), 8 * kG);
    ASSERT_FALSE(driver->totals.empty());
    // With 3 virtual groups and two planes, each probe must see 6 blocks more than the plain
    // total. One probe at the plain total would work out places with the wrong geometry.
    for (WORD t : driver->totals) EXPECT_EQ(t, static_cast<WORD>(total + P() * 3));
    wordsAsBefore();

    // Set back on a failed search as well.
    driver->failRows.clear();
    // Leaves the super index as the sole stored page, so the op-block is empty and the search ends
    // without a copy.
    driver->pages.clear();
    PutSuperIndex(0);
    EXPECT_FALSE(mgr->LoadIndex(*std::make_unique<T_TAB_CLST_2KB_INDEX>()));
    wordsAsBefore();
}

// In each case a copy with counter 1 is present at page 0, yet no split read may be sent: the
// manager has to give up while working out where the op-block is. All three end in the same error
// code, so the log line tells which check stopped it.
TEST_F(AlgTabTest, NoSuperIndexOrUnusableGeometryFailsBeforeReading) {
    struct Case {
        const char* name;
        bool superIndex;
        BYTE chNum;  // the channel model's count; 0 keeps it
        BYTE lun;
        const char* logged;
    } const cases[] = {
        {"no super index", false, 0, 0, "Get Index's op-block from flash!"},
        {"more channels than the super index names", true, 5, 0, "channels 5"},
        {"a logical LUN with no die", true, 0, 9, "logical LUN 9: no present die"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use("N18A-2x2x2x4");
        if (c.superIndex) PutSuperIndex(c.lun);
        PutCopy(0, IndexImage(1));
        // Changed after the copy is written and before Init. The pages are then laid out for the
        // real channel count, while the analyser is told 5, one more than the four op-block words
        // the super index holds.
        if (c.chNum != 0) rec.tChannelModel.byChannelNum = c.chNum;
        EXPECT_FALSE(Init());
        EXPECT_EQ(mgr->GetFirstErrorCode(), osmerel::ALG_TAB_ERR_NO_INDEX);
        EXPECT_TRUE(driver->ReadsOf(MirrorDataMgrDef::RWE_SPLIT).empty());
        EXPECT_TRUE(Logged(c.logged));
    }
}

// Checks the newest-first order and the address list. Both ends of the range belong to it, and a
// range that reaches past the newest counter gives what exists: 99 to 200 yields 100 and 99.
TEST_F(AlgTabTest, OlderCopiesWithinACounterRange) {
    PutSuperIndex(1);
    for (DWORD k = 0; k < 100; ++k) PutCopy(k * kG, IndexImage(k + 1));
    ASSERT_TRUE(Init());
    const T_SUPER_INDEX& si = superBlk->GetSuperIndex();
    struct Case {
        DWORD low, high;
        std::vector<DWORD> counters;
        bool found;
    } const cases[] = {
        {95, 98, {98, 97, 96, 95}, true},
        {99, 200, {100, 99}, true},
        {150, 160, {}, false},
        {1, 2, {2, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.low);
        std::vector<T_TAB_CLST_2KB_INDEX> indexes;
        std::vector<MirrorDataMgrDef::_INDEX_ADDR> addrs;
        e_Bool found = false;
        // The call succeeds even when the range holds no copy; the found flag tells the
        // difference. The last argument points at byte 16 of the super index, so the op-block's
        // LUN lies 2 bytes and its block list 8 bytes behind the pointer.
        ASSERT_TRUE(mgr->GetMultiIndex(c.low, c.high, indexes, addrs, found, si.bytes.data() + 16));
        EXPECT_EQ(found, c.found);
        ASSERT_EQ(indexes.size(), c.counters.size());
        // There is one address per page, not per copy, so entries 4i to 4i + 3 belong to index i.
        ASSERT_EQ(addrs.size(), c.counters.size() * kG);
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            EXPECT_EQ(indexes[i].bytes, IndexImage(c.counters[i]).bytes);
            for (DWORD k = 0; k < kG; ++k) {
                const auto& a = addrs[i * kG + k];
                // Counter n was written as copy n - 1: counter 98 begins at page 97 * 4 = 388.
                const DIE_ROW want = OpPage((c.counters[i] - 1) * kG + k);
                EXPECT_EQ(std::make_tuple(a.byChannel, a.byCe, a.byLun, a.dwRow),
                          std::make_tuple(want.ch, want.ce, want.lun, want.row));
                EXPECT_EQ(a.dwCounter, c.counters[i]);
                // The distance runs from the top of the requested range and not from the newest
                // copy. For 99 to 200, counter 100 has distance 100, although it is the newest on
                // the flash.
                EXPECT_EQ(a.dwDistance, c.high - c.counters[i]);
            }
        }
    }
}

// A failed RAM read reports the driver's own error and part name if there is one, otherwise the
// manager's code 3, the same as for an image without magic. Use rebuilds the manager for each
// case, because it reports the first error it met.
TEST_F(AlgTabTest, IndexInRam) {
    T_TAB_CLST_2KB_INDEX blank;
    blank.Fill(0, Index2K::SIZE, 0xFF);
    struct Case {
        const char* name;
        std::optional<T_TAB_CLST_2KB_INDEX> ram;
        WORD driverError;
        bool ok;
        short code;
        const char* part;
    } const cases[] = {
        {"with magic", IndexImage(12), 0, true, 0, ""},
        {"without magic", blank, 0, false, 3, "4KAlgMirrorDataMgr"},
        {"failed read, the command object's error", std::nullopt, 0x35, false, 0x35, "TarqCMD"},
        {"failed read without one", std::nullopt, 0, false, 3, "4KAlgMirrorDataMgr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use("N18A-2x2x2x4");
        PutSuperIndex(0);
        PutCopy(0, IndexImage(1));
        // Loads counter 1 from flash first, which gives the last check something to compare: a RAM
        // read, good or bad, must not replace the held index.
        ASSERT_TRUE(Init());
        driver->ram = c.ram;
        driver->ramError = c.driverError;
        auto out = std::make_unique<T_TAB_CLST_2KB_INDEX>();
        EXPECT_EQ(mgr->ReadIndexFromRam(*out), c.ok);
        const auto ram = driver->ReadsOf(MirrorDataMgrDef::RWE_RAM);
        ASSERT_EQ(ram.size(), 1u);
        EXPECT_EQ(ram[0].at.row, 0x470090u);
        EXPECT_EQ(ram[0].len, 0x8000u);
        if (c.ram) {
            // Holds for the image without magic as well: the bytes read are handed to the caller
            // although the call returns false.
            EXPECT_EQ(out->bytes, c.ram->bytes);
        }
        EXPECT_EQ(mgr->GetFirstErrorCode(), c.code);
        EXPECT_EQ(mgr->GetPartNameOfFirstErr(), c.part);
        // The index found in flash stays held.
        EXPECT_EQ(mgr->GetIndex().bytes, IndexImage(1).bytes);
    }
}

// Cluster addresses with P = 2, B = 10, E = 3 and N = 512 (PAGE_OF_BLOCK 384).
TEST_F(AlgTabTest, ClusterAddressesDecomposeAndCompose) {
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::T, 2);
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::D, 8);
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_TC, 2);
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_Z, 10);
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_CL, 3);
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_DC, 1);
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_ROW, 12);
    // 384 pages are rounded up to a span of 512, the next power of two, and the linear page in an
    // address counts in such spans.
    flash->m_tFlashParam.wPageOfBlock = 384;
    Init();
    ASSERT_EQ(osmerel::GetBlockPageSpan(flash.get()), 512u);
    struct Case {
        DWORD addr;
        bool tab;
        BYTE c, l;       // channel index, logical LUN
        DWORD block, page, offset;
    } const cases[] = {
        {0x00001C01, true, 0, 1, 1, 256, 1024},
        {0x00008007, true, 1, 0, 0, 1, 3 * 1024},
        {0x00010003, false, 1, 0, 0, 1, 4096},
        {0x00000000, true, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        osmerel::CLST_POS pos;
        ASSERT_TRUE(mgr->DecomposeClstAddr(c.addr, pos, c.tab));
        const DIE_ROW die = Die(c.c, c.l);
        EXPECT_EQ(std::make_tuple(pos.byChannel, pos.byCe, pos.byLun), std::make_tuple(die.ch, die.ce, die.lun));
        EXPECT_EQ(std::make_tuple(pos.dwBlock, pos.dwPage, pos.dwByteOffset),
                  std::make_tuple(c.block, c.page, c.offset));
        // The low cluster bits are taken from the address itself, and block and page are joined
        // again with the span, so composing must restore the exact address.
        const DWORD n = 512, p = c.tab ? 2 : 1;
        DWORD back = 0;
        ASSERT_TRUE(mgr->ComposeClstAddr(die.ch, die.ce, die.lun, c.addr & ((1u << p) - 1), c.block * n + c.page,
                                         c.tab, back));
        EXPECT_EQ(back, c.addr);
    }
    // A channel index beyond the present channels decomposes to no channel.
    osmerel::CLST_POS pos;
    // 0x38000 is channel index 7. The call still returns true, so a caller has to look at the
    // channel for 0xFF before using the position.
    ASSERT_TRUE(mgr->DecomposeClstAddr(0x00038000, pos, true));
    EXPECT_EQ(pos.byChannel, 0xFF);
    // Nothing is composed for an absent channel, a field that does not fit,
    // or widths that leave no channel bits.
    DWORD addr = 0x12345678;
    // Physical channel 7 is absent here, and in the next call cluster 4 does not fit the 2-bit
    // cluster field. The output must keep its old value through both.
    EXPECT_FALSE(mgr->ComposeClstAddr(7, 0, 0, 0, 0, true, addr));
    EXPECT_FALSE(mgr->ComposeClstAddr(Die(0, 0).ch, 0, 0, 4, 0, true, addr));
    EXPECT_EQ(addr, 0x12345678u);
    // 2 cluster bits, 27 page bits and 3 LUN bits add up to 32, so no bit is left for the channel.
    // Init has to run again for the manager to see the new width.
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_Z, 27);
    Init();
    EXPECT_FALSE(mgr->DecomposeClstAddr(0x1C01, pos, true));
    EXPECT_TRUE(Logged("leave no channel bits"));
}

TEST_F(AlgTabTest, TableClusterReadAtItsPlace) {
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::T, 2);
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_TC, 2);
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_Z, 10);
    udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_CL, 3);
    flash->m_tFlashParam.wPageOfBlock = 384;
    Init();
    const DIE_ROW die = Die(0, 1);
    DIE_ROW at = die;
    // The address counts blocks in spans of 512 pages, but the row uses the real pages of a block,
    // so block 1, page 256 lies at one real block plus 256.
    at.row = flash->m_tFlashParam.wRealPageOfBlock + 256;
    std::vector<BYTE> clst(1024);
    for (std::size_t i = 0; i < clst.size(); ++i) clst[i] = static_cast<BYTE>(i ^ 0x5A);
    driver->Put(at, 1024, clst);
    _RWE_REQUEST req;
    ASSERT_TRUE(mgr->ReadTabClst(req, 0x00001C01));
    EXPECT_EQ(req.dwType, MirrorDataMgrDef::RWE_SPLIT);
    EXPECT_EQ(std::make_tuple(req.byChannel, req.byCe, req.byLun, req.dwRow, req.dwColumn),
              std::make_tuple(at.ch, at.ce, at.lun, at.row, 1024u));
    // The manager allocates the buffer and the request owns it, so the caller passes an empty
    // request and does not supply memory.
    ASSERT_TRUE(req.OwnsData());
    EXPECT_TRUE(std::equal(clst.begin(), clst.end(), req.pDataBuff));

    // A failed read frees the buffer; an address on no present die is not sent.
    driver->failRows.insert(at);
    _RWE_REQUEST failed;
    EXPECT_FALSE(mgr->ReadTabClst(failed, 0x00001C01));
    EXPECT_EQ(failed.pDataBuff, nullptr);
    // The number of reads is compared before and after, which shows that an address without a
    // channel is refused before it reaches the driver.
    const std::size_t sent = driver->reads.size();
    _RWE_REQUEST nowhere;
    EXPECT_FALSE(mgr->ReadTabClst(nowhere, 0x00038000));
    EXPECT_EQ(driver->reads.size(), sent);
}

TEST_F(AlgTabTest, WordLineRowsFromTheExtendedFlashFile) {
    const std::string copy = testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat");
    // The folder must exist before the stream can create the file. The stream is a temporary, so
    // the file is written and closed at the end of the statement, ahead of Init.
    std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
    std::ofstream(copy, std::ios::trunc) << "[" << flash->m_tFlashParam.szFlashName
                                         << "]\r\nNEED_WL_ROWADDR_CONVERSION=1\r\n";
    // Shows which formula is in use: a converted row shifts the block by 10 bits, and a plain one
    // multiplies it by 1152.
    flash->m_tFlashParam.wRealPageOfBlock = 1152;
    Init();
    struct Case {
        DWORD page;
        bool ok;
        DWORD pageOut, row;
    } const cases[] = {
        {7, false, 7, 0},
        {6, true, 5, (2u << 10) + 3 * 0x1000000u + 1},
        {0, true, 0, (2u << 10) + 0x1000000u},
        {9, true, 7, (2u << 10) + 2 * 0x1000000u + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        DWORD page = c.page, row = 0;
        EXPECT_EQ(mgr->RowOfBlockPage(page, true, 2, row), c.ok);
        EXPECT_EQ(page, c.pageOut);
        EXPECT_EQ(row, c.row);
    }
    // Without the conversion flag the file is not consulted.
    DWORD page = 6, row = 0;
    ASSERT_TRUE(mgr->RowOfBlockPage(page, false, 2, row));
    // Plain rows are block times real pages plus page, 2 * 1152 + 6 = 2310, and the page is used
    // as given.
    EXPECT_EQ(row, 2u * 1152 + 6);
}

TEST_F(AlgTabTest, ZoneEntryAndSuperBlockAddresses) {
    // No entry: the byte at 5625 is 0xFF in every image this station builds.
    Init();
    std::vector<MirrorDataMgrDef::_BLK_ADDR> entries;
    mgr->GetZoneBlkList(entries);
    EXPECT_TRUE(entries.empty());

    // One byte holds the channel in its high half and the CE in its low half, so 0x12 is channel
    // 1, CE 2. The word at 5626 is the block, and the word at 5630 is the one the LUN is worked
    // out from.
    udp.SetByte(5625, 0x12);
    udp.SetWord(5626, 0x3456);
    udp.SetWord(5630, 0x0105);
    udp.SetWord(UdpG3::VIRTUAL_GROUP_CNT, 2);
    const WORD total = flash->m_tFlashParam.wTotalBlock;
    Init();
    mgr->GetZoneBlkList(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(flash->m_tFlashParam.wTotalBlock, total);
    // The LUN depends on the geometry with the virtual groups added in. The test switches the
    // configuration to that total to read the gap count, then switches back, so the last check on
    // the total still tests the unchanged value.
    const WORD virt = static_cast<WORD>(total + P() * 2);
    SetBlkNumInfo(flash.get(), virt);
    const BYTE gaps = static_cast<BYTE>(flash->m_tFlashParam.wGapsBetweenLun);
    SetBlkNumInfo(flash.get(), total);
    EXPECT_EQ(entries[0].byChannel, 1);
    EXPECT_EQ(entries[0].byCe, 2);
    EXPECT_EQ(entries[0].byLun, static_cast<BYTE>(0x0105 % GetPowerOf2Ceil(virt) + gaps));
    EXPECT_EQ(entries[0].wBlock, 0x3456);
    EXPECT_EQ(flash->m_tFlashParam.wTotalBlock, total);

    // Three super blocks for (0, 0) and none elsewhere: three addresses on
    // the first present channel.
    std::array<BYTE, osmerel::SUPER_BLK_LIST_SIZE> list;
    list.fill(0xFF);
    for (WORD s = 0; s < 3; ++s) LeStore16(list.data(), 2 * s, static_cast<WORD>(40 + s));
    MirrorDataMgrDef::_ZONE_REGION tab[16], cache[16];
    for (WORD n = 0; n < 16; ++n) {
        // The table regions differ in their end and the cache regions in their start, so an
        // accessor that returned the wrong slot or the wrong array would show: slot 15 ends at 16
        // and cache slot 3 starts at 5.
        tab[n] = {0, static_cast<WORD>(n + 1)};
        cache[n] = {static_cast<WORD>(n + 2), 99};
    }
    osmerel::CZoneMirrorDataMgr zone;
    // Comes before Init, which turns positions in the super-block list into physical addresses and
    // needs the channel and CE models for that.
    zone.SetEnvir(driver.get(), flash.get(), rec.tChannelModel, rec.tCeModel);
    zone.Init(entries, list.data(), tab, cache, 100, 200);
    ASSERT_EQ(zone.GetSuperBlkAddrs().size(), 3u);
    const DIE_ROW die = Die(0, 0);
    for (WORD s = 0; s < 3; ++s) {
        const auto& a = zone.GetSuperBlkAddrs()[s];
        EXPECT_EQ(std::make_tuple(a.byChannel, a.byCe, a.byLun, a.byReserved, a.wBlock),
                  std::make_tuple(die.ch, die.ce, die.lun, BYTE{0}, static_cast<WORD>(40 + s)));
    }
    EXPECT_EQ(zone.GetZoneEntries().size(), 1u);
    EXPECT_EQ(zone.GetTabZoneRegion(15).wEndBlk, 16);
    EXPECT_EQ(zone.GetCacheZoneRegion(3).wStartBlk, 5);
    EXPECT_EQ(std::make_tuple(zone.GetDataZoneStart(), zone.GetDataZoneEnd()), std::make_tuple(WORD{100}, WORD{200}));
}

}  // namespace

namespace {

// ---- Wear table and bad blocks ---------------------------------------------

using WearTab = CAlgTabMirrorDataMgr::WearTab;
using WearTypeTab = CAlgTabMirrorDataMgr::WearTypeTab;

// A drive of one LUN with two planes: 36 blocks and X = 2, so per-plane
// blocks 0-19 direct and 20 and 21 virtual; the table zone per-plane blocks
// 0-9, one table-zone wear cluster, a data-zone wear list of one cluster
// (per-plane blocks 0-21), and a bind map in two copies, the first damaged.
class WearTabTest : public AlgTabTest {
  protected:
    // Cluster numbers for PutClst and Addr: 4 to a page and 8 pages to a block, so 32 to a block
    // from block 30 on. Number 8 is page 2 of block 30, and 128 is page 0 of block 34. Clusters 0
    // and 1 share a page, so making that page unreadable hits both the table-zone wear and the
    // data-zone list.
    static constexpr DWORD kTzAddr = 0, kDzIndexAddr = 1, kDzAddr = 4, kBind0 = 8, kBind1 = 16, kTabBlk = 128;
    // Two virtual groups on two planes add 4 blocks, and 36 + 4 = 40 is the number of entries a
    // full wear table has in these tests.
    static constexpr WORD kTotal = 36;
    void SetUp() override {
        AlgTabTest::SetUp();
        Scene();
    }
    // Builds the whole drive afresh through Use, so a case can alter one source and leave the
    // others intact. It sets up the UDP image, the held-back index image and the clusters, but the
    // index itself reaches the flash in Start.
    void Scene() {
        Use("B17A-1x1x1x2");
        SetBlkNumInfo(flash.get(), kTotal);
        ASSERT_EQ(P(), 2u);
        // Clusters of 4 sectors are 2048 bytes. With 2 cluster bits, 20 page bits and 2 LUN bits,
        // the channel index begins at bit 24 of an address.
        udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::T, 4);
        udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_TC, 2);
        udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_Z, 20);
        udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_CL, 2);
        udp.SetDWord(UdpG3::TAB_ZONE_END, 9);
        udp.SetDWord(UdpG3::GEOMETRY + UdpG3::Geo::LAST_DIRECT_BLK, 21);
        udp.SetWord(UdpG3::VIRTUAL_GROUP_CNT, 2);
        // 0xFF marks the erase-count slots as unused, so a test fills in just the slots it wants
        // placed.
        udp.Fill(UdpG3::Hdr::TAB_BLK_ERASE_CNT, 96, 0xFF);
        udp.Fill(UdpG3::Hdr::ALG_BLK_ERASE_CNT, 64, 0xFF);
        udp.Fill(UdpG3::BLK_MAP_B, UdpG3::BLK_MAP_B_SIZE, 0xFF);
        udp.SetByte(UdpG3::TAB_BLK + UdpG3::TabBlk::BIND_ENTRY_CNT, 2);
        udp.SetDWord(UdpG3::TAB_BLK + UdpG3::TabBlk::BIND_ADDRS, Addr(kBind0));
        udp.SetDWord(UdpG3::TAB_BLK + UdpG3::TabBlk::BIND_ADDRS + 4, Addr(kBind1));
        udp.SetDWord(UdpG3::TAB_BLK + UdpG3::TabBlk::FIRST_RESERVED, Addr(kTabBlk));
        udp.SetWord(UdpG3::TAB_BLK + UdpG3::TabBlk::FIRST_RESERVED_ERASE_CNT, 6666);
        // Super block 10 (udp list [0][0][0]) with its count in the index.
        index = IndexImage(1);
        index.Fill(Index2K::TZ_WEAR, 4 * Index2K::TZ_WEAR_MAX, 0xFF);
        index.SetDWord(Index2K::TZ_WEAR, Addr(kTzAddr));
        // Data-zone wear is reached in two steps: the index names a cluster of addresses, and each
        // address there names a cluster of counts. The table-zone clusters are listed in the index
        // directly.
        index.SetDWord(Index2K::WEAR_INDEX, Addr(kDzIndexAddr));
        index.SetWord(Index2K::SUPER_EC, 777);

        // The unused rest is 0xEEEE, a value no expectation contains, so a count taken from beyond
        // the last block would be noticed.
        std::vector<WORD> tz(1024, 0xEEEE), dz(1024, 0xEEEE);
        for (WORD b = 0; b <= 9; ++b) tz[b] = static_cast<WORD>(100 + b);
        for (WORD b = 0; b < 22; ++b) dz[b] = static_cast<WORD>(200 + b);
        dz[3] = 0xFFFF;   // a table-zone block without a data-zone count
        dz[12] = 65520;   // bad
        dz[13] = 65519;   // not bad
        dz[20] = 4321;    // virtual: bound to per-plane blocks 5 (plane 0) and 7 (plane 1)
        dz[21] = 1234;    // virtual without a bound row
        PutWords(kTzAddr, tz);
        PutWords(kDzAddr, dz);
        std::vector<DWORD> list(512, 0xFFFFFFFF);
        // The list has 512 addresses of 4 bytes, exactly one cluster, and 0xFFFFFFFF marks the
        // entries that name nothing.
        list[0] = Addr(kDzAddr);
        PutClst(kDzIndexAddr, reinterpret_cast<const BYTE*>(list.data()), list.size() * 4);

        bind.assign(BindMap::SIZE, 0xFF);
        // The first virtual block, 20, takes the row starting at position 0, with one word per
        // plane: block 5 on plane 0 and 7 on plane 1. Block 21 is left at 0xFFFF and so has no
        // row.
        LeStore16(bind.data(), BindMap::DIRECT_PER_PLANE, 20);
        LeStore16(bind.data(), BindMap::FIRST_POS, 0);  // R(0, 0)
        LeStore16(bind.data(), BindMap::BIND_LIST, 5);
        LeStore16(bind.data(), BindMap::BIND_LIST + 2, 7);
        PutBindMap(kBind0, false);
        PutBindMap(kBind1, true);
    }
    // Packs the linear page and the cluster into the address form the analyser decodes, with LUN
    // and channel 0. Blocks count in spans here, while PutClst uses real pages for the row of the
    // same cluster, so the two must be changed together.
    DWORD Addr(DWORD clst) const {
        // Cluster numbers count clusters of the LUN from block 30 on: 4 to a page.
        const DWORD n = osmerel::GetBlockPageSpan(flash.get());
        return ((30 + clst / 4 / 8) * n + clst / 4 % 8) << 2 | (clst % 4);
    }
    // Spreads data over consecutive clusters, so a long image such as the bind map runs on into
    // the following pages. The last piece may be shorter than a cluster.
    void PutClst(DWORD clst, const BYTE* data, std::size_t len) {
        for (std::size_t done = 0; done < len; done += 2048, ++clst) {
            DIE_ROW at = Die(0, 0);
            const DWORD blk = 30 + clst / 4 / 8;
            at.row = blk * flash->m_tFlashParam.wRealPageOfBlock + clst / 4 % 8;
            driver->Put(at, clst % 4 * 2048, data + done, std::min<std::size_t>(2048, len - done));
        }
    }
    void PutWords(DWORD clst, const std::vector<WORD>& w) {
        PutClst(clst, reinterpret_cast<const BYTE*>(w.data()), w.size() * 2);
    }
    // The hash covers the bytes from LDPC_TAG up to the hash field, and an unsealed copy gets a
    // value one too high. It works on a copy of bind, so a test that edits bind has to call this
    // again for the change to reach the flash.
    void PutBindMap(DWORD clst, bool sealed) {
        std::vector<BYTE> b = bind;
        LeStore32(b.data(), BindMap::HASH2,
                  PublicW32::CalcHash33(b.data() + BindMap::LDPC_TAG, BindMap::HASH2 - BindMap::LDPC_TAG,
                                        BindMap::HASH_SEED) + (sealed ? 0 : 1));
        PutClst(clst, b.data(), b.size());
    }
    // Writes the index as it stands now, so changes to index must be made before this call. The
    // super index goes first because it sets the LUN PutCopy writes to.
    e_Bool Start() {
        PutSuperIndex(0);
        PutCopy(0, index);
        return Init();
    }
    // One channel and one LUN, to match the drive. The number of entries is also the limit the
    // manager must respect, which the small-table cases rely on.
    static WearTab Table(std::size_t entries, WORD fill = 0) {
        return WearTab(1, std::vector<std::vector<WORD>>(1, std::vector<WORD>(entries, fill)));
    }

    T_TAB_CLST_2KB_INDEX index;
    std::vector<BYTE> bind;
};

// Several sources claim the same entry, and the later one wins. The table is filled beforehand
// with 0xABCD, so entries that no source names can be told from written ones.
TEST_F(WearTabTest, EverySourceInItsOrder) {
    // Special blocks: a first-page row in slot 0 (block 8) and one for a
    // logical LUN the drive does not have; a table-block pair on the present
    // channel (entry 33 of LUN 0) and one on an absent channel.
    udp.SetWord(UdpG3::Hdr::ALG_BLK_ERASE_CNT, 4444);
    // The slot gives the logical LUN and the row gives the block: 8 times the real pages of a
    // block is block 8. Slot 1 stands for logical LUN 1, which this drive lacks, so it is logged
    // and skipped without failing the call.
    udp.SetWord(UdpG3::Hdr::ALG_BLK_FIRST_ROW, static_cast<WORD>(8 * flash->m_tFlashParam.wRealPageOfBlock));
    udp.SetWord(UdpG3::Hdr::ALG_BLK_ERASE_CNT + 2, 1);
    udp.SetWord(UdpG3::Hdr::ALG_BLK_FIRST_ROW + 2, 0);
    const BYTE ch = Die(0, 0).ch;
    // These entries are 8 bytes apart, one per channel. Slot 3 of the table-block entries below
    // names channel 3, which is absent and must be skipped with a log line.
    udp.SetWord(UdpG3::BLK_MAP_B + UdpG3::MapB::ERASE_CNT + 8 * ch, 5555);
    udp.SetWord(UdpG3::BLK_MAP_B + UdpG3::MapB::ADDR + 8 * ch, 33);
    udp.SetWord(UdpG3::BLK_MAP_B + UdpG3::MapB::PAGE + 8 * ch, 0);
    udp.SetWord(UdpG3::Hdr::TAB_BLK_ERASE_CNT + 8 * 3, 9);
    udp.SetWord(UdpG3::Hdr::TAB_BLK_ADDR + 8 * 3, 1);
    udp.SetWord(UdpG3::Hdr::TAB_BLK_PAGE + 8 * 3, 0);
    const WORD total = flash->m_tFlashParam.wTotalBlock;
    ASSERT_TRUE(Start());

    WearTab tab = Table(40, 0xABCD);
    WearTypeTab type(1, std::vector<std::vector<MirrorDataMgrDef::E_WEAR_TAB_TYPE>>(
                            1, std::vector<MirrorDataMgrDef::E_WEAR_TAB_TYPE>(40, MirrorDataMgrDef::WEAR_TAB_BIND_MAP)));
    ASSERT_TRUE(mgr->GetWearTab(tab, type));
    EXPECT_EQ(flash->m_tFlashParam.wTotalBlock, total);

    using enum MirrorDataMgrDef::E_WEAR_TAB_TYPE;
    // Expectations are laid down in the order the sources are applied, so a later call replaces an
    // earlier one, as the manager does.
    std::vector<std::pair<WORD, MirrorDataMgrDef::E_WEAR_TAB_TYPE>> want(40, {0xABCD, WEAR_TAB_BIND_MAP});
    auto set = [&](DWORD first, DWORD n, WORD v, MirrorDataMgrDef::E_WEAR_TAB_TYPE t) {
        for (DWORD e = first; e < first + n; ++e) want[e] = {v, t};
    };
    // Per-plane block b covers entries 2b and 2b + 1. Table-zone blocks keep their own type even
    // though the count comes from the data-zone list; block 3 has no count there and stays at 103.
    for (WORD b = 0; b <= 9; ++b) set(2 * b, 2, static_cast<WORD>(b == 3 ? 103 : 200 + b), WEAR_TAB_TZ);
    // The lines below then replace some of these entries. Virtual block 20 gives its 4321 to entry
    // 10 on plane 0 and entry 15 on plane 1. The count 1234 of virtual block 21 appears nowhere,
    // as it has no bound row, and the bind map's own block takes the table block's count of 6666.
    for (WORD b = 10; b < 20; ++b) set(2 * b, 2, static_cast<WORD>(200 + b), WEAR_TAB_DZ);
    set(12 * 2, 2, 65520, WEAR_TAB_DZ);
    set(13 * 2, 2, 65519, WEAR_TAB_DZ);
    set(2 * 5, 1, 4321, WEAR_TAB_DZ);      // plane 0 of per-plane block 5
    set(1 + 2 * 7, 1, 4321, WEAR_TAB_DZ);  // plane 1 of per-plane block 7
    set(20, 2, 777, WEAR_TAB_SUPER_BLK);
    set(8, 1, 4444, WEAR_TAB_SPECIAL);
    set(33, 1, 5555, WEAR_TAB_MAP_B);
    set(34, 2, 6666, WEAR_TAB_TAB_BLK);    // the table block's cluster lies in block 34
    set(30, 2, 6666, WEAR_TAB_BIND_MAP);   // the bind map's first copy in block 30
    for (std::size_t e = 0; e < want.size(); ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(tab[0][0][e], want[e].first);
        EXPECT_EQ(type[0][0][e], want[e].second);
    }
    EXPECT_TRUE(Logged("Bind map copy 0"));
    EXPECT_TRUE(Logged("logical LUN 1 outside the wear table; skipped"));
    EXPECT_TRUE(Logged("channel 3, CE 0, LUN 0: no such place"));
}

TEST_F(WearTabTest, SpecialSlotsWithoutAnAlgorithmBlockPlaceNothing) {
    // As the UDP header leaves them: row 0, count 0xFFFF.
    for (std::size_t n = 0; n < UdpG3::SLOT_NUM; ++n) {
        // The count of 0xFFFF is what marks a slot as unused, since row 0 is also the valid first
        // row of block 0. Going by the row alone would overwrite entry 0.
        udp.SetWord(UdpG3::Hdr::ALG_BLK_ERASE_CNT + 2 * n, 0xFFFF);
        udp.SetWord(UdpG3::Hdr::ALG_BLK_FIRST_ROW + 2 * n, 0);
    }
    ASSERT_TRUE(Start());
    WearTab tab = Table(40, 0xABCD);
    ASSERT_TRUE(mgr->GetWearTab(tab));
    EXPECT_EQ(tab[0][0][0], 200);  // block 0 keeps its table-zone count
    EXPECT_EQ(tab[0][0][1], 200);
    EXPECT_FALSE(Logged("Special block"));
}

// Separates sources whose failure ends the whole call from those that are logged or passed over
// while the rest goes on. The entries checked afterwards show how far the call had come when it
// stopped.
TEST_F(WearTabTest, FailuresAndSkippedSources) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::size_t entries;
        bool ok;
        std::vector<std::pair<std::size_t, WORD>> entriesAfter;  // entry, value
        const char* logged;
        short code;
    };
    const WORD fill = 0xABCD;
    // With no table-zone cluster listed, entries 6 and 7 stay at the fill, because block 3 has no
    // data-zone count either. A table of 10 entries is too short for the table zone, which needs
    // 20, but in the data-zone step it merely ends the step at block 5. With both bind-map copies
    // damaged, entry 0 stays at 100, so the data-zone counts were not yet applied.
    const std::vector<Case> cases = {
        {"no table-zone wear cluster listed",
         [this] { index.SetDWord(Index2K::TZ_WEAR, 0xFFFFFFFF); }, 40, true,
         {{0, 200}, {6, fill}, {7, fill}, {10, 4321}}, nullptr, 0},
        {"the table-zone wear cluster unreadable",
         [this] {
             // Row of page 0 in block 30, where cluster 0 with the table-zone counts lies.
             DIE_ROW at = Die(0, 0);
             at.row = 30 * flash->m_tFlashParam.wRealPageOfBlock;
             driver->failRows.insert(at);
         },
         40, false, {{0, fill}}, "Get table area's wear table fail!", mirrortest::FakeFlashDriver::kReadFailCode},
        {"a second table-zone cluster past the last channel",
         [this] { index.SetDWord(Index2K::TZ_WEAR + 4, Addr(kTzAddr)); }, 40, false,
         {{0, 100}}, "channel index 1 of 1", 0},
        {"a table-zone wear cluster on a channel index the drive lacks: not sent",
         [this] { index.SetDWord(Index2K::TZ_WEAR, Addr(kTzAddr) | 1u << 24); }, 40, false, {{0, fill}},
         "Get table area's wear table fail!", osmerel::ALG_TAB_ERR_READ},
        {"table clusters of 0 sectors", [this] { udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::T, 0); }, 40, false,
         {{0, fill}}, "table cluster sectors 0", 0},
        {"a table too small for the table-zone wear", nullptr, 10, false, {}, "Get table area's wear table fail!", 0},
        {"the data-zone table-zone part on a smaller table ends that step",
         [this] { index.SetDWord(Index2K::TZ_WEAR, 0xFFFFFFFF); }, 10, true,
         {{0, 200}, {9, 204}}, "table-zone block 5 of channel index 0, logical LUN 0 outside the table", 0},
        {"both bind-map copies damaged", [this] { PutBindMap(kBind1, false); }, 40, false,
         {{0, 100}, {40 - 1, fill}}, "Get virtual bind map table fail!", 0},
        {"no bind map: virtual blocks stay unplaced",
         [this] { udp.SetDWord(UdpG3::TAB_BLK + UdpG3::TabBlk::BIND_ADDRS, 0xFFFFFFFF); }, 40, true,
         {{10, 205}, {15, 207}, {30, 215}}, nullptr, 0},
        {"more bind-map copies named than the region holds",
         [this] {
             // The second copy has to be damaged too, otherwise the reader would stop at it and
             // the excessive count of 9 would go unnoticed.
             PutBindMap(kBind1, false);
             udp.SetByte(UdpG3::TAB_BLK + UdpG3::TabBlk::BIND_ENTRY_CNT, 9);
         },
         40, false, {}, "9 copies named, the table-block region holds 6", 0},
        {"a virtual block's row beyond the bind map ends that step",
         [this] {
             // The position is far past the end of the bind map. The map is stored again with a
             // matching hash, so it passes that check and the bad position itself is what ends the
             // step.
             LeStore16(bind.data(), BindMap::FIRST_POS, 0xFFF0);
             PutBindMap(kBind1, true);
         },
         40, true, {{10, 205}, {20, 777}}, "lies outside the bind map", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene();
        if (c.change) c.change();
        ASSERT_TRUE(Start());
        // Drops the lines logged during Init, so a match has to come from GetWearTab.
        log.clear();
        WearTab tab = Table(c.entries, fill);
        EXPECT_EQ(mgr->GetWearTab(tab), c.ok);
        for (const auto& [e, v] : c.entriesAfter) EXPECT_EQ(tab[0][0][e], v) << e;
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        }
        // A code of 0 next to a failed call is intended: several of these failures are reported
        // through the log alone, so callers have to check the result as well.
        EXPECT_EQ(mgr->GetFirstErrorCode(), c.code);
        EXPECT_EQ(flash->m_tFlashParam.wTotalBlock, kTotal);
    }
}

// A copy without magic is not an index, so Init fails. Both queries must then return false without
// sending a read, since there are no cluster addresses to follow.
TEST_F(WearTabTest, NothingWithoutAnIndex) {
    index.SetDWord(Index2K::MAGIC, 0);
    ASSERT_FALSE(Start());
    const std::size_t sent = driver->reads.size();
    WearTab tab = Table(40);
    EXPECT_FALSE(mgr->GetWearTab(tab));
    std::vector<MirrorDataMgrDef::_BLK_ADDR> bad(8);
    EXPECT_FALSE(mgr->GetBadBlk(bad));
    EXPECT_EQ(driver->reads.size(), sent);
}

// The length of the vector passed in is the room available, and on success it is cut to the number
// found. Per-plane block 12 with count 65520 is bad on both planes, which gives blocks 2 * 12 = 24
// and 25.
TEST_F(WearTabTest, BadBlocksAboveTheLimitInTableOrder) {
    ASSERT_TRUE(Start());
    std::vector<MirrorDataMgrDef::_BLK_ADDR> bad(8);
    ASSERT_TRUE(mgr->GetBadBlk(bad));
    EXPECT_EQ(flash->m_tFlashParam.wTotalBlock, kTotal);
    const DIE_ROW die = Die(0, 0);
    ASSERT_EQ(bad.size(), 2u);  // 65520 at per-plane block 12; 65519 at 13 is not bad
    for (std::size_t n = 0; n < bad.size(); ++n)
        EXPECT_EQ(std::make_tuple(bad[n].byChannel, bad[n].byCe, bad[n].byLun, bad[n].byReserved, bad[n].wBlock),
                  std::make_tuple(die.ch, die.ce, die.lun, BYTE{0}, static_cast<WORD>(24 + n)));
    // No room for the second.
    std::vector<MirrorDataMgrDef::_BLK_ADDR> one(1);
    // One slot is too few for the two bad blocks, and the call fails with a log line instead of
    // returning a shortened list as complete.
    EXPECT_FALSE(mgr->GetBadBlk(one));
    EXPECT_TRUE(Logged("no room for more than 1"));
}

}  // namespace
