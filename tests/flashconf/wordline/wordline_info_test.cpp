/*
 * Checks the word-line order records that CreateOrderInfo and Init produce for a given flash ID
 * and family number. The central test runs one ID per class, recomputes the header sums from the
 * regions and walks the place of each pass in the program sequence. The others pin single fields,
 * the choice of class and the equality of records within a group. In these records 0xFF stands for
 * an entry not in use, while zero is a written value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "flashconf/wordline/WordLineInfo.h"

namespace {

struct OrderCase {
    const char* flashId;
    BYTE family;
    const std::type_info& cls;
    BYTE regionNum;
    BYTE maxPassNum;
    // Passes over the whole block, more than wlNum when some word lines are programmed more than
    // once. For B0KB, 1024 passes over 544 word lines with at most two passes each mean 480
    // two-pass and 64 single-pass word lines.
    WORD passNum;
    WORD wlNum;
    BYTE familyParam;
};

// One flash ID per class, with the header every family's record must carry.
const OrderCase kCases[] = {
    {"2CD40C32AA00", 4, typeid(CN18AOrderInfo), 4, 1, 792, 792, 0},
    {"2CC41832A200", 0, typeid(CB27AOrderInfo), 4, 1, 792, 792, 0},
    {"2CC30832E600", 0, typeid(CB27BOrderInfo), 4, 1, 792, 792, 0},
    {"89D40C32AA00", 3, typeid(CM16OrderInfo), 4, 1, 792, 792, 0},
    {"2CA46432AA04", 0, typeid(CL06BOrderInfo), 4, 2, 1024, 544, 0},
    {"2C845832A104", 0, typeid(CB05AOrderInfo), 7, 2, 512, 272, 0},
    {"453E98B3766B", 0, typeid(CBICS3OrderInfo), 1, 1, 256, 256, 0},
    {"89B47832AA01", 0, typeid(CB0KBOrderInfo), 7, 2, 1024, 544, 0},
    {"AD3A18030050", 0, typeid(C8M2MOrderInfo), 5, 3, 384, 128, 2},
    {"2CB47832AA05", 2, typeid(CB0KB28OrderInfo), 8, 2, 1024, 544, 0},
    {"B5A40832A100", 0, typeid(CB16AOrderInfo), 8, 2, 1536, 792, 0},
    {"2CC40832A600", 0, typeid(CB17AOrderInfo), 8, 2, 1536, 792, 0},
    {"AD5C282A0190", 0, typeid(CU0AOrderInfo), 1, 1, 128, 128, 0xFF},
};

// CreateOrderInfo alone gives the object; Init has to run before the record from GetOrder is
// compared. An ID that matches no class comes back as null, which is passed on for the caller to
// test.
std::unique_ptr<CWordLineInfo> Make(const char* id, BYTE family) {
    auto info = CreateOrderInfo(id, family);
    if (info) info->Init();
    return info;
}

TEST(WordLineInfo, EveryClassFillsItsHeaderAndTheSumsOfItsRegions) {
    for (const OrderCase& c : kCases) {
        SCOPED_TRACE(c.flashId);
        auto info = Make(c.flashId, c.family);
        ASSERT_NE(info, nullptr);
        const CWordLineInfo& made = *info;
        EXPECT_EQ(typeid(made), c.cls);
        const _STR_WORDLINE_ORDER& o = info->GetOrder();
        EXPECT_EQ(o.byRegionNum, c.regionNum);
        EXPECT_EQ(o.byMaxPassNum, c.maxPassNum);
        EXPECT_EQ(o.wPassNum, c.passNum);
        EXPECT_EQ(o.wWlNum, c.wlNum);
        EXPECT_EQ(o.byFamilyParam, c.familyParam);
        EXPECT_EQ(o.byReserved, 0xFF);

        // The header sums agree with the regions; the regions tile the word
        // lines of the block without gap or overlap.
        unsigned passes = 0, wls = 0, nextWl = 0, maxPass = 0;
        // nextWl carries the word line where the next region has to start. L06B's region 1 starts
        // at 32 with 32 word lines, so it ends at 32 + 32 - 1 = 63 and region 2 has to start at
        // 64.
        for (int r = 0; r < o.byRegionNum; ++r) {
            SCOPED_TRACE(r);
            const _STR_WORDLINE_REGION& g = o.atRegion[r];
            EXPECT_EQ(g.wStartWl, nextWl);
            EXPECT_EQ(g.wEndWl, g.wStartWl + g.wWlNum - 1);
            EXPECT_TRUE(g.byPassNum >= 1 && g.byPassNum <= 3);
            passes += g.wWlNum * g.byPassNum;
            wls += g.wWlNum;
            nextWl = g.wEndWl + 1u;
            maxPass = std::max<unsigned>(maxPass, g.byPassNum);
            for (BYTE b : g.abyReserved) EXPECT_EQ(b, 0xFF);
        }
        EXPECT_EQ(passes, o.wPassNum);
        EXPECT_EQ(wls, o.wWlNum);
        EXPECT_EQ(maxPass, o.byMaxPassNum);

        // Every pass of every word line has its own place in the program
        // sequence, and the places run 0 .. wPassNum-1.
        std::vector<int> seen(o.wPassNum, 0);
        for (int r = 0; r < o.byRegionNum; ++r) {
            const _STR_WORDLINE_REGION& g = o.atRegion[r];
            for (int p = 0; p < g.byPassNum; ++p) {
                // A start of 0xFFFF marks a pass that does not exist, so it must not appear below
                // byPassNum. The test stops here rather than compute places from it.
                ASSERT_NE(g.awPassStart[p], 0xFFFF);
                for (int i = 0; i < g.wWlNum; ++i) {
                    const unsigned pos = g.awPassStart[p] + g.abyPassStep[p] * i;
                    ASSERT_LT(pos, seen.size()) << "region " << r << " pass " << p << " wl " << i;
                    ++seen[pos];
                }
            }
        }
        // A count of 0 is a gap in the sequence, and 2 or more means that passes share a place.
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));

        // Slots beyond the regions in use stay 0xFF throughout.
        for (int r = o.byRegionNum; r < WORDLINE_REGION_MAX; ++r) {
            const auto* bytes = reinterpret_cast<const BYTE*>(&o.atRegion[r]);
            EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(_STR_WORDLINE_REGION), [](BYTE b) { return b == 0xFF; }))
                << "slot " << r;
        }
    }
}

TEST(WordLineInfo, RegionFieldsAsWrittenWithUnusedOnesAt0xFF) {
    // L06B region 1: two single-page passes, no upper level.
    auto l06b = Make("2CA46432AA04", 0);
    const _STR_WORDLINE_REGION& r = l06b->GetOrder().atRegion[1];
    EXPECT_EQ(r.wWlNum, 32);
    EXPECT_EQ(r.wStartWl, 32);
    EXPECT_EQ(r.wEndWl, 63);
    EXPECT_EQ(r.awPageStart[0], 32);
    EXPECT_EQ(r.awPageStart[1], 64);
    EXPECT_EQ(r.awPageStart[2], 0xFFFF);
    EXPECT_EQ(r.abyPageStep[1], 2);
    EXPECT_EQ(r.abyPageStep[2], 0xFF);
    EXPECT_EQ(r.awPassStart[1], 64);
    EXPECT_EQ(r.awPassStart[2], 0xFFFF);
    // Rows are passes and columns the level slots of a pass: pass 0 programs level 0, pass 1
    // programs level 1, and the third pass does not exist.
    const BYTE levels[3][3] = {{0, 0xFF, 0xFF}, {1, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};
    EXPECT_EQ(std::memcmp(r.aabyPassLevel, levels, sizeof levels), 0);

    // B16A region 5: the second pass steps by 1; zeros are written as zeros.
    auto b17a = Make("89C40832A600", 0);
    const _STR_WORDLINE_REGION& b5 = b17a->GetOrder().atRegion[5];
    EXPECT_EQ(b5.awPageStart[0], 2186);
    EXPECT_EQ(b5.abyPageStep[1], 2);
    EXPECT_EQ(b5.awPassStart[1], 1512);
    EXPECT_EQ(b5.abyPassStep[0], 2);
    EXPECT_EQ(b5.abyPassStep[1], 1);
    // Zero here is a real step, a page that does not move from one word line to the next, and must
    // not be confused with the 0xFF of an unused entry.
    EXPECT_EQ(b17a->GetOrder().atRegion[7].abyPageStep[1], 0);

    // N18A group's last region: only the lower page moves, in steps of 2.
    auto n18a = Make("2CD40C32AA00", 4);
    const _STR_WORDLINE_REGION& n3 = n18a->GetOrder().atRegion[3];
    EXPECT_EQ(n3.awPageStart[0], 3049);
    EXPECT_EQ(n3.awPageStart[1], 0);
    EXPECT_EQ(n3.abyPassPageNum[0], 1);
    EXPECT_EQ(n3.abyPassPageNum[1], 0xFF);
}

TEST(WordLineInfo, EightM2MCoversEveryPageOfItsBlockOnce) {
    // 128 word lines with all three levels: the page starts walk 0 .. 383.
    auto info = Make("AD3A18030050", 0);
    const _STR_WORDLINE_ORDER& o = info->GetOrder();
    std::vector<int> pages(384, 0);
    for (int r = 0; r < o.byRegionNum; ++r) {
        const _STR_WORDLINE_REGION& g = o.atRegion[r];
        // at() throws on a page past 383, so a wrong start or step fails the test instead of
        // writing outside the vector.
        for (int i = 0; i < g.wWlNum; ++i)
            for (int k = 0; k < 3; ++k) ++pages.at(g.awPageStart[k] + g.abyPageStep[k] * i);
    }
    EXPECT_TRUE(std::all_of(pages.begin(), pages.end(), [](int n) { return n == 1; }));
}

TEST(WordLineInfo, FlashIdAndFamilyPickTheClass) {
    struct Pick {
        const char* id;
        BYTE family;
        const std::type_info* cls;  // null: no object
    };
    // The family matters for some IDs and not for others: 2CB47832AA04 gives CB0KB28OrderInfo with
    // family 1 but CB0KBOrderInfo with 0 or 4, while 2CB47832AA05 gives CB0KB28OrderInfo with 0
    // and 4 alike.
    const Pick picks[] = {
        {"2CB47832AA04", 1, &typeid(CB0KB28OrderInfo)},
        {"2CB47832AA04", 0, &typeid(CB0KBOrderInfo)},
        {"2CB47832AA04", 4, &typeid(CB0KBOrderInfo)},
        {"2CB47832AA05", 0, &typeid(CB0KB28OrderInfo)},
        {"2CB47832AA05", 4, &typeid(CB0KB28OrderInfo)},
        {"2CD40C32AA00", 4, &typeid(CN18AOrderInfo)},
        {"2CD40C32AA00", 3, &typeid(CM16OrderInfo)},
        {"89D40C32AA00", 0, &typeid(CM16OrderInfo)},
        {"EC5E983F84CB", 0, &typeid(CU0AOrderInfo)},
        {"2CC41832A201", 0, &typeid(CB27AOrderInfo)},
        {"2CC40832A601", 0, &typeid(CB17AOrderInfo)},
        {"2cd40c32aa00", 4, nullptr},  // lower case matches nothing
        {"2CD40C32AA0", 4, nullptr},
        {"", 0, nullptr},
        {"FFFFFFFFFFFF", 0, nullptr},
    };
    for (const Pick& p : picks) {
        SCOPED_TRACE(std::string(p.id) + " family " + std::to_string(p.family));
        auto info = CreateOrderInfo(p.id, p.family);
        if (!p.cls) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        const CWordLineInfo& made = *info;
        EXPECT_EQ(typeid(made), *p.cls);
    }
}

TEST(WordLineInfo, ClassesOfOneGroupFillTheSameRecord) {
    struct Member {
        const char* id;
        BYTE family;
    };
    const Member n18Group[] = {{"2CD40C32AA00", 4}, {"2CC40832A200", 0}, {"2CC30832E600", 0}, {"89D40C32AA00", 0}};
    auto first = Make(n18Group[0].id, n18Group[0].family);
    for (const Member& m : n18Group) {
        auto other = Make(m.id, m.family);
        // The compare spans the whole record, unused slots included, so these must be filled alike
        // in each class as well.
        EXPECT_EQ(std::memcmp(&first->GetOrder(), &other->GetOrder(), sizeof(_STR_WORDLINE_ORDER)), 0) << m.id;
    }
    auto b16a = Make("2CA40832A100", 0);
    auto b17a = Make("2CC40832A600", 0);
    EXPECT_EQ(std::memcmp(&b16a->GetOrder(), &b17a->GetOrder(), sizeof(_STR_WORDLINE_ORDER)), 0);
    // Different families differ.
    EXPECT_NE(std::memcmp(&first->GetOrder(), &b16a->GetOrder(), sizeof(_STR_WORDLINE_ORDER)), 0);
}

}  // namespace
