/*
 * Turns a drive's raw counts and a copy of the settings into the texts, warning bits, class, bin
 * number and colour its tile shows. CTileResultSettings::Read takes the copy, and
 * MpCountersOfScanHead unpacks the counters. From these come the warning bits, with the adjustment
 * flag computed first because it is passed in, then the class and the bin. TileResultText and
 * TileResultColor each pick one of these results by their own order of precedence. Apart from
 * CResultCounter, which keeps running totals, the functions work on their arguments alone.
 */
#include "ui/main/ResultText.h"

#include <algorithm>
#include <cstring>

#include "common/SettingConf.h"
#include "drivemodel/BlkStatus.h"
#include "drivemodel/RdtStatistic.h"
#include "ui/main/TextFormat.h"

namespace uimain {

namespace {

// Capacity in sectors is the base plus this many per GB: 500118192 sectors less 21168, divided by
// 1953504, gives 256.
constexpr ULONGLONG IDEMA_BASE_SECTORS = 21168;
constexpr ULONGLONG IDEMA_SECTORS_PER_GB = 1953504;
constexpr DWORD LEVEL_UNUSED = 0xFFFFFFFF;

constexpr DWORD CLASS_COLORS[] = {0x84D92F, 0x00FFFF, 0xFFBF00, 0x9C9C9C};
constexpr DWORD BIN_COLORS[] = {0x00FF00, 0x00CD00, 0x00FF7F, 0x00CD66, 0x3EFFC0,
                                0x32CD9A, 0x8FF6FF, 0x73C6CD, 0x4E868B};

}  // namespace

CTileResultSettings CTileResultSettings::Read() {
    CSettingConf* conf = CSettingConf::GetInstance();
    CTileResultSettings s;
    s.bWarning = conf->GetFaeSet().WARNING != 0;
    conf->GetRdtParam(&s.rdt);
    conf->GetTranAdj(&s.tranAdj);
    conf->GetBinLevelUi(s.binLevel);
    s.scanType = conf->GetScanType();
    s.bRdtTest = conf->GetIsRdtTest();
    s.subVer = conf->GetSubVer();
    s.firmwareVersion = conf->GetSerialNoInfo().FIRMWARE_VERSION;
    return s;
}

// The RDT test takes precedence over the scan type. In the erase case *codeType is left as the
// caller set it, so it needs a value before the call.
std::string TileStatusText(const CTileResultSettings& s, const std::string& statusLabel, int* codeType) {
    std::string detail;
    if (s.bRdtTest) {
        const std::size_t n = s.subVer.size();
        // Keeps the last six characters: "12345678" gives "345678". The test on n stops the
        // unsigned subtraction from wrapping on a shorter text.
        detail = " [RDT" + s.subVer.substr(n > 6 ? n - 6 : 0) + "]";
        *codeType = CODE_TYPE_RDT_FW;
    } else if (s.scanType == 4) {
        detail = "Erase success";
    } else {
        detail = " [" + s.firmwareVersion + (s.scanType == 1 ? "_F]" : "]");
        *codeType = CODE_TYPE_NORMAL_FW;
    }
    return statusLabel + ":" + detail;
}

// Copies the bytes instead of casting the pointer, since a byte array need not be aligned for the
// structure. Counters without a source field here, such as MP_T, stay 0.
CMpCounters MpCountersOfScanHead(const std::array<BYTE, 32>& head) {
    static_assert(sizeof(_STR_RDT_STATISTIC) == std::tuple_size_v<std::array<BYTE, 32>>);
    _STR_RDT_STATISTIC st;
    std::memcpy(&st, head.data(), sizeof(st));
    const auto count = [](std::int32_t v) { return static_cast<DWORD>(v); };
    CMpCounters c{};
    c[MP_FOUND] = count(st.originalBad);
    c[MP_ERASE] = count(st.eraseBad);
    c[MP_PROGRAM] = count(st.programBad);
    c[MP_READ] = count(st.readBad);
    c[MP_LB] = count(st.otherBad);
    return c;
}

WORD GetAdjWarningFlag(const CTileResultSettings& s, const std::array<WORD, 64>& tranAdjValues) {
    if (!s.bWarning || !s.tranAdj.IS_TRAN_ADJ || !s.tranAdj.IS_ADJ_WARNING) return 0;
    const bool any = std::any_of(tranAdjValues.begin(), tranAdjValues.end(), [](WORD v) { return v != 0; });
    return any ? 8 : 0;
}

// Each cause has its own bit, so they combine: a program warning (1) with the adjustment flag (8)
// gives 9, shown as "[0009]". A count equal to its threshold does not warn.
WORD GetWarningFlags(const CTileResultSettings& s, const CMpCounters& c, WORD adjFlag) {
    WORD bits = adjFlag;
    if (!s.bWarning) return bits;
    // The thresholds are compared with the low 16 bits of the counts, as the
    // firmware's counters are 16-bit.
    if (s.rdt.IS_WARNING) {
        if (s.rdt.TH_PROG_BAD_COUNT < static_cast<WORD>(c[MP_PROGRAM])) bits |= 1;
        if (s.rdt.TH_READ_BAD_COUNT < static_cast<WORD>(c[MP_READ])) bits |= 2;
    }
    if (s.scanType == 7 && static_cast<WORD>(c[MP_LB]) != 0) bits |= 4;
    return bits;
}

// Returns the 1-based number of the first level whose two limits both hold, so stricter levels
// must come first. With limits 10/10 and then 20/20, counts of 12 and 3 give class 2. Zero means
// no class: the check is off, the scan type differs, or no level fits.
int GetBadBlockClass(const CTileResultSettings& s, const CMpCounters& c) {
    if (!s.rdt.IS_CHECK_BAD_BLK_LEVEL || s.scanType != 5) return 0;
    for (std::size_t i = 0; i < RDT_BAD_BLK_LEVEL_COUNT; ++i) {
        const DWORD p = s.rdt.BAD_BLK_LEVEL[i].PROG_BAD_BLK_LEVEL;
        const DWORD r = s.rdt.BAD_BLK_LEVEL[i].READ_BAD_BLK_LEVEL;
        // Without this skip an unused level would accept every count, as no DWORD exceeds
        // 0xFFFFFFFF. If just one side is unused, that side simply sets no limit.
        if (p == LEVEL_UNUSED && r == LEVEL_UNUSED) continue;
        if (p < c[MP_PROGRAM] || r < c[MP_READ]) continue;
        return static_cast<int>(i) + 1;
    }
    return 0;
}

WORD GetBinNumber(const CTileResultSettings& s, WORD portBin) {
    return (s.scanType == 7 && s.bRdtTest) ? portBin : NO_BIN;
}

// A bin number replaces "PASS" altogether. When classes are shown, warning bits are not, even if
// the class is 0.
std::string TileResultText(const CTileResultSettings& s, int badBlockClass, WORD warningBits, WORD bin) {
    if (bin != NO_BIN) return Printf("BIN%d", bin);
    std::string text = "PASS";
    if (s.rdt.IS_CHECK_BAD_BLK_LEVEL && !s.binLevel.OPEN_BIN_LEVEL) {
        if (badBlockClass != 0) text += Printf("[Class%d]", badBlockClass);
    } else if (warningBits != 0) {
        text += Printf("[%04X]", warningBits);
    }
    return text;
}

DWORD LunGapBlocks(BYTE channels, BYTE ces, const _STR_FLASH_PARAM* param) {
    if (param == nullptr) return 0;
    _STR_LUN_ADDR_RANGE range{};
    CalcLunAddrRange(channels, ces, param, range);
    return range.dwDriveGap;
}

// Example: found 50, program 3, erase 1, read 2, LB 4, DB 5 and gap 10 give
// "RB(P/E/R):40+6(3/1/2)" and "TB:55(LB:4)(DB:5)".
CBadBlockTexts TileBadBlockTexts(const CMpCounters& c, DWORD dbCount, DWORD gapBlocks) {
    // The counts are shown as the page always showed them: signed 32-bit.
    const auto i = [](DWORD v) { return static_cast<int>(v); };
    const DWORD failures = c[MP_ERASE] + c[MP_PROGRAM] + c[MP_READ];
    CBadBlockTexts t;
    t.badBlock = Printf("RB(P/E/R):%d+%d(%d/%d/%d)", i(c[MP_FOUND] - gapBlocks), i(failures), i(c[MP_PROGRAM]),
                        i(c[MP_ERASE]), i(c[MP_READ]));
    t.tCount = Printf("T:%d", i(c[MP_T]));
    const DWORD all = c[MP_FOUND] + failures + c[MP_LB];
    // With no bad blocks counted the gap is not subtracted; otherwise DB 5 and gap 10 would show a
    // total of -5.
    const DWORD total = all != 0 ? all + dbCount - gapBlocks : dbCount;
    // BadBlockCell extracts the report's figure from this text, so its layout cannot change alone.
    t.totalBad = Printf("TB:%d(LB:%d)(DB:%d)", i(total), i(c[MP_LB]), i(dbCount));
    return t;
}

// The first matching rule wins. A warning therefore hides the bin's colour, although
// TileResultText still shows the bin number. Bins count from 1 and GetBinColor from 0, hence the
// subtraction.
DWORD TileResultColor(const CTileResultSettings& s, int badBlockClass, WORD warningBits, WORD bin,
                      ULONGLONG capacitySectors) {
    if (s.binLevel.OPEN_BIN_LEVEL && !s.bRdtTest) return CapacityLevelColor(s.binLevel, capacitySectors);
    if (s.rdt.IS_CHECK_BAD_BLK_LEVEL)
        return (badBlockClass >= 1 && badBlockClass <= 4) ? CLASS_COLORS[badBlockClass - 1] : COLOR_PASS;
    if (warningBits != 0) return COLOR_WARNING;
    if (s.scanType == 7 && s.bRdtTest) return (bin >= 1 && bin <= 9) ? GetBinColor(bin - 1) : COLOR_OTHER_BIN;
    return COLOR_PASS;
}

void SetTileResultColor(ui::CProgressEdit& tile, DWORD colour, bool highlight) {
    tile.m_nColorIndex = TILE_COLOR_CUSTOM;
    tile.m_bHighlight = highlight ? 1 : 0;
    tile.m_crHighlight = TILE_HIGHLIGHT_COLOR;
    tile.m_crCustom = colour;
}

// Takes the first level at or below the size, so larger levels must come first: with 200 and then
// 100, a 120 GB drive gets the second colour. A size below all levels gets COLOR_PASS.
DWORD CapacityLevelColor(const _STR_BIN_LEVEL_UI& levels, ULONGLONG capacitySectors) {
    // Unsigned as the page computes it: a capacity below the base wraps to a
    // huge size and so reaches the first level.
    const ULONGLONG gb = (capacitySectors - IDEMA_BASE_SECTORS) / IDEMA_SECTORS_PER_GB;
    // The settings hold 16 levels; a larger maximum counts as 16.
    const std::size_t count = std::min<std::size_t>(levels.MAX_BIN_LEVEL, BIN_LEVEL_COUNT);
    for (std::size_t i = 0; i < count; ++i)
        if (levels.EDIT_LEVEL[i] <= gb) return levels.BUTTON_LEVEL_COLOC[i];
    return COLOR_PASS;
}

DWORD GetBinColor(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(BIN_COLORS))) return COLOR_OTHER_BIN;
    return BIN_COLORS[index];
}

// One total is raised before the division, so the divisor is never 0 on a first call. Three passed
// and one failed give 75.00%.
void CResultCounter::Count(bool passed) {
    if (passed)
        ++m_passed;
    else
        ++m_failed;
    m_yield = static_cast<double>(m_passed) / static_cast<double>(m_passed + m_failed) * 100.0;
}

std::string CResultCounter::PassedText() const { return Printf("%d", static_cast<int>(m_passed)); }
std::string CResultCounter::FailedText() const { return Printf("%d", static_cast<int>(m_failed)); }
std::string CResultCounter::YieldText() const { return Printf("%0.2lf%%", m_yield); }

}  // namespace uimain

// Any other code, 0 included, gives an empty text.
std::string RdtFailReason(int code) {
    switch (code) {
    case 1: return "FAIL BLK OVER";
    case 2: return "ERASE FAIL BLK OVER";
    case 3: return "PROGRAM FAIL BLK OVER";
    case 4: return "READ FAIL BLK OVER";
    case 5: return "BAD BLOCK / LUN OVER";
    case 6: return "TEMPERATURE ERROR";
    case 7: return "RDT INFO CHECK FAIL";
    case 8: return "BOOT BLK SCAN FAIL";
    case 9: return "VDT ERROR";
    default: return "";
    }
}
