// The tab strip, the drop-down list and the check box of the operator
// program's pages, kept in memory as the layer's other standard controls are.
// Selection changes reach the parent as the class library sends them: a tab
// change as WM_NOTIFY (TCN_SELCHANGE), a list choice as WM_COMMAND with
// CBN_SELCHANGE in the high word, a check box click as BN_CLICKED.
#pragma once

#include <string>
#include <vector>

#include "ui/core/Controls.h"

namespace ui {

constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT BN_CLICKED = 0;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

class CTabCtrl : public CWnd {
public:
    static constexpr int ITEM_HEIGHT = 21;
    static constexpr int ITEM_WIDTH = 130;

    int InsertItem(int index, const std::string& text);
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    std::string GetItemText(int index) const;
    // -1 when there is no item.
    int GetCurSel() const { return m_nCurSel; }
    // The previous selection; no notice is sent, as the class library does.
    int SetCurSel(int index);
    // The item's rectangle in the control's client coordinates.
    bool GetItemRect(int index, CRect* rect) const;

protected:
    void OnPaint() override;
    // A click on an item selects it and tells the parent.
    void OnLButtonDown(UINT flags, CPoint point) override;

private:
    std::vector<std::string> m_items;
    int m_nCurSel = -1;
};

class CComboBox : public CWnd {
public:
    void ResetContent();
    int AddString(const std::string& text);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // -1 when nothing is selected.
    int GetCurSel() const { return m_nCurSel; }
    // An index outside the list clears the selection and answers -1.
    int SetCurSel(int index);
    std::string GetLBText(int index) const;
    // The operator chooses an item: selects it and tells the parent.
    void Choose(int index);

protected:
    void OnPaint() override;

private:
    std::vector<std::string> m_items;
    int m_nCurSel = -1;
};

class CCheckBox : public CButton {
public:
    int GetCheck() const { return m_nCheck; }
    void SetCheck(int check);

protected:
    void OnPaint() override;
    // A click toggles the box and tells the parent.
    void OnLButtonDown(UINT flags, CPoint point) override;

private:
    int m_nCheck = BST_UNCHECKED;
};

}  // namespace ui
