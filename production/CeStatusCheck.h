// The per-CE answers the scan firmwares give before the pre-scan: the scan
// code's status bytes (command 0x5F, 0 = ready) and the write-table code's
// states and marks (command 0x24). This part judges the answers; sending the
// commands needs the scan and table environments loaded first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wintypes.h"

struct _STR_DISK_PARAM;
struct _STR_DEVICE_INFO;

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
