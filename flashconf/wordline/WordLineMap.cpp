#include "flashconf/wordline/WordLineMap.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "common/FileOp/FileOp.h"
#include "common/PublicFun.h"
#include "platform/logsink.h"

namespace {

using PageTable = CWordLineMap::PageTable;

constexpr int LOWER = 0;
constexpr int MIDDLE = 1;
constexpr int UPPER = 2;

void Reset(PageTable& table, std::size_t rows) { table.assign(rows, std::vector<WORD>(3, WL_NO_PAGE)); }

// Writes v, v+1, ... into the named slots of word lines first..last, the
// lowest slot of a word line first.
WORD Consecutive(PageTable& table, int first, int last, std::initializer_list<int> slots, WORD v) {
    for (int w = first; w <= last; ++w)
        for (int k : slots) table[w][k] = v++;
    return v;
}

// Program address table with all three levels on every word line.
void FullAddrTable(PageTable& table, int n) {
    Reset(table, n);
    Consecutive(table, 0, n - 1, {LOWER, MIDDLE, UPPER}, 0);
}

// The staggered three-level program order of n word lines (n >= 4): from
// position 3 on, each group of three programs the lower page of word line
// j+1, the middle page of j and the upper page of j-1.
void StaggeredOrder(PageTable& table, int n) {
    Reset(table, n);
    auto set = [&](int w, int a, int b, int c) {
        table[w] = {static_cast<WORD>(a), static_cast<WORD>(b), static_cast<WORD>(c)};
    };
    set(0, 0, 2, 5);
    set(1, 1, 4, 8);
    for (int w = 2; w <= n - 3; ++w) set(w, 3 * w - 3, 3 * w + 1, 3 * w + 5);
    set(n - 2, 3 * n - 9, 3 * n - 5, 3 * n - 2);
    set(n - 1, 3 * n - 6, 3 * n - 3, 3 * n - 1);
}

// Model 0: 260 word lines, 768 pages; single-level word lines at both ends
// and two-level ones before the last two.
void BuildModel0(PageTable& addr, PageTable& order) {
    constexpr int n = 260;
    Reset(addr, n);
    addr[0][LOWER] = 0;
    addr[1][LOWER] = 1;
    WORD v = Consecutive(addr, 2, 253, {LOWER, MIDDLE, UPPER}, 2);
    v = Consecutive(addr, 254, 257, {LOWER, MIDDLE}, v);
    addr[258][LOWER] = v++;
    addr[259][LOWER] = v;

    constexpr WORD pages = 768;
    Reset(order, n);
    order[0][LOWER] = 0;
    order[1][LOWER] = 1;
    order[258][LOWER] = 764;
    order[259][LOWER] = 765;
    const WORD head[6][3] = {{2, 8, 12}, {3, 9, 13}, {4, 10, 18}, {5, 11, 19}, {6, 16, 24}, {7, 17, 25}};
    for (int i = 0; i < 6; ++i) order[2 + i] = {head[i][0], head[i][1], head[i][2]};
    const WORD base[3] = {14, 22, 30};
    for (int w = 8; w <= 257; ++w) {
        for (int k = 0; k < 3; ++k) {
            if (w % 2 == 0) {
                const int value = base[k] + 3 * (w - 8);
                if (value < pages) order[w][k] = static_cast<WORD>(value);
            } else {
                const WORD prev = order[w - 1][k];
                if (prev != WL_NO_PAGE && prev < pages - 1) order[w][k] = static_cast<WORD>(prev + 1);
            }
        }
    }
}

// Model 3: 88 word lines; the single pages of word lines 0 and 87 exist only
// for the OBP parts named, in the slot their part code gives.
void BuildModel3(PageTable& addr, PageTable& order, const std::string& kind, const std::string& partCode) {
    constexpr int n = 88;
    int edge = -1;
    if (kind == "OBP") {
        if (partCode == "ACG") edge = LOWER;
        else if (partCode == "ADG") edge = UPPER;
    }

    Reset(addr, n);
    if (edge >= 0) addr[0][edge] = 0;
    addr[1] = {1, WL_NO_PAGE, 2};
    addr[2] = {3, WL_NO_PAGE, 4};
    Consecutive(addr, 3, 84, {LOWER, MIDDLE, UPPER}, 5);
    addr[85] = {251, WL_NO_PAGE, 252};
    addr[86] = {253, WL_NO_PAGE, 254};
    if (edge >= 0) addr[87][edge] = 255;

    Reset(order, n);
    if (edge >= 0) order[0][edge] = 0;
    order[1] = {1, WL_NO_PAGE, 3};
    order[2] = {2, WL_NO_PAGE, 7};
    order[3] = {4, 6, 10};
    for (int w = 4; w <= 84; ++w)
        order[w] = {static_cast<WORD>(3 * w - 7), static_cast<WORD>(3 * w - 3), static_cast<WORD>(3 * w + 1)};
    order[85] = {248, WL_NO_PAGE, 252};
    order[86] = {251, WL_NO_PAGE, 255};
    if (edge >= 0) order[87][edge] = 254;
}

// Model 4: 132 word lines, 384 pages; no middle page on the first three and
// the last seven word lines.
void BuildModel4(PageTable& addr, PageTable& order) {
    constexpr int n = 132;
    Reset(addr, n);
    addr[0][LOWER] = 0;
    addr[1] = {1, WL_NO_PAGE, 2};
    addr[2] = {3, WL_NO_PAGE, 4};
    WORD v = Consecutive(addr, 3, 124, {LOWER, MIDDLE, UPPER}, 5);
    v = Consecutive(addr, 125, 130, {LOWER, UPPER}, v);
    addr[131][LOWER] = v;

    Reset(order, n);
    WORD pos = 0;
    auto next = [&](int w, int k) { order[w][k] = pos++; };
    next(0, LOWER);
    next(1, LOWER);
    next(2, LOWER);
    next(3, LOWER);
    next(1, UPPER);
    for (int e = 4; e <= 124; e += 2) {
        next(e, LOWER);
        next(e - 1, MIDDLE);
        next(e - 2, UPPER);
        next(e + 1, LOWER);
        next(e, MIDDLE);
        next(e - 1, UPPER);
    }
    next(126, LOWER);
    next(125, UPPER);
    next(124, UPPER);
    for (int e = 127; e <= 131; ++e) {
        next(e, LOWER);
        next(e - 1, UPPER);
    }
}

// A group of len characters read as a base-16 number: its leading hex digits.
unsigned HexGroup(const char* p, std::size_t len) {
    unsigned v = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const int d = HexDigitValue(p[i]);
        if (d < 0) break;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

_PROGRAM_ORDER_INFO ParseRecord(const char* r) {
    _PROGRAM_ORDER_INFO e{};
    e.byPrgPageNum = static_cast<BYTE>(HexGroup(r + 1, 1));
    e.byWlTime = static_cast<BYTE>(HexGroup(r + 4, 1));
    for (int i = 0; i < 3; ++i) {
        const char* lo = r + 6 + 6 * i;
        e.awValue[i] = static_cast<WORD>(HexGroup(lo, 2) | HexGroup(lo + 3, 2) << 8);
    }
    return e;
}

// "Unsupported programming model!" in the station's code page.
constexpr char kUnsupportedModel[] = "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xB1\xE0\xB3\xCC\xC4\xA3\xD0\xCD\xA3\xA1";

}  // namespace

CWordLineMap::CWordLineMap() = default;

CWordLineMap::~CWordLineMap() {
    m_pPrgOrderList.reset();
    m_pOrderInfo.reset();
    m_vvwPrgAddrTbl.clear();
    m_vvwPrgOrderTbl.clear();
}

void CWordLineMap::BuildWordLineMap(BYTE orderType, const std::string& flashId, WORD wlNum,
                                    const std::string& flashKind, const std::string& partCode,
                                    const std::string& wlMapPath) {
    LoadOrderInfo(flashId, wlMapPath);
    m_vvwPrgAddrTbl.clear();
    m_vvwPrgOrderTbl.clear();
    switch (orderType) {
        case 0:
            BuildModel0(m_vvwPrgAddrTbl, m_vvwPrgOrderTbl);
            break;
        case 1:
            FullAddrTable(m_vvwPrgAddrTbl, 128);
            StaggeredOrder(m_vvwPrgOrderTbl, 128);
            break;
        case 2:
            // The staggered order needs its two head and two tail rows apart;
            // a shorter block gets no tables rather than rows before row 0.
            if (wlNum >= 4) {
                FullAddrTable(m_vvwPrgAddrTbl, wlNum);
                StaggeredOrder(m_vvwPrgOrderTbl, wlNum);
            }
            break;
        case 3:
            BuildModel3(m_vvwPrgAddrTbl, m_vvwPrgOrderTbl, flashKind, partCode);
            break;
        case 4:
            BuildModel4(m_vvwPrgAddrTbl, m_vvwPrgOrderTbl);
            break;
        case 5:
            FullAddrTable(m_vvwPrgAddrTbl, 64);
            StaggeredOrder(m_vvwPrgOrderTbl, 64);
            break;
        default:
            plat::WriteLogLine(kUnsupportedModel);
            break;
    }
}

void CWordLineMap::LoadOrderInfo(const std::string& flashId, const std::string& wlMapPath) {
    BYTE family = 0;
    if (wlMapPath.find("_28") != std::string::npos) family = 1;
    else if (wlMapPath.find("_48") != std::string::npos) family = 2;
    else if (wlMapPath.find("M16") != std::string::npos) family = 3;
    else if (wlMapPath.find("N18") != std::string::npos) family = 4;
    CreateOrderInfo(flashId, family);
    m_pPrgOrderList = LoadWordLineMapFile(flashId, wlMapPath);
}

e_Bool CWordLineMap::CreateOrderInfo(const std::string& flashId, BYTE family) {
    m_pOrderInfo = ::CreateOrderInfo(flashId, family);
    if (m_pOrderInfo) m_pOrderInfo->Init();
    return true;
}

std::unique_ptr<CWordLineMap::OrderList> CWordLineMap::LoadWordLineMapFile(const std::string& flashId,
                                                                           const std::string& wlMapPath) {
    auto list = std::make_unique<OrderList>();
    std::string path = wlMapPath;
    if (path.empty()) path = PublicW32::GetModulePath() + "\\..\\public\\Conf\\WordLineMap\\" + flashId + ".txt";
    if (!PublicW32::IsFileExist(path)) MapDatToTempTxtEx(PublicW32::RemoveExtension(path) + ".dat", path);
    if (!PublicW32::IsFileExist(path)) return list;

    const ULONGLONG length = PublicW32::GetFileLength(path.c_str());
    // A last record shorter than a full one has no defined reading: it is
    // left out.
    const ULONGLONG records = length / WORDLINE_MAP_RECORD_LEN;
    if (records > WORDLINE_MAP_MAX_ENTRY) {
        plat::WriteLogLine("word-line map file " + path + " holds " + std::to_string(records) +
                           " records, more than the " + std::to_string(WORDLINE_MAP_MAX_ENTRY) +
                           " the drive takes; file ignored");
        return list;
    }
    if (records == 0) return list;

    std::vector<char> buff(static_cast<std::size_t>(length), static_cast<char>(0xFF));
    if (!PublicW32::LoadFileToBuff(path.c_str(), buff.data(), static_cast<DWORD>(length))) {
        plat::WriteLogLine("word-line map file " + path + " cannot be read; file ignored");
        return list;
    }
    list->reserve(static_cast<std::size_t>(records));
    for (ULONGLONG i = 0; i < records; ++i) list->push_back(ParseRecord(buff.data() + i * WORDLINE_MAP_RECORD_LEN));
    return list;
}

_STR_WORDLINE_MAP CWordLineMap::GetWordLineMap() const {
    _STR_WORDLINE_MAP map;
    std::memset(&map, 0, sizeof map);
    if (m_pPrgOrderList) {
        const std::size_t count = std::min<std::size_t>(m_pPrgOrderList->size(), WORDLINE_MAP_MAX_ENTRY);
        if (count) std::memcpy(map.atEntry, m_pPrgOrderList->data(), count * sizeof(_PROGRAM_ORDER_INFO));
        map.dwEntryNum = static_cast<DWORD>(count);
    }
    return map;
}

e_Bool MapDatToTempTxtEx(std::string datPath, std::string& txtPath) {
    if (!PublicW32::IsFileExist(datPath)) return false;
    // Without a usable temporary folder there is no copy to name; the reason
    // has gone to the log sink already.
    std::string copy;
    GetDatTempTxtPath(datPath, copy);
    if (copy.empty()) return false;
    txtPath = copy;
    return true;
}
