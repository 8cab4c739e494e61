/*
 * Works out which pages belong together in a group, from a page count and a page-group type, and
 * flags pages by their member position. BuildGroupInfo empties the table, takes the expected shape
 * from ShapeOf, turns down counts that cannot fit and lets BuildGroups fill the rows, either by a
 * loop for the type or from a table of fixed runs. Writes that fall outside the table are dropped
 * by Set and remembered in m_bOverrun, which stops the open-ended loops and makes the whole build
 * fail. MarkGroupPages reads the finished table, so it has to come after a successful build.
 */
#include "flashconf/GroupInfo.h"

#include <cstdio>
#include <cstring>

#include "platform/logsink.h"

namespace {

// Group count, members per group and code of a page-group type; the two type
// values where the type has them.
struct TypeShape {
    // Kept as a signed long so that the count can be compared with the table size before it is
    // narrowed to a DWORD.
    long groups;
    DWORD members;
    DWORD code;
    bool hasParam;
    WORD wParam;
    BYTE byParam;
};

// Divisions drop the remainder: type 9 with 256 pages has 256 / 3 + 1 = 86 groups, the last
// holding page 255 alone. Types with a constant count ignore n, since their layouts are fixed.
TypeShape ShapeOf(BYTE type, long n) {
    switch (type) {
    case 1: return {n / 3 + 3, 3, 5, false, 0, 0};
    case 2: return {n / 2, 2, 3, true, 0x0604, 2};
    case 3: return {n / 2, 2, 3, true, 0x0302, 1};
    case 4: return {n / 2, 2, 3, true, 0, 1};
    case 5: case 6: case 7: case 16: return {n / 3, 3, 5, false, 0, 0};
    case 8: return {n / 3 + 4, 3, 5, false, 0, 0};
    case 9: return {n / 3 + 1, 3, 5, false, 0, 0};
    case 10: case 13: case 14: case 18: return {n / 2 + 4, 2, 3, true, 0x0806, 2};
    case 11: case 15: case 17: return {n / 3 + 3, 3, 5, false, 0, 0};
    case 12: return {n / 3, 3, 0, false, 0, 0};
    case 19: return {n / 3 + 4, 3, 5, false, 0, 0};
    case 20: return {n / 2 + 4, 2, 3, true, 0x0606, 1};
    case 21: return {(n - 4) / 2 + 4, 2, 3, false, 0, 0};
    case 22: return {(n - 18) / 3 + 10, 3, 3, false, 0, 0};
    case 23: case 25: return {544, 2, 3, false, 0, 0};
    case 24: return {544, 3, 5, false, 0, 0};
    case 26: return {200, 3, 0, false, 0, 0};
    case 27: return {264, 3, 0, false, 0, 0};
    case 28: return {200, 2, 0, false, 0, 0};
    case 29: return {792, 3, 2, false, 0, 0};
    case 30: return {1782, 3, 3, false, 0, 0};
    case 31: case 32: return {n, 2, 2, false, 0, 0};
    case 33: return {1188, 3, 3, false, 0, 0};
    case 34: return {272, 3, 3, false, 0, 0};
    case 35: return {264, 2, 3, false, 0, 0};
    case 128: return {792, 4, 3, false, 0, 0};
    default: return {n, 1, 1, false, 0, 0};
    }
}

// A run of the fixed layouts: groups first..last, group first+k holding
// start[m] + k * step[m] for its members m.
struct GroupRun {
    // Both ends are inclusive. Entries of start and step past the member count are never read, and
    // the unsigned steps mean that pages cannot fall within a run.
    WORD first;
    WORD last;
    int members;
    WORD start[4];
    BYTE step[4];
};

// Covers 544 groups and pages 0 to 1535. From page 112 on, a group's member 2 comes just before
// members 0 and 1 of the group 32 further on: page 112 closes group 32, pages 113 and 114 open
// group 64.
const GroupRun kRuns24[] = {
    {0, 15, 1, {0}, {1}},
    {16, 31, 2, {16, 17}, {2, 2}},
    {32, 63, 3, {48, 49, 112}, {2, 2, 3}},
    {64, 496, 3, {113, 114, 208}, {3, 3, 3}},
    {497, 511, 3, {1412, 1413, 1506}, {3, 3, 2}},
    {512, 527, 2, {1457, 1458}, {3, 3}},
    {528, 543, 1, {1505}, {2}},
};

// Covers 792 groups and pages 0 to 2303. In the three-member runs member 2 lies one page before
// member 1, hence starts such as 61, 60.
const GroupRun kRuns29[] = {
    {0, 11, 1, {0}, {1}},
    {12, 23, 2, {12, 13}, {2, 2}},
    {24, 47, 3, {36, 61, 60}, {1, 3, 3}},
    {48, 744, 3, {62, 133, 132}, {3, 3, 3}},
    {745, 756, 3, {2153, 2225, 2224}, {3, 4, 4}},
    {757, 767, 3, {2189, 2271, 2270}, {3, 2, 2}},
    {768, 779, 2, {2222, 2223}, {4, 4}},
    {780, 791, 1, {2292}, {1}},
};

// Covers 1782 groups and pages 0 to 5183. Groups 846 to 935 alternate between two and three
// members in steps of 18 groups, so the short groups are not only at the two ends.
const GroupRun kRuns30[] = {
    {0, 17, 1, {0}, {1}},
    {18, 35, 2, {18, 19}, {2, 2}},
    {36, 71, 3, {54, 91, 90}, {1, 3, 3}},
    {72, 827, 3, {92, 199, 198}, {3, 3, 3}},
    {828, 845, 3, {2360, 2503, 2502}, {3, 2, 2}},
    {846, 863, 2, {2466, 2467}, {2, 2}},
    {864, 881, 3, {2414, 2539, 2538}, {3, 2, 2}},
    {882, 899, 2, {2592, 2593}, {2, 2}},
    {900, 917, 3, {2574, 2683, 2682}, {1, 3, 3}},
    {918, 935, 2, {2646, 2647}, {2, 2}},
    {936, 953, 3, {2628, 2737, 2736}, {1, 3, 3}},
    {954, 1727, 3, {2684, 2791, 2790}, {3, 3, 3}},
    {1728, 1745, 3, {5006, 5149, 5148}, {3, 2, 2}},
    {1746, 1763, 2, {5112, 5113}, {2, 2}},
    {1764, 1781, 1, {5060}, {3}},
};

// Covers 1188 groups and pages 0 to 3455. It opens exactly as type 29 does, but the long regular
// run stops at group 540 instead of 744.
const GroupRun kRuns33[] = {
    {0, 11, 1, {0}, {1}},
    {12, 23, 2, {12, 13}, {2, 2}},
    {24, 47, 3, {36, 61, 60}, {1, 3, 3}},
    {48, 540, 3, {62, 133, 132}, {3, 3, 3}},
    {541, 552, 3, {1541, 1613, 1612}, {3, 4, 4}},
    {553, 563, 3, {1577, 1660, 1659}, {3, 3, 3}},
    {564, 575, 2, {1610, 1611}, {4, 4}},
    {576, 587, 3, {1658, 1693, 1692}, {3, 4, 4}},
    {588, 599, 2, {1694, 1695}, {4, 4}},
    {600, 611, 3, {1740, 1789, 1788}, {1, 3, 3}},
    {612, 623, 2, {1752, 1753}, {2, 2}},
    {624, 635, 3, {1776, 1825, 1824}, {1, 3, 3}},
    {636, 1140, 3, {1790, 1861, 1860}, {3, 3, 3}},
    {1141, 1152, 3, {3305, 3377, 3376}, {3, 4, 4}},
    {1153, 1163, 3, {3341, 3424, 3423}, {3, 3, 3}},
    {1164, 1175, 2, {3374, 3375}, {4, 4}},
    {1176, 1187, 1, {3422}, {3}},
};

// Covers 272 groups and pages 0 to 767, with the interleaving of type 24 at a distance of 16
// groups: page 56 closes group 16, pages 57 and 58 open group 32.
const GroupRun kRuns34[] = {
    {0, 7, 1, {0}, {1}},
    {8, 15, 2, {8, 9}, {2, 2}},
    {16, 31, 3, {24, 25, 56}, {2, 2, 3}},
    {32, 248, 3, {57, 58, 104}, {3, 3, 3}},
    {249, 255, 3, {708, 709, 754}, {3, 3, 2}},
    {256, 263, 2, {729, 730}, {3, 3}},
    {264, 271, 1, {753}, {2}},
};

const GroupRun kRuns35[] = {
    {0, 7, 1, {0}, {1}},
    {8, 255, 2, {8, 9}, {2, 2}},
    {256, 263, 1, {504}, {1}},
};

// Covers 792 groups and pages 0 to 3071; the one fixed layout with a fourth member, so the table
// needs room for member index 3.
const GroupRun kRuns128[] = {
    {0, 11, 1, {0}, {1}},
    {12, 23, 3, {12, 13, 14}, {3, 3, 3}},
    {24, 47, 4, {48, 49, 50, 120}, {3, 3, 3, 4}},
    {48, 756, 4, {121, 122, 123, 216}, {4, 4, 4, 4}},
    {757, 767, 4, {2957, 2958, 2959, 3050}, {4, 4, 4, 2}},
    {768, 779, 3, {3001, 3002, 3003}, {4, 4, 4}},
    {780, 791, 1, {3049}, {2}},
};

// The length comes from the array type, so a run added to a table needs no count changed
// elsewhere.
template <std::size_t N>
constexpr std::pair<const GroupRun*, std::size_t> Runs(const GroupRun (&runs)[N]) {
    return {runs, N};
}

}  // namespace

// The group table starts as zeros, not as NO_PAGE, and so means nothing until BuildGroupInfo has
// run; the group count of 0 says the same.
CGroupInfo::CGroupInfo()
    : m_byGroupType(0),
      m_wPageNum(0),
      m_wReserved(0),
      m_dwGroupCode(0),
      m_dwMemberNum(0),
      m_dwGroupNum(0),
      m_awGroup{},
      m_awFirstPage{},
      m_abyPageMark{},
      m_wTypeParam(0),
      m_byTypeParam(0),
      m_bOverrun(false) {}

CGroupInfo::~CGroupInfo() = default;

void CGroupInfo::Set(long g, int k, long page) {
    // A bad position is dropped, not clamped, and the flag stays up until the next build, so a
    // layout that does not fit is refused as a whole. The page value itself is not checked against
    // the page count.
    if (g < 0 || g >= static_cast<long>(MAX_GROUP_NUM) || k < 0 || k >= static_cast<int>(MAX_MEMBER_NUM)) {
        m_bOverrun = true;
        return;
    }
    // Page numbers are 16-bit; a value computed below 0 wraps as the table's width does.
    m_awGroup[g][k] = static_cast<WORD>(page);
}

// Pair completion: the group after each even group takes its pages + 1.
void CGroupInfo::PairUp(long last, bool inclusive) {
    const long n = m_wPageNum;
    const long end = inclusive ? last : last - 1;
    for (long p = 0; p <= end && !Overrun(); ++p) {
        // Set guards writes only, so this test also keeps the read of row 2 * p inside the table.
        if (2 * p + 1 >= static_cast<long>(MAX_GROUP_NUM)) {
            m_bOverrun = true;
            return;
        }
        // Empty members hold NO_PAGE; the comparison passes over them so that they are not copied
        // as NO_PAGE + 1.
        for (int k = 0; k < 3; ++k)
            if (m_awGroup[2 * p][k] <= n) Set(2 * p + 1, k, m_awGroup[2 * p][k] + 1);
    }
}

void CGroupInfo::BuildRuns(BYTE type) {
    std::pair<const GroupRun*, std::size_t> runs{nullptr, 0};
    // The same types must be listed in BuildGroups, which sends them here, and in ShapeOf, which
    // gives their group count.
    switch (type) {
    case 24: runs = Runs(kRuns24); break;
    case 29: runs = Runs(kRuns29); break;
    case 30: runs = Runs(kRuns30); break;
    case 33: runs = Runs(kRuns33); break;
    case 34: runs = Runs(kRuns34); break;
    case 35: runs = Runs(kRuns35); break;
    case 128: runs = Runs(kRuns128); break;
    default: return;
    }
    for (std::size_t r = 0; r < runs.second; ++r) {
        const GroupRun& run = runs.first[r];
        // For type 24 the run starting at group 32 gives group 33 (k = 1) the pages 48 + 2, 49 + 2
        // and 112 + 3, that is 50, 51 and 115.
        for (long k = 0; k <= run.last - run.first; ++k)
            for (int m = 0; m < run.members; ++m) Set(run.first + k, m, run.start[m] + k * run.step[m]);
    }
}

// Types 13 and 18: pages 0-7 open the table; then every four pages give two
// new groups their member 0 and the two groups before them their member 1;
// the last `tail` pages stand alone as member 0 of groups of their own.
void CGroupInfo::BuildPairedRuns(long tail) {
    const long n = m_wPageNum;
    for (long i = 0; i <= 5; ++i) Set(i, 0, i);
    Set(0, 1, 6);
    Set(1, 1, 7);
    // First round: pages 8 and 9 open groups 6 and 7, pages 10 and 11 complete groups 4 and 5.
    // Groups 2 and 3 are passed over and keep a single page.
    long v = 8, g = 6;
    if (n - tail > 8) {
        do {
            Set(g, 0, v);
            Set(g + 1, 0, v + 1);
            Set(g - 2, 1, v + 2);
            Set(g - 1, 1, v + 3);
            v += 4;
            g += 2;
        } while (v < n - tail && !Overrun());
    }
    // With 128 pages and a tail of 4 the loop ends at v = 124 and g = 64, so pages 124 to 127 fill
    // groups 64 to 67, matching the 68 groups ShapeOf gives type 13.
    for (long i = 0; i < tail; ++i) Set(g + i, 0, v + i);
}

// The groups of m_byGroupType; false when a write would leave the table.
bool CGroupInfo::BuildGroups(long groups) {
    const long n = m_wPageNum;
    // Members a case does not set stay NO_PAGE from the clearing in BuildGroupInfo. Several cases
    // write a member twice, so the order of their Set calls matters.
    switch (m_byGroupType) {
    case 1: {
        Set(0, 0, 0);
        Set(2, 0, 2);
        Set(2, 1, 6);
        Set(4, 0, 4);
        const long j = groups / 2;
        if (j >= 4)
            for (long i = 3; i <= j - 1; ++i) {
                // Only even groups are filled here; PairUp adds the odd ones. For i = 3, group 6
                // gets page 8, group 4 page 10 and group 2 page 12.
                Set(2 * i, 0, 6 * i - 10);
                Set(2 * i - 2, 1, 6 * i - 8);
                Set(2 * i - 4, 2, 6 * i - 6);
                // Provisional: the next round overwrites this member with 6 * i, so the value
                // lasts only for the final round. For group 4, page 14 gives way to page 18.
                Set(2 * i - 2, 2, 6 * i - 4);
            }
        PairUp(j, true);
        break;
    }
    case 2: {
        Set(0, 0, 0);
        const long j = groups / 2;
        if (j >= 2)
            for (long i = 1; i <= j - 1; ++i) {
                Set(2 * i, 0, 4 * i - 2);
                Set(2 * i - 2, 1, 4 * i);
                // Also provisional. Group 2 gets page 6 at i = 1 and page 8 at i = 2; only the
                // last group filled keeps this value.
                Set(2 * i, 1, 4 * i + 2);
            }
        PairUp(j, true);
        break;
    }
    case 3:
        Set(0, 0, 0);
        // Each round closes the group before with its real member 1 and gives the new group a
        // stand-by one, so the groups run 0 and 2, 1 and 4, 3 and 6, and only the last keeps 2 * i
        // + 1.
        for (long i = 1; i <= groups - 1; ++i) {
            Set(i, 0, 2 * i - 1);
            Set(i - 1, 1, 2 * i);
            Set(i, 1, 2 * i + 1);
        }
        break;
    case 4:
        for (long i = 0; i < groups; ++i) {
            Set(i, 0, 2 * i);
            Set(i, 1, 2 * i + 1);
        }
        break;
    case 5:
        Set(0, 0, 0);
        Set(0, 1, 2);
        Set(1, 0, 1);
        // Later rounds replace the early values of members 1 and 2, giving 0, 2, 5 for group 0,
        // then 1, 4, 8 and 3, 7, 11. The values set last serve the final two groups, which have no
        // later round.
        for (long i = 2; i <= groups - 1; ++i) {
            const long c = 3 * i - 3;
            Set(i, 0, c);
            Set(i - 1, 1, c + 1);
            Set(i - 2, 2, c + 2);
            Set(i - 1, 2, c + 4);
            Set(i, 1, c + 3);
            Set(i, 2, c + 5);
        }
        break;
    case 6:
        Set(0, 0, 0);
        Set(0, 1, 1);
        // Member 2 of a group is settled one round later: group 0 ends as 0, 1, 4 and group 1 as
        // 2, 3, 7.
        for (long i = 1; i <= groups - 1; ++i) {
            const long c = 3 * i - 1;
            Set(i, 0, c);
            Set(i, 1, c + 1);
            Set(i - 1, 2, c + 2);
            Set(i, 2, c + 3);
        }
        break;
    case 7:
        // Group 0 takes pages 0, 2, 4, and PairUp then gives group 1 pages 1, 3, 5.
        for (long i = 0; i <= groups / 2 - 1; ++i) {
            Set(2 * i, 0, 6 * i);
            Set(2 * i, 1, 6 * i + 2);
            Set(2 * i, 2, 6 * i + 4);
        }
        PairUp(groups / 2, false);
        break;
    case 8: {
        // Three running slots: member 0 from group 0, members 1 and 2 from group 2.
        long next[3] = {0, 2, 2};
        for (long p = 0; p < n && !Overrun(); ++p) {
            int k;
            const long r = p % 6;
            if (p < 6 || (p >= 8 && (r == 2 || r == 3)))
                k = 0;
            else if (p == 6 || p == 7 || (p >= 8 && (r == 4 || r == 5)))
                k = 1;
            else
                k = 2;
            // Each member position has its own next group, so pages 2, 6 and 12 meet in group 2
            // although other groups are served in between. Groups 0 and 1 keep one page.
            Set(next[k]++, k, p);
        }
        break;
    }
    case 9:
        for (long p = 0; p < n && !Overrun(); ++p) Set(p / 3, static_cast<int>(p % 3), p);
        break;
    case 10: {
        for (long i = 0; i <= 5; ++i) Set(i, 0, i);
        Set(0, 1, 6);
        Set(1, 1, 7);
        Set(4, 1, 10);
        Set(5, 1, 11);
        long g = 6, c = 8, d = 14;
        // The bound is the 16-bit value of n - 11; below 11 pages it wraps
        // high and the table limit ends the loop as a refusal.
        const long bound = static_cast<WORD>(n - 11);
        while (c <= bound && !Overrun()) {
            Set(g, 0, c);
            Set(g, 1, d);
            Set(g + 1, 0, c + 1);
            Set(g + 1, 1, d + 1);
            g += 2;
            c += 4;
            d += 4;
        }
        // Pages n - 6 and n - 5 are absent because the loop has already used them as member 1.
        // With 128 pages it ends at group 62, and the tail puts 120, 121, 124, 125, 126 and 127 in
        // groups 62 to 67.
        const long tail[6] = {n - 8, n - 7, n - 4, n - 3, n - 2, n - 1};
        for (long i = 0; i < 6; ++i) Set(g + i, 0, tail[i]);
        break;
    }
    case 11:
        Set(0, 0, 0);
        Set(0, 1, 2);
        Set(1, 0, 1);
        Set(1, 1, 3);
        if (n > 4) {
            long v = 4, g = 2;
            do {
                Set(g, 0, v);
                Set(g, 1, v + 1);
                Set(g, 2, v + 2);
                v += 3;
                g += 1;
            } while (v < n && !Overrun());
        }
        break;
    case 12: {
        const long full = n / 3;
        for (long g = 0; g < full; ++g) {
            Set(g, 0, 3 * g);
            Set(g, 1, 3 * g + 1);
            Set(g, 2, 3 * g + 2);
        }
        for (long r = 0; r < n % 3; ++r) Set(full, static_cast<int>(r), 3 * full + r);
        break;
    }
    case 13:
        BuildPairedRuns(4);
        break;
    case 14: {
        for (long i = 0; i <= 5; ++i) Set(i, 0, i);
        Set(1, 1, 6);
        Set(6, 0, 7);
        Set(7, 0, 8);
        Set(5, 1, 9);
        long v = 10, i = 8, d = 6;
        // The loop body runs before its condition is tested, so short page counts must be kept out
        // here. Throughout, i equals d + 2, the next unopened group.
        if (n >= 17) {
            do {
                Set(d + 2, 0, v);
                Set(d + 3, 0, v + 1);
                Set(d, 1, v + 2);
                Set(d + 1, 1, v + 3);
                v += 4;
                i += 2;
                d += 2;
            } while (v < n - 6 && !Overrun());
        }
        Set(i, 0, v);
        Set(i + 1, 0, v + 1);
        Set(i - 1, 1, v + 2);
        Set(i + 2, 0, v + 3);
        Set(i + 3, 0, v + 4);
        Set(i + 1, 1, v + 5);
        break;
    }
    case 15:
    case 17: {
        // Type 17 puts the single pages of the first and last groups in member 2.
        const int edge = m_byGroupType == 17 ? 2 : 0;
        Set(0, edge, 0);
        Set(1, 0, 1);
        Set(1, 2, 2);
        Set(2, 0, 3);
        Set(2, 2, 4);
        long c = 5, i = 3;
        // With 256 pages there are 88 groups: 82 full ones from group 3 use pages 5 to 250, and
        // the lines after the loop place pages 251 to 255 in groups 85 to 87.
        while (i < groups - 3 && !Overrun()) {
            Set(i, 0, c);
            Set(i, 1, c + 1);
            Set(i, 2, c + 2);
            c += 3;
            i += 1;
        }
        Set(i, 0, c);
        Set(i, 2, c + 1);
        Set(i + 1, 0, c + 2);
        Set(i + 1, 2, c + 3);
        Set(i + 2, edge, c + 4);
        break;
    }
    case 16:
        for (long i = 0; i < groups; ++i) {
            Set(i, 0, 3 * i);
            Set(i, 1, 3 * i + 1);
            Set(i, 2, 3 * i + 2);
        }
        break;
    case 18:
        BuildPairedRuns(6);
        break;
    case 19: {
        for (long i = 0; i <= 5; ++i) Set(i, 0, i);
        const long fixed[4][3] = {{2, 6, 12}, {3, 7, 13}, {4, 10, 18}, {5, 11, 19}};
        for (long i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k) Set(2 + i, k, fixed[i][k]);
        if (groups > 6) {
            // c is the page of member 1 in the first group of the pair, with members 0 and 2 eight
            // pages either side: groups 6 and 7 get 8, 16, 24 and 9, 17, 25.
            long c = 16, g = 6;
            for (long t = 0; t < (groups - 7) / 2 + 1 && !Overrun(); ++t) {
                for (int k = 0; k < 3; ++k) {
                    Set(g, k, c - 8 + 8 * k);
                    Set(g + 1, k, c - 7 + 8 * k);
                }
                g += 2;
                c += 6;
            }
        }
        // The last rounds compute pages past the end, which are emptied here. With 256 pages,
        // group 88 is computed as 254, 262, 270 and keeps only 254.
        for (long g = 0; g < groups && g < static_cast<long>(MAX_GROUP_NUM); ++g)
            for (int k = 0; k < 3; ++k)
                if (m_awGroup[g][k] >= n) m_awGroup[g][k] = NO_PAGE;
        break;
    }
    case 20: {
        for (long i = 0; i <= 5; ++i) Set(i, 0, i);
        Set(4, 1, 6);
        long i = 5, j = 5;
        // 16-bit bound as in type 10.
        const long bound = static_cast<WORD>(n - 7);
        // Group 5 pairs pages 5 and 8, group 6 pages 7 and 10. With 128 pages the loop ends at
        // group 64 having used page 124 as a member 1, which is why the tail leaves out n - 4.
        while (j <= bound && !Overrun()) {
            Set(i, 0, j);
            Set(i, 1, j + 3);
            i += 1;
            j += 2;
        }
        const long tail[4] = {n - 5, n - 3, n - 2, n - 1};
        for (long t = 0; t < 4; ++t) Set(i + t, 0, tail[t]);
        break;
    }
    case 21: {
        for (long i = 0; i <= 2; ++i) Set(i, 0, i);
        long c = 3;
        // Pairs fill the middle between three single groups and a last one: 256 pages give 130
        // groups, of which 126 are pairs on pages 3 to 254, and page 255 stands alone.
        if (groups >= 5)
            for (long t = 0; t <= groups - 5; ++t) {
                Set(3 + t, 0, c);
                Set(3 + t, 1, c + 1);
                c += 2;
            }
        Set(groups - 1, 0, c);
        break;
    }
    case 22: {
        for (long i = 0; i <= 3; ++i) Set(i, 0, i);
        Set(1, 2, 4);
        long c = 5;
        const long j = groups;
        // Pages run diagonally, each round opening a group and adding to the two before it: page 5
        // opens group 4, page 6 joins group 3 and page 7 group 2.
        if (j >= 11)
            for (long x = 0; x <= j - 11; ++x) {
                Set(4 + x, 0, c);
                Set(3 + x, 1, c + 1);
                Set(2 + x, 2, c + 2);
                c += 3;
            }
        Set(j - 6, 0, c);
        Set(j - 7, 2, c + 1);
        Set(j - 8, 2, c + 2);
        c += 3;
        // The closing groups have no member 1. With 768 pages and 260 groups, these five rounds
        // place pages 758 to 767.
        for (long k = j - 6; k <= j - 2; ++k) {
            Set(k + 1, 0, c);
            Set(k, 2, c + 1);
            c += 2;
        }
        break;
    }
    case 23: {
        for (long i = 0; i <= 31; ++i) Set(i, 0, i);
        for (long i = 32; i <= 63; ++i) {
            Set(i, 0, i);
            Set(i, 1, 2 * i);
        }
        long j = 65, g = 64;
        do {
            Set(g, 0, j);
            // Odd pages from 65 open groups and even pages 63 further on complete them, as 65 with
            // 128. Near the end no partner is left and the group stays single; with 1024 pages
            // that begins at group 512.
            if (j + 63 < n) Set(g, 1, j + 63);
            j += 2;
            g += 1;
        } while (j < n && !Overrun());
        break;
    }
    case 25: {
        for (long i = 0; i <= 47; ++i) Set(i, 0, i);
        long c = 48, g = 48;
        for (;;) {
            for (int t = 0; t < 16; ++t) {
                Set(g, 0, c);
                Set(g, 1, c + 16);
                c += 1;
                g += 1;
            }
            // Each block of 16 groups uses 32 pages, the second 16 as member 1, so c must skip
            // those before the next block. With 1040 pages, 31 blocks after the 48 single groups
            // reach group 543.
            if (c + 16 >= n || Overrun()) break;
            c += 16;
        }
        break;
    }
    case 26:
        // Single pages go in member 2, and pairs in members 1 and 2, so these edge groups have no
        // member 0. The layout uses pages 0 to 575.
        for (long i = 0; i <= 3; ++i) Set(i, 2, i);
        for (long i = 0; i <= 3; ++i) {
            Set(4 + i, 1, 4 + 2 * i);
            Set(4 + i, 2, 5 + 2 * i);
        }
        for (long i = 0; i <= 183; ++i) {
            Set(8 + i, 0, 12 + 3 * i);
            Set(8 + i, 1, 13 + 3 * i);
            Set(8 + i, 2, 14 + 3 * i);
        }
        for (long i = 0; i <= 3; ++i) {
            Set(192 + i, 1, 564 + 2 * i);
            Set(192 + i, 2, 565 + 2 * i);
        }
        for (long i = 0; i <= 3; ++i) Set(196 + i, 2, 572 + i);
        break;
    case 27:
        for (long i = 0; i <= 3; ++i) {
            Set(i, 1, 2 * i);
            Set(i, 2, 2 * i + 1);
        }
        for (long i = 0; i <= 247; ++i) {
            Set(4 + i, 0, 8 + 3 * i);
            Set(4 + i, 1, 9 + 3 * i);
            Set(4 + i, 2, 10 + 3 * i);
        }
        for (long i = 0; i <= 3; ++i) {
            Set(252 + i, 1, 752 + 2 * i);
            Set(252 + i, 2, 753 + 2 * i);
        }
        for (long i = 0; i <= 7; ++i) Set(256 + i, 2, 760 + i);
        break;
    case 28:
        for (long i = 0; i <= 7; ++i) Set(i, 0, i);
        // The offset of 8 carries on from the single groups: group 8 holds pages 8 and 9, group
        // 191 pages 374 and 375.
        for (long i = 8; i <= 191; ++i) {
            Set(i, 0, 2 * i - 8);
            Set(i, 1, 2 * i - 7);
        }
        for (long j = 0; j <= 7; ++j) Set(192 + j, 0, 376 + j);
        break;
    case 24: case 29: case 30: case 33: case 34: case 35: case 128:
        BuildRuns(m_byGroupType);
        break;
    case 31:
        for (long i = 0; i <= 3; ++i) Set(i, 0, i);
        if (n > 4) {
            long v = 4, t = 0;
            // Group 2 pairs pages 2 and 4, group 3 pages 3 and 6, group 4 pages 5 and 8; groups 0
            // and 1 stay single.
            do {
                Set(2 + 2 * t, 1, v);
                Set(4 + 2 * t, 0, v + 1);
                Set(3 + 2 * t, 1, v + 2);
                Set(5 + 2 * t, 0, v + 3);
                v += 4;
                t += 1;
            } while (v < n && !Overrun());
        }
        break;
    case 32: {
        for (long i = 0; i <= 7; ++i) Set(i, 0, i);
        long v = 8, t = 0;
        // A fixed bound, whatever the page count.
        do {
            // Pages 8 and 9 complete groups 4 and 5, then 10 and 11 open groups 8 and 9, so a
            // group is completed two rounds after it is opened: group 8 holds 10 and 16.
            Set(4 + 2 * t, 1, v);
            Set(5 + 2 * t, 1, v + 1);
            Set(8 + 2 * t, 0, v + 2);
            Set(9 + 2 * t, 0, v + 3);
            v += 4;
            t += 1;
        } while (v < 792);
        break;
    }
    default:
        for (long i = 0; i < n && !Overrun(); ++i) Set(i, 0, i);
        break;
    }
    return !Overrun();
}

e_Bool CGroupInfo::BuildGroupInfo() {
    for (auto& group : m_awGroup)
        for (WORD& member : group) member = NO_PAGE;
    std::memset(m_awFirstPage, 0, sizeof m_awFirstPage);
    // Must be cleared before filling, or one refused build would make every later one fail.
    m_bOverrun = false;

    const long n = m_wPageNum;
    const TypeShape shape = ShapeOf(m_byGroupType, n);
    const char* refusal = nullptr;
    // MarkGroupPages uses page numbers as indexes into the marker arrays, so the limit applies
    // even to types whose groups would fit.
    if (n > static_cast<long>(MAX_MARK_PAGE_NUM))
        refusal = "more pages than the marker arrays hold";
    else if ((m_byGroupType == 21 && n < 4) || (m_byGroupType == 22 && n < 18))
        refusal = "too few pages for the type";
    else if (shape.groups > static_cast<long>(MAX_GROUP_NUM))
        refusal = "more groups than the group table holds";

    if (!refusal) {
        m_dwMemberNum = shape.members;
        m_dwGroupNum = static_cast<DWORD>(shape.groups);
        if (!BuildGroups(shape.groups)) refusal = "a group beyond the group table";
    }
    // A refused build leaves no half-filled table behind: all members go back to NO_PAGE and both
    // counts to 0.
    if (refusal) {
        for (auto& group : m_awGroup)
            for (WORD& member : group) member = NO_PAGE;
        m_dwGroupNum = 0;
        m_dwMemberNum = 0;
        char line[160];
        std::snprintf(line, sizeof line, "CGroupInfo: group type %u with %u pages refused: %s", m_byGroupType,
                      static_cast<unsigned>(m_wPageNum), refusal);
        plat::WriteLogLine(line);
        return false;
    }

    // Set only after success, so a refused build leaves the code and type values as they were.
    m_dwGroupCode = shape.code;
    if (shape.hasParam) {
        m_wTypeParam = shape.wParam;
        m_byTypeParam = shape.byParam;
    }
    // A group without a member 0, such as group 4 of type 26, keeps the 0 from the clearing, so a
    // first page of 0 does not prove that the group holds page 0.
    for (DWORD g = 0; g < m_dwGroupNum; ++g)
        if (m_awGroup[g][0] < n) m_awFirstPage[g] = m_awGroup[g][0];
    return true;
}

e_Bool CGroupInfo::MarkGroupPages() {
    std::memset(m_abyPageMark, 0, sizeof m_abyPageMark);
    const DWORD n = m_wPageNum;
    // These limits keep the indexes below in range without relying on an earlier build; on failure
    // the marks are already cleared.
    if (n > MAX_MARK_PAGE_NUM || m_dwGroupNum > MAX_GROUP_NUM) return false;
    // Rows are members, entries are marker arrays, and -1 is padding. Array 0 thus flags member 0,
    // array 1 member 1, array 2 members 0 and 1, array 3 members 1 and 2, and array 4 all three.
    static constexpr int kArrays[3][4] = {{0, 2, 4, -1}, {1, 2, 3, 4}, {3, 4, -1, -1}};
    for (DWORD g = 0; g < m_dwGroupNum; ++g)
        for (int k = 0; k < 3; ++k) {
            const WORD p = m_awGroup[g][k];
            // Skips empty members, and pages of a fixed layout that lie beyond the current page
            // count.
            if (p >= n) continue;
            for (int a : kArrays[k])
                if (a >= 0) m_abyPageMark[a][p] = PAGE_MARK;
        }
    return true;
}
