// The simulated bridge chip's file: what one call writes the next reads,
// and a damaged file is refused rather than read as a blank chip.
#include <gtest/gtest.h>

#include "outside/JMFWUpdateDll/BridgeChipState.h"

namespace {

using bridgesim::CBridgeChipState;

// Fills the state with values that strain the format, sends it through text and back, and
// compares.
TEST(ChipState, EveryFieldSurvivesTheFile) {
    CBridgeChipState s = bridgesim::NewChip("BR577/8 SIM");
    s.codeMode = 1;
    s.bootImage = "USB578_BOOT.bin";
    s.erased = true;
    s.activateAfter = 4;
    s.security1 = 0xAA;
    s.security2 = 7;
    s.encryption = 1;
    // The largest 32-bit value here and the largest 64-bit value in the next line must survive
    // without being cut or read as negative.
    s.vcdSectors = 0xFFFFFFFFu;
    s.partFirst = ~0ULL;
    s.partSecond = 10;
    s.partVcd = 11;
    s.partCount = 3;
    s.pid = "0583";
    s.sn = "SN 0001=x";  // '=' and blanks inside a value
    s.standby = 480;
    // A count of -1 is the lowest the parser takes; the damaged-line cases show -2 being refused.
    s.faults["JM_SetSN"] = {-1, 2};
    s.calls["JM_SetPID"] = 5;
    // A key the parser does not know is carried along and written out again.
    s.otherKeys["later_key"] = "kept";
    CBridgeChipState back;
    std::string why;
    ASSERT_TRUE(bridgesim::ParseChipState(bridgesim::FormatChipState(s), back, why)) << why;
    // Comparing the two texts covers whatever the format writes in a single check.
    EXPECT_EQ(bridgesim::FormatChipState(back), bridgesim::FormatChipState(s));
    EXPECT_EQ(back.sn, "SN 0001=x");
    EXPECT_EQ(back.faults["JM_SetSN"].count, -1);
    EXPECT_EQ(back.faults["JM_SetSN"].result, 2);
}

TEST(ChipState, DamagedLinesAreRefusedWithTheirLine) {
    // Each text breaks one rule. A line without a usable key is reported by its number, counted
    // from 1, and a bad value by its key. The limits are tight: 256 is one more than a byte holds,
    // and 18446744073709551616 is 2 to the 64th, one above the largest 64-bit value.
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"chip_type=A\nno equals sign\n", "line 2"},
        {"=value\n", "line 1"},
        {"code_mode=-1\n", "code_mode"},
        {"security1=256\n", "security1"},
        {"erased=2\n", "erased"},
        {"part_first=18446744073709551616\n", "part_first"},
        {"fail.JM_SetSN=-2\n", "fail.JM_SetSN"},
        {"fail.JM_SetSN=1:x\n", "fail.JM_SetSN"},
        {"calls.JM_SetSN=1.5\n", "calls.JM_SetSN"},
    };
    for (const auto& c : cases) {
        CBridgeChipState s;
        std::string why;
        EXPECT_FALSE(bridgesim::ParseChipState(c.text, s, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    CBridgeChipState s;
    std::string why;
    // A value of 260 characters is refused and one of 259 is taken, here also with a comment, an
    // empty line and CRLF endings around it.
    EXPECT_FALSE(bridgesim::ParseChipState("SN=" + std::string(260, 'A') + "\n", s, why));
    EXPECT_TRUE(bridgesim::ParseChipState("# a comment\r\n\r\nSN=" + std::string(259, 'A') + "\r\n", s, why)) << why;
}

}  // namespace
