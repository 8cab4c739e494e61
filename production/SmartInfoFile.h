// The station's SMART summary table "\UI_3\log\Smart\SmartInfo.csv": one
// line per drive that starts an inheriting production, with its port,
// whether it runs its own firmware, identity texts, capacity, temperature,
// usage counters and a set of SMART raw values.
//
// The drive's texts reach a spreadsheet: each is written as a CSV cell
// (common/CsvText.h), so that none adds a field or a line or starts a
// formula. Numbers are written in the C locale. One process-wide lock makes "is the file
// new, write the header" and the append one step for every port.
#pragma once

#include <string>

#include "platform/wintypes.h"

struct _STR_DISK_PARAM;

namespace smartinfo {
constexpr std::size_t TEXT_LEN = 64;
constexpr std::size_t PAGE_LEN = 512;
constexpr std::size_t FIELD_COUNT = 24;
constexpr DWORD RAM_ADDR = 0x0045A800;
constexpr std::size_t MP_VERSION_AT = 12;
constexpr char FILE_PATH[] = "\\UI_3\\log\\Smart\\SmartInfo.csv";
extern const char HEADER[];  // code page 936, "\r\n" ended
}  // namespace smartinfo

struct _STR_SMART_SUMMARY {
    BYTE port;
    char flashId[smartinfo::TEXT_LEN];
    char mpVersion[smartinfo::TEXT_LEN];
    char status[smartinfo::TEXT_LEN];
    char productName[smartinfo::TEXT_LEN];
    char vendorName[smartinfo::TEXT_LEN];
    char serialNo[smartinfo::TEXT_LEN];
    char makeTime[smartinfo::TEXT_LEN];
    double capacityGb;
    char firmware[smartinfo::TEXT_LEN];
    BYTE temperature;
    std::int32_t readGb;
    std::int32_t writtenGb;
    std::int32_t powerCycles;
    std::int32_t powerOnHours;
    std::int32_t attr05;
    std::int32_t attrB2;
    std::int32_t attrB5;
    std::int32_t attrB6;
    std::int32_t attrC3;
    std::int32_t attrC4;
    std::int32_t attrC5;
    std::int32_t attrC6;
    std::int32_t attrC7;
};

void InitSmartSummary(_STR_SMART_SUMMARY& rec);

// Whether the drive runs its own firmware: the firmware text at byte 0 or
// the one at byte 40 of its 512-byte information block holds "G0".
bool IsFlyCodeRunning(const BYTE* info512);
bool IsFlyCodeRunning(_STR_DISK_PARAM* disk);

// The drive's pages into rec (started by InitSmartSummary): identify, smart
// and ram are 512-byte pages, null when their read failed; without flyCode
// only the status is set ("ROM Mode"). port and the first 17 bytes of
// flashId are taken either way.
void FillSmartSummary(_STR_SMART_SUMMARY& rec, BYTE port, const char* flashId, bool flyCode, const BYTE* identify,
                      const BYTE* smart, const BYTE* ram);
// Reads the pages from the drive and fills rec.
void ReadSmartSummary(_STR_DISK_PARAM* disk, _STR_SMART_SUMMARY& rec);

// The data line: 24 fields, "\r\n" ended.
std::string BuildSmartInfoLine(const _STR_SMART_SUMMARY& rec);

// Appends the drive's line, the header first on a new file. Nothing the run
// depends on.
void SaveSmartInfo(_STR_DISK_PARAM* disk);
