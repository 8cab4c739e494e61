// Outlier marks within each LUN's own distribution of ECC values.
#include "production/OutlierMark.h"

#include <gtest/gtest.h>

#include <vector>

#include "drivemodel/DeviceInfo.h"
#include "tests/drivemodel/DevModelGen.h"

namespace {

// Runs the marking on a model with one LUN and one block per value. byFlag carries the ECC value
// in and is read back afterwards, so an unmarked block returns its own value.
std::vector<BYTE> Mark(const std::vector<BYTE>& values, BYTE limit) {
    _STR_DEVICE_INFO rec;
    devgen::Spec s;
    s.chNum = 1;
    s.ceNum = 1;
    s.lunNum = 1;
    s.blocks = static_cast<WORD>(values.size());
    devgen::Build(rec, s);
    auto& blocks = GetLunDevInfo(&rec, 0, 0, 0)->blocks;
    for (std::size_t i = 0; i < values.size(); ++i) blocks[i].byFlag = values[i];
    MarkOutlierBlocks(limit, &rec);
    std::vector<BYTE> out;
    for (const auto& b : blocks) out.push_back(b.byFlag);
    return out;
}

TEST(OutlierMark, CeilingFromTheLunsOwnValues) {
    // Nineteen 10s and one 35 give mean 11.25 and deviation about 5.45, so mean plus three
    // deviations is about 27.6. The 35 lies above that and becomes 0xF8, while the 10s stay.
    std::vector<BYTE> nineteen(19, 10);
    nineteen.push_back(35);
    std::vector<BYTE> marked = nineteen;
    marked.back() = 0xF8;
    std::vector<BYTE> withHigh = {10, 10, 10, 10, 10, 10, 10, 10, 27, 28, 41, 0xEF, 0xFF, 240};
    const struct {
        const char* what;
        std::vector<BYTE> in;
        BYTE limit;
        std::vector<BYTE> want;
    } cases[] = {
        {"all equal: ceiling 25", {10, 10, 10, 10}, 40, {10, 10, 10, 10}},
        {"3 sd wins, capped to the limit", {20, 20, 20, 20, 36}, 40, {20, 20, 20, 20, 36}},
        {"one far value", nineteen, 40, marked},
        // mean 13.6 over the values below 240 with 41 included; 41 lies above the limit.
        {"above the limit and marks stay", withHigh, 40, withHigh},
        {"no value below 240", {0xFF, 0xF8, 240}, 40, {0xFF, 0xF8, 240}},
        {"mean + 3 sd above 255: ceiling is the limit", {0, 200, 0, 200, 230}, 230, {0, 200, 0, 200, 230}},
    };
    // In the last row mean 126 plus three deviations is about 436. Narrowed to a byte that would
    // be 180 and both 200s would be marked.
    for (const auto& c : cases) EXPECT_EQ(Mark(c.in, c.limit), c.want) << c.what;
}

TEST(OutlierMark, StdDeviationAndThresholdCopy) {
    const std::vector<BYTE> v = {20, 20, 20, 20, 36};
    // The squared distances from mean 23.2 add up to 204.8 and are divided by all five values:
    // 40.96, root 6.4.
    EXPECT_NEAR(GetStdDeviation(v), 6.4, 1e-9);
    EXPECT_EQ(GetStdDeviation({}), 0.0);

    _STR_DEVICE_INFO rec;
    for (std::size_t i = 0; i < rec.threshold.size(); ++i) rec.threshold[i] = static_cast<BYTE>(i + 1);
    // One byte longer than the block, so a copy that runs on would show in dst[17].
    std::array<BYTE, 18> dst{};
    CopyEccThresholdBlock(&rec, dst.data());
    EXPECT_EQ(dst[16], 17);
    EXPECT_EQ(dst[17], 0) << "17 bytes, no more";
}

}  // namespace
