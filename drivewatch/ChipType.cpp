/*
 * Maps a span of chip numbers, low to high, to a chip family through one table of inclusive
 * ranges. ChipFamilyOf returns the family of the first row holding the span, IsChipFamily tests
 * the rows of one family. The whole span must fit a single row: 16 to 26 crosses two U3 rows and
 * gives None.
 */
#include "drivewatch/ChipType.h"

#include <iterator>

namespace {

constexpr ChipSubRange kRanges[] = {
    {1, 5, ChipFamily::None, false},
    {6, 10, ChipFamily::U2, false},
    {11, 15, ChipFamily::U2, false},
    {16, 21, ChipFamily::U3, false},
    {22, 26, ChipFamily::U3, false},
    {27, 31, ChipFamily::U3, false},
    {32, 36, ChipFamily::U3, false},
    {37, 39, ChipFamily::U3, false},
    {40, 42, ChipFamily::U3, false},
    {43, 44, ChipFamily::U3, true},
    {45, 49, ChipFamily::Emmc, false},
    {50, 54, ChipFamily::UsbBridge, false},
    {55, 57, ChipFamily::TestBoard, false},
    {58, 69, ChipFamily::Ssd, false},
    {70, 71, ChipFamily::Ssd, false},
    {72, 73, ChipFamily::Ssd, false},
    {77, 78, ChipFamily::U3ByBus, false},
};

bool Holds(const ChipSubRange& r, int low, int high) {
    // An exact row needs both ends to match: 43 to 44 is held, 43 to 43 is not.
    if (r.exact) return low == r.first && high == r.last;
    return low <= high && low >= r.first && high <= r.last;
}

}  // namespace

const ChipSubRange* ChipSubRanges(int* count) {
    if (count != nullptr) *count = static_cast<int>(std::size(kRanges));
    return kRanges;
}

ChipFamily ChipFamilyOf(int low, int high) {
    for (const ChipSubRange& r : kRanges)
        if (Holds(r, low, high)) return r.family;
    return ChipFamily::None;
}

bool IsChipFamily(int low, int high, ChipFamily family) {
    for (const ChipSubRange& r : kRanges)
        if (r.family == family && Holds(r, low, high)) return true;
    return false;
}
