// The check-page compare: all or any of the bytes against the pattern, and
// the verdict modes, on the bytes one check address gives.
#include <gtest/gtest.h>

#include <vector>

#include "scanplugins/common/CheckPoint.h"

namespace {

using scanplugins::CheckBytesPass;
using scanplugins::CheckSettings;

TEST(CheckPoint, CompareAndVerdict) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        BYTE pattern;
        // Must not exceed the size of bytes, since the compare gets only a bare pointer; it may be
        // smaller, as in the row with two bytes and length 1.
        WORD length;
        // Verdict 0 passes on a match and 1 passes on no match: with any-match and pattern 0x00,
        // the 0 in {1, 2, 3, 0, 5, 6} is a match, so mode 1 fails.
        DWORD anyMatch, verdict;
        bool passes;
    };
    const Case cases[] = {
        {"all erased", {0xFF, 0xFF}, 0xFF, 2, 0, 0, true},
        {"one bit off", {0xFF, 0xFE}, 0xFF, 2, 0, 0, false},
        {"a byte past the length is not compared", {0xFF, 0x00}, 0xFF, 1, 0, 0, true},
        {"one zero among six fails", {1, 2, 3, 0, 5, 6}, 0x00, 6, 1, 1, false},
        {"no zero among six passes", {1, 2, 3, 4, 5, 6}, 0x00, 6, 1, 1, true},
        {"length 0 matches: mode 0 passes", {0x00}, 0xFF, 0, 0, 0, true},
        {"length 0 matches with any-match too: mode 1 fails", {0x12}, 0x00, 0, 1, 1, false},
        {"any other verdict mode never passes", {0xFF}, 0xFF, 1, 0, 2, false},
        {"any other verdict mode never passes, mismatch", {0x00}, 0xFF, 1, 0, 7, false},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as all rows share one expectation.
        SCOPED_TRACE(c.what);
        CheckSettings s;
        s.byPattern = c.pattern;
        s.wCompareLen = c.length;
        s.dwAnyMatch = c.anyMatch;
        s.dwVerdictMode = c.verdict;
        EXPECT_EQ(CheckBytesPass(c.bytes.data(), s), c.passes);
    }
}

}  // namespace
