// The class library's standard controls as the layer keeps them: their state
// in memory, their painting on the layer's canvas. Derived controls of the
// operator program take them over from a dialog template (SubclassDlgItem).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/Backend.h"
#include "ui/core/Wnd.h"

namespace ui {

// A plain control object for a template kind (a plain CWnd for unknown ones).
std::unique_ptr<CWnd> MakePlainControl(const std::string& kind);

// Sends the control's notice to its parent as WM_COMMAND (code in the high
// word, the control's id in the low word, its handle in lParam), at once.
void NotifyParent(CWnd& control, UINT code);

class CStatic : public CWnd {
protected:
    void OnPaint() override;
    void OnTextChanged() override { Invalidate(); }
};

// Button kinds (the low four style bits) and states.
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;  // the button Return presses
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_3STATE = 0x5;
constexpr DWORD BS_AUTO3STATE = 0x6;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr UINT BN_CLICKED = 0;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int BST_INDETERMINATE = 2;

// Push button, check box (two or three states), radio button or group box.
// Template kinds "CheckBox", "Radio" and "GroupBox" give their kind without
// style bits. A click on an enabled button tells the parent BN_CLICKED; an
// automatic check box steps its state first (a three-state one unchecked,
// checked, indeterminate), an automatic radio button checks itself and
// clears the others of its group: the sibling radio buttons from the nearest
// one with WS_GROUP up to the next control with WS_GROUP.
class CButton : public CWnd {
public:
    DWORD ButtonKind() const;
    bool IsRadio() const;
    // BST_INDETERMINATE only for three-state boxes; other values count as checked.
    int GetCheck() const { return m_nCheck; }
    void SetCheck(int check);
    // The radio buttons of this button's group, in order (empty when it is none).
    std::vector<CButton*> RadioGroup() const;

protected:
    void OnPaint() override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnTextChanged() override { Invalidate(); }
    // The state goes with the window.
    void OnDestroy() override { m_nCheck = BST_UNCHECKED; }

private:
    int m_nCheck = BST_UNCHECKED;
};

// A single-line edit box. Typed characters arrive as WM_CHAR, one byte of the
// station's code page each (a double-byte character as lead and trail); a
// character past the text limit is refused. Every change of the text, typed
// or set by the program, tells the parent EN_CHANGE.
//
// Typing goes in at the caret, which stands at the end of a text the program
// sets. A selection (a double click or ctrl+A selects the whole text, SetSel
// or EM_SETSEL a part) is replaced by what is typed, or removed by Backspace
// or Delete; a click ends it. A single-line box moves its caret with Left,
// Right, Home and End, a whole character at a time; with shift held they
// move the selection's end and its other end stays. Control characters are
// never typed into the text.
class CEdit : public CWnd {
public:
    // Lead bytes of the station's code page (936).
    static bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

    // Limits typing to count bytes (0: the default); the text the program
    // sets is not cut, as the class library's boxes do.
    void SetLimitText(int count) { m_nLimit = count > 0 ? count : EDIT_LIMIT_DEFAULT; }
    int GetLimitText() const { return m_nLimit; }
    // The text as the box shows it: one '*' per character with ES_PASSWORD.
    std::string DisplayText() const;

    // Selects bytes [start, end) of the text, the caret at end; end -1 (or
    // past the text) runs to the text's end, start -1 selects nothing and
    // puts the caret at the end.
    void SetSel(int start, int end);
    void GetSel(int& start, int& end) const;

    static constexpr int EDIT_LIMIT_DEFAULT = 0x7FFE;

    // The clipboard's text in place of the selection (ctrl+V), as
    // much of it as the limit leaves room for, in whole characters.
    void Paste();

    // A multi-line box (ES_MULTILINE): its lines, the first one it shows (a
    // new text shows from the top), and scrolling by lines within the text.
    int GetLineCount() const;
    int GetFirstVisibleLine() const { return m_nFirstLine; }
    void LineScroll(int lines);

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    void OnChar(UINT nChar, UINT repCnt, UINT flags) override;
    void OnKeyDown(UINT nChar, UINT repCnt, UINT flags) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnTextChanged() override;

private:
    bool IsMultiLine() const;
    // The lines a multi-line box shows at once.
    int VisibleLines() const;
    int m_nFirstLine = 0;
    // A lead byte waits for its trail byte before either joins the text.
    int m_nPendingLead = -1;
    // A lead byte refused for want of room: its trail byte is refused with it.
    bool m_bTrailRefused = false;
    int m_nLimit = EDIT_LIMIT_DEFAULT;
    // A caret move of a single-line box (Left, Right, Home, End).
    void MoveCaret(UINT key, bool extend);
    void DeleteSelectionOr(bool forward);
    std::size_t SelStart() const { return std::min(m_anchor, m_caret); }
    std::size_t SelEnd() const { return std::max(m_anchor, m_caret); }
    // The selection in bytes, from its anchor to the caret (its moving end);
    // equal: none, the caret there.
    std::size_t m_anchor = 0;
    std::size_t m_caret = 0;
};

constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;
constexpr int LVIR_LABEL = 2;
constexpr UINT ODS_SELECTED = 0x0001;

// The header's layout request (HDM_LAYOUT): prc is the list's client area,
// the header answers its own position in pwpos and moves prc's top below it.
struct WINDOWPOS {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};
struct HDLAYOUT {
    CRect* prc;
    WINDOWPOS* pwpos;
};
constexpr UINT HDM_LAYOUT = 0x1205;

struct HeaderItem {
    std::string text;
    int width = 0;
    int fmt = LVCFMT_LEFT;
};

class CHeaderCtrl : public CWnd {
public:
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    bool GetItemRect(int index, CRect* rect) const;
    // The item's text, at most 255 bytes; empty for an index out of range.
    std::string GetItemText(int index) const;
    void InsertItem(int index, const HeaderItem& item);
    void DeleteItem(int index);
    const HeaderItem* Item(int index) const;
    // The height the default layout gives the header (the system's: 20).
    void SetDefaultHeight(int height) { m_nDefaultHeight = height; }

protected:
    LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    std::vector<HeaderItem> m_items;
    int m_nDefaultHeight = 20;
};

struct MEASUREITEMSTRUCT {
    UINT itemHeight;
};
struct DRAWITEMSTRUCT {
    UINT itemID;
    UINT itemState;
    CDC* pDC;
    CRect rcItem;
};

// A report list: columns, rows of cell texts, a selection and a header child.
class CListCtrl : public CWnd {
public:
    CListCtrl();
    ~CListCtrl() override;

    int InsertColumn(int col, const std::string& text, int fmt = LVCFMT_LEFT, int width = 80);
    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
    const HeaderItem* Column(int col) const;
    int InsertItem(int row, const std::string& text);
    bool SetItemText(int row, int col, const std::string& text);
    std::string GetItemText(int row, int col) const;
    int GetItemCount() const { return static_cast<int>(m_rows.size()); }
    virtual bool DeleteAllItems();
    void SetItemSelected(int row, bool selected);
    // Selected rows, ascending.
    std::vector<int> GetSelectedRows() const;
    DWORD SetExtendedStyle(DWORD style);
    DWORD GetExtendedStyle() const { return m_exStyle; }
    CHeaderCtrl* GetHeaderCtrl() const;
    bool GetSubItemRect(int row, int col, int area, CRect& rect);
    // Lays the header out (HDM_LAYOUT) and gives the top of the rows' area.
    int LayoutHeader();
    int RowHeight() const { return m_nLayoutRowHeight; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    void OnKeyDown(UINT nChar, UINT repCnt, UINT flags) override;
    void OnRButtonDown(UINT flags, CPoint point) override;
    // Owner-drawn lists (LVS_OWNERDRAWFIXED): the reflected measure and draw
    // requests.
    virtual void MeasureItem(MEASUREITEMSTRUCT* /*mis*/) {}
    virtual void DrawItem(DRAWITEMSTRUCT* /*dis*/) {}

private:
    struct Row {
        std::vector<std::string> cells;
        bool selected = false;
    };
    std::vector<HeaderItem> m_columns;
    std::vector<Row> m_rows;
    DWORD m_exStyle = 0;
    int m_nLayoutRowHeight = 16;
    std::unique_ptr<CHeaderCtrl> m_plainHeader;
};

constexpr UINT MF_STRING = 0x0000;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;

class CMenu {
public:
    bool CreatePopupMenu() { m_request = {}; return true; }
    bool AppendMenu(UINT flags, UINT id, const std::string& text);
    void SetBackground(COLORREF color);
    // Shows the menu; a chosen command goes to owner as WM_COMMAND.
    bool TrackPopupMenu(UINT flags, int x, int y, CWnd* owner);
    const PopupRequest& Request() const { return m_request; }

private:
    PopupRequest m_request;
};

// The mouse position of the message being handled, in screen coordinates
// (the headless backend's screen is the window's own coordinates).
CPoint GetCursorPos();
void SetCursorPos(CPoint point);

}  // namespace ui
