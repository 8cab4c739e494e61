// Page groups of one block of a NAND part: each group lists the pages that
// belong together (the pages of one word line, in the order of their page
// levels), for the page-group type GROUP_TYPE of the flash parameters. The
// production flows build one per enabled LUN and use the group count and
// member 0 of every group; the object also gives the list of first pages and
// five per-page marker arrays.
//
// Use: construct, set m_byGroupType, m_wPageNum and m_wReserved = 0, then
// BuildGroupInfo and MarkGroupPages. Page numbers in groups may reach or pass
// the page count in some types (the last group of type 11, for instance);
// such members stay in the groups and are skipped by the first-page list and
// the markers.
#pragma once

#include "platform/wintypes.h"

class CGroupInfo {
public:
    static constexpr DWORD MAX_GROUP_NUM = 4096;
    static constexpr DWORD MAX_MEMBER_NUM = 4;
    static constexpr DWORD MAX_MARK_PAGE_NUM = 16384;
    static constexpr DWORD PAGE_MARK_ARRAY_NUM = 8;
    static constexpr WORD NO_PAGE = 0xFFFF;
    static constexpr BYTE PAGE_MARK = 0xEF;

    CGroupInfo();
    virtual ~CGroupInfo();

    // Fills the groups, member count, group count, code and first-page list
    // (and the two type values of types 2, 3, 4, 10, 13, 14, 18 and 20).
    // A combination that does not fit the fixed tables (more than 4096
    // groups, a group written at 4096 or beyond, more pages than a marker
    // array holds, types 21 and 22 with fewer than 4 and 18 pages) is
    // refused: false, no groups, a log line.
    e_Bool BuildGroupInfo();
    // Marks the pages of members 0 to 2 of every group: member 0 in arrays
    // 0, 2 and 4; member 1 in 1, 2, 3 and 4; member 2 in 3 and 4. False (and
    // nothing marked) when the page count passes the marker arrays.
    e_Bool MarkGroupPages();

    BYTE m_byGroupType;
    WORD m_wPageNum;
    WORD m_wReserved;
    DWORD m_dwGroupCode;
    DWORD m_dwMemberNum;
    DWORD m_dwGroupNum;
    WORD m_awGroup[MAX_GROUP_NUM][MAX_MEMBER_NUM];
    WORD m_awFirstPage[MAX_GROUP_NUM];
    BYTE m_abyPageMark[PAGE_MARK_ARRAY_NUM][MAX_MARK_PAGE_NUM];
    WORD m_wTypeParam;
    BYTE m_byTypeParam;

private:
    // Writes member k of group g; a group beyond the table is not written
    // and makes the build fail.
    void Set(long g, int k, long page);
    bool Overrun() const { return m_bOverrun; }
    void PairUp(long last, bool inclusive);
    void BuildRuns(BYTE type);
    void BuildPairedRuns(long tail);
    bool BuildGroups(long groups);

    bool m_bOverrun;
};
