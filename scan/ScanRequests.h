// The requests the scan plug-ins hand to a scan environment and the command
// blocks it builds from them. Records that travel as bytes are byte images
// with named offsets (little-endian); the multi-address request, which holds
// a pointer, is a plain struct.
#pragma once

#include <array>
#include <cstddef>

#include "platform/wintypes.h"

// One address of a plug-in's request.
struct _STR_SCAN_REQ {
    std::array<BYTE, 2272> raw{};
};
namespace ScanReq {
constexpr std::size_t CHANNEL = 0;
constexpr std::size_t CE = 1;
constexpr std::size_t LUN = 2;
constexpr std::size_t SECTORS = 4;        // 16 bits; used when the flag at 24 is non-zero
constexpr std::size_t PAGE_ADDR = 8;      // 32 bits: block * REAL_PAGE_OF_BLOCK + page
constexpr std::size_t EXTRA = 12;         // 16 bits (simulated environment only)
constexpr std::size_t PLUGIN_MARK = 14;   // set to 1 by the plug-ins
constexpr std::size_t ERASE_MARK = 16;    // set to 1 by the erase passes
constexpr std::size_t SECTOR_FLAG = 24;   // 32 bits: non-zero = take SECTORS
constexpr std::size_t MODE = 28;          // 32 bits: 1 sets byte 22 of the block
constexpr std::size_t SIM_FLAG = 40;
constexpr std::size_t SIM_PRESENCE = 45;
}  // namespace ScanReq

// The 437-byte block a scan device sends.
constexpr std::size_t SCAN_CMD_SIZE = 437;
struct _STR_SCAN_CMD {
    std::array<BYTE, SCAN_CMD_SIZE> raw{};
};
namespace ScanCmd {
constexpr std::size_t KIND = 0;        // 1 single address, 6 multi-address
constexpr std::size_t ROW = 1;         // 32 bits
constexpr std::size_t BLOCK = 5;       // 16 bits
constexpr std::size_t PAGE = 7;        // 16 bits
constexpr std::size_t CHANNEL = 9;
constexpr std::size_t CE = 10;
constexpr std::size_t LUN = 11;
constexpr std::size_t PLANE = 12;
constexpr std::size_t DATA_LEN = 13;   // 32 bits
constexpr std::size_t SECTORS = 17;    // 16 bits
constexpr std::size_t SEED = 19;       // 16 bits
constexpr std::size_t MODE = 22;
// Multi-address form.
constexpr std::size_t MULTI_COUNT = 1;
constexpr std::size_t MULTI_LUN_VISITS = 2;
constexpr std::size_t MULTI_PLANE_GROUP = 3;
constexpr std::size_t MULTI_FLAG = 4;
constexpr std::size_t MULTI_ENTRIES = 5;
constexpr std::size_t MULTI_ENTRY_SIZE = 12;
constexpr BYTE KIND_SINGLE = 1;
constexpr BYTE KIND_MULTI = 6;
}  // namespace ScanCmd

// One address of a multi-address request.
struct _STR_SCAN_ADDR {
    BYTE byChannel;
    BYTE byCe;
    BYTE byLun;
    BYTE byZero;
    DWORD dwPageAddr;
    DWORD adwDataOffset[4];   // in 512-byte sectors; 0xFFFFFFFF = not used
    DWORD adwSectorCount[4];  // 0xFFFFFFFF = not used
};
static_assert(sizeof(_STR_SCAN_ADDR) == 40);

constexpr DWORD SCAN_MAX_ADDR_NUM = 36;

struct _STR_MULTI_SCAN_REQ {
    DWORD dwAddrCnt = 0;              // at most 36
    _STR_SCAN_ADDR* pAddr = nullptr;
    BYTE byLunVisits = 0;
    BYTE byPlaneGroup = 0;
    DWORD dwUnused = 0;               // the plug-ins put 2
    DWORD dwFlag = 0;                 // 1 sets block byte 4
    BYTE byNoEccCtrl = 0;             // 1 = data without the ECC control bit
    BYTE byEccMode = 0;               // 0 = none
    BYTE byUnitBits = 0;              // bits 16-21 of the transfer-unit word
    WORD wDataLen = 0;                // one sector unit in bytes, below 4096
};

// A read-environment request (56 bytes).
struct _STR_READ_ENVIR_REQ {
    std::array<BYTE, 56> raw{};
};
namespace ReadEnvirReq {
constexpr std::size_t MULTI_PLANE = 20;
constexpr std::size_t MULTI_CHANNEL = 32;
}  // namespace ReadEnvirReq

struct _STR_FLASH_OP_REQ {
    BYTE byMultiPlane = 0;
    BYTE byInterleave = 0;
    BYTE byMultiChannel = 0;
    BYTE abyPad[5] = {};
    DWORD dwSelector = 0;  // non-zero: the first device-information record
};
static_assert(offsetof(_STR_FLASH_OP_REQ, dwSelector) == 8);

// Pre-scan parameters: six 32-bit words.
struct _STR_PRESCAN_ENVIR_PARAM {
    std::array<BYTE, 24> raw{};
};
namespace PreScanParam {
constexpr std::size_t DATA_LEN = 4;   // bytes
constexpr std::size_t OP_VALUE = 12;  // bits 8-15 go into flash-operation bytes 3 and 4
}  // namespace PreScanParam

// A pre-scan request: the fields of the start of _STR_SCAN_REQ.
struct _STR_PRESCAN_REQ {
    std::array<BYTE, 44> raw{};
};

// The pre-scan block (288 bytes).
constexpr std::size_t PRESCAN_CMD_SIZE = 288;
namespace PreScanCmd {
constexpr std::size_t PAGE_ADDR = 0;
constexpr std::size_t BLOCK = 4;
constexpr std::size_t PAGE = 6;
constexpr std::size_t CHANNEL = 8;
constexpr std::size_t CE = 9;
constexpr std::size_t LUN = 10;
constexpr std::size_t PLANE = 11;
constexpr std::size_t DATA_LEN = 12;
constexpr std::size_t SECTORS = 16;
constexpr std::size_t SEED = 18;
}  // namespace PreScanCmd

// The simulated environment's records for the flash simulator are
// SimCmdRecord::Record (deviceio/SimCmdRecord.h); the pre-scan form puts
// other fields at its start.
namespace SimScanCmd {
// Pre-scan form.
constexpr std::size_t PRE_ADDRESS = 0;  // channel | CE << 8 | LUN << 16 | request byte 14 << 24
constexpr std::size_t PRE_BLOCK = 4;
constexpr std::size_t PRE_PAGE = 8;
constexpr std::size_t PRE_PAGE_ADDR = 12;
constexpr std::size_t PRE_SLC = 24;
}  // namespace SimScanCmd
