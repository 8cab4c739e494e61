/*
 * Reads, caches and saves the extended settings of a flash, one INI section per flash ID, for
 * several threads at once. GetFlashInfo and CopyFlashInfo find the file through
 * GetExtendFlashCfgPath, serve the record held in the instance while ID, selection and file time
 * still fit, and otherwise go through LoadFlashInfo, which replaces it. Saving runs the other way:
 * the file's present record is turned into key texts, and a key is written when its new text
 * differs. m_lock guards the record, its file time and the current selection; a separate mutex
 * guards the making and deleting of the instance.
 */
#include "flashconf/ExtendFlashConf.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "flashconf/PindrelTag.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ConfText.h"
#include "flashconf/FlashSelect.h"
#include "flashconf/McuConf.h"
#include "platform/file.h"
#include "platform/logsink.h"

namespace {

// Atomic so that GetInstance can read it without the mutex once the instance exists; changes to it
// are made under g_extendFlashConfLock.
std::atomic<CExtendFlashConf*> g_pExtendFlashConf{nullptr};
// Defined before the holder so that it outlives it at unload.
std::mutex g_extendFlashConfLock;

// Deletes the instance when the library is unloaded.
struct CPExtendFlashConf {
    virtual ~CPExtendFlashConf() { CExtendFlashConf::ReleaseInstance(); }
} g_extendFlashConfHolder;

// A text into a fixed field: at most size - 1 characters, the rest zero.
template <std::size_t N>
void PutText(char (&field)[N], const std::string& text) {
    // The whole field is cleared, not just ended with a zero, because FindFlashInfo compares the
    // selection field with memcmp over its full size.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Stops at size when the field holds no zero, so a completely filled field is still read within
// its bounds.
std::string FieldText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The 13 flash ID bytes of a caller's text: up to 12 characters, then zeros.
void FlashIdBytes(const char* pFlashId, char (&out)[EXT_FLASH_ID_LEN]) {
    std::memset(out, 0, sizeof(out));
    // The copy stops at 12 characters, which leaves the 13th byte zero. A null ID gives 13 zero
    // bytes, the same as an empty text.
    if (pFlashId != nullptr) std::memcpy(out, pFlashId, strnlen(pFlashId, EXT_FLASH_ID_LEN - 1));
}

// Numbers of the file, stored with the field's width.
struct Reader {
    // Both members are references, so the INI object and the section text must outlive the Reader;
    // ReadRecord keeps it as a local for that reason.
    const PublicW32::IIniFile& ini;
    const std::string& section;

    std::int64_t Dec(const char* key) const { return ini.GetInt64(section, key, 0); }
    std::uint32_t Hex(const char* key) const { return static_cast<std::uint32_t>(ini.GetHexU32(section, key, 0)); }
    DWORD Bool(const char* key) const { return ini.GetBool(section, key, false) ? 1 : 0; }
    std::string Text(const char* key) const { return ini.GetString(section, key, ""); }
    std::string Path(const char* key) const { return ini.GetPath(section, key, ""); }
    // 1 when the low 8 bits of the number are not zero.
    DWORD Switch(const char* key) const { return (Dec(key) & 0xFF) != 0 ? 1 : 0; }
    // "0" stands for no flash ID.
    std::string ChangeId(const char* key) const {
        // WriteRecord treats "0" the same way through RecordWriter::ChangeId, so the two
        // directions agree on what an empty field means.
        std::string text = Text(key);
        return text == "0" ? std::string() : text;
    }
    // Comma-separated hexadecimal numbers; pieces past the list are dropped.
    void SegCnt(const char* key, WORD (&list)[EXT_FLASH_SEG_CNT_NUM]) const {
        // "10,20" stores 16 and 32. Entries without a piece keep what the record held before,
        // which is why LoadFlashInfo zeroes the record first.
        const std::vector<std::string> pieces = SplitString(Text(key), ",");
        for (std::size_t i = 0; i < pieces.size() && i < EXT_FLASH_SEG_CNT_NUM; ++i) {
            list[i] = static_cast<WORD>(ConfText::ParseULong(pieces[i], 16));
        }
    }
};

// Letter case does not matter here, so "bit" gives 1. An unknown or absent text gives 255, for
// which InterEccText has no text and a save leaves the key alone.
DWORD InterEccOf(const std::string& text) {
    const std::string up = ConfText::Upper(text);
    if (up == "NORMAL") return 0;
    if (up == "BIT") return 1;
    if (up == "BYTE") return 2;
    return 255;
}

// Fills the record from one section but not its flash ID and selection fields; those are the
// caller's to set. An absent key gives 0, False or an empty text, except where a text is
// translated, as for INTER_ECC and DMA_LEN.
void ReadRecord(const PublicW32::IIniFile& ini, const std::string& section, _STR_EXTEND_FLASH_INFO& r) {
    const Reader rd{ini, section};
    r.byInterfaceType = static_cast<BYTE>(rd.Dec("INTERFACE_TYPE"));
    PutText(r.szLowScan1ScriptPath, rd.Path("LOWSCAN1_SCRIPT_PATH"));
    PutText(r.szChangeIdTo, rd.ChangeId("CHANGE_ID_TO"));
    PutText(r.szChangeIdFrom, rd.ChangeId("CHANGE_ID_FROM"));
    r.byFlashCrcMode = static_cast<BYTE>(rd.Dec("FLASH_CRC_MODE"));
    r.byRdtProCacheEn = static_cast<BYTE>(rd.Dec("RDT_PRO_CACHE_EN"));
    r.bySnapReadEn = static_cast<BYTE>(rd.Dec("SNAP_READ_EN"));
    r.byRdtIgnorProStsEn = static_cast<BYTE>(rd.Dec("RDT_IGNOR_PRO_STS_EN"));
    r.wRetrySValue = static_cast<WORD>(rd.Hex("RETRY_SVALUE"));
    r.dwMaxRowAddrVal = rd.Hex("MAX_ROW_ADDR_VAL");
    r.dwInterEcc = InterEccOf(rd.Text("INTER_ECC"));
    r.wEccMode = static_cast<WORD>(rd.Dec("ECC_MODE"));

    // The DMA length text is compared as written (not upper-cased).
    const std::string dma = rd.Text("DMA_LEN");
    // These two values stay when the text matches no row, as with "1k" in lower case or an absent
    // key. SaveFlashParam later refuses such a length because DmaLenText returns null for 0xFFFF.
    r.wDmaLen = 0xFFFF;
    r.byDmaLenCode = 0xFF;
    const struct {
        const char* text;
        WORD len;
        BYTE code;
    } dmaLens[] = {{"512", 512, 1}, {"1K", 1024, 2}, {"2K", 2048, 4}, {"4K", 4096, 8}};
    for (const auto& d : dmaLens) {
        if (dma == d.text) {
            // Length and code are set as a pair; the code is the length in units of 512, so "4K"
            // gives 4096 and 8.
            r.wDmaLen = d.len;
            r.byDmaLenCode = d.code;
        }
    }

    r.byCmdCycle = static_cast<BYTE>(rd.Dec("CMD_CYCLE"));
    r.dwJudgeBadBlkBySlcProgStatus = rd.Hex("JUDGE_BAD_BLK_BY_SLC_PROG_STATUS");
    r.dwJudgeBadBlkByTlcProgStatus = rd.Hex("JUDGE_BAD_BLK_BY_TLC_PROG_STATUS");
    r.dwJudgeBadBlkBySlcEraseStatus = rd.Hex("JUDGE_BAD_BLK_BY_SLC_ERASE_STATUS");
    r.dwJudgeBadBlkByTlcEraseStatus = rd.Hex("JUDGE_BAD_BLK_BY_TLC_ERASE_STATUS");
    r.dwJudgeBadBlkBySlcCacheProgStatus = rd.Hex("JUDGE_BAD_BLK_BY_SLC_CACHE_PROG_STATUS");
    r.dwJudgeBadBlkByTlcCacheProgStatus = rd.Hex("JUDGE_BAD_BLK_BY_TLC_CACHE_PROG_STATUS");
    r.dwNeedWlRowAddrConversion = rd.Bool("NEED_WL_ROWADDR_CONVERSION");
    // Switch looks at the low 8 bits: 2 counts as on, while 256 has them all zero and counts as
    // off.
    r.dwEnableMultiPlane = rd.Switch("ENABLE_MULTI_PLANE");
    // These keys end with a blank in the file format.
    r.dwEnableInterLeave = rd.Switch("ENABLE_INTER_LEAVE ");
    r.dwEnableMultiChannel = rd.Switch("ENABLE_MULTI_CHANNEL ");
    r.dwEnableRandomDataOutput = rd.Switch("ENABLE_RANDOM_DATA_OUTPUT ");
    r.dwEnableRandomDataInput = rd.Switch("ENABLE_RANDOM_DATA_INPUT ");
    r.dwIsUseSlcMode = rd.Bool("IS_USE_SLC_MODE");
    PutText(r.szScanCodePath, rd.Path("SCAN_CODE_PATH"));
    PutText(r.szBtCfgFilePath, rd.Path("BT_CFG_FILE_PATH"));
    PutText(r.szMpCfgFilePath, rd.Path("MP_CFG_FILE_PATH"));
    PutText(r.szBtCodePath, rd.Path("BT_CODE_PATH"));
    PutText(r.szMpCodePath, rd.Path("MP_CODE_PATH"));

    _STR_CLST_INFO& c = r.tClstInfo;
    c.byDataClstUserDataLen = static_cast<BYTE>(rd.Dec("DATA_CLST_USERDATA_LEN"));
    c.wDataClstDmaLen = static_cast<WORD>(rd.Dec("DATA_CLST_DMA_LEN"));
    c.wDataClstEccMode = static_cast<WORD>(rd.Dec("DATA_CLST_ECC_MODE"));
    c.byDataClstCrcMode = static_cast<BYTE>(rd.Dec("DATA_CLST_CRC_MODE"));
    c.byDmaCntOfDataClst = static_cast<BYTE>(rd.Dec("DMA_CNT_OF_DATA_CLST"));
    c.byTabClstUserDataLen = static_cast<BYTE>(rd.Dec("TAB_CLST_USERDATA_LEN"));
    c.wTabClstDmaLen = static_cast<WORD>(rd.Dec("TAB_CLST_DMA_LEN"));
    c.wTabClstEccMode = static_cast<WORD>(rd.Dec("TAB_CLST_ECC_MODE"));
    c.byTabClstCrcMode = static_cast<BYTE>(rd.Dec("TAB_CLST_CRC_MODE"));
    c.byDmaCntOfTabClst = static_cast<BYTE>(rd.Dec("DMA_CNT_OF_TAB_CLST"));

    r.wAlgUsePageOfBlk = static_cast<WORD>(rd.Dec("ALG_USE_PAGE_OF_BLK"));
    r.dwSetDwaBlkWearThreadBeZero = rd.Bool("SET_DWA_BLK_WEAR_THREAD_BE_ZEOR");
    r.wDwaThresholdH = static_cast<WORD>(rd.Dec("DWA_THRESHOLDH"));
    r.dwDwaAreaCfgEn = rd.Bool("DWA_AREA_CFG_EN");
    // Read as hexadecimal with or without the prefix, so "1F" and "0x1F" both give 31, and a
    // number wider than 32 bits gives 0xFFFFFFFF. WriteRecord writes it with the prefix.
    r.dwDwaAreaSize = ConfText::ParseULong(rd.Text("DWA_AREA_SIZE"), 16);
    r.wAlgPeScaleOfSlcTlc = static_cast<WORD>(rd.Dec("ALG_PE_SCALE_OF_SLC_TLC"));
    r.byAlgK2BadBlkQueueMark = static_cast<BYTE>(rd.Hex("ALG_K2_BAD_BLK_QUEUE_MARK"));
    // The wear-class widths are 16-bit fields that hold 0 to 255.
    r.wWideOfWearClassInCacheZone = static_cast<BYTE>(rd.Dec("WIDE_OF_WEAR_CLASS_IN_CACHE_ZONE"));
    r.wWideOfWearClassInTabZone = static_cast<BYTE>(rd.Dec("WIDE_OF_WEAR_CLASS_IN_TAB_ZONE"));
    r.wWideOfWearClassInDatZone = static_cast<BYTE>(rd.Dec("WIDE_OF_WEAR_CLASS_IN_DAT_ZONE"));
    rd.SegCnt("ALG_FCL_TLC_PRG_SEG_CNT_4PLANE", r.awAlgFclTlcPrgSegCnt4Plane);
    rd.SegCnt("ALG_FCL_TLC_PRG_SEG_CNT_2PLANE", r.awAlgFclTlcPrgSegCnt2Plane);
    rd.SegCnt("ALG_FCL_TLC_PRG_SEG_CNT_1PLANE", r.awAlgFclTlcPrgSegCnt1Plane);
    r.byAlgFtlRdBlkCntThre = static_cast<BYTE>(rd.Dec("ALG_FTL_RD_BLK_CNT_THRE"));
    r.byAlgRdBlkMoveThre = static_cast<BYTE>(rd.Dec("ALG_RD_BLK_MOVE_THRE"));
    r.byAlgSlcOpenBlkStopWrThre = static_cast<BYTE>(rd.Dec("ALG_SLC_OPEN_BLK_STOP_WR_THRE"));
    r.byAlgXlcOpenBlkStopWrThre = static_cast<BYTE>(rd.Dec("ALG_XLC_OPEN_BLK_STOP_WR_THRE"));
    r.dwAlgMaxVirtualPlaneBindBlkNum = static_cast<DWORD>(rd.Dec("ALG_MAX_VIRUTAL_PALNE_BIND_BLK_NUM"));
    r.dwAlgVirtualBindNeedPlaneAlign = rd.Bool("ALG_VIRTUAL_BIND_NEED_PLANE_ALIGN");
    r.dwAlgVirtualBindSupportCapPre = rd.Bool("ALG_VIRTUAL_BIND_SUPPORT_CAP_PRE");
    r.dwDqsDelayCtrl = rd.Hex("DQS_DELAY_CTRL");
    r.dwCpmTrxClkSourSel = rd.Hex("CPM_TRX_CLK_SOUR_SEL");
    r.dwCpmTrxClkPeriod = rd.Hex("CPM_TRX_CLK_PERIOD");
    r.dwPadSselCtrl = rd.Hex("PAD_SSEL_CTRL");
    r.dwPadTselCtrl = rd.Hex("PAD_TSEL_CTRL");
    r.byPadFlashOdt = static_cast<BYTE>(rd.Hex("PAD_FLASH_ODT"));
    r.byFlashDiffSignalEn = static_cast<BYTE>(rd.Dec("FLASH_DIFF_SIGNAL_EN"));
    r.dwRegAleCleTimCfg = rd.Hex("REG_ALE_CLE_TIM_CFG");
    r.byRdtRegBchMode = static_cast<BYTE>(rd.Hex("RDT_REG_BCH_MODE"));
    r.wRdtFlashTypeId = static_cast<WORD>(rd.Hex("RDT_FLASH_TYPE_ID"));
    r.byMaxSetOption = static_cast<BYTE>(rd.Dec("MAX_SET_OPTION"));
    r.byMaxArcCnt = static_cast<BYTE>(rd.Dec("MAX_ARC_CNT"));
    r.dwDevHwJointBuffSectCnt = rd.Hex("DEV_HW_JOINT_BUFF_SECT_CNT");
}

// Puts one byte value into the four bytes of a DWORD: 8 becomes 0x08080808. b must not exceed 255,
// or the copies would run into each other.
constexpr DWORD Repeat4(DWORD b) { return b * 0x01010101u; }
// Row(187, 4, 1) gives the clock 187 with 0x04040404 as source and 0x01010101 as divider.
constexpr TrxClockRow Row(DWORD mhz, DWORD source, DWORD divider) { return {mhz, Repeat4(source), Repeat4(divider)}; }

// The answer of GetFlashIdOfName for a name found in no section, so its callers get a text in the
// form of an ID and not an empty one.
const char kNoFlashId[] = "FF,FF,FF,FF,FF,FF";

// Writes the keys of a record in the order the file format lists them; the
// first refused write stops the save. A key whose text is the one kept in
// unchanged is left as the file has it; with collect set nothing is written
// and the texts go there.
class RecordWriter {
public:
    // The maps choose the mode: collect gathers the texts without touching the file, unchanged
    // lets equal texts be skipped, and with neither set the writer writes each key it is given.
    // The INI object and the maps are held by reference or pointer and must outlive the writer.
    RecordWriter(const PublicW32::IIniFile& ini, std::string section,
                 const std::map<std::string, std::string>* unchanged = nullptr,
                 std::map<std::string, std::string>* collect = nullptr)
        : m_ini(ini), m_section(std::move(section)), m_unchanged(unchanged), m_collect(collect) {}

    bool Text(const char* key, const std::string& value) {
        // One failed write makes the later calls return at once, so WriteRecord need not test each
        // result and asks Ok() at its end.
        if (!m_ok) return false;
        if (m_collect) {
            (*m_collect)[key] = value;
            return true;
        }
        if (m_unchanged) {
            // Compared are texts made by this same class, not the raw text of the file. A switch
            // stored as 2 reads as 1 and is collected as "1"; a caller who leaves it at 1 offers
            // "1" again, and the file keeps its 2.
            auto const kept = m_unchanged->find(key);
            if (kept != m_unchanged->end() && kept->second == value) return true;
        }
        m_ok = m_ini.WriteString(m_section, key, value);
        if (!m_ok) {
            plat::WriteLogLine("ExtendFlashConf: SaveFlashParam: writing [" + m_section + "] " + key + " to " +
                               m_ini.GetFilePath() + " failed");
        }
        return m_ok;
    }
    bool Dec(const char* key, std::uint64_t value) { return Text(key, std::to_string(value)); }
    bool Hex(const char* key, DWORD value) {
        // The longest text, 0xffffffff, takes 10 characters and a zero, so 16 bytes are enough.
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(value));
        return Text(key, buf);
    }
    // The value 1 alone stands for True; any other nonzero number is written as False. The reader
    // stores 0 or 1, and a caller who sets the field must do the same.
    bool Bool(const char* key, DWORD value) { return Text(key, value == 1 ? "True" : "False"); }
    bool Switch(const char* key, DWORD value) { return Text(key, value == 1 ? "1" : "0"); }
    // A flash ID field whose text is "0" stands for none and is written empty.
    bool ChangeId(const char* key, const char* field, std::size_t size) {
        const std::string text = FieldText(field, size);
        return Text(key, text == "0" ? std::string() : text);
    }
    bool Ok() const { return m_ok; }

private:
    const PublicW32::IIniFile& m_ini;
    std::string m_section;
    const std::map<std::string, std::string>* m_unchanged;
    std::map<std::string, std::string>* m_collect;
    // Starts true and never returns to true after a failure, so a writer serves for one save.
    bool m_ok = true;
};

// The reverse of the table in ReadRecord, and null for any other length, including the 0xFFFF
// marker. A length added to one must be added to the other, or it could be read but not saved.
const char* DmaLenText(WORD len) {
    switch (len) {
        case 512: return "512";
        case 1024: return "1K";
        case 2048: return "2K";
        case 4096: return "4K";
        default: return nullptr;
    }
}

const char* InterEccText(DWORD mode) {
    switch (mode) {
        case 0: return "NORMAL";
        case 1: return "BIT";
        case 2: return "BYTE";
        default: return nullptr;
    }
}

// Serves both the collecting and the writing pass, so the two produce their texts by the same
// rules and can be compared. Keys that ReadRecord reads but that do not stand here, such as
// SCAN_CODE_PATH, are not touched by a save.
bool WriteRecord(RecordWriter& w, const _STR_EXTEND_FLASH_INFO& r, const char* dma) {
    const _STR_CLST_INFO& c = r.tClstInfo;
    // The text comes from the caller, which has checked the length before the first key is
    // written; a refusal at this point would come too late to leave the file as it was.
    w.Text("DMA_LEN", dma);
    w.Dec("ECC_MODE", r.wEccMode);
    // A mode without a text, such as 255 for unknown, skips the key, and the file keeps what it
    // had.
    if (const char* inter = InterEccText(r.dwInterEcc)) w.Text("INTER_ECC", inter);
    w.Dec("CMD_CYCLE", r.byCmdCycle);
    w.Dec("INTERFACE_TYPE", r.byInterfaceType);
    w.ChangeId("CHANGE_ID_TO", r.szChangeIdTo, sizeof r.szChangeIdTo);
    w.ChangeId("CHANGE_ID_FROM", r.szChangeIdFrom, sizeof r.szChangeIdFrom);
    w.Text("LOWSCAN1_SCRIPT_PATH", FieldText(r.szLowScan1ScriptPath, sizeof r.szLowScan1ScriptPath));
    w.Dec("FLASH_CRC_MODE", r.byFlashCrcMode);
    w.Dec("RDT_PRO_CACHE_EN", r.byRdtProCacheEn);
    w.Dec("SNAP_READ_EN", r.bySnapReadEn);
    w.Dec("RDT_IGNOR_PRO_STS_EN", r.byRdtIgnorProStsEn);
    w.Hex("RETRY_SVALUE", r.wRetrySValue);
    // The reader spells the last four with a trailing blank; the INI layer
    // ignores blanks around key names, so these reach it.
    w.Switch("ENABLE_MULTI_PLANE", r.dwEnableMultiPlane);
    w.Switch("ENABLE_INTER_LEAVE", r.dwEnableInterLeave);
    w.Switch("ENABLE_MULTI_CHANNEL", r.dwEnableMultiChannel);
    w.Switch("ENABLE_RANDOM_DATA_OUTPUT", r.dwEnableRandomDataOutput);
    w.Switch("ENABLE_RANDOM_DATA_INPUT", r.dwEnableRandomDataInput);
    w.Bool("IS_USE_SLC_MODE", r.dwIsUseSlcMode);
    w.Dec("DATA_CLST_USERDATA_LEN", c.byDataClstUserDataLen);
    w.Dec("DATA_CLST_DMA_LEN", c.wDataClstDmaLen);
    w.Dec("DATA_CLST_ECC_MODE", c.wDataClstEccMode);
    w.Dec("DATA_CLST_CRC_MODE", c.byDataClstCrcMode);
    w.Dec("DMA_CNT_OF_DATA_CLST", c.byDmaCntOfDataClst);
    w.Dec("TAB_CLST_USERDATA_LEN", c.byTabClstUserDataLen);
    w.Dec("TAB_CLST_DMA_LEN", c.wTabClstDmaLen);
    w.Dec("TAB_CLST_ECC_MODE", c.wTabClstEccMode);
    w.Dec("TAB_CLST_CRC_MODE", c.byTabClstCrcMode);
    w.Dec("DMA_CNT_OF_TAB_CLST", c.byDmaCntOfTabClst);
    w.Dec("ALG_USE_PAGE_OF_BLK", r.wAlgUsePageOfBlk);
    w.Bool("SET_DWA_BLK_WEAR_THREAD_BE_ZEOR", r.dwSetDwaBlkWearThreadBeZero);
    w.Dec("DWA_THRESHOLDH", r.wDwaThresholdH);
    w.Bool("DWA_AREA_CFG_EN", r.dwDwaAreaCfgEn);
    w.Hex("DWA_AREA_SIZE", r.dwDwaAreaSize);
    w.Dec("ALG_PE_SCALE_OF_SLC_TLC", r.wAlgPeScaleOfSlcTlc);
    w.Hex("ALG_K2_BAD_BLK_QUEUE_MARK", r.byAlgK2BadBlkQueueMark);
    w.Dec("WIDE_OF_WEAR_CLASS_IN_CACHE_ZONE", r.wWideOfWearClassInCacheZone);
    w.Dec("WIDE_OF_WEAR_CLASS_IN_TAB_ZONE", r.wWideOfWearClassInTabZone);
    w.Dec("WIDE_OF_WEAR_CLASS_IN_DAT_ZONE", r.wWideOfWearClassInDatZone);
    w.Dec("ALG_FTL_RD_BLK_CNT_THRE", r.byAlgFtlRdBlkCntThre);
    w.Dec("ALG_RD_BLK_MOVE_THRE", r.byAlgRdBlkMoveThre);
    w.Dec("ALG_SLC_OPEN_BLK_STOP_WR_THRE", r.byAlgSlcOpenBlkStopWrThre);
    w.Dec("ALG_XLC_OPEN_BLK_STOP_WR_THRE", r.byAlgXlcOpenBlkStopWrThre);
    w.Dec("ALG_MAX_VIRUTAL_PALNE_BIND_BLK_NUM", r.dwAlgMaxVirtualPlaneBindBlkNum);
    w.Bool("ALG_VIRTUAL_BIND_NEED_PLANE_ALIGN", r.dwAlgVirtualBindNeedPlaneAlign);
    w.Hex("CPM_TRX_CLK_SOUR_SEL", r.dwCpmTrxClkSourSel);
    w.Hex("CPM_TRX_CLK_PERIOD", r.dwCpmTrxClkPeriod);
    w.Hex("DQS_DELAY_CTRL", r.dwDqsDelayCtrl);
    w.Hex("PAD_FLASH_ODT", r.byPadFlashOdt);
    w.Hex("PAD_SSEL_CTRL", r.dwPadSselCtrl);
    w.Hex("PAD_TSEL_CTRL", r.dwPadTselCtrl);
    w.Dec("FLASH_DIFF_SIGNAL_EN", r.byFlashDiffSignalEn);
    w.Hex("REG_ALE_CLE_TIM_CFG", r.dwRegAleCleTimCfg);
    w.Hex("RDT_REG_BCH_MODE", r.byRdtRegBchMode);
    w.Hex("RDT_FLASH_TYPE_ID", r.wRdtFlashTypeId);
    w.Dec("MAX_SET_OPTION", r.byMaxSetOption);
    w.Dec("MAX_ARC_CNT", r.byMaxArcCnt);
    w.Hex("DEV_HW_JOINT_BUFF_SECT_CNT", r.dwDevHwJointBuffSectCnt);
    return w.Ok();
}

}  // namespace

// Rows run from the fastest clock to the slowest. FindClockIndex returns positions in this table,
// so inserting or moving a row changes the index of the rows after it.
const TrxClockRow TrxClockTable[TRX_CLOCK_ROW_NUM] = {
    Row(200, 8, 1),  Row(187, 4, 1),  Row(166, 2, 1),  Row(125, 1, 1),  Row(100, 8, 2),  Row(93, 4, 2),
    Row(83, 2, 2),   Row(50, 8, 4),   Row(46, 4, 4),   Row(41, 2, 4),   Row(33, 8, 6),   Row(31, 4, 6),
    Row(27, 2, 6),   Row(25, 8, 8),   Row(23, 4, 8),   Row(20, 8, 10),  Row(18, 4, 10),  Row(16, 2, 10),
    Row(15, 4, 12),  Row(14, 8, 14),  Row(13, 2, 12),  Row(12, 8, 16),  Row(11, 4, 16),  Row(10, 2, 16),
};

// Takes the name between the second comma and the next "(" and looks up its section: "A,B,N1(x)"
// has its second comma at index 3, so the name starts at 4, the bracket is at 6 and "N1" is
// searched for. Without a bracket the name runs to the end of the text.
std::string CExtendFlashConf::GetFlashIdOfName(const std::string& flashSelect) {
    const std::size_t c1 = flashSelect.find(',');
    const std::size_t c2 = c1 == std::string::npos ? std::string::npos : flashSelect.find(',', c1 + 1);
    // Without a second comma the name starts at the text's beginning and its
    // "(" is looked for from the second character on.
    const std::size_t start = c2 == std::string::npos ? 0 : c2 + 1;
    const std::size_t p = flashSelect.find('(', start + 1);
    const std::string name = flashSelect.substr(start, p == std::string::npos ? std::string::npos : p - start);
    std::string section;
    if (!CBaseFlashConf::FindFlashSection(section, name)) return kNoFlashId;
    return section;
}

e_Bool CExtendFlashConf::IsSameFlashKind(const std::string& a, const std::string& b) {
    // The names must lead to the same section first; the markers below then tell apart variants
    // that share one ID.
    if (GetFlashIdOfName(a) != GetFlashIdOfName(b)) return false;
    const auto has = [](const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; };
    // "_58" must stand in both texts or in neither. The two pairs below are looser: "_96" against
    // "_128" is a difference, but "_96" against a text with neither marker is not.
    if (has(a, "_58") != has(b, "_58")) return false;
    if ((has(a, "_96") && has(b, "_128")) || (has(a, "_128") && has(b, "_96"))) return false;
    if ((has(a, "_28") && has(b, "_48")) || (has(a, "_48") && has(b, "_28"))) return false;
    return true;
}

e_Bool CExtendFlashConf::IsFlashInExtendCfg(const std::string& flashId) {
    std::string path;
    // The null ID selects the file named in PathCfg.ini, so the answer does not depend on a flash
    // selection.
    if (!GetExtendFlashCfgPath(nullptr, "", path) || path.empty()) return false;
    std::vector<std::string> names;
    PublicW32::IIniFile(path).GetSectionNames(names);
    std::string wanted = flashId;
    LowerAscii(wanted);
    // Both sides are lower-cased before the comparison, so an ID matches its section whatever the
    // letter case of either.
    for (std::string& name : names) {
        LowerAscii(name);
        if (name == wanted) return true;
    }
    return false;
}

// The clock must match a row exactly: 100 gives index 4, while 99 gives -1. Callers must test for
// -1 before they use the result as an index.
int CExtendFlashConf::FindClockIndex(DWORD clockMhz) {
    for (std::size_t i = 0; i < TRX_CLOCK_ROW_NUM; ++i) {
        if (TrxClockTable[i].dwClockMhz == clockMhz) return static_cast<int>(i);
    }
    return -1;
}

// Takes no lock itself: SetFlashParam and SaveCurFlashParam call it with m_lock held. The checks
// come before the first write, so a refused record leaves the file as it was. info may be changed
// on the way, since CheckMcuSupport replaces values the MCU does not offer.
e_Bool CExtendFlashConf::SaveFlashParam(_STR_EXTEND_FLASH_INFO& info, const char* pFlashId, std::string flashSelect) {
    std::string path;
    if (!GetExtendFlashCfgPath(pFlashId, flashSelect, path) || path.empty()) {
        plat::WriteLogLine("ExtendFlashConf: SaveFlashParam: no extended flash file for the flash");
        return false;
    }
    const PublicW32::IIniFile ini(path);
    // Runs before the DMA length is turned into text: a length the MCU does not list becomes
    // 0xFFFF here, and DmaLenText then gives null, which stops the save below.
    if (CheckMcuSupport(info) == 0) {
        plat::WriteLogLine("ExtendFlashConf: SaveFlashParam: no MCU configuration");
        return false;
    }
    const char* dma = DmaLenText(info.wDmaLen);
    if (dma == nullptr) {
        plat::WriteLogLine("ExtendFlashConf: SaveFlashParam: DMA length " + std::to_string(info.wDmaLen) +
                           " is not offered; nothing written");
        return false;
    }
    char id[EXT_FLASH_ID_LEN];
    FlashIdBytes(pFlashId, id);
    const std::string section = FieldText(id, sizeof id);
    // The record as the file gives it now, in the texts the writer would
    // write: a field the caller left as read keeps the file's own text (a
    // number too large for its field, a path below the tool folder, "0" for
    // no flash ID), so that saving an unchanged record changes no key.
    std::map<std::string, std::string> asStored;
    std::vector<std::string> keys, values;
    ini.GetSection(section, keys, values);
    // For a flash with no section yet the map stays empty, nothing counts as unchanged, and the
    // writer writes the whole set of keys.
    if (!keys.empty()) {
        _STR_EXTEND_FLASH_INFO stored = info;
        ReadRecord(ini, section, stored);
        const char* storedDma = DmaLenText(stored.wDmaLen);
        RecordWriter collect(ini, section, nullptr, &asStored);
        // An unknown length in the file is collected as an empty text, which equals none of the
        // offered ones, so the caller's valid length is written over it.
        WriteRecord(collect, stored, storedDma ? storedDma : "");
    }
    RecordWriter writer(ini, section, &asStored);
    return WriteRecord(writer, info, dma);
}

e_Bool CExtendFlashConf::SetFlashParam(_STR_EXTEND_FLASH_INFO& info, const char* pFlashId, std::string flashSelect) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The cache has one slot: the record of that flash when it is loaded,
    // else the current one; either way it now holds the caller's values.
    std::memcpy(&m_tFlashInfo, &info, sizeof(info));
    // The file time kept with the record is not renewed here. When the save has changed the file's
    // time, the next GetFlashInfo for this flash sees the difference and reads the record back
    // from the file.
    return SaveFlashParam(info, pFlashId, std::move(flashSelect));
}

void CExtendFlashConf::SaveCurFlashParam() {
    // The record is shared with the production threads' readers, so it is
    // read under its lock.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    char id[EXT_FLASH_ID_LEN];
    std::memcpy(id, m_tFlashInfo.szFlashId, sizeof id);
    // The record can come from a caller through SetFlashParam, so the end of the ID is set here
    // and not taken for granted; the text is used below as a zero-ended one.
    id[EXT_FLASH_ID_LEN - 1] = '\0';
    const std::string select = FieldText(m_tFlashInfo.szFlashSelect, sizeof m_tFlashInfo.szFlashSelect);
    // The cached record is passed by reference, so values the MCU does not offer are replaced in
    // the cache itself.
    if (!SaveFlashParam(m_tFlashInfo, id, select)) {
        plat::WriteLogLine(std::string("ExtendFlashConf: SaveCurFlashParam: saving the record of ") + id + " failed");
    }
}

// Finds the file in one of two ways: with a flash ID through the selection that GetFlashSelect
// returns, without one through PathCfg.ini. In both cases the packed sibling is offered to
// MapDatToTempTxt, which may put the path of its text copy into path.
e_Bool GetExtendFlashCfgPath(const char* pFlashId, const std::string& flashSelect, std::string& path) {
    if (pFlashId != nullptr) {
        path = GetExtendFlashIniPath(GetFlashSelect(pFlashId, flashSelect));
        if (!path.empty()) MapDatToTempTxt(PublicW32::RemoveExtension(path) + ".dat", path);
        // With a flash ID the result is true even when no file was found, so callers that need one
        // must test path as well.
        return true;
    }
    PublicW32::IIniFile pathCfg(PublicW32::GetModulePath() + "\\ssd\\Conf\\PathCfg.ini");
    path = pathCfg.GetPath("FALSH_CFG", "EXTEND_FLASH_CFG", "");
    if (path.empty()) return false;
    MapDatToTempTxt(PublicW32::RemoveExtension(path) + ".dat", path);
    return true;
}

CExtendFlashConf* CExtendFlashConf::GetInstance() {
    CExtendFlashConf* p = g_pExtendFlashConf.load(std::memory_order_acquire);
    if (p != nullptr) return p;
    std::lock_guard<std::mutex> guard(g_extendFlashConfLock);
    // Another thread may have made the instance while this one waited for the mutex, so the
    // pointer is read again; relaxed order is enough because the mutex already orders the two.
    p = g_pExtendFlashConf.load(std::memory_order_relaxed);
    if (p == nullptr) {
        p = new CExtendFlashConf();
        // The release store pairs with the acquire load above, so a thread that sees the pointer
        // also sees the finished object.
        g_pExtendFlashConf.store(p, std::memory_order_release);
    }
    return p;
}

void CExtendFlashConf::ReleaseInstance() {
    std::lock_guard<std::mutex> guard(g_extendFlashConfLock);
    // The pointer is cleared before the object is deleted, and a second call deletes null, which
    // does nothing. Pointers handed out earlier are dangling afterwards, and the next GetInstance
    // makes a new, empty object.
    delete g_pExtendFlashConf.exchange(nullptr, std::memory_order_acq_rel);
}

CExtendFlashConf::CExtendFlashConf() { std::memset(&m_tFlashInfo, 0, sizeof(m_tFlashInfo)); }

CExtendFlashConf::~CExtendFlashConf() = default;

void CExtendFlashConf::SetCurFlashSelect(const std::string& flashSelect) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_strCurFlashSelect = flashSelect;
}

std::string CExtendFlashConf::GetCurFlashSelect() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Returns a copy made under the lock, so a later SetCurFlashSelect cannot change the text in
    // the caller's hands.
    return m_strCurFlashSelect;
}

// The pointer leads into the single cached record, which the next load for another flash or a
// changed file overwrites. A caller that reads through it must hold m_lock meanwhile, as the
// getters below do; the mutex is recursive so that they can call this while holding it.
const _STR_EXTEND_FLASH_INFO* CExtendFlashConf::GetFlashInfo(const char* pFlashId, std::string flashSelect) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (flashSelect.empty()) flashSelect = m_strCurFlashSelect;
    if (!FindFlashInfo(pFlashId, flashSelect)) return LoadFlashInfo(pFlashId, flashSelect);
    std::string path;
    // The time is compared only for a record that fits the question; a record of another flash is
    // replaced above without looking at its time.
    if (GetExtendFlashCfgPath(pFlashId, flashSelect, path) && IsFileChanged(path)) {
        return LoadFlashInfo(pFlashId, flashSelect);
    }
    return &m_tFlashInfo;
}

e_Bool CExtendFlashConf::CopyFlashInfo(std::string flashSelect, _STR_EXTEND_FLASH_INFO* pDest, const char* pFlashId) {
    if (pDest == nullptr) return false;
    // Every port copies the record at the start of every drive read: the
    // file's path and time are looked up before the lock, so that the
    // readers do not queue behind each other's file-system work, and the
    // record kept is copied when it is the one asked for and its file shows
    // the time it was loaded with. Anything else takes the full way below.
    if (flashSelect.empty()) flashSelect = GetCurFlashSelect();
    std::string path;
    // A null ID skips the short way, since the path then comes from PathCfg.ini, and is answered
    // by GetFlashInfo below.
    if (pFlashId != nullptr && GetExtendFlashCfgPath(pFlashId, flashSelect, path)) {
        const std::timespec now = FileTimeOf(path);
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (FindFlashInfo(pFlashId, flashSelect) && now.tv_sec == m_tFileTime.tv_sec &&
            now.tv_nsec == m_tFileTime.tv_nsec) {
            std::memcpy(pDest, &m_tFlashInfo, sizeof(*pDest));
            return true;
        }
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const _STR_EXTEND_FLASH_INFO* p = GetFlashInfo(pFlashId, std::move(flashSelect));
    if (p == nullptr || pDest == nullptr) return false;
    // Copied while the lock is still held, because p points into the shared record.
    std::memcpy(pDest, p, sizeof(*pDest));
    return true;
}

e_Bool CExtendFlashConf::GetClstInfo(const char* pFlashId, _STR_CLST_INFO& clst) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The empty selection makes GetFlashInfo use the current one. Without a record clst stays
    // untouched, so callers must look at the result before they use it.
    const _STR_EXTEND_FLASH_INFO* p = GetFlashInfo(pFlashId, "");
    if (p == nullptr) return false;
    clst = p->tClstInfo;
    return true;
}

std::string CExtendFlashConf::GetChangeIdTo(const char* pFlashId) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const _STR_EXTEND_FLASH_INFO* p = GetFlashInfo(pFlashId, "");
    // An empty text can mean that there is no record or that the record names no ID; callers
    // cannot tell the two apart here. GetChangeIdFrom answers in the same way.
    return p == nullptr ? std::string() : FieldText(p->szChangeIdTo, sizeof(p->szChangeIdTo));
}

std::string CExtendFlashConf::GetChangeIdFrom(const char* pFlashId) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const _STR_EXTEND_FLASH_INFO* p = GetFlashInfo(pFlashId, "");
    return p == nullptr ? std::string() : FieldText(p->szChangeIdFrom, sizeof(p->szChangeIdFrom));
}

BYTE CExtendFlashConf::GetFlashCrcMode(const char* pFlashId) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const _STR_EXTEND_FLASH_INFO* p = GetFlashInfo(pFlashId, "");
    // 0 is returned for a missing record as well as for a stored mode of 0.
    return p == nullptr ? 0 : p->byFlashCrcMode;
}

bool CExtendFlashConf::FindFlashInfo(const char* pFlashId, const std::string& flashSelect) const {
    if (!m_bLoaded) return false;
    char id[EXT_FLASH_ID_LEN];
    FlashIdBytes(pFlashId, id);
    // IDs are compared in the cut 13-byte form in which LoadFlashInfo stored them, so the same
    // text finds its record again however long it was.
    if (std::memcmp(id, m_tFlashInfo.szFlashId, sizeof(id)) != 0) return false;
    // The selection matters only when GetPindrelTag finds a tag in it; without one the flash ID
    // alone decides, and a record loaded under another selection is reused.
    if (GetPindrelTag(flashSelect).empty()) return true;
    // The record keeps the value cut to its field; compare what it can hold.
    char select[EXT_FLASH_SELECT_LEN];
    PutText(select, flashSelect);
    return std::memcmp(select, m_tFlashInfo.szFlashSelect, sizeof(select)) == 0;
}

const _STR_EXTEND_FLASH_INFO* CExtendFlashConf::LoadFlashInfo(const char* pFlashId, const std::string& flashSelect) {
    std::string path;
    if (!GetExtendFlashCfgPath(pFlashId, flashSelect, path)) return nullptr;
    // Without its file a flash has no record: an empty one would pass for
    // a flash with no code paths, cluster layout or timings configured.
    if (path.empty() || !PublicW32::IsFileExist(path)) return nullptr;
    // Taken before the file is read: if the file changes during the read, the time kept is the
    // older one, and the next comparison loads it again. Taken afterwards, it would hide that
    // change.
    const std::timespec fileTime = FileTimeOf(path);
    PublicW32::IIniFile ini(path);

    _STR_EXTEND_FLASH_INFO info;
    // Clearing first gives the fields that ReadRecord may leave alone, such as the ends of the
    // segment lists, a defined value of 0.
    std::memset(&info, 0, sizeof(info));
    FlashIdBytes(pFlashId, info.szFlashId);
    PutText(info.szFlashSelect, flashSelect);
    ReadRecord(ini, FieldText(info.szFlashId, sizeof(info.szFlashId)), info);
    if (CheckMcuSupport(info) == 0) return nullptr;

    // The record is built in a local and copied here after the last check, so a load that fails
    // leaves the cached record as it was. The caller holds m_lock.
    std::memcpy(&m_tFlashInfo, &info, sizeof(info));
    m_tFileTime = fileTime;
    m_bLoaded = true;
    return &m_tFlashInfo;
}

// Replaces what the MCU configuration does not list by markers, 0xFFFF for ECC mode and DMA length
// and 255 for the inter-ECC mode, and still returns 1. The result 0 means that there is no MCU
// configuration at all.
int CExtendFlashConf::CheckMcuSupport(_STR_EXTEND_FLASH_INFO& info) {
    const CMcuConf* mcu = CMcuConf::GetInstance();
    if (mcu == nullptr) return 0;
    // The mode is searched as a signed 16-bit number, so a field already holding the marker 0xFFFF
    // is looked up as -1.
    if (mcu->FindEccMode(static_cast<std::int16_t>(info.wEccMode)) == nullptr) info.wEccMode = 0xFFFF;
    const auto& dma = mcu->m_vecDmaLen;
    if (std::none_of(dma.begin(), dma.end(), [&](const McuConf::_STR_DMA_LEN& d) { return d.wDmaLen == info.wDmaLen; })) {
        info.wDmaLen = 0xFFFF;
    }
    const auto& inter = mcu->m_vecInterEcc;
    if (std::none_of(inter.begin(), inter.end(),
                     [&](const McuConf::_STR_INTER_ECC& e) { return e.dwMode == info.dwInterEcc; })) {
        info.dwInterEcc = 255;
    }
    return 1;
}

std::timespec CExtendFlashConf::FileTimeOf(const std::string& path) {
    // An empty path or a file that is not found gives time 0, so a file that disappears counts as
    // a change against the time it was loaded with.
    std::timespec t{};
    if (path.empty()) return t;
    plat::FindData data;
    HANDLE h = plat::FindFirstFile(path, &data);
    if (h == INVALID_HANDLE_VALUE) return t;
    plat::FindClose(h);
    return data.lastWriteTime;
}

bool CExtendFlashConf::IsFileChanged(const std::string& path) {
    // Any difference counts, to the nanosecond and across days: a copy
    // restored from an older file changes the time backwards.
    const std::timespec now = FileTimeOf(path);
    const bool changed = now.tv_sec != m_tFileTime.tv_sec || now.tv_nsec != m_tFileTime.tv_nsec;
    // The time seen is kept at once, so one change is reported once; a caller that gets true must
    // reload the record under the same lock.
    m_tFileTime = now;
    return changed;
}
