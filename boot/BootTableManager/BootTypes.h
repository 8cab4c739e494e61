// The records a boot writer hands its boot-table managers: one boot point,
// the layout values of a boot point, the boot flash-operation switches, and
// the boot errors the managers and writers record under "Boot".
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

// One place the boot ROM probes for a boot index.
struct _STR_BOOT_POINT {
    DWORD dwPage;    // absolute page in the LUN
    DWORD dwColumn;  // byte offset in the page
    bool operator==(const _STR_BOOT_POINT&) const = default;
};

// Layout values of one boot point. Copied byte for byte between records, so
// the field order and widths stay as they are.
#pragma pack(push, 1)
struct _STR_BOOT_CFG_INFO {
    BYTE byTabEcc = 0;        // CS_BT_TAB_ECC
    BYTE byIndexEccThr = 0;   // CS_BT_INDEX_ECC_THR
    BYTE byTableEccThr = 0;   // CS_BT_TABLE_ECC_THR
    BYTE byCodeEcc = 0;       // CS_BT_CODE_ECC
    BYTE byBootTabNum = 0;    // CS_BT_BOOT_TAB_NUM
    BYTE byCodeNum = 0;       // CS_BT_CODE_NUM
    BYTE byBootPointNo = 0;   // CS_BT_BOOT_POINT_NO
    WORD wTabDmaLen = 0;      // CS_BT_TAB_DMA_LEN
    DWORD dwCodeDmaLen = 0;   // CS_BT_CODE_DMA_LEN
    DWORD dwBootBlkNum = 0;   // CS_BT_BOOT_BLK_NUM
    DWORD dwEccRamAddr = 0;   // CS_BT_ECC_RAM_ADDR
    DWORD dwCoreType = 0;     // CS_BT_CORE_TYPE
    DWORD dwInfoRamAddr = 0;  // CS_BT_INFO_RAM_ADDR
};
#pragma pack(pop)
static_assert(sizeof(_STR_BOOT_CFG_INFO) == 29);

struct _STR_FLASH_OP_INFO {
    int iRandomize = 0;   // CS_BT_RANDMISE
    int iReadRetry = 0;   // CS_BT_READ_RETRY
    int iBadColMode = 0;  // CS_BT_BADCOL_MODE
    int iReserved = 0;    // always 0; carried in every table request
};

// Error indexes of the "Boot" part beyond the managers' own 3 and 24.
enum : short {
    BOOT_ERR_NO_POINT = 3,
    BOOT_ERR_TOO_MANY_UNITS = 24,
    BOOT_ERR_NO_TABLE = 28,     // a build that made no boot table
    BOOT_ERR_LAYOUT = 29,       // a layout its record cannot hold
    BOOT_ERR_COLLISION = 30,    // two pages of a build on one place
    BOOT_ERR_ALLOC = 31,        // a page allocation failed
};
// Codes of the writer's holder (code only).
constexpr short BOOT_ERR_NO_BOOT_BLOCK = 6001;
constexpr short BOOT_ERR_TAB_BLK_REFUSED = 6002;
// What those codes mean, for a flow that forwards one: the error table names
// neither. Null for any other code.
constexpr const char* BootHolderErrorText(int code) {
    return code == BOOT_ERR_NO_BOOT_BLOCK     ? "no boot block passed the boot-point search"
           : code == BOOT_ERR_TAB_BLK_REFUSED ? "the address manager refused the pages of a boot block"
                                              : nullptr;
}
