// The facade's table queries and diagnostic walks on the analysers' fake
// driver: a facade whose UDP, super-block and alg-table analysers were set
// up over an index the fake serves, with table clusters placed where their
// addresses point.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "OfficialAlg/BindRecord.h"
#include "OfficialAlg/TabFormat.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "platform/logsink.h"
#include "drivemodel/ChCeLunNo.h"
#include "tests/drivemodel/FlashFixture.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/FakeFlashDriver.h"
#include "tests/mirrordata/TabQueries/FacadePeer.h"

using AnalysisLayerDef::T_BADBLK_BINDMAP_DATA;
using AnalysisLayerDef::T_SUPER_INDEX;
using AnalysisLayerDef::T_TAB_CLST_2KB_INDEX;
using AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T;
using MirrorDataMgrDef::_RWE_REQUEST;
using mirrortest::DIE_ROW;

namespace {

using Peer = C4KAlgMirrorDataMgrPeer;

constexpr DWORD kUnit = 0x1000, kUnits = 4, kPageBytes = kUnit * kUnits;  // 4 clusters of 4 KiB a page
// Flash pages that one copy of the index takes up; Make stores exactly this many.
constexpr DWORD kG = Index2K::SIZE / kPageBytes;
constexpr WORD kSuperBlk = 10;
constexpr WORD kOpBlk = 20;    // + channel index
constexpr DWORD kClstBlk = 60; // where the table clusters lie
// The all-ones word marks a table entry that names no cluster, and is also the lookup's answer for
// an unmapped address.
constexpr DWORD kNone = 0xFFFFFFFF;

// Whole-page and split reads as raw pages, the split ones with the ECC
// status and user data set for their row; the RAM index when set.
class CTabDriver : public mirrortest::FakeFlashDriver {
  public:
    CTabDriver() : FakeFlashDriver(kPageBytes) {}
    std::vector<BYTE> ram;                       // the RAM index; empty: the read fails
    std::map<DIE_ROW, std::vector<WORD>> ecc;    // status words of a split read, by row
    // RAM requests are answered from ram alone. Others go to the base class as raw page reads and
    // then get back their own type, so that the log can tell split reads from whole-page ones.
    e_Bool Read(_RWE_REQUEST& req) override {
        if (req.dwType == MirrorDataMgrDef::RWE_RAM) {
            // Recorded before the check for an empty index, so a failed RAM read is counted too.
            reads.push_back({req.dwType, {0, 0, 0, req.dwRow}, req.dwColumn, req.dwDataLen});
            if (ram.empty()) return false;
            // If ram is shorter than the request, the tail of the caller's buffer stays untouched.
            std::copy_n(ram.begin(), std::min<std::size_t>(ram.size(), req.dwDataLen), req.pDataBuff);
            return true;
        }
        const DWORD type = req.dwType;
        req.dwType = MirrorDataMgrDef::RWE_RAW_PAGE;
        const e_Bool ok = FakeFlashDriver::Read(req);
        // The type is put back whether or not the read worked, because the request belongs to the
        // caller. The log entry the base class has just appended is corrected as well, since
        // SplitReads counts by that type.
        req.dwType = type;
        reads.back().type = type;
        if (ok && type == MirrorDataMgrDef::RWE_SPLIT) {
            const DIE_ROW at{req.byChannel, req.byCe, req.byLun, req.dwRow};
            const auto it = ecc.find(at);
            // A row without an entry gets one zero word per unit, which ShowEccStats treats as
            // nothing to report.
            req.eccStatus = it != ecc.end() ? it->second : std::vector<WORD>(kUnits, 0);
            // Each split read yields 8 user bytes that tell its column: column 0x1000 gives 0x11
            // in all of them. The walks' user data dumps therefore grow by 8 bytes a read.
            req.userData.assign(8, static_cast<BYTE>(req.dwColumn / kUnit + 0x10));
        }
        return ok;
    }
    DWORD GetDataUnitSize() override { return kUnit; }
    DWORD GetUnitsPerRead() override { return kUnits; }
    std::size_t SplitReads() const { return ReadsOf(MirrorDataMgrDef::RWE_SPLIT).size(); }
};

// A test first settles the UDP and index, then calls Make, then stores clusters. Each Make starts
// with a new, empty driver, so whatever was put on the previous one is gone. Where the UDP or
// index must hold a cluster address, Make runs twice: once to get an analyser that can compose the
// address, and once to set up with it.
class TabQueriesTest : public prodtest::ProductionTest {
  protected:
    void SetUp() override {
        ProductionTest::SetUp();
        osmerel::ResetLogInterfaceForTest();
        plat::SetLogSink([this](std::string_view line) { log.emplace_back(line); });
        // No L2P, cluster-status or wear tables until a test names some.
        index.Fill(8, Index2K::SIZE - 8, 0xFF);
    }
    void TearDown() override {
        // The sink's lambda holds this, so it is removed before the fixture goes; the facade's
        // destruction then no longer writes to log.
        plat::SetLogSink(nullptr);
        osmerel::ResetLogInterfaceForTest();
        mgr.reset();
        ProductionTest::TearDown();
    }

    // A facade whose analysers hold a UDP with table clusters of sectors
    // sectors and the index the fake serves, the UDP changed by edit first.
    void Make(BYTE sectors, const std::function<void(UNIVERSAL_DISK_PARAM_T&)>& edit = {}) {
        auto ownFlash = devgen::FixtureFlash(drive->part.flashId);
        // Ownership of the flash configuration and the driver passes to the facade below. The
        // plain pointers kept here let a test inspect and change them for as long as that facade
        // lives.
        flash = ownFlash.get();
        const DWORD P = drive->Planes(), C = rec.tChannelModel.byChannelNum;
        // Chosen so that a block over all planes and channels has 64 such pages: 2 planes and 2
        // channels give 16 each.
        flash->m_tFlashParam.wSlcPageOfBlock = static_cast<WORD>(64 / (P * C));
        real = flash->m_tFlashParam.wRealPageOfBlock;
        auto drv = std::make_unique<CTabDriver>();
        driver = drv.get();

        udp.Fill(0, UdpG3::SIZE, 0);
        std::copy_n(UdpG3::Hdr::TAG_TEXT, sizeof UdpG3::Hdr::TAG_TEXT, udp.bytes.begin() + UdpG3::Hdr::TAG);
        udp.Fill(UdpG3::RUNTIME_CH, 4, 0xFF);
        udp.Fill(UdpG3::RESERVED_FF, UdpG3::RESERVED_FF_SIZE, 0xFF);
        udp.Fill(UdpG3::SUPER_INDEX, osmerel::SUPER_BLK_LIST_SIZE, 0xFF);
        udp.SetWord(UdpG3::SUPER_INDEX, kSuperBlk);
        // The sector count sets the cluster size: 8 gives 4096 bytes or 1024 table entries, 2
        // gives 1024 bytes or 256 entries.
        udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::T, sectors);
        udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_TC, 2);
        udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_Z, 20);
        udp.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B_CL, 2);
        // Runs after the defaults, so a test can override any of them, and before the set-up that
        // reads the UDP.
        if (edit) edit(udp);

        // The super index naming op-blocks 20.. on logical LUN 0, one index copy at page 0.
        T_SUPER_INDEX si;
        si.Fill(0, SuperIndex::SIZE, 0xFF);
        si.SetDWord(SuperIndex::MAGIC, SuperIndex::MAGIC_VAL);
        si.SetDWord(SuperIndex::SIX, 6);
        si.SetByte(SuperIndex::FIRST_LUN, 0);
        for (std::size_t c = 0; c < SuperIndex::CHANNELS; ++c)
            si.SetWord(SuperIndex::INDEX_BLKS + 2 * c, static_cast<WORD>(kOpBlk + c));
        DIE_ROW at = Die();
        // Super block 10 starts at its plane 0 block, 10 x P, and each block spans real rows.
        at.row = kSuperBlk * P * real;
        driver->Put(at, 0, si.bytes.data(), si.bytes.size());
        index.SetDWord(Index2K::MAGIC, Index2K::MAGIC_VAL);  // the words a test set stay
        index.SetDWord(Index2K::VERSION, 1);
        // The copy's pages go over the planes first, then the channels, then on to the next row.
        // With 2 planes and 2 channels, page 5 lands on channel index 0, plane 1, row 1 of block
        // 20 x 2 + 1 = 41.
        for (DWORD o = 0; o < kG; ++o) {
            DIE_ROW page = Die(static_cast<BYTE>((o / P) % C));
            page.row = ((kOpBlk + (o / P) % C) * P + o % P) * real + o / (P * C);
            driver->Put(page, 0, index.bytes.data() + o * kPageBytes, kPageBytes);
        }

        // No command object is needed because the fake driver answers every read, and the models
        // stay those of the record, so Die and Clst agree with the analysers.
        mirrortest::MakeFacadeOver(std::move(drv), std::move(ownFlash), udp, AnalysisLayerDef::T_G0_UDP{},
                                   rec.tChannelModel, rec.tCeModel, drive->part.flashId, nullptr, false, mgr,
                                   analyser);
        // A failed assertion inside MakeFacadeOver returns only from that function, so the null
        // facade is what stops Make here.
        ASSERT_NE(mgr, nullptr);
        // Set-up reads flash too; remembering the count lets tests speak only of the reads their
        // own query caused.
        setupReads = driver->SplitReads();
    }

    // Turns a channel index into the physical channel by counting the present ones: with channels
    // 0 and 2 present, index 1 gives 2. c must be below the number of present channels, as finding
    // it is the loop's only exit.
    DIE_ROW Die(BYTE c = 0) const {
        BYTE phy = 0;
        for (BYTE n = 0;; ++phy)
            if (drive->ChannelPresent(phy) && n++ == c) break;
        return {phy, 0, 0, 0};
    }
    // The address of table cluster n: cluster n mod 4 of page n / 4 of block 60 on the first die.
    DWORD Clst(DWORD n) const {
        DWORD addr = 0;
        // Composed addresses number pages by the block page span, which need not equal the rows
        // per block that the driver's pages are filed under. Cluster 6, for example, is cluster 2
        // of page 1.
        const DWORD span = osmerel::GetBlockPageSpan(flash);
        EXPECT_TRUE(analyser->ComposeClstAddr(Die().ch, 0, 0, n % 4, kClstBlk * span + n / 4, true, addr));
        return addr;
    }
    // Names the same page as Clst does, but as a driver row; if the two formulas drifted apart,
    // stored clusters would no longer lie where their addresses point.
    DIE_ROW RowOfClst(DWORD n) const {
        DIE_ROW at = Die();
        at.row = kClstBlk * real + n / 4;
        return at;
    }
    // Cluster n holds bytes (the rest of a new page reads erased).
    void PutClst(DWORD n, const std::vector<BYTE>& bytes) {
        // Four clusters share a page whatever their size, so cluster 6 starts at byte 8192 with 4
        // KiB clusters and at 2048 with 1 KiB ones.
        driver->Put(RowOfClst(n), (n % 4) * ClstLen(), bytes);
    }
    void PutDWords(DWORD n, const std::map<DWORD, DWORD>& words) {
        // Entries that are not named stay all ones, that is, none.
        std::vector<BYTE> c(ClstLen(), 0xFF);
        for (const auto& [i, v] : words) LeStore32(c.data(), 4 * i, v);
        PutClst(n, c);
    }
    DWORD ClstLen() const { return udp.Byte(UdpG3::GEOMETRY + UdpG3::Geo::T) * 512u; }
    // Counts split reads only; RAM index reads do not show here.
    std::size_t ReadsSinceSetup() const { return driver->SplitReads() - setupReads; }
    bool Logged(const std::string& text) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // A file that does not exist reads as empty, so checking the size also checks that the dump
    // was written.
    std::vector<BYTE> Dump(const std::string& name) const {
        std::ifstream in(root.HostPath("UI_3/" + name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The walks read the index from RAM: this index with words set.
    void RamIndex(const std::map<std::size_t, DWORD>& words) {
        // Works on a copy, so the index served from flash keeps its words. The keys are byte
        // offsets, not entry numbers. The result goes to the current driver, so this has to follow
        // the last Make.
        T_TAB_CLST_2KB_INDEX ix = index;
        ix.Fill(8, Index2K::SIZE - 8, 0xFF);
        for (const auto& [ofs, v] : words) ix.SetDWord(ofs, v);
        driver->ram.assign(ix.bytes.begin(), ix.bytes.end());
    }

    UNIVERSAL_DISK_PARAM_T udp;
    T_TAB_CLST_2KB_INDEX index;
    DWORD real = 0;
    // These three point into objects that mgr owns; the next Make replaces them, and resetting mgr
    // leaves them dangling.
    CTabDriver* driver = nullptr;
    CBaseFlashConf* flash = nullptr;
    osmerel::CAlgTabMirrorDataMgr* analyser = nullptr;
    std::unique_ptr<C4KAlgMirrorDataMgr> mgr;
    std::size_t setupReads = 0;
    std::vector<std::string> log;
};

}  // namespace

namespace {

TEST_F(TabQueriesTest, TabClstDataReadsOneClusterIntoABufferLargeEnough) {
    Make(8);
    std::vector<BYTE> c(ClstLen());
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<BYTE>(i * 3 + 1);
    PutClst(5, c);
    struct Case {
        const char* name;
        DWORD clst;
        DWORD len;
        bool nullDst;
        bool ok;
    };
    // The channel index sits in the address from bit 24 up.
    const DWORD noChannel = 7u << 24;  // channel index 7: no present channel
    const std::vector<Case> cases = {
        {"a cluster's length", Clst(5), ClstLen(), false, true},
        {"a larger buffer", Clst(5), ClstLen() + 9, false, true},
        {"one byte short", Clst(5), ClstLen() - 1, false, false},
        {"no buffer", Clst(5), ClstLen(), true, false},
        {"an address on no present die", noChannel, ClstLen(), false, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // The fill value shows whether a read into a larger buffer writes past the cluster's own
        // length.
        std::vector<BYTE> dst(t.len, 0xEE);
        const std::size_t before = driver->SplitReads();
        EXPECT_EQ(bool(Peer::GetTabClstData(*mgr, t.clst, t.nullDst ? nullptr : dst.data(), t.len)), t.ok);
        // A refused call has to be turned down before it touches the flash, hence no read at all.
        EXPECT_EQ(driver->SplitReads() - before, t.ok ? 1u : 0u);
        if (t.ok) {
            EXPECT_TRUE(std::equal(c.begin(), c.end(), dst.begin()));
            EXPECT_TRUE(std::all_of(dst.begin() + c.size(), dst.end(), [](BYTE b) { return b == 0xEE; }));
            const auto last = driver->ReadsOf(MirrorDataMgrDef::RWE_SPLIT).back();
            // Cluster 5 is cluster 1 of page 1, so the read starts one cluster into the page and
            // covers that cluster alone.
            EXPECT_EQ(last.column, 1 * ClstLen());
            EXPECT_EQ(last.len, ClstLen());
        }
    }
}

TEST_F(TabQueriesTest, PhysicalAddressFollowsTheThreeLevels) {
    // Table clusters of 8 sectors: E = 1024 entries; lg = ((i0 x E + i1) x E + i2) x 8 + sector.
    auto lg = [](DWORD i0, DWORD i1, DWORD i2, DWORD sector) { return ((i0 * 1024 + i1) * 1024 + i2) * 8 + sector; };
    Make(8);  // the addresses first: they need the analyser
    // Both addresses come from the first facade but hold for the second, which is built on the
    // same drive and geometry.
    const DWORD t1 = Clst(1), t2 = Clst(6);
    index.SetDWord(AnalysisLayerDef::IndexField::L2P_TAB_ADDR + 4 * 3, t1);
    Make(8);  // the first level names cluster 1 at entry 3
    // Trace of the third case: sector 25190399 / 8 = 3148799; its remainder by 1024 is 1023 and
    // its quotient 3074, which splits into entry 3 of the index and entry 2 of cluster 1. That
    // entry names cluster 6, whose entry 1023 is the answer.
    PutDWords(1, {{2, t2}});
    PutDWords(6, {{1023, 0x12345678}, {0, 0xABCD}});
    struct Case {
        const char* name;
        ULONG lg;
        ULONG phy;
        std::size_t reads;
    };
    // The index is already in memory, so a missing first level costs no read, a missing second
    // level one, and a complete lookup two.
    const std::vector<Case> cases = {
        {"no first-level cluster", lg(0, 2, 1023, 0), kNone, 0},
        {"no second-level cluster", lg(3, 5, 0, 0), kNone, 1},
        {"the last entry of the last level", lg(3, 2, 1023, 7), 0x12345678, 2},
        {"the first entry", lg(3, 2, 0, 4), 0xABCD, 2},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const std::size_t before = driver->SplitReads();
        // Starts at a value no case expects, so the none answer must really have been written.
        ULONG phy = 0;
        EXPECT_TRUE(mgr->GetPhyAddrByLgAddr(t.lg, phy));
        EXPECT_EQ(phy, t.phy);
        EXPECT_EQ(driver->SplitReads() - before, t.reads);
    }
    // A cluster that cannot be read fails the lookup.
    driver->failRows.insert(RowOfClst(6));
    ULONG phy = 0;
    EXPECT_FALSE(mgr->GetPhyAddrByLgAddr(lg(3, 2, 0, 0), phy));
}

TEST_F(TabQueriesTest, FirstLevelEntryBeyondTheIndexGivesFalse) {
    // 2-sector clusters: E = 256, so a 32-bit sector address reaches first-level entry 8191.
    Make(2);
    // A marker that tells an answer of none from an output left alone.
    ULONG phy = 0x55;
    EXPECT_TRUE(mgr->GetPhyAddrByLgAddr(511u * 256 * 256 * 8, phy));
    EXPECT_EQ(phy, kNone);
    phy = 0x55;
    // The index has first-level entries 0 to 511. Each covers 256 x 256 x 8 = 524288 sectors, so
    // sector 268435456 is the first one past them; it is refused and the output keeps its marker.
    EXPECT_FALSE(mgr->GetPhyAddrByLgAddr(512u * 256 * 256 * 8, phy));
    EXPECT_EQ(phy, 0x55u);
    EXPECT_EQ(ReadsSinceSetup(), 0u);
}

// A bind map with its hash, in clusters from cluster 8 on.
T_BADBLK_BINDMAP_DATA BindMapImage() {
    T_BADBLK_BINDMAP_DATA m;
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so clusters read twice or
    // in the wrong order would not match.
    for (std::size_t i = 0; i < m.bytes.size(); ++i) m.bytes[i] = static_cast<BYTE>(i * 13 + i / 251);
    // The hash covers the bytes in front of its own field, so it is computed after they are
    // filled.
    m.SetDWord(BindMap::HASH1, PublicW32::CalcHash33(m.bytes.data(), BindMap::HASH1, BindMap::HASH_SEED));
    return m;
}

TEST_F(TabQueriesTest, BindMapComesFromConsecutiveClusters) {
    struct Case {
        const char* name;
        DWORD groups;  // the dword at 6160
        bool damage;   // a map byte changed after the hash
        bool ok;
        std::size_t reads;
    };
    // A count of 0x10000 has a zero low half, so a query that looked at 16 bits only would take
    // the map for absent.
    const std::vector<Case> cases = {
        {"8-sector clusters: 4 reads, the last 1304 bytes", 2, false, true, 4},
        {"a group count only in the high half", 0x10000, false, true, 4},
        {"a hash that does not match: copied all the same", 2, true, false, 4},
        {"no bind map", 0, false, false, 0},
    };
    const T_BADBLK_BINDMAP_DATA built = BindMapImage();
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Make(8);
        const DWORD first = Clst(8);
        // Only the first cluster's address is stored in the UDP; the query has to find the other
        // three by itself.
        Make(8, [&](UNIVERSAL_DISK_PARAM_T& u) {
            u.SetDWord(UdpG3::VIRTUAL_GROUP_CNT, t.groups);
            u.SetDWord(UdpG3::TAB_BLK + UdpG3::TabBlk::BIND_ADDRS, first);
        });
        T_BADBLK_BINDMAP_DATA stored = built;
        // Byte 100 lies in front of the hash field, so flipping one of its bits makes the stored
        // hash wrong.
        if (t.damage) stored.bytes[100] ^= 1;
        // Clusters 8-11: 4096 bytes each, the last one's tail past the map is other data.
        for (DWORD k = 0; k < 4; ++k) {
            std::vector<BYTE> c(ClstLen(), 0x5A);
            const std::size_t from = k * ClstLen();
            // The first three clusters are full. The fourth starts at byte 12288 and holds the
            // map's last 1304 bytes, with the filler behind them.
            const std::size_t n = std::min<std::size_t>(ClstLen(), BindMap::SIZE - from);
            std::copy_n(stored.bytes.begin() + static_cast<std::ptrdiff_t>(from), n, c.begin());
            PutClst(8 + k, c);
        }
        T_BADBLK_BINDMAP_DATA m;
        // Cleared so that a match below can come only from what the query copied.
        m.bytes.fill(0);
        EXPECT_EQ(bool(mgr->GetVirtualBindMapInfo(m)), t.ok);
        EXPECT_EQ(ReadsSinceSetup(), t.reads);
        if (t.reads != 0) {
            // Holds for the damaged map as well: the query hands over the bytes it read and
            // reports the mismatch only through its result.
            EXPECT_EQ(m.bytes, stored.bytes);
        }
        if (t.reads == 4) {
            EXPECT_EQ(BindMap::SIZE - 3 * ClstLen(), 1304u);
        }
    }
}

TEST_F(TabQueriesTest, BindMapClusterThatCannotBeReadFails) {
    Make(8);
    const DWORD first = Clst(8);
    Make(8, [&](UNIVERSAL_DISK_PARAM_T& u) {
        u.SetDWord(UdpG3::VIRTUAL_GROUP_CNT, 1);
        u.SetDWord(UdpG3::TAB_BLK + UdpG3::TabBlk::BIND_ADDRS, first);
    });
    // Clusters 8 to 11 share page 2, so the very first read of the map already fails.
    driver->failRows.insert(RowOfClst(8));
    T_BADBLK_BINDMAP_DATA m;
    EXPECT_FALSE(mgr->GetVirtualBindMapInfo(m));
}

TEST_F(TabQueriesTest, LogicalWriteCountIsTheIndexSequence) {
    // The words are set before Make, which copies the index to the flash pages that set-up reads.
    // The low half comes first.
    index.SetDWord(Index2K::SEQUENCE, 0x89ABCDEF);
    index.SetDWord(Index2K::SEQUENCE + 4, 0x01234567);
    Make(8);
    C4KAlgMirrorDataMgr::u64 n = 0;
    EXPECT_TRUE(mgr->GetLgWrCont(n));
    EXPECT_EQ(n, 0x0123456789ABCDEFull);
}

TEST_F(TabQueriesTest, EccStatsLogOnlyAbnormalUnits) {
    struct Case {
        const char* name;
        std::vector<WORD> stats;
        BYTE count;
        bool ok;
        std::string line;
    };
    // The top two bits decide: both set is a failure, only the upper one all ones, only the lower
    // one all zeros, neither is normal. The lower 14 bits do not matter, so 0x3FFF is clean. The
    // result is true only if some counted unit was abnormal.
    const std::vector<Case> cases = {
        {"clean words only", {0x0000, 0x3FFF, 0x0123}, 3, false, ""},
        {"no words", {0xC000}, 0, false, ""},
        {"each outcome", {0xC000, 0x8001, 0x4002, 0x0003}, 4, true, "Dma 0 >Fail  Dma 1 >ALLONEDma 2 >ALLZERO"},
        {"counted words only", {0x0000, 0xFFFF, 0xFFFF}, 2, true, "Dma 1 >Fail  "},
    };
    Make(8);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Drops what Make and the earlier cases logged.
        log.clear();
        std::vector<WORD> stats = t.stats;
        EXPECT_EQ(bool(mgr->ShowEccStats(stats.data(), t.count)), t.ok);
        std::vector<std::string> lines;
        std::copy_if(log.begin(), log.end(), std::back_inserter(lines),
                     [](const std::string& l) { return l.find("Dma") != std::string::npos; });
        if (t.line.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            // All abnormal units go into a single log line, each labelled with its position among
            // the words, so a clean unit leaves a gap in the numbering.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("Info:" + t.line), std::string::npos) << lines[0];
            EXPECT_EQ(lines[0].find("Dma 3"), std::string::npos);
        }
    }
}

TEST_F(TabQueriesTest, EqualPairsLeaveOutNone) {
    Make(8);
    // Positions 0 and 2 share the value 1, positions 1 and 5 the value 2. Positions 3 and 4 are
    // equal too, but hold none and must not be reported.
    std::vector<ULONG> words = {1, 2, 1, kNone, kNone, 2};
    log.clear();
    EXPECT_TRUE(Peer::CmpU32_DataSame(*mgr, words.data(), static_cast<ULONG>(words.size())));
    std::vector<std::string> pairs;
    for (const auto& l : log)
        if (l.find("Same pRam") != std::string::npos) pairs.push_back(l.substr(l.find("pRam")));
    EXPECT_EQ(pairs, (std::vector<std::string>{"pRam[0][2] <<< = 0x1", "pRam[1][5] <<< = 0x2"}));
    EXPECT_TRUE(Logged("Start to compare data.....") && Logged("Finish comparing data....."));
}

TEST_F(TabQueriesTest, WalksNeedTheAnalysers) {
    std::string id = drive->part.flashId, subVer;
    // Built without the set-up, so it has no analysers and no driver; each walk has to notice this
    // before using them.
    C4KAlgMirrorDataMgr empty(id, nullptr, rec.tChannelModel, rec.tCeModel, subVer);
    EXPECT_FALSE(Peer::Load_dL2PTab2IndxAddr(empty));
    EXPECT_FALSE(Peer::Find_m_dL2PTab2IndxAddr(empty, 1));
    EXPECT_FALSE(Peer::Load_dWearTab2IndxAddr(empty));
    EXPECT_FALSE(Peer::Find_PhyAddr_dCSTab2IndxAddr(empty, 1, 0, 0, 0, 0, true));
    EXPECT_TRUE(Logged("Get UDP manager fail!"));
}

TEST_F(TabQueriesTest, L2PWalkDumpsBothLevelsAndFindsAValue) {
    Make(8);
    // The tree under test: index entry 7 names cluster 1, whose entries 0 and 511 name clusters 4
    // and 9.
    const DWORD t1 = Clst(1), t2a = Clst(4), t2b = Clst(9);
    RamIndex({{AnalysisLayerDef::IndexField::L2P_TAB_ADDR + 4 * 7, t1}});
    PutDWords(1, {{0, t2a}, {511, t2b}, {512, Clst(13)}});  // entry 512 lies past the walk
    PutDWords(4, {{3, 0xC0FFEE}});
    PutDWords(9, {{0, 0xC0FFEE}, {100, 0xC0FFEE}});
    // Cluster 9 is cluster 1 of page 2. Status words are looked up by row, so any split read of
    // that page would get them.
    driver->ecc[RowOfClst(9)] = {0, 0xC000, 0, 0};  // the read of cluster 9 reports an uncorrectable unit
    // Dumps of an earlier walk are replaced, not appended to.
    std::filesystem::create_directories(root.HostPath("UI_3"));
    std::ofstream(root.HostPath("UI_3/m_dL2PTab2IndxAddr_Tab1.dat")) << "old";

    EXPECT_TRUE(Peer::Load_dL2PTab2IndxAddr(*mgr));
    const std::size_t L = ClstLen();
    const std::vector<BYTE> tab1 = Dump("m_dL2PTab2IndxAddr_Tab1.dat"), tab2 = Dump("m_dL2PTab2IndxAddr_Tab2.dat");
    ASSERT_EQ(tab1.size(), L);
    EXPECT_EQ(LeLoad32(tab1.data(), 511 * 4), t2b);
    // Second-level clusters are dumped in the order of the entries that name them, so cluster 4
    // fills the first half and cluster 9 the second. The failed unit does not keep cluster 9 out
    // of the dump.
    ASSERT_EQ(tab2.size(), 2 * L);
    EXPECT_EQ(LeLoad32(tab2.data(), 3 * 4), 0xC0FFEEu);
    EXPECT_EQ(LeLoad32(tab2.data(), L + 100 * 4), 0xC0FFEEu);
    // One first-level read and two second-level reads, at 8 user bytes each.
    EXPECT_EQ(Dump("m_Tab1_USERDATA.dat").size(), 8u);
    EXPECT_EQ(Dump("m_Tab2_USERDATA.dat").size(), 16u);
    EXPECT_TRUE(Logged("Finish Store,Start to compare data!"));
    EXPECT_TRUE(Logged("Dma 1 >Fail"));
    EXPECT_TRUE(Logged("m_dL2PTab2IndxAddr[7][511] <<<Load Fail  = 0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", t2b);
        return std::string(hex);
    }()));

    // Cleared so that the hits and the finish message come from the search alone.
    log.clear();
    EXPECT_TRUE(Peer::Find_m_dL2PTab2IndxAddr(*mgr, 0xC0FFEE));
    std::vector<std::string> hits;
    for (const auto& l : log)
        if (l.find("]  = 0xc0ffee") != std::string::npos) hits.push_back(l.substr(l.find("[")));
    // A hit is logged as index entry, first-level cluster entry, second-level cluster entry. The
    // search goes on after the first match and also looks in the cluster whose read reported a
    // failed unit.
    EXPECT_EQ(hits, (std::vector<std::string>{"[7][0][3]  = 0xc0ffee", "[7][511][0]  = 0xc0ffee",
                                              "[7][511][100]  = 0xc0ffee"}));
    EXPECT_TRUE(Logged("finding-L2p-g_Index.m_dL2PTab2IndxAddr Finish!"));
}

TEST_F(TabQueriesTest, L2PWalkOfSmallClustersStaysInsideThem) {
    // 2-sector clusters hold 256 entries: the walk looks at those, not 512.
    Make(2);
    RamIndex({{AnalysisLayerDef::IndexField::L2P_TAB_ADDR, Clst(1)}});
    // Entry 255 is the last one in a 1024-byte cluster, so the search must reach the very end at
    // both levels.
    PutDWords(1, {{255, Clst(6)}});
    PutDWords(6, {{255, 0x5EED}});
    EXPECT_TRUE(Peer::Find_m_dL2PTab2IndxAddr(*mgr, 0x5EED));
    EXPECT_TRUE(Logged("[0][255][255]  = 0x5eed"));
    // One read for each level, and none for the entries that are none.
    EXPECT_EQ(ReadsSinceSetup(), 2u);
}

TEST_F(TabQueriesTest, L2PWalkEndsAtAFirstLevelAddressOnNoDie) {
    Make(8);
    const DWORD t1 = Clst(1);
    // Index entry 0 is good and entry 1 lies on channel index 7, so the walk handles one table
    // completely before it fails.
    RamIndex({{AnalysisLayerDef::IndexField::L2P_TAB_ADDR, t1}, {AnalysisLayerDef::IndexField::L2P_TAB_ADDR + 4, 7u << 24}});
    PutDWords(1, {{0, 7u << 24}, {1, Clst(4)}});  // a second-level address on no die is skipped
    PutDWords(4, {});
    EXPECT_FALSE(Peer::Load_dL2PTab2IndxAddr(*mgr));
    EXPECT_TRUE(Logged("Row addr conversion fail!"));
    // Cluster 4, found before the bad first-level address, is already in the dump when the walk
    // gives up.
    EXPECT_EQ(Dump("m_dL2PTab2IndxAddr_Tab2.dat").size(), ClstLen());
}

TEST_F(TabQueriesTest, WalksOfTwoFacadesAtOnceKeepTheirCopiesAndWholeDumps) {
    // Two facades over drives whose RAM indexes name different tables.
    std::unique_ptr<C4KAlgMirrorDataMgr> facades[2];
    for (int k = 0; k < 2; ++k) {
        Make(8);
        RamIndex({{AnalysisLayerDef::IndexField::L2P_TAB_ADDR + 4u * k, Clst(1)}});
        PutDWords(1, {{0, Clst(4 + k)}});
        PutDWords(4 + k, {{7, 0xAB00u + k}});
        // Moving the facade out keeps it and its driver alive through the next Make. Facade 0
        // finds 0xAB00 through index entry 0 and cluster 4, facade 1 finds 0xAB01 through index
        // entry 1 and cluster 5.
        facades[k] = std::move(mgr);
    }
    std::mutex lock;
    // The sink from SetUp appends without a lock, which would be a data race once two threads log.
    plat::SetLogSink([&](std::string_view line) {
        std::lock_guard<std::mutex> hold(lock);
        log.emplace_back(line);
    });
    log.clear();
    // Searching and dumping alternate, so either kind of walk in one thread can overlap either
    // kind in the other. Both facades write dumps of the same names.
    auto run = [&](int k) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(Peer::Find_m_dL2PTab2IndxAddr(*facades[k], 0xAB00u + k));
            EXPECT_TRUE(Peer::Load_dL2PTab2IndxAddr(*facades[k]));
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    // Each facade found its own value at its own entry, every time.
    auto count = [&](const char* text) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("[0][0][7]  = 0xab00"), 4);
    EXPECT_EQ(count("[1][0][7]  = 0xab01"), 4);
    // Eight hits in total, four for each facade, so neither came across the other's value.
    EXPECT_EQ(count("= 0xab0"), 8);
    // The dumps are one whole walk's, never two walks run together.
    EXPECT_EQ(Dump("m_dL2PTab2IndxAddr_Tab1.dat").size(), ClstLen());
    const std::vector<BYTE> tab2 = Dump("m_dL2PTab2IndxAddr_Tab2.dat");
    ASSERT_EQ(tab2.size(), ClstLen());
    // Byte 28 is entry 7. Which facade dumped last depends on the threads, so either value will
    // do.
    EXPECT_TRUE(LeLoad32(tab2.data(), 28) == 0xAB00u || LeLoad32(tab2.data(), 28) == 0xAB01u);
}

TEST_F(TabQueriesTest, WearWalkDumpsTheSecondLevel) {
    Make(8);
    RamIndex({{AnalysisLayerDef::IndexField::WEAR_TAB_ADDR, Clst(2)}});
    // Cluster 2 is the first level and only names clusters 5 and 6; its own bytes do not appear in
    // the dump.
    PutDWords(2, {{0, Clst(5)}, {1, Clst(6)}});
    std::vector<BYTE> a(ClstLen(), 0xA5), b(ClstLen(), 0x5B);
    PutClst(5, a);
    PutClst(6, b);
    // The public entry point is used here, so this also shows that it reaches the wear walk. The
    // RAM index names no L2P table.
    EXPECT_TRUE(mgr->AlgTabAnalyze());
    std::vector<BYTE> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(Dump("Load_dWearTab2IndxAddr.dat"), both);
    // Two second-level reads at 8 user bytes each; the first-level read adds none.
    EXPECT_EQ(Dump("dWearTab2IndxAddr_USERDATA.dat").size(), 16u);

    // Without a wear table the old dumps go and nothing is read.
    RamIndex({});
    const std::size_t before = driver->SplitReads();
    EXPECT_TRUE(Peer::Load_dWearTab2IndxAddr(*mgr));
    EXPECT_EQ(driver->SplitReads(), before);
    EXPECT_FALSE(std::filesystem::exists(root.HostPath("UI_3/Load_dWearTab2IndxAddr.dat")));
}

TEST_F(TabQueriesTest, ClusterStatusBitOfAPhysicalCluster) {
    // p AND mask >> shift: with mask 0xFFFF and shift 4, t = (p & 0xFFFF) >> 4 + 0x40000.
    Make(8, [](UNIVERSAL_DISK_PARAM_T& u) {
        u.SetDWord(UdpG3::GEOMETRY + UdpG3::Geo::W68, 0xFFFF);
        u.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B180, 4);
        u.SetDWord(UdpG3::GEOMETRY + UdpG3::Geo::W60, 0x3F);
    });
    const DWORD block = 3, page = 5;
    DWORD p = 0;
    ASSERT_TRUE(analyser->ComposeClstAddr(Die().ch, 0, 0, 0, block * osmerel::GetBlockPageSpan(flash) + page, true, p));
    // The masked and shifted part is at most 0xFFF, so t >> 9 lies between 512 and 519: these
    // index words come right after the 512 first-level L2P entries. The low 9 bits of t pick the
    // entry in the table cluster, and bit picks one of 64 bits in the status cluster.
    const DWORD t = ((p & 0xFFFF) >> 4) + 0x40000, bit = p & 0x3F;
    // First level: index dword at 8 + 4 x (t >> 9), a cluster-status table entry.
    RamIndex({{8 + 4 * (t >> 9), Clst(1)}});
    PutDWords(1, {{t & 0x1FF, Clst(2)}});
    std::vector<BYTE> cs(ClstLen(), 0);
    // Bit 13, for example, is mask 0x20 in byte 1.
    cs[bit / 8] = static_cast<BYTE>(1u << (bit % 8));
    // The byte before gets other bits, so that reading one byte too low would change the logged
    // value.
    if (bit / 8 >= 1) cs[bit / 8 - 1] = 0x77;
    PutClst(2, cs);
    EXPECT_TRUE(Peer::Find_PhyAddr_dCSTab2IndxAddr(*mgr, block, Die().ch, 0, 0, page, true));
    char line[96];
    std::snprintf(line, sizeof line, "phyAddrClst 0x%x, -> cs == {%x} ", p, 1u << (bit % 8));
    EXPECT_TRUE(Logged(line)) << line;
    EXPECT_TRUE(Logged("Find_PhyAddr_dCSTab2IndxAddr  Finish"));

    // An unreadable table cluster is logged and ends the lookup without an answer.
    driver->failRows.insert(RowOfClst(1));
    // Without this the line logged by the successful lookup would still be found below.
    log.clear();
    EXPECT_TRUE(Peer::Find_PhyAddr_dCSTab2IndxAddr(*mgr, block, Die().ch, 0, 0, page, true));
    EXPECT_TRUE(Logged("<<<Load Fail  "));
    EXPECT_FALSE(Logged("phyAddrClst"));

    // A die that is not present composes no address: nothing to look up.
    const std::size_t before = driver->SplitReads();
    // Channel 7 is not present. This counts as nothing to look up rather than as a failure, so the
    // result is true although no read took place.
    EXPECT_TRUE(Peer::Find_PhyAddr_dCSTab2IndxAddr(*mgr, block, 7, 0, 0, page, true));
    EXPECT_EQ(driver->SplitReads(), before);
}

TEST_F(TabQueriesTest, ClusterStatusEntryBeyondTheIndexIsRefused) {
    // No shift and an all-ones mask: the table number of an address on channel index 1 lies past the index.
    Make(8, [](UNIVERSAL_DISK_PARAM_T& u) {
        u.SetDWord(UdpG3::GEOMETRY + UdpG3::Geo::W68, 0xFFFFFFFF);
        u.SetByte(UdpG3::GEOMETRY + UdpG3::Geo::B180, 0);
    });
    RamIndex({});
    // With the whole address kept, channel index 1 alone adds 1 << 24, so t is at least 0x1040000
    // and t >> 9 at least 33280. The lookup must refuse this before it fetches the word or reads a
    // cluster.
    const std::size_t before = driver->SplitReads();
    // Needs a drive with at least two present channels.
    EXPECT_FALSE(Peer::Find_PhyAddr_dCSTab2IndxAddr(*mgr, 0, Die(1).ch, 0, 0, 0, true));
    EXPECT_TRUE(Logged("beyond the index"));
    EXPECT_EQ(driver->SplitReads(), before);
}

}  // namespace
