// Records that the configuration manager (common/SettingConf.h) hands out
// whole: one record per settings section or group of keys.
//
// Where a field is filled from one key it bears that key's name. A flag is a
// 32-bit 0 or 1. A number read into a narrower field keeps its low bits.
// Records that reach a file or a drive (the RDT parameters, the driver
// parameters) keep the byte layout the rest of the station reads; their sizes
// are checked below.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/wintypes.h"

// ---- parameter file ----

// [OTHER_CID]: drive identity options.
struct _STR_OTHER_CID {
    BOOL IS_FIX_DEVICE_TEMP = 0;
    WORD ADJUST_TEMP = 0;
    BOOL IS_MAX_TEMP_AT_54 = 0;
    WORD MAX_TEMPERATURE = 0;
    BOOL IS_CACHE_RB_SCAN = 0;
    WORD CACHE_RB_SCAN_SPEED = 0;
    BOOL IS_DISABLE_SMART_C7 = 0;
    BYTE SMART_C3 = 0;
    BYTE SMART_C4 = 0;
    BYTE SMART_C5 = 0;
    BYTE SMART_C6 = 0;
    BYTE SMART_C7 = 0;
    BYTE SMART_05 = 0;
    BYTE SMART_A3 = 0;
    BYTE SMART_B5 = 0;
    BYTE SMART_B6 = 0;
    BYTE SMART_A9 = 0;
};

// [TEST_PROCEDURE] channel and CE map. A state byte is 0 for a channel or CE
// in use and 0xFF for one left out, as in the channel and CE models.
constexpr std::size_t CH_CE_MAP_CH_COUNT = 8;
constexpr std::size_t CH_CE_MAP_CE_COUNT = 16;
struct _STR_CH_CE_MAP {
    BOOL IS_CH_CE_MAP = 0;
    BYTE IS_CH[CH_CE_MAP_CH_COUNT] = {};
    BYTE IS_CE[CH_CE_MAP_CE_COUNT] = {};
};
static_assert(sizeof(_STR_CH_CE_MAP) == 28, "_STR_CH_CE_MAP: the flag, 8 channel bytes, 16 CE bytes");

// [TEST_PROCEDURE] transfer adjustment.
struct _STR_TRAN_ADJ {
    BOOL IS_TRAN_ADJ = 0;
    BOOL IS_ADJ_RANDOM_ENABLE = 0;
    BOOL IS_ADJ_WARNING = 0;
    WORD TRAN_ADJ_MAX_ECC = 0;
};

// [DISK_CAP]: capacities in GB.
struct _STR_CAPACITY_INFO {
    DWORD CAP_TYPE = 0;
    ULONGLONG SELECT_DISK_SIZE = 0;
    ULONGLONG MANUAL_DISK_SIZE = 0;
    std::vector<ULONGLONG> CAP;  // CAP_0 .. CAP_<CAP_CNT - 1>
};

// [RDT] of the parameter file. The scan keeps the whole record as the counter
// block of a port's RDT result, so its 220-byte layout is fixed, three fields
// that no key fills included. The reader assigns the keyed fields only.
struct _STR_RDT_BAD_BLK_LEVEL {
    DWORD PROG_BAD_BLK_LEVEL = 0;
    DWORD READ_BAD_BLK_LEVEL = 0;
};
constexpr std::size_t RDT_BAD_BLK_LEVEL_COUNT = 4;

struct _STR_RDT_PARAM {
    DWORD REF_MODE = 0;
    BYTE SLC_LOOP = 0;
    BYTE TLC_LOOP = 0;
    WORD SLC_ECC_TH = 0;
    WORD TLC_ECC_TH = 0;
    BOOL IS_ERASE = 0;
    BOOL IS_PROGRAM = 0;
    BOOL IS_READ = 0;
    DWORD WRITE_READ_SQ = 0;
    BYTE TEMP_TH = 0;
    BYTE TOTAL_FAIL_CNT_TH = 0;
    BYTE ERASE_FAIL_CNT_TH = 0;
    BYTE PROGRAM_FAIL_CNT_TH = 0;
    BYTE READ_FAIL_CNT_TH = 0;
    BYTE BAD_BLOCK_CNT_TH = 0;
    BYTE ERASE_FAIL_CNT_TH_LUN = 0;
    BYTE PROGRAM_FAIL_CNT_TH_LUN = 0;
    BYTE READ_FAIL_CNT_TH_LUN = 0;
    BYTE VDT_CNT_TH = 0;
    DWORD LED_MODE = 0;
    WORD wFlashClock = 0;  // no key fills it: the drive's RDT parameter block names the clock its test ran at
    BYTE IS_MULTI_PLANE = 0;
    BYTE IS_INTERLEAVE = 0;
    BYTE IS_MULTI_CH = 0;
    BYTE IS_READ_COL = 0;
    BYTE IS_WRITE_COL = 0;
    DWORD REG_NF_CFG = 0;
    DWORD REG_FIO_SPOP_CTRL = 0;
    DWORD REG_DDR_TIMING_CFG = 0;
    DWORD REG_ALE_CLE_TIM_CFG = 0;
    DWORD REG_MCU_CFG_CLE = 0;
    DWORD REG_MCU_CFG_ALE = 0;
    DWORD REG_CHK_ST_RB_CNT = 0;
    DWORD REG_CHK_CQ_CTRL = 0;
    DWORD REG_BAD_COL_CTRL = 0;
    DWORD REG_BAD_COL_INFO_BADDR = 0;
    DWORD REG_ECC_FUNC_SEL = 0;
    DWORD REG_EN_CTRL = 0;
    DWORD REG_ECC_CTRL = 0;
    DWORD dwUnkeyed = 0;  // no key fills it
    DWORD REG_DMA2_LEN_CFG = 0;
    DWORD REG_DMA2_RAND_CTRL = 0;
    DWORD REG_DMA2_RAND_SEED = 0;
    DWORD REG_USER_DATA_EN = 0;
    BYTE TAB_RETRY_CNT = 0;
    BYTE SCAN_RETRY_CNT = 0;
    BYTE SCAN_RETRY_EN = 0;
    BYTE VDT_REC_EN = 0;
    BYTE VDT_LEVEL = 0;
    BYTE byCacheProgram = 0;  // no key fills it: program status judged with the cache-program kinds
    BOOL IS_WARNING = 0;
    DWORD TH_PROG_BAD_COUNT = 0;
    DWORD TH_READ_BAD_COUNT = 0;
    BOOL ADVANCE_RDT_RESULT_CHECK = 0;
    BOOL ADVANCE_RDT_RESULT_CHECK_ERASE_BLK = 0;
    BOOL ADVANCE_RDT_RESULT_CHECK_SLC_READ_BLK = 0;
    BOOL ADVANCE_RDT_RESULT_CHECK_ALL_LOOP = 0;
    BOOL ADVANCE_RDT_RESULT_CHECK_PROG = 0;
    BYTE ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH = 0;
    BOOL LUN_CAP_BALANCE_CHECK = 0;
    DWORD LUN_CAP_BALANCE_SIZE = 0;
    BOOL ECC_SORT_CHECK = 0;
    DWORD ECC_SORT_VALUE = 0;
    BOOL IS_CHECK_BAD_BLK_LEVEL = 0;
    _STR_RDT_BAD_BLK_LEVEL BAD_BLK_LEVEL[RDT_BAD_BLK_LEVEL_COUNT];
};
static_assert(std::is_trivially_copyable_v<_STR_RDT_PARAM> && std::is_standard_layout_v<_STR_RDT_PARAM>,
              "_STR_RDT_PARAM is kept as raw bytes");
static_assert(sizeof(_STR_RDT_PARAM) == 220, "_STR_RDT_PARAM is the 220-byte RDT counter block");
static_assert(offsetof(_STR_RDT_PARAM, IS_ERASE) == 12 && offsetof(_STR_RDT_PARAM, LED_MODE) == 40 &&
                  offsetof(_STR_RDT_PARAM, wFlashClock) == 44 && offsetof(_STR_RDT_PARAM, IS_MULTI_PLANE) == 46 &&
                  offsetof(_STR_RDT_PARAM, REG_NF_CFG) == 52 && offsetof(_STR_RDT_PARAM, dwUnkeyed) == 104 &&
                  offsetof(_STR_RDT_PARAM, TAB_RETRY_CNT) == 124 &&
                  offsetof(_STR_RDT_PARAM, byCacheProgram) == 129 && offsetof(_STR_RDT_PARAM, IS_WARNING) == 132 &&
                  offsetof(_STR_RDT_PARAM, ADVANCE_RDT_RESULT_CHECK_READ_ECC_TH) == 164 &&
                  offsetof(_STR_RDT_PARAM, IS_CHECK_BAD_BLK_LEVEL) == 184 &&
                  offsetof(_STR_RDT_PARAM, BAD_BLK_LEVEL) == 188,
              "_STR_RDT_PARAM layout");

// [BIN_LEVLE_UI]: BIN levels 1 to 16 at positions 0 to 15.
constexpr std::size_t BIN_LEVEL_COUNT = 16;
struct _STR_BIN_LEVEL_UI {
    BOOL OPEN_BIN_LEVEL = 0;
    BYTE MAX_BIN_LEVEL = 0;
    DWORD BUTTON_LEVEL_COLOC[BIN_LEVEL_COUNT] = {};
    WORD EDIT_LEVEL[BIN_LEVEL_COUNT] = {};  // capacity of the level in GB
};

// [PROTOCOL]: host-protocol features.
constexpr DWORD PROTOCOL_MODE_DISABLED = 255;  // MDMA_MODE / UDMA_MODE "Disable"
struct _STR_PROTOCOL_PARAM {
    DWORD PIO_MODE = 0;
    DWORD MDMA_MODE = 0;
    DWORD UDMA_MODE = 0;
    BYTE PROTOCOL_TYPE = 0;
    BOOL IS_SUPORT_CFAST = 0;
    BOOL IS_SUPPORT_NCQ = 0;
    BOOL ENABLE_HPA = 0;
    BOOL ENABLE_SMART = 0;
    BOOL STANDBY_MODE = 0;
    BOOL IS_SUPPORT_WRITE_CACHE = 0;
    BOOL IS_RZAT = 0;
    BOOL IS_DRAT = 0;
};

// [DRIVER_PARAM]: the first seven from the private configuration, the rest
// from the parameter file.
struct _STR_DRIVER_PARAM {
    DWORD ALL_00_THRESHOLD = 0;
    DWORD ALL_FF_THRESHOLD = 0;
    DWORD SYS_CLK_SOUR_SEL = 0;
    DWORD SYS_CLK_PERIOD = 0;
    DWORD PHY_PARAM_EN = 0;
    DWORD ALE_CLE_TIMING = 0;
    DWORD DDR_TIMING_CFG = 0;
    BYTE PHY_XCFG_STATUS = 0;
    DWORD PHY_XCFGD0 = 0;
    DWORD PHY_XCFGD1 = 0;
    DWORD PHY_XCFGD2 = 0;
    DWORD PHY_XCFGD3 = 0;
    DWORD PHY_XCFGA0 = 0;
    DWORD PHY_XCFGA1 = 0;
    DWORD PHY_XCFGA2 = 0;
    DWORD PHY_XCFGA3 = 0;
    DWORD PHY_BISTCR = 0;
    DWORD PAD_PE_CTRL4 = 0;
};
static_assert(std::is_trivially_copyable_v<_STR_DRIVER_PARAM> && sizeof(_STR_DRIVER_PARAM) == 72 &&
                  offsetof(_STR_DRIVER_PARAM, PHY_XCFGD0) == 32,
              "_STR_DRIVER_PARAM is 72 bytes");

// [SERIAL_NO]: serial-number settings. Texts are zero-terminated in fixed
// fields; a longer value is cut to the field.
constexpr std::size_t SERIAL_TEXT_SIZE = 260;
struct _STR_SERIAL_NO_INFO {
    char MODEL_NAME[SERIAL_TEXT_SIZE] = {};
    char VENDOR_SPECIFIC[SERIAL_TEXT_SIZE] = {};
    BYTE SN_LEN = 0;
    BYTE SN_TYPE = 0;  // 1 fixed, 2 sequential, 3 bar code, any other value random
    char BEGIN_SERIAL[SERIAL_TEXT_SIZE] = {};
    char END_SERIAL[SERIAL_TEXT_SIZE] = {};
    char SERIAL_MASK[SERIAL_TEXT_SIZE] = {};  // '#' marks a digit position
    BOOL SYSTEM_TIME = 0;
    std::string PRODUCTION_DATE;
    char FIRMWARE_VERSION[SERIAL_TEXT_SIZE] = {};
    char WWN[SERIAL_TEXT_SIZE] = {};
    char DEFAULT_FW_VER[SERIAL_TEXT_SIZE] = {};
};

// [TEST_PROCEDURE] program mode.
struct _STR_PROGRAM_MODE {
    BOOL IS_PROGRAM_MODE = 0;
    int PROGRAM_MODE = 0;
};

// [CID] flash I/O driving strengths. A driving value is one of 51, 68, ...,
// 255 (steps of 17); the file keeps its index 0 to 12.
constexpr BYTE FLASH_IO_DRIVING_BASE = 51;
constexpr BYTE FLASH_IO_DRIVING_STEP = 17;
constexpr BYTE FLASH_IO_DRIVING_COUNT = 13;
struct _STR_FLASH_IO_DRIVING {
    BOOL IS_CHECK_FLASH_IO_DRIVING = 0;
    BYTE FLASH_CONTROL_DRIVING = 0;
    BYTE FLASH_DQS_DATA_DRIVING = 0;  // key FLASH_DQS/DATA_DRIVING
};

// [CID] data-management commands the drive offers.
struct _STR_SUPPORT_DM {
    BOOL IS_SUPPORT_DM_03H = 0;
    BOOL IS_SUPPORT_DM_07H = 0;
    BOOL IS_SUPPORT_DM_0EH_0FH = 0;
};

// [CID] MAX_SATA_SPEED0 .. MAX_SATA_SPEED254.
constexpr std::size_t MAX_SATA_SPEED_COUNT = 255;

// ---- BIN threshold file, [BIN]: bins 1 to 9 at positions 0 to 8 ----

constexpr std::size_t BIN_THRESH_BIN_COUNT = 9;
constexpr std::size_t BIN_CAP_LEVEL_SIZE = 128;
struct _STR_BIN_THRESH {
    WORD BADBLK_THRESH[BIN_THRESH_BIN_COUNT] = {};
    WORD PROG_BADBLK_THRESH[BIN_THRESH_BIN_COUNT] = {};
    WORD READ_BADBLK_THRESH[BIN_THRESH_BIN_COUNT] = {};
    BYTE PLAN_MODE[BIN_THRESH_BIN_COUNT] = {};
    char CAP_LEVEL[BIN_THRESH_BIN_COUNT][BIN_CAP_LEVEL_SIZE] = {};  // zero-terminated, at most 127 characters
    BYTE LED_MODE = 0;
};
static_assert(sizeof(_STR_BIN_THRESH) == 1216, "_STR_BIN_THRESH layout");

// ---- QC common configuration ----

// The expected values of a finished drive, each with the switch that turns
// its comparison on.
struct _STR_QC_COMMON_CFG {
    BOOL IS_PRODUCT_NAME = 0;
    BOOL IS_VENDOR_NAME = 0;
    BOOL IS_DISK_CAPACITY = 0;
    BOOL IS_FW_VERSION = 0;
    BOOL IS_SN_PREFIX = 0;
    BOOL IS_MAKE_TIME = 0;
    BOOL IS_MP_VERSION = 0;
    BOOL IS_FLASH_ID = 0;
    BOOL IS_FLASH_MODEL = 0;
    BOOL IS_FLASH_CE = 0;
    BOOL IS_BAD_BLK_O5 = 0;
    BOOL IS_RETRY_NUM = 0;
    BOOL IS_RETRY_FAIL_C4 = 0;
    BOOL IS_CRC_C7 = 0;
    BOOL IS_HIPM = 0;
    BOOL IS_DIPM = 0;
    BOOL IS_DISABLE_SSC = 0;
    BOOL IS_SUPPORT_DEV_SLP = 0;
    BOOL IS_SUPPORT_TRIM = 0;
    BOOL IS_SUPPORT_SECURITY = 0;
    BOOL IS_SMART = 0;
    std::string PRODUCT_NAME;
    std::string VENDOR_NAME;
    std::string FW_VERSION;
    std::string SN_PREFIX;
    std::string MAKE_TIME;
    std::string MP_VERSION;
    std::string FLASH_ID;
    std::string FLASH_MODEL;
    std::string FLASH_CE;
    DWORD BAD_BLK_O5 = 0;
    DWORD RETRY_NUM = 0;
    DWORD RETRY_FAIL_C4 = 0;
    DWORD CRC_C7 = 0;
    std::string DISK_CAPACITY;
    BYTE HIPM = 0;
    BYTE DIPM = 0;
    BYTE DISABLE_SSC = 0;
    BYTE SUPPORT_DEV_SLP = 0;
    BYTE SUPPORT_TRIM = 0;
    BYTE SUPPORT_SECURITY = 0;
};

// ---- field-engineer settings (FASet.ini) ----

constexpr std::size_t FAE_RDT_SCAN_CIRCLE_COUNT = 8;
constexpr std::size_t FAE_RESERVED_SIZE = 524;
struct _STR_FAE_SET {
    BYTE RDT_SCAN_CIRCLE[FAE_RDT_SCAN_CIRCLE_COUNT] = {};
    DWORD FIX_FLASH_EN = 0;
    std::vector<std::string> FIX_ID;  // FIX_ID_0, FIX_ID_1, ... up to the first empty one
    BOOL PRETEST = 0;
    BOOL WARNING = 0;
    BOOL K1_SUPPORT_SELECT_PLAN = 0;
    BOOL SUPPORT_CHANGE_FLASH = 0;
    BYTE VDT_LEVEL = 0;
    BOOL SHOW_MANUALLY_CAP = 0;
    WORD CUSTOMER_INFO = 0;
    BYTE VENDOR_PARAM0 = 0;
    WORD DZ_TLC_RECY_OP_BLK_PERCENTAGE = 0;
    WORD DZ_CACHE_EXIT_RECY_FREE_BLK_TH = 0;
    WORD DZ_TLC_EXIT_RECY_FREE_BLK_TH = 0;
    WORD OP_SEQ_BIND_BLK = 0;
    WORD D2H = 0;
    WORD ALG_TAB_ZONE_EXIT_RECY_FREE_BLK_TH = 0;
    WORD TAB_OP_BLK = 0;
    WORD ALG_FREE_BLK_CNT_MAX = 0;
    WORD ALG_WASTE_BLK_CNT_MAX = 0;
    BOOL CHECK_VERSION = 0;
    BOOL CHECK_RDT_LOOP = 0;
    BYTE abyReserved[FAE_RESERVED_SIZE] = {};  // zero
};

// ---- private configuration ----

// [DEBUG] the model configuration a run may take its settings from first.
struct _STR_PRE_MODEL {
    BOOL ENABLE_PRE_MODEL = 0;
    std::string PRE_MODEL_CFG_PATH;
};

// ---- bridge-chip identity (\vezi\JMCfg\JMCfg.ini, [NORMAL_CFG]) ----

struct _STR_NORMAL_CFG {
    std::string PID;
    std::string VID;
    std::string MANUF;
    std::string USB_PROD;
    std::string SN;  // an optional prefix, then a decimal number
    std::string HDD1;
    std::string HDD2;
    int STANDARD_TIME = 0;
    BOOL IS_AUTO_INCREASE = 0;
};

// ---- update-tool settings (\UpDateCfg\Setting.ini) ----

// What the product-update flow applies to a finished drive. Serial kinds and
// the mask are those of the serial-number generator.
struct _STR_UPDATE_TOOL_CFG {
    // [PRODUCT_INFO]
    BOOL IS_PRODUCT_MODIFY = 0;
    std::string PRODUCT_NAME;
    std::string VENDOR_INFO;
    std::string FW_VERSION;
    // [SN_INFO]
    BOOL IS_SN_MODIFY = 0;
    BYTE SN_TYPE = 0;
    BYTE SN_LEN = 0;
    std::string START_SN;
    std::string END_SN;
    std::string SN_MASK;
    // [SMART_INFO]
    BOOL IS_CLEAR_SMART = 0;
};
