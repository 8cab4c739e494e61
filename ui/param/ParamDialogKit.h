// What the setting dialogs of the parameter page share: template rectangles
// in dialog units, the leading-number rule of their edit boxes, and the
// language texts of their captions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/core/Dialog.h"
#include "ui/core/controls/TabCombo.h"

namespace uiparam {

// A rectangle given in dialog units (x, y, width, height) in pixels of the
// dialog font at 96 DPI: 1.5 px across, 1.625 px down.
ui::CRect Dlu(int x, int y, int w, int h);

// Template controls in dialog units.
ui::ControlTemplate Ctl(UINT id, const char* kind, int x, int y, int w, int h, std::string caption = {},
                        DWORD style = WS_CHILD | WS_VISIBLE);

// The number an edit box's text begins with, as the C library reads one:
// leading blanks, an optional sign, then digits up to the first other
// character; 0 when there are none. Past the 64-bit range it stays at the
// nearest end of it.
std::int64_t LeadingNumber(const std::string& text);

// Where a frame's tab pages sit: the tab control's client area below its
// tab row, inside its border.
ui::CRect TabPageRect(const ui::CTabCtrl& tab);

// The language text of key in the operator's language ("" when missing).
std::string LanguageText(const std::string& key);
// Gives the control id of dlg the language text of key; a key the table
// lacks leaves the control's text as it is.
void ApplyLanguageText(ui::CWnd& dlg, UINT id, const std::string& key);

// Lays the captions of dlg's controls out by their texts: a label, check box,
// radio or push button whose caption (measured in its font, as the backend
// measures text) is wider than the control is widened to it, into the free
// room on its row up to its group box or the window's edge; where that is not
// enough, the controls to its right on the row move over, the first edit,
// combo box or date box among them giving up the width the row lacks. Group
// boxes and the controls that are not on a row with the caption stay.
void FitCaptionsToText(ui::CWnd& dlg);

// The layout of a page that follows its size: the rectangles of the page
// and of each child (in window order), recorded once; on every later size
// change (not a minimisation) each child is moved so that its edges keep
// their proportion to the page. Nothing moves before the layout is recorded.
void RecordProportionalLayout(const ui::CWnd& page, std::vector<ui::CRect>& rects);
void ResizeProportionalLayout(ui::CWnd& page, const std::vector<ui::CRect>& rects);

class CProportionalLayout {
public:
    void Record(const ui::CWnd& page) { RecordProportionalLayout(page, m_rects); }
    void Resize(ui::CWnd& page) const { ResizeProportionalLayout(page, m_rects); }
    bool Empty() const { return m_rects.empty(); }

private:
    std::vector<ui::CRect> m_rects;  // the page, then each child in window order
};

}  // namespace uiparam
