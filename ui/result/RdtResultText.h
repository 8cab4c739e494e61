// The texts the RDT result pages build from a drive's RDT records: the
// all-ports page's status, detail box and CSV row, the one-drive page's
// settings rows, summary edits, bad-block and per-CE rows, and the lines of
// the one-drive report. Pure functions of the records and the counts they
// are given; texts are code page 936 bytes with CR LF line ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/SettingRecords.h"
#include "drivemodel/ChCeModel.h"
#include "platform/wintypes.h"
#include "scan/RdtRecord.h"

namespace uiresult {

// The degree sign of code page 936.
inline constexpr const char* kDegree = "\xA1\xE3";

// What both pages show, and their files say, for a drive that answered its
// read and carries no RDT result (never RDT-scanned).
inline constexpr const char* kNoRdtResult = "No RDT result on this drive";

// The fields of the 3160-byte RDT summary the views show.
struct RdtSummaryView {
    DWORD totalFail = 0;
    DWORD disable = 0;
    DWORD isPass = 0;
    DWORD programFail = 0;
    DWORD eraseFail = 0;
    DWORD readFail = 0;
    DWORD origBad = 0;
    DWORD failReason = 0;
    WORD maxTemperature = 0;
    DWORD runTimeSec = 0;
    std::string version;  // at most the 40 bytes of its field, up to its NUL
    BYTE vdtCnt = 0;
    std::array<DWORD, 128> totalBad{}, origBadCe{}, programBad{}, eraseBad{}, readBad{};  // channel x 16 + CE
    BYTE loopCount = 0;
};
// Reads the summary; a summary shorter than its layout gives zeroes.
RdtSummaryView ViewRdtSummary(const BYTE* detail, std::size_t len);

// The counts every RDT page and file shows, the same in each: the blocks the
// drive's test found bad, each once (the LUN gap blocks, which are no blocks
// of the drive, left out), and its factory-bad blocks. The good blocks set
// aside for want of a plane partner (disable) are counted on their own and
// never among the failed ones. lunGap: the drive's LUN gap block count.
DWORD RdtTotalFail(const RdtSummaryView& sum, DWORD lunGap);
DWORD RdtOriginalBad(const RdtSummaryView& sum, DWORD lunGap);

// ---- the all-ports page

// "RDT Fail: " and the reason of codes 1 to 6 and 9.
std::string AllPortsFailText(DWORD failReason);
// The detail box of a drive; lunGap: the drive's LUN gap block count.
std::string AllPortsDetailText(const _STR_RDT_PARAM& head, const RdtSummaryView& sum, DWORD lunGap);
// The fields after a CSV row's head, up to (not including) its CR LF. The
// drive's version text is one cell, quoted and defused as report cells are.
std::string RdtCsvFields(const RdtSummaryView& sum, const _STR_RDT_PARAM& head, DWORD lunGap);
// "%d, %d, %s," with the row number, port + 1 and the result, the fields, CR LF.
std::string RdtCsvRow(int number, int port, const std::string& result, const std::string& fields);
// The first line of a day's CSV file, CR LF included.
const std::string& RdtCsvHeader();

// ---- the one-drive page

// "RDT FAIL : " and the reason of codes 1 to 9.
std::string OneDriveFailText(DWORD failReason);
// Column 1 of the 18 settings rows.
std::vector<std::string> RdtSettingTexts(const _STR_RDT_PARAM& head);
// The captions of the 18 settings rows.
const std::vector<std::string>& RdtSettingItems();

// The summary edits of the one-drive page.
struct RdtSummaryTexts {
    std::string result;  // 1419
    bool passed = false;
    std::string maxTemp, vdtCnt, programFail, eraseFail, readFail, origBad, disable, totalFail, runTime, version,
        failReason, failPlace, loopCount;
};
// programTh: the low 32 bits of SPECIAL_PARAM; lunGap: the drive's LUN gap
// block count; debugLog: the drive's debug-log area (8-byte marker, then
// the failing channel, CE and code), null or short for none.
RdtSummaryTexts OneDriveSummary(const RdtSummaryView& sum, DWORD programTh, DWORD lunGap, const BYTE* debugLog,
                                std::size_t logLen);

// The bad-block table's rows (12 columns). planes 0 counts as 1; windows:
// the [start, end) block windows of the LUN gaps (a window with a 0 end or
// start is none).
std::vector<std::vector<std::string>> BadBlockRows(std::vector<scan::RdtBlkEntry> list, DWORD programTh,
                                                   DWORD planes, const std::array<DWORD, 8>& windows);
// The per-CE list's rows (7 columns), channels then CEs the models mark present.
std::vector<std::vector<std::string>> PerCeRows(const RdtSummaryView& sum, const _STR_CHANNEL_MODEL& chModel,
                                                const _STR_CE_MODEL& ceModel, DWORD programTh, DWORD ceGap);

// ---- the one-drive report (RdtLog.txt), from the page's control texts
std::string RdtLogSummary(const RdtSummaryTexts& shown);
std::string RdtLogSetting(const std::vector<std::string>& settings);
std::string RdtLogBadBlocks(const std::vector<std::vector<std::string>>& rows);
std::string RdtLogPerCe(const std::vector<std::vector<std::string>>& rows);

}  // namespace uiresult
