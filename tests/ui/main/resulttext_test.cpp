/*
 * Checks the helpers that turn a finished drive's settings and counters into the text, colour and
 * counts of its tile. Each case fills a settings struct, calls a helper and compares exact
 * strings, bit masks or colours. The warning bits and bad block class worked out by some helpers
 * are plain inputs to the text and colour helpers, which the cases feed with literals instead of
 * chaining the calls. Several cases change one settings object step by step, so the order of their
 * checks matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/main/ResultText.h"

using namespace uimain;

namespace {

// Arguments run erase, program, read, while the tile's text prints program before erase, so 1, 2,
// 3 here shows as 2/1/3.
CMpCounters Counts(DWORD found, DWORD erase, DWORD program, DWORD read, DWORD lb = 0, DWORD t = 0) {
    return CMpCounters{found, erase, program, read, lb, t};
}

// Every level starts unset, so a test fills in just the levels it needs.
CTileResultSettings ClassChecking() {
    CTileResultSettings s;
    s.scanType = 5;
    s.rdt.IS_CHECK_BAD_BLK_LEVEL = 1;
    for (auto& level : s.rdt.BAD_BLK_LEVEL) level = {0xFFFFFFFF, 0xFFFFFFFF};
    return s;
}

}  // namespace

TEST(ResultText, StatusLineByRunKind) {
    CTileResultSettings s;
    s.subVer = "2.0.1234567";
    s.firmwareVersion = "FW01";
    struct Case {
        bool rdt;
        BYTE scan;
        const char* text;
        int codeType;
    } cases[] = {
        {true, 7, "STATUS: [RDT234567]", CODE_TYPE_RDT_FW},
        {false, 4, "STATUS:Erase success", -1},  // code type left alone
        {false, 1, "STATUS: [FW01_F]", CODE_TYPE_NORMAL_FW},
        {false, 2, "STATUS: [FW01]", CODE_TYPE_NORMAL_FW},
    };
    // codeType goes back to -1 on each pass, which is how the erase case shows that nothing was
    // written to it.
    for (const Case& c : cases) {
        s.bRdtTest = c.rdt;
        s.scanType = c.scan;
        int codeType = -1;
        EXPECT_EQ(TileStatusText(s, "STATUS", &codeType), c.text);
        EXPECT_EQ(codeType, c.codeType) << c.text;
    }
    // scanType is still 2 from the last case, so the RDT text here follows from bRdtTest alone.
    s.bRdtTest = true;
    s.subVer = "12";
    int codeType = 0;
    EXPECT_EQ(TileStatusText(s, "S", &codeType), "S: [RDT12]") << "a short version is taken whole";
}

TEST(ResultText, WarningBits) {
    CTileResultSettings s;
    s.rdt.IS_WARNING = 1;
    s.rdt.TH_PROG_BAD_COUNT = 4;
    s.rdt.TH_READ_BAD_COUNT = 4;
    s.scanType = 7;
    EXPECT_EQ(GetWarningFlags(s, Counts(0, 0, 9, 9, 1), 0), 0) << "nothing without the WARNING switch";
    s.bWarning = true;
    // Program above its threshold gives 1, read 2, a nonzero LB count 4, and the 8 passed in is
    // the adjust flag, together 0xF.
    EXPECT_EQ(GetWarningFlags(s, Counts(0, 0, 5, 5, 1), 8), 0xF);
    EXPECT_EQ(GetWarningFlags(s, Counts(0, 0, 4, 4), 0), 0) << "at the threshold is no warning";
    // Counts compare with their low 16 bits.
    EXPECT_EQ(GetWarningFlags(s, Counts(0, 0, 0x10000, 0x10005, 0x10000), 0), 2);
    s.rdt.IS_WARNING = 0;
    EXPECT_EQ(GetWarningFlags(s, Counts(0, 0, 9, 9, 1), 0), 4) << "the LB bit does not need IS_WARNING";

    std::array<WORD, 64> adj{};
    s.tranAdj.IS_TRAN_ADJ = 1;
    s.tranAdj.IS_ADJ_WARNING = 1;
    EXPECT_EQ(GetAdjWarningFlag(s, adj), 0);
    // Only the last of the 64 entries is set, so a scan that stops early would miss it.
    adj[63] = 1;
    EXPECT_EQ(GetAdjWarningFlag(s, adj), 8);
    s.tranAdj.IS_ADJ_WARNING = 0;
    EXPECT_EQ(GetAdjWarningFlag(s, adj), 0);
}

TEST(ResultText, BadBlockClass) {
    CTileResultSettings s = ClassChecking();
    // Zero counts would fit under any limit, so an unset level that was not skipped would give
    // class 1 here.
    EXPECT_EQ(GetBadBlockClass(s, Counts(0, 0, 0, 0)), 0) << "0xFFFFFFFF pairs are never a class";
    s.rdt.BAD_BLK_LEVEL[1] = {10, 20};
    s.rdt.BAD_BLK_LEVEL[3] = {100, 200};
    EXPECT_EQ(GetBadBlockClass(s, Counts(0, 0, 10, 20)), 2);
    // The class is the level's index plus one and limits are inclusive: 10 and 20 fit index 1, but
    // program 11 exceeds 10 and falls through to index 3, class 4.
    EXPECT_EQ(GetBadBlockClass(s, Counts(0, 0, 11, 0)), 4);
    EXPECT_EQ(GetBadBlockClass(s, Counts(0, 0, 0, 201)), 0);
    s.scanType = 7;
    EXPECT_EQ(GetBadBlockClass(s, Counts(0, 0, 0, 0)), 0) << "classes only on scans of kind 5";
}

TEST(ResultText, ResultTextAndColour) {
    CTileResultSettings plain;
    EXPECT_EQ(TileResultText(plain, 0, 0x0003, NO_BIN), "PASS[0003]");
    EXPECT_EQ(TileResultText(plain, 0, 0, NO_BIN), "PASS");
    EXPECT_EQ(TileResultColor(plain, 0, 0x0003, NO_BIN, 0), COLOR_WARNING);
    EXPECT_EQ(TileResultColor(plain, 0, 0, NO_BIN, 0), COLOR_PASS);

    CTileResultSettings cls = ClassChecking();
    EXPECT_EQ(TileResultText(cls, 0, 0x0003, NO_BIN), "PASS") << "class checking hides the warning bits";
    EXPECT_EQ(TileResultText(cls, 3, 0x0003, NO_BIN), "PASS[Class3]");
    EXPECT_EQ(TileResultText(cls, 3, 0x0003, 5), "BIN5") << "a BIN wins over class and warnings";
    EXPECT_EQ(TileResultColor(cls, 3, 0, NO_BIN, 0), 0xFFBF00u);
    EXPECT_EQ(TileResultColor(cls, 4, 0, NO_BIN, 0), 0x9C9C9Cu);
    EXPECT_EQ(TileResultColor(cls, 0, 1, NO_BIN, 0), COLOR_PASS);

    CTileResultSettings rdt;
    rdt.scanType = 7;
    rdt.bRdtTest = true;
    EXPECT_EQ(GetBinNumber(rdt, 3), 3);
    EXPECT_EQ(GetBinNumber(plain, 3), NO_BIN);
    EXPECT_EQ(TileResultColor(rdt, 0, 0, 1, 0), 0x00FF00u);
    EXPECT_EQ(TileResultColor(rdt, 0, 0, 9, 0), 0x4E868Bu);
    // Bins 1 and 9 have colours of their own; 10 and 0 lie just outside and share the fallback.
    EXPECT_EQ(TileResultColor(rdt, 0, 0, 10, 0), COLOR_OTHER_BIN);
    EXPECT_EQ(TileResultColor(rdt, 0, 0, 0, 0), COLOR_OTHER_BIN);

    ui::CProgressEdit tile;
    SetTileResultColor(tile, 0x123456, true);
    EXPECT_EQ(tile.m_nColorIndex, TILE_COLOR_CUSTOM);
    EXPECT_EQ(tile.m_crCustom, 0x123456u);
    EXPECT_EQ(tile.m_bHighlight, 1);
    EXPECT_EQ(tile.m_crHighlight, TILE_HIGHLIGHT_COLOR);
}

TEST(ResultText, CapacityLevels) {
    CTileResultSettings s;
    s.binLevel.OPEN_BIN_LEVEL = 1;
    s.binLevel.MAX_BIN_LEVEL = 3;
    s.binLevel.EDIT_LEVEL[0] = 512;
    s.binLevel.EDIT_LEVEL[1] = 256;
    s.binLevel.EDIT_LEVEL[2] = 128;
    s.binLevel.BUTTON_LEVEL_COLOC[0] = 0x111111;
    s.binLevel.BUTTON_LEVEL_COLOC[1] = 0x222222;
    s.binLevel.BUTTON_LEVEL_COLOC[2] = 0x333333;
    const ULONGLONG gb256 = 21168ULL + 256ULL * 1953504ULL;
    EXPECT_EQ(TileResultColor(s, 0, 0, NO_BIN, gb256), 0x222222u);
    // One unit below the 256 level drops to the next lower one, 128, so a level is met at exactly
    // its own size.
    EXPECT_EQ(TileResultColor(s, 0, 0, NO_BIN, gb256 - 1), 0x333333u);
    EXPECT_EQ(CapacityLevelColor(s.binLevel, 21168ULL + 100ULL * 1953504ULL), COLOR_PASS);
    s.bRdtTest = true;
    EXPECT_EQ(TileResultColor(s, 0, 0, NO_BIN, gb256), COLOR_PASS) << "no capacity colours on RDT runs";

    // A maximum above the 16 levels the settings hold counts as 16.
    _STR_BIN_LEVEL_UI many{};
    many.MAX_BIN_LEVEL = 200;
    for (auto& gb : many.EDIT_LEVEL) gb = 0xFFFF;
    // No other entry can be met at this capacity, so the colour must come from index 15, the last
    // one.
    many.EDIT_LEVEL[15] = 1;
    many.BUTTON_LEVEL_COLOC[15] = 0x161616;
    EXPECT_EQ(CapacityLevelColor(many, gb256), 0x161616u);
    many.EDIT_LEVEL[15] = 0xFFFF;
    EXPECT_EQ(CapacityLevelColor(many, gb256), COLOR_PASS);
}

TEST(ResultText, BadBlockLines) {
    CBadBlockTexts t = TileBadBlockTexts(Counts(40, 1, 2, 3, 4, 7), 5, 8);
    EXPECT_EQ(t.badBlock, "RB(P/E/R):32+6(2/1/3)");
    EXPECT_EQ(t.tCount, "T:7");
    EXPECT_EQ(t.totalBad, "TB:47(LB:4)(DB:5)");  // 40 + 6 + 4 + 5 - 8
    // With zero counts the gap of 8 is not subtracted, as 5 - 8 would fall below zero.
    t = TileBadBlockTexts(Counts(0, 0, 0, 0), 5, 8);
    EXPECT_EQ(t.totalBad, "TB:5(LB:0)(DB:5)") << "without counts only the DB count";
    EXPECT_EQ(LunGapBlocks(1, 1, nullptr), 0u);
}

TEST(ResultText, CountsAndYield) {
    CResultCounter all;
    for (int i = 0; i < 8; ++i) all.Count(true);
    EXPECT_EQ(all.PassedText(), "8");
    EXPECT_EQ(all.FailedText(), "0");
    EXPECT_EQ(all.YieldText(), "100.00%");

    CResultCounter some;
    for (int i = 0; i < 3; ++i) some.Count(true);
    some.Count(false);
    EXPECT_EQ(some.YieldText(), "75.00%");
    EXPECT_EQ(some.FailedText(), "1");
    // With nothing counted there is no total to divide by, and the yield reads zero.
    EXPECT_EQ(CResultCounter().YieldText(), "0.00%");
}
