/*
 * Turns constant tables of word-line regions into the packed order record of a flash part.
 * CreateOrderInfo matches the flash ID, and for two IDs also the family number, to a subclass; its
 * Init then passes that family's table to Fill, which writes the base class's record. Several
 * subclasses share a table, so editing one can change more than one part family. Creation and
 * filling are separate steps: until Init has run the record holds nothing but 0xFF bytes.
 */
#include "flashconf/wordline/WordLineInfo.h"

#include <cstring>
#include <initializer_list>
#include <span>

namespace {

// "-" in the family tables: 0xFF in a byte field, 0xFFFF in a 16-bit field.
constexpr int NA = -1;

// One region as the family tables give it.
struct RegionDef {
    // Page arrays are indexed by level and pass arrays by pass. Word line w of a region has its
    // level k page at pageStart[k] + (w - firstWl) * pageStep[k], and positions follow the same
    // rule. A page start of 0 for a level no pass lists is filler and is stored as 0, not 0xFFFF,
    // so passLevel must tell which levels exist.
    int firstWl, lastWl;
    int pageStart[3];
    int pageStep[3];
    int passNum;
    int passStart[3];
    int passStep[3];
    int passPageNum[3];
    int passLevel[3][3];
};

// The span points into a static table and copies nothing. maxPassNum is stored as given, so it
// must be kept equal to the largest passNum of the rows.
struct FamilyDef {
    int maxPassNum;
    int familyParam;
    std::span<const RegionDef> regions;
};

// Values above 255 would lose their high bits, so steps, counts and levels in the tables must fit
// a byte. Page starts and positions go through W instead.
BYTE B(int v) { return v < 0 ? 0xFF : static_cast<BYTE>(v); }
WORD W(int v) { return v < 0 ? 0xFFFF : static_cast<WORD>(v); }

void Fill(_STR_WORDLINE_ORDER& order, const FamilyDef& def) {
    // Filling with 0xFF first gives the reserved bytes and the unused region slots their "not in
    // use" value; the code below writes just the fields the table supplies.
    std::memset(&order, 0xFF, sizeof order);
    order.byRegionNum = static_cast<BYTE>(def.regions.size());
    order.byMaxPassNum = B(def.maxPassNum);
    order.byFamilyParam = B(def.familyParam);
    DWORD passSum = 0;
    DWORD wlSum = 0;
    std::size_t i = 0;
    for (const RegionDef& r : def.regions) {
        // The index is not checked against the eight slots of the record, so a family table may
        // hold at most eight rows. The two longest, kB0KB28 and kB16A, use all eight.
        _STR_WORDLINE_REGION& slot = order.atRegion[i++];
        const int wlNum = r.lastWl - r.firstWl + 1;
        slot.wWlNum = W(wlNum);
        slot.wStartWl = W(r.firstWl);
        slot.wEndWl = W(r.lastWl);
        for (int k = 0; k < 3; ++k) {
            slot.awPageStart[k] = W(r.pageStart[k]);
            slot.abyPageStep[k] = B(r.pageStep[k]);
            slot.awPassStart[k] = W(r.passStart[k]);
            slot.abyPassStep[k] = B(r.passStep[k]);
            slot.abyPassPageNum[k] = B(r.passPageNum[k]);
            for (int l = 0; l < 3; ++l) slot.aabyPassLevel[k][l] = B(r.passLevel[k][l]);
        }
        slot.byPassNum = B(r.passNum);
        // For kL06B the regions give 32 x 1 + 32 x 2 + 448 x 2 + 32 x 1 = 1024 passes over 544
        // word lines.
        passSum += static_cast<DWORD>(wlNum * r.passNum);
        wlSum += static_cast<DWORD>(wlNum);
    }
    order.wPassNum = static_cast<WORD>(passSum);
    order.wWlNum = static_cast<WORD>(wlSum);
}

// Levels written by a pass, as the tables abbreviate them.
#define LV(a, b, c) {a, b, c}
// Level row of a pass the region does not have; its three bytes end up as 0xFF.
#define NONE {NA, NA, NA}

// Used by four Init methods, so a change here reaches the N18A, B27A, B27B and M16 classes
// together.
constexpr RegionDef kN18A[] = {
    {0, 11, {0, 0, 0}, {1, 1, 1}, 1, {0, NA, NA}, {1, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
    {12, 47, {12, 13, 14}, {3, 3, 3}, 1, {12, NA, NA}, {1, NA, NA}, {3, NA, NA}, {LV(0, 1, 2), NONE, NONE}},
    {48, 779, {121, 122, 123}, {4, 4, 4}, 1, {48, NA, NA}, {1, NA, NA}, {3, NA, NA}, {LV(0, 1, 2), NONE, NONE}},
    {780, 791, {3049, 0, 0}, {2, 2, 2}, 1, {780, NA, NA}, {1, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
};

constexpr RegionDef kL06B[] = {
    {0, 31, {0, 0, 0}, {1, 1, 1}, 1, {0, NA, NA}, {1, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
    {32, 63, {32, 64, NA}, {1, 2, NA}, 2, {32, 64, NA}, {1, 2, NA}, {1, 1, NA}, {LV(0, NA, NA), LV(1, NA, NA), NONE}},
    {64, 511, {65, 128, NA}, {2, 2, NA}, 2, {65, 128, NA}, {2, 2, NA}, {1, 1, NA}, {LV(0, NA, NA), LV(1, NA, NA), NONE}},
    {512, 543, {961, NA, NA}, {2, NA, NA}, 1, {961, NA, NA}, {2, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
};

constexpr RegionDef kB05A[] = {
    {0, 7, {0, 0, 0}, {1, 1, 1}, 1, {0, NA, NA}, {1, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
    {8, 15, {8, 9, 0}, {2, 2, 0}, 1, {8, NA, NA}, {1, NA, NA}, {2, NA, NA}, {LV(0, 1, NA), NONE, NONE}},
    {16, 31, {24, 25, 56}, {2, 2, 3}, 2, {16, 32, NA}, {1, 2, NA}, {2, 2, NA}, {LV(0, 1, NA), LV(2, 1, NA), NONE}},
    {32, 247, {57, 58, 104}, {3, 3, 3}, 2, {33, 64, NA}, {2, 2, NA}, {2, 2, NA}, {LV(0, 1, NA), LV(2, 1, NA), NONE}},
    {248, 255, {705, 706, 752}, {3, 3, 2}, 2, {465, 496, NA}, {2, 2, NA}, {2, 2, NA}, {LV(0, 1, NA), LV(2, 1, NA), NONE}},
    {256, 263, {729, 730, 0}, {3, 3, 0}, 1, {481, NA, NA}, {2, NA, NA}, {2, NA, NA}, {LV(0, 1, NA), NONE, NONE}},
    {264, 271, {753, 0, 0}, {2, 0, 0}, 1, {497, NA, NA}, {2, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
};

constexpr RegionDef kBICS3[] = {
    {0, 255, {0, 1, 2}, {3, 3, 3}, 1, {0, NA, NA}, {1, NA, NA}, {3, NA, NA}, {LV(0, 1, 2), NONE, NONE}},
};

constexpr RegionDef kB0KB[] = {
    {0, 15, {0, 0, 0}, {1, 1, 1}, 1, {0, NA, NA}, {1, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
    {16, 31, {16, 17, 0}, {2, 2, 0}, 1, {16, NA, NA}, {1, NA, NA}, {2, NA, NA}, {LV(0, 1, NA), NONE, NONE}},
    {32, 63, {48, 49, 112}, {2, 2, 3}, 2, {32, 64, NA}, {1, 2, NA}, {2, 2, NA}, {LV(0, 1, NA), LV(2, 1, NA), NONE}},
    {64, 495, {113, 114, 208}, {3, 3, 3}, 2, {65, 128, NA}, {2, 2, NA}, {2, 2, NA}, {LV(0, 1, NA), LV(2, 1, NA), NONE}},
    {496, 511, {1409, 1410, 1504}, {3, 3, 2}, 2, {929, 992, NA}, {2, 2, NA}, {2, 2, NA}, {LV(0, 1, NA), LV(2, 1, NA), NONE}},
    {512, 527, {1457, 1458, 0}, {3, 3, 0}, 1, {961, NA, NA}, {2, NA, NA}, {2, NA, NA}, {LV(0, 1, NA), NONE, NONE}},
    {528, 543, {1505, 0, 0}, {2, 2, 2}, 1, {993, NA, NA}, {2, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
};

constexpr RegionDef k8M2M[] = {
    {0, 0, {0, 1, 2}, {1, 1, 1}, 3, {0, 2, 5}, {1, 1, 1}, {3, 3, 3}, {LV(0, 1, 2), LV(0, 1, 2), LV(0, 1, 2)}},
    {1, 1, {3, 4, 5}, {1, 1, 1}, 3, {1, 4, 8}, {1, 1, 1}, {3, 3, 3}, {LV(0, 1, 2), LV(0, 1, 2), LV(0, 1, 2)}},
    {2, 125, {6, 7, 8}, {3, 3, 3}, 3, {3, 7, 11}, {3, 3, 3}, {3, 3, 3}, {LV(0, 1, 2), LV(0, 1, 2), LV(0, 1, 2)}},
    {126, 126, {378, 379, 380}, {1, 1, 1}, 3, {375, 379, 382}, {1, 1, 1}, {3, 3, 3},
     {LV(0, 1, 2), LV(0, 1, 2), LV(0, 1, 2)}},
    {127, 127, {381, 382, 383}, {1, 1, 1}, 3, {378, 381, 383}, {1, 1, 1}, {3, 3, 3},
     {LV(0, 1, 2), LV(0, 1, 2), LV(0, 1, 2)}},
};

constexpr RegionDef kB0KB28[] = {
    {0, 15, {0, 0, 0}, {1, 1, 1}, 1, {0, NA, NA}, {1, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
    {16, 31, {16, 17, 0}, {2, 2, 0}, 1, {16, NA, NA}, {1, NA, NA}, {2, NA, NA}, {LV(0, 1, NA), NONE, NONE}},
    {32, 63, {48, 81, 80}, {1, 3, 3}, 2, {32, 64, NA}, {1, 2, NA}, {1, 2, NA}, {LV(0, NA, NA), LV(2, 1, NA), NONE}},
    {64, 479, {82, 177, 176}, {3, 3, 3}, 2, {65, 128, NA}, {2, 2, NA}, {1, 2, NA}, {LV(0, 0, NA), LV(2, 1, NA), NONE}},
    {480, 495, {1330, 1425, 1424}, {3, 4, 4}, 2, {897, 960, NA}, {2, 2, NA}, {1, 2, NA}, {LV(0, 0, NA), LV(2, 1, NA), NONE}},
    {496, 511, {1378, 1489, 1488}, {3, 3, 3}, 2, {929, 992, NA}, {2, 2, NA}, {1, 2, NA}, {LV(0, 0, NA), LV(2, 1, NA), NONE}},
    {512, 527, {1426, 1427, 0}, {4, 4, 0}, 1, {961, NA, NA}, {2, NA, NA}, {2, NA, NA}, {LV(0, 1, NA), NONE, NONE}},
    {528, 543, {1490, 0, 0}, {3, 0, 0}, 1, {993, NA, NA}, {2, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
};

constexpr RegionDef kB16A[] = {
    {0, 11, {0, 0, 0}, {1, 1, 1}, 1, {0, NA, NA}, {1, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
    {12, 23, {12, 13, 0}, {2, 2, 0}, 1, {12, NA, NA}, {1, NA, NA}, {2, NA, NA}, {LV(0, 1, NA), NONE, NONE}},
    {24, 47, {36, 61, 60}, {1, 3, 3}, 2, {24, 48, NA}, {1, 2, NA}, {1, 2, NA}, {LV(0, NA, NA), LV(2, 1, NA), NONE}},
    {48, 743, {62, 133, 132}, {3, 3, 3}, 2, {49, 96, NA}, {2, 2, NA}, {1, 2, NA}, {LV(0, 0, NA), LV(2, 1, NA), NONE}},
    {744, 755, {2150, 2221, 2220}, {3, 4, 4}, 2, {1441, 1488, NA}, {2, 2, NA}, {1, 2, NA},
     {LV(0, 0, NA), LV(2, 1, NA), NONE}},
    {756, 767, {2186, 2269, 2268}, {3, 2, 2}, 2, {1465, 1512, NA}, {2, 1, NA}, {1, 2, NA},
     {LV(0, 0, NA), LV(2, 1, NA), NONE}},
    {768, 779, {2222, 2223, 0}, {4, 4, 0}, 1, {1489, NA, NA}, {2, NA, NA}, {2, NA, NA}, {LV(0, 1, NA), NONE, NONE}},
    {780, 791, {2292, 0, 0}, {1, 0, 0}, 1, {1524, NA, NA}, {1, NA, NA}, {1, NA, NA}, {LV(0, NA, NA), NONE, NONE}},
};

constexpr RegionDef kU0A[] = {
    {0, 127, {0, 1, NA}, {2, 2, NA}, 1, {0, NA, NA}, {1, NA, NA}, {2, NA, NA}, {LV(0, 1, NA), NONE, NONE}},
};

#undef LV
#undef NONE

constexpr FamilyDef kN18AFamily{1, 0, kN18A};
constexpr FamilyDef kL06BFamily{2, 0, kL06B};
constexpr FamilyDef kB05AFamily{2, 0, kB05A};
constexpr FamilyDef kBICS3Family{1, 0, kBICS3};
constexpr FamilyDef kB0KBFamily{2, 0, kB0KB};
constexpr FamilyDef k8M2MFamily{3, 2, k8M2M};
constexpr FamilyDef kB0KB28Family{2, 0, kB0KB28};
constexpr FamilyDef kB16AFamily{2, 0, kB16A};
// NA leaves the family parameter at 0xFF in the record, where the other families store 0 or 2.
constexpr FamilyDef kU0AFamily{1, NA, kU0A};

bool IsOneOf(const std::string& id, std::initializer_list<const char*> ids) {
    for (const char* candidate : ids)
        if (id == candidate) return true;
    return false;
}

}  // namespace

// Before Init the region count reads 255, not 0, so the record must not be walked yet.
CWordLineInfo::CWordLineInfo() { std::memset(&m_tOrder, 0xFF, sizeof m_tOrder); }
CWordLineInfo::~CWordLineInfo() = default;

void CN18AOrderInfo::Init() { Fill(m_tOrder, kN18AFamily); }
void CB27AOrderInfo::Init() { Fill(m_tOrder, kN18AFamily); }
void CB27BOrderInfo::Init() { Fill(m_tOrder, kN18AFamily); }
void CM16OrderInfo::Init() { Fill(m_tOrder, kN18AFamily); }
void CL06BOrderInfo::Init() { Fill(m_tOrder, kL06BFamily); }
void CB05AOrderInfo::Init() { Fill(m_tOrder, kB05AFamily); }
void CBICS3OrderInfo::Init() { Fill(m_tOrder, kBICS3Family); }
void CB0KBOrderInfo::Init() { Fill(m_tOrder, kB0KBFamily); }
void C8M2MOrderInfo::Init() { Fill(m_tOrder, k8M2MFamily); }
void CB0KB28OrderInfo::Init() { Fill(m_tOrder, kB0KB28Family); }
void CB16AOrderInfo::Init() { Fill(m_tOrder, kB16AFamily); }
void CB17AOrderInfo::Init() { Fill(m_tOrder, kB16AFamily); }
void CU0AOrderInfo::Init() { Fill(m_tOrder, kU0AFamily); }

std::unique_ptr<CWordLineInfo> CreateOrderInfo(const std::string& flashId, BYTE family) {
    // The first row that matches decides; some IDs appear in several rows.
    if (flashId == "AD3A18030050") return std::make_unique<C8M2MOrderInfo>();
    // Has to stand before the B0KB list, which contains the same ID: family 1 gets the B0KB28
    // record, another family falls through to B0KB.
    if (flashId == "2CB47832AA04" && family == 1) return std::make_unique<CB0KB28OrderInfo>();
    if (flashId == "2CB47832AA05") return std::make_unique<CB0KB28OrderInfo>();
    if (IsOneOf(flashId, {"2CB47832AA04", "2CCCF932AA05", "2CCCF932AA04", "89B47832AA01"}))
        return std::make_unique<CB0KBOrderInfo>();
    if (IsOneOf(flashId, {"EC1A94F364C8", "EC1C983F84CB", "EC5E983F84CB"})) return std::make_unique<CU0AOrderInfo>();
    if (IsOneOf(flashId, {"2CA40832A100", "B5A40832A100", "89A40832A100", "89C48932A100"}))
        return std::make_unique<CB16AOrderInfo>();
    if (IsOneOf(flashId, {"983C98B37672", "983E99B37AF2", "983C98B376F2", "453C98B37672", "453E98B37672",
                          "983C98B376E3", "983E98B376E3", "453C98B3766B", "453E98B3766B"}))
        return std::make_unique<CBICS3OrderInfo>();
    if (IsOneOf(flashId, {"2CC40832A600", "2CC40832A601", "89C40832A600"})) return std::make_unique<CB17AOrderInfo>();
    if (IsOneOf(flashId, {"2CA46432AA04", "2CC4E532AA04", "89A46432AA01", "89C4E532AA01", "B5A46432AA04"}))
        return std::make_unique<CL06BOrderInfo>();
    if (IsOneOf(flashId, {"2CD40C32AA00", "89D40C32AA00"})) {
        // Both classes fill the record from the same table, so the family number changes the
        // object's type here but not its contents.
        if (family == 4) return std::make_unique<CN18AOrderInfo>();
        return std::make_unique<CM16OrderInfo>();
    }
    if (IsOneOf(flashId, {"2C845832A100", "2C845832A104"})) return std::make_unique<CB05AOrderInfo>();
    if (IsOneOf(flashId, {"2CC41832A200", "2CC40832A200", "2CC41832A201"})) return std::make_unique<CB27AOrderInfo>();
    if (flashId == "2CC30832E600") return std::make_unique<CB27BOrderInfo>();
    if (flashId == "AD5C282A0190") return std::make_unique<CU0AOrderInfo>();
    // An unlisted ID, or one in lower case, ends here, so callers have to test the pointer before
    // running Init.
    return nullptr;
}
