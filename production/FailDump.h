// What the NAND download flows do at their very end: the controller's memory
// dumped beside a failed run's log, the result told to the drive, and the
// packed log kept under its final name while the run's folder goes.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CBasicCMD;
class CLogManage;
class CMultiProduction;
class CSSDErrorCode;

namespace faildump {
constexpr DWORD REG_ADDR = 0x5E0000;
constexpr DWORD REG_LEN = 0x13000;
constexpr DWORD MEM_ADDR = 0x3E0000;
constexpr DWORD MEM_LEN = 0xB2000;
constexpr DWORD PIECE = 0x8000;
constexpr const char* REG_FILE = "_Reg.bin";
constexpr const char* MEM_FILE = "_Mem.bin";
}  // namespace faildump

// The folder below logFolder that a drive's dumps go to: its firmware text
// made one safe name ("fw" when nothing of it is left).
std::string FailDumpFolder(const std::string& logFolder, const std::string& firmwareText);

// Dumps the register region (unless the drive runs its boot code) and the
// memory region into logFolder\<firmware text>\. False when the folder is
// missing or the identify block or any piece cannot be read; a file that
// cannot be written does not count.
bool SaveMpFailDeviceRam(CBasicCMD* cmd, const std::string& logFolder);

// Tells the drive the run's result (0x80, data byte 0 = pass) from the
// write-table code. Failures: extended record 2; code manager Init its error,
// then 17; switch to code 16 its error, then 18; the command itself false
// with nothing recorded.
bool SendMpResult(CMultiProduction* mp, bool pass, CSSDErrorCode* err);

// Copies the packed log to the log folder's path + "_fail.bin" (failed) or
// ".bin" (passed), then deletes the log folder, but only a folder that lies
// strictly inside the tool root's UI_3\log: a log path from anywhere else is
// left standing.
void RenameFailLog(const std::string& packedPath, CLogManage* log, bool fail);
