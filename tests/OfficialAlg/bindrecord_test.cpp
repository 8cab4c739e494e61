/*
 * Pins the starting state of a bind record and the byte layout of its map. Static asserts tie
 * neighbouring offsets together at compile time, while the run-time checks write at raw byte
 * offsets and read back through the named accessors, so either side moving alone is noticed.
 */
#include "OfficialAlg/BindRecord.h"

#include <gtest/gtest.h>

TEST(BindRecord, InitialStateIsAllOnesAndZeroCounters) {
    STR_BIND_RECORD rec;
    rec.map.SetDWord(BindMap::TAG, BindMap::BIND_TAG);
    rec.dwVirtualGroupCnt = 3;
    rec.dwUnboundCnt = 7;
    InitBindRecord(rec);
    for (BYTE b : rec.map.bytes) ASSERT_EQ(b, 0xFF);
    EXPECT_EQ(rec.dwVirtualGroupCnt, 0u);
    EXPECT_EQ(rec.dwUnboundCnt, 0u);
    EXPECT_EQ(rec.owned.size(), 1u);
    EXPECT_EQ(rec.map.FirstPos(15), BindMap::NONE);
}

TEST(BindRecord, OffsetsMatchTheStoredLayout) {
    static_assert(BindMap::BIND_LIST + 2 * BindMap::BIND_LIST_LEN == BindMap::PLANE_BLKS);
    static_assert(BindMap::PLANE_BLKS + 2 * BindMap::SLOT_NUM == BindMap::ADDR_MASK);
    static_assert(BindMap::MATRIX + BindMap::MATRIX_LEN == BindMap::HASH2);
    static_assert(BindMap::HASH2 + 4 == BindMap::SIZE);
    STR_BIND_RECORD rec;
    rec.map.SetDWord(BindMap::TAG, BindMap::BIND_TAG);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.map.bytes.data()), 4), "PBBM");
    rec.map.SetDWord(BindMap::LDPC_TAG, BindMap::MATRIX_TAG);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec.map.bytes[BindMap::LDPC_TAG]), 4), "LDPC");
    // Word 3 is D, word 6 + slot the first positions, word 22 + position the bind list.
    rec.map.SetWord(6, 0x1234);
    // Positions are 16-bit words, so slot 5 is word 6 + 5 = 11, at byte 22.
    rec.map.SetWord(12 + 2 * 5, 40);
    rec.map.SetWord(44 + 2 * 41, 0x0ABC);
    EXPECT_EQ(rec.map.DirectPerPlane(), 0x1234);
    EXPECT_EQ(rec.map.FirstPos(5), 40);
    EXPECT_EQ(rec.map.BindEntry(41), 0x0ABC);
}
