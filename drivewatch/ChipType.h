// Chip-type codes: the station is configured with a range [low, high] of
// codes (1 to 78) that selects its controller family. A range belongs to a
// family when it lies inside one of the family's sub-ranges.
#pragma once

enum class ChipFamily {
    None,       // no command object is made
    U2,         // CUSBCMD
    U3,         // CLorbCMD
    Emmc,       // CXarnCMD
    UsbBridge,  // CFennCMD
    TestBoard,  // CStm32CMD
    Ssd,        // CTarqCMD
    U3ByBus,    // CLorbCMD, drives accepted by their bus alone
};

struct ChipSubRange {
    int first;
    int last;
    ChipFamily family;
    bool exact;  // the range must be [first, last] itself, not inside it
};

// The sub-ranges in the order they are tested.
const ChipSubRange* ChipSubRanges(int* count);

// The family of the first sub-range that holds [low, high]; None when none
// does (also for an inverted range).
ChipFamily ChipFamilyOf(int low, int high);
bool IsChipFamily(int low, int high, ChipFamily family);
// The SSD families, which the drive checks and the scan firmware concern.
inline bool IsSsdFamily(int low, int high) {
    return IsChipFamily(low, high, ChipFamily::Ssd);
}
