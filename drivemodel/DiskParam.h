// The per-port production record: what the drive watcher found on a port
// (identity, flash IDs, channel and CE models) and what the operator program
// adds before a run. The thread manager hands it to the production object; it
// is also stored beside every run's log as "DiskInfo.bin".
//
// In memory it is an ordinary struct in the record's field order. The file
// form is a 3740-byte little-endian image written and read only by
// EncodeDiskParam and DecodeDiskParam: the command-object and window slots go
// out as zeros and are never read back, so an image from another run (or
// another process) cannot hand this one a pointer.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "platform/message.h"
#include "platform/wintypes.h"
#include "drivemodel/ChCeModel.h"

class CBasicCMD;

constexpr std::size_t DISK_DEV_NAME_LEN = 26;
constexpr std::size_t DISK_FLASH_ID_LEN = 17;
constexpr std::size_t DISK_PATH_LEN = 260;
constexpr BYTE DISK_MAX_CHANNEL = 8;
constexpr BYTE DISK_MAX_CE = 16;
constexpr BYTE DISK_NO_PORT = 0xFF;

struct _STR_DISK_PARAM {
    BYTE byPortNo;                                                   // 0xFF: no drive
    BYTE byPhyDiskNo;                                                // 0xFF: none
    char szDevName[DISK_DEV_NAME_LEN];                               // first character: L%c of the log name
    char szFlashId[DISK_FLASH_ID_LEN];                               // of the first populated CE
    char aszFlashId[DISK_MAX_CHANNEL][DISK_MAX_CE][DISK_FLASH_ID_LEN];  // channel-major
    _STR_CHANNEL_MODEL tChannelModel;
    _STR_CE_MODEL tCeModel;
    BYTE byUnused2359;
    CBasicCMD* pCmd;            // borrowed from the drive watcher; never in an image
    std::int32_t nWatcherFlag;  // copied from the watcher's record, not read here
    BYTE abyUnused2368[4];
    std::int32_t nDisplayState;   // kept by the operator program
    std::int32_t nRdtScanFwFlag;  // kept by the operator program
    char szCleared[DISK_PATH_LEN];
    char szWatcherPath[DISK_PATH_LEN];
    char assignedSerialNo[DISK_PATH_LEN];  // appended to the log name with MOVE_LOG_TO
    std::int32_t nOperatorValue;
    std::int32_t nWatcherValue;
    std::int32_t nInitOnly;
    BYTE abyWatcherBytes[32];
    HWND hMainWnd;  // receives WM_MP_STATUS and WM_OUTPUT_DMP; never in an image
    BYTE byInitOnly;
    char szPortPath[DISK_PATH_LEN];
    BYTE abyUnused3469[3];
    std::int32_t nOperatorFlag;
    char szUsbText[DISK_PATH_LEN];
    std::int32_t nPortValue;
};

// The defaults of every field the record names; the unused bytes and the
// texts at 3209 and 3476 keep what they held. Returns p.
_STR_DISK_PARAM* InitDiskParam(_STR_DISK_PARAM* p);

// Byte offsets of the file image.
namespace diskimg {
constexpr std::size_t LEN = 3740;
constexpr std::size_t PORT = 0;
constexpr std::size_t DISK = 1;
constexpr std::size_t DEV_NAME = 2;
constexpr std::size_t FIRST_FLASH_ID = 28;
constexpr std::size_t FLASH_IDS = 45;
constexpr std::size_t CHANNEL_MODEL = 2221;
constexpr std::size_t CE_MODEL = 2230;
constexpr std::size_t UNUSED_2359 = 2359;
constexpr std::size_t CMD = 2360;
constexpr std::size_t WATCHER_FLAG = 2364;
constexpr std::size_t UNUSED_2368 = 2368;
constexpr std::size_t DISPLAY_STATE = 2372;
constexpr std::size_t RDT_SCAN_FW = 2376;
constexpr std::size_t CLEARED = 2380;
constexpr std::size_t WATCHER_PATH = 2640;
constexpr std::size_t ASSIGNED_SERIAL = 2900;
constexpr std::size_t OPERATOR_VALUE = 3160;
constexpr std::size_t WATCHER_VALUE = 3164;
constexpr std::size_t INIT_ONLY = 3168;
constexpr std::size_t WATCHER_BYTES = 3172;
constexpr std::size_t MAIN_WND = 3204;
constexpr std::size_t INIT_ONLY_BYTE = 3208;
constexpr std::size_t PORT_PATH = 3209;
constexpr std::size_t UNUSED_3469 = 3469;
constexpr std::size_t OPERATOR_FLAG = 3472;
constexpr std::size_t USB_TEXT = 3476;
constexpr std::size_t PORT_VALUE = 3736;
}  // namespace diskimg

using DiskParamImage = std::array<BYTE, diskimg::LEN>;

// The record as its file image; the command-object and window slots are zero.
void EncodeDiskParam(const _STR_DISK_PARAM& rec, BYTE* image);
DiskParamImage EncodeDiskParam(const _STR_DISK_PARAM& rec);
// Every field but the command object and the window from an image of
// diskimg::LEN bytes; those two keep what rec holds.
void DecodeDiskParam(const BYTE* image, _STR_DISK_PARAM& rec);

// The record's assignedSerialNo as it may enter a file or folder name: every
// character outside [A-Za-z0-9._-] becomes '_', "." or ".." alone become "_",
// and the result is cut at 64 characters.
std::string SerialForPath(const _STR_DISK_PARAM& rec);
// The same rule for any text that becomes one file or folder name.
std::string SafeNameForPath(std::string text);

// A fixed text field of the record as a string (up to its first NUL).
std::string FieldText(const char* field, std::size_t len);
// Copies text into a fixed field, cut to len - 1 characters and terminated;
// the rest of the field is zeroed.
void SetFieldText(char* field, std::size_t len, const std::string& text);
