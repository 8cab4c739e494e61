// Lists of the operator program: an owner-drawn report list with a fixed row
// height, and a report list addressed by column titles with a painted header,
// a copy menu and its column layout saved in the profile.
#pragma once

#include <string>
#include <vector>

#include "ui/core/Controls.h"

namespace ui {

class CMPHeaderCtrl : public CHeaderCtrl {};

// Rows drawn as plain text: no background and no selection look.
class CMPListCtrl : public CListCtrl {
public:
    int m_nRowHeight = 17;
    CMPHeaderCtrl m_header;

protected:
    void PreSubclassWindow() override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;
};

class CHeaderCtrlCl : public CHeaderCtrl {
public:
    CHeaderCtrlCl();

    std::vector<std::string> m_astrTitles;
    std::string m_strAlign;  // per column: '0' left, '1' centred, '2' right
    int m_nColorR = 130;
    int m_nColorG = 209;
    int m_nColorB = 230;
    int m_nGradientStep = 0;
    float m_fHeightScale = 1.2f;
    int m_nFontHeight = -12;
    COLORREF m_crTitleText = RGB(0, 0, 0);
    int m_bTracking = 0;
    int m_nHotItem = -1;

protected:
    void OnPaint() override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;

private:
    static constexpr COLORREF kEdge = RGB(128, 138, 135);
    void DrawEdge(CDC& dc, const CRect& rc);
    void DrawColumn(CDC& dc, int index, int step);
    void FillGradient(CDC& dc, const CRect& rc, int step);
};

// Column title of the copy menu (code page 936).
extern const char* const kCopyMenuText;
constexpr UINT ID_COPY_ROWS = 2005;

class CListCtrlExClWH : public CListCtrl {
public:
    CListCtrlExClWH();

    std::vector<std::string> m_astrColumns;
    CHeaderCtrlCl m_headerCtrl;
    int m_bCopyMenu = 0;

    int FindColumnByTitle(const std::string& title) const;
    void SetItemTextByColumn(int row, const std::string& title, const std::string& text);
    std::string GetItemTextByColumn(int row, const std::string& title) const;
    bool DeleteAllItems() override;
    // Copies the selected rows: cells by tabs in the order of m_astrColumns,
    // rows by single line feeds.
    void CopySelectedRows();

protected:
    void PreSubclassWindow() override;
    BOOL OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnKeyDown(UINT nChar, UINT repCnt, UINT flags) override;
    void OnDestroy() override;

private:
    void SaveLayout();
};

}  // namespace ui
