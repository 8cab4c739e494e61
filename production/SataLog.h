// The drive's SATA-log area: 1024 sectors right behind the user capacity,
// from which the drive's normal firmware answers the host's log and
// IDENTIFY requests. The station fills it from the template image shipped
// under ssd/Code/SataLog.bin with the drive's IDENTIFY page merged in
// (ParseIdentifyData), then zeros to the end of the area; the normal flow
// also stores its version record at sector 537 of the area.
//
// Every piece goes out with the raw-command record of mode 1 and is read back
// and compared before the next one, so a drive that acknowledges a write it
// did not keep fails the step. Sector addresses on the drive are 32 bits: an
// area the field cannot reach (a drive of 2^32 - 1024 sectors or more) is
// refused before anything is written, as is a missing or short template.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/wintypes.h"

class CBasicCMD;
class CCodeManage;
class CLogManage;
class CSSDErrorCode;

constexpr DWORD SATA_LOG_AREA_SECTORS = 1024;
constexpr DWORD SATA_LOG_PIECE_SECTORS = 32;     // one verified write at most
constexpr DWORD SATA_LOG_VERSION_SECTOR = 537;   // relative to the area's start
constexpr DWORD SATA_LOG_SMART_SECTOR = 555;
constexpr DWORD SATA_LOG_IDENTIFY_SECTOR = 17;
constexpr short SATA_LOG_ERR_INDEX = 11;         // module "drenvik"
constexpr const char* kSataLogTemplate = "\\ssd\\Code\\SataLog.bin";

// The raw-command record CBasicCMD::WriteRawCmd and ReadRawCmd take:
// mode u32, a zero u32, the sector address u32, the sector count u16.
constexpr std::size_t RAW_CMD_RECORD_SIZE = 14;
using RawCmdRecord = std::array<BYTE, RAW_CMD_RECORD_SIZE>;
RawCmdRecord MakeRawCmdRecord(DWORD mode, DWORD lba, WORD sectors);

// Writes length bytes with the record, reads them back into a zeroed buffer
// with the same record and compares. True only when both commands succeed
// and every byte matches.
bool WriteRawVerify(CBasicCMD* cmd, DWORD length, BYTE* rawRecord, const BYTE* data);

// The user capacity as the page states it: the 64-bit sector count of
// IDENTIFY words 100-103.
ULONGLONG SataLogCapacity(const BYTE* identify);

// The version record: the controller model code of the MCU type
// ("VaqTarqXT" 3, "VaqVoskXT" 4, "VaqPellXT" 5, none for another) directly
// followed by the MP version text; no terminator.
std::string BuildSataLogVersion(int mcuType, const std::string& mpVersion);

// The template under toolRoot (the tool directory's host path) read into
// whole sectors, zero-padded, with the IDENTIFY page merged. False, image
// empty, when the file is missing or shorter than the merge needs.
bool BuildSataLogImage(const std::string& templatePath, const BYTE* identify, std::vector<BYTE>& image);

// The normal flow's step: switches the drive to its normal code when it runs
// another, writes the area and then the version record of the settings'
// MCU type and MP version. Failures: the code manager's first error for a
// failed switch, otherwise index 11 (template, address range, a piece or the
// version record); log lines in log when given.
bool WriteSataLog(const BYTE* identify, CSSDErrorCode* err, CBasicCMD* cmd, CCodeManage* code, ULONGLONG capacity,
                  CLogManage* log);
// The product update's variant: the area only, no version record, no log.
bool UpdateSataLog(const BYTE* identify, CSSDErrorCode* err, CBasicCMD* cmd, CCodeManage* code, ULONGLONG capacity);
