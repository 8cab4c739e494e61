// The station-wide RDT statistics table "\UI_3\log\RDT\Statistic.csv": one
// line per drive that went through an RDT-result production, with its GUID,
// its bad blocks by kind, temperature, scan time and largest loop counts.
// Every port appends to the same file under
// CMultiProduction::statisticRdtBadBlkFileOp, so counting the lines and
// appending the next one is one step and line numbers never repeat.
#pragma once

#include <string>

#include "drivemodel/RdtStatistic.h"
#include "platform/wintypes.h"

struct _STR_DRIVE_GUID;

namespace rdtstat {
// The header line (code page 936), ended by "\n" alone.
extern const char HEADER[];
constexpr char FILE_PATH[] = "\\UI_3\\log\\RDT\\Statistic.csv";
}  // namespace rdtstat

// 64 lowercase hexadecimal digits, two per byte in byte order.
std::string GuidToHexText(const BYTE* guid32);

// One data line ("\r\n" ended) with line number n and the GUID text.
std::string FormatRdtStatisticLine(int n, const std::string& guidText, const _STR_RDT_STATISTIC& stat);

// Appends the drive's line (the header first on a new file). guid may be
// null (the GUID column is then 64 zeros); a record without its GUID block is
// asked to make one. Write failures change nothing of the run.
void SaveRdtStatistic(const _STR_RDT_STATISTIC* stat, _STR_DRIVE_GUID* guid);
