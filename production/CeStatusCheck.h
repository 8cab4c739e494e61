// The per-CE answers the scan firmwares give before the pre-scan: the scan
// code's status bytes (command 0x5F, 0 = ready) and the write-table code's
// states and marks (command 0x24): the judgements of the answers and the
// two checks that bring the drive into the code, send the environment and
// ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/wintypes.h"

struct _STR_DISK_PARAM;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;
class CBaseFlashConf;
class CCodeManage;
class CSSDErrorCode;

namespace cestat {
constexpr std::size_t RESULT_LEN = 16;    // one byte per channel 0-3 x CE 0-3
constexpr std::size_t TAB_REPLY_LEN = 512;
constexpr std::size_t TAB_MARKS = 256;    // the marks follow the states at 256
constexpr BYTE SCAN_STATUS_CMD = 0x5F;
constexpr BYTE TAB_STATUS_CMD = 0x24;
constexpr BYTE TAB_STATE_READY = 3;
constexpr BYTE TAB_MARKED = 1;
}  // namespace cestat

// Which table-code check a flash gets: none, every populated CE in state 3,
// or every populated CE marked (or none).
enum class E_TAB_CE_CHECK { None, State, Mark };

// The check for the flash name and the configured FLASH_SELECT; none for the
// simulated table environment (MP kind 6).
E_TAB_CE_CHECK GetTabCeCheck(const std::string& flashName, const std::string& flashSelect, BYTE mpKind);

// The scan code's answer: true when all 16 bytes are 0, populated or not.
bool JudgeScanCeStatus(const BYTE* result, std::size_t len);

// The write-table code's 512-byte answer over channels 0-3 and CEs 0-3 that
// are on in the normal record's model. On failure result gets the states
// (state check) or the marks (mark check). *allMarked becomes 1 only when
// every one of the disk record's channel x CE count is marked.
bool JudgeTabCeStatus(E_TAB_CE_CHECK check, const BYTE* reply, const _STR_DISK_PARAM* pDisk,
                      const _STR_DEVICE_INFO* pNormal, BYTE* result, std::int32_t* allMarked);

// In the scan code with a freshly loaded normal-scan environment, every CE's
// status (0x5F) into result: true when all 16 bytes are 0. A failed switch
// records the code manager's first error, a failed command the command
// object's; a reload failure or a busy CE records nothing (the flow records
// 156).
bool CheckScanCodeCeStatus(_STR_DISK_PARAM* pDisk, CCodeManage* code, CBaseFlashConf* flash,
                           const _STR_EXTEND_FLASH_INFO* ext, const std::string& runName, _STR_DEVICE_INFO* pNormal,
                           _STR_DEVICE_INFO* pSlc, BYTE* result, std::size_t len, CSSDErrorCode* err);

// What the table-code check needs of the flow's table environment: drop its
// cached copy, send it for the drive (true when taken), and its first error.
struct TabCeEnvirPort {
    std::function<void()> clearCache;
    std::function<bool()> init;
    std::function<std::string()> firstErrorKey;
    std::function<short()> firstErrorCode;
};

// For the flashes that need it (GetTabCeCheck with the configured
// FLASH_SELECT and MP kind): switch to code 16 (code manager's error, then
// 18), send the table environment (its error, then 46), ask 0x24 and judge
// the answer (JudgeTabCeStatus). Other flashes pass untouched. The flow
// records 161 when it returns false.
bool CheckTabCodeCeStatus(const TabCeEnvirPort& envir, _STR_DISK_PARAM* pDisk, CCodeManage* code,
                          CSSDErrorCode* err, const _STR_DEVICE_INFO* pNormal, CBaseFlashConf* flash, BYTE* result,
                          std::int32_t* allMarked);
