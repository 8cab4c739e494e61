// The kinds of firmware code a drive of the main controller runs, one code's
// bytes as the code manager hands them out, and the segment map of a code
// (the segments a code-configuration INI cuts a code image into, each with its
// RAM placement, its flags and its loaded bytes).
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "platform/wintypes.h"

// The number is what callers pass and what the logs print. 8 names the one
// whole-file slot no load step fills: asking for it always fails.
enum CODE_TYPE : int {
    E_MP_SINGLE_CODE = 0,
    E_MP_DUAL_CODE = 1,
    E_BT_SINGLE_CODE = 2,
    E_BT_DUAL_CODE = 3,
    E_MP_SINGLE_UDP = 4,
    E_MP_DUAL_UDP = 5,
    E_BOOT_CODE = 6,
    E_SCAN_CODE = 7,
    E_UNUSED_CODE_SLOT = 8,
    E_SATA_DEV_CODE = 9,
    E_SATA_IDY_CODE = 10,
    E_SATA_DIR_CODE = 11,
    E_BT_SPI_SINGLE_CODE = 12,
    E_BT_SPI_DUAL_CODE = 13,
    E_RDT_FLY_CODE = 14,
    E_RDT_FLY_UDP = 15,
    E_WRITE_TAB_CODE = 16,
    E_NORMAL_CODE = 17,
    E_NORMAL_CODE_EX = 18,
    E_MP_SINGLE_IDENTIFY = 19,
    E_MP_DUAL_IDENTIFY = 20,
    E_MP_GOCACHE_IDENTIFY = 21,
    E_MP_GOCACHE_CODE = 22,
    E_MP_GOCACHE_UDP = 23,
    E_SPI_SECOND_BOOT_CODE = 24,
};

// One code's bytes. The pointer refers to the manager's buffer, valid while
// the manager lives; callers may patch the bytes in place.
struct CODE_DATA_INFO {
    BYTE* pData = nullptr;
    DWORD dwLen = 0;
    DWORD dwCore = 0;  // 0 a G3 segment, 1 a G0 segment, 2 a whole-file code
};

namespace ZelTableManager {

enum CORE_TYPE : int {
    CORE_G3 = 0,  // sections named G3_SEG, or RDT_SEG
    CORE_G0 = 1,  // sections named G0_SEG
};

// One segment as a code-configuration section gives it.
struct _CODE_SEG_INFO {
    DWORD dwFileSegAddr = 0;  // File SegAddr: where the segment's bytes begin in the file
    DWORD dwFileSize = 0;     // File Size: bytes it may take; after loading, the bytes taken
    DWORD dwRamBase = 0;      // Ram Base
    DWORD dwRamOffs = 0;      // Ram Offs
    DWORD dwRamSize = 0;      // Ram Size: RAM reserved for the segment
    BYTE byUdpFlag = 0;       // UDP Flag: carries the user-data parameters
    BYTE byIdentifyFlag = 0;  // Identify Flag: carries the identify data
    BYTE byMainCode = 0;      // main code
    BYTE abyPad1[2] = {};
    char szFileName[512] = {};  // File Name, zero-terminated
    BYTE abyPad2[3] = {};

    // RAM address of the segment (32-bit, as the firmware adds them).
    DWORD RamAddr() const { return dwRamBase + dwRamOffs; }
};
static_assert(sizeof(_CODE_SEG_INFO) == 540);
static_assert(offsetof(_CODE_SEG_INFO, byUdpFlag) == 20);
static_assert(offsetof(_CODE_SEG_INFO, szFileName) == 25);

// A segment with its loaded bytes (in the manager's buffer).
struct _CODE_DETAIL_INFO {
    _CODE_SEG_INFO segInfo;
    BYTE* pData = nullptr;
    DWORD dwDataLen = 0;  // equals segInfo.dwFileSize
    // Bytes readable from pData, those past dwDataLen zero; 0: dwDataLen only.
    // Boot writers that find room for their rounded pieces here write the
    // manager's bytes themselves, so changes made to a code after its boot was
    // laid out (the UDP put into the fly code) reach the drive.
    DWORD dwRoom = 0;
};

using CODE_SEG_MAP = std::map<CORE_TYPE, std::vector<_CODE_DETAIL_INFO>>;

// A code's segment map with the extra block a boot table carries behind it
// when read retry is on. The code manager never sets the extra block; a new
// map has none.
struct CODE_MAP {
    CODE_SEG_MAP segMap;
    BYTE* pExtraData = nullptr;
    DWORD dwExtraLen = 0;
};

}  // namespace ZelTableManager
