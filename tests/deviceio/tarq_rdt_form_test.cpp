// The RDT byte images: fields that follow one another must touch, and the
// status-page arithmetic must land where the firmware writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "deviceio/TarqRdtForm.h"

namespace {

namespace F = TarqRdtForm;

TEST(TarqRdtForm, InformationBlockFieldsDoNotOverlap) {
    // {offset, size} in ascending order; each ends at or before the next.
    const std::pair<std::size_t, std::size_t> fields[] = {
        {F::Info::TAG0_AT, 4},
        {F::Info::TAG1_AT, 4},
        {F::Info::SLC_LOC, F::PageLoc::SIZE},
        {F::Info::TLC_LOC, F::PageLoc::SIZE},
        {F::Info::MAP_ROWS, 4 * F::Info::MAP_ROW_SLOTS},
        {F::Info::SUMMARY_ROW, 4},
        {F::Info::MAP_PAGES, 1},
        {F::Info::TEMPERATURE, 1},
        {F::Info::RECORD_BLOCK, 2},
        {F::Info::SCAN_SECONDS, 4},
        {F::Info::PARAM, F::Info::PARAM_SIZE},
        {F::Info::RECORD_BLOCK2, 2},
        {F::Info::CARRIED, F::Info::CARRIED_SIZE},
        {F::Info::VERSION, F::Info::VERSION_SIZE},
        {F::Info::END_MARKER, 4},
        {F::Info::LOOPS_DONE, 1},
        {F::Info::VDT_COUNT, 1},
        // SLC loop 3 would be TLC loop 0's bytes: three SLC records fit.
        {F::Info::SLC_LOOP_LOC, F::PageLoc::SIZE * 3},
        {F::Info::TLC_LOOP_LOC, F::PageLoc::SIZE * F::Info::kLoopLocs},
    };
    for (std::size_t i = 1; i < std::size(fields); ++i)
        EXPECT_LE(fields[i - 1].first + fields[i - 1].second, fields[i].first) << i;
    EXPECT_LE(fields[std::size(fields) - 1].first + fields[std::size(fields) - 1].second, F::Info::SIZE);
    // The map rows fill the gap up to the summary row exactly.
    EXPECT_EQ(F::Info::MAP_ROWS + 4 * F::Info::MAP_ROW_SLOTS, F::Info::SUMMARY_ROW);
    EXPECT_EQ(F::Info::CARRIED + F::Info::CARRIED_SIZE, F::Info::VERSION);
    EXPECT_EQ(F::Info::SLC_LOOP_LOC + 3 * F::PageLoc::SIZE, F::Info::TLC_LOOP_LOC);
}

TEST(TarqRdtForm, PageLocationAndRecordLayout) {
    EXPECT_EQ(F::PageLoc::ROWS1 + 4 * F::PageLoc::kSlots[0], F::PageLoc::ROWS2);
    EXPECT_EQ(F::PageLoc::ROWS2 + 4 * F::PageLoc::kSlots[1], F::PageLoc::ROWS3);
    EXPECT_EQ(F::PageLoc::ROWS3 + 4 * F::PageLoc::kSlots[2], F::PageLoc::SIZE);
    EXPECT_EQ(F::Summary::TLC_LOOP_LOC + F::PageLoc::SIZE + 20, F::Summary::TEXT);
    EXPECT_LE(F::Summary::TEXT + F::Summary::TEXT_SIZE, F::Summary::SIZE);
    EXPECT_EQ(F::Rdt1::DATA, 692u);
    EXPECT_EQ(F::Rdt1::DATA + 4, F::Rdt1::kFixed);  // the checksum dword is the rest
    EXPECT_EQ(F::Rdt1::POOL_LEN + 4 + 484, F::Rdt1::HEADER);
    EXPECT_EQ(F::Header::VDT_COUNT + 4, F::Header::SIZE);
    EXPECT_EQ(F::Old::HEADER + F::Header::SIZE, F::Old::PARAM);
    EXPECT_EQ(F::Old::PARAM + F::Param::SIZE, F::Old::MAP_LEN);
    EXPECT_EQ(F::Param::VDT_CNT_TH + 4, F::Param::SIZE);
    EXPECT_LT(F::ReadCmd::DATA_DMA, F::ReadCmd::SIZE);
}

TEST(TarqRdtForm, StatusPageGeometryByLunCount) {
    struct Case {
        DWORD luns, cap;
    };
    for (Case c : {Case{1, 4088}, Case{2, 2040}, Case{4, 1016}}) {
        SCOPED_TRACE(c.luns);
        EXPECT_EQ(F::Status::Cap(c.luns), c.cap);
        // The last block of a page's last LUN section is the page's last byte.
        EXPECT_EQ(F::Status::ValueAt(c.cap, c.luns - 1, c.cap - 1), F::kPageSize - 1);
        // The next block starts the next page, after its section header.
        EXPECT_EQ(F::Status::ValueAt(c.cap, 0, c.cap), F::kPageSize + 8);
    }
    EXPECT_EQ(F::Status::Cap(0), 0u);
}

TEST(TarqRdtForm, LunBlockSpanIsTheNextPowerOfTwo) {
    const std::pair<DWORD, DWORD> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048},
                                             {8176, 8192}, {0x80000001u, 0x80000000u}};
    for (auto [blocks, span] : cases) EXPECT_EQ(F::LunBlockSpan(blocks), span) << blocks;
}

TEST(TarqRdtForm, PageLocationCountsAgainstSlots) {
    BYTE loc[F::PageLoc::SIZE] = {};
    const std::array<std::array<BYTE, 3>, 5> fit = {{{0, 0, 0}, {2, 2, 16}, {1, 0, 3}, {0, 2, 0}, {2, 0, 16}}};
    for (auto c : fit) {
        std::copy(c.begin(), c.end(), loc);
        EXPECT_TRUE(F::PageLoc::CountsFit(loc));
    }
    const std::array<std::array<BYTE, 3>, 4> over = {{{3, 0, 0}, {0, 3, 0}, {0, 0, 17}, {0xFF, 0, 0}}};
    for (auto c : over) {
        std::copy(c.begin(), c.end(), loc);
        EXPECT_FALSE(F::PageLoc::CountsFit(loc));
    }
}

}  // namespace
