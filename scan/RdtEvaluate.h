// Deciding from a drive's RDT records whether its RDT scan passed, the
// 3160-byte bad-block summary the result views show, the verdict marks of
// every block in the device information, the RDT parameters a drive's
// records carry and the check that they come from the tool's own RDT version.
//
// Records are taken only through the checked view (scan/RdtRecord.h); every
// operation fails (false) at the first missing record, checksum mismatch or
// judgement failure and leaves its outputs partly filled.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/SettingRecords.h"
#include "platform/wintypes.h"
#include "drivemodel/ChCeModel.h"
#include "scan/RdtRecord.h"
#include "scan/RdtRecordTable.h"

class CRDTInfoManage;
struct _STR_DEVICE_INFO;

// The bad-block summary (little-endian u32 fields unless stated).
namespace RdtSummary {
constexpr std::size_t SIZE = 3160;
constexpr std::size_t TOTAL = 0;         // kinds 1-4, each block once
constexpr std::size_t UNBINDABLE = 4;
constexpr std::size_t PASS = 8;
constexpr std::size_t PROGRAM = 12;
constexpr std::size_t ERASE = 16;
constexpr std::size_t READ = 20;
constexpr std::size_t ORIGINAL = 24;
constexpr std::size_t VERDICT = 28;
constexpr std::size_t RUN = 32;          // the 52-byte run data
constexpr std::size_t RUN_SIZE = 52;
constexpr std::size_t TEMPERATURE = 32;  // u16
constexpr std::size_t SCAN_SECONDS = 36;
constexpr std::size_t HEADER_BYTES = 40; // header +8..+47
constexpr std::size_t VDT_COUNT = 80;    // u8
constexpr std::size_t CE_TOTAL = 84;     // u32 x 128, index ch x 16 + ce
constexpr std::size_t CE_ORIGINAL = 596;
constexpr std::size_t CE_PROGRAM = 1108;
constexpr std::size_t CE_ERASE = 1620;
constexpr std::size_t CE_READ = 2132;
constexpr std::size_t AREA0_COUNTS = 2644;  // u16 x 128 from the drive's own status pages, index ch x 16 + ce
constexpr std::size_t AREA1_COUNTS = 2900;
constexpr std::size_t LOOPS_RUN = 3156;     // u8: loops run by the first present CE
}  // namespace RdtSummary

namespace RdtVerdict {
constexpr DWORD PASS = 0;
constexpr DWORD TOTAL = 1;
constexpr DWORD ERASE = 2;
constexpr DWORD PROGRAM = 3;
constexpr DWORD READ = 4;
constexpr DWORD LUN_BAD = 5;
constexpr DWORD TEMPERATURE = 6;
constexpr DWORD INCOMPLETE = 7;  // a CE ran fewer loops than set, or stopped
constexpr DWORD SCAN_CHECK = 8;  // the after-scan block check could not be run
constexpr DWORD VDT = 9;
}  // namespace RdtVerdict

// Block marks of the device information.
namespace RdtMark {
constexpr BYTE ERASE = 250;
constexpr BYTE PROGRAM = 251;
constexpr BYTE READ = 252;
constexpr BYTE ORIGINAL = 253;
}  // namespace RdtMark

// The pass flag of the present CEs' records (params: the 220-byte RDT
// parameters). With skipEvaluation the thresholds are not applied; a scan
// that did not complete fails either way. False also when a record is
// missing, damaged or cannot be judged.
bool BuildBadBlkListFromRdtInfo(const scan::RdtRecordTable& records, const _STR_CHANNEL_MODEL* chModel,
                                const CRDTInfoManage& mgr, const _STR_CE_MODEL* ceModel, const _STR_RDT_PARAM* params,
                                DWORD skipEvaluation);

// The summary of the present CEs' records into out (3160 bytes); out, or
// null when a record is missing, damaged or cannot be judged.
BYTE* BuildBadBlkSummaryFromRdtInfo(BYTE* out, const scan::RdtRecordTable& records, const CRDTInfoManage& mgr,
                                    const _STR_CHANNEL_MODEL* chModel, const _STR_CE_MODEL* ceModel,
                                    const _STR_RDT_PARAM* params);

// Writes every block's RDT verdict mark into the device information: SLC
// status results into slcInfo, TLC results into normInfo, then the map's
// original bad blocks into both. params receives the first record's
// parameters (the thresholds only when the current ones are not in use).
bool MarkRdtVerdicts(_STR_RDT_PARAM* params, _STR_DEVICE_INFO* slcInfo, const CRDTInfoManage& mgr,
                     const scan::RdtRecordTable& records, _STR_DEVICE_INFO* normInfo, const std::string& logName);

// The RDT parameters of the first enabled CE's record.
bool GetRdtInfoCounters(const _STR_DEVICE_INFO& devInfo, const scan::RdtRecordTable& records, _STR_RDT_PARAM* out);

// True when the first enabled CE's record carries version (its first 16
// characters); another version records ("RDT", 15).
bool CheckRdtInfoOwner(const std::string& version, const _STR_DEVICE_INFO& devInfo, CRDTInfoManage& mgr,
                       const scan::RdtRecordTable& records);

// The 32-byte summary text of the first record with a summary page, when the
// table is in RDT1 form; out unchanged otherwise.
void CopyRdtSummary(const scan::RdtRecordTable& records, BYTE* out32);

// Applies the thresholds to list (RDT block entries of kinds 1-4) into
// summary (3160 bytes, zeroed by the caller); run52 is the run data. False
// for an entry outside the table's reach (LUN 4 or more, block past the
// LUN) or a zero divisor of the binding limit.
bool EvaluateRdtResult(const _STR_CHANNEL_MODEL* chModel, const _STR_CE_MODEL* ceModel, const CRDTInfoManage& mgr,
                       const BYTE* run52, const _STR_RDT_PARAM& params, const std::vector<scan::RdtBlkEntry>& list,
                       BYTE* summary);
