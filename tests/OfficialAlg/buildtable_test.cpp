// The table builder on example drives with 1 KB and 2 KB table clusters: the
// index, its counter records and the super index read back at their byte
// offsets, every stored address decoded with the masks and shifts of the
// drive's UDP geometry region and found among the placed clusters, the
// dumps, the erase-block list, the capacity and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <tuple>

#include "OfficialAlg/BuildTable.h"
#include "OfficialAlg/udp/UdpRegions.h"
#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"
#include "common/LogManage.h"
#include "flashconf/McuConf.h"
#include "drivemodel/ChCeLunNo.h"
#include "tests/support/GoldenFiles.h"
#include "tests/support/TableDrives.h"
#include "tests/support/TempToolRoot.h"

namespace {

using testsupport::TableDrive;

// Reading by byte offset in little-endian order keeps the checks independent of any struct's
// packing, and works for fields at odd offsets.
WORD W(const std::vector<BYTE>& v, std::size_t o) { return LeLoad16(v.data(), o); }
DWORD D(const std::vector<BYTE>& v, std::size_t o) { return LeLoad32(v.data(), o); }

// Shared fixture: each test gets its own tool root, a log and the MCU configuration singleton with
// two ECC modes. The singleton is released after each test so that its modes do not leak into the
// next one.
struct BuildTableTest : testsupport::ToolRootTest {
    CMcuConf* mcu = nullptr;
    void SetUp() override {
        mcu = CMcuConf::GetInstance();
        mcu->m_vecEccMode = {{40, 0x101, 56, 0}, {72, 0x107, 100, 1}};
        log = std::make_unique<CLogManage>("bt");
    }
    void TearDown() override { CMcuConf::ReleaseInstance(); }

    // The builder's log lines so far.
    std::string LogText() { return root.ReadFile("UI_3/log/bt/debuglog.txt"); }
    // LogText reads the folder of the log named bt; a test that installs a log under another name
    // has to read that folder itself.
    std::unique_ptr<CLogManage> log;

    // Builds a named example drive and runs its planning step, which the builder depends on for
    // its blocks and zones. The sector argument is the table cluster length: 2 gives 1 KB clusters
    // and 4 gives 2 KB. A failed plan is reported here with its codes, but the drive is still
    // returned.
    std::unique_ptr<TableDrive> Drive(const char* name, BYTE sectors, WORD blocks = 0) {
        auto d = std::make_unique<TableDrive>(testsupport::ExampleDriveByName(name), 18, sectors, blocks);
        EXPECT_TRUE(d->Plan(*mcu, root.Host())) << d->run.code << " " << d->run.zoneCode;
        return d;
    }
};

// The geometry-region input the drive gives, gathered as for its UDP image:
// cluster formats, sector-of-page maps, flash, topology and table-zone top.
// The per-LUN zone values are left out: no address field is built on them.
UDP_GEOMETRY_INPUT UdpGeometryInput(const TableDrive& d) {
    const _STR_FLASH_PARAM& f = d.flash->m_tFlashParam;
    const _STR_CLST_INFO& c = d.ext.tClstInfo;
    UDP_GEOMETRY_INPUT in;
    in.byDmaCntOfDataClst = c.byDmaCntOfDataClst;
    in.wDataClstDmaLen = c.wDataClstDmaLen;
    in.byDmaCntOfTabClst = c.byDmaCntOfTabClst;
    in.wTabClstDmaLen = c.wTabClstDmaLen;
    in.byPlanes = f.byPlaneNum;
    in.dwLunBlkCnt = f.wTotalBlock;
    in.dwAlignedPages = GetAlignedPagesPerBlk(d.flash.get());
    in.dwSlcLayoutPages = f.wSlcPageOfBlock;
    // Data clusters take their sectors per page from the TLC map and table clusters from the SLC
    // map; the two can differ on the same flash.
    in.byDataSectors = GetFirstValidMapVal(d.run.TlcMap());
    in.byTabSectors = GetFirstValidMapVal(d.run.SlcMap());
    GetValidChCeLunNum(&d.slcInfo, in.byChannels, in.byCes, in.byLuns);
    in.byLunOfChip = d.drive.part.lunsPerChip;
    // The zone top is an out parameter, so the call has to succeed for the input to be meaningful.
    EXPECT_TRUE(d.run.Zone().GetMaxTabZoneBlkNo(in.dwMaxTabZoneEnd));
    in.wSlcPageOfBlk = f.wSlcPageOfBlock;
    in.wPageOfBlk = f.wPageOfBlock;
    in.wAlgUsePageOfBlk = d.ext.wAlgUsePageOfBlk;
    in.dwFirstLunCacheGood = d.run.Zone().GetCacheZoneGoodBlkCnt();
    in.dwOpSeqBindBlk = d.set.fae.OP_SEQ_BIND_BLK;
    in.dwDzCacheExitTh = d.set.fae.DZ_CACHE_EXIT_RECY_FREE_BLK_TH;
    in.dwDzTlcExitTh = d.set.fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH;
    in.dwFreeBlkCntMax = d.set.fae.ALG_FREE_BLK_CNT_MAX;
    in.dwWasteBlkCntMax = d.set.fae.ALG_WASTE_BLK_CNT_MAX;
    in.flashSelect = d.drive.FlashSelect();
    return in;
}

// The address fields as the drive's UDP image states them: its geometry
// region filled, then its masks and shifts read back.
TAB_ADDR_FORMAT AddrFormat(const TableDrive& d) {
    // Reading the masks and shifts back from a filled region, instead of working them out again
    // here, makes the address checks fail when the builder and the region disagree about a field's
    // width.
    UNIVERSAL_DISK_PARAM_T udp;
    const UDP_STEP_RESULT r = FillUdpGeometry(udp, UdpGeometryInput(d));
    EXPECT_TRUE(r) << r.why;
    return GetUdpTabAddrFormat(udp);
}

// Every stored address of kind `kind` decodes to a placed cluster of that kind.
void ExpectPlaced(const TableDrive& d, const TAB_ADDR_FORMAT& fmt, DWORD kind, DWORD addr, const char* where) {
    const TAB_ADDR_FIELDS f = SplitTabAddr(fmt, addr);
    const auto& list = d.addrMap->Clusters(kind);
    // Channel, LUN, page and slot must all agree; an address that is right except for its slot
    // points at a neighbouring cluster and is not accepted.
    const bool found = std::any_of(list.begin(), list.end(), [&](const ADDR_MAP_CLST& c) {
        return c.logCh == f.ch && c.logLun == f.lun && c.linearPage == f.page && c.slot == f.slot;
    });
    EXPECT_TRUE(found) << where << ": address " << std::hex << addr << " of kind " << std::dec << kind;
}

// Array of `room` u32 at ofs: the non-empty entries decode to kind's clusters,
// and there are as many as the address map holds of the kind.
void CheckArray(const TableDrive& d, const std::vector<BYTE>& img, std::size_t ofs, std::size_t room, DWORD kind,
                const char* where) {
    const TAB_ADDR_FORMAT fmt = AddrFormat(d);
    std::size_t n = 0;
    // The whole room is scanned rather than stopping at the first empty entry, because cluster
    // numbers can have gaps between channels and leave unused positions between used ones.
    for (std::size_t i = 0; i < room; ++i) {
        const DWORD a = D(img, ofs + 4 * i);
        if (a == 0xFFFFFFFF) continue;
        ++n;
        ExpectPlaced(d, fmt, kind, a, where);
    }
    // Comparing the count as well catches a cluster that was placed but never entered in the
    // array, which decoding the stored addresses alone would not show.
    EXPECT_EQ(n, d.addrMap->Clusters(kind).size()) << where;
}

// The index-array clusters' contents point at the clusters they index.
void CheckIndexArrayClusters(const TableDrive& d) {
    // The cluster length is in 512-byte sectors, so 4 means 2 KB.
    const bool k2 = d.ext.tClstInfo.wTabClstDmaLen == 4;
    const TAB_ADDR_FORMAT fmt = AddrFormat(d);
    // In each pair the first kind's clusters hold the addresses of the second kind's: 14 points at
    // 11, 15 at 12 and 24 at 23.
    for (auto [arrayKind, kind] : {std::pair<DWORD, DWORD>{14, 11}, {15, 12}, {24, 23}}) {
        if (arrayKind == 24 && !k2) continue;  // no backup index with 1 KB clusters
        std::size_t n = 0;
        for (const ADDR_MAP_CLST& c : d.addrMap->Clusters(arrayKind))
            for (std::size_t o = 0; o + 4 <= c.data.size(); o += 4) {
                const DWORD a = D(c.data, o);
                if (a == 0xFFFFFFFF) continue;
                ++n;
                ExpectPlaced(d, fmt, kind, a, "index-array cluster");
            }
        EXPECT_EQ(n, d.addrMap->Clusters(kind).size()) << "kind " << arrayKind;
    }
}

// The distinct {logical channel, logical LUN, block group} of the clusters of
// the arrays, in the order the arrays are filled.
std::vector<std::tuple<BYTE, BYTE, WORD>> Tab2Blocks(const TableDrive& d, std::initializer_list<DWORD> kinds) {
    // A linear page counts through blocks of a power-of-two page count. With 2304 pages rounded up
    // to 4096 and two planes, linear page 3 x 4096 + 5 is in block 3, hence block group 1.
    const DWORD aligned = GetPowerOf2Ceil(d.flash->m_tFlashParam.wPageOfBlock);
    const DWORD P = d.flash->m_tFlashParam.byPlaneNum;
    std::vector<std::tuple<BYTE, BYTE, WORD>> out;
    for (DWORD k : kinds)
        for (const ADDR_MAP_CLST& c : d.addrMap->Clusters(k)) {
            const auto t = std::make_tuple(BYTE(c.logCh), BYTE(c.logLun), WORD(c.linearPage / aligned / P));
            // The linear search keeps the order of first appearance, which a sorted set would
            // lose; CheckTab2List compares the result position by position.
            if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
        }
    return out;
}

// Each 4-byte entry is a logical channel, a logical LUN and a 16-bit block group. The 40 entries
// take 160 bytes and the count byte follows directly, as in 0xFB4 + 0xA0 = 0x1054. Unused entries
// are zero, not 0xFF as in the address arrays.
void CheckTab2List(const std::vector<BYTE>& img, std::size_t ofs, std::size_t cntOfs,
                   const std::vector<std::tuple<BYTE, BYTE, WORD>>& expect) {
    ASSERT_EQ(img[cntOfs], expect.size());
    for (std::size_t i = 0; i < 40; ++i) {
        const std::size_t o = ofs + 4 * i;
        if (i < expect.size()) {
            EXPECT_EQ(img[o], std::get<0>(expect[i])) << i;
            EXPECT_EQ(img[o + 1], std::get<1>(expect[i])) << i;
            EXPECT_EQ(W(img, o + 2), std::get<2>(expect[i])) << i;
        } else {
            EXPECT_EQ(D(img, o), 0u) << i;
        }
    }
}

// Compares the super index with the drive it describes: the position of the index, then per
// channel the index block and its spare with their erase counts, and finally the copies placed on
// flash. It needs a finished build, since it reads the placed index clusters.
void CheckSuperIndex(const TableDrive& d, const CBuildTable& bt) {
    const std::vector<BYTE>& si = bt.SuperIndexImage();
    ASSERT_EQ(si.size(), 80u);
    EXPECT_EQ(D(si, 0), 0xAAAAAAAAu);
    EXPECT_EQ(D(si, 4), 6u);
    EXPECT_EQ(D(si, 8), 8u);
    EXPECT_EQ(si[12], 1);
    const auto& idx = d.addrMap->Clusters(TAB_KIND_INDEX);
    ASSERT_FALSE(idx.empty());
    BYTE chNum = 0, ce = 0, lun = 0;
    GetValidChCeLunNum(&d.slcInfo, chNum, ce, lun);
    const DWORD aligned = GetPowerOf2Ceil(d.flash->m_tFlashParam.wPageOfBlock);
    const DWORD P = d.flash->m_tFlashParam.byPlaneNum;
    // The modulo drops the block part, leaving the page within the block. Pages are counted across
    // channels, so with two channels page 1 of channel 0 gives 2.
    EXPECT_EQ(W(si, 16), chNum * (idx.back().linearPage % aligned) + idx.back().logCh);
    EXPECT_EQ(si[18], idx.front().logLun);
    for (BYTE c = 0; c < 4; ++c) {
        // Channels the drive lacks keep 0xFFFF as block number, for the index block and for the
        // spare.
        if (c >= chNum) {
            EXPECT_EQ(W(si, 24 + 2 * c), 0xFFFF);
            EXPECT_EQ(W(si, 44 + 2 * c), 0xFFFF);
            continue;
        }
        // The first small block holds the index, the second is the spare.
        const BYTE phy = GetPhyChNo(&d.slcInfo, c);
        // Both blocks are needed below, so a missing spare ends the check before it is indexed.
        ASSERT_EQ(d.run.Alloc().smallBlks.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            const STR_VIRTUAL_BIG_BLK& v = d.run.Alloc().smallBlks[k];
            // The spare carries the index kind as its state too, although the index clusters are
            // in the first block.
            EXPECT_EQ(v.state, TAB_KIND_INDEX);
            const auto e = std::find_if(v.entries.begin(), v.entries.begin() + v.phyBlkNum,
                                        [phy](const LUN_ENTRY& x) { return x.byCh == phy; });
            ASSERT_NE(e, v.entries.begin() + v.phyBlkNum);
            // The block is stored as a group number, hence the division by the plane count.
            // Numbers of the index block start at byte 24 and of the spare at 44, with erase
            // counts 8 bytes further on: channel 1 of the spare uses bytes 46 and 54.
            EXPECT_EQ(W(si, (k == 0 ? 24 : 44) + 2 * c), e->dwVal / P) << int(c);
            const CLunDevInfo* rec = GetLunDevInfo(&d.slcInfo, e->byCh, e->byCe, e->byLun);
            EXPECT_EQ(W(si, (k == 0 ? 32 : 52) + 2 * c), rec->blocks[e->dwVal].wWearCnt) << int(c);
        }
    }
    // One copy at the first usable page of every plane block of the super-index blocks.
    const auto& copies = d.addrMap->Clusters(TAB_KIND_SUPER_INDEX);
    // The list names one block per group, and every plane of that group gets its own copy.
    EXPECT_EQ(copies.size(), d.run.Zone().m_superIndexList.size() * P);
    for (const ADDR_MAP_CLST& c : copies) {
        EXPECT_EQ(c.slot, 0u);
        EXPECT_EQ(c.linearPage % aligned, 0u);
        EXPECT_EQ(c.data, si);
    }
}

// Fields both index layouts share, then the layout's own, read at their offsets.
void CheckIndex(const TableDrive& d, const CBuildTable& bt, ULONGLONG seq) {
    // Walks the index image from front to back. The common header comes first; the 1 KB layout
    // then has its own branch and returns early, while the 2 KB layout goes on with the table-zone
    // and data-zone counter records. The sequence number passed in is compared within the 2 KB
    // layout.
    const std::vector<BYTE>& img = bt.IndexImage();
    const bool k2 = d.ext.tClstInfo.wTabClstDmaLen == 4;
    ASSERT_EQ(img.size(), k2 ? 0x8000u : 0x4000u);
    EXPECT_EQ(D(img, 0), 0xBBBBBBBBu);
    EXPECT_EQ(D(img, 4), 1u);
    const DWORD luns = static_cast<DWORD>(GetValidChCeLunList(&d.slcInfo).size());
    // The code is twice the number of LUNs, so 8 LUNs give 16, except that 16 LUNs give 20 and not
    // 32.
    const BYTE lunCode = luns == 16 ? 20 : static_cast<BYTE>(2 * luns);
    const DWORD P = d.flash->m_tFlashParam.byPlaneNum;
    const DWORD slc = d.flash->m_tFlashParam.wSlcPageOfBlock;
    auto words = [&](std::size_t o, std::size_t n, WORD v) {
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(W(img, o + 2 * i), v) << std::hex << o + 2 * i;
    };
    auto zeros = [&](std::size_t o, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(img[o + i], 0) << std::hex << o + i;
    };
    if (!k2) {
        // The three arrays adjoin: 0x1EC8 + 64 x 4 = 0x1FC8, + 16 x 4 = 0x2008, and + 576 x 4 =
        // 0x2908, where the untouched 0xFF range begins. Changing the room of one array moves
        // everything after it.
        CheckArray(d, img, 0x1EC8, 64, TAB_KIND_CS_INDEX, "1K CS index");
        CheckArray(d, img, 0x1FC8, 16, TAB_KIND_WEAR_INDEX, "1K wear index");
        CheckArray(d, img, 0x2008, 576, TAB_KIND_BITMAP, "1K bitmap");
        for (std::size_t o = 0x2908; o < 0x2B08; ++o) ASSERT_EQ(img[o], 0xFF) << std::hex << o;
        words(0x2B08, 16, 0xFFFF);
        words(0x2B28, 16, 0);
        words(0x2B48, 16, 0xFFFF);
        EXPECT_EQ(D(img, 0x2BB8), 0u);
        EXPECT_EQ(W(img, 0x2BBC), 0);
        EXPECT_EQ(img[0x2BBE], 0);
        // The kinds are listed in the order their arrays are filled, because that order decides
        // each block's place in the list.
        const auto blks = Tab2Blocks(d, {14, 15, 13});
        CheckTab2List(img, 0x2BC4, 0x2C64, blks);
        EXPECT_EQ(img[0x2C65], lunCode);
        EXPECT_EQ(W(img, 0x2C66), 0);
        for (std::size_t i = 0; i < 40; ++i) {
            WORD ec = 0;
            if (i < blks.size()) {
                // The list holds logical numbers while the device record is addressed physically,
                // so channel and LUN are converted first. The group's erase count is that of its
                // first plane's block.
                const auto [c, u, grp] = blks[i];
                BYTE ce = 0, lun = 0;
                LogToPhyLunNo(&d.slcInfo, c, u, ce, lun);
                ec = GetLunDevInfo(&d.slcInfo, GetPhyChNo(&d.slcInfo, c), ce, lun)->blocks[grp * P].wWearCnt;
            }
            EXPECT_EQ(W(img, 0x2C68 + 2 * i), ec) << i;
        }
        zeros(0x2CB8, 128);
        EXPECT_EQ(W(img, 0x2EF0), 0);
        EXPECT_EQ(W(img, 0x3018), 0);
        EXPECT_EQ(img[0x301A], 1);
        return;
    }
    // Most of these arrays adjoin as well: 0x808 + 48 x 4 = 0x8C8, 0x8E8 + 2 x 4 = 0x8F0, 0x8F0 +
    // 320 x 4 = 0xDF0 and 0xDF0 + 32 x 4 = 0xE70.
    CheckArray(d, img, 0x808, 48, TAB_KIND_CS_INDEX, "2K CS index");
    CheckArray(d, img, 0x8C8, 1, TAB_KIND_WEAR_INDEX, "2K wear index");
    CheckArray(d, img, 0x8E8, 2, TAB_KIND_TZ_WEAR_BACKUP_INDEX, "2K table-zone wear backup index");
    CheckArray(d, img, 0x8F0, 320, TAB_KIND_BITMAP, "2K bitmap");
    CheckArray(d, img, 0xDF0, 32, TAB_KIND_TZ_WEAR, "2K table-zone wear");
    CheckArray(d, img, 0xE70, 32, TAB_KIND_DZ_WEAR_BACKUP, "2K data-zone wear backup");
    words(0xEF8, 16, 0xFFFF);
    words(0xF18, 16, 0);
    words(0xF38, 16, 0xFFFF);
    EXPECT_EQ(D(img, 0xFA8), 0u);
    EXPECT_EQ(D(img, 0xFAC), 0u);
    EXPECT_EQ(img[0xFB0], 1);
    EXPECT_EQ(W(img, 0xFB2), P * slc);
    CheckTab2List(img, 0xFB4, 0x1054, Tab2Blocks(d, {14, 15, 24, 13, 16, 22}));
    EXPECT_EQ(img[0x1055], lunCode);
    EXPECT_EQ(W(img, 0x1056), 0);
    zeros(0x1058, 80);
    EXPECT_EQ(W(img, 0x10A8), 0);
    // Super-index erase counts: (channel x 4 + LUN) x 4 + the block's rank in its LUN.
    std::map<std::size_t, WORD> ec;
    std::map<int, int> rank;
    for (const LUN_ENTRY& e : d.run.Zone().m_superIndexList) {
        const int slot = GetLogChNo(&d.slcInfo, e.byCh) * 4 + PhyToLogLunNo(&d.slcInfo, e.byCh, e.byCe, e.byLun);
        // Four places are kept per LUN slot, and the rank counts up in list order. The second
        // block of channel 1, LUN 1 has slot 5 and lands at 5 x 4 + 1 = 21, which is byte 0x112C +
        // 42 = 0x1156.
        ec[slot * 4 + rank[slot]++] = GetLunDevInfo(&d.slcInfo, e.byCh, e.byCe, e.byLun)->blocks[e.dwVal].wWearCnt;
    }
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(W(img, 0x112C + 2 * i), ec.count(i) ? ec[i] : 0) << i;
    EXPECT_EQ(W(img, 0x1364), 0);
    EXPECT_EQ(W(img, 0x148C), 0);
    EXPECT_EQ(img[0x148E], 1);
    EXPECT_EQ(D(img, 0x1498), 0u);
    EXPECT_EQ(D(img, 0x149C), 0u);
    // This field is 64 bits wide, so a carry out of the low 32 bits has to show up here.
    EXPECT_EQ(LeLoad64(img.data(), 0x14A0), seq);

    // Table-zone counter record.
    const std::size_t tz = 0x14A8;
    EXPECT_EQ(D(img, tz), 0xDDDDDDDDu);
    words(tz + 8, 16, 0xFFFF);
    words(tz + 40, 16, 0);
    words(tz + 72, 16, 0xFFFF);
    EXPECT_EQ(D(img, tz + 184), 0u);
    EXPECT_EQ(D(img, tz + 1732), 2048u);
    EXPECT_EQ(img[tz + 1800], 0);
    EXPECT_EQ(W(img, tz + 1801), 0);
    // The tail keeps its 0xFF filling apart from the single zero byte at 1868.
    for (std::size_t o = 1804; o < 1872; ++o) EXPECT_EQ(img[tz + o], o == 1868 ? 0 : 0xFF) << o;
    const _STR_FAE_SET& fae = d.set.fae;
    // Shared by all LUNs of the loop, so that a block handed out twice, within an entry or across
    // entries, makes the insert fail. The slot is part of the key because each LUN numbers its
    // blocks from zero.
    std::set<std::pair<DWORD, DWORD>> tzBlocks;
    for (const _STR_CH_CE_LUN& l : GetValidChCeLunList(&d.slcInfo)) {
        const DWORD slot = GetLogChNo(&d.slcInfo, l.byCh) * 4 + PhyToLogLunNo(&d.slcInfo, l.byCh, l.byCe, l.byLun);
        // Entries are 88 bytes, one per slot of channel x 4 + LUN. The counts come first, block
        // groups start at byte 4 and their erase counts at byte 44, which leaves room for (44 - 4)
        // / 2 = 20 groups.
        const std::size_t e = tz + 196 + 88 * slot;
        EXPECT_EQ(img[e], fae.ALG_FREE_BLK_CNT_MAX);
        EXPECT_EQ(img[e + 1], fae.ALG_WASTE_BLK_CNT_MAX);
        EXPECT_EQ(img[e + 3], fae.ALG_FREE_BLK_CNT_MAX + fae.ALG_WASTE_BLK_CNT_MAX);
        const ZONE_RANGE& r = d.run.Zone().m_tabRange[ZoneSlot(l.byCh, l.byCe, l.byLun)];
        const CLunDevInfo* rec = GetLunDevInfo(&d.slcInfo, l.byCh, l.byCe, l.byLun);
        for (std::size_t i = 0; i < img[e]; ++i) {
            // Groups are stored, but zone ranges and device records use plain block numbers, so
            // the value is multiplied by the plane count before either is consulted.
            const DWORD blk = W(img, e + 4 + 2 * i) * P;
            EXPECT_TRUE(blk >= r.first && blk <= r.last) << blk;
            EXPECT_TRUE(tzBlocks.insert({slot, blk}).second) << "table-zone block twice: " << blk;
            EXPECT_EQ(W(img, e + 44 + 2 * i), rec->blocks[blk].wWearCnt);
        }
    }

    // Data-zone counter record.
    const std::size_t dz = 0x1BF8;
    EXPECT_EQ(D(img, dz), 0xCCCCCCCCu);
    EXPECT_EQ(D(img, dz + 4), 0u);
    for (std::size_t i = 0; i < 144; ++i) {
        EXPECT_EQ(D(img, dz + 0x20 + 4 * i), 0xFFFFFFFFu);
        EXPECT_EQ(W(img, dz + 0x260 + 2 * i), 0);
        // Read as bytes this is 0xFF followed by 0, since the word is little-endian.
        EXPECT_EQ(W(img, dz + 0x4A0 + 2 * i), 0x00FF);
    }
    EXPECT_EQ(W(img, dz + 0x654), 0x00FF);
    // 1536 + 8192 bytes is 0x2600, so the zeros run right up to 0x2E60, where the 32-byte records
    // checked below begin.
    zeros(dz + 0x860, 1536 + 8192);
    BYTE chNum = 0, ceNum = 0, lunNum = 0;
    GetValidChCeLunNum(&d.slcInfo, chNum, ceNum, lunNum);
    const DWORD sp = d.flash->m_tFlashParam.bySectorOfPage;
    // G is the number of LUN rows needed to reach 128 KB, rounded up and capped at the LUNs per
    // channel. Four planes of 32 sectors on two channels make exactly 128 KB, so G is 1; with one
    // channel it would be 2.
    const DWORD G = std::min<DWORD>((0x20000 + P * sp * chNum * 512 - 1) / (P * sp * chNum * 512), ceNum * lunNum);
    for (std::size_t k = 0; k < 9; ++k) {
        const std::size_t o = dz + 0x2E60 + 32 * k;
        EXPECT_EQ(D(img, o), 0xFFFFFFFFu);
        EXPECT_EQ(D(img, o + 4), 0xFFFFFFFFu);
        EXPECT_EQ(img[o + 8], 0xFF);
        EXPECT_EQ(img[o + 0x15], 0xFF);
        // For k below 5 this subtraction wraps around, which does no harm because the next line
        // picks 0 for those records without using g.
        const std::size_t g = k - 5;
        // Records from the sixth on start G rows apart. Past the last full set the factor is 0xFF,
        // and the product is cut to a byte: with two LUNs per CE, 0xFF x 2 = 0x1FE is stored as
        // 0xFE.
        const BYTE row = k < 5 ? 0 : static_cast<BYTE>((g < ceNum * lunNum / G ? g * G : 0xFF) * lunNum);
        EXPECT_EQ(img[o + 0x17], row) << k;
    }
    for (std::size_t i = 0; i < 72; ++i) EXPECT_EQ(img[dz + 0x3094 + i], 0xFF);
    for (std::size_t i = 0; i < 144; ++i) EXPECT_EQ(D(img, dz + 0x30DC + 4 * i), 0xFFFFFFFFu);
    for (BYTE c = 0; c < 4; ++c)
        for (BYTE u = 0; u < 4; ++u)
            EXPECT_EQ(W(img, dz + 0x339C + 2 * (c * 4 + u)), bt.OutsideCacheCnt(c, u));
    words(dz + 0x393C, 16, 0xFFFF);
    words(dz + 0x397C, 16, 0xFFFF);
    EXPECT_EQ(img[dz + 0x39F4], 1);
    EXPECT_EQ(W(img, dz + 0x39F6), P * slc);
    for (const _STR_CH_CE_LUN& l : GetValidChCeLunList(&d.slcInfo)) {
        const DWORD slot = GetLogChNo(&d.slcInfo, l.byCh) * 4 + PhyToLogLunNo(&d.slcInfo, l.byCh, l.byCe, l.byLun);
        const ZONE_RANGE& cache = d.run.Zone().m_cacheRange[ZoneSlot(l.byCh, l.byCe, l.byLun)];
        // Data-zone erase counts come from the TLC device record, whereas the table-zone entries
        // above used the SLC one.
        const CLunDevInfo* tlc = GetLunDevInfo(&d.tlcInfo, l.byCh, l.byCe, l.byLun);
        const std::size_t e = dz + 0x33BC + 88 * slot;
        // One free block is enough when the cache exit threshold is at least 1; with a threshold
        // of 0 the entry may be empty.
        ASSERT_GE(img[e], fae.DZ_CACHE_EXIT_RECY_FREE_BLK_TH < 1 ? 0 : 1);
        for (std::size_t i = 0; i < img[e]; ++i) {
            const DWORD blk = W(img, e + 4 + 2 * i) * P;
            EXPECT_TRUE(blk >= cache.first && blk <= cache.last) << blk;
            EXPECT_EQ(W(img, e + 44 + 2 * i), tlc->blocks[blk].wWearCnt);
        }
        // Reserved-list blocks carry bit 15, and bit 14 for their zone flag bit 3.
        const std::size_t r = dz + 0x39F8 + 88 * slot;
        // Unlike the cache entries, these must hold at least as many free blocks as the TLC exit
        // threshold asks for.
        ASSERT_GE(img[r], fae.DZ_TLC_EXIT_RECY_FREE_BLK_TH);
        for (std::size_t i = 0; i < img[r]; ++i) {
            const DWORD blk = W(img, r + 4 + 2 * i) * P;
            const LUN_ENTRY le{l.byCh, l.byCe, l.byLun, blk};
            EXPECT_NE(std::find(d.run.Zone().m_reservedList.begin(), d.run.Zone().m_reservedList.end(), le),
                      d.run.Zone().m_reservedList.end());
            EXPECT_EQ(W(img, r + 44 + 2 * i), tlc->blocks[blk].wWearCnt | 0xC000);
        }
    }
    words(dz + 0x3F78, 16, 0xFFFF);
    words(dz + 0x3FB8, 16, 0xFFFF);
    // 0x402F is an odd offset, so the field is unaligned and has to be read byte by byte.
    EXPECT_EQ(W(img, dz + 0x402F), 0x0102);
    EXPECT_EQ(W(img, dz + 0x4032), P * d.ext.wAlgUsePageOfBlk);
    EXPECT_EQ(D(img, dz + 0x40B4), 2048u);
    EXPECT_EQ(D(img, dz + 0x4138), 256u);
    EXPECT_EQ(img[dz + 0x417C], 0);
    EXPECT_EQ(W(img, dz + 0x417D), 0);
    for (std::size_t o = 0x4180; o < 0x41C4; ++o) EXPECT_EQ(img[dz + o], o == 0x41C0 ? 0 : 0xFF) << std::hex << o;

    // Runtime fields and the closing word.
    const std::set<std::size_t> keep{0x7DCA, 0x7DCB, 0x7DE1, 0x7DE5, 0x7DE6, 0x7DE7};
    for (std::size_t o = 0x7DA8; o < 0x7F04; ++o) {
        BYTE expect = 0;
        // The range is zero apart from the single bytes in keep and two runs, 0x7DDC to 0x7DDF and
        // 0x7EB4 to 0x7ED3, which stay 0xFF. The loop ends exactly where the closing word starts.
        if (keep.count(o) || (o >= 0x7EB4 && o <= 0x7ED3) || (o >= 0x7DDC && o < 0x7DE0)) expect = 0xFF;
        EXPECT_EQ(img[o], expect) << std::hex << o;
    }
    EXPECT_EQ(D(img, 0x7F04), 0xFEDCBA98u);
}

// The build's index, super index and cluster listing against the files under
// tests/data/tables/<name>/ (tests/support/GoldenFiles.h).
void CheckGolden(const std::string& name, const CBuildTable& bt, const std::string& listing) {
    const std::string dir = "tables/" + name + "/";
    testsupport::CheckGoldenFile(dir + "OriginalIndex.bin",
                                 std::string(bt.IndexImage().begin(), bt.IndexImage().end()));
    testsupport::CheckGoldenFile(dir + "OriginalSuperIndex.bin",
                                 std::string(bt.SuperIndexImage().begin(), bt.SuperIndexImage().end()));
    testsupport::CheckGoldenFile(dir + "clusters.txt", listing);
}

// The whole build, then every check above and the table-1 and table-2 placement.
void CheckBuild(TableDrive& d, CBuildTable& bt, ULONGLONG seq) {
    CheckIndex(d, bt, seq);
    CheckSuperIndex(d, bt);
    CheckIndexArrayClusters(d);
    // The index clusters hold the image, in order.
    const auto& idx = d.addrMap->Clusters(TAB_KIND_INDEX);
    const std::size_t clst = d.ext.tClstInfo.wTabClstDmaLen * 512u;
    // Both layouts come to 16 clusters: 0x8000 / 2048 and 0x4000 / 1024.
    ASSERT_EQ(idx.size(), bt.IndexImage().size() / clst);
    for (std::size_t i = 0; i < idx.size(); ++i) {
        // Consecutive tags give the order of the pieces, so cluster i must carry both number i and
        // the i-th slice of the image.
        EXPECT_EQ(GetTabClstTag(idx[i].userData), 0x40000000u + i);
        EXPECT_TRUE(std::equal(idx[i].data.begin(), idx[i].data.end(), bt.IndexImage().begin() + i * clst));
    }
    // Tags of each kind: its base plus a number, distinct within the kind.
    for (DWORD kind : {11u, 12u, 13u, 14u, 15u, 16u, 22u, 23u, 24u}) {
        const auto base = GetTabTagBase(kind, d.ext.tClstInfo.wTabClstDmaLen);
        std::set<DWORD> tags;
        for (const ADDR_MAP_CLST& c : d.addrMap->Clusters(kind)) {
            const DWORD tag = GetTabClstTag(c.userData);
            EXPECT_GE(tag, *base) << kind;
            // A repeated tag within a kind would make two clusters claim the same piece of a
            // table.
            EXPECT_TRUE(tags.insert(tag).second) << "kind " << kind << " tag " << std::hex << tag;
        }
    }
    // The wear backup copies carry the wear clusters' bytes.
    const auto& wear = d.addrMap->Clusters(TAB_KIND_WEAR);
    const auto& backup = d.addrMap->Clusters(TAB_KIND_DZ_WEAR_BACKUP);
    // The sizes are asserted first because the loop below indexes both lists with the same i.
    ASSERT_EQ(wear.size(), backup.size());
    for (std::size_t i = 0; i < wear.size(); ++i) EXPECT_EQ(wear[i].data, backup[i].data);
    std::vector<TAB_MAP> maps;
    std::string why;
    // Finally the placed clusters have to convert into a table map; a refusal gives its reason in
    // why.
    EXPECT_TRUE(d.addrMap->BuildTabMap(maps, &why)) << why;
}

TEST_F(BuildTableTest, OneKbClustersOnTheSmallestDrive) {
    auto d = Drive("B17A-1x1x1x2", 2);
    CBuildTable bt(d->Input(log.get()));
    ASSERT_TRUE(bt.BuildTable(0x10, 0)) << bt.GetFirstErrorCode() << LogText();
    EXPECT_EQ(bt.GetFirstErrorCode(), 0);
    // The CS index of 2-sector clusters starts at 0x20000000 + 1968, at position 0.
    const auto& csIdx = d->addrMap->Clusters(TAB_KIND_CS_INDEX);
    ASSERT_FALSE(csIdx.empty());
    EXPECT_EQ(GetTabClstTag(csIdx.front().userData), 0x20000000u + 1968);
    EXPECT_NE(D(bt.IndexImage(), 0x1EC8), 0xFFFFFFFFu);
    const std::string listing = testsupport::ListPlacedClusters(*d->addrMap);
    CheckBuild(*d, bt, 0x12);
    // The stored files are compared only if the checks above held, so a broken rule is reported by
    // itself and not buried under a byte difference.
    if (!HasFailure()) CheckGolden("B17A-1x1x1x2-1k", bt, listing);
    // A 1 KB index has no data-zone counter record.
    std::vector<LUN_ENTRY> erase;
    bt.CollectEraseBlkList(erase);
    EXPECT_TRUE(erase.empty());
}

TEST_F(BuildTableTest, TwoKbClustersOnAFourPlaneDrive) {
    auto d = Drive("N18A-2x2x2x4", 4, 512);
    CBuildTable bt(d->Input(log.get()));
    // The low half is all ones, so the stored number must carry into the high half: 0x7FFFFFFFF
    // becomes 0x800000000. Builds started from 0, 0 elsewhere store 0.
    ASSERT_TRUE(bt.BuildTable(0xFFFFFFFF, 0x7)) << bt.GetFirstErrorCode() << LogText();
    const std::string listing = testsupport::ListPlacedClusters(*d->addrMap);
    CheckBuild(*d, bt, 0x800000000ull);
    if (!HasFailure()) CheckGolden("N18A-2x2x2x4-512-2k", bt, listing);
    // The erase list is the cache-zone entries' free blocks as stored.
    std::vector<LUN_ENTRY> erase;
    bt.CollectEraseBlkList(erase);
    std::size_t expect = 0;
    for (const _STR_CH_CE_LUN& l : GetValidChCeLunList(&d->slcInfo)) {
        const DWORD slot = GetLogChNo(&d->slcInfo, l.byCh) * 4 + PhyToLogLunNo(&d->slcInfo, l.byCh, l.byCe, l.byLun);
        const std::size_t e = 0x1BF8 + 0x33BC + 88 * slot;
        for (std::size_t i = 0; i < bt.IndexImage()[e]; ++i, ++expect) {
            ASSERT_LT(expect, erase.size());
            // The list carries the group number just as the index stores it, without multiplying
            // by the plane count, so it is not a plain block number like those in the zone lists.
            EXPECT_EQ(erase[expect], (LUN_ENTRY{l.byCh, l.byCe, l.byLun, W(bt.IndexImage(), e + 4 + 2 * i)}));
        }
    }
    EXPECT_EQ(erase.size(), expect);
    // Without this, an empty list on both sides would pass the comparison unnoticed.
    EXPECT_GT(expect, 0u);
}

// Bit i of a bit table whose clusters are numbered from base.
bool TableBit(const TableDrive& d, DWORD kind, ULONGLONG i) {
    // A sector holds 512 x 8 = 4096 bits. In a 1 KB cluster of 8192 bits, bit 10000 is in cluster
    // 1 at bit 1808, which is byte 226, bit 0.
    const DWORD bits = d.ext.tClstInfo.wTabClstDmaLen * 4096u;
    const DWORD tag = *GetTabTagBase(kind, d.ext.tClstInfo.wTabClstDmaLen) + static_cast<DWORD>(i / bits);
    for (const ADDR_MAP_CLST& c : d.addrMap->Clusters(kind))
        if (GetTabClstTag(c.userData) == tag) return (c.data.at(i % bits / 8) >> (i % 8)) & 1;
    // The failure is recorded here because the false returned next would satisfy a caller that
    // expects a clear bit.
    ADD_FAILURE() << "no cluster " << std::hex << tag;
    return false;
}

TEST_F(BuildTableTest, WearAndCsTablesOfOneLun) {
    auto d = Drive("B17A-1x1x1x2", 2);
    CLunDevInfo* tlc = GetLunDevInfo(&d->tlcInfo, 0, 0, 0);
    const CZone& z = d->run.Zone();
    const ZONE_RANGE& cache = z.m_cacheRange[0];
    const auto& flags = z.m_zoneFlags[0];
    const DWORD P = 2, NB = d->flash->m_tFlashParam.wTotalBlock;
    // A group counts as good only when none of its plane blocks is unusable or reserved; one bad
    // plane rules out the whole group.
    auto good = [&](DWORD grp) {
        for (DWORD b = grp; b < grp + P; ++b)
            if ((flags[b] & ZF_UNUSABLE) || z.IsReservedBlk(0, 0, 0, b)) return false;
        return true;
    };
    // An erase count above 14 bits on a group outside the cache zone.
    DWORD high = 0;
    // Searches down from the last group. Stopping before group 0 also keeps the unsigned counter
    // from wrapping below zero.
    for (DWORD g = NB - P; g > 0; g -= P)
        if (good(g) && (cache.Empty() || g > cache.last)) {
            high = g;
            break;
        }
    ASSERT_NE(high, 0u);
    // Set after planning, so the zones are already fixed, and before the build that reads it. Bit
    // 14 lies outside the 14-bit count: 0x4005 is reduced to 5, and the two top bits for a group
    // outside the cache make it 0xC005.
    tlc->blocks[high].wWearCnt = 0x4005;
    CBuildTable bt(d->Input(log.get()));
    ASSERT_TRUE(bt.BuildTable(0, 0)) << LogText();

    const auto& wear = d->addrMap->Clusters(TAB_KIND_WEAR);
    // Each group takes a 16-bit entry, so a 1 KB cluster covers 512 groups; adding 511 rounds up
    // for a partly filled last cluster.
    ASSERT_EQ(wear.size(), (NB / P + 511) / 512);
    EXPECT_TRUE(wear[0].data.size() == 1024);
    std::size_t bad = 0;
    for (DWORD g = 0; g < NB / P; ++g) {
        const WORD w = W(wear[g / 512].data, 2 * (g % 512));
        const DWORD grp = g * P;
        const bool hasFactoryBad = (flags[grp] & ZF_UNUSABLE) || (flags[grp + 1] & ZF_UNUSABLE);
        // A single unusable plane block marks the entire group, and its wear entry becomes 0xFFFF
        // instead of an erase count.
        if (hasFactoryBad) {
            EXPECT_EQ(w, 0xFFFF) << grp;
            ++bad;
            // The CS bits: PAGE_OF_BLOCK x 4 ones per plane block, then zeros.
            const ULONGLONG B = 4096 * 4, ones = 2304 * 4;
            // Every block owns 16384 bits, of which the first 9216 are ones. For block 3 they run
            // from bit 49152 to 58367, so the checks hit the first one, the last one and the zero
            // right after.
            for (DWORD p = 0; p < P; ++p) {
                const ULONGLONG at = ULONGLONG{grp + p} * B;
                EXPECT_TRUE(TableBit(*d, TAB_KIND_CS, at)) << grp;
                EXPECT_TRUE(TableBit(*d, TAB_KIND_CS, at + ones - 1)) << grp;
                EXPECT_FALSE(TableBit(*d, TAB_KIND_CS, at + ones)) << grp;
            }
            continue;
        }
        // Groups with reserved blocks are passed over here; their entries are not compared with
        // this formula.
        if (!good(grp)) continue;
        EXPECT_FALSE(TableBit(*d, TAB_KIND_CS, ULONGLONG{grp} * 4096 * 4)) << grp;
        const bool inCache = !cache.Empty() && grp >= cache.first && grp <= cache.last;
        // Only 14 bits are left for the count because the top two mark a group outside the cache
        // zone.
        const WORD expect = static_cast<WORD>((tlc->blocks[grp].wWearCnt & 0x3FFF) | (inCache ? 0 : 0xC000));
        EXPECT_EQ(w, expect) << grp;
    }
    EXPECT_GT(bad, 0u);
    EXPECT_EQ(W(wear[high / P / 512].data, 2 * (high / P % 512)), 0xC005);
}

TEST_F(BuildTableTest, CsClusterNumbersStepTwoLunsPerChannelOfOne) {
    testsupport::ExampleDrive two = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    two.channels = 2;
    auto d = std::make_unique<TableDrive>(two, 18, 4, 512);
    ASSERT_TRUE(d->Plan(*mcu, root.Host())) << d->run.code << " " << d->run.zoneCode;
    CBuildTable bt(d->Input(log.get()));
    ASSERT_TRUE(bt.BuildTable(0, 0)) << LogText();
    // L = 16384 bits a block x 512 blocks / 16384 bits a cluster; one LUN per
    // channel counts as two.
    const DWORD L = 512, base = 0x10040000;
    std::set<DWORD> numbers;
    // Subtracting the base leaves plain cluster numbers, and the set sorts them, so the first, the
    // last and the gap between channels can be read off directly.
    for (const ADDR_MAP_CLST& c : d->addrMap->Clusters(TAB_KIND_CS)) numbers.insert(GetTabClstTag(c.userData) - base);
    ASSERT_EQ(numbers.size(), 2 * L);
    EXPECT_EQ(*numbers.begin(), 0u);
    // Channel 0 uses numbers 0 to 511. The next number in use is 1024, because 512 to 1023 are set
    // aside for a second LUN the channel does not have; channel 1 therefore ends at 1535.
    EXPECT_EQ(*numbers.lower_bound(L), 2 * L);  // channel 1 starts at 2 x L
    EXPECT_EQ(*numbers.rbegin(), 3 * L - 1);
    CheckBuild(*d, bt, 0);
}

// The super index's last-index-page field is taken from the last index
// cluster. In the plain fixtures every index cluster lands on page 0 of
// channel 0, so the first cluster would give the same value; here weak
// pages push the second half of the index elsewhere, and the field is
// checked against the rule worked out by hand: channels x (page in block)
// + logical channel of the last cluster.
TEST_F(BuildTableTest, SuperIndexLastPageComesFromTheLastIndexCluster) {
    struct Case {
        const char* what;
        std::vector<std::pair<BYTE, DWORD>> weakPage0;  // {physical channel, plane} of the index block
        DWORD lastPage;                                 // page in block of the last index cluster
        BYTE lastCh;
        WORD field;
    };
    // 2 KB clusters on 16 KB pages: 8 to a page, 16 in the index. The index
    // fills page 0 of each channel's plane blocks, then page 1.
    const Case cases[] = {
        {"plane 1 of channel 0 weak: second half on channel 1", {{0, 1}}, 0, 1, 2 * 0 + 1},
        {"page 0 weak but on channel 0 plane 0: second half on page 1", {{0, 1}, {1, 0}, {1, 1}}, 1, 0, 2 * 1 + 0},
    };
    testsupport::ExampleDrive two = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    two.channels = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = std::make_unique<TableDrive>(two, 18, 4, 512);
        ASSERT_TRUE(d->Plan(*mcu, root.Host())) << d->run.code << " " << d->run.zoneCode;
        ASSERT_FALSE(d->run.Alloc().smallBlks.empty());
        const STR_VIRTUAL_BIG_BLK& v = d->run.Alloc().smallBlks.front();
        const DWORD slc = d->flash->m_tFlashParam.wSlcPageOfBlock;
        for (const auto& [ch, plane] : c.weakPage0) {
            const auto e = std::find_if(v.entries.begin(), v.entries.begin() + v.phyBlkNum,
                                        [ch = ch](const LUN_ENTRY& x) { return x.byCh == ch; });
            ASSERT_NE(e, v.entries.begin() + v.phyBlkNum);
            _STR_BLK_ENTRY& blk = GetLunDevInfo(&d->slcInfo, e->byCh, e->byCe, e->byLun)->blocks[e->dwVal + plane];
            // Giving the block page levels makes them decide page by page, so only page 0 becomes
            // too weak. This happens after planning, so the choice of index block is not affected,
            // only where its clusters land.
            blk.pageStatus.assign(slc, 0);
            blk.pageStatus[0] = 0xFF;
        }
        CBuildTable bt(d->Input(log.get()));
        ASSERT_TRUE(bt.BuildTable(0, 0)) << LogText();
        const auto& idx = d->addrMap->Clusters(TAB_KIND_INDEX);
        ASSERT_EQ(idx.size(), 16u);
        const DWORD aligned = 4096;  // 2304 pages a block, rounded up to a power of two
        EXPECT_EQ(idx.front().linearPage % aligned, 0u);
        EXPECT_EQ(idx.front().logCh, 0u);
        // The first half of the index stays on page 0 of channel 0 in both cases, which is why
        // only the back cluster can tell them apart.
        EXPECT_EQ(idx.back().linearPage % aligned, c.lastPage);
        EXPECT_EQ(idx.back().logCh, c.lastCh);
        EXPECT_EQ(W(bt.SuperIndexImage(), 16), c.field);
        CheckBuild(*d, bt, 0);
    }
}

TEST_F(BuildTableTest, WithoutCsAndBitmap) {
    auto d = Drive("B17A-1x1x1x2", 4, 512);
    // Has to be switched off before the build. CheckBuild still applies afterwards, since its
    // array checks expect as many addresses as there are placed clusters, here none.
    d->set.bBuildCsBs = false;
    CBuildTable bt(d->Input(log.get()));
    ASSERT_TRUE(bt.BuildTable(0, 0)) << LogText();
    EXPECT_TRUE(d->addrMap->Clusters(TAB_KIND_CS).empty());
    EXPECT_TRUE(d->addrMap->Clusters(TAB_KIND_BITMAP).empty());
    EXPECT_TRUE(d->addrMap->Clusters(TAB_KIND_CS_INDEX).empty());
    EXPECT_FALSE(d->addrMap->Clusters(TAB_KIND_WEAR).empty());
    EXPECT_FALSE(d->addrMap->Clusters(TAB_KIND_TZ_WEAR_BACKUP).empty());
    for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(D(bt.IndexImage(), 0x808 + 4 * i), 0xFFFFFFFFu) << i;
    CheckBuild(*d, bt, 0);
}

TEST_F(BuildTableTest, RefusalsRecordTheirStepCode) {
    struct Case {
        const char* what;
        std::function<void(TableDrive&)> change;
        WORD code;
        const char* logText;
    };
    // Each change is made after a successful plan, so the refusal comes from the builder. Losing
    // all blocks or just one fails at different steps: no big block gives 15 and a single one 19,
    // no small block gives 20 and a missing spare 21.
    const Case cases[] = {
        {"8-sector table clusters", [](TableDrive& d) { d.ext.tClstInfo.wTabClstDmaLen = 8; }, 20,
         "BuildIndexTable fail"},
        {"13 free blocks per entry", [](TableDrive& d) { d.set.fae.ALG_FREE_BLK_CNT_MAX = 13; }, 20,
         "ALG_FREE_BLK_CNT_MAX = 13"},
        {"9 waste blocks per entry", [](TableDrive& d) { d.set.fae.ALG_WASTE_BLK_CNT_MAX = 9; }, 20,
         "ALG_WASTE_BLK_CNT_MAX = 9"},
        {"more table-zone blocks asked than there are",
         [](TableDrive& d) { d.set.fae.ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH = 200; }, 20,
         "below ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH 200"},
        {"no big block", [](TableDrive& d) { d.run.Alloc().bigBlks.clear(); }, 15, "GetABigBlk Fail, phyBlkNum = 0"},
        {"one big block only", [](TableDrive& d) { d.run.Alloc().bigBlks.resize(1); }, 19,
         "FindAddrFormBigBlkForTable2 fail"},
        {"no small block", [](TableDrive& d) { d.run.Alloc().smallBlks.clear(); }, 20, "GetSmallBlk fail"},
        {"no spare small block", [](TableDrive& d) { d.run.Alloc().smallBlks.resize(1); }, 21, "GetSmallBlk fail"},
        {"no code manager for the VMC tables", [](TableDrive& d) { d.noCodeManager = true; }, 0, "no code manager"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate log per case keeps the message of an earlier case from satisfying the text
        // search. The number is the case's index, found by pointer distance, so c must stay a
        // reference into the array.
        log = std::make_unique<CLogManage>(std::string("bt") + std::to_string(&c - cases));
        auto d = Drive("N18A-2x2x2x4", 4, 512);
        c.change(*d);
        CBuildTable bt(d->Input(log.get()));
        EXPECT_FALSE(bt.BuildTable(0, 0));
        // The last case expects 0: a missing code manager stops the build without recording a step
        // code, so the return value has to be checked too.
        EXPECT_EQ(bt.GetFirstErrorCode(), c.code);
        const std::string text = root.ReadFile("UI_3/log/bt" + std::to_string(&c - cases) + "/debuglog.txt");
        EXPECT_NE(text.find(c.logText), std::string::npos) << text;
    }
}

TEST_F(BuildTableTest, DumpsForSimulatedDrivesOnly) {
    for (BYTE mpType : {6, 5, 0}) {
        SCOPED_TRACE(int(mpType));
        auto d = Drive("B17A-1x1x1x2", 4, 512);
        const std::string folder = root.Host() + "/LastData" + std::to_string(mpType);
        // The folder is created for every mpType, so the missing files in the last round come from
        // the type and not from a missing folder.
        ASSERT_TRUE(PublicW32::CreateMultiDir(folder));
        d->set.mpType = mpType;
        d->set.udpPath = folder;
        CBuildTable bt(d->Input(log.get()));
        ASSERT_TRUE(bt.BuildTable(0, 0)) << LogText();
        const bool dumped = mpType != 0;
        EXPECT_EQ(PublicW32::IsFileExist(folder + "/OriginalIndex.bin"), dumped);
        EXPECT_EQ(PublicW32::IsFileExist(folder + "/OriginalSuperIndex.bin"), dumped);
        if (!dumped) continue;
        const std::string index = testsupport::ReadHostFile(folder + "/OriginalIndex.bin");
        const std::string super = testsupport::ReadHostFile(folder + "/OriginalSuperIndex.bin");
        EXPECT_TRUE(index == std::string(bt.IndexImage().begin(), bt.IndexImage().end()));
        EXPECT_TRUE(super == std::string(bt.SuperIndexImage().begin(), bt.SuperIndexImage().end()));
    }
}

TEST_F(BuildTableTest, SectorCapacity) {
    struct Case {
        const char* what;
        DWORD capType;
        std::vector<ULONGLONG> caps;
        bool bin;
        std::vector<WORD> levels;
        DWORD configured;
        bool ok;
        DWORD sectors;
    };
    // The zone holds 9375 x 1000 x 32 = 300,000,000 sectors, so 120 and 150 fit and 240 does not.
    // Each accepted size gets 2048 sectors on top: 1,000,000 becomes 1,002,048. 0xFFFFF800 + 2048
    // would wrap to 0 and is refused, and the candidate 4000 fails the whole call although 120
    // would fit.
    const Case cases[] = {
        {"CAP list, last to first", 0, {120, 240, 480}, false, {}, 1, true, 234441648 + 2048},
        {"the largest that fits", 0, {120, 150}, false, {}, 1, true, 293046768 + 2048},
        {"nothing fits", 0, {240, 480}, false, {}, 1, false, 0},
        {"BIN levels, first to last", 0, {}, true, {480, 120, 64}, 1, true, 234441648 + 2048},
        {"configured capacity", 2, {}, false, {}, 1000000, true, 1002048},
        {"configured capacity refused", 2, {}, false, {}, 0, false, 0},
        {"configured capacity at the 32-bit top", 2, {}, false, {}, 0xFFFFF800, false, 0},
        {"a candidate past 32 bits", 0, {120, 4000}, false, {}, 1, false, 0},
    };
    testsupport::ExampleDrive drive = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableDrive d(drive, 18, 4, 64);
        CZone zone;
        zone.m_dwDataBlkPages = 1000;
        zone.m_dwDataBlkCnt = 9375;  // 300,000,000 sectors with 32 a page
        SECTOR_OF_PAGE_MAP tlc{{{{32}}}};
        d.set.cap.CAP_TYPE = c.capType;
        d.set.cap.CAP = c.caps;
        d.set.bin.OPEN_BIN_LEVEL = c.bin;
        d.set.bin.MAX_BIN_LEVEL = static_cast<BYTE>(c.levels.size());
        std::copy(c.levels.begin(), c.levels.end(), d.set.bin.EDIT_LEVEL);
        d.set.dwConfiguredSectors = c.configured;
        BUILD_TABLE_INPUT in = d.Input();
        // The input now points at the local zone and map, which must therefore stay alive until
        // GetSecCap has returned.
        in.pZone = &zone;
        in.pTlcMap = &tlc;
        CBuildTable bt(in);
        DWORD sectors = 0;
        EXPECT_EQ(bt.GetSecCap(sectors), c.ok);
        if (c.ok) {
            EXPECT_EQ(sectors, c.sectors);
        }
    }
}

TEST_F(BuildTableTest, BindMapAndVmcClusters) {
    testsupport::ExampleDrive drive = testsupport::ExampleDriveByName("N18A-2x2x2x4");
    auto d = std::make_unique<TableDrive>(drive, 18, 4, 512);
    // The groups have to be bound before planning, because the plan is what sets aside the blocks
    // for the bind map checked below.
    d->BindBrokenGroups();
    d->zoneSet.bVmcTable = true;
    ASSERT_TRUE(d->Plan(*mcu, root.Host())) << d->run.code << " " << d->run.zoneCode;
    ASSERT_GT(d->run.Bind().dwVirtualGroupCnt, 0u);
    ASSERT_FALSE(d->run.Zone().m_bindBlkList.empty());
    ASSERT_FALSE(d->run.Zone().m_vmcList.empty());
    std::vector<BYTE> vmc3(3000), vmc7;
    for (std::size_t i = 0; i < vmc3.size(); ++i) vmc3[i] = static_cast<BYTE>(i * 7);
    // Only a pointer and a length are stored, so vmc3 must not be resized or destroyed before the
    // build is done.
    d->vmcData[3] = {vmc3.data(), static_cast<DWORD>(vmc3.size())};
    d->vmcData[7] = {vmc7.data(), 0};  // an empty file gives no cluster
    CBuildTable bt(d->Input(log.get()));
    ASSERT_TRUE(bt.BuildTable(0, 0)) << LogText();

    // The 13592-byte map takes 7 clusters of 2048 bytes, which fit on one page of 8 slots.
    const DWORD P = 4, aligned = 4096, perPage = 32 / 4, n = (13592 + 2047) / 2048;
    const auto& bind = d->addrMap->Clusters(TAB_KIND_BIND_MAP);
    ASSERT_EQ(bind.size(), d->run.Zone().m_bindBlkList.size() * P * n);
    const DWORD tag0 = d->run.Bind().map.DWord(0);
    for (std::size_t i = 0; i < bind.size(); ++i) {
        // The cluster number restarts for each plane block, since every one of them holds a full
        // copy of the map.
        const DWORD k = static_cast<DWORD>(i % n);
        EXPECT_EQ(GetTabClstTag(bind[i].userData), tag0 + k);
        EXPECT_EQ(bind[i].linearPage % aligned, k / perPage);
        EXPECT_EQ(bind[i].slot, k % perPage);
        // Six clusters are full and the seventh holds 13592 - 12288 = 1304 bytes; the remaining
        // 744 bytes must be 0xFF.
        const std::size_t len = std::min<std::size_t>(2048, 13592 - 2048 * k);
        EXPECT_TRUE(
            std::equal(bind[i].data.begin(), bind[i].data.begin() + len, d->run.Bind().map.bytes.begin() + 2048 * k));
        EXPECT_TRUE(std::all_of(bind[i].data.begin() + len, bind[i].data.end(), [](BYTE b) { return b == 0xFF; }));
    }
    const auto& vmc = d->addrMap->Clusters(TAB_KIND_VMC);
    ASSERT_EQ(vmc.size(), d->run.Zone().m_vmcList.size() * 2);
    for (std::size_t i = 0; i < vmc.size(); ++i) {
        const DWORD k = static_cast<DWORD>(i % 2);
        EXPECT_EQ(GetTabClstTag(vmc[i].userData), 0x564D43u + k);
        // The file stored under index 3 goes to page 3 of the block, and its 3000 bytes take two
        // slots there.
        EXPECT_EQ(vmc[i].linearPage % aligned, 3u);
        EXPECT_EQ(vmc[i].slot, k);
        EXPECT_EQ(vmc[i].data[0], vmc3[2048 * k]);
        // Byte 951 of the second cluster is the file's last byte, 2048 + 951 = 2999, and filling
        // starts at 952.
        EXPECT_EQ(vmc[i].data[k == 0 ? 2047 : 951], vmc3[k == 0 ? 2047 : 2999]);
        if (k == 1) {
            EXPECT_EQ(vmc[i].data[952], 0xFF);
        }
    }
}

TEST_F(BuildTableTest, OneKbIndexRefusesPositionsPastItsRoom) {
    // One LUN on each of three channels: the third channel's CS clusters
    // start at 4 x 4096, CS index position 64, past the 64 slots.
    testsupport::ExampleDrive three = testsupport::ExampleDriveByName("B17A-1x1x1x2");
    three.channels = 3;
    auto d = std::make_unique<TableDrive>(three, 18, 2);
    ASSERT_TRUE(d->Plan(*mcu, root.Host())) << d->run.code << " " << d->run.zoneCode;
    CBuildTable bt(d->Input(log.get()));
    EXPECT_FALSE(bt.BuildTable(0, 0));
    EXPECT_EQ(bt.GetFirstErrorCode(), BT_ERR_INDEX);
    // A 1 KB index-array cluster holds 256 four-byte addresses, so cluster number 16384 belongs to
    // position 16384 / 256 = 64, while valid positions end at 63.
    EXPECT_NE(LogText().find("kind 14 position 64 beyond its 64 slots"), std::string::npos) << LogText();
}

TEST_F(BuildTableTest, ALunEndingInABadGroupEndsItsCsClusterEarly) {
    // One data cluster a page: 4096 CS bits a block, two blocks to half a
    // 2 KB cluster; 255 groups leave the LUN's last cluster half full.
    auto d = std::make_unique<TableDrive>(testsupport::ExampleDriveByName("B17A-1x1x1x2"), 18, 4, 510);
    // Both this and the bad block below are set before planning, so that the plan and the build
    // see the same drive.
    d->ext.tClstInfo.wDataClstDmaLen = 32;
    CLunDevInfo* rec = GetLunDevInfo(&d->slcInfo, 0, 0, 0);
    rec->blocks[509].byFlag = 0xFF;
    ASSERT_TRUE(d->Plan(*mcu, root.Host())) << d->run.code << " " << d->run.zoneCode;
    CBuildTable bt(d->Input(log.get()));
    ASSERT_TRUE(bt.BuildTable(0, 0)) << LogText();
    const auto& cs = d->addrMap->Clusters(TAB_KIND_CS);
    // 510 blocks x 4096 bits / 16384 bits a cluster is 127.5, so the 128th cluster is only half
    // used.
    ASSERT_EQ(cs.size(), 128u);
    const std::vector<BYTE>& last = cs.back().data;
    ASSERT_EQ(last.size(), 2048u);
    // The whole group 508/509 is bad: per block 2304 ones (PAGE_OF_BLOCK x 1),
    // zeros up to 4096 bits; after the LUN's bits the cluster stays 0xFF.
    for (std::size_t blk = 0; blk < 2; ++blk) {
        // 2304 bits are 288 bytes, and each block spans 4096 bits, or 512 bytes, in the cluster.
        for (std::size_t i = 0; i < 288; ++i) EXPECT_EQ(last[512 * blk + i], 0xFF) << blk << " " << i;
        for (std::size_t i = 288; i < 512; ++i) EXPECT_EQ(last[512 * blk + i], 0) << blk << " " << i;
    }
    // The LUN's two last blocks fill 1024 bytes. The rest is filling, not bits of any block, which
    // is why it is 0xFF and not zero.
    for (std::size_t i = 1024; i < 2048; ++i) EXPECT_EQ(last[i], 0xFF) << i;
}

}  // namespace
