/*
 * Checks where boot table places sort, collide and end up once they are grouped by block. Req
 * builds the place records, and the TabMap tests insert or merge them into a TAB_MAP and compare
 * iteration order, refusals and the encoded head bytes. The AlgBlkManage tests fill a
 * CAlgBlkManage, by single kinds and addresses or by whole maps, then read back its entries and
 * its used-block list. Each test builds its own maps and managers, so none depends on another
 * having run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "boot/AlgBlkManage.h"
#include "boot/TabTypes.h"

namespace {

// Writes the row into both row fields, so the two agree in every record built here. Length, piece
// numbers and the data pointer are not touched; a test that needs them sets them afterwards.
_STR_TAB_ADDR_INFO Req(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD row, DWORD column, DWORD kind) {
    _STR_TAB_ADDR_INFO info;
    info.byCh = ch;
    info.byCe = ce;
    info.byLun = lun;
    info.dwBlock = block;
    info.dwRow = row;
    info.dwRowAgain = row;
    info.dwColumn = column;
    info.dwTabKind = kind;
    return info;
}

TEST(TabMap, OrdersByChannelCeLunRowColumnAndReportsTakenPlaces) {
    TAB_MAP map;
    ASSERT_TRUE(map.Insert(Req(1, 0, 0, 0, 5, 0, 2)));
    ASSERT_TRUE(map.Insert(Req(0, 1, 0, 0, 1, 0, 2)));
    ASSERT_TRUE(map.Insert(Req(0, 0, 1, 0, 0, 0, 2)));
    ASSERT_TRUE(map.Insert(Req(0, 0, 0, 0, 9, 512, 2)));
    ASSERT_TRUE(map.Insert(Req(0, 0, 0, 0, 9, 0, 0)));
    // Same channel, CE and place on another LUN is another place.
    ASSERT_TRUE(map.Insert(Req(0, 0, 1, 0, 9, 0, 0)));
    std::vector<std::tuple<int, int, int, DWORD, DWORD>> order;
    for (const auto& r : map) order.emplace_back(r.byCh, r.byCe, r.byLun, r.dwRow, r.dwColumn);
    // The places went in nearly backwards, channel 1 first, and must come out sorted. Row 9
    // appears twice on LUN 0, where column 0 goes before column 512. The block is 0 in all six, so
    // it plays no part in this order.
    const std::vector<std::tuple<int, int, int, DWORD, DWORD>> expect = {
        {0, 0, 0, 9, 0}, {0, 0, 0, 9, 512}, {0, 0, 1, 0, 0}, {0, 0, 1, 9, 0}, {0, 1, 0, 1, 0}, {1, 0, 0, 5, 0}};
    EXPECT_EQ(order, expect);

    // A code piece on the page of a boot index: refused, the first one stays.
    EXPECT_FALSE(map.Insert(Req(0, 0, 0, 0, 9, 0, 2)));
    EXPECT_EQ(map.begin()->dwTabKind, 0u);
    TAB_MAP other;
    ASSERT_TRUE(other.Insert(Req(0, 0, 0, 0, 9, 0, 4)));
    ASSERT_TRUE(other.Insert(Req(2, 0, 0, 0, 9, 0, 4)));
    std::vector<_STR_TAB_ADDR_INFO> collisions;
    // One of the two incoming places is taken and the other is new. Merge returns false for the
    // clash but still adds the new one, which is why the size goes from 6 to 7.
    EXPECT_FALSE(map.Merge(other, &collisions));
    ASSERT_EQ(collisions.size(), 1u);
    // The list holds the refused incoming record, kind 4, and not the kind 0 record that keeps the
    // place.
    EXPECT_EQ(collisions[0].dwTabKind, 4u);
    EXPECT_EQ(map.size(), 7u);
}

TEST(TabMap, HeadKeepsItsOffsetsAndLeavesTheDataPointer) {
    BYTE data[4] = {};
    _STR_TAB_ADDR_INFO info = Req(3, 2, 1, 77, 0x1234, 1536, 1);
    info.dwLen = 1024;
    info.wPieceCnt = 2;
    info.wPieceNo = 1;
    info.wDmaLen = 512;
    info.byEccMode = 40;
    info.pData = data;
    BYTE head[TAB_ADDR_INFO_HEAD_LEN];
    EncodeTabAddrHead(info, head);
    EXPECT_EQ(head[16], 1);
    EXPECT_EQ(head[76], 3);
    EXPECT_EQ(head[77], 2);
    EXPECT_EQ(head[78], 1);
    // Row 0x1234 is stored low byte first, as 0x34 then 0x12. Column 1536 is 0x0600, so its bytes
    // are 0x00 then 0x06.
    EXPECT_EQ(head[88], 0x34);
    EXPECT_EQ(head[89], 0x12);
    EXPECT_EQ(head[92], 0x00);
    EXPECT_EQ(head[93], 0x06);
    _STR_TAB_ADDR_INFO back;
    ASSERT_TRUE(DecodeTabAddrHead(head, sizeof head, back));
    // The encoded record pointed at data, yet the decoded one has a null pointer: no address
    // travels through the head.
    EXPECT_EQ(back.pData, nullptr);
    EXPECT_EQ(back.dwLen, 1024u);
    EXPECT_EQ(back.wPieceNo, 1);
    EXPECT_EQ(back.byEccMode, 40);
    EXPECT_EQ(back.dwColumn, 1536u);
    // One byte short of a full head is enough for a refusal.
    EXPECT_FALSE(DecodeTabAddrHead(head, TAB_ADDR_INFO_HEAD_LEN - 1, back));
}

TEST(AlgBlkManage, KeepsEightKindsPerBlockOnce) {
    CAlgBlkManage m;
    const ALG_BLK_ADDR a{0, 0, 0, 0, 10, 0};
    // Kinds 0 to 7 fill the eight slots, 8 and 9 find no room, and the second round must neither
    // repeat a kind nor move one.
    for (int round = 0; round < 2; ++round) {
        for (std::int32_t kind = 0; kind < 10; ++kind) m.AddBlk(kind, a);
    }
    // Page and spare byte do not tell blocks apart; the LUN does.
    m.AddBlk(11, ALG_BLK_ADDR{0, 0, 0, 3, 10, 99});
    m.AddBlk(12, ALG_BLK_ADDR{0, 0, 1, 0, 10, 0});
    ASSERT_EQ(m.Entries().size(), 2u);
    const ALG_BLK_ENTRY& e = m.Entries().at(0);
    for (std::int32_t k = 0; k < 8; ++k) EXPECT_EQ(e.aKind[k], k);
    EXPECT_TRUE(m.IsBlkExist(ALG_BLK_ADDR{0, 0, 0, 7, 10, 5}));
    EXPECT_FALSE(m.IsBlkExist(ALG_BLK_ADDR{0, 1, 0, 0, 10, 0}));
    const auto used = m.GetUsedBlkList();
    // Of the two entries only the one with kinds 0 to 7 is listed; the block on LUN 1 holds just
    // kind 12.
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].dwBlock, 10u);
}

TEST(AlgBlkManage, TableMapsRecordEveryKindOfEveryBlock) {
    // Block 5 holds a boot index (kind 0) and code (kind 2); block 6 a boot
    // table and code; block 7 one piece. Every kind lands on its block.
    TAB_MAP map;
    // Rows are written as block * 256 + page, so page 3 of block 4 is row 1027.
    ASSERT_TRUE(map.Insert(Req(0, 0, 0, 4, 4 * 256 + 3, 0, 2)));
    ASSERT_TRUE(map.Insert(Req(0, 0, 0, 5, 5 * 256 + 0, 0, 0)));
    ASSERT_TRUE(map.Insert(Req(0, 0, 0, 5, 5 * 256 + 40, 0, 2)));
    ASSERT_TRUE(map.Insert(Req(0, 0, 0, 6, 6 * 256 + 1, 0, 1)));
    ASSERT_TRUE(map.Insert(Req(0, 0, 0, 6, 6 * 256 + 2, 0, 4)));
    ASSERT_TRUE(map.Insert(Req(0, 0, 0, 7, 7 * 256 + 2, 0, 4)));
    CAlgBlkManage m;
    EXPECT_TRUE(m.AddTabMapBlk({map}));
    std::vector<std::pair<DWORD, std::vector<std::int32_t>>> got;
    for (const auto& [no, e] : m.Entries()) {
        std::vector<std::int32_t> kinds;
        for (std::int32_t k : e.aKind) {
            if (k != ALG_BLK_KIND_FREE) kinds.push_back(k);
        }
        got.emplace_back(e.addr.dwBlock, kinds);
    }
    const std::vector<std::pair<DWORD, std::vector<std::int32_t>>> expect = {
        {4, {2}}, {5, {0, 2}}, {6, {1, 4}}, {7, {4}}};
    EXPECT_EQ(got, expect);
    ASSERT_EQ(m.GetUsedBlkList().size(), 1u);
    EXPECT_EQ(m.GetUsedBlkList()[0].dwBlock, 5u);

    // An empty map is a caller's fault: reported, the others still counted.
    TAB_MAP more;
    ASSERT_TRUE(more.Insert(Req(0, 0, 0, 9, 9 * 256, 0, 0)));
    // False reports the empty map, but the block from the second map must still have been added.
    EXPECT_FALSE(m.AddTabMapBlk({TAB_MAP(), more}));
    EXPECT_TRUE(m.IsBlkExist(ALG_BLK_ADDR{0, 0, 0, 0, 9, 0}));
}

}  // namespace
