// The drive watcher's record of one attached drive, as the watcher hands it
// to the operator program and the thread manager. In-memory only: it holds
// the drive's command object and the main window's handle, so it never goes
// into a file; the field order and the values at creation are the system's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/message.h"
#include "platform/wintypes.h"

class CBasicCMD;

constexpr std::size_t DISK_INFO_LETTERS = 26;
constexpr std::size_t DISK_INFO_CHANNELS = 8;
constexpr std::size_t DISK_INFO_CES = 16;
constexpr std::size_t DISK_INFO_ID_LEN = 17;
constexpr std::size_t DISK_INFO_TEXT_LEN = 260;
constexpr std::size_t DISK_INFO_KEY_LEN = 128;
constexpr BYTE DISK_INFO_NOT_LOCATED = 0xFF;
constexpr BYTE DISK_INFO_ABSENT = 0xFF;  // chMap/ceMap byte of a channel or CE not there

// codeType values.
constexpr std::int32_t DISK_CODE_ROM = 63;        // SSD families: "BOOT"
constexpr std::int32_t DISK_CODE_NORMAL = 66;     // SSD families: "CODE"
constexpr std::int32_t DISK_CODE_RDT = 67;        // SSD families: "RDTCODE"
constexpr std::int32_t DISK_CODE_USB_NORMAL = 19; // other families: "CODE"
constexpr std::int32_t DISK_CODE_USB_RDT = 20;    // other families: "RDT"

struct _STR_DISK_INFO {
    std::int32_t diskStatus;  // set by the main window: 0 free, else a run is going on
    BYTE diskPhyNo;           // physical drive number; the watcher's key of the record
    char diskLetters[DISK_INFO_LETTERS];  // volume letters, ascending; 0xFF where none
    BYTE diskPortNo;                      // station port; DISK_INFO_NOT_LOCATED until located
    CBasicCMD* pCmd;                      // owned by the watcher while the record exists
    std::int32_t reserved0;
    char flashId[DISK_INFO_CHANNELS][DISK_INFO_CES][DISK_INFO_ID_LEN];  // 12 hex digits, NUL, 0xFF bytes
    HWND hWnd;  // receiver of WM_DISK_EVENT
    BYTE chMap[DISK_INFO_CHANNELS];                    // 0 present, 0xFF absent
    BYTE ceMap[DISK_INFO_CHANNELS][DISK_INFO_CES];     // 0 present, 0xFF absent
    std::int32_t reserved2;
    std::int32_t reserved3;
    std::int32_t reportedPortNo;  // the port the drive reported for itself
    char reservedText[DISK_INFO_TEXT_LEN];
    std::int32_t codeType;
    std::int32_t rdtState;
    BYTE rdtInfo[32];  // the last byte: RDT detail byte
    char locationKey[DISK_INFO_KEY_LEN];
    char flashIdTail[7];
    char reservedPath[DISK_INFO_TEXT_LEN];
    std::int32_t bridgePid;
    std::int32_t bridgeUpdateFailed;
    char reservedText2[DISK_INFO_TEXT_LEN];
    std::int32_t rdtScanCode;  // 1 runs the RDT-scan firmware, 0 RAM test failed, 255 not known
    char usbSpeedText[DISK_INFO_TEXT_LEN];
    std::int32_t reserved1;
};

// The window handle a record holds before a scan gives it one.
inline HWND NoDiskInfoWindow() {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xFFFFFFFFu));
}

// The values of a record when a scan first sees the drive diskPhyNo.
void InitDiskInfo(_STR_DISK_INFO& rec, BYTE diskPhyNo);

// A port list: 32 bytes of ports, ended by the first 0xFF; nothing past the
// 32nd byte is read.
constexpr std::size_t PORT_LIST_LEN = 32;
bool PortListContains(const BYTE* list, BYTE port);
