// The die-level picture of a drive: which channels, chip enables (CE) and
// LUNs are populated (the device model), and for each populated LUN a record
// of its blocks and planes that scans, bad-block inheritance and table
// building fill in. Every walk over the dies goes channel-major: channels
// 0 .. channel count-1, CEs 0 .. CE count-1, LUNs 0 .. LUN count-1, skipping
// the ones that are off.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct _STR_FLASH_PARAM;
struct _STR_EXTEND_FLASH_INFO;

constexpr BYTE DEV_MAX_CHANNEL = 8;
constexpr BYTE DEV_MAX_CE = 16;
constexpr BYTE DEV_MAX_LUN = 16;
// An off flag of 0 means populated and in use; the model is reset to this.
constexpr BYTE DEV_POSITION_OFF = 0xFF;

// The CEs of one channel.
struct _STR_DEV_CE_BLOCK {
    BYTE byCeNum;
    BYTE byValidCeNum;
    BYTE abyCeOff[DEV_MAX_CE];
};

// The LUNs of one (channel, CE).
struct _STR_DEV_LUN_BLOCK {
    BYTE byLunNum;
    BYTE byValidLunNum;
    BYTE abyLunOff[DEV_MAX_LUN];
};

// The die topology; also the content of the saved device-model file, so the
// layout is exact.
struct _STR_DEVICE_MODEL {
    BYTE byChannelNum;
    BYTE byValidChannelNum;
    BYTE abyChannelOff[DEV_MAX_CHANNEL];
    _STR_DEV_CE_BLOCK atCe[DEV_MAX_CHANNEL];
    _STR_DEV_LUN_BLOCK atLun[DEV_MAX_CHANNEL * DEV_MAX_CE];  // index channel * 16 + CE

    const _STR_DEV_LUN_BLOCK& Lun(BYTE ch, BYTE ce) const { return atLun[ch * DEV_MAX_CE + ce]; }
    _STR_DEV_LUN_BLOCK& Lun(BYTE ch, BYTE ce) { return atLun[ch * DEV_MAX_CE + ce]; }
};
static_assert(sizeof(_STR_DEVICE_MODEL) == 2458);
static_assert(offsetof(_STR_DEVICE_MODEL, atCe) == 10);
static_assert(offsetof(_STR_DEVICE_MODEL, atLun) == 154);

// Every count and valid count 0, every off flag 0xFF.
void InitDeviceModel(_STR_DEVICE_MODEL& model);
// The valid counts of dest recounted from the off flags of src (all 8
// channels, 16 CEs, 16 LUNs; the count fields are not consulted).
void CountValidChCeLun(_STR_DEVICE_MODEL& dest, const _STR_DEVICE_MODEL& src);

// Block status byte of a scanned block: below 240 a count the scan measured,
// 240 and above a mark, 255 bad.
constexpr BYTE BLK_STATUS_MARK = 0xF0;
constexpr BYTE BLK_STATUS_BAD = 0xFF;

// One block of a LUN.
struct _STR_BLK_ENTRY {
    std::vector<BYTE> pageStatus;  // one byte per page (0xFF when made); empty = no buffer
    std::vector<BYTE> list;        // filled by the scans and plug-ins
    BYTE byFlag = 0xFF;            // the block's status byte
    WORD wWearCnt = 0;
    WORD wBlkNo = 0;               // the entry's index
};

constexpr std::size_t LUN_CHARACTER_LEN = 504;
constexpr std::size_t PLANE_STATE_LEN = 32;
using DevOption = std::array<std::int32_t, 3>;
constexpr DevOption DEV_OPTION_DEFAULT = {1, 0, 0};

// The record of one populated LUN.
class CLunDevInfo {
public:
    CLunDevInfo();
    CLunDevInfo(const CLunDevInfo&) = delete;
    CLunDevInfo& operator=(const CLunDevInfo&) = delete;

    // Recomputes dwCharactersHash over characters (h = h * 33 + byte, from 5381).
    void UpdateCharactersHash();

    std::vector<_STR_BLK_ENTRY> blocks;  // block k at position k
    WORD wPagePerBlk = 0;
    WORD wKbPerPage = 0;                 // sectors per page / 2
    DevOption option = DEV_OPTION_DEFAULT;
    // Five per-plane lists.
    std::vector<std::vector<BYTE>> planePageMaps;   // per page: 0 used in SLC mode, 0xFF not
    std::vector<std::vector<WORD>> planeBadColumns;
    std::vector<std::vector<BYTE>> planeBytes;
    std::vector<std::array<BYTE, PLANE_STATE_LEN>> planeStates;
    std::vector<std::vector<std::int32_t>> planeKbLists;
    std::vector<BYTE> lunBuffer;                    // replaced by SetLunBuffer
    WORD wSlcBlkNo = 0;                             // stays below the block count
    BYTE byPlaneNum = 0;
    std::array<BYTE, LUN_CHARACTER_LEN> characters{};
    DWORD dwCharactersHash = 0;
};

// The bytes 0-13 a plane's state record starts with.
extern const std::array<BYTE, PLANE_STATE_LEN> g_defaultPlaneState;

constexpr std::size_t LUN_STATE_LEN = 16;
constexpr std::size_t DEV_THRESHOLD_LEN = 17;
constexpr std::size_t DEV_ADVANCE_BLOCK_LEN = 512;

// The drive's device-information record. A flow keeps it on its stack; it
// owns its LUN records and hands out borrowed pointers to them.
struct _STR_DEVICE_INFO {
    _STR_DEVICE_INFO();   // empty vectors, model reset, option {1, 0, 0}
    ~_STR_DEVICE_INFO();  // deletes every LUN record, empties every vector
    _STR_DEVICE_INFO(const _STR_DEVICE_INFO&) = delete;
    _STR_DEVICE_INFO& operator=(const _STR_DEVICE_INFO&) = delete;

    // Per channel, per CE, per LUN; null for a LUN that is off.
    std::vector<std::vector<std::vector<std::unique_ptr<CLunDevInfo>>>> lunRecords;
    _STR_DEVICE_MODEL model;
    // Word 0: the block flags are in use. Word 1: every block carries a
    // per-page status buffer. Word 2 travels along.
    DevOption option = DEV_OPTION_DEFAULT;
    std::vector<std::vector<std::string>> ceNames;  // per channel, per CE: the flash ID text
    std::vector<std::vector<std::vector<std::array<BYTE, LUN_STATE_LEN>>>> lunState;
    std::int32_t mode = 0;  // 0 SLC record, 1 normal record
    // Scan switches and thresholds; bytes 7-8 the 16-bit bad-block threshold.
    std::array<BYTE, DEV_THRESHOLD_LEN> threshold{};
    std::int32_t advInt = 0;
    BYTE advByte = 0;
    std::array<BYTE, DEV_ADVANCE_BLOCK_LEN> advBlock{};
    std::vector<std::vector<std::vector<DWORD>>> ceLists;  // per channel, per CE
};

// The 16-bit bad-block threshold of the threshold block (bytes 7-8): a block
// whose status is above it is bad.
WORD GetBadBlkThreshold(const _STR_DEVICE_INFO* pDevInfo);

// The CE count of a channel as the model stores it; 0 for a channel above 7.
BYTE GetCeNum(BYTE ch, const _STR_DEVICE_INFO* pDevInfo);
// The LUN count of (channel, CE); 0 for a channel above 7 or a CE above 15.
BYTE GetLunNum(BYTE ch, BYTE ce, const _STR_DEVICE_INFO* pDevInfo);
// Channel below 8, CE and LUN below 16, and all three off flags 0.
bool IsValidLun(const _STR_DEVICE_INFO* pDevInfo, BYTE ch, BYTE ce, BYTE lun);
// The LUN's record; null when the LUN is not valid or has none.
CLunDevInfo* GetLunDevInfo(const _STR_DEVICE_INFO* pDevInfo, BYTE ch, BYTE ce, BYTE lun);

// Calls f(ch, ce, lun) for every valid LUN within the stored counts, in walk
// order, until f returns false.
template <typename F>
void ForEachPopulated(const _STR_DEVICE_INFO* p, F&& f) {
    const BYTE chNum = std::min(p->model.byChannelNum, DEV_MAX_CHANNEL);
    for (BYTE ch = 0; ch < chNum; ++ch) {
        const BYTE ceNum = std::min(GetCeNum(ch, p), DEV_MAX_CE);
        for (BYTE ce = 0; ce < ceNum; ++ce) {
            const BYTE lunNum = std::min(GetLunNum(ch, ce, p), DEV_MAX_LUN);
            for (BYTE lun = 0; lun < lunNum; ++lun) {
                if (!IsValidLun(p, ch, ce, lun)) continue;
                if (!f(ch, ce, lun)) return;
            }
        }
    }
}
// Copies the LUN's 16-byte state entry; false when the LUN is not valid or
// has no entry.
bool GetCharactersByLun(const _STR_DEVICE_INFO* pDevInfo, BYTE ch, BYTE ce, BYTE lun, BYTE* pOut);

struct _STR_CH_CE_LUN {
    BYTE byCh;
    BYTE byCe;
    BYTE byLun;
};
static_assert(sizeof(_STR_CH_CE_LUN) == 3);
// Every populated position (channel, CE and LUN off flags all 0), over the
// whole 8 x 16 x 16 grid, channel-major.
std::vector<_STR_CH_CE_LUN> GetValidChCeLunList(const _STR_DEVICE_INFO* pDevInfo);

// A copy of the plane's page map with every non-zero byte made 0xFF; empty
// when the plane is beyond the record's planes.
std::vector<BYTE> GetDevArrayFlags(const CLunDevInfo* pLun, BYTE plane);

// The flag of block index; false when the record has no blocks or index is
// not below the block count.
bool SetBlkFlag(DWORD index, CLunDevInfo* pLun, BYTE value);
// Every page byte of every block's status buffer becomes 0; false at the first
// block without a buffer or with one shorter than the pages per block.
bool ClearLunBlkFlags(CLunDevInfo* pLun);
// Replaces the LUN's own buffer by a copy of data; false for null data or size 0.
bool SetLunBuffer(const BYTE* pData, DWORD size, CLunDevInfo* pLun);
// basePath + "CH<c>_CE<e>_LUN<l>" + "\NORMAL" (normal record) or "\SLC".
std::string GetLunPath(const _STR_DEVICE_INFO* pDevInfo, const std::string& basePath, BYTE ch, BYTE ce, BYTE lun);
// Before a boot test, for every enabled LUN: block flags 0 (option word 0),
// page status bytes 0 (option word 1, must succeed), and a page map for every
// plane. False at the first failure.
bool ResetBootTestBlkFlags(_STR_DEVICE_INFO* pDevInfo);

// Builds the record from a model: the model with its valid counts recounted,
// mode (0 SLC record, 1 normal), the per-channel and per-CE vectors, the CEs'
// flash ID texts, and a LUN record for every populated LUN with the flash's
// blocks (flag 0xFF), pages per block (SLC_PAGE_OF_BLOCK for an SLC record
// when slcPagesFlag is 1), planes and page maps. False when the model has no
// channels.
bool BuildDeviceInfoRecord(const _STR_DEVICE_MODEL& model, _STR_DEVICE_INFO* pDevInfo,
                           const _STR_FLASH_PARAM& flashParam, std::int32_t mode, std::int32_t slcPagesFlag);

// Copies the extended flash record of the drive's flash for the select value
// into dest; false when there is none.
bool GetExtendFlashInfo(const std::string& flashSelect, const std::string& flashId, _STR_EXTEND_FLASH_INFO* pDest);

struct _STR_DISK_PARAM;
class CBaseFlashConf;

// The topologies the station supports: the records' 4-wide tables bound them.
constexpr BYTE DEV_SUPPORTED_CHANNEL = 4;
constexpr BYTE DEV_SUPPORTED_CE = 4;
constexpr BYTE DEV_SUPPORTED_LUN = 4;

// The model of a drive: channel and CE counts from the MCU configuration,
// channel and CE flags from the disk record, lunOfChip LUNs on every CE
// (flags following the CE's presence). False, with the reason in *reason,
// when the MCU configuration is missing, has more than 8 channels or 16 CEs,
// or the drive is beyond the supported topology (a populated channel or CE
// at 4 or above, more than 4 LUNs per chip).
bool BuildDeviceModel(_STR_DEVICE_MODEL& model, const _STR_DISK_PARAM& disk, BYTE lunOfChip, std::string* reason);

// The complete build of a flow's record: the model, the threshold block
// (bytes 0-1 off for MP kinds 5 and 6; 7-8 80 % of the extended record's
// ECC_MODE; 9-10 its DMA_LEN), option {1, 0, 0}, the LUN records, and the
// LUN states' bytes 0 and 1. mode 0 builds an SLC record, 1 a normal one;
// slcPagesFlag 1 gives an SLC record SLC_PAGE_OF_BLOCK pages per block.
// True when at least one LUN is enabled; otherwise false with the reason in
// *reason (the flows log it and record index 3).
bool InitDeviceInfo(_STR_DEVICE_INFO* pDevInfo, const _STR_DISK_PARAM* pDisk, std::int32_t mode,
                    std::int32_t slcPagesFlag, CBaseFlashConf* pFlash, const _STR_EXTEND_FLASH_INFO* pExtInfo,
                    std::string* reason = nullptr);

// The SLC page map of every plane of every enabled LUN: a part that supports
// SLC mode uses its first SLC_PAGE_OF_BLOCK pages; another uses member 0 of
// every page group of its GROUP_TYPE. 0 marks a page used in SLC mode, 0xFF
// one that is not. False when the page groups cannot be built.
bool InitGroupInfo(_STR_DEVICE_INFO* pDevInfo, CBaseFlashConf* pFlash);
