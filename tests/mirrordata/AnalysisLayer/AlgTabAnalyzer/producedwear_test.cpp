// The wear-table and bad-block loaders on drives as production leaves them,
// through the real driver on the simulated drive. What they give back is
// checked against the wear images the table builder wrote (taken from the
// written pieces, in cluster-number order by their tags) and the UDP's own
// special-block entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "OfficialAlg/BlkHelper.h"
#include "OfficialAlg/TabFormat.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "common/LeBytes.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/FtlAnalyzePublicFunc/PublicFunc.h"
#include "mirrordata/IODriver/RealIODriver/RealIODriver.h"
#include "drivemodel/ChCeLunNo.h"
#include "tests/mirrordata/MirrorFixture.h"
#include "tests/support/ProducedDrive.h"

namespace {

using osmerel::CAlgTabMirrorDataMgr;
using testsupport::ProducedDrive;

// Fixture that puts the loaders under test on one produced drive at a time. Attach builds the
// chain from simulated drive to command, driver, super-block manager and wear-table manager; each
// stage holds what the one before it made, so they are built in that order and released in
// reverse.
class ProducedWearTest : public mirrortest::MirrorTest {
  protected:
    static void SetUpTestSuite() {
        for (const std::string& name : testsupport::ProducibleDriveNames()) testsupport::GetProducedDrive(name);
    }
    void SetUp() override {
        MirrorTest::SetUp();
        osmerel::SetLogModuleFolder(root.Host());
    }
    // The managers go before the driver they were initialised with, and the log folder is cleared
    // before the base class tears down.
    void TearDown() override {
        mgr.reset();
        superBlk.reset();
        driver.reset();
        osmerel::SetLogModuleFolder("");
        MirrorTest::TearDown();
    }
    void Attach(const std::string& name) {
        produced = testsupport::GetProducedDrive(name);
        ASSERT_NE(produced, nullptr);
        Load(name);
        // The old command is dropped before the simulated drive is replaced, and OpenCmd then
        // opens one on the new drive.
        cmd.reset();
        simDrive = produced->MakeSimDrive(2);
        OpenCmd();
        driver = std::make_unique<osmerel::CRealIODriver>(cmd.get(), rec.tChannelModel, rec.tCeModel, flash.get());
        // The driver, the super-block manager and the pieces below all get pointers into this one
        // UDP image, so produced->g3Udp must stay in place while they are in use.
        const BYTE* g3 = produced->g3Udp.data();
        driver->SetFdlParam(g3 + UdpG3::FDL_BLOCK);
        driver->SetLdpcMatrix(g3 + UdpG3::LDPC_MATRIX);
        superBlk = std::make_unique<osmerel::CSuperBlkMirrorDataMgr>();
        ASSERT_TRUE(superBlk->Init(rec.tChannelModel, driver.get(), flash.get(), g3 + UdpG3::SUPER_INDEX, rec.tCeModel));
        osmerel::ALG_TAB_UDP_PIECES pieces;
        pieces.geometry = g3 + UdpG3::GEOMETRY;
        pieces.blkMapB = g3 + UdpG3::BLK_MAP_B;
        pieces.header = g3;
        pieces.reserved = g3 + UdpG3::RESERVED_FF;
        pieces.tabBlk = g3 + UdpG3::TAB_BLK;
        pieces.fdl = g3 + UdpG3::FDL_BLOCK;
        mgr = std::make_unique<CAlgTabMirrorDataMgr>();
        ASSERT_TRUE(mgr->Init(flash.get(), rec.tChannelModel, rec.tCeModel, driver.get(), pieces, superBlk.get()));
    }
    // The words of a table kind as built, clusters in tag order.
    std::vector<WORD> BuiltWords(DWORD kind) const {
        // Tags of a kind start at its base, so tag minus base is the cluster number used as the
        // map key.
        const DWORD base = *GetTabTagBase(kind, produced->tabSectors);
        std::map<DWORD, std::vector<BYTE>> clusters;
        for (const auto* p : produced->Pieces(kind)) {
            // A piece is a run of clusters, each followed by its user bytes. The loop stops before
            // an incomplete last cluster, and the test for 0 keeps it from running forever.
            const std::size_t step = std::size_t{p->clusterBytes} + p->userLen;
            for (std::size_t at = 0; step != 0 && at + step <= p->bytes.size(); at += step) {
                const std::vector<BYTE> user(p->bytes.begin() + at + p->clusterBytes, p->bytes.begin() + at + step);
                // A page's last cluster slots can be left unwritten (all 0xFF).
                const DWORD tag = GetTabClstTag(user);
                if (tag == 0xFFFFFFFF) continue;
                // A cluster number met again replaces the earlier bytes, so the last copy in piece
                // order counts.
                clusters[tag - base].assign(p->bytes.begin() + at,
                                                             p->bytes.begin() + at + p->clusterBytes);
            }
        }
        // The map gives the clusters in ascending number. A missing number leaves no gap, so a
        // word's position matches its cluster number only when all earlier clusters are present.
        std::vector<WORD> words;
        for (const auto& [n, c] : clusters)
            for (std::size_t k = 0; k + 1 < c.size(); k += 2) words.push_back(LeLoad16(c.data(), k));
        return words;
    }

    const ProducedDrive* produced = nullptr;
    std::unique_ptr<osmerel::CRealIODriver> driver;
    std::unique_ptr<osmerel::CSuperBlkMirrorDataMgr> superBlk;
    std::unique_ptr<CAlgTabMirrorDataMgr> mgr;
};

// The expected table is filled in layers, each overwriting the one before: table-zone wear,
// data-zone wear, super-block counts, then the table-block count. Changing that order changes the
// expected values. Entries in the special set are left out of the comparison.
TEST_F(ProducedWearTest, WearTableAndBadBlocksFromTheBuiltImages) {
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        SCOPED_TRACE(name);
        Attach(name);
        UNIVERSAL_DISK_PARAM_T udp;
        std::copy(produced->g3Udp.begin(), produced->g3Udp.end(), udp.bytes.begin());
        const DWORD P = drive->Planes();
        const DWORD X = udp.Word(UdpG3::VIRTUAL_GROUP_CNT);
        // Each LUN has its physical blocks plus one entry per plane for every virtual group: 1000
        // blocks, 2 planes and 4 groups would give 1008.
        const DWORD entries = flash->m_tFlashParam.wTotalBlock + P * X;
        const DWORD C = rec.tChannelModel.byChannelNum;
        const DWORD M = DWORD{flash->m_tFlashParam.byLunOfChip} * rec.tCeModel.byCeNum;
        DWORD A = 0;
        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t c = 0; c < 4; ++c) {
                const DWORD v = udp.DWord(UdpG3::TAB_ZONE_END + 16 * r + 4 * c);
                // The break ends only the current row of four, so later rows are still read. A row
                // of 5, 9, 255, 7 contributes 9 and its last value is not looked at.
                if (v == 0 || v == 255) break;
                A = std::max(A, v);
            }
        const DWORD L = udp.DWord(UdpG3::GEOMETRY + UdpG3::Geo::LAST_DIRECT_BLK);
        // Channel index and logical LUN of a die.
        auto posOf = [&](BYTE ch, BYTE ce, BYTE lun, DWORD& i, DWORD& j) {
            // If no channel matches, i ends at C, the LUN loop does not run and the result is
            // false. The outputs name a position only when the result is true.
            for (i = 0; i < C && GetPhyChNoOfMap(rec.tChannelModel, static_cast<BYTE>(i)) != ch; ++i) {}
            for (j = 0; i < C && j < M; ++j) {
                // Reset for each LUN, so that values from the previous one cannot match by
                // accident.
                BYTE c2 = 0xFF, l2 = 0xFF;
                osmerel::MapLogicalLun(rec.tChannelModel, rec.tCeModel, flash.get(), static_cast<BYTE>(i),
                                       static_cast<BYTE>(j), c2, l2);
                if (c2 == ce && l2 == lun) return true;
            }
            return false;
        };

        // The data-zone wear image: per-plane blocks 0 to L of each LUN in
        // logical order, each LUN from a cluster of its own.
        const std::vector<WORD> wear = BuiltWords(TAB_KIND_WEAR);
        // A sector of 512 bytes holds 256 words, so a cluster of 2 sectors holds 512.
        const DWORD perClst = produced->tabSectors * 256u;
        // Rounds the L + 1 words of a LUN up to whole clusters. With 512 words per cluster, L =
        // 700 needs 701 words and takes 1024, while L = 511 takes exactly 512.
        const DWORD perLun = (L + 1 + perClst - 1) / perClst * perClst;
        // The last LUN need not be padded to a full cluster, so the image only has to reach its
        // word L.
        ASSERT_GE(wear.size(), std::size_t{C} * M * perLun - perLun + L + 1);
        // Starts at 0 like the table handed to the loader, so an entry that no source covers is
        // expected to stay 0.
        std::vector<std::vector<std::vector<WORD>>> want(C, std::vector<std::vector<WORD>>(M, std::vector<WORD>(entries, 0)));
        // The 2 KB index names the table-zone wear clusters, one per LUN in
        // logical order, and keeps the super blocks' counts; the 1 KB index
        // holds neither.
        const bool index2K = produced->tabSectors != 2;
        if (index2K) {
            const std::vector<WORD> tz = BuiltWords(TAB_KIND_TZ_WEAR);
            ASSERT_EQ(tz.size(), std::size_t{C} * M * perClst);
            ASSERT_LT(A, perClst);
            // u counts LUNs across all channels: with M = 4, u = 6 is channel index 1, LUN 2. One
            // word serves all planes of a per-plane block, so with 2 planes b = 3 fills entries 6
            // and 7.
            for (DWORD u = 0; u < C * M; ++u)
                for (DWORD b = 0; b <= A; ++b)
                    for (DWORD p = 0; p < P; ++p) want[u / M][u % M][b * P + p] = tz[u * perClst + b];
        }
        for (DWORD u = 0; u < C * M; ++u)
            for (DWORD b = 0; b <= L; ++b) {
                const WORD w = wear[u * perLun + b];
                // Within the table zone 0xFFFF means the data-zone image has no count, and the
                // value already there stays. Above A the word is taken as it is, 0xFFFF included.
                if (b <= A && w == 0xFFFF) continue;
                for (DWORD p = 0; p < P; ++p) want[u / M][u % M][b * P + p] = w;
            }
        if (index2K) {
            ASSERT_GE(produced->index.size(), std::size_t{Index2K::SUPER_EC} + 2 * Index2K::SUPER_EC_MAX);
            for (DWORD i = 0; i < osmerel::SUPER_BLK_CH_NUM && i < C; ++i)
                for (DWORD j = 0; j < osmerel::SUPER_BLK_LUN_NUM && j < M; ++j)
                    for (DWORD k = 0; k < osmerel::SUPER_BLK_SLOT_NUM; ++k) {
                        const WORD e = superBlk->GetSuperBlk(i, j, k);
                        // Skips empty slots and super blocks whose last plane would lie past the
                        // end of the table.
                        if (e == osmerel::SUPER_BLK_NONE || (e + 1u) * P > entries) continue;
                        // The counts form a 4 x 4 x 4 array of words: i = 1, j = 2, k = 3 is word
                        // 27, 54 bytes after the start.
                        const WORD ec = LeLoad16(produced->index.data(), Index2K::SUPER_EC + 2 * (16 * i + 4 * j + k));
                        for (DWORD p = 0; p < P; ++p) want[i][j][e * P + p] = ec;
                    }
        }
        // Entries the UDP names with their own counts.
        using Pos = std::tuple<DWORD, DWORD, DWORD>;
        std::set<Pos> special;
        // An address packs LUN and block, with span as the size of one LUN's range. If span is
        // 1024, address 1500 is LUN 1, block 476.
        const DWORD span = GetPowerOf2Ceil(entries);
        for (BYTE slot = 0; slot < UdpG3::SLOT_NUM; ++slot) {
            for (const UDP_TAB_BLK_ENTRY& e : {GetUdpTabBlkEntryA(udp, slot), GetUdpTabBlkEntryB(udp, slot)}) {
                DWORD i = 0, j = 0;
                // The slot gives physical channel and CE, so slot 6 is channel 1, CE 2; posOf
                // turns these into the indexes that the tables use.
                if (e.wPage != 0xFFFF && posOf(slot / 4, slot % 4, static_cast<BYTE>(e.wAddr / span), i, j))
                    special.insert({i, j, e.wAddr % span});
            }
            // A slot without an algorithm block keeps the header's zero row
            // and 0xFFFF count; it names no entry.
            const WORD row = udp.Word(UdpG3::Hdr::ALG_BLK_FIRST_ROW + 2 * slot);
            // The row divided by the pages per block gives the block: row 800 with 384 pages lies
            // in block 2.
            if (row != 0xFFFF && udp.Word(UdpG3::Hdr::ALG_BLK_ERASE_CNT + 2 * slot) != 0xFFFF) special.insert({slot / 4u, slot % 4u, row / drive->part.realPages});
        }
        // The table block and the bind map's first block take the count the
        // table-block region keeps.
        const WORD tabBlkCount = udp.Word(UdpG3::TAB_BLK + UdpG3::TabBlk::FIRST_RESERVED_ERASE_CNT);
        const DWORD aligned = GetAlignedPagesPerBlk(flash.get());
        ASSERT_NE(aligned, 0u);
        for (std::size_t ofs : {UdpG3::TabBlk::FIRST_RESERVED, UdpG3::TabBlk::BIND_ADDRS}) {
            const DWORD addr = udp.DWord(UdpG3::TAB_BLK + ofs);
            if (addr == 0xFFFFFFFF) continue;
            const TAB_ADDR_FIELDS f = SplitTabAddr(udp, addr);
            // Checked before the fields are used as indexes into the expected table.
            ASSERT_TRUE(f.ch < C && f.lun < M);
            const DWORD blk = f.page / aligned;
            for (DWORD p = 0; p < P && blk + p < entries; ++p) {
                want[f.ch][f.lun][blk + p] = tabBlkCount;
                // The count of this entry is now known, so it is compared after all, even if a UDP
                // slot named it. This has to follow the loop that fills the set.
                special.erase({f.ch, f.lun, blk + p});
            }
        }

        CAlgTabMirrorDataMgr::WearTab tab(C, std::vector<std::vector<WORD>>(M, std::vector<WORD>(entries, 0)));
        ASSERT_TRUE(mgr->GetWearTab(tab));
        std::size_t compared = 0;
        for (DWORD i = 0; i < C; ++i)
            for (DWORD j = 0; j < M; ++j)
                for (DWORD e = 0; e < entries; ++e) {
                    if (special.count({i, j, e}) != 0) continue;
                    ++compared;
                    EXPECT_EQ(tab[i][j][e], want[i][j][e]) << i << "/" << j << " entry " << e;
                }
        // Keeps the test from passing when the exclusions have swallowed most of the table.
        EXPECT_GT(compared, std::size_t{C} * M * entries / 2);

        // Bad blocks: every factory-bad block the data-zone wear list covers,
        // and otherwise only blocks the wear image marks unusable.
        std::vector<MirrorDataMgrDef::_BLK_ADDR> bad(std::size_t{C} * M * entries);
        ASSERT_TRUE(mgr->GetBadBlk(bad));
        std::set<Pos> got;
        for (const auto& a : bad) {
            DWORD i = 0, j = 0;
            ASSERT_TRUE(posOf(a.byChannel, a.byCe, a.byLun, i, j));
            EXPECT_EQ(a.byReserved, 0);
            got.insert({i, j, a.wBlock});
            // Wear values from 65520 up mark a block as unusable, which includes 0xFFFF.
            EXPECT_GT(want[i][j][a.wBlock], 65519u) << i << "/" << j << " block " << a.wBlock;
        }
        std::size_t seeded = 0;
        for (const pindrel::DieDefects& d : produced->setup.defects) {
            DWORD i = 0, j = 0;
            if (!posOf(d.die.channel, d.die.ce, d.die.lun, i, j)) continue;
            for (DWORD blk : d.factoryBad) {
                // The wear list counts per-plane blocks, so the physical number is divided by the
                // planes first. With 2 planes, A = 9 and L = 700, blocks 20 to 1401 are checked.
                if (blk / P > L || blk / P <= A) continue;  // outside the data-zone part of the wear list
                ++seeded;
                EXPECT_EQ(got.count({i, j, blk}), 1u) << i << "/" << j << " block " << blk;
            }
        }
        // At least one factory-bad block must have been looked up, or the loop above would have
        // proved nothing for this drive.
        EXPECT_GT(seeded, 0u);
    }
}

}  // namespace
