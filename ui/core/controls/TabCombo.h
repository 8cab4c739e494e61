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
constexpr UINT CBN_DROPDOWN = 7;
constexpr int CB_ERR = -1;
// Combo box styles: a drop-down list (no typing) and a list kept sorted.
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_SORT = 0x0100;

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
    // The items go with the window.
    void OnDestroy() override {
        m_items.clear();
        m_nCurSel = -1;
    }
    // A click on an item selects it and tells the parent.
    void OnLButtonDown(UINT flags, CPoint point) override;

private:
    std::vector<std::string> m_items;
    int m_nCurSel = -1;
};

// A drop-down list. With CBS_SORT an added item goes to its place in the
// order that ignores letter case; otherwise to the end. Indexes follow the
// class library: CB_ERR (-1) for an index or a search that finds nothing.
// A click opens the list (the backend's popup); the item chosen is selected
// and the parent told CBN_SELCHANGE.
class CComboBox : public CWnd {
public:
    void ResetContent();
    // The item's index.
    int AddString(const std::string& text);
    // At index (-1: the end), whatever the sorting; CB_ERR past the end.
    int InsertString(int index, const std::string& text);
    // The count left, CB_ERR for an index outside the list.
    int DeleteString(int index);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // -1 when nothing is selected.
    int GetCurSel() const { return m_nCurSel; }
    // An index outside the list clears the selection and answers -1.
    int SetCurSel(int index);
    std::string GetLBText(int index) const;
    // Items whose text begins with prefix (letter case ignored), searched
    // from the item after startAfter to the end and then from the top back
    // to startAfter (-1: the whole list from the top); CB_ERR when none.
    int FindString(int startAfter, const std::string& prefix) const;
    // The same search for the whole text.
    int FindStringExact(int startAfter, const std::string& text) const;
    // FindString, then selects what it found (the selection is left as it
    // was when nothing is found).
    int SelectString(int startAfter, const std::string& prefix);
    // Opens or closes the list; an open list shows its items under the box.
    void ShowDropDown(bool show = true);
    bool GetDroppedState() const { return m_bDropped; }
    // The operator chooses an item: selects it and tells the parent.
    void Choose(int index);

protected:
    void OnPaint() override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    // The items go with the window.
    void OnDestroy() override {
        m_items.clear();
        m_nCurSel = -1;
        m_bDropped = false;
    }

private:
    int Find(int startAfter, const std::string& text, bool whole) const;
    std::vector<std::string> m_items;
    int m_nCurSel = -1;
    bool m_bDropped = false;
};

// A check box object of the operator program's pages.
class CCheckBox : public CButton {};

}  // namespace ui
