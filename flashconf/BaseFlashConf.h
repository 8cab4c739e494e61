// The NAND part of one drive: geometry (blocks, word lines, pages, planes,
// LUNs), programming and scan attributes, command-queue templates and
// word-line order, for one flash ID, from four configuration files whose
// paths the caller has usually resolved with GetFlashCfgPaths
// (FlashSelect.h):
//   - the flash parameter file (flash.ini or the text copy of a packed
//     flash.dat), one section per flash ID;
//   - the flash type file (FlashType.ini), FLASH_TYPE per flash ID;
//   - the command-queue template file (FlashCQ*.ini);
//   - the word-line map file.
// It also reads [TEST_PROCEDURE] PLANE_NUM of the active parameter file, by
// which the operator runs a part with fewer planes than it has (4 = all).
//
// Everything is read once in the constructor, except the plane count, which
// GetPlaneNum reads again at every call, and the flash type, which is read
// again whenever another flash ID is asked about than last time. Missing
// files, sections and keys leave fields 0 or empty; nothing is reported.
//
// An object belongs to the thread that built it. Plane count 0 is a possible
// answer (a parameter file without PLANE_NUM): callers that divide by it
// must check it first.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "flashconf/FlashCQ.h"
#include "flashconf/wordline/WordLineMap.h"
#include "platform/wintypes.h"

constexpr std::size_t FLASH_PARAM_ID_LEN = 17;
constexpr std::size_t FLASH_PARAM_NAME_LEN = 128;
constexpr std::size_t FLASH_PARAM_TAG_LEN = 129;

// The flash parameter record; other parts copy it whole
// (CopyFlashParamBlock). Natural alignment: 316 bytes.
struct _STR_FLASH_PARAM {
    char szFlashId[FLASH_PARAM_ID_LEN];      // first 17 characters of the flash ID, the rest zero
    char szFlashName[FLASH_PARAM_NAME_LEN];  // FLASH_NAME, at most 127 characters and a zero
    char szFlashTag[FLASH_PARAM_TAG_LEN];    // FLASH_TAG, at most 128 characters and a zero
    WORD wBlockOfLun;                        // BLOCK_OF_LUN
    WORD wExtendBlockOfLun;                  // EXTEND_BLOCK_OF_LUN
    WORD wTotalBlock;                        // BLOCK_OF_LUN + EXTEND_BLOCK_OF_LUN (16-bit sum)
    WORD wGapsBetweenLun;                    // GAPS_BETWEEN_LUN
    BYTE byLunOfChip;                        // LUN_OF_CHIP
    BYTE byPageOfWl;                         // PAGE_OF_WL
    WORD wWlOfBlock;                         // WL_OF_BLOCK
    WORD wPageOfBlock;                       // PAGE_OF_BLOCK
    WORD wSlcPageOfBlock;                    // SLC_PAGE_OF_BLOCK
    WORD wRealPageOfBlock;                   // REAL_PAGE_OF_BLOCK
    BYTE bySectorOfPage;                     // SECTOR_OF_PAGE
    BYTE byPlaneNum;                         // PLANE_NUM, after the operator's choice
    DWORD dwMaxBytePerPage;                  // low 16 bits of MAX_BYTE_PERPAGE
    BYTE byGroupType;                        // GROUP_TYPE (page groups)
    BYTE byOrderType;                        // ORDER_TYPE (programming model)
    BYTE byHighScanFlag;                     // HIGH_SCAN_FLAG
    BYTE byPgmSuspend;                       // PGM_SUSPEND
    BYTE byEraseSuspend;                     // ERASE_SUSPEND
    BYTE byPgmMode;                          // PGM_MODE
    DWORD dwIsSupportSlcMode;                // IS_SUPPORT_SLC_MODE, 0 or 1
    BYTE byTlcOpAddrType;                    // TLC_OP_ADDR_TYPE
    BYTE byFlashNameCnt;                     // FLASH_NAME_CNT
    BYTE byCellType;                         // CELL_TYPE
    BYTE bySection;                          // SECTION
};
static_assert(sizeof(_STR_FLASH_PARAM) == 316);
static_assert(offsetof(_STR_FLASH_PARAM, wBlockOfLun) == 274);
static_assert(offsetof(_STR_FLASH_PARAM, dwMaxBytePerPage) == 296);
static_assert(offsetof(_STR_FLASH_PARAM, dwIsSupportSlcMode) == 308);
static_assert(offsetof(_STR_FLASH_PARAM, bySection) == 315);

constexpr std::size_t FLASH_TYPE_FIELD_NUM = 6;

namespace flashconf {
struct FlashConfShelfAccess;  // flashconf/FlashConfLending.cpp
}

class CBaseFlashConf {
public:
    // Any of the four paths may be empty; the default places are then used.
    CBaseFlashConf(const std::string& flashId, std::string flashTypePath, std::string flashIniPath,
                   std::string flashCqPath, std::string wordLineMapPath);
    virtual ~CBaseFlashConf();
    CBaseFlashConf(const CBaseFlashConf&) = delete;
    CBaseFlashConf& operator=(const CBaseFlashConf&) = delete;

    // Reopens the active parameter file named by \UI_3\UI.conf [CFG] CFG_PATH.
    void LoadSettingIni();
    // Zeroes the record and fills it for flashId from the flash parameter
    // file given to the constructor (or the default one).
    void LoadFlashParam(const std::string& flashId);
    // Fills cq for flashId from the command-queue file in use.
    void LoadFlashCQ(const std::string& flashId, _STR_FLASH_CQ& cq);

    // The default flash parameter file: \..\public\Conf\flash.ini, else the
    // text copy of \..\public\Conf\flash.dat, else that of
    // \public\Conf\flash.dat; empty when none exists. Looked up at the
    // first call and again only once the file found is gone.
    std::string GetFlashIniPath() const;
    // The same lookup, made afresh, for the queries that need no object.
    static std::string FindFlashIniPath();
    std::string GetFlashId() const { return m_strFlashId; }

    // The plane count, read afresh: the part's PLANE_NUM from the default
    // flash parameter file, replaced by the operator's choice unless that is
    // 4 or partValue is set. Stored in the record as well. May be 0.
    BYTE GetPlaneNum(int partValue);

    // Type field 2 of the record's flash ID compared exactly with "ED3",
    // "OBP", either, or neither. No flash type file: empty fields.
    e_Bool IsED3();
    e_Bool IsOBP();
    e_Bool IsED3OrOBP();
    e_Bool IsNotED3OrOBP();
    // Type field 2 (the kind) and type field 5 (the part code) of the
    // record's flash ID.
    std::string GetFlashKind();
    std::string GetFlashTypeField5();

    // The section names of a flash parameter file, lower-cased (A to Z only),
    // at most 500. The file: the default one (GetFlashIniPath) for an empty
    // path; the text copy of a path holding ".dat"; the path itself when it
    // exists; else the text copy of its ".dat" sibling. Empty when none of
    // these can be found.
    static std::vector<std::string> GetFlashSectionNames(std::string path);
    // Whether flashId, compared without regard to letter case, names a
    // section of the flash parameter file this object was built with.
    e_Bool IsFlashInList(const std::string& flashId) const;

    // The section of the default flash parameter file with a FLASH_NAME key
    // whose value is exactly name; the first in file order wins. False and
    // section untouched when there is none.
    static e_Bool FindFlashSection(std::string& section, const std::string& name);

    // The names and capacities (Gbit, low 16 bits) a flash ID offers in the
    // default flash parameter file, appended to out: FLASH_NAME_CNT entries,
    // an absent key giving "" or 0. Always 1.
    static int GetFlashNameList(const std::string& flashId, std::vector<std::string>& out);
    static int GetCapacityList(const std::string& flashId, std::vector<WORD>& out);
    // Type field 4 of a flash ID, or of the record's own; they share the type
    // cache of GetFlashKind, which holds the flash ID last asked about.
    std::string GetFlashTypeField4ById(std::string flashId);
    std::string GetFlashTypeField4();
    // The extended flash list file \ssd\Conf\extend flash\Flash.ini, or the
    // text copy of its packed form when there is one; true when it exists.
    static e_Bool GetExtendFlashListPath(std::string& out);
    // The section names of that file as written; false and out untouched
    // when it does not exist.
    static e_Bool GetExtendFlashNameList(std::vector<std::string>& out);

    // The record as loaded; read by the table builders, flows and scan
    // environments. Everything below is public for them as it was laid out.
    _STR_FLASH_CQ m_tFlashCq;
    _STR_FLASH_PARAM m_tFlashParam;
    std::string m_strFlashIniPath;
    std::string m_strFlashId;
    CWordLineMap m_WordLineMap;
    std::string m_strTypeFlashId;
    std::string m_strFlashCqPath;
    std::unique_ptr<PublicW32::IIniFile> m_pFlashTypeIni;  // null when there is no flash type file
    std::unique_ptr<PublicW32::IIniFile> m_pSettingIni;
    std::string m_astrFlashType[FLASH_TYPE_FIELD_NUM];

private:
    // Puts a lent object back into its state as built.
    friend struct flashconf::FlashConfShelfAccess;
    // The file it last found (kept while that file exists; empty before the
    // first call).
    mutable std::string m_strFoundFlashIni;
    // The record's flash ID text.
    std::string RecordFlashId() const;
    // Makes the type fields hold FLASH_TYPE of flashId.
    void LoadFlashType(const std::string& flashId);
    void ParseFlashType(const std::string& value);
};

// Copies the whole record; 0 only for a null argument.
int CopyFlashParamBlock(const CBaseFlashConf* pConf, _STR_FLASH_PARAM* pDest);
// A drive built with another block count than the part's: BLOCK_OF_LUN and
// the total become n, EXTEND_BLOCK_OF_LUN 0, and GAPS_BETWEEN_LUN the
// distance to the next power of two (at least 2) as a 16-bit number.
// Nothing happens for 0.
void SetBlkNumInfo(CBaseFlashConf* pConf, WORD n);
