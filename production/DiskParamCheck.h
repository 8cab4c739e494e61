// Checks of a port's disk record against the selected flash before a flow
// builds anything: the part number of a flash selection, the configured
// capacity against the raw flash, and the reset of a record's block marks
// before a scan.
#pragma once

#include <string>

#include "platform/wintypes.h"

struct _STR_DISK_PARAM;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;
struct _STR_FLASH_PARAM;
class CSettingConf;
class CSSDErrorCode;

// Makes the disk record describe the selected flash: per-CE flash IDs
// corrected to FLASH_SELECT's flash (70 when one may not change), the layer
// of a B0KB flash checked through the scan firmware (its 16 reply bytes into
// out16; 76, 77), the channel/CE map applied (72, 73, 74) and the CE counts
// of the populated channels checked (73). Empty FLASH_SELECT: 75. A failed
// code switch, off-line-scan request or device model returns false with
// nothing recorded: the caller records its own index.
bool ModifyDiskParam(CSettingConf* conf, BYTE* out16, std::string logFolder, _STR_DISK_PARAM* pDisk,
                     CSSDErrorCode* err);

// The part number of a flash selection ("a,b,<part>(package),..."): the
// third field up to its first '('. A selection naming the L06B_B0KB part
// gives its fixed part number. An empty text, a missing third field or one
// without '(' leaves out unchanged.
void GetFlashPartNo(std::string flashSelect, std::string& out);

// Raw capacity in sectors of the populated CEs of the disk record: total
// blocks per LUN x SECTOR_OF_PAGE x LUN_OF_CHIP x ALG_USE_PAGE_OF_BLK per CE.
// Computed in 64 bits: drives of several TB pass 2^32 sectors.
ULONGLONG RawCapSectors(const _STR_DISK_PARAM* pDisk, const _STR_EXTEND_FLASH_INFO& ext);
// 96 % of raw (integer division first); with the SLC share, that limit
// scaled from algPages to slcPages pages per block (0 when algPages is 0).
ULONGLONG CapLimitSectors(ULONGLONG raw, bool slcShare, WORD algPages, WORD slcPages);
// True when the configured capacity in sectors is not above 96 % of the raw
// capacity (of the SLC share with ENABLE_SLC_ALG_DEBUG). Records nothing;
// the caller records 71. why (when given) says which values failed.
bool JudgeCapConfig(const _STR_DISK_PARAM* pDisk, const _STR_EXTEND_FLASH_INFO& ext, std::string* why = nullptr);
// The same judgement of a given configured capacity in sectors.
bool JudgeCapSectors(const _STR_DISK_PARAM* pDisk, const _STR_EXTEND_FLASH_INFO& ext, ULONGLONG configured,
                     std::string* why = nullptr);

// The controller's limits: 6 or more dies (channels x CEs) of a flash with
// more than 4096 pages per block under virtual plane binding without plane
// alignment (171), or 4 or more CEs of a flash with 4 or more planes (172).
// Records the index itself.
bool JudgeCap(const _STR_DISK_PARAM* pDisk, CSSDErrorCode* err, const _STR_FLASH_PARAM& flashParam,
              const _STR_EXTEND_FLASH_INFO& ext);

// Every block of every enabled LUN good again: the block flags cleared
// (option word 0) and, with option word 1 as well, the page marks of each
// block up to the LUN's page count.
void SetAllGoodBlk(_STR_DEVICE_INFO* pDevInfo);
