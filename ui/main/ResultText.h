// What a port tile shows when its run ends: the status line, the result text
// (PASS with warning bits or bad-block class, or a BIN), the bad-block lines,
// the tile colour, and the page's pass/fail counters with the yield.
//
// Pure functions of the settings in force and the port's counters, so that the
// end-of-run handler can call them on the window thread without touching a
// file per notice: it reads CTileResultSettings once and passes it in.
#pragma once

#include <array>
#include <string>

#include "common/SettingRecords.h"
#include "platform/wintypes.h"
#include "ui/core/controls/ProgressEdit.h"

struct _STR_FLASH_PARAM;

namespace uimain {

// Code types a tile's record takes when the status line is set.
constexpr int CODE_TYPE_NORMAL_FW = 66;
constexpr int CODE_TYPE_RDT_FW = 67;

constexpr WORD NO_BIN = 0xFFFF;
constexpr DWORD COLOR_PASS = 0x84D92F;
constexpr DWORD COLOR_WARNING = 0x00FFFF;
constexpr DWORD COLOR_OTHER_BIN = 0x9B55FA;
// A run the operator stopped: amber, apart from a failure's red, a running
// port's cyan and every pass and BIN colour.
constexpr DWORD COLOR_STOPPED = 0x0090FF;
constexpr int TILE_COLOR_CUSTOM = 11;  // the tile's colour index for its custom colour
constexpr DWORD TILE_HIGHLIGHT_COLOR = 0xFFFFFF;

// The settings the result texts and colours depend on.
struct CTileResultSettings {
    bool bWarning = false;  // field-engineer WARNING
    _STR_RDT_PARAM rdt{};   // IS_WARNING, the thresholds, class checking and its levels
    _STR_TRAN_ADJ tranAdj{};
    _STR_BIN_LEVEL_UI binLevel{};
    BYTE scanType = 0;
    bool bRdtTest = false;
    std::string subVer;
    std::string firmwareVersion;

    // Reads every field from the settings files once.
    static CTileResultSettings Read();
};

// The six counts of a port's run: bad blocks found, erase, program and read
// failures, the LB count and the T count.
enum MpCounter { MP_FOUND = 0, MP_ERASE, MP_PROGRAM, MP_READ, MP_LB, MP_T, MP_COUNTERS };
using CMpCounters = std::array<DWORD, MP_COUNTERS>;
// The counts of a run from the head of its scan report (the run's RDT
// statistic: factory bad, erase, program and read failures, then the other
// bad blocks of a kind-7 scan, which the tile calls LB). The head carries no
// T count: it stays 0.
CMpCounters MpCountersOfScanHead(const std::array<BYTE, 32>& head);

// "STATUS:<detail>" with statusLabel the language text of STATUS; sets
// *codeType to the firmware kind the line announces (left alone for an
// erase-only run).
std::string TileStatusText(const CTileResultSettings& s, const std::string& statusLabel, int* codeType);

// 8 when transfer-adjust warnings are on and any of the port's 64 values is set.
WORD GetAdjWarningFlag(const CTileResultSettings& s, const std::array<WORD, 64>& tranAdjValues);
// Warning bits: the adjust flag, 1 program and 2 read failures above their
// thresholds, 4 an LB count on a scan of kind 7.
WORD GetWarningFlags(const CTileResultSettings& s, const CMpCounters& c, WORD adjFlag);
// 1 to 4 for the first bad-block level the counts stay within, 0 for none.
int GetBadBlockClass(const CTileResultSettings& s, const CMpCounters& c);
// The port's BIN (from its detail window) on an RDT run of scan kind 7, else NO_BIN.
WORD GetBinNumber(const CTileResultSettings& s, WORD portBin);

std::string TileResultText(const CTileResultSettings& s, int badBlockClass, WORD warningBits, WORD bin);

// Blocks in the address gaps between the LUNs of a multi-LUN flash over the
// whole drive; 0 without a flash parameter block or for a flash whose name
// holds no "lun".
DWORD LunGapBlocks(BYTE channels, BYTE ces, const _STR_FLASH_PARAM* param);

struct CBadBlockTexts {
    std::string badBlock;  // "RB(P/E/R):..."
    std::string tCount;    // "T:..."
    std::string totalBad;  // "TB:...(LB:...)(DB:...)"
};
// gapBlocks from LunGapBlocks, dbCount the port's DB count.
CBadBlockTexts TileBadBlockTexts(const CMpCounters& c, DWORD dbCount, DWORD gapBlocks);

// The tile's custom colour for a finished run.
DWORD TileResultColor(const CTileResultSettings& s, int badBlockClass, WORD warningBits, WORD bin,
                      ULONGLONG capacitySectors);
// Shows a result colour on the tile: the custom colour index, the colour,
// the highlight flag and a white highlight.
void SetTileResultColor(ui::CProgressEdit& tile, DWORD colour, bool highlight);
// The colour of the first BIN level (1 .. MAX_BIN_LEVEL, at most 16) whose
// threshold in GB the capacity reaches; COLOR_PASS when none does.
DWORD CapacityLevelColor(const _STR_BIN_LEVEL_UI& levels, ULONGLONG capacitySectors);
// Colours of BINs 1 to 9 by index 0 to 8; COLOR_OTHER_BIN outside.
DWORD GetBinColor(int index);

// The step line of a tile whose run the operator stopped (Stop, or the
// remote controller's stop): the run's error code is only where the stop
// caught it, so the tile, the console, the report and the summary say
// stopped rather than failed.
constexpr const char* kStoppedByOperator = "Stopped by the operator";

// The page's passed and failed counts and the yield in percent. Runs the
// operator stopped are counted apart: they neither passed nor failed, and
// leave the yield as it was.
class CResultCounter {
public:
    void Count(bool passed);
    void CountStopped() { ++m_stopped; }
    DWORD Passed() const { return m_passed; }
    DWORD Failed() const { return m_failed; }
    DWORD Stopped() const { return m_stopped; }
    double Yield() const { return m_yield; }
    std::string PassedText() const;
    std::string FailedText() const;
    std::string YieldText() const;  // "100.00%"

private:
    DWORD m_passed = 0;
    DWORD m_failed = 0;
    DWORD m_stopped = 0;
    double m_yield = 0.0;
};

}  // namespace uimain

// The reason text of an RDT error code 1 to 9 ("" for codes without one).
std::string RdtFailReason(int code);
