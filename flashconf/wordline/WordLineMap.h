// The word-line map of a NAND part: how the pages of a block sit on its word
// lines and in which order they are programmed. Every flash configuration
// owns one and builds it once, last in its construction:
//   - two page tables generated from the part's programming model
//     (ORDER_TYPE 0 to 5);
//   - the order object of the part family (WordLineInfo.h), chosen by flash ID;
//   - the program-order list read from the part's word-line map file, which
//     the scan-parameter builder passes to the drive unchanged.
//
// Word-line map file: fixed 26-character records (a 24-character line and
// CR LF), one per list entry. A line holds the entry's 8 bytes as two hex
// digits each with one separator between bytes (byte i at characters 3i and
// 3i+1, counted from 0), so the 16-bit values appear low byte first. Of the
// first two bytes only the low digit is read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "flashconf/wordline/WordLineInfo.h"
#include "platform/wintypes.h"

#pragma pack(push, 1)
// One step of the program-order list (8 bytes); its bytes reach the drive
// unchanged and the three values are not interpreted here.
struct _PROGRAM_ORDER_INFO {
    BYTE byPrgPageNum;  // program page number of the step (0 to 15)
    BYTE byWlTime;      // programming time number of the word line (0 to 15)
    WORD awValue[3];
};
static_assert(sizeof(_PROGRAM_ORDER_INFO) == 8);

constexpr DWORD WORDLINE_MAP_MAX_ENTRY = 2048;

// The list as it leaves the class (16388 bytes); placed unchanged into the
// RDT-scan parameter image.
struct _STR_WORDLINE_MAP {
    _PROGRAM_ORDER_INFO atEntry[WORDLINE_MAP_MAX_ENTRY];  // in file order; unused slots zero
    DWORD dwEntryNum;
};
static_assert(sizeof(_STR_WORDLINE_MAP) == 16388);
#pragma pack(pop)

// Characters of one word-line map file record (line and CR LF).
constexpr std::size_t WORDLINE_MAP_RECORD_LEN = 26;

// 0xFFFF in a page-table slot: the word line has no page at that level.
constexpr WORD WL_NO_PAGE = 0xFFFF;

class CWordLineMap {
public:
    using PageTable = std::vector<std::vector<WORD>>;  // rows of exactly 3 slots
    using OrderList = std::vector<_PROGRAM_ORDER_INFO>;

    CWordLineMap();
    ~CWordLineMap();
    CWordLineMap(const CWordLineMap&) = delete;
    CWordLineMap& operator=(const CWordLineMap&) = delete;

    // Loads the order object and the program-order list, then builds the two
    // page tables of the programming model orderType. flashKind and partCode
    // (type fields 2 and 5 of the part's FLASH_TYPE) matter for model 3 only,
    // wlNum (WL_OF_BLOCK) for model 2 only. wlMapPath may be empty (the
    // default place is then searched). An unknown model leaves both tables
    // empty and writes a debug line.
    void BuildWordLineMap(BYTE orderType, const std::string& flashId, WORD wlNum, const std::string& flashKind,
                          const std::string& partCode, const std::string& wlMapPath);

    // Family number from the path ("_28" 1, "_48" 2, "M16" 3, "N18" 4, else
    // 0; first match wins), the order object, then the program-order list.
    void LoadOrderInfo(const std::string& flashId, const std::string& wlMapPath);
    // Replaces the order object by the family's (null for an unlisted part)
    // and runs its Init. Always true.
    e_Bool CreateOrderInfo(const std::string& flashId, BYTE family);
    // A new list from the word-line map file: wlMapPath, or when empty
    // <tool>\..\public\Conf\WordLineMap\<flashId>.txt; when that file is
    // missing, the text copy of the packed .dat of the same name. Empty when
    // no file is found, when it cannot be read, or when it holds more
    // records than _STR_WORDLINE_MAP can carry (refused with a log line).
    // A last record shorter than a full one is ignored.
    std::unique_ptr<OrderList> LoadWordLineMapFile(const std::string& flashId, const std::string& wlMapPath);

    // The program-order list in its outgoing form.
    _STR_WORDLINE_MAP GetWordLineMap() const;

    // Program address table: per word line and level, the page's index when
    // the pages are counted word line by word line.
    const PageTable& GetPrgAddrTbl() const { return m_vvwPrgAddrTbl; }
    // Program-order table: per word line and level, the page's position in
    // the block's program sequence.
    const PageTable& GetPrgOrderTbl() const { return m_vvwPrgOrderTbl; }
    // Null when the part belongs to no known family.
    const CWordLineInfo* GetOrderInfo() const { return m_pOrderInfo.get(); }
    // Null before BuildWordLineMap.
    const OrderList* GetPrgOrderList() const { return m_pPrgOrderList.get(); }

private:
    PageTable m_vvwPrgAddrTbl;
    PageTable m_vvwPrgOrderTbl;
    std::unique_ptr<CWordLineInfo> m_pOrderInfo;
    std::unique_ptr<OrderList> m_pPrgOrderList;
};

// When datPath names an existing file: sets txtPath to the text copy the
// operator program unpacks it to, and gives true (whether the copy exists is
// not tested). Otherwise false, txtPath untouched. Used for every packed
// flash file (flash.dat, FlashType, FlashCQ, word-line maps).
e_Bool MapDatToTempTxtEx(std::string datPath, std::string& txtPath);
