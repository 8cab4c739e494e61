// The controller-side settings of one flash ID, kept in the extended flash
// file beside the flash parameters: the ECC mode, DMA length and inter-ECC
// mode to use (checked against the MCU configuration), the status bits that
// mark a block bad, cluster formats, algorithm parameters and thresholds, pad
// and timing registers, the scan script and the code and configuration files,
// and the flash ID a drive is changed to or from.
//
// One object per deliverable caches the record of the flash it loaded last
// and loads it again when another flash is asked for or the file has changed.
// Every production thread uses it; one lock guards finding, loading and
// reading the record, so callers get whole copies of one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/wintypes.h"

constexpr std::size_t EXT_FLASH_ID_LEN = 13;      // 12 digits and a zero
constexpr std::size_t EXT_FLASH_SELECT_LEN = 128;
constexpr std::size_t EXT_FLASH_PATH_LEN = 250;
constexpr std::size_t EXT_FLASH_SEG_CNT_NUM = 16;

// The cluster formats of data and tables.
struct _STR_CLST_INFO {
    BYTE byDataClstUserDataLen;  // DATA_CLST_USERDATA_LEN
    WORD wDataClstDmaLen;        // DATA_CLST_DMA_LEN
    WORD wDataClstEccMode;       // DATA_CLST_ECC_MODE
    BYTE byDataClstCrcMode;      // DATA_CLST_CRC_MODE
    BYTE byDmaCntOfDataClst;     // DMA_CNT_OF_DATA_CLST
    BYTE byTabClstUserDataLen;   // TAB_CLST_USERDATA_LEN
    WORD wTabClstDmaLen;         // TAB_CLST_DMA_LEN
    WORD wTabClstEccMode;        // TAB_CLST_ECC_MODE
    BYTE byTabClstCrcMode;       // TAB_CLST_CRC_MODE
    BYTE byDmaCntOfTabClst;      // DMA_CNT_OF_TAB_CLST
};
static_assert(sizeof(_STR_CLST_INFO) == 16);

// The extended flash record, 1952 bytes. The flows, the table builder, the
// boot writers and the scan environments copy it whole and read fields at
// fixed offsets; the reserved bytes hold nothing and stay zero.
struct _STR_EXTEND_FLASH_INFO {
    char szFlashId[EXT_FLASH_ID_LEN];
    char szFlashSelect[EXT_FLASH_SELECT_LEN];      // the select value the record was loaded for
    BYTE byInterfaceType;                          // INTERFACE_TYPE
    char szLowScan1ScriptPath[EXT_FLASH_PATH_LEN]; // LOWSCAN1_SCRIPT_PATH
    char szChangeIdTo[EXT_FLASH_ID_LEN];           // CHANGE_ID_TO, "0" kept as ""
    char szChangeIdFrom[EXT_FLASH_ID_LEN];         // CHANGE_ID_FROM, "0" kept as ""
    BYTE byFlashCrcMode;                           // FLASH_CRC_MODE
    BYTE abyReserved1[7];
    BYTE byRdtProCacheEn;                          // RDT_PRO_CACHE_EN
    BYTE bySnapReadEn;                             // SNAP_READ_EN
    BYTE byRdtIgnorProStsEn;                       // RDT_IGNOR_PRO_STS_EN
    WORD wRetrySValue;                             // RETRY_SVALUE
    DWORD dwMaxRowAddrVal;                         // MAX_ROW_ADDR_VAL
    DWORD dwInterEcc;                              // INTER_ECC: 0 normal, 1 bit, 2 byte, 255 none
    WORD wEccMode;                                 // ECC_MODE, 0xFFFF when the MCU offers none as strong
    WORD wDmaLen;                                  // DMA_LEN in bytes, 0xFFFF when unknown or not offered
    BYTE byDmaLenCode;                             // 1, 2, 4, 8 for 512 .. 4K, 0xFF otherwise
    BYTE byCmdCycle;                               // CMD_CYCLE
    DWORD dwJudgeBadBlkBySlcProgStatus;            // JUDGE_BAD_BLK_BY_SLC_PROG_STATUS
    DWORD dwJudgeBadBlkByTlcProgStatus;            // JUDGE_BAD_BLK_BY_TLC_PROG_STATUS
    DWORD dwJudgeBadBlkBySlcEraseStatus;           // JUDGE_BAD_BLK_BY_SLC_ERASE_STATUS
    DWORD dwJudgeBadBlkByTlcEraseStatus;           // JUDGE_BAD_BLK_BY_TLC_ERASE_STATUS
    DWORD dwJudgeBadBlkBySlcCacheProgStatus;       // JUDGE_BAD_BLK_BY_SLC_CACHE_PROG_STATUS
    DWORD dwJudgeBadBlkByTlcCacheProgStatus;       // JUDGE_BAD_BLK_BY_TLC_CACHE_PROG_STATUS
    DWORD dwNeedWlRowAddrConversion;               // NEED_WL_ROWADDR_CONVERSION
    DWORD dwEnableMultiPlane;                      // ENABLE_MULTI_PLANE, 0 or 1
    DWORD dwEnableInterLeave;                      // "ENABLE_INTER_LEAVE ", 0 or 1
    DWORD dwEnableMultiChannel;                    // "ENABLE_MULTI_CHANNEL ", 0 or 1
    DWORD dwEnableRandomDataOutput;                // "ENABLE_RANDOM_DATA_OUTPUT ", 0 or 1
    DWORD dwEnableRandomDataInput;                 // "ENABLE_RANDOM_DATA_INPUT ", 0 or 1
    DWORD dwIsUseSlcMode;                          // IS_USE_SLC_MODE
    char szScanCodePath[EXT_FLASH_PATH_LEN];       // SCAN_CODE_PATH
    char szBtCfgFilePath[EXT_FLASH_PATH_LEN];      // BT_CFG_FILE_PATH
    char szMpCfgFilePath[EXT_FLASH_PATH_LEN];      // MP_CFG_FILE_PATH
    char szBtCodePath[EXT_FLASH_PATH_LEN];         // BT_CODE_PATH
    char szMpCodePath[EXT_FLASH_PATH_LEN];         // MP_CODE_PATH
    _STR_CLST_INFO tClstInfo;
    WORD wAlgUsePageOfBlk;                         // ALG_USE_PAGE_OF_BLK
    DWORD dwSetDwaBlkWearThreadBeZero;             // SET_DWA_BLK_WEAR_THREAD_BE_ZEOR
    WORD wDwaThresholdH;                           // DWA_THRESHOLDH
    DWORD dwDwaAreaCfgEn;                          // DWA_AREA_CFG_EN
    DWORD dwDwaAreaSize;                           // DWA_AREA_SIZE (hexadecimal text)
    WORD wAlgPeScaleOfSlcTlc;                      // ALG_PE_SCALE_OF_SLC_TLC
    BYTE byAlgK2BadBlkQueueMark;                   // ALG_K2_BAD_BLK_QUEUE_MARK
    WORD wWideOfWearClassInCacheZone;              // low 8 bits of WIDE_OF_WEAR_CLASS_IN_CACHE_ZONE
    WORD wWideOfWearClassInTabZone;                // low 8 bits of WIDE_OF_WEAR_CLASS_IN_TAB_ZONE
    WORD wWideOfWearClassInDatZone;                // low 8 bits of WIDE_OF_WEAR_CLASS_IN_DAT_ZONE
    WORD awAlgFclTlcPrgSegCnt4Plane[EXT_FLASH_SEG_CNT_NUM];
    WORD awAlgFclTlcPrgSegCnt2Plane[EXT_FLASH_SEG_CNT_NUM];
    WORD awAlgFclTlcPrgSegCnt1Plane[EXT_FLASH_SEG_CNT_NUM];
    BYTE byAlgFtlRdBlkCntThre;                     // ALG_FTL_RD_BLK_CNT_THRE
    BYTE byAlgRdBlkMoveThre;                       // ALG_RD_BLK_MOVE_THRE
    BYTE byAlgSlcOpenBlkStopWrThre;                // ALG_SLC_OPEN_BLK_STOP_WR_THRE
    BYTE byAlgXlcOpenBlkStopWrThre;                // ALG_XLC_OPEN_BLK_STOP_WR_THRE
    BYTE abyReserved2[6];
    DWORD dwAlgMaxVirtualPlaneBindBlkNum;          // ALG_MAX_VIRUTAL_PALNE_BIND_BLK_NUM
    DWORD dwAlgVirtualBindNeedPlaneAlign;          // ALG_VIRTUAL_BIND_NEED_PLANE_ALIGN
    DWORD dwAlgVirtualBindSupportCapPre;           // ALG_VIRTUAL_BIND_SUPPORT_CAP_PRE
    DWORD dwDqsDelayCtrl;                          // DQS_DELAY_CTRL
    DWORD dwCpmTrxClkSourSel;                      // CPM_TRX_CLK_SOUR_SEL
    DWORD dwCpmTrxClkPeriod;                       // CPM_TRX_CLK_PERIOD
    DWORD dwPadSselCtrl;                           // PAD_SSEL_CTRL
    DWORD dwPadTselCtrl;                           // PAD_TSEL_CTRL
    BYTE byPadFlashOdt;                            // PAD_FLASH_ODT
    BYTE byFlashDiffSignalEn;                      // FLASH_DIFF_SIGNAL_EN
    DWORD dwRegAleCleTimCfg;                       // REG_ALE_CLE_TIM_CFG
    BYTE byRdtRegBchMode;                          // RDT_REG_BCH_MODE
    WORD wRdtFlashTypeId;                          // RDT_FLASH_TYPE_ID
    BYTE byMaxSetOption;                           // MAX_SET_OPTION
    BYTE byMaxArcCnt;                              // MAX_ARC_CNT
    DWORD dwDevHwJointBuffSectCnt;                 // DEV_HW_JOINT_BUFF_SECT_CNT
};
static_assert(sizeof(_STR_EXTEND_FLASH_INFO) == 1952);
static_assert(offsetof(_STR_EXTEND_FLASH_INFO, byRdtProCacheEn) == 426);
static_assert(offsetof(_STR_EXTEND_FLASH_INFO, bySnapReadEn) == 427);
static_assert(offsetof(_STR_EXTEND_FLASH_INFO, dwMaxRowAddrVal) == 432);
static_assert(offsetof(_STR_EXTEND_FLASH_INFO, wEccMode) == 440);
static_assert(offsetof(_STR_EXTEND_FLASH_INFO, wDmaLen) == 442);
static_assert(offsetof(_STR_EXTEND_FLASH_INFO, tClstInfo) == 1750);
static_assert(offsetof(_STR_EXTEND_FLASH_INFO, dwAlgMaxVirtualPlaneBindBlkNum) == 1900);
static_assert(offsetof(_STR_EXTEND_FLASH_INFO, dwAlgVirtualBindNeedPlaneAlign) == 1904);
static_assert(offsetof(_STR_EXTEND_FLASH_INFO, dwCpmTrxClkPeriod) == 1920);
static_assert(offsetof(_STR_EXTEND_FLASH_INFO, wRdtFlashTypeId) == 1942);

// The extended flash file of a flash: with a flash ID, the file that the flash
// ID and the select value's capacity tag choose (its text copy when packed;
// true even when there is none, with an empty path); without one (null), the
// file [FALSH_CFG] EXTEND_FLASH_CFG of \ssd\Conf\PathCfg.ini names (false
// when the key is empty).
e_Bool GetExtendFlashCfgPath(const char* pFlashId, const std::string& flashSelect, std::string& path);

// One row of the interface-clock table: the clock in MHz and the two
// register values that give it (source code and divider, each repeated in
// all four bytes).
struct TrxClockRow {
    DWORD dwClockMhz;
    DWORD dwCpmTrxClkSourSel;
    DWORD dwCpmTrxClkPeriod;
};
constexpr std::size_t TRX_CLOCK_ROW_NUM = 24;
extern const TrxClockRow TrxClockTable[TRX_CLOCK_ROW_NUM];

class CExtendFlashConf {
public:
    // The deliverable's instance, created on first use (nothing loaded then).
    static CExtendFlashConf* GetInstance();
    // Destroys the instance (library unload; tests).
    static void ReleaseInstance();

    virtual ~CExtendFlashConf();
    CExtendFlashConf(const CExtendFlashConf&) = delete;
    CExtendFlashConf& operator=(const CExtendFlashConf&) = delete;

    // The lock of the record. GetFlashInfo's pointer designates the shared
    // record, which a load for another flash on another thread replaces: a
    // caller that reads through it holds this lock for as long as it does.
    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_lock); }

    // The record of the flash (flash ID text, select value; an empty value
    // stands for the current one), loaded when it is not the cached one or
    // its file has changed; null when it cannot be had.
    const _STR_EXTEND_FLASH_INFO* GetFlashInfo(const char* pFlashId, std::string flashSelect);
    // Copies the flash's whole record into dest under the lock; false and dest
    // untouched when there is no record.
    e_Bool CopyFlashInfo(std::string flashSelect, _STR_EXTEND_FLASH_INFO* pDest, const char* pFlashId);
    // Single fields of the flash's record for the current select value; the
    // cluster fields are copied out (false when there is no record), the
    // others give the empty text or 0 then.
    e_Bool GetClstInfo(const char* pFlashId, _STR_CLST_INFO& clst);
    std::string GetChangeIdTo(const char* pFlashId);
    std::string GetChangeIdFrom(const char* pFlashId);
    BYTE GetFlashCrcMode(const char* pFlashId);

    // Marks ECC mode, DMA length and inter-ECC mode that the MCU does not offer
    // (0xFFFF, 0xFFFF, 255); 0 when there is no MCU configuration.
    static int CheckMcuSupport(_STR_EXTEND_FLASH_INFO& info);

    // The flash ID of the part a flash select value names (the text between
    // its second comma and the next "(" after it, matched against FLASH_NAME
    // of the default flash parameter file); "FF,FF,FF,FF,FF,FF" when no
    // section carries that name.
    static std::string GetFlashIdOfName(const std::string& flashSelect);
    // Whether two select values name the same part with compatible capacity
    // and layer markers ("_58", "_96"/"_128", "_28"/"_48").
    static e_Bool IsSameFlashKind(const std::string& a, const std::string& b);
    // Whether the file EXTEND_FLASH_CFG names has a section for the flash ID,
    // compared without regard to letter case.
    static e_Bool IsFlashInExtendCfg(const std::string& flashId);
    // The row of TrxClockTable for a clock in MHz; -1 when the table has
    // none, which callers refuse (no clock is chosen for them).
    static int FindClockIndex(DWORD clockMhz);

    // Writes the record's keys into the flash's section of its extended flash
    // file, after CheckMcuSupport has marked in info what the MCU does not
    // offer. False with nothing written when the file cannot be resolved,
    // there is no MCU configuration or the DMA length has no text; false at
    // the first key that cannot be written (the keys before it stay, and the
    // debug log names it).
    static e_Bool SaveFlashParam(_STR_EXTEND_FLASH_INFO& info, const char* pFlashId, std::string flashSelect);
    // Puts the caller's record in place of the cached one (as given, before
    // the MCU check) under the lock, then saves it.
    e_Bool SetFlashParam(_STR_EXTEND_FLASH_INFO& info, const char* pFlashId, std::string flashSelect);
    // Saves the cached record for its own flash ID and select value; a failure
    // only goes to the debug log.
    void SaveCurFlashParam();

    // The select value used when a caller passes an empty one; the production
    // flows set it when a production starts.
    void SetCurFlashSelect(const std::string& flashSelect);
    std::string GetCurFlashSelect();

private:
    CExtendFlashConf();

    bool FindFlashInfo(const char* pFlashId, const std::string& flashSelect) const;
    const _STR_EXTEND_FLASH_INFO* LoadFlashInfo(const char* pFlashId, const std::string& flashSelect);
    bool IsFileChanged(const std::string& path);
    static std::timespec FileTimeOf(const std::string& path);

    _STR_EXTEND_FLASH_INFO m_tFlashInfo;
    std::string m_strCurFlashSelect;
    // The modification time of the file the cached record came from.
    std::timespec m_tFileTime{};
    bool m_bLoaded = false;
    std::recursive_mutex m_lock;
};
