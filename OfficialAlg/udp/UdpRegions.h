// The value rules of the G3 and G0 UDP images, one function per region. Each
// takes an explicit input record of plain values, so the image builder only
// gathers what the zone plan, the device records, the flash and the settings
// say, and every rule can be checked on its own.
//
// A region function returns a UDP_STEP_RESULT: ok false fails the region
// (the builder records the region's code); why says which cause and with
// which values, and may also carry a note on success (a production date the
// header could not read, for example) that the builder logs.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "OfficialAlg/udp/UdpImage.h"

class CFDL;
class CMcuConf;

struct UDP_STEP_RESULT {
    bool ok = true;
    std::string why;
    explicit operator bool() const { return ok; }
};

// The zone block-count record: five words and the byte that closes it.
struct UDP_ZONE_BLK_CNT {
    std::array<DWORD, 5> words{};
    BYTE byClose = 0;
};

// One physical slot's table-block entry: the record's LUN, block and third
// value, and the block's erase count (through the bind record for a bound
// block). An absent slot keeps present false.
struct UDP_TAB_BLK_SLOT {
    bool present = false;
    BYTE byLun = 0;
    WORD wBlk = 0;
    WORD wThird = 0;
    WORD wEraseCnt = 0xFFFF;
};
using UDP_TAB_BLK_SLOTS = std::array<UDP_TAB_BLK_SLOT, UdpG3::SLOT_NUM>;  // index channel x 4 + CE

// A block by logical channel and logical LUN index.
struct UDP_LOG_BLK {
    BYTE byLogCh = 0;
    BYTE byLogLun = 0;
    DWORD dwBlk = 0;
};

// A used algorithm block, with the erase count of its block in device record
// A (0xFFFF when the block is beyond the LUN's list).
struct UDP_ALG_BLK {
    UDP_LOG_BLK blk;
    WORD wEraseCnt = 0xFFFF;
};

// ---- header ----
struct UDP_HEADER_INPUT {
    int mcuType = 0;                  // MCU_TYPE: 3, 4 or 5
    std::string mpVer;                // GetMpVerStr
    std::string productionDate;       // [SERIAL_NO] PRODUCTION_DATE, YYYY?MM?DD
    bool fixDeviceTemp = false;       // [OTHER_CID] IS_FIX_DEVICE_TEMP
    bool maxTempAt54 = false;         // IS_MAX_TEMP_AT_54
    BYTE byAdjustTemp = 0;            // ADJUST_TEMP
    BYTE byMaxTemperature = 0;        // MAX_TEMPERATURE
    bool llf = false;                 // IS_LLF
    bool rdtTest = false;             // IS_RDT_TEST
    UDP_ZONE_BLK_CNT zoneCnt;
    UDP_TAB_BLK_SLOTS slotsA;         // map A with device record A
    DWORD dwLunBlkCnt = 0;            // NB
    std::string flashName;            // for the layer code
    std::string flashSelect;          // [GENERAL] FLASH_SELECT: the layer and model tags
    std::vector<UDP_ALG_BLK> usedAlgBlks;
    DWORD dwRealPageOfBlk = 0;        // REAL_PAGE_OF_BLOCK
    BYTE byPlanes = 0;                // P
    WORD wCustomerInfo = 0;           // [OTHER] CUSTOMER_INFO
    DWORD dwSecCap = 0;               // GetSecCap
};
// Sets the whole header; the checksum is left to SetUdpChecksum. Fails for
// a controller type without a model text, a slot address or first page row
// past 16 bits, a used block outside the 16 slots, or a capacity below the
// 2048 sectors of the extern area.
UDP_STEP_RESULT FillUdpHeader(UNIVERSAL_DISK_PARAM_T& udp, const UDP_HEADER_INPUT& in);

// ---- block map B ----
// 0xFF first, then the header's three slot tables from map B and device
// record B.
UDP_STEP_RESULT FillUdpBlkMapB(UNIVERSAL_DISK_PARAM_T& udp, const UDP_TAB_BLK_SLOTS& slotsB, DWORD lunBlkCnt);

// ---- table-block region ----
// How wide the fields of a table address are: CH, CE x LUN, PA x (n + 1) and tC.
struct UDP_TAB_ADDR_WIDTHS {
    DWORD dwChannels = 0;
    DWORD dwLunsPerCh = 0;   // CE x LUN
    DWORD dwZonePages = 0;   // PA x (n + 1)
    DWORD dwClstPerPage = 0; // tC
};
struct UDP_TAB_BLK_INPUT {
    UDP_TAB_ADDR_WIDTHS widths;
    DWORD dwAlignedPages = 0;        // PA
    UDP_LOG_BLK firstReserved;
    UDP_LOG_BLK secondReserved;
    WORD wFirstReservedEraseCnt = 0xFFFF;
    BYTE byDebugMode = 0;            // [DEBUG] DEBUG_MODE
    DWORD dwVirtualGroupCnt = 0;     // bind record
    BYTE byTabClstSectors = 0;       // T
    BYTE byPlanes = 0;               // P
    std::vector<UDP_LOG_BLK> bindBlks;
};
// Without virtual groups the bind-address list is closed by 0xFFFFFFFF at
// 40. Fails when an address cannot be packed or the bind addresses (P x
// bind blocks) would run into the group count at 56.
UDP_STEP_RESULT FillUdpTabBlkRegion(UNIVERSAL_DISK_PARAM_T& udp, const UDP_TAB_BLK_INPUT& in);

// ---- super-index and tuning region ----
struct UDP_SUPER_INDEX_INPUT {
    std::vector<UDP_LOG_BLK> superIndexBlks;
    BYTE byPlanes = 0;
    std::array<BYTE, 4> tuning{};  // ALG_FTL_RD_BLK_CNT_THRE, ALG_RD_BLK_MOVE_THRE, ALG_SLC_/XLC_OPEN_BLK_STOP_WR_THRE
    std::array<WORD, 16> segCnt4Plane{};
    std::array<WORD, 16> segCnt2Plane{};
    std::array<WORD, 16> segCnt1Plane{};
};
// Fails for a plane count other than 1, 2 or 4 and a block outside the 16
// slots; a block whose four places are taken is left out with a note.
UDP_STEP_RESULT FillUdpSuperIndexRegion(UNIVERSAL_DISK_PARAM_T& udp, const UDP_SUPER_INDEX_INPUT& in);

// ---- geometry region ----
// Per slot (logical channel x 4 + logical LUN index) zone values, in blocks
// over all planes; nullopt where the slot has no value.
using UDP_SLOT_VALUES = std::array<std::optional<DWORD>, UdpG3::SLOT_NUM>;
struct UDP_DWA_GOOD {
    BYTE byLogCh = 0;
    BYTE byCe = 0;   // CE index
    BYTE byLun = 0;
    DWORD dwGood = 0;  // good blocks in the LUN's DWA range
};
struct UDP_GEOMETRY_INPUT {
    // Cluster geometry: D and T are 8-bit products of these.
    BYTE byDmaCntOfDataClst = 0;
    WORD wDataClstDmaLen = 0;
    BYTE byDmaCntOfTabClst = 0;
    WORD wTabClstDmaLen = 0;
    BYTE byPlanes = 0;               // P
    DWORD dwLunBlkCnt = 0;           // NB
    DWORD dwAlignedPages = 0;        // PA
    DWORD dwSlcLayoutPages = 0;      // SP
    BYTE byDataSectors = 0;          // dS
    BYTE byTabSectors = 0;           // tS
    BYTE byChannels = 0;             // CH
    BYTE byCes = 0;                  // CE
    BYTE byLuns = 0;                 // LUN
    BYTE byLunOfChip = 0;            // LUN_OF_CHIP
    DWORD dwMaxTabZoneEnd = 0;       // n
    WORD wSlcPageOfBlk = 0;          // SLC_PAGE_OF_BLOCK
    WORD wPageOfBlk = 0;             // PAGE_OF_BLOCK
    WORD wAlgUsePageOfBlk = 0;       // ALG_USE_PAGE_OF_BLK
    // The zone plan.
    UDP_SLOT_VALUES tabZoneEnd;      // each LUN's table-zone end block
    DWORD dwMaxCacheEnd = 0;
    UDP_SLOT_VALUES cacheZoneEnd;    // only LUNs whose cache range is not empty
    UDP_SLOT_VALUES dwaLast;         // only LUNs whose DWA range is not empty
    DWORD dwMaxDwaEnd = 0;
    UDP_SLOT_VALUES lunBlkCnt;       // the zone plan's LUN block-count list
    UDP_SLOT_VALUES goodBlks;        // good blocks + entries in the reserved-block list
    std::vector<UDP_DWA_GOOD> dwaGood;
    DWORD dwFirstLunCacheGood = 0;   // good cache-zone blocks of the first LUN
    DWORD dwMaxGoodBlks = 0;         // largest good-block count over all LUNs
    // Settings and flash texts.
    bool slcAlgDebug = false;        // [DEBUG] ENABLE_SLC_ALG_DEBUG
    DWORD dwOpSeqBindBlk = 0;        // [ALG] OP_SEQ_BIND_BLK
    DWORD dwDzCacheExitTh = 0;       // DZ_CACHE_EXIT_RECY_FREE_BLK_TH
    DWORD dwDzTlcExitTh = 0;         // DZ_TLC_EXIT_RECY_FREE_BLK_TH
    DWORD dwFreeBlkCntMax = 0;       // ALG_FREE_BLK_CNT_MAX
    DWORD dwWasteBlkCntMax = 0;      // ALG_WASTE_BLK_CNT_MAX
    bool dwaWearZero = false;        // SET_DWA_BLK_WEAR_THREAD_BE_ZEOR
    WORD wDwaThresholdH = 0xFFFF;    // DWA_THRESHOLDH
    std::string flashSelect;         // "128GB" picks the lower default threshold
    WORD wWearClassDat = 0, wWearClassTab = 0, wWearClassCache = 0;
    DWORD dwDwaAreaCfgEn = 0;
    DWORD dwDwaAreaSize = 0;
    std::string flashTypeText;       // its fifth comma field "8M3M" sets byte 714
    DWORD dwTlcOpAddrType = 0;       // TLC_OP_ADDR_TYPE
    BYTE byK2BadBlkQueueMark = 0;    // ALG_K2_BAD_BLK_QUEUE_MARK
};
// Fails for T other than 2 or 4, a zero divisor, a width bits() cannot
// form, a mask or power-of-two value that leaves its field, a zero cache
// threshold difference, a slot without a LUN block count, an index past the
// 16-entry tables, and ALG_FREE_BLK_CNT_MAX over 12 or ALG_WASTE_BLK_CNT_MAX
// over 8.
UDP_STEP_RESULT FillUdpGeometry(UNIVERSAL_DISK_PARAM_T& udp, const UDP_GEOMETRY_INPUT& in);

// ---- flash-driver block ----
struct UDP_FDL_INPUT {
    std::vector<WORD> tabBlksA;      // table-block map A's block numbers, at most 32
    std::vector<WORD> tabBlksB;
    BYTE byDataSectors = 0;          // dS
    BYTE byTabSectors = 0;           // tS
    std::array<BYTE, 4> runtimeCh{0xFF, 0xFF, 0xFF, 0xFF};  // physical channel of logical channel i
    std::array<std::array<BYTE, 4>, 4> phyCeOfLogCe{};      // by physical channel
    // By physical channel 0-3, the CE and the LUN of its dies by logical LUN
    // index: the die maps as the table-writing firmware reads them from the
    // table environment, 16 dies a channel (4 CEs of 4 LUNs).
    std::array<std::array<BYTE, 16>, 4> phyCeOfLogLun{};
    std::array<std::array<BYTE, 16>, 4> phyLunOfLogLun{};
    BYTE byEccThird = 0;             // the ECC-mode entry's third byte
    WORD wDataClstDmaLen = 0, wTabClstDmaLen = 0;
    BYTE byDataUserLen = 0, byTabUserLen = 0;  // [DEBUG] DATAZONE_/TABZONE_USER_DATA_LEN
    BYTE byD = 0, byT = 0, byChannels = 0, byCes = 0, byLuns = 0;
    DWORD dwCodeRamAddr = 0;         // R: RAM address of the chosen code segment
    DWORD dwDevHwJointBuffSectCnt = 0, dwAleCleTiming = 0, dwDdrTimingCfg = 0, dwPadSselCtrl = 0;
    DWORD dwPadPeCtrl4 = 0, dwSysClkSourSel = 0, dwSysClkPeriod = 0, dwPadTselCtrl = 0, dwDqsDelayCtrl = 0;
    std::array<DWORD, 4> phyXcfgd{};
    std::array<DWORD, 4> phyXcfga{};
    DWORD dwPhyParamEn = 0, dwAll00Threshold = 0, dwAllFfThreshold = 0;
    BYTE byFlashCrcMode = 0;
    // Direct patches of the block.
    DWORD dwCpmTrxClkPeriod = 0, dwCpmTrxClkSourSel = 0;
    BYTE byVdtLevel = 0, byPadFlashOdt = 0, byFlashDiffSignalEn = 0;
    std::string flashName;           // the digit before "lun" divides word 420
    WORD wRetrySValue = 0;
    BYTE byRdtProCacheEn = 0, bySnapReadEn = 0, byRdtIgnorProStsEn = 0;
};
// Updates the descriptor's table through its record and patches, then copies
// the 852 bytes into the image.
UDP_STEP_RESULT FillUdpFdlBlock(UNIVERSAL_DISK_PARAM_T& udp, CFDL& fdl, const UDP_FDL_INPUT& in);

// ---- LDPC matrix ----
// Zeroes the region, then copies "mtx_<m>.dat" from folder when the MCU's
// ECC-mode entry for eccMode marks an LDPC mode; a short file is copied as
// far as it goes. True when a matrix was copied.
bool LoadUdpLdpcMatrix(UNIVERSAL_DISK_PARAM_T& udp, const CMcuConf& mcu, WORD eccMode, const std::string& folder);

// The fixed fills between the regions: 5848-6007 and 7116-7443 zero,
// 5592-5847 0xFF.
void FillUdpReservedAreas(UNIVERSAL_DISK_PARAM_T& udp);

// ---- G0 image ----
struct UDP_G0_INPUT {
    DWORD dwSecCap = 0;
    BYTE bySmartC7 = 0, bySmartC3 = 0, bySmartC4 = 0, bySmartC5 = 0, bySmartC6 = 0, bySmart05 = 0;
    BYTE bySmartA3 = 0, bySmartB5 = 0, bySmartB6 = 0, bySmartA9 = 0;
    bool fixDeviceTemp = false, maxTempAt54 = false;
    BYTE byAdjustTemp = 0, byMaxTemperature = 0;
    std::array<DWORD, 4> phyXcfgd{};
    std::array<DWORD, 4> phyXcfga{};
    DWORD dwTotalBlks = 0;           // GetTotalBlkCount
    DWORD dwLunGapBlks = 0;          // gap x (LUNs per target - 1) x channels x CEs
    BYTE byVendorParam0 = 0;
    WORD wD2h = 0;
    bool virtualPlaneBind = false;   // IS_VIRTUAL_PLAEN_BIND_BLK
    DWORD dwBindArg = 0;
    bool llf = false, rdtTest = false;
    DWORD dwScanType = 0;
    DWORD dwPhyBistcr = 0;
    std::array<BYTE, UdpG0::IDENTIFY_SIZE> identify{};
};
// Zeroes the image and sets every field.
UDP_STEP_RESULT FillUdpG0(T_G0_UDP& g0, const UDP_G0_INPUT& in);
