// The inputs of a production run stored beside its log, so that the run can
// be examined and repeated ("recurrence"): the port's disk record
// ("DiskInfo.bin", the 3740-byte image of DiskParam.h), a copy of the
// station's parameter file ("ParamLog.bin") and the advance RDT data
// ("AdavanceRdtInfo.bin"). The code upgrade keeps a copy of the station's
// parameter file as "backUpMpCfg.bin" beside its log and runs on a
// parameter file of its own, the drive's.
//
// The routines record nothing; the flows record 47 (saving) or 48
// (recurrence) when they fail. Replacing the station's parameter file with
// different text (recurrence) is refused while another production object
// lives (other ports read it), and is otherwise done in one step under the
// settings lock.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "scan/RdtRecordTable.h"

struct _STR_DISK_PARAM;
class CLogManage;

// The advance RDT records are an RDT record table (one CE's record per entry).
using AdvanceRdtEntry = scan::RdtRecordEntry;
using AdvanceRdtList = scan::RdtRecordTable;

constexpr char FLOW_INPUT_DISK_INFO[] = "DiskInfo.bin";
constexpr char FLOW_INPUT_PARAM_LOG[] = "ParamLog.bin";
constexpr char FLOW_INPUT_ADVANCE_RDT[] = "AdavanceRdtInfo.bin";
constexpr char FLOW_INPUT_CFG_BACKUP[] = "backUpMpCfg.bin";
constexpr char FLOW_INPUT_RUN_CFG[] = "RunMpCfg.ini";
// The largest parameter file BackUpMpCfg takes.
constexpr std::size_t FLOW_INPUT_MAX_CFG_LEN = 1024 * 1024;

// With a record: writes it as DiskInfo.bin into the log folder, then copies
// the parameter file there as ParamLog.bin. Without one (recurrence): copies
// both from the drive's test-scan folder (the record through the image
// codec, onto InitDiskParam defaults).
bool SaveMpFlowInput(CLogManage* log, const _STR_DISK_PARAM* rec, BYTE phyDiskNo, bool simulated);

// Takes the earlier run's record and parameter file from the drive's
// test-scan folder. The live port, disk number, device name, command object
// and window stay; the MP kind, scan kind, IS_RECURRENCE and
// IS_NEED_LOG_FILE are written back after the parameter file is replaced.
// False and nothing changed when a file is missing or another production
// object lives.
bool RecurrenceMpFlowInput(BYTE phyDiskNo, _STR_DISK_PARAM* rec, bool simulated);

// DiskInfo.bin and ParamLog.bin from memory (the code upgrade's drive copies).
bool SaveMpFlowInputBuffers(const BYTE* diskImage, CLogManage* log, const BYTE* cfg, DWORD cfgLen);

void GetMpFlowInputPaths(CLogManage* log, std::string& diskInfoPath, std::string& paramLogPath);

// Copies the record's image (3740 bytes) into diskImageOut and makes cfg
// the run's own parameter file (RunMpCfgPath: RunMpCfg.ini in the run's log
// folder) with the station's scan kind, IS_RECURRENCE, driver parameters and
// DEFAULT_FW_VER text written in; the station's file is copied beside it as
// backUpMpCfg.bin and left as it is, so the other ports' runs go on with it
// whatever they do. The caller reads the run's file through a
// CSettingConf::RunParamFile from then on. Refused (false) for a cfg that is
// not parameter-file text (NUL bytes, over 1 MiB, no section).
bool BackUpMpCfg(const BYTE* cfg, DWORD cfgLen, const _STR_DISK_PARAM* rec, BYTE* diskImageOut, CLogManage* log);
std::string RunMpCfgPath(CLogManage* log);

// Writes the list as fileName into the log folder, replacing an older file.
bool SaveAdvanceRdtInfo(const AdvanceRdtList& list, const std::string& fileName, CLogManage* log);
// Reads fileName from the drive's test-scan folder. Every count and length is
// checked against the bytes left: a file that runs past its end gives false
// and an empty list.
bool LoadAdvanceRdtInfo(BYTE phyDiskNo, bool simulated, AdvanceRdtList& list, const std::string& fileName);

// Whether text can be a parameter file: no NUL byte, at most 1 MiB, and a
// line that opens a section ("[name]").
bool IsParamFileText(const std::string& text);
